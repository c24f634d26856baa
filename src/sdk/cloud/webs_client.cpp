// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/webs_client.h"

#include "sdk/cloud/webs_client_wire.h"
#include "sdk/core/io_thread.h"
#include "sdk/core/net_backend.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <QWaitCondition>

#include <atomic>

namespace quorvancore {

namespace {

// The thread that owns every worker socket. The HTTP thread is private to its module, so the
// sockets get a thread of their own with the same rules.
IoThread& webs_io() {
    // A static local is initialised once even if several threads make the first call together.
    // Since it is a plain pointer, no static destructor runs on the thread object at exit.
    static IoThread* io = IoThread::create(QStringLiteral("quorvan-webs-io"));
    return *io;
}

QString worker_name(const CloudNodePtr& node) {
    return node ? node->name() : QStringLiteral("(none)");
}

// Failures to connect and losses of the connection share this shape: the message names the Worker,
// and only `details` tells the cause.
OPResult webs_failure(const CloudNodePtr& node, const QString& details) {
    OPResult r({.error = true,
                .msg = QStringLiteral("Could not connect to Worker ") + worker_name(node),
                .details = details});
    r.msgs << QStringLiteral("webs_error");
    return r;
}

} // namespace

// One request's slot, shared by the channel's map and the caller's handle, so it survives removal
// from the map. It is read and written under Channel::mutex, where a slot is either in the map or
// done, never both.
struct WebsClient::Pending {
    bool done = false;
    WebsClient::Answer answer;
};

// State shared by calling threads and the socket thread. The hooks and queued jobs hold it by
// shared pointer, so it can outlive the client. The mutex guards the fields from `hello` to
// `last_request`; `node` and `process_id` are set before any other thread sees the channel and do
// not change afterwards.
struct WebsClient::Channel {
    QMutex mutex;
    QWaitCondition cond;
    bool hello = false;
    // Final once set: a channel is not reopened, and a new connection needs a new client.
    bool closed = false;
    QString close_details;
    QHash<QString, std::shared_ptr<Pending>> pending;
    QDateTime last_request;
    CloudNodePtr node;
    int process_id = 0;

    // Network thread only: the socket while its object lives.
    QPointer<QObject> socket_object;
    NetWebSocket* socket_ = nullptr;
    // The raw pointer says nothing about lifetime, so the guarded pointer, which Qt clears when
    // the object is destroyed, decides whether it may still be used.
    NetWebSocket* socket() const { return socket_object ? socket_ : nullptr; }
    // Binary parts gather here by request id until the text answer with that id collects them, so
    // an answer's data frames have to arrive before its text.
    BulkAssembler bulk;
    // Restarted by whatever arrives, not by pongs alone.
    QElapsedTimer since_pong;
    // A ping is out and its pong has not come back yet.
    bool awaiting_pong = false;
    QElapsedTimer ping_sent;
    // Atomic because a calling thread may set it while the socket thread's timer reads it.
    std::atomic<int> busy_dead_after_msec{WS_BUSY_DEAD_AFTER_MSEC};

    bool has_pending() {
        QMutexLocker lock(&mutex);
        return !pending.isEmpty();
    }

    void heard_from_worker() {
        since_pong.restart();
        awaiting_pong = false;
    }

    // Both timers may ping, but a ping sent while another is unanswered leaves `ping_sent` alone.
    // Restarting it would give a silent Worker extra time with each new ping.
    void send_ping(NetWebSocket* s) {
        if (!awaiting_pong) {
            awaiting_pong = true;
            ping_sent.start();
        }
        s->ping();
    }

    // The first caller's details stay and later calls do nothing, so whoever knows the real cause
    // must call this before tearing the socket down. It finishes every waiting request with a
    // failure. The mutex is not recursive, so a caller must not hold it.
    void mark_closed(const QString& details) {
        QMutexLocker lock(&mutex);
        if (closed)
            return;
        closed = true;
        close_details = details;
        for (const std::shared_ptr<Pending>& p : std::as_const(pending)) {
            p->done = true;
            p->answer.op_result = webs_failure(node, details);
        }
        pending.clear();
        // open() and every wait() sleep on this one condition, so all are woken and each checks
        // its own state again.
        cond.wakeAll();
    }

