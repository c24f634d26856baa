// SPDX-License-Identifier: GPL-3.0-or-later
// Runs of deployed workflows: the region reads a deployment's workflow file (its tasks, their
// upstream tasks, its schedule), starts one worker process for the run and has it run each
// task in turn, stage by stage, and keeps each run's status and log. A failed task fails the
// run with its reason and no later task starts. Scheduled runs fire from `tick`, which the
// region calls every half minute and tests call with the time they choose.
#pragma once

#include "region/region_sandbox.h"
#include "region/region_store.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace quorvancore {

// What a deployed folder's workflow file says.
struct RegionWorkflowPlan {
    QList<QStringList> stages = {};
    QString schedule = {}; // empty: runs only when asked
    std::optional<double> start_ts = {};
};

class RegionWorkflowRuns : public QObject {
    Q_OBJECT
public:
    static inline const int TICK_MSEC = 30000;
    static inline const qint64 MAX_LOG_BYTES = 1 << 20;
    // A run's credential (its owner's, for a model's token to predict with) holds this long;
    // the region signs a new one at half of it while the run goes.
    static inline const int CREDENTIAL_SEC = 10 * 60;

    // `worker_program` is the quorvan-worker a run's process is started from; a bare name is
    // looked for beside the region, then on PATH.
    RegionWorkflowRuns(RegionStore& store, const QString& worker_program, QObject* parent);
    ~RegionWorkflowRuns() override;

    // The region's own schedule: runs left by a region that stopped are failed, and `tick`
    // runs every TICK_MSEC from now on. An admin command's instance never calls this.
    void start_schedule();
    // Where a run's tasks reach the region. Without it a run gets no credential and no network.
    void set_region_url(const QString& url) { region_url_ = url; }
    // How its sandboxes reach the region: each through a door of its own.
    void set_region_door(RegionDoorOpener opener) { open_door_ = std::move(opener); }

    // Where the SDK's Python package lies: QVN_PYTHON_PATH, else "python" beside the worker.
    static QString python_path_for(const QString& worker_program);
    // Reads the folder's workflow file; throws RegionError when it has none or it is damaged.
    static RegionWorkflowPlan read_plan(const QString& folder);
    // A deployment landed (or was replaced): its schedule is read again and counts from now.
    // Deployed from a worker, its runs work on that worker's home (its files, its outputs).
    void note_deployed(qint64 deployment_id, const QString& worker_instance_id = {});
    // Starts a run of the deployment at once; its id. The run goes on in the event loop.
    qint64 start_run(qint64 deployment_id, const QString& trigger);
    // Fires the scheduled runs due up to `now` (at most one per workflow per call).
    void tick(const QDateTime& now);
    // The deployment a key names: "<key>" or "<user>/<key>", with a service key when
    // several services hold it. Throws RegionError when none or several match.
    qint64 find_deployment(const QString& key, const QString& service_key = {}) const;

    QJsonObject run_record(qint64 run_id, bool with_log = true) const;
    // Where the deployment's runs write, as its task files name it (their QVN_OUTPUT line), in
    // task order without repeats; empty when every task only prints or the folder is damaged.
    QStringList outputs(qint64 deployment_id) const;
    QJsonArray runs(qint64 deployment_id, int limit = 20) const;
    std::optional<QJsonObject> last_run(qint64 deployment_id) const;
    bool is_running(qint64 run_id) const;
    // Fails a going run with `reason`, ending its worker process; false when it is not going.
    bool abort_run(qint64 run_id, const QString& reason);
    void stop_all();

signals:
    void worker_started(qint64 run_id, qint64 pid);
    void worker_ended(qint64 run_id, qint64 pid);
    void run_finished(qint64 run_id, const QString& status);

private:
    struct Run {
        qint64 deployment_id = 0;
        QString folder;
        QList<QStringList> stages;
        int stage = 0;
        int task = 0;
        QPointer<QProcess> worker;
        qint64 worker_pid = 0;
        QByteArray frames;       // what the worker wrote that is no whole frame yet
        QByteArray worker_error; // the end of the worker's own standard error
        QString request_id;      // the task request waiting for its answer
        QString task_name;
        QString prefix;
        QString run_dir;          // the run's folder: its copy of the workflow lies in "workflow"
        QPointer<QTimer> renewal; // signs the run's credential again while it goes
    };

    bool start_worker(qint64 run_id);
    void end_worker(qint64 run_id, Run& run);
    void on_worker_output(qint64 run_id);
    void on_task_answer(qint64 run_id, const QJsonObject& answer);
    void next_task(qint64 run_id);
    void finish(qint64 run_id, const QString& status, const QString& reason);
    void append_log(qint64 run_id, const QByteArray& text);
    QString folder_of(qint64 deployment_id) const;
    QString run_home(qint64 run_id) const;
    // The home of the worker the deployment came from, when it is still there; else empty.
    QString worker_home_of(qint64 deployment_id) const;
    // The folder, outside every file of the workflow, that holds the run's credential.
    QString credential_dir(qint64 run_id) const;
    // Signs the run's credential for the deployment's owner and puts it where its tasks read
    // it; false when it could not be written.
    bool write_credential(qint64 run_id);

    RegionStore& store_;
    QString worker_program_;
    QString python_path_;
    RegionDoorOpener open_door_;
    QString region_url_;
    QHash<qint64, Run> runs_;
};

} // namespace quorvancore
