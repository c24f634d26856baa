// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_panel.h"

#include "cloud/cloud_fleet_mgr.h"
#include "cloud/fleet_jobs.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_dialogs.h"
#include "scout/scout_conn_mgr_factory.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_region_home_page.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/util.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include "ui_form_scout_panel.h"

#include <QDesktopServices>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>

namespace quorvan::scout {

using quorvancore::OPResult;
using quorvancore::TimedLocker;

// ---------------------------------------------------------------------------------------------
// Jobs

DeleteConnMgrThread::DeleteConnMgrThread(QObject* parent, ScoutConnMgrPtr conn_mgr,
                                         const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), conn_mgr_(std::move(conn_mgr)) {}

void DeleteConnMgrThread::_run() {
    conn_mgr_->delete_();
}

GetDefinedConnListThread::GetDefinedConnListThread(QObject* parent, CloudRegionPtr region_,
                                                   ScoutTree scout_tree_type_,
                                                   const GetDefinedConnListThreadOptions& options)
    : QVNThread(parent, options.success_msg, options.error_msg), region(std::move(region_)),
      scout_tree_type(scout_tree_type_), can_write(options.can_write),
      allowed_node_instance_ids(options.allowed_node_instance_ids) {}

namespace {

std::optional<DefinedConnectionType> kind_of(ScoutTree section) {
    switch (section) {
    case ScoutTree::DATA_CONNECTION:
        return DefinedConnectionType::DATA_CONNECTION;
    case ScoutTree::WN_FILE:
        return DefinedConnectionType::WN_FILE;
    case ScoutTree::MODEL:
        return DefinedConnectionType::MODEL;
    case ScoutTree::APP:
        return DefinedConnectionType::APP;
    case ScoutTree::WORKFLOW:
        return DefinedConnectionType::WORKFLOW;
    case ScoutTree::EXPERIMENT:
        return DefinedConnectionType::EXPERIMENT;
    case ScoutTree::OBSERVABILITY:
        return DefinedConnectionType::OBSERVABILITY;
    default:
        return std::nullopt;
    }
}

QString region_text(const CloudRegionPtr& region) {
    return region ? region->to_text() : QStringLiteral("None");
}

QString region_name(const CloudRegionPtr& region) {
    return region ? region->name() : QStringLiteral("None");
}

} // namespace

void GetDefinedConnListThread::_run() {
    try {
        DefinedConnectionProviderPtr provider =
            DefinedConnectionProviderFactory::get_defined_conn_provider(region);
        const std::optional<DefinedConnectionType> kind = kind_of(scout_tree_type);
        if (!kind)
            return;
        QList<DefinedConnectionPtr> listed = provider->get_conn_list(*kind);
        if (scout_tree_type == ScoutTree::DATA_CONNECTION && can_write) {
            for (const DefinedConnectionPtr& conn : listed)
                if (conn->can_write())
                    conn_list_ << conn;
        } else if (scout_tree_type == ScoutTree::WN_FILE && allowed_node_instance_ids &&
                   !allowed_node_instance_ids->isEmpty()) {
            for (const DefinedConnectionPtr& conn : listed) {
                const std::optional<QString> id = conn->node_instance_id();
                if (!id || allowed_node_instance_ids->contains(*id))
                    conn_list_ << conn;
            }
        } else {
            conn_list_ = listed;
        }
    } catch (...) {
        conn_list_.clear();
        const QString msg =
            QStringLiteral("Couldn't get defined connections for region : ") + region_text(region);
        logger().error(msg, {.exc_info = true});
        set_op_result(OPResult::error(msg, {.exc_info = true}));
    }
}

CreateNewDefinedConnThread::CreateNewDefinedConnThread(QObject* parent, CloudRegionPtr region_,
                                                       QString conn_name_,
                                                       ConnConfPtr conn_conf_to_create,
                                                       const SavedConnWriteOptions& options)
    : QVNThread(parent, options.success_msg, options.error_msg), region(std::move(region_)),
      conn_name(std::move(conn_name_)), tree_path(options.tree_path), can_write(options.can_write),
      conn_conf_to_create_(std::move(conn_conf_to_create)) {}

void CreateNewDefinedConnThread::_run() {
    try {
        auto [result, uuid] =
            DefinedConnectionProviderFactory::get_defined_conn_provider(region)->create(
                {.name = conn_name,
                 .conn_conf = conn_conf_to_create_,
                 .tree_path = tree_path,
                 .can_write = can_write});
        if (result.success())
            created_conn_uuid_ = uuid;
        set_op_result(result);
    } catch (...) {
        // The text names the region only: the settings carry secrets.
        const QString msg =
            QStringLiteral("Couldn't create connection for region : ") + region_name(region);
        logger().error(msg, {.exc_info = true});
        set_op_result(OPResult::error(msg, {.exc_info = true}));
    }
}

UpdateDefinedConnThread::UpdateDefinedConnThread(QObject* parent, CloudRegionPtr region_,
                                                 QString conn_uuid_, QString conn_name_,
                                                 ConnConfPtr conn_conf_to_create,
                                                 const SavedConnWriteOptions& options)
    : QVNThread(parent, options.success_msg, options.error_msg), region(std::move(region_)),
      conn_uuid(std::move(conn_uuid_)), conn_name(std::move(conn_name_)),
      tree_path(options.tree_path), can_write(options.can_write),
      conn_conf_to_create_(std::move(conn_conf_to_create)) {}

void UpdateDefinedConnThread::_run() {
    try {
        set_op_result(DefinedConnectionProviderFactory::get_defined_conn_provider(region)->update(
            {.conn_uuid = conn_uuid,
             .name = conn_name,
             .conn_conf = conn_conf_to_create_,
             .tree_path = tree_path,
             .can_write = can_write}));
    } catch (...) {
        const QString msg =
            QStringLiteral("Couldn't update connection for region : ") + region_name(region);
        logger().error(msg, {.exc_info = true});
        set_op_result(OPResult::error(msg, {.exc_info = true}));
    }
}

GetEditableDefinedConnThread::GetEditableDefinedConnThread(QObject* parent, CloudRegionPtr region_,
                                                           QString conn_uuid_, bool edit_mode_,
                                                           const QString& success_msg,
                                                           const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region(std::move(region_)),
      conn_uuid(std::move(conn_uuid_)), edit_mode(edit_mode_) {}

void GetEditableDefinedConnThread::_run() {
    try {
        auto [result, conn] =
            DefinedConnectionProviderFactory::get_defined_conn_provider(region)->get_conn(
                conn_uuid);
        conn_ = std::move(conn);
        set_op_result(result);
    } catch (...) {
        // A load that raised is a failure of that connection, not an empty success.
        conn_.reset();
        const QString msg =
            QStringLiteral("Couldn't get defined connection for conn_uuid : ") + conn_uuid;
        logger().error(msg, {.exc_info = true});
        set_op_result(OPResult::error(msg, {.exc_info = true}));
    }
}

DeleteDefinedConnThread::DeleteDefinedConnThread(QObject* parent, CloudRegionPtr region_,
                                                 QString conn_uuid_, const QString& success_msg,
                                                 const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region(std::move(region_)),
      conn_uuid(std::move(conn_uuid_)) {}

void DeleteDefinedConnThread::_run() {
    try {
        set_op_result(
            DefinedConnectionProviderFactory::get_defined_conn_provider(region)->delete_conn(
                conn_uuid));
    } catch (...) {
        const QString msg =
            QStringLiteral("Couldn't get defined connection for conn_uuid : ") + conn_uuid;
        logger().error(msg, {.exc_info = true});
        set_op_result(OPResult::error(msg, {.exc_info = true}));
    }
}

// ---------------------------------------------------------------------------------------------
// View

ScoutPanel::ScoutPanel(QWidget* parent, Explore2TaskPtr explore2_task_)
    : QWidget(parent), app_status(app_status_glbl()), icons(icons_glbl()),
      explore2_task(std::move(explore2_task_)), ui(std::make_unique<Ui::Form_scout_panel>()) {
    ui->setupUi(this);
    _create_widgets();
    _prepare_ui();
    _create_event_handlers();
    update_conn_divider_style();
}

ScoutPanel::~ScoutPanel() = default;

void ScoutPanel::_create_widgets() {
    conn_tree_widget = new ScoutConnTreeWidget(ui->conn_tree_container);
    ui->conn_tree_container_vl->addWidget(conn_tree_widget);
}

void ScoutPanel::_prepare_ui() {
    ui->conn_tree_container->setMinimumSize(LEFT_PANE_MIN_WIDTH, 0);
    set_conn_tree_visibility(explore2_task->initial_connections_visibility());
}

void ScoutPanel::_create_event_handlers() {
    connect(ui->conn_left_pane_controller_button, &QToolButton::clicked, this,
            &ScoutPanel::_on_conn_left_pane_controller_button_clicked);
    connect(ui->main_splitter, &QSplitter::splitterMoved, this, &ScoutPanel::_main_splitter_moved);
}

void ScoutPanel::_main_splitter_moved(int pos, int index) {
    Q_UNUSED(index)
    if (pos >= LEFT_PANE_MIN_WIDTH)
        current_left_width_ = pos;
}

void ScoutPanel::add_widget(QWidget* conn_widget) {
    ui->conn_container->addWidget(conn_widget);
}

void ScoutPanel::show_widget(QWidget* conn_widget) {
    ui->conn_container->setCurrentWidget(conn_widget);
}

void ScoutPanel::remove_widget(QWidget* conn_widget) {
    ui->conn_container->removeWidget(conn_widget);
}

void ScoutPanel::set_conn_tree_visibility(bool visible) {
    const int w = current_left_width_;
    ui->main_splitter->setSizes({w, width() - w});
    ui->conn_tree_container->setVisible(visible);
    update_conn_divider_style();
}

void ScoutPanel::_on_conn_left_pane_controller_button_clicked() {
    set_conn_tree_visibility(!ui->conn_tree_container->isVisible());
}

void ScoutPanel::update_conn_divider_style() {
    // isVisible() is false while the panel itself is not shown; the pane's own flag is what the
    // toggle changes, so a panel built before its window is shown is styled for what will show.
    const bool connections_visible = ui->conn_tree_container->isVisible() ||
                                     (!isVisible() && !ui->conn_tree_container->isHidden());
    if (connections_visible) {
        ui->conn_left_pane_controller_button->setToolTip(QStringLiteral("Hide Connections"));
        ui->conn_left_pane_controller_button->setIcon(icons.exp_conn_visible_icon());
    } else {
        ui->conn_left_pane_controller_button->setToolTip(QStringLiteral("Show Connections"));
        ui->conn_left_pane_controller_button->setIcon(icons.exp_conn_invisible_icon());
    }
    ui->main_splitter->setStyleSheet(
        app_status.is_dark_mode
            ? QStringLiteral("QSplitter#main_splitter::handle {background: rgb(40, 40, 40); "
                             "border: 0px;padding: 0px;}")
            : QStringLiteral("QSplitter#main_splitter::handle {background: rgb(212, 216, 221); "
                             "border: 0px;padding: 0px;}"));
}

// ---------------------------------------------------------------------------------------------
// Controller signals

void ScoutPanelMgrEvents::connect_ok(QObject* context,
                                     std::function<void(const Explore2ResultPtr&)> handler) {
    connect(this, &ScoutPanelMgrEvents::_on_ok, context, std::move(handler));
}

void ScoutPanelMgrEvents::connect_cancel(QObject* context, std::function<void()> handler) {
    connect(this, &ScoutPanelMgrEvents::_on_cancel, context, std::move(handler));
}

void ScoutPanelMgrEvents::connect_current_connection_mgr_changed(QObject* context,
                                                                 std::function<void()> handler) {
    connect(this, &ScoutPanelMgrEvents::_on_current_connection_mgr_changed, context,
            std::move(handler));
}

void ScoutPanelMgrEvents::connect_new_connection_request(
    QObject* context, std::function<void(const CloudRegionPtr&)> handler) {
    connect(this, &ScoutPanelMgrEvents::_on_new_connection_request, context, std::move(handler));
}

// ---------------------------------------------------------------------------------------------
// Controller: lifecycle

log_manager::Logger& ScoutPanelMgr::logger() {
    return log_manager::get_logger(log_manager::Log::EXPLORE);
}

Notifier& ScoutPanelMgr::notifier() {
    return notifier_glbl();
}

EventHub& ScoutPanelMgr::signals_() {
    return *app_status_glbl().signals_;
}

ScoutPanelMgr::ScoutPanelMgr(ScoutPanel* scout_panel_, Explore2TaskPtr explore2_task_)
    : scout_panel(scout_panel_), explore2_task(std::move(explore2_task_)),
      alert_box(std::make_unique<AlertBox>(scout_panel_)),
      cloud_fleet_mgr(CloudAppManagerFactory::get_singleton()),
      thread_manager(std::make_unique<ThreadManager>()), context_(std::make_unique<QObject>()) {
    conn_tree_widget_mgr =
        std::make_unique<ScoutConnTreeWidgetMgr>(scout_panel_->conn_tree_widget, explore2_task);
    _register_events();
    _set_local_conn_group();
    events = std::make_unique<ScoutPanelMgrEvents>();
}

ScoutPanelMgr::~ScoutPanelMgr() {
    // No callback, tree click or worker-service signal may reach a controller that is gone.
    thread_manager->disconnect();
    _un_register_events();
    for (const ScoutConnMgrPtr& conn_mgr : get_conn_mgr_list()) {
        if (deleting_.contains(conn_mgr.get()))
            continue;
        try {
            // The releases must not wait here; the result handed out keeps what it refers to.
            conn_mgr->delete_async();
        } catch (...) {
            logger().warning(QStringLiteral("Couldn't release ") + conn_mgr->to_text(),
                             {.exc_info = true});
        }
    }
}

void ScoutPanelMgr::initialize(bool inside_a_dialog) {
    if (inside_a_dialog)
        _refresh_connections_all();
    _initialize_current_conn_mgr();
}

void ScoutPanelMgr::_register_events() {
    tree_click_connection_ = scout_panel->conn_tree_widget->events->connect_conn_tree_item_clicked(
        context_.get(),
        [this](const ExploreConnTreeElementPtr& element) { _on_conn_tree_item_clicked(element); });
    nodes_changed_connection_ = cloud_fleet_mgr.events->connect_cloud_nodes_changed(
        context_.get(), [this](const CloudRegionPtr& region) { _on_cloud_nodes_changed(region); });
    regions_changed_connection_ = cloud_fleet_mgr.events->connect_regions_changed(
        context_.get(), [this]() { _on_regions_changed(); });
}

void ScoutPanelMgr::_un_register_events() {
    if (scout_panel)
        scout_panel->conn_tree_widget->events->disconnect_conn_tree_item_clicked(
            tree_click_connection_);
    else
        QObject::disconnect(tree_click_connection_);
    CloudAppManagerEvents::disconnect_connection(nodes_changed_connection_);
    CloudAppManagerEvents::disconnect_connection(regions_changed_connection_);
}

void ScoutPanelMgr::delete_() {
    _un_register_events();
    for (const ScoutConnMgrPtr& conn_mgr : get_conn_mgr_list())
        _remove_conn_mgr(conn_mgr);
}

ScoutConnMgrPtr ScoutPanelMgr::get_current_conn_mgr() {
    TimedLocker lock(_current_conn_mgr_lock);
    return _current_conn_mgr;
}

void ScoutPanelMgr::_on_connection_ok(ScoutConnMgr* conn_mgr) {
    events->on_ok(conn_mgr->explore2_result);
}

void ScoutPanelMgr::_on_connection_cancel(ScoutConnMgr* conn_mgr) {
    const ScoutTree section = conn_mgr->scout_tree_type;
    ScoutConnMgrPtr held;
    for (const ScoutConnMgrPtr& m : get_conn_mgr_list())
        if (m.get() == conn_mgr)
            held = m;
    _remove_conn_mgr(held);
    _refresh_connections(section);
    events->on_cancel();
}

void ScoutPanelMgr::_on_new_connection_request(const CloudRegionPtr& region) {
    events->on_new_connection_request(region);
}

void ScoutPanelMgr::end_displaying_() {
    try {
        TimedLocker lock(_current_conn_mgr_lock);
        _current_conn_mgr_is_displaying = false;
    } catch (const quorvancore::TimeoutError&) {
        _current_conn_mgr_is_displaying = false;
        logger().warning(QStringLiteral("Cleared the displaying flag without its lock"));
    }
}

void ScoutPanelMgr::on_reload() {
    {
        TimedLocker lock(_current_conn_mgr_lock);
        if (_current_conn_mgr_is_displaying) {
            logger().error(QStringLiteral("Current conn manager is displaying?"));
            return;
        }
        _current_conn_mgr_is_displaying = true;
    }
    try {
        if (_current_conn_mgr)
            _current_conn_mgr->refresh();
    } catch (...) {
        end_displaying_();
        throw;
    }
    end_displaying_();
    _refresh_connections_all();
    for (const ScoutDefinedConnectionGroupPtr& group : get_conn_group_list()) {
        if (group->region->cloud() == QLatin1String("local"))
            continue;
        cloud_fleet_mgr.refresh_nodes_async(group->region);
    }
}

void ScoutPanelMgr::on_new_folder() {
    auto current = std::dynamic_pointer_cast<ScoutObjectStorageConnMgr>(get_current_conn_mgr());
    if (current)
        current->on_new_folder();
    else
        notifier().show_status_bar(QStringLiteral("Wrong current connection manager"));
}

void ScoutPanelMgr::on_nav_tree_item_delete_request() {
    auto current = std::dynamic_pointer_cast<ScoutObjectStorageConnMgr>(get_current_conn_mgr());
    if (current)
        current->on_nav_tree_item_delete_request();
    else
        notifier().show_status_bar(QStringLiteral("Wrong current connection manager"));
}

// ---------------------------------------------------------------------------------------------
// Controller: worker binding

void ScoutPanelMgr::_start_get_next_ready_node_thread(const DefinedConnectionPtr& defined_conn) {
    thread_manager->start(
        std::make_unique<GetNextReadyNodeThread>(scout_panel.data(), defined_conn),
        [this](GetNextReadyNodeThread& job) { _start_get_next_ready_node_thread_finished(job); });
}

void ScoutPanelMgr::_start_get_next_ready_node_thread_finished(GetNextReadyNodeThread& job) {
    if (!job.success()) {
        notifier().notify_thread_result(&job, {.force_status_bar = true});
        return;
    }
    const DefinedConnectionPtr defined_conn = job.defined_conn();
    const CloudNodePtr node = job.node();
    if (!node) {
        alert_box->error(
            QStringLiteral("A Worker is required to open this connection. \nPlease start a new "
                           "Worker in ") +
            (defined_conn->region() ? defined_conn->region()->long_name()
                                    : QStringLiteral("None")) +
            QStringLiteral(" region."));
        return;
    }
    _change_current_conn_mgr(_create_conn_mgr(defined_conn, node));
}

QList<CloudNodePtr> ScoutPanelMgr::node_list_(const CloudRegionPtr& region) {
    return cloud_fleet_mgr.get_node_list(region);
}

QList<CloudRegionPtr> ScoutPanelMgr::region_list_() {
    return cloud_fleet_mgr.get_region_list();
}

void ScoutPanelMgr::_on_cloud_nodes_changed(const CloudRegionPtr& region) {
    logger().debug(QStringLiteral("Cloud Nodes changed on region: ") + region_name(region) +
                   QStringLiteral(" explore mode: ") + name(explore2_task->mode));
    _remove_conn_mgrs_if_node_is_about_to_stop(region);
    _refresh_connections(ScoutTree::WN_FILE);
}

void ScoutPanelMgr::_remove_conn_mgrs_if_node_is_about_to_stop(const CloudRegionPtr& region) {
    if (!region)
        return;
    const QList<CloudNodePtr> nodes = node_list_(region);
    for (const ScoutConnMgrPtr& conn_mgr : get_conn_mgr_list()) {
        if (!conn_mgr->region || conn_mgr->region->hash_key() != region->hash_key() ||
            !conn_mgr->node)
            continue;
        CloudNodePtr found;
        for (const CloudNodePtr& node : nodes) {
            if (node->uuid() == conn_mgr->node->uuid()) {
                found = node;
                break;
            }
        }
        if (!found || found->is_inactive()) {
            logger().debug(QStringLiteral("Removing conn_mgr : ") + conn_mgr->conn->name() +
                           QStringLiteral(". Node is none or about to stop."));
            _remove_conn_mgr(conn_mgr);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Controller: opened sources

QList<ScoutConnMgrPtr> ScoutPanelMgr::get_conn_mgr_list() {
    TimedLocker lock(_conn_mgrs_map_lock);
    QList<ScoutConnMgrPtr> out;
    for (const auto& [uuid, conn_mgr] : _conn_mgrs_map)
        out << conn_mgr;
    return out;
}

ScoutConnMgrPtr ScoutPanelMgr::_get_conn_mgr(const QString& conn_uuid) {
    TimedLocker lock(_conn_mgrs_map_lock);
    for (const auto& [uuid, conn_mgr] : _conn_mgrs_map)
        if (uuid == conn_uuid)
            return conn_mgr;
    return nullptr;
}

bool ScoutPanelMgr::is_being_deleted(const ScoutConnMgr* conn_mgr) const {
    return deleting_.contains(conn_mgr);
}

void ScoutPanelMgr::_update_conn_mgr_list(const ScoutConnMgrPtr& conn_mgr) {
    ScoutConnMgrPtr earlier;
    {
        TimedLocker lock(_conn_mgrs_map_lock);
        bool replaced = false;
        for (auto& entry : _conn_mgrs_map) {
            if (entry.first == conn_mgr->uuid) {
                if (entry.second != conn_mgr)
                    earlier = entry.second;
                entry.second = conn_mgr;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            _conn_mgrs_map.append({conn_mgr->uuid, conn_mgr});
    }
    // A manager replaced under its uuid would otherwise keep its page and worker for good.
    if (earlier && !deleting_.contains(earlier.get())) {
        {
            TimedLocker lock(_current_conn_mgr_lock);
            if (_current_conn_mgr == earlier)
                _current_conn_mgr = nullptr;
        }
        earlier->hide();
        _start_delete_conn_mgr_thread(earlier);
    }
}

void ScoutPanelMgr::_remove_conn_mgr_from_list(const QString& uuid) {
    TimedLocker lock(_conn_mgrs_map_lock);
    for (qsizetype i = 0; i < _conn_mgrs_map.size(); ++i) {
        if (_conn_mgrs_map[i].first == uuid) {
            _conn_mgrs_map.removeAt(i);
            return;
        }
    }
}

void ScoutPanelMgr::drop_conn_mgr_entry_(const ScoutConnMgr* conn_mgr) {
    TimedLocker lock(_conn_mgrs_map_lock);
    for (qsizetype i = 0; i < _conn_mgrs_map.size(); ++i) {
        if (_conn_mgrs_map[i].second.get() == conn_mgr) {
            _conn_mgrs_map.removeAt(i);
            return;
        }
    }
}

void ScoutPanelMgr::_remove_conn_mgr_by_uuid(const QString& conn_uuid) {
    if (ScoutConnMgrPtr conn_mgr = _get_conn_mgr(conn_uuid))
        _remove_conn_mgr(conn_mgr);
}

void ScoutPanelMgr::_remove_conn_mgr(const ScoutConnMgrPtr& conn_mgr) {
    if (!conn_mgr || deleting_.contains(conn_mgr.get()))
        return;
    const ScoutConnMgrPtr current = get_current_conn_mgr();
    if (current && current->uuid == conn_mgr->uuid) {
        TimedLocker lock(_current_conn_mgr_lock);
        _current_conn_mgr = nullptr;
    }
    conn_mgr->hide();
    _start_delete_conn_mgr_thread(conn_mgr);
    _show_default_connection_mgr();
}

void ScoutPanelMgr::_start_delete_conn_mgr_thread(const ScoutConnMgrPtr& conn_mgr) {
    logger().debug(QStringLiteral("Starting DeleteConnMgrThread for ") + conn_mgr->to_text());
    deleting_.insert(conn_mgr.get());
    thread_manager->start(
        std::make_unique<DeleteConnMgrThread>(scout_panel.data(), conn_mgr),
        [this](DeleteConnMgrThread& job) { _delete_conn_mgr_thread_finished(job); });
}

void ScoutPanelMgr::_delete_conn_mgr_thread_finished(DeleteConnMgrThread& job) {
    const ScoutConnMgrPtr& conn_mgr = job.conn_mgr();
    deleting_.remove(conn_mgr.get());
    const bool still_registered = _get_conn_mgr(conn_mgr->uuid) == conn_mgr;
    if (job.success() || !still_registered) {
        // A manager another one replaced cannot be reached again: its page goes either way.
        if (scout_panel && conn_mgr->conn_widget)
            scout_panel->remove_widget(conn_mgr->conn_widget);
        drop_conn_mgr_entry_(conn_mgr.get());
    }
    if (!job.success())
        notifier().notify_thread_result(&job, {.force_status_bar = true});
}

void ScoutPanelMgr::_start_creating_conn_mgr(const QString& conn_uuid) {
    const DefinedConnectionPtr defined_conn = _get_defined_conn(conn_uuid);
    if (!defined_conn) {
        logger().warning(QStringLiteral("Defined Conn uuid: ") + conn_uuid +
                         QStringLiteral(" not found"));
        return;
    }
    if (defined_conn->is_worker_node()) {
        _start_get_next_ready_node_thread(defined_conn);
        return;
    }
    _change_current_conn_mgr(_create_conn_mgr(defined_conn, nullptr));
}

ScoutConnMgrPtr ScoutPanelMgr::_create_conn_mgr(const DefinedConnectionPtr& defined_conn,
                                                const CloudNodePtr& node) {
    ScoutConnMgrPtr conn_mgr = ScoutConnMgrFactory::create(
        defined_conn, scout_panel->ui->conn_container, explore2_task, node);
    _update_conn_mgr_list(conn_mgr);
    conn_mgr->events->connect_connection_ok(context_.get(),
                                            [this](ScoutConnMgr* m) { _on_connection_ok(m); });
    conn_mgr->events->connect_connection_cancel(
        context_.get(), [this](ScoutConnMgr* m) { _on_connection_cancel(m); });
    scout_panel->add_widget(conn_mgr->conn_widget);
    return conn_mgr;
}

// ---------------------------------------------------------------------------------------------
// Controller: switching

void ScoutPanelMgr::_change_connection(const QString& uuid) {
    const ScoutConnMgrPtr conn_mgr = _get_conn_mgr(uuid);
    // One whose delete job runs is gone for the user: the connection opens afresh.
    if (conn_mgr && !deleting_.contains(conn_mgr.get()))
        _change_current_conn_mgr(conn_mgr);
    else
        _start_creating_conn_mgr(uuid);
}

void ScoutPanelMgr::_set_current_conn_mgr(const ScoutConnMgrPtr& conn_mgr) {
    TimedLocker lock(_current_conn_mgr_lock);
    _current_conn_mgr = conn_mgr;
}

void ScoutPanelMgr::_change_current_conn_mgr(const ScoutConnMgrPtr& next_conn_mgr) {
    if (!next_conn_mgr || deleting_.contains(next_conn_mgr.get()))
        return;
    ScoutConnMgrPtr shown;
    {
        // Checked before the current source changes, so a refused switch changes nothing.
        TimedLocker lock(_current_conn_mgr_lock);
        if (_current_conn_mgr_is_displaying) {
            logger().error(QStringLiteral("There is connection manager already displaying?"));
            return;
        }
        _current_conn_mgr = next_conn_mgr;
        _current_conn_mgr_is_displaying = true;
        shown = _current_conn_mgr;
    }
    try {
        if (scout_panel && shown->conn_widget)
            scout_panel->show_widget(shown->conn_widget);
        shown->on_display();
    } catch (...) {
        end_displaying_();
        throw;
    }
    end_displaying_();
    events->on_current_connection_mgr_changed();
    mark_current_conn_as_selected();
}

void ScoutPanelMgr::_initialize_current_conn_mgr() {
    bool none = false;
    {
        TimedLocker lock(_current_conn_mgr_lock);
        none = !_current_conn_mgr;
    }
    if (none)
        _show_default_connection_mgr();
}

DefinedConnectionPtr ScoutPanelMgr::_default_connection() {
    for (const ScoutDefinedConnectionGroupPtr& group : get_conn_group_list()) {
        if (!std::dynamic_pointer_cast<quorvancore::LocalRegion>(group->region))
            continue;
        if (DefinedConnectionPtr conn = group->default_conn())
            return conn;
    }
    return nullptr;
}

void ScoutPanelMgr::_show_default_connection_mgr() {
    if (const DefinedConnectionPtr conn = _default_connection())
        _change_connection(conn->uuid());
}

void ScoutPanelMgr::mark_current_conn_as_selected() {
    const ScoutConnMgrPtr current = get_current_conn_mgr();
    if (current && scout_panel)
        scout_panel->conn_tree_widget->mark_as_selected(current->uuid);
}

// ---------------------------------------------------------------------------------------------
// Controller: saved-connection groups

QList<ScoutDefinedConnectionGroupPtr> ScoutPanelMgr::get_conn_group_list() {
    TimedLocker lock(_conn_groups_map_lock);
    QList<ScoutDefinedConnectionGroupPtr> out;
    for (const auto& [key, group] : _conn_groups_map)
        out << group;
    return out;
}

ScoutDefinedConnectionGroupPtr
ScoutPanelMgr::_update_conn_group(const CloudRegionPtr& region,
                                  const QList<DefinedConnectionPtr>& conn_list,
                                  ScoutTree scout_tree_type, bool show_in_a_branch) {
    if (!region)
        throw quorvancore::TypeError(QStringLiteral("A connection group needs its region"));
    TimedLocker lock(_conn_groups_map_lock);
    for (auto& [key, group] : _conn_groups_map) {
        if (key == region->hash_key()) {
            group->update_connections(conn_list, scout_tree_type);
            return group;
        }
    }
    auto group = std::make_shared<ScoutDefinedConnectionGroup>(region, show_in_a_branch);
    group->update_connections(conn_list, scout_tree_type);
    _conn_groups_map.append({region->hash_key(), group});
    return group;
}

void ScoutPanelMgr::_remove_conn_group(const QString& conn_group_key) {
    TimedLocker lock(_conn_groups_map_lock);
    for (qsizetype i = 0; i < _conn_groups_map.size(); ++i) {
        if (_conn_groups_map[i].first == conn_group_key) {
            _conn_groups_map.removeAt(i);
            return;
        }
    }
}

ScoutDefinedConnectionGroupPtr ScoutPanelMgr::_find_conn_group(const CloudRegionPtr& region) {
    if (!region)
        return nullptr;
    // Read without the lock, as every write of the map runs on this thread too.
    for (const auto& [key, group] : _conn_groups_map)
        if (key == region->hash_key())
            return group;
    return nullptr;
}

DefinedConnectionPtr ScoutPanelMgr::_get_defined_conn(const QString& conn_uuid) {
    for (const ScoutDefinedConnectionGroupPtr& group : get_conn_group_list())
        for (const DefinedConnectionPtr& conn : group->conn_list())
            if (conn->uuid() == conn_uuid)
                return conn;
    return nullptr;
}

void ScoutPanelMgr::_set_local_conn_group() {
    const CloudRegionPtr local = quorvancore::CloudRegions::get_local_region();
    if (!explore2_task->region_allowed(*local))
        return;
    quorvancore::DefinedConnectionInit init;
    init.uuid = QStringLiteral("LOCAL_FILES");
    init.name = QStringLiteral("Local Files");
    init.can_write = true;
    init.region = local;
    init.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>();
    init.conn_type = quorvancore::QVNConn::LOCAL_FILE;
    _update_conn_group(local, {std::make_shared<quorvancore::LocalFileConnection>(init)},
                       ScoutTree::LOCAL_FILE, false);
    _refresh_conn_tree();
}

void ScoutPanelMgr::_refresh_conn_tree() {
    conn_tree_widget_mgr->show(get_conn_group_list());
}

void ScoutPanelMgr::_refresh_connections(ScoutTree scout_tree_type) {
    for (const quorvancore::K8sRegionPtr& region : quorvancore::CloudRegions::get_k8s_regions())
        if (explore2_task->region_allowed(*region))
            _start_get_defined_conn_list_thread(region, scout_tree_type);
}

void ScoutPanelMgr::_refresh_connections_all() {
    for (ScoutTree section :
         {ScoutTree::WN_FILE, ScoutTree::MODEL, ScoutTree::APP, ScoutTree::DATA_CONNECTION,
          ScoutTree::WORKFLOW, ScoutTree::EXPERIMENT, ScoutTree::OBSERVABILITY})
        _refresh_connections(section);
    _refresh_conn_tree();
}

void ScoutPanelMgr::_on_regions_changed() {
    const QList<CloudRegionPtr> region_list = region_list_();
    for (const ScoutDefinedConnectionGroupPtr& group : get_conn_group_list()) {
        if (group->region->is_local())
            continue;
        bool found = false;
        for (const CloudRegionPtr& region : region_list)
            found = found || region->hash_key() == group->region->hash_key();
        if (!found)
            _remove_conn_group(group->hash_key());
    }
    _refresh_connections_all();
}

void ScoutPanelMgr::_start_get_defined_conn_list_thread(const CloudRegionPtr& region,
                                                        ScoutTree scout_tree_type) {
    thread_manager->start(
        std::make_unique<GetDefinedConnListThread>(
            scout_panel.data(), region, scout_tree_type,
            GetDefinedConnListThreadOptions{.can_write = explore2_task->can_write(),
                                            .allowed_node_instance_ids =
                                                explore2_task->allowed_node_instance_ids}),
        [this](GetDefinedConnListThread& job) { _get_defined_conn_list_thread_finished(job); });
}

void ScoutPanelMgr::_get_defined_conn_list_thread_finished(GetDefinedConnListThread& job) {
    if (!job.success()) {
        notifier().notify_thread_result(&job, {.force_status_bar = true});
        return;
    }
    scout_panel->set_conn_tree_visibility(true);
    const ScoutDefinedConnectionGroupPtr conn_group =
        _update_conn_group(job.region, job.conn_list(), job.scout_tree_type);
    _refresh_conn_tree();
    if (_newly_created_conn_uuid) {
        if (const DefinedConnectionPtr found = conn_group->find_conn(*_newly_created_conn_uuid)) {
            _newly_created_conn_uuid.reset();
            _change_connection(found->uuid());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Controller: saved-connection dialogs and jobs

namespace {

// The dialog of a kind of saved connection; none for a kind without one.
std::unique_ptr<ScoutConnDialogBase> conn_dialog_for(QWidget* parent,
                                                     quorvancore::QVNConn conn_type,
                                                     const ScoutConnDialogOptions& options) {
    if (conn_type == quorvancore::QVNConn::S3)
        return std::make_unique<ScoutS3ConnDialog>(parent, options);
    if (conn_type.is_relational())
        return std::make_unique<ScoutRelationalConnDialog>(parent, conn_type, options);
    return nullptr;
}

} // namespace

void ScoutPanelMgr::on_new_connection(quorvancore::QVNConn conn_type) {
    std::unique_ptr<ScoutConnDialogBase> dialog = conn_dialog_for(
        scout_panel.data(), conn_type, {.initial_region = conn_tree_widget_mgr->current_region()});
    if (!dialog) {
        logger().warning(QStringLiteral("New Connection for conn_type: ") + conn_type.name() +
                         QStringLiteral(" not implemented"));
        return;
    }
    if (!dialog->exec())
        return;
    const CloudRegionPtr region = dialog->get_selected_region();
    if (!region) {
        alert_box->error(QStringLiteral("Please select a Quorvan AI region"), {.user_error = true});
        return;
    }
    const QString name = dialog->get_conn_name();
    const ConnConfPtr settings = dialog->get_conn_conf();
    if (!settings)
        return;
    const std::optional<QString> path = dialog->get_tree_path();
    const bool can_write = !dialog->is_read_only();
    _start_create_new_defined_conn_thread(region, name, settings, path, can_write);
}

void ScoutPanelMgr::on_edit_connection(const CloudRegionPtr& region, const QString& conn_uuid) {
    _start_get_editable_defined_conn_thread(region, conn_uuid, true);
}

void ScoutPanelMgr::on_duplicate_connection(const CloudRegionPtr& region,
                                            const QString& conn_uuid) {
    _start_get_editable_defined_conn_thread(region, conn_uuid, false);
}

void ScoutPanelMgr::on_edit_current_connection() {
    if (const ScoutConnMgrPtr current = get_current_conn_mgr())
        on_edit_connection(current->region, current->uuid);
}

void ScoutPanelMgr::_start_get_editable_defined_conn_thread(const CloudRegionPtr& region,
                                                            const QString& conn_uuid,
                                                            bool edit_mode) {
    thread_manager->start(std::make_unique<GetEditableDefinedConnThread>(scout_panel.data(), region,
                                                                         conn_uuid, edit_mode),
                          [this](GetEditableDefinedConnThread& job) {
                              _get_editable_defined_conn_thread_finished(job);
                          });
}

void ScoutPanelMgr::_get_editable_defined_conn_thread_finished(GetEditableDefinedConnThread& job) {
    if (!job.success()) {
        notifier().notify_thread_result(&job, {.force_status_bar = true});
        return;
    }
    const DefinedConnectionPtr conn = job.conn();
    if (!conn || !conn->conn_conf()) {
        notifier().notify_thread_result(
            &job,
            {.force_status_bar = true, .intro_msg = QStringLiteral("Connection info is empty")});
        return;
    }
    const quorvancore::QVNConn conn_type = conn->conn_conf()->conn_type();
    std::unique_ptr<ScoutConnDialogBase> dialog = conn_dialog_for(
        scout_panel.data(), conn_type, {.initial_conn = conn, .edit_mode = job.edit_mode});
    if (!dialog) {
        logger().warning(QStringLiteral("Edit or duplicate Connection for conn_type: ") +
                         conn_type.name() + QStringLiteral(" not implemented"));
        return;
    }
    if (!dialog->exec())
        return;
    const ConnConfPtr settings = dialog->get_conn_conf();
    if (!settings)
        throw quorvancore::AssertionError(
            QStringLiteral("Editable defined conn: dialog returned empty conn conf"));
    const QString name = dialog->get_conn_name();
    const std::optional<QString> path = dialog->get_tree_path();
    const bool can_write = !dialog->is_read_only();
    if (job.edit_mode)
        _start_update_defined_conn_thread(job.region, conn->uuid(), name, settings, path,
                                          can_write);
    else
        _start_create_new_defined_conn_thread(job.region, name, settings, path, can_write);
}

void ScoutPanelMgr::_start_create_new_defined_conn_thread(const CloudRegionPtr& region,
                                                          const QString& conn_name,
                                                          const ConnConfPtr& conn_conf_to_create,
                                                          const std::optional<QString>& tree_path,
                                                          bool can_write) {
    thread_manager->start(
        std::make_unique<CreateNewDefinedConnThread>(
            scout_panel.data(), region, conn_name, conn_conf_to_create,
            SavedConnWriteOptions{.tree_path = tree_path,
                                  .can_write = can_write,
                                  .error_msg = QStringLiteral("Couldn't create new connection")}),
        [this](CreateNewDefinedConnThread& job) { _create_new_defined_conn_thread_finished(job); });
}

void ScoutPanelMgr::_create_new_defined_conn_thread_finished(CreateNewDefinedConnThread& job) {
    if (!job.success()) {
        notifier().notify_thread_result(&job);
        return;
    }
    logger().debug(QStringLiteral("conn_name : ") + job.conn_name +
                   QStringLiteral("  - CreateNewDefinedConnThread finished."));
    _newly_created_conn_uuid = job.created_conn_uuid();
    _refresh_connections(ScoutTree::DATA_CONNECTION);
}

void ScoutPanelMgr::_start_update_defined_conn_thread(const CloudRegionPtr& region,
                                                      const QString& conn_uuid,
                                                      const QString& conn_name,
                                                      const ConnConfPtr& conn_conf_to_create,
                                                      const std::optional<QString>& tree_path,
                                                      bool can_write) {
    thread_manager->start(
        std::make_unique<UpdateDefinedConnThread>(
            scout_panel.data(), region, conn_uuid, conn_name, conn_conf_to_create,
            SavedConnWriteOptions{.tree_path = tree_path,
                                  .can_write = can_write,
                                  .error_msg = QStringLiteral("Couldn't update connection")}),
        [this](UpdateDefinedConnThread& job) { _update_defined_conn_thread_finished(job); });
}

void ScoutPanelMgr::_update_defined_conn_thread_finished(UpdateDefinedConnThread& job) {
    if (!job.success()) {
        notifier().notify_thread_result(&job);
        return;
    }
    logger().debug(QStringLiteral("conn_name : ") + job.conn_name +
                   QStringLiteral("  - UpdateDefinedConnThread finished."));
    _remove_conn_mgr_by_uuid(job.conn_uuid);
    _refresh_connections(ScoutTree::DATA_CONNECTION);
}

void ScoutPanelMgr::on_delete_connection(const CloudRegionPtr& region, const QString& conn_uuid) {
    const DefinedConnectionPtr conn = _get_defined_conn(conn_uuid);
    if (!conn)
        throw quorvancore::AssertionError(QStringLiteral("No listed connection ") + conn_uuid);
    const std::optional<QMessageBox::StandardButton> reply =
        alert_box->question(QStringLiteral("Would you like to continue deleting connection \n") +
                                conn->friendly_desc() + QStringLiteral(" ?"),
                            {.title = QStringLiteral("Deleting Connection"),
                             .buttons = QMessageBox::Yes | QMessageBox::No,
                             .default_button = QMessageBox::No});
    if (reply == QMessageBox::Yes)
        _start_delete_defined_conn_thread(region, conn_uuid);
}

void ScoutPanelMgr::on_delete_current_connection() {
    if (const ScoutConnMgrPtr current = get_current_conn_mgr())
        on_delete_connection(current->region, current->uuid);
}

void ScoutPanelMgr::_start_delete_defined_conn_thread(const CloudRegionPtr& region,
                                                      const QString& conn_uuid) {
    thread_manager->start(
        std::make_unique<DeleteDefinedConnThread>(scout_panel.data(), region, conn_uuid),
        [this](DeleteDefinedConnThread& job) { _delete_defined_conn_thread_finished(job); });
}

void ScoutPanelMgr::_delete_defined_conn_thread_finished(DeleteDefinedConnThread& job) {
    if (!job.success()) {
        notifier().notify_thread_result(&job);
        return;
    }
    logger().debug(QStringLiteral("Connection with id : ") + job.conn_uuid +
                   QStringLiteral(" is deleted successfully"));
    _remove_conn_mgr_by_uuid(job.conn_uuid);
    _refresh_connections(ScoutTree::DATA_CONNECTION);
}

// ---------------------------------------------------------------------------------------------
// Controller: tree clicks, home pages and service pages

void ScoutPanelMgr::_on_conn_tree_item_clicked(const ExploreConnTreeElementPtr& tree_element) {
    if (!tree_element)
        return;
    if (tree_element->is_launch_new()) {
        mark_current_conn_as_selected();
        cloud_fleet_mgr.launch_with_dialog(tree_element->region);
    } else if (tree_element->is_standard_connection() || tree_element->is_worker_connection() ||
               tree_element->is_local_files_connection() || tree_element->is_external_service() ||
               tree_element->is_models() || tree_element->is_apps()) {
        _change_connection(tree_element->uuid);
    } else if (tree_element->is_region()) {
        if (ScoutRegionHomePageWidget* page = _get_or_create_region_home_page(tree_element->region))
            scout_panel->show_widget(page);
    }
}

ScoutRegionHomePageWidget* ScoutPanelMgr::_get_region_home_page(const CloudRegionPtr& region) {
    TimedLocker lock(_region_home_page_map_lock);
    for (const auto& [key, page] : _region_home_page_map)
        if (key == region->hash_key())
            return page.data();
    return nullptr;
}

ScoutRegionHomePageWidget*
ScoutPanelMgr::_get_or_create_region_home_page(const CloudRegionPtr& region) {
    if (ScoutRegionHomePageWidget* page = _get_region_home_page(region))
        return page;
    auto* page = new ScoutRegionHomePageWidget(scout_panel.data(), region, explore2_task);
    scout_panel->add_widget(page);
    page->events->connect_view_models(context_.get(),
                                      [this](const CloudRegionPtr& r) { _on_view_models(r); });
    page->events->connect_new_connection_request(
        context_.get(), [this](const CloudRegionPtr& r) { _on_new_connection_request(r); });
    TimedLocker lock(_region_home_page_map_lock);
    _region_home_page_map.append({region->hash_key(), page});
    return page;
}

void ScoutPanelMgr::_on_view_models(const CloudRegionPtr& region) {
    if (!std::dynamic_pointer_cast<quorvancore::K8sRegion>(region))
        throw quorvancore::AssertionError(QString());
    const ScoutDefinedConnectionGroupPtr group = _find_conn_group(region);
    if (!group)
        return;
    for (const DefinedConnectionPtr& conn : group->conn_list())
        if (conn->is_model_connection())
            _change_connection(conn->uuid());
}

void ScoutPanelMgr::_open_conn(const QString& conn_uuid, const QString& where) {
    const DefinedConnectionPtr conn = _get_defined_conn(conn_uuid);
    if (!conn) {
        logger().error(QStringLiteral("Could not get defined conn for ") + conn_uuid);
        return;
    }
    const auto region = std::dynamic_pointer_cast<quorvancore::K8sRegion>(conn->region());
    if (!region)
        throw quorvancore::AssertionError(QString());
    QString ext_svc_name;
    QString service_url;
    std::optional<QString> url_suffix;
    const auto service = std::dynamic_pointer_cast<quorvancore::ServiceConnection>(conn);
    if (std::dynamic_pointer_cast<quorvancore::WorkflowsConnection>(conn)) {
        ext_svc_name = QStringLiteral("airflow");
        service_url = service->url();
        if (!service_url.endsWith(QLatin1Char('/')))
            service_url += QLatin1Char('/');
        // The user name is a query value: encoded, it cannot add parameters or a fragment.
        url_suffix = QStringLiteral("home?search=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(region->username()));
    } else if (std::dynamic_pointer_cast<quorvancore::ExperimentConnection>(conn)) {
        ext_svc_name = QStringLiteral("mlflow");
        service_url = service->url();
    } else if (std::dynamic_pointer_cast<quorvancore::ObservabilityConnection>(conn)) {
        ext_svc_name = QStringLiteral("grafana");
        service_url = service->url();
    } else {
        throw quorvancore::NotImplementedError(QStringLiteral("Unsupported conn type: ") +
                                               QString::fromLatin1(typeid(*conn).name()));
    }
    if (where == QLatin1String("new_tab")) {
        signals_().on_open_ext_svc_web_page(
            ext_svc_name, conn->name(),
            {.k8s_region = region,
             .service_url = service_url,
             .url_suffix = url_suffix,
             .tool_tip = conn->name() + QStringLiteral(" service")});
        return;
    }
    if (where == QLatin1String("browser")) {
        const QUrl url(service_url + url_suffix.value_or(QString()), QUrl::StrictMode);
        const QUrl region_url(region->k8s_config() ? region->k8s_config()->host_url() : QString());
        const bool web =
            url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
        // The browser gets only a web address of the region's own host.
        if (!url.isValid() || !web || url.host().isEmpty() ||
            url.host().compare(region_url.host(), Qt::CaseInsensitive) != 0) {
            alert_box->error(QStringLiteral("The address of ") + conn->name() +
                                 QStringLiteral(" is not a web page of its region: ") +
                                 url.toDisplayString(),
                             {.user_error = true});
            return;
        }
        QDesktopServices::openUrl(url);
        return;
    }
    throw quorvancore::NotImplementedError(QStringLiteral("Don't know where to open service: ") +
                                           where);
}

void ScoutPanelMgr::open_conn_in_new_tab(const QString& conn_uuid) {
    _open_conn(conn_uuid, QStringLiteral("new_tab"));
}

void ScoutPanelMgr::open_conn_in_browser(const QString& conn_uuid) {
    _open_conn(conn_uuid, QStringLiteral("browser"));
}

} // namespace quorvan::scout
