// SPDX-License-Identifier: GPL-3.0-or-later
// A real worker service for a test: started from the build on a free loopback port with a
// fresh home and key, and a worker object pointing at it with a user's token.
#pragma once

#include "worker/worker_token.h"

#include "sdk/cloud/cloud_def.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace qvn_test {

class WorkerRun {
public:
    inline static const QByteArray KEY = "worker-test-key-0123456789";
    inline static const QString INSTANCE = QStringLiteral("w-test");

    // Workers of one region are told apart by their instance id.
    explicit WorkerRun(QString instance_id = INSTANCE) : instance_id_(std::move(instance_id)) {}

    QString instance_id() const { return instance_id_; }
    QString home() const { return dir_.filePath(QStringLiteral("home")); }
    quint16 port() const { return port_; }

    // Empty when started, else what went wrong.
    QString start(const QStringList& extra_args = {}) {
        QDir().mkpath(home());
        QFile key(dir_.filePath(QStringLiteral("key")));
        if (!key.open(QIODevice::WriteOnly) || key.write(KEY) != KEY.size())
            return QStringLiteral("cannot write the key file");
        key.close();
        service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service_.start(qEnvironmentVariable("QVN_TEST_BUILD_DIR") +
                           QStringLiteral("/bin/quorvan-worker"),
                       QStringList{"--serve", "--instance-id", instance_id_, "--home", home(),
                                   "--port", "0", "--key-file", key.fileName()} +
                           extra_args);
        if (!service_.waitForStarted() || !service_.waitForReadyRead(20000))
            return QStringLiteral("the worker did not start");
        const QByteArray line = service_.readLine().trimmed();
        if (!line.startsWith("READY port="))
            return QString::fromUtf8(line);
        port_ = static_cast<quint16>(line.mid(11).toUInt());
        return {};
    }

    qint64 service_pid() const { return service_.processId(); }

    // Ends the service at once, as a crash would.
    bool kill_service() {
        service_.kill();
        return service_.waitForFinished(10000);
    }

    bool stop() {
        service_.terminate();
        return service_.waitForFinished(10000);
    }

    quorvancore::CloudNodePtr make_node(const QString& user, const QByteArray& key = KEY) const {
        return node_at(instance_id_, port_, user, key);
    }

    // The node of a worker service listening on `port`, as a desktop of `user` holds it.
    static quorvancore::CloudNodePtr node_at(const QString& instance_id, quint16 port,
                                             const QString& user, const QByteArray& key = KEY) {
        quorvancore::CloudNodeDesc d;
        d.instance_id = instance_id;
        d.name = QStringLiteral("Worker-1");
        d.region = std::make_shared<quorvancore::LocalRegion>();
        d.state = quorvancore::NodeState::RUNNING;
        d.port = port;
        d.ready = true;
        auto n = std::make_shared<quorvancore::CloudNode>(d);
        const qint64 exp = QDateTime::currentSecsSinceEpoch() + 900;
        n->set_jwt_access_token(
            QString::fromLatin1(quorvancore::WorkerToken::sign(key, {user, instance_id, exp})),
            QDateTime::fromSecsSinceEpoch(exp));
        return n;
    }

    static bool os_pid_alive(qint64 pid) {
        return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
    }
    // Waits (bounded) for a process to go; the bound is a safety net, not a speed goal.
    static bool gone_within(qint64 pid, int msec) {
        QDeadlineTimer d(msec);
        while (os_pid_alive(pid) && !d.hasExpired())
            QThread::msleep(20);
        return !os_pid_alive(pid);
    }

private:
    QString instance_id_;
    QTemporaryDir dir_;
    QProcess service_;
    quint16 port_ = 0;
};

} // namespace qvn_test
