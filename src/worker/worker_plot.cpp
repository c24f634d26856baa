// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_plot.h"
#include "sdk/core/child_fds.h"

#include "sdk/core/core_def.h"
#include "sdk/core/py_literal.h"
#include "sdk/engine/engine.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

namespace quorvancore {

// Collects samples from several processes for one page and answers a browser's HTTP request with
// what a child Python draws from them. A page is kept by its id from the request until the drawing
// ends or the browser is found gone. Incoming frames find their page through the request id, and
// the drawing starts once each sheet has data or an error. The maps have no lock, so these methods
// and their timers must run on one thread.
WorkerPlot::WorkerPlot(QString home, QObject* parent) : QObject(parent), home_(std::move(home)) {}

void WorkerPlot::reply_(QTcpSocket* tcp, const QByteArray& status, const QByteArray& type,
                        const QByteArray& body) {
    // The page holds its socket in a QPointer, which is null once the socket has been deleted.
    if (!tcp)
        return;
    tcp->readAll();
    // The page carries only inline styles and data: images; the token in its address is
    // kept out of caches.
    tcp->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
               "\r\nContent-Security-Policy: default-src 'none'; img-src data:; style-src "
               "'unsafe-inline'\r\nX-Content-Type-Options: nosniff\r\nCache-Control: "
               "no-store\r\nConnection: close\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Closes only after the bytes written above have gone out.
    tcp->disconnectFromHost();
}

void WorkerPlot::serve(QTcpSocket* tcp, const QString& title, bool dark_mode,
                       const QList<Source>& sources, const Send& send) {
    const QString page_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto page = std::make_shared<Page>();
    page->tcp = tcp;
    page->title = title;
    page->dark_mode = dark_mode;
    pages_.insert(page_id, page);
    for (const Source& s : sources) {
        Sheet sheet;
        sheet.source = s;
        // The page id makes the request id differ between pages that ask the same process, so
        // take() can tell their answers apart.
        sheet.request_id = QStringLiteral("plot-%1-%2").arg(page_id).arg(s.process_id);
        const QJsonObject body{{"sampling_method", "RANDOM"}, {"sample_size_app", SAMPLE_ROWS}};
        const QByteArray text =
            WebsWire::to_text(WebsWire::request(sheet.request_id, "GetDFRequest", body));
        if (send(s.process_id, PipeFrames::encode(PipeFrame::TEXT, text))) {
            // Recorded after the send, and the sheet is added later still: an answer has to come
            // through a later call of take(), not from within send.
            requests_.insert(sheet.request_id, page_id);
        } else {
            // A process that cannot be reached counts as answered with an error, so the other
            // sheets are still drawn.
            sheet.answered = true;
            sheet.error = QStringLiteral("The process has ended");
        }
        page->sheets << sheet;
    }
    // A busy or stuck process does not hold the page back for ever.
    QTimer::singleShot(ANSWER_WAIT_MSEC, this, [this, page_id] {
        std::shared_ptr<Page> p = pages_.value(page_id);
        // The page may have been answered and removed by now, or its drawing may be under way;
        // either way there is nothing left to wait for.
        if (!p || p->drawing)
            return;
        for (Sheet& s : p->sheets)
            if (!s.answered) {
                s.answered = true;
                s.error = QStringLiteral("The process is busy");
                requests_.remove(s.request_id);
                // The id moves from one set to the other, so that take() still recognises the late
                // answer and swallows it.
                abandoned_.insert(s.request_id);
            }
        answered_(page_id);
    });
    // Needed when there are no sources or each send failed: no answer will come, so the page is
    // drawn now.
    answered_(page_id);
}

// Claims a frame that belongs to a page's request; false leaves it to the caller. The data comes
// in BINARY parts, which are gathered by request id, and the TEXT answer that follows closes the
// sheet.
bool WorkerPlot::take(int process_id, const PipeFrame& frame) {
    // With nothing awaited, the frame is not parsed at all.
    if (requests_.isEmpty() && abandoned_.isEmpty())
        return false;
    QString id;
    std::optional<BulkPart> part;
    if (frame.kind == PipeFrame::BINARY) {
        QString error;
        part = BulkWire::parse(frame.data, &error);
        if (!part)
            return false;
        id = part->id;
    } else {
        id = QJsonDocument::fromJson(frame.data).object().value(QStringLiteral("id")).toString();
    }
    if (abandoned_.contains(id)) {
        // Parts of an abandoned answer are dropped but keep the id listed, since more frames with
        // it may follow.
        if (frame.kind == PipeFrame::TEXT)
            abandoned_.remove(id); // the answer ends the request
        return true;
    }
    const QString page_id = requests_.value(id);
    std::shared_ptr<Page> page = pages_.value(page_id);
    if (!page)
        return false;
    // The process must match as well as the id, so one process cannot fill in another's sheet.
    auto sheet = std::find_if(page->sheets.begin(), page->sheets.end(), [&](const Sheet& s) {
        return s.request_id == id && s.source.process_id == process_id;
    });
    if (sheet == page->sheets.end())
        return false;
    if (part) {
        if (std::optional<QString> e = page->bulk.add(*part))
            sheet->error = *e;
        return true;
    }
    // The TEXT frame ends the request, so its id is forgotten before the result is read.
    requests_.remove(id);
    sheet->answered = true;
    const QJsonObject env = QJsonDocument::fromJson(frame.data).object();
    const OPResult r = OPResult::from_json(env.value(QStringLiteral("op_result")).toObject());
    const QHash<QString, BulkAssembler::Item> items = page->bulk.take(id);
    if (!r.success())
        sheet->error = r.details.isEmpty() ? r.msg : r.details; // the cause, not the wrapper
    else if (!items.contains(QStringLiteral("df")))
        sheet->error = QStringLiteral("The process sent no sample");
    else
        sheet->frame = items.value(QStringLiteral("df")).data;
    answered_(page_id);
    return true;
}

// Starts the drawing when no sheet is waiting any more. It may be called after each change: the
// drawing flag lets it start just once for a page.
void WorkerPlot::answered_(const QString& page_id) {
    std::shared_ptr<Page> p = pages_.value(page_id);
    if (!p || p->drawing)
        return;
    for (const Sheet& s : std::as_const(p->sheets))
        if (!s.answered)
            return;
    draw_(page_id);
}

// Sends the samples to a child Python and answers with its output. The caller has checked that the
// page exists.
void WorkerPlot::draw_(const QString& page_id) {
    std::shared_ptr<Page> p = pages_.value(page_id);
    p->drawing = true;
    if (!p->tcp || p->tcp->state() != QAbstractSocket::ConnectedState) {
        pages_.remove(page_id); // the browser went away
        return;
    }
    QJsonArray sheets;
    QByteArray frames;
    for (const Sheet& s : std::as_const(p->sheets)) {
        // The sizes let the reader cut the joined frames apart again: with sizes 10, 0 and 25, the
        // third sheet's data starts at byte 10. A sheet without data adds no bytes.
        sheets << QJsonObject{{"process_id", s.source.process_id},
                              {"uuid", s.source.uuid},
                              {"error", s.error.isEmpty() ? QJsonValue() : QJsonValue(s.error)},
                              {"size", s.frame.size()}};
        frames += s.frame;
    }
    const QByteArray header =
        QJsonDocument(
            QJsonObject{{"dark_mode", p->dark_mode}, {"title", p->title}, {"sheets", sheets}})
            .toJson(QJsonDocument::Compact);
    QByteArray length(4, Qt::Uninitialized);
    // The child's input is a 4-byte big-endian header length, the JSON header, then the frames. A
    // header of 300 bytes is announced as 00 00 01 2C.
    qToBigEndian(static_cast<quint32>(header.size()), length.data());

    auto* python = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONPATH"), Engine::package_path());
    env.insert(QStringLiteral("MPLBACKEND"), QStringLiteral("Agg"));
    // matplotlib keeps its font cache here instead of the service user's own folders.
    const QString mpl = home_ + QStringLiteral("/.quorvan/tmp/matplotlib");
    QDir().mkpath(mpl);
    env.insert(QStringLiteral("MPLCONFIGDIR"), mpl);
    python->setProcessEnvironment(env);
    python->setWorkingDirectory(home_);
    // Runs in the child between fork and exec, where only async-signal-safe work is allowed.
    python->setChildProcessModifier([] { child_fds::close_beyond_stdio_on_exec(); });
    // A child of the process object, so the timer goes away with it and cannot fire later.
    auto* limit = new QTimer(python);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, python, &QProcess::kill);
    connect(python, &QProcess::finished, this,
            [this, python, page_id](int code, QProcess::ExitStatus st) {
                // take() removes the page from the map, so it is answered once and its samples are
                // freed with the last pointer.
                std::shared_ptr<Page> page = pages_.take(page_id);
                const QByteArray out = python->readAllStandardOutput();
                const QByteArray err = python->readAllStandardError();
                // Deleted later, because this runs inside a signal of the same object.
                python->deleteLater();
                if (!page)
                    return;
                // A drawing killed by the time limit ends as a crash exit and so falls through to
                // the 500 answer.
                if (st == QProcess::NormalExit && code == 0) {
                    reply_(page->tcp, "200 OK", "text/html; charset=utf-8", out);
                    return;
                }
                // The end of the error stream is kept, since a Python traceback names its
                // exception last.
                qWarning("The plot page could not be drawn: %s", err.right(4000).constData());
                reply_(page->tcp, "500 Internal Server Error", "text/plain; charset=utf-8",
                       "The plot page could not be drawn");
            });
    connect(python, &QProcess::errorOccurred, this,
            [this, python, page_id](QProcess::ProcessError e) {
                // When the program fails to start, finished is not emitted, so this handler has to
                // answer and clean up instead.
                if (e != QProcess::FailedToStart)
                    return; // the end is reported by finished
                std::shared_ptr<Page> page = pages_.take(page_id);
                python->deleteLater();
                if (page)
                    reply_(page->tcp, "500 Internal Server Error", "text/plain; charset=utf-8",
                           "The plot page could not be drawn");
            });
    // -P: modules come from the package and the system, never from files in the home.
    python->start(python_executable(),
                  {QStringLiteral("-P"), QStringLiteral("-m"), QStringLiteral("quorvancore.plot")});
    limit->start(DRAW_WAIT_MSEC);
    python->write(length + header + frames);
    // Ends the child's input once the buffered bytes are written.
    python->closeWriteChannel();
}

} // namespace quorvancore
