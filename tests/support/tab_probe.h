// SPDX-License-Identifier: GPL-3.0-or-later
// The private and protected members of the tab base and the tab keeper as their tests reach
// them: the state lock, the commands' helpers, the keeper's counters, names and handlers.
#pragma once

#include "tabs/tab.h"
#include "tabs/tab_keeper.h"

#include <QIcon>
#include <QList>
#include <QMenuBar>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QToolBar>

#include <optional>

namespace quorvan {

struct TabProbe {
    static QMutex& _state_lock(Tab& tab) { return tab._state_lock; }
    static QPointer<QAction>& back_toolbar_action(Tab& tab) { return tab.back_toolbar_action; }
    static void set_has_focus(Tab& tab, bool value) { tab.set_has_focus(value); }

    static void show_toolbar_sub_menu(Tab& tab, TabCommand parent) {
        tab.show_toolbar_sub_menu(parent);
    }
    static void set_action_enabled(Tab& tab, TabCommand command, bool is_enabled) {
        tab.set_action_enabled(command, is_enabled);
    }
    static void set_actions_enabled(Tab& tab, bool is_enabled,
                                    const std::optional<QList<TabCommand>>& ignore_actions) {
        tab.set_actions_enabled(is_enabled, ignore_actions);
    }
    static void change_action_icon(Tab& tab, TabCommand command, const QIcon& icon) {
        tab.change_action_icon(command, icon);
    }
    static void _change_action_visibility(const TabAction* tab_action, bool is_visible) {
        Tab::_change_action_visibility(tab_action, is_visible);
    }
    static void change_actions_visibility(Tab& tab, bool is_visible) {
        tab.change_actions_visibility(is_visible);
    }
    static void open_local_file(Tab& tab, const QString& file_path, bool ask_to_open) {
        tab.open_local_file(file_path, ask_to_open);
    }
};

struct TabKeeperProbe {
    // The id counter; a test that builds a tab itself takes the next id from it.
    static int& last_tab_id(TabKeeper& keeper) { return keeper.last_tab_id; }
    static int active_tab_id(const TabKeeper& keeper) { return keeper.active_tab_id; }
    static int previous_tab_id(const TabKeeper& keeper) { return keeper.previous_tab_id; }

    static QString _increment_tab_name(const QString& tab_name) {
        return TabKeeper::_increment_tab_name(tab_name);
    }
    static QString _get_session_unique_tab_name(const TabKeeper& keeper, const QString& tab_name) {
        return keeper._get_session_unique_tab_name(tab_name);
    }
    static QString generate_tab_name_from_file_path(const TabKeeper& keeper,
                                                    const std::optional<QString>& file_path) {
        return keeper.generate_tab_name_from_file_path(file_path);
    }
    static QString _generate_script_tab_name(const TabKeeper& keeper,
                                             const QString& parent_tab_name, const QString& mode) {
        return keeper._generate_script_tab_name(parent_tab_name, mode);
    }
    static void _on_rename_tab(TabKeeper& keeper, int tab_id, const QString& new_name) {
        keeper._on_rename_tab(tab_id, new_name);
    }

    static int get_tab_id(const TabKeeper& keeper, int tab_holder_index) {
        return keeper.get_tab_id(tab_holder_index);
    }
    static std::optional<int> _get_tab_index_of(const TabKeeper& keeper, const Tab* tab) {
        return keeper._get_tab_index_of(tab);
    }
    static Tab* get_tab_by_name(const TabKeeper& keeper, const QString& tab_name) {
        return keeper.get_tab_by_name(tab_name);
    }

    static void remove_tab(TabKeeper& keeper, Tab* tab) { keeper.remove_tab(tab); }
    static void _free_tab_resources(TabKeeper& keeper, Tab* tab) {
        keeper._free_tab_resources(tab);
    }
    static void _on_replace_worksheet_page(TabKeeper& keeper, int current_tab_id,
                                           const HubCloudNodePtr& node,
                                           const HubConnConfPtr& conn_conf,
                                           const HubEngConfPtr& eng_conf,
                                           const HubSampleOptionsPtr& sample_options,
                                           const HubStepList& initial_steps, bool replicate) {
        keeper._on_replace_worksheet_page(current_tab_id, node, conn_conf, eng_conf, sample_options,
                                          initial_steps, replicate);
    }
    static std::shared_ptr<const quorvancore::DataFrame> _create_df_from_clipboard() {
        return TabKeeper::_create_df_from_clipboard();
    }
};

} // namespace quorvan
