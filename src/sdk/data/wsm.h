// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet manager: loads, runs, saves and exports one worksheet and answers the
// questions the page asks about its sample. Shared by the page and its jobs.
#pragma once

#include "sdk/data/ws.h"

#include <QMutex>

#include <atomic>
#include <memory>
#include <optional>

namespace quorvancore {

class CloudNode;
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
    WorksheetManager(const WorksheetManager&) = default;

    WorksheetPtr ws() const { return ws_; }
    CloudNodePtr node() const { return node_; }
    WebsClientPtr webs_client() const { return webs_client_; }
    QString process_uuid() const { return process_uuid_; }
    QString tab_name() const { return tab_name_; }
    void set_tab_name(const QString& name);

    // Job thread. Reads the source (or restores a worksheet file) into this worksheet; a
    // failure changes nothing.
    OPResult load(const ConnConfPtr& conn_conf, const EngConfPtr& node_eng_conf = {});
    QList<OPResult> run_step_list(const StepList& step_list, bool reset_steps = false);
    OPResult run_step_list_on_node(const StepList& step_list, bool reset_steps = false);
    bool has_node_only_step(const StepList& step_list) const;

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
    XlImportResult import_from_xl(const QString& import_file_path);
    static DpCommands process_dp_commands(const QString& dp_content);

    // Any thread: written from the snapshots without the engine.
    OPResult save_ws(const ConnConfPtr& conn_conf, bool include_data = true);
    OPResult save_ws_to_local_path(const QString& file_path, bool include_data = false);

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

    // The user name written with comments (the account's login name).
    static QString current_username();

private:
    OPResult load_ws_file_(const QString& path, const ConnConfPtr& conn_conf,
                           const EngConfPtr& eng);
    void push_frame_if_stale_();
    void take_snapshot_();
    OPResult export_(const QString& path, const QString& kind, const QString& method,
                     std::optional<qint64> size);
    OPResult write_ws_file_(const QString& path, bool include_data,
                            const std::optional<QString>& method, std::optional<qint64> size);
    void add_activity_(ActivityState state, const QString& text);

    WorksheetPtr ws_;
    CloudNodePtr node_;
    WebsClientPtr webs_client_;
    QString process_uuid_;
    QString tab_name_;
    std::shared_ptr<std::atomic<bool>> engine_stale_;
    // Code steps that came in a worksheet file this user did not sign: kept and shown, never run.
    std::shared_ptr<std::vector<std::weak_ptr<Step>>> foreign_code_steps_;
    bool is_foreign_code_step_(const StepPtr& step) const;
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::WorksheetManagerPtr)
