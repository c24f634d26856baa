// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer's controller and saved connections: the groups of the tree, their dialogs and
// jobs, tree clicks, region home pages and service pages.
#include "scout/scout_panel.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/link_opener.h"
#include "feedback/notifier.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_dialogs.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_region_home_page.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/util.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <QUrl>

namespace quorvan::scout {

using quorvancore::OPResult;
using quorvancore::TimedLocker;

// ---------------------------------------------------------------------------------------------
// Controller: saved-connection groups

QList<ScoutDefinedConnectionGroupPtr> ScoutPanelMgr::get_conn_group_list() {
    // The lock covers only the copying. Callers get a list of their own that shares the groups, so
    // they can loop over it while groups are added to or removed from the map, and can call
    // methods that take this same lock.
    TimedLocker lock(_conn_groups_map_lock);
    QList<ScoutDefinedConnectionGroupPtr> out;
    for (const auto& [key, group] : _conn_groups_map)
        out << group;
    return out;
}

// Stores a newly listed section in the group of its region, making the group on first use, and
// returns that group. The map is a list of key and group pairs searched from the front. A pair is
// appended only after the search found no match, so a key occurs once. show_in_a_branch counts
// only when the group is made; a later call with another value leaves the existing group as it is.
ScoutDefinedConnectionGroupPtr
ScoutPanelMgr::_update_conn_group(const CloudRegionPtr& region,
                                  const QList<DefinedConnectionPtr>& conn_list,
                                  ScoutTree scout_tree_type, bool show_in_a_branch) {
    // The key of the map comes from the region, so a null one is refused here, before the lock is
    // taken and before the region is dereferenced.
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
    // The group is filled before it enters the map. If update_connections throws, no empty group
    // is left behind for the tree to show.
    group->update_connections(conn_list, scout_tree_type);
    _conn_groups_map.append({region->hash_key(), group});
    return group;
}

// Removes the group with this key and ignores a key that is not in the map. Leaving right after
// removeAt is enough, as a key occurs once, and the index is then never used on the shortened
// list.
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
    // A null region and a region without a group both give null, so a caller such as
    // _on_view_models has one result to test.
    if (!region)
        return nullptr;
    // Read without the lock, as every write of the map runs on this thread too.
    for (const auto& [key, group] : _conn_groups_map)
        if (key == region->hash_key())
            return group;
    return nullptr;
}

// Looks through the groups of all regions, the local one included, and returns the first
// connection with this uuid. Only connections already listed are found: null means that no
// finished listing has delivered the uuid, and each caller decides how serious that is.
// on_delete_connection throws, while _open_conn logs an error and stops.
DefinedConnectionPtr ScoutPanelMgr::_get_defined_conn(const QString& conn_uuid) {
    for (const ScoutDefinedConnectionGroupPtr& group : get_conn_group_list())
        for (const DefinedConnectionPtr& conn : group->conn_list())
            if (conn->uuid() == conn_uuid)
                return conn;
    return nullptr;
}

