// SPDX-License-Identifier: GPL-3.0-or-later
// The notebook server the worker starts, the tracking page it serves itself, and the tunnels
// to them.
#include "worker/worker_known_services.h"

#include "worker/worker_service.h"
#include "worker/worker_service_internal.h"

#include "sdk/core/child_fds.h"
#include "worker/worker_tracking.h"

#include "sdk/engine/engine.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

#include <unistd.h>

namespace quorvancore {

using namespace worker_service_internal;

namespace {

// A loopback port free at the moment of asking, for a program that cannot pick its own.
int free_loopback_port() {
    // The probe lets go of the port when it is destroyed on return, so another program can bind it
    // before the notebook does. launch_notebook_ handles that by trying again on another port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// `head`, and what a service printed last, which says why, without its token.
QString with_last_words(const QString& head, const QByteArray& output, const QString& token) {
    // Trimming comes before the split, as a trailing newline would otherwise make the last line
    // empty. Output "a\nb\n" gives "b", and so "<head>: b"; with no output the head stands alone.
    QString said = QString::fromUtf8(output.right(4096))
                       .trimmed()
                       .section(QLatin1Char('\n'), -1)
                       .trimmed()
                       .left(500);
    if (!token.isEmpty())
        said.replace(token, QStringLiteral("***"));
    return said.isEmpty() ? head : head + QStringLiteral(": ") + said;
}

} // namespace

WorkerKnownServices::WorkerKnownServices(const QString& home, const QByteArray& key,
                                         const QString& instance_id,
                                         std::function<void(const void*)> active, QObject* parent)
    : QObject(parent), home_(home), key_(key), instance_id_(instance_id),
      active_(std::move(active)) {}

WorkerKnownServices::~WorkerKnownServices() {
    // Taken first: a service's end, heard while it is waited for, drops it from the map.
    const auto services = std::exchange(services_, {});
    for (const std::shared_ptr<KnownService>& k : services) {
        // The negative id signals the child's whole process group, which launch_notebook_ sets up
        // with setpgid. The test for a positive id matters: kill() with 0 would signal the
        // worker's own group.
        if (k->process && k->process->processId() > 0)
            ::kill(static_cast<pid_t>(-k->process->processId()), SIGKILL);
        // The wait is bounded, so a process that does not end cannot hold up the destructor for
        // good.
        if (k->process)
            k->process->waitForFinished(WorkerService::KILL_WAIT_MSEC);
    }
}

bool WorkerKnownServices::start(WsLink* socket, const QString& id, const QString& svc) {
    if (svc == QLatin1String("jupyter_lab")) {
        start_notebook_(socket, id, svc);
        return true;
    }
    if (svc == QLatin1String("mlflow")) {
        start_tracking_(socket, id, svc);
        return true;
    }
    return false;
}

// All requests for the service share one entry. The first one launches the notebook, those that
// come while it starts join the waiting list, and those after it is ready are answered at once.
void WorkerKnownServices::start_notebook_(WsLink* socket, const QString& id, const QString& svc) {
    std::shared_ptr<KnownService> k = services_.value(svc);
    if (k && k->process && k->process->state() == QProcess::NotRunning)
        k.reset(); // ended since: started afresh
    if (!k) {
        k = std::make_shared<KnownService>();
        QByteArray raw(24, Qt::Uninitialized);
        // The 24 random bytes become 48 hex digits, which need no quoting in an argument or a URL.
        // The token belongs to the entry, so a relaunch on another port keeps it.
        for (char& c : raw)
            c = static_cast<char>(QRandomGenerator::system()->generate() & 0xff);
        k->token = QString::fromLatin1(raw.toHex());
        // Must come before the launch, because launch_notebook_ finds the entry by name and does
        // nothing without it.
        services_.insert(svc, k);
        launch_notebook_(svc, free_loopback_port());
        // Does nothing when the service is ready or its entry is gone. Otherwise it answers the
        // requests still waiting, but leaves the process and its entry as they are.
        QTimer::singleShot(NOTEBOOK_START_MSEC, this, [this, svc] {
            std::shared_ptr<KnownService> s = services_.value(svc);
            if (s && !s->ready)
                answer_(svc, with_last_words(QStringLiteral("The notebook server did not start"),
                                             s->output, s->token));
        });
    }
    // The socket is held through a QPointer because the client may disconnect before the notebook
    // is up.
    k->waiting << std::make_pair(QPointer<WsLink>(socket), id);
    if (k->ready)
        answer_(svc);
}

void WorkerKnownServices::launch_notebook_(const QString& svc, int port) {
    std::shared_ptr<KnownService> k = services_.value(svc);
    if (!k)
        return;
    k->port = port;
    // Each launch is judged by its own output, so what the previous one printed must go.
    k->output.clear();
    ++k->launches;
    auto* process = new QProcess(this);
    k->process = process;
    // The handlers below look for messages in a single stream, whichever of stdout and stderr the
    // notebook writes them to.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setWorkingDirectory(home_);
    // A group of its own, which ends with the worker however the worker ends.
    process->setChildProcessModifier([] {
        child_fds::close_beyond_stdio_on_exec();
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Notebooks import the same engine package as the desktop.
    env.insert(QStringLiteral("PYTHONPATH"), Engine::package_path());
    env.insert(QStringLiteral("HOME"), home_); // its runtime files stay in the home
    process->setProcessEnvironment(env);
    connect(process, &QProcess::readyRead, this, [this, svc, process] {
        std::shared_ptr<KnownService> s = services_.value(svc);
        // Signals of a process that a relaunch has replaced must not touch the entry, which now
        // belongs to the new process.
        if (!s || s->process != process)
            return;
        s->output += process->readAll();
        if (!s->ready &&
            s->output.contains(QByteArray("127.0.0.1:" + QByteArray::number(s->port)))) {
            s->ready = true;
            answer_(svc);
        }
        // Past 1 MiB only the last 64 KiB is kept, which bounds the memory of a long-running
        // notebook and still leaves its last words.
        if (s->output.size() > (1 << 20))
            s->output = s->output.right(1 << 16);
    });
    connect(process, &QProcess::finished, this, [this, svc, process] {
        // The process is the sender of this signal, so it cannot be deleted directly here.
        process->deleteLater();
        std::shared_ptr<KnownService> s = services_.value(svc);
        if (!s || s->process != process)
            return;
        // Reads what is left before the tests below, as the reason for the end is often in the
        // last lines.
        s->output += process->readAll();
        // The port was free when picked, but another program bound it before the notebook
        // could: the notebook takes no port of its own choosing, so it is given another.
        if (!s->ready && s->launches < NOTEBOOK_LAUNCHES &&
            s->output.contains(
                QByteArray("port " + QByteArray::number(s->port) + " is not available"))) {
            // The entry and its waiting list stay, so the same requests are answered by the next
            // launch. With three launches allowed, this happens at most twice.
            launch_notebook_(svc, free_loopback_port());
            return;
        }
        // The answer goes out before the entry is removed, because answer_ looks the entry up by
        // name. Once removed, the next request starts a new notebook with a new token.
        answer_(svc, s->ready ? QStringLiteral("The notebook server ended")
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
                // Other errors, such as a crash, are left to the finished handler, which would
                // otherwise find the entry already gone.
                if (e != QProcess::FailedToStart || !s || s->process != process)
                    return;
                process->deleteLater();
                answer_(svc, QStringLiteral("The notebook server did not start: ") +
                                 process->errorString());
                services_.remove(svc);
            });
    // With no port retries, a taken port ends the program, which the finished handler turns into a
    // relaunch. If the notebook moved to another port by itself, `port` would no longer match it.
    QStringList args{QStringLiteral("--no-browser"),
                     QStringLiteral("--ip=127.0.0.1"),
                     QStringLiteral("--port=%1").arg(port),
                     QStringLiteral("--port-retries=0"),
                     QStringLiteral("--NotebookApp.token=") + k->token,
                     QStringLiteral("--notebook-dir=") + home_};
    // The notebook refuses root unless told; only then is it told.
    if (::geteuid() == 0)
        args << QStringLiteral("--allow-root");
    process->start(notebook_program_, args);
}

void WorkerKnownServices::start_tracking_(WsLink* socket, const QString& id, const QString& svc) {
    if (!tracking_)
        tracking_ = new WorkerTracking(home_, key_, instance_id_, this);
    QString error;
    // Asked on each request, with the result written over `port` and `ready`, so a request after a
    // failed one tries again.
    const std::optional<quint16> port = tracking_->listen(&error);
    std::shared_ptr<KnownService> k = services_.value(svc);
    if (!k) {
        k = std::make_shared<KnownService>();
        services_.insert(svc, k);
    }
    // The entry has no process and no token, so its answer carries empty options. After a failure
    // it stays with port 0 and not ready, and serve_tunnel refuses it.
    k->port = port.value_or(0);
    k->ready = port.has_value();
    k->waiting << std::make_pair(QPointer<WsLink>(socket), id);
    answer_(svc, port ? QString() : QStringLiteral("The tracking page did not start: ") + error);
}

// An empty `failure` means success, so a caller reporting a failure must pass some text.
void WorkerKnownServices::answer_(const QString& svc, const QString& failure) {
    std::shared_ptr<KnownService> k = services_.value(svc);
    if (!k)
        return;
    // The list is emptied before anything is sent, so each request is answered once even though
    // readiness, the timer and the process's end can all lead here.
    const auto waiting = std::exchange(k->waiting, {});
    for (const auto& [socket, id] : waiting) {
        // The operation result is a success in both cases. A failed start shows only in the body,
        // as "healthy" false, port 0 and the reason under "options".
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

void WorkerKnownServices::serve_tunnel(WsLink* socket, const QString& svc) {
    std::shared_ptr<KnownService> k = services_.value(svc);
    if (!k || !k->ready) {
        socket->close(CLOSE_NO_PROCESS, QStringLiteral("Not Found"));
        return;
    }
    // The WebSocket owns the upstream connection, so both go together.
    auto* upstream = new QTcpSocket(socket);
    QPointer<WsLink> ws(socket);
    // Only an identity to report activity under; taken once here, so the handlers need not reach
    // through the socket for it.
    const void* key = socket->tcp();
    // The tunnel holds its own copy of `active_`: it may outlive this object by a moment.
    connect(socket, &WsLink::binary_received, upstream,
            [active = active_, upstream, key](const QByteArray& b) {
                active(key);
                upstream->write(b);
            });
    connect(upstream, &QTcpSocket::readyRead, socket, [active = active_, ws, upstream, key] {
        active(key);
        if (ws)
            ws->send_binary(upstream->readAll());
    });
    connect(upstream, &QTcpSocket::disconnected, socket, [ws] {
        if (ws)
            ws->close();
    });
    // The two ends close each other: a client that leaves ends the local connection, and the
    // handler above closes the WebSocket when the service hangs up.
    connect(socket, &WsLink::disconnected, upstream,
            [upstream] { upstream->disconnectFromHost(); });
    // Comes last, when the handlers are all connected, so no data or disconnect goes unheard.
    upstream->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(k->port));
}

} // namespace quorvancore
