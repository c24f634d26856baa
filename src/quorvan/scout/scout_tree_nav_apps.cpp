// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_tree_nav_apps.h"

#include "sdk/cloud/k8s_console_client.h"

namespace quorvan::scout {

std::pair<quorvancore::OPResult, QList<quorvancore::AppPrefix>>
AppTreeTraits::list_prefixes(quorvancore::K8sConsoleClient& client,
                             bool only_with_model_write_access) {
    return client.get_app_prefixes(only_with_model_write_access);
}

std::pair<quorvancore::OPResult, QList<quorvancore::AppMeta>>
AppTreeTraits::list_leaves(quorvancore::K8sConsoleClient& client, const QString& prefix_key) {
    return client.get_apps(prefix_key);
}

QMetaObject::Connection ScoutAppsTreeNavWidgetEvents::connect_load_elements(
    QObject* context, std::function<void(const QString&, const QString&)> handler) {
    return connect(this, &ScoutAppsTreeNavWidgetEvents::_on_load_elements, context,
                   std::move(handler));
}

QMetaObject::Connection ScoutAppsTreeNavWidgetEvents::connect_nav_element_selected(
    QObject* context, std::function<void(const AppLocationTreeElementPtr&)> handler) {
    return connect(this, &ScoutAppsTreeNavWidgetEvents::_on_nav_element_selected, context,
                   std::move(handler));
}

void ScoutAppsTreeNavWidgetEvents::disconnect_nav_element_selected(
    const QMetaObject::Connection& connection) {
    disconnect(connection);
}

QMetaObject::Connection ScoutAppsTreeNavWidgetEvents::connect_nav_element_double_clicked(
    QObject* context, std::function<void(const AppLocationTreeElementPtr&)> handler) {
    return connect(this, &ScoutAppsTreeNavWidgetEvents::_on_nav_element_double_clicked, context,
                   std::move(handler));
}

void ScoutAppsTreeNavWidgetEvents::disconnect_nav_element_double_clicked(
    const QMetaObject::Connection& connection) {
    disconnect(connection);
}

void ScoutAppsTreeNavWidgetEvents::on_load_elements(const QString& prefix_key,
                                                    const QString& element_uuid) {
    emit _on_load_elements(prefix_key, element_uuid);
}

void ScoutAppsTreeNavWidgetEvents::on_nav_element_selected(
    const AppLocationTreeElementPtr& selected_element) {
    emit _on_nav_element_selected(selected_element);
}

void ScoutAppsTreeNavWidgetEvents::on_nav_element_double_clicked(
    const AppLocationTreeElementPtr& selected_element) {
    emit _on_nav_element_double_clicked(selected_element);
}

} // namespace quorvan::scout