// Builds the local group directly, without a listing job, since its one connection is made up here
// and not read from a provider. The tree is redrawn at once for the same reason: no finished job
// will do it later.
void ScoutPanelMgr::_set_local_conn_group() {
    const CloudRegionPtr local = quorvancore::CloudRegions::get_local_region();
    if (!explore2_task->region_allowed(*local))
        return;
    quorvancore::DefinedConnectionInit init;
    // A fixed id instead of a generated one. It stays the same each time this method runs, so the
    // local entry can be found again by uuid.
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

// Starts one listing job for each Kubernetes region the task allows and returns without waiting.
// Each answer is handled on its own, so the tree fills region by region, and a region that fails
// does not hold back the others.
void ScoutPanelMgr::_refresh_connections(ScoutTree scout_tree_type) {
    for (const quorvancore::K8sRegionPtr& region : quorvancore::CloudRegions::get_k8s_regions())
        if (explore2_task->region_allowed(*region))
            _start_get_defined_conn_list_thread(region, scout_tree_type);
}

void ScoutPanelMgr::_refresh_connections_all() {
    // These are the seven sections that kind_of can translate for a provider. With two allowed
    // regions this starts 14 jobs, one for each pair of section and region. LOCAL_FILE is absent
    // because _set_local_conn_group builds that section.
    for (ScoutTree section :
         {ScoutTree::WN_FILE, ScoutTree::MODEL, ScoutTree::APP, ScoutTree::DATA_CONNECTION,
          ScoutTree::WORKFLOW, ScoutTree::EXPERIMENT, ScoutTree::OBSERVABILITY})
        _refresh_connections(section);
    // Draws the groups already held. The jobs started above redraw the tree again as their results
    // come in.
    _refresh_conn_tree();
}

// Drops the groups whose region is no longer in the region list, then lists everything again. With
// groups for regions A and B and a new list of B and C, A's group is removed, B's is refreshed in
// place, and C gets one when its first listing succeeds, provided the task allows it.
void ScoutPanelMgr::_on_regions_changed() {
    const QList<CloudRegionPtr> region_list = region_list_();
    // The loop runs over the copy that get_conn_group_list returns. Removing from the map inside
    // it therefore does not disturb the iteration, and the lock is free when _remove_conn_group
    // asks for it.
    for (const ScoutDefinedConnectionGroupPtr& group : get_conn_group_list()) {
        // The local group has no provider to list it again, so once removed here it would not come
        // back with the refresh below.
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

// The write permission and the allowed node ids are handed over when the job is made, because the
// job filters its result itself, away from the controller. The region and section travel with the
// job too, and the finished handler reads them back to know where the result belongs.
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
    // After a failed listing the group keeps the connections it had, so the tree goes on showing
    // the last good state and the failure is only reported.
    if (!job.success()) {
        notifier().notify_thread_result(&job, {.force_status_bar = true});
        return;
    }
    scout_panel->set_conn_tree_visibility(true);
    const ScoutDefinedConnectionGroupPtr conn_group =
        _update_conn_group(job.region, job.conn_list(), job.scout_tree_type);
    _refresh_conn_tree();
    // A connection that was just created is opened as soon as a listing contains it. Answers come
    // separately for each region, so a group without the uuid leaves it pending for a later
    // answer.
    if (_newly_created_conn_uuid) {
        if (const DefinedConnectionPtr found = conn_group->find_conn(*_newly_created_conn_uuid)) {
            // The pending uuid is cleared before the connection is opened, so that later listings,
            // which contain the same connection again, do not switch the explorer back to it.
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
    // Both uses of the dialogs go through this choice and differ only in the options: a new
    // connection brings an initial region, while editing and duplicating bring the connection to
    // start from and the edit mode.
    if (conn_type == quorvancore::QVNConn::S3)
        return std::make_unique<ScoutS3ConnDialog>(parent, options);
    if (conn_type.is_relational())
        return std::make_unique<ScoutRelationalConnDialog>(parent, conn_type, options);
    return nullptr;
}

} // namespace

// Runs the dialog to its end and only then starts the job, so nothing is stored if the user
// cancels. The saved connection shows up later, when the create job has finished and the region
// has been listed again.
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
    // The current region is only a starting value of the dialog, which can be accepted with none
    // selected. The job needs a region to find its provider, so that case ends with a message to
    // the user.
    if (!region) {
        alert_box->error(QStringLiteral("Please select a Quorvan AI region"), {.user_error = true});
        return;
    }
    const QString name = dialog->get_conn_name();
    const ConnConfPtr settings = dialog->get_conn_conf();
    // Missing settings end the attempt without a message here, whereas the edit path below treats
    // them as a broken assumption and throws.
    if (!settings)
        return;
    const std::optional<QString> path = dialog->get_tree_path();
    const bool can_write = !dialog->is_read_only();
    _start_create_new_defined_conn_thread(region, name, settings, path, can_write);
}

// Editing and duplicating take the same route: a job reads the stored connection, then its handler
// opens the dialog on it. The flag is carried along in the job and decides at the end whether the
// result overwrites this connection or becomes a new one.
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
    // A job can succeed and still bring no connection, or one without settings. Both are checked
    // because the dialog is chosen by the type found in the settings.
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
    // The dialog was opened on existing settings and has been accepted, so an empty result is
    // treated as a programming error and not as something the user did.
    if (!settings)
        throw quorvancore::AssertionError(
            QStringLiteral("Editable defined conn: dialog returned empty conn conf"));
    const QString name = dialog->get_conn_name();
    const std::optional<QString> path = dialog->get_tree_path();
    const bool can_write = !dialog->is_read_only();
    // An edit writes back under the uuid that was read. A duplicate goes the way of a new
    // connection, without passing the old uuid on, so the original stays untouched. Both use the
    // region of the job: unlike on_new_connection, this path asks the dialog for none.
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
    // Remembered before the listing is started, as the handler of that listing is what looks for
    // it. Only data connections are listed again, since that is the section the dialogs create.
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
    // The manager held under this uuid dates from before the update, so it is removed before the
    // list is read again.
    _remove_conn_mgr_by_uuid(job.conn_uuid);
    _refresh_connections(ScoutTree::DATA_CONNECTION);
}

// Asks before deleting, with No as the default button. The connection must still be listed,
// because its description is part of the question; an unknown uuid throws and no question is
// shown.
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
    // The reply is optional, and an empty one compares unequal to Yes. Only an explicit Yes starts
    // the job.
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
    // Runs only after the provider has confirmed the deletion. A failed one returns above, so the
    // opened connection and its entry in the tree both stay.
    _remove_conn_mgr_by_uuid(job.conn_uuid);
    _refresh_connections(ScoutTree::DATA_CONNECTION);
}

