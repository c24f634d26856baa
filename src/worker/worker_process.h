// SPDX-License-Identifier: GPL-3.0-or-later
// One engine process of a worker, serving one worksheet: it reads envelopes and bulk parts
// from its standard input, runs the work on its engine thread and writes the answers to its
// standard output. Heart beats and state questions are answered at once, also while busy.
#pragma once

#include "worker/pipe_frames.h"
#include "worker/worker_home.h"

#include "sdk/cloud/webs_client_wire.h"
#include "sdk/engine/engine.h"
#include "sdk/ws/wsm.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QWaitCondition>

#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvancore {

struct WorkerProcessOptions {
    int id = 0;
    QString instance_id = {};
    QString home = {};
    bool allow_sudo = false;
    // Where frames are written (a pipe); standard output is pointed elsewhere so nothing
    // stray can break the stream.
    int out_fd = 1;
    int in_fd = 0;
};

class WorkerProcess : public QObject {
    Q_OBJECT
public:
    explicit WorkerProcess(const WorkerProcessOptions& options, QObject* parent = nullptr);
    ~WorkerProcess() override;

    // Starts reading; the application quits when the input ends.
    void start();

    // A request as the wire brings it, with its bulk items by name.
    struct Incoming {
        QString id;
        QString type;
        QJsonObject body;
        QHash<QString, BulkAssembler::Item> bulk;
    };
    struct Outgoing {
        OPResult op_result;
        QJsonObject body = {};
        // name -> (kind, bytes), sent before the text.
        QList<std::tuple<QString, QString, QByteArray>> bulk = {};
    };

private:
    // One whole frame from the service, on this object's thread.
    void on_frame_(const PipeFrame& f);
    void on_text_(const QByteArray& text);
    void dispatch_(Incoming in);
    // Cancels the named requests (the running one through the engine, queued ones before they
    // begin) and answers at once.
    void cancel_(const Incoming& in, const QString& reply);
    void send_(const QString& id, const QString& type, const Outgoing& out);
    // One frame of the pieces of `data` one after another (at most three), written in place.
    void write_frame_(PipeFrame::Kind kind, std::initializer_list<QByteArrayView> data);
    void post_job_(std::function<void()> job);
    void job_loop_();

    Outgoing handle_job_(const Incoming& in);
    Outgoing load_ws_(const Incoming& in);
    Outgoing get_df_(const Incoming& in);
    Outgoing run_steps_(const Incoming& in, bool in_background);
    Outgoing run_steps_dask_(const WorksheetManagerPtr& wsm, const StepList& steps,
                             bool reset_steps);
    Outgoing load_ws_dask_(const Incoming& in, const ConnConfPtr& conn, const EngConfPtr& eng,
                           const WorksheetManagerPtr& wsm);
    // Writes the Dask worksheet, or with `apply_steps` its source read afresh with the
    // request's steps, from the cluster.
    Outgoing export_dask_(const ConnConfPtr& target, const Incoming* apply_steps);
    void drop_dask_(const QString& key);
    Outgoing save_ws_(const Incoming& in);
    Outgoing export_data_(const Incoming& in);
    Outgoing generate_code_(const Incoming& in);
    Outgoing create_profile_(const Incoming& in);
    Outgoing preview_(const Incoming& in);
    Outgoing preview_of_(const ConnConfPtr& conn);
    Outgoing test_code_(const Incoming& in);
    Outgoing xl_import_(const Incoming& in);
    Outgoing run_script_(const Incoming& in);
    Outgoing test_connection_(const Incoming& in);
    Outgoing s3_files_(const Incoming& in);
    // Transfers to and from object storage (worker_transfer_s3.cpp).
    Outgoing s3_transfer_(const Incoming& in);
    // A copy between this machine's disk and object storage, run here in the background; its
    // status check is answered at once (worker_transfer_s3.cpp).
    void storage_copy_(const Incoming& in, const QString& reply);
    Outgoing storage_copy_status_(const Incoming& in);
    // Cancels a copy under way and waits for it to clean up after itself.
    void end_storage_copy_();
    Outgoing list_files_(const Incoming& in);
    Outgoing create_folder_(const Incoming& in);
    Outgoing delete_keys_(const Incoming& in);
    Outgoing file_status_(const Incoming& in);
    Outgoing read_chunk_(const Incoming& in);
    Outgoing write_chunk_(const Incoming& in);
    // Model builds (worker_process_models.cpp). A start answers at once and the build runs on
    // the engine thread; a status check is answered at once from the build's state and log.
    void create_model_(const Incoming& in, const QString& reply);
    Outgoing model_status_(const Incoming& in);
    void build_model_(QJsonObject conf, const QString& folder, const QString& log_path);
    Outgoing register_model_(const Incoming& in);

    // A worker file named by a connection, as a local file of this machine.
    ConnConfPtr local_conn_(const ConnConfPtr& conn) const;
    WorksheetManagerPtr wsm_or_throw_() const;
    void add_issue_(const OPResult& r);

    WorkerProcessOptions options_;
    WorkerHome home_;
    BulkAssembler bulk_;

    std::mutex out_mutex_;

    mutable QMutex state_mutex_;
    WorksheetManagerPtr wsm_;
    QString ws_name_;
    int busy_ = 0;
    // The worksheet runs on the Dask engine (its frame lives on the cluster).
    bool dask_ = false;
    QList<QJsonObject> issues_;
    // A request that may be cancelled (a step run, a load) while it waits or runs, by its id:
    // the engine thread's current one and its cancel, those queued, and those cancelled before
    // they began. Guarded by state_mutex_.
    QString running_id_;
    std::shared_ptr<RunCancel> running_cancel_;
    QSet<QString> queued_ids_;
    QSet<QString> cancelled_ids_;
    // Engine thread only: the cancel of the job it runs now (none: not cancellable).
    RunCancel* job_cancel_ = nullptr;
    // The process's latest model build: its configuration as the worker has it, its log file
    // and whether it still runs. Guarded by state_mutex_.
    struct ModelBuild {
        QJsonObject conf;
        QString log_path;
        bool running = false;
    };
    std::optional<ModelBuild> model_build_;
    // The process's latest copy to or from object storage. Guarded by state_mutex_.
    struct StorageCopy {
        bool running = true;
        bool cancel = false;
        bool cancelled = false;
        int file_index = 0;
        qint64 file_bytes = 0;
        OPResult result = {};
    };
    std::optional<StorageCopy> storage_copy_state_;
    // Woken when a copy ends.
    QWaitCondition storage_copy_ended_;

    std::mutex jobs_mutex_;
    std::condition_variable jobs_cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread job_thread_;
    std::thread input_thread_;
};

} // namespace quorvancore
