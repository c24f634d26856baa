// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/cloud_fleet_mgr.h"

#include "cloud/fleet_jobs.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_conf.h"

#include <QTimer>

namespace quorvan {

using quorvancore::AssertionError;
using quorvancore::NotImplementedError;

// --- events ---

QMetaObject::Connection
CloudAppManagerEvents::connect_k8s_config_changed(QObject* context, std::function<void()> handler) {
    return connect(this, &CloudAppManagerEvents::_on_k8s_config_changed, context,
                   std::move(handler));
}
QMetaObject::Connection
CloudAppManagerEvents::connect_regions_changed(QObject* context, std::function<void()> handler) {
    return connect(this, &CloudAppManagerEvents::_on_regions_changed, context, std::move(handler));
}
QMetaObject::Connection CloudAppManagerEvents::connect_cloud_nodes_changed(
    QObject* context, std::function<void(const quorvancore::CloudRegionPtr&)> handler) {
    return connect(this, &CloudAppManagerEvents::_on_cloud_nodes_changed, context,
                   std::move(handler));
}
void CloudAppManagerEvents::disconnect_connection(const QMetaObject::Connection& connection) {
    if (connection)
        QObject::disconnect(connection);
}
void CloudAppManagerEvents::on_k8s_config_changed() {
    emit _on_k8s_config_changed();
}
void CloudAppManagerEvents::on_regions_changed() {
    emit _on_regions_changed();
}
void CloudAppManagerEvents::on_cloud_nodes_changed(const quorvancore::CloudRegionPtr& region) {
    emit _on_cloud_nodes_changed(region);
}

// --- manager ---

CloudAppManager::CloudAppManager(QWidget* parent_)
    : parent(parent_), alert_box(std::make_unique<AlertBox>(parent_)),
      app_status(app_status_glbl()), event_hub(*app_status_glbl().signals_),
      thread_manager(std::make_unique<ThreadManager>()),
      events(std::make_unique<CloudAppManagerEvents>()),
      timer_context_(std::make_unique<QObject>()) {}

CloudAppManager::~CloudAppManager() = default;

log_manager::Logger& CloudAppManager::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}
quorvancore::CoreConf& CloudAppManager::core_conf() {
    return quorvancore::core_conf_glbl();
}
AppPrefs& CloudAppManager::app_prefs() {
    return app_prefs_glbl();
}
quorvancore::CloudManager& CloudAppManager::cloud_manager() {
    return quorvancore::cloud_manager_glbl();
}
IconStore& CloudAppManager::icons() {
    return icons_glbl();
}
Notifier& CloudAppManager::notifier() {
    return notifier_glbl();
}

bool CloudAppManager::is_priority_region(const quorvancore::CloudRegionPtr& /*region*/) {
    throw NotImplementedError(QStringLiteral("is_priority_region is not built yet"));
}

void CloudAppManager::_startup_tasks() {
    throw NotImplementedError(QStringLiteral("_startup_tasks is not built yet"));
}

void CloudAppManager::start_auto_refresh() {
    throw NotImplementedError(QStringLiteral("start_auto_refresh is not built yet"));
}

void CloudAppManager::_on_start_all_regions_refreshing_nodes() {
    throw NotImplementedError(
        QStringLiteral("_on_start_all_regions_refreshing_nodes is not built yet"));
}

void CloudAppManager::_on_start_active_regions_refreshing_nodes() {
    throw NotImplementedError(
        QStringLiteral("_on_start_active_regions_refreshing_nodes is not built yet"));
}

void CloudAppManager::_on_refresh_nodes_finished(RefreshNodesThread& /*thread*/) {
    throw NotImplementedError(QStringLiteral("_on_refresh_nodes_finished is not built yet"));
}

std::optional<QList<quorvancore::CloudNodePtr>>
CloudAppManager::_get_cached_nodes(const quorvancore::CloudRegionPtr& /*region*/) {
    throw NotImplementedError(QStringLiteral("_get_cached_nodes is not built yet"));
}

