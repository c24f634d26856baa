// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as the user meets it: welcome page and entry, menus and toolbar, command
// visibility on the hub's requests, tab-bar clicks, modifier keys, colour scheme, closing and
// the clean-up at exit.
// It reaches private members of the window and the tab keeper through MainWinProbe and
// TabKeeperProbe.
#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "foundation/handler_guard.h"
#include "foundation/job_manager.h"
#include "mainwin/welcome_holder.h"
#include "mainwin_test_util.h"
#include "platform/shared.h"
#include "quorvan/tabs/tab_test_util.h"
#include "sdk/cloud/cloud_def.h"
#include "support/main_frame_probe.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/tab_probe.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>

#include <atomic>

using namespace quorvan;

// (press, key) in order.
using KeySequenceList = QList<std::pair<bool, int>>;

namespace {

// Separators come out as "|" and other entries as their text, even when that is empty: the menu
// placed between File and Help shows up as "".
QStringList texts_of(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions)
        out.append(a->isSeparator() ? QStringLiteral("|") : a->text());
    return out;
}

// Works only for a window made with the welcome page; without it welcome_holder_widget() is null.
// The label below has the same precondition.
QPushButton* start_button(MainWin* win) {
    return win->welcome_holder_widget()->findChild<QPushButton*>(
        QStringLiteral("start_exploring_button"));
}
QLabel* loading_label(MainWin* win) {
    return win->welcome_holder_widget()->findChild<QLabel*>(QStringLiteral("starting_up_label"));
}

// Works on a member of its own until released, as a load job works on its source.
class HeldJob : public QVNThread {
public:
    // The flag is held by reference, so it must outlive the job.
    HeldJob(QObject* owner, const std::atomic<bool>& release)
        : QVNThread(owner), release_(release) {}

protected:
    // Runs on the job's own thread. It waits in steps of 1 ms for the flag and then writes to
    // `text_`, so a job destroyed while it waits would write into freed memory. The result is a
    // success only when all 1000 characters arrived, and the callbacks in the test count on that.
    void _run() override {
        while (!release_)
            QThread::msleep(1);
        for (int i = 0; i < 1000; ++i)
            text_ += QLatin1Char('x');
        set_op_result(
            quorvancore::OPResult(quorvancore::OPResult::Init{.success = text_.size() == 1000}));
    }

private:
    const std::atomic<bool>& release_;
    QString text_;
};

} // namespace

// The tests make their own windows but share one process, in which the event hub, the status, the
// preferences, the palette and the hooks are global. A test that changes the palette, the style or
// the hooks puts them back, so the next window starts from the usual state.
class TestMainWinWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void widget_tree_data();
    void widget_tree();
    void default_size_follows_the_screen();
    void menus_and_toolbar_hold_the_commands();
    void shortcuts_and_tool_tips_data();
    void shortcuts_and_tool_tips();
    void hidden_commands_follow_the_hub_data();
    void hidden_commands_follow_the_hub();
    void toolbar_entries_follow_the_hub();
    void help_commands_reach_the_hub();
    void welcome_entry_runs_start_up_tasks_once();
    void entry_without_welcome_page_is_immediate();
    void error_before_entry_leaves_start_up_tasks_undone();
    void failing_start_up_task_turns_the_page_off_before_its_box();
    void tutorial_question_data();
    void tutorial_question();
    void tab_bar_clicks();
    void status_bar_takes_room_only_while_shown_data();
    void status_bar_takes_room_only_while_shown();
    void modifier_keys_data();
    void modifier_keys();
    void colour_scheme_follows_the_palette();
    void colour_scheme_keeps_the_platform_look_data();
    void colour_scheme_keeps_the_platform_look();
    void closing_and_shutdown_clean_up();
    void jobs_outlive_a_destroyed_window();
    void shutdown_ends_only_this_desktops_processes_data();
    void shutdown_ends_only_this_desktops_processes();

private:
    // Collects the log across all tests, so one that counts lines or checks that a line is absent
    // clears it first.
    std::unique_ptr<qvn_test::LogCapture> log_;
};

void TestMainWinWindow::initTestCase() {
    log_ = std::make_unique<qvn_test::LogCapture>();
    qvn_test::test_boot_sequence();
}

void TestMainWinWindow::widget_tree_data() {
    QTest::addColumn<bool>("skip_welcome");
    QTest::newRow("welcome page") << false;
    QTest::newRow("welcome page off") << true;
}

