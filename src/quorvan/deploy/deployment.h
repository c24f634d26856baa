// SPDX-License-Identifier: GPL-3.0-or-later
// Deploying worksheets and workflow files: the worksheet deploy dialog with its schedule and
// region choice, the task dependency dialog, and the deployment of a folder of workflow files
// from this computer or from a worker to a region's workflow service.
#pragma once

#include "foundation/job_manager.h"
#include "foundation/qvn_thread.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_dialog.h"

#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(quorvancore::WorkflowService)

namespace Ui {
class ws_deploy_dialog;
class task_dependency_dialog_base;
class deploy_workflow_dialog;
} // namespace Ui

namespace quorvancore {
class ConnConf;
class K8sConsoleClient;
class SampleOptions;
class WorkflowDeployMgr;
} // namespace quorvancore

namespace quorvan {

class AdvancedSettingsDialog;
class QVNTreeView;
class TaskDependencyTreeElement;
namespace scout {
class Explore2ResultBase;
class Explore2Task;
} // namespace scout

using Form_ws_deploy_dialog = Ui::ws_deploy_dialog;
using Form_task_dependency_dialog_base = Ui::task_dependency_dialog_base;
using Form_deploy_workflow_dialog = Ui::deploy_workflow_dialog;

// Whether a text is a cron expression of five fields: minute, hour, day of month, month and
// day of week; each "*", a value, a range or a list of them, optionally with a "/step";
// months and weekdays also by their English three-letter names in any case.
bool is_valid_cron_expression(const QString& text);

// The open worksheet, other than `wsm`, that shares its code-friendly name, or none.
quorvancore::WorksheetManagerPtr
worksheet_sharing_name(const quorvancore::WorksheetManagerPtr& wsm);

// Reads the workflow services of `region` for `dialog`, which awaits that region from now on
// (`awaited_region_key`, a member of the dialog); `done` gets the list, empty when the read
// failed or found none. A list that comes for a region no longer awaited is dropped.
void read_workflow_services(QVNDialog* dialog, ThreadManager& thread_manager,
                            QString& awaited_region_key, const quorvancore::K8sRegionPtr& region,
                            std::function<void(const QList<quorvancore::WorkflowService>&)> done);

// ---------------------------------------------------------------------------------------------
// Worksheet deploy dialog

class WSDeployDialog : public QVNDialog {
    Q_OBJECT
public:
    static inline const QString AIRFLOW = QStringLiteral("AIRFLOW");
    static inline const QString JUPYTER = QStringLiteral("JUPYTER");
    static inline const QString PYTHON_LIB = QStringLiteral("PYTHON_LIB");
    static inline const QString SELECT_INTERVAL = QStringLiteral("Please select interval");
    static inline const QString CUSTOM_INTERVAL = QStringLiteral("@custom");
    static inline const QStringList SCHEDULE_INTERVALS = {QStringLiteral("@once"),
                                                          QStringLiteral("@hourly"),
                                                          QStringLiteral("@daily"),
                                                          QStringLiteral("@weekly"),
                                                          QStringLiteral("@monthly"),
                                                          QStringLiteral("@yearly"),
                                                          CUSTOM_INTERVAL};
    static inline const QString SELECTED_MODEL_BTN_STYLE =
        QStringLiteral("border-width: 2px; border-style: solid; border-color: rgb(102, 153, 255);");
    static inline const QString CUSTOM_CRON_SAMPLE = QStringLiteral("0 2 * * THU");
    static inline const QString INTERVAL_PLACEHOLDER =
        QStringLiteral("Select interval or write your cron value.");
    static inline const QString REGION_PLACEHOLDER =
        QStringLiteral("Please select a Quorvan AI region");

    WSDeployDialog(QWidget* parent, quorvancore::WorksheetManagerPtr wsm,
                   const QString& deployment_name, const QString& dag_flow,
                   quorvancore::QVNEng default_engine = quorvancore::QVNEng::PANDAS);
    ~WSDeployDialog() override;

    // Option, schedule, region and service.
    void _on_deploy_option_select(const QString& deploy_option);
    std::optional<QString> get_selected_schedule_interval() const;
    std::optional<double> get_selected_schedule_start_date_ts() const;
    std::pair<QString, bool> get_selected_template() const;
    bool advanced_options_on() const;
    quorvancore::K8sRegionPtr selected_region() const;
    std::optional<QString> selected_workflow_service_key() const;

    void accept() override;

    void _on_advanced_button();

    // The deployment's name as typed, and the two choices kept with the export.
    QString entered_deployment_name() const;
    bool view_exported_code() const;
    bool save_cloud_credentials() const;

    const quorvancore::WorksheetManagerPtr wsm;
    const QString deployment_name;
    const QString dag_flow;
    QString final_dag_flow;
    std::optional<QList<quorvancore::WorksheetManagerPtr>> final_wsm_list;
    ThreadManager thread_manager;
    bool is_initial_workflow_service_search = true;
    QString current_deployment_option;
    const quorvancore::QVNEng default_engine;

private:
    friend struct WSDeployDialogProbe;

