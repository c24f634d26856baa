// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/sample_options.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "platform/log_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"

#include "scout/ui_form_advanced_sample_options_dialog.h"
#include "scout/ui_form_sample_options_widget.h"

#include <QRegularExpression>

#include <climits>
#include <cmath>

namespace quorvan {

namespace {

using quorvancore::CoreDef;
using quorvancore::QVNEng;

// Lets the user choose how much data to sample and with which engine. SampleOptionsWidget holds
// the current options and shows them as a description; its button opens AdvancedSettingsDialog,
// which edits a copy and hands it back on acceptance. In the dialog, change handlers write widget
// values into the options, and _update_widgets_state() brings sizes, memory estimates and
// visibility back in line with them. That update writes to the spin boxes too, so handlers and
// update call each other until nothing changes. Whether there is a worker, and whether it is
// distributed, decides which settings appear.
constexpr double BYTES_PER_MB = 1048576.0;

// Stored both as item data of the combo box and in the options, where is_all_sampling() compares
// against it, so the two must stay the same text.
const QString METHOD_ALL = QStringLiteral("ALL");
const QString PREVIEW_TO_ESTIMATE = QStringLiteral("Preview your query to estimate memory usage");

// Row counts are 64-bit but QSpinBox takes int. Clamping before the cast keeps 3000000000 at
// 2147483647 instead of letting it wrap to a negative number.
int spin_value_of(qint64 value) {
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// A whole number from a cluster setting: numbers are cut toward zero, texts must hold one.
qint64 whole_number_of(const QVariant& value) {
    // A floating 3.9 gives 3 and -3.9 gives -3. Other types go through their text, so " 4 " gives
    // 4, while the text "3.5", an empty value or a boolean throws.
    const int type = value.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float)
        return qint64(std::trunc(value.toDouble()));
    bool ok = false;
    const qint64 out = value.toString().trimmed().toLongLong(&ok);
    if (!ok)
        throw quorvancore::ValueError(QStringLiteral("Not a whole number: ") + value.toString());
    return out;
}

} // namespace

// Accepts plain digits or groups of three parted by commas or dots: "10000", "10,000" and "10.000"
// all give 10000. "1,00" is refused because its last group has two digits, and so is an empty
// text. A dot is therefore never a decimal point.
std::optional<qint64> parse_chunk_size_text(const QString& text) {
    static const QRegularExpression whole(
        QStringLiteral("^(?:[0-9]+|[0-9]{1,3}(?:[.,][0-9]{3})+)$"));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    QString digits = text;
    digits.remove(QLatin1Char(',')).remove(QLatin1Char('.'));
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // The pattern sets no limit on length, so a run of digits too long for 64 bits gets this far
    // and is refused here.
    if (!ok)
        return std::nullopt;
    return value;
}

// Rounds to the nearest whole megabyte, with halves going to the even neighbour under the default
// mode: 1572864 bytes (1.5 MB) give 2, and 2621440 bytes (2.5 MB) give 2 as well. Less than half a
// megabyte gives 0, which callers have to allow for.
qint64 bytes_to_rounded_mb(double bytes) {
    return qint64(std::nearbyint(bytes / BYTES_PER_MB));
}

// ---------------------------------------------------------------------------------------------
// AdvancedSettingsDialog

AdvancedSettingsDialog::AdvancedSettingsDialog(
    QWidget* parent, const std::shared_ptr<const quorvancore::SampleOptions>& sample_options,
    std::shared_ptr<quorvancore::CloudNode> node_,
    std::shared_ptr<quorvancore::ConnConf> conn_conf_)
    : QVNDialog(parent), node(std::move(node_)), conn_conf(std::move(conn_conf_)),
      _sample_options(sample_options ? std::make_shared<quorvancore::SampleOptions>(*sample_options)
                                     : throw quorvancore::ValueError(QStringLiteral(
                                           "The sampling dialog needs sampling options"))),
      ui(std::make_unique<Ui::Form_AdvancedSampleOptionsDialogBase>()) {
    // The order matters. Handlers are connected after _setup_widgets(), so filling the combo boxes
    // and setting default rows doesn't trigger them, but before _initialize_view(), so applying
    // the given options does. The options are a copy, which leaves the caller's object untouched
    // if the dialog is cancelled; null options throw before any widget is set up.
    ui->setupUi(this);
    setWindowIcon(icons().settings_icon());
    _refresh_worker_memory_stat();
    _setup_widgets();
    _create_event_handlers();
    _initialize_view();
}

// Defaulted here, where the Ui class is complete, because unique_ptr must see the whole type to
// delete it.
AdvancedSettingsDialog::~AdvancedSettingsDialog() = default;

// Asked for at the start of construction, ahead of the first reading of the worker's free memory
// in _initialize_view(). Without a worker there is nothing to refresh.
void AdvancedSettingsDialog::_refresh_worker_memory_stat() {
    if (!node)
        return;
    CloudAppManagerFactory::get_singleton().refresh_node_system_stat(
        std::const_pointer_cast<quorvancore::CloudNode>(node));
}

void AdvancedSettingsDialog::_setup_widgets() {
    _setup_sampling_method_combo();
    _setup_engine_combo();
    _setup_sql_engine_combo();
    ui->sampling_warning_label->hide();
    // An empty memory text keeps its label hidden, since the visibility setters test for it.
    ui->worker_memory_label->setText(QString());
    ui->worker_rows_spin_box->setValue(spin_value_of(CoreDef::SAMPLING_SIZE_DEFAULT_WORKER));
    ui->app_memory_label->setText(QString());
    ui->app_rows_spin_box->setValue(spin_value_of(CoreDef::SAMPLING_SIZE_DEFAULT_APP));
    ui->worker_rows_label->setText(QStringLiteral("Max Worker Rows:"));
    ui->app_rows_label->setText(has_worker() ? QStringLiteral("Max App Rows:")
                                             : QStringLiteral("Max Rows:"));
    change_font_size(ui->advanced_button, {.increment_size = 1});
}

void AdvancedSettingsDialog::_initialize_view() {
    // The distributed flag must be known before the options are applied, because
    // _apply_current_to_engine_settings() overrides the engine for such a worker. Missing sizes
    // are then filled in, so that the spin boxes have values to take over, and the layout is
    // settled last.
    if (has_worker())
        std::tie(worker_free_mem_mb, worker_is_distributed) = _get_worker_free_mem_stats();
    _update_sampling_size();
    _apply_sample_options_to_widgets();
    _update_widgets_state();
}

void AdvancedSettingsDialog::_setup_sampling_method_combo() {
    QComboBox* c = ui->sampling_method_combo;
    // Auto carries an invalid QVariant, which _get_selected_sampling_method() turns into an absent
    // method. The other entries carry the very text that is stored in the options.
    c->addItem(QStringLiteral("Auto"), QVariant());
    c->addItem(QStringLiteral("Top"), QStringLiteral("TOP"));
    c->addItem(QStringLiteral("Random"), QStringLiteral("RANDOM"));
    c->addItem(QStringLiteral("Bottom"), QStringLiteral("BOTTOM"));
    c->addItem(QStringLiteral("All"), METHOD_ALL);
    c->setCurrentIndex(0);
}

void AdvancedSettingsDialog::_setup_engine_combo() {
    QComboBox* c = ui->engine_combo_box;
    // Unlike the other two combo boxes, Auto is a real value here: the engine's number is the item
    // data, and _get_selected_engine() reads it back with toInt().
    c->addItem(QStringLiteral("Auto"), int(QVNEng::AUTO));
    c->addItem(QStringLiteral("Pandas"), int(QVNEng::PANDAS));
    c->addItem(QStringLiteral("SPARK"), int(QVNEng::SPARK));
    c->addItem(QStringLiteral("DASK"), int(QVNEng::DASK));
    c->addItem(QStringLiteral("RAPIDS (GPU)"), int(QVNEng::RAPIDS));
    c->addItem(QStringLiteral("RAPIDS+DASK (Parallel GPU)"), int(QVNEng::RAPIDS_DASK));
    c->setCurrentIndex(0);
}

void AdvancedSettingsDialog::_setup_sql_engine_combo() {
    QComboBox* c = ui->sql_engine_combo;
    c->addItem(QStringLiteral("Auto"), QVariant());
    c->addItem(QStringLiteral("SQL Alchemy"), CoreDef::SAMPLING_SQL_SQL_ALCHEMY);
    c->addItem(QStringLiteral("Python DB API 2.0"), CoreDef::SAMPLING_SQL_DB_API);
    c->setCurrentIndex(0);
}

void AdvancedSettingsDialog::_set_worker_rows_visibility(bool is_visible) {
    if (is_visible && !has_worker()) {
        logger().warning(QStringLiteral("No worker defined but tying to show worker sampling"));
        is_visible = false;
    }
    ui->worker_rows_label->setVisible(is_visible);
    ui->worker_rows_spin_box->setVisible(is_visible);
    ui->worker_rows_help_button->setVisible(is_visible);
    // The label needs both a text and permission to show, so the text must be set before this
    // runs; _update_widgets_state() keeps to that order.
    ui->worker_memory_label->setVisible(!ui->worker_memory_label->text().isEmpty() && is_visible);
}

void AdvancedSettingsDialog::_set_app_rows_visibility(bool is_visible) {
    ui->app_rows_label->setVisible(is_visible);
    ui->app_rows_spin_box->setVisible(is_visible);
    ui->app_rows_help_button->setVisible(is_visible);
    ui->app_memory_label->setVisible(!ui->app_memory_label->text().isEmpty() && is_visible);
}

// The checkbox for running steps on the worker and the chunk size field get no handler here;
// get_selected_sample_options() reads them at the end instead.
void AdvancedSettingsDialog::_create_event_handlers() {
    connect(ui->button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->advanced_button, &QToolButton::pressed, this,
            &AdvancedSettingsDialog::_on_advanced_button);
    connect(ui->worker_rows_spin_box, &QSpinBox::valueChanged, this,
            &AdvancedSettingsDialog::_on_worker_rows_spin_box_value_changed);
    connect(ui->app_rows_spin_box, &QSpinBox::valueChanged, this,
            &AdvancedSettingsDialog::_on_app_rows_spin_box_value_changed);
    connect(ui->engine_combo_box, &QComboBox::currentIndexChanged, this,
            &AdvancedSettingsDialog::_on_engine_changed);
    connect(ui->sampling_method_combo, &QComboBox::currentIndexChanged, this,
            &AdvancedSettingsDialog::_on_sampling_method_changed);
    connect(ui->sql_engine_combo, &QComboBox::currentIndexChanged, this,
            &AdvancedSettingsDialog::_on_sql_engine_combo_changed);
    for (QToolButton* button :
         {ui->total_rows_help_button, ui->sampling_method_help_button, ui->worker_rows_help_button,
          ui->app_rows_help_button, ui->data_engine_help_button,
          ui->run_steps_only_on_worker_help_button, ui->sql_engine_help_button,
          ui->sql_chunk_size_help_button}) {
        // The help text is the button's own tooltip, so one handler serves each of these buttons.
        // Passing this as context ends the connection with the dialog.
        connect(button, &QToolButton::clicked, this, [this, button] { _on_help_button(button); });
    }
}

void AdvancedSettingsDialog::_on_help_button(QToolButton* btn_clicked) {
    alert_box.information(btn_clicked->toolTip(), {.title = QStringLiteral("Help")});
}

void AdvancedSettingsDialog::_on_engine_changed() {
    _sample_options->engine = QVNEng::Value(_get_selected_engine());
    const QVNEng engine = _sample_options->engine;
    // Auto and Pandas leave the steps free to run outside the worker, while the other engines tie
    // them to it: choosing DASK ticks the box, choosing Pandas clears it. With a distributed
    // worker the box is ticked whatever the engine.
    _sample_options->run_steps_only_on_cloud =
        worker_is_distributed || (engine != QVNEng::AUTO && engine != QVNEng::PANDAS);
    ui->run_steps_only_on_worker_checkbox->setChecked(_sample_options->run_steps_only_on_cloud);
}

void AdvancedSettingsDialog::_on_sampling_method_changed() {
    _sample_options->sampling_method = _get_selected_sampling_method();
    _update_widgets_state();
}

std::optional<QString> AdvancedSettingsDialog::_get_selected_sampling_method() const {
    const QVariant data = ui->sampling_method_combo->currentData();
    if (!data.isValid())
        return std::nullopt;
    return data.toString();
}

bool AdvancedSettingsDialog::is_relational() const {
    // A connection alone is not enough, there must be a worker as well. A null connection gives
    // false, as dynamic_cast of a null pointer yields null.
    return has_worker() && dynamic_cast<const quorvancore::RelationalConnConf*>(conn_conf.get());
}

bool AdvancedSettingsDialog::advanced_options_on() const {
    // The arrow's direction is the only record of whether the advanced part is open: down means
    // open. Changing the arrow elsewhere would change the layout at the next update.
    return ui->advanced_button->arrowType() == Qt::DownArrow;
}

bool AdvancedSettingsDialog::is_auto_sampling() const {
    return !_sample_options->sampling_method.has_value();
}

bool AdvancedSettingsDialog::is_all_sampling() const {
    return !is_auto_sampling() && *_sample_options->sampling_method == METHOD_ALL;
}

bool AdvancedSettingsDialog::is_worker_rows_visible() const {
    // Auto and All need no row limits, so neither row field shows. With Top, Random or Bottom the
    // app field appears, and this one joins it only if there is a worker.
    return !is_auto_sampling() && !is_all_sampling() && has_worker();
}

bool AdvancedSettingsDialog::is_app_rows_visible() const {
    return !is_auto_sampling() && !is_all_sampling();
}

void AdvancedSettingsDialog::_on_advanced_button() {
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    _update_widgets_state();
}

// Keeps the sizes in line with the method: absent for Auto and All, present otherwise. Switching
// from Top to Auto and back therefore starts from the defaults, not from the numbers entered
// before. Values already set are kept while the method stays row-based.
void AdvancedSettingsDialog::_update_sampling_size() {
    quorvancore::SampleOptions& o = *_sample_options;
    if (is_auto_sampling() || is_all_sampling()) {
        o.sample_size_worker.reset();
        o.sample_size_app.reset();
    } else {
        if (!o.sample_size_worker)
            o.sample_size_worker = CoreDef::SAMPLING_SIZE_DEFAULT_WORKER;
        if (!o.sample_size_app)
            o.sample_size_app = CoreDef::SAMPLING_SIZE_DEFAULT_APP;
    }
    // Runs last, because the branch above may just have filled in a worker size that makes no
    // sense without a worker.
    if (!has_worker())
        o.sample_size_worker.reset();
}

void AdvancedSettingsDialog::_update_widgets_state() {
    const quorvancore::SampleOptions& o = *_sample_options;
    ui->advanced_button->setVisible(has_worker());
    ui->worker_settings_group_box->setVisible(has_worker() && advanced_options_on());
    ui->relational_settings_group_box->setVisible(is_relational() && advanced_options_on());
    // Sizes come first, as the spin boxes are loaded from them below. The memory labels follow,
    // because the visibility setters hide a label whose text is empty.
    _update_sampling_size();
    _update_memory_usage_labels();
    _set_worker_rows_visibility(is_worker_rows_visible());
    // Writing the size back may fire the spin box's handler, which can call this method again. It
    // settles because QSpinBox signals only a real change and the handler skips a value that the
    // options already hold.
    if (is_worker_rows_visible())
        _apply_current_to_sample_size_worker();
    _set_app_rows_visibility(is_app_rows_visible());
    if (is_app_rows_visible())
        _apply_current_to_sample_size_app();
    ui->sampling_warning_label->setVisible(o.sampling_method && *o.sampling_method == METHOD_ALL);
    // The advanced part is held open while one of its settings differs from the default or the
    // worker is distributed. Closing it then opens it again at once: _on_advanced_button() flips
    // the arrow and calls back here, and the second pass ends because the part is now open.
    const bool view_advanced_on =
        has_worker() &&
        (o.run_steps_only_on_cloud || o.engine != QVNEng::AUTO || o.prefer_db_api.has_value() ||
         o.chunk_size.has_value() || worker_is_distributed);
    if (view_advanced_on && !advanced_options_on())
        _on_advanced_button();
    // Rows and group boxes may have appeared or gone above, so the dialog is fitted to what is
    // left.
    adjustSize();
}

// Returns free megabytes and whether the worker counts as distributed. With 2048 MB free on the
// node, max_count 4 and memory_mb 1024, the result is 2048 + 4 * 1024 = 6144 and true. Missing or
// unusable settings still leave the node's own figure.
std::pair<qint64, bool> AdvancedSettingsDialog::_get_worker_free_mem_stats() const {
    qint64 total = 0;
    bool distributed = false;
    try {
        if (!node)
            throw quorvancore::ValueError(QStringLiteral("No worker"));
        if (const std::optional<qint64> free = node->free_mem_bytes())
            total += bytes_to_rounded_mb(double(*free));
        const QVariantMap params = node->additional_params().to_dict();
        const auto conf_it = params.constFind(QStringLiteral("distributed_conf_dict"));
        if (conf_it != params.constEnd()) {
            if (conf_it->typeId() != QMetaType::QVariantMap)
                throw quorvancore::ValueError(
                    QStringLiteral("distributed_conf_dict is not a mapping"));
            const QVariantMap conf = conf_it->toMap();
            qint64 count = 0;
            // The largest size of the cluster is preferred over its starting size. initial_count
            // is looked at only when max_count is missing, not when it is 0.
            if (conf.contains(QStringLiteral("max_count")))
                count = whole_number_of(conf.value(QStringLiteral("max_count")));
            else if (conf.contains(QStringLiteral("initial_count")))
                count = whole_number_of(conf.value(QStringLiteral("initial_count")));
            const qint64 memory_mb = conf.contains(QStringLiteral("memory_mb"))
                                         ? whole_number_of(conf.value(QStringLiteral("memory_mb")))
                                         : 0;
            // Both figures must be positive, or the cluster part is left out and the worker counts
            // as not distributed.
            if (count > 0 && memory_mb > 0) {
                distributed = true;
                total += count * memory_mb;
            } else {
                logger().warning(QStringLiteral(
                    "Found distributed_conf_dict in Worker pod definition, but could not "
                    "calculate extra workers free memory"));
            }
        }
    } catch (const std::exception&) {
        logger().error(QStringLiteral("Could not process worker free memory"), {.exc_info = true});
    }
    return {total, distributed};
}

void AdvancedSettingsDialog::_update_memory_usage_labels() {
    const quorvancore::SampleOptions& o = *_sample_options;
    // An estimate needs both the byte size and the row count; until both are known the labels ask
    // for a preview.
    if (!o.total_size_in_bytes || !o.total_rows) {
        ui->worker_memory_label->setText(PREVIEW_TO_ESTIMATE);
        ui->app_memory_label->setText(PREVIEW_TO_ESTIMATE);
        return;
    }
    // No rows means nothing to hold: the estimate is its floor, not a division by zero.
    const double bytes_per_row =
        *o.total_rows > 0 ? *o.total_size_in_bytes / double(*o.total_rows) : 0.0;
    // Scales the average row size to the chosen number of rows. With 104857600 bytes over 1000000
    // rows, 100000 rows take 10 MB before the multiplier is applied. Small results are raised to
    // 1, so the label doesn't claim 0 MB.
    const auto mb_for = [bytes_per_row](int rows) {
        const qint64 mb = bytes_to_rounded_mb(bytes_per_row * double(rows) *
                                              CoreDef::SAMPLING_SIZE_INTERACTIVE_MEMORY_MULTIPLIER);
        return mb <= 0 ? qint64(1) : mb;
    };
    if (is_worker_rows_visible()) {
        const qint64 worker_mb = mb_for(ui->worker_rows_spin_box->value());
        QString free_text;
        // Read anew at each update, so the label follows the node's latest figures. This also
        // renews the distributed flag, which _update_widgets_state() uses afterwards. A result of
        // 0 leaves the sentence about free memory out.
        std::tie(worker_free_mem_mb, worker_is_distributed) = _get_worker_free_mem_stats();
        if (worker_free_mem_mb != 0) {
            free_text = QStringLiteral("\n") +
                        (worker_is_distributed ? QStringLiteral("Distributed Worker Cluster")
                                               : QStringLiteral("Worker")) +
                        QStringLiteral(" has ~") + QString::number(worker_free_mem_mb) +
                        QStringLiteral("MB free memory");
        }
        ui->worker_memory_label->setText(QStringLiteral("Uses up to ~") +
                                         QString::number(worker_mb) + QStringLiteral("MB memory") +
                                         free_text);
    }
    if (is_app_rows_visible()) {
        ui->app_memory_label->setText(QStringLiteral("Uses up to ~") +
                                      QString::number(mb_for(ui->app_rows_spin_box->value())) +
                                      QStringLiteral("MB memory"));
    }
}

void AdvancedSettingsDialog::_on_sql_engine_combo_changed() {
    const QVariant data = ui->sql_engine_combo->currentData();
    if (data.isValid())
        _sample_options->prefer_db_api = data.toString() == CoreDef::SAMPLING_SQL_DB_API;
}

void AdvancedSettingsDialog::_on_worker_rows_spin_box_value_changed() {
    quorvancore::SampleOptions& o = *_sample_options;
    const qint64 value = ui->worker_rows_spin_box->value();
    bool changed = false;
    // Zero or less is not a usable limit and brings back the default, which the following update
    // writes into the spin box.
    if (value <= 0) {
        o.sample_size_worker = CoreDef::SAMPLING_SIZE_DEFAULT_WORKER;
        changed = true;
    } else if (!o.sample_size_worker || *o.sample_size_worker != value) {
        o.sample_size_worker = value;
        changed = true;
    }
    // The app may not hold more rows than the worker. Lowering the worker from 5000 to 1000 while
    // the app has 5000 lowers the app to 1000 too.
    if (o.sample_size_app && o.sample_size_worker && *o.sample_size_app > *o.sample_size_worker) {
        o.sample_size_app = o.sample_size_worker;
        changed = true;
    }
    if (changed)
        _update_widgets_state();
}

void AdvancedSettingsDialog::_on_app_rows_spin_box_value_changed() {
    quorvancore::SampleOptions& o = *_sample_options;
    const qint64 value = ui->app_rows_spin_box->value();
    bool changed = false;
    if (value <= 0) {
        o.sample_size_app = CoreDef::SAMPLING_SIZE_DEFAULT_APP;
        changed = true;
    } else if (!o.sample_size_app || *o.sample_size_app != value) {
        o.sample_size_app = value;
        changed = true;
    }
    // The same rule from the other side: here the worker gives way. Raising the app to 8000 while
    // the worker has 5000 raises the worker to 8000. Without a worker its size stays absent.
    if (has_worker() && o.sample_size_app &&
        (!o.sample_size_worker || *o.sample_size_worker < *o.sample_size_app)) {
        o.sample_size_worker = o.sample_size_app;
        changed = true;
    }
    if (changed)
        _update_widgets_state();
}

void AdvancedSettingsDialog::_apply_sample_options_to_widgets() {
    _apply_current_to_total_rows_label();
    _apply_current_to_sampling_method();
    _apply_current_to_sample_size_worker();
    _apply_current_to_sample_size_app();
    _apply_current_to_engine_settings();
    _apply_current_to_sql_settings();
}

void AdvancedSettingsDialog::_apply_current_to_total_rows_label() {
    const std::optional<qint64>& rows = _sample_options->total_rows;
    // Shown only for a known, positive row count, and not when a worker is used with a relational
    // connection.
    const bool visible = !is_relational() && rows && *rows > 0;
    ui->total_rows_title_label->setVisible(visible);
    ui->total_rows_label->setVisible(visible);
    ui->total_rows_help_button->setVisible(visible);
    if (visible)
        ui->total_rows_label->setText(
            quorvancore::NumberFormatUtil::rows_to_text(*rows, true, true));
}

void AdvancedSettingsDialog::_apply_current_to_sampling_method() {
    const std::optional<QString>& method = _sample_options->sampling_method;
    // An absent method is passed as an invalid QVariant, which picks the Auto entry.
    select_by_data_(ui->sampling_method_combo, method ? QVariant(*method) : QVariant());
}

void AdvancedSettingsDialog::_apply_current_to_sample_size_worker() {
    // An absent size leaves the spin box at the value it has.
    if (_sample_options->sample_size_worker)
        ui->worker_rows_spin_box->setValue(spin_value_of(*_sample_options->sample_size_worker));
}

void AdvancedSettingsDialog::_apply_current_to_sample_size_app() {
    if (_sample_options->sample_size_app)
        ui->app_rows_spin_box->setValue(spin_value_of(*_sample_options->sample_size_app));
}

void AdvancedSettingsDialog::_apply_current_to_engine_settings() {
    // A distributed worker overrides what the options asked for: the engine goes back to Auto and
    // the steps stay on the worker. The options themselves are changed, so the result carries this
    // too.
    if (worker_is_distributed) {
        _sample_options->engine = QVNEng::AUTO;
        _sample_options->run_steps_only_on_cloud = true;
    }
    select_by_data_(ui->engine_combo_box, int(QVNEng::Value(_sample_options->engine)));
    ui->run_steps_only_on_worker_checkbox->setChecked(_sample_options->run_steps_only_on_cloud);
}

void AdvancedSettingsDialog::_apply_current_to_sql_settings() {
    const std::optional<bool>& prefer = _sample_options->prefer_db_api;
    // Three states map to three entries: absent to Auto, true to the DB API and false to SQL
    // Alchemy.
    const QVariant data = !prefer   ? QVariant()
                          : *prefer ? QVariant(CoreDef::SAMPLING_SQL_DB_API)
                                    : QVariant(CoreDef::SAMPLING_SQL_SQL_ALCHEMY);
    select_by_data_(ui->sql_engine_combo, data);
    if (_sample_options->chunk_size)
        ui->sql_chunk_size_line_edit->setText(QString::number(*_sample_options->chunk_size));
}

// Returns the dialog's own options, not a copy; the shared pointer keeps them alive once the
// dialog is gone.
std::shared_ptr<quorvancore::SampleOptions> AdvancedSettingsDialog::get_selected_sample_options() {
    _sample_options->run_steps_only_on_cloud = ui->run_steps_only_on_worker_checkbox->isChecked();
    const QVariant driver = ui->sql_engine_combo->currentData();
    if (driver.isValid())
        _sample_options->prefer_db_api = driver.toString() == CoreDef::SAMPLING_SQL_DB_API;
    if (const std::optional<qint64> chunk =
            parse_chunk_size_text(ui->sql_chunk_size_line_edit->text()))
        _sample_options->chunk_size = chunk;
    return _sample_options;
}

int AdvancedSettingsDialog::_get_selected_engine() const {
    return ui->engine_combo_box->currentData().toInt();
}

void AdvancedSettingsDialog::select_by_data_(QComboBox* combo, const QVariant& value) {
    for (int i = 0; i < combo->count(); ++i) {
        const QVariant data = combo->itemData(i);
        // An invalid value matches only an entry without data, so Auto is never confused with an
        // entry that holds an empty or zero value. The first match wins, and without a match the
        // selection stays as it is.
        const bool match = value.isValid() ? data.isValid() && data == value : !data.isValid();
        if (match) {
            combo->setCurrentIndex(i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// SampleOptionsWidget

std::shared_ptr<const quorvancore::SampleOptions> SampleOptionsWidget::default_sample_options() {
    // One shared instance, created on first use. It is const, and the widget's constructor copies
    // it, so edits in one widget can't reach another.
    static const auto options = std::make_shared<const quorvancore::SampleOptions>();
    return options;
}

SampleOptionsWidget::SampleOptionsWidget(
    QWidget* parent, std::shared_ptr<const quorvancore::SampleOptions> sample_options_,
    std::shared_ptr<quorvancore::CloudNode> node_,
    std::shared_ptr<quorvancore::ConnConf> conn_conf_)
    : QWidget(parent), node(std::move(node_)), conn_conf(std::move(conn_conf_)),
      _sample_options(std::make_shared<quorvancore::SampleOptions>(
          sample_options_ ? *sample_options_ : *default_sample_options())),
      ui(std::make_unique<Ui::Form_SampleOptionsWidgetBase>()) {
    // The handlers are connected before the options are shown. Hiding comes last, after
    // initialize() has called display(), so a new widget starts out hidden.
    ui->setupUi(this);
    _create_event_handlers();
    initialize(_sample_options);
    hide();
}

// Defaulted here for the same reason as the dialog's destructor.
SampleOptionsWidget::~SampleOptionsWidget() = default;

QList<QWidget*> SampleOptionsWidget::advanced_settings_widgets() const {
    return {ui->advanced_settings_push_button, ui->selected_advanced_settings_description_label};
}

// Takes over the given object without copying it, so the caller and the widget then share the same
// options, unlike in the constructor. Null is ignored and the present options stay.
void SampleOptionsWidget::initialize(std::shared_ptr<quorvancore::SampleOptions> sample_options_) {
    if (!sample_options_)
        return;
    _sample_options = std::move(sample_options_);
    _apply_description_text();
    display();
}

std::shared_ptr<quorvancore::SampleOptions> SampleOptionsWidget::get_selected_sample_options() {
    // For a distributed worker the flag is set on the widget's own options before they are handed
    // out, even if the dialog was never opened.
    if (node && node->is_distributed())
        _sample_options->run_steps_only_on_cloud = true;
    return _sample_options;
}

std::optional<QString> SampleOptionsWidget::_get_advanced_settings_description_text() const {
    if (!_sample_options)
        return std::nullopt;
    return _sample_options->to_description_text();
}

void SampleOptionsWidget::_create_event_handlers() {
    connect(ui->advanced_settings_push_button, &QPushButton::clicked, this,
            &SampleOptionsWidget::_on_advanced_settings_clicked);
}

void SampleOptionsWidget::_on_advanced_settings_clicked() {
    AdvancedSettingsDialog dialog(this, _sample_options, node, conn_conf);
    // Accepting replaces the pointer instead of changing the old object, so whoever still holds
    // the earlier options keeps them unchanged. Cancelling drops the dialog's copy.
    if (dialog.exec() == QDialog::Accepted) {
        _sample_options = dialog.get_selected_sample_options();
        _apply_description_text();
    }
}

void SampleOptionsWidget::_apply_description_text() {
    // No text gives an empty label, which also clears an earlier description.
    ui->selected_advanced_settings_description_label->setText(
        _get_advanced_settings_description_text().value_or(QString()));
}

} // namespace quorvan
