// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in local-files source: this computer's files, picked by path.
#pragma once

#include "scout/scout_conn_base.h"

namespace quorvan::scout {

class ScoutLocalFileConnMgr : public ScoutObjectStorageConnMgr {
public:
    // Throws AssertionError unless the connection's settings are a LocalFileConnConf.
    ScoutLocalFileConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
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
