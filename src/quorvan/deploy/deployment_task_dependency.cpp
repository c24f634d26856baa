// SPDX-License-Identifier: GPL-3.0-or-later
#include "deploy/deployment.h"

#include "foundation/app_status.h"
#include "outline/outline_model.h"
#include "outline/outline_model_catalogue.h"
#include "scout/sample_options.h"
#include "sdk/cloud/workflow_helper.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"

#include "ui_form_task_dependency_dialog.h"

#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace quorvan {

using quorvancore::WorksheetManagerPtr;

WorksheetManagerPtr worksheet_sharing_name(const WorksheetManagerPtr& wsm) {
    if (!wsm)
        return nullptr;
    const QString name = wsm->get_code_friendly_ws_name();
    for (const WorksheetManagerPtr& other : QVNDialog::app_status().get_active_wsm_list())
        if (other && other != wsm && other->ws() != wsm->ws() &&
            other->get_code_friendly_ws_name() == name)
            return other;
    return nullptr;
}

Task::Task(int execution_order_, QString task_name_,
           std::shared_ptr<quorvancore::SampleOptions> sample_options_,
           std::shared_ptr<quorvancore::ConnConf> conn_conf_)
    : execution_order(execution_order_), task_name(std::move(task_name_)),
      sample_options(std::move(sample_options_)), conn_conf(std::move(conn_conf_)) {}

TaskDependencyDialog::SamplingDialogFactory& TaskDependencyDialog::sampling_dialog_factory() {
    static SamplingDialogFactory factory =
        [](QWidget* parent, const std::shared_ptr<quorvancore::SampleOptions>& options,
           const std::shared_ptr<quorvancore::ConnConf>& conn_conf,
           const quorvancore::CloudNodePtr& node) {
            return std::make_unique<AdvancedSettingsDialog>(parent, options, node, conn_conf);
        };
    return factory;
}

TaskDependencyDialog::TaskDependencyDialog(QWidget* parent, const QString& initial_dag_flow_,
                                           quorvancore::CloudNodePtr node_)
    : QVNDialog(parent), initial_dag_flow(initial_dag_flow_), node(std::move(node_)),
      ui(std::make_unique<Form_task_dependency_dialog_base>()) {
    setObjectName(QStringLiteral("task_dependency_dialog_base"));
    ui->setupUi(this);
    _initialize_task_dict();
    _create_ui();
    _create_event_handlers();
    _refresh_tree_view();
    _prepare_for_add();
}

TaskDependencyDialog::~TaskDependencyDialog() = default;

void TaskDependencyDialog::_initialize_task_dict() {
    int counter = 0;
    for (const QStringList& stage :
         quorvancore::DagFlowConverter::dag_string_to_list(initial_dag_flow)) {
        ++counter;
        for (const QString& name : stage) {
            const WorksheetManagerPtr wsm = _get_wsm_by_task_name(name);
            if (!wsm)
                throw quorvancore::ValueError(QStringLiteral("Task name : ") + name +
                                              QStringLiteral(" not found in active wsm list"));
            _save_task(wsm, counter);
        }
    }
}

void TaskDependencyDialog::_create_ui() {
    task_dependency_tree_view = new QVNTreeView(this);
    task_dependency_tree_view->setObjectName(QStringLiteral("task_dependency_tree_view"));
    task_dependency_tree_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    task_dependency_tree_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->treeview_placeholder_vl->addWidget(task_dependency_tree_view);
}

void TaskDependencyDialog::_create_event_handlers() {
    connect(ui->add_button, &QToolButton::clicked, this, [this] { _on_add_button(); });
    connect(ui->delete_button, &QToolButton::clicked, this, [this] { _on_delete_button(); });
    connect(ui->update_button, &QToolButton::clicked, this, [this] { _on_update_button(); });
    connect(ui->clear_button, &QToolButton::clicked, this, [this] { _on_clear_button(); });
    connect(ui->edit_sampling_button, &QToolButton::clicked, this,
            [this] { _on_edit_sampling_button(); });
    connect(task_dependency_tree_view, &QTreeView::clicked, this,
            [this] { _on_task_dependency_tree_view_selection_changed(); });
}

WorksheetManagerPtr TaskDependencyDialog::_get_wsm_by_task_name(const QString& task_name) const {
    for (const WorksheetManagerPtr& wsm : app_status().get_active_wsm_list())
        if (wsm && wsm->get_code_friendly_ws_name() == task_name)
            return wsm;
    return nullptr;
}

