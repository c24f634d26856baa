// SPDX-License-Identifier: GPL-3.0-or-later
// The page's link to its worker: the worker configuration dialog and what its answer leads to,
// the worker's services, the reload from the worker, and the commands that need a worker.
#include "worksheet/worksheet_page.h"

#include "cloud/cloud_fleet_mgr.h"
#include "dialogs/dialogs2_worker_config.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

namespace quorvan {

CloudAppManager& WorksheetPage::cloud_fleet_mgr() {
    if (CloudAppManager* mgr = CloudAppManagerFactory::find_singleton())
        return *mgr;
    return *CloudAppManagerFactory::create_singleton(main_window_());
}

void WorksheetPage::_start_refresh_node_memory_stat_thread() {
    if (wsm && wsm->node())
        cloud_fleet_mgr().refresh_node_system_stat(wsm->node());
}

bool WorksheetPage::ask_for_uploading_file_to_cloud_node() {
    return alert_box->question(
               QStringLiteral("This operation requires a Quorvan AI Worker.\n\nWould you like to "
                              "upload your data to a Worker?"),
               {.title = QStringLiteral("Worker required"),
                .buttons = AlertBox::Yes | AlertBox::No,
                .default_button = AlertBox::Yes,
                .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")}) ==
           AlertBox::Yes;
}

void WorksheetPage::_on_cloud_worker_config_clicked() {
    CloudWorkerConfigTask task = CloudWorkerConfigTask::DEFAULT;
    if (!node)
        task = _has_loadable_original_conn_conf() ? CloudWorkerConfigTask::LOAD_FROM_ORIGINAL_SOURCE
                                                  : CloudWorkerConfigTask::UPLOAD_TO_CLOUD;
    start_cloud_worker_config_task(task);
}

void WorksheetPage::start_cloud_worker_config_task(CloudWorkerConfigTask task) {
    if (!cloud_fleet_mgr().verify_wn_is_active())
        return;
    std::optional<int> process_id;
    if (wsm && wsm->webs_client())
        process_id = wsm->webs_client()->process_id();
    _start_refresh_node_memory_stat_thread();
    const auto options = sample_options();
    // The dialog edits copies; the page's own objects change only through a reopening.
    CloudWorkerConfigDialog dialog(
        tab_widget ? tab_widget.data() : main_window_(),
        [this](CloudWorkerConfigDialog& d) { _on_cloud_worker_config_ok(d); }, tab_id,
        _original_conn_conf()->clone(),
        options ? options->clone() : std::make_shared<quorvancore::SampleOptions>(), task,
        wsm ? wsm->node() : nullptr, process_id);
    cloud_worker_config_dialogs = &dialog;
    dialog.exec();
    cloud_worker_config_dialogs = nullptr;
}

void WorksheetPage::_on_cloud_worker_config_ok(
    CloudWorkerConfigDialog& cloud_worker_config_dialogs) {
    const QString action = cloud_worker_config_dialogs.action_requested;
    const QList<std::pair<QString, void (WorksheetPage::*)()>> services = {
        {QStringLiteral("reload"), &WorksheetPage::_on_cloud_reload},
        {QStringLiteral("notebook"), &WorksheetPage::_on_notebook},
        {QStringLiteral("plot"), &WorksheetPage::on_plot},
        {QStringLiteral("sparkui"), &WorksheetPage::_on_sparkui},
        {QStringLiteral("daskui"), &WorksheetPage::_on_daskui},
        {QStringLiteral("streamlit"), &WorksheetPage::_on_streamlit},
        {QStringLiteral("vscode"), &WorksheetPage::_on_vscode},
        {QStringLiteral("mlflow"), &WorksheetPage::_on_mlflow},
        {QStringLiteral("terminal"), &WorksheetPage::_on_terminal}};
    for (const auto& [word, handler] : services)
        if (action == word) {
            (this->*handler)();
            return;
        }
    bool replicate_tab = false;
    if (action == QStringLiteral("replicate"))
        replicate_tab = true;
    else if (!action.isEmpty())
        throw quorvancore::ValueError(QStringLiteral("Unknown worker action '%1'").arg(action));
    _apply_worker_choice_(cloud_worker_config_dialogs.get_selected_node(),
                          cloud_worker_config_dialogs.get_selected_sample_options(),
                          cloud_worker_config_dialogs.conn_conf, cloud_worker_config_dialogs.task,
                          replicate_tab);
}

void WorksheetPage::_apply_worker_choice_(const quorvancore::CloudNodePtr& selected,
                                          std::shared_ptr<quorvancore::SampleOptions> new_options,
                                          std::shared_ptr<quorvancore::ConnConf> new_conn_conf,
                                          CloudWorkerConfigTask task, bool replicate_tab) {
    quorvancore::CloudNodePtr target = node;
    bool node_changed = false;
    if (!node)
        node_changed = selected != nullptr;
    else if (selected)
        node_changed = node->instance_id() != selected->instance_id();
    // The list holds the registry's current objects: for the same worker too, its entry knows
    // where a restarted service now listens.
    if (selected)
        target = selected;

    const auto current_options = sample_options();
    const bool options_changed =
        !current_options || !new_options || !(*current_options == *new_options);
    const auto original = _original_conn_conf();
    const bool source_changed = !original || !new_conn_conf || !(*original == *new_conn_conf);
    if (!(options_changed || node_changed || source_changed || replicate_tab))
        return;
    bool requires_cloud_upload = task == CloudWorkerConfigTask::UPLOAD_TO_CLOUD;
    // Desktop data cannot be read by a worker: whatever the task, it goes up first.
    if (target && new_conn_conf &&
        (new_conn_conf->conn_type() == quorvancore::QVNConn::LOCAL_FILE ||
         new_conn_conf->conn_type() == quorvancore::QVNConn::IN_MEMORY))
        requires_cloud_upload = true;
    _reconfigure_worksheet(target, std::move(new_options), std::move(new_conn_conf),
                           requires_cloud_upload, replicate_tab);
}

std::optional<QList<quorvancore::StepPtr>> WorksheetPage::_get_existing_steps() const {
    if (!wsm || !wsm->ws())
        return std::nullopt;
    const QList<quorvancore::StepPtr> steps = wsm->ws()->step_list();
    if (steps.size() <= 1 || !steps.first() ||
        steps.first()->step_type != quorvancore::StepType::LOAD)
        return std::nullopt;
    return steps.mid(1);
}

void WorksheetPage::_reconfigure_worksheet(quorvancore::CloudNodePtr target,
                                           std::shared_ptr<quorvancore::SampleOptions> options,
                                           std::shared_ptr<quorvancore::ConnConf> source,
                                           bool requires_cloud_upload, bool replicate_tab) {
    const auto existing_steps = _get_existing_steps();
    // The sampling is written into the connection: never into the worksheet's own one.
    if (!source)
        source = _original_conn_conf()->clone();
    _start_reconfigure_worksheet_thread(source, std::move(options), std::move(target),
                                        existing_steps, requires_cloud_upload, replicate_tab);
}

void WorksheetPage::_reconfigure_worksheet_thread_finished(ReconfigureWorksheetThread& thread) {
    notifier().notify_thread_result(&thread);
    // The reopened page takes this one's place while the box waits for its OK, and the keeper
    // then deletes this page: the box is the application's, and nothing of the page is used
    // once it is answered.
    if (thread.success() && thread.requires_cloud_upload())
        notifier().alert_box->information(
            QStringLiteral("Your data is uploaded to the Worker, and you can now use advanced "
                           "features that require a worker.\n\nNew file location on Worker: ") +
                thread.upload_worker_file_path().value_or(QString()),
            {.title = QStringLiteral("Upload completed"),
             .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
}

void WorksheetPage::_on_cloud_reload() {
    notifier().show_status_bar(QStringLiteral("Reloading fresh data from Worker"));
    runner_.begin(WorksheetPageRunner::Work::WORKER_SYNC);
    _start_get_df_thread(false, QStringLiteral("Reloading fresh data from Worker completed"));
}

void WorksheetPage::_start_activity_task(ColabTask task) {
    on_activity(task, true);
}

void WorksheetPage::open_worker_service_(
    void (CloudAppManager::*open)(const quorvancore::CloudNodePtr&)) {
    if (!node) {
        if (ask_for_uploading_file_to_cloud_node())
            start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        return;
    }
    (cloud_fleet_mgr().*open)(node);
}

void WorksheetPage::_on_notebook() {
    open_worker_service_(&CloudAppManager::notebook_node);
}
void WorksheetPage::_on_vscode() {
    open_worker_service_(&CloudAppManager::vscode_node);
}
void WorksheetPage::_on_streamlit() {
    open_worker_service_(&CloudAppManager::streamlit_node);
}
void WorksheetPage::_on_plot() {
    open_worker_service_(&CloudAppManager::plot_node);
}
void WorksheetPage::_on_sparkui() {
    open_worker_service_(&CloudAppManager::sparkui_node);
}
void WorksheetPage::_on_daskui() {
    open_worker_service_(&CloudAppManager::daskui_node);
}
void WorksheetPage::_on_mlflow() {
    open_worker_service_(&CloudAppManager::mlflow_node);
}
void WorksheetPage::_on_terminal() {
    open_worker_service_(&CloudAppManager::ssh_node);
}

void WorksheetPage::connect_worker_actions_() {
    const QList<std::pair<QString, std::function<void()>>> handlers = {
        {QStringLiteral("cloud_worker_config"), [this] { _on_cloud_worker_config_clicked(); }},
        {QStringLiteral("refresh_from_cloud"), [this] { _on_cloud_reload(); }},
        {QStringLiteral("jupyter_lab_worker_menu"), [this] { _on_notebook(); }},
        {QStringLiteral("vscode_worker_menu"), [this] { _on_vscode(); }},
        {QStringLiteral("streamlit_worker_menu"), [this] { _on_streamlit(); }},
        {QStringLiteral("plot_worker_menu"), [this] { _on_plot(); }},
        {QStringLiteral("sparkui_worker_menu"), [this] { _on_sparkui(); }},
        {QStringLiteral("daskui_worker_menu"), [this] { _on_daskui(); }},
        {QStringLiteral("mlflow_worker_menu"), [this] { _on_mlflow(); }},
        {QStringLiteral("terminal_worker_menu"), [this] { _on_terminal(); }},
        {QStringLiteral("view_user_comments_only"),
         [this] { _start_activity_task(ColabTask::VIEW_COMMENTS); }},
        {QStringLiteral("view_system_activities_only"),
         [this] { _start_activity_task(ColabTask::VIEW_SYS_ALL_ACTIVITY); }},
        {QStringLiteral("view_system_activity_errors_only"),
         [this] { _start_activity_task(ColabTask::VIEW_SYS_ERR_ACTIVITY); }},
        {QStringLiteral("view_all_activity_popup"),
         [this] { _start_activity_task(ColabTask::VIEW_ALL); }},
        {QStringLiteral("deploy"), [this] { on_ws_deploy(); }}};
    using T = CloudWorkerConfigTask;
    const QList<std::pair<QString, T>> tasks = {
        {QStringLiteral("upload_to_cloud"), T::UPLOAD_TO_CLOUD},
        {QStringLiteral("load_from_original"), T::LOAD_FROM_ORIGINAL_SOURCE},
        {QStringLiteral("replicate"), T::REPLICATE},
        {QStringLiteral("change_data_source"), T::CHANGE_DATA_SOURCE},
        {QStringLiteral("change_sample_options"), T::CHANGE_SAMPLE_OPTIONS},
        {QStringLiteral("change_engine"), T::CHANGE_ENGINE},
        {QStringLiteral("change_node"), T::CHANGE_NODE},
        {QStringLiteral("view_node_details"), T::VIEW_NODE_DETAILS}};
    for (const auto& [name, handler] : handlers)
        replace_action_handler_(name, handler);
    for (const auto& [name, task] : tasks)
        replace_action_handler_(name, [this, t = task] { start_cloud_worker_config_task(t); });
}

bool WorksheetPage::ensure_worker_for_command_() {
    if (!cloud_fleet_mgr().verify_wn_is_active())
        return false;
    if (node)
        return true;
    if (ask_for_uploading_file_to_cloud_node())
        start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
    return false;
}

void WorksheetPage::_starting_long_running_node_task() {
    keep_heart_beat_on = false;
}

void WorksheetPage::_long_running_node_task_finished() {
    keep_heart_beat_on = true;
}

} // namespace quorvan
