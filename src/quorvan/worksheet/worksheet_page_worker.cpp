// SPDX-License-Identifier: GPL-3.0-or-later
// What the data-preparation commands that need a worker ask first: going online, a worker for
// the worksheet, and the upload of a desktop worksheet's data to a worker of the user's choice.
#include "worksheet/worksheet_page.h"

#include "cloud/cloud_fleet_mgr.h"
#include "dialogs/dialogs_upload.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/data/sampling.h"
#include "sdk/data/steps.h"
#include "sdk/data/ws.h"
#include "sdk/data/wsm.h"
#include "sdk/sources/conn_conf.h"

namespace quorvan {

namespace {

QString source_text_of(const quorvancore::ConnConf& conf) {
    if (const auto* file = conf.as<quorvancore::LocalFileConnConf>())
        return file->file_path;
    return QStringLiteral("In-memory data");
}

} // namespace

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

void WorksheetPage::start_cloud_worker_config_task(CloudWorkerConfigTask task) {
    CloudAppManager& mgr = cloud_fleet_mgr();
    if (!mgr.verify_wn_is_active())
        return;
    if (task != CloudWorkerConfigTask::UPLOAD_TO_CLOUD)
        throw quorvancore::NotImplementedError(
            QStringLiteral("Only the upload to a Worker can be configured from here"));
    if (node)
        mgr.refresh_node_system_stat(node);
    QList<quorvancore::CloudNodePtr> ready_nodes;
    for (const quorvancore::CloudRegionPtr& region : mgr.get_region_list())
        for (const quorvancore::CloudNodePtr& candidate : mgr.get_node_list(region))
            if (candidate && candidate->ready())
                ready_nodes << candidate;
    const std::shared_ptr<quorvancore::ConnConf> source = _original_conn_conf()->clone();
    const bool in_memory = source->conn_type() == quorvancore::QVNConn::IN_MEMORY;
    UploadToWorkerDialog dialog(
        tab_widget ? tab_widget.data() : main_window_(), source_text_of(*source),
        in_memory ? QStringLiteral(":/rc/img/explorer_types/in_memory.png")
                  : QStringLiteral(":/rc/img/explorer_types/local_file.png"),
        ready_nodes);
    if (!dialog.exec())
        return;
    const quorvancore::CloudNodePtr target = dialog.get_selected_node();
    if (!target)
        return;
    QList<quorvancore::StepPtr> existing_steps;
    for (const quorvancore::StepPtr& step : wsm->ws()->step_list())
        if (step && step->step_type != quorvancore::StepType::LOAD)
            existing_steps << step;
    const auto options = sample_options();
    notifier().show_status_bar(QStringLiteral("Uploading file to Worker..."));
    auto* job = new ReconfigureWorksheetThread(
        this, source, options ? options->clone() : std::make_shared<quorvancore::SampleOptions>(),
        tab_id, tab_name(), true, {.node = target, .existing_steps = existing_steps},
        QStringLiteral("Completed reconfiguring worker."),
        QStringLiteral("Could not reconfigure worker. Is your Worker ready? Please consider "
                       "resetting / rebooting if the problem persists."));
    thread_manager->start(
        job, [](ReconfigureWorksheetThread& j) { notifier().notify_thread_result(&j); });
}

bool WorksheetPage::_ensure_worker_for_command() {
    if (!cloud_fleet_mgr().verify_wn_is_active())
        return false;
    if (node)
        return true;
    if (ask_for_uploading_file_to_cloud_node())
        start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
    return false;
}

} // namespace quorvan
