// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer panel on its own: the view's left pane and divider, the picker's size and title,
// the controller's signals, switching and removal of opened sources, tree clicks and region home
// pages, and the addresses of service pages.
// Members past the public ones are read through the explorer's probe (scout_probe.h).
// The S3 connection dialog's form is private: the test fills it through its probe.
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/scout_form_probe.h"
#include "support/scout_probe.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_dialogs.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_dialogs.h"
#include "scout/scout_local_file.h"
#include "scout/scout_panel.h"
#include "scout/scout_region_home_page.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "widgets/common_widgets_statusbar.h"

#include "scout/ui_form_scout_panel.h"
#include "scout/ui_form_scout_s3_conn_dialog.h"

#include <QDesktopServices>
#include <QMainWindow>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>

using namespace quorvan::scout;
using quorvan::ExploreConnTreeElement;
using quorvan::ExploreConnTreeElementType;

namespace {

// The mode is the only argument, so everything else in the task keeps its defaults. Each call
// makes a new object: explorer() calls it twice, and its panel and controller then hold separate
// tasks of one mode.
Explore2TaskPtr task_of(Explore2Mode mode) {
    return std::make_shared<const Explore2Task>(mode);
}

// Every call builds a new region around a new config, with a fixed host and e-mail; only the user
// name can vary. Tests rely on this: two calls with the same name give two objects that must still
// count as one region.
quorvancore::K8sRegionPtr k8s_region(const QString& username = QStringLiteral("ana")) {
    return std::make_shared<quorvancore::K8sRegion>(std::make_shared<quorvancore::K8sConfig>(
        quorvancore::K8sConfigInit{.host_url = QStringLiteral("http://127.0.0.1:9"),
                                   .email = QStringLiteral("ana@example.org"),
                                   .username = username}));
}

// A source that counts how often it was told it is shown, and can fail at it.
class CountingKind : public ScoutConnMgr {
public:
    CountingKind(DefinedConnectionPtr conn, Explore2TaskPtr task, QWidget* holder)
        : ScoutConnMgr(std::move(conn), std::move(task), holder) {}
    // The page is made with the holder the manager was given, which counting() sets to the panel's
    // page stack. A plain page is enough, because the tests look at which page is shown and not at
    // its contents.
    ScoutConnBaseWidget* create_conn_widget() override {
        return ScoutConnBaseWidget::create<ScoutPlainConnWidget>(conn_holder_widget.data(),
                                                                 explore2_task, "counting");
    }
    // The order matters. The count goes up first, so a display that fails is counted too: one
    // failed and one good display leave displayed at 2. The hook runs next, while the controller
    // is still in its display step, and the failure comes last.
    void on_display() override {
        ++displayed;
        if (during_display)
            during_display();
        if (fail_display)
            throw quorvancore::SystemError(QStringLiteral("cannot show"));
    }
    // This kind has nothing to reload and subscribes to nothing, so both overrides stay empty.
    void refresh() override {}
    void _un_register_events() override {}
    int displayed = 0;
    bool fail_display = false;
    // Empty unless a test sets it; on_display() checks for that before the call.
    std::function<void()> during_display;
};

// The uuid doubles as the name, and the region is this computer's own. Two calls with one uuid
// give two connection objects with a single identity, which the test of replaced managers needs.
DefinedConnectionPtr plain_conn(const QString& uuid) {
    quorvancore::DefinedConnectionInit init;
    init.uuid = uuid;
    init.name = uuid;
    init.region = quorvancore::CloudRegions::get_local_region();
    return std::make_shared<quorvancore::DefinedConnection>(init);
}

// While an instance lives, http and https addresses passed to QDesktopServices::openUrl() land in
// `opened` and start no browser. The registration is process-wide, so the destructor takes both
// schemes back. Other schemes, such as file, are not caught here.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    BrowserStandIn() {
        // Qt finds the handler by this string through the meta-object, so open_url has to remain a
        // slot taking one QUrl, and a rename has to change the string as well.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open_url");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open_url");
    }
    ~BrowserStandIn() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    QList<QUrl> opened;
public slots:
    void open_url(const QUrl& url) { opened << url; }
};

} // namespace

// Qt Test runs each private slot as a test, and one with a matching _data slot once per row. Tests
// build their own panel, explorer or picker, so they share only win_, bar_ and the process-wide
// objects that initTestCase() sets up. A failed QVERIFY or QCOMPARE returns from the function it
// stands in, so cleanup that must happen has to come before it or sit in a destructor.
class TestScoutPanel : public QObject {
    Q_OBJECT

    QMainWindow win_;
    // Owned by win_. The test of a failed load watches its messages.
    quorvan::QVNStatusBar* bar_ = nullptr;

