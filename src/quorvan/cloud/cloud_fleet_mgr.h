// SPDX-License-Identifier: GPL-3.0-or-later
// The one worker service of the desktop: the regions and their logins, each region's last
// announced worker list, the regions' worker images and sizes, and the worker commands.
// Listeners learn of changes through the signals of its events object.
#pragma once

#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace log_manager {
class Logger;
}
namespace quorvancore {
class CloudManager;
class CoreConf;
} // namespace quorvancore

namespace quorvan {

class AlertBox;
class AppPrefs;
class AppStatus;
class EventHub;
class GetInstanceTemplatesThread;
class IconStore;
class LaunchWorkerThread;
class NodeLogsThread;
class Notifier;
class RefreshK8sConfigThread;
class RefreshMemoryStatThread;
class RefreshNodesThread;
class TerminateNodeThread;
class SettingsK8sWidget;
class ThreadManager;
class WaitNodeUntilReadyThread;

// The manager's three signals. Handlers connected on the GUI thread run before the emitter
// returns.
class CloudAppManagerEvents : public QObject {
    Q_OBJECT

public:
    CloudAppManagerEvents() = default;

    // A member handler; disconnecting one that is not connected does nothing.
    template <class R> void connect_k8s_config_changed(R* receiver, void (R::*handler)()) {
        connect(this, &CloudAppManagerEvents::_on_k8s_config_changed, receiver, handler);
    }
    template <class R> void connect_regions_changed(R* receiver, void (R::*handler)()) {
        connect(this, &CloudAppManagerEvents::_on_regions_changed, receiver, handler);
    }
    template <class R> void disconnect_regions_changed(R* receiver, void (R::*handler)()) {
        disconnect(this, &CloudAppManagerEvents::_on_regions_changed, receiver, handler);
    }
    template <class R>
    void connect_cloud_nodes_changed(R* receiver,
                                     void (R::*handler)(const quorvancore::CloudRegionPtr&)) {
        connect(this, &CloudAppManagerEvents::_on_cloud_nodes_changed, receiver, handler);
    }
    template <class R>
    void disconnect_cloud_nodes_changed(R* receiver,
                                        void (R::*handler)(const quorvancore::CloudRegionPtr&)) {
        disconnect(this, &CloudAppManagerEvents::_on_cloud_nodes_changed, receiver, handler);
    }

    // A function handler, alive while `context` is; disconnect it through the connection.
    QMetaObject::Connection connect_k8s_config_changed(QObject* context,
                                                       std::function<void()> handler);
    QMetaObject::Connection connect_regions_changed(QObject* context,
                                                    std::function<void()> handler);
    QMetaObject::Connection
    connect_cloud_nodes_changed(QObject* context,
                                std::function<void(const quorvancore::CloudRegionPtr&)> handler);
    // An invalid or already broken connection is ignored.
    static void disconnect_connection(const QMetaObject::Connection& connection);

    void on_k8s_config_changed();
    void on_regions_changed();
    void on_cloud_nodes_changed(const quorvancore::CloudRegionPtr& region);

Q_SIGNALS:
    void _on_k8s_config_changed();
    void _on_regions_changed();
    void _on_cloud_nodes_changed(const quorvancore::CloudRegionPtr& region);
};

// When the low-capacity warning was last shown for one worker.
struct CloudNodeState {
    explicit CloudNodeState(const QString& instance_id) : instance_id(instance_id) {}
    QString instance_id;
    std::optional<QDateTime> last_warned_on_low_capacity = {};
};

struct RefreshNodesOptions {
    // Whole seconds the job waits before it asks; none or 0: at once.
    std::optional<int> initial_sleep = {};
    // A failure in a message box (else the status bar).
    bool pop_up_error = true;
};

struct LaunchWithDialogOptions {
    std::optional<QString> subtitle = {};
    std::optional<QString> extension_requested = {};
};

// Not a Qt object and without a Qt parent: the factory owns it, and drops it with its timers
// and callbacks when its window goes.
class CloudAppManager {
public:
    // --- shared services and the guard of every callback ---
    static quorvancore::CloudManager& cloud_manager();

    // Throws what the start-up tasks throw.
    explicit CloudAppManager(QWidget* parent);
    ~CloudAppManager();
    CloudAppManager(const CloudAppManager&) = delete;
    CloudAppManager& operator=(const CloudAppManager&) = delete;

private: // the data members keep their construction order across the sections
    const QPointer<QWidget> parent;
    const std::unique_ptr<AlertBox> alert_box;
    AppStatus& app_status;
    EventHub& event_hub; // the application's hub (`signals` is taken by Qt)
    const std::unique_ptr<ThreadManager> thread_manager;

public:
    // --- logs ---
    // Set while a log request runs; the Workers tab refuses a second one meanwhile.
    bool loading_node_logs = false;
    void get_node_logs(const quorvancore::CloudNodePtr& node);