    void on_text(const QString& text) {
        QString error;
        std::optional<QJsonObject> env;
        const QByteArray bytes = text.toUtf8();
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &perr);
        // The greeting is handled before WebsWire::parse, so it need not have the form of an
        // answer.
        if (doc.isObject() &&
            doc.object().value(QStringLiteral("type")) == QLatin1String("hello")) {
            QMutexLocker lock(&mutex);
            hello = true;
            cond.wakeAll();
            return;
        }
        env = WebsWire::parse(bytes, &error);
        if (!env) {
            qWarning("An unreadable answer came from a Worker: %s", qPrintable(error));
            return;
        }
        const QString id = env->value(QStringLiteral("id")).toString();
        QHash<QString, BulkItem> items;
        // Done before locking, since `bulk` belongs to this thread.
        const QHash<QString, BulkAssembler::Item> parts = bulk.take(id);
        for (auto it = parts.cbegin(); it != parts.cend(); ++it)
            items.insert(it.key(), BulkItem{it->kind, it.key(), it->data});
        QMutexLocker lock(&mutex);
        // Taking the slot out makes an id good for one answer. A repeated answer, or one that
        // comes after mark_closed() emptied the map, finds a null pointer and is only logged.
        std::shared_ptr<Pending> p = pending.take(id);
        if (!p) {
            // An answer with no request of ours waiting: a refusal of something unreadable.
            qWarning("A Worker answered a request this client is not waiting for");
            return;
        }
        p->answer.type = env->value(QStringLiteral("type")).toString();
        p->answer.body = env->value(QStringLiteral("body")).toObject();
        p->answer.op_result =
            OPResult::from_json(env->value(QStringLiteral("op_result")).toObject());
        p->answer.bulk = items;
        p->done = true;
        cond.wakeAll();
    }

    // A bad frame is logged and dropped while the connection stays up; the request it belonged to
    // goes on waiting for its text answer.
    void on_binary(const QByteArray& frame) {
        QString error;
        std::optional<BulkPart> part = BulkWire::parse(frame, &error);
        if (!part) {
            qWarning("A damaged data frame came from a Worker: %s", qPrintable(error));
            return;
        }
        if (std::optional<QString> e = bulk.add(*part))
            qWarning("%s", qPrintable(*e));
    }
};

// Only prepares the channel; open() makes the connection. Node and process id are copied there
// because the hooks need them without reaching back to the client.
WebsClient::WebsClient(CloudNodePtr node, int process_id, QString process_uuid)
    : node_(std::move(node)), process_id_(process_id), process_uuid_(std::move(process_uuid)),
      channel_(std::make_shared<Channel>()) {
    channel_->node = node_;
    channel_->process_id = process_id_;
}

WebsClient::~WebsClient() {
    close();
}

void WebsClient::set_busy_dead_after_(int msec) {
    channel_->busy_dead_after_msec = msec;
}

void WebsClient::set_last_request_time_(const QDateTime& at) {
    QMutexLocker lock(&channel_->mutex);
    channel_->last_request = at;
}

QDateTime WebsClient::last_request_time() const {
    QMutexLocker lock(&channel_->mutex);
    return channel_->last_request;
}

bool WebsClient::is_open() const {
    QMutexLocker lock(&channel_->mutex);
    return channel_->hello && !channel_->closed;
}

int WebsClient::requests_waiting() const {
    QMutexLocker lock(&channel_->mutex);
    return static_cast<int>(channel_->pending.size());
}

QStringList WebsClient::waiting_request_ids() const {
    QMutexLocker lock(&channel_->mutex);
    return channel_->pending.keys();
}

