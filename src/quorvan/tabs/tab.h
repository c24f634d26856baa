// SPDX-License-Identifier: GPL-3.0-or-later
// The abstract base of every tab page: identity and name, a lifecycle state under a timed lock,
// the page and caption in the main window's tab holder, and the tab's commands, which enter the
// shared toolbar and menu bar while the tab is current. Also the placeholder of a closed tab.
#pragma once

#include "sdk/core/core_def.h"
#include "widgets/common_widgets_misc.h"

#include <QIcon>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class QAction;
class QFont;
class QMenu;
class QMenuBar;
class QTabWidget;
class QToolBar;
class QWidget;

namespace log_manager {
class Logger;
}

namespace quorvancore {
class CoreConf;
}

namespace quorvan {

class Notifier;

class AlertBox;
class AppPrefs;
class AppStatus;
class EventHub;
class IconStore;
class QVNStatusBar;
class TabHost;
class TabKeeper;
class ThreadManager;
class WidgetAnimator;

// A broken declaration of a tab's commands or a use of the window before it exists.
using quorvancore::AssertionError;

enum class TabState { UNKNOWN = 0, LOADING = 1, READY = 2, PROCESSING = 3, ERROR = 4, DELETED = 5 };
QString tab_state_name(TabState state);

// Where a tab command appears; name() is the text its object names carry.
class TabActionLocation {
public:
    enum Value { TOOLBAR, MAIN_MENU, BOTH, POPUP, ALL };

    constexpr TabActionLocation(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;
    static std::optional<TabActionLocation> from_str(QStringView text);

    constexpr bool on_toolbar() const { return value_ == TOOLBAR || value_ == BOTH; }
    constexpr bool in_main_menu() const { return value_ == MAIN_MENU || value_ == BOTH; }

private:
    Value value_;
};

// The name of one command of a tab kind. A kind declares each of its commands once, as a
// constant of its own class:
//     static constexpr TabCommand SORT{"sort"};
// and every call that names a command takes the constant, so a misspelt name does not compile.
// Only constant text makes one (the constructor runs at compile time), so the text outlives it.
class TabCommand {
public:
    explicit consteval TabCommand(const char* name) : name_(name) {}

    QString name() const {
        return QString(QLatin1String(name_.data(), static_cast<qsizetype>(name_.size())));
    }
    friend constexpr bool operator==(TabCommand a, TabCommand b) { return a.name_ == b.name_; }

private:
    std::string_view name_;
};

// Everything of a command but its name.
struct TabActionOptions {
    std::optional<QString> text = {};
    std::optional<QIcon> icon = {};
    std::function<void()> on_action = {};
    TabActionLocation location = TabActionLocation::BOTH;
    std::optional<QString> tooltip = {};
    std::optional<QString> shortcut = {};
    std::optional<TabCommand> menu_parent_name = {};
    std::optional<TabCommand> toolbar_parent_name = {};
    std::optional<TabCommand> popup_parent_name = {};
    bool add_drop_down_menu_to_toolbar = false;
    bool add_seperator_after = false;
    bool add_seperator_before = false;
};

// One command of a tab with the Qt objects it can appear through, built once for the tab's
// life. The objects belong to the main window's long-lived parts.
class TabAction {
public:
    // Throws AssertionError until the main window has registered its parts.
    TabAction(int tab_id, TabCommand command, const TabActionOptions& options);

    AppStatus* app_status = nullptr;
    int tab_id = 0;
    TabCommand command;
    // The command's name as its object names carry it.
    QString name;
    std::optional<QString> text;
    std::optional<QIcon> icon;
    std::function<void()> on_action;
    TabActionLocation location = TabActionLocation::BOTH;
    std::optional<QString> tooltip;
    std::optional<QString> shortcut;
    std::optional<TabCommand> menu_parent_name;
    std::optional<TabCommand> toolbar_parent_name;
    std::optional<TabCommand> popup_parent_name;
    bool add_seperator_after = false;
    bool add_seperator_before = false;

    QPointer<QAction> popup_action;
    QPointer<QMenu> popup_menu;
    QPointer<QAction> toolbar_action;
    QPointer<QMenu> main_menu;
};
using TabActionPtr = std::shared_ptr<TabAction>;

struct TabFontOptions {
    std::optional<int> increment_size = {};
    std::optional<int> decrement_size = {};
    std::optional<bool> is_bold = {};
    std::optional<QString> family = {};
    std::optional<int> weight = {}; // a QFont::Weight value
    std::optional<bool> is_italic = {};
};

// Where a tab that lives once per window goes when it is shown again, and its caption icon.
struct SingletonPlace {
    int index = -1; // -1 appends after the last page
    QIcon icon = {};
};

// What a tab asks before it closes; Yes closes it.
struct CloseQuestion {
    QString title = {};
    QString text = {};
    bool default_yes = false;
};

// Whether the file is a program or script, which the tab never hands to the desktop.
bool local_file_is_executable(const QString& file_path);

// Construction has two phases: the constructor builds the base's own fields; init() then runs
// the page builder and the kind's hooks, which a base constructor could not reach. Make tabs
// through Tab::create<Kind>(...), which does both.
class Tab : public QObject {
    Q_OBJECT
public:
    Tab(int tab_id, const QString& tab_name, const QString& tool_tip = QString(),
        TabState state = TabState::READY);
    ~Tab() override;

    template <class Kind, class... Args> static std::unique_ptr<Kind> create(Args&&... args) {
        auto tab = std::make_unique<Kind>(std::forward<Args>(args)...);
        tab->init();
        return tab;
    }

