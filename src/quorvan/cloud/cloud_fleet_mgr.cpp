// SPDX-License-Identifier: GPL-3.0-or-later
// The worker manager: its events, start-up and timers, the worker lists and their change
// detection, and the factory. Regions, launch and commands lie in cloud_fleet_mgr_<topic>.cpp.
#include "cloud/cloud_fleet_mgr.h"

#include "cloud/fleet_jobs.h"
#include "cloud/k8s_login_store.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/handler_guard.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/util.h"
#include "tabs/tab_host.h"
#include "tabs/tab_keeper.h"

#include <QTimer>

#include <typeinfo>

namespace quorvan {

using quorvancore::AssertionError;
using quorvancore::CloudNodePtr;
using quorvancore::CloudRegionPtr;
using quorvancore::K8sRegion;
using quorvancore::TimedLocker;
using quorvancore::ValueError;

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

// --- the tab keeper's view of the manager ---

namespace {
class FleetLookup : public QObject, public CloudFleetLookup {
public:
    explicit FleetLookup(CloudAppManager& mgr) : mgr_(mgr) {}
    std::shared_ptr<quorvancore::CloudNode> find_node_by_instance_id(
        const QString& instance_id,
        const std::shared_ptr<quorvancore::CloudRegion>& region) const override {
        return mgr_.find_node_by_instance_id(instance_id, region);
    }
    bool multi_region() const override { return mgr_.multi_region(); }

private:
    CloudAppManager& mgr_;
};

} // namespace

// --- state and timers ---

CloudAppManager::CloudAppManager(QWidget* parent_)
    : parent(parent_), alert_box(std::make_unique<AlertBox>(parent_)),
      app_status(app_status_glbl()), event_hub(*app_status_glbl().signals_),
      thread_manager(std::make_unique<ThreadManager>()),
      events(std::make_unique<CloudAppManagerEvents>()),
      timer_context_(std::make_unique<QObject>()), handle_(std::make_unique<FleetLookup>(*this)) {
    _startup_tasks();
}

CloudAppManager::~CloudAppManager() {
    // Jobs still running must not call back into a manager that is gone.
    try {
        thread_manager->disconnect();
    } catch (...) {
        logger().warning(QStringLiteral("Could not detach the worker manager's jobs"),
                         {.exc_info = true});
    }
}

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

bool CloudAppManager::is_priority_region(const CloudRegionPtr& region) {
    const auto* r = region.get();
    return r && typeid(*r) == typeid(K8sRegion);
}

void CloudAppManager::after(int msec, std::function<void()> step) {
    QTimer::singleShot(msec, timer_context_.get(),
                       [step = std::move(step)] { run_reported(step); });
}

void CloudAppManager::_startup_tasks() {
    refresh_k8s_config_async(true);
    start_auto_refresh();
}

void CloudAppManager::start_auto_refresh() {
    if (all_regions_timer_) {
        logger().error(QStringLiteral("start_auto_refresh called twice. Exiting"));
        return;
    }
    all_regions_timer_ = std::make_unique<QTimer>();
    QObject::connect(all_regions_timer_.get(), &QTimer::timeout, timer_context_.get(), [this] {
        run_reported([this] { _on_start_all_regions_refreshing_nodes(); });
    });
    all_regions_timer_->start(ALL_REGIONS_AUTO_REFRESH_NODES_MSEC);
    active_regions_timer_ = std::make_unique<QTimer>();
    QObject::connect(active_regions_timer_.get(), &QTimer::timeout, timer_context_.get(), [this] {
        run_reported([this] { _on_start_active_regions_refreshing_nodes(); });
    });
    active_regions_timer_->start(ACTIVE_REGIONS_AUTO_REFRESH_NODES_FOR_MSEC);
}

void CloudAppManager::_on_start_all_regions_refreshing_nodes() {
    logger().info(QStringLiteral("Refreshing all regions at : ") +
                  QDateTime::currentDateTime().toString(Qt::ISODate));
    for (const auto& region : get_region_list()) {
        logger().info(QStringLiteral("Refreshing region: ") + region->name());
        refresh_nodes_async(region, {.pop_up_error = false});
    }
}

void CloudAppManager::_on_start_active_regions_refreshing_nodes() {
    logger().debug(QStringLiteral("Refreshing active regions"));
    for (const auto& region : get_region_list()) {
        const auto cached = _get_cached_nodes(region);
        if (cached && !cached->isEmpty()) {
            logger().debug(QStringLiteral("Refreshing active region: ") + region->name());
            refresh_nodes_async(region, {.pop_up_error = false});
        } else {
            logger().debug(
                QStringLiteral(
                    "No need to refresh region. There is no existing Worker. Region : ") +
                region->name());
        }
    }
}

// --- worker lists and change detection ---

void CloudAppManager::refresh_nodes_async(const CloudRegionPtr& region,
                                          const RefreshNodesOptions& options) {
    if (!region) {
        logger().warning(QStringLiteral("Region is None. Can not start RefreshNodesThread"));
        return;
    }
    thread_manager->start(std::make_unique<RefreshNodesThread>(
                              parent, region, options.initial_sleep, options.pop_up_error,
                              QString(), QStringLiteral("Could not refresh Workers")),
                          [this](RefreshNodesThread& j) { _on_refresh_nodes_finished(j); });
}

void CloudAppManager::_on_refresh_nodes_finished(RefreshNodesThread& thread) {
    const CloudRegionPtr region = thread.region();
    try {
        if (thread.success()) {
            notifier().notify_thread_result(&thread);
        } else if (thread.op_result().is_unauthorized &&
                   std::dynamic_pointer_cast<K8sRegion>(region)) {
            request_k8s_login(std::dynamic_pointer_cast<K8sRegion>(region));
        } else {
            notifier().notify_thread_result(&thread, {.force_status_bar = !thread.pop_up_error()});
        }
    } catch (...) {
        logger().error(QStringLiteral("Could not handle refresh nodes finished event"),
                       {.exc_info = true});
    }
    on_cloud_nodes_changed(region);
}

std::optional<QList<CloudNodePtr>>
CloudAppManager::_get_cached_nodes(const CloudRegionPtr& region) {
    if (!region)
        return std::nullopt;
    TimedLocker lock(region_nodes_hashset_lock_);
    const auto found = region_nodes_hashset_.constFind(region->hash_key());
    if (found == region_nodes_hashset_.constEnd())
        return std::nullopt;
    QList<CloudNodePtr> out;
    out.reserve(found->size());
    for (const auto& entry : *found)
        out.append(entry.node);
    return out;
}

QList<CloudAppManager::AnnouncedNode> CloudAppManager::announced(const QList<CloudNodePtr>& nodes) {
    QList<AnnouncedNode> out;
    out.reserve(nodes.size());
    for (const auto& node : nodes) {
        if (!node)
            throw ValueError(QStringLiteral("A Worker list holds no Worker"));
        out.append({node, node->instance_id(), node->to_dict(), node->ready()});
    }
    return out;
}

void CloudAppManager::store_announced(const CloudRegionPtr& region, QList<AnnouncedNode> nodes) {
    if (!region)
        throw ValueError(QStringLiteral("No region to store Workers for"));
    TimedLocker lock(region_nodes_hashset_lock_);
    region_nodes_hashset_.insert(region->hash_key(), std::move(nodes));
}

void CloudAppManager::_set_region_nodes_hashset(const CloudRegionPtr& region,
                                                const QList<CloudNodePtr>& nodes) {
    store_announced(region, announced(nodes));
}

bool CloudAppManager::on_cloud_nodes_changed(const CloudRegionPtr& region) {
    if (!region)
        throw ValueError(QStringLiteral("No region to check Workers of"));
    const QList<CloudNodePtr> current_nodes = get_node_list(region);
    // What is compared now is what gets stored, so nothing can change in between.
    QList<AnnouncedNode> current = announced(current_nodes);
    bool changed = false;
    {
        TimedLocker lock(region_nodes_hashset_lock_);
        const auto found = region_nodes_hashset_.constFind(region->hash_key());
        if (found == region_nodes_hashset_.constEnd() || found->size() != current.size()) {
            changed = true;
        } else {
            for (const auto& now : current) {
                const AnnouncedNode* before = nullptr;
                for (const auto& stored : *found)
                    if (stored.instance_id == now.instance_id) {
                        before = &stored;
                        break;
                    }
                // A worker the snapshot does not hold is new, whatever the counts say.
                if (!before || before->dict != now.dict || before->ready != now.ready) {
                    changed = true;
                    break;
                }
            }
        }
    }
    if (!changed) {
        logger().debug(QStringLiteral("Skipping to emit Workers changed event for region ") +
                       region->name() + QStringLiteral(". No change detected"));
        return false;
    }
    logger().debug(QStringLiteral("Emitting Workers changed event for region ") + region->name());
    store_announced(region, std::move(current));
    events->on_cloud_nodes_changed(region);
    if (!current_nodes.isEmpty())
        after(500, [this, region] { warn_user_if_there_is_low_capacity(region); });
    return true;
}

CloudNodeState CloudAppManager::get_cloud_node_state(const QString& instance_id) {
    TimedLocker lock(cloud_node_state_list_lock_);
    for (const auto& state : cloud_node_state_list_)
        if (state.instance_id == instance_id)
            return state;
    return CloudNodeState(instance_id);
}

void CloudAppManager::update_cloud_node_state(const CloudNodeState& cloud_node_state) {
    TimedLocker lock(cloud_node_state_list_lock_);
    for (auto& state : cloud_node_state_list_)
        if (state.instance_id == cloud_node_state.instance_id) {
            state = cloud_node_state;
            return;
        }
    cloud_node_state_list_.append(cloud_node_state);
}

QList<CloudNodePtr> CloudAppManager::get_node_list(const CloudRegionPtr& region) {
    if (!region)
        throw ValueError(QStringLiteral("No region to list Workers of"));
    return cloud_manager().get_node_list(region, CLOUD_WORKER_SERVICE_TYPE);
}

CloudNodePtr CloudAppManager::find_node_by_instance_id(const QString& instance_id,
                                                       const CloudRegionPtr& region) {
    if (!region)
        return nullptr;
    return cloud_manager().find_node_by_instance_id(instance_id, region);
}

void CloudAppManager::refresh_node_system_stat(const CloudNodePtr& node) {
    if (!node)
        return;
    thread_manager->start(
        std::make_unique<RefreshMemoryStatThread>(parent, node),
        [this](RefreshMemoryStatThread& j) { _refresh_memory_stat_thread_finished(j); });
}

void CloudAppManager::_refresh_memory_stat_thread_finished(RefreshMemoryStatThread& thread) {
    if (thread.success() && thread.node()) {
        // The change check looks at the listing's records, which figures are no part of: new
        // figures alone are still told, so the views show them.
        const CloudRegionPtr region = thread.node()->region();
        if (!on_cloud_nodes_changed(region))
            events->on_cloud_nodes_changed(region);
    } else
        notifier().notify_thread_result(&thread, {.force_status_bar = true});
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
    if (mgr && mgr->window_gone())
        mgr.reset();
    if (mgr)
        return mgr.get();
    mgr = std::make_unique<CloudAppManager>(parent);
    CloudAppManager* made = mgr.get();
    if (parent)
        // The manager serves its window only: when the window goes, so do its timers.
        QObject::connect(parent, &QObject::destroyed, made->events.get(), [made] {
            if (holder().get() == made)
                holder().reset();
        });
    return made;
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
    K8sLoginStore::install_as_region_source();
    // The tab keeper finds the lookup on the object the window keeps, so it needs no source.
    TabHost::set_cloud_fleet_mgr_hooks({.create_singleton = [](QWidget* parent) -> QObject* {
                                            return create_singleton(parent)->window_handle();
                                        },
                                        .clean_up_workers_for_all_regions =
                                            [](QObject* handle) {
                                                if (auto* mgr = find_singleton();
                                                    mgr && mgr->window_handle() == handle)
                                                    mgr->clean_up_workers_for_all_regions();
                                            }});
}

namespace {
// Until the main window and the tab keeper build and find the manager themselves.
[[maybe_unused]] const bool hooks_installed = (CloudAppManagerFactory::install_hooks(), true);
} // namespace

} // namespace quorvan
