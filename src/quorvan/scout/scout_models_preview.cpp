// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_models_preview.h"

#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "platform/log_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_jobs.h"

#include "scout/ui_form_scout_model_preview_widget.h"

#include <QJsonArray>
#include <QSignalBlocker>

#include <algorithm>

namespace quorvan::scout {

using quorvancore::ModelAPIHeaderMeta;
using quorvancore::ModelConfig;
using quorvancore::ModelMeta;
using quorvancore::ModelMetaVersion;
using quorvancore::ModelType;
using quorvancore::ModelVersionInfo;

// ---------------------------------------------------------------------------------------------
// Model types and algorithms

namespace {

// Fills a preview panel with one model's versions, score, algorithm, columns and deployment data,
// fetched in a job for each start. The controller numbers every job; when one ends well and is
// still the latest, its configuration and API header go to the panel's display call. Picking an
// entry in the version list travels the other way: the panel turns it into an event, and the
// controller fetches again for the region and model it remembers. Refilling the list emits
// nothing, which keeps the two directions from feeding each other.
const QStringList& algorithms_of(ModelType model_type) {
    using quorvancore::CoreDef;
    switch (model_type) {
    case ModelType::CLASSIFICATION:
        return CoreDef::MODEL_CLASSIFICATION_ALGO_LIST();
    case ModelType::REGRESSION:
        return CoreDef::MODEL_REGRESSION_ALGO_LIST();
    case ModelType::ANOMALY:
        return CoreDef::MODEL_ANOMALY_DETECTION_ALGO_LIST();
    case ModelType::CLUSTERING:
        return CoreDef::MODEL_CLUSTERING_ALGO_LIST();
    case ModelType::TIME_SERIES:
        return CoreDef::MODEL_TIME_SERIES_ALGO_LIST();
    }
    // Reached just for a value that none of the cases names; find_model_algorithm_long_name lets
    // this exception pass on to its caller.
    throw quorvancore::ValueError(QStringLiteral("Unknown model type"));
}

} // namespace

// Turns the ValueError of an unknown text into an empty optional, so that display can go on with
// placeholders; an exception of another type passes through.
std::optional<ModelType> model_type_from_str(const QString& problem_type) {
    try {
        return ModelType::get_from_str(problem_type);
    } catch (const quorvancore::ValueError&) {
        return std::nullopt;
    }
}

// Takes the first entry whose short name matches, ignoring case, and returns everything after that
// entry's first separator. For an entry "abc - Some Name - X", the short name "ABC" gives "Some
// Name - X".
std::optional<QString> find_model_algorithm_long_name(const QString& short_name,
                                                      ModelType model_type) {
    // Entries read "<short name> - <display name>".
    static const QString separator = QStringLiteral(" - ");
    for (const QString& entry : algorithms_of(model_type)) {
        // An entry without the separator gives -1 and one that starts with it gives 0. The test
        // for a position above 0 skips both, so an empty short name matches nothing.
        const qsizetype at = entry.indexOf(separator);
        if (at > 0 && entry.left(at).compare(short_name, Qt::CaseInsensitive) == 0)
            return entry.mid(at + separator.size());
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The panel

namespace {

// Called from the constructor's initialiser list, so a null parent is refused before the QWidget
// base is built.
QWidget* require_parent(QWidget* parent) {
    if (!parent)
        throw quorvancore::ValueError(QStringLiteral("The model preview needs a parent"));
    return parent;
}

} // namespace

ScoutModelPreviewWidget::ScoutModelPreviewWidget(QWidget* parent)
    : QWidget(require_parent(parent)), logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
      events(new ScoutModelPreviewWidgetEvents(this)),
      ui(std::make_unique<Ui::Form_scout_model_preview_widget>()) {
    // The form has to be set up first: the connection made next takes the version combo out of it.
    ui->setupUi(this);
    _create_event_handlers();
}

// Defined here because destroying the unique_ptr needs the complete form type, which the panel's
// header merely forward-declares.
ScoutModelPreviewWidget::~ScoutModelPreviewWidget() = default;

// Disables the combo itself and not the panel. Qt keeps a child that was disabled explicitly in
// that state when its parent is enabled, so the setEnabled(true) in display does not bring the
// choice back.
void ScoutModelPreviewWidget::disable_version_choice() {
    ui->model_version_combo->setEnabled(false);
}

void ScoutModelPreviewWidget::_create_event_handlers() {
    connect(ui->model_version_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { _on_model_version_combo_changed(); });
}

void ScoutModelPreviewWidget::_on_model_version_combo_changed() {
    const QVariant data = ui->model_version_combo->currentData();
    OptionalModelVersionInfo version_info;
    // The "Default" entry carries an invalid QVariant, which cannot be converted; the optional
    // then stays empty, and that is how the event says that no particular version was picked.
    if (data.canConvert<ModelVersionInfo>())
        version_info = data.value<ModelVersionInfo>();
    events->on_model_version_changed(version_info);
}

void ScoutModelPreviewWidget::display(const ModelMeta& model_meta,
                                      const std::optional<ModelAPIHeaderMeta>& header,
                                      const ModelConfig& model_conf,
                                      const OptionalModelVersionInfo& version_info) {
    setVisible(true);
    setEnabled(true);
    _populate_model_version_combo(model_meta, version_info);

    ui->model_name_value_label->setText(model_conf.model_name.isNull() ? QStringLiteral("?")
                                                                       : model_conf.model_name);

    // The first ten characters, with underscores turned into dashes, serve as the date:
    // "YYYY_MM_DD_HH" is shown as "YYYY-MM-DD". left() returns a new string, so the configuration
    // is not altered by the replacement.
    if (!model_conf.version_name.isEmpty())
        ui->build_date_value_label->setText(
            model_conf.version_name.left(10).replace(QLatin1Char('_'), QLatin1Char('-')));

    const QString& problem_type = model_conf.problem_type;
    // Just the first letter is upper case in the label, and underscores stay: "TIME_SERIES"
    // becomes "Time_series".
    if (!problem_type.isEmpty())
        ui->technique_value_label->setText(problem_type.left(1).toUpper() +
                                           problem_type.mid(1).toLower());
    else
        ui->technique_value_label->setText(QStringLiteral("?"));

    // Stays empty for an empty or unknown problem type. The score then goes through the general
    // number format, and the algorithm label keeps its "?".
    std::optional<ModelType> model_type;
    if (!problem_type.isEmpty())
        model_type = model_type_from_str(problem_type);

    // Tests whether there is a score, not its value: a classification score of 0.0 is shown as
    // "0.00%", while a missing one is shown as "?".
    if (!model_conf.score) {
        ui->score_value_label->setText(QStringLiteral("?"));
    } else if (model_type == ModelType::CLASSIFICATION) {
        // A classification score is taken as a fraction and shown as a percentage with two
        // decimals: 0.9312 becomes "93.12%".
        ui->score_value_label->setText(QString::number(*model_conf.score * 100.0, 'f', 2) +
                                       QLatin1Char('%'));
    } else {
        ui->score_value_label->setText(qvn_number_format_util.format_number(*model_conf.score));
    }

    // The placeholder goes in first, so it stands whenever the algorithm name is empty, the model
    // type is unknown or the lookup finds nothing, and the name from an earlier model does not
    // linger.
    ui->algoritm_value_label->setText(QStringLiteral("?"));
    if (!model_conf.final_model.isEmpty() && model_type) {
        if (const auto long_name =
                find_model_algorithm_long_name(model_conf.final_model, *model_type))
            ui->algoritm_value_label->setText(*long_name);
    }

    const std::optional<QString>& target = model_conf.target;
    // An absent target and an empty one look the same to the user.
    ui->target_value_label->setText(target && !target->isEmpty() ? *target : QStringLiteral("?"));

    ui->inputs_value_label->setText(QStringLiteral("?"));
    {
        const QStringList& names = model_conf.input_columns;
        QString names_text = names.join(QStringLiteral(", "));
        // The limit applies to the joined text and not to the number of columns, so the cut may
        // fall inside a name. The count in front stays complete: 60 columns with long names read
        // "60 columns (", then 50 characters, then " ...)".
        if (names_text.size() > MAX_INPUTS_TEXT)
            names_text = names_text.left(MAX_INPUTS_TEXT) + QStringLiteral(" ...");
        // A single column named age reads "1 column (age)"; without columns the "?" set above
        // stays.
        if (!names.isEmpty())
            ui->inputs_value_label->setText(QString::number(names.size()) +
                                            QStringLiteral(" column") +
                                            (names.size() == 1 ? QString() : QStringLiteral("s")) +
                                            QStringLiteral(" (") + names_text + QLatin1Char(')'));
    }

    if (!header)
        return;
    const QVariant& model_id = header->model_id;
    const QString model_id_text = model_id.isNull() ? QString() : model_id.toString();
    // A numeric id of 0 counts as no id and is shown as "?", whereas the text "0" is kept as an
    // id. The type check is needed for that, because a string can be converted to double as well.
    const bool no_id =
        model_id_text.isEmpty() || (model_id.canConvert<double>() && model_id.toDouble() == 0.0 &&
                                    model_id.typeId() != QMetaType::QString);
    ui->model_id_value_label->setText(no_id ? QStringLiteral("?") : model_id_text);
    ui->model_deployment_value_label->setText(header->model_deployment_key.isEmpty()
                                                  ? QStringLiteral("?")
                                                  : header->model_deployment_key);
    // A missing weight and a weight of zero both read "No"; 0.25 reads "Yes".
    ui->model_ab_tested_value_label->setText(
        header->traffic_weight && *header->traffic_weight != 0.0 ? QStringLiteral("Yes")
                                                                 : QStringLiteral("No"));
}

void ScoutModelPreviewWidget::_populate_model_version_combo(
    const ModelMeta& model_meta, const OptionalModelVersionInfo& selected_version_info) {
    QComboBox* combo = ui->model_version_combo;
    // A refill is no choice of the user's: it must not start another fetch.
    const QSignalBlocker blocker(combo);
    combo->clear();
    // A copy, because the sort below must not touch the caller's const model data.
    QList<ModelMetaVersion> versions = model_meta.model_versions;
    // The highest id comes first: 3, 7, 5 becomes 7, 5, 3. The "Latest" entry below relies on this
    // order when it takes its tag from versions.first().
    std::stable_sort(
        versions.begin(), versions.end(),
        [](const ModelMetaVersion& a, const ModelMetaVersion& b) { return a.id > b.id; });
    // The first item added to an empty combo becomes current by itself, so "Default" stays chosen
    // when no version is asked for or when no entry matches.
    combo->addItem(QStringLiteral("Default"), QVariant());
    if (versions.isEmpty())
        return;
    // The label names the concrete tag, but the data is the general "latest" value, so picking
    // this entry asks for the latest version and not for the one named in the label.
    combo->addItem(QStringLiteral("Latest (") +
                       versions.first().to_model_version_info().version_tag + QLatin1Char(')'),
                   QVariant::fromValue(ModelVersionInfo::create_latest()));
    if (model_meta.production_version)
        combo->addItem(QStringLiteral("Production (v") +
                           QString::number(model_meta.production_version->version) +
                           QLatin1Char(')'),
                       QVariant::fromValue(ModelVersionInfo::create_production()));
    if (model_meta.staging_version)
        combo->addItem(QStringLiteral("Staging (v") +
                           QString::number(model_meta.staging_version->version) + QLatin1Char(')'),
                       QVariant::fromValue(ModelVersionInfo::create_staging()));
    for (const ModelMetaVersion& version : versions) {
        const ModelVersionInfo info = version.to_model_version_info();
        combo->addItem(info.version_tag, QVariant::fromValue(info));
    }
    if (!selected_version_info)
        return;
    for (int i = 0; i < combo->count(); ++i) {
        const QVariant data = combo->itemData(i);
        if (!data.canConvert<ModelVersionInfo>())
            continue;
        // Versions are matched by tag alone and the first hit wins, so the special entries, which
        // come earlier in the list, take precedence over a plain version with the same tag.
        if (data.value<ModelVersionInfo>().version_tag == selected_version_info->version_tag) {
            combo->setCurrentIndex(i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The controller

ScoutModelPreviewWidgetMgr::ScoutModelPreviewWidgetMgr(ScoutModelPreviewWidget* preview_widget_,
                                                       Explore2TaskPtr explore2_task_)
    : preview_widget(preview_widget_), explore2_task(std::move(explore2_task_)),
      logger(log_manager::get_logger(log_manager::Log::EXPLORE)), notifier(notifier_glbl()) {
    // Has to come before the two calls below, which use the panel without testing it.
    if (!preview_widget)
        throw quorvancore::ValueError(QStringLiteral("The model preview manager needs a panel"));
    _register_events();
    _initialize();
}

// The connected lambda captures this, so it must be cut here in case the panel outlives the
// manager.
ScoutModelPreviewWidgetMgr::~ScoutModelPreviewWidgetMgr() {
    QObject::disconnect(version_connection_);
}

void ScoutModelPreviewWidgetMgr::_register_events() {
    version_connection_ = preview_widget->events->connect_model_version_changed(
        preview_widget.data(), [this](const OptionalModelVersionInfo& version_info) {
            _on_model_version_changed(version_info);
        });
}

// The panel starts hidden and comes up again in display, once a fetch has brought a configuration.
// A missing task is treated like one that allows no version choice.
void ScoutModelPreviewWidgetMgr::_initialize() {
    hide();
    if (!explore2_task || !explore2_task->select_model_versions_allowed)
        preview_widget->disable_version_choice();
}

// The QPointer turns null when the panel is destroyed, so this call may also come after the
// panel's end and then does nothing.
void ScoutModelPreviewWidgetMgr::hide() {
    if (preview_widget)
        preview_widget->setVisible(false);
}

void ScoutModelPreviewWidgetMgr::disable() {
    if (preview_widget)
        preview_widget->setEnabled(false);
}

void ScoutModelPreviewWidgetMgr::start_preview(const CloudRegionPtr& region,
                                               const ModelMeta& model_meta,
                                               const OptionalModelVersionInfo& version_info) {
    if (!preview_widget)
        return;
    // The panel owns the job: once it is gone, nothing of the job's end is handled.
    const quint64 serial = ++latest_preview_serial_;
    // Each callback holds a copy of its own serial while latest_preview_serial_ moves on. If job 1
    // is still running when job 2 starts, the end of job 1 compares 1 with 2 and its result is
    // dropped.
    thread_manager.start(std::make_unique<GetModelConfigThread>(preview_widget.data(), region,
                                                                model_meta, version_info),
                         [this, serial](GetModelConfigThread& done) {
                             _on_get_model_config_thread_finished(done, serial);
                         });
    // Kept for _on_model_version_changed, which repeats the fetch for the same region and model
    // and replaces just the version.
    current_region = region;
    current_model_meta = model_meta;
    current_version_info = version_info;
}

// Until a first preview has been started there is no model to fetch, so the event is ignored.
void ScoutModelPreviewWidgetMgr::_on_model_version_changed(
    const OptionalModelVersionInfo& version_info) {
    if (!current_region || !current_model_meta)
        return;
    start_preview(current_region, *current_model_meta, version_info);
}

void ScoutModelPreviewWidgetMgr::_on_get_model_config_thread_finished(
    const GetModelConfigThread& thread, quint64 preview_serial) {
    // An earlier preview that ends after a later one must not put its model on show.
    if (preview_serial != latest_preview_serial_) {
        logger.debug(QStringLiteral("Dropped the preview of ") + thread.model_meta.name +
                     QStringLiteral(": a later one was started"));
        return;
    }
    // A failed job goes to the status bar and leaves the panel's contents as they are.
    if (!thread.success()) {
        notifier.notify_thread_result(&thread, {.force_status_bar = true});
        return;
    }
    // Writing the debug text is a side matter: whatever it throws is logged here, so that the
    // preview is still shown.
    try {
        const auto& header = thread.model_api_header_meta();
        logger.debug(
            QStringLiteral("Model meta header:\n") +
            (header ? header->to_json() : QStringLiteral("?")) + QStringLiteral("\nModel conf:\n") +
            (thread.model_conf() ? thread.model_conf()->to_text() : QStringLiteral("None")));
    } catch (...) {
        logger.error(QStringLiteral("Could not debug log model api result"), {.exc_info = true});
    }
    // A job can succeed and still bring no configuration. This has to be settled here, because the
    // optional is dereferenced for display below.
    if (!thread.model_conf()) {
        const QString msg =
            QStringLiteral("Could not read model metadata. Please try again later.");
        if (notifier.alert_box)
            notifier.alert_box->warning(msg);
        else
            logger.warning(msg);
        return;
    }
    // The version passed on is the one the job was started with; after the refill, the list
    // therefore points at the user's choice again.
    if (preview_widget)
        preview_widget->display(thread.model_meta, thread.model_api_header_meta(),
                                *thread.model_conf(), thread.version_info);
}

} // namespace quorvan::scout
