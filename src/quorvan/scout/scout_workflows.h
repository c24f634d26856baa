// SPDX-License-Identifier: GPL-3.0-or-later
// A Kubernetes region's deployed workflows as a source that only shows them as a tree: it
// hands back no result and subscribes to nothing.
#pragma once

#include "scout/scout_conn_base.h"
#include "scout/scout_nav_base.h"
#include "scout/scout_tree_nav_workflows.h"

#include <memory>

namespace Ui {
class Form_scout_workflows_nav_widget;
}

namespace quorvan::scout {

class ScoutWorkflowsConnNavWidget : public ScoutConnNavBaseWidget {
    Q_OBJECT
public:
    ScoutWorkflowsConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task);
    ~ScoutWorkflowsConnNavWidget() override;

    void _register_events() {}

    ScoutWorkflowsTreeNavWidget* tree_nav_widget = nullptr;

private:
    const std::unique_ptr<Ui::Form_scout_workflows_nav_widget> ui;
};

class ScoutWorkflowsConnWidget : public ScoutConnBaseWidget {
    Q_OBJECT
public:
    ScoutWorkflowsConnWidget(QWidget* parent, Explore2TaskPtr explore2_task)
        : ScoutConnBaseWidget(parent, std::move(explore2_task)) {}

    ScoutWorkflowsConnNavWidget* workflows_navigation_widget() const;

protected:
    void create_widgets() override;
    void create_navigation_widgets(QSplitter* parent) override;
};

class ScoutWorkflowsConnMgr : public ScoutConnMgr {
public:
    static inline const QString NOT_K8S_MSG =
        QStringLiteral("The workflow catalogue needs a Kubernetes region");

    // Made through ScoutConnMgr::make. Throws AssertionError (with NOT_K8S_MSG) unless the
    // connection's region is a K8sRegion.
    ScoutWorkflowsConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                          QWidget* conn_holder_widget);

    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override {}
    void refresh() override;
    void _register_events() {}
    void _un_register_events() override {}

    ScoutWorkflowsConnWidget* workflows_conn_widget() const;

    quorvancore::K8sRegionPtr k8s_region;
    std::unique_ptr<WorkflowsTreeNavWidgetMgr> tree_nav_widget_mgr;
};

} // namespace quorvan::scout
