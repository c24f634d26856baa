// SPDX-License-Identifier: GPL-3.0-or-later
// Undo and redo over the recorded steps, and the step editor's results.
#include "worksheet/worksheet_page.h"

#include "dialogs/step_editor_dialog.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/job_manager.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

namespace quorvan {

using quorvancore::StepPtr;
using quorvancore::StepType;

namespace {

QList<StepPtr> without_load_steps(const QList<StepPtr>& steps) {
    QList<StepPtr> out;
    for (const StepPtr& s : steps)
        if (s && !StepType::is_load_step(s->step_type))
            out << s;
    return out;
}

} // namespace

void WorksheetPage::on_undo() {
    if (!_ws_ready_check())
        return;
    const QList<StepPtr> steps = wsm->ws() ? wsm->ws()->step_list() : QList<StepPtr>{};
    if (steps.isEmpty()) {
        alert_box->error(QStringLiteral("No Steps found to undo."));
        return;
    }
    if (steps.size() == 1 && StepType::is_load_step(steps.first()->step_type)) {
        alert_box->error(QStringLiteral("Cannot undo first data loading step."),
                         {.user_error = true});
        return;
    }
    const QList<StepPtr> again = without_load_steps(steps.mid(0, steps.size() - 1));
    // Both refusals are behind us: only now do the lists change.
    undo_step_list.append(steps.last());
    table_.save_selected_columns();
    wsm->add_sys_log_success(QStringLiteral("Undo step requested, applying all steps from start"));
    _run_step_list(again, {.is_undo_redo = true, .reset_steps = true});
}

void WorksheetPage::on_redo() {
    if (!_ws_ready_check())
        return;
    if (undo_step_list.isEmpty()) {
        alert_box->error(QStringLiteral("No Steps found to redo."), {.user_error = true});
        return;
    }
    const StepPtr step = undo_step_list.takeLast();
    wsm->add_sys_log_success(QStringLiteral("Redo step requested"));
    _run_step(step, true);
}

void WorksheetPage::on_steps() {
    if (!_ws_ready_check())
        return;
    const QList<StepPtr> steps = wsm->ws() ? wsm->ws()->step_list() : QList<StepPtr>{};
    StepEditorDialog dialog(
        main_window_(), steps,
        {.on_ok = [this](StepEditorDialog& d) { _on_step_editor_dialog_ok(d); }, .tab_id = tab_id});
    dialog.exec();
}

void WorksheetPage::_on_step_editor_dialog_ok(StepEditorDialog& dialog) {
    if (dialog.load_step_changed) {
        auto options = sample_options();
        if (dialog.sample_options && (!options || !(*dialog.sample_options == *options)))
            options = dialog.sample_options;
        if (dialog.updated_step_list.isEmpty())
            return;
        const auto source = dialog.updated_step_list.first()
                                ->step_params.value(quorvancore::StepParam::CONN_CONF)
                                .value<std::shared_ptr<quorvancore::ConnConf>>();
        _start_reconfigure_worksheet_thread(source, options, dialog.load_step_new_node,
                                            dialog.updated_step_list.mid(1));
        return;
    }
    if (!dialog.change_made)
        return;
    wsm->add_sys_log_success(QStringLiteral("Steps changed, applying new steps again"));
    _run_step_list(without_load_steps(dialog.updated_step_list),
                   {.is_undo_redo = false, .reset_steps = true});
}

void WorksheetPage::_start_reconfigure_worksheet_thread(
    std::shared_ptr<quorvancore::ConnConf> new_conn_conf,
    std::shared_ptr<quorvancore::SampleOptions> new_sample_options,
    std::shared_ptr<quorvancore::CloudNode> new_node,
    const std::optional<QList<StepPtr>>& existing_steps, bool requires_cloud_upload,
    bool replicate_tab) {
    if (!new_conn_conf)
        throw quorvancore::ValueError(QStringLiteral("A connection is required to reopen"));
    // The worksheet's own source keeps its sampling until the new page has loaded: a failed
    // reopening must leave the old page's load step as it was.
    const auto* ws = wsm ? wsm->ws().get() : nullptr;
    if (new_conn_conf == conn_conf || (ws && new_conn_conf == ws->load_step_conn_conf()))
        new_conn_conf = new_conn_conf->clone();
    if (new_sample_options) {
        new_conn_conf->sampling_method = new_sample_options->sampling_method;
        new_conn_conf->sample_size_app = new_sample_options->sample_size_app;
        new_conn_conf->sample_size = new_sample_options->sample_size_worker;
    }
    if (requires_cloud_upload)
        notifier().show_status_bar(QStringLiteral("Uploading file to Worker..."));
    auto job = std::make_unique<ReconfigureWorksheetThread>(
        this, std::move(new_conn_conf), std::move(new_sample_options), tab_id, tab_name(),
        requires_cloud_upload,
        ReconfigureWorksheetThreadOptions{.node = std::move(new_node),
                                          .existing_steps =
                                              existing_steps.value_or(QList<StepPtr>{}),
                                          .replicate = replicate_tab},
        QStringLiteral("Completed reconfiguring worker."),
        QStringLiteral("Could not reconfigure worker. Is your Worker ready? Please consider "
                       "resetting / rebooting if the problem persists."));
    thread_manager->start(std::move(job), [this](ReconfigureWorksheetThread& j) {
        _reconfigure_worksheet_thread_finished(j);
    });
}

} // namespace quorvan