    // What the rest of the window reads of any tab; everything else goes through the tab
    // keeper or the kind itself.
    static AppStatus& app_status();
    // Tab kinds and the parts they are made of report their results through it.
    static Notifier& notifier();
    const int tab_id;
    virtual QString tab_name() const;
    virtual bool ready() const;
    // Whether the page is out of the holder while the tab lives on; the keeper keeps it.
    bool is_hidden_tab() const { return is_hidden_tab_; }

protected:
    static log_manager::Logger& logger();
    static IconStore& icons();

    // Starts the tab's work; the tab keeper shows the tab only when it returns true.
    virtual bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) = 0;
    virtual void save(SaveMode save_mode);
    virtual void copy();
    virtual void paste();
    virtual std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
    get_tab_name_right_click_actions();
    virtual void delete_();
    virtual void lost_focus();
    virtual void gained_focus();

    // What the tab keeper asks of a kind, so that it treats every kind alike.
    // Closing only takes the page out of the holder; the tab lives on, hidden.
    virtual bool hides_on_close() const;
    // Where the page of a tab that lives once per window goes back into the holder; none for
    // the kinds the keeper shows where it adds them.
    virtual std::optional<SingletonPlace> singleton_place(const TabKeeper& keeper) const;
    // The question to ask before the tab closes, none when it closes without one. Asked only
    // while the unsaved-work warning is on; the keeper asks the kind even when it will not ask
    // the user.
    virtual std::optional<CloseQuestion> close_question();
    // Drops what the tab holds without closing it, just before its placeholder replaces it.
    virtual void free_resources();
    // Whether the main window's Paste goes to the tab's own paste() instead of opening the
    // clipboard as a new worksheet.
    virtual bool pastes_itself() const;

    TabState state() const;
    // Waits at most 3 s for the state lock (TimeoutError). A deleted tab stays deleted: any
    // other state is refused and logged.
    void set_state(TabState value);
    virtual void set_ready(bool value);
    virtual void set_tab_name(const QString& value);
    virtual std::optional<QIcon> icon() const;
    virtual bool has_changes();
    virtual void update_tab_name(const QString& tab_name);

    // The tab's commands in and out of the window's toolbar and menus, as the keeper switches
    // tabs. Accepts the Back entry's toggle state and ignores it.
    virtual void on_reset_toolbar_actions(bool checked = false);
    virtual void remove_actions();
    virtual void insert_actions();
    virtual QStringList get_main_frame_actions_to_hide() const;
    TabAction* _find_action(TabCommand command) const;
    // Declares one of the kind's commands. Throws AssertionError when the handler rule is
    // broken; nothing is built then.
    TabAction& create_action(TabCommand command, const TabActionOptions& options = {});

    // The main window's parts; each throws AssertionError until the window has registered.
    TabHost& host() const;
    // The window as the parent of the tab's dialogs and jobs.
    QWidget* main_frame() const;
    QToolBar* toolbar() const;
    QMenuBar* menubar() const;
    QVNStatusBar* statusbar() const;
    EventHub& signals_() const;

    virtual void _create_widgets() = 0;
    virtual void _create_actions() = 0;
    // The desktop's default application; a seam kinds and tests may replace.
    virtual void open_with_os_(const QString& file_path);

    void _update_tab_text(const QString& new_text);
    void change_actions_visibility(bool is_visible);
    static void _change_action_visibility(const TabAction* tab_action, bool is_visible);
    static void change_font_size(QWidget* widget, const TabFontOptions& options = {});
    void change_action_icon(TabCommand command, const QIcon& icon);
    void show_toolbar_sub_menu(TabCommand parent);
    void set_main_frame_toolbar_action_visibility(bool is_visible);
    void set_actions_enabled(bool is_enabled,
                             const std::optional<QList<TabCommand>>& ignore_actions = std::nullopt);
    void set_action_enabled(TabCommand command, bool is_enabled = true);
    void open_local_file(const QString& file_path, bool ask_to_open = true);
    void highlight_widget(QWidget* widget, int highlight_for_msec = 3000);

    // The tab's commands in the order declared.
    std::vector<TabActionPtr> tab_action_list;
    QString tool_tip;
    // The page in the main window's tab holder; every kind builds its widgets on it.
    QPointer<QWidget> tab_widget;

    quorvancore::CoreConf* core_conf = nullptr;
    AppPrefs* app_prefs = nullptr;
    std::unique_ptr<ThreadManager> thread_manager;
    QPointer<QAction> back_toolbar_action;
    std::unique_ptr<AlertBox> alert_box;

    QString _tab_name;
    TabState _state;
    std::optional<bool> _has_focus;

private:
    // The keeper alone marks a tab hidden or shown and hands it the focus.
    friend class TabKeeper;
    friend struct TabProbe;

    // Page builder, the kind's widgets and commands, their set-up and insertion; runs once,
    // from create().
    void init();
    bool has_focus() const;
    void set_has_focus(bool value);
    void _setup_actions();
    void create_widgets_();
    void add_action_to_parent_main_menu_(TabCommand parent, TabAction& tab_action);
    void add_action_to_parent_popup_(TabActionLocation location, TabCommand parent,
                                     TabAction& tab_action);
    QAction* toolbar_placeholder_() const;
    QAction* menu_placeholder_action_() const;

    // Guards every write of the state; only set_state takes it.
    QMutex _state_lock;
    bool is_hidden_tab_ = true;
    std::unique_ptr<WidgetAnimator> widget_animator;
    bool initialised_ = false;
};

// Takes a closed tab's place in the tab keeper's list so ids and positions stay valid.
class DeletedTab : public Tab {
    Q_OBJECT
public:
    DeletedTab(int tab_id, const QString& tab_name);
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;

protected:
    void _create_widgets() override;
    void _create_actions() override;
};

} // namespace quorvan
