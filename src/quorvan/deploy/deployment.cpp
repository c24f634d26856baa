// SPDX-License-Identifier: GPL-3.0-or-later
#include "deploy/deployment.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/notifier.h"
#include "platform/log_manager.h"
#include "scout/scout_def.h"
#include "scout/scout_dialogs.h"
#include "sdk/sources/conn_conf.h"
#include "widgets/common_widgets_jobs.h"

#include "ui_form_deploy_workflow_dialog.h"

#include <QDir>

namespace quorvan {

using quorvancore::K8sRegion;
using quorvancore::K8sRegionPtr;
using quorvancore::WorkflowService;

namespace {

const QString NO_SERVICE_WARNING =
    QStringLiteral("There is no Workflow Service defined or you do not have the necessary "
                   "permissions to use any.\nPlease contact your system administrator for "
                   "assistance.");

// The Kubernetes regions of the manager's region list, in its order.
QList<K8sRegionPtr> k8s_region_list() {
    QList<K8sRegionPtr> out;
    for (const quorvancore::CloudRegionPtr& region :
         CloudAppManagerFactory::get_singleton().get_region_list())
        if (auto k8s = std::dynamic_pointer_cast<K8sRegion>(region); k8s && k8s->is_k8s())
            out << k8s;
    return out;
}

} // namespace

void read_workflow_services(QVNDialog* dialog, ThreadManager& thread_manager,
                            QString& awaited_region_key, const K8sRegionPtr& region,
                            std::function<void(const QList<WorkflowService>&)> done) {
    awaited_region_key = region->hash_key();
    thread_manager.start(
        std::make_unique<GetWorkflowServicesThread>(dialog, region),
        [&awaited_region_key, key = awaited_region_key,
         done = std::move(done)](GetWorkflowServicesThread& job) {
            // A list for a region no longer chosen would stand under the wrong region.
            if (key != awaited_region_key) {
                QVNDialog::logger().debug(
                    QStringLiteral("Dropped the workflow services of a region no longer selected"));
                return;
            }
            const auto& services = job.workflow_services();
            done(job.success() && services ? *services : QList<WorkflowService>());
        });
}

DeployWorkflowDialog::FolderPicker& DeployWorkflowDialog::folder_picker() {
    static FolderPicker picker = [](QWidget* parent, const scout::Explore2Task& task) {
        scout::ScoutDialog dialog(parent, std::make_shared<const scout::Explore2Task>(task));
        if (!dialog.exec())
            return std::shared_ptr<scout::Explore2ResultBase>();
        return dialog.explore2_result;
    };
    return picker;
}

DeployWorkflowDialog::DeployWorkflowDialog(QWidget* parent)
    : QVNDialog(parent), ui(std::make_unique<Form_deploy_workflow_dialog>()) {
    setObjectName(QStringLiteral("deploy_workflow_dialog"));
    ui->setupUi(this);
    _initialize();
    _create_event_handlers();
    adjustSize();
}

void DeployWorkflowDialog::_initialize() {
    _initialize_region_combo();
}

DeployWorkflowDialog::~DeployWorkflowDialog() = default;

void DeployWorkflowDialog::_initialize_region_combo() {
    const QList<K8sRegionPtr> regions = k8s_region_list();
    if (regions.isEmpty())
        throw quorvancore::AssertionError(QStringLiteral("No Quorvan AI region is known"));
    ui->region_combo->addItem(REGION_PLACEHOLDER, QVariant());
    for (const K8sRegionPtr& region : regions)
        ui->region_combo->addItem(region->long_name(), region->hash_key());
}

void DeployWorkflowDialog::_create_event_handlers() {
    connect(ui->workflow_files_location_tool_button, &QToolButton::clicked, this,
            [this] { _on_workflow_files_location_tool_button_clicked(); });
    connect(ui->region_combo, &QComboBox::currentIndexChanged, this,
            [this] { _on_region_combo_changed(); });
}

QString DeployWorkflowDialog::workflow_files_dir() const {
    return ui->workflow_files_location_line_edit->text();
}

QString DeployWorkflowDialog::workflow_key() const {
    return ui->workflow_key_line_edit->text();
}

K8sRegionPtr DeployWorkflowDialog::selected_region() const {
    const QString key = ui->region_combo->currentData().toString();
    if (key.isEmpty())
        return nullptr;
    return std::dynamic_pointer_cast<K8sRegion>(quorvancore::CloudRegions::find_with_hash_key(key));
}

std::optional<QString> DeployWorkflowDialog::workflow_service_key() const {
    const QVariant data = ui->workflow_service_combo->currentData();
    if (data.metaType() != QMetaType::fromType<WorkflowService>())
        return std::nullopt;
    return data.value<WorkflowService>().key;
}

void DeployWorkflowDialog::_on_workflow_files_location_tool_button_clicked() {
    _start_explore_workflow_path();
}

void DeployWorkflowDialog::_start_explore_workflow_path() {
    const scout::Explore2Task task(
        scout::Explore2Mode::SELECT_PATH,
        {.ok_button_text = QStringLiteral("Select workflow files directory"),
         .allowed_conn_types = QList<quorvancore::QVNConn>{quorvancore::QVNConn::LOCAL_FILE,
                                                           quorvancore::QVNConn::WORKER_FILE}});
    const auto result = folder_picker()(this, task);
    if (result)
        _explore_workflow_path_task_complete(result);
}

void DeployWorkflowDialog::_explore_workflow_path_task_complete(
    const std::shared_ptr<scout::Explore2ResultBase>& picked) {
    const auto* result = dynamic_cast<const scout::Explore2Result*>(picked.get());
    if (!result)
        throw quorvancore::AssertionError(QString());
    const std::optional<QString> picked_path = result->file_path();
    if (!picked_path) {
        alert_box.warning(QStringLiteral("Please select a folder containing workflow files\non "
                                         "the Worker you are currently using\n(or on your local "
                                         "computer).\n\n"));
        return;
    }
    const QString path = *picked_path;
    ui->workflow_files_location_line_edit->setText(path);
    const QString native = QDir::toNativeSeparators(path);
    ui->workflow_key_line_edit->setText(native.mid(native.lastIndexOf(QDir::separator()) + 1));
    _node = result->node;
    if (_node) {
        _set_selected_region(_node->region());
        _disable_region_combo();
    } else {
        _set_selected_region(nullptr);
        _enable_region_combo();
        _reset_workflow_combo();
    }
}

void DeployWorkflowDialog::accept() {
    QString refusal;
    if (workflow_files_dir().isEmpty())
        refusal = QStringLiteral("Please select workflow files location");
    else if (!selected_region())
        refusal = QStringLiteral("Please select a Quorvan AI region");
    else if (!workflow_service_key() || workflow_service_key()->isEmpty())
        refusal = QStringLiteral("Please select a workflow service");
    else if (workflow_key().isEmpty())
        refusal = QStringLiteral("Please select a workflow (DAG) key");
    if (!refusal.isEmpty()) {
        alert_box.error(refusal, {.user_error = true});
        return;
    }
    QDialog::accept();
}

void DeployWorkflowDialog::_on_region_combo_changed() {
    const K8sRegionPtr region = selected_region();
    if (!region)
        return;
    _start_get_workflow_services_thread(region);
    _reset_workflow_combo();
}

void DeployWorkflowDialog::_start_get_workflow_services_thread(const K8sRegionPtr& region) {
    read_workflow_services(this, thread_manager, awaited_region_key_, region,
                           [this](const QList<WorkflowService>& services) {
                               _get_workflow_services_thread_finished(services);
                           });
}

void DeployWorkflowDialog::_get_workflow_services_thread_finished(
    const QList<WorkflowService>& services) {
    if (!services.isEmpty()) {
        _populate_workflow_services_combo(services);
        return;
    }
    _reset_workflow_combo();
    alert_box.warning(NO_SERVICE_WARNING);
}

void DeployWorkflowDialog::_populate_workflow_services_combo(
    const QList<WorkflowService>& services) {
    ui->workflow_service_combo->clear();
    for (const WorkflowService& s : services)
        ui->workflow_service_combo->addItem(s.name, QVariant::fromValue(s));
}

void DeployWorkflowDialog::_reset_workflow_combo() {
    ui->workflow_service_combo->clear();
}

void DeployWorkflowDialog::_set_selected_region(const quorvancore::CloudRegionPtr& region) {
    const int index = region ? ui->region_combo->findData(region->hash_key()) : 0;
    if (index > -1)
        ui->region_combo->setCurrentIndex(index);
}

void DeployWorkflowDialog::_disable_region_combo() {
    ui->region_combo->setEnabled(false);
}

void DeployWorkflowDialog::_enable_region_combo() {
    ui->region_combo->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------

DeployWithDialog::DeployWithDialog(QWidget* parent_) : parent(parent_) {}

void DeployWithDialog::start() {
    DeployWorkflowDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const K8sRegionPtr region = dialog.selected_region();
    if (!region)
        throw quorvancore::AssertionError(QStringLiteral("No Quorvan AI region selected"));
    auto deployer = WorkflowFilesDeployer::create(
        parent, region, dialog.workflow_service_key().value_or(QString()), dialog.workflow_key(),
        dialog.workflow_files_dir(), dialog.selected_node());
    deployer->start_deployment();
}

} // namespace quorvan
