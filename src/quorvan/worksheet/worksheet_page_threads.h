// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page's background jobs: each makes its SDK calls on its own thread and leaves
// the outcome in getters that the page reads in its callback. Also the page's future actions.
#pragma once

#include "foundation/qvn_thread.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"

#include <QList>
#include <QMutex>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

namespace quorvancore {
class K8sConsoleClient;
struct ColStats;
class CloudNode;
class ConnConf;
class DataFrame;
class FileTransferManager;
class RunCancel;
struct ModelConfig;
class SampleOptions;
class WebsClient;
struct EngConf;
class Step;
class WorksheetManager;
} // namespace quorvancore

namespace quorvan {

// Loads the worksheet's data from its source into the page's worksheet manager.
class LoaderThread : public QVNThread {
    Q_OBJECT

public:
    // Throws ValueError without a worksheet manager or a data source.
    LoaderThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                 std::shared_ptr<quorvancore::ConnConf> conn_conf,
                 std::shared_ptr<quorvancore::EngConf> node_eng_conf = {},
                 const QString& success_msg = QString(), const QString& error_msg = QString());

    // A desktop read stops when `cancel` is cancelled.
    void set_cancel(std::shared_ptr<quorvancore::RunCancel> cancel) { cancel_ = std::move(cancel); }
    // Null once purged.
    const std::shared_ptr<quorvancore::WorksheetManager>& wsm() const { return wsm_; }
    const std::shared_ptr<quorvancore::ConnConf>& conn_conf() const { return conn_conf_; }
    const std::shared_ptr<quorvancore::EngConf>& node_eng_conf() const { return node_eng_conf_; }
    // Only the job's references go: the page keeps its worksheet, and a worksheet nobody else
    // holds is released with them. The source goes too, as an in-memory one carries its frame.
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    std::shared_ptr<quorvancore::ConnConf> conn_conf_;
    std::shared_ptr<quorvancore::EngConf> node_eng_conf_;
    std::shared_ptr<quorvancore::RunCancel> cancel_;
};

// Waits before the page shows its busy notice, whose text is this job's success_msg.
class BusyNotificationThread : public QVNThread {
    Q_OBJECT

public:
    using QVNThread::QVNThread;

protected:
    void _run() override;
};

struct StepThreadOptions {
    bool reset_steps = false;
    bool trigger_auto_save = true;
    // Stops the run when cancelled (none: it runs to its end).
    std::shared_ptr<quorvancore::RunCancel> cancel;
};

// Runs a step list on the desktop's copy of the worksheet. The steps' outcomes are in
// op_result_list(); the job's own op_result() stays a success.
class StepThread : public QVNThread {
    Q_OBJECT

public:
    // Keeps its own copy of `step_list`. Throws ValueError without a worksheet manager.
    StepThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
               QList<std::shared_ptr<quorvancore::Step>> step_list,
               const QString& success_msg = QString(), const QString& error_msg = QString(),
               const StepThreadOptions& options = {});

    // Null and empty once purged.
    const std::shared_ptr<quorvancore::WorksheetManager>& wsm() const { return wsm_; }
    const QList<std::shared_ptr<quorvancore::Step>>& step_list() const { return step_list_; }
    // True when the list replaces the worksheet's recorded steps instead of extending them.
    bool reset_steps() const { return reset_steps_; }
    // Read by the page only: whether the run is autosaved.
    bool trigger_auto_save() const { return trigger_auto_save_; }
    // Absent until the run has ended, and again once purged.
    const std::optional<QList<quorvancore::OPResult>>& op_result_list() const {
        return op_result_list_;
    }
    void purge_payload() override;
    // Gives the memory a run freed back to the system shortly after its end is handled.
    static void trim_freed_memory_later();

protected:
    void _run() override;

private:
    static constexpr int TRIM_DELAY_MS = 100;
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QList<std::shared_ptr<quorvancore::Step>> step_list_;
    bool reset_steps_ = false;
    bool trigger_auto_save_ = true;
    std::shared_ptr<quorvancore::RunCancel> cancel_;
    std::optional<QList<quorvancore::OPResult>> op_result_list_;
};

