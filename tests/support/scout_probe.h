// SPDX-License-Identifier: GPL-3.0-or-later
// What the explorer's tests read and drive beyond the public members of the panel's controller
// and the tab: the controller's lists, switches and handlers, and the tab's command names,
// shown source and copy state.
#pragma once

#include "scout/scout_apps.h"
#include "scout/scout_panel.h"
#include "scout/scout_tab.h"

#include <QMutex>
#include <QString>

#include <optional>

namespace quorvan::scout {

// The app pages served from a test's own server instead of the system's address.
struct ScoutAppsConnMgrProbe {
    // The assignment goes through what the static hosting_base_for_tests_() returns, with no
    // manager instance involved, so the base isn't tied to one controller. The probe offers no way
    // to read the earlier value back, so a test that needs another base has to set it again
    // itself.
    static void set_hosting_base(const QString& base) {
        ScoutAppsConnMgr::hosting_base_for_tests_() = base;
    }
};

// Holds no state: each function takes the manager it works on and passes straight through. C++
// checks access where a member's name is written, so a test can call these without any access of
// its own, while a new forwarder has to sit inside this struct.
struct ScoutPanelMgrProbe {
    using Mgr = ScoutPanelMgr;

    // A reference, so a test can set the flag as well as read it. It stays valid only as long as
    // the manager does.
    static bool& current_conn_mgr_is_displaying(Mgr& m) {
        return m._current_conn_mgr_is_displaying;
    }
    // QMutex can't be copied, hence the reference. It is not recursive either: a test that holds
    // it must not call, on the same thread, a handler that locks it too, or the test hangs.
    static QMutex& current_conn_mgr_lock(Mgr& m) { return m._current_conn_mgr_lock; }
    // The reference lets a test plant a uuid or clear it with std::nullopt. An unset value and an
    // empty QString are different states, so compare with has_value() and not with isEmpty()
    // alone.
    static std::optional<QString>& newly_created_conn_uuid(Mgr& m) {
        return m._newly_created_conn_uuid;
    }

    static ScoutConnMgrPtr get_conn_mgr(Mgr& m, const QString& conn_uuid) {
        return m._get_conn_mgr(conn_uuid);
    }
    static void update_conn_mgr_list(Mgr& m, const ScoutConnMgrPtr& conn_mgr) {
        m._update_conn_mgr_list(conn_mgr);
    }
    static void remove_conn_mgr(Mgr& m, const ScoutConnMgrPtr& conn_mgr) {
        m._remove_conn_mgr(conn_mgr);
    }
    static void change_current_conn_mgr(Mgr& m, const ScoutConnMgrPtr& next_conn_mgr) {
        m._change_current_conn_mgr(next_conn_mgr);
    }
    static void set_current_conn_mgr(Mgr& m, const ScoutConnMgrPtr& conn_mgr) {
        m._set_current_conn_mgr(conn_mgr);
    }
    // show_in_a_branch is passed on explicitly, so a test that leaves it out gets the default
    // written here and not one the member may declare. If the member's default changes, this one
    // has to follow by hand.
    static ScoutDefinedConnectionGroupPtr
    update_conn_group(Mgr& m, const CloudRegionPtr& region,
                      const QList<DefinedConnectionPtr>& conn_list, ScoutTree scout_tree_type,
                      bool show_in_a_branch = true) {
        return m._update_conn_group(region, conn_list, scout_tree_type, show_in_a_branch);
    }
    static void refresh_connections(Mgr& m, ScoutTree scout_tree_type) {
        m._refresh_connections(scout_tree_type);
    }
    static void refresh_connections_all(Mgr& m) { m._refresh_connections_all(); }
    // Called as a plain function, with no signal in between, so the handler's own body has run by
    // the time this returns. The test passes the region a sender would otherwise supply.
    static void on_cloud_nodes_changed(Mgr& m, const CloudRegionPtr& region) {
        m._on_cloud_nodes_changed(region);
    }
    static void on_conn_tree_item_clicked(Mgr& m, const ExploreConnTreeElementPtr& tree_element) {
        m._on_conn_tree_item_clicked(tree_element);
    }
    static void open_conn(Mgr& m, const QString& conn_uuid, const QString& where) {
        m._open_conn(conn_uuid, where);
    }
};

} // namespace quorvan::scout

