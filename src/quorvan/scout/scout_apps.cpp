// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_apps.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/defined_conn.h"

namespace quorvan::scout {

namespace {

DefinedConnectionPtr checked_k8s_conn(DefinedConnectionPtr conn) {
    if (!conn || !std::dynamic_pointer_cast<quorvancore::K8sRegion>(conn->region()))
        throw quorvancore::AssertionError(QString());
    return conn;
}

} // namespace

ScoutAppsConnMgr::ScoutAppsConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                                   QWidget* conn_holder_widget)
    : ScoutConnMgr(checked_k8s_conn(std::move(conn)), std::move(explore2_task),
                   conn_holder_widget) {
    scout_tree_type = ScoutTree::APP;
}

ScoutConnBaseWidget* ScoutAppsConnMgr::create_conn_widget() {
    return ScoutConnBaseWidget::create<ScoutPlainConnWidget>(
        conn_holder_widget.data(), explore2_task,
        QStringLiteral("The app catalogue of ") + region->long_name() +
            QStringLiteral(" is not there yet."),
        ScoutPlainConnWidgetOptions{.conn = conn});
}

void ScoutAppsConnMgr::on_display() {
    if (conn_widget)
        conn_widget->setVisible(true);
}

} // namespace quorvan::scout