// Sends the steps the page hands over to the worksheet's worker, batch after batch, until its
// queue is empty. The queue is filled by the page and emptied by the job under step_lock.
class StepOnNodeThread : public QVNThread {
    Q_OBJECT

public:
    // Throws ValueError without a worksheet manager.
    StepOnNodeThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                     const QString& success_msg = QString(), const QString& error_msg = QString());

    // GUI thread. Queues the steps (a reset drops what is queued first). Throws TimeoutError
    // when the lock is not taken within 3 s; nothing is queued then.
    void hand_over(const QList<std::shared_ptr<quorvancore::Step>>& steps, bool reset_steps,
                   bool has_node_only_step);
    // GUI thread, once the job has ended: what is still queued (a hand-over that came after
    // the job found its queue empty), so that the next job sends it. Empties the queue.
    struct Pending {
        QList<std::shared_ptr<quorvancore::Step>> steps;
        bool reset_steps = false;
        bool has_node_only_step = false;
        bool empty() const { return steps.isEmpty() && !reset_steps; }
    };
    Pending take_pending();

    bool has_node_only_step() const;
    // Any thread. The batch on its way and those queued are cancelled: the worker's answer (or
    // this job, for a batch not sent yet) says "Cancelled". A later hand-over runs again.
    void cancel();
    // Batches sent to the worker so far.
    int batch_count() const { return batch_count_; }
    const std::shared_ptr<quorvancore::WorksheetManager>& wsm() const { return wsm_; }
    // The queue survives the purge: a hand-over after the end is passed on by take_pending().
    void purge_payload() override;

protected:
    void _run() override;
    // One batch: true when one was sent. Job thread.
    bool _run_steps();
    // The worker call for one batch; a seam for the queue's tests.
    virtual quorvancore::OPResult
    send_batch_(const QList<std::shared_ptr<quorvancore::Step>>& batch, bool reset_steps);

private:
    mutable QMutex step_lock;
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QList<std::shared_ptr<quorvancore::Step>> step_list_;
    bool reset_steps_ = false;
    bool has_node_only_step_ = false;
    int batch_count_ = 0;
    // The first failed batch of the run: a later success must not hide it.
    std::optional<quorvancore::OPResult> first_failure_;
    std::atomic<bool> cancelled_ = false;
};

struct GetWSStateThreadOptions {
    bool wait_until_free = true;
    std::optional<bool> prev_req_had_node_only_step = {};
    bool refresh_df_when_ready = true;
    int recheck_msec = -1; // the pause between polls; -1: the application's pause
};

// Asks the worker for the worksheet's state, again while the worker reports it busy and no stop
// is asked, takes over the worker's step list and collects the issues the worker reports.
class GetWSStateThread : public QVNThread {
    Q_OBJECT

public:
    GetWSStateThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                     const GetWSStateThreadOptions& options = {},
                     const QString& success_msg = QString(), const QString& error_msg = QString());

    const std::optional<bool>& node_ws_is_busy() const { return node_ws_is_busy_; }
    bool wait_until_free() const { return options_.wait_until_free; }
    std::optional<bool> prev_req_had_node_only_step() const {
        return options_.prev_req_had_node_only_step;
    }
    bool refresh_df_when_ready() const { return options_.refresh_df_when_ready; }
    const QList<quorvancore::OPResult>& async_op_issue_list() const { return async_op_issue_list_; }
    int poll_count() const { return poll_count_; }
    void purge_payload() override;

protected:
    void _run() override;
    // One poll; sets op_result, the busy flag and the issues. A seam for the polling's tests.
    virtual void _refresh_node_ws_state();
    void set_node_ws_is_busy(bool busy) { node_ws_is_busy_ = busy; }
    void add_async_op_issue(const quorvancore::OPResult& issue) {
        async_op_issue_list_.append(issue);
    }
    void set_poll_result(quorvancore::OPResult result) { set_op_result(std::move(result)); }

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    GetWSStateThreadOptions options_;
    std::optional<bool> node_ws_is_busy_;
    QList<quorvancore::OPResult> async_op_issue_list_;
    int poll_count_ = 0;
};

struct GetDFThreadOptions {
    std::optional<bool> prev_req_had_node_only_step = {};
    std::optional<qint64> sample_size_app = {};
    std::optional<QString> sampling_method = {};
};

// Fetches the worker's current sample into the desktop's worksheet.
class GetDFThread : public QVNThread {
    Q_OBJECT

public:
    GetDFThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                const GetDFThreadOptions& options = {}, const QString& success_msg = QString(),
                const QString& error_msg = QString());

    std::optional<bool> prev_req_had_node_only_step() const {
        return options_.prev_req_had_node_only_step;
    }
    std::optional<qint64> sample_size_app() const { return options_.sample_size_app; }
    std::optional<QString> sampling_method() const { return options_.sampling_method; }
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    GetDFThreadOptions options_;
};

