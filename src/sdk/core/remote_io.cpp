// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/remote_io.h"

#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"
#include "sdk/core/io_thread.h"
#include "sdk/core/net_backend.h"
#include "sdk/core/zip_bytes.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <memory>

#include <zip.h>

namespace quorvancore {

namespace {

// One request in flight, shared by the caller and the network thread.
struct Task {
    // Guards every other field here; both threads take it before they read or write one.
    QMutex mutex;
    QWaitCondition done_condition;
    // The waiter tests this flag before it sleeps, so an answer that comes before the wait begins
    // is not missed.
    bool done = false;
    // Set when the caller has given up, so a request still waiting in the queue is not sent.
    bool abandoned = false;
    HttpResponse response;
    // Becomes null once the reply object is destroyed, which turns a late abort into a no-op.
    QPointer<QObject> reply;
};

// The thread of every HTTP request; stopped with the application.
IoThread& remote_io() {
    static IoThread* io = IoThread::create(QStringLiteral("quorvan-remote-io"));
    return *io;
}

// Stores the response and the flag under one lock, so a woken caller that sees done also sees the
// full response. After a timeout the shared pointer still keeps the task alive, and a late answer
// is simply stored with nobody reading it.
void finish(const std::shared_ptr<Task>& task, HttpResponse response) {
    QMutexLocker lock(&task->mutex);
    task->response = std::move(response);
    task->done = true;
    task->done_condition.wakeAll();
}

void start_request(QObject* context, NetBackend& backend, const std::shared_ptr<Task>& task,
                   const QByteArray& verb, const QUrl& url, const HttpRequestOptions& options,
                   bool bypass_ssl_verification) {
    {
        QMutexLocker lock(&task->mutex);
        if (task->abandoned)
            return;
    }
    NetHttpRequest call{.verb = verb, .url = url, .ignore_ssl_errors = bypass_ssl_verification};
    call.headers.emplaceBack("Accept", "application/json");
    if (!options.bearer_token.isEmpty())
        call.headers.emplaceBack("Authorization", "Bearer " + options.bearer_token.toUtf8());
    // The caller's headers are appended, not merged: an Accept header among them becomes a second
    // entry beside the one above.
    call.headers += options.headers;
    // A JSON body wins when both kinds are set. With neither, the request carries no body and no
    // Content-Type from here.
    if (options.json_body) {
        call.headers.emplaceBack("Content-Type", "application/json");
        call.body = options.json_body->toJson(QJsonDocument::Compact);
    } else if (options.raw_body) {
        call.headers.emplaceBack("Content-Type", options.content_type.isEmpty()
                                                     ? QByteArray("application/octet-stream")
                                                     : options.content_type);
        call.body = *options.raw_body;
    }
    // The mutex is not held during this call, because the callback reaches finish, which locks the
    // same non-recursive mutex. The callback's own copy of the shared pointer keeps the task alive
    // until the answer comes.
    QObject* reply = backend.send_http(context, call, [task](const NetHttpReply& answer) {
        HttpResponse response;
        response.status = answer.status;
        response.body = answer.body;
        response.network_error = answer.error;
        finish(task, std::move(response));
    });
    QMutexLocker lock(&task->mutex);
    task->reply = reply;
}

} // namespace

// The status plays no part, so the body of an error answer can be parsed too. An empty body is not
// valid JSON and gives nullopt.
std::optional<QJsonDocument> HttpResponse::json() const {
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return doc;
}

// Checks the address and settings on the caller's thread, queues start_request on the network
// thread, then sleeps until finish wakes it or the time runs out. Failures handled here come back
// as a response with status 0 and a filled network_error.
HttpResponse HttpJsonClient::request(const QByteArray& verb, const QUrl& url,
                                     const HttpRequestOptions& options) const {
    IoThread& io = remote_io();
    // On the network thread the wait below would block the very thread that has to deliver the
    // answer.
    if (QThread::currentThread() == io.thread())
        throw SystemError(QStringLiteral("A blocking request was made on the network thread"));
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        HttpResponse response;
        response.network_error = QStringLiteral("Invalid address: ") + url.toString();
        return response;
    }