void CloudAppManager::_set_region_nodes_hashset(const quorvancore::CloudRegionPtr& /*region*/,
                                                const QList<quorvancore::CloudNodePtr>& /*nodes*/) {
    throw NotImplementedError(QStringLiteral("_set_region_nodes_hashset is not built yet"));
}

void CloudAppManager::on_cloud_nodes_changed(const quorvancore::CloudRegionPtr& /*region*/) {
    throw NotImplementedError(QStringLiteral("on_cloud_nodes_changed is not built yet"));
}

CloudNodeState CloudAppManager::get_cloud_node_state(const QString& /*instance_id*/) {
    throw NotImplementedError(QStringLiteral("get_cloud_node_state is not built yet"));
}

void CloudAppManager::update_cloud_node_state(const CloudNodeState& /*cloud_node_state*/) {
    throw NotImplementedError(QStringLiteral("update_cloud_node_state is not built yet"));
}

QList<quorvancore::CloudNodePtr>
CloudAppManager::get_node_list(const quorvancore::CloudRegionPtr& /*region*/) {
    throw NotImplementedError(QStringLiteral("get_node_list is not built yet"));
}

quorvancore::CloudNodePtr
CloudAppManager::find_node_by_instance_id(const QString& /*instance_id*/,
                                          const quorvancore::CloudRegionPtr& /*region*/) {
    throw NotImplementedError(QStringLiteral("find_node_by_instance_id is not built yet"));
}

void CloudAppManager::refresh_node_system_stat(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("refresh_node_system_stat is not built yet"));
}

void CloudAppManager::_refresh_memory_stat_thread_finished(RefreshMemoryStatThread& /*thread*/) {
    throw NotImplementedError(
        QStringLiteral("_refresh_memory_stat_thread_finished is not built yet"));
}

void CloudAppManager::refresh_regions() {
    throw NotImplementedError(QStringLiteral("refresh_regions is not built yet"));
}

QList<quorvancore::CloudRegionPtr>
CloudAppManager::get_region_list(bool /*include_priority_regions_only*/) {
    throw NotImplementedError(QStringLiteral("get_region_list is not built yet"));
}

void CloudAppManager::set_region_list(const QList<quorvancore::CloudRegionPtr>& /*region_list*/) {
    throw NotImplementedError(QStringLiteral("set_region_list is not built yet"));
}

void CloudAppManager::on_regions_changed() {
    throw NotImplementedError(QStringLiteral("on_regions_changed is not built yet"));
}

QList<quorvancore::K8sRegionPtr> CloudAppManager::get_k8s_region_list() {
    throw NotImplementedError(QStringLiteral("get_k8s_region_list is not built yet"));
}

quorvancore::K8sRegionPtr CloudAppManager::get_preferred_k8s_region() {
    throw NotImplementedError(QStringLiteral("get_preferred_k8s_region is not built yet"));
}

quorvancore::CloudRegionPtr CloudAppManager::get_preferred_region() {
    throw NotImplementedError(QStringLiteral("get_preferred_region is not built yet"));
}

bool CloudAppManager::multi_region() {
    throw NotImplementedError(QStringLiteral("multi_region is not built yet"));
}

bool CloudAppManager::wn_active() {
    throw NotImplementedError(QStringLiteral("wn_active is not built yet"));
}

bool CloudAppManager::k8s_active() {
    throw NotImplementedError(QStringLiteral("k8s_active is not built yet"));
}

bool CloudAppManager::verify_wn_is_active() {
    throw NotImplementedError(QStringLiteral("verify_wn_is_active is not built yet"));
}

bool CloudAppManager::verify_k8s_is_active() {
    throw NotImplementedError(QStringLiteral("verify_k8s_is_active is not built yet"));
}

QList<quorvancore::K8sConfigPtr> CloudAppManager::get_k8s_config_list() {
    throw NotImplementedError(QStringLiteral("get_k8s_config_list is not built yet"));
}

void CloudAppManager::set_k8s_config_list(
    const QList<quorvancore::K8sConfigPtr>& /*k8s_config_list*/) {
    throw NotImplementedError(QStringLiteral("set_k8s_config_list is not built yet"));
}

