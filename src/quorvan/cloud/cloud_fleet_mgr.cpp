// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/cloud_fleet_mgr.h"

#include "cloud/cloud_common.h"
#include "cloud/fleet_jobs.h"
#include "cloud/k8s_login_store.h"
#include "dialogs/dialogs_log.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "mainwin/main_frame.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/util.h"
#include "settings/preference_widgets.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_misc.h"

#include <QFile>
#include <QFileDialog>
#include <QSemaphore>
#include <QStringConverter>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <typeinfo>

namespace quorvan {

using quorvancore::api_manager_glbl;
using quorvancore::AssertionError;
using quorvancore::CloudNodePtr;
using quorvancore::CloudRegionPtr;
using quorvancore::CloudRegions;
using quorvancore::CoreDef;
using quorvancore::Err;
using quorvancore::K8sConfigPtr;
using quorvancore::K8sRegion;
using quorvancore::K8sRegionPtr;
using quorvancore::NotImplementedError;
using quorvancore::TimedLocker;
using quorvancore::TypeError;
using quorvancore::ValueError;
using shared::AppDef;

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

QString region_name(const CloudRegionPtr& region) {
    return region ? region->name() : QStringLiteral("None");
}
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
    return region && typeid(*region) == typeid(K8sRegion);
}

void CloudAppManager::guarded(const QString& where, const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        logger().error(where + QStringLiteral(" failed"), {.exc_info = true});
        qt_exception_hook().report(std::current_exception());
    }
}

