// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_local_file.h"

#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "scout/scout_common.h"
#include "scout/scout_tree_nav.h"
#include "scout/scout_worker_node.h"
#include "sdk/cloud/api_base.h"
#include "sdk/sources/defined_conn.h"
#include "sdk/sources/local_file.h"

#include <QSplitter>
#include <QVBoxLayout>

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

ScoutLocalFileConnNavWidget::ScoutLocalFileConnNavWidget(QWidget* parent,
                                                         Explore2TaskPtr explore2_task_)
    : ScoutConnNavBaseWidget(parent, std::move(explore2_task_)) {
    setObjectName(QStringLiteral("scout_local_file_nav_widget"));
    scout_local_file_nav_vl = new QVBoxLayout(this);
    scout_local_file_nav_vl->setContentsMargins(12, 0, 12, 0);
    scout_local_file_nav_vl->setSpacing(0);
    scout_local_file_nav_vl->setObjectName(QStringLiteral("scout_local_file_nav_vl"));
    _register_events();
    tree_nav_widget = new ScoutTreeNavWidget(this);
    scout_local_file_nav_vl->addWidget(tree_nav_widget);
}

ScoutLocalFileConnWidget::ScoutLocalFileConnWidget(QWidget* parent, Explore2TaskPtr explore2_task_)
    : ScoutConnBaseWidget(parent, std::move(explore2_task_)) {}

void ScoutLocalFileConnWidget::create_widgets() {
    ScoutConnBaseWidget::create_widgets();
    wn_widget->hide();
}

void ScoutLocalFileConnWidget::create_navigation_widgets(QSplitter* parent) {
    navigation_widget = new ScoutLocalFileConnNavWidget(parent, explore2_task);
}

ScoutLocalFileConnMgr::ScoutLocalFileConnMgr(DefinedConnectionPtr conn,
                                             Explore2TaskPtr explore2_task,
                                             QWidget* conn_holder_widget, CloudNodePtr node)
    : ScoutObjectStorageConnMgr(checked_local_conn(std::move(conn)), std::move(explore2_task),
                                conn_holder_widget, std::move(node)) {
    scout_tree_type = ScoutTree::LOCAL_FILE;
}

ScoutLocalFileConnMgr::~ScoutLocalFileConnMgr() = default;

ScoutConnBaseWidget* ScoutLocalFileConnMgr::create_conn_widget() {
    auto* panel = ScoutConnBaseWidget::create<ScoutLocalFileConnWidget>(conn_holder_widget.data(),
                                                                        explore2_task);
    panel->selected_key_widget->setVisible(true);
    panel->action_buttons_widget->set_ok_text(explore2_task->ok_button_text);
    panel->action_buttons_widget->setVisible(true);
    connect_result_boxes_(panel, [this]() -> Explore2ResultPtr {
        const std::optional<QString> key = get_selected_key();
        if (!key) {
            alert_box->warning(QStringLiteral("Please select a file or folder"));
            return nullptr;
        }
        return std::make_shared<Explore2Result>(
            std::make_shared<quorvancore::LocalFileConnConf>(*key), region);
    });
    ScoutTreeNavWidget* tree =
        static_cast<ScoutLocalFileConnNavWidget*>(panel->navigation_widget)->tree_nav_widget;
    tree_nav_widget_mgr = TreeNavWidgetMgr::make<LocalFileTreeNavWidgetMgr>(conn_conf, tree);
    tree->events->connect_nav_element_selected(
        panel, [this](const QVNDirectoryTreeElementPtr& e) { _on_nav_element_selected(e); });
    tree->events->connect_nav_element_double_clicked(
        panel, [this](const QVNDirectoryTreeElementPtr& e) { _on_nav_element_double_clicked(e); });
    tree_nav_widget_mgr->initialize();
    return panel;
}

void ScoutLocalFileConnMgr::_on_nav_element_selected(const QVNDirectoryTreeElementPtr& element) {
    if (!conn_widget || !element)
        return;
    conn_widget->selected_key_widget->set_selected_key(element->key);
}

void ScoutLocalFileConnMgr::_on_nav_element_double_clicked(
    const QVNDirectoryTreeElementPtr& element) {
    if (!element || element->is_folder || !events)
        return;
    if (explore2_task->mode == Explore2Mode::LOAD &&
        !quorvancore::LocalFile::can_app_open(element->key)) {
        notifier.show_status_bar(QStringLiteral("This file cannot be opened as a worksheet: ") +
                                 element->key);
        return;
    }
    explore2_result = std::make_shared<Explore2Result>(
        std::make_shared<quorvancore::LocalFileConnConf>(element->key), region);
    events->on_connection_ok(this);
}

void ScoutLocalFileConnMgr::refresh() {
    // The tree goes with the panel; without it there is nothing to act on.
    if (tree_nav_widget_mgr && conn_widget)
        tree_nav_widget_mgr->refresh();
}

void ScoutLocalFileConnMgr::set_total_rows(const std::optional<QString>& key,
                                           std::optional<qint64> total_rows) {
    if (tree_nav_widget_mgr && conn_widget)
        tree_nav_widget_mgr->set_total_rows(key, total_rows);
}

void ScoutLocalFileConnMgr::on_display() {
    show_panel_();
}

std::optional<QString> ScoutLocalFileConnMgr::get_selected_key() const {
    return typed_selected_key_();
}

void ScoutLocalFileConnMgr::on_new_folder() {
    if (tree_nav_widget_mgr && conn_widget)
        tree_nav_widget_mgr->on_new_folder();
}

void ScoutLocalFileConnMgr::on_nav_tree_item_delete_request() {
    if (tree_nav_widget_mgr && conn_widget)
        tree_nav_widget_mgr->on_nav_tree_item_delete_request();
}

} // namespace quorvan::scout
