// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/app_status.h"

#include "mainwin/main_frame.h"
#include "sdk/core/core_def.h"
#include "sdk/net/tcp_tunnel.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"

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

void AppStatus::set_main_win(MainWin* main_win) {
    main_frame = main_win;
    toolbar = main_win->toolbar;
    menubar = main_win->menubar;
    statusbar = main_win->statusbar;
    statusbar->app_status = this;
    tab_holder = main_win->tab_holder;
    is_dark_mode = main_win->is_dark_mode();
    tcp_tunnel_manager = std::make_unique<quorvancore::TCPTunnelManager>(is_dark_mode);
}

void AppStatus::clear_main_win(const MainWin* main_win) {
    if (!main_win || main_frame != main_win)
        return;
    main_frame = nullptr;
    toolbar = nullptr;
    menubar = nullptr;
    statusbar = nullptr;
    tab_holder = nullptr;
}

QList<std::shared_ptr<quorvancore::WorksheetManager>> AppStatus::get_active_wsm_list() const {
    if (!main_frame || !main_frame->tab_keeper)
        return {};
    return main_frame->tab_keeper->get_active_wsm_list();
}

AppStatus& app_status_glbl() {
    // Never destroyed: jobs and late destructors may still read it at exit.
    static AppStatus* status = new AppStatus;
    return *status;
}

} // namespace quorvan