void CloudAppManager::after(int msec, const QString& where, std::function<void()> step) {
    QTimer::singleShot(msec, timer_context_.get(),
                       [where, step = std::move(step)] { guarded(where, step); });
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
        guarded(QStringLiteral("Refreshing all regions"),
                [this] { _on_start_all_regions_refreshing_nodes(); });
    });
    all_regions_timer_->start(ALL_REGIONS_AUTO_REFRESH_NODES_MSEC);
    active_regions_timer_ = std::make_unique<QTimer>();
    QObject::connect(active_regions_timer_.get(), &QTimer::timeout, timer_context_.get(), [this] {
        guarded(QStringLiteral("Refreshing active regions"),
                [this] { _on_start_active_regions_refreshing_nodes(); });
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
    auto* job = new RefreshNodesThread(parent, region, options.initial_sleep, options.pop_up_error,
                                       QString(), QStringLiteral("Could not refresh Workers"));
    thread_manager->start(job, [this](RefreshNodesThread& j) { _on_refresh_nodes_finished(j); });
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

void CloudAppManager::on_cloud_nodes_changed(const CloudRegionPtr& region) {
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
        return;
    }
    logger().debug(QStringLiteral("Emitting Workers changed event for region ") + region->name());
    store_announced(region, std::move(current));
    events->on_cloud_nodes_changed(region);
    if (!current_nodes.isEmpty())
        after(500, QStringLiteral("Checking Workers for low capacity"),
              [this, region] { warn_user_if_there_is_low_capacity(region); });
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
    auto* job = new RefreshMemoryStatThread(parent, node);
    thread_manager->start(
        job, [this](RefreshMemoryStatThread& j) { _refresh_memory_stat_thread_finished(j); });
}

void CloudAppManager::_refresh_memory_stat_thread_finished(RefreshMemoryStatThread& thread) {
    if (thread.success() && thread.node())
        on_cloud_nodes_changed(thread.node()->region());
    else
        notifier().notify_thread_result(&thread, {.force_status_bar = true});
}

// --- regions and logins ---

void CloudAppManager::refresh_regions() {
    CloudRegions::reset_region_list();
    QList<CloudRegionPtr> regions;
    for (const auto& region : CloudRegions::get_k8s_regions())
        regions.append(region);
    set_region_list(regions);
}

QList<CloudRegionPtr> CloudAppManager::get_region_list(bool include_priority_regions_only) {
    bool missing = false;
    {
        TimedLocker lock(region_list_lock_);
        missing = !region_list_.has_value();
    }
    // Building announces and arms timers, which only the GUI thread may do; a job asking
    // before the first build gets no regions.
    if (missing && QThread::currentThread() == timer_context_->thread())
        refresh_regions();
    TimedLocker lock(region_list_lock_);
    if (!region_list_)
        return {};
    if (!include_priority_regions_only)
        return *region_list_;
    QList<CloudRegionPtr> out;
    for (const auto& region : *region_list_)
        if (is_priority_region(region))
            out.append(region);
    return out;
}

void CloudAppManager::set_region_list(const QList<CloudRegionPtr>& region_list) {
    const std::optional<QList<CloudRegionPtr>> cached = region_list_;
    bool changed = false;
    if (!cached)
        changed = !region_list.isEmpty();
    else if (cached->size() != region_list.size())
        changed = true;
    else if (CloudRegions::are_region_lists_same(*cached, region_list))
        return;
    else
        changed = true;
    {
        // A time-out leaves the old list and announces nothing.
        TimedLocker lock(region_list_lock_);
        region_list_ = region_list;
    }
    if (changed)
        on_regions_changed();
}

void CloudAppManager::on_regions_changed() {
    logger().debug(QStringLiteral("Emitting regions changed event"));
    events->on_regions_changed();
    int n = 0;
    for (const auto& region : get_region_list()) {
        if (region->is_local())
            continue;
        const auto templates = get_instance_templates(region);
        const auto types = get_instance_types(region);
        if (templates && !templates->isEmpty() && types && !types->isEmpty())
            continue;
        ++n;
        after(n * STAGGER_MSEC, QStringLiteral("Loading Worker types"),
              [this, region] { refresh_instance_templates(region, false); });
    }
}

QList<K8sRegionPtr> CloudAppManager::get_k8s_region_list() {
    QList<K8sRegionPtr> out;
    for (const auto& region : get_region_list())
        if (region->is_k8s())
            if (auto k8s = std::dynamic_pointer_cast<K8sRegion>(region))
                out.append(k8s);
    return out;
}

K8sRegionPtr CloudAppManager::get_preferred_k8s_region() {
    K8sRegionPtr preferred;
    for (const auto& region : get_k8s_region_list()) {
        if (!preferred) {
            preferred = region;
            continue;
        }
        const auto config = preferred->k8s_config();
        if (config && config->host_url().startsWith(CoreDef::SAAS_SERVICE_URL)) {
            preferred = region;
            continue;
        }
        break;
    }
    return preferred;
}

CloudRegionPtr CloudAppManager::get_preferred_region() {
    if (auto k8s = get_preferred_k8s_region())
        return k8s;
    const auto regions = get_region_list();
    return regions.isEmpty() ? nullptr : regions.first();
}

bool CloudAppManager::multi_region() {
    try {
        TimedLocker lock(region_list_lock_);
        return region_list_ && region_list_->size() >= 2;
    } catch (...) {
        logger().error(QStringLiteral("Could not check for multi region"), {.exc_info = true});
        return false;
    }
}

bool CloudAppManager::wn_active() {
    return !get_region_list().isEmpty();
}

bool CloudAppManager::k8s_active() {
    return !get_k8s_config_list().isEmpty();
}

bool CloudAppManager::verify_wn_is_active() {
    if (wn_active())
        return true;
    const auto answer = alert_box->question(
        QStringLiteral("You need to be online for this operation.\n\nWould you like to go online?"),
        {.title = QStringLiteral("Online"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes,
         .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
    if (answer == AlertBox::Yes)
        event_hub.on_settings();
    return false;
}

bool CloudAppManager::verify_k8s_is_active() {
    if (k8s_active())
        return true;
    const bool regions = wn_active();
    const auto answer = alert_box->question(
        regions ? QStringLiteral("You need an online AI service for this operation.\n\nWould you "
                                 "like to use Quorvan AI services?")
                : QStringLiteral(
                      "You need to be online for this operation.\n\nWould you like to go online?"),
        {.title = QStringLiteral("Online"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes,
         .custom_pixmap_resource = regions ? QStringLiteral(":/rc/img/toolbar/ai_assistant.png")
                                           : QStringLiteral(":/rc/img/toolbar/cloud.png")});
    if (answer == AlertBox::Yes)
        event_hub.on_settings();
    return false;
}

QList<K8sConfigPtr> CloudAppManager::get_k8s_config_list() {
    bool filled = false;
    QList<K8sConfigPtr> out;
    {
        TimedLocker lock(k8s_config_list_lock_);
        if (!k8s_config_list_) {
            k8s_config_list_ = K8sLoginStore::get_k8s_config_list();
            filled = true;
        }
        out = *k8s_config_list_;
    }
    if (filled)
        on_k8s_config_changed();
    return out;
}

void CloudAppManager::set_k8s_config_list(const QList<K8sConfigPtr>& k8s_config_list) {
    {
        TimedLocker lock(k8s_config_list_lock_);
        if (_are_k8s_config_lists_same(k8s_config_list_, k8s_config_list))
            return;
        // Saved first: a list that cannot be saved is neither kept nor announced, so the
        // desktop never works on logins the next start would not find.
        if (!_are_k8s_config_lists_same(K8sLoginStore::get_k8s_config_list(), k8s_config_list))
            K8sLoginStore::save_k8s_config_list(k8s_config_list);
        k8s_config_list_ = k8s_config_list;
    }
    on_k8s_config_changed();
}

bool CloudAppManager::_are_k8s_config_lists_same(
    const std::optional<QList<K8sConfigPtr>>& k8s_config_list1,
    const std::optional<QList<K8sConfigPtr>>& k8s_config_list2) {
    if (!k8s_config_list1 && !k8s_config_list2)
        return true;
    if (!k8s_config_list1 || !k8s_config_list2)
        return false;
    if (k8s_config_list1->size() != k8s_config_list2->size())
        return false;
    for (qsizetype i = 0; i < k8s_config_list1->size(); ++i) {
        const auto& a = k8s_config_list1->at(i);
        const auto& b = k8s_config_list2->at(i);
        if (!a || !b) {
            if (a != b)
                return false;
            continue;
        }
        if (a->hash_key() != b->hash_key())
            return false;
    }
    return true;
}

void CloudAppManager::on_k8s_config_changed() {
    logger().debug(QStringLiteral("Emitting k8s changed event"));
    events->on_k8s_config_changed();
    after(500, QStringLiteral("Reading the regions"), [this] { refresh_regions(); });
}

void CloudAppManager::refresh_k8s_config_async(bool refresh_nodes_after_completed) {
    auto* job = new RefreshK8sConfigThread(parent, refresh_nodes_after_completed, false);
    thread_manager->start(
        job, [this](RefreshK8sConfigThread& j) { _refresh_k8s_config_async_finished(j); });
}

void CloudAppManager::_refresh_k8s_config_async_finished(RefreshK8sConfigThread& thread) {
    // The logins the regions renewed are kept even when another region did not answer.
    const bool renewed_any =
        thread.success() || thread.failed_region_names().size() < thread.k8s_config_list().size();
    if (!thread.k8s_config_list().isEmpty() || thread.success())
        set_k8s_config_list(thread.k8s_config_list());
    if (!thread.success())
        notifier().notify_thread_result(
            &thread, {.force_status_bar = !thread.popup(),
                      .intro_msg = QStringLiteral(
                          "Please make sure you are connected to the internet. If the problem "
                          "persists, please go to settings page and re-configure the service.")});
    if (!renewed_any || !thread.refresh_nodes_after_completed())
        return;
    const bool popup = thread.popup();
    int n = 0;
    for (const auto& region : get_region_list(false)) {
        ++n;
        after(n * STAGGER_MSEC, QStringLiteral("Refreshing Workers"),
              [this, region, popup] { refresh_nodes_async(region, {.pop_up_error = popup}); });
    }
}

void CloudAppManager::_add_to_k8s_config(const K8sConfigPtr& k8s_config_to_update,
                                         const K8sConfigPtr& new_k8s_config) {
    if (!k8s_config_to_update || !new_k8s_config)
        return;
    // A copy: the cache must still differ from it, or the new login is never saved.
    QList<K8sConfigPtr> copy = get_k8s_config_list();
    const QString old_key = k8s_config_to_update->hash_key();
    for (qsizetype i = 0; i < copy.size(); ++i)
        if (copy[i] && copy[i]->hash_key() == old_key) {
            copy[i] = new_k8s_config;
            set_k8s_config_list(copy);
            return;
        }
}

void CloudAppManager::request_k8s_login(const K8sRegionPtr& region) {
    if (!region)
        throw ValueError(QStringLiteral("No region to log in to"));
    SettingsK8sLoginDialog dialog(parent, region->k8s_config());
    if (dialog.exec() != QDialog::Accepted || !dialog.k8s_config)
        return;
    const K8sConfigPtr renewed = dialog.k8s_config;
    _add_to_k8s_config(region->k8s_config(), renewed);
    region->set_k8s_config(renewed);
    refresh_nodes_async(region);
}

// --- termination and shutdown ---

namespace {
// Never throws: a failure is logged and the clean-up goes on.
void kill_our_processes(const CloudNodePtr& node) {
    if (!node || !node->ready())
        return;
    const QList<int> ids = node->process_id_list();
    if (ids.isEmpty())
        return;
    const CloudRegionPtr region = node->region();
    const QString error_text = QStringLiteral("Could not kill processes of ") + node->name() +
                               QStringLiteral(" for worker ") + region_name(region) +
                               QStringLiteral(".");
    try {
        CloudAppManager::logger().debug(QStringLiteral("Quitting ") + QString::number(ids.size()) +
                                        QStringLiteral(" processes of ") + node->name() +
                                        QStringLiteral(" in region ") +
                                        (region ? region->long_name() : QStringLiteral("None")));
        const auto result = api_manager_glbl().kill_processes(node, ids);
        if (!result.success())
            CloudAppManager::logger().info(error_text);
    } catch (...) {
        CloudAppManager::logger().info(error_text, {.exc_info = true});
    }
}
} // namespace

void CloudAppManager::terminate_node(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to terminate"));
    if (!node->can_be_terminated()) {
        alert_box->information(QStringLiteral("Worker is already terminated."));
        return;
    }
    const QString worker = QStringLiteral("Name: ") + node->name() +
                           QStringLiteral("\nInstance-id: ") + node->instance_id() +
                           QStringLiteral("\n\n");
    const auto answer = alert_box->question(
        QStringLiteral("Would you like to continue terminating Worker?\n\n") + worker +
            QStringLiteral("Please note that you will lose the data on Worker's local disk."),
        {.title = QStringLiteral("Terminating Worker"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::No});
    if (answer != AlertBox::Yes)
        return;
    const CloudRegionPtr region = node->region();
    try {
        const QString instance_id = node->instance_id();
        notifier().show_status_bar(QStringLiteral("Terminating ") + node->name());
        auto* job =
            new TerminateNodeThread(parent, region, instance_id, QStringLiteral("user_requested"),
                                    QString(), QStringLiteral("Could not terminate Worker"));
        thread_manager->start(job,
                              [this](TerminateNodeThread& j) { _on_terminate_node_finished(j); });
    } catch (...) {
        on_cloud_nodes_changed(region);
        throw;
    }
    on_cloud_nodes_changed(region);
}

void CloudAppManager::_on_terminate_node_finished(TerminateNodeThread& thread) {
    const CloudRegionPtr region = thread.region();
    try {
        notifier().notify_thread_result(&thread);
        refresh_nodes_async(region);
        _schedule_new_job_to_refresh_nodes_after_terminate(region);
    } catch (...) {
        on_cloud_nodes_changed(region);
        throw;
    }
    on_cloud_nodes_changed(region);
}

void CloudAppManager::_schedule_new_job_to_refresh_nodes_after_terminate(
    const CloudRegionPtr& region) {
    after(CHECK_AGAIN_AFTER_TERMINATE_SEC * 1000, QStringLiteral("Refreshing Workers"),
          [this, region] { refresh_nodes_async(region); });
}

void CloudAppManager::clean_up_workers_for_all_regions() {
    // Every worker is asked at once and the wait is bounded: a dead worker cannot hold the
    // exit. Requests still out after the wait finish, or not, on their own.
    QList<CloudNodePtr> nodes;
    for (const auto& region : get_region_list())
        for (const auto& node : get_node_list(region))
            if (node && node->ready() && !node->process_id_list().isEmpty())
                nodes.append(node);
    if (nodes.isEmpty())
        return;
    auto done = std::make_shared<QSemaphore>();
    for (const auto& node : nodes) {
        QThread* worker = QThread::create([node, done] {
            // What fails is logged inside; the count must go up whatever happens.
            kill_our_processes(node);
            done->release();
        });
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    }
    if (!done->tryAcquire(int(nodes.size()), CLEAN_UP_WAIT_MSEC))
        logger().info(QStringLiteral("Not every Worker answered the shutdown clean-up in time"));
}

void CloudAppManager::_clean_up_processes_for_a_node(const CloudNodePtr& node) {
    kill_our_processes(node);
}

// --- templates and types ---

std::optional<QList<std::shared_ptr<quorvancore::InstanceTemplate>>>
CloudAppManager::get_instance_templates(const CloudRegionPtr& region) {
    TimedLocker lock(instance_template_holder_lock_);
    if (!region)
        return std::nullopt;
    const auto found = instance_template_holder_.constFind(region->hash_key());
    if (found == instance_template_holder_.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>>
CloudAppManager::get_instance_types(const CloudRegionPtr& region) {
    TimedLocker lock(instance_type_holder_lock_);
    if (!region)
        return std::nullopt;
    const auto found = instance_type_holder_.constFind(region->hash_key());
    if (found == instance_type_holder_.constEnd())
        return std::nullopt;
    return *found;
}

void CloudAppManager::set_instance_templates(
    const CloudRegionPtr& region,
    const std::optional<QList<std::shared_ptr<quorvancore::InstanceTemplate>>>&
        instance_templates) {
    if (!region)
        throw ValueError(QStringLiteral("No region to store Worker images for"));
    TimedLocker lock(instance_template_holder_lock_);
    if (instance_templates)
        instance_template_holder_.insert(region->hash_key(), *instance_templates);
    else
        instance_template_holder_.remove(region->hash_key());
}

void CloudAppManager::set_instance_types(
    const CloudRegionPtr& region,
    const std::optional<QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>>&
        instance_types) {
    if (!region)
        throw ValueError(QStringLiteral("No region to store Worker types for"));
    TimedLocker lock(instance_type_holder_lock_);
    if (instance_types)
        instance_type_holder_.insert(region->hash_key(), *instance_types);
    else
        instance_type_holder_.remove(region->hash_key());
}

void CloudAppManager::refresh_instance_templates(const CloudRegionPtr& region, bool popup) {
    auto* job = new GetInstanceTemplatesThread(parent, region, popup);
    thread_manager->start(
        job, [this](GetInstanceTemplatesThread& j) { _get_instance_templates_thread_finished(j); });
}

void CloudAppManager::_refresh_instance_templates_if_needed(const CloudRegionPtr& region) {
    const auto templates = get_instance_templates(region);
    if (!templates || templates->isEmpty())
        refresh_instance_templates(region);
}

std::shared_ptr<quorvancore::InstanceTemplate>
CloudAppManager::_get_default_instance_template(const CloudRegionPtr& region) {
    const auto templates = get_instance_templates(region);
    return templates && !templates->isEmpty() ? templates->first() : nullptr;
}

QStringList CloudAppManager::get_versions_from_instance_templates_(
    const QList<std::shared_ptr<quorvancore::InstanceTemplate>>& instance_templates) {
    QStringList out;
    for (const auto& instance_template : instance_templates)
        out.append(instance_template ? instance_template->version : QString());
    return out;
}

std::shared_ptr<quorvancore::InstanceTemplate> CloudAppManager::find_instance_template_by_version_(
    const QList<std::shared_ptr<quorvancore::InstanceTemplate>>& instance_templates,
    const QString& version) {
    for (const auto& instance_template : instance_templates)
        if (instance_template && instance_template->version == version)
            return instance_template;
    return nullptr;
}

void CloudAppManager::_get_instance_templates_thread_finished(GetInstanceTemplatesThread& thread) {
    if (!thread.success()) {
        notifier().notify_thread_result(&thread, {.force_status_bar = !thread.popup()});
        return;
    }
    if (thread.instance_templates() && !thread.instance_templates()->isEmpty())
        set_instance_templates(thread.region(), thread.instance_templates());
    if (thread.instance_types() && !thread.instance_types()->isEmpty())
        set_instance_types(thread.region(), thread.instance_types());
}

// --- launch and capacity ---

void CloudAppManager::launch_with_dialog(const CloudRegionPtr& region,
                                         const LaunchWithDialogOptions& options) {
    if (!region)
        throw ValueError(QStringLiteral("No region to start a Worker in"));
    if (!verify_wn_is_active())
        return;
    if (auto k8s = std::dynamic_pointer_cast<K8sRegion>(region)) {
        _on_k8s_launch(k8s, options);
        return;
    }
    throw NotImplementedError(QStringLiteral("Quorvan AI region type not implemented: ") +
                              region->cloud());
}

void CloudAppManager::_on_k8s_launch(const K8sRegionPtr& k8s_region,
                                     const LaunchWithDialogOptions& options) {
    auto instance_templates = get_instance_templates(k8s_region);
    auto instance_types = get_instance_types(k8s_region);
    if (!instance_templates || instance_templates->isEmpty() || !instance_types ||
        instance_types->isEmpty()) {
        refresh_instance_templates(k8s_region);
        notifier().alert_box->information(QStringLiteral("Loading available Worker types for ") +
                                          k8s_region->long_name() +
                                          QStringLiteral("\n\nPlease retry in a moment."));
        QThread::sleep(2);
        return;
    }
    K8sLaunchDialog dialog(
        parent, k8s_region, &*instance_templates, &*instance_types,
        {.subtitle = options.subtitle, .extension_requested = options.extension_requested});
    dialog.setWindowIcon(icons().cloud_icon());
    if (!dialog.exec())
        return;
    const auto instance_template = dialog.selected_instance_template();
    if (!instance_template)
        throw AssertionError(QStringLiteral("No Instance Template found to launch a new Worker"));
    const auto instance_type = dialog.selected_instance_type();
    if (!instance_type)
        return;
    const auto startup_script = dialog.get_startup_script();
    const auto distributed_conf_dict = dialog.get_distributed_conf_dict();
    auto additional_params = std::make_shared<quorvancore::AdditionalParams>();
    if (startup_script && !startup_script->isEmpty())
        additional_params->set_startup_script(*startup_script);
    if (distributed_conf_dict && !distributed_conf_dict->isEmpty())
        additional_params->set_distributed_conf_dict(*distributed_conf_dict);
    launch_k8s(k8s_region, instance_template, instance_type, additional_params);
}

void CloudAppManager::launch_k8s(
    const K8sRegionPtr& region,
    const std::shared_ptr<quorvancore::InstanceTemplate>& instance_template,
    const std::shared_ptr<quorvancore::CloudInstanceTypeDef>& instance_type,
    const std::shared_ptr<quorvancore::AdditionalParams>& additional_params) {
    auto config =
        std::make_shared<quorvancore::CloudInstanceConfig>(quorvancore::CloudInstanceConfig{
            .name = std::nullopt, .instance_template = instance_template});
    auto* job = new LaunchWorkerThread(parent, region, config, instance_type, additional_params);
    thread_manager->start(
        job, [this](LaunchWorkerThread& j) { _on_launch_qvn_container_thread_finished(j); });
    alert_box->information(QStringLiteral("Starting new worker. It should be ready in a moment."),
                           {.title = QStringLiteral("New Worker")});
}

void CloudAppManager::_on_launch_qvn_container_thread_finished(LaunchWorkerThread& thread) {
    notifier().notify_thread_result(&thread);
    refresh_nodes_async(thread.region(), {.initial_sleep = 0});
    if (thread.success() && thread.node())
        start_wait_node_until_ready_thread(thread.region(), thread.node()->instance_id(),
                                           thread.node()->name(), 1);
}

void CloudAppManager::start_wait_node_until_ready_thread(const CloudRegionPtr& region,
                                                         const QString& instance_id,
                                                         std::optional<QString> node_name,
                                                         std::optional<int> initial_wait_secs) {
    logger().debug(QStringLiteral("Waiting instance to be ready"));
    auto* job = new WaitNodeUntilReadyThread(
        parent, region, instance_id, std::move(node_name), initial_wait_secs,
        QStringLiteral("New Worker is ready"), QStringLiteral("Could not get Worker ready"));
    thread_manager->start(
        job, [this](WaitNodeUntilReadyThread& j) { _on_wait_for_node_after_launch_finished(j); });
}

void CloudAppManager::_on_wait_for_node_after_launch_finished(WaitNodeUntilReadyThread& thread) {
    const CloudRegionPtr region = thread.region();
    QString node_name;
    bool ready = false;
    try {
        notifier().notify_thread_result(&thread);
        const CloudNodePtr node = find_node_by_instance_id(thread.instance_id(), region);
        if (node && node->ready()) {
            node_name = thread.node_name().value_or(QString());
            ready = true;
        }
    } catch (...) {
        // The lists are compared whatever went wrong before the error goes on.
        on_cloud_nodes_changed(region);
        throw;
    }
    on_cloud_nodes_changed(region);
    if (!ready)
        return;
    alert_box->information(
        node_name.isEmpty() ? QStringLiteral("Your worker is ready")
                            : node_name + QStringLiteral(" is ready."),
        {.title = QStringLiteral("Worker ready"),
         .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
}

QStringList CloudAppManager::low_capacity_messages(const quorvancore::CloudNode& node) {
    QStringList out;
    const QString name = node.name();
    const auto disk = node.disk_free_percentage();
    if (disk && *disk <= CoreDef::LOW_DISK_WARNING_LEVEL_PERCENTAGE)
        out.append(name + QStringLiteral(" is running low on disk space. \nPlease free up some "
                                         "space to work with Worker as expected."));
    const auto mem = node.free_mem_percentage();
    if (mem && *mem <= CoreDef::LOW_MEMORY_WARNING_LEVEL_PERCENTAGE) {
        out.append(name + QStringLiteral(" is running low on memory (% ") + QString::number(*mem) +
                   QStringLiteral(").\n\nPlease consider starting a new Worker with more "
                                  "capacity."));
        return out;
    }
    const auto free_processes = node.free_process_count();
    if (free_processes && *free_processes < AppDef::WARN_IF_NODE_HAS_LESS_PROCESSES_THAN)
        out.append(name + QStringLiteral(" has ") + QString::number(*free_processes) +
                   QStringLiteral(" free processes left and will not be able to perform new "
                                  "work soon.\n\nPlease consider starting a new Worker with more "
                                  "capacity."));
    return out;
}

void CloudAppManager::warn_user_if_there_is_low_capacity(const CloudRegionPtr& region) {
    for (const auto& node : get_node_list(region)) {
        if (!node->ready())
            continue;
        logger().debug(QStringLiteral("Checking for low capacity on region: ") + region->name() +
                       QStringLiteral(" Worker: ") + node->name());
        CloudNodeState state = get_cloud_node_state(node->instance_id());
        if (state.last_warned_on_low_capacity) {
            const double minutes =
                double(state.last_warned_on_low_capacity->secsTo(QDateTime::currentDateTime())) /
                60.0;
            if (minutes < WARN_LOW_CAPACITY_EVERY_X_MIN)
                continue;
        }
        for (const QString& message : low_capacity_messages(*node)) {
            state.last_warned_on_low_capacity = QDateTime::currentDateTime();
            update_cloud_node_state(state);
            alert_box->information(message);
        }
    }
}

// --- logs ---

void CloudAppManager::get_node_logs(const CloudNodePtr& node) {
    if (loading_node_logs) {
        alert_box->information(
            QStringLiteral("Already loading Worker logs, please retry again soon."));
        return;
    }
    if (!node)
        throw ValueError(QStringLiteral("No Worker to read the log of"));
    notifier().show_status_bar(QStringLiteral("Loading logs of ") + node->name());
    auto* job = new NodeLogsThread(parent, node, QString(),
                                   QStringLiteral("Could not complete loading Worker logs"));
    loading_node_logs = true;
    try {
        thread_manager->start(job, [this](NodeLogsThread& j) { _on_node_log_finished(j); });
    } catch (...) {
        loading_node_logs = false;
        throw;
    }
}

void CloudAppManager::_on_node_log_finished(NodeLogsThread& thread) {
    loading_node_logs = false;
    notifier().notify_thread_result(&thread);
    if (!thread.success())
        return;
    const QString logs = thread.node_logs().value_or(QString());
    ActivityLogDialog viewer(parent, logs, QStringLiteral("Worker Log"));
    if (!viewer.exec() || !viewer.was_saved())
        return;
    QFileDialog file_dialog;
    file_dialog.setAcceptMode(QFileDialog::AcceptSave);
    file_dialog.setNameFilters({QStringLiteral("Log File (*.log)")});
    file_dialog.selectNameFilter(QStringLiteral("Log File (*.log)"));
    if (!file_dialog.exec())
        return;
    for (const QString& path : file_dialog.selectedFiles()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            // The user must learn the log was not saved, and where.
            alert_box->error(QStringLiteral("Could not save the Worker log to ") + path,
                             {.details = file.errorString(), .user_error = true});
            continue;
        }
        QTextStream out(&file);
        out.setEncoding(QStringConverter::Utf8);
        out << logs;
        out.flush();
        file.close();
        if (file.error() != QFileDevice::NoError) {
            alert_box->error(QStringLiteral("Could not save the Worker log to ") + path,
                             {.details = file.errorString(), .user_error = true});
            continue;
        }
        const auto answer =
            alert_box->question(QStringLiteral("Worker log saved to ") + path +
                                    QStringLiteral("\n\nWould you like to open the file?"),
                                {.title = QStringLiteral("Logs saved"),
                                 .buttons = AlertBox::Yes | AlertBox::No,
                                 .default_button = AlertBox::Yes});
        if (answer != AlertBox::Yes)
            continue;
        try {
            quorvancore::OSHelper::open_file(path);
        } catch (...) {
            logger().error(QStringLiteral("Could not open ") + path, {.exc_info = true});
        }
    }
}

// --- worker commands and services ---

void CloudAppManager::reset_node(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to reset"));
    if (!node->ready()) {
        alert_box->information(QStringLiteral(
            "Worker is not in ready state. Please wait until it is ready or reboot instead"));
        return;
    }
    const auto answer = alert_box->question(
        QStringLiteral("Resetting a Worker will terminate all active processes and free up "
                       "memory.\n\nWould you like to continue resetting?"),
        {.title = QStringLiteral("Reset?"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes});
    if (answer != AlertBox::Yes)
        return;
    restart_service(node);
}

void CloudAppManager::restart_service(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to restart"));
    try {
        notifier().show_status_bar(QStringLiteral("Resetting Worker service .."));
        node->set_ready(false);
        api_manager_glbl().cloud_manager().flush_webs_client_pool(node->uuid().toString());
        const auto result = api_manager_glbl().restart_node_svc(
            node, QStringLiteral("Service restart requested by the user"));
        if (!result.success())
            notifier().popup_error(QStringLiteral("Could not reset Worker service"),
                                   {.details = result.details});
    } catch (...) {
        on_cloud_nodes_changed(node->region());
        throw;
    }
    on_cloud_nodes_changed(node->region());
}

void CloudAppManager::ssh_node(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to open a terminal on"));
    if (!node->ready()) {
        alert_box->information(
            QStringLiteral("Please select a running Worker to use ssh connection"));
        return;
    }
    notebook_node(node);
    if (!app_prefs().confirmation_settings__remind_how_k8s_terminal_works())
        return;
    alert_box->information(QStringLiteral("Please open the terminal using the Jupyter Launcher.\n\n"
                                          "The terminal button is located at lower left."),
                           {.additional_question = QStringLiteral("Do not remind again")});
    if (alert_box->additional_question_reply())
        app_prefs().set_confirmation_settings__remind_how_k8s_terminal_works(false);
}

void CloudAppManager::open_ext_svc(const CloudNodePtr& node, const QString& ext_svc_name,
                                   const QString& tab_suffix, const QString& tool_tip_intro,
                                   const QString& url_suffix) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to open ") + ext_svc_name +
                         QStringLiteral(" on"));
    OpenExtSvcWebPageOptions options{
        .node = node,
        .tool_tip = tool_tip_intro + TabNameHelper::get_tooltip_node_info(node, multi_region())};
    if (!url_suffix.isEmpty())
        options.url_suffix = url_suffix;
    event_hub.on_open_ext_svc_web_page(
        ext_svc_name, TabNameHelper::shorten_node_name(node->name()) + tab_suffix, options);
}

void CloudAppManager::notebook_node(const CloudNodePtr& node) {
    open_ext_svc(node, QStringLiteral("jupyter_lab"), QStringLiteral(" nb"),
                 QStringLiteral("jupyter notebook on "));
}

void CloudAppManager::vscode_node(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to open vscode on"));
    const AlertBoxQuestionOptions ask{.buttons = AlertBox::Yes | AlertBox::No,
                                      .default_button = AlertBox::No,
                                      .custom_pixmap_resource =
                                          QStringLiteral(":/rc/img/logos/vscode.svg")};
    if (node->port() != 443) {
        auto options = ask;
        options.title = QStringLiteral("VS Code on http");
        if (alert_box->question(
                QStringLiteral("Your connection to the Worker is not secure (https) and certain "
                               "file types such as Jupyter notebooks will NOT work on VS Code. As "
                               "an alternative, Jupyter Lab works with http "
                               "connections.\n\nContinue?"),
                options) != AlertBox::Yes)
            return;
    } else if (core_conf().network__bypass_ssl_verification().value_or(false)) {
        auto options = ask;
        options.title = QStringLiteral(" VS Code on unverified https");
        if (alert_box->question(
                QStringLiteral("You are currently bypassing security (SSL) checks for https "
                               "connections to your Worker, and certain file types such as "
                               "Jupyter notebooks might NOT work on VS Code. As an alternative, "
                               "Jupyter Lab works on unverified https connections.\n\nContinue?"),
                options) != AlertBox::Yes)
            return;
    }
    open_ext_svc(node, QStringLiteral("vscode"), QStringLiteral(" vs"),
                 QStringLiteral("Visual Studio Code on "));
}

void CloudAppManager::streamlit_node(const CloudNodePtr& node) {
    open_ext_svc(node, QStringLiteral("streamlit"), QStringLiteral(" app"),
                 QStringLiteral("GenAI App on "));
}

void CloudAppManager::sparkui_node(const CloudNodePtr& node) {
    open_ext_svc(node, QStringLiteral("sparkui"), QStringLiteral(" spark"),
                 QStringLiteral("Spark UI on "), QStringLiteral("jobs/"));
}

void CloudAppManager::daskui_node(const CloudNodePtr& node) {
    open_ext_svc(node, QStringLiteral("daskui"), QStringLiteral(" dask"),
                 QStringLiteral("Dask UI on "));
}

void CloudAppManager::mlflow_node(const CloudNodePtr& node) {
    open_ext_svc(node, QStringLiteral("mlflow"), QStringLiteral(" exp"),
                 QStringLiteral("MLflow UI on "));
}

void CloudAppManager::plot_node(const CloudNodePtr& node) {
    event_hub.on_open_plot(node);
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
    MainWin::set_cloud_fleet_mgr_hooks({.create_singleton = [](QWidget* parent) -> QObject* {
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
