// SPDX-License-Identifier: GPL-3.0-or-later
// It reaches the tab base's protected and private members through TabProbe.
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"
#include "tab_test_util.h"

#include "foundation/event_hub.h"
#include "platform/shared.h"

#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

using namespace quorvan;
using tabs_test::ProbeTab;

namespace {

// Flattens a bar or menu into a list of names that can be compared as a whole. Separators are
// written as "|", so their position takes part in the comparison without relying on any object
// name.
QStringList names_of(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions)
        out << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
    return out;
}

// Lets a table row say "this object must not exist" with an empty name. An object that exists
// without a name would give the same result, so the rows rely on created objects being named.
QString name_or_empty(const QObject* o) {
    return o ? o->objectName() : QString();
}

// A handler that does nothing, for commands that must have one to be accepted but are never
// expected to run in the test.
std::function<void()> noop() {
    return [] {};
}

// The commands the probe kinds of these tests declare, as a kind declares its own.
struct Probe {
    // The names are chosen to be short because they become the last part of the object names
    // compared below, as in "main_menu_tab_3__sort".
    static constexpr TabCommand SORT{"sort"};
    static constexpr TabCommand CELL_POPUP{"cell_popup"};
    static constexpr TabCommand DEPLOY{"deploy"};
    static constexpr TabCommand X{"x"};
    static constexpr TabCommand Y{"y"};
    static constexpr TabCommand A{"a"};
    static constexpr TabCommand P{"p"};
    static constexpr TabCommand M{"m"};
    static constexpr TabCommand D{"d"};
    static constexpr TabCommand C{"c"};
    static constexpr TabCommand MENU{"menu"};
    static constexpr TabCommand BOTH_REC{"both_rec"};
    static constexpr TabCommand C1{"c1"};
    static constexpr TabCommand C2{"c2"};
    static constexpr TabCommand C3{"c3"};
    static constexpr TabCommand NOTHING{"nothing"};
};

// A table row names a command by its text.
TabCommand probe_command(const QString& name) {
    // Only the commands that the object name table uses are searched. A row with another name has
    // to be added to this list first; otherwise qFatal ends the whole test program, and the return
    // after it is never reached.
    for (TabCommand c : {Probe::SORT, Probe::CELL_POPUP, Probe::DEPLOY, Probe::X})
        if (c.name() == name)
            return c;
    qFatal("No probe command %s", qPrintable(name));
    return Probe::X;
}

// One tab's two toolbar commands (the second a child of the first) and two menus.
struct CommandSet {
    // The order of the fields is the order of the initializers and also the order in which the
    // commands are declared: toolbar parent, first menu, toolbar child, second menu. In kSetA,
    // "at2" is thus the child of "at1" and also gets "am1" as its menu.
    TabCommand t1, m1, t2, m2;
};
// The two sets share no name, so an entry found in the window can be traced to its tab by the
// command name as well as by the tab id.
constexpr CommandSet kSetA{TabCommand{"at1"}, TabCommand{"am1"}, TabCommand{"at2"},
                           TabCommand{"am2"}};
constexpr CommandSet kSetB{TabCommand{"bt1"}, TabCommand{"bm1"}, TabCommand{"bt2"},
                           TabCommand{"bm2"}};

} // namespace

class TestTab : public QObject {
    Q_OBJECT

    std::unique_ptr<tabs_test::Window> w;
    // One capture serves the whole class and collects messages across tests, so a test that
    // compares the log clears it first.
    std::unique_ptr<qvn_test::LogCapture> log_;
    // Ids go into the object names of pages and actions. Counting up gives each tab built by these
    // helpers names of its own, even while entries of an earlier tab are still known to the shared
    // window.
    int next_id = 100;

    // Goes through Tab::create and not through a constructor, because the hooks are virtual: calls
    // from the base constructor would not reach the overrides of ProbeTab. When make returns, the
    // hooks have run and the tab's entries stand in the window.
    template <class... A> std::unique_ptr<ProbeTab> make(A&&... args) {
        return Tab::create<ProbeTab>(next_id++, std::forward<A>(args)...);
    }
    // The window as it stands when no tab is current.
    void clear(Tab& tab) { TabProbe::remove_actions(tab); }

private slots:
    // The capture is created before the window, so messages from building the window are caught as
    // well. Window and capture are then shared by all tests, which is why each test that adds a
    // tab ends by removing its actions.
    void initTestCase() {
        log_ = std::make_unique<qvn_test::LogCapture>();
        w = std::make_unique<tabs_test::Window>();
    }
    // Without this reset the members would go in reverse order of declaration, the capture before
    // the window. Resetting here destroys the window while the capture is still in place.
    void cleanupTestCase() { w.reset(); }

