// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet tab: one data source read as a sample, with its steps. Loads in a job, runs
// steps in jobs and reports them, keeps its caption's change mark and drives its activity pane.
#pragma once

#include "dialogs/dialogs2.h"
#include "tabs/tab.h"
#include "worksheet/colab_task.h"
#include "worksheet/worksheet_page_model_link.h"
#include "worksheet/worksheet_page_runner.h"
#include "worksheet/worksheet_page_saver.h"
#include "worksheet/worksheet_page_table.h"
#include "worksheet/worksheet_page_threads.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QMenu;
namespace quorvan {
class WorksheetPageUI;
class WSColabWidget;
} // namespace quorvan

class QLabel;
class QProgressBar;
class QTableView;

namespace quorvancore {
class CloudNode;
class ConnConf;
struct EngConf;
class SampleOptions;
class QVNEng;
class Step;
class StepType;
class WorksheetManager;
} // namespace quorvancore

namespace quorvan {

class QVNTM;

class CloudAppManager;
class CloudWorkerConfigDialog;
class ModelResultDialog;
class ModelStatusDialog;
class PredictDialog;
class SaveDialog;
class StepEditorDialog;

struct RunStepListOptions {
    bool is_undo_redo = false;
    bool reset_steps = false;
    bool trigger_auto_save = true;
    QString success_msg = {};
    // Told, with whether it was cancelled, when the run on the desktop has ended; at once with
    // false when no run starts on the desktop (the steps run on the worker alone, or not at
    // all).
    std::function<void(bool cancelled)> on_desktop_end = {};
};

class WorksheetPage : public Tab,
                      private WorksheetModelLink::Host,
                      private WorksheetSaver::Host,
                      private WorksheetTable::Host {
    Q_OBJECT
    // Tests read and drive the page's own members through it.
    friend struct WorksheetPageProbe;
    // The model build tests drive the build's end handler and read its state.
    friend struct WorksheetPageBuildPollProbe;

public:
    // Made by the tab keeper. Throws ValueError without a connection, and without a worker for a
    // source that is not a local file or an in-memory frame.
    WorksheetPage(int tab_id, const QString& tab_name,
                  std::shared_ptr<quorvancore::ConnConf> conn_conf,
                  std::shared_ptr<quorvancore::CloudNode> node = {},
                  std::shared_ptr<quorvancore::EngConf> node_eng_conf = {},
                  std::shared_ptr<quorvancore::SampleOptions> sample_options = {},
                  const QString& tool_tip = QString(), TabState state = TabState::UNKNOWN);
    ~WorksheetPage() override;

    // The Tab virtuals: opening, the name, changes, copy and save, closing, focus and readiness.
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

    // Placement in the main window while the page is current.
    void insert_actions() override;
    void remove_actions() override;
    void on_reset_toolbar_actions(bool checked = false) override;

    // What the tab keeper and the main window reach: the worksheet, whether it ever loaded, a
    // code tab's code to apply, the Delete command and the selected columns.
    std::shared_ptr<quorvancore::WorksheetManager> wsm;
    bool load_finished_once() const { return load_finished_once_; }
    // The engine the worker runs the worksheet with; none without an engine choice.
    std::optional<quorvancore::QVNEng> node_engine_type() const;
    // Where the page keeps its unsaved work now: beside its worksheet file, else in the
    // autosave folder.
    QString autosave_path() { return _get_autosave_path(); }
    // `on_end` as RunStepListOptions::on_desktop_end.
    void apply_custom_code(const QString& custom_code, bool is_sql, const QString& sql_table_name,
                           bool run_on_node = false,
                           std::function<void(bool cancelled)> on_end = {});
    void on_delete_column();
    // A code tab over the worksheet holds it busy while it tests code; the page is ready again
    // once every hold is let go and its own work is done.
    void hold_for_code_tab(bool held);
    QStringList get_selected_columns(bool err_if_not_selected = true,
                                     bool visible_column_needed = true);

    // The grid (built by _create_widgets) and its model; the rename command's after-run helper,
    // outside the class, builds the model anew.
    QPointer<QTableView> table_view;
    std::unique_ptr<QVNTM> grid_model;

Q_SIGNALS:
    // After each load's end handler, with the load's outcome.
    void load_finished(bool success);
    // After each local step run's end handler.
    void step_run_finished();
    // After the end handler of each run on the worker, with its outcome.
    void node_steps_finished(bool success);
    // Once the page has the worker's steps after a run of worker-only steps, which the worker
    // runs in the background: before the worker's sample is fetched.
    void node_only_steps_settled();
    // The user chose to reload a saved worksheet from its original source; the worker
    // configuration for that reload takes it from here.
    void load_from_original_source_requested();

protected:
    void _create_widgets() override;
    void _create_actions() override;

private:
    static constexpr TabCommand CLOUD_WORKER_CONFIG{"cloud_worker_config"};
    static constexpr TabCommand ACTIVITY{"activity"};
    static constexpr int WS_NODE_HEARTBEAT_WARN_AFTER_FAILURE_COUNT = 3;

    static log_manager::Logger& logger();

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
    // Desktop work (a load, step runs) begins under `what`: the progress strip shows it with a
    // Cancel, and the Cancel that stops it is given back for the job.
    std::shared_ptr<quorvancore::RunCancel> begin_desktop_work_(const QString& what);
    // The desktop work is over once nothing of it runs any more.
    void end_desktop_work_(bool cancelled);
    // A step run on the worker begins under `what`: the strip shows it too, and its Cancel
    // reaches the worker through the worksheet's channel. Its end ends it.
    void begin_worker_work_(const QString& what);
    void end_worker_work_(bool cancelled);
    // The strip's Cancel: the desktop's run and what waits on the worker.
    void cancel_run_work_();
    void update_progress_bar(int percent, const QString& text) override;

    // Running steps and reporting them.
    bool _ws_ready_check() override;
    void _run_step(std::shared_ptr<quorvancore::Step> step, bool is_undo_redo = false,
                   const QString& success_msg = QString()) override;
    void _run_step_list(const QList<std::shared_ptr<quorvancore::Step>>& step_list,
                        const RunStepListOptions& options = {});
    // Resets the column view list once when a step can rebuild the columns.
    void _reset_col_view_stat_if_needed(const QList<std::shared_ptr<quorvancore::Step>>& step_list);
    static bool _has_predict_api_step(const QList<std::shared_ptr<quorvancore::Step>>& step_list);
    void _display_step_op_result(const std::optional<QList<quorvancore::OPResult>>& op_result_list);
    void clear_undo_history();
    void _add_future_action(const FutureAction& future_action) override;
    std::optional<FutureAction> _pop_future_action();
    std::optional<FutureAction> _peek_at_future_action() const;
    void _handle_future_actions();

    // Changes and the caption.
    void ws_changed(bool auto_save = true);
    QString _get_autosave_path() override;
    void _auto_save_ws();
    void _reset_tab_name_with_edited_info() override;
    void _mark_data_tab_name_changed() {}
    void _update_tab_name_internal();
    void _on_update_ws_name_thread_finished(UpdateWsNameThread& update_ws_name_thread);
    std::shared_ptr<quorvancore::SampleOptions> sample_options() const override;

    // Asks the worker service to read the worker's memory, disk and process figures again;
    // nothing without a worker.
    void _start_refresh_node_memory_stat_thread();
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

    // Models: the build, its polling and the prediction step live in the model link.
    void _on_model(std::optional<ModelOption> model_option = std::nullopt,
                   const std::optional<QStringList>& selected_column_list = std::nullopt) {
        model_link_._on_model(model_option, selected_column_list);
    }
    void on_predict() { model_link_.on_predict(); }
    // What the page's parts reach of it.
    std::shared_ptr<quorvancore::CloudNode> page_node() const override { return node; }
    WorksheetPageRunner& page_runner() override { return runner_; }
    ThreadManager& page_jobs() override { return *thread_manager; }
    AppPrefs& page_prefs() override { return *app_prefs; }
    AlertBox& page_alert_box() override { return *alert_box; }
    QProgressBar* model_progress_bar() const override;
    void enable_model_action() override { set_action_enabled(MODEL, true); }
    QList<FutureAction>& model_future_actions() override { return _future_action_list; }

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
        const std::optional<QList<std::shared_ptr<quorvancore::Step>>>& existing_steps = {},
        bool requires_cloud_upload = false, bool replicate = false);

