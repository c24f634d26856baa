// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_tab.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_panel.h"
#include "tabs/tab_keeper_pages.h"

#include <QHBoxLayout>

namespace quorvan {

void ScoutTabEvents::connect_explore2_ok(Handler handler, QObject* receiver) {
    connect(this, &ScoutTabEvents::_on_explore2_ok, receiver ? receiver : this, std::move(handler),
            Qt::DirectConnection);
}

void ScoutTabEvents::on_explore2_ok(const scout::Explore2ResultPtr& explore2_result) {
    Q_EMIT _on_explore2_ok(explore2_result);
}

CopySource::CopySource(scout::ConnConfPtr conn_conf_, QStringList path_list_,
                       QString source_path_to_cut_, scout::CloudRegionPtr region_,
                       scout::CloudNodePtr node_)
    : conn_conf(std::move(conn_conf_)), path_list(std::move(path_list_)),
      source_path_to_cut(std::move(source_path_to_cut_)), region(std::move(region_)),
      node(std::move(node_)) {}

namespace {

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

ScoutTab::ScoutTab(int tab_id_, const QString& tab_name_)
    : Tab(tab_id_, tab_name_), explore2_task(explore_task()),
      events(std::make_unique<ScoutTabEvents>()) {}

ScoutTab::~ScoutTab() = default;

void ScoutTab::_create_widgets() {
    primary_h_layout = new QHBoxLayout(tab_widget);
    primary_h_layout->setObjectName(QStringLiteral("primary_h_layout"));
    primary_h_layout->setContentsMargins(0, 0, 0, 0);
    scout_panel = new scout::ScoutPanel(tab_widget, explore2_task);
    primary_h_layout->addWidget(scout_panel);
}

void ScoutTab::_create_actions() {
    _create_explore_actions_();
    // The controller needs the panel, which the page builder has just made.
    scout_panel_mgr = std::make_unique<scout::ScoutPanelMgr>(scout_panel, explore2_task);
    cloud_fleet_mgr = CloudAppManagerFactory::find_singleton();
    copy_source.reset();
    _right_clicked_element.reset();
    _register_events();
}

void ScoutTab::_create_explore_actions_() {
    const IconStore& i = icons();
    create_action(EXPLORE2_MENU,
                  {.text = QStringLiteral("Explore"), .location = TabActionLocation::MAIN_MENU});
    struct Row {
        TabCommand name;
        const char* text;
        QIcon icon;
        std::function<void()> handler;
        const char* tooltip;
        std::optional<TabCommand> menu_parent;
        std::optional<TabCommand> toolbar_parent;
        bool drop_down;
    };
    const auto create_rows = [this](const auto& table) {
        for (const Row& row : table)
            create_action(row.name, {.text = QString::fromUtf8(row.text),
                                     .icon = row.icon,
                                     .on_action = row.handler,
                                     .tooltip = QString::fromUtf8(row.tooltip),
                                     .menu_parent_name = row.menu_parent,
                                     .toolbar_parent_name = row.toolbar_parent,
                                     .add_drop_down_menu_to_toolbar = row.drop_down});
    };
    const Row rows[] = {
        {ACTION_NAME_RELOAD,
         "Reload",
         i.reload_icon(),
         [this] { _on_reload(); },
         "Reload",
         EXPLORE2_MENU,
         {},
         false},
        {ACTION_NAME_COPY,
         "Copy",
         i.copy_icon(),
         [this] { _on_copy(); },
         "Copy selected files and folders",
         EXPLORE2_MENU,
         {},
         false},
        {ACTION_NAME_PASTE,
         "Paste",
         i.copy_icon(),
         [this] { _on_paste(); },
         "Paste selected files and folders",
         EXPLORE2_MENU,
         {},
         false},
    };
    create_rows(rows);
    create_action(ACTION_NAME_UPLOAD_MAIN,
                  {.text = QStringLiteral("Upload"), .location = TabActionLocation::MAIN_MENU});
    const Row more[] = {
        {ACTION_NAME_UPLOAD,
         "Upload",
         i.upload_icon(),
         [this] { _on_upload(); },
         "Upload files to this target",
         ACTION_NAME_UPLOAD_MAIN,
         {},
         true},
        {ACTION_NAME_UPLOAD_FILES, "Upload files", i.upload_icon(), [this] { _on_upload(); },
         "Upload files to this target", ACTION_NAME_UPLOAD_MAIN, ACTION_NAME_UPLOAD, false},
        {ACTION_NAME_UPLOAD_DIRECTORY, "Upload directory", i.upload_icon(),
         [this] { _on_upload(true); }, "Upload a directory and its contents to this target",
         ACTION_NAME_UPLOAD_MAIN, ACTION_NAME_UPLOAD, false},
        {ACTION_NAME_DOWNLOAD,
         "Download",
         i.download_icon(),
         [this] { _on_download(); },
         "Download this item(s)",
         EXPLORE2_MENU,
         {},
         false},
        {ACTION_NAME_NEW_FOLDER,
         "New Folder",
         i.new_folder_icon(),
         [this] { _on_new_folder(); },
         "Add new folder",
         EXPLORE2_MENU,
         {},
         false},
        {ACTION_NAME_DELETE,
         "Delete",
         i.delete_icon(),
         [this] { _on_nav_tree_item_delete_request(); },
         "Delete selected files and folders",
         EXPLORE2_MENU,
         {},
         false},
        {ACTION_NAME_RUN_SCRIPT,
         "Run Script",
         i.run_script_icon(),
         [this] { _on_run_script(); },
         "Run selected script (.sh .py ..) on Worker",
         EXPLORE2_MENU,
         {},
         false},
        {ACTION_NAME_INSTALL_DRIVER,
         "Install Driver",
         i.install_driver_icon(),
         [this] { _on_install_driver(); },
         "Install Database Driver on Worker",
         EXPLORE2_MENU,
         {},
         false},
    };
    create_rows(more);
}

void ScoutTab::_on_reload() {
    scout_panel_mgr->on_reload();
}

void ScoutTab::_on_copy() {
    copy();
}

void ScoutTab::_on_paste() {
    paste();
}

void ScoutTab::_on_upload(bool upload_directory) {
    _not_there_yet(upload_directory ? QStringLiteral("Upload directory")
                                    : QStringLiteral("Upload"));
}

void ScoutTab::_on_download() {
    _not_there_yet(QStringLiteral("Download"));
}

void ScoutTab::_on_new_folder() {
    scout_panel_mgr->on_new_folder();
}

void ScoutTab::_on_nav_tree_item_delete_request() {
    scout_panel_mgr->on_nav_tree_item_delete_request();
}

void ScoutTab::_on_run_script() {
    _not_there_yet(QStringLiteral("Run Script"));
}

void ScoutTab::_on_install_driver() {
    const auto conn_mgr = current_conn_mgr();
    if (conn_mgr && conn_mgr->can_install_driver()) {
        conn_mgr->on_install_driver();
        return;
    }
    _not_there_yet(QStringLiteral("Install Driver"));
}

void ScoutTab::_not_there_yet(const QString& command) {
    notifier().show_status_bar(command + QStringLiteral(" is not there yet in the explorer"));
}

void ScoutTab::_register_events() {
    scout_panel_mgr->events->connect_ok(
        this, [this](const scout::Explore2ResultPtr& result) { _on_ok(result); });
    scout_panel_mgr->events->connect_current_connection_mgr_changed(
        this, [this] { _on_current_connection_changed(); });
    scout_panel_mgr->events->connect_new_connection_request(
        this, [this](const scout::CloudRegionPtr& region) { _on_new_connection_request(region); });
}

void ScoutTab::_on_ok(const scout::Explore2ResultPtr& explore2_result) {
    events->on_explore2_ok(explore2_result);
}

void ScoutTab::_on_current_connection_changed() {
    _change_actions_visibility();
}

void ScoutTab::_on_new_connection_request(const scout::CloudRegionPtr&) {}

void ScoutTab::_change_actions_visibility() {}

bool ScoutTab::open(const std::optional<QVariantMap>&) {
    scout_panel_mgr->initialize();
    return true;
}

void ScoutTab::gained_focus() {
    Tab::gained_focus();
    _change_actions_visibility();
}

std::shared_ptr<scout::ScoutConnMgr> ScoutTab::current_conn_mgr() const {
    return scout_panel_mgr ? scout_panel_mgr->get_current_conn_mgr() : nullptr;
}

void ScoutTab::copy() {}

void ScoutTab::paste() {
    if (!copy_source)
        alert_box->error(QStringLiteral("Please copy an item first before pasting"),
                         {.user_error = true});
}

void ScoutTab::delete_() {
    Tab::delete_();
    if (scout_panel_mgr)
        scout_panel_mgr->delete_();
}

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
