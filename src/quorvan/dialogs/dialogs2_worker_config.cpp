// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs2_worker_config.h"

#include "cloud/cloud_fleet_mgr.h"
#include "dialogs/ui_form_cloud_worker_config_dialog.h"
#include "feedback/icon_store.h"
#include "platform/log_manager.h"
#include "scout/sample_options.h"
#include "scout/scout_def.h"
#include "scout/scout_dialogs.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/util.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorvan {

using quorvancore::CloudNode;
using quorvancore::CloudNodePtr;
using quorvancore::CloudRegionPtr;
using quorvancore::NumberFormatUtil;
using quorvancore::QVNConn;

namespace {

// Runs the dialog in which a worksheet chooses its worker, data source and sampling. The
// constructor wires the buttons, fills the worker combo, binds the current values and lastly
// shapes the form for the given task, and the later steps lean on the earlier ones. A choice in
// the combo flows on to the sampling strip, and a newly picked source replaces the connection and
// the sample options together. OK and the service buttons meet in _on_ok, which accepts and then
// passes the dialog itself to the owner's callback, where the choices can be read.
const QString kDefaultTitle = QStringLiteral("Worker Configuration");
const QString kDefaultSubtitle = QStringLiteral(
    "View and edit the Worker configuration that powers your worksheet. Change sampling settings "
    "or load a different data source. Move to an entirely new Worker if you need more capacity.");

// A worker type's capacity as the region lists it: whole numbers without decimals.
QString capacity_text(double value) {
    // The finite and range tests come before the cast, since converting a double that does not fit
    // qint64 is undefined. So 16.0 reads "16", while 0.5 goes on to the shortest text that reads
    // back as the same number.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QPixmap fitted(const QString& path, int side) {
    const QPixmap pixmap(path);
    // QPixmap reports an unreadable file only by being null. Throwing here lets
    // _bind_data_source_info fall back to an empty picture label.
    if (pixmap.isNull())
        throw quorvancore::SystemError(QStringLiteral("No picture at ") + path);
    // The picture fits inside the square without distortion: 64 by 32 with side 32 becomes 32 by
    // 16.
    return pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

CloudWorkerConfigDialog::CloudWorkerConfigDialog(
    QWidget* parent, OkCallback on_cloud_worker_config_ok_, int parent_tab_id_,
    std::shared_ptr<quorvancore::ConnConf> conn_conf_,
    std::shared_ptr<quorvancore::SampleOptions> sample_options, CloudWorkerConfigTask task_,
    std::shared_ptr<quorvancore::CloudNode> node_, std::optional<int> process_id_)
    : QVNDialog(parent), on_cloud_worker_config_ok(std::move(on_cloud_worker_config_ok_)),
      parent_tab_id(parent_tab_id_), conn_conf(std::move(conn_conf_)),
      _sample_options(std::move(sample_options)), task(task_), node(std::move(node_)),
      process_id(process_id_), ui(std::make_unique<Ui::Form_CloudWorkerConfigDialogBase>()) {
    ui->setupUi(this);
    setWindowIcon(icons().cloud_icon());
    action_requested.clear();
    cloud_fleet_mgr = &CloudAppManagerFactory::get_singleton();
    ui->header_img_label->setPixmap(
        QPixmap(QStringLiteral(":/rc/img/toolbar/cloud.png"))
            .scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    change_font_size(ui->node_details_button, {.increment_size = 1});
    connect(ui->node_details_button, &QToolButton::pressed, this,
            &CloudWorkerConfigDialog::_on_node_details_button);
    // Stays null until refresh_ui builds the strip, and the combo's handler tests it because it
    // runs before that.
    sample_options_widget = nullptr;
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &CloudWorkerConfigDialog::_on_ok);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &CloudWorkerConfigDialog::_on_cancel);
    using D = CloudWorkerConfigDialog;
    connect(ui->reload_button, &QPushButton::clicked, this, &D::_on_reload);
    connect(ui->replicate_button, &QPushButton::clicked, this, &D::_on_replicate);
    connect(ui->notebook_button, &QPushButton::clicked, this, &D::_on_notebook);
    connect(ui->plot_button, &QPushButton::clicked, this, &D::_on_plot_button);
    connect(ui->sparkui_button, &QPushButton::clicked, this, &D::_on_sparkui_button);
    connect(ui->daskui_button, &QPushButton::clicked, this, &D::_on_daskui_button);
    connect(ui->streamlit_button, &QPushButton::clicked, this, &D::_on_streamlit_button);
    connect(ui->vscode_button, &QPushButton::clicked, this, &D::_on_vscode_button);
    connect(ui->mlflow_button, &QPushButton::clicked, this, &D::_on_mlflow_button);
    connect(ui->terminal_button, &QPushButton::clicked, this, &D::_on_terminal_button);
    // Connected before the combo is filled, so filling it and preselecting the current worker
    // already run the handler.
    connect(ui->cloud_nodes_combo, &QComboBox::currentIndexChanged, this,
            &CloudWorkerConfigDialog::_on_selected_cloud_node_changed);
    connect(ui->data_source_tool_button, &QToolButton::clicked, this,
            &CloudWorkerConfigDialog::_on_data_source_tool_button_clicked);
    _populate_cloud_nodes_combo();
    // Must precede _initialize_ui_with_reason, which asks the sampling strip for its widgets when
    // the task is CHANGE_ENGINE.
    refresh_ui();
    _initialize_ui_with_reason();
}

CloudWorkerConfigDialog::~CloudWorkerConfigDialog() = default;

// Can be called again at any time after construction: the strip is reused, not rebuilt.
// Preselecting the current worker has by then written its memory line, which is cleared here and
// returns with the next choice in the combo.
void CloudWorkerConfigDialog::refresh_ui() {
    ui->selected_node_status_label->setText(QString());
    ui->selected_node_status_label->hide();
    _bind_data_source_info();
    _bind_sample_options();
    bind_node_info();
}

// Moving to a worker and loading from the original source replace the texts and hide what does not
// apply. The other tasks keep the default texts and at most highlight the widgets to look at. A
// new task needs its case here, or it opens like DEFAULT.
void CloudWorkerConfigDialog::_initialize_ui_with_reason() {
    QString title = kDefaultTitle;
    QString subtitle = kDefaultSubtitle;
    QList<QWidget*> hidden;
    QList<QWidget*> highlighted;
    using T = CloudWorkerConfigTask;
    switch (task) {
    case T::UPLOAD_TO_CLOUD:
        title = QStringLiteral("Move to Worker");
        subtitle = QStringLiteral("Please select a Worker below to upload the data and start "
                                  "using Worker features right away");
        hidden = {ui->data_source_group_box, ui->sample_options_groupbox, ui->reload_button,
                  ui->replicate_button, ui->node_details_button};
        break;
    case T::LOAD_FROM_ORIGINAL_SOURCE:
        title = QStringLiteral("Load from original source");
        subtitle = QStringLiteral("Please select a Worker below in order to load fresh data and "
                                  "re-apply steps. You can switch to an entirely new data source "
                                  "as well.");
        hidden = {ui->reload_button, ui->node_details_button};
        highlighted = {ui->cloud_node_settings_group_box, ui->cloud_nodes_combo};
        break;
    case T::CHANGE_DATA_SOURCE:
        highlighted = {ui->data_source_group_box, ui->data_source_label,
                       ui->data_source_tool_button};
        break;
    case T::CHANGE_SAMPLE_OPTIONS:
        highlighted = {ui->sample_options_groupbox};
        break;
    case T::CHANGE_ENGINE:
        // The strip picks its own engine widgets, and the group box around them is highlighted as
        // well.
        highlighted = sample_options_widget->advanced_settings_widgets();
        highlighted << ui->sample_options_groupbox;
        break;
    case T::CHANGE_NODE:
        highlighted = {ui->cloud_node_settings_group_box, ui->cloud_nodes_combo};
        break;
    case T::REPLICATE:
        highlighted = {ui->replicate_button};
        break;
    case T::VIEW_NODE_DETAILS:
        highlighted = {ui->node_details_button};
        break;
    case T::DEFAULT:
        break;
    }
    for (QWidget* w : hidden)
        w->hide();
    for (QWidget* w : highlighted)
        highlight_widget(w);
    // Both branches set the arrow and the frame together, so the details start in a known state
    // whatever the form file says.
    if (task == T::VIEW_NODE_DETAILS)
        _show_cloud_node_details();
    else
        _hide_cloud_node_details();
    // The short title goes to the window caption and the longer sentence to the label inside the
    // form.
    setWindowTitle(title);
    ui->title_label->setText(subtitle);
    adjustSize();
}

void CloudWorkerConfigDialog::_on_ok() {
    accept();
    // Runs after accept(), so the owner sees a dialog that is already closed on screen but still
    // alive and readable. An empty callback is skipped, since calling an empty std::function
    // throws.
    if (on_cloud_worker_config_ok)
        on_cloud_worker_config_ok(*this);
}

void CloudWorkerConfigDialog::_on_cancel() {
    reject();
}

// --- worker choice and details ---

void CloudWorkerConfigDialog::_populate_cloud_nodes_combo() {
    QComboBox* combo = ui->cloud_nodes_combo;
    combo->clear();
    // Has to be the first entry: a combo selects the first item it receives, and with "Start New"
    // in this place merely filling it would cancel the dialog and start a launch.
    combo->addItem(icons().cloud_icon(), QStringLiteral("Please select"), PLEASE_SELECT);
    // A worksheet that already has a worker is offered the workers of that worker's region, one
    // without a worker those of every region.
    const QList<CloudRegionPtr> regions =
        node ? QList<CloudRegionPtr>{node->region()} : cloud_fleet_mgr->get_region_list();
    int current = -1;
    for (const CloudRegionPtr& region : regions) {
        for (const CloudNodePtr& worker : cloud_fleet_mgr->get_node_list(region)) {
            // Workers that are not ready are left out, the current one included. In that case
            // nothing is preselected and the combo stays on "Please select".
            if (!worker->ready())
                continue;
            QString text = region->long_name() + QStringLiteral(" - ") + worker->name();
            // Compared by instance id, because the manager's list may hold a different object for
            // the same worker.
            if (node && worker->instance_id() == node->instance_id()) {
                // The count before adding is the index the new entry will get: with "Please
                // select" and one worker already in, it is 2.
                current = combo->count();
                text += QStringLiteral(" - current");
            }
            combo->addItem(icons().cloud_icon(), text, QVariant::fromValue(worker));
        }
    }
    // Also runs the change handler, as a choice by the user would.
    if (current >= 0)
        combo->setCurrentIndex(current);
    // Added after the preselection, at the end, so the indexes taken above stay right.
    combo->addItem(icons().launch_icon(), QStringLiteral("Start New"), LAUNCH_NEW);
}

void CloudWorkerConfigDialog::_on_selected_cloud_node_changed() {
    const QVariant data = ui->cloud_nodes_combo->currentData();
    // The type of the entry's data tells the cases apart: workers carry a CloudNodePtr, the two
    // fixed entries carry text. Without a current entry the data is invalid, its text is empty and
    // no branch applies.
    if (data.metaType() == QMetaType::fromType<CloudNodePtr>()) {
        const CloudNodePtr chosen = data.value<CloudNodePtr>();
        _update_selected_node_info(chosen);
        // The strip's distributed-worker rule is the worker the worksheet will run on.
        if (sample_options_widget)
            sample_options_widget->update_node(chosen);
        return;
    }
    if (data.toString() == LAUNCH_NEW) {
        // Rejecting first closes this dialog before the launch dialog opens, and the owner's
        // callback is not run.
        _on_cancel();
        // The new worker goes to the region of the current one, or else to the preferred region.
        // Without either there is nothing to launch in, and the user is sent to the settings.
        CloudRegionPtr region = _current_worker_region();
        if (!region)
            region = cloud_fleet_mgr->get_preferred_region();
        if (region)
            cloud_fleet_mgr->launch_with_dialog(region);
        else
            alert_box.information(QStringLiteral("You do not have an active Worker configuration. "
                                                 "Please open settings to configure."));
        return;
    }
    // With no worker chosen, the strip goes back to the rules of the worker the dialog was opened
    // with, which may be null.
    if (data.toString() == PLEASE_SELECT && sample_options_widget)
        sample_options_widget->update_node(node);
}

void CloudWorkerConfigDialog::_update_selected_node_info(const CloudNodePtr& chosen) {
    QLabel* status = ui->selected_node_status_label;
    if (!chosen) {
        status->setText(QString());
        status->hide();
        return;
    }
    // Both figures are optional, and a missing one is written as None instead of dropping the
    // line.
    const auto gb = chosen->free_mem_gb();
    const auto share = chosen->free_mem_percentage();
    const QString none = QStringLiteral("None");
    const QString line =
        chosen->name() + QStringLiteral(" has ") +
        (gb ? NumberFormatUtil::decimal_text(*gb) : none) + QStringLiteral("GB free memory (") +
        (share ? NumberFormatUtil::decimal_text(*share) : none) + QStringLiteral("%)");
    status->setText(line);
    status->show();
}

CloudNodePtr CloudWorkerConfigDialog::get_selected_node() const {
    const QVariant data = ui->cloud_nodes_combo->currentData();
    if (data.metaType() != QMetaType::fromType<CloudNodePtr>())
        return nullptr;
    return data.value<CloudNodePtr>();
}

// Changing the index runs the combo's handler, so the sampling strip follows. From then on
// get_selected_node gives null until the user picks a worker.
void CloudWorkerConfigDialog::_set_selected_node_as_none() {
    const int at = ui->cloud_nodes_combo->findData(PLEASE_SELECT);
    if (at > -1)
        ui->cloud_nodes_combo->setCurrentIndex(at);
}

CloudRegionPtr CloudWorkerConfigDialog::_current_worker_region() const {
    return node ? node->region() : nullptr;
}

// Shows the worker the dialog was opened with, not the one chosen in the combo. Without a worker
// the labels keep what the form put there.
void CloudWorkerConfigDialog::bind_node_info() {
    if (!node)
        return;
    const quorvancore::CloudInstanceTypeDef& type = node->instance_type_def();
    ui->region_name_value_label->setText(node->region()->name());
    ui->cloud_node_name_value_label->setText(node->name());
    ui->instance_id_value_label->setText(node->instance_id());
    ui->instance_type_value_label->setText(type.instance_type);
    ui->cloud_node_state_value_label->setText(node->state().value());
    ui->node_version_value_label->setText(node->version());
    ui->cpu_value_label->setText(capacity_text(type.cpu_cores));
    ui->gpu_value_label->setText(capacity_text(type.gpu_cores));
    ui->total_memory_value_label->setText(capacity_text(type.memory_gb) + QStringLiteral(" GB"));
    // A worker that has not reported its statistics leaves the memory and process labels
    // untouched.
    if (node->system_stat()) {
        const std::optional<qint64> free = node->free_mem_bytes();
        ui->free_memory_value_label->setText(free ? NumberFormatUtil::bytes_to_text(*free)
                                                  : QString());
        // A worker type without a memory figure has no share to show.
        const double total = type.memory_gb * 1024.0 * 1024.0 * 1024.0;
        // The share is cut to a whole number, not rounded: 5 GB free of 16 GB is 31.25 and shows
        // 31. The zero test guards the division, and the finite test keeps an odd capacity away
        // from the integer cast.
        if (free && std::isfinite(total) && total > 0)
            ui->free_memory_percentage_value_label->setText(
                QString::number(static_cast<qint64>(std::trunc(double(*free) * 100.0 / total))));
        else
            ui->free_memory_percentage_value_label->setText(QString());
        const std::optional<int> processes = node->processes_count();
        ui->processes_value_label->setText(processes ? QString::number(*processes) : QString());
    }
    _bind_process_status();
}

void CloudWorkerConfigDialog::_bind_process_status() {
    if (!node)
        return;
    ui->process_id_value_label->setText(process_id ? QString::number(*process_id) : QString());
    const auto [os_pid, memory] = node->get_process_stat(process_id);
    // Each figure can be missing on its own, and its label then keeps its earlier text.
    if (memory)
        ui->process_memory_value_label->setText(NumberFormatUtil::bytes_to_text(*memory));
    if (os_pid)
        ui->os_process_id_value_label->setText(QString::number(*os_pid));
}

// The button's arrow is the only record of the state, so whatever shows or hides the frame must
// set the arrow too. The frame's own visibility would not do, as it reads false until the dialog
// itself is on screen.
bool CloudWorkerConfigDialog::is_node_details_visible() const {
    return ui->node_details_button->arrowType() == Qt::DownArrow;
}

void CloudWorkerConfigDialog::_on_node_details_button() {
    if (is_node_details_visible())
        _hide_cloud_node_details();
    else
        _show_cloud_node_details();
}

void CloudWorkerConfigDialog::_show_cloud_node_details() {
    ui->node_details_button->setArrowType(Qt::DownArrow);
    ui->cloud_node_details_frame->show();
    adjustSize();
}

void CloudWorkerConfigDialog::_hide_cloud_node_details() {
    ui->node_details_button->setArrowType(Qt::RightArrow);
    ui->cloud_node_details_frame->hide();
    adjustSize();
}

// --- data source, sampling, services ---

void CloudWorkerConfigDialog::_bind_data_source_info() {
    ui->conn_img_label->setText(QString());
    // The picture is decoration: failing to find it is logged at debug level, any earlier picture
    // is removed, and the description below is still set.
    try {
        ui->conn_img_label->setPixmap(
            fitted(quorvancore::QVNConnIcons::get_icon_path(conn_conf->conn_type()), 32));
    } catch (...) {
        logger().debug(QStringLiteral("Could not set connection icon"), {.exc_info = true});
        ui->conn_img_label->clear();
    }
    ui->data_source_label->setText(conn_conf->friendly_long_desc());
}

// The first call builds the strip, with this dialog as its parent and so its owner. Later calls
// keep that widget and load it with the current options, so pointers to it stay valid.
void CloudWorkerConfigDialog::_bind_sample_options() {
    if (!sample_options_widget) {
        sample_options_widget = new SampleOptionsWidget(this, _sample_options, node, conn_conf);
        sample_options_widget->display();
        ui->sample_options_vertical_layout->addWidget(sample_options_widget);
        return;
    }
    sample_options_widget->initialize(_sample_options);
}

// Reads the strip without a null test, which holds because the constructor has built it through
// refresh_ui.
std::shared_ptr<quorvancore::SampleOptions>
CloudWorkerConfigDialog::get_selected_sample_options() const {
    return sample_options_widget->get_selected_sample_options();
}

void CloudWorkerConfigDialog::_on_data_source_tool_button_clicked() {
    auto task_ = std::make_shared<const scout::Explore2Task>(
        scout::Explore2Mode::SELECT_PATH,
        scout::Explore2TaskOptions{.ok_button_text = QStringLiteral("Select")});
    scout::ScoutDialog picker(this, task_);
    // Cancelling the picker leaves the connection, the options and the chosen worker as they were.
    if (picker.exec() != QDialog::Accepted)
        return;
    // A missing result or one of another kind gives null here and throws before any field is
    // changed.
    const auto result = std::dynamic_pointer_cast<scout::Explore2Result>(picker.explore2_result);
    if (!result)
        throw quorvancore::AssertionError(
            QStringLiteral("The explorer gave no data source for the worker configuration"));
    conn_conf = result->conn_conf;
    _sample_options = result->sample_options;
    const QVNConn kind = conn_conf->conn_type();
    // Data from a local file or from memory drops the worker choice and folds the details away, so
    // a worker has to be picked anew.
    if (kind == QVNConn::LOCAL_FILE || kind == QVNConn::IN_MEMORY) {
        _set_selected_node_as_none();
        _hide_cloud_node_details();
    }
    _bind_data_source_info();
    _bind_sample_options();
    adjustSize();
}

// The word is stored before _on_ok, because the owner's callback runs inside that call and reads
// it there. A plain OK leaves it empty.
void CloudWorkerConfigDialog::request_(const QString& action) {
    action_requested = action;
    _on_ok();
}

} // namespace quorvan
