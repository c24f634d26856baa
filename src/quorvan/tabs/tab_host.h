// SPDX-License-Identifier: GPL-3.0-or-later
// What the tabs and their keeper ask of the window that holds them, so that nothing below the
// window includes it: the parent of their dialogs and jobs, the tab holder, the places their
// commands go, the status bar, the tool bars a tab adds, and the cloud worker manager.
#pragma once

#include <functional>

class QMenu;
class QAction;
class QObject;
class QTabWidget;
class QToolBar;
class QWidget;

namespace quorvan {

class QVNStatusBar;

// Where the tabs' commands go: the menu bar's and the toolbar's placeholders, and the popup of
// the tab bar.
struct MainWinTabPlaces {
    QMenu* menu_placeholder_for_tabs = nullptr;
    QAction* action_placeholder_for_tabs = nullptr;
    QMenu* popup_menu_tab_widget = nullptr;
};

// How the window reaches the cloud worker manager, which lives above this module: the factory
// that builds the process's one manager with the window as parent, and its clean-up of the
// workers' processes at exit. Installed by the worker-management module; without it the window
// has no manager and the shutdown skips the worker clean-up.
struct CloudFleetMgrHooks {
    std::function<QObject*(QWidget* parent)> create_singleton = {};
    std::function<void(QObject* mgr)> clean_up_workers_for_all_regions = {};
};

class TabHost {
public:
    virtual ~TabHost() = default;

    static void set_cloud_fleet_mgr_hooks(CloudFleetMgrHooks hooks);
    static const CloudFleetMgrHooks& cloud_fleet_mgr_hooks();

    // The window itself: the Qt parent of the tabs' dialogs and jobs.
    virtual QWidget* host_widget() = 0;
    virtual QTabWidget* tab_holder() const = 0;
    virtual const MainWinTabPlaces& tab_places() const = 0;
    virtual QVNStatusBar* statusbar() const = 0;
    // A tab's own tool bar beside the main one, while the tab lives.
    virtual void add_tab_tool_bar(QToolBar* tool_bar) = 0;
    virtual void remove_tab_tool_bar(QToolBar* tool_bar) = 0;
    // The cloud worker manager once built; the explorer builds it first when the start-up has
    // not run yet.
    virtual QObject* cloud_fleet_mgr() const = 0;
    virtual void create_cloud_fleet_mgr() = 0;
};

} // namespace quorvan