namespace quorvan {

// Works on the tab as ScoutPanelMgrProbe does on the controller. The two chain:
// scout_panel_mgr(tab) gives the reference that the other probe's functions take as their first
// argument.
struct ScoutTabProbe {
    // The command names the tests trigger and look up.
    static constexpr TabCommand EXPLORE2_MENU = ScoutTab::EXPLORE2_MENU;
    static constexpr TabCommand REGION_POPUP = ScoutTab::REGION_POPUP;
    static constexpr TabCommand CONN_POPUP = ScoutTab::CONN_POPUP;
    static constexpr TabCommand WORKER_CONN_POPUP = ScoutTab::WORKER_CONN_POPUP;
    static constexpr TabCommand EXTERNAL_SERVICE_POPUP = ScoutTab::EXTERNAL_SERVICE_POPUP;
    static constexpr TabCommand ACTION_NAME_COPY = ScoutTab::ACTION_NAME_COPY;
    static constexpr TabCommand ACTION_NAME_PASTE = ScoutTab::ACTION_NAME_PASTE;
    static constexpr TabCommand ACTION_NAME_DEPLOY = ScoutTab::ACTION_NAME_DEPLOY;
    static constexpr TabCommand ACTION_NAME_DEPLOY_MODEL = ScoutTab::ACTION_NAME_DEPLOY_MODEL;
    static constexpr TabCommand ACTION_NAME_DOWNLOAD = ScoutTab::ACTION_NAME_DOWNLOAD;
    static constexpr TabCommand ACTION_NAME_INSTALL_DRIVER = ScoutTab::ACTION_NAME_INSTALL_DRIVER;
    static constexpr TabCommand ACTION_NAME_LAUNCH = ScoutTab::ACTION_NAME_LAUNCH;
    static constexpr TabCommand ACTION_NAME_NEW_CONNECTION = ScoutTab::ACTION_NAME_NEW_CONNECTION;
    static constexpr TabCommand ACTION_NAME_NEW_FOLDER = ScoutTab::ACTION_NAME_NEW_FOLDER;
    static constexpr TabCommand ACTION_NAME_NOTEBOOK = ScoutTab::ACTION_NAME_NOTEBOOK;
    static constexpr TabCommand ACTION_NAME_RELOAD = ScoutTab::ACTION_NAME_RELOAD;
    static constexpr TabCommand ACTION_NAME_RESET = ScoutTab::ACTION_NAME_RESET;
    static constexpr TabCommand ACTION_NAME_RUN_SCRIPT = ScoutTab::ACTION_NAME_RUN_SCRIPT;
    static constexpr TabCommand ACTION_NAME_TERMINATE = ScoutTab::ACTION_NAME_TERMINATE;
    static constexpr TabCommand ACTION_NAME_UPLOAD = ScoutTab::ACTION_NAME_UPLOAD;
    static constexpr TabCommand ACTION_NAME_UPLOAD_DIRECTORY =
        ScoutTab::ACTION_NAME_UPLOAD_DIRECTORY;
    static constexpr TabCommand ACTION_NAME_UPLOAD_FILES = ScoutTab::ACTION_NAME_UPLOAD_FILES;
    static constexpr TabCommand ACTION_NAME_VSCODE = ScoutTab::ACTION_NAME_VSCODE;
    static const QList<ScoutTab::NewConnectionKind>& new_connection_kinds() {
        return ScoutTab::new_connection_kinds();
    }

    // The shared_ptr comes back by value, so a test that keeps it shares ownership and keeps that
    // manager alive even after the tab has moved to another. Drop it before checking that a
    // manager was destroyed.
    static std::shared_ptr<scout::ScoutConnMgr> current_conn_mgr(const ScoutTab& t) {
        return t.current_conn_mgr();
    }
    static scout::ScoutPanel* scout_panel(ScoutTab& t) { return t.scout_panel; }
    // Dereferences the tab's pointer without a check, so the tab must already have its controller
    // when this is called.
    static scout::ScoutPanelMgr& scout_panel_mgr(ScoutTab& t) { return *t.scout_panel_mgr; }
    // Gives the owning pointer itself. A test can look at it, reset it or move a source in, but
    // moving out of it takes the source away from the tab.
    static std::unique_ptr<CopySource>& copy_source(ScoutTab& t) { return t.copy_source; }
    // Being a reference to the tab's own pointer, this lets a test choose the element directly,
    // without a right click on the tree.
    static std::shared_ptr<ExploreConnTreeElement>& right_clicked_element(ScoutTab& t) {
        return t._right_clicked_element;
    }
    static TabAction* new_conn_toolbar_tab_action(ScoutTab& t) {
        return t.new_conn_toolbar_tab_action;
    }
};

} // namespace quorvan