    // The order matters to every tab kind: actions may refer to widgets, and inserting needs the
    // declared actions. The two flags recorded by ProbeTab show that the page exists when widgets
    // are built and the content exists when actions are declared.
    void construction_runs_the_kinds_hooks_in_order() {
        auto tab = make(QStringLiteral("a/b"));
        QCOMPARE(tab->hooks,
                 (QStringList{QStringLiteral("_create_widgets"), QStringLiteral("_create_actions"),
                              QStringLiteral("insert_actions")}));
        QVERIFY(tab->page_ready_in_widgets_hook);
        QVERIFY(tab->content_ready_in_actions_hook);
        // The slash survives here, while update_tab_name and set_tab_name store a cleaned name, as
        // caption_name_and_focus shows.
        QCOMPARE(tab->tab_name(), QStringLiteral("a/b")); // the constructor keeps it unchanged
        QCOMPARE(TabProbe::tool_tip(*tab), QString());
        QCOMPARE(TabProbe::state(*tab), TabState::UNKNOWN);
        // A new tab has its page as a child of the tab holder but is not one of the holder's tabs
        // yet, so it counts as hidden and has no focus.
        QVERIFY(tab->is_hidden_tab());
        QVERIFY(!TabProbe::has_focus(*tab));
        QCOMPARE(TabProbe::tab_widget(*tab)->parentWidget(),
                 static_cast<QWidget*>(w->win->tab_holder()));
        QCOMPARE(TabProbe::tab_widget(*tab)->objectName(),
                 shared::AppDef::TAB_WIDGET_NAME_PREFIX + QString::number(tab->tab_id));
        // The id stands between fixed parts, so a tab with id 100 has the action
        // "action_tab_100__back". expect_tab below looks for this same name in the toolbar.
        QCOMPARE(TabProbe::back_toolbar_action(*tab)->objectName(),
                 QStringLiteral("action_tab_%1__back").arg(tab->tab_id));
        QVERIFY(!TabProbe::back_toolbar_action(*tab)->isVisible());
        QCOMPARE(TabProbe::back_toolbar_action(*tab)->shortcut(),
                 QKeySequence(QStringLiteral("Ctrl+B")));
        // A second init does not build a second page.
        TabProbe::init(*tab);
        // Three entries are what the first construction recorded. If init ran the hooks again, the
        // list would have six.
        QCOMPARE(tab->hooks.size(), 3);
        clear(*tab);

        // The base defaults.
        auto plain = Tab::create<ProbeTab>(next_id++, QStringLiteral("x"), ProbeTab::Declare{},
                                           TabState::READY);
        // ProbeTab overrides most of these questions, so a plain virtual call would give the
        // probe's answer. The base_ functions of TabProbe are used to get the answer of Tab
        // itself.
        Tab& base = *plain;
        QVERIFY(plain->ready());
        QCOMPARE(TabProbe::base_get_tab_name_right_click_actions(base).first, std::nullopt);
        QVERIFY(!TabProbe::base_get_tab_name_right_click_actions(base).second);
        QVERIFY(!TabProbe::has_changes(*plain));
        QVERIFY(!TabProbe::icon(*plain));
        // The list is a copy for the caller to extend, as a kind that hides further commands would
        // do. The second call still has to give six entries, so "extra" must not have reached the
        // base.
        QStringList hide = TabProbe::base_get_main_frame_actions_to_hide(base);
        hide << QStringLiteral("extra");
        QCOMPARE(TabProbe::base_get_main_frame_actions_to_hide(base).size(), 6);
        // The keeper's questions: a plain kind is closed for good, asks nothing, shows where it
        // is added and leaves Paste to the keeper.
        QVERIFY(!TabProbe::base_hides_on_close(base));
        QVERIFY(!TabProbe::base_singleton_place(base, *w->win->tab_keeper()));
        QVERIFY(!TabProbe::base_close_question(base));
        QVERIFY(!TabProbe::base_pastes_itself(base));
        clear(*plain);
    }

    // An empty name in the last four columns means that the object must not be created. The rows
    // show the pattern: a popup menu is named after its command plus "_popup", and the toolbar
    // action puts the location in front of that menu's name once more.
    void object_names_carry_tab_id_and_location_data() {
        QTest::addColumn<int>("tab_id");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("menu_parent");
        QTest::addColumn<QString>("popup_action");
        QTest::addColumn<QString>("popup_menu");
        QTest::addColumn<QString>("toolbar_action");
        QTest::addColumn<QString>("main_menu");
        QTest::newRow("both") << 3 << "both"
                              << "sort" << false << ""
                              << "both_action_tab_3_both__sort_popup"
                              << "both_both_action_tab_3_both__sort_popup"
                              << "main_menu_tab_3__sort";
        // Naming a menu parent changes two things compared with the row before: a popup action
        // appears, whose name becomes part of the menu and toolbar names, and the command no
        // longer gets a main menu of its own.
        QTest::newRow("both with menu parent") << 3 << "both"
                                               << "sort" << true << "popup_action_tab_3_both__sort"
                                               << "both_popup_action_tab_3_both__sort_popup"
                                               << "both_both_popup_action_tab_3_both__sort_popup"
                                               << "";
        QTest::newRow("popup") << 3 << "popup"
                               << "cell_popup" << false << ""
                               << "popup_action_tab_3_popup__cell_popup_popup"
                               << ""
                               << "";
        QTest::newRow("toolbar") << 12 << "toolbar"
                                 << "deploy" << false << ""
                                 << "toolbar_action_tab_12_toolbar__deploy_popup"
                                 << "toolbar_toolbar_action_tab_12_toolbar__deploy_popup"
                                 << "";
        // Despite its text, the location "all" creates neither a toolbar action nor a main menu.
        // Only the popup menu is there.
        QTest::newRow("all") << 12 << "all"
                             << "x" << false << ""
                             << "all_action_tab_12_all__x_popup"
                             << ""
                             << "";
    }
    void object_names_carry_tab_id_and_location() {
        QFETCH(int, tab_id);
        QFETCH(QString, location);
        QFETCH(QString, name);
        QFETCH(bool, menu_parent);
        QFETCH(QString, popup_action);
        QFETCH(QString, popup_menu);
        QFETCH(QString, toolbar_action);
        QFETCH(QString, main_menu);
        // The record is built directly, without a tab. The parent named by Probe::M is declared
        // nowhere, which shows that the name alone decides which objects are created. from_str
        // returns an optional, and the rows use only texts it knows.
        TabAction a(tab_id, probe_command(name),
                    {.on_action = noop(),
                     .location = *TabActionLocation::from_str(location),
                     .menu_parent_name = menu_parent ? std::optional(Probe::M) : std::nullopt});
        QCOMPARE(name_or_empty(a.popup_action), popup_action);
        QCOMPARE(name_or_empty(a.popup_menu), popup_menu);
        // No text is given in the options, and the popup menu then carries its own object name as
        // title.
        QCOMPARE(a.popup_menu->title(), popup_menu);
        QCOMPARE(name_or_empty(a.toolbar_action), toolbar_action);
        QCOMPARE(name_or_empty(a.main_menu), main_menu);
    }

