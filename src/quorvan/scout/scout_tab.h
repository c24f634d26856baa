// SPDX-License-Identifier: GPL-3.0-or-later
// The Explore tab: the explorer panel and its controller as a tab. It hands the source the user
// confirmed on to its listeners unchanged, and carries the commands on sources and workers.
#pragma once

#include "foundation/event_hub_macros.h"
#include "scout/scout_def.h"
#include "tabs/tab.h"

#include <functional>
#include <memory>

class QHBoxLayout;
class QMenu;
class QPoint;

namespace quorvan {

class CloudAppManager;
class ExploreConnTreeElement;

namespace scout {
class ScoutConnMgr;
class ScoutPanel;
class ScoutPanelMgr;
} // namespace scout

// The tab's chosen source.
#define QVN_SCOUT_TAB_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                            \
    OWN_CONNECTOR(explore2_ok, (const quorvan::scout::Explore2ResultPtr& explore2_result),         \
                  (explore2_result))

class ScoutTabEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const scout::Explore2ResultPtr&)>;

    // The handler runs on the GUI thread, inside the emission; `receiver` ends the connection
    // when it is destroyed.
    void connect_explore2_ok(Handler handler, QObject* receiver);

    QVN_EVENTS_MEMBERS(QVN_SCOUT_TAB_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_TAB_EVENTS)
};

// One remembered copy of the explorer: what was copied, from where.
class CopySource {
public:
    CopySource(scout::ConnConfPtr conn_conf, QStringList path_list, QString source_path_to_cut,
               scout::CloudRegionPtr region, scout::CloudNodePtr node = {});

    scout::ConnConfPtr conn_conf;
    QStringList path_list;
    QString source_path_to_cut;
    scout::CloudRegionPtr region;
    scout::CloudNodePtr node;
};

enum class PathStyle { POSIX, WINDOWS };
// This desktop's path rules.
PathStyle host_path_style();
// The folder that holds `key` by the given path rules: the text before the last separator,
// its trailing separators dropped unless only the root (or a drive) would remain. "data/sub"
// gives "data", "/data" gives "/", "report.csv" the empty text; on Windows "C:\x" gives "C:\".
QString explore_parent_path(const QString& key, PathStyle style = host_path_style());

class ScoutTab : public Tab {
    Q_OBJECT
public:
    // Made by the tab keeper, once per window.
    ScoutTab(int tab_id, const QString& tab_name);
    ~ScoutTab() override;

    // The Tab virtuals: opening, focus, the window's Copy, Paste and Delete, the window's
    // actions it hides and its singleton place.
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void gained_focus() override;
    void copy() override;
    void paste() override;
    void delete_() override;
    QStringList get_main_frame_actions_to_hide() const override;
    // Shown once per window, appended after the last page; closing only hides it.
    bool hides_on_close() const override;
    std::optional<SingletonPlace> singleton_place(const TabKeeper& keeper) const override;
    bool pastes_itself() const override;

    // The chosen source goes out through it; the tab keeper listens.
    const std::unique_ptr<ScoutTabEvents> events;

protected:
    void _create_widgets() override;
    void _create_actions() override;

private:
    // Tests read the tab's state and command names and drive its handlers through it.
    friend struct ScoutTabProbe;

    // The commands, by the names their menu, toolbar and context-menu actions carry.
    static constexpr TabCommand EXPLORE2_MENU{"explore2_menu"};
    static constexpr TabCommand REGION_POPUP{"region_popup"};
    static constexpr TabCommand CONN_POPUP{"conn_popup"};
    static constexpr TabCommand WORKER_CONN_POPUP{"worker_conn_popup"};
    static constexpr TabCommand EXTERNAL_SERVICE_POPUP{"external_service_popup"};
    static constexpr TabCommand ACTION_NAME_RELOAD{"reload"};
    static constexpr TabCommand ACTION_NAME_NEW_CONNECTION{"new_connection"};
    static constexpr TabCommand ACTION_NAME_NEW_CONNECTION_MAIN{"new_connection_main"};
    static constexpr TabCommand ACTION_NAME_EDIT_CONNECTION{"edit_connection"};
    static constexpr TabCommand ACTION_NAME_EDIT_CONNECTION_CONN_POPUP{
        "edit_connection_conn_popup"};
    static constexpr TabCommand ACTION_NAME_DELETE_CONNECTION{"delete_connection"};
    static constexpr TabCommand ACTION_NAME_DELETE_CONNECTION_CONN_POPUP{
        "delete_connection_conn_popup"};
    static constexpr TabCommand ACTION_NAME_DUPLICATE_CONNECTION{"duplicate_connection"};
    static constexpr TabCommand ACTION_NAME_DUPLICATE_CONNECTION_CONN_POPUP{
        "duplicate_connection_conn_popup"};
    static constexpr TabCommand ACTION_NAME_COPY{"copy"};
    static constexpr TabCommand ACTION_NAME_PASTE{"paste"};
    static constexpr TabCommand ACTION_NAME_DELETE{"delete"};
    static constexpr TabCommand ACTION_NAME_UPLOAD{"upload"};
    static constexpr TabCommand ACTION_NAME_UPLOAD_MAIN{"upload_main"};
    static constexpr TabCommand ACTION_NAME_UPLOAD_FILES{"upload_files"};
    static constexpr TabCommand ACTION_NAME_UPLOAD_DIRECTORY{"upload_directory"};
    static constexpr TabCommand ACTION_NAME_DOWNLOAD{"download"};
    static constexpr TabCommand ACTION_NAME_NEW_FOLDER{"new_folder"};
    static constexpr TabCommand ACTION_NAME_RUN_SCRIPT{"run_script"};
    static constexpr TabCommand ACTION_NAME_INSTALL_DRIVER{"install_driver"};
    static constexpr TabCommand ACTION_NAME_DEPLOY{"deploy"};
    static constexpr TabCommand ACTION_NAME_DEPLOY_MAIN{"deploy_main"};
    static constexpr TabCommand ACTION_NAME_DEPLOY_MODEL{"deploy_model"};
    static constexpr TabCommand ACTION_NAME_DEPLOY_WORKFLOW{"deploy_workflow"};
    static constexpr TabCommand ACTION_NAME_NOTEBOOK{"notebook"};
    static constexpr TabCommand ACTION_NAME_PLOT{"plot"};
    static constexpr TabCommand ACTION_NAME_SPARKUI{"sparkui"};
    static constexpr TabCommand ACTION_NAME_DASKUI{"daskui"};
    static constexpr TabCommand ACTION_NAME_STREAMLIT{"streamlit"};
    static constexpr TabCommand ACTION_NAME_VSCODE{"vscode"};
    static constexpr TabCommand ACTION_NAME_MLFLOW{"mlflow"};
    static constexpr TabCommand ACTION_NAME_SSH{"ssh"};
    static constexpr TabCommand ACTION_NAME_WORKER_LOG{"worker_log"};
    static constexpr TabCommand ACTION_NAME_RESET{"reset"};
    static constexpr TabCommand ACTION_NAME_TERMINATE{"terminate"};
    static constexpr TabCommand ACTION_NAME_LAUNCH{"launch"};
    static constexpr TabCommand ACTION_NAME_OPEN_IN_NEW_TAB{"open_in_new_tab"};
    static constexpr TabCommand ACTION_NAME_OPEN_IN_NEW_TAB_EXTERNAL_SERVICE_POPUP{
        "open_in_new_tab_external_service_popup"};
    static constexpr TabCommand ACTION_NAME_OPEN_IN_BROWSER{"open_in_browser"};
    static constexpr TabCommand ACTION_NAME_OPEN_IN_BROWSER_EXTERNAL_SERVICE_POPUP{
        "open_in_browser_external_service_popup"};