    // --- change announcements: regions, logins, worker lists ---
    const std::unique_ptr<CloudAppManagerEvents> events;

    // --- regions ---
    QList<quorvancore::CloudRegionPtr> get_region_list(bool include_priority_regions_only = false);
    bool multi_region();
    // Without a region: offers to go online and gives false.
    bool verify_wn_is_active();
    // The preferred login's region, else the first known one; none without any.
    quorvancore::CloudRegionPtr get_preferred_region();
    bool verify_k8s_is_active();
    // True while a region login is saved; asks nothing.
    bool k8s_active();
    // The Kubernetes region the code tab's assistant works in; none without any.
    quorvancore::K8sRegionPtr get_preferred_k8s_region();
    // The Region settings page's Save: stores the edited logins and announces the change.
    void set_k8s_config_list(const QList<quorvancore::K8sConfigPtr>& k8s_config_list);

    // --- worker lists ---
    // Logs "Region is None. Can not start RefreshNodesThread" without a region.
    void refresh_nodes_async(const quorvancore::CloudRegionPtr& region,
                             const RefreshNodesOptions& options = {});
    // The registry's current list (no refresh). Throws ValueError without a region.
    QList<quorvancore::CloudNodePtr> get_node_list(const quorvancore::CloudRegionPtr& region);
    quorvancore::CloudNodePtr find_node_by_instance_id(const QString& instance_id,
                                                       const quorvancore::CloudRegionPtr& region);
    void refresh_node_system_stat(const quorvancore::CloudNodePtr& node);

    // --- launch ---
    // Throws ValueError without a region, NotImplementedError for a region of another kind.
    void launch_with_dialog(const quorvancore::CloudRegionPtr& region,
                            const LaunchWithDialogOptions& options = {});

    // --- worker commands and service links (Workers tab, Explore tab, worksheet page) ---
    void terminate_node(const quorvancore::CloudNodePtr& node);
    void reset_node(const quorvancore::CloudNodePtr& node);
    void ssh_node(const quorvancore::CloudNodePtr& node);
    void notebook_node(const quorvancore::CloudNodePtr& node);
    void vscode_node(const quorvancore::CloudNodePtr& node);
    void streamlit_node(const quorvancore::CloudNodePtr& node);
    void sparkui_node(const quorvancore::CloudNodePtr& node);
    void daskui_node(const quorvancore::CloudNodePtr& node);
    void mlflow_node(const quorvancore::CloudNodePtr& node);
    void plot_node(const quorvancore::CloudNodePtr& node);

    // --- the main window: what it keeps of the manager, and its shutdown ---
    // The object the main window keeps for the manager; it offers the tab keeper's worker
    // lookup and goes with the manager.
    QObject* window_handle() const { return handle_.get(); }
    // True once the window the manager was built for is gone; the factory then builds anew.
    bool window_gone() const { return parent.isNull(); }
    // Asks every ready worker at once to end the processes this desktop opened there; returns
    // within CLEAN_UP_WAIT_MSEC whatever the workers do.
    void clean_up_workers_for_all_regions();

private:
    static constexpr int CHECK_AGAIN_AFTER_TERMINATE_SEC = 30;
    static constexpr int WARN_LOW_CAPACITY_EVERY_X_MIN = 240;
    static constexpr int ALL_REGIONS_AUTO_REFRESH_NODES_MSEC = 600000;
    static constexpr int ACTIVE_REGIONS_AUTO_REFRESH_NODES_FOR_MSEC = 53000;
    // Gaps between the staggered refreshes after start-up and after a region list change.
    static constexpr int STAGGER_MSEC = 250;
    static constexpr int LOCK_TIMEOUT_MSEC = 3000;
    // The shutdown clean-up waits this long for all workers together.
    static constexpr int CLEAN_UP_WAIT_MSEC = 5000;
    // How long a launch waits after asking for the region's worker types.
    static constexpr int LOADING_MOMENT_MSEC = 2000;

    static log_manager::Logger& logger();
    static quorvancore::CoreConf& core_conf();
    static AppPrefs& app_prefs();
    static IconStore& icons();
    static Notifier& notifier();
    // Kept by get_region_list(true).
    static bool is_priority_region(const quorvancore::CloudRegionPtr& region);