// `skip_welcome` settles two things: whether the bars and the tab holder are hidden at first, and
// which widget is the central one.
void TestMainWinWindow::widget_tree() {
    QFETCH(bool, skip_welcome);
    auto win = qvn_test::make_main_win(skip_welcome);
    QCOMPARE(win->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(win->windowTitle(), QStringLiteral("Quorvan Lumara"));
    QCOMPARE(win->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    for (auto [widget, name] : {std::pair<QObject*, const char*>{win->statusbar(), "statusbar"},
                                {win->toolbar(), "main_toolbar"},
                                {win->menubar(), "menubar"},
                                {win->central_widget(), "central_widget"},
                                {win->tab_holder(), "tab_holder"}})
        QCOMPARE(widget->objectName(), QString::fromLatin1(name));
    QCOMPARE(win->tab_holder()->tabPosition(), QTabWidget::South);
    QVERIFY(win->tab_holder()->documentMode());
    // -1 stands for no tab pressed; a press on the tab bar replaces it with the index of the tab.
    QCOMPARE(win->tab_holder()->tabBar()->property("previous_index").toInt(), -1);
    QCOMPARE(win->statusbar()->styleSheet(), QStringLiteral("padding: 2px;"));
    QVERIFY(!win->toolbar()->isMovable());
    // A visible toggle action would offer hiding the toolbar in the window's context menu.
    QVERIFY(!win->toolbar()->toggleViewAction()->isVisible());
    QCOMPARE(win->toolbar()->iconSize(),
             QSize(shared::AppDef::TOOLBAR_ICON_SIZE, shared::AppDef::TOOLBAR_ICON_SIZE));
    // isHidden() is asked because the window is not shown here, and isVisible() is false for the
    // children of such a window whether they were hidden or not.
    for (QWidget* w :
         {static_cast<QWidget*>(win->statusbar()), static_cast<QWidget*>(win->toolbar()),
          static_cast<QWidget*>(win->menubar()), static_cast<QWidget*>(win->tab_holder())})
        QCOMPARE(w->isHidden(), !skip_welcome);
    // Without the welcome page there is no stack: the working area is the central widget itself,
    // and the accessors of the stack and the page give null.
    if (skip_welcome) {
        QCOMPARE(win->centralWidget(), win->central_widget());
        QVERIFY(!win->central_stacked_widget() && !win->welcome_holder_widget());
        return;
    }
    QCOMPARE(win->centralWidget(), win->central_stacked_widget());
    // The working area joins the stack only on entry, so the welcome page is its single page here.
    QCOMPARE(win->central_stacked_widget()->count(), 1);
    QCOMPARE(win->central_stacked_widget()->currentWidget(), win->welcome_holder_widget());
    QCOMPARE(win->welcome_holder_widget()->objectName(), QStringLiteral("welcome_holder_widget"));
    // The button stays hidden until enable_entry_when_ready() shows it in place of the label.
    QVERIFY(start_button(win.get())->isHidden());
    QVERIFY(!loading_label(win.get())->isHidden());
}

// The default size holds unless it exceeds 90 % of the screen's width or 80 % of its height, and
// each side is cut by itself. If both are cut on a screen of 1000 by 1000, the window is 900 by
// 800 and stands at x = 100 / 2 = 50 and y = 200 / 3 = 66, rounded down.
void TestMainWinWindow::default_size_follows_the_screen() {
    auto win = qvn_test::make_main_win(true);
    const QRect screen = win->screen()->geometry();
    int width = shared::AppDef::MAIN_WIN_DEF_WIDTH, height = shared::AppDef::MAIN_WIN_DEF_HEIGHT;
    if (screen.width() * 0.9 < width)
        width = int(screen.width() * 0.9);
    if (screen.height() * 0.8 < height)
        height = int(screen.height() * 0.8);
    QCOMPARE(win->size(), QSize(width, height));
    QCOMPARE(win->pos(),
             QPoint(int((screen.width() - width) / 2.0), int((screen.height() - height) / 3.0)));
}

void TestMainWinWindow::menus_and_toolbar_hold_the_commands() {
    auto win = qvn_test::make_main_win(true);
    QCOMPARE(texts_of(win->menubar()->actions()), (QStringList{"File", "", "Help"}));
    // The entry without text is the placeholder menu. It stays invisible, so the user sees File
    // and Help side by side.
    QCOMPARE(win->menubar()->actions()[1],
             win->tab_places().menu_placeholder_for_tabs->menuAction());
    QVERIFY(!win->tab_places().menu_placeholder_for_tabs->menuAction()->isVisible());
    QCOMPARE(texts_of(win->file_menu_actions().menu_file->actions()),
             (QStringList{"Open", "Copy", "Paste", "Save", "Save As", "Export Data",
                          "Apply Steps to Other Data", "Rename", "Close", "Explore",
                          "Application Log", "Workers"}));
    QCOMPARE(texts_of(win->help_menu_actions().menu_help->actions()),
             (QStringList{"Settings", "Help", "Tutorial", "About"}));
    // Compared by object name, since the toolbar's copies share their texts with the entries of
    // the menus.
    const QList<QAction*> toolbar_own = win->toolbar_actions()._toolbar_action_list;
    QStringList own;
    for (QAction* a : toolbar_own)
        own.append(a->isSeparator() ? QStringLiteral("|") : a->objectName());
    QCOMPARE(own, (QStringList{"action_main_open_1", "save_toolbar", "action_main_close_1", "|",
                               "action_main_explore_1", "|", "action_placeholder_for_tabs", "|",
                               "action_main_cloud_1", "action_main_settings_1"}));
    QCOMPARE(win->toolbar()->actions(), win->toolbar_actions()._toolbar_action_list);
    QCOMPARE(texts_of(win->file_menu_actions().popup_menu_save->actions()),
             (QStringList{"Save As", "Export Data", "Apply Steps to Other Data"}));
    QVERIFY(!win->tab_places().action_placeholder_for_tabs->isVisible());
    // A tab's toolbar entries land between the Explore and the Workers sections.
    QAction tab_action(QStringLiteral("Back"));
    // The new entry goes in before the placeholder, which gives separator, "Back", placeholder,
    // separator: hence the offsets -1 and +2 below, with the hidden placeholder at +1.
    win->toolbar()->insertAction(win->tab_places().action_placeholder_for_tabs, &tab_action);
    const auto at = win->toolbar()->actions().indexOf(&tab_action);
    QCOMPARE(win->toolbar()->actions()[at - 1], win->toolbar_actions().toolbar_separator_cloud);
    QCOMPARE(win->toolbar()->actions()[at + 2], win->toolbar_actions().toolbar_separator_tabs);
    QVERIFY(!win->toolbar_actions()._toolbar_action_list.contains(&tab_action));
    // The toolbar's Save runs the save command.
    QSignalSpy triggered(win->file_menu_actions().action_save_toolbar_popup, &QAction::triggered);
    win->file_menu_actions().action_save_toolbar_popup->trigger();
    QCOMPARE(triggered.count(), 1);
    QCOMPARE(win->tab_places().popup_menu_tab_widget->title(),
             QStringLiteral("MenuTabHolderWidget"));
}

// `name` goes between "action_main_" and "_0" or "_1", the two copies of one command. A row
// without a tool tip leaves the tool tips unchecked.
void TestMainWinWindow::shortcuts_and_tool_tips_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<QString>("tool_tip");
    QTest::newRow("open") << "open"
                          << "Ctrl+O"
                          << "";
    QTest::newRow("save") << "save"
                          << "Ctrl+S"
                          << "";
    QTest::newRow("close") << "close"
                           << "Ctrl+W"
                           << "Close Tab";
    QTest::newRow("explore") << "explore"
                             << "Ctrl+E"
                             << "Explore files, databases, data warehouses and data lakes";
    QTest::newRow("application log") << "app_log"
                                     << "Ctrl+L"
                                     << "Display Application log";
    QTest::newRow("workers") << "cloud"
                             << ""
                             << "Manage all workers";
    QTest::newRow("settings") << "settings"
                              << ""
                              << "";
}

void TestMainWinWindow::shortcuts_and_tool_tips() {
    QFETCH(QString, name);
    QFETCH(QString, shortcut);
    QFETCH(QString, tool_tip);
    auto win = qvn_test::make_main_win(true);
    auto* menu =
        win->findChild<QAction*>(QStringLiteral("action_main_") + name + QStringLiteral("_0"));
    auto* second =
        win->findChild<QAction*>(QStringLiteral("action_main_") + name + QStringLiteral("_1"));
    QVERIFY(menu && second);
    QCOMPARE(menu->shortcut(), QKeySequence(shortcut));
    // Only the first copy carries the shortcut. With the same keys on two actions of one window Qt
    // finds the shortcut ambiguous and triggers neither.
    QVERIFY(second->shortcut().isEmpty());
    if (!tool_tip.isEmpty()) {
        QCOMPARE(menu->toolTip(), tool_tip);
        QCOMPARE(second->toolTip(), tool_tip);
    }
    QCOMPARE(second->text(), menu->text());
    // Equal cache keys mean that the two actions share one icon, not just that two icons look
    // alike.
    QCOMPARE(second->icon().cacheKey(), menu->icon().cacheKey());
}

// `to_hide` holds the names sent to the hub and `hidden` the keys of the map in the test. One name
// can stand for several entries, and the entries of one command can go by different names.
void TestMainWinWindow::hidden_commands_follow_the_hub_data() {
    QTest::addColumn<QStringList>("to_hide");
    QTest::addColumn<QStringList>("hidden");
    QTest::newRow("nothing") << QStringList{} << QStringList{};
    QTest::newRow("save as in both places")
        << QStringList{"save_as"} << QStringList{"action_save_as", "action_save_as_menu"};
    // These two names reach the toolbar only: action_settings_menu and action_cloud_menu are in
    // the test's map too and must stay visible.
    QTest::newRow("toolbar settings and workers only")
        << QStringList{"settings", "cloud"} << QStringList{"action_settings", "action_cloud"};
    QTest::newRow("separator only")
        << QStringList{"settings_separator"} << QStringList{"toolbar_separator_tabs"};
    // Seven names hide nine entries: "export_data" and "apply_steps" each take the drop-down entry
    // and the menu entry, while "save" and "save_toolbar" are separate names for the menu's and
    // the toolbar's Save.
    QTest::newRow("a worksheet-like list")
        << QStringList{"copy",   "paste",       "save",       "save_toolbar",
                       "rename", "export_data", "apply_steps"}
        << QStringList{
               "action_copy_menu",          "action_paste_menu",  "action_save_menu",
               "action_save_toolbar_popup", "action_rename_menu", "action_export_data",
               "action_export_data_menu",   "action_apply_steps", "action_apply_steps_menu"};
    QTest::newRow("unknown names and other case change nothing")
        << QStringList{"help", "about", "Copy"} << QStringList{};
}

void TestMainWinWindow::hidden_commands_follow_the_hub() {
    QFETCH(QStringList, to_hide);
    QFETCH(QStringList, hidden);
    auto win = qvn_test::make_main_win(true);
    // Also lists entries that no row hides, such as action_open and action_close, so a request
    // that hides too much fails here.
    const std::map<QString, QAction*> entries = {
        {"action_copy_menu", win->file_menu_actions().action_copy_menu},
        {"action_paste_menu", win->file_menu_actions().action_paste_menu},
        {"action_save_menu", win->file_menu_actions().action_save_menu},
        {"action_save_as", win->file_menu_actions().action_save_as},
        {"action_save_as_menu", win->file_menu_actions().action_save_as_menu},
        {"action_save_toolbar_popup", win->file_menu_actions().action_save_toolbar_popup},
        {"action_rename_menu", win->file_menu_actions().action_rename_menu},
        {"action_export_data", win->file_menu_actions().action_export_data},
        {"action_export_data_menu", win->file_menu_actions().action_export_data_menu},
        {"action_apply_steps", win->file_menu_actions().action_apply_steps},
        {"action_apply_steps_menu", win->file_menu_actions().action_apply_steps_menu},
        {"toolbar_separator_tabs", win->toolbar_actions().toolbar_separator_tabs},
        {"action_settings", win->help_menu_actions().action_settings},
        {"action_cloud", win->file_menu_actions().action_cloud},
        {"action_settings_menu", win->help_menu_actions().action_settings_menu},
        {"action_cloud_menu", win->file_menu_actions().action_cloud_menu},
        {"action_open", win->file_menu_actions().action_open},
        {"action_close", win->file_menu_actions().action_close},
        {"toolbar_separator_cloud", win->toolbar_actions().toolbar_separator_cloud}};
    EventHub& hub = *app_status_glbl().signals_;
    // First hide everything a list can name, so the case also shows what comes back.
    hub.on_main_frame_toggle_actions({"copy", "paste", "save", "save_as", "save_toolbar", "rename",
                                      "export_data", "apply_steps", "settings_separator",
                                      "settings", "cloud"});
    // A request replaces the one before it: what the new list leaves out must come back, or the
    // row "nothing" would fail on the entries hidden just above.
    hub.on_main_frame_toggle_actions(to_hide);
    hub.on_main_frame_toggle_actions(to_hide); // the same list twice changes nothing
    for (const auto& [name, action] : entries)
        QVERIFY2(action->isVisible() == !hidden.contains(name), qPrintable(name));
    // Bringing the commands back must not bring out the placeholder.
    QVERIFY(!win->tab_places().action_placeholder_for_tabs->isVisible());
}

void TestMainWinWindow::toolbar_entries_follow_the_hub() {
    auto win = qvn_test::make_main_win(true);
    EventHub& hub = *app_status_glbl().signals_;
    hub.on_main_frame_toggle_actions({"settings"});
    hub.on_main_frame_toggle_toolbar_action_visibility(false);
    const QList<QAction*> toolbar_own = win->toolbar_actions()._toolbar_action_list;
    for (QAction* a : toolbar_own)
        QVERIFY2(!a->isVisible(), qPrintable(a->objectName()));
    const MainWinFileActions file = win->file_menu_actions();
    QVERIFY(file.action_save_as->isVisible()); // drop-down entries are not the toolbar's own
    QVERIFY(file.action_open_menu->isVisible());
    // Turning the toolbar on shows its own entries again, including the settings entry that was
    // hidden by name at the start; the placeholder alone stays hidden.
    hub.on_main_frame_toggle_toolbar_action_visibility(true);
    for (QAction* a : toolbar_own)
        QCOMPARE(a->isVisible(), a != win->tab_places().action_placeholder_for_tabs);
}

void TestMainWinWindow::help_commands_reach_the_hub() {
    auto win = qvn_test::make_main_win(true);
    EventHub& hub = *app_status_glbl().signals_;
    QSignalSpy help(&hub, &EventHub::_on_open_help);
    QSignalSpy tutorial(&hub, &EventHub::_on_open_tutorial);
    QSignalSpy settings(&hub, &EventHub::_on_settings);
    // The real handlers open their tabs and dialogs; only the requests matter here.
    qvn_test::ModalCloser closer;
    win->help_menu_actions().action_help_menu->trigger();
    win->help_menu_actions().action_tutorial_menu->trigger();
    win->help_menu_actions().action_settings->trigger();
    win->help_menu_actions().action_settings_menu->trigger();
    QCOMPARE(help.count(), 1);
    QCOMPARE(tutorial.count(), 1);
    // One request comes from the toolbar's entry and one from the menu's.
    QCOMPARE(settings.count(), 2);
    QCOMPARE(settings[0], (QVariantList{QString(), QString()}));
}

void TestMainWinWindow::welcome_entry_runs_start_up_tasks_once() {
    auto win = qvn_test::make_main_win(false);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    // Puts the button in place of the label and goes no further: the start-up tasks wait for the
    // click.
    win->enable_entry_when_ready();
    QPushButton* button = start_button(win.get());
    QVERIFY(button->isVisible());
    QVERIFY(!loading_label(win.get())->isVisible());
    QCOMPARE(MainWinProbe::_enable_entry_count(*win), 0);
    qvn_test::screenshot(win.get(), QStringLiteral("mainwin_welcome_light"));
    // Cleared so that the order and the count checked below refer to this entry alone.
    log_->clear();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(MainWinProbe::start_up_tasks_done(*win));
    QVERIFY(log_->text().indexOf(QStringLiteral("Exiting welcome screen")) <
            log_->text().indexOf(QStringLiteral("Main win start-up tasks beginning")));
    for (QWidget* w : {static_cast<QWidget*>(win->toolbar()), static_cast<QWidget*>(win->menubar()),
                       static_cast<QWidget*>(win->tab_holder())})
        QVERIFY(w->isVisible());
    QVERIFY(!win->statusbar()->isVisible()); // shows with its first message
    QCOMPARE(win->central_stacked_widget()->currentWidget(), win->central_widget());
    // One page is left in the stack, so the welcome page was taken out and not just covered.
    QCOMPARE(win->central_stacked_widget()->count(), 1);
    win->turn_welcome_screen_off(); // the error hook may do it again
    QCOMPARE(win->central_stacked_widget()->currentWidget(), win->central_widget());
    QCOMPARE(win->central_stacked_widget()->count(), 1);
    QVERIFY(qvn_test::look_when_timer_fires(20)); // past a second start it could have queued
    // Still one after the second turn-off: running the start-up tasks again would also open the
    // files named at start again.
    QCOMPARE(log_->count(QStringLiteral("Main win start-up tasks beginning")), 1);
    qvn_test::screenshot(win.get(), QStringLiteral("mainwin_working_light"));
}

// With no page to leave, enable_entry_when_ready() runs the start-up tasks within the call, so
// they are done when it returns.
void TestMainWinWindow::entry_without_welcome_page_is_immediate() {
    auto win = qvn_test::make_main_win(true);
    log_->clear();
    win->enable_entry_when_ready(); // not even shown: there is nothing to wait for
    QVERIFY(MainWinProbe::start_up_tasks_done(*win));
    QVERIFY(!log_->text().contains(QStringLiteral("Exiting welcome screen")));
    QVERIFY(!log_->text().contains(QStringLiteral("Main window still loading")));
}

void TestMainWinWindow::error_before_entry_leaves_start_up_tasks_undone() {
    QTemporaryDir dir;
    const QString csv = dir.path() + QStringLiteral("/orders.csv");
    QFile f(csv);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("a,b\n1,2\n");
    f.close();
    auto win = qvn_test::make_main_win(false);
    // The file is the telltale: had the start-up tasks run, they would have asked the hub to open
    // it, and `opened` would count the request.
    MainWinProbe::set_arguments(*win, {QStringLiteral("quorvan"), csv});
    QSignalSpy opened(app_status_glbl().signals_.get(), &EventHub::_on_open_worksheet_page);
    log_->clear();
    // What the error hook does when something fails while the welcome page still shows: the
    // start button goes out of reach with the page, and the start-up tasks with it.
    win->turn_welcome_screen_off();
    // isVisibleTo() tells whether the toolbar would show if the window did; this window is never
    // shown.
    QVERIFY(win->toolbar()->isVisibleTo(win.get()));
    QCOMPARE(win->central_stacked_widget()->currentWidget(), win->central_widget());
    QVERIFY(qvn_test::look_when_timer_fires(20)); // past any start it could have queued
    QCOMPARE(opened.count(), 0);
    QVERIFY(!MainWinProbe::start_up_tasks_done(*win));
    QVERIFY(!log_->text().contains(QStringLiteral("Main win start-up tasks beginning")));
}

// A worksheet-named file named at start-up that is no archive and no text, answered Yes: the entry
// fails, the later start-up file stays unopened, and the uncaught-error hook, over the window as
// the start-up sequence gives it, turns the welcome page off before its box shows.
void TestMainWinWindow::failing_start_up_task_turns_the_page_off_before_its_box() {
    QTemporaryDir dir;
    const QString broken = dir.path() + QStringLiteral("/broken.qvn");
    const QString csv = dir.path() + QStringLiteral("/orders.csv");
    for (const auto& [path, bytes] :
         {std::pair{broken, QByteArray("\xff\xfe junk")}, std::pair{csv, QByteArray("a\n1\n")}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    auto win = qvn_test::make_main_win(false);
    qt_exception_hook().parent_window = win.get();
    // The guard is made after `win` and so runs before the window is destroyed. Without it the
    // global hook would keep a pointer to a dead window for the tests that follow.
    const auto restore = qScopeGuard([] { qt_exception_hook().parent_window = nullptr; });
    // The broken file is named first, so its failure is what keeps the good one after it from
    // opening.
    MainWinProbe::set_arguments(*win, {QStringLiteral("quorvan"), broken, csv});
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    win->enable_entry_when_ready();
    QSignalSpy opened(app_status_glbl().signals_.get(), &EventHub::_on_open_worksheet_page);
    bool page_off_at_box = false;
    // The window is looked at while the box is open, before the answer is given; looking after the
    // run could not tell which came first, the box or the working area.
    qvn_test::ModalCloser closer([&](QMessageBox* box) {
        if (box->text().startsWith(QStringLiteral("An error occurred:")))
            page_off_at_box =
                win->central_stacked_widget()->currentWidget() == win->central_widget() &&
                win->toolbar()->isVisibleTo(win.get());
        qvn_test::ModalCloser::answer(QMessageBox::Yes)(box);
    });
    log_->clear();
    // As the application object's event handling does with what a click lets out.
    QVERIFY(!run_reported([&] { QTest::mouseClick(start_button(win.get()), Qt::LeftButton); }));
    // Two boxes in this order: the question, answered Yes, and then the error about the file that
    // could not be decoded.
    QCOMPARE(closer.titles().size(), 2);
    QCOMPARE(closer.titles().first(), QStringLiteral("Add configuration?"));
    QCOMPARE(closer.seen[1].text,
             QStringLiteral("An error occurred:\n\nValueError: Could not decode ") + broken);
    QCOMPARE(closer.seen[1].parent, win.get());
    QVERIFY(page_off_at_box);
    QCOMPARE(log_->count(QStringLiteral("ERROR [app] Error:")), 1);
    QCOMPARE(opened.count(), 0);
    QCOMPARE(win->central_stacked_widget()->count(), 1);
}

// The age counts in whole days and has to exceed the limit. Both edge rows add 3 hours: the limit
// plus 3 hours is still the limit in whole days and is not asked, while one day more is asked.
void TestMainWinWindow::tutorial_question_data() {
    QTest::addColumn<qint64>("opted_out_secs_ago"); // -1: never
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("tutorial_opened");
    QTest::addColumn<bool>("date_stored");
    const qint64 day = 24 * 3600, days = shared::AppDef::ASK_TO_SHOW_TUTORIALS_IN_DAYS;
    QTest::newRow("first start, Yes opens it and stores nothing even when ticked")
        << qint64(-1) << int(QMessageBox::Yes) << true << true << true << false;
    QTest::newRow("No with the tick stores the date")
        << qint64(-1) << int(QMessageBox::No) << true << true << false << true;
    QTest::newRow("No without the tick stores nothing")
        << qint64(-1) << int(QMessageBox::No) << false << true << false << false;
    QTest::newRow("opt-out exactly the limit plus hours ago: not asked")
        << days * day + 3 * 3600 << int(QMessageBox::Yes) << false << false << false << false;
    QTest::newRow("one whole day later: asked")
        << (days + 1) * day + 3 * 3600 << int(QMessageBox::No) << false << true << false << false;
    // A negative age puts the date in the future. It is many days away from -1, the mark for
    // never, so the two cannot be mixed up.
    QTest::newRow("opt-out in the future: not asked")
        << -(days + 5) * day << int(QMessageBox::Yes) << false << false << false << false;
}

void TestMainWinWindow::tutorial_question() {
    QFETCH(qint64, opted_out_secs_ago);
    QFETCH(int, answer);
    QFETCH(bool, tick);
    QFETCH(bool, asked);
    QFETCH(bool, tutorial_opened);
    QFETCH(bool, date_stored);
    auto win = qvn_test::make_main_win(true);
    AppPrefs& prefs = app_prefs_glbl();
    const QDateTime now = QDateTime::currentDateTime();
    // A stored date long ago stands for "never" where the settings cannot hold none.
    const QDateTime before =
        opted_out_secs_ago == -1 ? now.addYears(-5) : now.addSecs(-opted_out_secs_ago);
    // Written for each row, since the preferences are global and would otherwise keep what the row
    // before left.
    prefs.set_last_check_dates__tutorial(before);
    QSignalSpy opened(app_status_glbl().signals_.get(), &EventHub::_on_open_tutorial);
    // The tick is set before the button is pressed, as pressing closes the box. A box without a
    // check box is just answered.
    qvn_test::ModalCloser answerer([&](QMessageBox* box) {
        if (tick && box->checkBox())
            box->checkBox()->setChecked(true);
        qvn_test::ModalCloser::answer(QMessageBox::StandardButton(answer))(box);
    });
    MainWinProbe::_ask_to_show_tutorial_startup_blocking(*win);
    QCOMPARE(answerer.titles(), asked ? QStringList{"Tutorial"} : QStringList{});
    QCOMPARE(opened.count(), tutorial_opened ? 1 : 0);
    const QDateTime stored = *prefs.last_check_dates__tutorial();
    // The dates put in beforehand lie days or years away from `now`, so a stored date within 60
    // seconds of it must have been written by the question just run.
    QCOMPARE(std::abs(stored.secsTo(now)) < 60, date_stored);
    // Leaves a fresh date, so a window made later in this run finds the question not due.
    prefs.set_last_check_dates__tutorial(QDateTime::currentDateTime());
}

void TestMainWinWindow::tab_bar_clicks() {
    auto win = qvn_test::make_main_win(true);
    // The holder shows the keeper's tabs only.
    for (const char* name : {"Sheet", "Sheet 2"})
        win->tab_keeper()->add_tab(Tab::create<tabs_test::ProbeTab>(
            ++TabKeeperProbe::last_tab_id(*win->tab_keeper()), QString::fromLatin1(name)));
    win->tab_holder()->setCurrentIndex(0); // an added tab becomes current
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    QTabBar* bar = win->tab_holder()->tabBar();
    const QPoint first = bar->tabRect(0).center(), second = bar->tabRect(1).center();
    // Right press over one tab and release over the other: nothing opens.
    QTest::mousePress(bar, Qt::RightButton, {}, first);
    // The press notes the tab under it, here 0. The release comes over tab 1, which does not
    // match, so nothing opens and the note goes back to -1.
    QCOMPARE(bar->property("previous_index").toInt(), 0);
    QTest::mouseRelease(bar, Qt::RightButton, {}, second);
    QCOMPARE(bar->property("previous_index").toInt(), -1);
    QVERIFY(!win->tab_places().popup_menu_tab_widget->isVisible());
    QCOMPARE(win->tab_holder()->currentIndex(), 0);
    // Right click on the second caption: it becomes current and the popup offers Close.
    QTest::mousePress(bar, Qt::RightButton, {}, second);
    QTest::mouseRelease(bar, Qt::RightButton, {}, second);
    QCOMPARE(win->tab_holder()->currentIndex(), 1);
    QTRY_VERIFY(win->tab_places().popup_menu_tab_widget->isVisible());
    // These tabs name no entries for the popup, so Close is all it holds.
    QCOMPARE(win->tab_places().popup_menu_tab_widget->actions(),
             QList<QAction*>{win->file_menu_actions().action_close});
    win->tab_places().popup_menu_tab_widget->hide();
    // Left clicks reach the tab bar untouched.
    QTest::mouseClick(bar, Qt::LeftButton, {}, first);
    QCOMPARE(win->tab_holder()->currentIndex(), 0);
    // A property that is no number acts as a press on the same tab.
    bar->setProperty("previous_index", QStringLiteral("x"));
    log_->clear();
    // Sent without a press before it, so the property alone decides which tab counts as pressed.
    QTest::mouseRelease(bar, Qt::MiddleButton, {}, second);
    QVERIFY(log_->text().contains(QStringLiteral("Cannot read previous_index")));
    QCOMPARE(bar->property("previous_index").toInt(), -1);
}

// The bar stands in the window only while it shows: hidden, it keeps no room, and the tab area
// reaches the window's bottom edge. Geometries, not pixels, so any font will do.
void TestMainWinWindow::status_bar_takes_room_only_while_shown_data() {
    // The column holds a function, so a row carries the very call that shows its message and the
    // test runs it on the window's own bar.
    QTest::addColumn<std::function<void(QVNStatusBar&)>>("show");
    QTest::addColumn<bool>("shown");
    using Show = std::function<void(QVNStatusBar&)>;
    QTest::newRow("a message in the bar")
        << Show([](QVNStatusBar& s) { s.showMessage(QStringLiteral("Loading"), 5000); }) << true;
    QTest::newRow("a message in the status label")
        << Show([](QVNStatusBar& s) { s.showMessage2(QStringLiteral("Loading"), 5000, false); })
        << true;
    // The last argument makes the difference to the row above: false puts the text in the bar, and
    // without it the message floats while the bar stays hidden.
    QTest::newRow("a floating message")
        << Show([](QVNStatusBar& s) { s.showMessage2(QStringLiteral(" Count: 5 "), 5000); })
        << false;
    QTest::newRow("an empty message")
        << Show([](QVNStatusBar& s) { s.showMessage(QString(), 5000); }) << false;
    // The wait is part of the row: the function returns only once the 50 ms have passed and the
    // bar is hidden, so the test then sees the state past the deadline.
    QTest::newRow("a message past its deadline") << Show([](QVNStatusBar& s) {
        s.showMessage(QStringLiteral("Completed running request"), 50);
        QTRY_VERIFY(!s.isVisible());
    }) << false;
}

void TestMainWinWindow::status_bar_takes_room_only_while_shown() {
    QFETCH(std::function<void(QVNStatusBar&)>, show);
    QFETCH(bool, shown);
    tabs_test::Window w;
    MainWin& win = *w.win;
    QVERIFY(QTest::qWaitForWindowExposed(&win));
    QVNStatusBar* status = win.statusbar();
    // activate() lays the window out at once; without it the geometry could still be the one from
    // before the bar was shown or hidden.
    const auto central_bottom = [&] {
        win.layout()->activate();
        return win.centralWidget()->geometry().bottom();
    };
    // Starts from a hidden bar, whatever the window showed on opening, and checks that state
    // before the row's message comes.
    status->clear_messages_and_hide();
    QCOMPARE(central_bottom(), win.rect().bottom());
    show(*status);
    QCOMPARE(status->isVisible(), shown);
    // bottom() is the last row inside a rectangle: a central area in rows 0 to 99 has bottom 99,
    // and a bar right below it begins at 100, hence the + 1. The two must touch without a gap.
    if (shown)
        QCOMPARE(central_bottom() + 1, status->geometry().top());
    else
        QCOMPARE(central_bottom(), win.rect().bottom());
    status->clear_messages_and_hide();
    QCOMPARE(central_bottom(), win.rect().bottom());
}

void TestMainWinWindow::modifier_keys_data() {
    QTest::addColumn<KeySequenceList>("keys");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("ctl");
    using K = KeySequenceList;
    QTest::newRow("shift held") << K{{true, Qt::Key_Shift}} << true << false;
    // Shift and control differ: another key pressed while shift is down clears the shift flag,
    // while control stays set until its own release.
    QTest::newRow("another key while shift is held")
        << K{{true, Qt::Key_Shift}, {true, Qt::Key_A}} << false << false;
    QTest::newRow("shift released")
        << K{{true, Qt::Key_Shift}, {false, Qt::Key_Shift}} << false << false;
    QTest::newRow("control stays through other keys")
        << K{{true, Qt::Key_Control}, {true, Qt::Key_A}, {false, Qt::Key_A}} << false << true;
    QTest::newRow("meta counts as control") << K{{true, Qt::Key_Meta}} << false << true;
    QTest::newRow("control released")
        << K{{true, Qt::Key_Control}, {false, Qt::Key_Control}} << false << false;
}

void TestMainWinWindow::modifier_keys() {
    QFETCH(KeySequenceList, keys);
    QFETCH(bool, shift);
    QFETCH(bool, ctl);
    auto win = qvn_test::make_main_win(true);
    AppStatus& status = app_status_glbl();
    // The flags belong to the global status and outlast a window, so a key that an earlier row
    // left pressed would carry over into this one.
    status.shift_pressed = status.ctl_pressed = false;
    for (const auto& [press, key] : keys) {
        if (press)
            QTest::keyPress(win.get(), Qt::Key(key));
        else
            QTest::keyRelease(win.get(), Qt::Key(key));
    }
    QCOMPARE(status.shift_pressed, shift);
    QCOMPARE(status.ctl_pressed, ctl);
}

void TestMainWinWindow::colour_scheme_follows_the_palette() {
    const QPalette before = QApplication::palette();
    // Set before the window is made, since it reads the scheme while it is built: the flags are
    // checked below before events have run.
    QApplication::setPalette(qvn_test::scheme_palette(true));
    {
        auto win = qvn_test::make_main_win(false);
        QVERIFY(win->is_dark_mode());
        QVERIFY(app_status_glbl().is_dark_mode);
        QVERIFY(icons_glbl().is_dark_mode);
        QVERIFY(win->welcome_holder_widget()->is_dark_mode);
        QVERIFY(start_button(win.get())->styleSheet().contains(QStringLiteral("#ff5c00")));
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        win->enable_entry_when_ready();
        qvn_test::screenshot(win.get(), QStringLiteral("mainwin_welcome_dark"));
        QTest::mouseClick(start_button(win.get()), Qt::LeftButton);
        win->tab_holder()->addTab(new QLabel(QStringLiteral("A sheet")), QStringLiteral("Sheet"));
        qvn_test::screenshot(win.get(), QStringLiteral("mainwin_working_dark"));

        // The platform turns light: both flags follow, the welcome page keeps its look.
        log_->clear();
        QApplication::setPalette(qvn_test::scheme_palette(false));
        // Waits, as the window learns of the new palette through an event. Once this flag has
        // turned, the icons' flag must have turned as well.
        QTRY_VERIFY(!app_status_glbl().is_dark_mode);
        QVERIFY(!icons_glbl().is_dark_mode);
        QVERIFY(log_->text().contains(QStringLiteral("OS color scheme changed to light mode")));
        QVERIFY(win->welcome_holder_widget()->is_dark_mode);
        // The way back is tested too, so the flags are known to follow in both directions.
        QApplication::setPalette(qvn_test::scheme_palette(true));
        QTRY_VERIFY(app_status_glbl().is_dark_mode);
    }
    // Put back once the window is gone. The check after it confirms that later tests start from a
    // light palette.
    QApplication::setPalette(before);
    QVERIFY(!MainWin::palette_is_dark(QApplication::palette()));
}

// The window reads the scheme and sets no style or palette of its own, at start or later.
void TestMainWinWindow::colour_scheme_keeps_the_platform_look_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("theme_change");
    QTest::newRow("light") << false << false;
    QTest::newRow("dark") << true << false;
    QTest::newRow("light, theme changed") << false << true;
    QTest::newRow("dark, theme changed") << true << true;
}

void TestMainWinWindow::colour_scheme_keeps_the_platform_look() {
    QFETCH(bool, dark);
    QFETCH(bool, theme_change);
    const QPalette before = QApplication::palette();
    const QString style_before = QApplication::style()->name();
    // Made before the style changes, so the look comes back even when a check ends the test early.
    // The palette is set last, so the style set before it cannot overrule it.
    const auto restore = qScopeGuard([&] {
        QApplication::setStyle(QStyleFactory::create(style_before));
        QApplication::setPalette(before);
    });
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    QPalette platform =
        dark ? qvn_test::scheme_palette(true) : QApplication::style()->standardPalette();
    // A colour of the test's own. In the light rows the rest of the palette equals the style's, so
    // a window that set the standard palette anew would be caught by the loss of this highlight.
    const QColor highlight(0x3d, 0xae, 0xe9);
    platform.setColor(QPalette::Highlight, highlight);
    QApplication::setPalette(platform);
    {
        auto win = qvn_test::make_main_win(false);
        QCOMPARE(win->is_dark_mode(), dark);
        QCOMPARE(app_status_glbl().is_dark_mode, dark);
        QCOMPARE(icons_glbl().is_dark_mode, dark);
        if (theme_change) {
            // sendEvent() delivers before it returns, so the checks below see the window after it
            // has handled the change.
            QEvent change(QEvent::ThemeChange);
            QApplication::sendEvent(win.get(), &change);
        }
        QCOMPARE(QApplication::style()->name(), QStringLiteral("windows"));
        QCOMPARE(QApplication::palette().color(QPalette::Highlight), highlight);
        QCOMPARE(QApplication::palette().color(QPalette::Window), platform.color(QPalette::Window));
        QCOMPARE(app_status_glbl().is_dark_mode, dark);
    }
}

void TestMainWinWindow::closing_and_shutdown_clean_up() {
    int created = 0, cleaned = 0;
    // Stands in for the manager and is declared before the windows, so the pointer a window keeps
    // to it stays good.
    QObject mgr;
    // The hooks are shared by all windows and hold this test's locals by reference. They are set
    // before a window is made and emptied at the end; left in place, a later window would call
    // into variables that no longer exist.
    MainWin::set_cloud_fleet_mgr_hooks({.create_singleton =
                                            [&](QWidget*) {
                                                ++created;
                                                return &mgr;
                                            },
                                        .clean_up_workers_for_all_regions =
                                            [&](QObject* m) {
                                                QCOMPARE(m, &mgr);
                                                ++cleaned;
                                            }});
    {
        // Never entered: no manager, so no worker clean-up; tunnels and jobs still handled.
        auto win = qvn_test::make_main_win(false);
        log_->clear();
        QElapsedTimer took;
        took.start();
        win->run_shutdown_cleanup_tasks();
        // The one-second wait comes even with no worker, tunnel or job to see it.
        QVERIFY(took.elapsed() >= 1000);
        // The manager is created on entry and this window never gets there, so the worker hook has
        // nothing to be called with, while the jobs are still dealt with.
        QCOMPARE(cleaned, 0);
        QCOMPARE(log_->count(QStringLiteral("Killing active threads")), 1);
    }
    auto win = qvn_test::make_main_win(true);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    win->enable_entry_when_ready();
    // Made by the entry just above, which is immediate without the welcome page. The count of 1
    // also shows that the first window made none.
    QCOMPARE(created, 1);
    QCOMPARE(win->cloud_fleet_mgr(), &mgr);
    log_->clear();
    QVERIFY(win->close()); // nothing unsaved: closes at once
    QVERIFY(!win->isVisible());
    QCOMPARE(cleaned, 0); // closing does not start the clean-up
    win->run_shutdown_cleanup_tasks();
    // The second call must do nothing: the two counts of 1 below cover the workers and the jobs.
    win->run_shutdown_cleanup_tasks();
    QCOMPARE(cleaned, 1);
    QCOMPARE(log_->count(QStringLiteral("Killing active threads")), 1);
    MainWin::set_cloud_fleet_mgr_hooks({});
}

void TestMainWinWindow::shutdown_ends_only_this_desktops_processes_data() {
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QList<int>>("ours");
    QTest::addColumn<QList<int>>("ended");
    // Processes 1 to 5 run on the node; 2 and 4 are ours, so 1, 3 and 5 have to stay.
    QTest::newRow("a shared worker: only ours") << true << QList<int>{2, 4} << QList<int>{2, 4};
    QTest::newRow("none of ours: nothing") << true << QList<int>{} << QList<int>{};
    // Process 2 is ours and is listed, yet a node that is not ready gives an empty list.
    QTest::newRow("not ready: nothing") << false << QList<int>{2} << QList<int>{};
}

void TestMainWinWindow::shutdown_ends_only_this_desktops_processes() {
    QFETCH(bool, ready);
    QFETCH(QList<int>, ours);
    QFETCH(QList<int>, ended);
    quorvancore::NodeSystemStat stat;
    for (int id : {1, 2, 3, 4, 5}) // the worker's processes, most of them other desktops'
        stat.processes.append(quorvancore::ProcessStat{.process_id = id});
    quorvancore::CloudNode node(
        {.name = QStringLiteral("shared"), .ready = ready, .system_stat = stat});
    const QUuid uuid = node.uuid();
    // The provider is global and holds locals by reference, so it is taken out again before the
    // test ends. It answers for this node's id alone; a question about another id would get an
    // empty list and fail the first row.
    quorvancore::CloudNode::set_process_id_provider(
        [&](const QUuid& node_uuid) { return node_uuid == uuid ? ours : QList<int>{}; });
    QCOMPARE(MainWinProbe::processes_to_end_at_shutdown(node), ended);
    quorvancore::CloudNode::set_process_id_provider({});
}

// Jobs are the window's children. A window destroyed without the shutdown clean-up must not
// destroy a job whose end is not handled yet: neither a running one (its members would go
// under its feet) nor one whose callback is still queued (its owner would never hear back).
void TestMainWinWindow::jobs_outlive_a_destroyed_window() {
    QObject owner;
    auto manager = std::make_unique<ThreadManager>();
    // The two cases of this test: one job waits for its flag and still runs when the window goes,
    // the other finds its flag set and ends by itself.
    std::atomic<bool> release{false}, released{true};
    // A success adds 1 and a failure 100, so 2 at the end means two successes, each reported once.
    int calls = 0;
    auto win = qvn_test::make_main_win(true);
    QPointer<QVNThread> running = new HeldJob(&owner, release);
    QPointer<QVNThread> ended = new HeldJob(&owner, released);
    // The jobs were given `owner`, yet they hang under the window, so destroying it would take
    // them along unless they are let go first.
    QCOMPARE(running->parent(), win.get());
    manager->start_thread(running, [&](QVNThread* t) { calls += t->success() ? 1 : 100; });
    manager->start_thread(ended, [&](QVNThread* t) { calls += t->success() ? 1 : 100; });
    // wait() blocks this thread without running its event loop, so the job has ended while the
    // news of it is still queued here.
    QVERIFY(ended->wait(5000)); // its end is not handled yet
    // Read now, since both pointers turn null once the jobs are deleted.
    const ThreadId running_id = running->thread_id(), ended_id = ended->thread_id();
    log_->clear();
    win.reset();
    // A QPointer turns null when its object is destroyed, so this shows that the window did not
    // take its children along.
    QVERIFY(running && ended);
    QVERIFY(running->isRunning());
    QVERIFY(!running->parent() && !ended->parent());
    // The global status must not go on pointing at a window that is gone.
    QVERIFY(!app_status_glbl().main_frame);
    // Waiting runs the event loop, which delivers the queued end. The callback has to come before
    // the deletion, so `calls` is already 1 when the pointer turns null.
    QTRY_VERIFY(!ended); // deleted once its end is handled
    QCOMPARE(calls, 1);
    // The running job has outlived the window by now. Once released it fills its own member and
    // ends with success, which brings the count to 2.
    release = true;
    QTRY_VERIFY(!running);
    QCOMPARE(calls, 2); // the owner is still there and gets both results
    // A job's id must leave the coordinator when the job is done; one left behind would name a job
    // that no longer exists.
    for (ThreadId id : {running_id, ended_id})
        QVERIFY(!thread_coordinator_glbl().registered_ids().contains(id));
    manager.reset(); // its list names jobs that are gone
    // The checks above would not notice a job that ended well but was taken down with complaints,
    // so the log is searched for them.
    for (const char* text :
         {"Could not disconnect thread", "Thread destroyed while running", "could not be located"})
        QCOMPARE(log_->count(QString::fromLatin1(text)), 0);
}

QVN_TEST_MAIN(TestMainWinWindow)
#include "test_mainwin_window.moc"