    void command_settings_reach_the_right_objects() {
        // A drop-down toolbar command is the popup menu's own action.
        TabAction drop(7, Probe::D,
                       {.text = QStringLiteral("Deploy"),
                        .icon = QIcon(),
                        .on_action = noop(),
                        .location = TabActionLocation::TOOLBAR,
                        .tooltip = QStringLiteral("tip"),
                        .shortcut = QStringLiteral("Ctrl+J"),
                        .add_drop_down_menu_to_toolbar = true});
        // With the drop-down option the toolbar shows the menu's own action, so the button opens
        // the menu. Text and tooltip given for the command therefore have to arrive on that same
        // action, which the next lines check.
        QCOMPARE(drop.toolbar_action.data(), drop.popup_menu->menuAction());
        QCOMPARE(drop.toolbar_action->text(), QStringLiteral("Deploy"));
        QCOMPARE(drop.toolbar_action->toolTip(), QStringLiteral("tip"));
        QVERIFY(drop.toolbar_action->shortcut().isEmpty()); // no popup command, no shortcut
        // With a parent the shortcut sits on the popup command only; empty texts set nothing.
        TabAction child(7, Probe::C,
                        {.text = QStringLiteral("Child"),
                         .on_action = noop(),
                         .tooltip = QString(),
                         .shortcut = QStringLiteral("Ctrl+J"),
                         .menu_parent_name = Probe::M});
        // The location is left out here, and the command still gets a toolbar action, as with
        // "both". Keeping the shortcut on one of the two actions matters because Qt treats the
        // same key on two active actions as ambiguous and triggers neither.
        QCOMPARE(child.popup_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+J")));
        QVERIFY(child.toolbar_action->shortcut().isEmpty());
        // An action without a tooltip answers with its text, so equality with the text shows that
        // the empty tooltip was not applied.
        QVERIFY(child.toolbar_action->toolTip() == child.toolbar_action->text());
        // The parent decides the lifetime in Qt: the toolbar action belongs to the window, the
        // main menu below to the menu bar.
        QCOMPARE(child.toolbar_action->parent(), w->win.get());
        QVERIFY(!child.main_menu);
        TabAction menu_only(
            7, Probe::MENU,
            {.text = QStringLiteral("Menu"), .location = TabActionLocation::MAIN_MENU});
        QCOMPARE(menu_only.main_menu->title(), QStringLiteral("Menu"));
        QCOMPARE(menu_only.main_menu->parent(), w->win->menubar());
        // Only the five locations have a text of their own.
        QVERIFY(!TabActionLocation::from_str(u"side"));
        QCOMPARE(TabActionLocation(TabActionLocation::ALL).name(), QStringLiteral("all"));
    }

    // A command without a handler is accepted only as a pure holder, a popup or main menu entry
    // without any parent. "both" is refused even without parents, since it also puts a button on
    // the toolbar, and a child of either kind is refused as well.
    void declaring_errors_stop_the_declaration_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("handler");
        QTest::addColumn<QString>("menu_parent");
        QTest::addColumn<QString>("popup_parent");
        QTest::addColumn<QString>("message"); // "-" for accepted
        const QString msg = QStringLiteral(
            "No event handler provided for action. Only main menu and parent popup actions with "
            "no parents can have no event handler");
        QTest::newRow("name only") << "both" << false << ""
                                   << "" << msg;
        QTest::newRow("menu child without handler") << "main_menu" << false << "m"
                                                    << "" << msg;
        QTest::newRow("popup child without handler") << "popup" << false << ""
                                                     << "p" << msg;
        QTest::newRow("popup holder") << "popup" << false << ""
                                      << ""
                                      << "-";
        QTest::newRow("menu holder") << "main_menu" << false << ""
                                     << ""
                                     << "-";
    }
    void declaring_errors_stop_the_declaration() {
        QFETCH(QString, location);
        QFETCH(bool, handler);
        QFETCH(QString, menu_parent);
        QFETCH(QString, popup_parent);
        QFETCH(QString, message);
        auto tab = make(QStringLiteral("t"));
        TabActionOptions o{.location = *TabActionLocation::from_str(location)};
        if (handler)
            o.on_action = noop();
        if (!menu_parent.isEmpty())
            o.menu_parent_name = Probe::M;
        if (!popup_parent.isEmpty())
            o.popup_parent_name = Probe::P;
        if (message == QLatin1String("-")) {
            // create_action returns a reference to the record it stored. A holder has a popup menu
            // for its children to go into, but neither a toolbar action nor a popup action that
            // could be triggered.
            TabAction& a = TabProbe::create_action(*tab, Probe::A, o);
            QCOMPARE(TabProbe::tab_action_list(*tab).size(), size_t(1));
            QVERIFY(!a.toolbar_action && !a.popup_action && a.popup_menu);
        } else {
            // QFAIL returns from the function when no error comes. An error of another type is not
            // caught here and fails the test too, so only AssertionError with the exact message
            // passes.
            try {
                TabProbe::create_action(*tab, Probe::A, o);
                QFAIL("accepted");
            } catch (const AssertionError& e) {
                QCOMPARE(e.text, message);
            }
            // The check has to come before the record is stored: a refused command leaves the list
            // empty, so inserting the tab's actions later cannot meet a half-made entry.
            QVERIFY(TabProbe::tab_action_list(*tab).empty());
        }
        clear(*tab);
    }

