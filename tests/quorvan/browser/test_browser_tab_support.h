// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser-tab tests share: a loopback HTTP server whose answers a test scripts per
// path, recording each request, and the probe that reaches the tabs' private parts.
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#pragma once

#include "browser/browser_tab.h"
#include "browser/browser_view.h"
#include "support/browser_view_probe.h"

#include <QAction>
#include <QHash>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace quorvan {

struct BrowserTabProbe {
    static QTimer* delay_timer(BrowserTab& tab) { return tab.delay_timer_; }
    static WaitForHtmlOKThread* wait_job(BrowserTab& tab) { return tab.wait_job_; }
    static void finish_tunnel(ExtSvcNodeTab& tab, CreateTunnelForExtSvcThread& job) {
        tab._tunnel_conn_finished(job);
    }
    static QString login_script(const QString& password) {
        return ExtSvcNodeTab::vscode_login_script(password);
    }
};

} // namespace quorvan

namespace browser_test {

struct Reply {
    int status = 200;
    QByteArray type = "text/html";
    QByteArray body = {};
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    bool endless = false; // the body never ends: the page stays loading
};

struct Seen {
    QString path; // with its query
    QString authorization;
    QString cookie;
};

// Answers each request with what `answer(path, count of earlier requests for that path)` gives.
class PageServer : public QObject {
public:
    using Answer = std::function<Reply(const QString& path, int earlier)>;

    explicit PageServer(Answer answer) : answer_(std::move(answer)) {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            }
        });
    }
    // A page whose title is `title`.
    static Reply titled(const QString& title, const QByteArray& more = {}) {
        return {.body = "<!DOCTYPE html><html><head><title>" + title.toUtf8() +
                        "</title></head><body>" + more + "</body></html>"};
    }
    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    int count(const QString& path) const {
        int n = 0;
        for (const Seen& s : seen)
            if (s.path == path)
                ++n;
        return n;
    }
    QList<Seen> seen;

private:
    void serve(QTcpSocket* s) {
        QByteArray& buffer = buffers_[s];
        buffer += s->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.clear();
        Seen seen_now{QString::fromLatin1(lines.value(0).split(' ').value(1)), {}, {}};
        for (const QByteArray& line : lines) {
            const QByteArray lower = line.toLower();
            if (lower.startsWith("authorization:"))
                seen_now.authorization = QString::fromLatin1(line.mid(14).trimmed());
            if (lower.startsWith("cookie:"))
                seen_now.cookie = QString::fromLatin1(line.mid(7).trimmed());
        }
        const int earlier = count(seen_now.path);
        seen << seen_now;
        const Reply r = answer_(seen_now.path, earlier);
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Type: " + r.type + "\r\n";
        for (const auto& [name, value] : r.headers)
            out += name + ": " + value + "\r\n";
        out += "Content-Length: " + QByteArray::number(r.body.size() + (r.endless ? 1 : 0)) +
               "\r\nConnection: close\r\n\r\n" + r.body;
        s->write(out);
        if (!r.endless)
            s->disconnectFromHost();
    }
    QTcpServer server_;
    Answer answer_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

// Records what goes to the system web browser (the offscreen platform has none) while it lives.
class RecordingOpener {
public:
    RecordingOpener() : saved_(quorvan::BrowserViewProbe::external_browser()) {
        quorvan::BrowserViewProbe::external_browser() = [this](const QUrl& url) {
            opened_ << url.toString(QUrl::FullyEncoded);
        };
    }
    ~RecordingOpener() { quorvan::BrowserViewProbe::external_browser() = saved_; }
    QStringList opened() const { return opened_; }

private:
    std::function<void(const QUrl&)> saved_;
    QStringList opened_;
};

inline QStringList action_texts(const QList<QAction*>& actions) {
    QStringList out;
    for (const QAction* a : actions)
        out << a->text();
    return out;
}

} // namespace browser_test
