// SPDX-License-Identifier: GPL-3.0-or-later
// A region's workflows as a two-column tree under one "DAGs" folder, and the loader that lists
// them from the region's workflow services.
#pragma once

#include "outline/outline_model_catalogue.h"
#include "scout/scout_def.h"
#include "sdk/cloud/cloud_def.h"

#include <QList>
#include <QObject>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

namespace Ui {
class Form_scout_tree_view_nav_widget;
}
namespace log_manager {
class Logger;
}
namespace quorvancore {
class K8sConsoleClient;
}

namespace quorvan {
class Notifier;
class QVNTreeView;
} // namespace quorvan

namespace quorvan::scout {

class ScoutWorkflowsTreeNavWidgetEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

class ScoutWorkflowsTreeNavWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScoutWorkflowsTreeNavWidget(QWidget* parent);
    ~ScoutWorkflowsTreeNavWidget() override;

    // A new model over `elements` replaces the shown one, which is then freed.
    void bind_workflows_tree(QList<WorkflowTreeElementPtr> elements,
                             const std::optional<QString>& parent_element_uuid = std::nullopt);

    log_manager::Logger& logger;
    QVNTreeView* navigate_tree_view = nullptr;
    const std::unique_ptr<ScoutWorkflowsTreeNavWidgetEvents> events;

private:
    const std::unique_ptr<Ui::Form_scout_tree_view_nav_widget> ui;

    void _create_tree_view();
    void _create_event_handlers();
    void _resize_columns_to_navigate_tree_view_contents();
    void _on_tree_view_item_click(const QModelIndex& index);
    void _on_tree_view_item_double_click(const QModelIndex& index);
    void _on_tree_view_expand(const QModelIndex& index);
};

// One deployed workflow as the region lists it.
struct AirflowDag {
    QString dag_id = {};
    QString description = {};
};

class AirflowDagTreeElementConverter {
public:
    AirflowDagTreeElementConverter();
    // One "DAGs" folder holding a workflow per entry, in the list's order.
    static QList<WorkflowTreeElementPtr> convert(const QList<AirflowDag>& dag_list);

    log_manager::Logger& logger;
};

// Every deployed workflow of every workflow service of a region.
class AirflowApiClient {
public:
    explicit AirflowApiClient(quorvancore::K8sRegionPtr region);
    ~AirflowApiClient();
    // Blocks for the answers; on success the list (possibly empty).
    std::pair<quorvancore::OPResult, QList<AirflowDag>> get_dags();

private:
    std::unique_ptr<quorvancore::K8sConsoleClient> console_;
};

class WorkflowsTreeNavWidgetMgr {
public:
    // Throws AssertionError unless `region` is a Kubernetes region.
    WorkflowsTreeNavWidgetMgr(ScoutWorkflowsTreeNavWidget* workflows_tree_nav_widget,
                              const quorvancore::CloudRegionPtr& region,
                              Explore2TaskPtr explore2_task);
    ~WorkflowsTreeNavWidgetMgr();

    // Lists and binds the workflows on the calling (GUI) thread; a failure goes to the
    // notifier and leaves the tree as it was.
    void initialize();
    void refresh() { initialize(); }

    ScoutWorkflowsTreeNavWidget* const workflows_tree_nav_widget;
    const Explore2TaskPtr explore2_task;
    log_manager::Logger& logger;
    AirflowDagTreeElementConverter airflow_dag_tree_element_converter;
    const std::unique_ptr<AirflowApiClient> airflow_client;
    Notifier& notifier;
};

} // namespace quorvan::scout
