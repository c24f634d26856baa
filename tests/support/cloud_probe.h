// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests read of the worker manager and the Workers tab beyond their public sections.
#pragma once

#include "cloud/cloud_fleet_mgr.h"
#include "cloud/fleet_tab.h"

#include <QComboBox>
#include <QDateTime>
#include <QMutex>
#include <QPointer>
#include <QTreeView>

#include <utility>

// A forwarder to a private member function, keeping its default arguments.
#define QVN_CLOUD_PROBE_CALL(Class, name)                                                          \
    template <class... Args> static decltype(auto) name(Class& object, Args&&... args) {           \
        return object.name(std::forward<Args>(args)...);                                           \
    }

namespace quorvan {

// Opens the worker manager and the Workers tab to tests through two stateless structs, and builds
// one helper on top of them. Most entries are macro-made templates that take the object first and
// forward the rest, so get_cloud_node_state(mgr, id) becomes mgr.get_cloud_node_state(id), and a
// reference result stays a reference. Fields, static functions and the tab's handlers are written
// out by hand. The helper at the end reads a worker's state from the manager singleton, stamps it
// and stores it again, so it needs a manager that already exists.
struct CloudAppManagerProbe {
    // Dereferences the manager's pointer, so it may be called only while that pointer is set.
    static ThreadManager& thread_manager(CloudAppManager& mgr) { return *mgr.thread_manager; }
    // Needs no manager: the messages are worked out from the node passed in, so a test can check
    // them without a window.
    static QStringList low_capacity_messages(const quorvancore::CloudNode& node) {
        return CloudAppManager::low_capacity_messages(node);
    }

    // state and timers
    QVN_CLOUD_PROBE_CALL(CloudAppManager, start_auto_refresh)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, _all_regions_auto_refresh_nodes_timer)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, _active_regions_auto_refresh_nodes_timer)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, _on_start_all_regions_refreshing_nodes)
    // worker lists and change detection
    QVN_CLOUD_PROBE_CALL(CloudAppManager, _get_cached_nodes)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, on_cloud_nodes_changed)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, get_cloud_node_state)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, update_cloud_node_state)
    // regions and logins
    QVN_CLOUD_PROBE_CALL(CloudAppManager, refresh_regions)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, set_region_list)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, get_k8s_region_list)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, wn_active)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, get_k8s_config_list)
    static void set_k8s_config_list(CloudAppManager& mgr,
                                    const QList<quorvancore::K8sConfigPtr>& k8s_config_list) {
        // Written out because the parameter type is fixed here: a caller can pass a braced list
        // such as {} or {config}, from which the macro's template could not deduce a type.
        mgr.set_k8s_config_list(k8s_config_list);
    }
    QVN_CLOUD_PROBE_CALL(CloudAppManager, refresh_k8s_config_async)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, _add_to_k8s_config)
    // images and sizes
    QVN_CLOUD_PROBE_CALL(CloudAppManager, get_instance_templates)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, get_instance_types)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, set_instance_templates)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, set_instance_types)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, refresh_instance_templates)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, _refresh_instance_templates_if_needed)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, _get_default_instance_template)
    // launch, capacity and services
    QVN_CLOUD_PROBE_CALL(CloudAppManager, launch_k8s)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, start_wait_node_until_ready_thread)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, _on_wait_for_node_after_launch_finished)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, warn_user_if_there_is_low_capacity)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, restart_service)
    QVN_CLOUD_PROBE_CALL(CloudAppManager, _verify_https_for_vscode)
};

// Reaches the tab's widgets, its lock and its selection, and hands out its command handlers as
// member pointers, so a test can run a command without finding the button or menu entry for it.
struct FleetTabProbe {
    using Handler = void (FleetTab::*)();

    static QComboBox* cloud_region_combo(FleetTab& tab) { return tab.cloud_region_combo; }
    static QTreeView* nodes_tree_view(FleetTab& tab) { return tab.nodes_tree_view; }
    // Handed out by reference because a QMutex cannot be copied. It is not recursive by default,
    // so a test that holds it must not call, on the same thread, anything that locks it too.
    static QMutex& refresh_nodes_tree_view_lock(FleetTab& tab) {
        return tab._refresh_nodes_tree_view_lock;
    }
    QVN_CLOUD_PROBE_CALL(FleetTab, selected_region)
    QVN_CLOUD_PROBE_CALL(FleetTab, _get_selected_node)
    QVN_CLOUD_PROBE_CALL(FleetTab, refresh_node_views)

    // The tab's command handlers.
    static constexpr Handler _on_reload = &FleetTab::_on_reload;
    // Run as (tab.*FleetTabProbe::_on_terminate)(). Access is checked here, where the pointer is
    // formed, so the test itself needs none. All handlers share one type and can sit in one table
    // of cases; one that gains a parameter, even with a default, no longer compiles here.
    static constexpr Handler _on_terminate = &FleetTab::_on_terminate;
    static constexpr Handler _on_reset = &FleetTab::_on_reset;
    static constexpr Handler _on_node_log = &FleetTab::_on_node_log;
    static constexpr Handler _on_ssh = &FleetTab::_on_ssh;
    static constexpr Handler _on_notebook = &FleetTab::_on_notebook;
    static constexpr Handler _on_vscode = &FleetTab::_on_vscode;
    static constexpr Handler _on_streamlit = &FleetTab::_on_streamlit;
    static constexpr Handler _on_plot = &FleetTab::_on_plot;
    static constexpr Handler _on_sparkui = &FleetTab::_on_sparkui;
    static constexpr Handler _on_daskui = &FleetTab::_on_daskui;
    static constexpr Handler _on_mlflow = &FleetTab::_on_mlflow;
};

} // namespace quorvan

#undef QVN_CLOUD_PROBE_CALL

namespace qvn_test {

// Workers report this machine's own free disk, memory and process slots; a low figure must not
// raise a box that nothing in the test answers, so the worker counts as just warned.
inline void count_as_just_warned(const QString& instance_id) {
    quorvan::CloudAppManager& fleet = quorvan::CloudAppManagerFactory::get_singleton();
    // Held by value: the stamp below changes only this copy. Starting from the stored state, not a
    // blank one, keeps its other fields as they were.
    quorvan::CloudNodeState state =
        quorvan::CloudAppManagerProbe::get_cloud_node_state(fleet, instance_id);
    state.last_warned_on_low_capacity = QDateTime::currentDateTime();
    // Without this write-back the manager would still hold the old warning time. No id is passed,
    // so the state has to be the one fetched for this worker.
    quorvan::CloudAppManagerProbe::update_cloud_node_state(fleet, state);
}

} // namespace qvn_test
