// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_workflows.h"

#include "scout/scout_worker_node.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/defined_conn.h"

#include "scout/ui_form_scout_workflows_nav.h"

#include <QSplitter>
#include <QVBoxLayout>

namespace quorvan::scout {

// Shows a Kubernetes region's workflows as a tree panel and keeps the manager behind it. The
// manager refuses an unsuitable connection before its base is constructed. create_conn_widget()
// then builds the panel, takes the tree widget from the panel's navigation widget and hands it to
// a tree manager, which serves later refreshes. The tree widget therefore has to exist before the
// tree manager is made.
ScoutWorkflowsConnNavWidget::ScoutWorkflowsConnNavWidget(QWidget* parent,
                                                         Explore2TaskPtr explore2_task_)
    : ScoutConnNavBaseWidget(parent, std::move(explore2_task_)),
      ui(std::make_unique<Ui::Form_scout_workflows_nav_widget>()) {
    ui->setupUi(this);
    _register_events();
    tree_nav_widget = new ScoutWorkflowsTreeNavWidget(this);
    ui->scout_workflows_nav_vl->addWidget(tree_nav_widget);
}

ScoutWorkflowsConnNavWidget::~ScoutWorkflowsConnNavWidget() = default;

void ScoutWorkflowsConnWidget::create_widgets() {
    ScoutConnBaseWidget::create_widgets();
    wn_widget->hide();
}

void ScoutWorkflowsConnWidget::create_navigation_widgets(QSplitter* parent) {
    // workflows_navigation_widget() casts this pointer back without a check, so another type
    // stored here would make that cast undefined.
    navigation_widget = new ScoutWorkflowsConnNavWidget(parent, explore2_task);
}

ScoutWorkflowsConnNavWidget* ScoutWorkflowsConnWidget::workflows_navigation_widget() const {
    return static_cast<ScoutWorkflowsConnNavWidget*>(navigation_widget);
}

namespace {
// Runs in the constructor's initializer list, so a bad connection throws before ScoutConnMgr
// receives it. A null connection gives ValueError, another kind of region AssertionError;
// otherwise the same pointer is passed on.
DefinedConnectionPtr require_k8s(DefinedConnectionPtr conn) {
    if (!conn)
        throw quorvancore::ValueError(QStringLiteral("The manager has no connection"));
    if (!std::dynamic_pointer_cast<quorvancore::K8sRegion>(conn->region()))
        throw quorvancore::AssertionError(ScoutWorkflowsConnMgr::NOT_K8S_MSG);
    return conn;
}
} // namespace

ScoutWorkflowsConnMgr::ScoutWorkflowsConnMgr(DefinedConnectionPtr conn_,
                                             Explore2TaskPtr explore2_task_,
                                             QWidget* conn_holder_widget_)
    : ScoutConnMgr(require_k8s(std::move(conn_)), std::move(explore2_task_), conn_holder_widget_) {
    scout_tree_type = ScoutTree::WORKFLOW;
    k8s_region = std::dynamic_pointer_cast<quorvancore::K8sRegion>(region);
}

ScoutConnBaseWidget* ScoutWorkflowsConnMgr::create_conn_widget() {
    auto* panel = ScoutConnBaseWidget::create<ScoutWorkflowsConnWidget>(conn_holder_widget.data(),
                                                                        explore2_task);
    ScoutWorkflowsConnNavWidget* nav = panel->workflows_navigation_widget();
    // Checked before the tree manager is made, so that it never starts with a null tree widget.
    if (!nav || !nav->tree_nav_widget)
        throw quorvancore::AssertionError(QStringLiteral("The workflow panel is incomplete"));
    tree_nav_widget_mgr =
        std::make_unique<WorkflowsTreeNavWidgetMgr>(nav->tree_nav_widget, region, explore2_task);
    conn_widget = panel;
    _register_events();
    tree_nav_widget_mgr->initialize();
    return panel;
}

ScoutWorkflowsConnWidget* ScoutWorkflowsConnMgr::workflows_conn_widget() const {
    return static_cast<ScoutWorkflowsConnWidget*>(conn_widget.data());
}

void ScoutWorkflowsConnMgr::refresh() {
    // Until create_conn_widget() has run there is no tree manager, and a refresh does nothing.
    if (tree_nav_widget_mgr)
        tree_nav_widget_mgr->refresh();
}

} // namespace quorvan::scout