// Ends the worksheet's process on its worker when the page closes. The worker client is taken
// at construction, as the page empties its worksheet right after starting the job.
class CleanUpThread : public QVNThread {
    Q_OBJECT

public:
    CleanUpThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                  const QString& success_msg = QString(), const QString& error_msg = QString());
    ~CleanUpThread() override;
    // Drops the worker client with its login.
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WebsClient> client_;
    QString process_uuid_;
};

// One column's statistics; a column that has none gives a successful job without them.
class ColStatsThread : public QVNThread {
    Q_OBJECT

public:
    // Throws TypeError for an empty column name.
    ColStatsThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                   const QString& col_name, const QString& success_msg = QString(),
                   const QString& error_msg = QString());

    const QString& col_name() const { return col_name_; }
    // Null until the statistics were computed, and again once purged.
    const std::shared_ptr<const quorvancore::ColStats>& col_stats() const { return col_stats_; }
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QString col_name_;
    std::shared_ptr<const quorvancore::ColStats> col_stats_;
};

// Descriptive statistics of the worksheet's desktop sample.
class QuickStatThread : public QVNThread {
    Q_OBJECT

public:
    QuickStatThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                    const QString& success_msg = QString(), const QString& error_msg = QString());

    // Null until a run succeeds, and again once purged.
    const std::shared_ptr<const quorvancore::DataFrame>& quick_stat_df() const {
        return quick_stat_df_;
    }
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    std::shared_ptr<const quorvancore::DataFrame> quick_stat_df_;
};

struct ReconfigureWorksheetThreadOptions {
    std::shared_ptr<quorvancore::CloudNode> node = {};
    QList<std::shared_ptr<quorvancore::Step>> existing_steps = {};
    bool replicate = false;
};

// Reopens a worksheet (or opens a replica) with a new source, worker, engine or sampling, after
// uploading its data to the worker when asked. The reopening goes through the event hub.
class ReconfigureWorksheetThread : public QVNThread {
    Q_OBJECT

public:
    // Throws ValueError without a connection.
    ReconfigureWorksheetThread(QObject* parent, std::shared_ptr<quorvancore::ConnConf> conn_conf,
                               std::shared_ptr<quorvancore::SampleOptions> sample_options,
                               int current_tab_id, const QString& current_tab_name,
                               bool requires_cloud_upload,
                               const ReconfigureWorksheetThreadOptions& options = {},
                               const QString& success_msg = QString(),
                               const QString& error_msg = QString());
    ~ReconfigureWorksheetThread() override;

    bool requires_cloud_upload() const { return requires_cloud_upload_; }
    const std::optional<QString>& upload_worker_file_path() const {
        return upload_worker_file_path_;
    }
    // The desktop file the upload read, for the log and tests; a temporary one is gone once
    // the job has ended.
    const QString& upload_source_path() const { return upload_source_path_; }
    const std::shared_ptr<quorvancore::ConnConf>& conn_conf() const { return conn_conf_; }
    // The upload's transfer; null until the upload step made it.
    quorvancore::FileTransferManager* file_transfer_mgr() const { return file_transfer_mgr_.get(); }
    // The file name a tab's data is uploaded under, in the temporary folder itself.
    static QString upload_file_name(const QString& tab_name);
    // Drops the source (an in-memory one carries its frame), the sampling and the steps.
    void purge_payload() override;

protected:
    void _run() override;

private:
    void _upload();

    std::shared_ptr<quorvancore::ConnConf> conn_conf_;
    std::shared_ptr<quorvancore::SampleOptions> sample_options_;
    int current_tab_id_;
    QString current_tab_name_;
    bool requires_cloud_upload_;
    ReconfigureWorksheetThreadOptions options_;
    std::optional<QString> upload_worker_file_path_;
    QString upload_source_path_;
    std::unique_ptr<quorvancore::FileTransferManager> file_transfer_mgr_;
};

struct DownloadFilesThreadOptions {
    bool recursive = false;
    bool skip_unmodified_files = true;
    std::optional<QVariantMap> dynamic_args = {};
};

