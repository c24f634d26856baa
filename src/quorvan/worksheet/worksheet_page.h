// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet tab: one data source read as a sample, with its steps. Loads in a job, runs
// steps in jobs and reports them, keeps its caption's change mark and drives its activity pane.
#pragma once

#include "tabs/tab.h"
#include "worksheet/colab_task.h"
#include "worksheet/worksheet_page_threads.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QProgressBar;
class QTableView;

namespace quorvancore {
class CloudNode;
class ConnConf;
struct EngConf;
class SampleOptions;
class Step;
class WorksheetManager;
} // namespace quorvancore

namespace quorvan {

class QVNTM;

class SaveDialog;
class StepEditorDialog;

struct RunStepListOptions {
    bool is_undo_redo = false;
    bool reset_steps = false;
    bool trigger_auto_save = true;
    QString success_msg = {};
};

class WorksheetPage : public Tab {
    Q_OBJECT
public:
    static constexpr TabCommand CLOUD_WORKER_CONFIG{"cloud_worker_config"};
    static constexpr TabCommand ACTIVITY{"activity"};
    static constexpr int WS_NODE_HEARTBEAT_WARN_AFTER_FAILURE_COUNT = 3;

    // Throws ValueError without a connection, and without a worker for a source that is not
    // a local file or an in-memory frame.
    WorksheetPage(int tab_id, const QString& tab_name,
                  std::shared_ptr<quorvancore::ConnConf> conn_conf,
                  std::shared_ptr<quorvancore::CloudNode> node = {},
                  std::shared_ptr<quorvancore::EngConf> node_eng_conf = {},
                  std::shared_ptr<quorvancore::SampleOptions> sample_options = {},
                  const QString& tool_tip = QString(), TabState state = TabState::UNKNOWN);
    ~WorksheetPage() override;

    static log_manager::Logger& logger();

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void set_tab_name(const QString& value) override;
    void update_tab_name(const QString& tab_name) override;
    bool has_changes() override;
    void copy() override;
    void save(SaveMode save_mode) override;
    void delete_() override;
    void lost_focus() override;
    void gained_focus() override;
    std::optional<QIcon> icon() const override;
    void set_ready(bool is_ready) override;
    QStringList get_main_frame_actions_to_hide() const override;
    // The window's Save, Save As and Rename on the caption; no entries of the page's own.
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
    get_tab_name_right_click_actions() override;
    // Asked before a worksheet with unsaved changes closes.
    std::optional<CloseQuestion> close_question() override;
    // Drops the worksheet's data in the engine and the cached column statistics.
    void free_resources() override;

    // Loading.
    void load();
    // The source of the worksheet's load step, or the page's own when it has none.
    std::shared_ptr<quorvancore::ConnConf> _original_conn_conf() const;
    // A saved worksheet file shows cached data; its original source can be read again unless it
    // is a local file or in-memory data.
    bool _has_loadable_original_conn_conf() const;
    void _check_to_load_from_original_source();
    void show_tab_is_busy_msg(const QString& busy_msg);
    void hide_tab_is_busy_msg();
    void update_progress_bar(int percent, const QString& text);

    // Running steps and reporting them.
    bool _ws_ready_check();
    void _run_step(std::shared_ptr<quorvancore::Step> step, bool is_undo_redo = false,
                   const QString& success_msg = QString());
    void _run_step_list(const QList<std::shared_ptr<quorvancore::Step>>& step_list,
                        const RunStepListOptions& options = {});
    // Resets the column view list once when a step can rebuild the columns.
    void _reset_col_view_stat_if_needed(const QList<std::shared_ptr<quorvancore::Step>>& step_list);
    static bool _has_predict_api_step(const QList<std::shared_ptr<quorvancore::Step>>& step_list);
    void _display_step_op_result(const std::optional<QList<quorvancore::OPResult>>& op_result_list);
    void clear_undo_history();
    void _add_future_action(const FutureAction& future_action);
    std::optional<FutureAction> _pop_future_action();
    std::optional<FutureAction> _peek_at_future_action() const;
    void _handle_future_actions();

