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
class MainWin;
class QVNStatusBar;
class ThreadManager;
class WidgetAnimator;

// A broken declaration of a tab's commands or a use of the window before it exists: a
// programming error, never a user's.
class AssertionError : public quorvancore::Error {
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("AssertionError"); }
};

enum class TabState { UNKNOWN = 0, LOADING = 1, READY = 2, PROCESSING = 3, ERROR = 4, DELETED = 5 };
QString tab_state_name(TabState state);

// The four save commands of the main window, forwarded to the current tab.

// Everything of a command but its name; `location` is one of "toolbar", "main_menu", "both",
// "popup", "all".
struct TabActionOptions {
    std::optional<QString> text = {};
    std::optional<QIcon> icon = {};
    std::function<void()> on_action = {};
    QString location = QStringLiteral("both");
    std::optional<QString> tooltip = {};
    std::optional<QString> shortcut = {};
    std::optional<QString> menu_parent_name = {};
    std::optional<QString> toolbar_parent_name = {};
    std::optional<QString> popup_parent_name = {};
    bool add_drop_down_menu_to_toolbar = false;
    bool add_seperator_after = false;
    bool add_seperator_before = false;
};

// One command of a tab with the Qt objects it can appear through, built once for the tab's
// life. The objects belong to the main window's long-lived parts.
class TabAction {
public:
    // Throws AssertionError for a location outside the five values.
    TabAction(int tab_id, const QString& name, const TabActionOptions& options);

    AppStatus* app_status = nullptr;
    int tab_id = 0;
    QString name;
    std::optional<QString> text;
    std::optional<QIcon> icon;
    std::function<void()> on_action;
    QString location;
    std::optional<QString> tooltip;
    std::optional<QString> shortcut;
    std::optional<QString> menu_parent_name;
    std::optional<QString> toolbar_parent_name;
    std::optional<QString> popup_parent_name;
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

    // Page builder, the kind's widgets and commands, their set-up and insertion; runs once.
    void init();

    static log_manager::Logger& logger();
    static IconStore& icons();
    static AppStatus& app_status();
    // Tab kinds report their results through it.
    static Notifier& notifier();

    // The main window's parts; each throws AssertionError until the window has registered.
    MainWin* main_frame() const;
    QToolBar* toolbar() const;
    QMenuBar* menubar() const;
    QVNStatusBar* statusbar() const;
    EventHub& signals_() const;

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

    TabState state() const;
    // Waits at most 3 s for the state lock (TimeoutError). A deleted tab stays deleted: any
    // other state is refused and logged.
    void set_state(TabState value);
    virtual bool ready() const;
    virtual void set_ready(bool value);
    bool has_focus() const;
    void set_has_focus(bool value);
    virtual QString tab_name() const;
    virtual void set_tab_name(const QString& value);
    virtual std::optional<QIcon> icon() const;
    virtual bool has_changes();

    virtual void update_tab_name(const QString& tab_name);
    void _update_tab_text(const QString& new_text);

    // Accepts the Back entry's toggle state and ignores it.
    virtual void on_reset_toolbar_actions(bool checked = false);
    void change_actions_visibility(bool is_visible);
    static void _change_action_visibility(const TabAction* tab_action, bool is_visible);
    static void change_font_size(QWidget* widget, const TabFontOptions& options = {});
    virtual void remove_actions();
    // Throws AssertionError when the handler rule is broken; nothing is built then.
    TabAction& create_action(const QString& name, const TabActionOptions& options = {});
    void change_action_icon(const QString& name, const QIcon& icon);
    void show_toolbar_sub_menu(const QString& parent_name);
    void _setup_actions();
    virtual void insert_actions();
    void set_main_frame_toolbar_action_visibility(bool is_visible);
    virtual QStringList get_main_frame_actions_to_hide() const;
    TabAction* _find_action(const QString& name) const;
    void set_actions_enabled(bool is_enabled,
                             const std::optional<QStringList>& ignore_action_names = std::nullopt);
    void set_action_enabled(const QString& action_name, bool is_enabled = true);
    void open_local_file(const QString& file_path, bool ask_to_open = true);
    void highlight_widget(QWidget* widget, int highlight_for_msec = 3000);

    const int tab_id;
    std::vector<TabActionPtr> tab_action_list;
    QString tool_tip;
    // Guards every write of the state; only set_state takes it.
    QMutex _state_lock;
    bool is_hidden_tab = true;
    std::unique_ptr<WidgetAnimator> widget_animator;
    quorvancore::CoreConf* core_conf = nullptr;
    AppPrefs* app_prefs = nullptr;
    std::unique_ptr<ThreadManager> thread_manager;
    QPointer<QWidget> tab_widget;
    QPointer<QAction> back_toolbar_action;
    std::unique_ptr<AlertBox> alert_box;

protected:
    virtual void _create_widgets() = 0;
    virtual void _create_actions() = 0;
    // The desktop's default application; a seam kinds and tests may replace.
    virtual void open_with_os_(const QString& file_path);

    QString _tab_name;
    TabState _state;
    std::optional<bool> _has_focus;

private:
    void create_widgets_();
    void add_action_to_parent_main_menu_(const QString& parent_name, TabAction& tab_action);
    void add_action_to_parent_popup_(const QString& location, const QString& parent_name,
                                     TabAction& tab_action);
    QAction* toolbar_placeholder_() const;
    QAction* menu_placeholder_action_() const;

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
