// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_models.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/defined_conn.h"

namespace quorvan::scout {

ScoutModelsConnMgr::ScoutModelsConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                                       QWidget* conn_holder_widget)
    : ScoutConnMgr(require_k8s_region_(std::move(conn)), std::move(explore2_task),
                   conn_holder_widget) {
    scout_tree_type = ScoutTree::MODEL;
}

ScoutConnBaseWidget* ScoutModelsConnMgr::create_conn_widget() {
    return ScoutConnBaseWidget::create<ScoutPlainConnWidget>(
        conn_holder_widget.data(), explore2_task,
        QStringLiteral("The model catalogue of ") + region->long_name() +
            QStringLiteral(" is not there yet."),
        ScoutPlainConnWidgetOptions{.conn = conn});
}

void ScoutModelsConnMgr::on_display() {
    show_panel_();
}

} // namespace quorvan::scout
