// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_tab.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/event_hub.h"
#include "outline/outline_model_catalogue.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_panel.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_keeper_pages.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QMenu>

namespace quorvan {

using quorvancore::QVNConn;

// Without a receiver the events object itself takes that role, so the handler stays connected as
// long as the signal's sender lives. With one, the connection ends when the receiver is destroyed.
// The direct connection runs the handler in the emitting thread, before the emission returns.
void ScoutTabEvents::connect_explore2_ok(Handler handler, QObject* receiver) {
    connect(this, &ScoutTabEvents::_on_explore2_ok, receiver ? receiver : this, std::move(handler),
            Qt::DirectConnection);
}

CopySource::CopySource(scout::ConnConfPtr conn_conf_, QStringList path_list_,
                       QString source_path_to_cut_, scout::CloudRegionPtr region_,
                       scout::CloudNodePtr node_)
    : conn_conf(std::move(conn_conf_)), path_list(std::move(path_list_)),
      source_path_to_cut(std::move(source_path_to_cut_)), region(std::move(region_)),
      node(std::move(node_)) {}

// The style of the machine the program is built for, fixed at compile time. Keys that live
// elsewhere, such as object-storage keys, can need the other style, which is why
// explore_parent_path takes it as an argument.
PathStyle host_path_style() {
#ifdef Q_OS_WIN
    return PathStyle::WINDOWS;
#else
    return PathStyle::POSIX;
#endif
}

// Cuts the text after the last separator and then the separators before it. POSIX "a/b.csv" gives
// "a", "file" gives "", and "/file" gives "/". A trailing separator counts as the last one, so
// "a/b/" gives "a/b" and not "a".
QString explore_parent_path(const QString& key, PathStyle style) {
    const bool windows = style == PathStyle::WINDOWS;
    // A backslash separates only in the Windows style; in a POSIX key it is an ordinary character
    // of a name.
    const auto is_sep = [windows](QChar c) {
        return c == QLatin1Char('/') || (windows && c == QLatin1Char('\\'));
    };
    // A drive ("C:") or a share ("\\host\share") is kept whole, as the root it names.
    qsizetype drive_len = 0;
    if (windows) {
        // Only the colon in second place is tested, so "C:\dir\f" splits into the drive "C:" and
        // the rest "\dir\f", and the result is "C:\dir".
        if (key.size() >= 2 && key.at(1) == QLatin1Char(':'))
            drive_len = 2;
        else if (key.size() > 2 && is_sep(key.at(0)) && is_sep(key.at(1)) && !is_sep(key.at(2))) {
            // Skips the host, one separator and the share. In "\\host\share\dir" the index stops
            // at 12, the separator after the share, so the drive is "\\host\share".
            qsizetype i = 2;
            while (i < key.size() && !is_sep(key.at(i)))
                ++i;
            ++i;
            while (i < key.size() && !is_sep(key.at(i)))
                ++i;
            // The step over the separator can pass the end: for "\\host", of length 6, the index
            // becomes 7 and is brought back to 6.
            drive_len = std::min(i, key.size());
        }
    }
    const QString drive = key.left(drive_len);
    const QString rest = key.mid(drive_len);
    qsizetype last = rest.size() - 1;
    // Without a separator the loop ends at -1, which makes the head below empty.
    while (last >= 0 && !is_sep(rest.at(last)))
        --last;
    QString head = rest.left(last + 1);
    qsizetype keep = head.size();
    while (keep > 0 && is_sep(head.at(keep - 1)))
        --keep;
    // A head made only of separators is the root and stays as it is. Trimming it would turn the
    // parent of "/file" into an empty path.
    if (keep > 0)
        head.truncate(keep);
    return drive + head;
}

namespace {

// Describes what the explorer tab offers: loading, with each of the listed extras allowed. The
// object is const because the tab, its panel and the panel's controller all share it.
scout::Explore2TaskPtr explore_task() {
    return std::make_shared<const scout::Explore2Task>(
        scout::Explore2Mode::LOAD,
        scout::Explore2TaskOptions{.models_allowed = true,
                                   .apps_allowed = true,
                                   .select_model_versions_allowed = true,
                                   .workflows_allowed = true,
                                   .experiments_allowed = true,
                                   .observability_services_allowed = true});
}

} // namespace

// Pairs each kind of connection with the command that creates it. create_explore_actions_ walks
// the list in this order, so a new kind needs only a row here to gain its actions. The list is
// built on the first call and shared afterwards.
const QList<ScoutTab::NewConnectionKind>& ScoutTab::new_connection_kinds() {
    static const QList<NewConnectionKind> kinds = {
        {QVNConn::S3, TabCommand("new_connection_s3")},
        {QVNConn::POSTGRESQL, TabCommand("new_connection_PostgreSQL")},
        {QVNConn::MYSQL, TabCommand("new_connection_MySQL")},
        {QVNConn::SNOWFLAKE, TabCommand("new_connection_Snowflake")},
        {QVNConn::REDSHIFT, TabCommand("new_connection_Redshift")},
        {QVNConn::SQLITE, TabCommand("new_connection_SQLite")},
        {QVNConn::TRINO, TabCommand("new_connection_Trino")},
        {QVNConn::DREMIO, TabCommand("new_connection_Dremio")},
        {QVNConn::ORACLE, TabCommand("new_connection_Oracle")},
        {QVNConn::MSSQL, TabCommand("new_connection_MSSQL")},
        {QVNConn::ELASTICSEARCH, TabCommand("new_connection_ElasticSearch")},
        {QVNConn::OPENSEARCH, TabCommand("new_connection_Opensearch")},
        {QVNConn::DYNAMODB, TabCommand("new_connection_DynamoDB")},
        {QVNConn::COCKROACHDB, TabCommand("new_connection_CockroachDB")},
        {QVNConn::HANA, TabCommand("new_connection_Hana")},
        {QVNConn::ATHENA, TabCommand("new_connection_Athena")},
        {QVNConn::TERADATA, TabCommand("new_connection_Teradata")},
        {QVNConn::DB2, TabCommand("new_connection_Db2")},
        {QVNConn::CLOUDERA, TabCommand("new_connection_Cloudera")},
        {QVNConn::HIVE, TabCommand("new_connection_Hive")},
        {QVNConn::CUSTOM_DB, TabCommand("new_connection_Custom_DB")},
    };
    return kinds;
}

// The events object and the task exist from construction on, so callers can connect before the
// page has widgets. The panel and its controller come later, in _create_widgets and
// _create_actions.
ScoutTab::ScoutTab(int tab_id_, const QString& tab_name_)
    : Tab(tab_id_, tab_name_), events(std::make_unique<ScoutTabEvents>()),
      explore2_task(explore_task()) {}

ScoutTab::~ScoutTab() = default;

// Has to run before _create_actions, which builds the controller on the panel made here.
void ScoutTab::_create_widgets() {
    primary_h_layout = new QHBoxLayout(tab_widget);
    primary_h_layout->setObjectName(QStringLiteral("primary_h_layout"));
    // No margins, so the panel fills the tab up to its edges.
    primary_h_layout->setContentsMargins(0, 0, 0, 0);
    scout_panel = new scout::ScoutPanel(tab_widget, explore2_task);
    primary_h_layout->addWidget(scout_panel);
}

// Builds the explorer's own actions first and the popups second, then the controller, and wires
// the signals last. _register_events dereferences the controller and walks the finished action
// list, so moving it up would miss popups or use a null controller.
void ScoutTab::_create_actions() {
    create_explore_actions_();
    create_popup_actions_();
    // The controller needs the panel, which the page builder has just made.
    scout_panel_mgr = std::make_unique<scout::ScoutPanelMgr>(scout_panel, explore2_task);
    // May be null at this point; fleet_mgr_ looks again when a command needs the manager.
    cloud_fleet_mgr = CloudAppManagerFactory::find_singleton();
    // The tab starts with nothing copied and no element right-clicked.
    copy_source.reset();
    _right_clicked_element.reset();
    _register_events();
}

namespace {

// One row of the command table; what a row leaves out keeps the base's default.
struct ActionRow {
    TabCommand name;
    // Null for rows that only stand for a menu or popup. options_of then leaves the text unset.
    const char* text = nullptr;
    // Names the getter and does not call it, so a table row holds no icon; options_of fetches it
    // from the store.
    QIcon (IconStore::*icon)() const = nullptr;
    // Takes no arguments, which is why actions that need one, such as uploads and new connections,
    // are created outside the table.
    void (ScoutTab::*handler)() = nullptr;
    const char* tooltip = nullptr;
    // Rows that belong to a popup or to the toolbar alone have to say so, since leaving the
    // location out means BOTH.
    TabActionLocation location = TabActionLocation::BOTH;
    std::optional<TabCommand> menu_parent = {};
    std::optional<TabCommand> toolbar_parent = {};
    std::optional<TabCommand> popup_parent = {};
    bool drop_down = false;
    bool separator_before = false;
    bool separator_after = false;
};

// The options of one row; the handler runs on `tab`.
TabActionOptions options_of(const ActionRow& row, ScoutTab& tab, const IconStore& store) {
    TabActionOptions o;
    if (row.text)
        o.text = QString::fromUtf8(row.text);
    if (row.icon)
        o.icon = (store.*row.icon)();
    // Left empty when the row names no handler; create_popup_actions_ fills that gap for the
    // worker commands. The lambda keeps a plain pointer to the tab, so the action must not run
    // after the tab is gone.
    if (row.handler)
        o.on_action = [t = &tab, h = row.handler] { (t->*h)(); };
    if (row.tooltip)
        o.tooltip = QString::fromUtf8(row.tooltip);
    o.location = row.location;
    o.menu_parent_name = row.menu_parent;
    o.toolbar_parent_name = row.toolbar_parent;
    o.popup_parent_name = row.popup_parent;
    o.add_drop_down_menu_to_toolbar = row.drop_down;
    o.add_seperator_before = row.separator_before;
    o.add_seperator_after = row.separator_after;
    return o;
}

} // namespace

// Creates the actions of the menus and toolbar, together with the region popup. The work is cut
// into several blocks because some actions need a lambda and others have to be looked up as soon
// as they exist.
void ScoutTab::create_explore_actions_() {
    using L = TabActionLocation;
    using I = IconStore;
    const IconStore& store = icons();
    const auto create_rows = [this, &store](std::initializer_list<ActionRow> rows) {
        // Rows are created in the order written. Parents stand before the entries that name them,
        // as with the Explore menu at the top.
        for (const ActionRow& row : rows)
            create_action(row.name, options_of(row, *this, store));
    };
    create_rows({
        {.name = EXPLORE2_MENU, .text = "Explore", .location = L::MAIN_MENU},
        {.name = REGION_POPUP, .location = L::POPUP},
        {.name = ACTION_NAME_RELOAD,
         .text = "Reload",
         .icon = &I::reload_icon,
         .handler = &ScoutTab::_on_reload,
         .tooltip = "Reload",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_COPY,
         .text = "Copy",
         .icon = &I::copy_icon,
         .handler = &ScoutTab::_on_copy,
         .tooltip = "Copy selected files and folders",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_PASTE,
         .text = "Paste",
         .icon = &I::copy_icon,
         .handler = &ScoutTab::_on_paste,
         .tooltip = "Paste selected files and folders",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_UPLOAD_MAIN, .text = "Upload", .location = L::MAIN_MENU},
    });
    // Shared by the Upload button itself and its "Upload files" entry, so pressing the button
    // directly means files; only the third entry passes true for a directory.
    const auto upload_files = [this] { _on_upload(false); };
    // Written as a separate loop because _on_upload takes a flag, which a table row's handler
    // cannot carry. The first action has the drop-down and no toolbar parent; the other two hang
    // below it in the toolbar. All three appear in the main Upload menu.
    for (const auto& [name, text, tooltip, handler, toolbar_parent, drop_down] :
         {std::tuple{ACTION_NAME_UPLOAD, "Upload", "Upload files to this target",
                     std::function<void()>(upload_files), std::optional<TabCommand>(), true},
          std::tuple{ACTION_NAME_UPLOAD_FILES, "Upload files", "Upload files to this target",
                     std::function<void()>(upload_files),
                     std::optional<TabCommand>(ACTION_NAME_UPLOAD), false},
          std::tuple{ACTION_NAME_UPLOAD_DIRECTORY, "Upload directory",
                     "Upload a directory and its contents to this target",
                     std::function<void()>([this] { _on_upload(true); }),
                     std::optional<TabCommand>(ACTION_NAME_UPLOAD), false}}) {
        create_action(name, {.text = QString::fromUtf8(text),
                             .icon = store.upload_icon(),
                             .on_action = handler,
                             .tooltip = QString::fromUtf8(tooltip),
                             .menu_parent_name = ACTION_NAME_UPLOAD_MAIN,
                             .toolbar_parent_name = toolbar_parent,
                             .add_drop_down_menu_to_toolbar = drop_down});
    }
    create_rows({
        {.name = ACTION_NAME_DOWNLOAD,
         .text = "Download",
         .icon = &I::download_icon,
         .handler = &ScoutTab::_on_download,
         .tooltip = "Download this item(s)",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_NEW_FOLDER,
         .text = "New Folder",
         .icon = &I::new_folder_icon,
         .handler = &ScoutTab::_on_new_folder,
         .tooltip = "Add new folder",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_DELETE,
         .text = "Delete",
         .icon = &I::delete_icon,
         .handler = &ScoutTab::_on_nav_tree_item_delete_request,
         .tooltip = "Delete selected files and folders",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_RUN_SCRIPT,
         .text = "Run Script",
         .icon = &I::run_script_icon,
         .handler = &ScoutTab::_on_run_script,
         .tooltip = "Run selected script (.sh .py ..) on Worker",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_INSTALL_DRIVER,
         .text = "Install Driver",
         .icon = &I::install_driver_icon,
         .handler = &ScoutTab::_on_install_driver,
         .tooltip = "Install Database Driver on Worker",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_DEPLOY_MAIN, .text = "Deploy", .location = L::MAIN_MENU},
        {.name = ACTION_NAME_DEPLOY,
         .text = "Deploy",
         .icon = &I::deploy_icon,
         .handler = &ScoutTab::_on_deploy_toolbar_click,
         .tooltip = "Deploy Model or Workflow",
         .location = L::TOOLBAR,
         .drop_down = true},
    });
    // The lookup works only after the block above has created the action, and the pointer is kept
    // for later use.
    deploy_toolbar_tab_action = _find_action(ACTION_NAME_DEPLOY);
    create_rows({
        {.name = ACTION_NAME_DEPLOY_MODEL,
         .text = "Deploy Model",
         .icon = &I::model_api_icon,
         .handler = &ScoutTab::_on_deploy_model,
         .tooltip = "Deploy Model",
         .menu_parent = ACTION_NAME_DEPLOY_MAIN,
         .toolbar_parent = ACTION_NAME_DEPLOY},
        {.name = ACTION_NAME_DEPLOY_WORKFLOW,
         .text = "Deploy Workflow",
         .icon = &I::airflow_icon,
         .handler = &ScoutTab::_on_deploy_workflow,
         .tooltip = "Deploy Workflow",
         .menu_parent = ACTION_NAME_DEPLOY_MAIN,
         .toolbar_parent = ACTION_NAME_DEPLOY},
        {.name = ACTION_NAME_NEW_CONNECTION_MAIN,
         .text = "New Connection",
         .location = L::MAIN_MENU},
        {.name = ACTION_NAME_NEW_CONNECTION,
         .text = "New Conn",
         .icon = &I::new_connection_icon,
         .handler = &ScoutTab::_on_new_connection_toolbar_click,
         .tooltip = "New Connection",
         .location = L::TOOLBAR,
         .drop_down = true},
    });
    // Looked up here for the same reason as the Deploy button: the action exists only from the
    // block above on.
    new_conn_toolbar_tab_action = _find_action(ACTION_NAME_NEW_CONNECTION);
    // Each kind is offered under three parents: the New Connection menu, the toolbar button's
    // drop-down and the popup of a region in the tree. A display name X gives the tooltip "New X
    // Connection".
    for (const NewConnectionKind& k : new_connection_kinds()) {
        const QString display_name = quorvancore::QVNConnNames::get_name(k.kind);
        TabActionOptions o{.text = display_name,
                           .on_action = [this, kind = k.kind] { _on_new_connection(kind); },
                           .tooltip = QStringLiteral("New ") + display_name +
                                      QStringLiteral(" Connection"),
                           .menu_parent_name = ACTION_NAME_NEW_CONNECTION_MAIN,
                           .toolbar_parent_name = ACTION_NAME_NEW_CONNECTION,
                           .popup_parent_name = REGION_POPUP};
        // A kind without an icon of its own keeps the default of the options and is still created.
        if (const std::optional<QIcon> icon = icons().get_icon_by_conn_type(k.kind))
            o.icon = *icon;
        create_action(k.name, o);
    }
    create_rows({
        {.name = ACTION_NAME_EDIT_CONNECTION,
         .text = "Edit Conn",
         .icon = &I::edit_connection_icon,
         .handler = &ScoutTab::_on_edit_current_connection,
         .tooltip = "Edit Current Connection",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_DELETE_CONNECTION,
         .text = "Delete Conn",
         .icon = &I::delete_connection_icon,
         .handler = &ScoutTab::_on_delete_current_connection,
         .tooltip = "Delete Current Connection",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_OPEN_IN_NEW_TAB,
         .text = "New Tab",
         .icon = &I::new_tab_icon,
         .handler = &ScoutTab::_on_open_current_connection_in_new_tab,
         .tooltip = "Open service in a new tab",
         .menu_parent = EXPLORE2_MENU},
        {.name = ACTION_NAME_OPEN_IN_BROWSER,
         .text = "Browser",
         .icon = &I::browser_icon,
         .handler = &ScoutTab::_on_open_current_connection_in_browser,
         .tooltip = "Open service in your default internet browser",
         .menu_parent = EXPLORE2_MENU},
    });
}

// Creates the context menus of the connection tree and their entries. It runs after
// create_explore_actions_, which makes the region popup that the "New Worker" entry joins.
void ScoutTab::create_popup_actions_() {
    using L = TabActionLocation;
    using I = IconStore;
    const IconStore& store = icons();
    // The rows live as long as this variable, so the loop at the end of the method can still read
    // them after the command table is built.
    const std::initializer_list<ActionRow> rows = {
        {.name = CONN_POPUP, .location = L::POPUP},
        {.name = ACTION_NAME_EDIT_CONNECTION_CONN_POPUP,
         .text = "Edit Conn",
         .icon = &I::edit_connection_icon,
         .handler = &ScoutTab::_on_edit_connection,
         .tooltip = "Edit Connection",
         .location = L::POPUP,
         .popup_parent = CONN_POPUP},
        {.name = ACTION_NAME_DELETE_CONNECTION_CONN_POPUP,
         .text = "Delete Conn",
         .icon = &I::delete_connection_icon,
         .handler = &ScoutTab::_on_delete_connection,
         .tooltip = "Delete Connection",
         .location = L::POPUP,
         .popup_parent = CONN_POPUP},
        {.name = ACTION_NAME_DUPLICATE_CONNECTION_CONN_POPUP,
         .text = "Duplicate Conn",
         .icon = &I::replicate_icon,
         .handler = &ScoutTab::_on_duplicate_connection,
         .tooltip = "Duplicate Connection",
         .location = L::POPUP,
         .popup_parent = CONN_POPUP},
        {.name = ACTION_NAME_LAUNCH,
         .text = "New Worker",
         .icon = &I::launch_icon,
         .handler = &ScoutTab::_on_launch_new_from_popup,
         .tooltip = "New Worker",
         .location = L::POPUP,
         .popup_parent = REGION_POPUP,
         .separator_before = true},
        {.name = WORKER_CONN_POPUP, .location = L::POPUP},
        {.name = ACTION_NAME_NOTEBOOK,
         .text = "Jupyter Lab",
         .icon = &I::jupyter_icon,
         .handler = nullptr,
         .tooltip =
             "Start and connect Jupyter Lab Server and connect on Worker\nConsumes ~100MB RAM",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP},
        {.name = ACTION_NAME_VSCODE,
         .text = "Visual Studio Code",
         .icon = &I::vscode_icon,
         .tooltip = "Visual Studio Code Platform. \nConsumes ~400MB RAM",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP},
        {.name = ACTION_NAME_STREAMLIT,
         .text = "GenAI App",
         .icon = &I::streamlit_icon,
         .tooltip = "View the GenAI App you are building. \nConsumes ~200MB RAM",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP},
        {.name = ACTION_NAME_PLOT,
         .text = "Plot",
         .icon = &I::plot_icon,
         .tooltip = "Start and connect to the Plot Service.\nConsumes ~100MB RAM",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP},
        {.name = ACTION_NAME_SPARKUI,
         .text = "Spark UI",
         .icon = &I::spark_square_icon,
         .tooltip = "Connect to Spark UI\nConsumes ~50MB RAM",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP},
        {.name = ACTION_NAME_DASKUI,
         .text = "Dask UI",
         .icon = &I::dask_icon,
         .tooltip = "Connect to Dask UI\nConsumes ~50MB RAM",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP},
        {.name = ACTION_NAME_MLFLOW,
         .text = "MLflow",
         .icon = &I::mlflow_icon,
         .tooltip = "Start and connect MLflow Web Server on Worker\nConsumes ~200MB RAM",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP},
        {.name = ACTION_NAME_SSH,
         .text = "Terminal",
         .icon = &I::ssh_icon,
         .tooltip = "Open SSH terminal",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP},
        {.name = ACTION_NAME_WORKER_LOG,
         .text = "Worker Log",
         .icon = &I::node_log_icon,
         .tooltip = "Display Worker logs",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP,
         .separator_after = true},
        {.name = ACTION_NAME_RESET,
         .text = "Reset",
         .icon = &I::reset_icon,
         .tooltip = "Reset the Quorvan Service on selected Worker (faster than reboot)",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP},
        {.name = ACTION_NAME_TERMINATE,
         .text = "Terminate",
         .icon = &I::terminate_icon,
         .tooltip = "Terminate Worker",
         .location = L::POPUP,
         .popup_parent = WORKER_CONN_POPUP},
        {.name = EXTERNAL_SERVICE_POPUP, .location = L::POPUP},
        {.name = ACTION_NAME_OPEN_IN_NEW_TAB_EXTERNAL_SERVICE_POPUP,
         .text = "Open in new tab",
         .icon = &I::new_tab_icon,
         .handler = &ScoutTab::_on_open_right_clicked_conn_mgr_in_new_tab,
         .tooltip = "Open service in new tab",
         .location = L::POPUP,
         .popup_parent = EXTERNAL_SERVICE_POPUP},
        {.name = ACTION_NAME_OPEN_IN_BROWSER_EXTERNAL_SERVICE_POPUP,
         .text = "Open in browser",
         .icon = &I::browser_icon,
         .handler = &ScoutTab::_on_open_right_clicked_conn_mgr_in_browser,
         .tooltip = "Open service in your default internet browser",
         .location = L::POPUP,
         .popup_parent = EXTERNAL_SERVICE_POPUP},
    };
    // The worker entries each run one command of the worker manager on the right-clicked
    // worker; the readiness rule and the refusal are the entry's own.
    using Node = const scout::CloudNodePtr&;
    struct WorkerCommand {
        // Passed to on_worker_command_ along with the refusal text; true for the commands that
        // need a running service on the worker.
        bool needs_ready;
        const char* refusal;
        // Commands share one signature, a worker and no result, so a single lambda can run any of
        // them.
        void (CloudAppManager::*call)(Node);
    };
    // Keyed by action name so that the loop below can match rows to commands. A new worker entry
    // needs a row above without a handler and an item here; with only the row, its action would do
    // nothing.
    const QHash<QString, WorkerCommand> worker_commands = {
        {ACTION_NAME_NOTEBOOK.name(),
         {true, "Please select a Worker to use Jupyter Lab", &CloudAppManager::notebook_node}},
        {ACTION_NAME_VSCODE.name(),
         {true, "Please select a Worker to use Visual Studio Code", &CloudAppManager::vscode_node}},
        {ACTION_NAME_STREAMLIT.name(),
         {true, "Please select a Worker to view GenAI App", &CloudAppManager::streamlit_node}},
        {ACTION_NAME_PLOT.name(),
         {true, "Please select a Worker to use Plot", &CloudAppManager::plot_node}},
        {ACTION_NAME_SPARKUI.name(),
         {true, "Please select a Worker to use Spark UI", &CloudAppManager::sparkui_node}},
        {ACTION_NAME_DASKUI.name(),
         {true, "Please select a Worker to use Dask UI", &CloudAppManager::daskui_node}},
        {ACTION_NAME_MLFLOW.name(),
         {true, "Please select a Worker to use Mlflow", &CloudAppManager::mlflow_node}},
        {ACTION_NAME_WORKER_LOG.name(),
         {true, "Please select a Worker which is ready to see its logs",
          &CloudAppManager::get_node_logs}},
        {ACTION_NAME_SSH.name(),
         {false, "Please select a Worker to use ssh connection.", &CloudAppManager::ssh_node}},
        {ACTION_NAME_RESET.name(),
         {false, "Worker is not selected, please select a Worker to reset",
          &CloudAppManager::reset_node}},
        {ACTION_NAME_TERMINATE.name(),
         {false, "Worker is not selected, please select a Worker to terminate.",
          &CloudAppManager::terminate_node}},
    };
    for (const ActionRow& row : rows) {
        TabActionOptions o = options_of(row, *this, store);
        // Popup rows such as WORKER_CONN_POPUP have no handler either, but no command of that
        // name, so they keep an empty action.
        const auto it = worker_commands.constFind(row.name.name());
        if (!row.handler && it != worker_commands.constEnd()) {
            // Copied because the table is local to this method while the lambda lives on in the
            // action.
            const WorkerCommand c = *it;
            o.on_action = [this, c] {
                // fleet_mgr_() is called when the command runs, not when the entry is built, so a
                // manager that appears later is still found.
                on_worker_command_(c.needs_ready, QString::fromUtf8(c.refusal),
                                   [this, c](Node node) { (fleet_mgr_().*c.call)(node); });
            };
        }
        create_action(row.name, o);
    }
}

// Expects the controller, the panel and the complete action list. The tab is the receiver of each
// connection.
void ScoutTab::_register_events() {
    scout_panel_mgr->events->connect_ok(
        this, [this](const scout::Explore2ResultPtr& result) { _on_ok(result); });
    scout_panel_mgr->events->connect_current_connection_mgr_changed(
        this, [this] { _on_current_connection_changed(); });
    scout_panel_mgr->events->connect_new_connection_request(
        this, [this](const scout::CloudRegionPtr& region) { _on_new_connection_request(region); });
    // The right click comes from the tree widget directly, not through the controller, because the
    // context menus belong to the tab.
    scout_panel->conn_tree_widget->events->connect_conn_tree_item_right_clicked(
        this, [this](const ExploreConnTreeElementPtr& element) {
            _on_conn_tree_item_right_clicked(element);
        });
    for (const TabActionPtr& a : tab_action_list) {
        // Picks the actions that own a menu: the location alone also matches the entries inside a
        // popup, which have to be told apart by the menu pointer.
        if (a->name.contains(QLatin1String("popup")) && a->location == TabActionLocation::POPUP &&
            a->popup_menu)
            connect(a->popup_menu, &QMenu::aboutToHide, this,
                    [this] { _on_connection_popup_menu_hide(); });
    }
}

// Passes the panel's result on to whoever connected through connect_explore2_ok. As those
// connections are direct, the handlers have finished when this returns.
void ScoutTab::_on_ok(const scout::Explore2ResultPtr& explore2_result) {
    events->on_explore2_ok(explore2_result);
}

void ScoutTab::_on_current_connection_changed() {
    change_actions_visibility_();
}

// The region is not used; the request takes the same path as the toolbar button.
void ScoutTab::_on_new_connection_request(const scout::CloudRegionPtr&) {
    _on_new_connection_toolbar_click();
}

// Fits the toolbar to the current connection. Some actions depend on the connection's kind, others
// on what its manager reports. Runs when the connection changes and when the tab gains focus.
void ScoutTab::change_actions_visibility_() {
    bool editable = false;
    bool can_install_driver = false;
    bool can_open_in_browser = false;
    std::optional<QVNConn> kind;
    // Without a current connection the flags stay false and the kind stays empty, so every action
    // ruled below is hidden.
    if (const auto mgr = current_conn_mgr()) {
        editable = mgr->is_editable();
        can_install_driver = mgr->can_install_driver();
        can_open_in_browser = mgr->can_open_in_browser();
        if (mgr->conn_conf)
            kind = mgr->conn_conf->conn_type();
    }
    using K = QList<QVNConn>;
    // Sources that hold files and folders. The narrower list leaves out local files, for which
    // there is nothing to upload or download.
    const K file_like = {QVNConn::LOCAL_FILE, QVNConn::WORKER_FILE, QVNConn::S3};
    const K remote = {QVNConn::WORKER_FILE, QVNConn::S3};
    // Deleting leaves out S3, whose manager declines the request, and running a script needs a
    // file on a worker.
    const QHash<QString, K> kinds_by_name = {
        {ACTION_NAME_COPY.name(), file_like},
        {ACTION_NAME_PASTE.name(), file_like},
        {ACTION_NAME_UPLOAD.name(), remote},
        {ACTION_NAME_DOWNLOAD.name(), remote},
        {ACTION_NAME_NEW_FOLDER.name(), file_like},
        {ACTION_NAME_DELETE.name(), {QVNConn::LOCAL_FILE, QVNConn::WORKER_FILE}},
        {ACTION_NAME_RUN_SCRIPT.name(), {QVNConn::WORKER_FILE}},
        {ACTION_NAME_DEPLOY.name(), file_like},
    };
    for (const TabActionPtr& a : tab_action_list) {
        // Menu and popup entries without a toolbar button are not touched here.
        if (!a->toolbar_action)
            continue;
        // The table by kind comes first, then the flags. An action found in neither, such as
        // Reload or New Connection, keeps its visibility.
        if (const auto it = kinds_by_name.constFind(a->name); it != kinds_by_name.constEnd())
            _change_action_visibility(a.get(), kind && it->contains(*kind));
        else if (a->command == ACTION_NAME_EDIT_CONNECTION ||
                 a->command == ACTION_NAME_DELETE_CONNECTION)
            _change_action_visibility(a.get(), editable);
        else if (a->command == ACTION_NAME_INSTALL_DRIVER)
            _change_action_visibility(a.get(), can_install_driver);
        else if (a->command == ACTION_NAME_OPEN_IN_NEW_TAB ||
                 a->command == ACTION_NAME_OPEN_IN_BROWSER)
            _change_action_visibility(a.get(), can_open_in_browser);
    }
}

// Gives the worker manager or throws, so callers need no null check. The lookup is repeated until
// it succeeds, because the manager may not have existed when _create_actions ran; after that the
// stored pointer is used.
CloudAppManager& ScoutTab::fleet_mgr_() {
    if (!cloud_fleet_mgr)
        cloud_fleet_mgr = CloudAppManagerFactory::find_singleton();
    if (!cloud_fleet_mgr)
        throw quorvancore::AssertionError(QStringLiteral("Cloud App manager is None"));
    return *cloud_fleet_mgr;
}

// Global screen coordinates, as QMenu::popup expects. The offset keeps the menu from opening
// directly under the pointer.
QPoint ScoutTab::popup_position_(int dx, int dy) {
    return QCursor::pos() + QPoint(dx, dy);
}

// ---------------------------------------------------------------------------------------------
// Context menus of the connection tree

void ScoutTab::_on_conn_tree_item_right_clicked(const ExploreConnTreeElementPtr& element) {
    // Stored before any menu opens, since the entries read it when they are chosen. A null element
    // is stored as well and so clears the previous one.
    _right_clicked_element = element;
    if (!element)
        return;
    if (element->is_worker_connection()) {
        // The lookup can fail although the tree shows the worker; the user then gets a warning in
        // the status bar and no menu.
        if (const scout::CloudNodePtr node = _get_right_clicked_node())
            _popup_menu_with_node(WORKER_CONN_POPUP, node);
        else
            notifier().show_status_bar_warning(
                QStringLiteral("Could not locate Worker. Please view app logs for more details"));
    }
    if (element->is_standard_connection())
        _popup_menu(CONN_POPUP, element->editable);
    else if (element->is_region())
        _popup_menu(REGION_POPUP);
    else if (element->is_external_service())
        _popup_menu(EXTERNAL_SERVICE_POPUP);
}

// Both the command and the POPUP location have to match. Null means that no such popup was
// created, and the callers then show nothing.
QMenu* ScoutTab::find_popup_menu_(TabCommand action_name) const {
    for (const TabActionPtr& a : tab_action_list)
        if (a->command == action_name && a->location == TabActionLocation::POPUP)
            return a->popup_menu;
    return nullptr;
}

// Used for popups that need no worker. Each entry is recognised by a part of its object name, so
// renaming a command can silently take it out of these rules.
void ScoutTab::_popup_menu(TabCommand action_name, bool editable) {
    QMenu* menu = find_popup_menu_(action_name);
    if (!menu)
        return;
    // The menu is reused for each right click, so the state left by the previous element has to be
    // set again here.
    for (QAction* entry : menu->actions()) {
        const QString name = entry->objectName();
        // Tested before the editing entries; these two are shown whatever `editable` says.
        if (name.contains(QLatin1String("open_in_browser")) ||
            name.contains(QLatin1String("open_in_new_tab")))
            entry->setVisible(true);
        else if (name.contains(QLatin1String("edit_connection")) ||
                 name.contains(QLatin1String("delete_connection")) ||
                 name.contains(QLatin1String("duplicate_connection")))
            entry->setEnabled(editable);
    }
    // Returns at once, unlike exec(): the chosen entry runs later from the event loop.
    menu->popup(popup_position_(10, 10));
}

// Adapts the worker popup to the state of one worker at the moment of opening; a later change of
// that state does not alter an open menu.
void ScoutTab::_popup_menu_with_node(TabCommand action_name, const scout::CloudNodePtr& node) {
    QMenu* menu = find_popup_menu_(action_name);
    if (!menu || !node)
        return;
    static const QStringList ready_bound = {
        QStringLiteral("ssh"),     QStringLiteral("notebook"), QStringLiteral("plot"),
        QStringLiteral("sparkui"), QStringLiteral("daskui"),   QStringLiteral("streamlit"),
        QStringLiteral("vscode"),  QStringLiteral("mlflow"),   QStringLiteral("worker_log")};
    for (QAction* entry : menu->actions()) {
        const QString name = entry->objectName();
        // Resetting and terminating follow their own rules and are hidden when not possible, while
        // the entries below stay visible and are only greyed out.
        if (name.contains(QLatin1String("reset"))) {
            entry->setVisible(node->can_reset());
            continue;
        }
        if (name.contains(QLatin1String("terminate"))) {
            entry->setVisible(node->can_be_terminated());
            continue;
        }
        // The first matching part settles an entry, and an entry that matches none is left alone.
        for (const QString& part : ready_bound) {
            if (name.contains(part)) {
                entry->setEnabled(node->ready());
                break;
            }
        }
    }
    menu->popup(popup_position_(10, 10));
}

// Gives null for no element or one without an instance id, and passes on whatever the lookup finds
// otherwise. Without a worker manager it throws, through fleet_mgr_.
scout::CloudNodePtr ScoutTab::_get_right_clicked_node() const {
    if (!_right_clicked_element || !_right_clicked_element->node_instance_id)
        return {};
    // The cast is needed because fleet_mgr_ may store the manager it finds, which a const method
    // could not do.
    return const_cast<ScoutTab*>(this)->fleet_mgr_().find_node_by_instance_id(
        *_right_clicked_element->node_instance_id, _right_clicked_element->region);
}

// The entry exists only in a region's popup, so a missing element is treated as a programming
// error and not ignored.
void ScoutTab::_on_launch_new_from_popup() {
    if (!_right_clicked_element)
        throw quorvancore::AssertionError(QStringLiteral("No right-clicked element to launch for"));
    _launch_new(_right_clicked_element->region);
}

// A null region is refused before the dialog opens, as the new worker has to be launched in some
// region.
void ScoutTab::_launch_new(const scout::CloudRegionPtr& region) {
    if (!region)
        throw quorvancore::AssertionError(QStringLiteral("Region must not be null to launch new"));
    fleet_mgr_().launch_with_dialog(region);
}

// Works on the right-clicked connection, which need not be the current one; the toolbar's "New
// Tab" action has its own handler for the current connection.
void ScoutTab::_on_open_right_clicked_conn_mgr_in_new_tab() {
    if (_right_clicked_element)
        scout_panel_mgr->open_conn_in_new_tab(_right_clicked_element->uuid);
}

void ScoutTab::_on_open_right_clicked_conn_mgr_in_browser() {
    if (_right_clicked_element)
        scout_panel_mgr->open_conn_in_browser(_right_clicked_element->uuid);
}

// Puts the tree's mark back on the current connection once a context menu closes.
// _right_clicked_element is left alone, because the command of the chosen entry still reads it.
void ScoutTab::_on_connection_popup_menu_hide() {
    scout_panel_mgr->mark_current_conn_as_selected();
}

// ---------------------------------------------------------------------------------------------
// The tab contract

bool ScoutTab::open(const std::optional<QVariantMap>&) {
    // Needs the controller, so _create_actions must have run. The arguments are ignored and the
    // tab reports success unless initializing throws.
    scout_panel_mgr->initialize();
    return true;
}

// Applies the toolbar rules again after the base class has done its part, so the buttons match
// this tab's current connection.
void ScoutTab::gained_focus() {
    Tab::gained_focus();
    change_actions_visibility_();
}

// Null both before the controller exists and while no connection is current, so
// change_actions_visibility_ can call it at either time.
std::shared_ptr<scout::ScoutConnMgr> ScoutTab::current_conn_mgr() const {
    return scout_panel_mgr ? scout_panel_mgr->get_current_conn_mgr() : nullptr;
}

// The general copy and paste commands of a tab act here on files, through the same handlers as the
// toolbar buttons.
void ScoutTab::copy() {
    _on_copy();
}

void ScoutTab::paste() {
    _on_paste();
}

// The test covers a tab deleted before its actions were created, when there is no controller yet.
void ScoutTab::delete_() {
    Tab::delete_();
    if (scout_panel_mgr)
        scout_panel_mgr->delete_();
}

// Saving, renaming, exporting and applying steps have no meaning for an explorer, which holds no
// document of its own.
QStringList ScoutTab::get_main_frame_actions_to_hide() const {
    return {QStringLiteral("save"),   QStringLiteral("save_as"),     QStringLiteral("save_toolbar"),
            QStringLiteral("rename"), QStringLiteral("export_data"), QStringLiteral("apply_steps")};
}

bool ScoutTab::hides_on_close() const {
    return true;
}

std::optional<SingletonPlace> ScoutTab::singleton_place(const TabKeeper&) const {
    return SingletonPlace{.index = -1, .icon = icons().explore_icon()};
}

// Pasting in the explorer copies files into its selected folder; it never reads the clipboard.
bool ScoutTab::pastes_itself() const {
    return true;
}

} // namespace quorvan
