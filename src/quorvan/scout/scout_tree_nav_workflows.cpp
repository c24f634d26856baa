// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_tree_nav_workflows.h"

#include "feedback/notifier.h"
#include "outline/outline_model.h"
#include "platform/log_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/core/core_def.h"

#include "scout/ui_form_scout_tree_view_nav.h"

#include <QHeaderView>
#include <QVBoxLayout>

namespace quorvan::scout {

// ------------------------------------------------------------------ tree panel

ScoutWorkflowsTreeNavWidget::ScoutWorkflowsTreeNavWidget(QWidget* parent)
    : QWidget(parent), logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
      events(std::make_unique<ScoutWorkflowsTreeNavWidgetEvents>()),
      ui(std::make_unique<Ui::Form_scout_tree_view_nav_widget>()) {
    // The order matters: the form creates the layout that _create_tree_view fills, and the
    // handlers connect to the view created there.
    ui->setupUi(this);
    _create_tree_view();
    _create_event_handlers();
}

// Defined here because the header only forward-declares the form class, and the unique_ptr holding
// it needs the complete type to delete it.
ScoutWorkflowsTreeNavWidget::~ScoutWorkflowsTreeNavWidget() = default;

void ScoutWorkflowsTreeNavWidget::_create_tree_view() {
    navigate_tree_view = new QVNTreeView(this);
    navigate_tree_view->setAutoScroll(false);
    navigate_tree_view->setObjectName(QStringLiteral("navigate_tree_view"));
    navigate_tree_view->header()->setVisible(true);
    ui->scout_tree_view_nav_widget_vl->addWidget(navigate_tree_view);
}

void ScoutWorkflowsTreeNavWidget::_create_event_handlers() {
    // These connections are to the view, not to its model, so they stay in force when
    // bind_workflows_tree swaps the model.
    connect(navigate_tree_view, &QTreeView::expanded, this,
            &ScoutWorkflowsTreeNavWidget::_on_tree_view_expand);
    connect(navigate_tree_view, &QTreeView::clicked, this,
            &ScoutWorkflowsTreeNavWidget::_on_tree_view_item_click);
    connect(navigate_tree_view, &QTreeView::doubleClicked, this,
            &ScoutWorkflowsTreeNavWidget::_on_tree_view_item_double_click);
}

// The parent uuid is ignored: every call replaces the whole tree, so the caller passes all root
// elements, not the children of one node.
void ScoutWorkflowsTreeNavWidget::bind_workflows_tree(QList<WorkflowTreeElementPtr> elements,
                                                      const std::optional<QString>&) {
    // Read before setModel, which would otherwise lose the only handle to the old model here: a Qt
    // view does not delete the model it drops. Null on the first bind.
    QAbstractItemModel* previous = navigate_tree_view->QTreeView::model();
    navigate_tree_view->setModel(new WorkflowOutlineModel(navigate_tree_view, std::move(elements)));
    // The old tree is never shown again; refreshes must not pile them up.
    if (previous)
        previous->deleteLater();
    // Comes after setModel because the widths are measured from the contents of the new model.
    _resize_columns_to_navigate_tree_view_contents();
}

void ScoutWorkflowsTreeNavWidget::_resize_columns_to_navigate_tree_view_contents() {
    navigate_tree_view->resizeColumnToContents(WorkflowOutlineModel::COLUMN_INDEX_KEY);
    navigate_tree_view->resizeColumnToContents(WorkflowOutlineModel::COLUMN_INDEX_NAME);
}

void ScoutWorkflowsTreeNavWidget::_on_tree_view_item_click(const QModelIndex&) {
    logger.warning(QStringLiteral("_on_tree_view_item_click not implemented"));
}

void ScoutWorkflowsTreeNavWidget::_on_tree_view_item_double_click(const QModelIndex&) {
    logger.warning(QStringLiteral("_on_tree_view_item_double_click not implemented"));
}

void ScoutWorkflowsTreeNavWidget::_on_tree_view_expand(const QModelIndex&) {
    // Opening a folder brings rows into view that the earlier measurement may not have covered, so
    // the columns are fitted again.
    _resize_columns_to_navigate_tree_view_contents();
    logger.warning(QStringLiteral("_on_tree_view_expand not implemented"));
}

// ------------------------------------------------------------------ conversion

AirflowDagTreeElementConverter::AirflowDagTreeElementConverter()
    : logger(log_manager::get_logger(log_manager::Log::EXPLORE)) {}

// The result has exactly one root, the folder. Two workflows give a list of size 1 whose element
// holds two children; an empty input still gives the folder, with no children.
QList<WorkflowTreeElementPtr>
AirflowDagTreeElementConverter::convert(const QList<AirflowDag>& dag_list) {
    QList<WorkflowTreeElementPtr> dags;
    dags.reserve(dag_list.size());
    for (const AirflowDag& dag : dag_list) {
        // A workflow deployed without a description shows an empty name, never a missing one.
        dags << std::make_shared<WorkflowTreeElement>(
            dag.dag_id, dag.description.isNull() ? QStringLiteral("") : dag.description,
            WorkflowTreeElementType::DAG);
    }
    return {std::make_shared<WorkflowTreeElement>(QStringLiteral("DAGs"), QStringLiteral(""),
                                                  WorkflowTreeElementType::FOLDER,
                                                  std::move(dags))};
}

// ------------------------------------------------------------------ region client

AirflowApiClient::AirflowApiClient(quorvancore::K8sRegionPtr region)
    : console_(std::make_unique<quorvancore::K8sConsoleClient>(std::move(region))) {}

AirflowApiClient::~AirflowApiClient() = default;

// All or nothing: the first failing call ends the listing and discards what was gathered. With
// three services where the second fails, the caller gets the second's result and an empty list,
// and the third is never asked.
std::pair<quorvancore::OPResult, QList<AirflowDag>> AirflowApiClient::get_dags() {
    auto [services_result, services] = console_->get_workflow_services();
    if (!services_result.success())
        return {services_result, {}};
    QList<AirflowDag> out;
    // Entries keep the order of the services, then the order within each. Nothing is merged, so an
    // id deployed in two services appears twice.
    for (const quorvancore::WorkflowService& service : services) {
        auto [dags_result, dags] = console_->get_dags(service.key);
        if (!dags_result.success())
            return {dags_result, {}};
        for (const quorvancore::WorkflowDag& dag : dags)
            out << AirflowDag{.dag_id = dag.dag_id, .description = dag.description};
    }
    // Reached only when every call succeeded; a region without services therefore reports success
    // with an empty list.
    return {services_result, out};
}

// ------------------------------------------------------------------ loader

namespace {
quorvancore::K8sRegionPtr require_k8s(const quorvancore::CloudRegionPtr& region) {
    // The cast yields null both for another kind of region and for a null pointer, so both end in
    // the exception.
    auto k8s = std::dynamic_pointer_cast<quorvancore::K8sRegion>(region);
    if (!k8s)
        throw quorvancore::AssertionError(
            QStringLiteral("The workflow catalogue needs a Kubernetes region"));
    return k8s;
}
} // namespace

// The region is checked while the members are initialised, so a wrong one throws before a loader
// exists. The widget is kept as a plain pointer and not owned: it must still be alive whenever
// initialize or refresh runs.
WorkflowsTreeNavWidgetMgr::WorkflowsTreeNavWidgetMgr(
    ScoutWorkflowsTreeNavWidget* workflows_tree_nav_widget_,
    const quorvancore::CloudRegionPtr& region, Explore2TaskPtr explore2_task_)
    : workflows_tree_nav_widget(workflows_tree_nav_widget_),
      explore2_task(std::move(explore2_task_)),
      logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
      airflow_client(std::make_unique<AirflowApiClient>(require_k8s(region))),
      notifier(notifier_glbl()) {}

WorkflowsTreeNavWidgetMgr::~WorkflowsTreeNavWidgetMgr() = default;

void WorkflowsTreeNavWidgetMgr::initialize() {
    auto [op_result, dag_list] = airflow_client->get_dags();
    if (!op_result.success()) {
        notifier.notify_op_result(op_result);
        return;
    }
    // An empty list is bound as well, so a region whose workflows are all gone shows a bare folder
    // instead of the previous tree.
    workflows_tree_nav_widget->bind_workflows_tree(
        airflow_dag_tree_element_converter.convert(dag_list));
}

} // namespace quorvan::scout
