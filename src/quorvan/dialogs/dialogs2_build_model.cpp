// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs2_build_model.h"

#include "foundation/app_prefs.h"
#include "platform/shared.h"
#include "sdk/cloud/api_def.h"
#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_picker.h"

#include "dialogs/ui_form_buildmodeldialog.h"

#include <QInputDialog>
#include <QIntValidator>
#include <QPushButton>
#include <QRegularExpression>

namespace quorvan {

using quorvancore::CoreDef;
using quorvancore::ModelType;
using shared::AppDef;

namespace {

// Collects what is needed to train a model on a worksheet: the kind of model, its columns,
// algorithms, sample count and AutoML parameters. The constructor fills the combos, connects the
// handlers and then clicks the button of the starting option, so the first option is set up on the
// same path as a later one. A new target renames the model, may guess the technique and can end
// the dialog with a request for time sampling. validate_ keeps the OK button in step with
// choice_problem_, and accept asks choice_problem_ again before closing.
const QString kTuneWarning =
    QStringLiteral("Please prefer to limit to a single model algorithm when tuning parameters.");

const QString kParamsTemplate =
    QStringLiteral("{\n  \"setting1\": \"value1\",\n  \"setting2\": 123\n}");

QString description_of(ModelOption option) {
    switch (option) {
    case ModelOption::PREDICT_OBJECTIVE:
        return QStringLiteral(
            "<b>Objective-based prediction</b> involves using specific objectives to make "
            "predictions about future outcomes or events. There are two techniques. In "
            "classification, the predicted variable is assigned to one of several predefined "
            "classes or labels, while regression predicts a numerical value for a continuous "
            "variable. You can view and edit the detected technique in the advanced section "
            "below.");
    case ModelOption::TIME_SERIES:
        return QStringLiteral(
            "<b>Time series forecasting</b> is a statistical technique that involves using "
            "historical data to make predictions about future values in a time series. It is "
            "based on the assumption that future values in the series will exhibit similar "
            "patterns and trends as observed in the past. The goal is to identify and model "
            "these patterns to accurately forecast future values.");
    case ModelOption::ANOMALY:
        return QStringLiteral(
            "<b>Anomaly detection</b> is a technique used to identify and flag unusual or rare "
            "events or observations in a dataset. It involves detecting data points that deviate "
            "significantly from the expected or normal behavior of the system, which can be "
            "useful in identifying potential errors, fraud, or security breaches.");
    case ModelOption::CLUSTERING:
        return QStringLiteral(
            "<b>Segmentation</b>, also known as clustering, is a process of dividing a dataset "
            "into groups or segments based on similarities or differences among the data points. "
            "The goal is to group similar data points together and to separate dissimilar ones, "
            "allowing for more targeted analysis or decision-making. This technique is commonly "
            "used in customer segmentation and market research.");
    }
    // Reached only by a value outside the enumeration, such as a cast integer; the message then
    // shows its number.
    throw quorvancore::ValueError(QStringLiteral("Unknown model option ") +
                                  QString::number(int(option)));
}

// An algorithm list item reads "code - name"; the code is what stands before the first " -".
QString algorithm_code(const QString& item) {
    const qsizetype at = item.indexOf(QStringLiteral(" -"));
    // "lr - Logistic Regression" gives "lr", and an item without " -" is its own code. A hyphen
    // with no blank before it does not cut, so "a-b" stays whole.
    return at < 0 ? item : item.left(at);
}

// Splitting at "," without trimming: an empty text or any comma leaves several algorithms.
bool several_algorithms(const QString& limit_text) {
    // "lr" is one piece and gives false; "lr,dt" and even "lr," split into two and give true. An
    // empty text counts as several because it sets no limit.
    return limit_text.isEmpty() || limit_text.split(QLatin1Char(',')).size() > 1;
}

// Keeps two cases apart: an empty text means no parameters and gives none, while a text that
// cannot be read throws the caller's message. Blanks alone are not empty and go to the parser.
std::optional<QVariantMap> read_params(const QString& text, const QString& message) {
    if (text.isEmpty())
        return std::nullopt;
    std::optional<QVariantMap> params = quorvancore::read_params_literal(text);
    if (!params)
        throw quorvancore::ValueError(message);
    return params;
}

} // namespace

BuildModelDialog::BuildModelDialog(QWidget* parent,
                                   std::shared_ptr<quorvancore::WorksheetManager> wsm_,
                                   const QString& tab_name_, const BuildModelDialogOptions& options)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_build_model_dialog>()) {
    ui->setupUi(this);
    time_sampling_requested = false;
    experiment_services = options.experiment_services;
    wsm = std::move(wsm_);
    // The rest of the class dereferences the worksheet and its data frame without asking, so this
    // check has to stand before the combos are filled.
    if (!wsm || !wsm->ws() || !wsm->ws()->df())
        throw quorvancore::ValueError(QStringLiteral("The model dialog needs a worksheet"));
    tab_name = tab_name_;
    selected_column_list = options.selected_column_list;

    connect(ui->advanced_button, &QToolButton::pressed, this, [this] { _on_advanced_button(); });
    change_font_size(ui->advanced_button, {.increment_size = 1});

    _current_model_option = options.initial_model_option.value_or(ModelOption::PREDICT_OBJECTIVE);
    _selected_model_button_style =
        QStringLiteral("border-width: 2px; border-style: solid; border-color: rgb(102, 153, 255);");

    // The combos are filled before their signals are connected. A preselected column therefore
    // does not rename the model, guess a technique or raise the question about time sampling while
    // the dialog is still being built.
    _populate_modelling_type_combo();
    _populate_target_combo();
    _populate_date_column_combo();
    _populate_experiment_services_combo();

    connect(ui->target_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { _on_target_combo_changed(); });
    connect(ui->modeling_type_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { _on_modeling_type_combo_changed(); });
    connect(ui->model_name_edit, &QLineEdit::textChanged, this,
            [this](const QString&) { _on_model_name_edit_changed(); });
    connect(ui->date_column_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { _on_date_column_combo_changed(); });
    connect(ui->limit_models_edit, &QLineEdit::textChanged, this,
            &BuildModelDialog::_on_limit_models_text_changed);
    connect(ui->tune_params_line_edit, &QLineEdit::textChanged, this,
            &BuildModelDialog::_on_tune_params_text_changed);
    for (QAbstractButton* help : QList<QAbstractButton*>{
             ui->target_help_button, ui->date_help_button, ui->num_segments_help_button,
             ui->modeling_type_help_button, ui->limit_models_help_button,
             ui->training_samples_help_button, ui->log_experiment_help_button,
             ui->experiment_svc_help_button, ui->explain_help_button, ui->fairness_help_button,
             ui->gpu_help_button, ui->feature_selection_help_button, ui->setup_params_help_button,
             ui->tune_params_help_button})
        connect(help, &QAbstractButton::clicked, this, [this, help] { _on_help_button(help); });
    const std::pair<QAbstractButton*, ModelOption> option_buttons[] = {
        {ui->model_option_predict_objective_button, ModelOption::PREDICT_OBJECTIVE},
        {ui->model_option_time_series_button, ModelOption::TIME_SERIES},
        {ui->model_option_anomaly_detection_button, ModelOption::ANOMALY},
        {ui->model_option_clustering_button, ModelOption::CLUSTERING}};
    // The option is copied into each handler, because the array it comes from is gone once the
    // constructor returns.
    for (const auto& [button, option] : option_buttons)
        connect(button, &QAbstractButton::clicked, this,
                [this, option = option] { _on_model_option_select(option); });

    // Needs the option set and the technique combo filled, since the help text lists the
    // algorithms of the current model type.
    _update_limit_models_button_help();

    connect(ui->limit_models_select_button, &QAbstractButton::clicked, this,
            [this] { _on_limit_models_select_button(); });
    connect(ui->fairness_lookup_button, &QAbstractButton::clicked, this,
            [this] { _on_fairness_lookup_button(); });
    connect(ui->setup_params_edit_button, &QAbstractButton::clicked, this,
            [this] { _on_setup_params_edit_button(); });
    connect(ui->tune_params_edit_button, &QAbstractButton::clicked, this,
            [this] { _on_tune_params_edit_button(); });

    const qint64 rows = wsm->ws()->df()->row_count();
    // The validator takes an int while the row count has 64 bits, so the top is capped:
    // 3,000,000,000 rows give 2,147,483,647 instead of a wrapped number.
    const int top = static_cast<int>(std::min<qint64>(rows, std::numeric_limits<int>::max()));
    ui->training_samples_edit->setValidator(new QIntValidator(1, top, ui->training_samples_edit));
    // Starts with the smaller of the row count and the recommended size. Without rows the box
    // reads "0", which training_samples_problem refuses.
    ui->training_samples_edit->setText(QString::number(
        rows > AppDef::RECOMMENDED_TRAINING_SIZE ? qint64(AppDef::RECOMMENDED_TRAINING_SIZE)
                                                 : rows));
    // OK follows the choices from here on; the box's reason also shows on the warning line.
    connect(ui->training_samples_edit, &QLineEdit::textChanged, this, &BuildModelDialog::validate_);
    connect(ui->training_samples_edit, &QLineEdit::textChanged, this,
            &BuildModelDialog::show_training_samples_problem_);
    // A second connection on the same signal. Qt runs them in the order they were made, so the
    // target handler has finished when the check runs.
    connect(ui->target_combo, &QComboBox::currentIndexChanged, this, &BuildModelDialog::validate_);
    connect(ui->date_column_combo, &QComboBox::currentIndexChanged, this,
            &BuildModelDialog::validate_);
    // The sample box got its text before its signals were connected, so both checks are run once
    // by hand.
    validate_();
    show_training_samples_problem_();

    ui->number_of_clusters_spinbox->setValue(CoreDef::MODEL_BUILD_DEFAULT_NUM_CLUSTERS);

    // Works through the clicked handlers, so it has to come after they are connected.
    _initialize_model_option();
    // When the caller named an option, the model gets a name at once. For the default objective
    // option the name waits until the target changes.
    if (options.initial_model_option)
        _auto_set_model_name_with_target_column_name();

    // The frame is hidden first, and the toggle below may then open it again for a worksheet that
    // cannot be used.
    ui->advanced_frame->setVisible(false);
    // A worksheet without rows opens with the reason in sight.
    if (!training_samples_problem().isEmpty())
        _on_advanced_button();
    adjustSize();
}

