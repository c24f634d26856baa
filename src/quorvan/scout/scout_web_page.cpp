// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_web_page.h"

#include "sdk/sources/defined_conn.h"

namespace quorvan::scout {

ScoutWebPageConnMgr::ScoutWebPageConnMgr(
    DefinedConnectionPtr conn, QString url_, Explore2TaskPtr explore2_task,
    QWidget* conn_holder_widget, CloudNodePtr node, CloudRegionPtr k8s_region_,
    std::optional<quorvancore::ExternalServiceType> external_service_type_)
    : ScoutConnMgr(std::move(conn), std::move(explore2_task), conn_holder_widget, std::move(node)),
      external_service_type(external_service_type_), k8s_region(std::move(k8s_region_)),
      url(std::move(url_)) {
    scout_tree_type = ScoutTree::GENERIC_WEB_PAGE;
}

ScoutConnBaseWidget* ScoutWebPageConnMgr::create_conn_widget() {
    return ScoutConnBaseWidget::create<ScoutPlainConnWidget>(
        conn_holder_widget.data(), explore2_task,
        conn->name() + QStringLiteral(": ") + url +
            QStringLiteral("\nOpen it in a tab or in the browser from the connection's menu."),
        ScoutPlainConnWidgetOptions{.conn = conn});
}

void ScoutWebPageConnMgr::on_display() {
    show_panel_();
}

} // namespace quorvan::scout