    // Changes and the caption.
    void ws_changed(bool auto_save = true);
    QString _get_autosave_path();
    void _auto_save_ws();
    void _reset_tab_name_with_edited_info();
    void _mark_data_tab_name_changed() {}
    void _update_tab_name_internal();
    void _on_update_ws_name_thread_finished(UpdateWsNameThread& update_ws_name_thread);
    std::shared_ptr<quorvancore::SampleOptions> sample_options() const;

    // The worker heart beat: one job per period, re-armed from its end handler while the page
    // lives; a pause (keep_heart_beat_on false) keeps the chain waking without sending.
    void _start_node_heart_beat_thread();
    void _heart_beat_thread_finished(NodeHeartBeatThread* node_heart_beat_thread = nullptr);
    // The timer of the chain's next step; active while a step is pending.
    const QTimer& heart_beat_timer() const { return heart_beat_timer_; }
    // Whether the pending step sends a beat (true) or only wakes the paused chain.
    bool heart_beat_next_starts_beat() const { return heart_beat_next_starts_beat_; }

    // Lists the experiment services of the page's region when it is a Kubernetes region.
    void _start_get_experiment_services();
    void _get_experiment_services_thread_finished(GetExperimentServicesThread& job);

    // The activity pane.
    void on_activity(ColabTask task = ColabTask::VIEW_ALL, bool force_to_visible = false);
    void _refresh_activity_pane(std::optional<ColabTask> task = std::nullopt);
    void _on_comment_entry();
    bool activity_pane_visible() const;
    // The entries the pane shows, in order.
    QStringList activity_pane_entries() const;

    // Undo, redo and the step editor.
    void on_undo();
    void on_redo();
    void on_steps();
    void _on_step_editor_dialog_ok(StepEditorDialog& dialog);
    // Replaces this page by a worksheet opened from `conn_conf` on `node` that runs
    // `existing_steps` first.
    void _start_reconfigure_worksheet_thread(
        std::shared_ptr<quorvancore::ConnConf> conn_conf,
        std::shared_ptr<quorvancore::SampleOptions> sample_options,
        std::shared_ptr<quorvancore::CloudNode> node = {},
        const QList<std::shared_ptr<quorvancore::Step>>& existing_steps = {});

    // Copying, saving, exporting and the activity log viewer.
    void _copy_df();
    // True when the worksheet manager reported the save as done.
    bool _save_ws(std::shared_ptr<quorvancore::ConnConf> conn_conf, bool include_data = true);
    void _on_save_dialog_ok(SaveDialog& dialog);
    void _on_export_data_finished(ExportDataThread& export_data_thread);
    void on_activity_log();
    // Whether a job is changing the desktop worksheet right now (a load, a step run, a sample
    // from the worker); copying and saving refuse then instead of reading it half changed.
    bool _ws_is_changing() const;

    void on_delete_column();
    void apply_custom_code(const QString& custom_code, bool is_sql, const QString& sql_table_name,
                           bool run_on_node = false);
    QStringList get_selected_columns(bool err_if_not_selected = true,
                                     bool visible_column_needed = true);
    void clear_col_stats_cache();
    bool load_finished_once() const { return load_finished_once_; }

    // The table view: grid widgets and widths, selection, header and cell popups, column
    // statistics, the worksheet's actions and their placement.

    // Data-preparation commands.
    // Connects the worksheet's sort, filter, delete, rename, type, formula, join, group-by,
    // time-sample and missing-value actions, found by name, to their commands.
    void _connect_data_prep_actions_first();
    void on_sort_column(bool quick_sort = false, bool quick_sort_is_ascending = true);
    void _on_sort_asc();
    void _on_sort_desc();
    void on_filter();
    void on_rename_column();
    // The current and the new names of the columns the user renamed, as pairs in selection
    // order.
    std::pair<QStringList, QStringList> _get_old_and_new_rename_col_names();
    void _rename_column(const QString& old_col_name, const QString& new_col_name);
    void _rename_columns(const QStringList& old_col_name_list,
                         const QStringList& new_col_name_list);
    void on_convert_column_type();
    void on_formula();
    void on_join();
    void on_group_by();
    void on_time_sample(const QStringList& initial_selected_col_list = {},
                        bool visualize_now_checked = true);
    void on_handle_missing();

