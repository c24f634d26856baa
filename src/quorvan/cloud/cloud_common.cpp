// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/cloud_common.h"

#include "feedback/icon_store.h"
#include "foundation/app_prefs.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/dist_job.h"
#include "sdk/core/core_def.h"

#include "cloud/ui_form_k8s_launch_dialog.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QVersionNumber>

#include <algorithm>
#include <limits>

namespace quorvan {

namespace {

// Runs the dialog in which a user picks the size, image and optional cluster of a worker to
// launch. The constructor fills the combos, restores the choices of the last launch and then calls
// the change handlers itself, because part of that loading happens with signals blocked. Combo
// entries carry their definitions as item data, and the selected_* getters read them back, with
// null for an entry that cannot be launched. Changes of size or image pass through one check that
// rewrites the warning and decides whether OK is enabled. Accepting stores the choices in the
// preferences, and the caller's values come from getters that read the widgets.
const QString IMAGE_MARKER = QStringLiteral("/quorvan-");
const QString VERSION_DIVIDER = QStringLiteral(":");
// Sort key for an image without an order. The list is sorted from high to low, so such images come
// after those with ordinary order values.
constexpr int NO_ORDER_KEY = -1000000;

// A count as the user types it: blanks around it and one sign allowed, ASCII digits only.
std::optional<int> parse_count(const QString& text) {
    // " +5 " gives 5 and "-3" gives -3, which the callers turn down themselves. A lone "+" has no
    // digit after the sign and gives nullopt, as does an empty text.
    const QString t = text.trimmed();
    qsizetype start = 0;
    if (!t.isEmpty() && (t.at(0) == u'+' || t.at(0) == u'-'))
        start = 1;
    if (start >= t.size())
        return std::nullopt;
    // The explicit range test keeps out digits of other scripts and blanks inside the number, such
    // as "1 000".
    for (qsizetype i = start; i < t.size(); ++i) {
        if (t.at(i) < u'0' || t.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Digits alone may still overflow: "3000000000" does not fit an int, so ok is false and the
    // result is nullopt.
    const int value = t.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// The minutes of a text of numeric characters only (any script's), nullopt for any other
// text, blanks included. A numeric text that is no decimal integer ("½", "²") throws.
std::optional<int> parse_minutes(const QString& text) {
    // Split into code points, so that a digit stored as a surrogate pair is seen as one character.
    // The test for emptiness is needed because all_of is true for an empty range. "-5" and " 5"
    // give nullopt, since a sign or a blank is not a number character.
    const QList<uint> chars = text.toUcs4();
    if (chars.isEmpty() || !std::all_of(chars.cbegin(), chars.cend(),
                                        [](uint c) { return QChar::isNumber(char32_t(c)); }))
        return std::nullopt;
    // Wider than int on purpose: the value is at most the int maximum before each step, so
    // multiplying by 10 and adding a digit cannot overflow before the range test.
    qint64 value = 0;
    for (const uint u : chars) {
        const auto c = char32_t(u);
        if (QChar::category(c) != QChar::Number_DecimalDigit)
            throw quorvancore::ValueError(QStringLiteral("Not a whole number: '%1'").arg(text));
        // "30" runs 0 * 10 + 3 = 3, then 3 * 10 + 0 = 30. digitValue gives the same numbers for
        // the decimal digits of other scripts.
        value = value * 10 + QChar::digitValue(c);
        if (value > std::numeric_limits<int>::max())
            throw quorvancore::ValueError(QStringLiteral("Too many minutes: '%1'").arg(text));
    }
    return int(value);
}

// Release versions compared part by part as numbers; anything else is refused.
QVersionNumber parse_version(const QString& text) {
    // The suffix is the index where parsing stopped. For "1.2.3rc1" that is 5 while the text has 8
    // characters, so the version is refused instead of being read as 1.2.3.
    qsizetype suffix = 0;
    const QVersionNumber v = QVersionNumber::fromString(text, &suffix);
    if (v.isNull() || suffix != text.size())
        throw quorvancore::ValueError(QStringLiteral("Invalid version: '%1'").arg(text));
    // Drops trailing zeros. Without this, QVersionNumber would rank 1.2 below 1.2.0.
    return v.normalized();
}

// Gives whole values without a decimal point: 4.0 becomes "4" and 0.5 stays "0.5".
QString number_text(double value) {
    return QString::number(value, 'g', 15);
}

} // namespace

// The order of the calls matters. Handlers are connected before the combos are filled, so adding
// entries can already run them, and they have to cope with nothing being selected. Images and
// sizes must both be loaded before the remembered choices can be looked up.
K8sLaunchDialog::K8sLaunchDialog(QWidget* parent, std::shared_ptr<quorvancore::K8sRegion> region,
                                 InstanceTemplateList* instance_templates,
                                 const InstanceTypeList* instance_types,
                                 const K8sLaunchDialogOptions& options)
    : QVNDialog(parent), ui(std::make_unique<Form_K8sLaunchDialog>()) {
    ui->setupUi(this);
    // The form closes the dialog on OK by itself; only _on_ok may decide that.
    QObject::disconnect(ui->button_box, &QDialogButtonBox::accepted, this, nullptr);
    setWindowIcon(icons().cloud_icon());

    region_ = std::move(region);
    // Both lists stay with the caller; the dialog keeps plain pointers, and a null list leaves its
    // combo unfilled.
    _instance_templates = instance_templates;
    _instance_types = instance_types;
    subtitle_ = options.subtitle;
    highlight_subtitle_ = options.highlight_subtitle;
    extension_requested_ = options.extension_requested;
    extension_.reset();

    change_font_size(ui->advanced_button, {.increment_size = 1});
    _update_widget_visibility();
    _create_event_handlers();
    _set_defaults();
    _load_instance_templates();
    _load_instance_types();
    _load_previous_selections();
    // Called by hand because the sizes are loaded and the remembered choices restored with the
    // combos' signals blocked. The size goes first, as a GPU size may still switch the image.
    _on_instance_type_changed();
    _on_instance_template_changed();
    // Last, so that a requested extension wins over the remembered image and over the GPU choice.
    _handle_extras();
}

// Defined here, where the form's full type is known: the unique_ptr needs it to delete the form.
K8sLaunchDialog::~K8sLaunchDialog() = default;

// The arrow is itself the state; there is no separate flag that could drift from what the user
// sees.
bool K8sLaunchDialog::advanced_options_on() const {
    return ui->advanced_button->arrowType() == Qt::DownArrow;
}

bool K8sLaunchDialog::has_extension() const {
    return extension_ && !extension_->isEmpty();
}

void K8sLaunchDialog::_on_advanced_button() {
    // The arrow has to flip first, because _update_widget_visibility reads the state back from it.
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    _update_widget_visibility();
}

// Opening and closing the advanced section both put the cluster choice back to "Not Distributed",
// so no cluster stays selected out of sight. The explicit hide calls are needed because
// setCurrentIndex sends no signal when the index is 0 already.
void K8sLaunchDialog::_update_widget_visibility() {
    ui->advanced_options_widget->setVisible(advanced_options_on());
    ui->max_distributed_line_edit->hide();
    ui->distributed_widget->hide();
    ui->cluster_type_combo->setCurrentIndex(0);
    ui->spark_privileged_label->hide();
    adjustSize();
}

void K8sLaunchDialog::_create_event_handlers() {
    connect(ui->advanced_button, &QToolButton::pressed, this,
            &K8sLaunchDialog::_on_advanced_button);
    connect(ui->button_box, &QDialogButtonBox::accepted, this, &K8sLaunchDialog::_on_ok);
    connect(ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->instance_type_combo, &QComboBox::currentIndexChanged, this,
            &K8sLaunchDialog::_on_instance_type_changed);
    connect(ui->instance_template_combo, &QComboBox::currentIndexChanged, this,
            &K8sLaunchDialog::_on_instance_template_changed);
    connect(ui->initial_distributed_line_edit, &QLineEdit::textChanged, this,
            &K8sLaunchDialog::_on_initial_distributed_line_edit_changed);
    connect(ui->distributed_autoscaled_check, &QCheckBox::stateChanged, this,
            &K8sLaunchDialog::_on_distributed_autoscaled_check_changed);
    connect(ui->cluster_type_combo, &QComboBox::currentIndexChanged, this,
            &K8sLaunchDialog::_on_cluster_type_combo_changed);
}

// The first cluster entry has a null QVariant as data, which the other methods read as "no
// cluster". The rest carry the DIST_* text that get_distributed_conf_dict compares against.
void K8sLaunchDialog::_set_defaults() {
    ui->instance_template_warning_label->setText(QString());
    ui->instance_details_label->setText(QString());
    ui->cluster_type_combo->addItem(QStringLiteral("Not Distributed"), QVariant());
    ui->cluster_type_combo->addItem(icons().spark_square_icon(), QStringLiteral("SPARK cluster"),
                                    DIST_SPARK);
    ui->cluster_type_combo->addItem(icons().dask_icon(), QStringLiteral("DASK cluster"), DIST_DASK);
    ui->cluster_type_combo->addItem(icons().spark_square_icon(), QStringLiteral("SPARK autoscaled"),
                                    DIST_SPARK_AUTO);
}

void K8sLaunchDialog::_handle_extras() {
    if (subtitle_ && !subtitle_->isEmpty()) {
        ui->subtitle_label->setText(*subtitle_);
        ui->subtitle_label->show();
        if (highlight_subtitle_)
            highlight_widget(ui->subtitle_label, 5000);
    } else {
        ui->subtitle_label->hide();
    }
    // The first image whose extracted name equals the request is chosen. Signals are not blocked
    // here, so the image handler refreshes the description and the warning. Without a match the
    // selection stays as it was.
    if (extension_requested_ && !extension_requested_->isEmpty()) {
        for (int i = 0; i < ui->instance_template_combo->count(); ++i) {
            const auto tmpl = ui->instance_template_combo->itemData(i)
                                  .value<std::shared_ptr<quorvancore::InstanceTemplate>>();
            if (!tmpl)
                continue;
            const auto name = _get_extension_name(*tmpl);
            if (name && !name->isEmpty() && *name == *extension_requested_) {
                ui->instance_template_combo->setCurrentIndex(i);
                break;
            }
        }
    }
}

// A size is required, an image is not. Failing to store the choices does not hold up the launch,
// since _persist_selections catches whatever is thrown.
void K8sLaunchDialog::_on_ok() {
    if (!selected_instance_type()) {
        alert_box.error(QStringLiteral("Please select Worker type"), {.user_error = true});
        return;
    }
    _persist_selections();
    accept();
}

// A script of blanks alone is not empty and is returned unchanged.
std::optional<QString> K8sLaunchDialog::get_startup_script() const {
    const QString text = ui->startup_script_edit->toPlainText();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// ---------------------------------------------------------------------------------------------
// Remembered selections

void K8sLaunchDialog::_persist_selections() {
    // The minutes are parsed before the first write, so a text that makes parse_minutes throw
    // leaves the remembered size and image untouched too.
    try {
        // Stands for no automatic shutdown: loading ticks the box only for values above 0. A
        // ticked box with a text that is not numeric is stored the same way.
        int minutes = -1;
        // The text is read only when the box is ticked: an unticked "½" is no failure.
        if (ui->auto_shutdown_check->isChecked())
            minutes = parse_minutes(ui->auto_shutdown_line_edit->text()).value_or(-1);
        app_prefs().set_user_settings__auto_shut_down_minutes(minutes);
        // Without a selection the value remembered earlier is kept.
        if (const auto size = selected_instance_type())
            app_prefs().set_user_settings__last_worker_size(size->instance_type);
        if (const auto image = selected_instance_template())
            app_prefs().set_user_settings__last_worker_image(image->name);
    } catch (...) {
        logger().error(QStringLiteral("Could not save worker launch dialog settings."),
                       {.exc_info = true});
    }
}

void K8sLaunchDialog::_load_previous_selections() {
    try {
        const int minutes = app_prefs().user_settings__auto_shut_down_minutes();
        if (minutes > 0) {
            ui->auto_shutdown_check->setChecked(true);
            ui->auto_shutdown_line_edit->setText(QString::number(minutes));
        } else {
            ui->auto_shutdown_check->setChecked(false);
        }
        const QString last_size = app_prefs().user_settings__last_worker_size();
        if (!last_size.isEmpty()) {
            // Blocked because the constructor runs the change handler itself once everything is
            // restored. A size that is no longer offered matches nothing, and the default chosen
            // by _load_instance_types stays.
            const QSignalBlocker blocker(ui->instance_type_combo);
            for (int i = 0; i < ui->instance_type_combo->count(); ++i) {
                const auto size = ui->instance_type_combo->itemData(i)
                                      .value<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>();
                if (size && size->instance_type == last_size) {
                    ui->instance_type_combo->setCurrentIndex(i);
                    break;
                }
            }
        }
        const QString last_image = app_prefs().user_settings__last_worker_image();
        if (!last_image.isEmpty()) {
            const QSignalBlocker blocker(ui->instance_template_combo);
            for (int i = 0; i < ui->instance_template_combo->count(); ++i) {
                const auto image = ui->instance_template_combo->itemData(i)
                                       .value<std::shared_ptr<quorvancore::InstanceTemplate>>();
                if (image && image->name == last_image) {
                    ui->instance_template_combo->setCurrentIndex(i);
                    break;
                }
            }
        }
    } catch (...) {
        logger().error(QStringLiteral("Could not load worker launch dialog settings."),
                       {.exc_info = true});
    }
}

// ---------------------------------------------------------------------------------------------
// Sizes and images

std::shared_ptr<quorvancore::CloudInstanceTypeDef> K8sLaunchDialog::selected_instance_type() const {
    // An entry without data, such as USE_LARGER_CAPACITY, yields a null pointer, as does an empty
    // combo. Callers rely on null meaning "no size to launch".
    return ui->instance_type_combo->currentData()
        .value<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>();
}

std::shared_ptr<quorvancore::InstanceTemplate> K8sLaunchDialog::selected_instance_template() const {
    return ui->instance_template_combo->currentData()
        .value<std::shared_ptr<quorvancore::InstanceTemplate>>();
}

// Builds HTML for the details label. 4 CPUs, 16 GB and no GPU read "4 CPUs", "16GB Memory" and "No
// GPUs", one bullet a line.
QString
K8sLaunchDialog::_get_instance_type_text(const quorvancore::CloudInstanceTypeDef& instance_type) {
    const double mem = instance_type.memory_gb;
    const QString memory = number_text(mem);
    const QString gpus = instance_type.gpu_cores > 0
                             ? QString::number(static_cast<qint64>(instance_type.gpu_cores))
                             : QStringLiteral("No");
    QString text = QStringLiteral("&bull; ") + number_text(instance_type.cpu_cores) +
                   QStringLiteral(" CPUs") + QStringLiteral("<br/>&bull; ") + memory +
                   QStringLiteral("GB Memory") + QStringLiteral("<br/>&bull; ") + gpus +
                   QStringLiteral(" GPUs");
    if (instance_type.distributed)
        text += QStringLiteral("<br/>&bull; Autoscale capable");
    return text;
}

void K8sLaunchDialog::_load_instance_templates() {
    if (!_instance_templates)
        return;
    ui->instance_template_combo->clear();
    // Sorts the caller's own list in place, highest order first: orders 1, none, 5 become 5, 1,
    // none. Images with equal keys keep the order they came in.
    std::stable_sort(_instance_templates->begin(), _instance_templates->end(),
                     [](const auto& a, const auto& b) {
                         // Null entries are dropped only after the sort, so the comparison has to
                         // accept them.
                         const int ka = a ? a->order.value_or(NO_ORDER_KEY) : NO_ORDER_KEY;
                         const int kb = b ? b->order.value_or(NO_ORDER_KEY) : NO_ORDER_KEY;
                         return ka > kb;
                     });
    for (const auto& tmpl : std::as_const(*_instance_templates)) {
        if (!tmpl)
            continue;
        // Signals are not blocked here, so the first entry added becomes current and runs the
        // image handler.
        ui->instance_template_combo->addItem(tmpl->name + QStringLiteral(" v") + tmpl->version,
                                             QVariant::fromValue(tmpl));
    }
}

void K8sLaunchDialog::_load_instance_types() {
    if (!_instance_types)
        return;
    const QSignalBlocker blocker(ui->instance_type_combo);
    ui->instance_type_combo->clear();
    std::shared_ptr<quorvancore::CloudInstanceTypeDef> default_size;
    for (const auto& size : *_instance_types) {
        if (!size)
            continue;
        // With several sizes marked as default, the last one wins.
        if (size->default_)
            default_size = size;
        ui->instance_type_combo->addItem(size->instance_type, QVariant::fromValue(size));
    }
    // Comes after the real sizes and carries no data, so choosing it disables OK and shows the
    // advice to contact an administrator. It becomes the current entry by itself when there is no
    // size to offer.
    ui->instance_type_combo->addItem(USE_LARGER_CAPACITY, QVariant());
    if (default_size)
        ui->instance_type_combo->setCurrentText(default_size->instance_type);
}

// A usable size shows its details. The two other cases both lack data, so they are told apart by
// the entry's text: the larger-capacity entry explains itself, anything else means no worker is
// available.
void K8sLaunchDialog::_on_instance_type_changed() {
    QPushButton* ok = ui->button_box->button(QDialogButtonBox::Ok);
    QString message;
    if (const auto size = selected_instance_type()) {
        message = _get_instance_type_text(*size);
        // May change the image, which runs the image handler before this method goes on.
        if (size->gpu_cores > 0)
            _select_gpu_instance_template();
        ok->setEnabled(true);
    } else if (ui->instance_type_combo->currentText() == USE_LARGER_CAPACITY) {
        message = QStringLiteral("Your current setup does not offer larger capacity.<br/> Please "
                                 "contact your administrator to unlock more capacity.");
        ok->setEnabled(false);
    } else {
        message = QStringLiteral("Worker not available");
        ok->setEnabled(false);
    }
    ui->instance_details_label->setText(message);
    // Has to follow the setEnabled calls above, as the version check in it may disable OK again
    // for an image that needs a newer application.
    _control_and_set_warning_message();
    adjustSize();
}

void K8sLaunchDialog::_on_instance_template_changed() {
    if (const auto image = selected_instance_template()) {
        _control_and_set_warning_message();
        ui->feature_summary_label->setText(image->description);
        ui->image_url_label->setText(image->instance_template_id);
    }
    adjustSize();
}

// Opens the advanced section if it is closed, which also resets the cluster choice. An image that
// already supports GPUs is left alone, as is an empty selection.
void K8sLaunchDialog::_select_gpu_instance_template() {
    if (!advanced_options_on())
        _on_advanced_button();
    const auto current = selected_instance_template();
    if (!current || current->is_gpu)
        return;
    // The list is sorted, so the first hit is the GPU image with the highest order. Without one
    // the current image stays.
    for (int i = 0; i < ui->instance_template_combo->count(); ++i) {
        const auto image = ui->instance_template_combo->itemData(i)
                               .value<std::shared_ptr<quorvancore::InstanceTemplate>>();
        if (image && image->is_gpu) {
            ui->instance_template_combo->setCurrentIndex(i);
            return;
        }
    }
}

// Advice only; OK stays usable. 2 GB with the automl image brings the warning, 4 GB does not. The
// line break at its end separates it from the version message that may be appended.
QString K8sLaunchDialog::_worker_size_insufficient_warning() const {
    const auto size = selected_instance_type();
    const auto image = selected_instance_template();
    if (!size || !image)
        return QString();
    if (image->name.toLower() == QLatin1String("automl") && size->memory_gb < 4)
        return QStringLiteral("The Worker size you choose may not be sufficient for AutoML. \n");
    return QString();
}

// Besides giving text, the version check sets the OK button. Both change handlers therefore come
// through here, and the button follows the current pair of size and image.
void K8sLaunchDialog::_control_and_set_warning_message() {
    const QString message = _worker_size_insufficient_warning() +
                            _compare_selected_version_with_app_version_and_warn_user();
    _show_warning_message(message);
}

void K8sLaunchDialog::_show_warning_message(const QString& message) {
    _hide_warning_message();
    ui->instance_template_warning_label->setText(message);
    ui->instance_template_warning_label->setVisible(true);
    highlight_widget(ui->instance_template_warning_label, 20000);
}

void K8sLaunchDialog::_hide_warning_message() {
    ui->instance_template_warning_label->setText(QString());
    ui->instance_template_warning_label->hide();
}

// ---------------------------------------------------------------------------------------------
// Extensions and the version check

std::optional<QString>
K8sLaunchDialog::_get_extension_name(const quorvancore::InstanceTemplate& instance_template) const {
    // For "repo/quorvan-abc:1.2" the marker is at 4 and the divider at 16; the text is cut to
    // "repo/quorvan-abc", and what follows the 9 characters of the marker is "abc". A failure is
    // logged and counts as no extension.
    try {
        QString reference = instance_template.instance_template_id;
        const qsizetype marker = reference.indexOf(IMAGE_MARKER);
        if (marker < 0) {
            logger().debug(QStringLiteral("Image ") + reference +
                           QStringLiteral(" does not have ") + IMAGE_MARKER +
                           QStringLiteral(" int it. Skipping extension name detection."));
            return std::nullopt;
        }
        // The search starts at the marker, so the colon of a port, as in
        // "host:5000/quorvan-abc:1.2", is not taken for the divider. Without a version the whole
        // rest is the name.
        const qsizetype divider = reference.indexOf(VERSION_DIVIDER, marker);
        if (divider >= 0)
            reference.truncate(divider);
        return reference.mid(marker + IMAGE_MARKER.size());
    } catch (...) {
        logger().error(QStringLiteral("Could not get extension name"), {.exc_info = true});
        return std::nullopt;
    }
}

QString K8sLaunchDialog::_get_extension_friendly_name(const std::optional<QString>& extension) {
    if (!extension)
        return QString();
    try {
        return quorvancore::QVNConnNames::get_name_with_str(*extension) +
               QStringLiteral(" connectivity");
    } catch (...) {
        // Reached when the lookup throws. "my-data_lake" becomes "my data lake" and then "My data
        // lake"; a name of separators alone ends up empty.
        QString name = *extension;
        name.replace(u'-', u' ').replace(u'_', u' ');
        name = name.trimmed();
        if (name.isEmpty())
            return name;
        return name.left(1).toUpper() + name.mid(1).toLower();
    }
}

QString K8sLaunchDialog::_compare_selected_version_with_app_version_and_warn_user() {
    QPushButton* ok = ui->button_box->button(QDialogButtonBox::Ok);
    // Starts again from the size alone, so that changing from an image that demanded a newer
    // application to a usable one enables OK again.
    ok->setEnabled(selected_instance_type() != nullptr);
    const auto image = selected_instance_template();
    if (!image)
        return QString();
    try {
        const QString& app_version = shared::AppDef::APP_VERSION;
        // Too old for the minimum blocks OK. Parts are compared as numbers, so 1.10 is newer than
        // 1.9, and a minimum of 2.0.0 is met by 2.0.
        if (image->min_app_version && !image->min_app_version->isEmpty() &&
            QVersionNumber::compare(parse_version(*image->min_app_version),
                                    parse_version(app_version)) > 0) {
            ok->setEnabled(false);
            return QStringLiteral("Please upgrade Atelior for the selected features.\nYour "
                                  "Atelior: v") +
                   app_version + QStringLiteral("\nMinimum: v") + *image->min_app_version;
        }
        // Too old for the recommended version gives a message but leaves OK as it is.
        if (image->rec_app_version && !image->rec_app_version->isEmpty() &&
            QVersionNumber::compare(parse_version(*image->rec_app_version),
                                    parse_version(app_version)) > 0) {
            return QStringLiteral("Please consider upgrading Atelior for the selected feature "
                                  "set.\nYour Atelior: v") +
                   app_version + QStringLiteral("\nRecommended: v") + *image->rec_app_version;
        }
        return QString();
    } catch (...) {
        // A version that cannot be parsed brings no warning and does not block the launch.
        logger().error(QStringLiteral("Unable to parse and compare versions."), {.exc_info = true});
        return QString();
    }
}

// ---------------------------------------------------------------------------------------------
// Distributed cluster

void K8sLaunchDialog::_reset_distributed_ui_elements() {
    // Runs the handler of this field if the text changes. With a size selected, a count of 0 makes
    // that handler return at once; without one it calls back here, where the text is "0" already
    // and no further signal is sent, so the calls end.
    ui->initial_distributed_line_edit->setText(QStringLiteral("0"));
    ui->max_distributed_line_edit->setText(QStringLiteral("0"));
    ui->distributed_autoscaled_check->setChecked(false);
}

void K8sLaunchDialog::_on_cluster_type_combo_changed() {
    const QVariant cluster_type = ui->cluster_type_combo->currentData();
    // Done before the widgets are shown, so that counts entered for one kind of cluster are not
    // carried over to the next.
    _reset_distributed_ui_elements();
    if (cluster_type.isNull()) {
        ui->distributed_widget->hide();
        ui->spark_privileged_label->hide();
    } else {
        ui->distributed_widget->show();
        ui->distributed_autoscaled_check->hide();
        // The maximum, the autoscale box and the privilege note belong to the autoscaled kind. The
        // label changes with it, because the count then means extra workers and otherwise the
        // total.
        const bool autoscaled = cluster_type.toString() == DIST_SPARK_AUTO;
        ui->distributed_autoscaled_check->setVisible(autoscaled);
        ui->max_distributed_line_edit->setVisible(autoscaled);
        ui->spark_privileged_label->setVisible(autoscaled);
        ui->extra_or_total_workers_label->setText(autoscaled ? QStringLiteral("extra workers")
                                                             : QStringLiteral("total workers"));
    }
    adjustSize();
}

// Runs on each change of the text, so it meets half-typed input as well as finished counts.
void K8sLaunchDialog::_on_initial_distributed_line_edit_changed() {
    const auto size = selected_instance_type();
    if (!size) {
        _reset_distributed_ui_elements();
        return;
    }
    const QString text = ui->initial_distributed_line_edit->text();
    // An empty field is left alone; putting "0" back would get in the way of a user who clears it
    // to type a new count.
    if (text.isEmpty())
        return;
    // A letter, a lone sign or a number too large for int sets the fields back to 0.
    const auto count = parse_count(text);
    if (!count) {
        _reset_distributed_ui_elements();
        return;
    }
    const QVariant cluster_type = ui->cluster_type_combo->currentData();
    // What remains after this test is a positive count for an autoscaled cluster on a size that
    // cannot autoscale. Plain Spark and Dask clusters do not depend on the size's distributed
    // flag.
    if (cluster_type.isNull() || cluster_type.toString() != DIST_SPARK_AUTO || *count <= 0 ||
        size->distributed)
        return;
    alert_box.information(NO_SPARK_AUTO_MSG);
    _reset_distributed_ui_elements();
}

void K8sLaunchDialog::_on_distributed_autoscaled_check_changed() {
    const auto size = selected_instance_type();
    if (!size) {
        _reset_distributed_ui_elements();
        return;
    }
    const bool checked = ui->distributed_autoscaled_check->isChecked();
    if (checked && !size->distributed) {
        alert_box.information(NO_SPARK_AUTO_MSG);
        // Unticking the box runs this handler again with checked false; that inner call hides the
        // maximum and restores the short caption.
        _reset_distributed_ui_elements();
        return;
    }
    ui->max_distributed_line_edit->setVisible(checked);
    if (checked) {
        ui->distributed_autoscaled_check->setText(QStringLiteral("autoscaled up to max"));
        // The maximum starts out equal to the initial count, for the user to raise.
        ui->max_distributed_line_edit->setText(ui->initial_distributed_line_edit->text());
    } else {
        ui->distributed_autoscaled_check->setText(QStringLiteral("autoscaled"));
    }
}

// Returns nullopt when no cluster is wanted: the "Not Distributed" entry, an empty count, a text
// that is no number, or a count of 0 or less.
std::optional<QVariantMap> K8sLaunchDialog::get_distributed_conf_dict() const {
    const QVariant cluster_type = ui->cluster_type_combo->currentData();
    if (cluster_type.isNull())
        return std::nullopt;
    const QString text = ui->initial_distributed_line_edit->text();
    if (text.isEmpty())
        return std::nullopt;
    const auto n = parse_count(text);
    if (!n || *n <= 0)
        return std::nullopt;
    using quorvancore::DistJobConfig;
    using quorvancore::DistJobType;
    DistJobConfig config;
    const QString kind = cluster_type.toString();
    if (kind == DIST_SPARK) {
        config = DistJobConfig{.job_type = DistJobType::spark, .initial_count = *n};
    } else if (kind == DIST_DASK) {
        config = DistJobConfig{.job_type = DistJobType::dask, .initial_count = *n};
    } else if (kind == DIST_SPARK_AUTO) {
        // Stays unset unless the box is ticked and holds a readable number. An initial count of 2
        // with a maximum of 8 gives initial_count 2 and max_count 8; unticked, the same input
        // gives initial_count 2 and no maximum.
        std::optional<int> m;
        if (ui->distributed_autoscaled_check->isChecked())
            m = parse_count(ui->max_distributed_line_edit->text());
        config = DistJobConfig{.job_type = DistJobType::spark,
                               .initial_count = *n,
                               .max_count = m,
                               .auto_distributed = true};
    } else {
        // Guards against an entry added to the cluster combo without a branch here.
        throw quorvancore::ValueError(QStringLiteral("Unknown cluster type ") + kind);
    }
    // The prepared form replaces the configuration only when there is one; otherwise the values
    // built above are used as they are.
    if (const auto prepared =
            quorvancore::DistJobHelper::prepare_dist_job_config_or_get_none(config))
        config = *prepared;
    return config.model_dump(true);
}

} // namespace quorvan
