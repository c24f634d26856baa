// SPDX-License-Identifier: GPL-3.0-or-later
#include "tabs/tab_keeper.h"

#include "mainwin/main_frame.h"

namespace quorvan {

TabKeeper::TabKeeper(MainWin* main_win_) : QObject(main_win_), main_win(main_win_) {}

QList<std::shared_ptr<quorvancore::WorksheetManager>> TabKeeper::get_active_wsm_list() const {
    return {}; // no worksheet pages exist yet
}

bool TabKeeper::can_safely_close_tabs() { return true; }

} // namespace quorvan