    // The connection kinds of the New Connection menu, in menu order, with their name suffixes.
    struct NewConnectionKind {
        quorvancore::QVNConn kind;
        TabCommand name;
    };
    static const QList<NewConnectionKind>& new_connection_kinds();

    // The controller of the source now shown; null when none is.
    std::shared_ptr<scout::ScoutConnMgr> current_conn_mgr() const;

    const scout::Explore2TaskPtr explore2_task;
    QHBoxLayout* primary_h_layout = nullptr;
    scout::ScoutPanel* scout_panel = nullptr;
    std::unique_ptr<scout::ScoutPanelMgr> scout_panel_mgr;
    CloudAppManager* cloud_fleet_mgr = nullptr;
    std::unique_ptr<CopySource> copy_source;
    std::shared_ptr<ExploreConnTreeElement> _right_clicked_element;
    TabAction* deploy_toolbar_tab_action = nullptr;
    TabAction* new_conn_toolbar_tab_action = nullptr;

    void create_explore_actions_();
    void create_popup_actions_();
    void _register_events();
    void _on_ok(const scout::Explore2ResultPtr& explore2_result);
    void _on_current_connection_changed();
    void _on_new_connection_request(const scout::CloudRegionPtr& region);
    void change_actions_visibility_();
    CloudAppManager& fleet_mgr_();
    // Where a drop-down or context menu opens: `offset` right of and below the pointer.
    static QPoint popup_position_(int dx, int dy);

    // Context menus of the connection tree.
    void _on_conn_tree_item_right_clicked(const std::shared_ptr<ExploreConnTreeElement>& element);
    void _on_connection_popup_menu_hide();
    void _popup_menu(TabCommand action_name, bool editable = false);
    void _popup_menu_with_node(TabCommand action_name, const scout::CloudNodePtr& node);
    QMenu* find_popup_menu_(TabCommand action_name) const;
    scout::CloudNodePtr _get_right_clicked_node() const;
    void _on_launch_new_from_popup();
    void _launch_new(const scout::CloudRegionPtr& region);
    void _on_open_right_clicked_conn_mgr_in_new_tab();
    void _on_open_right_clicked_conn_mgr_in_browser();

    // Saved connections and the navigation tree.
    void _on_new_connection_toolbar_click();
    void _on_new_connection(quorvancore::QVNConn conn_type = quorvancore::QVNConn::S3);
    void _on_edit_current_connection();
    void _on_edit_connection();
    void _on_duplicate_connection();
    void _on_delete_connection();
    void _on_delete_current_connection();
    void _on_reload();
    void _on_new_folder();
    void _on_nav_tree_item_delete_request();
    void _on_open_current_connection_in_new_tab();
    void _on_open_current_connection_in_browser();

    // Workers, their services, scripts, drivers and deployments.
    void _on_run_script();
    void _on_install_driver();
    void _on_deploy_toolbar_click();
    void _on_deploy_model();
    void _on_deploy_workflow();
    // A command on the right-clicked worker: `needs_ready` refuses a worker that is not ready.
    void on_worker_command_(bool needs_ready, const QString& refusal,
                            const std::function<void(const scout::CloudNodePtr&)>& command);

    // Copy, paste, upload and download.
    void _on_copy();
    bool _set_copy_source_with_selection();
    void _on_paste();
    void _on_upload(bool upload_directory = false);
    void _on_download();
};

} // namespace quorvan
