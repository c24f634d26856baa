// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page's loading and step runs: the load, the runs on the desktop and on the
// worker with the worker's follow-up fetches, their reports and the actions queued after them.
#include "worksheet/worksheet_page.h"

#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/engine/engine.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "sdk/ws/wsm_node.h"
#include "worksheet/run_progress_strip.h"
#include "worksheet/worksheet_page_threads.h"
#include "worksheet/worksheet_page_ui.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>

#include <algorithm>

namespace quorvan {

using quorvancore::OPResult;
using quorvancore::StepPtr;

void WorksheetPage::load() {
    // The state stays LOADING (not ready) until the load's end handler has run.
    set_state(TabState::LOADING);
    set_actions_enabled(false, QList<TabCommand>{CLOUD_WORKER_CONFIG, ACTIVITY});
    _update_tab_name_internal();
    runner_.begin(WorksheetPageRunner::Work::LOAD);
    auto job = std::make_unique<LoaderThread>(this, wsm, conn_conf, node_eng_conf,
                                              QStringLiteral("Load complete"),
                                              QStringLiteral("Load failed"));
    // A worker's load runs there; the desktop reads a file of its own. The busy notice says
    // what loads, so the strip holds only its Cancel.
    if (!wsm->node())
        job->set_cancel(begin_desktop_work_(QString()));
    thread_manager->start(std::move(job), [this](LoaderThread& j) { _load_finished(j); });
    auto busy = std::make_unique<BusyNotificationThread>(this, QStringLiteral("Loading ") +
                                                                   conn_conf->friendly_desc());
    thread_manager->start(std::move(busy), [this](BusyNotificationThread& j) {
        _busy_notification_check(j.success_msg);
    });
}

std::shared_ptr<quorvancore::RunCancel> WorksheetPage::begin_desktop_work_(const QString& what) {
    if (!run_cancel_)
        run_cancel_ = std::make_shared<quorvancore::RunCancel>();
    if (ui && ui->run_progress)
        ui->run_progress->begin(what, [this] { cancel_run_work_(); });
    return run_cancel_;
}

void WorksheetPage::cancel_run_work_() {
    // Work started after the Cancel gets a Cancel of its own.
    if (const auto cancel = std::exchange(run_cancel_, nullptr))
        cancel->cancel();
    if (!wsm || !wsm->node())
        return;
    if (StepOnNodeThread* job = runner_.worker_job())
        job->cancel();
    quorvancore::wsm_node::cancel_waiting(wsm->webs_client());
}

void WorksheetPage::begin_worker_work_(const QString& what) {
    worker_work_ = true;
    if (ui && ui->run_progress)
        ui->run_progress->begin(what, [this] { cancel_run_work_(); });
}

void WorksheetPage::end_worker_work_(bool cancelled) {
    worker_work_ = false;
    end_desktop_work_(cancelled);
}

void WorksheetPage::end_desktop_work_(bool cancelled) {
    strip_cancelled_ = strip_cancelled_ || cancelled;
    // The strip stays while the desktop or the worker still runs what it shows.
    if (runner_.desktop_busy() || worker_work_)
        return;
    run_cancel_.reset();
    if (ui && ui->run_progress)
        ui->run_progress->end(std::exchange(strip_cancelled_, false));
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
    const bool cancelled = load_thread.op_result().msg == QLatin1String("Cancelled");
    saver_.set_unread_source(success ? nullptr : conn_conf);
    // Whatever the success path throws, the page leaves its loading state behind.
    const auto final_block = [this, success, cancelled] {
        // Initial or recorded steps still running keep the page busy; their end makes it ready.
        if (!runner_.end(WorksheetPageRunner::Work::LOAD))
            set_state(TabState::PROCESSING);
        end_desktop_work_(cancelled);
        hide_tab_is_busy_msg();
        on_reset_toolbar_actions();
        table_.update_ws_sampling_stats_in_mini_hist();
        Q_EMIT load_finished(success);
    };
    try {
        // A cancel the user asked for is told by the progress strip, not by a box to dismiss.
        notifier().notify_thread_result(&load_thread, {.force_status_bar = cancelled});
        if (success) {
            const auto df = wsm->ws() ? wsm->ws()->df() : nullptr;
            if (df && df->row_count() > 0 && df->column_count() > 0) {
                _update_data_tab_with_loaded_data();
                _run_initial_step_list();
            }
            _check_to_load_from_original_source();
            // Only a loaded replacement or copy answers; a failed one stays beside the old page.
            _send_replace_finished_signal(success);
            // The worker's figures now count this worksheet's process and its data.
            _start_refresh_node_memory_stat_thread();
            keep_heart_beat_on = true;
            _start_node_heart_beat_thread();
        }
    } catch (...) {
        final_block();
        throw;
    }
    final_block();
}

void WorksheetPage::_update_data_tab_with_loaded_data() {
    // The state stays as the load has it until its end handler is done (see load()).
    table_.clear_selection();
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
    // Replaying what the file holds changes nothing: no autosave, no modified mark. Work kept
    // from a run that did not end cleanly is saved nowhere else, so it stays marked unsaved.
    const bool recovered = opened_from_recovered_();
    if (!recorded.isEmpty())
        _run_step_list(recorded, {.reset_steps = true, .trigger_auto_save = recovered});
    else if (recovered)
        ws_changed();
}

bool WorksheetPage::opened_from_recovered_() const {
    const auto* file = dynamic_cast<const quorvancore::LocalFileConnConf*>(saver_.saved_to().get());
    return file && QFileInfo(file->file_path).absolutePath() ==
                       QFileInfo(quorvancore::CoreDef::RECOVERED_PATH()).absoluteFilePath();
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
    table_._update_grid_model();
    table_.restore_column_widths();
    const int reselected = table_.select_previously_selected_columns();
    if (reselected >= 1) {
        table_._handle_column_selection();
        if (reselected == 1)
            table_.display_col_stats();
    }
}

void WorksheetPage::set_ready(bool is_ready) {
    set_state(is_ready ? TabState::READY : TabState::PROCESSING);
    set_actions_enabled(is_ready, QList<TabCommand>{CLOUD_WORKER_CONFIG, ACTIVITY});
    table_.set_ready(is_ready);
    if (is_ready)
        hide_tab_is_busy_msg();
}

void WorksheetPage::hold_for_code_tab(bool held) {
    if (held)
        runner_.begin(WorksheetPageRunner::Work::CODE_TAB);
    else
        runner_.end(WorksheetPageRunner::Work::CODE_TAB);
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
            {.title = QStringLiteral("Worker only step")});
        if (options.on_desktop_end)
            options.on_desktop_end(false);
        return;
    }
    if (!options.is_undo_redo)
        clear_undo_history();
    _mark_data_tab_name_changed();
    // The grid is rebuilt after the run: keep its widths and selection for it.
    table_.store_column_widths();
    table_.save_selected_columns();
    clear_col_stats_cache();
    table_._refresh_mini_hist_state();
    const QString what = QStringLiteral("Worksheet is busy..");
    if (!node_only) {
        logger().debug(QStringLiteral("Does not have node only step. Running local only"));
        auto job = std::make_unique<StepThread>(
            this, wsm, step_list, options.success_msg, QString(),
            StepThreadOptions{.reset_steps = options.reset_steps,
                              .trigger_auto_save = options.trigger_auto_save,
                              .cancel = begin_desktop_work_(what)});
        runner_.begin(WorksheetPageRunner::Work::LOCAL_RUN);
        const StepThread* started = job.get();
        if (options.on_desktop_end)
            desktop_run_ends_.insert(started, options.on_desktop_end);
        try {
            thread_manager->start(
                std::move(job), [this](StepThread& j) { _run_step_finished(j); }, false);
        } catch (...) {
            desktop_run_ends_.remove(started);
            runner_.cancel_local_run();
            end_desktop_work_(false);
            throw;
        }
    } else if (options.on_desktop_end) {
        options.on_desktop_end(false);
    }
    if (wsm->node()) {
        logger().debug(QStringLiteral("Has node, syncing step. Has node only step:") +
                       (node_only ? QStringLiteral("True") : QStringLiteral("False")));
        begin_worker_work_(what);
        // A job that has ended but whose end is not handled yet takes no new start: its end
        // handler passes what is still queued on to the next job.
        try {
            if (StepOnNodeThread* running = runner_.worker_job()) {
                running->hand_over(step_list, options.reset_steps, node_only);
            } else {
                auto job = std::make_unique<StepOnNodeThread>(
                    this, wsm, options.success_msg,
                    QStringLiteral("Could not run steps on Worker."));
                job->hand_over(step_list, options.reset_steps, node_only);
                start_step_node_thread_(std::move(job));
            }
        } catch (...) {
            // A running job still shows; nothing new was started otherwise.
            if (!runner_.worker_job())
                end_worker_work_(false);
            throw;
        }
    }
}

