// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs2_predict.h"

#include "dialogs/ui_form_predictdialog.h"

#include "dialogs/dialogs2_search_models.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "scout/scout_def.h"
#include "scout/scout_dialogs.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <vector>

namespace quorvan {

using quorvancore::CoreDef;
using quorvancore::ModelConfigPtr;

namespace {

const QString BUSY_MSG =
    QStringLiteral("Still working on getting model information. Please try in a moment.");

// Treats an absent text and an empty one alike.
bool has_text(const std::optional<QString>& t) {
    return t && !t->isEmpty();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The metadata job

GetModelMetaThread::GetModelMetaThread(QObject* parent,
                                       std::shared_ptr<quorvancore::WorksheetManager> wsm_,
                                       const std::optional<QString>& model_uri_,
                                       const std::optional<QString>& model_json_path_,
                                       const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm(std::move(wsm_)), model_uri(model_uri_),
      model_json_path(model_json_path_) {}

// Asks the Worker for the model's metadata by URI or by the path of its .json file; the dialog
// sets one of the two and leaves the other absent. The results are stored in the job and read by
// _get_model_meta_finished.
void GetModelMetaThread::_run() {
    quorvancore::GetModelMetaRequest request;
    request.model_uri = model_uri;
    request.model_json_path = model_json_path;
    const quorvancore::ResponsePtr response =
        quorvancore::api_manager_glbl().get_response(wsm->webs_client(), request);
    // A response without an outcome is turned into an error, so op_result() below has a definite
    // answer and the user gets a message.
    set_op_result(response->op_result.value_or(quorvancore::OPResult(
        {.error = true, .msg = QStringLiteral("The Worker sent no outcome")})));
    if (!op_result().success())
        return;
    // A successful response of another type ends here with the job still successful but without a
    // configuration. _display_model then shows its warning instead of details.
    const auto* meta = dynamic_cast<const quorvancore::GetModelMetaResponse*>(response.get());
    if (!meta)
        return;
    if (!meta->model_conf_json.isEmpty())
        model_conf_ = quorvancore::ModelConfig::model_validate_json(meta->model_conf_json);
    // Kept as Base64 text; decoding waits until the user opens the worksheet in _on_open_model_ws.
    if (meta->prepare_ws_b64)
        prepare_ws_binary_ = meta->prepare_ws_b64->toUtf8();
}

// ---------------------------------------------------------------------------------------------
// Frame, locations and choices

PredictDialog::PredictDialog(QWidget* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm_,
                             int parent_tab_id_, const QStringList& arr_all_columns_,
                             OnDialogOk on_dialog_ok_)
    : QVNDialog(parent), parent_tab_id(parent_tab_id_), arr_all_columns(arr_all_columns_),
      fixed_size_policy(QSizePolicy::Fixed, QSizePolicy::Fixed),
      ui(std::make_unique<Ui::Form_PredictDialog>()) {
    ui->setupUi(this);
    ui->header_img_label->setPixmap(
        QPixmap(QStringLiteral(":/rc/img/toolbar/predict.png"))
            .scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    wsm = std::move(wsm_);
    on_dialog_ok = std::move(on_dialog_ok_);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, [this] { _on_ok(); });
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, [this] { _on_cancel(); });
    _reset_and_hide_model_widgets();
    _resize_dialog();
    connect(ui->model_location_combo, &QComboBox::currentTextChanged, this,
            [this] { _on_model_location_combo_changed(); });
    // Filling the combo blocks its signals, so the handler is called by hand on the next line to
    // set labels and buttons for the first location.
    _populate_model_location_combo();
    _on_model_location_combo_changed();
    connect(ui->load_model_button, &QPushButton::clicked, this,
            [this] { _on_load_model_details_clicked(); });
    connect(ui->pick_model_path_tool_button, &QToolButton::clicked, this,
            [this] { _on_pick_model_path_clicked(); });
    ui->forecast_horizon_spinbox->setValue(
        CoreDef::MODEL_BUILD_TIME_SERIES_FORECAST_HORIZON_DEFAULT_VALUE);
    connect(ui->open_model_ws_button, &QPushButton::clicked, this, [this] { _on_open_model_ws(); });
    ui->open_model_ws_button->hide();
    // The form's template row only shows the designer how a feature row looks.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->temp_field_name_label),
          static_cast<QWidget*>(ui->temp_param_combo), static_cast<QWidget*>(ui->temp_field_help)})
        if (w) {
            // Hiding alone would leave the template row in the grid; taking it out frees the cells
            // that _display_features fills from row 0.
            w->hide();
            ui->params_grid_layout->removeWidget(w);
        }
    // A pattern that _display_features copies for each label and combo, so it has to be complete
    // before a model is shown.
    fixed_size_policy.setHorizontalStretch(0);
    fixed_size_policy.setVerticalStretch(0);
    // OK stays off until a lookup succeeds; the two finish handlers switch it on.
    ok_button_()->setEnabled(false);
    _populate_ground_truth_col_combo();
    ui->batch_size_spinbox->setValue(CoreDef::PREDICT_API_DEFAULT_BATCH_SIZE);
    connect(ui->advanced_button, &QToolButton::pressed, this, [this] { _on_advanced_button(); });
    ui->advanced_button->hide();
    ui->advanced_frame->hide();
    connect(ui->measure_model_quality_checkbox, &QCheckBox::clicked, this,
            [this] { _on_measure_model_quality_checkbox_changed(); });
    // Brings the ground truth widgets in line with the checkbox as the form sets it. The clicked
    // signal comes from user clicks, not from setChecked(), so code that ticks the box has to call
    // this handler too.
    _on_measure_model_quality_checkbox_changed();
}

PredictDialog::~PredictDialog() = default;

QPushButton* PredictDialog::ok_button_() const {
    return ui->buttonBox->button(QDialogButtonBox::Ok);
}

QString PredictDialog::model_path_text() const {
    return ui->model_path_line_edit->text();
}

// The dialog is accepted first and the callback runs after, with the dialog still alive, so it can
// read the choices through the getters. _on_pick_model_path_clicked also comes through here when
// the MLflow page is wanted, and then no model needs to be loaded: the callback has to look at
// open_mlflow_ui.
void PredictDialog::_on_ok() {
    accept();
    if (on_dialog_ok)
        on_dialog_ok(*this);
}

void PredictDialog::_on_cancel() {
    reject();
}

void PredictDialog::_populate_model_location_combo() {
    // Without the blocker, clear() and the first addItem would each change the current text and
    // run the location handler on a half-filled list.
    const QSignalBlocker blocker(ui->model_location_combo);
    ui->model_location_combo->clear();
    ui->model_location_combo->addItem(icons().model_api_icon(),
                                      QStringLiteral("Model Service (API)"));
    // Both entries need a node behind the worksheet; without one only the model service is
    // offered. The is_..._location methods recognize entries by these texts, so a renamed entry
    // needs a matching change there.
    if (wsm && wsm->node()) {
        ui->model_location_combo->addItem(icons().cloud_data_icon(), QStringLiteral("Worker"));
        ui->model_location_combo->addItem(icons().mlflow_icon(), QStringLiteral("MLflow"));
    }
}

// Compares in lower case and by part of the text, so "Model Service (API)" matches through
// "service". Of the three entries the combo can hold, each satisfies just one of the three
// location tests.
bool PredictDialog::is_api_location() const {
    return ui->model_location_combo->currentText().toLower().contains(QStringLiteral("service"));
}

bool PredictDialog::is_cloud_worker_location() const {
    return ui->model_location_combo->currentText() == QLatin1String("Worker");
}

bool PredictDialog::is_mlflow_location() const {
    return ui->model_location_combo->currentText().toLower().contains(QStringLiteral("mlflow"));
}

// Switching the location throws away the typed path and the shown details, and OK goes off until a
// model of the new location is loaded.
void PredictDialog::_on_model_location_combo_changed() {
    ok_button_()->setEnabled(false);
    const bool api = is_api_location();
    const bool mlflow = is_mlflow_location();
    const bool worker = is_cloud_worker_location();
    ui->model_path_line_edit->clear();
    _clean_model_details_widgets();
    _reset_and_hide_model_widgets();
    // A service address comes only from the picker, which also starts the lookup itself. That is
    // why the field is read-only and the load button hidden for it, while the other locations
    // accept typed text.
    ui->model_path_line_edit->setReadOnly(api);
    ui->load_model_button->setVisible(!api);
    ui->advanced_button->hide();
    ui->advanced_frame->hide();
    if (api) {
        ui->model_path_label->setText(QStringLiteral("Model address:"));
        ui->model_path_line_edit->setPlaceholderText(
            QStringLiteral("Please click [...] to search for models"));
    } else if (worker) {
        ui->model_path_label->setText(QStringLiteral("Model path:"));
        ui->model_path_line_edit->setPlaceholderText(
            QStringLiteral("Model .json file on Worker. Click [...] to search"));
    } else if (mlflow) {
        ui->model_path_label->setText(QStringLiteral("Model URI:"));
        ui->model_path_line_edit->setPlaceholderText(
            QStringLiteral("Model or run URI. Click [...] to search"));
    }
}

// The label is filled and shown before the resize, so that the layout already counts it.
void PredictDialog::_warn(const QString& warning_text) {
    ui->warning_label->setText(warning_text);
    ui->warning_label->show();
    highlight_widget(ui->warning_label);
    _resize_dialog();
}

// Hides the frames but keeps model_conf_or_parser and the feature rows; removing the rows is the
// work of _clean_model_details_widgets, which callers run as well when a model is replaced.
void PredictDialog::_reset_and_hide_model_widgets() {
    ui->predicted_label_name_line_edit->clear();
    ui->warning_label->clear();
    ui->warning_label->hide();
    ui->model_details_header_frame->hide();
    ui->model_details_frame->hide();
    ui->model_details_ts_frame->hide();
    _resize_dialog();
}

void PredictDialog::_resize_dialog() {
    // isVisible() is false while the dialog itself is not on screen, so the call from the
    // constructor picks the small size. With details the height is 280 + 30 * 10 = 580, otherwise
    // 180.
    const bool details = model_conf_or_parser && ui->model_details_header_frame->isVisible();
    // The layout first takes in what was just shown or hidden, so a dialog that shrinks is not
    // held at the size of the widgets it no longer shows. The form's own minimum still holds.
    if (layout())
        layout()->activate();
    resize(600, details ? 280 + 30 * 10 : 180);
}

// The arrow is the only record of this state: pointing down means the options are open.
bool PredictDialog::advanced_options_on() const {
    return ui->advanced_button->arrowType() == Qt::DownArrow;
}

void PredictDialog::_on_advanced_button() {
    // The arrow is flipped first, because the next line asks advanced_options_on(), which reads it
    // back.
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    ui->advanced_frame->setVisible(advanced_options_on());
    adjustSize();
}

// No value means that no model has been taken over yet; a model whose text is empty still gives a
// value, so callers check both with has_text.
std::optional<QString> PredictDialog::problem_type() const {
    if (!model_conf_or_parser)
        return std::nullopt;
    return model_conf_or_parser->problem_type;
}

std::optional<QString> PredictDialog::model_name() const {
    if (!model_conf_or_parser)
        return std::nullopt;
    return model_conf_or_parser->model_name;
}

std::optional<QString> PredictDialog::target_column() const {
    if (!model_conf_or_parser)
        return std::nullopt;
    return model_conf_or_parser->target;
}

// True only with a model present, which is why missing_date_column and get_selected_features may
// use model_conf_or_parser without a check after asking this. The match is by part and ignores
// case, so "time_series" qualifies.
bool PredictDialog::is_time_series() const {
    const std::optional<QString> type = problem_type();
    return has_text(type) && type->toUpper().contains(QStringLiteral("TIME"));
}

int PredictDialog::future_horizon() const {
    return ui->forecast_horizon_spinbox->value();
}

bool PredictDialog::visualize() const {
    return ui->visualize_now_check->isChecked();
}

// An emptied field counts as no name given, not as a column with an empty name.
std::optional<QString> PredictDialog::new_column_name() const {
    const QString text = ui->predicted_label_name_line_edit->text();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// ---------------------------------------------------------------------------------------------
// Picking a model

void PredictDialog::_on_pick_model_path_clicked() {
    _reset_and_hide_model_widgets();
    const bool api = is_api_location();
    const bool worker = is_cloud_worker_location();
    const bool mlflow = is_mlflow_location();
    if (api || worker) {
        _start_explore();
        return;
    }
    if (!mlflow)
        return;
    SearchModelsDialog search(parent_widget(), wsm);
    if (search.exec() != QDialog::Accepted)
        return;
    // Leaves through the OK path with the flag set, so the callback learns that the user wants the
    // MLflow page rather than a prediction.
    if (search.open_mlflow_ui) {
        open_mlflow_ui = true;
        _on_ok();
        return;
    }
    // A model "churn" with version "3" becomes models:/churn/3. Only the field is filled; the
    // lookup waits for the load button. Without a model or a version the field keeps its text.
    const QString version = search.version_to_use();
    if (has_text(search.selected_model) && !version.isEmpty())
        ui->model_path_line_edit->setText(QStringLiteral("models:/") + *search.selected_model +
                                          QLatin1Char('/') + version);
}

void PredictDialog::_start_explore() {
    const bool api = is_api_location();
    const bool worker = is_cloud_worker_location();
    if (api) {
        // Copied one by one because the picker takes a list of the base region type, and a list of
        // derived pointers does not convert to it.
        QList<scout::CloudRegionPtr> regions;
        for (const quorvancore::K8sRegionPtr& r : quorvancore::CloudRegions::get_k8s_regions())
            regions << r;
        auto task = std::make_shared<scout::Explore2Task>(
            scout::Explore2Mode::SELECT_MODEL,
            scout::Explore2TaskOptions{.ok_button_text = QStringLiteral("OK"),
                                       .regions = regions,
                                       .allowed_conn_types = QList<quorvancore::QVNConn>{},
                                       .models_allowed = true,
                                       .select_model_versions_allowed = true});
        scout::ScoutDialog picker(this, task);
        if (picker.exec() != QDialog::Accepted)
            return;
        // A result of another type, or none at all, is ignored and leaves the current pick in
        // place.
        if (const auto result =
                std::dynamic_pointer_cast<scout::Explore2ModelResult>(picker.explore2_result))
            _explore2_task_complete_4_api(*result);
        return;
    }
    if (worker) {
        // Needs a node; the Worker entry is listed only if there was one when the combo was
        // filled. The picker is limited to this node's region and instance, because the later
        // lookup goes through this worksheet's client.
        const quorvancore::CloudNodePtr node = wsm->node();
        auto task = std::make_shared<scout::Explore2Task>(
            scout::Explore2Mode::SELECT_PATH,
            scout::Explore2TaskOptions{
                .ok_button_text = QStringLiteral("Select model.json file"),
                .regions = QList<scout::CloudRegionPtr>{node->region()},
                .allowed_conn_types =
                    QList<quorvancore::QVNConn>{quorvancore::QVNConn::WORKER_FILE},
                .allowed_node_instance_ids = QStringList{node->instance_id()}});
        scout::ScoutDialog picker(this, task);
        if (picker.exec() != QDialog::Accepted)
            return;
        if (const auto result =
                std::dynamic_pointer_cast<scout::Explore2Result>(picker.explore2_result))
            _explore2_task_complete_4_cloud_worker(*result);
        return;
    }
    // _on_pick_model_path_clicked calls this for just the two supported locations; the exception
    // exposes a new caller or location that was not handled above.
    throw quorvancore::NotImplementedError(
        QStringLiteral("Model exploration is only supported for APIs and Workers"));
}

void PredictDialog::_explore2_task_complete_4_api(
    const scout::Explore2ModelResult& explore2_model_result) {
    // Without the model's metadata there is nothing to look up, so the earlier pick and its
    // address stay.
    if (!explore2_model_result.model_meta)
        return;
    const auto region =
        std::dynamic_pointer_cast<quorvancore::K8sRegion>(explore2_model_result.region);
    // Each pick gets an object of its own, even if the same model is picked twice.
    // _get_model_config_thread_finished compares these pointers to tell a late answer from the
    // current one, so the object must not be reused or changed in place for a new pick.
    model_selection_state = std::make_shared<ModelSelectionState>(
        region, explore2_model_result.model_meta->model_prefix, explore2_model_result.model_meta,
        explore2_model_result.version_info);
    ui->model_path_line_edit->setText(model_selection_state->model_url());
    // Starts the lookup at once, as the load button is hidden for this location. It reads
    // model_selection_state, which therefore has to be set first.
    _load_api_model_meta();
    ui->advanced_button->show();
}

void PredictDialog::_explore2_task_complete_4_cloud_worker(
    const scout::Explore2Result& explore2_result) {
    // Becomes null both for a missing connection and for one of another kind, so a single test
    // below covers both.
    const auto* file =
        explore2_result.conn_conf
            ? dynamic_cast<const quorvancore::WorkerFileConnConf*>(explore2_result.conn_conf.get())
            : nullptr;
    if (!file || file->conn_type() != quorvancore::QVNConn::WORKER_FILE) {
        alert_box.warning(QStringLiteral("Please select a model .json file on the Worker you are "
                                         "currently using.\n\nThis file is usually named ") +
                          CoreDef::MODEL_CONF_JSON_FILE_NAME);
        return;
    }
    ui->model_path_line_edit->setText(file->file_path);
    // Only a hint: the path is kept and can still be loaded. The comparison minds case, so a name
    // ending in .JSON gets the hint too.
    if (!file->file_path.endsWith(QStringLiteral(".json")))
        alert_box.information(
            QStringLiteral("You have not selected a .json file and model loading might fail.\n\n"
                           "Model .json files are usually named ") +
            CoreDef::MODEL_CONF_JSON_FILE_NAME);
}

void PredictDialog::_on_open_model_ws() {
    const std::optional<QByteArray>& data = last_completed_prepare_ws_binary;
    // Absent and empty both mean that the last lookup brought no worksheet.
    if (!data || data->isEmpty()) {
        notifier().popup_error(QStringLiteral("Could not retrieve worksheet"));
        return;
    }
    // A worksheet that cannot be decoded or written ends at the uncaught-error box; no tab opens.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(*data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw quorvancore::ValueError(QStringLiteral("The model's worksheet is not Base64 text"));
    const QString folder = CoreDef::TEMP_FOLDER();
    if (!QDir().mkpath(folder))
        throw quorvancore::SystemError(QStringLiteral("Could not create ") + folder);
    // A fresh UUID in the name gives each opening its own file, so a tab that already shows an
    // earlier copy is not overwritten.
    const QString path = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                               CoreDef::APP_FILE_TYPE);
    QSaveFile out(path);
    // The tests run from left to right: if opening or writing falls short, commit() is never
    // called and no file appears under the final name.
    if (!out.open(QIODevice::WriteOnly) || out.write(*decoded) != decoded.decoded.size() ||
        !out.commit())
        throw quorvancore::SystemError(QStringLiteral("Could not write ") + path +
                                       QStringLiteral(": ") + out.errorString());
    // Limits the file to its owner. It acts on the final path, so it has to follow the commit and
    // come before the page is opened.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QString name =
        last_completed_model_conf ? last_completed_model_conf->model_name : QString();
    app_status().signals_->on_open_worksheet_page(path, name + QStringLiteral(" data prep"), false);
}

// ---------------------------------------------------------------------------------------------
// The model's metadata

void PredictDialog::_on_load_model_details_clicked() {
    const bool api = is_api_location();
    const bool mlflow = is_mlflow_location();
    const bool worker = is_cloud_worker_location();
    if (api)
        _load_api_model_meta();
    else if (mlflow)
        _load_mlflow_model_meta();
    else if (worker)
        _load_cloud_worker_model();
}

// The load button goes off for the length of the lookup; _get_model_meta_finished switches it on
// again after success and failure alike. A new path that starts a lookup this way must end there
// too.
void PredictDialog::_prepare_model_meta_view_searching() {
    ui->load_model_button->setEnabled(false);
    ok_button_()->setEnabled(false);
    _clean_model_details_widgets();
    _reset_and_hide_model_widgets();
}

void PredictDialog::_load_api_model_meta() {
    if (!model_selection_state) {
        alert_box.information(QStringLiteral("Please click [...] to search for model URL\n\nE.g. "
                                             "https://models.example.com/models/model1"));
        return;
    }
    // The callback holds its own reference to the pick this job was started for, so the comparison
    // on return works even if model_selection_state has been replaced by then.
    const std::shared_ptr<ModelSelectionState> picked = model_selection_state;
    auto job = std::make_unique<GetModelConfigThread>(
        parent_widget() ? static_cast<QObject*>(parent_widget()) : static_cast<QObject*>(this),
        picked->region, *picked->model_meta, picked->version_info);
    thread_manager.start(std::move(job), [this, picked](GetModelConfigThread& j) {
        _get_model_config_thread_finished(j, picked);
    });
}

void PredictDialog::_get_model_config_thread_finished(
    GetModelConfigThread& job, const std::shared_ptr<ModelSelectionState>& picked) {
    // An answer for a pick the user has since replaced would put its token on the new model.
    if (picked != model_selection_state) {
        // Nothing in the dialog changes here; the newer pick has started its own lookup, which
        // brings its own answer.
        logger().debug(QStringLiteral("Dropped the model information of an earlier pick"));
        return;
    }
    if (job.success()) {
        // A success without a token breaks what the lookup promises, and it is raised before OK
        // can be enabled.
        if (!job.token())
            throw quorvancore::AssertionError(QStringLiteral("The model lookup gave no token"));
        model_selection_state->set_token(*job.token());
        ok_button_()->setEnabled(true);
        _display_model(job.model_conf());
        return;
    }
    ok_button_()->setEnabled(false);
    notifier().notify_op_result(job.op_result(), {.force_popup = true});
}

void PredictDialog::_load_mlflow_model_meta() {
    const QString uri = ui->model_path_line_edit->text().trimmed();
    if (uri.isEmpty()) {
        alert_box.information(QStringLiteral(
            "Please provide an MLflow model URI like one of the below, or click [...] to "
            "search.\n\nE.g. models:/ model name / model version\nE.g. runs:/ run id /model"));
        return;
    }
    // The second argument stays absent: a URI and a path of a .json file are alternatives, and
    // _load_cloud_worker_model fills them the other way round.
    start_model_meta_lookup_(uri, std::nullopt);
}

void PredictDialog::_load_cloud_worker_model() {
    const QString model_json_path = ui->model_path_line_edit->text().trimmed();
    if (model_json_path.isEmpty()) {
        alert_box.information(QStringLiteral("Please provide the path of model .json file"));
        return;
    }
    start_model_meta_lookup_(std::nullopt, model_json_path);
}

void PredictDialog::start_model_meta_lookup_(const std::optional<QString>& uri,
                                             const std::optional<QString>& model_json_path) {
    // One metadata lookup at a time. The check comes before the view is cleared, so a refused
    // request does not wipe what is shown.
    if (model_meta_thread_is_running) {
        alert_box.information(BUSY_MSG);
        return;
    }
    _prepare_model_meta_view_searching();
    auto job = std::make_unique<GetModelMetaThread>(
        parent_widget() ? static_cast<QObject*>(parent_widget()) : static_cast<QObject*>(this), wsm,
        uri, model_json_path);
    // Set before the start, so that the finish handler's reset cannot come first and be
    // overwritten.
    model_meta_thread_is_running = true;
    thread_manager.start(std::move(job),
                         [this](GetModelMetaThread& j) { _get_model_meta_finished(j); });
}

void PredictDialog::_get_model_meta_finished(GetModelMetaThread& job) {
    model_meta_thread_is_running = false;
    last_completed_get_model_meta_thread = &job;
    // Kept apart from what is shown, because _on_open_model_ws uses the name and the worksheet
    // long after the job has reported. They are replaced on failure as well, so an older model's
    // worksheet is not opened by mistake.
    last_completed_model_conf = job.model_conf();
    last_completed_prepare_ws_binary = job.prepare_ws_binary();
    ui->load_model_button->setEnabled(true);
    if (job.success()) {
        // Enabled before the display, and _display_model does not take it back: a model without
        // metadata can still be used, with the warning shown.
        ok_button_()->setEnabled(true);
        _display_model(job.model_conf(),
                       job.prepare_ws_binary() && !job.prepare_ws_binary()->isEmpty());
        return;
    }
    ok_button_()->setEnabled(false);
    notifier().notify_thread_result(&job);
}

void PredictDialog::_display_model(const ModelConfigPtr& model_conf, bool model_ws_button_visible) {
    // Comes first because is_time_series() and _resize_dialog() below read this member, not the
    // argument. It is set even to null, which makes the getters report no model.
    model_conf_or_parser = model_conf;
    // A configuration without a model name is treated like none: the warning appears and no
    // feature rows are built.
    if (!model_conf || model_conf->model_name.isEmpty()) {
        _warn(QStringLiteral("Model metadata is not defined, which is not ideal..\nAll columns "
                             "will be sent to the model."));
        return;
    }
    ui->model_name_label->setText(model_conf->model_name);
    ui->model_description_label->setText(model_conf->model_desc.value_or(QString()));
    // Proposes a name for the new column. A target "price" gives "predicted price"; without a
    // target, an anomaly model gives "anomaly", a clustering model "segment" and the rest
    // "prediction". The text replaces whatever the field held, and the user can edit it.
    QString predicted = QStringLiteral("prediction");
    if (has_text(model_conf->target)) {
        predicted = QStringLiteral("predicted ") + *model_conf->target;
    } else if (!model_conf->problem_type.isEmpty()) {
        const QString type = model_conf->problem_type.toUpper();
        predicted = type.contains(QStringLiteral("ANOMALY"))   ? QStringLiteral("anomaly")
                    : type.contains(QStringLiteral("CLUSTER")) ? QStringLiteral("segment")
                                                               : QStringLiteral("prediction");
    }
    ui->predicted_label_name_line_edit->setText(predicted);
    // Removes the rows of the model shown before, since _display_features only adds. It also hides
    // the worksheet button, so that button's visibility has to be set after this call.
    _clean_model_details_widgets();
    features_list = QStringList();
    if (!model_conf->model_signature_json.isEmpty()) {
        // A signature that cannot be read is logged like one without its inputs: the model is
        // still shown, with the features read so far.
        try {
            // The signature is JSON within JSON: "inputs" is a string that itself holds a JSON
            // list, so it is parsed a second time. A list with one object whose name is "age" and
            // type is "long" yields the single feature age.
            QJsonParseError error{};
            const QJsonDocument signature =
                QJsonDocument::fromJson(model_conf->model_signature_json.toUtf8(), &error);
            if (error.error != QJsonParseError::NoError || !signature.isObject())
                throw quorvancore::ValueError(QStringLiteral("The signature is not a JSON object"));
            const QJsonValue inputs_text = signature.object().value(QStringLiteral("inputs"));
            if (!inputs_text.isString())
                throw quorvancore::ValueError(QStringLiteral("The signature has no inputs text"));
            // No error object is needed here: text that cannot be parsed gives a null document,
            // which fails the isArray() test.
            const QJsonDocument inputs = QJsonDocument::fromJson(inputs_text.toString().toUtf8());
            if (!inputs.isArray())
                throw quorvancore::ValueError(QStringLiteral("The inputs are not a JSON list"));
            for (const QJsonValue& spec : inputs.array()) {
                const QJsonObject o = spec.toObject();
                if (!spec.isObject() || !o.contains(QStringLiteral("name")))
                    throw quorvancore::ValueError(QStringLiteral("An input has no name"));
                const QJsonValue name = o.value(QStringLiteral("name"));
                // A name that is not a string is shown as its JSON text. The value is wrapped in a
                // list to serialize it, and the brackets are cut off again: 5 becomes [5], mid(1)
                // leaves 5] and chopped(1) leaves 5.
                features_list << (name.isString()
                                      ? name.toString()
                                      : QString::fromUtf8(QJsonDocument(QJsonArray{name})
                                                              .toJson(QJsonDocument::Compact))
                                            .mid(1)
                                            .chopped(1));
                // The type's value is not used, only its presence is checked. The name was added
                // just before, so an input without a type stays in the list while those after it
                // are not read.
                if (!o.contains(QStringLiteral("type")))
                    throw quorvancore::ValueError(QStringLiteral("An input has no type"));
            }
        } catch (const quorvancore::Error&) {
            logger().debug(QStringLiteral("Could not read model signature"), {.exc_info = true});
        }
    }
    ui->open_model_ws_button->setVisible(model_ws_button_visible);
    // Rows are built for a time series too, but their frame stays hidden; get_selected_features
    // then uses the date column instead of the combos.
    _display_features();
    ui->model_details_header_frame->show();
    if (is_time_series()) {
        ui->model_details_ts_frame->show();
        if (has_text(model_conf->time_frequency))
            if (const auto name =
                    shared::QVNGenericUtil::time_series_frequency_name(*model_conf->time_frequency))
                ui->frequency_label->setText(name->toLower());
    } else {
        ui->model_details_frame->show();
    }
    // Needs the combos made by _display_features, since it selects the matching columns in them.
    // The resize comes last because it looks at whether the header frame is visible.
    _fuzzy_match_features();
    _resize_dialog();
}

// ---------------------------------------------------------------------------------------------
// Features and ground truth

void PredictDialog::_display_features() {
    // Feature i gets grid row i and index i in both widget lists. _fuzzy_match_features uses that
    // shared index to find a feature's combo.
    for (int i = 0; i < features_list.size(); ++i) {
        const QString feature = features_list[i];
        auto* label = new QLabel(ui->model_details_frame);
        label->setObjectName(QStringLiteral("feature_label_%1").arg(i));
        QSizePolicy policy = fixed_size_policy;
        policy.setHeightForWidth(label->sizePolicy().hasHeightForWidth());
        label->setSizePolicy(policy);
        label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        label->setText(feature + QStringLiteral(" : "));
        feature_label_list << label;
        ui->params_grid_layout->addWidget(label, i, 0, 1, 1, Qt::AlignRight | Qt::AlignVCenter);
        auto* combo = new QComboBox(ui->model_details_frame);
        combo->setObjectName(QStringLiteral("feature_combo_%1").arg(i));
        fix_dark_mode(combo);
        // The empty first item stands for no column. It is current until a match or the user
        // changes it, and get_selected_features leaves such a feature out.
        combo->addItem(QString());
        combo->addItems(arr_all_columns);
        policy = fixed_size_policy;
        policy.setHeightForWidth(combo->sizePolicy().hasHeightForWidth());
        combo->setSizePolicy(policy);
        feature_combo_list << combo;
        ui->params_grid_layout->addWidget(combo, i, 1, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

void PredictDialog::_clean_model_details_widgets() {
    ui->open_model_ws_button->hide();
    // The smaller size bounds the loop, so if the lists ever differ, the mismatch is logged and
    // neither is read past its end.
    const int rows = std::min(feature_label_list.size(), feature_combo_list.size());
    if (feature_label_list.size() != feature_combo_list.size())
        logger().error(QStringLiteral("Could not clear dynamic items for model"));
    for (int i = 0; i < rows; ++i) {
        feature_label_list[i]->setText(QString());
        feature_label_list[i]->hide();
        feature_combo_list[i]->clear();
        feature_combo_list[i]->hide();
        // The widgets leave the grid but remain children of the details frame, which owns them.
        // Clearing the lists below drops the pointers only.
        ui->params_grid_layout->removeWidget(feature_label_list[i]);
        ui->params_grid_layout->removeWidget(feature_combo_list[i]);
    }
    feature_label_list.clear();
    feature_combo_list.clear();
}

void PredictDialog::_fuzzy_match_features() {
    const int n_features = features_list.size();
    const int n_columns = arr_all_columns.size();
    // Every pair is scored once; the passes only read and overwrite the table.
    std::vector<std::vector<double>> score(n_features, std::vector<double>(n_columns, 0.0));
    std::vector<bool> feature_matched(n_features, false);
    for (int i = 0; i < n_features; ++i) {
        // Both sides are compared in lower case, so "Age" and "age" do not lose points for case.
        const QString feature = features_list[i].toLower();
        for (int j = 0; j < n_columns; ++j)
            score[i][j] = shared::TextUtil::fuzzy_search(feature, arr_all_columns[j].toLower());
    }
    std::vector<bool> column_matched(n_columns, false);
    // The passes take the pairs best first, a tie to the pair first in row order: sorting the
    // pairs of at least 0.6 once gives the same order without scanning the table per pass.
    struct Pair {
        double score;
        int i, j;
    };
    // Filled feature by feature and, within one, column by column. This is the order that decides
    // between equal scores, and the stable sort keeps it.
    std::vector<Pair> pairs;
    for (int i = 0; i < n_features; ++i)
        for (int j = 0; j < n_columns; ++j)
            if (score[i][j] >= 0.6)
                pairs.push_back({score[i][j], i, j});
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.score > b.score; });
    int features_left = n_features;
    int columns_left = n_columns;
    // Pairs that are skipped count as passes too, not just those that match.
    int passes = 0;
    // Gives each feature at most one column and each column to at most one feature. If pairs
    // (0,1), (0,0) and (1,1) score 0.9, 0.8 and 0.7, the first is taken, the second fails because
    // feature 0 is matched, and the third because column 1 is. Feature 1 then keeps its empty
    // combo.
    for (const Pair& p : pairs) {
        if (!feature_matched[p.i] && !column_matched[p.j]) {
            if (p.i < feature_combo_list.size())
                feature_combo_list[p.i]->setCurrentText(arr_all_columns[p.j]);
            feature_matched[p.i] = true;
            column_matched[p.j] = true;
            --features_left;
            --columns_left;
        }
        // Once either side is used up, no later pair can match.
        if (features_left == 0 || columns_left == 0)
            break;
        // At most 10001 passes, as the table scan allows.
        if (++passes > 10000)
            break;
    }
}

// No value means nothing is missing, which includes models that are not time series. Without a
// worksheet or data frame the date column counts as missing, and a model that names no date column
// yields an empty name.
std::optional<QString> PredictDialog::missing_date_column() const {
    if (!is_time_series())
        return std::nullopt;
    const QString date_col = model_conf_or_parser->time_feature.value_or(QString());
    const auto df = wsm && wsm->ws() ? wsm->ws()->df() : nullptr;
    if (df && df->columns().contains(date_col))
        return std::nullopt;
    return date_col;
}

// For a time series the result is just the date column, and the call throws if the data lacks it;
// missing_date_column lets a caller find out beforehand. Otherwise it lists the chosen columns in
// feature order. Features left empty are omitted, so positions need not line up with
// features_list.
QStringList PredictDialog::get_selected_features() const {
    if (is_time_series()) {
        if (const std::optional<QString> missing = missing_date_column())
            throw quorvancore::ValueError(
                QStringLiteral("Could not find ") + *missing +
                QStringLiteral(" date column in the data set. Please rename an existing date "
                               "column or add a new one to forecast."));
        return {model_conf_or_parser->time_feature.value_or(QString())};
    }
    QStringList out;
    for (const QComboBox* combo : feature_combo_list)
        if (!combo->currentText().isEmpty())
            out << combo->currentText();
    return out;
}

// There is no empty entry, so the first column is current from the start; whether the choice
// counts is decided by the checkbox alone.
void PredictDialog::_populate_ground_truth_col_combo() {
    ui->ground_truth_col_combo->clear();
    ui->ground_truth_col_combo->addItems(arr_all_columns);
}

void PredictDialog::_on_measure_model_quality_checkbox_changed() {
    const bool on = ui->measure_model_quality_checkbox->isChecked();
    ui->ground_truth_col_label->setVisible(on);
    ui->ground_truth_col_combo->setVisible(on);
}

// Asks the checkbox first, because the hidden combo still has a current column.
std::optional<QString> PredictDialog::selected_ground_truth_col() const {
    if (!ui->measure_model_quality_checkbox->isChecked())
        return std::nullopt;
    return ui->ground_truth_col_combo->currentText();
}

int PredictDialog::entered_batch_size() const {
    return ui->batch_size_spinbox ? ui->batch_size_spinbox->value()
                                  : CoreDef::PREDICT_API_DEFAULT_BATCH_SIZE;
}

} // namespace quorvan
