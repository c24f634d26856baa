// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_tree_nav_models.h"

#include "feedback/notifier.h"
#include "sdk/cloud/k8s_console_client.h"

#include <QVBoxLayout>

namespace quorvan::scout {

QVBoxLayout* make_tree_nav_layout(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setObjectName(QStringLiteral("scout_tree_view_nav_widget_vl"));
    layout->setContentsMargins(0, 5, 0, 0);
    layout->setSpacing(0);
    return layout;
}

void add_to_tree_nav_layout(QVBoxLayout* layout, QWidget* widget) {
    layout->addWidget(widget);
}

quorvancore::K8sConsoleClientPtr
make_catalogue_console_client(const quorvancore::CloudRegionPtr& region) {
    auto k8s = std::dynamic_pointer_cast<quorvancore::K8sRegion>(region);
    if (!k8s)
        throw quorvancore::AssertionError(QString());
    return std::make_shared<quorvancore::K8sConsoleClient>(std::move(k8s));
}

void notify_catalogue_failure(quorvancore::OPResult& op_result) {
    notifier_glbl().notify_op_result(op_result);
}

std::pair<quorvancore::OPResult, QList<quorvancore::ModelPrefix>>
ModelTreeTraits::list_prefixes(quorvancore::K8sConsoleClient& client,
                               bool only_with_model_write_access) {
    return client.get_model_prefixes(only_with_model_write_access);
}

std::pair<quorvancore::OPResult, QList<quorvancore::ModelMeta>>
ModelTreeTraits::list_leaves(quorvancore::K8sConsoleClient& client, const QString& prefix_key) {
    return client.get_models(prefix_key);
}

QMetaObject::Connection ScoutModelsTreeNavWidgetEvents::connect_load_elements(
    QObject* context, std::function<void(const QString&, const QString&)> handler) {
    return connect(this, &ScoutModelsTreeNavWidgetEvents::_on_load_elements, context,
                   std::move(handler));
}

QMetaObject::Connection ScoutModelsTreeNavWidgetEvents::connect_nav_element_selected(
    QObject* context, std::function<void(const ModelLocationTreeElementPtr&)> handler) {
    return connect(this, &ScoutModelsTreeNavWidgetEvents::_on_nav_element_selected, context,
                   std::move(handler));
}

void ScoutModelsTreeNavWidgetEvents::disconnect_nav_element_selected(
    const QMetaObject::Connection& connection) {
    disconnect(connection);
}

QMetaObject::Connection ScoutModelsTreeNavWidgetEvents::connect_nav_element_double_clicked(
    QObject* context, std::function<void(const ModelLocationTreeElementPtr&)> handler) {
    return connect(this, &ScoutModelsTreeNavWidgetEvents::_on_nav_element_double_clicked, context,
                   std::move(handler));
}

void ScoutModelsTreeNavWidgetEvents::disconnect_nav_element_double_clicked(
    const QMetaObject::Connection& connection) {
    disconnect(connection);
}

QMetaObject::Connection ScoutModelsTreeNavWidgetEvents::connect_nav_element_current_changed(
    QObject* context, std::function<void(const ModelLocationTreeElementPtr&)> handler) {
    return connect(this, &ScoutModelsTreeNavWidgetEvents::_on_nav_element_current_changed, context,
                   std::move(handler));
}

void ScoutModelsTreeNavWidgetEvents::disconnect_nav_element_current_changed(
    const QMetaObject::Connection& connection) {
    disconnect(connection);
}

void ScoutModelsTreeNavWidgetEvents::on_load_elements(const QString& prefix_key,
                                                      const QString& element_uuid) {
    emit _on_load_elements(prefix_key, element_uuid);
}

void ScoutModelsTreeNavWidgetEvents::on_nav_element_selected(
    const ModelLocationTreeElementPtr& selected_element) {
    emit _on_nav_element_selected(selected_element);
}

void ScoutModelsTreeNavWidgetEvents::on_nav_element_current_changed(
    const ModelLocationTreeElementPtr& current_element) {
    emit _on_nav_element_current_changed(current_element);
}

void ScoutModelsTreeNavWidgetEvents::on_nav_element_double_clicked(
    const ModelLocationTreeElementPtr& selected_element) {
    emit _on_nav_element_double_clicked(selected_element);
}

} // namespace quorvan::scout
