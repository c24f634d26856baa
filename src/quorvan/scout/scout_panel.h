// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer panel: the view (the connection tree beside a stack of pages), its controller,
// the controller's signals and the jobs through which the controller removes opened sources and
// lists, reads, creates, updates and deletes saved connections.
#pragma once

#include "scout/scout_conn_provider.h"
#include "scout/scout_def.h"

#include "foundation/event_hub_macros.h"
#include "foundation/qvn_thread.h"
#include "outline/outline_model_catalogue.h"
#include "sdk/core/core_def.h"

#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace Ui {
// Only declared here, so code that destroys a unique_ptr to it must sit in a source file that
// includes the generated form header.
class Form_scout_panel;
}

namespace log_manager {
class Logger;
}

namespace quorvan {
class AlertBox;
class AppStatus;
class CloudAppManager;
class EventHub;
class GetNextReadyNodeThread;
class IconStore;
class Notifier;
class ThreadManager;
} // namespace quorvan

namespace quorvan::scout {

// Incomplete in this header, which shared_ptr tolerates: it records its deleter when the object is
// first wrapped, so copies can be dropped in files that never see the class definition.
class ScoutConnMgr;
class ScoutConnTreeWidget;
class ScoutConnTreeWidgetMgr;
class ScoutRegionHomePageWidget;
using ScoutConnMgrPtr = std::shared_ptr<ScoutConnMgr>;
using ScoutDefinedConnectionGroupPtr = std::shared_ptr<ScoutDefinedConnectionGroup>;

// Removes one opened source's manager off the GUI thread (its teardown may wait on a worker).
class DeleteConnMgrThread : public QVNThread {
    Q_OBJECT
public:
    DeleteConnMgrThread(QObject* parent, ScoutConnMgrPtr conn_mgr,
                        const QString& success_msg = QString(),
                        const QString& error_msg = QString());
    // A reference to the job's own pointer, which turns null after purge_payload(). Copy it if the
    // manager is needed beyond that point.
    const ScoutConnMgrPtr& conn_mgr() const { return conn_mgr_; }
    // Gives up the job's share of the manager. If it is the last share, the manager is destroyed
    // right here, on the calling thread.
    void purge_payload() override { conn_mgr_.reset(); }

protected:
    void _run() override;

private:
    ScoutConnMgrPtr conn_mgr_;
};

// Writing is off unless the caller turns it on, the opposite of SavedConnWriteOptions, so a
// listing made with default options asks for no write access.
struct GetDefinedConnListThreadOptions {
    bool can_write = false;
    // None or empty: every worker.
    std::optional<QStringList> allowed_node_instance_ids = {};
    QString success_msg = {};
    QString error_msg = {};
};

// The saved connections of one region for one tree section, trimmed to what the task may use.
class GetDefinedConnListThread : public QVNThread {
    Q_OBJECT
public:
    GetDefinedConnListThread(QObject* parent, CloudRegionPtr region, ScoutTree scout_tree_type,
                             const GetDefinedConnListThreadOptions& options = {});
    // Refers to the job's own list, which purge_payload() empties. A QList copy shares its data
    // until one side changes, so taking one before the purge is cheap.
    const QList<DefinedConnectionPtr>& conn_list() const { return conn_list_; }
    void purge_payload() override { conn_list_.clear(); }

    // These inputs are const and fixed at construction. Both threads can read them without a lock,
    // and they outlast purge_payload(), so a finished handler can still tell which request it is
    // answering.
    const CloudRegionPtr region;
    const ScoutTree scout_tree_type;
    const bool can_write;
    const std::optional<QStringList> allowed_node_instance_ids;

protected:
    // Returns nothing, so the outcome travels through conn_list_. The accessor takes no lock, so
    // read it only once the job has finished.
    void _run() override;

private:
    QList<DefinedConnectionPtr> conn_list_;
};

struct SavedConnWriteOptions {
    // No value and an empty string are different states here: the first means that no path was
    // given, the second is a path that happens to be empty.
    std::optional<QString> tree_path = {};
    bool can_write = true;
    QString success_msg = {};
    QString error_msg = {};
};

// Takes a name and settings and hands back the new connection's id. The settings are payload and
// can be purged, while the id stays with the job.
class CreateNewDefinedConnThread : public QVNThread {
    Q_OBJECT
public:
    CreateNewDefinedConnThread(QObject* parent, CloudRegionPtr region, QString conn_name,
                               ConnConfPtr conn_conf_to_create,
                               const SavedConnWriteOptions& options = {});
    // Has no value until an id has been stored, so test it before dereferencing. purge_payload()
    // leaves it alone.
    const std::optional<QString>& created_conn_uuid() const { return created_conn_uuid_; }
    void purge_payload() override { conn_conf_to_create_.reset(); }

