// SPDX-License-Identifier: GPL-3.0-or-later
// Deploying a worksheet: the checks before the deploy dialog, the flow of the worksheets it
// joins, the code-export job on the worker, and what its outcome opens or deploys.
#include "worksheet/worksheet_page_saver.h"

#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_runner.h"

#include "cloud/cloud_fleet_mgr.h"
#include "deploy/deployment.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/util.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_misc.h"

#include <QCheckBox>
#include <QLineEdit>

#include <algorithm>

namespace quorvan {

using quorvancore::WorksheetManagerPtr;

namespace {

// Shared by three stops in dag_flow_of: too deep a chain, too many expansions, and a worksheet
// found again on its own path.
const QString kLoopMsg =
    QStringLiteral("Infinite loop detected. Did you join worksheets recursively?");
constexpr int kMaxDagDepth = 500;
// A flow expands shared upstream worksheets once per path, so a wide acyclic graph can still
// grow without end; past this many expansions the builder gives up rather than hang the window.
constexpr int kMaxDagCalls = 100000;

// The worksheet uuids on the join path being expanded, and the expansions made so far.
struct DagWalk {
    // Grows on entering a worksheet and shrinks on leaving it, so it holds the current path only,
    // while calls keeps rising over the whole walk.
    QStringList path;
    int calls = 0;
};

// Builds the flow text depth first: the flows of the joined worksheets come out before the
// worksheet's own uuid, so upstream stands on the left. An empty result means that the worksheet
// takes no part, and the caller drops it.
QString dag_flow_of(const QList<WorksheetManagerPtr>& wsm_list, const QString& ws_uuid, bool parent,
                    int iter_count, DagWalk& walk) {
    // The root may be at depth 0 and its chain may reach depth 500; depth 501 throws. Likewise the
    // 100,000th expansion still runs and the next one throws. Calls that turn out empty are
    // counted too.
    if (iter_count > kMaxDagDepth || ++walk.calls > kMaxDagCalls)
        throw quorvancore::SystemError(kLoopMsg);
    WorksheetManagerPtr this_wsm;
    for (const WorksheetManagerPtr& candidate : wsm_list)
        if (candidate && candidate->ws() && candidate->ws()->ws_uuid == ws_uuid) {
            this_wsm = candidate;
            break;
        }
    // A join to a worksheet that isn't in the list is left out of the flow without an error.
    if (!this_wsm)
        return {};
    const auto ws = this_wsm->ws();
    // A joined worksheet needs a recorded export, while the root is kept without one. Leaving a
    // worksheet out here also leaves out everything upstream of it, since its steps are not
    // visited.
    if (!parent && !ws->export_data_step)
        return {};
    // A worksheet met again on its own join path is a cycle: it would expand for ever.
    if (walk.path.contains(ws_uuid))
        throw quorvancore::SystemError(kLoopMsg);
    walk.path << ws_uuid;
    QString joins_flow;
    for (const quorvancore::StepPtr& step : ws->step_list()) {
        // Other steps don't affect the flow, and neither does a join whose parameters name no
        // right-hand worksheet.
        if (!step || step->step_type != quorvancore::StepType::JOIN ||
            !step->step_params.contains(quorvancore::StepParam::RIGHT_WS_UUID))
            continue;
        const QVariant right = step->step_params.value(quorvancore::StepParam::RIGHT_WS_UUID);
        // toString would quietly turn a number, say, into text that matches no worksheet, and the
        // join would vanish from the flow. The type is therefore checked first.
        if (right.typeId() != QMetaType::QString)
            throw quorvancore::TypeError(
                QStringLiteral("The joined worksheet of a join step is not named by a text"));
        const QString child_flow =
            dag_flow_of(wsm_list, right.toString(), false, iter_count + 1, walk);
        if (child_flow.isEmpty())
            continue;
        joins_flow =
            joins_flow.isEmpty() ? child_flow : joins_flow + QStringLiteral(", ") + child_flow;
    }
    // Takes this worksheet off the path again. Without it, two branches that share an upstream
    // worksheet would look like a cycle when the second one reached it.
    walk.path.removeLast();
    // A comma anywhere in the text brings brackets, even when it comes from deeper down. If A
    // joins B and C the result is "[B, C] >> A". If A joins only B, and B joins D and E, it is
    // "[[D, E] >> B] >> A".
    if (joins_flow.contains(QLatin1Char(',')))
        joins_flow = QStringLiteral("[") + joins_flow + QStringLiteral("]");
    if (joins_flow.isEmpty())
        return ws_uuid;
    return joins_flow + QStringLiteral(" >> ") + ws_uuid;
}

// The folder part of a worker path: up to its last "/", without trailing "/".
QString folder_of(const QString& path) {
    // "/home/x/a.py" gives "/home/x", "x//a.py" gives "x", and "/a.py" gives "/". A bare "a.py"
    // has no folder and gives an empty string.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    QString folder = path.left(slash);
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

} // namespace

QString WorksheetSaver::_generate_dag_flow(const QList<WorksheetManagerPtr>& wsm_list,
                                           const QString& ws_uuid, bool parent, int iter_count) {
    // Every call starts with a new walk, so a path left unfinished by a thrown error can't reach
    // the next call.
    DagWalk walk;
    return dag_flow_of(wsm_list, ws_uuid, parent, iter_count, walk);
}

std::pair<QList<WorksheetManagerPtr>, QString>
WorksheetSaver::_get_final_dag_flow_details(const QList<WorksheetManagerPtr>& active_wsm_list,
                                            const QString& dag_flow_with_uuids) {
    // Brackets and spaces go and arrows become commas, which leaves the uuids in flow order. "[D
    // >> B, D >> C] >> A" becomes "D,B,D,C,A".
    QString clean = dag_flow_with_uuids;
    clean.remove(QLatin1Char('['));
    clean.remove(QLatin1Char(']'));
    clean.replace(QStringLiteral(">>"), QStringLiteral(","));
    clean.remove(QLatin1Char(' '));
    QString dag_flow = dag_flow_with_uuids;
    QList<WorksheetManagerPtr> wsm_list_to_generate_code_for;
    for (const QString& element : clean.split(QLatin1Char(','))) {
        const QString dag_uuid = element.trimmed();
        for (const WorksheetManagerPtr& candidate : active_wsm_list) {
            if (!candidate || !candidate->ws() || candidate->ws()->ws_uuid != dag_uuid)
                continue;
            // Replaces each occurrence of the uuid at once, so when the same uuid comes up again
            // in the list there is nothing left to replace.
            dag_flow.replace(dag_uuid, candidate->get_code_friendly_ws_name());
            // The first appearance fixes a worksheet's position. From "D,B,D,C,A" the list is D,
            // B, C, A, so a shared upstream worksheet is listed once and ahead of those that need
            // it.
            if (!wsm_list_to_generate_code_for.contains(candidate))
                wsm_list_to_generate_code_for << candidate;
        }
    }
    return {wsm_list_to_generate_code_for, dag_flow};
}

// The page's worksheet is the root of the walk, and it must exist. The flow is first built with
// uuids and only then given readable names, because the uuid is what ties each part of the text to
// its worksheet.
std::pair<QList<WorksheetManagerPtr>, QString> WorksheetSaver::_generate_dagflow_details() {
    const QList<WorksheetManagerPtr> active_wsm_list = app_status_glbl().get_active_wsm_list();
    const QString dag_flow_with_uuids =
        _generate_dag_flow(active_wsm_list, page_.wsm->ws()->ws_uuid);
    logger().debug(QStringLiteral("Generated dependency graph with uuids: ") + dag_flow_with_uuids);
    auto result = _get_final_dag_flow_details(active_wsm_list, dag_flow_with_uuids);
    logger().debug(QStringLiteral("Final dependency graph: ") + result.second);
    return result;
}

// Each check returns early, and nothing is begun until the dialog has been accepted. The job's
// outcome arrives later in _on_export_code_finished.
void WorksheetSaver::on_ws_deploy() {
    if (!host_._ws_ready_check())
        return;
    if (!host_.cloud_fleet_mgr().verify_wn_is_active())
        return;
    const auto offer_upload = [this] {
        if (host_.ask_for_uploading_file_to_cloud_node())
            host_.start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
    };
    // Without a worker node there is nowhere to export the code, so the upload is offered instead.
    // This attempt ends either way, and the user deploys again afterwards.
    if (!host_.page_node()) {
        offer_upload();
        return;
    }
    // Two snippets with one name but different code can't both stand under that name in the
    // exported code, so the user is asked to rename before going on.
    const QStringList snippets =
        quorvancore::DataPrepC::get_duplicate_snippets(page_.wsm->ws()->step_list());
    if (!snippets.isEmpty()) {
        const QString first = snippets.first();
        host_.page_alert_box().error(
            QStringLiteral("Your steps include the following snippet(s) with different code, but "
                           "with the same name:\n\n%1\n\nPlease rename, e.g. %2() to my_%2()")
                .arg(snippets.join(QLatin1Char(',')), first),
            {.title = QStringLiteral("Duplicate snippets"), .user_error = true});
        return;
    }
    // Stays AUTO unless the page has an engine configuration that names a type.
    quorvancore::QVNEng engine = quorvancore::QVNEng::AUTO;
    const std::shared_ptr<quorvancore::EngConf> eng_conf = host_.page_eng_conf();
    if (eng_conf && eng_conf->eng_type)
        engine = *eng_conf->eng_type;
    // Runs before the dialog because the dialog shows the flow. A join cycle throws here, so the
    // dialog doesn't open.
    auto [wsm_list, dag_flow] = _generate_dagflow_details();
    WSDeployDialog dialog(host_.main_window_(), page_.wsm, page_.wsm->get_code_friendly_ws_name(),
                          dag_flow, engine);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // This name is used again after the job: _display_exported_code looks for a file called after
    // it, and a workflow is deployed with it as its key.
    const QString export_name = quorvancore::PythonModuleNameValidator::get_clean_module_name(
        dialog.entered_deployment_name(), QStringLiteral("code_export"));
    const auto [template_name, is_workflow] = dialog.get_selected_template();
    const bool view_code = dialog.view_exported_code();
    const bool save_credentials = dialog.save_cloud_credentials();
    // The dialog's nested loop may have run the page's other events meanwhile.
    if (!host_.page_node()) {
        offer_upload();
        return;
    }
    std::optional<QString> flow;
    // For a workflow the dialog's flow replaces the generated one, but its worksheet list does so
    // only when it isn't empty. Any other template exports the page's own worksheet alone, and
    // flow stays unset.
    if (is_workflow) {
        flow = dialog.final_dag_flow;
        if (dialog.final_wsm_list && !dialog.final_wsm_list->isEmpty())
            wsm_list = *dialog.final_wsm_list;
    } else {
        wsm_list = {page_.wsm};
    }
    auto job = std::make_unique<ExportCodeThread>(
        host_.main_window_(), page_.wsm, wsm_list, template_name, export_name,
        ExportCodeThreadOptions{
            .dag_flow = flow,
            .schedule_start_date_ts = dialog.get_selected_schedule_start_date_ts(),
            .schedule_interval = dialog.get_selected_schedule_interval(),
            .workflow_deployment_region = dialog.selected_region(),
            .workflow_deployment_service_key = dialog.selected_workflow_service_key(),
            .view_exported_code_after_complete = view_code,
            .save_cloud_credentials = save_credentials},
        QStringLiteral("Code export completed."), QStringLiteral("Could not export code."));
    // The matching end is the first thing _on_export_code_finished does, whether the export
    // succeeded or not.
    host_.page_runner().begin(WorksheetPageRunner::Work::COMMAND);
    host_.page_jobs().start(std::move(job),
                            [this](ExportCodeThread& j) { _on_export_code_finished(j); });
}

// Closes the work, shows the code if that was asked for, and then either starts a workflow
// deployment or reports the outcome. When a deployment starts, the export's own message is
// skipped.
void WorksheetSaver::_on_export_code_finished(ExportCodeThread& export_code_thread) {
    host_.page_runner().end(WorksheetPageRunner::Work::COMMAND);
    const ExportCodeThreadOptions& options = export_code_thread.options();
    if (export_code_thread.success()) {
        _display_exported_code(export_code_thread);
        const quorvancore::K8sRegionPtr& region = options.workflow_deployment_region;
        const std::optional<QString>& key = options.workflow_deployment_service_key;
        // A deployment needs a workflow export, a region, a service key that isn't empty and at
        // least one file. If any is missing, the export is reported as an ordinary one.
        if (export_code_thread.has_airflow_export() && region && key && !key->isEmpty() &&
            !export_code_thread.result_file_list().isEmpty()) {
            // The first file's folder stands for the whole workflow: "/home/x/wf/flow.py" gives
            // "/home/x/wf".
            _start_workflow_deployment(region, *key, export_code_thread.export_name(),
                                       folder_of(export_code_thread.result_file_list().first()));
            return;
        }
    }
    // Where the code was to be shown, the outcome goes to the status bar, failed or not.
    const bool on_status_bar = options.view_exported_code_after_complete;
    WorksheetPage::notifier().notify_thread_result(
        &export_code_thread, {.force_popup = !on_status_bar, .force_status_bar = on_status_bar});
}

// Opens one page for each folder that received files, not one for each file.
void WorksheetSaver::_display_exported_code(const ExportCodeThread& export_code_thread) {
    if (!export_code_thread.options().view_exported_code_after_complete)
        return;
    const QStringList& files = export_code_thread.result_file_list();
    const QString name = export_code_thread.export_name();
    const auto file_name = [](const QString& path) { return path.mid(path.lastIndexOf('/') + 1); };
    QStringList handled;
    // Walks from the end, so i is the last file of its folder when that folder first comes up. The
    // fallback search below can therefore start at i and still see all the folder's files.
    for (qsizetype i = files.size() - 1; i >= 0; --i) {
        const QString folder = folder_of(files[i]);
        if (handled.contains(folder))
            continue;
        handled << folder;
        // The folder's script: the export's own file, else its last file that is not the
        // package's empty __init__.py (a module folder ends with it).
        QString shown;
        // There is no break, so if both the .py and the .ipynb are listed, the later one is shown.
        for (const QString& other : files) {
            const QString base = file_name(other);
            if (folder_of(other) == folder &&
                (base == name + QStringLiteral(".py") || base == name + QStringLiteral(".ipynb")))
                shown = other;
        }
        // Every listed path that begins with the folder's text counts, a sub-folder's or a
        // like-named sibling's too.
        const auto count = std::count_if(files.cbegin(), files.cend(), [&](const QString& other) {
            return other.startsWith(folder);
        });
        for (qsizetype j = i; shown.isEmpty() && j >= 0; --j)
            if (folder_of(files[j]) == folder &&
                file_name(files[j]) != QLatin1String("__init__.py"))
                shown = files[j];
        // A folder holding nothing but __init__.py still opens that file. The simple view is used
        // only when a single path counts: "/m/a.py" with "/m/__init__.py" makes two, so a.py opens
        // in the full view.
        _on_open_worker_file_with_notebook(shown.isEmpty() ? files[i] : shown, count <= 1);
    }
}

void WorksheetSaver::_on_open_worker_file_with_notebook(const QString& path, bool use_simple_mode) {
    // With no worker there is no notebook server to open the file on, so the call does nothing.
    const quorvancore::CloudNodePtr worker = page_.wsm ? page_.wsm->node() : nullptr;
    if (!worker)
        return;
    const QString home = QStringLiteral("/home/ubuntu/");
    QString relative = path;
    // The address is relative to the home folder: "/home/ubuntu/wf/a.py" becomes
    // "lab/tree/wf/a.py", or "doc/tree/wf/a.py" in simple mode. A path that starts elsewhere is
    // kept whole.
    if (relative.startsWith(home))
        relative.remove(home);
    const QString suffix = (use_simple_mode ? QStringLiteral("doc") : QStringLiteral("lab")) +
                           QStringLiteral("/tree/") + relative;
    const QString worker_name = worker->name();
    app_status_glbl().signals_->on_open_ext_svc_web_page(
        QStringLiteral("jupyter_lab"),
        TabNameHelper::shorten_node_name(worker_name) + QStringLiteral(" nb"),
        {.node = worker,
         .url_suffix = suffix,
         .tool_tip = QStringLiteral("jupyter notebook on ") + worker_name});
}

void WorksheetSaver::_start_workflow_deployment(const quorvancore::K8sRegionPtr& region,
                                                const QString& workflow_service_key,
                                                const QString& workflow_key,
                                                const QString& workflow_files_dir_path) {
    // The caller has already tested the region, so this guards the precondition against a new
    // caller.
    if (!region)
        throw quorvancore::AssertionError(QStringLiteral("A workflow needs a Kubernetes region"));
    // The deployer is given the host's chosen parent rather than being held by the saver, which
    // keeps no pointer to it once it has started.
    WorkflowFilesDeployer::create(host_.workflow_deployer_parent(), region, workflow_service_key,
                                  workflow_key, workflow_files_dir_path, host_.page_node())
        ->start_deployment();
}

} // namespace quorvan