    NetBackend* backend = nullptr;
    try {
        backend = &net_backend();
    } catch (const Error& e) {
        HttpResponse response;
        response.network_error = e.text;
        return response;
    }
    // The network settings are read on the caller's thread, once per request.
    bool bypass_ssl_verification = false;
    try {
        CoreConf& conf = core_conf_glbl();
        conf.apply_proxy_settings();
        // An unset option counts as false, so certificate errors are ignored only when the setting
        // is on.
        bypass_ssl_verification = conf.network__bypass_ssl_verification().value_or(false);
    } catch (const Error& e) {
        HttpResponse response;
        response.network_error = QStringLiteral("The proxy settings cannot be used: ") + e.text;
        return response;
    }

    auto task = std::make_shared<Task>();
    // The lambda holds copies of the address, options and task, since this function may time out
    // and return while the lambda is still queued.
    if (!io.run([backend, task, verb, url, options, bypass_ssl_verification](QObject* ctx) {
            start_request(ctx, *backend, task, verb, url, options, bypass_ssl_verification);
        })) {
        HttpResponse response;
        response.network_error = QStringLiteral("The application is closing");
        return response;
    }

    QMutexLocker lock(&task->mutex);
    // One deadline serves the whole loop, so a wakeup without an answer does not restart the time.
    // Time spent queued behind other work on the network thread counts too.
    QDeadlineTimer deadline(timeout_msec_);
    while (!task->done) {
        if (!task->done_condition.wait(&task->mutex, deadline))
            break;
    }
    // Tests the flag, not the result of the wait, so an answer that lands just as the time runs
    // out is still returned.
    if (task->done)
        return task->response;

    // Set under the same lock as the test of done, so finish cannot slip in between the two.
    task->abandoned = true;
    QPointer<QObject> reply = task->reply;
    lock.unlock();
    // The abort is queued on the network thread, where the request was started, and the pointer is
    // tested there at the moment of use.
    io.run([backend, reply](QObject*) {
        if (reply)
            backend->abort_http(reply);
    });
    HttpResponse response;
    // The status stays 0, so RegionAnswer::failure treats a timeout as an unreachable region.
    response.timed_out = true;
    response.network_error =
        QStringLiteral("No answer from %1 within %2 ms").arg(url.toString()).arg(timeout_msec_);
    return response;
}

HttpResponse HttpJsonClient::get(const QUrl& url, const QString& bearer_token) const {
    return request("GET", url, {.bearer_token = bearer_token});
}

HttpResponse HttpJsonClient::post_json(const QUrl& url, const QJsonDocument& body,
                                       const QString& bearer_token) const {
    return request("POST", url, {.bearer_token = bearer_token, .json_body = body});
}

// Slashes are trimmed on both sides of the seam, so "a/b//" and "/c" give "a/b/c". Strict parsing
// makes malformed text an invalid QUrl, which request turns down before sending.
QUrl HttpJsonClient::join(const QString& base_url, const QString& path) {
    QString base = base_url;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString tail = path;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    return QUrl(base + QLatin1Char('/') + tail, QUrl::StrictMode);
}