void TaskDependencyDialog::_save_task(const WorksheetManagerPtr& wsm, int execution_order,
                                      const std::optional<QString>& uuid,
                                      std::shared_ptr<quorvancore::SampleOptions> sample_options,
                                      std::shared_ptr<quorvancore::ConnConf> conn_conf) {
    if (!wsm || !wsm->ws())
        throw quorvancore::TypeError(QStringLiteral("A task needs a worksheet"));
    if (!sample_options) {
        if (!wsm->ws()->sample_options)
            throw quorvancore::ValueError(QStringLiteral("The worksheet has no sampling options"));
        sample_options = wsm->ws()->sample_options->clone();
    }
    if (!conn_conf) {
        conn_conf = wsm->ws()->load_step_conn_conf();
        if (!conn_conf)
            throw quorvancore::ValueError(QStringLiteral("The worksheet has no load step"));
    }
    const QString key = uuid.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString name = wsm->get_code_friendly_ws_name();
    if (!task_keys.contains(key))
        task_keys << key;
    task_list_dict.insert(key, Task(execution_order, name, sample_options, conn_conf));
}

int TaskDependencyDialog::_calculate_next_execution_order() const {
    if (task_list_dict.isEmpty())
        return 1;
    int highest = std::numeric_limits<int>::min();
    for (const Task& t : task_list_dict)
        highest = std::max(highest, t.execution_order);
    return highest + 1;
}

TaskDependencyTreeElementPtr TaskDependencyDialog::_create_tree_element(const QString& uuid,
                                                                        const Task& task) {
    return std::make_shared<TaskDependencyTreeElement>(
        task.execution_order, task.task_name, task.sample_options->to_description_text(), uuid);
}

void TaskDependencyDialog::_resize_columns_to_tree_view_contents() {
    task_dependency_tree_view->resizeColumnToContents(
        TaskDependencyOutlineModel::COLUMN_INDEX_NAME);
}

void TaskDependencyDialog::_refresh_tree_view() {
    QList<TaskDependencyTreeElementPtr> elements;
    for (const QString& key : task_keys)
        elements << _create_tree_element(key, task_list_dict.find(key).value());
    std::stable_sort(elements.begin(), elements.end(), [](const auto& a, const auto& b) {
        return a->execution_order < b->execution_order;
    });
    QAbstractItemModel* old = task_dependency_tree_view->model();
    task_dependency_tree_view->setModel(new TaskDependencyOutlineModel(this, elements));
    if (old && old->parent() == this)
        old->deleteLater();
    _resize_columns_to_tree_view_contents();
    adjustSize();
}

QList<QStringList> TaskDependencyDialog::_group_tasks(QList<Task> task_list) {
    std::stable_sort(task_list.begin(), task_list.end(), [](const Task& a, const Task& b) {
        return a.execution_order < b.execution_order;
    });
    QList<QStringList> stages;
    std::optional<int> current;
    for (const Task& task : task_list) {
        if (!current || *current != task.execution_order) {
            stages << QStringList{task.task_name};
            current = task.execution_order;
        } else {
            stages.last() << task.task_name;
        }
    }
    return stages;
}

std::pair<QList<WorksheetManagerPtr>, QString> TaskDependencyDialog::get_final_dag_details() {
    QList<WorksheetManagerPtr> wsm_list;
    QList<Task> tasks;
    for (const QString& key : task_keys) {
        const Task& task = task_list_dict.find(key).value();
        tasks << task;
        const WorksheetManagerPtr open = _get_wsm_by_task_name(task.task_name);
        if (!open)
            throw quorvancore::ValueError(QStringLiteral("The worksheet of task ") +
                                          task.task_name + QStringLiteral(" is no longer open"));
        // The copy's load step takes the task's sampling; the open worksheet keeps its own.
        WorksheetManagerPtr copy = open->copy_with_own_worksheet();
        const quorvancore::ConnConfPtr load = copy->ws()->load_step_conn_conf();
        if (!load)
            throw quorvancore::ValueError(QStringLiteral("The worksheet of task ") +
                                          task.task_name + QStringLiteral(" has no load step"));
        quorvancore::ConnConfPtr conn_conf = load->clone();
        conn_conf->sampling_method = task.sample_options->sampling_method;
        conn_conf->sample_size = task.sample_options->sample_size_worker;
        conn_conf->sample_size_app = task.sample_options->sample_size_app;
        copy->ws()->change_load_step(conn_conf, task.sample_options->create_eng_conf());
        wsm_list << copy;
    }
    return {wsm_list, quorvancore::DagFlowConverter::list_to_dag_string(_group_tasks(tasks))};
}

// Editing -------------------------------------------------------------------------------------

void TaskDependencyDialog::set_sampling_label_() {
    ui->sampling_short_description_label->setText(QStringLiteral("Sampling : ") +
                                                  editing_sample_options->to_description_text());
}

void TaskDependencyDialog::_prepare_for_add() {
    _prepare_worksheet_combo();
    ui->execution_order_line_edit->setText(QString::number(_calculate_next_execution_order()));
    editing_sample_options = std::make_shared<quorvancore::SampleOptions>();
    set_sampling_label_();
    if (auto* selection = task_dependency_tree_view->selectionModel())
        selection->clear();
    ui->add_edit_controls_groupbox->setTitle(QStringLiteral("Add Task"));
    ui->add_button->show();
    ui->update_button->hide();
    ui->delete_button->hide();
}

