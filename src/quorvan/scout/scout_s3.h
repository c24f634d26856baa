// SPDX-License-Identifier: GPL-3.0-or-later
// A saved S3 object-storage connection, browsed through a worker of its region.
#pragma once

#include "scout/scout_conn_base.h"

#include <memory>

namespace quorvancore {
class S3ConnConf;
}

namespace quorvan::scout {

class ScoutS3ConnMgr : public ScoutObjectStorageConnMgr {
public:
    // Throws AssertionError unless the connection's settings are an S3ConnConf.
    ScoutS3ConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                   QWidget* conn_holder_widget, CloudNodePtr node = {});

    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override;
    void refresh() override {}
    void _un_register_events() override {}
    std::optional<QString> get_selected_key() const override;
    void on_new_folder() override;
    // Declines: objects are not deleted from the explorer.
    void on_nav_tree_item_delete_request() override;

    const std::shared_ptr<quorvancore::S3ConnConf> s3_conn_conf;
};

} // namespace quorvan::scout