    const CloudRegionPtr region;
    const QString conn_name;
    const std::optional<QString> tree_path;
    const bool can_write;

protected:
    void _run() override;

private:
    // Not const, unlike the public inputs, because purge_payload() has to release it.
    ConnConfPtr conn_conf_to_create_;
    std::optional<QString> created_conn_uuid_;
};

// Differs from the create job in that the caller supplies conn_uuid, so there is no id to hand
// back and no result accessor.
class UpdateDefinedConnThread : public QVNThread {
    Q_OBJECT
public:
    UpdateDefinedConnThread(QObject* parent, CloudRegionPtr region, QString conn_uuid,
                            QString conn_name, ConnConfPtr conn_conf_to_create,
                            const SavedConnWriteOptions& options = {});
    void purge_payload() override { conn_conf_to_create_.reset(); }

    const CloudRegionPtr region;
    const QString conn_uuid;
    const QString conn_name;
    const std::optional<QString> tree_path;
    const bool can_write;

protected:
    void _run() override;

private:
    ConnConfPtr conn_conf_to_create_;
};

// Reads one saved connection with its settings, to edit (edit_mode) or to duplicate it.
class GetEditableDefinedConnThread : public QVNThread {
    Q_OBJECT
public:
    GetEditableDefinedConnThread(QObject* parent, CloudRegionPtr region, QString conn_uuid,
                                 bool edit_mode, const QString& success_msg = QString(),
                                 const QString& error_msg = QString());
    // Null until a connection has been stored and null again after purge_payload(), so check it
    // before use.
    const DefinedConnectionPtr& conn() const { return conn_; }
    void purge_payload() override { conn_.reset(); }

    const CloudRegionPtr region;
    const QString conn_uuid;
    // Kept on the job because the finished handler receives nothing else: this is how it tells an
    // edit from a duplicate.
    const bool edit_mode;

protected:
    void _run() override;

private:
    DefinedConnectionPtr conn_;
};

// Carries just the region and the id. With no settings or result to release, it has no
// purge_payload() override of its own.
class DeleteDefinedConnThread : public QVNThread {
    Q_OBJECT
public:
    DeleteDefinedConnThread(QObject* parent, CloudRegionPtr region, QString conn_uuid,
                            const QString& success_msg = QString(),
                            const QString& error_msg = QString());

    const CloudRegionPtr region;
    const QString conn_uuid;

protected:
    void _run() override;
};

// The view: the connection tree on the left, a toggle strip and the page stack on the right.
class ScoutPanel : public QWidget {
    Q_OBJECT
public:
    // Also the initial value of current_left_width_, so a usable width of 250 exists before the
    // splitter has ever been moved. Keep it at or above LEFT_PANE_MIN_WIDTH.
    static constexpr int LEFT_PANE_DEFAULT_WIDTH = 250;
    static constexpr int LEFT_PANE_MIN_WIDTH = 150;

    ScoutPanel(QWidget* parent, Explore2TaskPtr explore2_task);
    // Must be defined in the source file: destroying `ui` needs the complete form type, which this
    // header does not have.
    ~ScoutPanel() override;

    // The stack the connection pages go on, their Qt parent.
    QWidget* conn_pages_parent() const;
    void add_widget(QWidget* conn_widget);
    void show_widget(QWidget* conn_widget);
    void remove_widget(QWidget* conn_widget);
    void set_conn_tree_visibility(bool visible);
    void update_conn_divider_style();

    // The parameters match QSplitter::splitterMoved, where pos is the handle's new position and
    // index is the number of that handle. Keep both if the method stays connected to that signal.
    void _main_splitter_moved(int pos, int index);
    void _on_conn_left_pane_controller_button_clicked();
    int _current_left_width() const { return current_left_width_; }

