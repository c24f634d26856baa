// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_models.h"

#include "foundation/handler_guard.h"
#include "platform/log_manager.h"
#include "scout/scout_common.h"
#include "scout/scout_models_preview.h"
#include "scout/scout_tree_nav_models.h"
#include "scout/scout_worker_node.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/defined_conn.h"

#include "scout/ui_form_scout_models_nav.h"

#include <QSplitter>
#include <QVBoxLayout>

namespace quorvan::scout {

// ---------------------------------------------------------------------------------------------
// Panel

ScoutModelsConnNavWidget::ScoutModelsConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task)
    : ScoutConnNavBaseWidget(parent, std::move(explore2_task)),
      ui(std::make_unique<Ui::Form_scout_models_nav_widget>()) {
    ui->setupUi(this);
    _register_events();
    tree_nav_widget = new ScoutModelsTreeNavWidget(this);
    // setupUi has to run first, because it creates the layout that receives the tree.
    ui->scout_models_nav_vl->addWidget(tree_nav_widget);
}

ScoutModelsConnNavWidget::~ScoutModelsConnNavWidget() = default;

ScoutModelsConnWidget::ScoutModelsConnWidget(QWidget* parent, Explore2TaskPtr explore2_task)
    : ScoutConnBaseWidget(parent, std::move(explore2_task)) {}

ScoutModelsConnNavWidget* ScoutModelsConnWidget::models_navigation_widget() const {
    // The cast is unchecked and holds because create_navigation_widgets below makes
    // navigation_widget as exactly this type. Before that call the result is not usable.
    return static_cast<ScoutModelsConnNavWidget*>(navigation_widget);
}

void ScoutModelsConnWidget::create_widgets() {
    // The base call makes wn_widget and conn_splitter, both needed by the lines after it.
    ScoutConnBaseWidget::create_widgets();
    wn_widget->setVisible(false);
    // Made on the splitter, it becomes its last pane, under the (never shown) data preview.
    model_preview_widget = new ScoutModelPreviewWidget(conn_splitter);
}

void ScoutModelsConnWidget::create_navigation_widgets(QSplitter* parent) {
    navigation_widget = new ScoutModelsConnNavWidget(parent, explore2_task);
}

// ---------------------------------------------------------------------------------------------
// Manager

ScoutModelsConnMgr::ScoutModelsConnMgr(DefinedConnectionPtr conn_, Explore2TaskPtr explore2_task_,
                                       QWidget* conn_holder_widget_)
    : ScoutConnMgr(std::move(conn_), std::move(explore2_task_), conn_holder_widget_) {
    scout_tree_type = ScoutTree::MODEL;
    // A null region fails this cast as well, so both a missing region and one of another kind are
    // refused at construction, before a panel is made.
    if (!std::dynamic_pointer_cast<quorvancore::K8sRegion>(region))
        throw quorvancore::AssertionError(
            QStringLiteral("The model catalogue needs a Kubernetes region"));
}

ScoutModelsConnMgr::~ScoutModelsConnMgr() {
    // The handlers capture this, so they are disconnected while the managers they use are still
    // alive.
    _un_register_events();
}

ScoutModelsConnWidget* ScoutModelsConnMgr::models_conn_widget() const {
    // Holds because create_conn_widget stores only a ScoutModelsConnWidget in conn_widget.
    return static_cast<ScoutModelsConnWidget*>(conn_widget.data());
}

ScoutConnBaseWidget* ScoutModelsConnMgr::create_conn_widget() {
    auto* panel = ScoutConnBaseWidget::create<ScoutModelsConnWidget>(conn_holder_widget.data(),
                                                                     explore2_task);
    // The handlers and the listing below reach the panel through conn_widget.
    conn_widget = panel;
    // If a manager or a connection cannot be made, the half-built panel is deleted, so it does not
    // stay behind in the holder widget, and the caller gets the original exception.
    try {
        tree_nav_widget_mgr = std::make_unique<ModelsTreeNavWidgetMgr>(
            panel->models_navigation_widget()->tree_nav_widget, region, explore2_task);
        action_buttons_widget_mgr = std::make_unique<ScoutActionButtonsWidgetMgr>(
            panel->action_buttons_widget, explore2_task);
        preview_widget_mgr = std::make_unique<ScoutModelPreviewWidgetMgr>(
            panel->model_preview_widget, explore2_task);
        _register_events();
    } catch (...) {
        delete panel;
        throw;
    }
    // Kept apart from the block above, so a SystemError from the listing does not cost the panel.
    // Only that type is absorbed; other exceptions go on to the caller.
    try {
        tree_nav_widget_mgr->initialize();
    } catch (const quorvancore::SystemError& e) {
        // The listing's failure was logged, but could not be shown (no main window yet); the
        // source still opens, with an empty tree.
        logger.warning(QStringLiteral("Could not report the model listing of ") +
                       region->long_name() + QStringLiteral(": ") + e.text);
    }
    return panel;
}

// Showing the panel starts no work of its own: create_conn_widget has already started the listing.
void ScoutModelsConnMgr::on_display() {}

void ScoutModelsConnMgr::refresh() {
    if (tree_nav_widget_mgr)
        tree_nav_widget_mgr->refresh();
}

