// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/worksheet_page.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page_threads.h"

#include "worksheet/worksheet_page_ui.h"
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <charconv>

namespace quorvan {

using quorvancore::OPResult;
using quorvancore::StepPtr;

namespace {

bool ends_with_app_file_type(const std::shared_ptr<quorvancore::ConnConf>& conn_conf) {
    const QString& ext = quorvancore::CoreDef::APP_FILE_TYPE;
    if (auto* local = dynamic_cast<quorvancore::LocalFileConnConf*>(conn_conf.get()))
        return local->file_path.endsWith(ext);
    if (auto* worker = dynamic_cast<quorvancore::WorkerFileConnConf*>(conn_conf.get()))
        return worker->file_path.endsWith(ext);
    return false;
}

// A key becomes one file name inside the autosave folder, never a path out of it.
QString file_name_from_key(const QString& key) {
    QString name = key;
    for (const QChar c : {QChar(u'/'), QChar(u'\\'), QChar(u':'), QChar(u'\0')})
        name.replace(c, QChar(u'_'));
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        name = QStringLiteral("_") + name;
    return name;
}

// The end of a closed page's clean-up, whether or not the page object still exists.
void clean_up_finished(CleanUpThread& clean_up_thread, const quorvancore::CloudNodePtr& worker) {
    if (!clean_up_thread.success())
        Tab::notifier().notify_thread_result(
            &clean_up_thread,
            {.intro_msg = QStringLiteral("Could not clean up Worker after worksheet is closed")});
    // Whether or not the process ended, the Workers tab must not keep counting it.
    if (!worker)
        return;
    if (CloudAppManager* mgr = CloudAppManagerFactory::find_singleton())
        mgr->refresh_node_system_stat(worker);
}

} // namespace

WorksheetPage::WorksheetPage(int tab_id_, const QString& tab_name_,
                             std::shared_ptr<quorvancore::ConnConf> conn_conf_,
                             std::shared_ptr<quorvancore::CloudNode> node_,
                             std::shared_ptr<quorvancore::EngConf> node_eng_conf_,
                             std::shared_ptr<quorvancore::SampleOptions> sample_options_,
                             const QString& tool_tip_, TabState state_)
    : Tab(tab_id_, tab_name_, tool_tip_, state_), conn_conf(std::move(conn_conf_)),
      node(std::move(node_)), node_eng_conf(std::move(node_eng_conf_)) {
    if (!conn_conf)
        throw quorvancore::ValueError(
            QStringLiteral("ConnConf is mandatory while creating a WorksheetPage"));
    const bool local_kind = dynamic_cast<quorvancore::LocalFileConnConf*>(conn_conf.get()) ||
                            dynamic_cast<quorvancore::InMemoryConnConf*>(conn_conf.get());
    if (!local_kind && !node)
        throw quorvancore::ValueError(
            QStringLiteral("Worker is mandatory while creating a WorksheetPage if ConnConf "
                           "is not LocalFileConnConf or InMemoryConnConf"));
    if (ends_with_app_file_type(conn_conf))
        save_conn_conf = conn_conf;
    wsm = std::make_shared<quorvancore::WorksheetManager>(
        quorvancore::WorksheetManagerOptions{.node = node, .sample_options = sample_options_});
    wsm->set_tab_name(tab_name_);
    heart_beat_timer_.setSingleShot(true);
    connect(&heart_beat_timer_, &QTimer::timeout, this, [this] {
        if (heart_beat_next_starts_beat_)
            _start_node_heart_beat_thread();
        else
            _heart_beat_thread_finished();
    });
}

WorksheetPage::~WorksheetPage() = default;

log_manager::Logger& WorksheetPage::logger() {
    return log_manager::get_logger(log_manager::Log::WORKSHEET);
}

bool WorksheetPage::open(const std::optional<QVariantMap>& open_dict) {
    if (open_dict) {
        if (open_dict->contains(QStringLiteral("initial_steps")))
            initial_steps = open_dict->value(QStringLiteral("initial_steps"))
                                .value<QList<std::shared_ptr<quorvancore::Step>>>();
        if (open_dict->contains(QStringLiteral("replacing_current_tab_id")))
            replacing_current_tab_id =
                open_dict->value(QStringLiteral("replacing_current_tab_id")).toInt();
        if (open_dict->contains(QStringLiteral("replicate")))
            replicate = open_dict->value(QStringLiteral("replicate")).toBool();
    }
    _replace_action_handler(MODEL.name(), [this] { _on_model(); });
    _replace_action_handler(PREDICT.name(), [this] { on_predict(); });
    load();
    _start_get_experiment_services();
    return true;
}

void WorksheetPage::_start_get_experiment_services() {
    auto region =
        node ? std::dynamic_pointer_cast<quorvancore::K8sRegion>(node->region()) : nullptr;
    if (!region)
        return;
    // The page widget owns the job: a page gone before the answer never receives it.
    QObject* owner = ui ? static_cast<QObject*>(ui.data()) : static_cast<QObject*>(this);
    thread_manager->start(
        new GetExperimentServicesThread(owner, region),
        [this](GetExperimentServicesThread& j) { _get_experiment_services_thread_finished(j); });
}

void WorksheetPage::_get_experiment_services_thread_finished(GetExperimentServicesThread& job) {
    if (!job.success())
        notifier().notify_thread_result(&job, {.force_status_bar = true});
    // A failed listing still replaces the list: stale services are worse than none.
    experiment_services = job.experiment_services();
}

void WorksheetPage::load() {
    // The state stays LOADING (not ready) until the load's end handler has run.
    set_state(TabState::LOADING);
    set_actions_enabled(false, QList<TabCommand>{CLOUD_WORKER_CONFIG, ACTIVITY});
    _update_tab_name_internal();
    loading_ = true;
    auto* job = new LoaderThread(this, wsm, conn_conf, node_eng_conf,
                                 QStringLiteral("Load complete"), QStringLiteral("Load failed"));
    thread_manager->start(job, [this](LoaderThread& j) { _load_finished(j); });
    auto* busy =
        new BusyNotificationThread(this, QStringLiteral("Loading ") + conn_conf->friendly_desc());
    thread_manager->start(
        busy, [this](BusyNotificationThread& j) { _busy_notification_check(j.success_msg); });
}

void WorksheetPage::_busy_notification_check(const QString& busy_msg) {
    if (state() != TabState::READY && state() != TabState::DELETED)
        show_tab_is_busy_msg(busy_msg);
}

void WorksheetPage::show_tab_is_busy_msg(const QString& busy_msg) {
    if (!tab_is_busy_label)
        return;
    tab_is_busy_label->setText(busy_msg);
    tab_is_busy_label->setVisible(true);
    if (table_view)
        table_view->setVisible(false);
}

void WorksheetPage::hide_tab_is_busy_msg() {
    if (!tab_is_busy_label)
        return;
    tab_is_busy_label->setText(QString());
    tab_is_busy_label->setVisible(false);
    if (table_view)
        table_view->setVisible(true);
}

void WorksheetPage::update_progress_bar(int percent, const QString& text) {
    if (progress_bar->value() != percent)
        progress_bar->setValue(percent);
    if (progress_bar->format() != text)
        progress_bar->setFormat(text);
}

void WorksheetPage::_load_finished(LoaderThread& load_thread) {
    if (state() == TabState::DELETED)
        return;
    load_finished_once_ = true;
    const bool success = load_thread.success();
    // Whatever the success path throws, the page leaves its loading state behind.
    const QString failure_text =
        success ? QString()
                : load_thread.error_msg + QStringLiteral(": ") + load_thread.op_result().msg;
    const auto final_block = [this, success, failure_text] {
        loading_ = false;
        // Initial or recorded steps still running keep the page busy; their end makes it ready.
        if (local_runs_ == 0 && !current_step_node_thread)
            set_ready(true);
        else
            set_state(TabState::PROCESSING);
        if (!success)
            show_tab_is_busy_msg(failure_text);
        on_reset_toolbar_actions();
        update_ws_sampling_stats_in_mini_hist();
        Q_EMIT load_finished(success);
    };
    try {
        // A failed replacement or copy is taken away again, so the user hears why in a box; a
        // page that stays open shows the failure in its own place and in the status bar.
        notifier().notify_thread_result(
            &load_thread, {.force_status_bar = !success && !replacing_current_tab_id});
        if (success) {
            const auto df = wsm->ws() ? wsm->ws()->df() : nullptr;
            if (df && df->row_count() > 0 && df->column_count() > 0) {
                _update_data_tab_with_loaded_data();
                _run_initial_step_list();
            }
            _check_to_load_from_original_source();
            // The worker's figures now count this worksheet's process and its data.
            _start_refresh_node_memory_stat_thread();
            keep_heart_beat_on = true;
            _start_node_heart_beat_thread();
        }
        // A replacement or copy that could not load is taken away again by the keeper.
        _send_replace_finished_signal(success);
    } catch (...) {
        final_block();
        throw;
    }
    final_block();
}

void WorksheetPage::_update_data_tab_with_loaded_data() {
    // The state stays as the load has it until its end handler is done (see load()).
    clear_selection();
    _update_tab();
    table_view->setVisible(true);
}

void WorksheetPage::_run_initial_step_list() {
    if (initial_steps && !initial_steps->isEmpty()) {
        const auto steps = *initial_steps;
        initial_steps.reset();
        _run_step_list(steps, {.reset_steps = true});
        return;
    }
    const auto recorded = wsm->ws() ? wsm->ws()->steps_without_load_step() : QList<StepPtr>{};
    // Replaying what the file holds changes nothing: no autosave, no modified mark.
    if (!recorded.isEmpty())
        _run_step_list(recorded, {.reset_steps = true, .trigger_auto_save = false});
}

std::shared_ptr<quorvancore::ConnConf> WorksheetPage::_original_conn_conf() const {
    auto original = wsm && wsm->ws() ? wsm->ws()->load_step_conn_conf() : nullptr;
    return original ? original : conn_conf;
}

bool WorksheetPage::_has_loadable_original_conn_conf() const {
    const auto original = _original_conn_conf();
    if (!original || original == conn_conf || (conn_conf && *original == *conn_conf))
        return false;
    return original->conn_type() != quorvancore::QVNConn::LOCAL_FILE &&
           original->conn_type() != quorvancore::QVNConn::IN_MEMORY;
}

void WorksheetPage::_check_to_load_from_original_source() {
    if (!_has_loadable_original_conn_conf())
        return;
    const auto answer = alert_box->question(
        QStringLiteral("Displaying cached data inside the saved worksheet file.\n\nWould you like "
                       "to load fresh data from the below data source and re-apply steps?\n\n") +
            _original_conn_conf()->friendly_long_desc(),
        {.title = QStringLiteral("Load data from its original source?"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::Yes});
    if (answer == QMessageBox::Yes) {
        Q_EMIT load_from_original_source_requested();
        start_cloud_worker_config_task(CloudWorkerConfigTask::LOAD_FROM_ORIGINAL_SOURCE);
    }
}

void WorksheetPage::_send_replace_finished_signal(bool success) {
    if (!replacing_current_tab_id)
        return;
    const int old_id = *replacing_current_tab_id;
    const bool was_replicate = replicate;
    replacing_current_tab_id.reset();
    replicate = false;
    signals_().on_replace_worksheet_page_finished(old_id, tab_id, success, was_replicate);
}

void WorksheetPage::_update_tab() {
    if (!wsm->ws())
        return;
    wsm->refresh_col_view_stat();
    _update_grid_model();
    restore_column_widths();
    const int reselected = select_previously_selected_columns();
    if (reselected >= 1) {
        _handle_column_selection();
        if (reselected == 1)
            display_col_stats();
    }
}

void WorksheetPage::set_ready(bool is_ready) {
    set_state(is_ready ? TabState::READY : TabState::PROCESSING);
    set_actions_enabled(is_ready, QList<TabCommand>{CLOUD_WORKER_CONFIG, ACTIVITY});
    for (QAction* a : {action_filter_hist_show_low.data(), action_filter_hist_show_high.data()})
        if (a)
            a->setEnabled(is_ready);
    if (is_ready)
        hide_tab_is_busy_msg();
}

bool WorksheetPage::_ws_ready_check() {
    if (state() == TabState::READY)
        return true;
    notifier().popup_error(QStringLiteral("Worksheet is busy.."),
                           {.title = QStringLiteral("Busy"), .user_error = true});
    return false;
}

void WorksheetPage::_run_step(StepPtr step, bool is_undo_redo, const QString& success_msg) {
    _run_step_list(
        {std::move(step)},
        {.is_undo_redo = is_undo_redo, .reset_steps = false, .success_msg = success_msg});
}

void WorksheetPage::_run_step_list(const QList<StepPtr>& step_list,
                                   const RunStepListOptions& options) {
    const auto options_now = sample_options();
    bool node_only = options_now && options_now->run_steps_only_on_cloud;
    if (!node_only)
        node_only =
            wsm->has_node_only_step(step_list) || (_has_predict_api_step(step_list) && node);
    // A replay starts from the first-loaded data, which only the worker holds whole: a worker
    // load keeps no copy of it on the desktop. The worker replays, and its sample comes back.
    if (options.reset_steps && wsm->node())
        node_only = true;
    if (node_only && !wsm->node()) {
        notifier().popup_error(
            QStringLiteral("You chose an advanced step that can only run on a remote Worker.\n\n"
                           "Please start a new Worker or use an existing one to run this step."),
            {.title = QStringLiteral("Worker only step"), .user_error = true});
        return;
    }
    if (!options.is_undo_redo)
        clear_undo_history();
    _mark_data_tab_name_changed();
    // The grid is rebuilt after the run: keep its widths and selection for it.
    store_column_widths();
    save_selected_columns();
    clear_col_stats_cache();
    _refresh_mini_hist_state();
    if (!node_only) {
        logger().debug(QStringLiteral("Does not have node only step. Running local only"));
        auto* job = new StepThread(
            this, wsm, step_list, options.success_msg, QString(),
            {.reset_steps = options.reset_steps, .trigger_auto_save = options.trigger_auto_save});
        ++local_runs_;
        set_ready(false);
        try {
            thread_manager->start(
                job, [this](StepThread& j) { _run_step_finished(j); }, false);
        } catch (...) {
            --local_runs_;
            throw;
        }
    }
    if (wsm->node()) {
        logger().debug(QStringLiteral("Has node, syncing step. Has node only step:") +
                       (node_only ? QStringLiteral("True") : QStringLiteral("False")));
        if (!current_step_node_thread)
            current_step_node_thread = new StepOnNodeThread(
                this, wsm, options.success_msg, QStringLiteral("Could not run steps on Worker."));
        current_step_node_thread->hand_over(step_list, options.reset_steps, node_only);
        // A job that has ended but whose end is not handled yet takes no new start: its end
        // handler passes what is still queued on to the next job.
        if (!current_step_node_thread->isRunning() && !current_step_node_thread->isFinished())
            _start_step_node_thread(current_step_node_thread);
    }
}

void WorksheetPage::_reset_col_view_stat_if_needed(const QList<StepPtr>& step_list) {
    // These steps can rebuild the columns, so the old view positions would not fit them.
    for (const StepPtr& s : step_list) {
        if (!s)
            continue;
        const auto t = s->step_type;
        if (t == quorvancore::StepType::GROUP_BY || t == quorvancore::StepType::TIME_SAMPLE ||
            t == quorvancore::StepType::RUN_CODE || t == quorvancore::StepType::RUN_SQL) {
            wsm->reset_col_view_stat_list();
            return;
        }
    }
}

bool WorksheetPage::_has_predict_api_step(const QList<StepPtr>& step_list) {
    return std::any_of(step_list.cbegin(), step_list.cend(), [](const StepPtr& s) {
        return s && s->step_type == quorvancore::StepType::PREDICT_API;
    });
}

void WorksheetPage::_start_step_node_thread(StepOnNodeThread* job) {
    set_ready(false);
    thread_manager->start(
        job, [this](StepOnNodeThread& j) { _run_step_node_finished(j); }, false);
}

void WorksheetPage::_run_step_finished(StepThread& step_thread) {
    if (state() == TabState::DELETED)
        return;
    local_runs_ = std::max(0, local_runs_ - 1);
    if (local_runs_ == 0 && !loading_ && !current_step_node_thread)
        set_ready(true);
    _reset_col_view_stat_if_needed(step_thread.step_list());
    _update_tab();
    _display_step_op_result(step_thread.op_result_list());
    const bool auto_save = step_thread.trigger_auto_save() && !step_thread.step_list().isEmpty();
    ws_changed(auto_save);
    _handle_future_actions();
    update_ws_sampling_stats_in_mini_hist();
    Q_EMIT step_run_finished();
}

void WorksheetPage::_run_step_node_finished(StepOnNodeThread& step_node_thread) {
    if (current_step_node_thread == &step_node_thread)
        current_step_node_thread = nullptr;
    if (state() == TabState::DELETED)
        return;
    // Steps handed over while the job was ending still go to the worker, in a new job.
    StepOnNodeThread::Pending pending = step_node_thread.take_pending();
    if (!pending.empty()) {
        current_step_node_thread = new StepOnNodeThread(this, wsm, step_node_thread.success_msg,
                                                        step_node_thread.error_msg);
        current_step_node_thread->hand_over(pending.steps, pending.reset_steps,
                                            pending.has_node_only_step);
        _start_step_node_thread(current_step_node_thread);
    }
    notifier().notify_thread_result(&step_node_thread);
    update_ws_sampling_stats_in_mini_hist();
    Q_EMIT node_steps_finished(step_node_thread.success());
    const bool others_running = local_runs_ > 0 || current_step_node_thread || loading_;
    if (!step_node_thread.success()) {
        if (!others_running)
            set_ready(true);
        return;
    }
    if (step_node_thread.has_node_only_step()) {
        logger().debug(QStringLiteral("Has node only step, checking ws state to sync df"));
        auto* job = new GetWSStateThread(
            this, wsm, {.prev_req_had_node_only_step = true, .refresh_df_when_ready = true},
            QString(), QStringLiteral("Could not get worksheet state from Worker"));
        set_ready(false);
        thread_manager->start(job, [this](GetWSStateThread& j) { _get_ws_state_finished(j); });
    } else if (!others_running) {
        set_ready(true);
    }
}

void WorksheetPage::_get_ws_state_finished(GetWSStateThread& job) {
    if (job.prev_req_had_node_only_step().value_or(false))
        Q_EMIT node_only_steps_settled();
    QString intro = QStringLiteral("Worker had the below issues.");
    if (job.success()) {
        logger().debug(QStringLiteral("Worker ws is ready"));
        const bool prev = job.prev_req_had_node_only_step().value_or(false);
        const QString msg = prev ? QStringLiteral("Completed running task on Worker") : QString();
        if (job.refresh_df_when_ready()) {
            logger().debug(QStringLiteral("Refreshing df as requested"));
            _start_get_df_thread(prev, msg);
        } else {
            set_ready(true);
            if (!job.async_op_issue_list().isEmpty())
                intro = QStringLiteral("Worker had the below issues during data export operation:");
            else
                notifier().notify_thread_result(&job, {.force_popup = true});
        }
    } else {
        set_ready(true);
        notifier().notify_thread_result(&job);
    }
    if (!job.async_op_issue_list().isEmpty())
        notifier().notify_op_result_list(job.async_op_issue_list(),
                                         {.force_popup = true, .intro_msg = intro});
}

void WorksheetPage::_start_get_df_thread(bool prev_req_had_node_only_step,
                                         const QString& success_msg) {
    const auto options = sample_options();
    GetDFThreadOptions o{.prev_req_had_node_only_step = prev_req_had_node_only_step};
    if (options) {
        o.sample_size_app = options->sample_size_app;
        o.sampling_method = options->sampling_method;
    }
    auto* job = new GetDFThread(this, wsm, o, success_msg,
                                QStringLiteral("Could not load data frame from Worker"));
    thread_manager->start(job, [this](GetDFThread& j) { _get_df_finished(j); });
}

void WorksheetPage::_get_df_finished(GetDFThread& job) {
    set_ready(true);
    notifier().notify_thread_result(&job, {.force_status_bar = true});
    if (job.success()) {
        _update_tab();
        wsm->add_sys_log_success(QStringLiteral("Finished running step on Worker"));
        ws_changed();
        if (job.prev_req_had_node_only_step().value_or(false)) {
            wsm->reset_col_view_stat_list();
            // No desktop run ends after a worker-only one: what waits for a run is done here.
            _handle_future_actions();
        }
    }
    // A failed fetch still shows the figures the worksheet holds now.
    update_ws_sampling_stats_in_mini_hist();
}

void WorksheetPage::_display_step_op_result(const std::optional<QList<OPResult>>& op_result_list) {
    if (!op_result_list)
        return;
    if (op_result_list->size() == 1) {
        OPResult first = op_result_list->first();
        notifier().notify_op_result(
            first, {.log_errors = true, .log_context = QStringLiteral("Run steps")});
        return;
    }
    QString failure_list;
    QString failure_log;
    for (const OPResult& r : *op_result_list) {
        if (r.success())
            continue;
        failure_list += QStringLiteral("- ") + r.msg + QStringLiteral("\n");
        failure_log += r.msg + QStringLiteral("\n") + r.details + QStringLiteral("\n\n");
    }
    if (!failure_list.isEmpty()) {
        notifier().popup_error(QStringLiteral("Some of the steps failed. \n\nPlease see details "
                                              "below, or check activity log for additional info."),
                               {.details = failure_list});
        logger().warning(QStringLiteral("Step(s) failed: ") + failure_log);
    } else {
        notifier().show_status_bar(QStringLiteral("Steps completed successfully"));
    }
}

void WorksheetPage::clear_undo_history() {
    undo_step_list.clear();
}

void WorksheetPage::_add_future_action(const FutureAction& future_action) {
    _future_action_list.append(future_action);
}

std::optional<FutureAction> WorksheetPage::_pop_future_action() {
    if (_future_action_list.isEmpty())
        return std::nullopt;
    return _future_action_list.takeFirst();
}

std::optional<FutureAction> WorksheetPage::_peek_at_future_action() const {
    if (_future_action_list.isEmpty())
        return std::nullopt;
    return _future_action_list.first();
}

void WorksheetPage::_handle_future_actions() {
    // Waits for the desktop's runs only: a run still going on the worker does not hold it back.
    if (state() == TabState::DELETED || local_runs_ > 0 || loading_)
        return;
    const std::optional<FutureAction> action = _pop_future_action();
    if (!action)
        return;
    const QVariantMap params = action->extra_params.value_or(QVariantMap());
    if (action->future_action_type == FutureActionType::VISUALIZE_PLOT) {
        std::optional<QVariantList> layer_struct;
        if (params.contains(QStringLiteral("layer_struct"))) {
            layer_struct = params.value(QStringLiteral("layer_struct")).toList();
        } else {
            const auto df = wsm->ws() ? wsm->ws()->df() : nullptr;
            const QStringList cols = df ? df->columns() : QStringList{};
            if (cols.size() != 3) {
                logger().error(QStringLiteral(
                    "If no layer_struct is provided, Dataframe must have 3 columns to visualize"));
                return;
            }
            // The second and the third column drawn over the first.
            const auto layer = [&](const QString& y) {
                return QVariant(
                    QVariantList{QVariantList{QStringLiteral("type"), QStringLiteral("plot")},
                                 QVariantList{QStringLiteral("x"), cols[0]},
                                 QVariantList{QStringLiteral("y"), y}});
            };
            layer_struct = QVariantList{layer(cols[1]), layer(cols[2])};
        }
        signals_().on_create_chart_tab(this, layer_struct,
                                       params.value(QStringLiteral("graph_title")).toString());
    } else if (action->future_action_type == FutureActionType::MODEL_TIME_SERIES) {
        std::optional<QStringList> columns;
        if (params.contains(QStringLiteral("selected_column_list")))
            columns = params.value(QStringLiteral("selected_column_list")).toStringList();
        _on_model(ModelOption::TIME_SERIES, columns);
    }
}

void WorksheetPage::ws_changed(bool auto_save) {
    if (auto_save)
        _auto_save_ws();
    _reset_tab_name_with_edited_info();
    _refresh_activity_pane(ColabTask::VIEW_ALL);
}

QString WorksheetPage::_get_autosave_path() {
    const QString& ext = quorvancore::CoreDef::APP_FILE_TYPE;
    if (auto* local = dynamic_cast<quorvancore::LocalFileConnConf*>(save_conn_conf.get())) {
        const QFileInfo info(local->file_path);
        QString base = info.fileName();
        if (base.endsWith(ext))
            base.chop(ext.size());
        return info.dir().filePath(QStringLiteral(".") + base + QStringLiteral(".") +
                                   quorvancore::WorksheetManager::current_username() + ext);
    }
    // In the shared folder the file is keyed by the worksheet and its process, never by the tab
    // name: a rename keeps the work marked unsaved, and a later page that takes the same name
    // neither picks the file up nor deletes it.
    const QString dir = quorvancore::CoreDef::AUTOSAVE_PATH();
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        throw quorvancore::SystemError(QStringLiteral("Could not create ") + dir);
    const QString ws_uuid = wsm && wsm->ws() ? wsm->ws()->ws_uuid : QString();
    const QString process_uuid = wsm ? wsm->process_uuid() : QString();
    return QDir(dir).filePath(file_name_from_key(ws_uuid + QStringLiteral("-") + process_uuid) +
                              ext);
}

void WorksheetPage::_auto_save_ws() {
    try {
        const QString path = _get_autosave_path();
        // The file marks the work unsaved even when writing it fails below.
        if (!QFileInfo::exists(path)) {
            QFile touch(path);
            if (!touch.open(QIODevice::WriteOnly))
                throw quorvancore::SystemError(QStringLiteral("Could not create ") + path);
        }
        if (quorvancore::OSHelper::is_windows())
            quorvancore::OSHelper::make_windows_file_hidden(path);
        const OPResult r = wsm->save_ws_to_local_path(path, false);
        if (!r.success())
            logger().error(QStringLiteral("Could not auto save worksheet: ") + r.msg);
    } catch (...) {
        logger().error(QStringLiteral("Could not auto save worksheet"), {.exc_info = true});
    }
}

bool WorksheetPage::has_changes() {
    if (!QFileInfo::exists(_get_autosave_path()))
        return false;
    const auto df = wsm && wsm->ws() ? wsm->ws()->df() : nullptr;
    return df && df->row_count() > 0 && df->column_count() > 0;
}

void WorksheetPage::_reset_tab_name_with_edited_info() {
    _update_tab_text(has_changes() ? tab_name() + QStringLiteral(" *") : tab_name());
}

void WorksheetPage::_update_tab_name_internal() {
    if (!wsm->ws())
        return;
    wsm->ws()->ws_name = tab_name();
    conn_conf->ws_uuid = wsm->ws()->ws_uuid;
    conn_conf->ws_name = wsm->ws()->ws_name;
}

std::shared_ptr<quorvancore::SampleOptions> WorksheetPage::sample_options() const {
    return wsm && wsm->ws() ? wsm->ws()->sample_options : nullptr;
}

void WorksheetPage::set_tab_name(const QString& value) {
    if (wsm)
        wsm->set_tab_name(value);
    Tab::set_tab_name(value);
}

void WorksheetPage::update_tab_name(const QString& new_tab_name) {
    Tab::update_tab_name(new_tab_name);
    _update_tab_name_internal();
    if (!wsm->node())
        return;
    auto* job = new UpdateWsNameThread(this, wsm, new_tab_name, QString(),
                                       QStringLiteral("Could not update worksheet name in Worker"));
    thread_manager->start(job,
                          [this](UpdateWsNameThread& j) { _on_update_ws_name_thread_finished(j); });
}

void WorksheetPage::_on_update_ws_name_thread_finished(UpdateWsNameThread& update_ws_name_thread) {
    // The local name stays as the user gave it; only the worker's copy lags behind.
    if (update_ws_name_thread.op_result().success())
        return;
    notifier().notify_thread_result(&update_ws_name_thread, {.force_status_bar = true});
}

void WorksheetPage::_start_node_heart_beat_thread() {
    if (!node)
        return;
    if (!keep_heart_beat_on) {
        _heart_beat_thread_finished();
        return;
    }
    // Not recorded, so closing the page still lets the end handler see the page go.
    thread_manager->start(
        new NodeHeartBeatThread(this, wsm),
        [this](NodeHeartBeatThread& j) { _heart_beat_thread_finished(&j); }, false);
}

namespace {

// Minutes with one decimal, ties to even, whatever the locale.
QString one_decimal(double value) {
    std::array<char, 64> buf{};
    const auto end =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buf.data(), end.ptr - buf.data());
}

} // namespace

void WorksheetPage::_heart_beat_thread_finished(NodeHeartBeatThread* node_heart_beat_thread) {
    if (state() == TabState::DELETED)
        return;
    if (node_heart_beat_thread) {
        try {
            if (node_heart_beat_thread->success()) {
                if (heart_beat_warned_user) {
                    const double was_offline_for_min =
                        heart_beat_concurrent_failures *
                        static_cast<double>(quorvancore::CoreDef::PROC_HEART_BEAT_SEC) / 60.0;
                    alert_box->information(tab_name() +
                                               QStringLiteral(" worksheet is back online after ") +
                                               one_decimal(was_offline_for_min) +
                                               QStringLiteral(" minutes of staying offline."),
                                           {.title = QStringLiteral("Working online")});
                    heart_beat_warned_user = false;
                }
                heart_beat_concurrent_failures = 0;
            } else {
                ++heart_beat_concurrent_failures;
                if (heart_beat_concurrent_failures >= WS_NODE_HEARTBEAT_WARN_AFTER_FAILURE_COUNT &&
                    !heart_beat_warned_user) {
                    heart_beat_warned_user = true;
                    alert_box->information(
                        tab_name() +
                            QStringLiteral(" worksheet cannot connect to its Worker.\n\nSome "
                                           "advanced functionality will not be available until "
                                           "the worksheet is back online."),
                        {.title = QStringLiteral("Working offline")});
                }
            }
        } catch (...) {
            logger().error(QStringLiteral("Heart beat process error"), {.exc_info = true});
            notifier().show_status_bar(QStringLiteral(
                "Could not process Worker heartbeat. Please consider restarting your app"));
        }
    }
    // The boxes are modal, so the next step is armed only once the user has closed them.
    heart_beat_next_starts_beat_ = keep_heart_beat_on;
    heart_beat_timer_.start(quorvancore::CoreDef::PROC_HEART_BEAT_SEC * 1000);
}

void WorksheetPage::lost_focus() {
    hide_mini_hist();
}

void WorksheetPage::gained_focus() {
    Tab::gained_focus();
    if (building_model)
        set_action_enabled(MODEL, true);
    if (building_model && progress_bar)
        progress_bar->setVisible(true);
    update_ws_sampling_stats_in_mini_hist();
}

std::optional<QIcon> WorksheetPage::icon() const {
    return icons().table_mini_icon();
}

void WorksheetPage::on_activity(ColabTask task, bool force_to_visible) {
    if (force_to_visible)
        right_section_widget->setVisible(true);
    else
        right_section_widget->setVisible(right_section_widget->isHidden());
    _refresh_activity_pane(task);
}

void WorksheetPage::_refresh_activity_pane(std::optional<ColabTask> task) {
    // A closed pane is not refilled; it is filled when it opens.
    if (!right_section_widget || right_section_widget->isHidden())
        return;
    if (task)
        colab_task_ = *task;
    if (colab_widget)
        colab_widget->initialize(wsm, colab_task_);
}

void WorksheetPage::_on_comment_entry() {
    ws_changed(true);
    _refresh_activity_pane(ColabTask::VIEW_ALL);
}

bool WorksheetPage::activity_pane_visible() const {
    return right_section_widget && !right_section_widget->isHidden();
}

QStringList WorksheetPage::activity_pane_entries() const {
    return colab_widget ? colab_widget->entry_texts() : QStringList();
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
WorksheetPage::get_tab_name_right_click_actions() {
    return {
        QStringList{QStringLiteral("save"), QStringLiteral("save_as"), QStringLiteral("rename")},
        std::nullopt};
}

std::optional<CloseQuestion> WorksheetPage::close_question() {
    if (!has_changes())
        return std::nullopt;
    return CloseQuestion{
        .title = QStringLiteral("Not Saved"),
        .text = QStringLiteral("Worksheet is not saved.\n\nDo you still want to close it?")};
}

void WorksheetPage::free_resources() {
    if (wsm)
        wsm->delete_();
    clear_col_stats_cache();
}

void WorksheetPage::delete_() {
    // From here on no job of the page calls back; the jobs themselves run to their end.
    thread_manager->disconnect();
    keep_heart_beat_on = false;
    heart_beat_timer_.stop();
    // Ends the worksheet's process on its worker; not recorded, so its end is still handled.
    // The job hangs on the main window: the tab keeper disposes of the page before the worker
    // answers, and the answer must still be reported and the worker's figures read again.
    if (wsm) {
        QObject* owner = main_window_();
        const QPointer<WorksheetPage> self(this);
        const quorvancore::CloudNodePtr worker = wsm->node();
        thread_manager->start(
            new CleanUpThread(owner ? owner : this, wsm),
            [self, worker](CleanUpThread& j) {
                if (self)
                    self->_on_clean_up_thread_finished(j);
                else
                    clean_up_finished(j, worker);
            },
            false);
    }
    // The autosave path follows the worksheet's identity, so take it before the worksheet goes.
    const QString autosave = _get_autosave_path();
    Tab::delete_();
    if (table_view)
        table_view->setModel(nullptr);
    grid_model.reset();
    if (wsm)
        wsm->delete_();
    if (QFileInfo::exists(autosave) && !QFile::remove(autosave))
        throw quorvancore::SystemError(QStringLiteral("Could not remove ") + autosave);
    clear_col_stats_cache();
}

void WorksheetPage::_on_clean_up_thread_finished(CleanUpThread& clean_up_thread) {
    clean_up_finished(clean_up_thread, wsm ? wsm->node() : nullptr);
}

QStringList WorksheetPage::get_main_frame_actions_to_hide() const {
    return {};
}

QStringList WorksheetPage::get_selected_columns(bool err_if_not_selected,
                                                bool visible_column_needed) {
    return selected_column_names(err_if_not_selected, visible_column_needed);
}

void WorksheetPage::clear_col_stats_cache() {
    empty_col_stats_cache();
}

} // namespace quorvan