    // Held by reference, so the object has to outlive the panel. The same goes for the icon store.
    AppStatus& app_status;
    IconStore& icons;
    const Explore2TaskPtr explore2_task;
    // Null until it is assigned, and a plain pointer, so destroying this member does not delete
    // the widget.
    ScoutConnTreeWidget* conn_tree_widget = nullptr;

private:
    // Tests reach the form through it.
    friend struct ScoutPanelProbe;

    const std::unique_ptr<Ui::Form_scout_panel> ui;

    void _create_widgets();
    void _prepare_ui();
    void _create_event_handlers();

    int current_left_width_ = LEFT_PANE_DEFAULT_WIDTH;
};

// The single list of events, expanded twice in the class below. Each row gives a name, the
// parenthesised signature and the parenthesised argument names to forward. The parentheses keep a
// signature with commas together as one macro argument, and an event without arguments passes ()
// twice. Add a new event here and both expansions pick it up.
#define QVN_SCOUT_PANEL_MGR_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                      \
    EVENT_IGNORING_MORE(ok, (const quorvan::scout::Explore2ResultPtr& explore2_result),            \
                        (explore2_result))                                                         \
    EVENT_IGNORING_MORE(cancel, (), ())                                                            \
    EVENT_IGNORING_MORE(current_connection_mgr_changed, (), ())                                    \
    EVENT_IGNORING_MORE(new_connection_request, (const quorvan::scout::CloudRegionPtr& region),    \
                        (region))

// The controller's four signals. Further arguments of the emitters are accepted and ignored.
class ScoutPanelMgrEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QVN_EVENTS_MEMBERS(QVN_SCOUT_PANEL_MGR_EVENTS)

Q_SIGNALS:
    // Has to stay under Q_SIGNALS so that moc treats the expanded declarations as signals. It uses
    // the same list as the members, so the two sets cannot drift apart.
    QVN_EVENTS_SIGNALS(QVN_SCOUT_PANEL_MGR_EVENTS)
};

// The explorer's controller: saved-connection groups per region, one manager per opened source,
// the region home pages and the source now shown. Not a Qt object; every handler runs on the GUI
// thread, and none runs once the controller is gone.
class ScoutPanelMgr {
public:
    ScoutPanelMgr(ScoutPanel* scout_panel, Explore2TaskPtr explore2_task);
    // Defined out of line because several unique_ptr members point to types that are only declared
    // in this header.
    ~ScoutPanelMgr();
    // Declaring the copy operations also suppresses the implicit moves, so the controller keeps
    // one address for life and a handler that captured `this` never points at a moved-from object.
    ScoutPanelMgr(const ScoutPanelMgr&) = delete;
    ScoutPanelMgr& operator=(const ScoutPanelMgr&) = delete;

    void initialize(bool inside_a_dialog = false);
    // The trailing underscore is needed because `delete` is a keyword.
    void delete_();
    // Returns a shared pointer by value: the caller's copy keeps the manager alive even if the
    // controller switches to another source meanwhile. It can be null, as _current_conn_mgr starts
    // out that way.
    ScoutConnMgrPtr get_current_conn_mgr();
    // The list is a copy, so the caller can loop over it while managers are added or removed.
    // Holding it also keeps the listed managers alive.
    QList<ScoutConnMgrPtr> get_conn_mgr_list();
    QList<ScoutDefinedConnectionGroupPtr> get_conn_group_list();
    // True while the manager's delete job runs: it is then neither shown nor told on_display.
    bool is_being_deleted(const ScoutConnMgr* conn_mgr) const;
    void mark_current_conn_as_selected();

    // The tab's commands.
    void on_reload();
    void on_new_folder();
    void on_nav_tree_item_delete_request();
    void on_new_connection(quorvancore::QVNConn conn_type = quorvancore::QVNConn::S3);
    void on_edit_connection(const CloudRegionPtr& region, const QString& conn_uuid);
    void on_edit_current_connection();
    void on_duplicate_connection(const CloudRegionPtr& region, const QString& conn_uuid);
    void on_delete_connection(const CloudRegionPtr& region, const QString& conn_uuid);
    void on_delete_current_connection();
    void open_conn_in_new_tab(const QString& conn_uuid);
    void open_conn_in_browser(const QString& conn_uuid);

