// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_cluster.h"
#include "sdk/core/child_fds.h"

#include "sdk/core/py_literal.h"
#include "sdk/engine/engine.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace quorvancore {

WorkerCluster::WorkerCluster(const WorkerClusterOptions& options, QObject* parent)
    : QObject(parent), options_(options) {}

WorkerCluster::~WorkerCluster() {
    stop();
}

QProcess* WorkerCluster::spawn_(const QStringList& args, QString* error) {
    auto* p = new QProcess(this);
    // Dask logs to standard error, which goes to the worker's log; standard output is the
    // service's own (its READY line).
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setWorkingDirectory(options_.work_dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Tasks run the engine package's own functions, so the workers import it too.
    env.insert(QStringLiteral("PYTHONPATH"), Engine::package_path());
    env.remove(QString::fromLatin1(SCHEDULER_ENV));
    p->setProcessEnvironment(env);
    // Nothing of the cluster outlives the service, even one killed without cleaning up.
    p->setChildProcessModifier([] {
        child_fds::close_beyond_stdio_on_exec();
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    p->start(python_executable(), args);
    if (!p->waitForStarted(10000)) {
        *error = p->errorString();
        delete p;
        return nullptr;
    }
    return p;
}

bool WorkerCluster::is_scheduler_address(const QString& address) {
    static const QRegularExpression re(
        QStringLiteral("^tcp://(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+):([0-9]{1,5})$"));
    const QRegularExpressionMatch m = re.match(address);
    if (!m.hasMatch())
        return false;
    const int port = m.captured(2).toInt();
    return port > 0 && port < 65536;
}

bool WorkerCluster::start(QString* error) {
    if (options_.workers <= 0) {
        *error = QStringLiteral("A Dask cluster needs at least one worker");
        return false;
    }
    QDir().mkpath(options_.work_dir);
    QTcpServer probe; // a free loopback port for the scheduler
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        *error = probe.errorString();
        return false;
    }
    const quint16 port = probe.serverPort();
    probe.close();
    scheduler_ =
        spawn_({QStringLiteral("-m"), QStringLiteral("distributed.cli.dask_scheduler"),
                QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(port), QStringLiteral("--no-dashboard")},
               error);
    if (!scheduler_)
        return false;
    address_ = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    for (int i = 0; i < options_.workers; ++i) {
        // No nanny: each worker is one process, ended directly.
        QStringList args{QStringLiteral("-m"),
                         QStringLiteral("distributed.cli.dask_worker"),
                         address_,
                         QStringLiteral("--host"),
                         QStringLiteral("127.0.0.1"),
                         QStringLiteral("--nthreads"),
                         QStringLiteral("1"),
                         QStringLiteral("--no-nanny"),
                         QStringLiteral("--no-dashboard"),
                         QStringLiteral("--name"),
                         QStringLiteral("cluster-%1").arg(i + 1),
                         QStringLiteral("--local-directory"),
                         options_.work_dir};
        if (options_.memory_mb > 0)
            args << QStringLiteral("--memory-limit")
                 << QStringLiteral("%1MiB").arg(options_.memory_mb);
        QProcess* w = spawn_(args, error);
        if (!w) {
            stop();
            return false;
        }
        workers_ << w;
    }
    return true;
}

void WorkerCluster::stop() {
    QList<QProcess*> all = workers_;
    if (scheduler_)
        all << scheduler_;
    for (QProcess* p : all)
        if (p->state() != QProcess::NotRunning && p->processId() > 0)
            ::kill(static_cast<pid_t>(-p->processId()), SIGKILL);
    QDeadlineTimer deadline(STOP_WAIT_MSEC);
    for (QProcess* p : all) {
        if (p->state() != QProcess::NotRunning)
            p->waitForFinished(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        delete p;
    }
    workers_.clear();
    scheduler_ = nullptr;
    address_.clear();
}

} // namespace quorvancore
