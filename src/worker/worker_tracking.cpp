// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_tracking.h"

#include "worker/worker_token.h"

#include "sdk/core/core_def.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace quorvancore {

namespace {

constexpr qsizetype MAX_HEAD = 16384;

QJsonObject read_json(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QString esc(const QString& text) {
    return text.toHtmlEscaped();
}

void reply(QTcpSocket* tcp, const QByteArray& status, const QByteArray& type,
           const QByteArray& body, const QByteArray& extra = {}) {
    tcp->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
               "\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'"
               "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n" +
               extra + "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n\r\n" + body);
    tcp->disconnectFromHost();
}

} // namespace

WorkerTracking::WorkerTracking(QString home, QByteArray key, QString instance_id, QObject* parent)
    : QObject(parent), home_(std::move(home)), key_(std::move(key)),
      instance_id_(std::move(instance_id)) {}

std::optional<quint16> WorkerTracking::listen(QString* error) {
    if (server_)
        return server_->serverPort();
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        if (error)
            *error = server->errorString();
        delete server;
        return std::nullopt;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        while (QTcpSocket* tcp = server->nextPendingConnection()) {
            connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
            connect(tcp, &QTcpSocket::readyRead, this, [this, tcp] { serve_(tcp); });
            if (tcp->bytesAvailable() > 0)
                serve_(tcp);
        }
    });
    server_ = server;
    return server_->serverPort();
}

void WorkerTracking::serve_(QTcpSocket* tcp) {
    const QByteArray head = tcp->peek(MAX_HEAD);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= MAX_HEAD)
            tcp->abort();
        return;
    }
    disconnect(tcp, &QTcpSocket::readyRead, this, nullptr);
    tcp->readAll();
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    QByteArray token;
    for (const QByteArray& line : lines) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith("authorization:")) {
            const QByteArray value = l.mid(14).trimmed();
            if (value.startsWith("Bearer "))
                token = value.mid(7).trimmed();
        }
    }
    // The token is checked before anything of the registry is read.
    if (!WorkerToken::verify(key_, token, instance_id_)) {
        reply(tcp, "401 Unauthorized", "text/plain; charset=utf-8", "A Worker token is needed\n",
              "WWW-Authenticate: Bearer\r\n");
        return;
    }
    const QByteArray path = first.value(1).split('?').value(0);
    if (first.value(0) != "GET" || (path != "/" && path != "/index.html")) {
        reply(tcp, "404 Not Found", "text/plain; charset=utf-8", "Not found\n");
        return;
    }
    reply(tcp, "200 OK", "text/html; charset=utf-8", page());
}

QByteArray WorkerTracking::page() const {
    const QJsonObject registry = read_json(home_ + QStringLiteral("/.quorvan/model_registry.json"))
                                     .value(QStringLiteral("models"))
                                     .toObject();
    const QString home = QFileInfo(home_).canonicalFilePath();
    QString rows;
    for (auto it = registry.constBegin(); it != registry.constEnd(); ++it) {
        for (const QJsonValue& v : it.value().toArray()) {
            const QJsonObject version = v.toObject();
            const QString dir = version.value(QStringLiteral("model_dir")).toString();
            // Only folders of the home are read, as the Worker names them.
            QJsonObject conf;
            if (dir.startsWith(CoreDef::NODE_HOME_PATH + QLatin1Char('/'))) {
                const QString real =
                    QFileInfo(home_ + dir.mid(CoreDef::NODE_HOME_PATH.size())).canonicalFilePath();
                if (!real.isEmpty() && real.startsWith(home + QLatin1Char('/')))
                    conf = read_json(real + QLatin1Char('/') + CoreDef::MODEL_CONF_JSON_FILE_NAME);
            }
            const QJsonValue score = conf.value(QStringLiteral("score"));
            const QDateTime at = QDateTime::fromSecsSinceEpoch(
                static_cast<qint64>(version.value(QStringLiteral("registered_at")).toDouble()),
                Qt::UTC);
            rows +=
                QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td>"
                               "<td>%6</td></tr>\n")
                    .arg(esc(it.key()))
                    .arg(version.value(QStringLiteral("version")).toInt())
                    .arg(esc(conf.value(QStringLiteral("final_model")).toString()))
                    .arg(score.isDouble() ? QString::number(score.toDouble(), 'f', 4) : QString())
                    .arg(esc(conf.value(QStringLiteral("state")).toString()))
                    .arg(at.toString(Qt::ISODate));
        }
    }
    if (rows.isEmpty())
        rows = QStringLiteral("<tr><td colspan=\"6\">No model is registered on this Worker "
                              "yet.</td></tr>\n");
    const QString html =
        QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>Experiments</title><style>body{font-family:sans-serif;margin:1.5em;"
            "color:#1d1d1f;background:#fff}table{border-collapse:collapse}th,td{padding:.3em "
            ".8em;border-bottom:1px solid #ccc;text-align:left}</style></head><body>"
            "<h1>Experiments of %1</h1><h2 id=\"models\">Registered models</h2><table><tr>"
            "<th>Model</th><th>Version</th><th>Algorithm</th><th>Score</th><th>State</th>"
            "<th>Registered (UTC)</th></tr>\n%2</table></body></html>\n")
            .arg(esc(instance_id_), rows);
    return html.toUtf8();
}

} // namespace quorvancore
