// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_apps.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/defined_conn.h"

namespace quorvan::scout {

ScoutAppsConnMgr::ScoutAppsConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                                   QWidget* conn_holder_widget)
    : ScoutConnMgr(require_k8s_region_(std::move(conn)), std::move(explore2_task),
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
    show_panel_();
}

} // namespace quorvan::scout
