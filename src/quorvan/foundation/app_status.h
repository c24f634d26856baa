// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide state of the desktop application: the event hub, the main window's shared
// parts once it registers, the dark-mode flag, the tunnel manager, the key flags and the last
// used folder. Written only on the GUI thread; jobs only read tcp_tunnel_manager,
// is_dark_mode and signals_.
#pragma once

#include "foundation/event_hub.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QMainWindow;
class QMenuBar;
class QTabWidget;
class QToolBar;

namespace quorvancore {
class TCPTunnelManager;
class WorksheetManager;
} // namespace quorvancore

namespace quorvan {

class MainWin;
class QVNStatusBar;
class TabHost;

using WorksheetManagerList = QList<std::shared_ptr<quorvancore::WorksheetManager>>;

// The main window's shared parts as it registers them. The window hands them over itself, so
// this layer needs no header of the window or the tab keeper above it.
struct MainWinParts {
    QMainWindow* window = nullptr;
    QToolBar* toolbar = nullptr;
    QMenuBar* menubar = nullptr;
    QVNStatusBar* statusbar = nullptr;
    QTabWidget* tab_holder = nullptr;
    // What the tabs reach the window through.
    TabHost* tab_host = nullptr;
    bool is_dark_mode = false;
    // The tab keeper's worksheet managers, in tab-list order.
    std::function<WorksheetManagerList()> active_wsm_list = {};
};

class AppStatus {
public:
    AppStatus();
    ~AppStatus();
    AppStatus(const AppStatus&) = delete;
    AppStatus& operator=(const AppStatus&) = delete;

    // Called once by the main window's constructor, after it has built its widgets.
    void set_main_win(MainWin* main_win, const MainWinParts& parts);
    // Called by the main window's destructor: nothing may reach the window through here after.
    void clear_main_win(const MainWin* main_win);
    // The worksheet manager of every worksheet page, in tab-list order; empty before the
    // main window registers.
    WorksheetManagerList get_active_wsm_list() const;

    // Not owned: the main window and its Qt object tree own these.
    MainWin* main_frame = nullptr;
    // The same window as a Qt object: the parent of every job.
    QMainWindow* main_frame_window = nullptr;
    QToolBar* toolbar = nullptr;
    QMenuBar* menubar = nullptr;
    QVNStatusBar* statusbar = nullptr;
    QTabWidget* tab_holder = nullptr;
    TabHost* tab_host = nullptr;
    bool is_dark_mode = false;
    // Shared: a job that took it when it was made keeps it alive while the window is replaced.
    std::shared_ptr<quorvancore::TCPTunnelManager> tcp_tunnel_manager;
    bool shift_pressed = false;
    bool ctl_pressed = false;
    QString last_used_folder;
    // The hub (`signals` is taken by Qt's keywords).
    std::unique_ptr<EventHub> signals_;

private:
    std::function<WorksheetManagerList()> active_wsm_list_;
};

// Created on first call; call it first on the GUI thread (the launcher does), since the hub
// belongs to the thread that creates it.
AppStatus& app_status_glbl();

} // namespace quorvan