    // Members are destroyed in reverse order: the controller goes first, then the host, which
    // takes the panel with it as its child. Moving mgr above host would leave the controller with
    // a dangling panel. The raw panel pointer owns nothing and stays valid when the struct is
    // moved, since the panel lives on the heap.
    struct Explorer {
        std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
        ScoutPanel* panel = nullptr;
        std::unique_ptr<ScoutPanelMgr> mgr;
    };
    // The controller is built but not initialized, so no source is open until a test calls
    // initialize(). Tests that need an explorer without a current source simply leave that call
    // out.
    Explorer explorer(Explore2Mode mode = Explore2Mode::LOAD) {
        Explorer e;
        e.panel = new ScoutPanel(e.host.get(), task_of(mode));
        e.mgr = std::make_unique<ScoutPanelMgr>(e.panel, task_of(mode));
        return e;
    }
    // Registers a source and adds its page without switching to it, so displayed is still 0 on
    // return. Registering a uuid that is already listed sends the earlier manager into teardown.
    // The page has to exist once make() returns, because conn_widget is read right after.
    static std::shared_ptr<CountingKind> counting(Explorer& e, const QString& uuid) {
        std::shared_ptr<CountingKind> mgr = ScoutConnMgr::make<CountingKind>(
            plain_conn(uuid), e.mgr->explore2_task, form_of(*e.panel).conn_container);
        ScoutPanelMgrProbe::update_conn_mgr_list(*e.mgr, mgr);
        e.panel->add_widget(mgr->conn_widget);
        return mgr;
    }

private slots:
    // Runs once, before the first test. The cloud manager, the application status and the notifier
    // all get the same window, and it already has its status bar by then, so messages have
    // somewhere to appear.
    void initTestCase() {
        quorvan::icons_glbl().reset_icons();
        bar_ = new quorvan::QVNStatusBar(&win_);
        win_.setStatusBar(bar_);
        quorvan::CloudAppManagerFactory::create_singleton(&win_);
        quorvan::app_status_glbl().main_frame_window = &win_;
        quorvan::notifier_glbl().set_main_win(&win_);
    }
    // The application status is global, while win_ dies with the test object, so the pointer is
    // cleared while the window still exists.
    void cleanupTestCase() { quorvan::app_status_glbl().main_frame_window = nullptr; }

    // Only a position of 150 or more is remembered as the left pane's width.
    void the_left_width_follows_only_wide_drags_data() {
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("remembered");
        QTest::newRow("just too narrow") << 149 << 250;
        QTest::newRow("the minimum") << 150 << 150;
        QTest::newRow("collapsed by dragging") << 0 << 250;
        QTest::newRow("wide") << 420 << 420;
    }
    void the_left_width_follows_only_wide_drags() {
        QFETCH(int, pos);
        QFETCH(int, remembered);
        ScoutPanel panel(nullptr, task_of(Explore2Mode::LOAD));
        // Called directly with the arguments of the splitter's signal, position and handle index,
        // so no layout can alter the value. A fresh panel remembers 250: drags to 149 and 0 are
        // ignored and read back as 250, while 150 and 420 are taken as they are.
        panel._main_splitter_moved(pos, 1);
        QCOMPARE(panel._current_left_width(), remembered);
    }

    // The divider's colour follows the scheme whatever the pane shows; the button tells what a
    // click does.
    void the_divider_follows_the_scheme_data() {
        // The four rows cross both schemes with both pane states. The colour changes only with the
        // scheme, and the tool tip only with the pane.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("tree_shown");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("tool_tip");
        QTest::newRow("light, shown") << false << true << "rgb(212, 216, 221)"
                                      << "Hide Connections";
        QTest::newRow("light, hidden") << false << false << "rgb(212, 216, 221)"
                                       << "Show Connections";
        QTest::newRow("dark, shown") << true << true << "rgb(40, 40, 40)"
                                     << "Hide Connections";
        QTest::newRow("dark, hidden") << true << false << "rgb(40, 40, 40)"
                                      << "Show Connections";
    }
    void the_divider_follows_the_scheme() {
        QFETCH(bool, dark);
        QFETCH(bool, tree_shown);
        QFETCH(QString, colour);
        QFETCH(QString, tool_tip);
        // Set before the panel is built, so the panel is styled under the row's scheme from the
        // start.
        qvn_test::SchemeScope scheme(dark);
        ScoutPanel panel(nullptr, task_of(Explore2Mode::SAVE));
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // A SAVE panel starts with its tree shown, so the "shown" rows ask for the state that
        // already holds and the "hidden" rows change it. The colour has to survive both.
        panel.set_conn_tree_visibility(tree_shown);
        QVERIFY(form_of(panel).main_splitter->styleSheet().contains(colour));
        QCOMPARE(form_of(panel).conn_left_pane_controller_button->toolTip(), tool_tip);
    }

