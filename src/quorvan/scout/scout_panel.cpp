// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer panel's view and its controller: lifecycle, worker binding, opened sources and
// switching.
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
#include "scout/scout_conn_mgr_factory.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_region_home_page.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/util.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include "scout/ui_form_scout_panel.h"

#include <QDesktopServices>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>

namespace quorvan::scout {

using quorvancore::OPResult;
using quorvancore::TimedLocker;

namespace {

// Runs the explorer panel: the view sets the connection tree beside a stack of source pages, and
// the controller decides which source is opened, current or being released. _change_connection
// reuses an opened manager or creates one, after a job has found a node where the connection needs
// a worker; _change_current_conn_mgr then shows its page. Removal hides a manager, marks it in
// deleting_ and leaves the release to a job, whose callback clears up page and entry. One lock
// guards the list of managers, another the current one, and a displaying flag refuses a switch or
// reload during another.
QString region_name(const CloudRegionPtr& region) {
    return region ? region->name() : QStringLiteral("None");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// View

ScoutPanel::ScoutPanel(QWidget* parent, Explore2TaskPtr explore2_task_)
    : QWidget(parent), app_status(app_status_glbl()), icons(icons_glbl()),
      explore2_task(std::move(explore2_task_)), ui(std::make_unique<Ui::Form_scout_panel>()) {
    // The form comes first, since the steps after it use its containers, splitter and button.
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

// Remembers the last usable width. A drag that ends below the minimum, down to 0 for a collapsed
// pane, is not stored, so set_conn_tree_visibility does not bring the tree back at a width too
// small to use.
void ScoutPanel::_main_splitter_moved(int pos, int index) {
    Q_UNUSED(index)
    if (pos >= LEFT_PANE_MIN_WIDTH)
        current_left_width_ = pos;
}

QWidget* ScoutPanel::conn_pages_parent() const {
    return ui->conn_container;
}

void ScoutPanel::add_widget(QWidget* conn_widget) {
    ui->conn_container->addWidget(conn_widget);
}

void ScoutPanel::show_widget(QWidget* conn_widget) {
    ui->conn_container->setCurrentWidget(conn_widget);
}

// Takes the page off the stack but does not delete it; that is how QStackedWidget::removeWidget
// works.
void ScoutPanel::remove_widget(QWidget* conn_widget) {
    ui->conn_container->removeWidget(conn_widget);
}

void ScoutPanel::set_conn_tree_visibility(bool visible) {
    const int w = current_left_width_;
    // A panel not shown yet (its tab in the background) has no real width and may be narrower
    // than the tree: a size of zero would collapse the sources' pane for good, so until it is
    // shown the sources keep at least three quarters.
    const int rest = isVisible() ? width() - w : qMax(width() - w, 3 * w);
    // For a panel not shown yet that is 100 wide, with a tree width of 200, the rest is the larger
    // of -100 and 600. The splitter gets 200 and 600, a quarter for the tree and three quarters
    // for the sources.
    ui->main_splitter->setSizes({w, rest});
    ui->conn_tree_container->setVisible(visible);
    // Comes last because the button's icon and tooltip are chosen from the visibility set just
    // before.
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
    // The dark-mode flag is read at the time of the call, so the divider takes on another colour
    // scheme when this method runs again.
    ui->main_splitter->setStyleSheet(
        app_status.is_dark_mode
            ? QStringLiteral("QSplitter#main_splitter::handle {background: rgb(40, 40, 40); "
                             "border: 0px;padding: 0px;}")
            : QStringLiteral("QSplitter#main_splitter::handle {background: rgb(212, 216, 221); "
                             "border: 0px;padding: 0px;}"));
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
    // Needs context_, the panel's tree and the fleet manager, all of which are in place by now:
    // the connections are made on their event objects.
    _register_events();
    _set_local_conn_group();
    events = std::make_unique<ScoutPanelMgrEvents>();
}

ScoutPanelMgr::~ScoutPanelMgr() {
    // No callback, tree click or worker-service signal may reach a controller that is gone.
    thread_manager->disconnect();
    _un_register_events();
    for (const ScoutConnMgrPtr& conn_mgr : get_conn_mgr_list()) {
        // These managers already have a delete job, so their release must not be started a second
        // time.
        if (deleting_.contains(conn_mgr.get()))
            continue;
        // An exception leaving a destructor would end the program. Catching inside the loop also
        // lets the remaining managers be released after one has failed.
        try {
            // The releases must not wait here; the result handed out keeps what it refers to.
            conn_mgr->delete_async();
        } catch (...) {
            logger().warning(QStringLiteral("Couldn't release ") + conn_mgr->to_text(),
                             {.exc_info = true});
        }
    }
}

// In a dialog the connections are refreshed before the first source is chosen; elsewhere the
// groups are used as they stand. A source that is already current is kept.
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

// The panel may be destroyed before the controller. Its tree can no longer be asked then, so the
// connection is cut through QObject directly.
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

// The shared pointer is copied under the lock, so the manager stays alive for the caller even if
// another one becomes current right afterwards.
ScoutConnMgrPtr ScoutPanelMgr::get_current_conn_mgr() {
    TimedLocker lock(_current_conn_mgr_lock);
    return _current_conn_mgr;
}

void ScoutPanelMgr::_on_connection_ok(ScoutConnMgr* conn_mgr) {
    events->on_ok(conn_mgr->explore2_result);
}

// The event brings a raw pointer, so the list is searched for the owning one, which keeps the
// manager alive during its removal. If it is no longer listed, held stays null and
// _remove_conn_mgr returns at once; the refresh and the cancel event follow either way.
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

// Counterpart of setting the flag in on_reload and _change_current_conn_mgr. Every way out of
// those two after the flag is set has to come through here, exceptions included, or all later
// reloads and switches would be refused.
void ScoutPanelMgr::end_displaying_() {
    TimedLocker lock(_current_conn_mgr_lock);
    _current_conn_mgr_is_displaying = false;
}

// Reloads the current source first, then the connection lists, then the nodes of the regions that
// are not local. It shares the displaying flag with _change_current_conn_mgr, so neither can run
// inside the other.
void ScoutPanelMgr::on_reload() {
    {
        TimedLocker lock(_current_conn_mgr_lock);
        if (_current_conn_mgr_is_displaying) {
            logger().error(QStringLiteral("Current conn manager is displaying?"));
            return;
        }
        // The flag outlasts the lock, which ends with this block. The refresh therefore runs
        // without the lock, and get_current_conn_mgr can still be called meanwhile.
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

// The cast gives null for a source of another kind and also when there is no current source, so
// both cases end in the same status bar message.
void ScoutPanelMgr::on_new_folder() {
    auto current = std::dynamic_pointer_cast<ScoutObjectStorageConnMgr>(get_current_conn_mgr());
    if (current)
        current->on_new_folder();
    else
        notifier().show_status_bar(QStringLiteral("Wrong current connection manager"));
}

// The same test as in on_new_folder: without a current object storage source nothing is deleted
// and the user gets the message.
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
    // Nothing is opened here: the manager is created in the callback, once the job has come back
    // with a node.
    thread_manager->start(
        std::make_unique<GetNextReadyNodeThread>(scout_panel.data(), defined_conn),
        [this](GetNextReadyNodeThread& job) { _start_get_next_ready_node_thread_finished(job); });
}

// There are three outcomes: a failed job is reported in the status bar, a job that succeeds
// without a node asks the user to start a worker, and a node leads to a new manager that is made
// current.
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
    // A null region is possible: the log line prints "None" for it, and this call then removes
    // nothing.
    _remove_conn_mgrs_if_node_is_about_to_stop(region);
    _refresh_connections(ScoutTree::WN_FILE);
}

// Nodes are matched by uuid, so a different object for the same worker still counts as that
// worker. If the region lists A as active and B as inactive, a manager on A stays, while managers
// on B or on an unlisted C are removed.
void ScoutPanelMgr::_remove_conn_mgrs_if_node_is_about_to_stop(const CloudRegionPtr& region) {
    if (!region)
        return;
    const QList<CloudNodePtr> nodes = node_list_(region);
    // The list is a copy, so the removals inside the loop do not disturb the iteration.
    for (const ScoutConnMgrPtr& conn_mgr : get_conn_mgr_list()) {
        // Managers without a region or a node are passed over, so sources that use no worker are
        // not touched by node changes.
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
    // Copied under the lock so that callers can walk the result while managers are added or
    // removed. Managers whose delete job is still running are included; callers to whom that
    // matters check deleting_.
    TimedLocker lock(_conn_mgrs_map_lock);
    QList<ScoutConnMgrPtr> out;
    for (const auto& [uuid, conn_mgr] : _conn_mgrs_map)
        out << conn_mgr;
    return out;
}

// Also finds a manager whose delete job is still running, which is why _change_connection tests
// deleting_ before it reuses the result.
ScoutConnMgrPtr ScoutPanelMgr::_get_conn_mgr(const QString& conn_uuid) {
    TimedLocker lock(_conn_mgrs_map_lock);
    for (const auto& [uuid, conn_mgr] : _conn_mgrs_map)
        if (uuid == conn_uuid)
            return conn_mgr;
    return nullptr;
}

// Goes by address and not by uuid, so a fresh manager for the same connection is not mistaken for
// the old one that is being released.
bool ScoutPanelMgr::is_being_deleted(const ScoutConnMgr* conn_mgr) const {
    return deleting_.contains(conn_mgr);
}

// Keeps one entry per uuid: a manager with a known uuid takes over the existing place, one with a
// new uuid is appended. The manager pushed out is held in earlier and released after the list's
// lock has ended.
void ScoutPanelMgr::_update_conn_mgr_list(const ScoutConnMgrPtr& conn_mgr) {
    ScoutConnMgrPtr earlier;
    {
        TimedLocker lock(_conn_mgrs_map_lock);
        bool replaced = false;
        for (auto& entry : _conn_mgrs_map) {
            if (entry.first == conn_mgr->uuid) {
                // Without this test, registering the same manager again would make it its own
                // predecessor, and it would be released below.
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
            // Cleared before the release starts, so that get_current_conn_mgr does not hand out a
            // manager being deleted. If another source is current, it stays.
            if (_current_conn_mgr == earlier)
                _current_conn_mgr = nullptr;
        }
        earlier->hide();
        _start_delete_conn_mgr_thread(earlier);
    }
}

// Removes whichever manager holds the uuid, even one that has taken over from another;
// drop_conn_mgr_entry_ is the one that spares a successor.
void ScoutPanelMgr::_remove_conn_mgr_from_list(const QString& uuid) {
    TimedLocker lock(_conn_mgrs_map_lock);
    for (qsizetype i = 0; i < _conn_mgrs_map.size(); ++i) {
        if (_conn_mgrs_map[i].first == uuid) {
            _conn_mgrs_map.removeAt(i);
            return;
        }
    }
}

// Looks for the pointer and not the uuid. If a connection was reopened while its old manager was
// being deleted, the entry under that uuid belongs to the new manager and has to stay.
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

// Starts the removal but does not finish it: the entry and the page stay until the delete job's
// callback. Null and a manager already being deleted are ignored, so a second call starts no
// second job.
void ScoutPanelMgr::_remove_conn_mgr(const ScoutConnMgrPtr& conn_mgr) {
    if (!conn_mgr || deleting_.contains(conn_mgr.get()))
        return;
    const ScoutConnMgrPtr current = get_current_conn_mgr();
    if (current && current->uuid == conn_mgr->uuid) {
        TimedLocker lock(_current_conn_mgr_lock);
        _current_conn_mgr = nullptr;
    }
    conn_mgr->hide();
    // Has to come before the default source is looked up. If this manager belongs to the default
    // connection itself, its mark in deleting_ makes _change_connection open a fresh manager
    // instead of returning to this one.
    _start_delete_conn_mgr_thread(conn_mgr);
    _show_default_connection_mgr();
}

void ScoutPanelMgr::_start_delete_conn_mgr_thread(const ScoutConnMgrPtr& conn_mgr) {
    logger().debug(QStringLiteral("Starting DeleteConnMgrThread for ") + conn_mgr->to_text());
    // Set before the job starts and cleared in its callback. In between, switches and further
    // removals pass this manager by.
    deleting_.insert(conn_mgr.get());
    thread_manager->start(
        std::make_unique<DeleteConnMgrThread>(scout_panel.data(), conn_mgr),
        [this](DeleteConnMgrThread& job) { _delete_conn_mgr_thread_finished(job); });
}

void ScoutPanelMgr::_delete_conn_mgr_thread_finished(DeleteConnMgrThread& job) {
    const ScoutConnMgrPtr& conn_mgr = job.conn_mgr();
    deleting_.remove(conn_mgr.get());
    // False when another manager has taken over the uuid while this one was being deleted, because
    // the lookup then returns the successor.
    const bool still_registered = _get_conn_mgr(conn_mgr->uuid) == conn_mgr;
    // When the release fails and the manager is still listed, its page and entry are kept. Its
    // mark in deleting_ is already gone, so _change_connection can show it again.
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
    // For an unknown uuid there is just a log line; the current source stays as it is.
    if (!defined_conn) {
        logger().warning(QStringLiteral("Defined Conn uuid: ") + conn_uuid +
                         QStringLiteral(" not found"));
        return;
    }
    // A connection that needs a worker is finished later, in the job's callback, so on return the
    // switch has not happened yet. The other kinds are created and shown before this method
    // returns.
    if (defined_conn->is_worker_node()) {
        _start_get_next_ready_node_thread(defined_conn);
        return;
    }
    _change_current_conn_mgr(_create_conn_mgr(defined_conn, nullptr));
}

ScoutConnMgrPtr ScoutPanelMgr::_create_conn_mgr(const DefinedConnectionPtr& defined_conn,
                                                const CloudNodePtr& node) {
    ScoutConnMgrPtr conn_mgr = ScoutConnMgrFactory::create(
        defined_conn, scout_panel->conn_pages_parent(), explore2_task, node);
    // Also hides an earlier manager with the same uuid and starts its delete job; that manager's
    // page leaves the stack when the job has ended.
    _update_conn_mgr_list(conn_mgr);
    conn_mgr->events->connect_connection_ok(context_.get(),
                                            [this](ScoutConnMgr* m) { _on_connection_ok(m); });
    conn_mgr->events->connect_connection_cancel(
        context_.get(), [this](ScoutConnMgr* m) { _on_connection_cancel(m); });
    // The page must be in the stack before _change_current_conn_mgr shows it, since
    // QStackedWidget::setCurrentWidget expects a page it already holds.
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

// Works in three steps: under the lock it claims the displaying flag and sets the current manager,
// then without the lock it shows the page and calls on_display, and at the end it announces the
// change and marks the tree. Null and a manager being deleted are ignored.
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
        // Set under the same lock as the test above, so two callers cannot both get past it.
        _current_conn_mgr_is_displaying = true;
        shown = _current_conn_mgr;
    }
    try {
        if (scout_panel && shown->conn_widget)
            scout_panel->show_widget(shown->conn_widget);
        shown->on_display();
    } catch (...) {
        // The flag is given back and the exception goes on to the caller; the new manager remains
        // the current one, but no change is announced.
        end_displaying_();
        throw;
    }
    // The flag is cleared before the event goes out, so a listener that switches or reloads in
    // response is not refused.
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

// Returns the first default connection found in a group of the local region. Without one the
// result is null, and _show_default_connection_mgr then changes nothing.
DefinedConnectionPtr ScoutPanelMgr::_default_connection() {
    for (const ScoutDefinedConnectionGroupPtr& group : get_conn_group_list()) {
        if (!std::dynamic_pointer_cast<quorvancore::LocalRegion>(group->region))
            continue;
        if (DefinedConnectionPtr conn = group->default_conn())
            return conn;
    }
    return nullptr;
}

// Goes through _change_connection, so a default source that is already open is shown again and not
// built a second time.
void ScoutPanelMgr::_show_default_connection_mgr() {
    if (const DefinedConnectionPtr conn = _default_connection())
        _change_connection(conn->uuid());
}

// The manager's uuid is also its connection's key in the tree. Without a current source the tree's
// selection is left alone.
void ScoutPanelMgr::mark_current_conn_as_selected() {
    const ScoutConnMgrPtr current = get_current_conn_mgr();
    if (current && scout_panel)
        scout_panel->conn_tree_widget->mark_as_selected(current->uuid);
}

} // namespace quorvan::scout
