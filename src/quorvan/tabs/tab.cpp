// SPDX-License-Identifier: GPL-3.0-or-later
#include "tabs/tab.h"

#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/util.h"
#include "sdk/sources/local_file.h"
#include "tabs/tab_host.h"
#include "widgets/common_widgets_animator.h"
#include "widgets/common_widgets_statusbar.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QTabWidget>
#include <QToolBar>
#include <QWidget>

namespace quorvan {

namespace {

bool given(const std::optional<QString>& text) {
    return text.has_value();
}
// Stricter than given(): a text that is present but empty fails here, so an empty tooltip or
// shortcut is not put on an action.
bool non_empty(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

// A name's position is the number of its TabActionLocation value: name() indexes this table with
// the value and from_str() casts the index back. A new or moved value needs the same change here,
// or both directions give wrong names.
constexpr const char* kLocationNames[] = {"toolbar", "main_menu", "both", "popup", "all"};

} // namespace

QString TabActionLocation::name() const {
    return QString::fromLatin1(kLocationNames[value_]);
}

std::optional<TabActionLocation> TabActionLocation::from_str(QStringView text) {
    // The match is exact and case-sensitive: "popup" is found at index 3 and becomes the value 3,
    // while "Popup" or an empty text finds nothing and gives nullopt.
    for (int i = 0; i < int(std::size(kLocationNames)); ++i)
        if (text == QLatin1String(kLocationNames[i]))
            return TabActionLocation(static_cast<Value>(i));
    return std::nullopt;
}

QString tab_state_name(TabState state) {
    switch (state) {
    case TabState::UNKNOWN:
        return QStringLiteral("UNKNOWN");
    case TabState::LOADING:
        return QStringLiteral("LOADING");
    case TabState::READY:
        return QStringLiteral("READY");
    case TabState::PROCESSING:
        return QStringLiteral("PROCESSING");
    case TabState::ERROR:
        return QStringLiteral("ERROR");
    case TabState::DELETED:
        return QStringLiteral("DELETED");
    }
    // Reached only by a number outside the enum. The switch has no default, so a compiler can
    // still warn when a new state is left out of it.
    return QStringLiteral("UNKNOWN");
}

// ---------------------------------------------------------------------------------------------
// TabAction

TabAction::TabAction(int tab_id_, TabCommand command_, const TabActionOptions& o)
    : command(command_) {
    app_status = &app_status_glbl();
    tab_id = tab_id_;
    name = command.name();
    text = o.text;
    icon = o.icon;
    on_action = o.on_action;
    location = o.location;
    tooltip = o.tooltip;
    shortcut = o.shortcut;
    menu_parent_name = o.menu_parent_name;
    toolbar_parent_name = o.toolbar_parent_name;
    popup_parent_name = o.popup_parent_name;
    add_seperator_after = o.add_seperator_after;
    add_seperator_before = o.add_seperator_before;

    // The main frame, toolbar and menu bar must all exist before the first action is made. One of
    // them becomes the Qt parent below, and the menus hang from the main frame or the menu bar.
    QWidget* main_frame = app_status->main_frame_window;
    if (!main_frame || !app_status->toolbar || !app_status->menubar)
        throw AssertionError();
    // The parent owns the new QActions, so they live as long as that bar or window and not as long
    // as this object. A location other than TOOLBAR or MAIN_MENU, such as BOTH or POPUP, leaves
    // them with the main frame.
    QObject* parent = main_frame;
    if (location == TabActionLocation::TOOLBAR)
        parent = app_status->toolbar;
    else if (location == TabActionLocation::MAIN_MENU)
        parent = app_status->menubar;

    const QString caption = text.value_or(QString());
    const QString where = location.name();
    // The object name grows step by step, so the order of these blocks shapes it. For tab 7,
    // location "toolbar" and a command named "x", it starts as "action_tab_7_toolbar__x". With a
    // menu or popup parent it becomes "popup_action_tab_7_toolbar__x", and the menu is then
    // "toolbar_popup_action_tab_7_toolbar__x_popup".
    QString running = QStringLiteral("action_tab_") + QString::number(tab_id) + QLatin1Char('_') +
                      where + QStringLiteral("__") + name;
    // Only a child of a menu or popup gets a popup_action. The functions that hang a child under
    // its parent throw AssertionError without one, and a toolbar parent name alone does not create
    // it.
    if (menu_parent_name || popup_parent_name) {
        popup_action = new QAction(caption, parent);
        running = QStringLiteral("popup_") + running;
        popup_action->setObjectName(running);
    }
    running = where + QLatin1Char('_') + running + QStringLiteral("_popup");
    // Made for each action, with or without children, so that a child can be added later without
    // checking whether its parent has a menu. Its first title is the object name.
    popup_menu = new QMenu(running, main_frame);
    popup_menu->setObjectName(running);
    popup_menu->setToolTipsVisible(true);

    if (location.on_toolbar()) {
        if (o.add_drop_down_menu_to_toolbar) {
            // A drop-down uses the menu's own action, which belongs to popup_menu, so no second
            // QAction is created. The setText() below then also replaces the menu's title, which
            // until then is the object name.
            toolbar_action = popup_menu->menuAction();
        } else {
            toolbar_action = new QAction(parent);
            running = where + QLatin1Char('_') + running;
            toolbar_action->setObjectName(running);
        }
        toolbar_action->setText(caption);
    }
    // Either pointer can be null: toolbar_action when the location is not on the toolbar,
    // popup_action when the action has no menu or popup parent.
    for (QAction* a : {toolbar_action.data(), popup_action.data()}) {
        if (!a)
            continue;
        if (icon) {
            a->setIcon(*icon);
            a->setIconVisibleInMenu(true);
        }
        if (non_empty(tooltip))
            a->setToolTip(*tooltip);
    }
    // The shortcut goes on popup_action alone. If toolbar_action carried the same keys, Qt would
    // see an ambiguous shortcut and trigger neither. An action without a popup_action gets no
    // shortcut.
    if (non_empty(shortcut) && popup_action)
        popup_action->setShortcut(QKeySequence(*shortcut));
    for (QAction* a : {toolbar_action.data(), popup_action.data()}) {
        if (a && on_action) {
            // The handler is copied into the connection, so it does not depend on this TabAction
            // staying alive. The QAction is its own context object, so the connection ends with
            // it. The checked flag of triggered is dropped.
            auto handler = on_action;
            QObject::connect(a, &QAction::triggered, a, [handler]() { handler(); });
        }
    }
    // Only an action without a menu parent becomes a menu of the menu bar. Those with a parent are
    // added to that parent's main_menu in Tab::_setup_actions().
    if (location.in_main_menu() && !menu_parent_name) {
        main_menu = new QMenu(app_status->menubar);
        main_menu->setObjectName(QStringLiteral("main_menu_tab_") + QString::number(tab_id) +
                                 QStringLiteral("__") + name);
        main_menu->setToolTipsVisible(true);
        main_menu->setTitle(caption);
        main_menu->setVisible(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Executable and worksheet file kinds

bool local_file_is_executable(const QString& file_path) {
    // Three tests run from cheap to costly: the system's executable flag, the suffix, then the
    // content. One hit is enough to call the file a program.
    const QFileInfo info(file_path);
    if (info.isExecutable())
        return true;
    static const QStringList suffixes = {
        QStringLiteral("exe"),     QStringLiteral("com"),     QStringLiteral("bat"),
        QStringLiteral("cmd"),     QStringLiteral("msi"),     QStringLiteral("scr"),
        QStringLiteral("ps1"),     QStringLiteral("vbs"),     QStringLiteral("js"),
        QStringLiteral("jar"),     QStringLiteral("sh"),      QStringLiteral("bash"),
        QStringLiteral("run"),     QStringLiteral("bin"),     QStringLiteral("appimage"),
        QStringLiteral("desktop"), QStringLiteral("command"), QStringLiteral("app"),
        QStringLiteral("py"),      QStringLiteral("pl"),      QStringLiteral("deb"),
        QStringLiteral("rpm"),     QStringLiteral("apk"),     QStringLiteral("lnk")};
    // suffix() is the part after the last dot, and case is ignored: "report.pdf.EXE" gives "exe"
    // and is a program, while "setup.exe.txt" gives "txt" and goes on to the content test.
    if (suffixes.contains(info.suffix().toLower()))
        return true;
    // The content decides too: a renamed program is still a program.
    static const QStringList program_types = {
        QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/vnd.microsoft.portable-executable"),
        QStringLiteral("application/x-mach-binary"),
        QStringLiteral("application/x-elf")};
    // MatchContent ignores the file name, so a shell script named notes.txt is still seen as a
    // script. inherits() also accepts types derived from a listed one.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent);
    for (const QString& t : program_types) {
        if (mime.inherits(t))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Tab

log_manager::Logger& Tab::logger() {
    return log_manager::get_logger(log_manager::Log::TAB);
}
IconStore& Tab::icons() {
    return icons_glbl();
}
AppStatus& Tab::app_status() {
    return app_status_glbl();
}
Notifier& Tab::notifier() {
    return notifier_glbl();
}

Tab::Tab(int tab_id_, const QString& tab_name_, const QString& tool_tip_, TabState state_)
    : QObject(nullptr), tab_id(tab_id_), tool_tip(tool_tip_), _tab_name(tab_name_), _state(state_) {
    // The constructor builds no widgets and makes no calls to the creation hooks, because a
    // virtual call made here would not reach the derived tab. That work waits for init(), which
    // the owner must call on the finished object.
    widget_animator = std::make_unique<WidgetAnimator>();
    core_conf = &quorvancore::core_conf_glbl();
    app_prefs = &app_prefs_glbl();
    thread_manager = std::make_unique<ThreadManager>();
}

Tab::~Tab() = default;

void Tab::init() {
    if (initialised_)
        return;
    // Set before the work starts, so a hook that calls init() again returns at once and does not
    // build everything twice.
    initialised_ = true;
    // The order matters: the base widgets come first, since the derived tab builds on tab_widget
    // and alert_box. Then all actions are created, because _setup_actions() looks up parents in
    // the complete list, and last they enter the toolbar and menu bar.
    create_widgets_();
    _create_widgets();
    _create_actions();
    _setup_actions();
    insert_actions();
}

TabHost& Tab::host() const {
    if (!app_status().tab_host)
        throw AssertionError();
    return *app_status().tab_host;
}

QWidget* Tab::main_frame() const {
    return host().host_widget();
}

QToolBar* Tab::toolbar() const {
    if (!app_status().toolbar)
        throw AssertionError();
    return app_status().toolbar;
}

QMenuBar* Tab::menubar() const {
    if (!app_status().menubar)
        throw AssertionError();
    return app_status().menubar;
}

QVNStatusBar* Tab::statusbar() const {
    if (!app_status().statusbar)
        throw AssertionError();
    return app_status().statusbar;
}

EventHub& Tab::signals_() const {
    return *app_status().signals_;
}

void Tab::save(SaveMode) {}
void Tab::copy() {}
void Tab::paste() {}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
Tab::get_tab_name_right_click_actions() {
    return {std::nullopt, std::nullopt};
}

void Tab::delete_() {
    // Deleting a tab here only hides its actions and menus. They stay in the toolbar and menu bar
    // until remove_actions() takes them out, and the tab's state is not changed by this call.
    thread_manager->disconnect();
    for (const TabActionPtr& a : tab_action_list) {
        if (a->toolbar_action)
            a->toolbar_action->setVisible(false);
        if (a->popup_action)
            a->popup_action->setVisible(false);
        if (a->main_menu)
            a->main_menu->setVisible(false);
        if (a->popup_menu)
            a->popup_menu->setVisible(false);
    }
}

void Tab::lost_focus() {}

void Tab::gained_focus() {
    // Reads the pointer directly instead of through toolbar(), so a missing toolbar is passed over
    // here and not an AssertionError.
    QToolBar* bar = app_status().toolbar;
    if (bar && !bar->isVisible())
        bar->setVisible(true);
}

TabState Tab::state() const {
    return _state;
}

void Tab::set_state(TabState value) {
    // The lock spans both the check and the write, so no other set_state() call can mark the tab
    // DELETED between them and then have that overwritten. Setting DELETED a second time is
    // allowed.
    quorvancore::TimedLocker locker(_state_lock);
    // The jobs of a deleted tab stop on DELETED; bringing it back would run them on a dead tab.
    if (_state == TabState::DELETED && value != TabState::DELETED) {
        logger().warning(QStringLiteral("Refused to change the state of deleted tab ") +
                         QString::number(tab_id) + QStringLiteral(" to ") + tab_state_name(value));
        return;
    }
    _state = value;
}

bool Tab::ready() const {
    return state() == TabState::READY;
}

void Tab::set_ready(bool value) {
    // "Not ready" means PROCESSING, not LOADING. The change goes through set_state(), so a deleted
    // tab stays deleted and the refusal is logged.
    set_state(value ? TabState::READY : TabState::PROCESSING);
}

bool Tab::has_focus() const {
    // Until focus is set for the first time the value is absent, and that counts as not focused.
    return _has_focus.value_or(false);
}
void Tab::set_has_focus(bool value) {
    _has_focus = value;
}

QString Tab::tab_name() const {
    return _tab_name;
}
void Tab::set_tab_name(const QString& value) {
    _tab_name = shared::TextUtil::clean_tab_name(value);
}

std::optional<QIcon> Tab::icon() const {
    return std::nullopt;
}
bool Tab::has_changes() {
    return false;
}

bool Tab::hides_on_close() const {
    return false;
}
std::optional<SingletonPlace> Tab::singleton_place(const TabKeeper&) const {
    return std::nullopt;
}
std::optional<CloseQuestion> Tab::close_question() {
    return std::nullopt;
}
void Tab::free_resources() {}
bool Tab::pastes_itself() const {
    return false;
}

void Tab::create_widgets_() {
    QTabWidget* holder = app_status().tab_holder;
    // init() needs the tab holder, the toolbar and the tab host to exist: this check, toolbar()
    // and main_frame() each throw AssertionError otherwise.
    if (!holder)
        throw AssertionError();
    tab_widget = new QWidget(holder);
    tab_widget->setContentsMargins(0, 0, 0, 0);
    tab_widget->setObjectName(shared::AppDef::TAB_WIDGET_NAME_PREFIX + QString::number(tab_id));
    // The toolbar is the Qt parent, so the action is not deleted with tab_widget.
    back_toolbar_action = new QAction(toolbar());
    back_toolbar_action->setIcon(icons().back_icon());
    back_toolbar_action->setText(QStringLiteral("Back"));
    back_toolbar_action->setObjectName(QStringLiteral("action_tab_") + QString::number(tab_id) +
                                       QStringLiteral("__back"));
    back_toolbar_action->setToolTip(QStringLiteral("Return to main menu (Cmd + B)"));
    // Qt maps Ctrl to the Command key on macOS, which is why the tooltip speaks of Cmd + B.
    back_toolbar_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
    connect(back_toolbar_action, &QAction::triggered, this,
            [this](bool checked) { on_reset_toolbar_actions(checked); });
    // Hidden until show_toolbar_sub_menu() needs it. Qt keeps a hidden action disabled, so the
    // Ctrl+B that all tabs share does not become ambiguous between them.
    back_toolbar_action->setVisible(false);
    alert_box = std::make_unique<AlertBox>(main_frame());
}

void Tab::update_tab_name(const QString& tab_name_) {
    // The tab shows the text as given, while the stored name passes through clean_tab_name(), so
    // tab_name() can differ from what the tab displays.
    _update_tab_text(tab_name_);
    set_tab_name(tab_name_);
}

void Tab::_update_tab_text(const QString& new_text) {
    QTabWidget* holder = app_status().tab_holder;
    if (!holder || !tab_widget)
        return;
    // The position is looked up on each call because tabs can move or be closed. indexOf() gives
    // -1 for a widget that is not in the holder, and then nothing is changed.
    const int index = holder->indexOf(tab_widget);
    if (index >= 0)
        holder->setTabText(index, new_text);
}

void Tab::on_reset_toolbar_actions(bool) {
    set_main_frame_toolbar_action_visibility(true);
    back_toolbar_action->setVisible(false);
    // Undoes show_toolbar_sub_menu(): top-level actions return and children of a toolbar parent
    // are hidden again. A parent whose name is empty counts as no parent.
    for (const TabActionPtr& a : tab_action_list) {
        if (a->toolbar_action)
            a->toolbar_action->setVisible(!a->toolbar_parent_name ||
                                          a->toolbar_parent_name->name().isEmpty());
    }
}

void Tab::change_actions_visibility(bool is_visible) {
    for (const TabActionPtr& a : tab_action_list)
        _change_action_visibility(a.get(), is_visible);
}

void Tab::_change_action_visibility(const TabAction* tab_action, bool is_visible) {
    if (!tab_action)
        return;
    // Changes the toolbar and popup actions only; main_menu keeps its state. Showing ignores
    // toolbar_parent_name, so children of a toolbar parent appear as well.
    if (tab_action->toolbar_action)
        tab_action->toolbar_action->setVisible(is_visible);
    if (tab_action->popup_action)
        tab_action->popup_action->setVisible(is_visible);
}

void Tab::change_font_size(QWidget* widget, const TabFontOptions& o) {
    ChangeFontSizeOptions options{.increment_size = o.increment_size,
                                  .decrement_size = o.decrement_size,
                                  .is_bold = o.is_bold,
                                  .family = o.family,
                                  .weight = std::nullopt,
                                  .is_italic = o.is_italic};
    // Converted separately because the weight is optional: left unset, it stays nullopt in the
    // options passed on.
    if (o.weight)
        options.weight = QFont::Weight(*o.weight);
    FontHelper::change_font_size(widget, options);
}

QAction* Tab::toolbar_placeholder_() const {
    return host().tab_places().action_placeholder_for_tabs;
}

QAction* Tab::menu_placeholder_action_() const {
    QMenu* menu = host().tab_places().menu_placeholder_for_tabs;
    // A null result is acceptable to insert_actions(): Qt's insertActions() appends at the end
    // when there is no action to insert before.
    return menu ? menu->menuAction() : nullptr;
}

void Tab::remove_actions() {
    QToolBar* bar = toolbar();
    QMenuBar* menus = menubar();
    // The counterpart of insert_actions(). removeAction() only detaches an action and does not
    // delete it, so the pointers in tab_action_list stay usable afterwards.
    bar->removeAction(back_toolbar_action);
    for (const TabActionPtr& a : tab_action_list) {
        if (a->location.on_toolbar() && a->toolbar_action)
            bar->removeAction(a->toolbar_action);
        if (a->location.in_main_menu() && a->main_menu)
            menus->removeAction(a->main_menu->menuAction());
    }
}

TabAction& Tab::create_action(TabCommand command, const TabActionOptions& options) {
    if (!options.on_action) {
        // An action without a handler may only serve as a holder for children: location MAIN_MENU
        // or POPUP with no menu or popup parent. A toolbar action needs a handler even when it
        // opens a drop-down menu.
        const bool holder = (options.location == TabActionLocation::MAIN_MENU ||
                             options.location == TabActionLocation::POPUP) &&
                            !options.menu_parent_name && !options.popup_parent_name;
        if (!holder)
            throw AssertionError(QStringLiteral(
                "No event handler provided for action. Only main menu and parent popup actions "
                "with no parents can have no event handler"));
    }
    tab_action_list.push_back(std::make_shared<TabAction>(tab_id, command, options));
    // The list holds shared pointers, so this reference stays valid when later calls make the list
    // grow.
    return *tab_action_list.back();
}

void Tab::change_action_icon(TabCommand command, const QIcon& icon_) {
    // Only the first action with this command is changed, unlike set_action_enabled(), which
    // handles each match.
    TabAction* a = _find_action(command);
    if (!a)
        return;
    if (a->icon)
        a->icon = icon_;
    for (QAction* q : {a->toolbar_action.data(), a->popup_action.data()}) {
        if (q) {
            q->setIcon(icon_);
            q->setIconVisibleInMenu(true);
        }
    }
}

void Tab::add_action_to_parent_main_menu_(TabCommand parent, TabAction& child) {
    if (!child.popup_action)
        throw AssertionError();
    // Looks for a parent that owns a main_menu, which means one without a menu parent itself.
    // Without a match the child is in no main menu, and the log entry is the only sign of it.
    for (const TabActionPtr& p : tab_action_list) {
        if (p->command == parent && p->main_menu) {
            p->main_menu->addAction(child.popup_action);
            return;
        }
    }
    logger().error(QStringLiteral("Could not find parent main menu. parent_name: ") +
                   parent.name() + QStringLiteral(". tab_action.name: ") + child.name);
}

void Tab::add_action_to_parent_popup_(TabActionLocation location, TabCommand parent,
                                      TabAction& child) {
    if (!child.popup_action)
        throw AssertionError(child.name + QStringLiteral(" doesn't have popup_action"));
    for (const TabActionPtr& p : tab_action_list) {
        // The same command may exist at several locations, so the location must fit too: a POPUP
        // request takes only a pure POPUP parent, another request takes any parent shown on the
        // toolbar. The first match wins.
        const bool kind_fits = location == TabActionLocation::POPUP
                                   ? p->location == TabActionLocation::POPUP
                                   : p->location.on_toolbar();
        if (!kind_fits || p->command != parent)
            continue;
        if (child.add_seperator_before)
            p->popup_menu->addSeparator();
        p->popup_menu->addAction(child.popup_action);
        if (child.add_seperator_after)
            p->popup_menu->addSeparator();
        return;
    }
    logger().error(QStringLiteral("Could not find popup for parent ") + location.name() +
                   QStringLiteral(" menu. Parent: ") + parent.name());
}

void Tab::show_toolbar_sub_menu(TabCommand parent) {
    for (const TabActionPtr& a : tab_action_list) {
        // An action without a toolbar parent holds no value here, which never equals the given
        // command, so the top-level actions disappear and only the children of this parent remain,
        // joined by the back action.
        if (a->toolbar_action)
            a->toolbar_action->setVisible(a->toolbar_parent_name == parent);
    }
    back_toolbar_action->setVisible(true);
}

void Tab::_setup_actions() {
    for (const TabActionPtr& a : tab_action_list) {
        if (a->location.on_toolbar() && a->toolbar_parent_name) {
            add_action_to_parent_popup_(TabActionLocation::TOOLBAR, *a->toolbar_parent_name, *a);
            // A child is reached through its parent's popup, so its own toolbar action starts
            // hidden until show_toolbar_sub_menu() shows it.
            if (a->toolbar_action)
                a->toolbar_action->setVisible(false);
        }
        if (a->location.in_main_menu() && a->menu_parent_name)
            add_action_to_parent_main_menu_(*a->menu_parent_name, *a);
        if ((a->location == TabActionLocation::POPUP || a->location == TabActionLocation::BOTH) &&
            a->popup_parent_name)
            add_action_to_parent_popup_(TabActionLocation::POPUP, *a->popup_parent_name, *a);
        if (!given(a->shortcut))
            continue;
        // Each pair is compared from both sides, so a clash between two commands is logged twice.
        // Actions of the same command may share keys. A clash is only reported; both shortcuts
        // stay set.
        for (const TabActionPtr& b : tab_action_list) {
            if (a->command != b->command && a->shortcut == b->shortcut)
                logger().error(a->name + QStringLiteral(" and ") + b->name +
                               QStringLiteral(" actions share the same shortcut ") + *a->shortcut);
        }
    }
}

void Tab::insert_actions() {
    QToolBar* bar = toolbar();
    QAction* placeholder = toolbar_placeholder_();
    // Each insertion lands directly before the placeholder, so the order of calls is the order on
    // screen. With actions A and B, "X, placeholder" becomes "X, Back, A, B, placeholder".
    bar->insertAction(placeholder, back_toolbar_action);
    QList<QAction*> toolbar_list;
    QList<QAction*> menu_list;
    for (const TabActionPtr& a : tab_action_list) {
        if (a->location.on_toolbar() && a->toolbar_action)
            toolbar_list.append(a->toolbar_action);
        // Children with a menu parent are left out because they already sit inside that parent's
        // menu.
        if (a->location.in_main_menu() && !a->menu_parent_name && a->main_menu)
            menu_list.append(a->main_menu->menuAction());
    }
    bar->insertActions(placeholder, toolbar_list);
    menubar()->insertActions(menu_placeholder_action_(), menu_list);
}

void Tab::set_main_frame_toolbar_action_visibility(bool is_visible) {
    signals_().on_main_frame_toggle_toolbar_action_visibility(is_visible);
}

QStringList Tab::get_main_frame_actions_to_hide() const {
    return {QStringLiteral("copy"),   QStringLiteral("save"),        QStringLiteral("save_as"),
            QStringLiteral("rename"), QStringLiteral("export_data"), QStringLiteral("apply_steps")};
}

TabAction* Tab::_find_action(TabCommand command) const {
    for (const TabActionPtr& a : tab_action_list) {
        if (a->command == command)
            return a.get();
    }
    return nullptr;
}

void Tab::set_actions_enabled(bool is_enabled, const std::optional<QList<TabCommand>>& ignore) {
    for (const TabActionPtr& a : tab_action_list) {
        // Without an ignore list no action is skipped.
        if (ignore && ignore->contains(a->command))
            continue;
        if (a->toolbar_action)
            a->toolbar_action->setEnabled(is_enabled);
        if (a->popup_action)
            a->popup_action->setEnabled(is_enabled);
    }
}

void Tab::set_action_enabled(TabCommand command, bool is_enabled) {
    // The loop does not stop at the first match, since one command can have several actions, and
    // they must be switched together.
    for (const TabActionPtr& a : tab_action_list) {
        if (a->command != command)
            continue;
        if (a->toolbar_action)
            a->toolbar_action->setEnabled(is_enabled);
        if (a->popup_action)
            a->popup_action->setEnabled(is_enabled);
    }
}

void Tab::open_with_os_(const QString& file_path) {
    quorvancore::OSHelper::open_file(file_path);
}

void Tab::open_local_file(const QString& file_path, bool ask_to_open) {
    const QFileInfo info(file_path);
    // A missing path or a folder ends the call silently, before the user is asked anything.
    if (!info.exists() || !info.isFile())
        return;
    auto ask = [&]() {
        const auto answer = alert_box->question(
            QStringLiteral("Would you like to open the below file?\n\n") + file_path,
            {.title = QStringLiteral("Open File?"),
             .buttons = AlertBox::Yes | AlertBox::No,
             .default_button = AlertBox::Yes});
        // A dialog that returns no answer counts as No.
        return answer && *answer == AlertBox::Yes;
    };
    if (ask_to_open && !ask())
        return;
    // Files the application can open itself go to a worksheet page, and neither the program test
    // nor the desktop's opener is used for them.
    if (quorvancore::LocalFile::can_app_open(file_path)) {
        signals_().on_open_worksheet_page(file_path);
        return;
    }
    // A received file reaches the desktop's default application only when it is no program.
    try {
        // The test runs inside the try block, so if it throws, the file is not opened either. The
        // refusal is both logged and shown to the user.
        if (local_file_is_executable(file_path)) {
            logger().warning(QStringLiteral("Refused to open ") + file_path +
                             QStringLiteral(" with OS: it is a program"));
            alert_box->warning(QStringLiteral("This file was not opened because it is a program "
                                              "or script:\n\n") +
                               file_path);
            return;
        }
        open_with_os_(file_path);
    } catch (...) {
        // A failure is only logged, with the exception's details; no message box appears and the
        // caller does not learn of it.
        logger().warning(QStringLiteral("Issue opening ") + file_path + QStringLiteral(" with OS"),
                         {.exc_info = true});
    }
}

void Tab::highlight_widget(QWidget* widget, int highlight_for_msec) {
    widget_animator->highlight_widget(widget, highlight_for_msec);
}

// ---------------------------------------------------------------------------------------------
// DeletedTab

DeletedTab::DeletedTab(int tab_id_, const QString& tab_name_)
    : Tab(tab_id_, tab_name_, QString(), TabState::DELETED) {}

// There is nothing to load, so opening succeeds at once. The constructor sets DELETED, and
// set_state() refuses to leave that state.
bool DeletedTab::open(const std::optional<QVariantMap>&) {
    return true;
}
// Both hooks are empty, but init() still creates the base widgets and the back action; only the
// action list stays empty.
void DeletedTab::_create_widgets() {}
void DeletedTab::_create_actions() {}

} // namespace quorvan
