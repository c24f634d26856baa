// SPDX-License-Identifier: GPL-3.0-or-later
// The private and protected members of the tab base and the tab keeper as their tests reach
// them: the state, page and commands of a tab, the kind's hooks, the state lock, the commands'
// helpers, the keeper's counters, names and handlers.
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
#include <utility>
#include <vector>

namespace quorvan {

// Static forwarders with no state of their own. Calls written tab.name() go through virtual
// dispatch where the member is virtual, while the base_ functions name Tab explicitly and so skip
// a kind's override. Pick the form by whether the test is about the kind or about the base.
struct TabProbe {
    // What the keeper and the kinds reach of a tab: its state, page and commands.
    static TabState state(const Tab& tab) { return tab.state(); }
    static void set_state(Tab& tab, TabState value) { tab.set_state(value); }
    static void set_ready(Tab& tab, bool value) { tab.set_ready(value); }
    static bool has_focus(const Tab& tab) { return tab.has_focus(); }
    static void init(Tab& tab) { tab.init(); }
    static IconStore& icons() { return Tab::icons(); }
    // The non-const overload hands out the tab's own QPointer, which a test may also reassign. A
    // QPointer turns null when its widget is destroyed, so a kept reference shows that, as long as
    // the tab itself still lives.
    static QPointer<QWidget>& tab_widget(Tab& tab) { return tab.tab_widget; }
    static const QPointer<QWidget>& tab_widget(const Tab& tab) { return tab.tab_widget; }
    static const QString& tool_tip(const Tab& tab) { return tab.tool_tip; }
    // This is the live vector and not a copy. A loop over it must not make calls that add or
    // remove actions, since changing the vector can invalidate its iterators.
    static std::vector<TabActionPtr>& tab_action_list(Tab& tab) { return tab.tab_action_list; }
    static const std::vector<TabActionPtr>& tab_action_list(const Tab& tab) {
        return tab.tab_action_list;
    }
    // The result is a pointer, unlike the reference create_action gives, so check it before use
    // when the tab may have no such command.
    static TabAction* _find_action(const Tab& tab, TabCommand command) {
        return tab._find_action(command);
    }
    // The default is an empty options object that lives until the end of the call expression.
    // Options a test passes in are bound by reference and must outlive the call.
    static TabAction& create_action(Tab& tab, TabCommand command,
                                    const TabActionOptions& options = {}) {
        return tab.create_action(command, options);
    }

    // The kind's hooks as the keeper calls them, through the kind's own overrides.
    static void delete_(Tab& tab) { tab.delete_(); }
    static void gained_focus(Tab& tab) { tab.gained_focus(); }
    static void set_tab_name(Tab& tab, const QString& value) { tab.set_tab_name(value); }
    static void update_tab_name(Tab& tab, const QString& tab_name) {
        tab.update_tab_name(tab_name);
    }
    static bool has_changes(Tab& tab) { return tab.has_changes(); }
    static std::optional<QIcon> icon(const Tab& tab) { return tab.icon(); }
    static void remove_actions(Tab& tab) { tab.remove_actions(); }
    static void insert_actions(Tab& tab) { tab.insert_actions(); }
    static void on_reset_toolbar_actions(Tab& tab, bool checked = false) {
        tab.on_reset_toolbar_actions(checked);
    }

    // The base's own answers, whatever a kind overrides.
    static std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
    base_get_tab_name_right_click_actions(Tab& tab) {
        // The Tab:: qualifier turns virtual dispatch off. For a kind that overrides
        // hides_on_close(), say, tab.hides_on_close() runs the override, while
        // base_hides_on_close(tab) runs the base's version. Without the qualifier these functions
        // would test the kind a second time. Here both halves of the pair are optional, so an
        // unset list differs from an empty one.
        return tab.Tab::get_tab_name_right_click_actions();
    }
    static QStringList base_get_main_frame_actions_to_hide(const Tab& tab) {
        return tab.Tab::get_main_frame_actions_to_hide();
    }
    static bool base_hides_on_close(const Tab& tab) { return tab.Tab::hides_on_close(); }
    static std::optional<SingletonPlace> base_singleton_place(const Tab& tab,
                                                              const TabKeeper& keeper) {
        return tab.Tab::singleton_place(keeper);
    }
    static std::optional<CloseQuestion> base_close_question(Tab& tab) {
        return tab.Tab::close_question();
    }
    static bool base_pastes_itself(const Tab& tab) { return tab.Tab::pastes_itself(); }

