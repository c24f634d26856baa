// SPDX-License-Identifier: GPL-3.0-or-later
// A worker's own Dask cluster: one scheduler and N worker processes of Debian's Python,
// children of the worker service on loopback without dashboards. Engine processes reach it
// through the scheduler address in their environment; it ends with the service.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QProcess;

namespace quorvancore {

struct WorkerClusterOptions {
    int workers = 0;
    // Memory of each worker process; 0 leaves the choice to Dask.
    qint64 memory_mb = 0;
    // Where the processes keep their files.
    QString work_dir = {};
};

class WorkerCluster : public QObject {
    Q_OBJECT
public:
    // The environment variable an engine process finds the scheduler in.
    static inline const char* const SCHEDULER_ENV = "QVN_DASK_SCHEDULER";
    static inline const int STOP_WAIT_MSEC = 5000;

    explicit WorkerCluster(const WorkerClusterOptions& options, QObject* parent = nullptr);
    ~WorkerCluster() override;

    // Starts the scheduler and the workers; false with `error` set when one cannot start.
    bool start(QString* error);
    // Ends every process of the cluster and waits for them (bounded).
    void stop();
    // Whether `address` names a scheduler as Dask takes it: tcp://host:port.
    static bool is_scheduler_address(const QString& address);
    // "tcp://127.0.0.1:P" once started, else empty.
    QString scheduler_address() const { return address_; }

private:
    QProcess* spawn_(const QStringList& args, QString* error);

    WorkerClusterOptions options_;
    QString address_;
    QProcess* scheduler_ = nullptr;
    QList<QProcess*> workers_;
};

} // namespace quorvancore