BuildModelDialog::~BuildModelDialog() = default;

void BuildModelDialog::accept() {
    // Return pressed in a field, or a caller's accept(), must not pass a refused choice.
    if (!choice_problem_().isEmpty())
        return;
    QVNDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// Model options

void BuildModelDialog::_initialize_model_option() {
    switch (_current_model_option) {
    case ModelOption::PREDICT_OBJECTIVE:
        ui->model_option_predict_objective_button->click();
        return;
    case ModelOption::TIME_SERIES:
        ui->model_option_time_series_button->click();
        return;
    case ModelOption::ANOMALY:
        ui->model_option_anomaly_detection_button->click();
        return;
    case ModelOption::CLUSTERING:
        ui->model_option_clustering_button->click();
        return;
    }
}

// Sets every group of fields for every option, so nothing from the previous option stays visible.
// The option is stored first, because the algorithm list, the model name and the validation called
// further down all read it.
void BuildModelDialog::_on_model_option_select(ModelOption model_option) {
    _current_model_option = model_option;
    for (QWidget* b : QList<QWidget*>{
             ui->model_option_predict_objective_button, ui->model_option_time_series_button,
             ui->model_option_anomaly_detection_button, ui->model_option_clustering_button})
        b->setStyleSheet(QString());
    const bool is_predict_objective = model_option == ModelOption::PREDICT_OBJECTIVE;
    _set_feature_selection_visibility(is_predict_objective);
    _set_fairness_visibility(is_predict_objective);
    _set_modelling_type_visibility(is_predict_objective);
    const bool is_time_series = model_option == ModelOption::TIME_SERIES;
    _set_date_column_visibility(is_time_series);
    const bool is_anomaly = model_option == ModelOption::ANOMALY;
    // The container goes away only for anomaly detection, while the target column inside the
    // choice is switched separately below. Clustering therefore keeps the container but shows no
    // target column.
    ui->target_container_widget->setVisible(!is_anomaly);
    const bool is_clustering = model_option == ModelOption::CLUSTERING;
    _set_number_of_clusters_visibility(is_clustering);
    _set_target_visibility(is_predict_objective || is_time_series);
    if (is_predict_objective || is_time_series) {
        ui->limit_models_label->setText(QStringLiteral("Limit models to:"));
        _show_limit_models_selection_with_picker();
    } else {
        ui->limit_models_label->setText(QStringLiteral("Algorithm:"));
        _show_limit_models_selection_with_combo();
        // Anomaly detection and clustering share this combo but have different algorithms, so it
        // is refilled on each switch to either of them.
        _refresh_limit_models_combo();
        _auto_set_model_name_with_target_column_name();
    }
    QWidget* selected = nullptr;
    switch (model_option) {
    case ModelOption::PREDICT_OBJECTIVE:
        selected = ui->model_option_predict_objective_button;
        break;
    case ModelOption::TIME_SERIES:
        selected = ui->model_option_time_series_button;
        break;
    case ModelOption::ANOMALY:
        selected = ui->model_option_anomaly_detection_button;
        break;
    case ModelOption::CLUSTERING:
        selected = ui->model_option_clustering_button;
        break;
    }
    // The pointer stays null for a value outside the enumeration, and this stops it before the
    // style is set through it.
    if (!selected)
        throw quorvancore::ValueError(QStringLiteral("Unknown model option ") +
                                      QString::number(int(model_option)));
    selected->setStyleSheet(_selected_model_button_style);
    ui->model_option_description_label->setText(description_of(model_option));
    _update_limit_models_button_help();
    // The date rule counts for time series alone, so a change of option can turn OK on or off with
    // no field edited.
    validate_();
    adjustSize();
}

ModelOption BuildModelDialog::_get_model_option() const {
    return _current_model_option;
}

// ---------------------------------------------------------------------------------------------
// Target, date, technique and experiment service

void BuildModelDialog::_populate_experiment_services_combo() {
    ui->experiment_svc_combo->clear();
    const QString stored = app_prefs().cloud__last_used_experiment_service_key();
    // Without services the widget is disabled, but the combo still gets the internal entry below,
    // so the getter has a key to return either way.
    if (experiment_services && !experiment_services->isEmpty()) {
        ui->experiment_svc_widget->setEnabled(true);
        for (const quorvancore::ExperimentService& service : *experiment_services) {
            ui->experiment_svc_combo->addItem(service.name, service.key);
            // The item just added is the last one, so count() - 1 is its index. This brings back
            // the service used last time, if it is still in the list.
            if (!stored.isEmpty() && stored == service.key)
                ui->experiment_svc_combo->setCurrentIndex(ui->experiment_svc_combo->count() - 1);
        }
    } else {
        ui->experiment_svc_widget->setEnabled(false);
    }
    ui->experiment_svc_combo->addItem(QStringLiteral("Inside Worker"),
                                      AppDef::CLOUD_WORKER_INTERNAL_EXP_SVC);
    if (!stored.isEmpty() && stored == AppDef::CLOUD_WORKER_INTERNAL_EXP_SVC)
        ui->experiment_svc_combo->setCurrentIndex(ui->experiment_svc_combo->count() - 1);
}

std::optional<QString> BuildModelDialog::get_selected_experiment_service_key() const {
    const QVariant data = ui->experiment_svc_combo->currentData();
    if (!data.isValid())
        return std::nullopt;
    return data.toString();
}

void BuildModelDialog::_populate_modelling_type_combo() {
    ui->modeling_type_combo->clear();
    // The items carry ModelType values, which get_model_type reads back and
    // _set_modelling_type_combo_selected_item searches for.
    ui->modeling_type_combo->addItem(QStringLiteral("Regression"),
                                     QVariant::fromValue(ModelType(ModelType::REGRESSION)));
    ui->modeling_type_combo->addItem(QStringLiteral("Classification"),
                                     QVariant::fromValue(ModelType(ModelType::CLASSIFICATION)));
}

namespace {

// Fills a column list with the columns whose type text does (or does not) name time; the last
// selected column the list takes, in column order, becomes current.
void fill_columns(QComboBox* combo, const quorvancore::DataFrame& df,
                  const std::optional<QStringList>& selected, bool time_columns) {
    // Has no data, and that is how the target and date getters know that nothing was chosen and
    // return none.
    combo->addItem(QStringLiteral("Please select"));
    for (int i = 0; i < df.column_count(); ++i) {
        // The test looks for "time" anywhere in the type name: "datetime64[ns]" goes to the date
        // list, "int64" to the target list. With the two opposite flags each column lands in
        // exactly one of the lists.
        const bool is_time = df.dtype_name(i).contains(QLatin1String("time"));
        if (is_time != time_columns)
            continue;
        const QString name = df.column(i);
        combo->addItem(name, name);
        if (selected && selected->contains(name))
            combo->setCurrentIndex(combo->count() - 1);
    }
}

} // namespace

void BuildModelDialog::_populate_date_column_combo() {
    fill_columns(ui->date_column_combo, *wsm->ws()->df(), selected_column_list, true);
}

void BuildModelDialog::_populate_target_combo() {
    fill_columns(ui->target_combo, *wsm->ws()->df(), selected_column_list, false);
}

std::optional<QString> BuildModelDialog::get_selected_target_column() const {
    const QVariant data = ui->target_combo->currentData();
    return data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt;
}

std::optional<QString> BuildModelDialog::get_selected_date_column() const {
    const QVariant data = ui->date_column_combo->currentData();
    return data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt;
}

void BuildModelDialog::_set_date_column_visibility(bool visible) {
    ui->date_column_widget->setVisible(visible);
}

void BuildModelDialog::_set_number_of_clusters_visibility(bool visible) {
    ui->number_of_clusters_widget->setVisible(visible);
}

void BuildModelDialog::_set_target_visibility(bool visible) {
    ui->target_column_widget->setVisible(visible);
}

void BuildModelDialog::_set_feature_selection_visibility(bool visible) {
    ui->feature_selection_widget->setVisible(visible);
    ui->feature_selection_help_button->setVisible(visible);
    // The tick follows the visibility. Hiding the group unticks it, so
    // get_feature_selection_top_percent gives none for the other options, and coming back to the
    // objective option ticks it again.
    ui->feature_selection_check->setChecked(visible);
}

void BuildModelDialog::_set_fairness_visibility(bool visible) {
    for (QWidget* w : QList<QWidget*>{ui->fairness_label, ui->fairness_features_edit,
                                      ui->fairness_lookup_button, ui->fairness_help_button})
        w->setVisible(visible);
}

void BuildModelDialog::_set_modelling_type_visibility(bool visible) {
    for (QWidget* w : QList<QWidget*>{ui->modeling_type_combo, ui->modeling_type_label,
                                      ui->modeling_type_help_button})
        w->setVisible(visible);
}

void BuildModelDialog::_on_date_column_combo_changed() {
    _ask_for_time_sampling_if_needed();
}

void BuildModelDialog::_on_modeling_type_combo_changed() {
    _update_limit_models_button_help();
}

// ---------------------------------------------------------------------------------------------
// Algorithm choice

ModelType BuildModelDialog::get_model_type() const {
    // Only the objective option looks at the technique combo. The other three have a fixed type,
    // so what the hidden combo holds has no effect on them.
    switch (_get_model_option()) {
    case ModelOption::PREDICT_OBJECTIVE:
        return ui->modeling_type_combo->currentData().value<ModelType>();
    case ModelOption::TIME_SERIES:
        return ModelType::TIME_SERIES;
    case ModelOption::ANOMALY:
        return ModelType::ANOMALY;
    case ModelOption::CLUSTERING:
        return ModelType::CLUSTERING;
    }
    throw quorvancore::NotImplementedError(QStringLiteral("Unknown model option: ") +
                                           QString::number(int(_get_model_option())));
}

std::pair<QString, QStringList> BuildModelDialog::_get_model_type_info() const {
    // Pairs the title of the current type with its algorithm list. The help text, the picker and
    // the combo all take their items from here and so offer the same algorithms.
    switch (get_model_type()) {
    case ModelType::CLASSIFICATION:
        return {QStringLiteral("Classification"), CoreDef::MODEL_CLASSIFICATION_ALGO_LIST()};
    case ModelType::REGRESSION:
        return {QStringLiteral("Regression"), CoreDef::MODEL_REGRESSION_ALGO_LIST()};
    case ModelType::ANOMALY:
        return {QStringLiteral("Anomaly Detection"), CoreDef::MODEL_ANOMALY_DETECTION_ALGO_LIST()};
    case ModelType::CLUSTERING:
        return {QStringLiteral("Clustering (Segmentation)"), CoreDef::MODEL_CLUSTERING_ALGO_LIST()};
    case ModelType::TIME_SERIES:
        return {QStringLiteral("Time Series Forecasting"), CoreDef::MODEL_TIME_SERIES_ALGO_LIST()};
    }
    throw quorvancore::NotImplementedError();
}

void BuildModelDialog::_refresh_limit_models_combo() {
    ui->limit_models_combo->clear();
    const ModelType type = get_model_type();
    // Only the two types shown through this combo have a default. Any other type gives an empty
    // code, which switches off the match in the loop; otherwise an empty text would be contained
    // in every code.
    const QString default_code = type == ModelType::ANOMALY      ? QStringLiteral("iforest")
                                 : type == ModelType::CLUSTERING ? QStringLiteral("kmeans")
                                                                 : QString();
    const QStringList items = _get_model_type_info().second;
    int selected = -1;
    for (int i = 0; i < items.size(); ++i) {
        const QString code = algorithm_code(items[i]);
        // The full item is shown and the code kept as data, so get_limit_to_models returns
        // "kmeans" and not the whole line.
        ui->limit_models_combo->addItem(items[i], code);
        // The last item whose code holds the default wins.
        if (!default_code.isEmpty() && code.contains(default_code))
            selected = i;
    }
    // Without a match the selection stays as filling the combo left it.
    if (selected >= 0)
        ui->limit_models_combo->setCurrentIndex(selected);
}

void BuildModelDialog::_show_limit_models_selection_with_picker() {
    ui->limit_models_with_pick_widget->setVisible(true);
    ui->limit_models_with_combo_widget->setVisible(false);
}

void BuildModelDialog::_show_limit_models_selection_with_combo() {
    ui->limit_models_with_pick_widget->setVisible(false);
    ui->limit_models_with_combo_widget->setVisible(true);
}

void BuildModelDialog::_update_limit_models_button_help() {
    const auto [name, items] = _get_model_type_info();
    ui->limit_models_help_button->setToolTip(
        QStringLiteral("You can limit AI models to selected ones to speed up model building.\n\n") +
        name + QStringLiteral(" AutoML Algorithms:\n") + items.join(QLatin1Char('\n')));
}

void BuildModelDialog::_on_limit_models_select_button() {
    const auto [name, items] = _get_model_type_info();
    PickAnyValueDialog picker(
        this, items, QStringLiteral("Pick ") + name + QStringLiteral(" AutoML Algorithms"));
    // Cancel returns before the field is touched, so an earlier choice stays.
    if (picker.exec() != QDialog::Accepted)
        return;
    ui->limit_models_edit->clear();
    QStringList codes;
    for (const QString& item : picker.get_selected_items())
        codes << algorithm_code(item);
    // Picking the items with codes "lr" and "dt" gives "lr, dt". Setting the text also runs the
    // tuning rule, so the warning follows the picker as it follows typing.
    ui->limit_models_edit->setText(codes.join(QStringLiteral(", ")));
}

void BuildModelDialog::_on_limit_models_text_changed(const QString& text) {
    // Warns when tuning parameters meet more than one algorithm. _on_tune_params_text_changed
    // makes the same test from the other field, so it does not matter which of the two is filled
    // last.
    if (several_algorithms(text) && !ui->tune_params_line_edit->text().isEmpty())
        _show_warning_message(kTuneWarning);
    else
        _hide_warning_message();
}

QString BuildModelDialog::get_limit_to_models() const {
    // Anomaly detection and clustering give one code from the combo. The other options give the
    // typed text as it stands, where empty means no limit.
    const ModelOption option = _get_model_option();
    if (option == ModelOption::ANOMALY || option == ModelOption::CLUSTERING)
        return ui->limit_models_combo->currentData().toString();
    return ui->limit_models_edit->text();
}

// ---------------------------------------------------------------------------------------------
// Advanced options and parameters

bool BuildModelDialog::advanced_options_on() const {
    return ui->advanced_button->arrowType() == Qt::DownArrow;
}

void BuildModelDialog::_on_advanced_button() {
    // The arrow holds the state, with down meaning open. It has to turn before the next line reads
    // it for the frame.
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    ui->advanced_frame->setVisible(advanced_options_on());
    adjustSize();
}

void BuildModelDialog::edit_params_(bool setup) {
    QLineEdit* edit = setup ? ui->setup_params_line_edit : ui->tune_params_line_edit;
    // An empty field offers the template as a pattern to edit. Pressing OK without a change stores
    // the template itself in the field.
    const QString text = edit->text().isEmpty() ? kParamsTemplate : edit->text();
    bool ok = false;
    const QString result =
        QInputDialog::getMultiLineText(this,
                                       setup ? QStringLiteral("Customize AutoML Setup")
                                             : QStringLiteral("Customize AutoML Tuning"),
                                       setup ? QStringLiteral("Custom AutoML setup parameters:")
                                             : QStringLiteral("Custom AutoML tuning parameters:"),
                                       text, &ok);
    // Cancel keeps the old text. The new text is not parsed here; a mistake shows only when
    // get_setup_params or get_tune_params throws.
    if (ok)
        edit->setText(result);
}

void BuildModelDialog::_on_setup_params_edit_button() {
    edit_params_(true);
}

void BuildModelDialog::_on_tune_params_edit_button() {
    edit_params_(false);
}

void BuildModelDialog::_on_tune_params_text_changed(const QString& text) {
    if (text.isEmpty()) {
        _hide_warning_message();
        return;
    }
    if (several_algorithms(ui->limit_models_edit->text()))
        _show_warning_message(kTuneWarning);
    else
        _hide_warning_message();
}

void BuildModelDialog::_show_warning_message(const QString& message) {
    // A box OK cannot accept keeps its reason on the line until it is put right.
    if (!training_samples_problem().isEmpty())
        return;
    ui->warning_label->setText(message);
    ui->warning_label->setVisible(true);
    highlight_widget(ui->warning_label, 20000);
}

void BuildModelDialog::_hide_warning_message() {
    // The warning line is shared with the sample check. Without this guard, editing an algorithm
    // or tuning field would hide the reason why OK is off.
    if (!training_samples_problem().isEmpty())
        return;
    ui->warning_label->setVisible(false);
}

std::optional<int> BuildModelDialog::get_feature_selection_top_percent() const {
    // An unticked box gives none, which differs from a percentage of any size.
    if (!ui->feature_selection_check->isChecked())
        return std::nullopt;
    return ui->feature_selection_spinbox->value();
}

std::optional<QVariantMap> BuildModelDialog::get_setup_params() const {
    // Throws ValueError when the text is not empty and cannot be read, so a caller has to be ready
    // for that even after the dialog was accepted: choice_problem_ does not look at the
    // parameters.
    return read_params(ui->setup_params_line_edit->text(),
                       QStringLiteral("Could not parse additional AutoML setup parameters. Please "
                                      "make sure you enter a valid Python style dictionary. E.g. "
                                      ":\n\n{ \"fold\": 5 }"));
}

std::optional<QVariantMap> BuildModelDialog::get_tune_params() const {
    return read_params(ui->tune_params_line_edit->text(),
                       QStringLiteral("Could not parse additional AutoML tune parameters. Please "
                                      "make sure you enter a valid Python style dictionary. E.g. "
                                      ":\n\n{ \"n_iter\": 5 }"));
}

QString BuildModelDialog::training_samples_problem() const {
    const qint64 rows = wsm->ws()->df()->row_count();
    // Asked first, because with no rows the range in the message below would run from 1 to 0.
    if (rows < 1)
        return QStringLiteral("The worksheet has no rows to train a model on.");
    bool ok = false;
    const qint64 n = ui->training_samples_edit->text().trimmed().toLongLong(&ok);
    // An empty text, "12a" and "1.5" fail the conversion. With 500 rows, "1" and "500" pass while
    // "0" and "501" are refused.
    if (!ok || n < 1 || n > rows)
        return QStringLiteral("Training samples must be a whole number from 1 to %1.").arg(rows);
    return {};
}

// Gives the first reason against the current choices, or an empty text when there is none. The
// missing date comes before the sample count, so the user sees that one first when both apply.
QString BuildModelDialog::choice_problem_() const {
    const ModelOption option = _get_model_option();
    const std::optional<QString> date = get_selected_date_column();
    // A forecast is made over a date column: without one nothing can be built.
    if (option == ModelOption::TIME_SERIES && (!date || date->isEmpty()))
        return QStringLiteral("Please select date column.");
    return training_samples_problem();
}

void BuildModelDialog::validate_() {
    const QString problem = choice_problem_();
    // The OK button is used without a null check, so the form has to have one; the Cancel button
    // may be absent.
    QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(problem.isEmpty());
    // The tooltip carries the reason while OK is off and is emptied when the choices are fine.
    ok->setToolTip(problem);
    // Return stays with OK, so a choice OK refuses is not taken for Cancel.
    ok->setDefault(true);
    if (QPushButton* cancel = ui->buttonBox->button(QDialogButtonBox::Cancel))
        cancel->setAutoDefault(false);
}

void BuildModelDialog::show_training_samples_problem_() {
    const QString samples_problem = training_samples_problem();
    if (!samples_problem.isEmpty()) {
        ui->warning_label->setText(samples_problem);
        ui->warning_label->setVisible(true);
        return;
    }
    // Put right: the line shows what the tuning rule says again.
    ui->warning_label->setVisible(false);
    // With the sample count in order, the guards in the show and hide methods let this call
    // through, and the tuning warning comes back if it still applies.
    _on_tune_params_text_changed(ui->tune_params_line_edit->text());
}

QString BuildModelDialog::model_name() const {
    return ui->model_name_edit->text();
}

QString BuildModelDialog::model_description() const {
    return ui->model_desc_text_edit->toPlainText();
}

int BuildModelDialog::number_of_clusters() const {
    return ui->number_of_clusters_spinbox->value();
}

// Checks only that the text is a whole number. The range from 1 to the row count is enforced by
// choice_problem_, so the value is sure to fit only once the dialog was accepted.
qint64 BuildModelDialog::training_samples() const {
    bool whole = false;
    const qint64 samples = ui->training_samples_edit->text().toLongLong(&whole);
    if (!whole)
        throw quorvancore::ValueError(
            QStringLiteral("The training samples are not a whole number: ") +
            ui->training_samples_edit->text());
    return samples;
}

QString BuildModelDialog::log_experiment_name() const {
    return ui->log_exp_name_edit->text();
}

QString BuildModelDialog::sensitive_features() const {
    return ui->fairness_features_edit->text();
}

bool BuildModelDialog::explain() const {
    return ui->explain_check->isChecked();
}

// ---------------------------------------------------------------------------------------------
// Model name, technique guess, time sampling and fairness

void BuildModelDialog::_auto_set_model_name_with_target_column_name() {
    // Tab "sales_data" with target "unit_price" gives "Sales Data Unit Price", and without a
    // target "Sales Data Prediction". Anomaly detection and clustering use the tab name with a
    // fixed word and ignore the target.
    QString raw;
    if (_current_model_option == ModelOption::ANOMALY) {
        raw = tab_name + QStringLiteral(" Anomaly");
    } else if (_current_model_option == ModelOption::CLUSTERING) {
        raw = tab_name + QStringLiteral(" Segmentation");
    } else {
        const std::optional<QString> target = get_selected_target_column();
        raw = target ? QString(tab_name + QLatin1Char(' ') + *target)
                     : QString(tab_name + QStringLiteral(" prediction"));
    }
    raw.replace(QLatin1Char('_'), QLatin1Char(' '));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Skipping empty parts collapses runs of blanks and also means that every piece has a first
    // character for the loop below to read.
    QStringList pieces = raw.split(blanks, Qt::SkipEmptyParts);
    for (QString& piece : pieces)
        piece = QString(piece.at(0).toTitleCase()) + piece.mid(1).toLower();
    // Replaces whatever name stands in the field. If the text changes, the experiment name is
    // rewritten too through _on_model_name_edit_changed.
    ui->model_name_edit->setText(pieces.join(QLatin1Char(' ')));
}

void BuildModelDialog::_on_model_name_edit_changed() {
    // Every change of the model name overwrites the experiment name, typed or not: "Churn" for
    // user "ana" gives "Churn (ana)".
    ui->log_exp_name_edit->setText(ui->model_name_edit->text() + QStringLiteral(" (") +
                                   quorvancore::OSHelper::get_current_user_name() +
                                   QLatin1Char(')'));
}

void BuildModelDialog::_auto_set_modeling_type_with_target_column_name() {
    // Guesses in steps from the cheapest sign to the dearest: first the column's type, then the
    // number of distinct values. Without a target it falls back to classification.
    const std::optional<QString> target = get_selected_target_column();
    if (!target) {
        _set_modelling_type_combo_selected_item(ModelType::CLASSIFICATION, false);
        return;
    }
    const quorvancore::DataFrame& df = *wsm->ws()->df();
    const QString type_name = df.dtype_name(df.column_index(*target));
    if (type_name.startsWith(QLatin1String("object")) ||
        type_name.startsWith(QLatin1String("bool"))) {
        _set_modelling_type_combo_selected_item(ModelType::CLASSIFICATION, false);
        return;
    }
    // Float columns count as continuous, however few distinct values they hold.
    if (type_name.startsWith(QLatin1String("float"))) {
        _set_modelling_type_combo_selected_item(ModelType::REGRESSION, false);
        return;
    }
    // Counted only for the types that remain, such as integers, which can be labels as well as
    // amounts.
    const qint64 distinct = wsm->get_unique_values_count(*target);
    // Covers small worksheets: 4 distinct values in 10 rows are 40 percent, which the share rule
    // below would take for regression.
    if (distinct < 5) {
        _set_modelling_type_combo_selected_item(ModelType::CLASSIFICATION, false);
        return;
    }
    const double rows = static_cast<double>(df.row_count());
    // With 1000 rows the limit is 300: 200 distinct values give classification, 400 give
    // regression. This is the least certain guess, so it is the one that asks for the highlight.
    _set_modelling_type_combo_selected_item(static_cast<double>(distinct) < rows * 0.3
                                                ? ModelType::CLASSIFICATION
                                                : ModelType::REGRESSION,
                                            true);
}

void BuildModelDialog::_on_target_combo_changed() {
    _auto_set_model_name_with_target_column_name();
    // The other options have a fixed model type, so there is no technique to guess for them.
    if (_get_model_option() == ModelOption::PREDICT_OBJECTIVE)
        _auto_set_modeling_type_with_target_column_name();
    // Comes last because the answer may close the dialog.
    _ask_for_time_sampling_if_needed();
}

void BuildModelDialog::_set_modelling_type_combo_selected_item(ModelType model_type,
                                                               bool highlight) {
    const int index = ui->modeling_type_combo->findData(QVariant::fromValue(model_type));
    // findData gives -1 for a type the combo does not offer, such as clustering, and the selection
    // then stays. An actual change of index also refreshes the algorithm help.
    if (index > -1)
        ui->modeling_type_combo->setCurrentIndex(index);
    if (highlight) {
        // The toggle would close a section that is already open, so it is called only when the
        // section is shut. The combo has to be in view for the highlight to be seen.
        if (!advanced_options_on())
            _on_advanced_button();
        highlight_widget(ui->modeling_type_combo);
    }
}

void BuildModelDialog::_ask_for_time_sampling_if_needed() {
    const std::optional<QString> date = get_selected_date_column();
    const std::optional<QString> target = get_selected_target_column();
    // The target handler and the date handler both call this, so the question waits until the
    // second of the two columns is chosen.
    if (!date || !target)
        return;
    const quorvancore::DataFrame& df = *wsm->ws()->df();
    // With one row per date there is nothing to summarize, so no question is asked.
    if (df.is_unique(df.column_index(*date)))
        return;
    const auto answer = alert_box.question(
        QStringLiteral("Selected date column is not unique.\n\nWould you like to view "
                       "summarization options for your dataset? (E.g. daily, weekly, monthly "
                       "etc.)"),
        {.title = QStringLiteral("Date column is not unique"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes});
    if (answer != AlertBox::Yes)
        return;
    // Set before the dialog closes, because reject() gives the same result as Cancel and only this
    // flag tells the two apart.
    time_sampling_requested = true;
    reject();
}

void BuildModelDialog::_on_fairness_lookup_button() {
    PickAnyValueDialog picker(this, wsm->ws()->df()->columns(),
                              QStringLiteral("Sensitive columns for fairness analysis"));
    if (picker.exec() != QDialog::Accepted)
        return;
    ui->fairness_features_edit->clear();
    QString result;
    for (const QString& name : picker.get_selected_items()) {
        // The names are joined with commas below, so a name holding one would read as two columns.
        // Only that column is left out; the loop goes on with the rest.
        if (name.contains(QLatin1Char(','))) {
            alert_box.error(QStringLiteral("Selected column [") + name +
                                QStringLiteral("] cannot have comma (,) in it.\n\nPlease rename "
                                               "column to remove comma and add again."),
                            {.user_error = true});
            continue;
        }
        // The separator goes in front of every name but the first one kept: "age" and "sex" give
        // "age, sex", also when a column between them was skipped.
        if (!result.isEmpty())
            result += QStringLiteral(", ");
        result += name;
    }
    ui->fairness_features_edit->setText(result);
}

void BuildModelDialog::_on_help_button(QAbstractButton* btn_clicked) {
    alert_box.information(btn_clicked->toolTip(), {.title = QStringLiteral("Help")});
}

} // namespace quorvan