    void current_tab_commands_stand_at_the_placeholders() {
        // Builds the declaration for one tab. Set and prefix are captured by value because the
        // returned function outlives this call, while the counter is captured by pointer so that
        // the test can read it afterwards.
        auto declare = [](const CommandSet& set, const QString& prefix, int* clicks) {
            return [set, prefix, clicks](ProbeTab& t) {
                TabProbe::create_action(t, set.t1,
                                        {.text = prefix + QStringLiteral("T1"),
                                         .on_action = [clicks] { ++*clicks; },
                                         .location = TabActionLocation::TOOLBAR});
                TabProbe::create_action(t, set.m1,
                                        {.text = prefix + QStringLiteral("M1"),
                                         .location = TabActionLocation::MAIN_MENU});
                // The child names both a menu parent and a toolbar parent, so one command is
                // reachable from two places. Its handler adds 10 and that of T1 adds 1, so the
                // counter tells which of the two ran: 1 means T1 once and T2 not at all.
                TabProbe::create_action(t, set.t2,
                                        {.text = prefix + QStringLiteral("T2"),
                                         .on_action = [clicks] { *clicks += 10; },
                                         .menu_parent_name = set.m1,
                                         .toolbar_parent_name = set.t1});
                TabProbe::create_action(t, set.m2,
                                        {.text = prefix + QStringLiteral("M2"),
                                         .location = TabActionLocation::MAIN_MENU});
            };
        };
        // The counters are declared before the tabs and so outlive them; the handlers keep
        // pointers to them.
        int clicks_a = 0;
        int clicks_b = 0;
        auto a = make(QStringLiteral("A"), declare(kSetA, QStringLiteral("a"), &clicks_a));
        auto b = make(QStringLiteral("B"), declare(kSetB, QStringLiteral("b"), &clicks_b));
        QToolBar* bar = w->win->toolbar();
        QMenuBar* menus = w->win->menubar();
        // make has already inserted the entries of both tabs. They are taken out here so that the
        // lists read below hold the window's own entries only.
        TabProbe::remove_actions(*a);
        TabProbe::remove_actions(*b);

        // Switching first removes the entries of both tabs, whichever was current, then inserts
        // those of the next one and puts its toolbar back to the top level. Without the removal
        // the entries of two tabs would stand side by side.
        auto switch_to = [&](Tab& next) {
            for (Tab* t : {static_cast<Tab*>(a.get()), static_cast<Tab*>(b.get())})
                TabProbe::remove_actions(*t);
            TabProbe::insert_actions(next);
            TabProbe::on_reset_toolbar_actions(next);
        };
        // The window's own entries, as they stand with no tab's entries in place.
        const QStringList own_bar = names_of(bar->actions());
        QStringList own_menus;
        for (QAction* m : menus->actions())
            own_menus << m->text();
        // The window's own lists are captured by value as the baseline; everything else is read
        // live. The expected lists are the baseline plus the tab's entries, compared as a whole,
        // so a leftover of the other tab fails as surely as a missing entry.
        auto expect_tab = [&, own_bar, own_menus](Tab& t, const QString& p) {
            const QString id = QString::number(t.tab_id);
            QStringList expected_bar = own_bar;
            // The position must be above zero, not just found, because the entry before it is read
            // in the next check.
            const qsizetype at =
                expected_bar.indexOf(QStringLiteral("action_placeholder_for_tabs"));
            QVERIFY(at > 0);
            QCOMPARE(expected_bar.at(at - 1), QStringLiteral("|")); // after the cloud separator
            QCOMPARE(expected_bar.at(at + 1), QStringLiteral("|")); // before the tabs separator
            // All three inserts use the same index, so each pushes the earlier ones to the right
            // and the last inserted comes first. The result is Back, T1, T2 and then the
            // placeholder. For tab 100 with prefix "a", T2 is
            // "both_both_popup_action_tab_100_both__at2_popup".
            expected_bar.insert(
                at, QStringLiteral("both_both_popup_action_tab_%1_both__%2t2_popup").arg(id, p));
            expected_bar.insert(
                at, QStringLiteral("toolbar_toolbar_action_tab_%1_toolbar__%2t1_popup").arg(id, p));
            expected_bar.insert(at, QStringLiteral("action_tab_%1__back").arg(id));
            QCOMPARE(names_of(bar->actions()), expected_bar);
            QStringList menu_titles;
            for (QAction* m : menus->actions())
                menu_titles << m->text();
            QStringList expected_menus = own_menus;
            // Counts the menus from the placeholder to the end, a number that entries inserted
            // before it do not change. With 6 own menus, 8 now and the placeholder at index 6, 2
            // remain to the end, so it stood at 6 - 2 = 4 in the own list. A placeholder that is
            // not found gives a negative place and fails the check.
            const qsizetype place =
                own_menus.size() -
                (menus->actions().size() - menus->actions().indexOf(w->menu_placeholder()));
            QVERIFY(place > 0);
            // M2 goes in first and M1 at the same index after it, which leaves them in the
            // declared order M1, M2.
            expected_menus.insert(place, p + QStringLiteral("M2"));
            expected_menus.insert(place, p + QStringLiteral("M1"));
            QCOMPARE(menu_titles, expected_menus);
        };

        switch_to(*a);
        expect_tab(*a, QStringLiteral("a"));
        // The toolbar child stays hidden at the top level; its entry sits in the parent's menu.
        TabAction* a_t2 = TabProbe::_find_action(*a, kSetA.t2);
        // The action is in the toolbar, as expect_tab found it by name, yet it is invisible.
        // Presence and visibility are separate: drill-down only changes the visibility.
        QVERIFY(!a_t2->toolbar_action->isVisible());
        // The menu of M1 and the popup menu of T1 hold the very same action object. Enabling or
        // changing it in one place therefore shows in the other.
        QCOMPARE(TabProbe::_find_action(*a, kSetA.m1)->main_menu->actions(),
                 QList<QAction*>{a_t2->popup_action.data()});
        QCOMPARE(TabProbe::_find_action(*a, kSetA.t1)->popup_menu->actions(),
                 QList<QAction*>{a_t2->popup_action.data()});
        // A real click on the tab's toolbar button runs its handler.
        auto* button = qobject_cast<QToolButton*>(
            bar->widgetForAction(TabProbe::_find_action(*a, kSetA.t1)->toolbar_action));
        // widgetForAction gives null for an action that is not in the bar, so this check also
        // guards the click.
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        // Exactly 1 means that T1 ran once and that neither a second trigger nor the child's
        // handler, which would add 10, came along.
        QCOMPARE(clicks_a, 1);

        switch_to(*b);
        expect_tab(*b, QStringLiteral("b"));
        // Returning to the first tab checks that its entries can be inserted again in the same
        // places after they were removed.
        switch_to(*a);
        expect_tab(*a, QStringLiteral("a"));
        QCOMPARE(clicks_b, 0);

        // Drill-down shows the children and Back; Back (its real trigger) returns to the top.
        QSignalSpy toolbar_visibility(app_status_glbl().signals_.get(),
                                      &EventHub::_on_main_frame_toggle_toolbar_action_visibility);
        // At this point the parent gives way to its children: T1 disappears, T2 becomes visible
        // and Back appears as the way out.
        TabProbe::show_toolbar_sub_menu(*a, kSetA.t1);
        QVERIFY(a_t2->toolbar_action->isVisible());
        QVERIFY(!TabProbe::_find_action(*a, kSetA.t1)->toolbar_action->isVisible());
        QVERIFY(TabProbe::back_toolbar_action(*a)->isVisible());
        auto* back =
            qobject_cast<QToolButton*>(bar->widgetForAction(TabProbe::back_toolbar_action(*a)));
        QVERIFY(back);
        QTest::mouseClick(back, Qt::LeftButton);
        QVERIFY(!TabProbe::back_toolbar_action(*a)->isVisible());
        QVERIFY(!a_t2->toolbar_action->isVisible());
        QVERIFY(TabProbe::_find_action(*a, kSetA.t1)->toolbar_action->isVisible());
        // The spy was set up before the drill-down, so this counts the whole trip down and back:
        // one single request about the toolbar actions, carrying true.
        QCOMPARE(toolbar_visibility.size(), 1);
        QCOMPARE(toolbar_visibility.at(0).at(0).toBool(), true);
        // A name no record carries hides every entry of the tab.
        TabProbe::show_toolbar_sub_menu(*a, Probe::NOTHING);
        // No record matches as the parent, so no child is shown and T1 is hidden like the rest.
        // Back stays visible, which still leaves a way to the top level.
        QVERIFY(!TabProbe::_find_action(*a, kSetA.t1)->toolbar_action->isVisible());
        QVERIFY(TabProbe::back_toolbar_action(*a)->isVisible());

        qvn_test::screenshot(w->win.get(), QStringLiteral("tab_commands_in_window"));

        // Removal twice changes nothing more.
        TabProbe::remove_actions(*a);
        TabProbe::remove_actions(*a);
        TabProbe::remove_actions(*b);
        // Equal to the baseline by name and order, so the removals took out the tabs' entries and
        // left the window's own untouched. The test relies on this for the tests that follow, as
        // they use the same window.
        QCOMPARE(names_of(bar->actions()), own_bar);
        QCOMPARE(menus->actions().size(), own_menus.size());
    }