    // --- state and timers ---
    void _startup_tasks();
    // A second call logs "start_auto_refresh called twice. Exiting" and changes nothing.
    void start_auto_refresh();
    QTimer* _all_regions_auto_refresh_nodes_timer() const { return all_regions_timer_.get(); }
    QTimer* _active_regions_auto_refresh_nodes_timer() const { return active_regions_timer_.get(); }
    void _on_start_all_regions_refreshing_nodes();
    void _on_start_active_regions_refreshing_nodes();

    // --- worker lists and change detection ---
    void _on_refresh_nodes_finished(RefreshNodesThread& thread);
    // The snapshot last announced for the region; none when none was.
    std::optional<QList<quorvancore::CloudNodePtr>>
    _get_cached_nodes(const quorvancore::CloudRegionPtr& region);
    void _set_region_nodes_hashset(const quorvancore::CloudRegionPtr& region,
                                   const QList<quorvancore::CloudNodePtr>& nodes);
    // Announces the region's workers when they differ from the last announced list.
    // True when the change was announced.
    bool on_cloud_nodes_changed(const quorvancore::CloudRegionPtr& region);
    CloudNodeState get_cloud_node_state(const QString& instance_id);
    void update_cloud_node_state(const CloudNodeState& cloud_node_state);
    void _refresh_memory_stat_thread_finished(RefreshMemoryStatThread& thread);

    // --- regions and logins ---
    void refresh_regions();
    // Throws TimeoutError when the lock stays taken (nothing is announced then).
    void set_region_list(const QList<quorvancore::CloudRegionPtr>& region_list);
    void on_regions_changed();
    QList<quorvancore::K8sRegionPtr> get_k8s_region_list();
    bool wn_active();
    QList<quorvancore::K8sConfigPtr> get_k8s_config_list();
    static bool _are_k8s_config_lists_same(
        const std::optional<QList<quorvancore::K8sConfigPtr>>& k8s_config_list1,
        const std::optional<QList<quorvancore::K8sConfigPtr>>& k8s_config_list2);
    void on_k8s_config_changed();
    void refresh_k8s_config_async(bool refresh_nodes_after_completed = false);
    void _refresh_k8s_config_async_finished(RefreshK8sConfigThread& thread);
    // Puts the new login in place of the old one in a copy of the list and stores that.
    void _add_to_k8s_config(const quorvancore::K8sConfigPtr& k8s_config_to_update,
                            const quorvancore::K8sConfigPtr& new_k8s_config);
    // Opens the region login dialog over the region's login; a new login takes the old one's
    // place, is saved, and the region's workers are read again with it.
    void request_k8s_login(const quorvancore::K8sRegionPtr& region);

    // --- termination and shutdown ---
    void _on_terminate_node_finished(TerminateNodeThread& thread);
    void
    _schedule_new_job_to_refresh_nodes_after_terminate(const quorvancore::CloudRegionPtr& region);
    void _clean_up_processes_for_a_node(const quorvancore::CloudNodePtr& node);

    // --- templates and types ---
    // Null when none are cached (or without a region).
    std::optional<QList<std::shared_ptr<quorvancore::InstanceTemplate>>>
    get_instance_templates(const quorvancore::CloudRegionPtr& region);
    std::optional<QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>>
    get_instance_types(const quorvancore::CloudRegionPtr& region);
    void set_instance_templates(
        const quorvancore::CloudRegionPtr& region,
        const std::optional<QList<std::shared_ptr<quorvancore::InstanceTemplate>>>&
            instance_templates);
    void set_instance_types(
        const quorvancore::CloudRegionPtr& region,
        const std::optional<QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>>&
            instance_types);
    void refresh_instance_templates(const quorvancore::CloudRegionPtr& region, bool popup = true);
    // A load (with pop-ups) only when the region has no images cached; sizes are not looked at.
    void _refresh_instance_templates_if_needed(const quorvancore::CloudRegionPtr& region);
    // The first cached image of the region, unranked; null when none is cached.
    std::shared_ptr<quorvancore::InstanceTemplate>
    _get_default_instance_template(const quorvancore::CloudRegionPtr& region);
    void _get_instance_templates_thread_finished(GetInstanceTemplatesThread& thread);
    // Every image's version, in list order, repeats kept.
    static QStringList get_versions_from_instance_templates_(
        const QList<std::shared_ptr<quorvancore::InstanceTemplate>>& instance_templates);
    // The first image whose version is exactly `version`; null when none is.
    static std::shared_ptr<quorvancore::InstanceTemplate> find_instance_template_by_version_(
        const QList<std::shared_ptr<quorvancore::InstanceTemplate>>& instance_templates,
        const QString& version);

