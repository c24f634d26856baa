// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_relational.h"

#include "sdk/cloud/api_base.h"
#include "sdk/sources/defined_conn.h"

namespace quorvan::scout {

namespace {

std::shared_ptr<quorvancore::RelationalConnConf> relational_copy(const DefinedConnectionPtr& conn) {
    const ConnConfPtr conf = conn ? conn->conn_conf() : nullptr;
    const auto* rel = conf ? conf->as<quorvancore::RelationalConnConf>() : nullptr;
    if (!rel)
        throw quorvancore::AssertionError(QString());
    return std::make_shared<quorvancore::RelationalConnConf>(*rel);
}

} // namespace

ScoutRelationalConnMgr::ScoutRelationalConnMgr(DefinedConnectionPtr conn_,
                                               Explore2TaskPtr explore2_task,
                                               QWidget* conn_holder_widget, CloudNodePtr node_)
    : ScoutConnMgr(conn_, std::move(explore2_task), conn_holder_widget, std::move(node_)),
      relational_conn_conf(relational_copy(conn_)) {
    scout_tree_type = ScoutTree::DATA_CONNECTION;
}

ScoutConnBaseWidget* ScoutRelationalConnMgr::create_conn_widget() {
    return ScoutConnBaseWidget::create<ScoutPlainConnWidget>(
        conn_holder_widget.data(), explore2_task,
        QStringLiteral("Database ") + relational_copy(conn)->friendly_desc() +
            QStringLiteral(": its tables and queries are not there yet."),
        ScoutPlainConnWidgetOptions{
            .webs_client_mgr = webs_client_mgr, .conn = conn, .show_worker_header = true});
}

void ScoutRelationalConnMgr::on_display() {
    show_panel_();
}

bool ScoutRelationalConnMgr::can_install_driver() const {
    return relational_conn_conf->conn_type().is_extension();
}

} // namespace quorvan::scout