    // The declaration sets up two cases at once: c1 and c2 share Ctrl+K, and c2 names a parent
    // that is not a pure popup. Neither stops the tab from being built; both are reported in the
    // log.
    void popup_placement_and_shortcut_clashes_are_logged() {
        log_->clear();
        auto tab = make(QStringLiteral("p"), [](ProbeTab& t) {
            TabProbe::create_action(t, Probe::CELL_POPUP, {.location = TabActionLocation::POPUP});
            TabProbe::create_action(t, Probe::BOTH_REC, {.on_action = noop()});
            TabProbe::create_action(t, Probe::C1,
                                    {.on_action = noop(),
                                     .location = TabActionLocation::POPUP,
                                     .shortcut = QStringLiteral("Ctrl+K"),
                                     .popup_parent_name = Probe::CELL_POPUP,
                                     .add_seperator_after = true,
                                     .add_seperator_before = true});
            TabProbe::create_action(t, Probe::C2,
                                    {.on_action = noop(),
                                     .location = TabActionLocation::POPUP,
                                     .shortcut = QStringLiteral("Ctrl+K"),
                                     .popup_parent_name = Probe::BOTH_REC});
            TabProbe::create_action(t, Probe::C3,
                                    {.on_action = noop(),
                                     .location = TabActionLocation::POPUP,
                                     .popup_parent_name = Probe::CELL_POPUP});
        });
        TabAction* parent = TabProbe::_find_action(*tab, Probe::CELL_POPUP);
        // c1 asks for separators on both sides, so it stands between two bars, and c3 follows the
        // second one. c2 is missing because its parent was not accepted. The shared shortcut does
        // not keep c1 out of the menu.
        QCOMPARE(names_of(parent->popup_menu->actions()),
                 (QStringList{QStringLiteral("|"),
                              QStringLiteral("popup_action_tab_%1_popup__c1").arg(tab->tab_id),
                              QStringLiteral("|"),
                              QStringLiteral("popup_action_tab_%1_popup__c3").arg(tab->tab_id)}));
        // A "both" record is no popup parent.
        QVERIFY(TabProbe::_find_action(*tab, Probe::BOTH_REC)->popup_menu->actions().isEmpty());
        // The order of the messages shows how the records are handled. The first already names c2
        // while c1 is processed, so all commands are declared by then. The clash is reported once
        // from each side, and for c2 the missing parent comes before the clash.
        QCOMPARE(log_->messages(QStringLiteral("ERROR")),
                 (QStringList{QStringLiteral("c1 and c2 actions share the same shortcut Ctrl+K"),
                              QStringLiteral("Could not find popup for parent popup menu. Parent: "
                                             "both_rec"),
                              QStringLiteral("c2 and c1 actions share the same shortcut Ctrl+K")}));
        clear(*tab);
    }

