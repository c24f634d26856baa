// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_service.h"
#include "sdk/core/child_fds.h"

#include "worker/worker_deploy.h"

#include "worker/worker_cluster.h"
#include "worker/worker_credential.h"
#include "worker/worker_token.h"
#include "worker/worker_tracking.h"

#include "sdk/cloud/webs_client_wire.h"
#include "sdk/core/core_def.h"
#include "sdk/engine/engine.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <sys/prctl.h>

#include <sys/statvfs.h>
#include <unistd.h>

namespace quorvancore {

namespace {

constexpr int CLOSE_BAD_TOKEN = 4401;
constexpr int CLOSE_NO_PROCESS = 4404;
constexpr int CLOSE_REPLACED = 4409;
// The server is going away, as far as this connection goes.
constexpr int CLOSE_PROCESS_ENDED = 1001;

// A loopback port free at the moment of asking, for a program that cannot pick its own.
int free_loopback_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// `head`, and what a service printed last, which says why, without its token.
QString with_last_words(const QString& head, const QByteArray& output, const QString& token) {
    QString said = QString::fromUtf8(output.right(4096))
                       .trimmed()
                       .section(QLatin1Char('\n'), -1)
                       .trimmed()
                       .left(500);
    if (!token.isEmpty())
        said.replace(token, QStringLiteral("***"));
    return said.isEmpty() ? head : head + QStringLiteral(": ") + said;
}

// One server-side socket never takes a message beyond this; the connection is closed then.
constexpr qint64 SOCKET_MESSAGE_MAX = 16 << 20;
// The timer a connection's head must beat.
constexpr const char* HEAD_WAIT_TIMER = "head-wait";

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

QString answer_type(const QString& request_type) {
    QString t = request_type;
    if (t.endsWith(QLatin1String("Request")))
        t.chop(7);
    return t + QStringLiteral("Response");
}

void send_json(WsLink* socket, const QJsonObject& envelope) {
    if (socket)
        socket->send_text(WebsWire::to_text(envelope));
}

void send_failure(WsLink* socket, const QString& id, const QString& type, const QString& msg,
                  const QString& details = {}) {
    send_json(socket, WebsWire::answer(id, type,
                                       OPResult({.error = true, .msg = msg, .details = details})));
}

// The requests a process's engine runs that a cancel may stop.
bool is_cancellable(const QString& type) {
    return type == QLatin1String("RunStepsRequest") || type == QLatin1String("LoadWSRequest");
}

qint64 meminfo_value(const QByteArray& text, const QByteArray& key) {
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

qint64 rss_of(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return meminfo_value(f.readAll(), "VmRSS");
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
}

WorkerService::~WorkerService() {
    QList<int> ids = procs_.keys();
    kill_(ids);
    // Taken first: a service's end, heard while it is waited for, drops it from the map.
    const auto services = std::exchange(services_, {});
    for (const std::shared_ptr<KnownService>& k : services) {
        if (k->process && k->process->processId() > 0)
            ::kill(static_cast<pid_t>(-k->process->processId()), SIGKILL);
        if (k->process)
            k->process->waitForFinished(KILL_WAIT_MSEC);
    }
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
        if (per_address_.value(from) >= options_.connections_per_address && !make_room_(from)) {
            // One peer may not take every connection the worker can keep.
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

void WorkerService::heard_(QTcpSocket* tcp) {
    const QString from = tcp->peerAddress().toString();
    const auto waiting = unheard_.find(from);
    if (waiting == unheard_.end())
        return;
    waiting->removeIf([tcp](const QPointer<QTcpSocket>& t) { return !t || t == tcp; });
    if (waiting->isEmpty())
        unheard_.erase(waiting);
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
    heard_(tcp);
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
    heard_(socket->tcp());
    const QUrl url(QString::fromUtf8(request.first_line.split(' ').value(1)));
    const QUrlQuery query(url);
    if (url.path() == QLatin1String("/tunnel")) {
        serve_tunnel_(socket, query.queryItemValue(QStringLiteral("svc")));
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
    connect(socket, &WsLink::text_received, this, [this, socket, owner](const QByteArray& text) {
        handle_service_message_(socket, owner, text);
    });
    connect(socket, &WsLink::binary_received, this, [socket](const QByteArray&) {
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
    connect(socket, &WsLink::text_received, this, [this, id, client](const QByteArray& bytes) {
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
    connect(socket, &WsLink::binary_received, this, [this, id, client](const QByteArray& b) {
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

void WorkerService::start_known_service_(WsLink* socket, const QString& id, const QString& svc) {
    std::shared_ptr<KnownService> k = services_.value(svc);
    if (k && k->process && k->process->state() == QProcess::NotRunning)
        k.reset(); // ended since: started afresh
    if (!k) {
        k = std::make_shared<KnownService>();
        QByteArray raw(24, Qt::Uninitialized);
        for (char& c : raw)
            c = static_cast<char>(QRandomGenerator::system()->generate() & 0xff);
        k->token = QString::fromLatin1(raw.toHex());
        services_.insert(svc, k);
        launch_notebook_(svc, free_loopback_port());
        QTimer::singleShot(NOTEBOOK_START_MSEC, this, [this, svc] {
            std::shared_ptr<KnownService> s = services_.value(svc);
            if (s && !s->ready)
                answer_known_service_(
                    svc, with_last_words(QStringLiteral("The notebook server did not start"),
                                         s->output, s->token));
        });
    }
    k->waiting << std::make_pair(QPointer<WsLink>(socket), id);
    if (k->ready)
        answer_known_service_(svc);
}

void WorkerService::launch_notebook_(const QString& svc, int port) {
    std::shared_ptr<KnownService> k = services_.value(svc);
    if (!k)
        return;
    k->port = port;
    k->output.clear();
    ++k->launches;
    auto* process = new QProcess(this);
    k->process = process;
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setWorkingDirectory(options_.home);
    // A group of its own, which ends with the worker however the worker ends.
    process->setChildProcessModifier([] {
        child_fds::close_beyond_stdio_on_exec();
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Notebooks import the same engine package as the desktop.
    env.insert(QStringLiteral("PYTHONPATH"), Engine::package_path());
    env.insert(QStringLiteral("HOME"), options_.home); // its runtime files stay in the home
    process->setProcessEnvironment(env);
    connect(process, &QProcess::readyRead, this, [this, svc, process] {
        std::shared_ptr<KnownService> s = services_.value(svc);
        if (!s || s->process != process)
            return;
        s->output += process->readAll();
        if (!s->ready &&
            s->output.contains(QByteArray("127.0.0.1:" + QByteArray::number(s->port)))) {
            s->ready = true;
            answer_known_service_(svc);
        }
        if (s->output.size() > (1 << 20))
            s->output = s->output.right(1 << 16);
    });
    connect(process, &QProcess::finished, this, [this, svc, process] {
        process->deleteLater();
        std::shared_ptr<KnownService> s = services_.value(svc);
        if (!s || s->process != process)
            return;
        s->output += process->readAll();
        // The port was free when picked, but another program bound it before the notebook
        // could: the notebook takes no port of its own choosing, so it is given another.
        if (!s->ready && s->launches < NOTEBOOK_LAUNCHES &&
            s->output.contains(
                QByteArray("port " + QByteArray::number(s->port) + " is not available"))) {
            launch_notebook_(svc, free_loopback_port());
            return;
        }
        answer_known_service_(svc, s->ready ? QStringLiteral("The notebook server ended")
                                            : with_last_words(QStringLiteral("The notebook "
                                                                             "server ended"),
                                                              s->output, s->token));
        services_.remove(svc);
    });
    // A program that cannot be started never finishes: its waiting requests are answered now,
    // not when the start's time is up.
    connect(process, &QProcess::errorOccurred, this,
            [this, svc, process](QProcess::ProcessError e) {
                std::shared_ptr<KnownService> s = services_.value(svc);
                if (e != QProcess::FailedToStart || !s || s->process != process)
                    return;
                process->deleteLater();
                answer_known_service_(svc, QStringLiteral("The notebook server did not start: ") +
                                               process->errorString());
                services_.remove(svc);
            });
    QStringList args{QStringLiteral("--no-browser"),
                     QStringLiteral("--ip=127.0.0.1"),
                     QStringLiteral("--port=%1").arg(port),
                     QStringLiteral("--port-retries=0"),
                     QStringLiteral("--NotebookApp.token=") + k->token,
                     QStringLiteral("--notebook-dir=") + options_.home};
    // The notebook refuses root unless told; only then is it told.
    if (::geteuid() == 0)
        args << QStringLiteral("--allow-root");
    process->start(notebook_program_, args);
}

void WorkerService::start_tracking_(WsLink* socket, const QString& id, const QString& svc) {
    if (!tracking_)
        tracking_ = new WorkerTracking(options_.home, options_.key, options_.instance_id, this);
    QString error;
    const std::optional<quint16> port = tracking_->listen(&error);
    std::shared_ptr<KnownService> k = services_.value(svc);
    if (!k) {
        k = std::make_shared<KnownService>();
        services_.insert(svc, k);
    }
    k->port = port.value_or(0);
    k->ready = port.has_value();
    k->waiting << std::make_pair(QPointer<WsLink>(socket), id);
    answer_known_service_(svc, port ? QString()
                                    : QStringLiteral("The tracking page did not start: ") + error);
}

void WorkerService::answer_known_service_(const QString& svc, const QString& failure) {
    std::shared_ptr<KnownService> k = services_.value(svc);
    if (!k)
        return;
    const auto waiting = std::exchange(k->waiting, {});
    for (const auto& [socket, id] : waiting) {
        const QJsonObject body =
            failure.isEmpty()
                ? QJsonObject{{"healthy", true},
                              {"port", k->port},
                              {"options", k->token.isEmpty() ? QJsonObject()
                                                             : QJsonObject{{"token", k->token}}}}
                : QJsonObject{{"healthy", false},
                              {"port", 0},
                              {"options", QJsonObject{{"reason", failure}}}};
        send_json(socket, WebsWire::answer(id, QStringLiteral("StartKnownServiceResponse"),
                                           OPResult({.success = true, .msg = svc}), body));
    }
}

void WorkerService::serve_tunnel_(WsLink* socket, const QString& svc) {
    std::shared_ptr<KnownService> k = services_.value(svc);
    if (!k || !k->ready) {
        socket->close(CLOSE_NO_PROCESS, QStringLiteral("Not Found"));
        return;
    }
    auto* upstream = new QTcpSocket(socket);
    QPointer<WsLink> ws(socket);
    connect(socket, &WsLink::binary_received, upstream,
            [upstream](const QByteArray& b) { upstream->write(b); });
    connect(upstream, &QTcpSocket::readyRead, socket, [ws, upstream] {
        if (ws)
            ws->send_binary(upstream->readAll());
    });
    connect(upstream, &QTcpSocket::disconnected, socket, [ws] {
        if (ws)
            ws->close();
    });
    connect(socket, &WsLink::disconnected, upstream,
            [upstream] { upstream->disconnectFromHost(); });
    upstream->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(k->port));
}

void WorkerService::handle_service_message_(WsLink* socket, const QString& owner,
                                            const QByteArray& text) {
    QString error;
    const std::optional<QJsonObject> env = WebsWire::parse(text, &error);
    if (!env) {
        send_failure(socket, QString(), QStringLiteral("Response"), error);
        return;
    }
    const QString id = env->value(QStringLiteral("id")).toString();
    const QString type = env->value(QStringLiteral("type")).toString();
    const QJsonObject body = env->value(QStringLiteral("body")).toObject();
    const QString reply = answer_type(type);
    auto ok = [&](const QString& msg, const QJsonObject& out = {}) {
        send_json(socket,
                  WebsWire::answer(id, reply, OPResult({.success = true, .msg = msg}), out));
    };
    auto owned = [&](int pid) -> std::shared_ptr<Proc> {
        std::shared_ptr<Proc> p = procs_.value(pid);
        return p && p->owner == owner ? p : nullptr;
    };

    if (type == QLatin1String("HeartBeatRequest")) {
        ok(QStringLiteral("Alive"));
    } else if (type == QLatin1String("CreateProcessRequest")) {
        Proc* p =
            create_process_(owner, body.value(QStringLiteral("process_uuid")).toString(), &error);
        if (!p) {
            send_failure(socket, id, reply, QStringLiteral("Could not start a process"), error);
            return;
        }
        ok(QStringLiteral("Started process %1").arg(p->id),
           {{"process_id", p->id}, {"process_uuid", p->uuid}, {"os_pid", p->os_pid}});
    } else if (type == QLatin1String("KillProcessRequest")) {
        const int pid = body.value(QStringLiteral("process_id")).toInt();
        std::shared_ptr<Proc> p = owned(pid);
        const QString uuid = body.value(QStringLiteral("process_uuid")).toString();
        if (!p) {
            ok(QStringLiteral("No process to end"));
            return;
        }
        if (!uuid.isEmpty() && uuid != p->uuid) {
            // The asker's own process is gone (the service restarted and handed its id out
            // again): there is nothing of the asker's to end, and the other worksheet's stays.
            ok(QStringLiteral("No process to end; process %1 belongs to another worksheet")
                   .arg(pid));
            return;
        }
        kill_({pid});
        ok(QStringLiteral("Ended process %1").arg(pid));
    } else if (type == QLatin1String("KillProcessesRequest")) {
        QList<int> ids;
        for (const QJsonValue& v : body.value(QStringLiteral("process_id_list")).toArray())
            if (owned(v.toInt()))
                ids << v.toInt();
        QJsonArray ended;
        for (int pid : kill_(ids))
            ended << pid;
        ok(QStringLiteral("Ended %1 processes").arg(ended.size()), {{"ended", ended}});
    } else if (type == QLatin1String("SystemStatRequest")) {
        QFile mem(QStringLiteral("/proc/meminfo"));
        const QByteArray info = mem.open(QIODevice::ReadOnly) ? mem.readAll() : QByteArray();
        struct statvfs vfs {};
        qint64 disk_total = 0, disk_free = 0;
        if (::statvfs(QFile::encodeName(options_.home).constData(), &vfs) == 0) {
            // What the worker can fill: the used blocks and those still free to it. The
            // blocks held back for the system are no part of it, so the free share reads as
            // the free tools show it and does not sink towards a false low-disk warning.
            disk_total = static_cast<qint64>(vfs.f_blocks - vfs.f_bfree + vfs.f_bavail) *
                         static_cast<qint64>(vfs.f_frsize);
            disk_free = static_cast<qint64>(vfs.f_bavail) * static_cast<qint64>(vfs.f_frsize);
        }
        QJsonArray processes;
        // Only the live ones: a process whose client has gone is ending, not taken.
        for (const std::shared_ptr<Proc>& p : std::as_const(procs_))
            if (!p->orphaned)
                processes << QJsonObject{
                    {"process_id", p->id}, {"os_pid", p->os_pid}, {"mem_bytes", rss_of(p->os_pid)}};
        ok(QStringLiteral("System figures"),
           {{"mem_total_bytes", meminfo_value(info, "MemTotal")},
            {"mem_free_bytes", meminfo_value(info, "MemAvailable")},
            {"disk_total", disk_total},
            {"disk_free", disk_free},
            {"processes", processes},
            {"taken_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}});
    } else if (type == QLatin1String("CreatePlotRequest")) {
        // The user's page is made once and handed out again; the latest colour scheme holds.
        const bool dark = body.value(QStringLiteral("dark_mode")).toBool();
        for (auto it = plot_tokens_.begin(); it != plot_tokens_.end(); ++it)
            if (it->owner == owner) {
                it->dark_mode = dark;
                ok(QStringLiteral("Plot page ready"), {{"plot_token", it.key()}});
                return;
            }
        QByteArray raw(24, Qt::Uninitialized);
        for (char& c : raw)
            c = static_cast<char>(QRandomGenerator::system()->generate() & 0xff);
        const QString token = QString::fromLatin1(
            raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        plot_tokens_.insert(token, PlotAccess{owner, dark});
        ok(QStringLiteral("Plot page ready"), {{"plot_token", token}});
    } else if (type == QLatin1String("StartKnownServiceRequest")) {
        const QString svc = body.value(QStringLiteral("svc_name")).toString();
        if (svc == QLatin1String("jupyter_lab")) {
            start_known_service_(socket, id, svc);
            return;
        }
        if (svc == QLatin1String("mlflow")) {
            start_tracking_(socket, id, svc);
            return;
        }
        ok(QStringLiteral("Service state"),
           {{"healthy", false},
            {"port", 0},
            {"options",
             QJsonObject{
                 {"reason", QString(svc + QStringLiteral(" is not available on this Worker"))}}}});
    } else {
        send_failure(socket, id, reply, QStringLiteral("Unknown request type: ") + type);
    }
}

} // namespace quorvancore