void ScoutModelsConnMgr::_register_events() {
    ScoutModelsConnWidget* panel = models_conn_widget();
    // The panel is the context of each connection, so Qt ends them when it is deleted;
    // connections_ lets the manager end them earlier.
    ScoutModelsTreeNavWidgetEvents* tree_events =
        panel->models_navigation_widget()->tree_nav_widget->events;
    // Handlers may throw, as _on_ok does for an unsuitable selection, and Qt does not support
    // exceptions that pass through a signal's emission. New handlers should be wrapped in reported
    // in the same way.
    const auto selected =
        reported([this](const ModelLocationTreeElementPtr& e) { _on_nav_element_selected(e); });
    connections_ << tree_events->connect_nav_element_selected(panel, selected);
    connections_ << tree_events->connect_nav_element_double_clicked(
        panel, reported([this](const ModelLocationTreeElementPtr& e) {
            _on_nav_element_double_clicked(e);
        }));
    connections_ << panel->action_buttons_widget->events->connect_ok(
        panel, reported([this]() { _on_ok(); }));
    connections_ << panel->action_buttons_widget->events->connect_cancel(
        panel, reported([this]() { _on_cancel(); }));
    // Moving with the keyboard previews like a click, so a model result never carries the
    // version of a model shown earlier.
    connections_ << tree_events->connect_nav_element_current_changed(panel, selected);
}

void ScoutModelsConnMgr::_un_register_events() {
    // Thread-safe disconnects: this also runs on the explorer panel's deletion job.
    for (const QMetaObject::Connection& c : std::exchange(connections_, {}))
        QObject::disconnect(c);
}

void ScoutModelsConnMgr::_on_nav_element_selected(const ModelLocationTreeElementPtr& element) {
    // The buttons appear even for a null element or one that cannot be confirmed; whether the
    // selection fits the task is decided in _on_ok.
    if (action_buttons_widget_mgr)
        action_buttons_widget_mgr->show();
    if (!element || !preview_widget_mgr)
        return;
    // Both conditions are needed, since model_meta is dereferenced for the preview. The old
    // preview is disabled before the new one starts; an element that is no model, such as a
    // prefix, hides it.
    if (element->is_model() && element->model_meta) {
        preview_widget_mgr->disable();
        preview_widget_mgr->start_preview(region, *element->model_meta);
    } else {
        preview_widget_mgr->hide();
    }
}

void ScoutModelsConnMgr::set_model_result_(const ModelLocationTreeElement& element) {
    // The version comes from the preview, not from the element, so the preview must be following
    // the same element. Callers make sure that model_meta is set; the prefix is left empty.
    explore2_result = std::make_shared<Explore2ModelResult>(
        region, std::nullopt, element.model_meta, preview_widget_mgr->current_version_info);
    events->on_connection_ok(this);
}

void ScoutModelsConnMgr::set_prefix_result_(const ModelLocationTreeElement& element) {
    // A prefix result carries no model and no version, and so does not touch the preview.
    explore2_result = std::make_shared<Explore2ModelResult>(region, element.model_prefix);
    events->on_connection_ok(this);
}

void ScoutModelsConnMgr::_on_nav_element_double_clicked(
    const ModelLocationTreeElementPtr& element) {
    // A double click that does not fit is ignored without a message, whereas _on_ok throws for it.
    // A prefix under a select_model task, for example, does nothing here.
    if (!element || explore2_task->load())
        return;
    if (element->is_model() && element->model_meta)
        set_model_result_(*element);
    else if (element->is_model_prefix() && element->model_prefix && !explore2_task->select_model())
        set_prefix_result_(*element);
}

void ScoutModelsConnMgr::_on_ok() {
    // The selection is read from the tree at the moment of OK, not remembered from an earlier
    // event. Without a tree manager or a selection nothing happens.
    const ModelLocationTreeElementPtr element =
        tree_nav_widget_mgr ? tree_nav_widget_mgr->models_tree_nav_widget()->get_selected_element()
                            : nullptr;
    if (!element || explore2_task->load())
        return;
    const bool is_model = element->is_model() && element->model_meta;
    const bool is_prefix = element->is_model_prefix() && element->model_prefix;
    // A path task takes a model or a prefix, a model task only a model. With a prefix selected,
    // select_model_path passes and ends in set_prefix_result_, while select_model throws "You must
    // select model".
    if (explore2_task->select_model_path() && !is_model && !is_prefix)
        throw quorvancore::ValueError(QStringLiteral("You must select model or model prefix"));
    if (explore2_task->select_model() && !is_model)
        throw quorvancore::ValueError(QStringLiteral("You must select model"));
    // A prefix can get this far only if the task is not select_model. The warning below is left
    // for tasks of neither kind, with an element that is neither model nor prefix.
    if (is_prefix)
        set_prefix_result_(*element);
    else if (is_model)
        set_model_result_(*element);
    else
        logger.warning(QStringLiteral("Nothing to do with the selected element : ") +
                       element_type_name(element->element_type) + QLatin1Char(' ') +
                       element->name.value_or(QStringLiteral("?")) + QStringLiteral(" (") +
                       element->uuid + QLatin1Char(')'));
}

void ScoutModelsConnMgr::_on_cancel() {
    events->on_connection_cancel(this);
}

} // namespace quorvan::scout