// Downloads files of the worksheet's worker into a local folder. Worker paths that would land
// outside that folder are refused before anything is downloaded.
class DownloadFilesThread : public QVNThread {
    Q_OBJECT

public:
    DownloadFilesThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                        const QStringList& node_path_list, const QString& client_dir,
                        const QString& node_path_to_cut,
                        const DownloadFilesThreadOptions& options = {},
                        const QString& success_msg = QString(),
                        const QString& error_msg = QString());

    const QStringList& node_path_list() const { return node_path_list_; }
    const QString& client_dir() const { return client_dir_; }
    const QString& node_path_to_cut() const { return node_path_to_cut_; }
    // The paths that, once `node_path_to_cut` is taken off, are absolute or climb out with "..".
    static QStringList refused_node_paths(const QStringList& node_path_list,
                                          const QString& node_path_to_cut);
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QStringList node_path_list_;
    QString client_dir_;
    QString node_path_to_cut_;
    DownloadFilesThreadOptions options_;
};

struct CreateAndCheckModelThreadOptions {
    bool status_check = false;
    // Carried from one status check to the next, so a dead connection ends the polling.
    int subsequent_webs_error_count = 0;
    qint64 last_reported_log_byte = 0;
    QString build_log = {};
    bool notified_user_on_start = false;
    int check_delay_msec = -1; // -1: the application's pause before a status check
};

// Starts a model build on the worksheet's worker or, as a status check, waits and asks for the
// build's state and log. One pass per job; the owner starts the next check from next_check().
class CreateAndCheckModelThread : public QVNThread {
    Q_OBJECT

public:
    // Throws ValueError without a worksheet manager or a model configuration.
    CreateAndCheckModelThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                              std::shared_ptr<quorvancore::ModelConfig> model_config,
                              const CreateAndCheckModelThreadOptions& options = {},
                              const QString& success_msg = QString(),
                              const QString& error_msg = QString());

    const std::shared_ptr<quorvancore::ModelConfig>& model_conf() const { return model_conf_; }
    bool status_check() const { return options_.status_check; }
    bool node_is_active() const { return node_is_active_; }
    int subsequent_webs_error_count() const { return options_.subsequent_webs_error_count; }
    qint64 last_reported_log_byte() const { return options_.last_reported_log_byte; }
    const QString& build_log() const { return options_.build_log; }
    // The progress line: the text after " - " on the summary's last line.
    QString get_last_summary_log_msg() const;
    // Whether the owner checks again: the build still runs, or the connection failed fewer
    // times in a row than the application accepts.
    bool keep_polling() const;
    // The options of the next status check: this job's counts, log and position.
    CreateAndCheckModelThreadOptions next_check_options() const;
    // Whether the user was told the build started; the next check carries it on.
    bool notified_user_on_start() const { return notified_user_on_start_; }
    void mark_user_notified_on_start() { notified_user_on_start_ = true; }
    // Drops the worksheet; the configuration and the log travel on to the next check.
    void purge_payload() override;

protected:
    void _run() override;

private:
    bool notified_user_on_start_ = false;
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    std::shared_ptr<quorvancore::ModelConfig> model_conf_;
    CreateAndCheckModelThreadOptions options_;
    bool node_is_active_ = true;
};

// Registers a built model, found in its folder on the worksheet's worker, in the worker's own
// registry.
class RegisterModelThread : public QVNThread {
    Q_OBJECT

public:
    // Throws ValueError without a worksheet manager or a model configuration.
    RegisterModelThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                        std::shared_ptr<quorvancore::ModelConfig> model_config,
                        const QString& success_msg = QString(),
                        const QString& error_msg = QString());

    const std::shared_ptr<quorvancore::ModelConfig>& model_conf() const { return model_conf_; }
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    std::shared_ptr<quorvancore::ModelConfig> model_conf_;
};

struct ExportCodeThreadOptions {
    std::optional<QString> dag_flow = {};
    std::optional<double> schedule_start_date_ts = {};
    std::optional<QString> schedule_interval = {};
    // Read by the page's end handler only: where a workflow is deployed, and whether the
    // generated files are opened.
    quorvancore::K8sRegionPtr workflow_deployment_region = {};
    std::optional<QString> workflow_deployment_service_key = {};
    bool view_exported_code_after_complete = true;
    // Whether the region login goes to the worker, which keeps it in its own secret store.
    bool save_cloud_credentials = false;
};