    // Handlers and steps of the form's own signals.
    void _show_or_hide_workflow_params(bool visible);
    void _on_help_button(QAbstractButton* btn_clicked);
    void _on_task_dependency_edit_button();
    void _on_schedule_interval_combo_started_editing();
    void _schedule_interval_changed();
    void _on_region_combo_changed();
    void _start_get_workflow_services_thread(const quorvancore::K8sRegionPtr& region);
    // The list of the region still awaited; empty when the read failed or found none.
    void
    _get_workflow_services_thread_finished(const QList<quorvancore::WorkflowService>& services);
    void _populate_workflow_services_combo(const QList<quorvancore::WorkflowService>& services);
    void _event_handlers();
    void _help_button_event_handlers();
    void _create_ui();
    void _initialize_scheduling();
    void _initialize_schedule_interval_combo();
    void _initialize_region_combo();
    // The region whose search the service list waits for; a late list of another is dropped.
    QString awaited_region_key_;
    std::unique_ptr<Form_ws_deploy_dialog> ui;
};

// ---------------------------------------------------------------------------------------------
// Task dependency dialog

struct Task {
    Task(int execution_order, QString task_name,
         std::shared_ptr<quorvancore::SampleOptions> sample_options,
         std::shared_ptr<quorvancore::ConnConf> conn_conf = {});

    int execution_order;
    QString task_name;
    std::shared_ptr<quorvancore::SampleOptions> sample_options;
    std::shared_ptr<quorvancore::ConnConf> conn_conf;
};

class TaskDependencyDialog : public QVNDialog {
    Q_OBJECT
public:
    // Throws ValueError when a task of the flow names no open worksheet.
    TaskDependencyDialog(QWidget* parent, const QString& initial_dag_flow,
                         quorvancore::CloudNodePtr node);
    ~TaskDependencyDialog() override;

    // One worksheet manager per task, in store order, each with a worksheet of its own whose
    // load step carries the task's sampling, and the flow text.
    std::pair<QList<quorvancore::WorksheetManagerPtr>, QString> get_final_dag_details();

    void _save_task(const quorvancore::WorksheetManagerPtr& wsm, int execution_order = 1,
                    const std::optional<QString>& uuid = std::nullopt,
                    std::shared_ptr<quorvancore::SampleOptions> sample_options = {},
                    std::shared_ptr<quorvancore::ConnConf> conn_conf = {});
    int _calculate_next_execution_order() const;
    void _refresh_tree_view();
    quorvancore::WorksheetManagerPtr _get_wsm_by_task_name(const QString& task_name) const;
    static QList<QStringList> _group_tasks(QList<Task> task_list);

    void _prepare_for_add();
    void _prepare_for_edit(const Task& task);
    void _prepare_worksheet_combo(const std::optional<QString>& initial_selected_ws_name = {});
    quorvancore::WorksheetManagerPtr _get_selected_wsm() const;
    // The whole number typed; 1 for anything else.
    int _get_entered_execution_order() const;
    std::shared_ptr<TaskDependencyTreeElement> _get_selected_tree_element() const;

    void _on_add_button();
    void _on_update_button();
    void _on_clear_button();
    void _on_delete_button();
    void _on_edit_sampling_button();
    void _on_task_dependency_tree_view_selection_changed();

    // Builds the sampling dialog; tests replace it.
    using SamplingDialogFactory = std::function<std::unique_ptr<AdvancedSettingsDialog>(
        QWidget*, const std::shared_ptr<quorvancore::SampleOptions>&,
        const std::shared_ptr<quorvancore::ConnConf>&, const quorvancore::CloudNodePtr&)>;
    static SamplingDialogFactory& sampling_dialog_factory();

    const QString initial_dag_flow;
    const quorvancore::CloudNodePtr node;
    std::shared_ptr<quorvancore::SampleOptions> editing_sample_options;
    std::shared_ptr<quorvancore::ConnConf> editing_conn_conf;
    // Keys in the order first stored; a replaced task keeps its place.
    QList<QString> task_keys;
    QMap<QString, Task> task_list_dict;
    QVNTreeView* task_dependency_tree_view = nullptr;

private:
    friend struct TaskDependencyDialogProbe;

    static std::shared_ptr<TaskDependencyTreeElement> _create_tree_element(const QString& uuid,
                                                                           const Task& task);
    void _resize_columns_to_tree_view_contents();
    // Loads the task of the tree's current row into the group, when there is one.
    void _prepare_selected_element_for_edit();
    void _initialize_task_dict();
    void _create_ui();
    void _create_event_handlers();
    void set_sampling_label_();
    // Refuses (with an error box) a worksheet whose code-friendly name another open one shares.
    bool check_unique_name_(const quorvancore::WorksheetManagerPtr& wsm);
    // Stores the worksheet and order entered, as a new task or (with `uuid`) in place of that
    // one, after the checks of either button.
    void save_entered_task_(const std::optional<QString>& uuid);

    std::unique_ptr<Form_task_dependency_dialog_base> ui;
};

// ---------------------------------------------------------------------------------------------
// Workflow-files deployment

class DeployWorkflowDialog : public QVNDialog {
    Q_OBJECT
public:
    static inline const QString REGION_PLACEHOLDER =
        QStringLiteral("Please select a Quorvan AI region");