void TaskDependencyDialog::_prepare_for_edit(const Task& task) {
    _prepare_worksheet_combo(task.task_name);
    ui->execution_order_line_edit->setText(QString::number(task.execution_order));
    editing_sample_options = task.sample_options;
    editing_conn_conf = task.conn_conf;
    set_sampling_label_();
    ui->add_edit_controls_groupbox->setTitle(QStringLiteral("Edit Task"));
    ui->add_button->hide();
    ui->update_button->show();
    ui->delete_button->show();
}

void TaskDependencyDialog::_prepare_worksheet_combo(
    const std::optional<QString>& initial_selected_ws_name) {
    auto* combo = ui->worksheet_select_combo;
    combo->clear();
    combo->addItem(QStringLiteral("Select worksheet"), QVariant());
    int selected = 0;
    int position = 1;
    for (const WorksheetManagerPtr& wsm : app_status().get_active_wsm_list()) {
        combo->addItem(wsm->ws()->ws_name, QVariant::fromValue(wsm));
        if (initial_selected_ws_name &&
            wsm->get_code_friendly_ws_name() == *initial_selected_ws_name)
            selected = position;
        ++position;
    }
    combo->setCurrentIndex(selected);
}

WorksheetManagerPtr TaskDependencyDialog::_get_selected_wsm() const {
    return ui->worksheet_select_combo->currentData().value<WorksheetManagerPtr>();
}

int TaskDependencyDialog::_get_entered_execution_order() const {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString text = ui->execution_order_line_edit->text();
    bool ok = false;
    const int value = text.toInt(&ok);
    // Anything but plain digits (blanks, signs, decimals) counts as the first stage.
    return digits.match(text).hasMatch() && ok ? value : 1;
}

bool TaskDependencyDialog::check_unique_name_(const WorksheetManagerPtr& wsm) {
    if (!worksheet_sharing_name(wsm))
        return true;
    alert_box.error(
        QStringLiteral("Another open worksheet is also named \"") +
            wsm->get_code_friendly_ws_name() +
            QStringLiteral("\" in code. Rename one of them before adding it as a task."),
        {.user_error = true});
    return false;
}

std::shared_ptr<TaskDependencyTreeElement>
TaskDependencyDialog::_get_selected_tree_element() const {
    auto* model = qobject_cast<TaskDependencyOutlineModel*>(task_dependency_tree_view->model());
    if (!model)
        throw quorvancore::AssertionError(QStringLiteral("The task tree shows no task model"));
    const QModelIndex index = task_dependency_tree_view->currentIndex();
    if (!index.isValid())
        return nullptr;
    return TaskDependencyOutlineModel::get_typed_node(index)->element_ptr();
}

void TaskDependencyDialog::save_entered_task_(const std::optional<QString>& uuid) {
    const WorksheetManagerPtr wsm = _get_selected_wsm();
    if (!wsm) {
        alert_box.error(QStringLiteral("Select Worksheet"), {.user_error = true});
        return;
    }
    if (!check_unique_name_(wsm))
        return;
    _save_task(wsm, _get_entered_execution_order(), uuid, editing_sample_options);
    _refresh_tree_view();
    _prepare_for_add();
}

void TaskDependencyDialog::_on_add_button() {
    save_entered_task_(std::nullopt);
}

void TaskDependencyDialog::_on_update_button() {
    const auto element = _get_selected_tree_element();
    if (!element)
        return;
    save_entered_task_(element->uuid);
}

void TaskDependencyDialog::_on_clear_button() {
    _prepare_for_add();
}

void TaskDependencyDialog::_on_delete_button() {
    const auto element = _get_selected_tree_element();
    if (!element)
        return;
    task_list_dict.remove(element->uuid);
    task_keys.removeAll(element->uuid);
    _refresh_tree_view();
    _prepare_for_add();
}

void TaskDependencyDialog::_on_task_dependency_tree_view_selection_changed() {
    _prepare_selected_element_for_edit();
}

void TaskDependencyDialog::_prepare_selected_element_for_edit() {
    const auto element = _get_selected_tree_element();
    if (!element)
        return;
    auto it = task_list_dict.find(element->uuid);
    if (it != task_list_dict.end())
        _prepare_for_edit(it.value());
}

void TaskDependencyDialog::_on_edit_sampling_button() {
    if (!editing_sample_options)
        editing_sample_options = std::make_shared<quorvancore::SampleOptions>();
    std::unique_ptr<AdvancedSettingsDialog> dialog =
        sampling_dialog_factory()(this, editing_sample_options, editing_conn_conf, node);
    if (!dialog || !dialog->exec())
        return;
    editing_sample_options = dialog->get_selected_sample_options();
    set_sampling_label_();
}

} // namespace quorvan