void WorksheetPage::_reset_col_view_stat_if_needed(const QList<StepPtr>& step_list) {
    // Steps that can rebuild the columns: the old view positions would not fit them.
    for (const StepPtr& s : step_list) {
        if (s && s->step_type.decl().rebuilds_columns) {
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

void WorksheetPage::start_step_node_thread_(std::unique_ptr<StepOnNodeThread> job) {
    runner_.begin_worker_run(thread_manager->start(
        std::move(job), [this](StepOnNodeThread& j) { _run_step_node_finished(j); }, false));
}

void WorksheetPage::_run_step_finished(StepThread& step_thread) {
    StepThread::trim_freed_memory_later();
    if (state() == TabState::DELETED)
        return;
    runner_.end(WorksheetPageRunner::Work::LOCAL_RUN);
    const auto& results = step_thread.op_result_list();
    const bool cancelled =
        results && std::any_of(results->cbegin(), results->cend(), [](const OPResult& r) {
            return r.error() && r.msg == QLatin1String("Cancelled");
        });
    end_desktop_work_(cancelled);
    _reset_col_view_stat_if_needed(step_thread.step_list());
    _update_tab();
    const bool failed = results && std::any_of(results->cbegin(), results->cend(),
                                               [](const OPResult& r) { return !r.success(); });
    _display_step_op_result(step_thread.op_result_list());
    // A failed or cancelled run left the worksheet as it was: nothing to autosave or mark.
    const bool auto_save =
        !failed && step_thread.trigger_auto_save() && !step_thread.step_list().isEmpty();
    ws_changed(auto_save);
    if (const auto told = desktop_run_ends_.take(&step_thread))
        told(cancelled);
    _handle_future_actions();
    table_.update_ws_sampling_stats_in_mini_hist();
    Q_EMIT step_run_finished();
}

void WorksheetPage::_run_step_node_finished(StepOnNodeThread& step_node_thread) {
    runner_.worker_job_ended(&step_node_thread);
    if (state() == TabState::DELETED)
        return;
    // Steps handed over while the job was ending still go to the worker, in a new job.
    StepOnNodeThread::Pending pending = step_node_thread.take_pending();
    if (!pending.empty()) {
        auto job = std::make_unique<StepOnNodeThread>(this, wsm, step_node_thread.success_msg,
                                                      step_node_thread.error_msg);
        job->hand_over(pending.steps, pending.reset_steps, pending.has_node_only_step);
        start_step_node_thread_(std::move(job));
    }
    const OPResult& outcome = step_node_thread.op_result();
    const bool cancelled = outcome.error() && outcome.msg == QLatin1String("Cancelled");
    if (pending.empty())
        end_worker_work_(cancelled);
    else
        strip_cancelled_ = strip_cancelled_ || cancelled;
    // A cancel the user asked for is told by the progress strip, not by a box to dismiss.
    if (OPResult told = outcome; cancelled)
        notifier().notify_op_result(told, {.force_status_bar = true, .log_errors = false});
    else
        notifier().notify_thread_result(&step_node_thread);
    Q_EMIT node_steps_finished(step_node_thread.success());
    // The figures are shown by a ready page only: after the worker's run has ended.
    if (!step_node_thread.success()) {
        runner_.end(WorksheetPageRunner::Work::WORKER_RUN);
        table_.update_ws_sampling_stats_in_mini_hist();
        return;
    }
    if (step_node_thread.has_node_only_step()) {
        logger().debug(QStringLiteral("Has node only step, checking ws state to sync df"));
        auto job = std::make_unique<GetWSStateThread>(
            this, wsm,
            GetWSStateThreadOptions{.prev_req_had_node_only_step = true,
                                    .refresh_df_when_ready = true},
            QString(), QStringLiteral("Could not get worksheet state from Worker"));
        runner_.begin(WorksheetPageRunner::Work::WORKER_SYNC);
        thread_manager->start(std::move(job),
                              [this](GetWSStateThread& j) { _get_ws_state_finished(j); });
    } else {
        runner_.end(WorksheetPageRunner::Work::WORKER_RUN);
        table_.update_ws_sampling_stats_in_mini_hist();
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
            // The worker's issues are the failures of the steps it ran on its own.
            worker_run_failed_ = prev && !job.async_op_issue_list().isEmpty();
            _start_get_df_thread(prev, msg);
        } else {
            runner_.end(WorksheetPageRunner::Work::WORKER_SYNC);
            if (!job.async_op_issue_list().isEmpty())
                intro = QStringLiteral("Worker had the below issues during data export operation:");
            else
                // The job's own words: the worker's answer is only the label of its state reply.
                notifier().notify_op_result(OPResult({.success = true, .msg = job.success_msg}),
                                            {.force_popup = true});
        }
    } else {
        runner_.end(WorksheetPageRunner::Work::WORKER_SYNC);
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
    auto job = std::make_unique<GetDFThread>(
        this, wsm, o, success_msg, QStringLiteral("Could not load data frame from Worker"));
    thread_manager->start(std::move(job), [this](GetDFThread& j) { _get_df_finished(j); });
}

void WorksheetPage::_get_df_finished(GetDFThread& job) {
    // Worker-only steps that failed left the worksheet as it was, as a failed desktop run does.
    const bool run_failed = std::exchange(worker_run_failed_, false);
    runner_.end(WorksheetPageRunner::Work::WORKER_SYNC);
    notifier().notify_thread_result(&job, {.force_status_bar = true});
    if (job.success()) {
        _update_tab();
        wsm->add_sys_log_success(QStringLiteral("Finished running step on Worker"));
        ws_changed(!run_failed);
        if (job.prev_req_had_node_only_step().value_or(false)) {
            wsm->reset_col_view_stat_list();
            // No desktop run ends after a worker-only one: what waits for a run is done here.
            _handle_future_actions();
        }
    }
    // A failed fetch still shows the figures the worksheet holds now.
    table_.update_ws_sampling_stats_in_mini_hist();
}

void WorksheetPage::_display_step_op_result(const std::optional<QList<OPResult>>& op_result_list) {
    if (!op_result_list)
        return;
    if (op_result_list->size() == 1) {
        OPResult first = op_result_list->first();
        // A cancel the user asked for is told by the progress strip, not by a box to dismiss.
        const bool cancelled = first.error() && first.msg == QLatin1String("Cancelled");
        notifier().notify_op_result(first, {.force_status_bar = cancelled,
                                            .log_errors = !cancelled,
                                            .log_context = QStringLiteral("Run steps")});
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
    if (state() == TabState::DELETED || runner_.desktop_busy())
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

} // namespace quorvan
