// SPDX-License-Identifier: GPL-3.0-or-later
// The Workers tab: the workers of one chosen region as a tree, and the worker commands of its
// "Cloud" menu and toolbar buttons.
#pragma once

#include "sdk/cloud/cloud_def.h"
#include "tabs/tab.h"

#include <QMutex>
#include <QPointer>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QSpacerItem;
class QTreeView;
class QVBoxLayout;

namespace quorvan {

class CloudAppManager;

class FleetTab : public Tab {
    Q_OBJECT
public:
    // --- the tab's commands, by the names its menu and toolbar actions carry ---
    static constexpr TabCommand CLOUD_MENU{"cloud_menu"};
    static constexpr TabCommand RELOAD{"reload"};
    static constexpr TabCommand LAUNCH{"launch"};
    static constexpr TabCommand RESET{"reset"};
    static constexpr TabCommand TERMINATE{"terminate"};
    static constexpr TabCommand JUPYTER_LAB{"jupyter_lab"};
    static constexpr TabCommand VSCODE{"vscode"};
    static constexpr TabCommand STREAMLIT{"streamlit"};
    static constexpr TabCommand PLOT{"plot"};
    static constexpr TabCommand SPARKUI{"sparkui"};
    static constexpr TabCommand DASKUI{"daskui"};
    static constexpr TabCommand MLFLOW{"mlflow"};
    static constexpr TabCommand SSH{"ssh"};
    static constexpr TabCommand NODE_LOG{"node_log"};

    // Takes the window's worker manager, building it when the window has none yet.
    FleetTab(int tab_id, const QString& tab_name, TabState state = TabState::UNKNOWN);

    // --- what the tab keeper asks of every tab ---
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void on_reset_toolbar_actions(bool checked = false) override;
    QStringList get_main_frame_actions_to_hide() const override;
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
    get_tab_name_right_click_actions() override;
    bool hides_on_close() const override;
    std::optional<SingletonPlace> singleton_place(const TabKeeper& keeper) const override;

    // --- the tab keeper's "open the Workers tab and launch" ---
    void on_launch();

protected:
    void _create_widgets() override;
    void _create_actions() override;

private:
    void _create_ui_elements();
    void _create_event_handlers();

    // --- region selector ---
    bool
    _region_combo_items_are_up_to_date(const QList<quorvancore::CloudRegionPtr>& regions) const;
    void _on_regions_changed();
    void _refresh_region_list();
    void _on_region_combo_changed();
    // The region of the combo's current item; null for "Please select".
    quorvancore::CloudRegionPtr selected_region() const;
    // The region remembered in app.conf; null when unset or no longer configured.
    quorvancore::CloudRegionPtr last_selected_region() const;
    // Never throws: a failure only logs "Could not set last selected region".
    void set_last_selected_region(const quorvancore::CloudRegionPtr& region);

    // --- worker tree ---
    void refresh_node_views();
    void _on_cloud_nodes_changed();
    // Throws TimeoutError when another rebuild holds the lock for 3 s.
    void _refresh_nodes_tree_view();
    void _show_or_hide_disk_stats_for_selected_region();
    quorvancore::CloudNodePtr _get_selected_node() const;
    void fit_columns();

    // --- commands ---
    void _on_reload();
    void _on_terminate();
    void _on_reset();
    void _on_node_log();
    void _on_ssh();
    void _on_notebook();
    void _on_vscode();
    void _on_streamlit();
    void _on_plot();
    void _on_sparkui();
    void _on_daskui();
    void _on_mlflow();
    // A service link: the worker must be selected and ready.
    void open_service(void (CloudAppManager::*link)(const quorvancore::CloudNodePtr&),
                      const QString& refusal);

    CloudAppManager* cloud_fleet_mgr = nullptr;
    QMutex _refresh_nodes_tree_view_lock;
    QPointer<QVBoxLayout> primary_v_layout;
    QPointer<QHBoxLayout> horizontal_layout;
    QPointer<QLabel> header_label;
    QSpacerItem* horizontalSpacer = nullptr; // owned by horizontal_layout
    QPointer<QLabel> region_label;
    QPointer<QComboBox> cloud_region_combo;
    QPointer<QTreeView> nodes_tree_view;

    friend struct FleetTabProbe;
};

} // namespace quorvan
