// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_service.h"
#include "worker/worker_service_internal.h"

#include "sdk/core/child_fds.h"

#include "worker/worker_cluster.h"
#include "worker/worker_credential.h"
#include "worker/worker_known_services.h"
#include "worker/worker_token.h"

#include "sdk/core/core_def.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvancore {

using namespace worker_service_internal;

namespace {

// One server-side socket never takes a message beyond this; the connection is closed then.
constexpr qint64 SOCKET_MESSAGE_MAX = 16 << 20;
// The timer a connection's head must beat.
constexpr const char* HEAD_WAIT_TIMER = "head-wait";

qint64 steady_msec() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Shared by the service's thread, which hands a client's frames over, and the relay thread,
// which writes them.
struct WorkerService::RelayBacklog {
    // Bytes handed to the link and not yet written to the network.
    std::atomic<qint64> unsent{0};
    // The service stopped passing frames on; the relay asks for more once the link drains.
    std::atomic<bool> paused{false};
};

namespace {

// The requests a process's engine runs that a cancel may stop.
bool is_cancellable(const QString& type) {
    return type == QLatin1String("RunStepsRequest") || type == QLatin1String("LoadWSRequest");
}

} // namespace

WorkerService::WorkerService(const WorkerServiceOptions& options, QObject* parent)
    : QObject(parent), options_(options) {
    relay_ = new QThread(this);
    relay_->setObjectName(QStringLiteral("quorvan-relay"));
    relay_ctx_ = new QObject;
    relay_ctx_->moveToThread(relay_);
    relay_->start();
    tcp_ = new QTcpServer(this);
    connect(tcp_, &QTcpServer::newConnection, this, &WorkerService::on_new_tcp_);
    plot_ = new WorkerPlot(options_.home, this);
    reap_timer_ = new QTimer(this);
    reap_timer_->setInterval(60 * 1000);
    connect(reap_timer_, &QTimer::timeout, this, &WorkerService::reap_idle_);
    reap_timer_->start();
    credential_ =
        new WorkerCredential(options_.key, options_.instance_id, options_.region_url, this);
    // A region that does not come back: the worker ends as a terminate ends it.
    connect(credential_, &WorkerCredential::region_gone, QCoreApplication::instance(),
            &QCoreApplication::quit, Qt::QueuedConnection);
    known_ = new WorkerKnownServices(
        options_.home, options_.key, options_.instance_id,
        [this](const void* key) { active_(key); }, this);
}

WorkerService::~WorkerService() {
    QList<int> ids = procs_.keys();
    kill_(ids);
    delete std::exchange(known_, nullptr);
    // The processes' clients go with their thread.
    QMetaObject::invokeMethod(
        relay_ctx_, [ctx = relay_ctx_] { delete ctx; }, Qt::BlockingQueuedConnection);
    relay_->quit();
    relay_->wait();
}

void WorkerService::to_client_(QObject* ctx, const QPointer<WsLink>& socket,
                               std::function<void(WsLink*)> fn) {
    QMetaObject::invokeMethod(
        ctx,
        [socket, fn = std::move(fn)] {
            if (socket)
                fn(socket.data());
        },
        Qt::QueuedConnection);
}

std::optional<quint16> WorkerService::listen(QString* error) {
    if (options_.dask_workers > 0 && !cluster_) {
        cluster_ =
            new WorkerCluster({.workers = options_.dask_workers,
                               .memory_mb = options_.dask_memory_mb,
                               .work_dir = options_.home + QStringLiteral("/.quorvan/tmp/dask")},
                              this);
        QString why;
        if (!cluster_->start(&why)) {
            delete cluster_;
            cluster_ = nullptr;
            *error = QStringLiteral("Could not start the Dask cluster: ") + why;
            return std::nullopt;
        }
    }
    if (options_.listen_fd >= 0) {
        // Handed over by the region: it must be a listening socket, and no child inherits it.
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockopt(options_.listen_fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
            !listening || ::fcntl(options_.listen_fd, F_SETFD, FD_CLOEXEC) != 0 ||
            !tcp_->setSocketDescriptor(options_.listen_fd)) {
            *error = QStringLiteral("Descriptor %1 is not a socket listening for connections")
                         .arg(options_.listen_fd);
            return std::nullopt;
        }
        return tcp_->serverPort();
    }
    if (!tcp_->listen(QHostAddress::LocalHost, options_.port)) {
        *error = QStringLiteral("Could not listen on 127.0.0.1:%1: %2")
                     .arg(options_.port)
                     .arg(tcp_->errorString());
        return std::nullopt;
    }
    return tcp_->serverPort();
}

void WorkerService::on_new_tcp_() {
    while (QTcpSocket* tcp = tcp_->nextPendingConnection()) {
        const QString from = tcp->peerAddress().toString();
        // One peer may not take every connection the worker can keep. When all it holds have
        // shown a token, a newcomer may still take the place of an idle one once it shows its
        // own: one such newcomer at a time, as the next one makes it give way.
        if (per_address_.value(from) >= options_.connections_per_address && !make_room_(from) &&
            open_from_(from) >= options_.connections_per_address && !longest_idle_(from, nullptr)) {
            tcp->abort();
            tcp->deleteLater();
            continue;
        }
        ++per_address_[from];
        unheard_[from].append(tcp);
        // Counted down where the connection ends, on whichever thread it serves by then.
        connect(tcp, &QObject::destroyed, this, [this, from, gone = static_cast<void*>(tcp)] {
            if (--per_address_[from] <= 0)
                per_address_.remove(from);
            // Only once gone: a newer connection may already stand at the same address.
            if (const auto heard = heard_conns_.find(gone);
                heard != heard_conns_.end() && !heard->tcp)
                heard_conns_.erase(heard);
            const auto waiting = unheard_.find(from);
            if (waiting == unheard_.end())
                return;
            waiting->removeIf([gone](const QPointer<QTcpSocket>& t) {
                return !t || static_cast<void*>(t.data()) == gone;
            });
            if (waiting->isEmpty())
                unheard_.erase(waiting);
        });
        // A connection that sends nothing, or its head a byte at a time, is let go.
        auto* head_wait = new QTimer(tcp);
        head_wait->setObjectName(QString::fromLatin1(HEAD_WAIT_TIMER));
        head_wait->setSingleShot(true);
        connect(head_wait, &QTimer::timeout, tcp, &QTcpSocket::abort);
        head_wait->start(options_.head_wait_msec);
        connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
        connect(tcp, &QTcpSocket::readyRead, this, [this, tcp] { route_(tcp); });
        if (tcp->bytesAvailable() > 0)
            route_(tcp);
    }
}

bool WorkerService::make_room_(const QString& from) {
    QList<QPointer<QTcpSocket>>& waiting = unheard_[from];
    while (!waiting.isEmpty()) {
        const QPointer<QTcpSocket> oldest = waiting.takeFirst();
        if (oldest && oldest->state() == QAbstractSocket::ConnectedState) {
            oldest->abort();
            return true;
        }
    }
    return false;
}

bool WorkerService::heard_(QTcpSocket* tcp) {
    const QString from = tcp->peerAddress().toString();
    if (const auto waiting = unheard_.find(from); waiting != unheard_.end()) {
        waiting->removeIf([tcp](const QPointer<QTcpSocket>& t) { return !t || t == tcp; });
        if (waiting->isEmpty())
            unheard_.erase(waiting);
    }
    heard_conns_.insert(tcp, Heard{from, tcp, this, 0, steady_msec()});
    if (open_from_(from) <= options_.connections_per_address)
        return true;
    const void* idle = longest_idle_(from, tcp);
    if (!idle)
        return false;
    // Counted as gone from now on, though it ends on its own thread.
    const Heard gives_way = heard_conns_.take(idle);
    QMetaObject::invokeMethod(
        gives_way.ctx,
        [t = gives_way.tcp] {
            if (t)
                t->abort();
        },
        Qt::QueuedConnection);
    return true;
}

void WorkerService::active_(const void* key) {
    if (const auto it = heard_conns_.find(key); it != heard_conns_.end())
        it->active_at = steady_msec();
}

bool WorkerService::idle_(const Heard& h) const {
    const std::shared_ptr<Proc> p = h.process_id ? procs_.value(h.process_id) : nullptr;
    return !p || p->in_flight.isEmpty();
}

int WorkerService::open_from_(const QString& from) const {
    int open = 0;
    for (const QPointer<QTcpSocket>& t : unheard_.value(from))
        open += t && t->state() == QAbstractSocket::ConnectedState;
    for (const Heard& h : heard_conns_)
        open += h.tcp && h.from == from;
    return open;
}

const void* WorkerService::longest_idle_(const QString& from, const void* except) const {
    const void* longest = nullptr;
    qint64 since = 0;
    for (auto it = heard_conns_.cbegin(); it != heard_conns_.cend(); ++it)
        if (it.key() != except && it->tcp && it->from == from && idle_(*it) &&
            (!longest || it->active_at < since)) {
            longest = it.key();
            since = it->active_at;
        }
    return longest;
}

void WorkerService::route_(QTcpSocket* tcp) {
    const QByteArray bytes = tcp->peek(HEAD_MAX);
    qsizetype size = 0;
    const std::optional<ws_handshake::Head> head = ws_handshake::parse(bytes, &size);
    if (!head) {
        if (bytes.size() >= HEAD_MAX)
            tcp->abort(); // no request head is this long
        return;
    }
    disconnect(tcp, &QTcpSocket::readyRead, this, nullptr);
    // Gone before the connection may move to the relay thread with its link.
    delete tcp->findChild<QTimer*>(QString::fromLatin1(HEAD_WAIT_TIMER),
                                   Qt::FindDirectChildrenOnly);
    const QList<QByteArray> first = head->first_line.split(' ');
    const QByteArray path = first.value(1).split('?').value(0);
    const bool upgrade = head->has_token("upgrade", "websocket");
    auto answer = [tcp](const QByteArray& status, const QByteArray& body) {
        tcp->readAll();
        tcp->write("HTTP/1.1 " + status +
                   "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
        tcp->disconnectFromHost();
    };
    if ((path == "/ws" || path == "/tunnel") && upgrade) {
        // Answered from the event loop, not inside the connection's own signal: a process's
        // client moves to the relay thread on the way, and a socket moved while it tells of its
        // bytes goes on working on its old thread.
        QMetaObject::invokeMethod(
            this,
            [this, t = QPointer<QTcpSocket>(tcp), request = *head, size] {
                if (t && t->state() == QAbstractSocket::ConnectedState)
                    upgrade_(t, request, size);
            },
            Qt::QueuedConnection);
    } else if (path == "/health" && first.value(0) == "GET") {
        answer("200 OK", "{\"status\":\"ok\"}");
    } else if (path.startsWith(QByteArray("/wn/" + options_.instance_id.toUtf8() + "/plot/"))) {
        serve_plot_(tcp, first.value(1));
    } else if (path == "/ws") {
        answer("400 Bad Request", "{}");
    } else {
        answer("404 Not Found", "{}");
    }
}

void WorkerService::upgrade_(QTcpSocket* tcp, const ws_handshake::Head& request,
                             qsizetype head_size) {
    QString why;
    if (!ws_handshake::is_upgrade_request(request, &why)) {
        tcp->readAll();
        const QByteArray body =
            QJsonDocument(QJsonObject{{"error", why}}).toJson(QJsonDocument::Compact);
        tcp->write("HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\nContent-Type: "
                   "application/json\r\nConnection: close\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
        tcp->disconnectFromHost();
        return;
    }
    tcp->skip(head_size);
    tcp->write(ws_handshake::answer(request));
    // The link owns the connection from now on and goes when it ends.
    disconnect(tcp, &QTcpSocket::disconnected, tcp, nullptr);
    auto* link = new WsLink(tcp, WsLink::Role::SERVER, SOCKET_MESSAGE_MAX, this);
    connect(link, &WsLink::disconnected, link, &QObject::deleteLater);
    on_new_socket_(link, request);
}

void WorkerService::serve_plot_(QTcpSocket* tcp, const QByteArray& target) {
    const QUrlQuery q(QString::fromUtf8(target).section(QLatin1Char('?'), 1));
    const auto access = plot_tokens_.constFind(q.queryItemValue(QStringLiteral("token")));
    if (access == plot_tokens_.cend()) {
        tcp->readAll();
        const QByteArray body = "{}";
        tcp->write("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nConnection: "
                   "close\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
        tcp->disconnectFromHost();
        return;
    }
    if (!heard_(tcp)) {
        tcp->abort();
        return;
    }
    QList<WorkerPlot::Source> sources;
    for (const std::shared_ptr<Proc>& p : std::as_const(procs_))
        if (p->owner == access->owner)
            sources << WorkerPlot::Source{p->id, p->uuid};
    plot_->serve(tcp, options_.instance_id, access->dark_mode, sources,
                 [this](int pid, const QByteArray& frame) {
                     std::shared_ptr<Proc> p = procs_.value(pid);
                     if (!p || p->process->state() != QProcess::Running)
                         return false;
                     p->process->write(frame);
                     return true;
                 });
}

void WorkerService::on_new_socket_(WsLink* socket, const ws_handshake::Head& request) {
    // The token is checked before anything else is read or served.
    const QByteArray auth = request.value("authorization");
    const QByteArray bearer = "Bearer ";
    const QByteArray token = auth.startsWith(bearer) ? auth.mid(bearer.size()) : QByteArray();
    const std::optional<WorkerTokenClaims> claims =
        WorkerToken::verify(options_.key, token, options_.instance_id);
    if (!claims) {
        socket->close(CLOSE_BAD_TOKEN, QStringLiteral("Unauthorized"));
        return;
    }
    if (!heard_(socket->tcp())) {
        socket->abort();
        return;
    }
    const QUrl url(QString::fromUtf8(request.first_line.split(' ').value(1)));
    const QUrlQuery query(url);
    if (url.path() == QLatin1String("/tunnel")) {
        known_->serve_tunnel(socket, query.queryItemValue(QStringLiteral("svc")));
        return;
    }
    bool ok = false;
    const int pid = query.queryItemValue(QStringLiteral("pid")).toInt(&ok);
    if (!ok || pid == 0) {
        serve_service_client_(socket, claims->sub);
        return;
    }
    std::shared_ptr<Proc> proc = procs_.value(pid);
    if (!proc) {
        socket->close(CLOSE_NO_PROCESS, QStringLiteral("Not Found"));
        return;
    }
    // Another user's token never reaches this user's process.
    if (proc->owner != claims->sub) {
        socket->close(CLOSE_BAD_TOKEN, QStringLiteral("Unauthorized"));
        return;
    }
    // Ids are handed out again once the service restarts: a client that names the worksheet's
    // process by its uuid too never takes over another worksheet's. One that names none (an
    // older desktop) is served by the id alone.
    const QString uuid = query.queryItemValue(QStringLiteral("uuid"));
    if (!uuid.isEmpty() && uuid != proc->uuid) {
        socket->close(CLOSE_NO_PROCESS, QStringLiteral("Not Found"));
        return;
    }
    attach_process_client_(socket, proc.get());
}

QByteArray WorkerService::hello_(int pid) const {
    return WebsWire::to_text(QJsonObject{{"v", WebsWire::VERSION},
                                         {"type", "hello"},
                                         {"pid", pid},
                                         {"instance_id", options_.instance_id},
                                         {"version", QStringLiteral(QVN_APP_VERSION)}});
}

void WorkerService::serve_service_client_(WsLink* socket, const QString& owner) {
    const void* key = socket->tcp();
    connect(socket, &WsLink::text_received, this,
            [this, socket, owner, key](const QByteArray& text) {
                active_(key);
                handle_service_message_(socket, owner, text);
            });
    connect(socket, &WsLink::binary_received, this, [this, socket, key](const QByteArray&) {
        active_(key);
        send_failure(socket, QString(), QStringLiteral("Response"),
                     QStringLiteral("The Worker service takes no data frames"));
    });
    socket->send_text(hello_(0));
}

void WorkerService::attach_process_client_(WsLink* socket, Proc* proc) {
    if (proc->socket) {
        // Its messages still on their way are dropped below: it is no longer the process's.
        to_client_(proc->client_ctx, proc->socket, [](WsLink* old) {
            old->close(CLOSE_REPLACED, QStringLiteral("Replaced by a newer connection"));
        });
    }
    // Made while the client is still on this thread; only copies of it cross over.
    const QPointer<WsLink> client(socket);
    proc->socket = client;
    proc->client_ctx = relay_ctx_;
    proc->orphaned = false;
    auto backlog = std::make_shared<RelayBacklog>();
    proc->backlog = backlog;
    const int id = proc->id;
    const int seq = ++proc->attach_seq;
    // Busy while its process works on a request; a client it replaces no longer is.
    const void* key = socket->tcp();
    for (Heard& h : heard_conns_)
        if (h.process_id == id)
            h.process_id = 0;
    if (const auto it = heard_conns_.find(key); it != heard_conns_.end()) {
        it->process_id = id;
        it->ctx = relay_ctx_;
    }
    // Heard here, on the service's thread, once the client has ended on the relay thread.
    connect(socket, &WsLink::disconnected, this, [this, id, seq] {
        std::shared_ptr<Proc> p = procs_.value(id);
        if (!p || p->attach_seq != seq)
            return; // ended, or another client took it over meanwhile
        p->orphaned = true;
        p->socket = nullptr;
        watch_orphan_(p);
        on_process_output_(id); // what waited for it is dropped now
    });
    connect(socket, &WsLink::text_received, this, [this, id, client, key](const QByteArray& bytes) {
        active_(key);
        std::shared_ptr<Proc> p = procs_.value(id);
        if (!p || p->socket != client)
            return;
        p->last_request = QDateTime::currentDateTimeUtc();
        if (bytes.size() > WebsWire::ENVELOPE_MAX) {
            const qsizetype size = bytes.size();
            to_client_(relay_ctx_, client, [size](WsLink* s) {
                send_failure(s, QString(), QStringLiteral("Response"),
                             QStringLiteral("The message is too large (%1 bytes; at most %2)")
                                 .arg(size)
                                 .arg(WebsWire::ENVELOPE_MAX));
            });
            return;
        }
        const QJsonObject env = QJsonDocument::fromJson(bytes).object();
        const QString rid = env.value(QStringLiteral("id")).toString();
        const QString type = env.value(QStringLiteral("type")).toString();
        if (!rid.isEmpty() && p->in_flight.size() < 10000)
            p->in_flight.insert(rid, type);
        if (type == QLatin1String("CancelRequest")) {
            QStringList named;
            for (const QJsonValue& v : env.value(QStringLiteral("body"))
                                           .toObject()
                                           .value(QStringLiteral("request_ids"))
                                           .toArray())
                if (is_cancellable(p->in_flight.value(v.toString())))
                    named << v.toString();
            if (!named.isEmpty())
                QTimer::singleShot(options_.cancel_grace_msec, this,
                                   [this, weak = std::weak_ptr<Proc>(p), named] {
                                       end_if_still_running_(weak, named);
                                   });
        }
        p->process->write(PipeFrames::encode(PipeFrame::TEXT, bytes));
    });
    connect(socket, &WsLink::binary_received, this, [this, id, client, key](const QByteArray& b) {
        active_(key);
        std::shared_ptr<Proc> p = procs_.value(id);
        if (p && p->socket == client) {
            // The process's buffer copies the data anyway: no frame is made first.
            p->process->write(PipeFrames::header(PipeFrame::BINARY, b.size()));
            p->process->write(b);
        }
    });
    // The link takes its connection along.
    socket->setParent(nullptr);
    socket->moveToThread(relay_);
    const QByteArray hello = hello_(id);
    to_client_(relay_ctx_, client, [this, ctx = relay_ctx_, hello, backlog, id](WsLink* s) {
        s->setParent(ctx);
        connect(s->tcp(), &QTcpSocket::bytesWritten, s, [this, backlog, id](qint64 written) {
            // Frame heads and pongs go uncounted: the figure errs low by a few bytes a frame.
            if ((backlog->unsent -= written) > RELAY_HELD_MAX / 2)
                return;
            if (backlog->paused.exchange(false))
                QMetaObject::invokeMethod(
                    this, [this, id] { on_process_output_(id); }, Qt::QueuedConnection);
        });
        s->send_text(hello);
    });
    // Frames held back for a client before this one go to this one.
    QMetaObject::invokeMethod(
        this, [this, id] { on_process_output_(id); }, Qt::QueuedConnection);
}

WorkerService::Proc* WorkerService::create_process_(const QString& owner, const QString& uuid,
                                                    QString* error) {
    auto proc = std::make_shared<Proc>();
    proc->id = next_id_++;
    proc->uuid = uuid.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : uuid;
    proc->owner = owner;
    proc->last_request = QDateTime::currentDateTimeUtc();
    proc->process = new QProcess(this);
    proc->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral("--process"),
                     QStringLiteral("--id"),
                     QString::number(proc->id),
                     QStringLiteral("--instance-id"),
                     options_.instance_id,
                     QStringLiteral("--home"),
                     options_.home};
    if (options_.allow_sudo)
        args << QStringLiteral("--allow-sudo");
    const int id = proc->id;
    connect(proc->process, &QProcess::readyReadStandardOutput, this,
            [this, id] { on_process_output_(id); });
    connect(proc->process, &QProcess::finished, this, [this, id] { on_process_finished_(id); });
    proc->process->setWorkingDirectory(options_.home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The region, and where the owner's current credential is kept, for workflow deployments
    // and experiment runs.
    env.insert(QString::fromLatin1(REGION_URL_ENV), options_.region_url);
    if (!credential_->file_path().isEmpty())
        env.insert(QString::fromLatin1(WORKER_CREDENTIAL_FILE_ENV), credential_->file_path());
    const QString scheduler = cluster_ ? cluster_->scheduler_address() : options_.dask_scheduler;
    if (!scheduler.isEmpty()) {
        // The "DASK" engine uses the worker's cluster, its own or a shared one, instead of
        // making a cluster of its own.
        env.insert(QString::fromLatin1(WorkerCluster::SCHEDULER_ENV), scheduler);
    }
    proc->process->setProcessEnvironment(env);
    // Its own process group, so that ending it also ends what it started (a Dask cluster).
    proc->process->setChildProcessModifier([] {
        child_fds::close_beyond_stdio_on_exec();
        ::setpgid(0, 0);
    });
    proc->process->start(options_.worker_program, args);
    if (!proc->process->waitForStarted(10000)) {
        *error = proc->process->errorString();
        proc->process->deleteLater();
        return nullptr;
    }
    proc->os_pid = proc->process->processId();
    procs_.insert(id, proc);
    // Its asker may die before it attaches.
    watch_orphan_(proc);
    return proc.get();
}

void WorkerService::end_if_still_running_(const std::weak_ptr<Proc>& proc, const QStringList& ids) {
    const std::shared_ptr<Proc> p = proc.lock();
    if (!p || procs_.value(p->id) != p)
        return;
    // What the process wrote meanwhile may hold the answers: read it first.
    on_process_output_(p->id);
    QList<std::pair<QString, QString>> stuck;
    for (const QString& rid : ids)
        if (p->in_flight.contains(rid))
            stuck << std::pair{rid, p->in_flight.take(rid)};
    if (stuck.isEmpty())
        return;
    qWarning("Process %d did not stop within %d ms of a cancel; ending it", p->id,
             options_.cancel_grace_msec);
    // The answers go before the channel closes with the process; the desktop takes the
    // worksheet up again in a new process from its recorded steps.
    OPResult cancelled(
        {.error = true,
         .msg = QStringLiteral("Cancelled"),
         .details =
             QStringLiteral("The work did not stop within %1 s of the cancel, so its process "
                            "on the Worker was ended; the worksheet is taken up again as it was "
                            "before it.")
                 .arg(options_.cancel_grace_msec / 1000.0),
         .user_error = true});
    cancelled.msgs << QStringLiteral("process_ended");
    for (const auto& [rid, type] : std::as_const(stuck)) {
        const QByteArray text =
            WebsWire::to_text(WebsWire::answer(rid, answer_type(type), cancelled));
        if (p->socket)
            to_client_(p->client_ctx, p->socket, [text](WsLink* s) { s->send_text(text); });
    }
    kill_({p->id});
}

void WorkerService::on_process_output_(int id) {
    std::shared_ptr<Proc> p = procs_.value(id);
    if (!p)
        return;
    // Straight from the process's buffer into each frame: one copy, not two.
    p->reader.read_from(p->process);
    const std::shared_ptr<RelayBacklog> backlog = p->socket ? p->backlog : nullptr;
    while (true) {
        if (backlog && backlog->unsent > RELAY_HELD_MAX) {
            // Set before it is checked again: a drain between the two would go unheard.
            backlog->paused = true;
            if (backlog->unsent > RELAY_HELD_MAX)
                break;
            backlog->paused = false;
        }
        std::optional<PipeFrame> f = p->reader.next();
        if (!f)
            break;
        if (plot_->take(id, *f))
            continue; // a plot page asked for it
        if (f->kind == PipeFrame::TEXT)
            p->in_flight.remove(
                QJsonDocument::fromJson(f->data).object().value(QStringLiteral("id")).toString());
        if (!p->socket)
            continue; // nobody to answer: the client went away
        if (backlog)
            backlog->unsent += f->data.size();
        if (f->kind == PipeFrame::TEXT)
            to_client_(p->client_ctx, p->socket,
                       [d = std::move(f->data)](WsLink* s) { s->send_text(d); });
        else
            to_client_(p->client_ctx, p->socket,
                       [d = std::move(f->data)](WsLink* s) { s->send_binary(d); });
    }
    if (p->reader.broken()) {
        qWarning("Process %d wrote a broken stream; ending it", id);
        p->process->kill();
    }
}

void WorkerService::on_process_finished_(int id) {
    std::shared_ptr<Proc> p = procs_.take(id);
    if (!p)
        return;
    if (p->socket)
        to_client_(p->client_ctx, p->socket, [](WsLink* s) {
            s->close(CLOSE_PROCESS_ENDED, QStringLiteral("The process ended"));
        });
    p->process->deleteLater();
}

QList<int> WorkerService::kill_(const QList<int>& ids) {
    QList<int> ended;
    QList<std::shared_ptr<Proc>> dying;
    for (int id : ids) {
        std::shared_ptr<Proc> p = procs_.value(id);
        if (!p)
            continue;
        if (p->os_pid > 0)
            ::kill(static_cast<pid_t>(-p->os_pid), SIGKILL);
        p->process->kill();
        dying << p;
    }
    QDeadlineTimer deadline(KILL_WAIT_MSEC);
    for (const std::shared_ptr<Proc>& p : dying) {
        if (p->process->state() != QProcess::NotRunning)
            p->process->waitForFinished(
                static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        if (p->process->state() == QProcess::NotRunning)
            ended << p->id;
        on_process_finished_(p->id);
    }
    return ended;
}

void WorkerService::reap_idle_() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<int> idle;
    for (const std::shared_ptr<Proc>& p : std::as_const(procs_))
        if (p->in_flight.isEmpty() && p->last_request.secsTo(now) > PROCESS_IDLE_REAP_SEC)
            idle << p->id;
    if (!idle.isEmpty())
        kill_(idle);
}

void WorkerService::watch_orphan_(const std::shared_ptr<Proc>& proc) {
    QTimer::singleShot(options_.orphan_end_msec, this,
                       [this, weak = std::weak_ptr<Proc>(proc), seq = proc->attach_seq] {
                           const std::shared_ptr<Proc> p = weak.lock();
                           if (!p || procs_.value(p->id) != p || p->attach_seq != seq)
                               return;
                           qInfo("Process %d has had no client for %d ms; ending it", p->id,
                                 options_.orphan_end_msec);
                           kill_({p->id});
                       });
}

} // namespace quorvancore
