// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_tree_nav_models.h"

#include "feedback/notifier.h"
#include "sdk/cloud/k8s_console_client.h"

#include <QVBoxLayout>

namespace quorvan::scout {

// Gives the catalogue trees their plain helpers: layout set-up, the console client and failure
// notices, along with the model catalogue's two list calls.
QVBoxLayout* make_tree_nav_layout(QWidget* widget) {
    // Constructing with the widget installs the layout and makes the widget its owner, so the
    // widget must not have a layout yet.
    auto* layout = new QVBoxLayout(widget);
    layout->setObjectName(QStringLiteral("scout_tree_view_nav_widget_vl"));
    layout->setContentsMargins(0, 5, 0, 0);
    layout->setSpacing(0);
    return layout;
}

void add_to_tree_nav_layout(QVBoxLayout* layout, QWidget* widget) {
    // Adding also reparents the widget to the one that owns the layout.
    layout->addWidget(widget);
}

quorvancore::K8sConsoleClientPtr
make_catalogue_console_client(const quorvancore::CloudRegionPtr& region) {
    // The cast yields null both for a null region and for one of another kind, so either ends in
    // the exception.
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

} // namespace quorvan::scout
