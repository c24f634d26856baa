// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet manager: loads, runs, saves and exports one worksheet and answers the
// questions the page asks about its sample. Shared by the page and its jobs.
#pragma once

#include "sdk/ws/autosave_writer.h"
#include "sdk/ws/ws.h"

#include <QMutex>

#include <atomic>
#include <memory>
#include <optional>

namespace quorvancore {

class CloudNode;
class RunCancel;
using CloudNodePtr = std::shared_ptr<CloudNode>;
class WebsClient;
using WebsClientPtr = std::shared_ptr<WebsClient>;

class WorksheetManager;
using WorksheetManagerPtr = std::shared_ptr<WorksheetManager>;

struct WorksheetManagerOptions {
    CloudNodePtr node = {};
    SampleOptionsPtr sample_options = {};
};

struct ExportToXlOptions {
    QString sampling_method = QStringLiteral("ALL");
    std::optional<qint64> sample_size = {};
    bool for_xl_prep = false;
};

struct CreateProfileOptions {
    QString profile_uuid = {};
    QString profile_title = {};
    bool compare_to_original = false;
};

struct XlImportResult {
    OPResult op_result;
    QString dp_content;
    QString dp_err_warning;
};

struct DpCommands {
    StepList steps;
    QString errors_and_warnings;
};

class WorksheetManager {
public:
    using Options = WorksheetManagerOptions;
    explicit WorksheetManager(const Options& options = {});
    ~WorksheetManager();

    WorksheetPtr ws() const { return ws_; }
    CloudNodePtr node() const { return node_; }
    WebsClientPtr webs_client() const;
    QString process_uuid() const { return process_uuid_; }
    QString tab_name() const { return tab_name_; }
    void set_tab_name(const QString& name);
    // Before the first load: the load goes to process `process_id`, which the worker still runs
    // under this worksheet's old key `process_uuid` (a desktop that ended without closing it),
    // when no client holds it and the worker's process of that id has that key; else (and
    // always without a key) to a new process as usual.
    void take_over_process(int process_id, const QString& process_uuid);

    // Job thread. Reads the source (or restores a worksheet file) into this worksheet; a
    // failure changes nothing. A desktop read given `cancel` stops when it is cancelled
    // (once the reader's own long C call, if any, has ended) and fails as "Cancelled".
    OPResult load(const ConnConfPtr& conn_conf, const EngConfPtr& node_eng_conf = {},
                  RunCancel* cancel = nullptr);
    // A step list holding a held step is refused whole, before anything runs, and so is a run
    // on the desktop that would not fit in its free memory. A run whose result cannot be made
    // is a failed outcome and the engine keeps its frame; the call throws only when the
    // worksheet holds no data at all. A run given `cancel` stops when it is cancelled and
    // fails as "Cancelled", the worksheet as it was.
    QList<OPResult> run_step_list(const StepList& step_list, bool reset_steps = false,
                                  RunCancel* cancel = nullptr);
    // Without `take_sample` the desktop's sample stays as it is: the caller runs the same steps
    // on it, or fetches the worker's sample itself once the worker is free.
    OPResult run_step_list_on_node(const StepList& step_list, bool reset_steps = false,
                                   bool take_sample = true);
    bool has_node_only_step(const StepList& step_list) const;
    // Job thread. Gets the worksheet a live process on its worker again when its channel has
    // closed (a new one replays the load and the recorded steps but `sent_by_caller`); true in
    // `taken_up` when a new process took it. A failure says why, the region's by its name.
    OPResult take_up_worker(const StepList& sent_by_caller = {}, bool* taken_up = nullptr);

    static StepList get_steps_from_dict(const QVariantList& dicts);
    void update_steps(const StepList& new_step_list);
    void update_df(DataFramePtr df, const QVariantMap& df_meta);

    std::optional<ColStats> get_col_stats(const QString& col_name) const;
    CellList get_unique_values(const QString& col_name, int rows_to_return) const;
    qint64 get_unique_values_count(const QString& col_name) const;
    OPResult create_profile(const WebsClientPtr& webs_client,
                            const CreateProfileOptions& options = {});