// Has the worksheet's worker generate code (or a workflow's files) from the recorded steps of
// one or more worksheets; the worker paths of the generated files are the result.
class ExportCodeThread : public QVNThread {
    Q_OBJECT

public:
    // Throws ValueError without a worksheet manager.
    ExportCodeThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                     QList<std::shared_ptr<quorvancore::WorksheetManager>> wsm_list,
                     const QString& template_name, const QString& export_name,
                     const ExportCodeThreadOptions& options = {},
                     const QString& success_msg = QString(), const QString& error_msg = QString());

    const QList<std::shared_ptr<quorvancore::WorksheetManager>>& wsm_list() const {
        return wsm_list_;
    }
    const QString& template_() const { return template_name_; }
    const QString& export_name() const { return export_name_; }
    const ExportCodeThreadOptions& options() const { return options_; }
    // A workflow export: a flow was given, even an empty one.
    bool has_airflow_export() const { return options_.dag_flow.has_value(); }
    const QStringList& result_file_list() const { return result_file_list_; }
    bool generated_code_on_multiple_nodes() const { return generated_code_on_multiple_nodes_; }
    // The worker's settings the request carries: "host_url", "worker_size", "worker_image",
    // "email" and "refresh_token" (the last two null unless the login is to be kept). Throws
    // ValueError for a worksheet without a worker or a worker outside a Kubernetes region.
    QVariantMap _get_instance_settings() const;
    // Drops the worksheets; the region and the generated paths stay.
    void purge_payload() override;

protected:
    void _run() override;

private:
    friend struct ExportCodeThreadProbe;

    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QList<std::shared_ptr<quorvancore::WorksheetManager>> wsm_list_;
    QString template_name_;
    QString export_name_;
    ExportCodeThreadOptions options_;
    QStringList result_file_list_;
    bool generated_code_on_multiple_nodes_ = false;
};

// A pivot table of the worksheet's desktop sample, with a short summary of how it was made.
class QuickPivotThread : public QVNThread {
    Q_OBJECT

public:
    // Throws ValueError without a worksheet manager.
    QuickPivotThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                     const QString& value_column, const QStringList& arr_index_col_name,
                     const std::optional<QString>& column_name, const QString& summary_method,
                     const QString& success_msg = QString(), const QString& error_msg = QString());

    const QString& value_column() const { return value_column_; }
    const QStringList& arr_index_col_name() const { return arr_index_col_name_; }
    const std::optional<QString>& column_name() const { return column_name_; }
    const QString& summary_method() const { return summary_method_; }
    // Null and absent until a run succeeds, and again once purged.
    const std::shared_ptr<const quorvancore::DataFrame>& quick_pivot_df() const {
        return quick_pivot_df_;
    }
    const std::optional<QString>& quick_pivot_summary() const { return quick_pivot_summary_; }
    // The reduction a summary method selects by its first letters ("mean", "sum", ...); throws
    // ValueError "Unknown Aggregation function for quick pivot: <method>" otherwise.
    static QString aggregation_of(const QString& summary_method);
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QString value_column_;
    QStringList arr_index_col_name_;
    std::optional<QString> column_name_;
    QString summary_method_;
    std::shared_ptr<const quorvancore::DataFrame> quick_pivot_df_;
    std::optional<QString> quick_pivot_summary_;
};

struct XLExportThreadOptions {
    QString sampling_method = QStringLiteral("ALL");
    std::optional<qint64> sample_size = 50000;
};

// Writes a sample of the worksheet to a workbook meant to come back for preparation.
class XLExportThread : public QVNThread {
    Q_OBJECT

public:
    // Throws TypeError without a path.
    XLExportThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                   const QString& export_file_path, const XLExportThreadOptions& options = {},
                   const QString& success_msg = QString(), const QString& error_msg = QString());

    const QString& export_file_path() const { return export_file_path_; }
    const XLExportThreadOptions& options() const { return options_; }
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QString export_file_path_;
    XLExportThreadOptions options_;
};

// Reads a prepared workbook back as preparation content with its errors and warnings.
class XLImportThread : public QVNThread {
    Q_OBJECT

public:
    // Throws TypeError without a path.
    XLImportThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                   const QString& import_file_path, const QString& success_msg = QString(),
                   const QString& error_msg = QString());

    const QString& import_file_path() const { return import_file_path_; }
    const std::optional<QString>& dp_content() const { return dp_content_; }
    const std::optional<QString>& dp_err_warning() const { return dp_err_warning_; }
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QString import_file_path_;
    std::optional<QString> dp_content_;
    std::optional<QString> dp_err_warning_;
};

struct ExportDataThreadOptions {
    std::shared_ptr<quorvancore::ConnConf> input_conn_conf = {};
    std::shared_ptr<quorvancore::EngConf> node_eng_conf = {};
    std::optional<QList<std::shared_ptr<quorvancore::Step>>> step_list = {};
};