    // Clears itself when the widget is destroyed, for instance by its Qt parent, so test it before
    // use. The const stops the controller from being pointed at another panel; it does not prevent
    // that clearing.
    const QPointer<ScoutPanel> scout_panel;
    const Explore2TaskPtr explore2_task;
    std::unique_ptr<ScoutPanelMgrEvents> events;

private:
    friend struct ScoutPanelMgrProbe;

    static log_manager::Logger& logger();
    static Notifier& notifier();
    // The event hub (`signals` is taken by Qt's keywords).
    static EventHub& signals_();

    // --- lifecycle ---
    void _register_events();
    void _un_register_events();
    void _on_connection_ok(ScoutConnMgr* conn_mgr);
    void _on_connection_cancel(ScoutConnMgr* conn_mgr);
    void _on_new_connection_request(const CloudRegionPtr& region);

    // --- worker binding ---
    void _start_get_next_ready_node_thread(const DefinedConnectionPtr& defined_conn);
    // The worker jobs come in pairs: a _start_..._thread method and a _..._thread_finished handler
    // that receives the job itself, so inputs and result arrive together and need no extra fields
    // here.
    void _start_get_next_ready_node_thread_finished(GetNextReadyNodeThread& job);
    void _on_cloud_nodes_changed(const CloudRegionPtr& region);
    void _remove_conn_mgrs_if_node_is_about_to_stop(const CloudRegionPtr& region);

    // --- opened sources ---
    ScoutConnMgrPtr _get_conn_mgr(const QString& conn_uuid);
    void _update_conn_mgr_list(const ScoutConnMgrPtr& conn_mgr);
    void _remove_conn_mgr_from_list(const QString& uuid);
    void _remove_conn_mgr_by_uuid(const QString& conn_uuid);
    void _remove_conn_mgr(const ScoutConnMgrPtr& conn_mgr);
    void _start_delete_conn_mgr_thread(const ScoutConnMgrPtr& conn_mgr);
    void _delete_conn_mgr_thread_finished(DeleteConnMgrThread& job);
    void _start_creating_conn_mgr(const QString& conn_uuid);
    // `node` may be left out and is then an empty pointer, so the implementation has to cope with
    // a manager that has no worker yet.
    ScoutConnMgrPtr _create_conn_mgr(const DefinedConnectionPtr& defined_conn,
                                     const CloudNodePtr& node = {});

    // --- switching ---
    void _change_connection(const QString& uuid);
    void _change_current_conn_mgr(const ScoutConnMgrPtr& next_conn_mgr);
    void _set_current_conn_mgr(const ScoutConnMgrPtr& conn_mgr);
    void _initialize_current_conn_mgr();
    void _show_default_connection_mgr();
    DefinedConnectionPtr _default_connection();

    // --- saved-connection groups ---
    ScoutDefinedConnectionGroupPtr _update_conn_group(const CloudRegionPtr& region,
                                                      const QList<DefinedConnectionPtr>& conn_list,
                                                      ScoutTree scout_tree_type,
                                                      bool show_in_a_branch = true);
    void _remove_conn_group(const QString& conn_group_key);
    ScoutDefinedConnectionGroupPtr _find_conn_group(const CloudRegionPtr& region);
    DefinedConnectionPtr _get_defined_conn(const QString& conn_uuid);
    void _set_local_conn_group();
    void _refresh_conn_tree();
    void _refresh_connections(ScoutTree scout_tree_type);
    void _refresh_connections_all();
    void _on_regions_changed();
    void _start_get_defined_conn_list_thread(const CloudRegionPtr& region,
                                             ScoutTree scout_tree_type);
    // Several lists can be in flight at once. The job carries its own region and scout_tree_type,
    // so each result can be filed correctly whatever order they finish in.
    void _get_defined_conn_list_thread_finished(GetDefinedConnListThread& job);