    // Data-preparation commands: values, encodings, code, analysis and the spreadsheet.

    std::shared_ptr<quorvancore::WorksheetManager> wsm;
    std::shared_ptr<quorvancore::ConnConf> conn_conf;
    std::shared_ptr<quorvancore::CloudNode> node;
    std::shared_ptr<quorvancore::EngConf> node_eng_conf;
    std::shared_ptr<quorvancore::ConnConf> save_conn_conf;
    QList<std::shared_ptr<quorvancore::Step>> undo_step_list;
    std::optional<QList<std::shared_ptr<quorvancore::Step>>> initial_steps;
    std::optional<int> replacing_current_tab_id;
    bool replicate = false;
    bool keep_heart_beat_on = false;
    int heart_beat_concurrent_failures = 0;
    bool heart_beat_warned_user = false;
    bool building_model = false;
    // The region's experiment services, as last listed; none before or when the listing raised.
    std::optional<QList<quorvancore::ExperimentService>> experiment_services;
    QPointer<StepOnNodeThread> current_step_node_thread;
    std::unique_ptr<QVNTM> grid_model;

    // The widgets, built by _create_widgets.
    QPointer<QTableView> table_view;
    QPointer<QLabel> tab_is_busy_label;
    QPointer<QProgressBar> progress_bar;
    QPointer<QWidget> right_section_widget;
    QPointer<QListWidget> colab_widget;

Q_SIGNALS:
    // After each load's end handler, with the load's outcome.
    void load_finished(bool success);
    // After each local step run's end handler.
    void step_run_finished();
    // After the end handler of each run on the worker, with its outcome.
    void node_steps_finished(bool success);
    // The user chose to reload a saved worksheet from its original source; the worker
    // configuration for that reload takes it from here.
    void load_from_original_source_requested();

protected:
    void _create_widgets() override;
    void _create_actions() override;

private:
    void _load_finished(LoaderThread& load_thread);
    void _busy_notification_check(const QString& busy_msg);
    // Shows a freshly loaded sample in the grid.
    void _update_data_tab_with_loaded_data();
    void _run_initial_step_list();
    void _send_replace_finished_signal(bool success);
    void _update_tab();
    void _run_step_finished(StepThread& step_thread);
    void _run_step_node_finished(StepOnNodeThread& step_node_thread);
    void _get_ws_state_finished(GetWSStateThread& get_ws_state_thread);
    void _get_df_finished(GetDFThread& get_df_thread);
    void _start_get_df_thread(bool prev_req_had_node_only_step, const QString& success_msg);
    void _start_step_node_thread(StepOnNodeThread* job);
    void _on_clean_up_thread_finished(CleanUpThread& clean_up_thread);
    // The main window as the parent of the page's dialogs.
    QWidget* main_window_() const;

    // Table view internals.

    // Data-preparation internals.
    // Runs `step` once `prepared_step_list` has replaced the step list; the earlier list comes
    // back when the step is refused or fails. `on_success` runs after a successful run.
    void
    _run_step_replacing_list(std::shared_ptr<quorvancore::Step> step,
                             const QList<std::shared_ptr<quorvancore::Step>>& prepared_step_list,
                             std::function<void()> on_success = {},
                             const QString& success_msg = QString());

    // Internals of values, encodings, code, analysis and the spreadsheet.

    bool load_finished_once_ = false;
    bool loading_ = false;
    // Local step runs not yet ended: the page stays busy until the last one has.
    int local_runs_ = 0;
    QList<FutureAction> _future_action_list;
    ColabTask colab_task_ = ColabTask::VIEW_ALL;
    QTimer heart_beat_timer_;
    bool heart_beat_next_starts_beat_ = false;
};

} // namespace quorvan