    // Copying, saving, exporting, the activity log viewer and deploying live in the saver.
    void on_activity_log() { saver_.on_activity_log(); }
    void on_ws_deploy() { saver_.on_ws_deploy(); }
    // Whether a job is changing the desktop worksheet right now (a load, a step run, a sample
    // from the worker); copying and saving refuse then instead of reading it half changed.
    bool ws_is_changing_() const override;
    std::shared_ptr<quorvancore::EngConf> page_eng_conf() const override { return node_eng_conf; }
    QObject* workflow_deployer_parent() override;
    std::optional<QString> activity_selected_text() const override;

    // The grid, its selection, the column statistics, the histogram and the cell popups live
    // in the table.
    void clear_col_stats_cache() { table_.empty_col_stats_cache(); }
    WorksheetPageUI* page_ui() const override;
    QMenu* column_popup_menu() const override;
    QMenu* cell_popup_menu() const override;

    // The worksheet's commands, in the order _create_actions creates them.
    static constexpr TabCommand ANALYZE{"analyze"};
    static constexpr TabCommand PLOT{"plot"};
    static constexpr TabCommand PROFILE{"profile"};
    static constexpr TabCommand GRAPH{"graph"};
    static constexpr TabCommand GROUPBY_COLUMNS_ANALYZE{"groupby_columns_analyze"};
    static constexpr TabCommand TIME_SAMPLE_ANALYZE{"time_sample_analyze"};
    static constexpr TabCommand STATS{"stats"};
    static constexpr TabCommand PIVOT{"pivot"};
    static constexpr TabCommand DATA_PREP{"data_prep"};
    static constexpr TabCommand SORT_COLUMN{"sort_column"};
    static constexpr TabCommand SORT_ASC{"sort_asc"};
    static constexpr TabCommand SORT_DESC{"sort_desc"};
    static constexpr TabCommand FILTER_COLUMN{"filter_column"};
    static constexpr TabCommand TOGGLE_VISIBLE_COLUMN{"toggle_visible_column"};
    static constexpr TabCommand MOVE_LEFT_COLUMN{"move_left_column"};
    static constexpr TabCommand MOVE_RIGHT_COLUMN{"move_right_column"};
    static constexpr TabCommand DELETE_COLUMN{"delete_column"};
    static constexpr TabCommand RENAME_COLUMN{"rename_column"};
    static constexpr TabCommand SPLIT_COLUMN{"split_column"};
    static constexpr TabCommand CONVERT_COLUMN_TYPE{"convert_column_type"};
    static constexpr TabCommand MISSING{"missing"};
    static constexpr TabCommand GROUPBY_COLUMNS_DATA_PREP{"groupby_columns_data_prep"};
    static constexpr TabCommand TIME_SAMPLE_DATA_PREP{"time_sample_data_prep"};
    static constexpr TabCommand CATEGORICAL_MAP{"categorical_map"};
    static constexpr TabCommand ONE_HOT{"one_hot"};
    static constexpr TabCommand JOIN{"join"};
    static constexpr TabCommand XL_PREP{"xl_prep"};
    static constexpr TabCommand FORMULA{"formula"};
    static constexpr TabCommand SNIPPETS{"snippets"};
    static constexpr TabCommand SQL{"sql"};
    static constexpr TabCommand CODE{"code"};
    static constexpr TabCommand AI_ASSISTANT{"ai_assistant"};
    static constexpr TabCommand ADVANCED_MAIN{"advanced_main"};
    static constexpr TabCommand PLOT2{"plot2"};
    static constexpr TabCommand SQL2{"sql2"};
    static constexpr TabCommand CODE2{"code2"};
    static constexpr TabCommand SNIPPET2{"snippet2"};
    static constexpr TabCommand AI_ASSISTANT2{"ai_assistant2"};
    static constexpr TabCommand MODEL{"model"};
    static constexpr TabCommand PREDICT{"predict"};
    static constexpr TabCommand STEPS_MAIN{"steps_main"};
    static constexpr TabCommand STEPS{"steps"};
    static constexpr TabCommand UNDO{"undo"};
    static constexpr TabCommand REDO{"redo"};
    static constexpr TabCommand ACTIVITY_LOG{"activity_log"};
    static constexpr TabCommand ACTIVITY_MAIN{"activity_main"};
    static constexpr TabCommand VIEW_USER_COMMENTS_ONLY{"view_user_comments_only"};
    static constexpr TabCommand VIEW_SYSTEM_ACTIVITIES_ONLY{"view_system_activities_only"};
    static constexpr TabCommand VIEW_SYSTEM_ACTIVITY_ERRORS_ONLY{
        "view_system_activity_errors_only"};
    static constexpr TabCommand VIEW_ALL_ACTIVITY_POPUP{"view_all_activity_popup"};
    static constexpr TabCommand CLOUD_WORKER_CONFIG_MAIN{"cloud_worker_config_main"};
    static constexpr TabCommand UPLOAD_TO_CLOUD{"upload_to_cloud"};
    static constexpr TabCommand LOAD_FROM_ORIGINAL{"load_from_original"};
    static constexpr TabCommand JUPYTER_LAB_WORKER_MENU{"jupyter_lab_worker_menu"};
    static constexpr TabCommand VSCODE_WORKER_MENU{"vscode_worker_menu"};
    static constexpr TabCommand STREAMLIT_WORKER_MENU{"streamlit_worker_menu"};
    static constexpr TabCommand PLOT_WORKER_MENU{"plot_worker_menu"};
    static constexpr TabCommand SPARKUI_WORKER_MENU{"sparkui_worker_menu"};
    static constexpr TabCommand DASKUI_WORKER_MENU{"daskui_worker_menu"};
    static constexpr TabCommand MLFLOW_WORKER_MENU{"mlflow_worker_menu"};
    static constexpr TabCommand TERMINAL_WORKER_MENU{"terminal_worker_menu"};
    static constexpr TabCommand REFRESH_FROM_CLOUD{"refresh_from_cloud"};
    static constexpr TabCommand REPLICATE{"replicate"};
    static constexpr TabCommand CHANGE_DATA_SOURCE{"change_data_source"};
    static constexpr TabCommand CHANGE_SAMPLE_OPTIONS{"change_sample_options"};
    static constexpr TabCommand CHANGE_ENGINE{"change_engine"};
    static constexpr TabCommand CHANGE_NODE{"change_node"};
    static constexpr TabCommand VIEW_NODE_DETAILS{"view_node_details"};
    static constexpr TabCommand DEPLOY{"deploy"};
    static constexpr TabCommand CELL_POPUP{"cell_popup"};
    static constexpr TabCommand CHANGE_VALUE{"change_value"};
    static constexpr TabCommand FILTER_TO_REMOVE{"filter_to_remove"};
    static constexpr TabCommand FILTER_TO_SHOW{"filter_to_show"};
    static constexpr TabCommand FILTER_TO_SHOW_L{"filter_to_show_l"};
    static constexpr TabCommand FILTER_TO_SHOW_LE{"filter_to_show_le"};
    static constexpr TabCommand FILTER_TO_SHOW_G{"filter_to_show_g"};
    static constexpr TabCommand FILTER_TO_SHOW_GE{"filter_to_show_ge"};
    static constexpr TabCommand FILTER_IN_POPUP{"filter_in_popup"};
    // The handler an entry is made with until it is given its command: says the command is not
    // built yet. A type of its own, so a check can tell an entry still holding it.
    struct NotAvailable {
        QString text;
        void operator()() const;
    };
    std::function<void()> not_available_(const QString& text) const;
    // Gives the action of that catalogue name its command in place of the one it was made with.
    void replace_action_handler_(const QString& name, std::function<void()> handler);