    // Job thread; failures throw SystemError (or ValueError for too many rows for a sheet).
    OPResult export_to_csv(const QString& file_path);
    OPResult export_to_json(const QString& file_path);
    OPResult export_to_xl(const QString& export_file_path, const ExportToXlOptions& options = {});
    // The writer a file name's extension asks for, in any case: "csv" (also .txt and .part),
    // "tsv", "json", "xlsx" or "parquet"; empty for any other extension.
    static QString export_kind(const QString& file_path);
    // The whole worksheet written as export_kind names; ValueError for an unknown extension.
    OPResult export_to_file(const QString& file_path);
    XlImportResult import_from_xl(const QString& import_file_path);
    static DpCommands process_dp_commands(const QString& dp_content);

    // Any thread: written from the snapshots without the engine.
    OPResult save_ws(const ConnConfPtr& conn_conf, bool include_data = true);
    OPResult save_ws_to_local_path(const QString& file_path, bool include_data = false);
    // The thread that owns the worksheet: its state now, queued for AutosaveWriter, which
    // writes it in the background. Throws what reading the worksheet throws.
    void autosave_to_local_path(const QString& file_path, bool include_data = false);

    void refresh_col_view_stat();
    void reset_col_view_stat_list();

    void add_sys_log_success(const QString& text);
    void add_sys_log_err(const QString& text);
    void add_comment(const QString& text); // throws ValueError for an empty text
    bool has_others_comment_in_activities() const;

    // Empties the worksheet at once and drops the engine's frames in the background.
    void delete_();
    QString get_code_friendly_ws_name() const;
    WorksheetManagerPtr copy() const;
    // A copy whose worksheet is its own: the same name, sampling and frames, the steps copied,
    // so a change to its steps leaves this worksheet as it is.
    WorksheetManagerPtr copy_with_own_worksheet() const;

    // The user name written with comments (the account's login name).
    static QString current_username();

private:
    friend struct WorksheetManagerProbe;

    // Job thread. The user allows held steps (the given ones, or every held step of the
    // worksheet when none are given): their marks are cleared and, once no held step is left,
    // the record is replayed from the first-loaded data, so the allowed steps run. A failed
    // replay puts the marks back and leaves the worksheet as it was.
    QList<OPResult> allow_held_steps(const StepList& steps = {});
    StepList held_steps() const;
    // Only copy() copies; the copy shares its source's worksheet, worker and engine-side key.
    WorksheetManager(const WorksheetManager&) = default;
    // The refusal of a run holding a held step (logged), or none.
    std::optional<OPResult> refuse_held_(const StepList& step_list);
    qsizetype steps_before_(const StepList& step_list, bool reset_steps) const;
    OPResult load_ws_file_(const QString& path, const ConnConfPtr& conn_conf, const EngConfPtr& eng,
                           RunCancel* cancel);
    void push_frame_if_stale_();
    bool keep_frame_aside_(const QString& aside);
    void restore_frame_(const QString& aside, bool kept_aside);
    void drop_frame_aside_(const QString& aside, bool kept_aside);
    OPResult export_(const QString& path, const QString& kind, const QString& method,
                     std::optional<qint64> size);
    AutosaveWriter::Document ws_file_document_(bool include_data,
                                               const std::optional<QString>& method,
                                               std::optional<qint64> size) const;
    OPResult write_ws_file_(const QString& path, bool include_data,
                            const std::optional<QString>& method, std::optional<qint64> size);
    void add_activity_(ActivityState state, const QString& text);

    WorksheetPtr ws_;
    CloudNodePtr node_;
    WebsClientPtr webs_client_;
    // Guards webs_client_, which a take-up replaces while other jobs read it, and lets one
    // take-up run at a time.
    std::shared_ptr<QMutex> client_lock_;
    std::shared_ptr<QMutex> take_up_lock_;
    QString process_uuid_;
    int take_over_id_ = 0;
    QString tab_name_;
    std::shared_ptr<std::atomic<bool>> engine_stale_;
    // Held from taking the stale mark until the frame is in the engine, so a second run
    // neither pushes again nor runs before the frame is there.
    std::shared_ptr<QMutex> engine_push_lock_;
};

// A failed load's message: what could not be loaded, then its cause, since a box's first lines
// are what is read and its details hold a trace.
QString load_failure_text(const QString& what, const QString& cause);

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::WorksheetManagerPtr)
