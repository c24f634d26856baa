// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_s3.h"

#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "platform/log_manager.h"
#include "scout/scout_common.h"
#include "sdk/cloud/api_base.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/defined_conn.h"

namespace quorvan::scout {

namespace {

std::shared_ptr<quorvancore::S3ConnConf> s3_copy(const DefinedConnectionPtr& conn) {
    const ConnConfPtr conf = conn ? conn->conn_conf() : nullptr;
    const auto* s3 = conf ? conf->as<quorvancore::S3ConnConf>() : nullptr;
    if (!s3)
        throw quorvancore::AssertionError(QString());
    return std::make_shared<quorvancore::S3ConnConf>(*s3);
}

} // namespace

ScoutS3ConnMgr::ScoutS3ConnMgr(DefinedConnectionPtr conn_, Explore2TaskPtr explore2_task,
                               QWidget* conn_holder_widget, CloudNodePtr node_)
    : ScoutObjectStorageConnMgr(conn_, std::move(explore2_task), conn_holder_widget,
                                std::move(node_)),
      s3_conn_conf(s3_copy(conn_)) {
    scout_tree_type = ScoutTree::DATA_CONNECTION;
}

ScoutConnBaseWidget* ScoutS3ConnMgr::create_conn_widget() {
    auto* panel = ScoutConnBaseWidget::create<ScoutPlainConnWidget>(
        conn_holder_widget.data(), explore2_task,
        QStringLiteral("Bucket ") + s3_copy(conn)->s3_bucket +
            QStringLiteral(": type the key of an object or prefix below."),
        ScoutPlainConnWidgetOptions{.webs_client_mgr = webs_client_mgr,
                                    .conn = conn,
                                    .show_worker_header = true,
                                    .show_result_boxes = true});
    connect_result_boxes_(panel, [this]() -> Explore2ResultPtr {
        const std::optional<QString> key = get_selected_key();
        if (!key) {
            alert_box->warning(QStringLiteral("Please select an object or prefix"));
            return nullptr;
        }
        auto conf = std::make_shared<quorvancore::S3ConnConf>(*s3_conn_conf);
        conf->s3_keys = QStringList{*key};
        return std::make_shared<Explore2Result>(conf, region, Explore2ResultOptions{.node = node});
    });
    return panel;
}

void ScoutS3ConnMgr::on_display() {
    show_panel_();
}

std::optional<QString> ScoutS3ConnMgr::get_selected_key() const {
    return typed_selected_key_();
}

void ScoutS3ConnMgr::on_new_folder() {
    notifier.show_status_bar(QStringLiteral("New folders are not there yet for S3"));
}

void ScoutS3ConnMgr::on_nav_tree_item_delete_request() {
    logger.warning(QStringLiteral("Can not delete for s3 connections."));
}

} // namespace quorvan::scout
