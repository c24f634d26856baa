// SPDX-License-Identifier: GPL-3.0-or-later
// The region's workers: each one a worker service in a sandbox of its own with a home, a log and
// a key file of its own under the data folder. The record moves PENDING, STARTING, RUNNING as
// the startup script ends, the service starts and its health answers. A running service
// outlives the region: the region's next start takes it up again (same port, same key), and
// one whose region does not come back ends itself. A worker with auto shut-down minutes is
// stopped once it has been that long without activity: no engine or service process of its
// own, no client connected and no token asked for it.
#pragma once

#include "region/region_request.h"
#include "region/region_sandbox.h"
#include "region/region_sandbox_kept.h"
#include "region/region_store.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace quorvancore {

class RegionWorkers : public QObject {
    Q_OBJECT
public:
    static inline const int TERMINATED_LISTED_SEC = 600;
    static inline const int STOP_WAIT_MSEC = 5000;
    static inline const int STARTUP_SCRIPT_MAX_MSEC = 600000;
    // How long a service started or taken up has to answer its health check.
    static inline const int SERVICE_START_MAX_MSEC = 120000;
    static inline const int IDLE_CHECK_MAX_MSEC = 15000;
    static inline const int DASK_WORKERS_MAX = 64;
    static inline const QString STOPPED_REASON =
        QStringLiteral("The region stopped; the Worker starts again when the region does");
    static inline const QString RESUMING_REASON =
        QStringLiteral("The region restarted; the Worker starts again on its home");
    static inline const QString ADMIN_STOPPED_REASON =
        QStringLiteral("The region's administrator stopped the Worker");

    RegionWorkers(RegionStore& store, QString worker_program, QObject* parent);
    ~RegionWorkers() override;

    void set_region_url(const QString& url) { region_url_ = url; }
    // How its sandboxes reach the region: each through a door of its own.
    void set_region_door(RegionDoorOpener opener) { open_door_ = std::move(opener); }
    const QString& worker_program() const { return worker_program_; }

    QJsonArray list(const RegionUser& user, const QString& service_type) const;
    QJsonObject get(const RegionUser& user, const QString& instance_id) const;
    QJsonObject launch(const RegionUser& user, const QJsonObject& body);
    QJsonObject restart(const RegionUser& user, const QString& instance_id);
    QJsonObject terminate(const RegionUser& user, const QString& instance_id);
    QString logs(const RegionUser& user, const QString& instance_id) const;
    // The key of the worker (what its key file holds); throws 404 for another user's worker.
    QByteArray worker_key(const RegionUser& user, const QString& instance_id) const;
    // The region is stopping: running services go on, to be taken up at its next start; a
    // startup script and a service being stopped end.
    void leave_all();
    // The administrator's stop, with or without a region running: ends the workers named (all
    // when none is) and records them terminated; each one's id, printed by `print`.
    static int stop_by_admin(RegionStore& store, const QStringList& instance_ids,
                             const std::function<void(const QString&)>& print);

    // Whether the service with that process id has a process of its own or a client
    // connected to its port: what keeps a worker from being idle.
    static bool is_busy(qint64 service_pid, int port);

private:
    struct Child {
        QPointer<QProcess> script;
        QPointer<RegionKeptSandbox> service;
        bool stopping = false;
        bool restarting = false;
        // Why the region ended the child itself; kept in the record.
        QString stop_reason;
    };

    QVariantMap row(const RegionUser& user, const QString& instance_id) const;
    QJsonObject record(const QVariantMap& row) const;
    QString worker_dir(const QString& instance_id) const;
    void set_state(const QString& instance_id, const QString& state, bool ready,
                   const QString& reason = {});
    void prepare_and_start(const QString& instance_id, bool run_script = true);
    void start_service(const QString& instance_id);
    // Where a record says its service runs.
    static RegionKeptSandbox::Mark mark_in(const QVariantMap& w);
    // Takes up a service an earlier run of the region left running.
    void take_up(const QString& instance_id);
    void hold_service(const QString& instance_id, RegionKeptSandbox* service);
    // How the service reaches the region and what the administrator allowed: its network.
    RegionSandboxNetwork service_network(const QString& instance_id, int region_port,
                                         QObject* holder) const;
    void probe_health(const QString& instance_id, int port, qint64 deadline_msec);
    void append_log(const QString& instance_id, const QByteArray& text) const;
    void stop_child(const QString& instance_id, bool wait, const QString& reason = {});
    void check_idle();

    RegionStore& store_;
    QString worker_program_;
    RegionDoorOpener open_door_;
    QString region_url_;
    QHash<QString, Child> children_;
    QNetworkAccessManager* network_ = nullptr;
    // When each running worker was last seen active (ms since the epoch); a token handed out
    // for it counts, so reads of it may mark it too.
    mutable QHash<QString, qint64> active_at_;
};

} // namespace quorvancore
