// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_wn_file.h"

#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "scout/scout_common.h"
#include "sdk/cloud/api_base.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/defined_conn.h"

namespace quorvan::scout {

ScoutWnFileConnMgr::ScoutWnFileConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                                       QWidget* conn_holder_widget, CloudNodePtr node_)
    : ScoutObjectStorageConnMgr(std::move(conn), std::move(explore2_task), conn_holder_widget,
                                std::move(node_)) {
    scout_tree_type = ScoutTree::WN_FILE;
    if (!node)
        throw quorvancore::SystemError(QStringLiteral("Worker File Connection requires node."));
}

ScoutConnBaseWidget* ScoutWnFileConnMgr::create_conn_widget() {
    auto* panel = ScoutConnBaseWidget::create<ScoutPlainConnWidget>(
        conn_holder_widget.data(), explore2_task,
        QStringLiteral("Files of ") + node->name() +
            QStringLiteral(": type the path of a file or folder below."),
        ScoutPlainConnWidgetOptions{.webs_client_mgr = webs_client_mgr,
                                    .conn = conn,
                                    .show_worker_header = true,
                                    .show_result_boxes = true});
    connect_result_boxes_(panel, [this]() -> Explore2ResultPtr {
        const std::optional<QString> key = get_selected_key();
        if (!key) {
            alert_box->warning(QStringLiteral("Please select a file or folder"));
            return nullptr;
        }
        return std::make_shared<Explore2Result>(
            std::make_shared<quorvancore::WorkerFileConnConf>(*key), region,
            Explore2ResultOptions{.node = node});
    });
    return panel;
}

void ScoutWnFileConnMgr::on_display() {
    show_panel_();
}

std::optional<QString> ScoutWnFileConnMgr::get_selected_key() const {
    return typed_selected_key_();
}

void ScoutWnFileConnMgr::on_new_folder() {
    notifier.show_status_bar(QStringLiteral("New folders are not there yet for Worker files"));
}

void ScoutWnFileConnMgr::on_nav_tree_item_delete_request() {
    notifier.show_status_bar(QStringLiteral("Deleting is not there yet for Worker files"));
}

} // namespace quorvan::scout
