// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_local_file.h"

#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "scout/scout_common.h"
#include "sdk/cloud/api_base.h"
#include "sdk/sources/defined_conn.h"

#include <typeinfo>

namespace quorvan::scout {

namespace {

DefinedConnectionPtr checked_local_conn(DefinedConnectionPtr conn) {
    const ConnConfPtr conf = conn ? conn->conn_conf() : nullptr;
    if (!conf || !conf->as<quorvancore::LocalFileConnConf>())
        throw quorvancore::AssertionError(
            QStringLiteral("Expected conn_conf type LocalFileConnConf but found : ") +
            (conf ? QString::fromLatin1(typeid(*conf).name()) : QStringLiteral("None")));
    return conn;
}

} // namespace

ScoutLocalFileConnMgr::ScoutLocalFileConnMgr(DefinedConnectionPtr conn,
                                             Explore2TaskPtr explore2_task,
                                             QWidget* conn_holder_widget, CloudNodePtr node)
    : ScoutObjectStorageConnMgr(checked_local_conn(std::move(conn)), std::move(explore2_task),
                                conn_holder_widget, std::move(node)) {
    scout_tree_type = ScoutTree::LOCAL_FILE;
}

ScoutConnBaseWidget* ScoutLocalFileConnMgr::create_conn_widget() {
    auto* panel = ScoutConnBaseWidget::create<ScoutPlainConnWidget>(
        conn_holder_widget.data(), explore2_task,
        QStringLiteral("Files of this computer: type the path of a file or folder below."),
        ScoutPlainConnWidgetOptions{.conn = conn, .show_result_boxes = true});
    connect_result_boxes_(panel, [this]() -> Explore2ResultPtr {
        const std::optional<QString> key = get_selected_key();
        if (!key) {
            alert_box->warning(QStringLiteral("Please select a file or folder"));
            return nullptr;
        }
        return std::make_shared<Explore2Result>(
            std::make_shared<quorvancore::LocalFileConnConf>(*key), region);
    });
    return panel;
}

void ScoutLocalFileConnMgr::on_display() {
    show_panel_();
}

std::optional<QString> ScoutLocalFileConnMgr::get_selected_key() const {
    return typed_selected_key_();
}

void ScoutLocalFileConnMgr::on_new_folder() {
    notifier.show_status_bar(QStringLiteral("New folders are not there yet for local files"));
}

void ScoutLocalFileConnMgr::on_nav_tree_item_delete_request() {
    notifier.show_status_bar(QStringLiteral("Deleting is not there yet for local files"));
}

} // namespace quorvan::scout