    // Data-preparation commands.
    // Connects the worksheet's sort, filter, delete, rename, type, formula, join, group-by,
    // time-sample and missing-value actions, found by name, to their commands.
    void connect_data_prep_actions_first_();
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
                        bool visualize_now_checked = true) override;
    void on_handle_missing();

    // Data-preparation commands: values, encodings, code, analysis and the spreadsheet.
    void on_split_column();
    // A step type declared with a Data Prep entry: its parameters asked in a form.
    void on_declared_step_(quorvancore::StepType step_type);
    void on_one_hot();
    void on_categorical_map();
    void on_quick_stats();
    void on_quick_pivot();
    // What a typed answer of the change-value box stands for: none when empty, an integer when
    // it reads as a whole number, a floating-point number when it reads as another finite
    // number, else the text as typed.
    static QVariant change_value_answer(const QString& answer);
    // Column names (as text) that SQL cannot use unquoted, in column order.
    QStringList get_not_sql_friendly_cols() const;
    // One RENAME_COLUMNS step for every column whose name is not plain ASCII identifier text.
    void make_col_names_sql_friendly();
    // True when every name is friendly or the user agreed to the renaming.
    bool check_and_confirm_non_sql_friendly_columns();
    // Connects the page's actions of these commands, found by catalogue name, to them; call it
    // once, from _create_actions, after the actions were created without a connection of their
    // own.
    void connect_data_prep_actions_second_();
    // Open a chart or code tab over this worksheet, or drill the toolbar down.
    void on_graph();
    void on_code();
    void on_sql();
    void on_analyze();
    void on_data_prep();
    // The spreadsheet round trip: export a sample, or import an edited workbook or step file.
    void on_xl_prep();
    // Reviews detected data-prep commands in the step editor and runs the accepted steps.
    void _handle_dp_file(const QString& dp_content, const QString& dp_error_and_warning = {});
    // Asks the worksheet's worker for a profile of its data; a profile tab waits for it.
    void on_profile();
    // Asked once, and only when a step beyond loading, saving and type changes was recorded.
    bool _profile_compare_to_original();
    // Replaces every row holding the clicked cell's value in its column by the typed answer.
    void on_change_value();
    // A code tab in assistant mode, once an online AI service is set up.
    void on_ai_assistant();
    // The plot tab of the worksheet's worker.
    void on_plot();
    // A snippet chosen, filled in and confirmed in the snippet dialog becomes one step.
    void on_snippets();

    // Worker handling of the data-preparation commands.
    // The worker service of this window, made when the window has none yet (the class is
    // declared here, in the enclosing namespace).
    CloudAppManager& cloud_fleet_mgr() override;
    // "Worker required": true exactly when the user answers Yes.
    bool ask_for_uploading_file_to_cloud_node() override;
    // Opens the worker configuration dialog for `task`; what its OK leads to happens in
    // _on_cloud_worker_config_ok, inside the dialog's modal run.
    void start_cloud_worker_config_task(CloudWorkerConfigTask task) override;
    // The Worker action: the task follows from the page's worker and its original source.
    void _on_cloud_worker_config_clicked();
    // The dialog's OK or action button: a service, the reload, or a reopening with its choices.
    void _on_cloud_worker_config_ok(CloudWorkerConfigDialog& cloud_worker_config_dialogs);
    // A worker choice taken over: a reopening when the worker, sampling or source changed.
    void _apply_worker_choice_(const quorvancore::CloudNodePtr& selected,
                               std::shared_ptr<quorvancore::SampleOptions> new_options,
                               std::shared_ptr<quorvancore::ConnConf> new_conn_conf,
                               CloudWorkerConfigTask task, bool replicate_tab);
    void _on_cloud_reload();
    void _start_activity_task(ColabTask task);
    // The worker's services; without a worker the upload is offered instead.
    void _on_notebook();
    void _on_vscode();
    void _on_streamlit();
    void _on_plot();
    void _on_sparkui();
    void _on_daskui();
    void _on_mlflow();
    void _on_terminal();
    void open_worker_service_(void (CloudAppManager::*open)(const quorvancore::CloudNodePtr&));
    // Gives the Worker entries, Reload, the activity entries and Deploy their commands.
    void connect_worker_actions_();
    // The dialog while its modal run lasts.
    QPointer<CloudWorkerConfigDialog> cloud_worker_config_dialogs;

    // Reopening on a worker.
    void _reconfigure_worksheet(std::shared_ptr<quorvancore::CloudNode> node,
                                std::shared_ptr<quorvancore::SampleOptions> sample_options,
                                std::shared_ptr<quorvancore::ConnConf> conn_conf = {},
                                bool requires_cloud_upload = false,
                                bool replicate = false) override;
    void _reconfigure_worksheet_thread_finished(ReconfigureWorksheetThread& thread);
    // The steps after the leading load step; none without one.
    std::optional<QList<std::shared_ptr<quorvancore::Step>>> _get_existing_steps() const;

    // A long task on the worker pauses the heart beat; its end resumes it.
    void _starting_long_running_node_task() override;
    void _long_running_node_task_finished() override;

    // A command that needs a worker: true when the worksheet has one; otherwise offers the
    // upload (or going online) and gives false.
    bool ensure_worker_for_command_();
    // End of the worker handling of the data-preparation commands.

    std::shared_ptr<quorvancore::ConnConf> conn_conf;
    std::shared_ptr<quorvancore::CloudNode> node;
    std::shared_ptr<quorvancore::EngConf> node_eng_conf;
    std::shared_ptr<quorvancore::ConnConf> save_conn_conf;
    QList<std::shared_ptr<quorvancore::Step>> undo_step_list;
    std::optional<QList<std::shared_ptr<quorvancore::Step>>> initial_steps;
    std::optional<int> replacing_current_tab_id;
    bool replicate = false;
    bool keep_heart_beat_on = false;
    // What the progress strip's Cancel stops: the desktop work now running.
    std::shared_ptr<quorvancore::RunCancel> run_cancel_;
    // A step job on the worker is shown in the strip; a part of the work shown was cancelled.
    bool worker_work_ = false;
    bool strip_cancelled_ = false;
    // Whom a desktop run's end is told to, by its job (RunStepListOptions::on_desktop_end).
    QHash<const StepThread*, std::function<void(bool)>> desktop_run_ends_;
    // A run of worker-only steps failed on the worker: the sample fetched after it is the
    // worksheet as it was, neither autosaved nor marked.
    bool worker_run_failed_ = false;
    int heart_beat_concurrent_failures = 0;
    bool heart_beat_warned_user = false;

    // The other widgets, built by _create_widgets.
    QPointer<QLabel> tab_is_busy_label;
    QPointer<QProgressBar> progress_bar;
    QPointer<QWidget> right_section_widget;
    QPointer<WSColabWidget> colab_widget;
    // The page's widget tree; a Qt child of the page widget.
    QPointer<WorksheetPageUI> ui;

    void _load_finished(LoaderThread& load_thread);
    void _busy_notification_check(const QString& busy_msg);
    // Shows a freshly loaded sample in the grid.
    void _update_data_tab_with_loaded_data();
    void _run_initial_step_list();
    // The file opened is a copy of work kept from a run that did not end cleanly.
    bool opened_from_recovered_() const;
    void _send_replace_finished_signal(bool success);
    void _update_tab();
    void _run_step_finished(StepThread& step_thread);
    void _run_step_node_finished(StepOnNodeThread& step_node_thread);
    void _get_ws_state_finished(GetWSStateThread& get_ws_state_thread) override;
    void _get_df_finished(GetDFThread& get_df_thread);
    void _start_get_df_thread(bool prev_req_had_node_only_step, const QString& success_msg);
    // Starts the worker's step job, which the runner then holds.
    void start_step_node_thread_(std::unique_ptr<StepOnNodeThread> job);
    void _on_clean_up_thread_finished(CleanUpThread& clean_up_thread);
    // The main window as the parent of the page's dialogs.
    QWidget* main_window_() const override;

    // Data-preparation internals.
    // Runs `step` once `prepared_step_list` has replaced the step list; the earlier list comes
    // back when the step is refused or fails. `on_success` runs after a successful run.
    void
    run_step_replacing_list_(std::shared_ptr<quorvancore::Step> step,
                             const QList<std::shared_ptr<quorvancore::Step>>& prepared_step_list,
                             std::function<void()> on_success = {},
                             const QString& success_msg = QString());

    // Internals of values, encodings, code, analysis and the spreadsheet.
    struct SingleColumnCommand;
    void run_single_column_command_(const SingleColumnCommand& command);
    void _quick_stat_finished(QuickStatThread& quick_stat_thread);
    void _quick_pivot_finished(QuickPivotThread& quick_pivot_thread);
    void _xl_export_finished(XLExportThread& xl_export_thread);
    void _xl_import_finished(XLImportThread& xl_import_thread);
    void _start_creating_profile_thread_finished(CreateProfileThread& create_profile_thread);

    bool load_finished_once_ = false;
    // What the page is doing, and so whether it is ready.
    WorksheetPageRunner runner_{[this](bool is_ready) { set_ready(is_ready); }};
    QList<FutureAction> _future_action_list;
    // Declared after the state it reaches through the page.
    WorksheetModelLink model_link_{*this, *this};
    WorksheetSaver saver_{*this, *this};
    WorksheetTable table_{*this, *this};
    ColabTask colab_task_ = ColabTask::VIEW_ALL;
    QTimer heart_beat_timer_;
    bool heart_beat_next_starts_beat_ = false;
};

} // namespace quorvan