// Writes the worksheet's data to a local file by its extension; any other destination, and
// applying the steps to another source, is the worker's work.
class ExportDataThread : public QVNThread {
    Q_OBJECT

public:
    // Throws ValueError without a worksheet manager or a destination.
    ExportDataThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                     std::shared_ptr<quorvancore::ConnConf> output_conn_conf,
                     const ExportDataThreadOptions& options = {},
                     const QString& success_msg = QString(), const QString& error_msg = QString());

    const std::shared_ptr<quorvancore::ConnConf>& output_conn_conf() const {
        return output_conn_conf_;
    }
    // Drops the worksheet, both sources and the steps.
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    std::shared_ptr<quorvancore::ConnConf> output_conn_conf_;
    ExportDataThreadOptions options_;
};

// Tells the worksheet's worker that the worksheet is still in use, unless its client talked to
// the worker within the heart-beat period.
class NodeHeartBeatThread : public QVNThread {
    Q_OBJECT

public:
    NodeHeartBeatThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                        const QString& success_msg = QString(),
                        const QString& error_msg = QString());
    // Whether a beat went out.
    bool sent() const { return sent_; }
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    bool sent_ = false;
};

// Tells the worker the worksheet's new name.
class UpdateWsNameThread : public QVNThread {
    Q_OBJECT

public:
    UpdateWsNameThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                       const QString& ws_name, const QString& success_msg = QString(),
                       const QString& error_msg = QString());
    const QString& ws_name() const { return ws_name_; }
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QString ws_name_;
};

// Lists the experiment-tracking services a Kubernetes region hosts. The console client is made
// on the GUI thread and used only by the job's thread.
class GetExperimentServicesThread : public QVNThread {
    Q_OBJECT

public:
    GetExperimentServicesThread(QObject* parent, quorvancore::K8sRegionPtr region,
                                const QString& success_msg = QString(),
                                const QString& error_msg = QString());
    ~GetExperimentServicesThread() override;
    const quorvancore::K8sRegionPtr& region() const { return region_; }
    // None until the console has answered.
    const std::optional<QList<quorvancore::ExperimentService>>& experiment_services() const {
        return experiment_services_;
    }
    // Drops the console client with its login; the region and the listing stay.
    void purge_payload() override;

protected:
    void _run() override;

private:
    quorvancore::K8sRegionPtr region_;
    std::optional<QList<quorvancore::ExperimentService>> experiment_services_;
    std::unique_ptr<quorvancore::K8sConsoleClient> client_;
};

// Has the worksheet's worker build a data profile under a new identity.
class CreateProfileThread : public QVNThread {
    Q_OBJECT

public:
    CreateProfileThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                        const QString& ws_to_profiling_tab_name, const QString& profile_title,
                        bool compare_to_original = false, const QString& success_msg = QString(),
                        const QString& error_msg = QString());
    // Drawn at construction, so the page knows it before the job runs.
    const QString& profile_uuid() const { return profile_uuid_; }
    const QString& ws_to_profiling_tab_name() const { return ws_to_profiling_tab_name_; }
    const QString& profile_title() const { return profile_title_; }
    bool compare_to_original() const { return compare_to_original_; }
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QString profile_uuid_;
    QString ws_to_profiling_tab_name_;
    QString profile_title_;
    bool compare_to_original_ = false;
};

// What a future action is to do once a later local step run has ended.
class FutureActionType {
public:
    enum Value { MODEL_TIME_SERIES, VISUALIZE_PLOT };
    constexpr FutureActionType(Value v) : value_(v) {} // NOLINT: an enum member converts
    constexpr Value value() const { return value_; }
    // The member's text, "MODEL_TIME_SERIES" or "VISUALIZE_PLOT".
    QString name() const;
    // Matches a member's text in any letter case; throws ValueError otherwise.
    static FutureActionType from_value(const QString& value);
    friend constexpr bool operator==(FutureActionType a, FutureActionType b) {
        return a.value_ == b.value_;
    }
    // Equal to its own text in any letter case.
    friend bool operator==(FutureActionType a, const QString& text) {
        return a.name().compare(text, Qt::CaseInsensitive) == 0;
    }

private:
    Value value_;
};

// An action a command queues on its page, done after the next local step run.
struct FutureAction {
    explicit FutureAction(FutureActionType type,
                          std::optional<QVariantMap> extra_params = std::nullopt)
        : future_action_type(type), extra_params(std::move(extra_params)) {}
    FutureActionType future_action_type;
    std::optional<QVariantMap> extra_params;
};

} // namespace quorvan
