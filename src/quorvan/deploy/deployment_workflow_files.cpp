// SPDX-License-Identifier: GPL-3.0-or-later
#include "deploy/deployment.h"

#include "feedback/notifier.h"
#include "platform/log_manager.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/workflow_dply_mgr.h"

#include <QCoreApplication>

namespace quorvan {

using quorvancore::OPResult;

// Sends workflow files to a Kubernetes region's workflow service in a background job and tells the
// user how it went. start_deployment builds the job, hands it to the thread manager and keeps its
// deployer alive through the finish callback. The job's _run then takes one of two routes:
// straight through the deploy manager when no node was given, or through a process started on the
// node. Either route gives an OPResult, which _run stores on the job and the callback passes to
// the notifier.
DeployWorkflowFilesThread::DeployWorkflowFilesThread(
    QObject* parent, quorvancore::K8sRegionPtr region_, const QString& workflow_service_key_,
    const QString& workflow_files_dir_path_, const QString& workflow_key_,
    quorvancore::CloudNodePtr node_, const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region(std::move(region_)),
      workflow_service_key(workflow_service_key_),
      workflow_files_dir_path(workflow_files_dir_path_), workflow_key(workflow_key_),
      node(std::move(node_)) {
    // The test reads the member, because the parameter was already moved from in the initializer
    // list. destination_dir_path dereferences the region without a check and relies on this throw.
    if (!region)
        throw quorvancore::TypeError(QStringLiteral("A workflow deployment needs a region"));
    console_client_ = std::make_shared<quorvancore::K8sConsoleClient>(region);
    workflow_deploy_mgr_ =
        quorvancore::WorkflowDeployMgrFactory::create_with_console_client(console_client_);
}

DeployWorkflowFilesThread::~DeployWorkflowFilesThread() = default;

// Lets go of the manager first, then of the console client it was created with. The local route
// dereferences the manager, so this belongs after the run.
void DeployWorkflowFilesThread::purge_payload() {
    workflow_deploy_mgr_.reset();
    console_client_.reset();
}

// Both routes use this path, so the target does not depend on the route taken. User "ana" with key
// "wf1" gives "ana/wf1".
QString DeployWorkflowFilesThread::destination_dir_path() const {
    return region->username() + QStringLiteral("/") + workflow_key;
}

void DeployWorkflowFilesThread::_run() {
    OPResult result =
        node ? _deploy_workflow_files_from_node() : _deploy_workflow_files_from_local();
    // Logging has to come before the result is stored, since storing moves it away and msg could
    // no longer be relied on.
    if (!result.success())
        logger().error(QStringLiteral("Error deploying message : op_result msg ") + result.msg);
    set_op_result(std::move(result));
}

OPResult DeployWorkflowFilesThread::_deploy_workflow_files_from_local() {
    return workflow_deploy_mgr_->deploy_workflow(workflow_service_key, destination_dir_path(),
                                                 workflow_files_dir_path);
}

OPResult DeployWorkflowFilesThread::_deploy_workflow_files_from_node() {
    quorvancore::DeployWorkflowRequest request;
    request.workflow_service_key = workflow_service_key;
    request.destination_dir_path = destination_dir_path();
    request.files_dir_path = workflow_files_dir_path;
    auto& api = quorvancore::api_manager_glbl();
    const quorvancore::CreateProcessResult started = api.create_process(node);
    // A failed start returns before the kill calls below, so those only meet a process that was
    // reported as started.
    if (!started.op_result.success())
        return started.op_result;
    // The process ends whatever the request gives, a thrown failure included.
    OPResult result;
    try {
        result = api.get_op_result(started.webs_client, request);
    } catch (...) {
        api.kill_process(node, started.process_id);
        throw;
    }
    api.kill_process(node, started.process_id);
    return result;
}

// ---------------------------------------------------------------------------------------------

WorkflowFilesDeployer::WorkflowFilesDeployer(QObject* parent_, quorvancore::K8sRegionPtr region_,
                                             const QString& workflow_service_key_,
                                             const QString& workflow_key_,
                                             const QString& workflow_files_dir_,
                                             quorvancore::CloudNodePtr node_)
    : parent(parent_), region(std::move(region_)), workflow_service_key(workflow_service_key_),
      workflow_key(workflow_key_), workflow_files_dir(workflow_files_dir_), node(std::move(node_)) {
}

std::shared_ptr<WorkflowFilesDeployer>
WorkflowFilesDeployer::create(QObject* parent, quorvancore::K8sRegionPtr region,
                              const QString& workflow_service_key, const QString& workflow_key,
                              const QString& workflow_files_dir, quorvancore::CloudNodePtr node) {
    return std::shared_ptr<WorkflowFilesDeployer>(
        new WorkflowFilesDeployer(parent, std::move(region), workflow_service_key, workflow_key,
                                  workflow_files_dir, std::move(node)));
}

void WorkflowFilesDeployer::start_deployment() {
    // The parent is tested when the deployment starts, not when the deployer is created, because
    // it is needed only now, as the job's parent.
    if (!parent)
        throw quorvancore::SystemError(QStringLiteral("QVNThread parent is none"));
    auto job = std::make_unique<DeployWorkflowFilesThread>(
        parent.data(), region, workflow_service_key, workflow_files_dir, workflow_key, node,
        SUCCESS_MSG, ERROR_MSG);
    // The callback holds the deployer until it has run; then lets it go from the event loop,
    // since its job manager must not end inside its own job's callback.
    auto holder = std::make_shared<std::shared_ptr<WorkflowFilesDeployer>>(shared_from_this());
    thread_manager.start(std::move(job), [holder](DeployWorkflowFilesThread& finished) {
        // The deployer owns the thread manager, which is given a callback that holds the deployer.
        // Moving the pointer out of the holder breaks that circle, and a repeated call would find
        // it empty and return.
        std::shared_ptr<WorkflowFilesDeployer> self = std::move(*holder);
        if (!self)
            return;
        self->_deploy_workflow_finished(finished);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self] {}, Qt::QueuedConnection);
    });
    notifier_glbl().show_status_bar(STARTED_MSG);
}

void WorkflowFilesDeployer::_deploy_workflow_finished(DeployWorkflowFilesThread& job) {
    notifier_glbl().notify_thread_result(&job, {.force_popup = true});
}

} // namespace quorvan
