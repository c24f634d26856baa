// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/app_status.h"

#include "sdk/core/core_def.h"
#include "sdk/net/tcp_tunnel.h"

#include <QCoreApplication>
#include <QThread>

namespace quorvan {

AppStatus::AppStatus()
    : last_used_folder(quorvancore::CoreDef::WORKING_DIR()),
      signals_(std::make_unique<EventHub>()) {
    // The hub must live on the GUI thread whoever asks for the state first.
    if (QCoreApplication* app = QCoreApplication::instance();
        app && signals_->thread() != app->thread())
        signals_->moveToThread(app->thread());
}

AppStatus::~AppStatus() = default;

void AppStatus::set_main_win(MainWin* main_win, const MainWinParts& parts) {
    main_frame = main_win;
    main_frame_window = parts.window;
    toolbar = parts.toolbar;
    menubar = parts.menubar;
    statusbar = parts.statusbar;
    tab_holder = parts.tab_holder;
    tab_host = parts.tab_host;
    active_wsm_list_ = parts.active_wsm_list;
    is_dark_mode = parts.is_dark_mode;
    tcp_tunnel_manager = std::make_shared<quorvancore::TCPTunnelManager>(is_dark_mode);
}

void AppStatus::clear_main_win(const MainWin* main_win) {
    if (!main_win || main_frame != main_win)
        return;
    main_frame = nullptr;
    main_frame_window = nullptr;
    active_wsm_list_ = {};
    toolbar = nullptr;
    menubar = nullptr;
    statusbar = nullptr;
    tab_holder = nullptr;
    tab_host = nullptr;
}

WorksheetManagerList AppStatus::get_active_wsm_list() const {
    return main_frame && active_wsm_list_ ? active_wsm_list_() : WorksheetManagerList();
}

AppStatus& app_status_glbl() {
    // Never destroyed: jobs and late destructors may still read it at exit.
    static AppStatus* status = new AppStatus;
    return *status;
}

} // namespace quorvan