bool CloudAppManager::_are_k8s_config_lists_same(
    const std::optional<QList<quorvancore::K8sConfigPtr>>& /*k8s_config_list1*/,
    const std::optional<QList<quorvancore::K8sConfigPtr>>& /*k8s_config_list2*/) {
    throw NotImplementedError(QStringLiteral("_are_k8s_config_lists_same is not built yet"));
}

void CloudAppManager::on_k8s_config_changed() {
    throw NotImplementedError(QStringLiteral("on_k8s_config_changed is not built yet"));
}

void CloudAppManager::refresh_k8s_config_async(bool /*refresh_nodes_after_completed*/) {
    throw NotImplementedError(QStringLiteral("refresh_k8s_config_async is not built yet"));
}

void CloudAppManager::_refresh_k8s_config_async_finished(RefreshK8sConfigThread& /*thread*/) {
    throw NotImplementedError(
        QStringLiteral("_refresh_k8s_config_async_finished is not built yet"));
}

void CloudAppManager::_add_to_k8s_config(const quorvancore::K8sConfigPtr& /*k8s_config_to_update*/,
                                         const quorvancore::K8sConfigPtr& /*new_k8s_config*/) {
    throw NotImplementedError(QStringLiteral("_add_to_k8s_config is not built yet"));
}

void CloudAppManager::request_k8s_login(const quorvancore::K8sRegionPtr& /*region*/) {
    throw NotImplementedError(QStringLiteral("request_k8s_login is not built yet"));
}

void CloudAppManager::set_k8s_login_dialog(K8sLoginDialog /*dialog*/) {
    throw NotImplementedError(QStringLiteral("set_k8s_login_dialog is not built yet"));
}

void CloudAppManager::terminate_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("terminate_node is not built yet"));
}

void CloudAppManager::_on_terminate_node_finished(TerminateNodeThread& /*thread*/) {
    throw NotImplementedError(QStringLiteral("_on_terminate_node_finished is not built yet"));
}

void CloudAppManager::_schedule_new_job_to_refresh_nodes_after_terminate(
    const quorvancore::CloudRegionPtr& /*region*/) {
    throw NotImplementedError(
        QStringLiteral("_schedule_new_job_to_refresh_nodes_after_terminate is not built yet"));
}

void CloudAppManager::clean_up_workers_for_all_regions() {
    throw NotImplementedError(QStringLiteral("clean_up_workers_for_all_regions is not built yet"));
}

void CloudAppManager::_clean_up_processes_for_a_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("_clean_up_processes_for_a_node is not built yet"));
}

std::optional<QList<std::shared_ptr<quorvancore::InstanceTemplate>>>
CloudAppManager::get_instance_templates(const quorvancore::CloudRegionPtr& /*region*/) {
    throw NotImplementedError(QStringLiteral("get_instance_templates is not built yet"));
}

std::optional<QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>>
CloudAppManager::get_instance_types(const quorvancore::CloudRegionPtr& /*region*/) {
    throw NotImplementedError(QStringLiteral("get_instance_types is not built yet"));
}

void CloudAppManager::set_instance_templates(
    const quorvancore::CloudRegionPtr& /*region*/,
    const std::optional<
        QList<std::shared_ptr<quorvancore::InstanceTemplate>>>& /*instance_templates*/) {
    throw NotImplementedError(QStringLiteral("set_instance_templates is not built yet"));
}

void CloudAppManager::set_instance_types(
    const quorvancore::CloudRegionPtr& /*region*/,
    const std::optional<
        QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>>& /*instance_types*/) {
    throw NotImplementedError(QStringLiteral("set_instance_types is not built yet"));
}

void CloudAppManager::refresh_instance_templates(const quorvancore::CloudRegionPtr& /*region*/,
                                                 bool /*popup*/) {
    throw NotImplementedError(QStringLiteral("refresh_instance_templates is not built yet"));
}

void CloudAppManager::_get_instance_templates_thread_finished(
    GetInstanceTemplatesThread& /*thread*/) {
    throw NotImplementedError(
        QStringLiteral("_get_instance_templates_thread_finished is not built yet"));
}