    // X is declared twice on purpose, to tell the calls that reach every record of a name from the
    // one that stops at the first. The list keeps the declared order, so indexes 0 and 1 are X and
    // index 2 is Y.
    void enabling_icons_and_visibility_by_name() {
        auto tab = make(QStringLiteral("e"), [](ProbeTab& t) {
            TabProbe::create_action(t, Probe::X, {.icon = QIcon(), .on_action = noop()});
            TabProbe::create_action(t, Probe::X, {.on_action = noop()});
            TabProbe::create_action(t, Probe::Y, {.on_action = noop()});
        });
        auto& list = TabProbe::tab_action_list(*tab);
        TabProbe::set_action_enabled(*tab, Probe::X, false);
        QVERIFY(!list[0]->toolbar_action->isEnabled() && !list[1]->toolbar_action->isEnabled());
        QVERIFY(list[2]->toolbar_action->isEnabled());
        // The list names the exceptions, not the targets: Y is listed and keeps its state. With
        // the empty list in the second call nothing is exempt, and Y is disabled too.
        TabProbe::set_actions_enabled(*tab, false, QList<TabCommand>{Probe::Y});
        QVERIFY(list[2]->toolbar_action->isEnabled());
        TabProbe::set_actions_enabled(*tab, false, QList<TabCommand>{});
        QVERIFY(!list[2]->toolbar_action->isEnabled());
        const QIcon icon = icons_glbl().save_icon();
        TabProbe::change_action_icon(*tab, Probe::X, icon);
        // QIcon has no comparison operator; equal cache keys mean that both share the same icon
        // data. Only the first X gets the new icon, while the second keeps none in its action or
        // its record.
        QCOMPARE(list[0]->toolbar_action->icon().cacheKey(), icon.cacheKey());
        QVERIFY(list[1]->toolbar_action->icon().isNull());
        QVERIFY(!list[1]->icon);
        // A null action is accepted and ignored. Records often lack one of the actions, so callers
        // can pass what they have without testing it.
        TabProbe::_change_action_visibility(nullptr, false);
        TabProbe::change_actions_visibility(*tab, false);
        QVERIFY(!list[2]->toolbar_action->isVisible());
        clear(*tab);
    }

    // DELETED is final. Leaving it is refused with a warning and the state stays, whereas setting
    // it once more is no change and is accepted silently.
    void state_machine_data() {
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("refused");
        // The columns are plain ints, so each state is converted on the way in here and back in
        // state_machine.
        const auto I = [](TabState s) { return int(s); };
        QTest::newRow("ready to processing")
            << I(TabState::READY) << I(TabState::PROCESSING) << I(TabState::PROCESSING) << false;
        QTest::newRow("unknown to loading")
            << I(TabState::UNKNOWN) << I(TabState::LOADING) << I(TabState::LOADING) << false;
        QTest::newRow("loading to deleted")
            << I(TabState::LOADING) << I(TabState::DELETED) << I(TabState::DELETED) << false;
        QTest::newRow("deleted stays deleted")
            << I(TabState::DELETED) << I(TabState::READY) << I(TabState::DELETED) << true;
        QTest::newRow("deleted to deleted")
            << I(TabState::DELETED) << I(TabState::DELETED) << I(TabState::DELETED) << false;
    }
    void state_machine() {
        QFETCH(int, initial);
        QFETCH(int, value);
        QFETCH(int, expected);
        QFETCH(bool, refused);
        log_->clear();
        auto tab = Tab::create<ProbeTab>(next_id++, QStringLiteral("s"), ProbeTab::Declare{},
                                         TabState(initial));
        // A refused change throws nothing. It can be seen only by the unchanged state and the one
        // warning, which is why both are compared and the log is cleared at the start.
        TabProbe::set_state(*tab, TabState(value));
        QCOMPARE(int(TabProbe::state(*tab)), expected);
        QCOMPARE(log_->messages(QStringLiteral("WARNING")).size(), refused ? 1 : 0);
        clear(*tab);
    }