// ---------------------------------------------------------------------------------------------
// Controller: tree clicks, home pages and service pages

void ScoutPanelMgr::_on_conn_tree_item_clicked(const ExploreConnTreeElementPtr& tree_element) {
    if (!tree_element)
        return;
    if (tree_element->is_launch_new()) {
        // The launch entry is an action and not a place to go to, so the selection is put back on
        // the current connection before the dialog opens.
        mark_current_conn_as_selected();
        cloud_fleet_mgr.launch_with_dialog(tree_element->region);
    } else if (tree_element->is_standard_connection() || tree_element->is_worker_connection() ||
               tree_element->is_local_files_connection() || tree_element->is_external_service() ||
               tree_element->is_models() || tree_element->is_apps()) {
        _change_connection(tree_element->uuid);
    } else if (tree_element->is_region()) {
        // Regions have a page of their own instead of a connection, made at the first click and
        // shown again at later ones. An element of a kind not named in this chain is ignored.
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

// Returns the page stored for the region or builds one, adds it to the panel and connects its two
// requests to this controller. The connections are made only on the building path, so returning to
// a stored page does not make a request run its handler twice.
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
    // Locked only around the append. The search above took and released the same lock by itself,
    // and building and wiring the page run without it.
    TimedLocker lock(_region_home_page_map_lock);
    _region_home_page_map.append({region->hash_key(), page});
    return page;
}

// Opens the model connections from what is already listed and starts no listing. Without a group
// for the region, or without models in it, nothing happens. The region must be a Kubernetes one,
// and any other, null included, throws.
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

// Finds the connection, works out the name and address of its service by its kind, then hands them
// to the place that where names. A connection that is not listed is logged and ignored, while an
// unexpected region, kind or place throws, as those come from the calling code.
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
    // Cast once for the three branches below, which read the address through it. They rely on each
    // of these kinds being a ServiceConnection, as the cast gives null for anything else.
    const auto service = std::dynamic_pointer_cast<quorvancore::ServiceConnection>(conn);
    if (std::dynamic_pointer_cast<quorvancore::WorkflowsConnection>(conn)) {
        ext_svc_name = QStringLiteral("airflow");
        service_url = service->url();
        // The suffix is relative, so the address needs exactly one slash before it. A path of
        // /flow becomes /flow/ and then /flow/home?search=..., and an address already ending in a
        // slash is left alone. A user name a&b is appended as a%26b.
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
        // typeid of the dereferenced object names the class the connection really has. Applied to
        // the pointer, it would name just the declared base type.
        const auto* unknown = conn.get();
        throw quorvancore::NotImplementedError(QStringLiteral("Unsupported conn type: ") +
                                               QString::fromLatin1(typeid(*unknown).name()));
    }
    // A tab receives the address and the suffix separately, together with the region. The browser
    // branch joins them into one address.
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
        // Strict parsing makes a malformed address invalid instead of repairing it, so the check
        // below judges the address as it was delivered.
        const QUrl url(service_url + url_suffix.value_or(QString()), QUrl::StrictMode);
        // Without a cluster configuration this address is empty and so is its host. As the check
        // below demands a non-empty host from the page, nothing can match then and the page is
        // refused. With a region host node1, a page on NODE1 passes and one on node2 does not.
        const QUrl region_url(region->k8s_config() ? region->k8s_config()->host_url() : QString());
        const bool web =
            url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
        // The browser gets only a web address of the region's own host.
        if (!url.isValid() || !web || url.host().isEmpty() ||
            url.host().compare(region_url.host(), Qt::CaseInsensitive) != 0) {
            // toDisplayString leaves out a password contained in the address, so the message can
            // show the rest to the user.
            alert_box->error(QStringLiteral("The address of ") + conn->name() +
                                 QStringLiteral(" is not a web page of its region: ") +
                                 url.toDisplayString(),
                             {.user_error = true});
            return;
        }
        open_link(url, LinkScope::Web);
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
