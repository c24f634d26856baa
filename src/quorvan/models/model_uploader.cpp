// SPDX-License-Identifier: GPL-3.0-or-later
#include "models/model_uploader.h"

#include "feedback/notifier.h"
#include "platform/log_manager.h"
#include "scout/scout_def.h"
#include "scout/scout_dialogs.h"
#include "scout/scout_tab.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/conn_conf.h"
#include "widgets/common_widgets_jobs.h"

#include "ui_form_model_uploader_dialog.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QToolButton>

namespace quorvan {

using quorvancore::K8sRegion;
using quorvancore::K8sRegionPtr;
using quorvancore::ModelDeployment;
using quorvancore::OPResult;

namespace {

// Narrows a general region to the kind these jobs can talk to. A null region fails the cast too,
// so the caller gets a usable pointer or a TypeError that names the job. The constructors call it
// in their initialiser lists, before the client is built from the result.
K8sRegionPtr k8s_region_or_throw(const quorvancore::CloudRegionPtr& region, const char* job) {
    auto k8s = std::dynamic_pointer_cast<K8sRegion>(region);
    if (!k8s)
        throw quorvancore::TypeError(QString::fromLatin1(job) +
                                     QStringLiteral(" needs a Quorvan AI region"));
    return k8s;
}

// Re-enables the button box however the creation result's handling ends.
struct ButtonBoxBack {
    // Not owned; the button box must outlive the guard.
    QWidget* box;
    ~ButtonBoxBack() { box->setEnabled(true); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Registry jobs

GetModelDeploymentsThread::GetModelDeploymentsThread(QObject* parent,
                                                     const quorvancore::CloudRegionPtr& region_,
                                                     const QString& success_msg,
                                                     const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg),
      region(k8s_region_or_throw(region_, "Listing model deployments")),
      client_(std::make_unique<quorvancore::K8sConsoleClient>(region)) {}

GetModelDeploymentsThread::~GetModelDeploymentsThread() = default;

// The list is stored whatever the outcome, so a reader has to check success() before using it.
void GetModelDeploymentsThread::_run() {
    auto [result, deployments] = client_->get_model_deployments();
    model_deployments_ = std::move(deployments);
    set_op_result(std::move(result));
}

CreateModelAndVersionThread::CreateModelAndVersionThread(
    QObject* parent, const QString& prefix_key_, const quorvancore::CloudRegionPtr& region_,
    const QString& deployment_key_, std::optional<qint64> existing_model_id_,
    std::optional<QString> new_model_name_, const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), prefix_key(prefix_key_),
      region(k8s_region_or_throw(region_, "Creating a model version")),
      deployment_key(deployment_key_), new_model_name(std::move(new_model_name_)),
      existing_model_id(existing_model_id_),
      client_(std::make_unique<quorvancore::K8sConsoleClient>(region)) {}

CreateModelAndVersionThread::~CreateModelAndVersionThread() = default;

// Makes up to three calls in order: create the model unless one exists, read it back, then add a
// version bound to the deployment. Each call's result replaces the job's outcome and the first
// failure ends the run, so success means that both the model and its version were returned by
// calls that succeeded.
void CreateModelAndVersionThread::_run() {
    qint64 model_id = 0;
    // An existing id wins over a new name; the dialog's accept() sets exactly one of them.
    if (existing_model_id) {
        model_id = *existing_model_id;
    } else {
        auto [created, new_id] =
            client_->create_model(new_model_name.value_or(QString()), prefix_key);
        // Read before the result is moved into the job, since the moved-from object must not be
        // asked afterwards. The same order is kept for the read below and in the upload job.
        const bool ok = created.success();
        set_op_result(std::move(created));
        if (!ok)
            return;
        model_id = new_id;
    }
    // Also done for an existing model, so model_meta_ holds what the region returns now and not
    // what the picker showed earlier.
    auto [read, meta] = client_->get_model_by_id(model_id);
    model_meta_ = std::move(meta);
    const bool read_ok = read.success();
    set_op_result(std::move(read));
    if (!read_ok)
        return;
    auto [made, version] = client_->create_model_meta_version(model_id, deployment_key);
    model_meta_version_ = std::move(version);
    set_op_result(std::move(made));
}

// ---------------------------------------------------------------------------------------------
// Upload job

ModelUploaderFilesThread::ModelUploaderFilesThread(
    QObject* parent, K8sRegionPtr region_to_upload_, const quorvancore::ModelMeta& model_meta_,
    const quorvancore::ModelMetaVersion& model_meta_version_, const QString& model_conf_path_,
    std::shared_ptr<quorvancore::CloudNode> node_, const QString& success_msg,
    const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region_to_upload(std::move(region_to_upload_)),
      model_meta(model_meta_), model_meta_version(model_meta_version_),
      model_conf_path(model_conf_path_), node(std::move(node_)) {
    // The parameter has been moved from, so the member is tested. Both clients are made only once
    // the region is known to exist.
    if (!region_to_upload)
        throw quorvancore::TypeError(QStringLiteral("A model upload needs a Quorvan AI region"));
    console_client_ = std::make_unique<quorvancore::K8sConsoleClient>(region_to_upload);
    model_host_client_ = std::make_unique<quorvancore::ModelHostClient>();
}

ModelUploaderFilesThread::~ModelUploaderFilesThread() = default;

// The picked path names the model's .json file, but an upload sends its directory. Both upload
// ways take model_dir from here.
QString ModelUploaderFilesThread::model_dir() const {
    // A worker's paths follow POSIX rules whatever this desktop's are.
    return node ? explore_parent_path(model_conf_path, PathStyle::POSIX)
                : explore_parent_path(model_conf_path);
}

// Token, upload, publish, in that order and each only after the one before succeeded. A version
// whose files did not arrive is therefore never published by this job, and the outcome seen at the
// end is that of the last step reached.
void ModelUploaderFilesThread::_run() {
    // The true asks for an upload token; the token dialog passes false for one to predict with.
    auto [token_result, token] = console_client_->get_model_token(model_meta.model_id, true);
    const bool token_ok = token_result.success();
    set_op_result(std::move(token_result));
    if (!token_ok)
        return;
    if (!token)
        throw quorvancore::TypeError(QStringLiteral("The region gave no upload token"));
    // The node decides who reads the files: with one, a process on that worker uploads them;
    // without one, this process does.
    auto [url, uploaded] =
        node ? _model_uploader_files_from_node(*token) : _model_uploader_files_from_local(*token);
    model_url_ = std::move(url);
    const bool upload_ok = uploaded.success();
    // Copied out because the result is moved on the next line and the log message still needs its
    // text.
    const QString upload_msg = uploaded.msg;
    set_op_result(std::move(uploaded));
    if (!upload_ok) {
        logger().error(QStringLiteral("Error uploading message : op_result msg ") + upload_msg);
        return;
    }
    // The publish result becomes the job's final outcome, so a failed publish makes the job fail
    // although the files are uploaded.
    set_op_result(console_client_->publish_model_meta_version(model_meta_version.id));
}

// Uploads from this computer through the model host client. The client answers (result, url) while
// both upload ways return (url, result), hence the swap at the end. A version without a deployment
// sends an empty deployment key.
std::pair<std::optional<QString>, OPResult>
ModelUploaderFilesThread::_model_uploader_files_from_local(const QString& token) {
    auto [result, url] = model_host_client_->model_uploader_files(
        {.host_url = region_to_upload->k8s_config()->host_url(),
         .deployment_key = model_meta_version.model_deployment
                               ? model_meta_version.model_deployment->key
                               : QString(),
         .token = token,
         .prefix = model_meta.model_prefix.prefix,
         .model_id = model_meta.model_id,
         .model_name = model_meta.name,
         .version = QString::number(model_meta_version.version),
         .model_dir = model_dir()});
    return {std::move(url), std::move(result)};
}

// Sends the request to the worker process and waits for its answer. The caller owns that process
// and ends it, and it copes with a null answer as well as with a throw.
std::shared_ptr<quorvancore::Response> ModelUploaderFilesThread::send_upload_request_(
    const quorvancore::WebsClientPtr& webs_client,
    const quorvancore::ModelUploaderFilesRequest& request) {
    return quorvancore::api_manager_glbl().get_response(webs_client, request);
}

// The files lie on the worker, so a process started there does the upload. The request carries all
// it needs: directory, host address, token and the names of model and version. The fields match
// those of the local upload and must be kept in step with them.
std::pair<std::optional<QString>, OPResult>
ModelUploaderFilesThread::_model_uploader_files_from_node(const QString& token) {
    quorvancore::ModelUploaderFilesRequest request;
    request.model_dir = model_dir();
    request.region_url = region_to_upload->k8s_config()->host_url();
    request.deployment_key =
        model_meta_version.model_deployment ? model_meta_version.model_deployment->key : QString();
    request.token = token;
    request.prefix = model_meta.model_prefix.prefix;
    request.model_id = model_meta.model_id;
    request.model_name = model_meta.name;
    request.version = QString::number(model_meta_version.version);
    auto& api = quorvancore::api_manager_glbl();
    const quorvancore::CreateProcessResult started = api.create_process(node);
    // No process was started, so there is none to end; the start's own error becomes the upload's
    // outcome.
    if (!started.op_result.success())
        return {std::nullopt, started.op_result};
    // The process serves this one request and ends whatever it gives, a throw included.
    std::shared_ptr<quorvancore::Response> answer;
    try {
        answer = send_upload_request_(started.webs_client, request);
    } catch (...) {
        // Ends the process on the failing way, then rethrows the same exception so that its type
        // and text reach the job unchanged. The call after the try block serves the ordinary way,
        // so the process is ended once on either.
        api.kill_process(node, started.process_id);
        throw;
    }
    api.kill_process(node, started.process_id);
    // A null answer fails this cast just as one of another type does, and both go on to the error
    // below.
    if (auto typed = std::dynamic_pointer_cast<quorvancore::ModelUploaderFilesResponse>(answer))
        return {typed->model_url, typed->op_result.value_or(OPResult())};
    // Any other answer uploaded nothing, whatever outcome it reports: nothing may be published.
    return {std::nullopt,
            OPResult({.error = true,
                      .msg = NO_UPLOAD_ANSWER,
                      .details = answer ? answer->to_text() : QStringLiteral("no answer")})};
}

// ---------------------------------------------------------------------------------------------
// Dialog

ModelUploaderDialog::ModelUploaderDialog(QWidget* parent,
                                         std::shared_ptr<quorvancore::CloudNode> node_,
                                         std::optional<QString> model_conf_path_,
                                         std::optional<QString> default_model_name_)
    : QVNDialog(parent), node(std::move(node_)), model_conf_path(std::move(model_conf_path_)),
      default_model_name(std::move(default_model_name_)), notifier(notifier_glbl()),
      ui(std::make_unique<Form_model_uploader_dialog>()) {
    // The form must exist before anything else here, since the hiding, _initialize() and the
    // connections all use its widgets.
    ui->setupUi(this);
    // A file built on a worksheet's worker stays the one deployed.
    if (node && model_conf_path) {
        // Hidden only when both node and path are given. With just one of them the user still has
        // a file to pick, so the row stays.
        ui->model_conf_path_label->setVisible(false);
        ui->model_conf_path_line_edit->setVisible(false);
        ui->model_conf_path_select_tool_button->setVisible(false);
        ui->model_def_help_button->setVisible(false);
    }
    _initialize();
    _create_event_handlers();
}

ModelUploaderDialog::~ModelUploaderDialog() = default;

// Null until a prefix or a model has been picked. After an accepted dialog it is set, because
// accept() refuses to go on without state.
K8sRegionPtr ModelUploaderDialog::region() const {
    return state ? state->region : nullptr;
}

// Sets the opening look: deployments stay hidden until a picked location tells which region to
// list, and the name row shows only when there is a default name to put in it. adjustSize() comes
// last so that the box fits the rows left visible.
void ModelUploaderDialog::_initialize() {
    _hide_model_deployment();
    if (default_model_name)
        ui->model_name_line_edit->setText(*default_model_name);
    else
        _hide_model_name();
    // Filled by the picker only. accept() takes the prefix from state and not from this text, so
    // typing here would have no effect.
    ui->model_prefix_line_edit->setReadOnly(true);
    ui->model_prefix_line_edit->setPlaceholderText(
        QStringLiteral("Select model prefix by clicking [...]"));
    // Read-only for the same reason: accept() checks model_conf_path, not the text shown.
    ui->model_conf_path_line_edit->setReadOnly(true);
    ui->model_conf_path_line_edit->setPlaceholderText(
        QStringLiteral("Select model.json file by clicking [...]"));
    adjustSize();
}

// The lambdas drop the checked flag that clicked carries. In the loop each connection captures its
// own button, so a single handler can tell which help was asked for.
void ModelUploaderDialog::_create_event_handlers() {
    connect(ui->model_conf_path_select_tool_button, &QToolButton::clicked, this,
            [this] { _on_model_conf_path_select_tool_button_clicked(); });
    connect(ui->model_prefix_select_tool_button, &QToolButton::clicked, this,
            [this] { _on_model_prefix_select_tool_button_clicked(); });
    for (QToolButton* button : {ui->model_def_help_button, ui->model_prefix_help_button,
                                ui->model_name_help_button, ui->model_deployment_help_button})
        connect(button, &QToolButton::clicked, this, [this, button] { _on_help_button(button); });
}

void ModelUploaderDialog::_show_model_name() {
    ui->model_name_line_edit->setVisible(true);
    ui->model_name_label->setVisible(true);
    ui->model_name_help_button->setVisible(true);
}

void ModelUploaderDialog::_hide_model_name() {
    ui->model_name_line_edit->setVisible(false);
    ui->model_name_label->setVisible(false);
    ui->model_name_help_button->setVisible(false);
}

void ModelUploaderDialog::_show_model_deployment() {
    ui->model_deployment_combo->setVisible(true);
    ui->model_deployment_label->setVisible(true);
    ui->model_deployment_help_button->setVisible(true);
}

void ModelUploaderDialog::_hide_model_deployment() {
    ui->model_deployment_combo->setVisible(false);
    ui->model_deployment_label->setVisible(false);
    ui->model_deployment_help_button->setVisible(false);
}

void ModelUploaderDialog::_on_model_conf_path_select_tool_button_clicked() {
    _start_explore_model_path();
}

void ModelUploaderDialog::_on_model_prefix_select_tool_button_clicked() {
    _start_explore_model_prefix();
}

// The help text is the tool tip of the clicked button, so changing the tip in the form changes the
// help too.
void ModelUploaderDialog::_on_help_button(QToolButton* btn_clicked) {
    alert_box.information(btn_clicked->toolTip(), {.title = QStringLiteral("Help")});
}

// --- pickers ---

void ModelUploaderDialog::_start_explore_model_path() {
    // Built at each click from the current node. A pick replaces node, so the next click may offer
    // another list than the first did.
    QStringList allowed_node_instance_ids;
    if (node)
        allowed_node_instance_ids << node->instance_id();
    const auto task = std::make_shared<const scout::Explore2Task>(
        scout::Explore2Mode::SELECT_PATH,
        scout::Explore2TaskOptions{
            .ok_button_text = QStringLiteral("Select model.json file"),
            .allowed_conn_types = QList<quorvancore::QVNConn>{quorvancore::QVNConn::WORKER_FILE,
                                                              quorvancore::QVNConn::LOCAL_FILE},
            .allowed_node_instance_ids = allowed_node_instance_ids});
    scout::ScoutDialog dialog(this, task);
    // A cancelled dialog leaves the earlier path and node as they were. The result is read while
    // the dialog still lives on the stack.
    if (dialog.exec() != QDialog::Accepted)
        return;
    _explore2_model_path_task_complete(dialog.explore2_result);
}

// Takes over a picked file. A pick without a file path, or with a name that does not end in .json,
// gets a message and changes nothing, so an earlier valid pick stays in force.
void ModelUploaderDialog::_explore2_model_path_task_complete(
    const std::shared_ptr<scout::Explore2ResultBase>& picked) {
    const auto* result = dynamic_cast<const scout::Explore2Result*>(picked.get());
    // A null pick fails the cast as well, so this also guards the reads below.
    if (!result)
        throw quorvancore::TypeError(QStringLiteral("A model file pick needs an Explore2Result"));
    const std::optional<QString> picked_path = result->file_path();
    if (!picked_path) {
        alert_box.warning(
            QStringLiteral("Please select a model .json file on the Worker you are currently "
                           "using\n(or on your local computer).\n\nThis file is usually named ") +
            quorvancore::CoreDef::MODEL_CONF_JSON_FILE_NAME);
        return;
    }
    const QString path = *picked_path;
    // The comparison minds case: "model.json" passes, "model.JSON" does not.
    if (!path.endsWith(QLatin1String(".json"))) {
        alert_box.information(
            QStringLiteral("You have not selected a .json file and model loading might "
                           "fail.\n\nModel .json files are usually named ") +
            quorvancore::CoreDef::MODEL_CONF_JSON_FILE_NAME);
        return;
    }
    ui->model_conf_path_line_edit->setText(path);
    // Path and node change together, since the path only has meaning on the machine it was picked
    // on. The upload job chooses both the path rules and the way of uploading by this node.
    model_conf_path = path;
    node = result->node;
}

void ModelUploaderDialog::_start_explore_model_prefix() {
    // Copied one by one because the task takes a list of general region pointers, and a list of
    // K8sRegionPtr does not convert to it.
    QList<quorvancore::CloudRegionPtr> regions;
    for (const K8sRegionPtr& r : quorvancore::CloudRegions::get_k8s_regions())
        regions << r;
    // Either a prefix or a model may be picked; _explore2_model_prefix_task_complete() tells them
    // apart. Only places with model write access are asked for, as the upload will create a
    // version there.
    const auto task = std::make_shared<const scout::Explore2Task>(
        scout::Explore2Mode::SELECT_MODEL_PATH,
        scout::Explore2TaskOptions{.ok_button_text = QStringLiteral("Select model prefix or model"),
                                   .regions = regions,
                                   .allowed_conn_types = QList<quorvancore::QVNConn>{},
                                   .models_allowed = true,
                                   .only_with_model_write_access = true});
    scout::ScoutDialog dialog(this, task);
    if (dialog.exec() != QDialog::Accepted)
        return;
    _explore2_model_prefix_task_complete(dialog.explore2_result);
}

// Turns the pick into state, which region() and accept() read, and brings the form into line with
// it. A model means a new version of that model, a prefix alone means a new model under it.
void ModelUploaderDialog::_explore2_model_prefix_task_complete(
    const std::shared_ptr<scout::Explore2ResultBase>& picked) {
    const auto* result = dynamic_cast<const scout::Explore2ModelResult*>(picked.get());
    if (!result)
        throw quorvancore::TypeError(
            QStringLiteral("A model location pick needs an Explore2ModelResult"));
    // Neither was picked, so the earlier state and fields are kept.
    if (!result->model_meta && !result->model_prefix)
        return;
    const K8sRegionPtr picked_region = std::dynamic_pointer_cast<K8sRegion>(result->region);
    if (!picked_region)
        throw quorvancore::TypeError(
            QStringLiteral("A model location lies in a Quorvan AI region"));
    // The model is tested first, so it decides when the pick carries a prefix as well.
    if (result->model_meta) {
        state =
            std::make_unique<ModelSelectionState>(picked_region, result->model_meta->model_prefix,
                                                  result->model_meta, result->version_info);
        ui->model_prefix_line_edit->setText(result->model_meta->model_prefix.prefix);
        ui->model_name_line_edit->setText(result->model_meta->name);
        // The name of an existing model is only shown; accept() passes its id instead.
        ui->model_name_line_edit->setReadOnly(true);
    } else {
        state = std::make_unique<ModelSelectionState>(picked_region, result->model_prefix);
        ui->model_prefix_line_edit->setText(result->model_prefix->prefix);
        // Keeps the suggested name only while it is still in the field. With "churn" as default,
        // picking the model "fraud" and then a prefix clears the field, so the old model's name is
        // not taken for the new one. Without a default it is cleared at each prefix pick.
        if (!default_model_name || ui->model_name_line_edit->text() != *default_model_name)
            ui->model_name_line_edit->setText(QString());
        ui->model_name_line_edit->setPlaceholderText(QStringLiteral("Enter new model name"));
        // Undoes the lock an earlier model pick may have set.
        ui->model_name_line_edit->setReadOnly(false);
    }
    _show_model_name();
    _show_model_deployment();
    adjustSize();
    // Must follow the change of state, because the listing asks region() for the region to read.
    _start_get_model_deployments_thread();
}

// --- deployments, creation and OK ---

void ModelUploaderDialog::_start_get_model_deployments_thread() {
    // Held in a local so that the check, the job and the key all speak of the same region.
    const K8sRegionPtr listed_region = region();
    if (!listed_region)
        return;
    // Deployments of another region must not be offered while this region's are on their way.
    if (!bound_region_key_.isEmpty() && bound_region_key_ != listed_region->hash_key()) {
        // With the combo empty, accept() finds no deployment and refuses, so a key of the old
        // region cannot be sent to the new one. When the same region is picked again its list
        // stays until the fresh one arrives.
        ui->model_deployment_combo->clear();
        bound_region_key_.clear();
    }
    auto job = std::make_unique<GetModelDeploymentsThread>(this, listed_region);
    // Numbers the requests so that only the latest one counts. If picks 1 and 2 are both under
    // way, listing_serial_ is 2, and the answer to 1 is dropped whenever it comes, even after that
    // of 2.
    const quint64 serial = ++listing_serial_;
    const QString key = listed_region->hash_key();
    thread_manager.start(std::move(job), [this, serial, key](GetModelDeploymentsThread& done) {
        if (serial != listing_serial_) {
            logger().debug(QStringLiteral("Dropped a model deployment list overtaken by a later "
                                          "pick"));
            return;
        }
        // The key is noted only when a list is about to be bound. A failed listing leaves it
        // alone, so it keeps naming the region whose deployments the combo holds.
        if (done.success())
            bound_region_key_ = key;
        _get_model_deployments_thread_finished(done);
    });
}

// On success the combo is filled anew. On failure it is left as it is, either empty or with an
// earlier list of the same region, and the error goes to the status bar.
void ModelUploaderDialog::_get_model_deployments_thread_finished(
    GetModelDeploymentsThread& thread) {
    if (thread.success()) {
        _bind_deployments_combo(thread.model_deployments());
        return;
    }
    notifier.notify_thread_result(&thread, {.force_status_bar = true});
}

void ModelUploaderDialog::_bind_deployments_combo(
    const std::optional<QList<ModelDeployment>>& model_deployments) {
    // Cleared before the check, so a missing list leaves the combo empty and not with old entries.
    // An empty list ends the same way but without the warning.
    ui->model_deployment_combo->clear();
    if (!model_deployments) {
        logger().warning(QStringLiteral("No model Deployments found to populate combo"));
        return;
    }
    // Each item carries the whole deployment as its data; accept() reads the key from there and
    // not from the name shown.
    for (const ModelDeployment& deployment : *model_deployments)
        ui->model_deployment_combo->addItem(deployment.name, QVariant::fromValue(deployment));
}

// Replaces the plain closing of the dialog on OK. It checks the input in turn, shows the first
// thing missing and returns with the box still open. Even valid input does not close it: a job is
// started, and the dialog is accepted only when that job succeeds.
void ModelUploaderDialog::accept() {
    const auto refuse = [this](const QString& msg) {
        notifier.popup_error(msg, {.user_error = true});
    };
    if (!model_conf_path || model_conf_path->isEmpty())
        return refuse(QStringLiteral("You must select model config path (model.json)"));
    if (!state)
        return refuse(QStringLiteral("You must select model prefix or model"));
    std::optional<QString> new_model_name;
    std::optional<qint64> existing_model_id;
    // Sets exactly one of the two: a new name when only a prefix was picked, else the id of the
    // picked model. CreateModelAndVersionThread chooses its first step by which one is there.
    if (!state->model_meta) {
        new_model_name = ui->model_name_line_edit->text();
        if (new_model_name->isEmpty())
            return refuse(QStringLiteral("You must select model or enter a new model name"));
    } else {
        existing_model_id = state->model_meta->model_id;
    }
    const QString prefix_key = state->model_prefix ? state->model_prefix->key : QString();
    const QVariant deployment = ui->model_deployment_combo->currentData();
    // An empty combo, or one whose list has not arrived, gives an invalid QVariant, which has
    // another meta type and is refused here. Past this test the value() call below is sure to find
    // a deployment.
    if (deployment.metaType() != QMetaType::fromType<ModelDeployment>())
        return refuse(QStringLiteral("You must select model deployment"));
    _start_create_model_thread(prefix_key, deployment.value<ModelDeployment>().key,
                               existing_model_id, new_model_name);
}

void ModelUploaderDialog::_start_create_model_thread(const QString& prefix_key,
                                                     const QString& deployment_key,
                                                     std::optional<qint64> existing_model_id,
                                                     std::optional<QString> new_model_name) {
    // The job is made before the buttons are disabled, so a throw from its constructor leaves the
    // box usable.
    auto job = std::make_unique<CreateModelAndVersionThread>(
        this, prefix_key, region(), deployment_key, existing_model_id, std::move(new_model_name));
    // Keeps a second OK from creating another model or version while the first request runs.
    ui->buttonBox->setEnabled(false);
    thread_manager.start(std::move(job), [this](CreateModelAndVersionThread& done) {
        _start_create_model_thread_finished(done);
    });
}

// The guard is the first statement, so the buttons come back on each way out, a throw included.
// After a failure the dialog stays open with its input and the user can try again.
void ModelUploaderDialog::_start_create_model_thread_finished(CreateModelAndVersionThread& thread) {
    const ButtonBoxBack back{ui->buttonBox};
    notifier.notify_thread_result(&thread);
    if (!thread.success())
        return;
    // Stored before the dialog closes, because ModelFilesUploadWithDialog::start() reads both as
    // soon as exec() returns.
    model_meta = thread.model_meta();
    model_meta_version = thread.model_meta_version();
    // Names the base class on purpose: a plain accept() would run the checks above again and start
    // a second creation job.
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// Flow

log_manager::Logger& ModelFilesUploader::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

ModelFilesUploader::ModelFilesUploader(QObject* parent_, K8sRegionPtr region_to_upload_,
                                       const quorvancore::ModelMeta& model_meta_,
                                       const quorvancore::ModelMetaVersion& model_meta_version_,
                                       const QString& model_conf_path_,
                                       std::shared_ptr<quorvancore::CloudNode> node_)
    : parent(parent_), region_to_upload(std::move(region_to_upload_)), model_meta(model_meta_),
      model_meta_version(model_meta_version_), model_conf_path(model_conf_path_),
      node(std::move(node_)), notifier(notifier_glbl()) {}

// The way to make an uploader: start_upload() calls shared_from_this(), which needs an object that
// a shared_ptr already owns.
std::shared_ptr<ModelFilesUploader> ModelFilesUploader::create(
    QObject* parent, K8sRegionPtr region_to_upload, const quorvancore::ModelMeta& model_meta,
    const quorvancore::ModelMetaVersion& model_meta_version, const QString& model_conf_path,
    std::shared_ptr<quorvancore::CloudNode> node) {
    return std::shared_ptr<ModelFilesUploader>(
        new ModelFilesUploader(parent, std::move(region_to_upload), model_meta, model_meta_version,
                               model_conf_path, std::move(node)));
}

// Starts the upload and returns at once. From then on the callback keeps the uploader alive, so
// the caller may drop its own pointer, as ModelFilesUploadWithDialog::start() does.
void ModelFilesUploader::start_upload() {
    // The job needs a living parent object, so this is checked before one is built.
    if (!parent)
        throw quorvancore::SystemError(QStringLiteral("QVNThread parent is none"));
    auto job = std::make_unique<ModelUploaderFilesThread>(
        parent.data(), region_to_upload, model_meta, model_meta_version, model_conf_path, node,
        SUCCESS_MSG, ERROR_MSG);
    // The callback holds the uploader until it has run, then lets it go from the event loop,
    // since its job manager must not end inside its own job's callback.
    auto holder = std::make_shared<std::shared_ptr<ModelFilesUploader>>(shared_from_this());
    // The uploader owns the manager, and the manager's callback holds the uploader through holder.
    // Moving the pointer out of *holder breaks that circle; without it the uploader would keep
    // itself alive for as long as the callback exists.
    thread_manager.start(std::move(job), [holder](ModelUploaderFilesThread& finished) {
        std::shared_ptr<ModelFilesUploader> self = std::move(*holder);
        // The holder is empty once the callback has run, so a second call would do nothing.
        if (!self)
            return;
        self->_upload_finished(finished);
        // The posted function has an empty body; its captured copy of self is what matters. It
        // lasts until the event loop has handled the event, which is after this callback has
        // returned.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self] {}, Qt::QueuedConnection);
    });
}

// Tells the user how the upload ended. A failure is forced into a popup, and a success without an
// address is still reported as deployed, only without the address line.
void ModelFilesUploader::_upload_finished(ModelUploaderFilesThread& job) {
    if (!job.success()) {
        notifier.notify_thread_result(&job, {.force_popup = true});
        return;
    }
    if (!job.model_url()) {
        notifier.popup_success(DEPLOYED_MSG);
        return;
    }
    QString url = *job.model_url();
    // Removes this exact text, so an address ending in "/churn/1?get_meta=true" is shown ending in
    // "/churn/1". One without it is shown unchanged.
    url.remove(QStringLiteral("?get_meta=true"));
    notifier.popup_success(DEPLOYED_MSG + QStringLiteral("\n\nModel API URL:\n") + url);
}

log_manager::Logger& ModelFilesUploadWithDialog::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

ModelFilesUploadWithDialog::ModelFilesUploadWithDialog(
    QWidget* parent_, std::shared_ptr<quorvancore::CloudNode> node_,
    std::optional<QString> model_conf_path_, std::optional<QString> default_model_name_)
    : parent(parent_), node(std::move(node_)), model_conf_path(std::move(model_conf_path_)),
      default_model_name(std::move(default_model_name_)), notifier(notifier_glbl()) {}

// Runs the dialog, which creates the model version, then hands its results to an uploader that
// sends the files. The dialog blocks here until it closes; the upload goes on after this method
// has returned.
void ModelFilesUploadWithDialog::start() {
    ModelUploaderDialog dialog(parent, node, model_conf_path, default_model_name);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // An accepted dialog has had a successful creation job, but either value may still be empty if
    // the region returned none. Checked here because both are dereferenced below.
    if (!dialog.model_meta || !dialog.model_meta_version) {
        logger().debug(QStringLiteral("Not uploading models.."));
        return;
    }
    // accept() already refuses an empty path; this guards the dereference below should that check
    // change.
    if (!dialog.model_conf_path)
        throw quorvancore::TypeError(QStringLiteral("A model upload needs a model file path"));
    notifier.show_status_bar(QStringLiteral("Uploading model files..."));
    // Uses the node and path of the dialog, not the members, because the user may have picked
    // another file there. The job's parent is this object's parent and not the dialog, which ends
    // with this method while the upload is still running.
    auto uploader = ModelFilesUploader::create(parent, dialog.region(), *dialog.model_meta,
                                               *dialog.model_meta_version, *dialog.model_conf_path,
                                               dialog.node);
    logger().debug(QStringLiteral("Starting uploading models"));
    uploader->start_upload();
}

} // namespace quorvan
