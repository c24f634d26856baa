// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_worker_node.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "platform/log_manager.h"
#include "scout/ui_form_scout_wn_widget.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/defined_conn.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QToolButton>
#include <QUuid>

namespace quorvan::scout {

namespace {

bool same_uuid(const quorvancore::CloudNode& node, const QString& node_uuid) {
    const QUuid wanted = QUuid::fromString(node_uuid);
    return !wanted.isNull() && node.uuid() == wanted;
}

// The kind's extension is matched against the lower-cased worker name only; the extension
// name itself is taken as the SDK gives it.
bool name_has_extension(const quorvancore::CloudNode& node, const QString& extension_name) {
    return node.name().toLower().contains(extension_name);
}

} // namespace

ScoutWorkerNodeWidget::ScoutWorkerNodeWidget(QWidget* parent)
    : QWidget(parent), logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
      icons(icons_glbl()), events(new scout_worker_node::ScoutConnMgrEvents(this)),
      ui(std::make_unique<Ui::Form_scout_wn_widget>()) {
    ui->setupUi(this);
    alert_box = std::make_unique<AlertBox>(this);
    conn_icon_label = ui->conn_img_label;
    conn_desc_label = ui->conn_description_label;
    combo_guard_ = ui->worker_node_combo;
    _create_event_handlers();
}

ScoutWorkerNodeWidget::~ScoutWorkerNodeWidget() = default;

void ScoutWorkerNodeWidget::_create_event_handlers() {
    connect(ui->worker_node_combo, &QComboBox::currentIndexChanged, this,
            &ScoutWorkerNodeWidget::_on_selected_cloud_node_changed);
    connect(ui->cloud_worker_help_button, &QToolButton::clicked, this,
            &ScoutWorkerNodeWidget::_on_cloud_worker_help_button);
}

void ScoutWorkerNodeWidget::set_constant_node(const QString& node_uuid) {
    _constant_node_uuid = node_uuid;
    ui->worker_node_combo->setEnabled(false);
}

QString ScoutWorkerNodeWidget::node_text(const quorvancore::CloudNode& node) {
    const std::optional<double> free_gb = node.free_mem_gb();
    // A worker whose figures have not come in yet shows its name alone.
    if (!free_gb)
        return node.name();
    return node.name() + QStringLiteral(" (") +
           QString::number(*free_gb, 'g', QLocale::FloatingPointShortest) +
           QStringLiteral("GB free memory)");
}

void ScoutWorkerNodeWidget::bind_nodes(const QList<CloudNodePtr>& node_list,
                                       const std::optional<QString>& extension_name) {
    if (combo_guard_.isNull()) {
        logger.warning(QStringLiteral(
            "worker_node_combo: its underlying native object is deleted. Please make sure "
            "that threads and events are handled correctly."));
        return;
    }
    QComboBox* combo = combo_guard_.data();
    const bool was_blocked = combo->blockSignals(true);
    // Unblocks and announces the refill however it ends; a failure then goes on to the caller.
    const auto finish = [this, combo = QPointer<QComboBox>(combo), was_blocked] {
        if (combo)
            combo->blockSignals(was_blocked);
        events->on_worker_node_changed();
    };
    try {
        refill_(*combo, node_list, extension_name);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void ScoutWorkerNodeWidget::refill_(QComboBox& combo, const QList<CloudNodePtr>& node_list,
                                    const std::optional<QString>& extension_name) {
    const CloudNodePtr previous = get_current_node();
    combo.clear();
    combo.addItem(icons.cloud_icon(), QStringLiteral("Please select"), PLEASE_SELECT);
    CloudNodePtr first;
    for (const CloudNodePtr& node : node_list) {
        if (!node)
            throw quorvancore::ValueError(QStringLiteral("The worker list holds an empty entry"));
        if (!node->ready())
            continue;
        combo.addItem(icons.cloud_icon(), node_text(*node), QVariant::fromValue(node));
        if (extension_name && !extension_name->isEmpty() &&
            !name_has_extension(*node, *extension_name))
            continue;
        if (!first)
            first = node;
    }
    if (previous)
        _set_current_node(previous->uuid().toString(QUuid::WithoutBraces));
    else if (_constant_node_uuid && !_constant_node_uuid->isEmpty())
        _set_current_node(*_constant_node_uuid);
    else if (first)
        _set_current_node(first->uuid().toString(QUuid::WithoutBraces));
}

CloudNodePtr ScoutWorkerNodeWidget::get_current_node() const {
    if (combo_guard_.isNull())
        return nullptr;
    const QVariant data = combo_guard_->currentData();
    if (!data.canConvert<CloudNodePtr>() || data.metaType() != QMetaType::fromType<CloudNodePtr>())
        return nullptr;
    return data.value<CloudNodePtr>();
}

void ScoutWorkerNodeWidget::_set_current_node(const QString& node_uuid) {
    QComboBox* combo = ui->worker_node_combo;
    // No early stop: with duplicate uuids the last entry wins.
    for (int i = 0; i < combo->count(); ++i) {
        const QVariant data = combo->itemData(i);
        if (data.metaType() != QMetaType::fromType<CloudNodePtr>())
            continue;
        const CloudNodePtr node = data.value<CloudNodePtr>();
        if (node && same_uuid(*node, node_uuid))
            combo->setCurrentIndex(i);
    }
}

void ScoutWorkerNodeWidget::_on_selected_cloud_node_changed() {
    const QVariant data = ui->worker_node_combo->currentData();
    if (data.metaType() == QMetaType::fromType<QString>() && data.toString() == PLEASE_SELECT)
        return;
    events->on_worker_node_changed();
}

void ScoutWorkerNodeWidget::_on_cloud_worker_help_button() {
    alert_box->information(
        ui->cloud_worker_help_button->toolTip(),
        {.title = QStringLiteral("What is a Worker?"),
         .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
}

// ---------------------------------------------------------------------------------------------

ScoutWorkerNodeMgr::ScoutWorkerNodeMgr(ScoutWorkerNodeWidget* wn_widget_, CloudRegionPtr region_,
                                       DefinedConnectionPtr conn_, Explore2TaskPtr explore2_task_,
                                       std::optional<QString> node_uuid_)
    : wn_widget(wn_widget_), region(std::move(region_)), conn(std::move(conn_)),
      explore2_task(std::move(explore2_task_)), node_uuid(std::move(node_uuid_)),
      cloud_fleet_mgr(CloudAppManagerFactory::get_singleton()),
      context_(std::make_unique<QObject>()) {
    if (!wn_widget_)
        throw quorvancore::ValueError(QStringLiteral("The worker strip is missing"));
    if (!region)
        throw quorvancore::ValueError(QStringLiteral("The source has no region"));
    if (!conn)
        throw quorvancore::ValueError(QStringLiteral("The source has no connection"));
    // Whichever region changed, this source reloads its own region's workers.
    nodes_changed_connection_ = cloud_fleet_mgr.events->connect_cloud_nodes_changed(
        context_.get(), [this](const quorvancore::CloudRegionPtr&) { load_nodes_(); });
    set_header_icon_desc();
}

ScoutWorkerNodeMgr::~ScoutWorkerNodeMgr() {
    un_register_events();
}

void ScoutWorkerNodeMgr::un_register_events() {
    CloudAppManagerEvents::disconnect_connection(nodes_changed_connection_);
    nodes_changed_connection_ = {};
}

void ScoutWorkerNodeMgr::set_header_icon_desc() {
    if (!wn_widget)
        return;
    wn_widget->conn_desc_label->setText(conn->friendly_desc());
    wn_widget->conn_icon_label->setText(QString());
    if (const std::optional<quorvancore::QVNConn> kind = conn->conn_type()) {
        const QPixmap pixmap(quorvancore::QVNConnIcons::get_icon_path(*kind));
        wn_widget->conn_icon_label->setPixmap(
            pixmap.isNull() ? pixmap
                            : pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

void ScoutWorkerNodeMgr::initialize() {
    if (node_uuid && !node_uuid->isEmpty() && wn_widget)
        wn_widget->set_constant_node(*node_uuid);
    load_nodes_();
}

std::optional<QString> ScoutWorkerNodeMgr::extension_name_for_strip_() const {
    const std::optional<quorvancore::QVNConn> kind = conn->conn_type();
    if (region->is_k8s() && kind && kind->is_extension())
        return kind->extension_name();
    return std::nullopt;
}

void ScoutWorkerNodeMgr::load_nodes_() {
    node_list = CloudAppManager::cloud_manager().get_node_list(region);
    if (wn_widget)
        wn_widget->bind_nodes(*node_list, extension_name_for_strip_());
}

bool ScoutWorkerNodeMgr::_has_active_and_correct_node() const {
    if (!node_list || node_list->isEmpty())
        return false;
    const std::optional<quorvancore::QVNConn> kind = conn->conn_type();
    const bool needs_extension = region->is_k8s() && kind && kind->is_extension();
    for (const CloudNodePtr& node : *node_list) {
        if (!node || !node->is_active())
            continue;
        if (!needs_extension || name_has_extension(*node, kind->extension_name()))
            return true;
    }
    return false;
}

void ScoutWorkerNodeMgr::on_display() {
    if (_has_active_and_correct_node())
        return;
    const std::optional<quorvancore::QVNConn> kind = conn->conn_type();
    const QString display_name = kind ? quorvancore::QVNConnNames::get_name(*kind) : QString();
    load_nodes_();
    LaunchWithDialogOptions options;
    if (kind && kind->is_extension()) {
        options.subtitle = QStringLiteral("You need to be online with ") + display_name +
                           QStringLiteral(" capability to connect");
        options.extension_requested = kind->extension_name();
    } else {
        options.subtitle = QStringLiteral("You need to be online to connect to ") + display_name;
    }
    cloud_fleet_mgr.launch_with_dialog(region, options);
}

CloudNodePtr ScoutWorkerNodeMgr::get_current_node() const {
    return wn_widget ? wn_widget->get_current_node() : nullptr;
}

} // namespace quorvan::scout