QByteArray zip_folder(const QString& dir_path) {
    const QFileInfo root(dir_path);
    if (!root.isDir())
        throw SystemError(QStringLiteral("Not a folder: ") + dir_path);
    zip_error_t err;
    zip_error_init(&err);
    // An empty memory buffer stands in for the archive file; zip_close writes the ZIP into it.
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!src)
        throw SystemError(QStringLiteral("Could not pack ") + dir_path);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    if (!za) {
        // libzip takes over the source only when the open succeeds, so here it must still be
        // freed.
        zip_source_free(src);
        throw SystemError(QStringLiteral("Could not pack ") + dir_path);
    }
    // zip_close drops the archive's own reference to the source. This extra one keeps the buffer
    // alive so the packed bytes can be read afterwards.
    zip_source_keep(src);
    // The contents stay alive until zip_close reads them.
    QList<QByteArray> contents;
    bool ok = true;
    QString failed_path;
    const QString base = root.absoluteFilePath() + QLatin1Char('/');
    QDirIterator it(root.absoluteFilePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (ok && it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile())
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ok = false;
            failed_path = path;
            break;
        }
        // libzip gets a bare pointer into this data. When the list grows it moves the QByteArray
        // handles, not the bytes they point to, so earlier pointers stay valid. All file contents
        // are thus in memory at once.
        contents << file.readAll();
        const QByteArray& data = contents.last();
        // The base ends in a slash, so for the folder /data/app the file /data/app/sub/a.txt is
        // stored as sub/a.txt.
        const QString name = path.mid(base.size());
        zip_source_t* s =
            zip_source_buffer(za, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        // A successful add hands the source to the archive; after a failed one it still belongs to
        // this code.
        if (!s || zip_file_add(za, name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8) < 0) {
            if (s)
                zip_source_free(s);
            ok = false;
            failed_path = path;
        }
    }
    if (!ok || zip_close(za) != 0) {
        if (!ok)
            zip_discard(za);
        zip_source_free(src);
        throw SystemError(QStringLiteral("Could not pack ") +
                          (failed_path.isEmpty() ? dir_path : failed_path));
    }
    const QByteArray bytes = take_zip_source_bytes(src);
    // No bytes counts as a failure, so a caller never receives an empty archive.
    if (bytes.isEmpty())
        throw SystemError(QStringLiteral("Could not pack ") + dir_path);
    return bytes;
}

namespace {

// The limit counts bytes, so a multi-byte character cut at the end decodes to a replacement
// character. The body is filled in last, which leaves a "%1" inside it untouched.
QString answer_details(const HttpResponse& response) {
    // Enough of the body to see what went wrong, never a whole download.
    QString body = QString::fromUtf8(response.body.left(2000));
    return QStringLiteral("HTTP status %1\n%2").arg(response.status).arg(body);
}

} // namespace

std::optional<OPResult> RegionAnswer::failure(const QString& host_url,
                                              const HttpResponse& response) {
    if (!response.reached()) {
        OPResult result(OPResult::Init{
            .error = true,
            .msg = QStringLiteral("Could not reach the Quorvan AI region at ") + host_url,
            .msgs = {QStringLiteral("region_unreachable")},
            .details = response.network_error});
        return result;
    }
    // Tested ahead of the general error branch so that a refused login gets its own code and flag,
    // whatever the body says.
    if (response.status == 401) {
        OPResult result(OPResult::Init{
            .error = true,
            .msg = QStringLiteral(
                "The Quorvan AI region refused the stored login. Please log in again."),
            .msgs = {QStringLiteral("unauthorized")},
            .details = answer_details(response)});
        result.is_unauthorized = true;
        return result;
    }
    if (response.ok())
        return std::nullopt;
    QString message;
    QStringList codes;
    // A JSON object may supply its own message and codes. Anything else, such as an HTML page sent
    // with status 503, leaves both empty, and the text below names the status instead.
    if (const auto doc = response.json(); doc && doc->isObject()) {
        const QJsonObject obj = doc->object();
        message = obj.value(QStringLiteral("message")).toString();
        for (const QJsonValue& code : obj.value(QStringLiteral("codes")).toArray())
            codes << code.toString();
    }
    if (message.isEmpty())
        message = QStringLiteral("The Quorvan AI region at %1 answered with HTTP status %2")
                      .arg(host_url)
                      .arg(response.status);
    return OPResult(OPResult::Init{
        .error = true, .msg = message, .msgs = codes, .details = answer_details(response)});
}

// The reason comes first in the details, followed by the status and the start of the body.
OPResult RegionAnswer::unreadable(const QString& host_url, const HttpResponse& response,
                                  const QString& why) {
    return OPResult(OPResult::Init{
        .error = true,
        .msg = QStringLiteral("The Quorvan AI region at %1 sent an answer that could not be read")
                   .arg(host_url),
        .msgs = {QStringLiteral("bad_response")},
        .details = why + QLatin1Char('\n') + answer_details(response)});
}

} // namespace quorvancore
