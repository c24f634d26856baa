// SPDX-License-Identifier: GPL-3.0-or-later
// The base of every source's navigation area (the upper pane of its panel): it carries the
// context each kind needs and the two visibility calls a source uses on it.
#pragma once

#include "scout/scout_def.h"

#include <QWidget>

#include <memory>

namespace log_manager {
class Logger;
}

namespace quorvan {
class AppStatus;
}

namespace quorvan::scout {

class ScoutWebsClientMgr;
using ScoutWebsClientMgrPtr = std::shared_ptr<ScoutWebsClientMgr>;

class ScoutConnNavBaseWidget : public QWidget {
    Q_OBJECT
public:
    ScoutConnNavBaseWidget(QWidget* parent, Explore2TaskPtr explore2_task,
                           ScoutWebsClientMgrPtr webs_client_mgr = {},
                           DefinedConnectionPtr conn = {});

    // Kinds whose inner widgets must follow override these; callers use them on any kind.
    virtual void display();
    virtual void hide();

    log_manager::Logger& logger;
    const Explore2TaskPtr explore2_task;
    AppStatus& app_status;
    const ScoutWebsClientMgrPtr webs_client_mgr;
    const DefinedConnectionPtr conn;
};

// The navigation area of a kind whose own navigation is not there yet: one line saying what the
// source shows.
class ScoutLabelNavWidget : public ScoutConnNavBaseWidget {
    Q_OBJECT
public:
    ScoutLabelNavWidget(QWidget* parent, Explore2TaskPtr explore2_task, const QString& text,
                        ScoutWebsClientMgrPtr webs_client_mgr = {}, DefinedConnectionPtr conn = {});
};

} // namespace quorvan::scout
