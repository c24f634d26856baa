// SPDX-License-Identifier: GPL-3.0-or-later
// A saved relational database connection, browsed through a worker of its region.
#pragma once

#include "scout/scout_conn_base.h"

#include <memory>

namespace quorvancore {
class RelationalConnConf;
}

namespace quorvan::scout {

class ScoutRelationalConnMgr : public ScoutConnMgr {
public:
    // Throws AssertionError unless the connection's settings are relational.
    ScoutRelationalConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                           QWidget* conn_holder_widget, CloudNodePtr node = {});

    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override;
    void refresh() override {}
    void _un_register_events() override {}
    // Extension kinds install their driver on the worker.
    bool can_install_driver() const override;

    const std::shared_ptr<quorvancore::RelationalConnConf> relational_conn_conf;
};

} // namespace quorvan::scout