    // --- launch and capacity ---
    void _on_k8s_launch(const quorvancore::K8sRegionPtr& k8s_region,
                        const LaunchWithDialogOptions& options = {});
    void launch_k8s(const quorvancore::K8sRegionPtr& region,
                    const std::shared_ptr<quorvancore::InstanceTemplate>& instance_template,
                    const std::shared_ptr<quorvancore::CloudInstanceTypeDef>& instance_type,
                    const std::shared_ptr<quorvancore::AdditionalParams>& additional_params = {});
    void _on_launch_qvn_container_thread_finished(LaunchWorkerThread& thread);
    void start_wait_node_until_ready_thread(const quorvancore::CloudRegionPtr& region,
                                            const QString& instance_id,
                                            std::optional<QString> node_name = std::nullopt,
                                            std::optional<int> initial_wait_secs = std::nullopt);
    void _on_wait_for_node_after_launch_finished(WaitNodeUntilReadyThread& thread);
    void warn_user_if_there_is_low_capacity(const quorvancore::CloudRegionPtr& region);
    // The low-capacity boxes one check shows for a worker, in order (disk, then memory or else
    // processes); empty when it has room.
    static QStringList low_capacity_messages(const quorvancore::CloudNode& node);

    // --- logs, worker commands and services ---
    void _on_node_log_finished(NodeLogsThread& thread);
    void restart_service(const quorvancore::CloudNodePtr& node);
    void open_ext_svc(const quorvancore::CloudNodePtr& node, const QString& ext_svc_name,
                      const QString& tab_suffix, const QString& tool_tip_intro,
                      const QString& url_suffix = QString());
    // True when the code editor may open: over https with checks on, or once the user agreed.
    bool _verify_https_for_vscode(const quorvancore::CloudNodePtr& node);
    // The worker part of a link's tool tip; names the region when several are known.
    QString _get_tooltip_node_info(const quorvancore::CloudNodePtr& node);

    // Single shot, dropped with the manager.
    void after(int msec, std::function<void()> step);

    QHash<QString, QList<std::shared_ptr<quorvancore::InstanceTemplate>>> instance_template_holder_;
    QMutex instance_template_holder_lock_;
    QHash<QString, QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>> instance_type_holder_;
    QMutex instance_type_holder_lock_;
    std::optional<QList<quorvancore::CloudRegionPtr>> region_list_;
    QMutex region_list_lock_;
    std::optional<QList<quorvancore::K8sConfigPtr>> k8s_config_list_;
    QMutex k8s_config_list_lock_;
    // A worker as it was announced: its record and readiness are copied, because the
    // registry may change the object itself afterwards (a restart marks it not ready).
    struct AnnouncedNode {
        quorvancore::CloudNodePtr node;
        QString instance_id;
        QVariantMap dict;
        bool ready = false;
    };
    static QList<AnnouncedNode> announced(const QList<quorvancore::CloudNodePtr>& nodes);
    void store_announced(const quorvancore::CloudRegionPtr& region, QList<AnnouncedNode> nodes);
    QHash<QString, QList<AnnouncedNode>> region_nodes_hashset_;
    QMutex region_nodes_hashset_lock_;
    QList<CloudNodeState> cloud_node_state_list_;
    QMutex cloud_node_state_list_lock_;
    // Hosts whose login box is open (GUI thread only).
    QSet<QString> login_box_hosts_;
    std::unique_ptr<QTimer> all_regions_timer_;
    std::unique_ptr<QTimer> active_regions_timer_;
    // Receiver of the single-shot timers, so none fires after the manager is gone.
    std::unique_ptr<QObject> timer_context_;
    // What the main window holds of the manager, and the tab keeper looks workers up through.
    std::unique_ptr<QObject> handle_;

    friend struct CloudAppManagerProbe;
};

class CloudAppManagerFactory {
public:
    // Builds the manager on the first call, and again once the window it served is gone;
    // otherwise gives the existing one.
    static CloudAppManager* create_singleton(QWidget* parent);
    // Throws AssertionError "Cloud App manager is None" when there is none.
    static CloudAppManager& get_singleton();
    // Null when there is none.
    static CloudAppManager* find_singleton();
    // Drops the manager (its timers and callbacks with it).
    static void drop_singleton();
    // Makes the main window and the tab keeper build and find the manager here.
    static void install_hooks();
};

} // namespace quorvan