// Blocks until the Worker's hello arrives, the connection fails or the time runs out. A null node
// throws, while a failed connection comes back as a failed result with a null client.
std::pair<OPResult, WebsClientPtr> WebsClient::open(const CloudNodePtr& node, int process_id,
                                                    const QString& process_uuid) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker was given"));
    WebsClientPtr client(new WebsClient(node, process_id, process_uuid));
    std::shared_ptr<Channel> ch = client->channel_;
    QUrl url(QStringLiteral("ws://") + node->dns_address() + QStringLiteral("/ws"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("pid"), QString::number(process_id));
    // The worker serves the process under this id only when it is the one of that uuid.
    if (process_id != 0 && !process_uuid.isEmpty())
        q.addQueryItem(QStringLiteral("uuid"), process_uuid);
    url.setQuery(q);
    // Fetched on the calling thread, so the socket thread, which serves all connections, does not
    // spend time on it.
    const QByteArray token = node->get_jwt_access_token().toUtf8();
    NetBackend* backend = nullptr;
    try {
        backend = &net_backend();
    } catch (const Error& e) {
        return {webs_failure(node, e.text), nullptr};
    }
    const bool started = webs_io().run([ch, url, token, backend](QObject* ctx) {
        // The hooks run on this thread while the socket lives, so they may read `holder`.
        auto holder = std::make_shared<NetWebSocket*>(nullptr);
        // Must run without the channel mutex held, as it locks it itself. Codes 4404 and 4401
        // count as a failed handshake only before the hello; a later 4401 with the reason "bye"
        // gives "WebSocketConnectionClosedException: bye (4401)".
        auto closed_details = [ch, holder]() -> QString {
            NetWebSocket* s = *holder;
            const int code = s->close_code();
            bool had_hello;
            {
                QMutexLocker lock(&ch->mutex);
                had_hello = ch->hello;
            }
            if (!had_hello && code == 4404)
                return QStringLiteral(
                    "WebSocketBadStatusException: Handshake status 404 Not Found");
            if (!had_hello && code == 4401)
                return QStringLiteral(
                    "WebSocketBadStatusException: Handshake status 401 Unauthorized");
            if (code == 4409)
                return QStringLiteral("WebSocketConnectionClosedException: Another connection "
                                      "to process %1 replaced this one (4409)")
                    .arg(ch->process_id);
            QString why = s->close_reason();
            if (why.isEmpty())
                why = s->error_string();
            return QStringLiteral("WebSocketConnectionClosedException: ") + why +
                   QStringLiteral(" (%1)").arg(code);
        };
        NetWebSocketHooks hooks;
        hooks.text = [ch](const QString& t) { ch->on_text(t); };
        hooks.binary = [ch](const QByteArray& b) { ch->on_binary(b); };
        // Whatever arrives shows the Worker alive: a pong may queue behind a large answer.
        hooks.heard = [ch] { ch->heard_from_worker(); };
        // The details are read while the socket still exists. Deletion is deferred because this
        // hook is called from the socket's own code.
        hooks.disconnected = [ch, holder, closed_details] {
            ch->mark_closed(closed_details());
            (*holder)->object()->deleteLater();
        };
        // An error on a socket that is not yet unconnected is left to the disconnected hook. If
        // both hooks act, the second mark_closed() changes nothing, and a repeated deleteLater()
        // is harmless.
        hooks.failed = [ch, holder, closed_details] {
            if ((*holder)->is_unconnected()) {
                ch->mark_closed(closed_details());
                (*holder)->object()->deleteLater();
            }
        };
        // Opening comes last in this job, so the hooks it sets off find `holder` filled and the
        // timers in place.
        NetWebSocket* s = backend->new_websocket(ctx, std::move(hooks));
        *holder = s;
        QObject* so = s->object();
        ch->socket_object = so;
        ch->socket_ = s;
        ch->since_pong.start();
        // The socket's object is the parent of both timers, so they end with it and their
        // callbacks do not use `s` after its deletion.
        auto* ping = new QTimer(so);
        ping->setInterval(WS_PING_INTERVAL_MSEC);
        // Half an interval of slack absorbs timer jitter. With a 60 s interval and a 120 s bound,
        // a tick after 119.9 s of silence counts as dead (149.9 > 120), while one after 60 s does
        // not (90).
        QObject::connect(ping, &QTimer::timeout, so, [ch, s] {
            // Checked on each ping tick: dead by the tick that reaches the bound.
            if (ch->since_pong.elapsed() + WS_PING_INTERVAL_MSEC / 2 > WS_DEAD_AFTER_MSEC) {
                // Marked before the abort, so that the disconnected hook cannot put its own,
                // vaguer details first.
                ch->mark_closed(QStringLiteral(
                    "WebSocketConnectionClosedException: The Worker stopped answering"));
                s->abort();
                return;
            }
            ch->send_ping(s);
        });
        ping->start();
        // While a request waits, the Worker must keep answering pings: a stopped or vanished
        // Worker whose connection stays open is noticed within seconds, not at the next
        // minute's ping.
        auto* watch = new QTimer(so);
        watch->setInterval(WS_BUSY_PING_MSEC);
        QObject::connect(watch, &QTimer::timeout, so, [ch, s] {
            if (!s->is_connected() || !ch->has_pending())
                return;
            // The first tick with a request waiting only sends the ping; later ticks measure how
            // long it has been out.
            if (!ch->awaiting_pong) {
                ch->send_ping(s);
                return;
            }
            // A ping queued behind a large request leaves only when that has been sent.
            if (s->bytes_to_write() > 0) {
                // The clock in effect starts when the outgoing queue is empty, so an upload that
                // takes longer than the bound does not look like a dead Worker.
                ch->ping_sent.restart();
                return;
            }
            // Read once, so the bound compared is also the one reported; 1500 appears as "1.5 s".
            if (const int bound = ch->busy_dead_after_msec; ch->ping_sent.elapsed() > bound) {
                ch->mark_closed(
                    QStringLiteral(
                        "WebSocketConnectionClosedException: The Worker stopped answering (no "
                        "answer to a ping within %1 s)")
                        .arg(bound / 1000.0));
                s->abort();
            }
        });
        watch->start();
        NetHeaders headers;
        if (!token.isEmpty())
            headers.emplaceBack("Authorization", "Bearer " + token);
        s->open(url, headers);
    });
    // Without this mark the loop below would sit out the whole connect timeout for a job that
    // never ran.
    if (!started)
        ch->mark_closed(QStringLiteral("WebSocketConnectionClosedException: The application "
                                       "is closing"));
    {
        QMutexLocker lock(&ch->mutex);
        // A fixed end time, so wake-ups that change nothing here do not prolong the wait.
        QDeadlineTimer deadline(WS_CONNECT_TIMEOUT_MSEC);
        while (!ch->hello && !ch->closed)
            if (!ch->cond.wait(&ch->mutex, deadline))
                break;
        if (ch->hello && !ch->closed)
            return {OPResult({.success = true,
                              .msg = QStringLiteral("Connected to Worker ") + node->name()}),
                    client};
        // Neither greeted nor closed means that the time ran out. The lock has to go first because
        // close() takes the same mutex in mark_closed().
        if (!ch->closed) {
            lock.unlock();
            client->close();
            return {webs_failure(node, QStringLiteral("WebSocketTimeoutException: no answer "
                                                      "within %1 s")
                                           .arg(WS_CONNECT_TIMEOUT_MSEC / 1000)),
                    nullptr};
        }
        // Also reached when a hello was followed by a close before this thread woke. The lock's
        // scope ends before `client` is released, so its destructor can lock the mutex again.
        return {webs_failure(node, ch->close_details), nullptr};
    }
}