    // SAVE is used because its tree starts shown: the first click hides it and the second brings
    // it back. Nobody drags the divider, so the remembered width must still be the default, and a
    // panel 900 wide has room to give the pane that width.
    void two_toggles_bring_the_pane_back() {
        ScoutPanel panel(nullptr, task_of(Explore2Mode::SAVE));
        panel.resize(900, 500);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(form_of(panel).conn_tree_container->isVisible());
        QTest::mouseClick(form_of(panel).conn_left_pane_controller_button, Qt::LeftButton);
        QVERIFY(!form_of(panel).conn_tree_container->isVisible());
        QTest::mouseClick(form_of(panel).conn_left_pane_controller_button, Qt::LeftButton);
        QVERIFY(form_of(panel).conn_tree_container->isVisible());
        QCOMPARE(panel._current_left_width(), ScoutPanel::LEFT_PANE_DEFAULT_WIDTH);
        // The splitter takes its handle out of the panes.
        QVERIFY(qAbs(form_of(panel).main_splitter->sizes().first() -
                     ScoutPanel::LEFT_PANE_DEFAULT_WIDTH) <=
                form_of(panel).main_splitter->handleWidth());
    }

    // The tree may come back while the explorer's tab is not shown and its panel still has the
    // size it was built with, narrower than the tree's width: the sources keep their pane.
    void a_tree_shown_while_hidden_leaves_the_sources_room_data() {
        QTest::addColumn<int>("hidden_width");
        QTest::newRow("narrower than the tree") << 120;
        QTest::newRow("as built") << 637;
    }
    void a_tree_shown_while_hidden_leaves_the_sources_room() {
        QFETCH(int, hidden_width);
        ScoutPanel panel(nullptr, task_of(Explore2Mode::LOAD));
        // The order is the point here. The tree is turned on while the panel is small and not yet
        // shown, and only then does the panel grow to 1400 and appear. Pane sizes worked out for a
        // width of 120 must not carry over in a way that lets the tree crowd out the sources.
        panel.resize(hidden_width, 500);
        panel.set_conn_tree_visibility(true);
        panel.resize(1400, 700);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTRY_VERIFY(form_of(panel).conn_tree_container->isVisible());
        // More than 700 of the 1400 pixels must go to the sources, while the tree keeps at least
        // its minimum. The layout may settle only after the window is exposed, hence the retrying
        // checks.
        QTRY_VERIFY(form_of(panel).conn_right_pane->width() > 1400 / 2);
        QVERIFY(form_of(panel).conn_tree_container->width() >= ScoutPanel::LEFT_PANE_MIN_WIDTH);
    }