    // With the mutex itself at hand, a test can use tryLock() to see whether a call left it held.
    // A successful tryLock() has to be matched by unlock(), or the next call that locks it waits
    // forever.
    static QMutex& _state_lock(Tab& tab) { return tab._state_lock; }
    static QPointer<QAction>& back_toolbar_action(Tab& tab) { return tab.back_toolbar_action; }
    static void set_has_focus(Tab& tab, bool value) { tab.set_has_focus(value); }

    static void show_toolbar_sub_menu(Tab& tab, TabCommand parent) {
        tab.show_toolbar_sub_menu(parent);
    }
    static void set_action_enabled(Tab& tab, TabCommand command, bool is_enabled) {
        tab.set_action_enabled(command, is_enabled);
    }
    // ignore_actions has no default here, so a test states its choice: std::nullopt for no list at
    // all, or a list of commands. An empty list is a third, separate input.
    static void set_actions_enabled(Tab& tab, bool is_enabled,
                                    const std::optional<QList<TabCommand>>& ignore_actions) {
        tab.set_actions_enabled(is_enabled, ignore_actions);
    }
    static void change_action_icon(Tab& tab, TabCommand command, const QIcon& icon) {
        tab.change_action_icon(command, icon);
    }
    // Static in Tab, so it needs only the action and no tab. change_actions_visibility below is
    // called on a tab instead.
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

// Same pattern as TabProbe, for the keeper. Functions without a keeper parameter forward to static
// members and can be tested with no window or keeper built.
struct TabKeeperProbe {
    // The id counter; a test that builds a tab itself takes the next id from it.
    static int& last_tab_id(TabKeeper& keeper) { return keeper.last_tab_id; }
    // The active and previous ids come back by value, unlike last_tab_id above: a test can read
    // them but not set them. A value read before a tab switch stays as it was, so read again
    // afterwards.
    static int active_tab_id(const TabKeeper& keeper) { return keeper.active_tab_id; }
    static int previous_tab_id(const TabKeeper& keeper) { return keeper.previous_tab_id; }

    static QString _increment_tab_name(const QString& tab_name) {
        return TabKeeper::_increment_tab_name(tab_name);
    }
    // The keeper is const here, unlike in _increment_tab_name, which sees only the text it is
    // given. The answer can therefore depend on the keeper's state, and the tabs a test sets up
    // beforehand matter.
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

    // Turns a position in the tab holder into a tab id; _get_tab_index_of goes from a tab to its
    // position. Both numbers are plain ints, so the compiler won't catch one passed for the other.
    static int get_tab_id(const TabKeeper& keeper, int tab_holder_index) {
        return keeper.get_tab_id(tab_holder_index);
    }
    static std::optional<int> _get_tab_index_of(const TabKeeper& keeper, const Tab* tab) {
        return keeper._get_tab_index_of(tab);
    }
    // The Tab pointer gives the caller no ownership. Don't keep it past a call that may remove the
    // tab.
    static Tab* get_tab_by_name(const TabKeeper& keeper, const QString& tab_name) {
        return keeper.get_tab_by_name(tab_name);
    }

    static void remove_tab(TabKeeper& keeper, Tab* tab) { keeper.remove_tab(tab); }
    static void _free_tab_resources(TabKeeper& keeper, Tab* tab) {
        keeper._free_tab_resources(tab);
    }
    // No argument has a default, so a test spells out each one. The first is a tab id and not a
    // position in the holder.
    static void _on_replace_worksheet_page(TabKeeper& keeper, int current_tab_id,
                                           const HubCloudNodePtr& node,
                                           const HubConnConfPtr& conn_conf,
                                           const HubEngConfPtr& eng_conf,
                                           const HubSampleOptionsPtr& sample_options,
                                           const HubStepList& initial_steps, bool replicate) {
        keeper._on_replace_worksheet_page(current_tab_id, node, conn_conf, eng_conf, sample_options,
                                          initial_steps, replicate);
    }
    // Takes no argument and no keeper, so whatever it reads has to be set up before the call. The
    // frame is shared but const: a test can keep it and read it, not change it. Check for null
    // before reading.
    static std::shared_ptr<const quorvancore::DataFrame> _create_df_from_clipboard() {
        return TabKeeper::_create_df_from_clipboard();
    }
};

} // namespace quorvan