WebsClient::Answer WebsClient::call(const QString& type, const QJsonObject& body,
                                    const QList<BulkItem>& bulk) {
    return wait(send(type, body, bulk));
}

// Does not wait for the answer. The handle is never null: a request that cannot go out comes back,
// or is soon finished, as a failed answer, so callers need only wait().
WebsClient::PendingPtr WebsClient::send(const QString& type, const QJsonObject& body,
                                        const QList<BulkItem>& bulk) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto pending = std::make_shared<Pending>();
    std::shared_ptr<Channel> ch = channel_;
    {
        QMutexLocker lock(&ch->mutex);
        // Checked under the same lock as the insertion. Otherwise a close in between would miss
        // this request, and its wait() would not end.
        if (ch->closed) {
            pending->done = true;
            pending->answer.op_result = webs_failure(node_, ch->close_details);
            return pending;
        }
        // Registered before anything is sent, so even an immediate answer finds its slot.
        ch->pending.insert(id, pending);
        ch->last_request = QDateTime::currentDateTime();
    }
    QList<QByteArray> frames;
    for (const BulkItem& b : bulk)
        frames << BulkWire::frames(id, b.kind, b.name, b.data);
    const QString text = QString::fromUtf8(WebsWire::to_text(WebsWire::request(id, type, body)));
    // One job sends the data frames and then the text, so requests from several threads do not mix
    // their frames and the Worker gets the data ahead of the request that uses it.
    const bool sent = webs_io().run([ch, frames = std::move(frames), text](QObject*) mutable {
        NetWebSocket* socket = ch->socket();
        // The socket may have gone since the check above; marking the channel closed then finishes
        // this request too.
        if (!socket) {
            ch->mark_closed(QStringLiteral("WebSocketConnectionClosedException: The connection "
                                           "is already closed"));
            return;
        }
        // Handed over whole, so that each is masked where it is.
        for (QByteArray& f : frames)
            socket->send_binary(std::move(f));
        socket->send_text(text);
    });
    if (!sent)
        ch->mark_closed(QStringLiteral("WebSocketConnectionClosedException: The application "
                                       "is closing"));
    return pending;
}

// Has no time limit of its own: it ends with the answer or with mark_closed(), and a Worker that
// keeps answering pings may take as long as it needs. It must not run on the socket thread, which
// delivers both.
WebsClient::Answer WebsClient::wait(const PendingPtr& sent) {
    // A copy of its own keeps the mutex and condition alive if the client is destroyed during the
    // wait.
    std::shared_ptr<Channel> ch = channel_;
    QMutexLocker lock(&ch->mutex);
    while (!sent->done)
        ch->cond.wait(&ch->mutex);
    return sent->answer;
}

// May be called repeatedly, and the destructor calls it as well.
void WebsClient::close() {
    std::shared_ptr<Channel> ch = channel_;
    // Once the application has stopped the socket thread, its sockets are gone with it.
    webs_io().run([ch](QObject*) {
        if (NetWebSocket* socket = ch->socket())
            socket->close();
        // Later send jobs then find no socket, although its object lives on until the disconnected
        // hook deletes it.
        ch->socket_object = nullptr;
        ch->socket_ = nullptr;
    });
    // Outside the job, so that waiting callers are released even if the socket thread has stopped.
    ch->mark_closed(QStringLiteral("WebSocketConnectionClosedException: The connection was closed "
                                   "by this computer"));
}

} // namespace quorvancore
