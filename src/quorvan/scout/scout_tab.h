// SPDX-License-Identifier: GPL-3.0-or-later
// The Explore tab: the explorer panel and its controller as a tab. It hands the source the user
// confirmed on to its listeners unchanged.
#pragma once

#include "scout/scout_def.h"
#include "tabs/tab.h"

#include <functional>
#include <memory>

class QHBoxLayout;

namespace quorvan {

class CloudAppManager;
class ExploreConnTreeElement;

namespace scout {
class ScoutConnMgr;
class ScoutPanel;
class ScoutPanelMgr;
} // namespace scout

class ScoutTabEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const scout::Explore2ResultPtr&)>;

    // The handler runs on the GUI thread, inside the emission; `receiver` ends the connection
    // when it is destroyed.
    void connect_explore2_ok(Handler handler, QObject* receiver);
    void on_explore2_ok(const scout::Explore2ResultPtr& explore2_result);

Q_SIGNALS:
    void _on_explore2_ok(quorvan::scout::Explore2ResultPtr explore2_result);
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

class ScoutTab : public Tab {
    Q_OBJECT
public:
    static constexpr TabCommand EXPLORE2_MENU{"explore2_menu"};
    static constexpr TabCommand ACTION_NAME_RELOAD{"reload"};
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

    ScoutTab(int tab_id, const QString& tab_name);
    ~ScoutTab() override;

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

    // The controller of the source now shown; null when none is.
    std::shared_ptr<scout::ScoutConnMgr> current_conn_mgr() const;

    const scout::Explore2TaskPtr explore2_task;
    QHBoxLayout* primary_h_layout = nullptr;
    scout::ScoutPanel* scout_panel = nullptr;
    std::unique_ptr<scout::ScoutPanelMgr> scout_panel_mgr;
    CloudAppManager* cloud_fleet_mgr = nullptr;
    std::unique_ptr<CopySource> copy_source;
    std::shared_ptr<ExploreConnTreeElement> _right_clicked_element;
    const std::unique_ptr<ScoutTabEvents> events;

protected:
    void _create_widgets() override;
    void _create_actions() override;

private:
    void _create_explore_actions_();
    void _register_events();
    void _on_ok(const scout::Explore2ResultPtr& explore2_result);
    void _on_current_connection_changed();
    void _on_new_connection_request(const scout::CloudRegionPtr& region);
    void _change_actions_visibility();

    void _on_reload();
    void _on_copy();
    void _on_paste();
    void _on_upload(bool upload_directory = false);
    void _on_download();
    void _on_new_folder();
    void _on_nav_tree_item_delete_request();
    void _on_run_script();
    void _on_install_driver();
    // For a command whose work is not there yet: says so instead of doing nothing.
    void _not_there_yet(const QString& command);
};

} // namespace quorvan