    void ready_setter_and_the_timed_lock() {
        auto tab = make(QStringLiteral("r"));
        // The ready flag is a view of the state: false writes PROCESSING, true writes READY, and
        // reading gives true for READY only. LOADING set directly therefore counts as not ready.
        TabProbe::set_ready(*tab, false);
        QCOMPARE(TabProbe::state(*tab), TabState::PROCESSING);
        QVERIFY(!tab->ready());
        TabProbe::set_ready(*tab, true);
        QVERIFY(tab->ready());
        TabProbe::set_state(*tab, TabState::LOADING);
        QVERIFY(!tab->ready());

        // A writer that holds the lock past the bound makes a second write fail unchanged, with
        // a time-out error that carries no message.
        qvn_test::HeldLock held(TabProbe::_state_lock(*tab));
        // Starts as false and becomes true only for a time-out error with an empty text, so a
        // write that succeeds and an error with a message both fail the check below.
        bool timed_out = false;
        try {
            TabProbe::set_state(*tab, TabState::READY);
        } catch (const quorvancore::TimeoutError& e) {
            timed_out = e.text.isEmpty();
        }
        // The lock is released before any check that could leave the function, and before the
        // state is used again. The later write to READY then has to get the lock.
        held.release();
        QVERIFY(timed_out);
        QCOMPARE(TabProbe::state(*tab), TabState::LOADING);
        TabProbe::set_state(*tab, TabState::READY); // the lock was not left held
        QCOMPARE(TabProbe::state(*tab), TabState::READY);
        clear(*tab);
    }

    // The second command is a popup holder without a toolbar action, so deletion has to cope with
    // a record that has nothing to hide there. Records and page are kept, which is what makes a
    // second call harmless.
    void delete_hides_what_exists_and_can_run_twice() {
        auto tab = make(QStringLiteral("d"), [](ProbeTab& t) {
            TabProbe::create_action(t, Probe::A, {.on_action = noop()});
            TabProbe::create_action(t, Probe::P, {.location = TabActionLocation::POPUP});
        });
        TabProbe::delete_(*tab);
        TabProbe::delete_(*tab);
        QVERIFY(!TabProbe::tab_action_list(*tab)[0]->toolbar_action->isVisible());
        QCOMPARE(TabProbe::tab_action_list(*tab).size(), size_t(2));
        QVERIFY(TabProbe::tab_widget(*tab)); // the page stays
        clear(*tab);
    }

    void caption_name_and_focus() {
        auto tab = make(QStringLiteral("n"));
        QTabWidget* holder = w->win->tab_holder();
        // Not in the tab holder: the name is stored, no caption changes.
        TabProbe::update_tab_name(*tab, QStringLiteral("a/b"));
        // The stored name gets an underscore for characters such as "/" and ":", so "a/b" becomes
        // "a_b". The caption in the tab holder keeps the text as given, so the two can differ.
        QCOMPARE(tab->tab_name(), QStringLiteral("a_b"));
        const int index = holder->addTab(TabProbe::tab_widget(*tab), QStringLiteral("n"));
        TabProbe::update_tab_name(*tab, QStringLiteral("c:d"));
        QCOMPARE(holder->tabText(index), QStringLiteral("c:d"));
        QCOMPARE(tab->tab_name(), QStringLiteral("c_d"));
        // set_tab_name changes the stored name alone and update_tab_name also the caption, so the
        // caption still reads "c:d" from the call before.
        TabProbe::set_tab_name(*tab, QStringLiteral("e/f"));
        QCOMPARE(holder->tabText(index), QStringLiteral("c:d"));
        // removeTab takes the page out of the holder without deleting it, so the tab can still be
        // used and cleared below.
        holder->removeTab(index);

        // The toolbar is hidden first so that its return can only come from gained_focus.
        // isVisible() is true only if the window itself is shown, which the shared window is.
        w->win->toolbar()->setVisible(false);
        TabProbe::gained_focus(*tab);
        QVERIFY(w->win->toolbar()->isVisible());
        TabProbe::set_has_focus(*tab, true);
        QVERIFY(TabProbe::has_focus(*tab));
        clear(*tab);
    }

    // The counts are taken before the placeholder is created, because creating it already inserts
    // its entries. The tests compare differences, so they do not depend on how many entries the
    // window has.
    void deleted_placeholder() {
        QToolBar* bar = w->win->toolbar();
        const int toolbar_before = int(bar->actions().size());
        const int menus_before = int(w->win->menubar()->actions().size());
        const int pages_before = w->win->tab_holder()->count();
        auto placeholder = Tab::create<DeletedTab>(4, QStringLiteral("a/b_deleted"));
        QCOMPARE(placeholder->tab_id, 4);
        QCOMPARE(placeholder->tab_name(), QStringLiteral("a/b_deleted"));
        QCOMPARE(TabProbe::tool_tip(*placeholder), QString());
        QCOMPARE(TabProbe::state(*placeholder), TabState::DELETED);
        QVERIFY(TabProbe::tab_action_list(*placeholder).empty());
        // Opening reports success with and without stored parameters, although there is nothing to
        // load.
        QVERIFY(placeholder->open());
        QVERIFY(placeholder->open(QVariantMap{{QStringLiteral("k"), 1}}));
        // The single new entry is the Back action that each tab brings, and it stays hidden. No
        // menu and no page are added.
        QCOMPARE(int(bar->actions().size()), toolbar_before + 1);
        QVERIFY(!TabProbe::back_toolbar_action(*placeholder)->isVisible());
        QCOMPARE(int(w->win->menubar()->actions().size()), menus_before);
        QCOMPARE(w->win->tab_holder()->count(), pages_before);
        // It stays deleted.
        TabProbe::set_ready(*placeholder, true);
        // set_ready(true) writes READY, and the state machine refuses that for a deleted tab.
        QCOMPARE(TabProbe::state(*placeholder), TabState::DELETED);
        clear(*placeholder);
    }

