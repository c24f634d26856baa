// SPDX-License-Identifier: GPL-3.0-or-later
// A worker's file system as a source; it needs its worker.
#pragma once

#include "scout/scout_conn_base.h"

namespace quorvan::scout {

class ScoutWnFileConnMgr : public ScoutObjectStorageConnMgr {
public:
    // Throws SystemError "Worker File Connection requires node." without a worker.
    ScoutWnFileConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                       QWidget* conn_holder_widget, CloudNodePtr node = {});

    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override;
    void refresh() override {}
    void _un_register_events() override {}
    std::optional<QString> get_selected_key() const override;
    void on_new_folder() override;
    void on_nav_tree_item_delete_request() override;
};

} // namespace quorvan::scout