    // A load picks a source: the tree starts hidden; a write target or a path shows it.
    void the_task_decides_whether_the_tree_starts_shown_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("shown");
        QTest::newRow("load") << int(Explore2Mode::LOAD) << false;
        QTest::newRow("save") << int(Explore2Mode::SAVE) << true;
        QTest::newRow("path") << int(Explore2Mode::SELECT_PATH) << true;
    }
    void the_task_decides_whether_the_tree_starts_shown() {
        QFETCH(int, mode);
        QFETCH(bool, shown);
        ScoutPanel panel(nullptr, task_of(Explore2Mode(mode)));
        // isHidden() reads the widget's own flag. The panel is not shown in this test, so
        // isVisible() would be false in all the rows and could not tell the modes apart.
        QCOMPARE(!form_of(panel).conn_tree_container->isHidden(), shown);
        QCOMPARE(form_of(panel).conn_left_pane_controller_button->toolTip(),
                 shown ? QStringLiteral("Hide Connections") : QStringLiteral("Show Connections"));
    }

    // The bounds are strict, and width and height are judged apart.
    void the_picker_takes_its_size_from_the_main_window_data() {
        // A side in range gives that side less 200, so 1000 x 700 becomes 800 x 500. A side out of
        // range falls back to 1100 for the width or 600 for the height. The edges still count as
        // in range: 800 gives 600 and 1800 gives 1600 in width, 600 gives 400 and 1400 gives 1200
        // in height. In "apart", the width 1000 gives 800 while the height 1500 falls back to 600.
        QTest::addColumn<QSize>("main");
        QTest::addColumn<QSize>("dialog");
        QTest::newRow("in range") << QSize(1000, 700) << QSize(800, 500);
        QTest::newRow("too small") << QSize(700, 500) << QSize(1100, 600);
        QTest::newRow("too large") << QSize(2000, 1500) << QSize(1100, 600);
        QTest::newRow("lower bounds") << QSize(800, 600) << QSize(600, 400);
        QTest::newRow("upper bounds") << QSize(1800, 1400) << QSize(1600, 1200);
        QTest::newRow("apart") << QSize(1000, 1500) << QSize(800, 600);
    }
    void the_picker_takes_its_size_from_the_main_window() {
        QFETCH(QSize, main);
        QFETCH(QSize, dialog);
        // The calculation is checked alone first, then through a real picker on a main window of
        // that size, so a failure shows whether the rule or its use is at fault.
        QCOMPARE(ScoutDialog::initial_size(main), dialog);
        win_.resize(main);
        ScoutDialog picker(&win_, task_of(Explore2Mode::LOAD));
        QCOMPARE(picker.size(), dialog);
        QCOMPARE(picker.windowTitle(), QStringLiteral("Data Load Connection"));
    }

    // An unserved mode does not stop the picker from being built: it gets an empty title, and the
    // mode is named in the log. The capture has to exist before the picker, because the message is
    // written during construction.
    void a_mode_the_picker_does_not_serve_opens_untitled() {
        qvn_test::LogCapture log;
        ScoutDialog picker(&win_, task_of(Explore2Mode::SELECT_APP));
        QVERIFY(picker.windowTitle().isEmpty());
        QVERIFY(log.text().contains(QStringLiteral("Unknown task Explore2Mode.SELECT_APP")));
    }

    void the_signals_carry_what_they_name_only() {
        ScoutPanelMgrEvents events;
        QObject context;
        QList<Explore2ResultPtr> results;
        int cancels = 0;
        events.connect_ok(&context, [&](const Explore2ResultPtr& r) { results << r; });
        events.connect_cancel(&context, [&] { ++cancels; });
        auto result = std::make_shared<Explore2Result>(nullptr, nullptr);
        // Both signals are raised with surplus arguments, which must not reach the listeners: the
        // first hands on the result alone and the second nothing. Comparing shared pointers checks
        // that the very same result object arrives. Its two null parts do not stop the delivery.
        events.on_ok(result, 1, QStringLiteral("x"));
        events.on_cancel(true, 2);
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first(), Explore2ResultPtr(result));
        QCOMPARE(cancels, 1);
    }

    void the_local_files_show_at_start() {
        Explorer e = explorer();
        QVERIFY(!e.mgr->get_current_conn_mgr());
        e.mgr->initialize();
        const ScoutConnMgrPtr current = e.mgr->get_current_conn_mgr();
        QVERIFY(std::dynamic_pointer_cast<ScoutLocalFileConnMgr>(current));
        QCOMPARE(form_of(*e.panel).conn_container->currentWidget(), current->conn_widget.data());
        // A task that excludes this computer has no default source.
        auto remote_only = std::make_shared<const Explore2Task>(
            Explore2Mode::LOAD,
            Explore2TaskOptions{.regions = QList<CloudRegionPtr>{k8s_region()}});
        // The panel is declared before its controller, so the controller is destroyed first, as in
        // Explorer.
        ScoutPanel panel(nullptr, remote_only);
        ScoutPanelMgr mgr(&panel, remote_only);
        mgr.initialize();
        QVERIFY(!mgr.get_current_conn_mgr());
        QVERIFY(mgr.get_conn_group_list().isEmpty());
    }

    // A switch refused while another display runs changes nothing; a display that fails still
    // lets the next switch through.
    void switching_survives_refusals_and_failures() {
        Explorer e = explorer();
        e.mgr->initialize();
        const ScoutConnMgrPtr local = e.mgr->get_current_conn_mgr();
        auto other = counting(e, QStringLiteral("other"));
        // Created after initialize(), so the switch to the local files is not counted and the
        // expected numbers cover only the switches below.
        QSignalSpy changed(e.mgr->events.get(),
                           &ScoutPanelMgrEvents::_on_current_connection_mgr_changed);
        // Setting the flag by hand stands for a display in progress. The refusal is silent for the
        // caller: no exception, no signal, and on_display() of the other source is not reached.
        ScoutPanelMgrProbe::current_conn_mgr_is_displaying(*e.mgr) = true;
        ScoutPanelMgrProbe::change_current_conn_mgr(*e.mgr, other);
        QCOMPARE(e.mgr->get_current_conn_mgr(), local);
        QCOMPARE(other->displayed, 0);
        QCOMPARE(changed.size(), 0);
        ScoutPanelMgrProbe::current_conn_mgr_is_displaying(*e.mgr) = false;

        other->fail_display = true;
        // The source's own exception comes through to the caller. The flag must be cleared on that
        // path too, or later switches would be refused, and the change signal is not raised.
        QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError,
                                 ScoutPanelMgrProbe::change_current_conn_mgr(*e.mgr, other));
        QVERIFY(!ScoutPanelMgrProbe::current_conn_mgr_is_displaying(*e.mgr));
        QCOMPARE(changed.size(), 0);
        other->fail_display = false;
        ScoutPanelMgrProbe::change_current_conn_mgr(*e.mgr, other);
        // One failed display plus one good one; the refused switch added nothing.
        QCOMPARE(other->displayed, 2);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(e.mgr->get_current_conn_mgr(), ScoutConnMgrPtr(other));
    }

    // A lock that cannot be had when a display ends: the time-out error, without a message,
    // goes to the caller and the displaying flag stays set, so a later switch is refused.
    void a_lock_time_out_at_a_display_end_leaves_the_flag_set() {
        Explorer e = explorer();
        auto first = counting(e, QStringLiteral("first"));
        auto second = counting(e, QStringLiteral("second"));
        // Both semaphores are declared before the thread object and so outlive it. `taken` reports
        // that the lock is held, and `release` lets the thread give it up.
        QSemaphore taken;
        QSemaphore release;
        std::unique_ptr<QThread> holder;
        // Runs inside the display of `first`. A second thread takes the controller's lock, and the
        // display returns only once it holds it, so the controller's own attempt at the end has to
        // time out. This needs the lock to be free while on_display() runs; otherwise the thread
        // could not get it and taken.acquire() would wait forever. The thread also unlocks it
        // itself, as a mutex must be unlocked by the thread that locked it.
        first->during_display = [&] {
            holder.reset(QThread::create([&] {
                ScoutPanelMgrProbe::current_conn_mgr_lock(*e.mgr).lock();
                taken.release();
                release.acquire();
                ScoutPanelMgrProbe::current_conn_mgr_lock(*e.mgr).unlock();
            }));
            holder->start();
            taken.acquire();
        };
        bool timed_out = false;
        // timed_out becomes true only if the time-out error was thrown and its text is empty, so
        // one flag covers both.
        try {
            ScoutPanelMgrProbe::change_current_conn_mgr(*e.mgr, first);
        } catch (const quorvancore::TimeoutError& error) {
            timed_out = error.text.isEmpty();
        }
        // The thread is let go and joined before the first check. A failed check returns at once,
        // and destroying a QThread that still runs ends the program.
        release.release();
        holder->wait();
        QVERIFY(timed_out);
        QVERIFY(ScoutPanelMgrProbe::current_conn_mgr_is_displaying(*e.mgr));
        // Started only now, so the list holds errors from the second switch alone and can be
        // compared as a whole. `first` is still the current source although its display ended in
        // an error.
        qvn_test::LogCapture log;
        ScoutPanelMgrProbe::change_current_conn_mgr(*e.mgr, second);
        QCOMPARE(e.mgr->get_current_conn_mgr(), ScoutConnMgrPtr(first));
        QCOMPARE(second->displayed, 0);
        QCOMPARE(log.messages(QStringLiteral("ERROR")),
                 QStringList{QStringLiteral("There is connection manager already displaying?")});
    }

    // Removing the shown local files opens them afresh: the manager whose teardown runs is
    // never shown again, and its page goes when the teardown is done.
    void a_removed_source_is_never_shown_again() {
        Explorer e = explorer();
        e.mgr->initialize();
        const ScoutConnMgrPtr first = e.mgr->get_current_conn_mgr();
        const QPointer<ScoutConnBaseWidget> first_page = first->conn_widget;
        // The replacement is already current when this call returns, while the teardown of the old
        // manager finishes later through the event loop. That is why the checks up to the hidden
        // page run at once and the rest wait for is_being_deleted() to turn false.
        ScoutPanelMgrProbe::remove_conn_mgr(*e.mgr, first);
        const ScoutConnMgrPtr second = e.mgr->get_current_conn_mgr();
        QVERIFY(second && second != first);
        // Old and new share one uuid, so only the object tells them apart. is_being_deleted() is
        // therefore asked with the manager's address, and holding `first` keeps that address from
        // being reused.
        QCOMPARE(second->uuid, first->uuid);
        QCOMPARE(form_of(*e.panel).conn_container->currentWidget(), second->conn_widget.data());
        QVERIFY(first_page->isHidden());
        QTRY_VERIFY(!e.mgr->is_being_deleted(first.get()));
        // The QPointer turns null if the page has been deleted, and indexOf() answers -1 in that
        // case as well.
        QCOMPARE(form_of(*e.panel).conn_container->indexOf(first_page), -1);
        QCOMPARE(e.mgr->get_conn_mgr_list(), QList<ScoutConnMgrPtr>{second});
        QCOMPARE(e.mgr->get_current_conn_mgr(), second);
    }

    // Two managers for one connection (two quick opens of a worker connection): the earlier
    // one goes with its page.
    void a_second_manager_for_a_connection_replaces_the_first() {
        Explorer e = explorer();
        auto first = counting(e, QStringLiteral("twice"));
        const QPointer<ScoutConnBaseWidget> first_page = first->conn_widget;
        // Registering the second manager is what puts the first into teardown, so the lookup gives
        // the new one straight away.
        auto second = counting(e, QStringLiteral("twice"));
        QCOMPARE(ScoutPanelMgrProbe::get_conn_mgr(*e.mgr, QStringLiteral("twice")),
                 ScoutConnMgrPtr(second));
        QVERIFY(e.mgr->is_being_deleted(first.get()));
        QTRY_VERIFY(!e.mgr->is_being_deleted(first.get()));
        QCOMPARE(form_of(*e.panel).conn_container->indexOf(first_page), -1);
        // Asked again once the teardown is over: a removal that went by uuid instead of by object
        // would have taken the second manager out of the list.
        QCOMPARE(ScoutPanelMgrProbe::get_conn_mgr(*e.mgr, QStringLiteral("twice")),
                 ScoutConnMgrPtr(second));
        QVERIFY(form_of(*e.panel).conn_container->indexOf(second->conn_widget) >= 0);
    }

    void delete_removes_every_source() {
        Explorer e = explorer();
        e.mgr->initialize();
        auto a = counting(e, QStringLiteral("a"));
        auto b = counting(e, QStringLiteral("b"));
        // The local files plus a and b. delete_() returns before the removals are finished, so the
        // next count is retried.
        QCOMPARE(e.mgr->get_conn_mgr_list().size(), 3);
        e.mgr->delete_();
        // The local files come back as the default source until the controller goes.
        QTRY_COMPARE(e.mgr->get_conn_mgr_list().size(), 1);
        QVERIFY(!ScoutPanelMgrProbe::get_conn_mgr(*e.mgr, QStringLiteral("a")));
        // Unsubscribed: a tree click reaches nothing.
        const int before = form_of(*e.panel).conn_container->count();
        e.panel->conn_tree_widget->events->on_conn_tree_item_clicked(
            ExploreConnTreeElement::create_region_element(k8s_region()));
        QCOMPARE(form_of(*e.panel).conn_container->count(), before);
    }

    // A region's page is made once per region identity; folders and nothing do nothing.
    void tree_clicks_show_sources_and_home_pages() {
        Explorer e = explorer();
        e.mgr->initialize();
        const ScoutConnMgrPtr shown = e.mgr->get_current_conn_mgr();
        auto* stack = form_of(*e.panel).conn_container;
        const int pages = stack->count();
        // These two clicks go straight to the handler. The folder carries a region, yet it must
        // not open that region's page. The later clicks are raised on the tree's own signal and so
        // cover the controller's subscription too.
        ScoutPanelMgrProbe::on_conn_tree_item_clicked(*e.mgr, nullptr);
        ScoutPanelMgrProbe::on_conn_tree_item_clicked(
            *e.mgr,
            std::make_shared<ExploreConnTreeElement>(QStringLiteral("folder"), k8s_region(),
                                                     ExploreConnTreeElementType::DIRECTORY));
        QCOMPARE(stack->count(), pages);
        e.panel->conn_tree_widget->events->on_conn_tree_item_clicked(
            ExploreConnTreeElement::create_region_element(k8s_region()));
        auto* page = qobject_cast<ScoutRegionHomePageWidget*>(stack->currentWidget());
        QVERIFY(page);
        // Another object of the same region gets the same page.
        e.panel->conn_tree_widget->events->on_conn_tree_item_clicked(
            ExploreConnTreeElement::create_region_element(k8s_region()));
        QCOMPARE(stack->currentWidget(), page);
        QCOMPARE(stack->count(), pages + 1);
        // A home page is no source: it covers the current source's page without replacing the
        // current manager. Going back to the local files therefore has to raise their page even
        // though their manager never stopped being current.
        QCOMPARE(e.mgr->get_current_conn_mgr(), shown);
        // Its New Connection reaches the controller's listeners with the region.
        QList<CloudRegionPtr> asked;
        QObject context;
        e.mgr->events->connect_new_connection_request(&context,
                                                      [&](const CloudRegionPtr& r) { asked << r; });
        QTest::mouseClick(
            page->findChild<QPushButton*>(QStringLiteral("new_connection_push_button")),
            Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
        // Compared by key, since k8s_region() returns a new object on each call.
        QCOMPARE(asked.first()->hash_key(), k8s_region()->hash_key());
        // A click on the local files goes back to them.
        e.panel->conn_tree_widget->events->on_conn_tree_item_clicked(
            ExploreConnTreeElement::create_from_defined_connection(QStringLiteral("Local Files"),
                                                                   *shown->conn));
        QCOMPARE(stack->currentWidget(), shown->conn_widget.data());
    }

    // The browser gets the service's own address on the region's host, the user name encoded;
    // an application tab gets the same parts.
    void service_pages_open_at_their_address_data() {
        // An empty `opened` marks a row whose address must be refused: either its host is not the
        // region's or its scheme is not a web one. For workflows a missing slash is added, then
        // home?search= and the user name. "a&b c" becomes a%26b%20c, as a bare & would begin
        // another query parameter. The other two kinds open at their address unchanged, so their
        // suffix is empty.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("suffix");
        const QString base = QStringLiteral("http://127.0.0.1:9");
        QTest::newRow("workflows, no slash") << "workflows" << base + "/workflows/wf"
                                             << "ana" << base + "/workflows/wf/home?search=ana"
                                             << "home?search=ana";
        QTest::newRow("workflows, slash") << "workflows" << base + "/workflows/wf/"
                                          << "ana" << base + "/workflows/wf/home?search=ana"
                                          << "home?search=ana";
        QTest::newRow("workflows, user with & and a space")
            << "workflows" << base + "/workflows/wf/"
            << "a&b c" << base + "/workflows/wf/home?search=a%26b%20c"
            << "home?search=a%26b%20c";
        QTest::newRow("experiments") << "experiments" << base + "/experiments/exp"
                                     << "ana" << base + "/experiments/exp"
                                     << "";
        QTest::newRow("observability") << "observability" << base + "/observability/"
                                       << "ana" << base + "/observability/"
                                       << "";
        QTest::newRow("another host") << "experiments"
                                      << "http://198.51.100.7/exp/"
                                      << "ana"
                                      << ""
                                      << "";
        QTest::newRow("not a web address") << "experiments"
                                           << "file:///etc/passwd"
                                           << "ana"
                                           << ""
                                           << "";
    }
    void service_pages_open_at_their_address() {
        QFETCH(QString, kind);
        QFETCH(QString, url);
        QFETCH(QString, username);
        QFETCH(QString, opened);
        QFETCH(QString, suffix);
        Explorer e = explorer();
        const quorvancore::K8sRegionPtr region = k8s_region(username);
        quorvancore::DefinedConnectionInit init;
        init.uuid = QStringLiteral("svc");
        init.name = QStringLiteral("Team service");
        init.region = region;
        DefinedConnectionPtr conn;
        ScoutTree section = ScoutTree::WORKFLOW;
        if (kind == QLatin1String("workflows")) {
            conn = std::make_shared<quorvancore::WorkflowsConnection>(init, url);
        } else if (kind == QLatin1String("experiments")) {
            conn = std::make_shared<quorvancore::ExperimentConnection>(init, url);
            section = ScoutTree::EXPERIMENT;
        } else {
            conn = std::make_shared<quorvancore::ObservabilityConnection>(init, url);
            section = ScoutTree::OBSERVABILITY;
        }
        // Puts the connection into the region's group under the section that fits its type. The
        // open calls below find it there by its uuid.
        ScoutPanelMgrProbe::update_conn_group(*e.mgr, region, {conn}, section);
        BrowserStandIn browser;
        {
            // Scoped to the one call, so the count belongs to it alone: a refused address shows
            // one dialog and an accepted one shows none.
            qvn_test::ModalCloser closer;
            e.mgr->open_conn_in_browser(QStringLiteral("svc"));
            QCOMPARE(closer.seen.size(), opened.isEmpty() ? 1 : 0);
        }
        QCOMPARE(browser.opened.size(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty())
            QCOMPARE(browser.opened.first().toString(QUrl::FullyEncoded), opened);
        if (opened.isEmpty())
            return;
        QStringList tab;
        QObject receiver;
        // The signal belongs to a global object, so the link has to end with this test: it does
        // when `receiver` is destroyed. `tab` is declared earlier and outlives it, so the lambda
        // cannot write to a dead list.
        quorvan::app_status_glbl().signals_->connect_to_on_open_ext_svc_web_page(
            [&](const QString& name, const QString& tab_name, const quorvan::HubK8sRegionPtr&,
                const quorvan::HubCloudNodePtr&, const QString& service_url,
                const QString& url_suffix, const QString& tool_tip,
                int) { tab << name << tab_name << service_url + url_suffix << tool_tip; },
            &receiver);
        e.mgr->open_conn_in_new_tab(QStringLiteral("svc"));
        // Each signal adds four strings, so four means that it was raised exactly once. The
        // address and suffix joined must equal what the browser got, and the tool tip is the name
        // with " service" added, hence "Team service service".
        QCOMPARE(tab.size(), 4);
        QCOMPARE(tab.at(1), QStringLiteral("Team service"));
        QCOMPARE(tab.at(2), opened);
        QCOMPARE(tab.at(3), QStringLiteral("Team service service"));
        QVERIFY(tab.at(2).endsWith(suffix));
    }

    void a_data_connection_is_no_service_page() {
        Explorer e = explorer();
        ScoutPanelMgrProbe::update_conn_group(
            *e.mgr, k8s_region(), {plain_conn(QStringLiteral("data"))}, ScoutTree::DATA_CONNECTION);
        for (const QString& where : {QStringLiteral("new_tab"), QStringLiteral("browser")}) {
            // Either error counts as a refusal. QFAIL is reached only if the call returns
            // normally, and an exception of another type leaves the test function uncaught.
            try {
                ScoutPanelMgrProbe::open_conn(*e.mgr, QStringLiteral("data"), where);
                QFAIL("no error");
            } catch (const quorvancore::AssertionError&) {
                // The connection sits in this computer's region: no service there.
            } catch (const quorvancore::NotImplementedError& err) {
                QVERIFY(err.text.startsWith(QStringLiteral("Unsupported conn type: ")));
            }
        }
    }

    // OK in the new-connection dialog without a region creates nothing and says why.
    void a_new_connection_needs_a_region() {
        Explorer e = explorer();
        bool filled = false;
        // The dialog blocks inside on_new_connection(), so it has to be filled in from the
        // closer's callback. Other windows are passed over by the cast. A failed check in here
        // returns from the lambda only, which leaves `filled` false and lets the check after the
        // call report it.
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* dialog = qobject_cast<ScoutS3ConnDialog*>(w);
            if (!dialog)
                return;
            QCOMPARE(dialog->get_selected_region(), CloudRegionPtr());
            // Keys and bucket are filled in so that the region is the one thing left out.
            QTest::keyClicks(ScoutS3ConnDialogProbe::ui(*dialog)->aws_access_key_edit,
                             QStringLiteral("AKIA1"));
            QTest::keyClicks(ScoutS3ConnDialogProbe::ui(*dialog)->aws_secret_key_edit,
                             QStringLiteral("s3cr3t"));
            ScoutS3ConnDialogProbe::ui(*dialog)->bucket_combo->setCurrentText(
                QStringLiteral("sales"));
            filled = true;
            QTest::mouseClick(
                ScoutS3ConnDialogProbe::ui(*dialog)->button_box->button(QDialogButtonBox::Ok),
                Qt::LeftButton);
        });
        e.mgr->on_new_connection();
        QVERIFY(filled);
        // The second text has to be the one that asks for a region. The secret typed into the form
        // must appear in none of the collected texts.
        QCOMPARE(closer.texts.size(), 2);
        QVERIFY(closer.texts.at(1).startsWith(QStringLiteral("Please select a Quorvan AI region")));
        QVERIFY(!closer.texts.join(QLatin1Char('\n')).contains(QStringLiteral("s3cr3t")));
    }

    // A load that raised is reported as that connection's failure, never as an empty success.
    void a_load_that_raises_names_the_connection() {
        Explorer e = explorer();
        // The failure is expected in the status bar and not in a dialog, so this spy gathers the
        // messages while the closer must see no window at all.
        QSignalSpy status(bar_, &QStatusBar::messageChanged);
        qvn_test::ModalCloser closer;
        // No region: the provider lookup itself throws on the job's thread.
        e.mgr->on_edit_connection(nullptr, QStringLiteral("conn-7"));
        QTRY_VERIFY(!status.isEmpty());
        QStringList lines;
        // The bar may change more than once, and clearing it also raises the signal, with an empty
        // text. Joining the messages lets the expected one be any of them.
        for (const QList<QVariant>& args : status)
            lines << args.at(0).toString();
        const QString all = lines.join(QLatin1Char('\n'));
        QVERIFY2(
            all.contains(QStringLiteral("Couldn't get defined connection for conn_uuid : conn-7")),
            qPrintable(all));
        QVERIFY(!all.contains(QStringLiteral("Connection info is empty")));
        QVERIFY(closer.seen.isEmpty());
    }

    void commands_on_the_shown_source_without_one_do_nothing() {
        // Left uninitialized, so there is no current source for the two commands to act on.
        Explorer e = explorer();
        qvn_test::LogCapture log;
        qvn_test::ModalCloser closer;
        e.mgr->on_edit_current_connection();
        e.mgr->on_delete_current_connection();
        // Either would have asked or started its job before returning.
        QVERIFY(closer.seen.isEmpty());
        for (const char* job : {"GetEditableDefinedConnThread", "DeleteDefinedConnThread"})
            QVERIFY2(!log.text().contains(QStringLiteral("Starting thread: ") + QLatin1String(job)),
                     job);
    }
};

// Classes with Q_OBJECT that are defined in a .cpp file need their generated .moc file included
// after them, or their meta-object code is missing at link time.
QVN_TEST_MAIN(TestScoutPanel)
#include "test_scout_panel.moc"