    // Throws AssertionError when no Kubernetes region is known.
    explicit DeployWorkflowDialog(QWidget* parent);
    ~DeployWorkflowDialog() override;

    quorvancore::CloudNodePtr selected_node() const { return _node; }
    QString workflow_files_dir() const;
    QString workflow_key() const;
    quorvancore::K8sRegionPtr selected_region() const;
    std::optional<QString> workflow_service_key() const;

    void accept() override;

    void _start_explore_workflow_path();
    void
    _explore_workflow_path_task_complete(const std::shared_ptr<scout::Explore2ResultBase>& result);
    void _on_region_combo_changed();
    void _set_selected_region(const quorvancore::CloudRegionPtr& region);
    void _disable_region_combo();
    void _enable_region_combo();
    void _reset_workflow_combo();
    void _populate_workflow_services_combo(const QList<quorvancore::WorkflowService>& services);

    // The explorer as folder picker; tests replace it. Null means cancelled.
    using FolderPicker = std::function<std::shared_ptr<scout::Explore2ResultBase>(
        QWidget*, const scout::Explore2Task&)>;
    static FolderPicker& folder_picker();

    ThreadManager thread_manager;

private:
    friend struct DeployWorkflowDialogProbe;

    void _initialize();
    void _initialize_region_combo();
    void _create_event_handlers();
    void _on_workflow_files_location_tool_button_clicked();
    void _start_get_workflow_services_thread(const quorvancore::K8sRegionPtr& region);
    // The list of the region still awaited; empty when the read failed or found none.
    void
    _get_workflow_services_thread_finished(const QList<quorvancore::WorkflowService>& services);
    quorvancore::CloudNodePtr _node;
    QString awaited_region_key_;
    std::unique_ptr<Form_deploy_workflow_dialog> ui;
};

// The job: from this computer through the region's console, or from a worker through a short
// worker process.
class DeployWorkflowFilesThread : public QVNThread {
    Q_OBJECT
public:
    // Throws ValueError for a workflow key that cannot name a folder.
    DeployWorkflowFilesThread(QObject* parent, quorvancore::K8sRegionPtr region,
                              const QString& workflow_service_key,
                              const QString& workflow_files_dir_path, const QString& workflow_key,
                              quorvancore::CloudNodePtr node = {},
                              const QString& success_msg = QString(),
                              const QString& error_msg = QString());
    ~DeployWorkflowFilesThread() override;

    // "<region user name>/<workflow key>".
    QString destination_dir_path() const;

    const quorvancore::K8sRegionPtr region;
    const QString workflow_service_key;
    const QString workflow_files_dir_path;
    const QString workflow_key;
    const quorvancore::CloudNodePtr node;

    // Drops the console client and the manager built on it, which hold the region's login.
    void purge_payload() override;

protected:
    void _run() override;

private:
    quorvancore::OPResult _deploy_workflow_files_from_local();
    quorvancore::OPResult _deploy_workflow_files_from_node();

    std::shared_ptr<quorvancore::K8sConsoleClient> console_client_;
    std::shared_ptr<quorvancore::WorkflowDeployMgr> workflow_deploy_mgr_;
};

class WorkflowFilesDeployer : public std::enable_shared_from_this<WorkflowFilesDeployer> {
public:
    static inline const QString SUCCESS_MSG =
        QStringLiteral("Workflow deployment completed successfully");
    static inline const QString ERROR_MSG =
        QStringLiteral("Deploy workflow failed. Please check app logs for more details.");
    static inline const QString STARTED_MSG = QStringLiteral("Workflow deployment started...");

    // Made shared only: the job's callback keeps the deployer until it has run.
    static std::shared_ptr<WorkflowFilesDeployer>
    create(QObject* parent, quorvancore::K8sRegionPtr region, const QString& workflow_service_key,
           const QString& workflow_key, const QString& workflow_files_dir,
           quorvancore::CloudNodePtr node = {});

    // Throws ValueError (before any job starts) for a workflow key that cannot name a folder.
    void start_deployment();
    void _deploy_workflow_finished(DeployWorkflowFilesThread& job);

    const QPointer<QObject> parent;
    const quorvancore::K8sRegionPtr region;
    const QString workflow_service_key;
    const QString workflow_key;
    const QString workflow_files_dir;
    const quorvancore::CloudNodePtr node;
    ThreadManager thread_manager;

private:
    WorkflowFilesDeployer(QObject* parent, quorvancore::K8sRegionPtr region,
                          const QString& workflow_service_key, const QString& workflow_key,
                          const QString& workflow_files_dir, quorvancore::CloudNodePtr node);
};

class DeployWithDialog {
public:
    explicit DeployWithDialog(QWidget* parent);

    // Runs the deployment dialog and, when it is accepted, the deployment. Without a
    // Kubernetes region the user is asked to log in to one and no dialog is built.
    void start();

    QPointer<QWidget> parent;
};

} // namespace quorvan
