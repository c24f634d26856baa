// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the tab list of the main window.
#pragma once

#include <QList>
#include <QObject>

#include <memory>

namespace quorvancore {
class WorksheetManager;
}

namespace quorvan {

class MainWin;

class TabKeeper : public QObject {
    Q_OBJECT
public:
    explicit TabKeeper(MainWin* main_win);

    // The worksheet manager of every worksheet page in tab-list order.
    QList<std::shared_ptr<quorvancore::WorksheetManager>> get_active_wsm_list() const;
    // False when the user keeps the window open for unsaved work.
    bool can_safely_close_tabs();

    MainWin* main_win;
};

} // namespace quorvan