    // --- saved-connection dialogs and jobs ---
    void _start_get_editable_defined_conn_thread(const CloudRegionPtr& region,
                                                 const QString& conn_uuid, bool edit_mode = true);
    void _get_editable_defined_conn_thread_finished(GetEditableDefinedConnThread& job);
    // The last two defaults repeat those of SavedConnWriteOptions (no tree path, writable). Change
    // them together, or the same call will mean different things at the two levels.
    void _start_create_new_defined_conn_thread(const CloudRegionPtr& region,
                                               const QString& conn_name,
                                               const ConnConfPtr& conn_conf_to_create,
                                               const std::optional<QString>& tree_path = {},
                                               bool can_write = true);
    void _create_new_defined_conn_thread_finished(CreateNewDefinedConnThread& job);
    void _start_update_defined_conn_thread(const CloudRegionPtr& region, const QString& conn_uuid,
                                           const QString& conn_name,
                                           const ConnConfPtr& conn_conf_to_create,
                                           const std::optional<QString>& tree_path = {},
                                           bool can_write = true);
    void _update_defined_conn_thread_finished(UpdateDefinedConnThread& job);
    void _start_delete_defined_conn_thread(const CloudRegionPtr& region, const QString& conn_uuid);
    void _delete_defined_conn_thread_finished(DeleteDefinedConnThread& job);

    // --- tree clicks, home pages and service pages ---
    void _on_conn_tree_item_clicked(const ExploreConnTreeElementPtr& tree_element);
    // Returns a plain pointer that gives the caller no ownership. The map tracks pages through
    // QPointer, so do not store the result across events that may delete the page.
    ScoutRegionHomePageWidget* _get_region_home_page(const CloudRegionPtr& region);
    ScoutRegionHomePageWidget* _get_or_create_region_home_page(const CloudRegionPtr& region);
    void _on_view_models(const CloudRegionPtr& region);
    void _open_conn(const QString& conn_uuid, const QString& where);

    const std::unique_ptr<AlertBox> alert_box;
    CloudAppManager& cloud_fleet_mgr;
    // Unlike alert_box this pointer is not const, so it can be reset or replaced before the
    // controller itself is destroyed.
    std::unique_ptr<ThreadManager> thread_manager;
    std::optional<QString> _newly_created_conn_uuid;
    ScoutConnMgrPtr _current_conn_mgr;
    bool _current_conn_mgr_is_displaying = false;
    // A default QMutex is not recursive: a method that holds it must not call another one that
    // takes it, end_displaying_() included.
    QMutex _current_conn_mgr_lock;
    // Each keeps insertion order, which is the tree's and the teardown's order.
    QList<std::pair<QString, ScoutDefinedConnectionGroupPtr>> _conn_groups_map;
    QMutex _conn_groups_map_lock;
    // Keyed by connection id, but a list does not enforce unique keys the way QMap does. Appending
    // "u1" twice leaves two entries, and a search from the front finds the older one, so look for
    // the key before inserting. Lookups are linear.
    QList<std::pair<QString, ScoutConnMgrPtr>> _conn_mgrs_map;
    QMutex _conn_mgrs_map_lock;
    // When a page is destroyed its QPointer turns null but the entry stays. A lookup must
    // therefore treat a null value like a missing key.
    QList<std::pair<QString, QPointer<ScoutRegionHomePageWidget>>> _region_home_page_map;
    QMutex _region_home_page_map_lock;
    std::unique_ptr<ScoutConnTreeWidgetMgr> conn_tree_widget_mgr;

    // Clears the displaying flag under its lock (TimeoutError when it cannot be had).
    void end_displaying_();
    // Drops the manager's entry only while it is still that manager's.
    void drop_conn_mgr_entry_(const ScoutConnMgr* conn_mgr);
    QList<CloudNodePtr> node_list_(const CloudRegionPtr& region);
    QList<CloudRegionPtr> region_list_();

    // Every connection the controller makes ends with it.
    const std::unique_ptr<QObject> context_;
    // Separate handles let one connection be cut while the others stay. Disconnecting a handle
    // that was never set just returns false, so no flag is needed to record whether it was
    // connected.
    QMetaObject::Connection tree_click_connection_;
    QMetaObject::Connection nodes_changed_connection_;
    QMetaObject::Connection regions_changed_connection_;
    // The pointers serve as identities and keep nothing alive. Remove an entry when its job ends:
    // a later manager allocated at the same address would otherwise be reported as being deleted.
    QSet<const ScoutConnMgr*> deleting_;
};

} // namespace quorvan::scout