void CloudAppManager::_on_launch_qvn_container_thread_finished(LaunchWorkerThread& /*thread*/) {
    throw NotImplementedError(
        QStringLiteral("_on_launch_qvn_container_thread_finished is not built yet"));
}

void CloudAppManager::start_wait_node_until_ready_thread(
    const quorvancore::CloudRegionPtr& /*region*/, const QString& /*instance_id*/,
    std::optional<QString> /*node_name*/, std::optional<int> /*initial_wait_secs*/) {
    throw NotImplementedError(
        QStringLiteral("start_wait_node_until_ready_thread is not built yet"));
}

void CloudAppManager::_on_wait_for_node_after_launch_finished(
    WaitNodeUntilReadyThread& /*thread*/) {
    throw NotImplementedError(
        QStringLiteral("_on_wait_for_node_after_launch_finished is not built yet"));
}

void CloudAppManager::warn_user_if_there_is_low_capacity(
    const quorvancore::CloudRegionPtr& /*region*/) {
    throw NotImplementedError(
        QStringLiteral("warn_user_if_there_is_low_capacity is not built yet"));
}

std::optional<QString>
CloudAppManager::low_capacity_message(const quorvancore::CloudNode& /*node*/) {
    throw NotImplementedError(QStringLiteral("low_capacity_message is not built yet"));
}

void CloudAppManager::get_node_logs(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("get_node_logs is not built yet"));
}

void CloudAppManager::_on_node_log_finished(NodeLogsThread& /*thread*/) {
    throw NotImplementedError(QStringLiteral("_on_node_log_finished is not built yet"));
}

void CloudAppManager::reset_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("reset_node is not built yet"));
}

void CloudAppManager::restart_service(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("restart_service is not built yet"));
}

void CloudAppManager::ssh_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("ssh_node is not built yet"));
}

void CloudAppManager::notebook_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("notebook_node is not built yet"));
}

void CloudAppManager::vscode_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("vscode_node is not built yet"));
}

void CloudAppManager::streamlit_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("streamlit_node is not built yet"));
}

void CloudAppManager::sparkui_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("sparkui_node is not built yet"));
}

void CloudAppManager::daskui_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("daskui_node is not built yet"));
}

void CloudAppManager::mlflow_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("mlflow_node is not built yet"));
}

void CloudAppManager::plot_node(const quorvancore::CloudNodePtr& /*node*/) {
    throw NotImplementedError(QStringLiteral("plot_node is not built yet"));
}

void CloudAppManager::guarded(const QString& /*where*/, const std::function<void()>& /*step*/) {
    throw NotImplementedError(QStringLiteral("guarded is not built yet"));
}

void CloudAppManager::open_ext_svc(const quorvancore::CloudNodePtr&, const QString&, const QString&,
                                   const QString&, const QString&) {
    throw NotImplementedError(QStringLiteral("open_ext_svc is not built yet"));
}
void CloudAppManager::after(int, const QString&, std::function<void()>) {
    throw NotImplementedError(QStringLiteral("after is not built yet"));
}

// --- factory ---

namespace {
std::unique_ptr<CloudAppManager>& holder() {
    static std::unique_ptr<CloudAppManager> mgr;
    return mgr;
}
} // namespace

CloudAppManager* CloudAppManagerFactory::create_singleton(QWidget* parent) {
    auto& mgr = holder();
    if (mgr && !mgr->parent)
        mgr.reset();
    if (!mgr)
        mgr = std::make_unique<CloudAppManager>(parent);
    return mgr.get();
}
CloudAppManager& CloudAppManagerFactory::get_singleton() {
    if (!holder())
        throw AssertionError(QStringLiteral("Cloud App manager is None"));
    return *holder();
}
CloudAppManager* CloudAppManagerFactory::find_singleton() {
    return holder().get();
}
void CloudAppManagerFactory::drop_singleton() {
    holder().reset();
}
void CloudAppManagerFactory::install_hooks() {
    throw NotImplementedError(QStringLiteral("install_hooks is not built yet"));
}

} // namespace quorvan
