// SPDX-License-Identifier: GPL-3.0-or-later
// A Kubernetes region's model catalogue as a source: the tree of model prefixes and models, the
// preview of the model chosen in it, and OK/Cancel handing back a model or a model prefix. It
// takes no worker.
#pragma once

#include "scout/scout_conn_base.h"
#include "scout/scout_conn_base_widget.h"
#include "scout/scout_nav_base.h"

#include <QMetaObject>

#include <memory>

namespace Ui {
class Form_scout_models_nav_widget;
}

namespace quorvan {
class ModelLocationTreeElement;
using ModelLocationTreeElementPtr = std::shared_ptr<ModelLocationTreeElement>;
} // namespace quorvan

namespace quorvan::scout {

class ModelsTreeNavWidgetMgr;
class ScoutActionButtonsWidgetMgr;
class ScoutModelPreviewWidget;
class ScoutModelPreviewWidgetMgr;
class ScoutModelsTreeNavWidget;

// The navigation part of the panel: the model tree inside the models form.
class ScoutModelsConnNavWidget : public ScoutConnNavBaseWidget {
    Q_OBJECT
public:
    ScoutModelsConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task);
    ~ScoutModelsConnNavWidget() override;

    void _register_events() {}

    ScoutModelsTreeNavWidget* tree_nav_widget = nullptr;

private:
    // Tests reach the form through it.
    friend struct ScoutModelsConnNavWidgetProbe;

    const std::unique_ptr<Ui::Form_scout_models_nav_widget> ui;
};

// The base panel with the model preview as the splitter's last pane; the data preview, the
// selected-key box and the sampling strip are never shown.
class ScoutModelsConnWidget : public ScoutConnBaseWidget {
    Q_OBJECT
public:
    ScoutModelsConnWidget(QWidget* parent, Explore2TaskPtr explore2_task);

    ScoutModelsConnNavWidget* models_navigation_widget() const;

    ScoutModelPreviewWidget* model_preview_widget = nullptr;

protected:
    void create_widgets() override;
    void create_navigation_widgets(QSplitter* parent) override;
};

class ScoutModelsConnMgr : public ScoutConnMgr {
public:
    // Throws AssertionError (without a message) unless the connection's region is a K8sRegion;
    // nothing is built or listed then.
    ScoutModelsConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                       QWidget* conn_holder_widget);
    ~ScoutModelsConnMgr() override;

    // Builds the panel and its managers, then lists the region's model prefixes.
    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override;
    void refresh() override;
    void _register_events();
    void _un_register_events() override;

    // Any element: prefix, model, prefix part or placeholder. A keyboard move of the current
    // item comes here too, so the preview (and the version OK hands back) follows it.
    void _on_nav_element_selected(const ModelLocationTreeElementPtr& element);
    void _on_nav_element_double_clicked(const ModelLocationTreeElementPtr& element);
    // Throws ValueError ("You must select model", "You must select model or model prefix")
    // when the mode's check fails; nothing is stored or emitted then.
    void _on_ok();
    void _on_cancel();

    ScoutModelsConnWidget* models_conn_widget() const;

    std::unique_ptr<ModelsTreeNavWidgetMgr> tree_nav_widget_mgr;
    std::unique_ptr<ScoutActionButtonsWidgetMgr> action_buttons_widget_mgr;
    std::unique_ptr<ScoutModelPreviewWidgetMgr> preview_widget_mgr;

private:
    void set_model_result_(const ModelLocationTreeElement& element);
    void set_prefix_result_(const ModelLocationTreeElement& element);

    QList<QMetaObject::Connection> connections_;
};

} // namespace quorvan::scout