    // The last three columns are the outcome: how many message boxes appear, whether a worksheet
    // is requested and whether the file goes to the operating system. In the file column, an empty
    // text means a path that does not exist and "/" a folder.
    void open_local_file_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("ask_to_open");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("worksheet");
        QTest::addColumn<bool>("os");
        QTest::newRow("worksheet after yes")
            << "data.csv" << false << true << "yes" << 1 << true << false;
        QTest::newRow("worksheet refused")
            << "data.csv" << false << true << "no" << 1 << false << false;
        // The suffix is matched without regard to case: "Data.XLSX" is a worksheet just like
        // "data.csv". No question is asked here, so the answer column has no effect.
        QTest::newRow("worksheet without question")
            << "Data.XLSX" << false << false << "yes" << 0 << true << false;
        QTest::newRow("document after yes")
            << "report.pdf" << false << true << "yes" << 1 << false << true;
        QTest::newRow("document without question")
            << "report.pdf" << false << false << "yes" << 0 << false << true;
        // Closing the question with Escape counts as a refusal, the same as No.
        QTest::newRow("document closed box")
            << "report.pdf" << false << true << "escape" << 1 << false << false;
        // The suffix is enough here, as no execute permission is set. After the Yes a second box
        // follows and the file is not opened. The next row has no suffix but the permission, and
        // its one box appears even though no question was asked for.
        QTest::newRow("script by name")
            << "setup.sh" << false << true << "yes" << 2 << false << false;
        QTest::newRow("program by permission")
            << "tool" << true << false << "yes" << 1 << false << false;
        // A missing path and a folder end without any box, even though asking is switched on. The
        // existence check therefore has to come before the question.
        QTest::newRow("missing") << "" << false << true << "yes" << 0 << false << false;
        QTest::newRow("folder") << "/" << false << true << "yes" << 0 << false << false;
    }
    void open_local_file() {
        QFETCH(QString, file);
        QFETCH(bool, executable);
        QFETCH(bool, ask_to_open);
        QFETCH(QString, answer);
        QFETCH(int, questions);
        QFETCH(bool, worksheet);
        QFETCH(bool, os);
        QTemporaryDir dir;
        // Both special cases get a name ending in ".csv", so the suffix would qualify as a
        // worksheet and only the missing file or the folder can be the reason for stopping.
        QString path = dir.filePath(
            file.isEmpty() || file == QLatin1String("/") ? QStringLiteral("missing.csv") : file);
        if (file == QLatin1String("/")) {
            path = dir.filePath(QStringLiteral("sub.csv"));
            QDir().mkpath(path);
        } else if (!file.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("a,b\n1,2\n");
            f.close();
            // The present permissions are kept and the owner's execute bit is added to them. The
            // file is closed before that, so its content is on disk when the tab looks at it.
            if (executable)
                f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        }
        auto tab = make(QStringLiteral("o"));
        // Only the tab's request is looked at here, not the keeper's opening of the file.
        EventHub* hub = app_status_glbl().signals_.get();
        // Null for receiver and slot drops every connection to this signal. This has to happen
        // before the spy is created, since the spy listens through a connection of its own. The
        // hub is shared, so the keeper stays disconnected for the rest of the run.
        QObject::disconnect(hub, &EventHub::_on_open_worksheet_page, nullptr, nullptr);
        QSignalSpy worksheet_spy(app_status_glbl().signals_.get(),
                                 &EventHub::_on_open_worksheet_page);
        // Message boxes block inside open_local_file until they are closed, so the driver has to
        // exist before that call. It clicks the button the row asks for if the box has one;
        // otherwise, including boxes without a Yes, it presses Escape.
        qvn_test::ModalCloser driver([answer](QMessageBox* box) {
            if (box->button(QMessageBox::Yes) && answer == QLatin1String("yes"))
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            else if (box->button(QMessageBox::No) && answer == QLatin1String("no"))
                QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            else
                QTest::keyClick(box, Qt::Key_Escape);
        });
        TabProbe::open_local_file(*tab, path, ask_to_open);
        QCOMPARE(driver.seen.size(), questions);
        // The texts are compared only if the first box offers a Yes, that is if it is the
        // question. For "tool" the first box is of the other kind and is merely counted.
        if (questions > 0 && driver.seen.first().buttons.testFlag(QMessageBox::Yes)) {
            QCOMPARE(driver.seen.first().title, QStringLiteral("Open File?"));
            QCOMPARE(driver.seen.first().text,
                     QStringLiteral("Would you like to open the below file?\n\n") + path);
            QCOMPARE(driver.seen.first().default_button, QMessageBox::Yes);
        }
        QCOMPARE(worksheet_spy.size(), worksheet ? 1 : 0);
        if (worksheet) {
            // The request carries the path as first argument, followed by an empty text and false.
            QCOMPARE(worksheet_spy.at(0).at(0).toString(), path);
            QCOMPARE(worksheet_spy.at(0).at(1).toString(), QString());
            QCOMPARE(worksheet_spy.at(0).at(2).toBool(), false);
        }
        // Comparing the whole list covers both directions: exactly one opening with this path, or
        // none at all. Together with the spy it shows that a file never takes both ways.
        QCOMPARE(tab->opened_with_os, os ? QStringList{path} : QStringList{});
        clear(*tab);
    }

    void failing_os_open_is_logged_once() {
        log_->clear();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.pdf"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
        f.close();
        auto tab = make(QStringLiteral("f"));
        // open_with_os_ now throws a SystemError. open_local_file has to catch it, as an exception
        // that escaped would fail the test before the log is compared.
        tab->os_open_fails = true;
        qvn_test::ModalCloser driver(qvn_test::ModalCloser::click(QMessageBox::Yes));
        TabProbe::open_local_file(*tab, path, true);
        // The whole list of warnings is compared, so a second message for the same failure would
        // fail. The text names the path but not the error raised by the probe.
        QCOMPARE(log_->messages(QStringLiteral("WARNING")),
                 QStringList{QStringLiteral("Issue opening ") + path + QStringLiteral(" with OS")});
        clear(*tab);
    }
};

QVN_TEST_MAIN(TestTab)
#include "test_tab.moc"
