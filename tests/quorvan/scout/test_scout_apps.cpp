// SPDX-License-Identifier: GPL-3.0-or-later
// The app catalogue source over a real region: the tree, OK/Cancel after a selection, apps
// opened as tabs through the main window's tab keeper, what OK does in each mode, a name that
// tries to leave its page address, and a page host other than the region's getting no session.
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#include "quorvan/tabs/tab_test_util.h"
#include "support/browser_view_probe.h"
#include "support/catalogue_fixture.h"
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/model_rows.h"
#include "support/qvn_test_gui.h"
#include "support/scout_probe.h"

#include "browser/browser_tab.h"
#include "browser/browser_view.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "outline/outline_model.h"
#include "platform/shared.h"
#include "scout/scout_apps.h"
#include "scout/scout_common.h"
#include "scout/scout_preview.h"
#include "scout/scout_worker_node.h"
#include "sdk/core/core_conf.h"
#include "sdk/sources/defined_conn.h"
#include "tabs/tab_keeper.h"

#include <QDialogButtonBox>
#include <QHostAddress>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace quorvan;
using namespace quorvan::scout;
using qvn_test::CatalogueFixture;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

using qvn_test::child_named;
using qvn_test::child_names;

namespace {

// The waits return as soon as their condition holds, so only a failing check spends the whole 30
// seconds.
constexpr int WAIT_MSEC = 30000;

} // namespace

// One region, one login and one main window serve all the test functions. Each test that needs a
// source builds its own with source(), then works it through the tree and the buttons. The hosting
// base and the window's tabs outlive a test: cleanup() closes the tabs, and a test that changes
// the base sets it back to the region's address at its end.
class TestScoutApps : public QObject {
    Q_OBJECT

    std::unique_ptr<tabs_test::Window> window_;
    // Only configured here; initTestCase() starts and seeds it, and region_ is then the login to
    // it.
    RegionFixture region_fixture_{CatalogueFixture::options()};
    quorvancore::K8sRegionPtr region_;

    // Goes through window_, so it can be called only between initTestCase() and the reset in
    // cleanupTestCase().
    TabKeeper* keeper() { return window_->win->tab_keeper(); }

    // Keeps the order of the keeper's list, and the tests take last() as the tab opened most
    // recently. The pointers are borrowed from the keeper and dangle once close_app_tabs() has
    // run.
    QList<AppBrowserTab*> app_tabs() {
        QList<AppBrowserTab*> out;
        for (const auto& tab : keeper()->tab_list())
            if (auto* app = qobject_cast<AppBrowserTab*>(tab.get()))
                out << app;
        return out;
    }

    // Collects first and deletes in a second loop, so the walk over tab_list() does not depend on
    // what delete_tab() does to that list. The ProbeTab fillers of the tab limit test go too; tabs
    // of other types stay.
    void close_app_tabs() {
        QList<Tab*> doomed;
        for (const auto& tab : keeper()->tab_list())
            if (qobject_cast<AppBrowserTab*>(tab.get()) ||
                dynamic_cast<tabs_test::ProbeTab*>(tab.get()))
                doomed << tab.get();
        for (Tab* tab : doomed)
            keeper()->delete_tab(tab);
    }

    // The base has to end in "/", because the page address is the base followed by "apps/<name>/".
    void set_base(const QString& base) { ScoutAppsConnMgrProbe::set_hosting_base(base); }

    // Members are destroyed in reverse order, so mgr goes before the holder it was made with; keep
    // holder declared first. The holder lives on the heap, so its address stays the same when a
    // Source is returned or moved.
    struct Source {
        std::unique_ptr<QWidget> holder = std::make_unique<QWidget>();
        std::unique_ptr<ScoutAppsConnMgr> mgr;
        ScoutAppsConnWidget* panel() const { return mgr->apps_conn_widget(); }
        QVNTreeView* view() const {
            return panel()->apps_navigation_widget()->tree_nav_widget->navigate_tree_view;
        }
        QAbstractItemModel* model() const { return view()->model(); }
        // Looked up by object name on every call. The result is null if the box is renamed, and
        // the callers use it unchecked.
        QDialogButtonBox* buttons() const {
            return panel()->action_buttons_widget->findChild<QDialogButtonBox*>(
                QStringLiteral("button_box"));
        }
    };

    // Builds the source inside a window that is really shown: clicks are aimed at the row
    // rectangles of a laid out view, and isVisible() is true only when the parents are visible as
    // well.
    Source source(Explore2Mode mode) {
        Source s;
        auto conn = std::make_shared<quorvancore::AppsConnection>(
            quorvancore::DefinedConnectionInit{.name = QStringLiteral("Apps"), .region = region_});
        s.mgr = ScoutConnMgr::make<ScoutAppsConnMgr>(
            conn, std::make_shared<const Explore2Task>(mode), s.holder.get());
        s.holder->resize(500, 600);
        // A layout constructed with a widget installs itself there, which is what makes layout()
        // on the next line non-null.
        new QVBoxLayout(s.holder.get());
        s.holder->layout()->addWidget(s.mgr->conn_widget);
        s.mgr->conn_widget->show();
        s.holder->show();
        // The first listing is done when the source is made, before any event runs.
        [&] { QVERIFY(s.model() && s.model()->rowCount() > 0); }();
        // A failed check in the lambda above leaves only the lambda, since QVERIFY returns without
        // a value. The failure is recorded and the source is still returned.
        return s;
    }

    // The index of "team" > "apps", opened so its apps are listed.
    QModelIndex open_prefix(Source& s) {
        const QModelIndex team = child_named(s.model(), {}, QStringLiteral("team"));
        // "apps" is looked up right after this call with no wait, so the children of "team" must
        // be there when expand() returns. Only the apps one level below are waited for.
        s.view()->expand(team);
        const QModelIndex apps = child_named(s.model(), team, QStringLiteral("apps"));
        s.view()->expand(apps);
        // The lambda gives the macro a void function to return from. On a timeout the test is
        // marked failed, but the caller still gets the index.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                child_named(s.model(), apps, QStringLiteral("dashboard")).isValid(), WAIT_MSEC);
        }();
        // A plain index, not a persistent one: use it before the model's rows change.
        return apps;
    }

    // A press first, as a user's double click starts with one.
    void double_click(Source& s, const QModelIndex& index) {
        click(s, index);
        // click() has already scrolled the row into view, so its rectangle lies inside the
        // viewport here.
        QTest::mouseDClick(s.view()->viewport(), Qt::LeftButton, {},
                           s.view()->visualRect(index).center());
    }

    void click(Source& s, const QModelIndex& index) {
        // Must come before visualRect(), which is in viewport coordinates: the centre of a row
        // scrolled out of sight would miss the viewport. The events go to the viewport because
        // that is where an item view takes its mouse input.
        s.view()->scrollTo(index);
        QTest::mouseClick(s.view()->viewport(), Qt::LeftButton, {},
                          s.view()->visualRect(index).center());
    }

private slots:
    void initTestCase() {
        QVERIFY(region_fixture_.start());
        // Seeding needs the running region, and the tests expect exactly the names seeded here.
        QVERIFY(CatalogueFixture::seed(region_fixture_));
        region_ = CatalogueFixture::login(region_fixture_, RegionFixture::PLAIN_EMAIL, "ana");
        window_ = std::make_unique<tabs_test::Window>();
        // A raw pointer to a window that window_ owns; cleanupTestCase() clears it before the
        // window is destroyed.
        app_status_glbl().main_frame_window = window_->win.get();
        // host_url() has no slash at its end, so one is added to make a valid base.
        set_base(region_fixture_.host_url() + QStringLiteral("/"));
    }

    // Runs after every test function and every data row, failed ones included. The tab counts, and
    // a name such as "dashboard 2", rely on starting with no app tabs.
    void cleanup() { close_app_tabs(); }

    void cleanupTestCase() {
        close_app_tabs();
        // Cleared before window_.reset(), so the global never points at a destroyed window. The
        // region stops last, after the pages that talk to it are gone.
        app_status_glbl().main_frame_window = nullptr;
        window_.reset();
        region_fixture_.stop();
    }

    void the_panel_holds_the_tree_and_a_selection_shows_ok_cancel() {
        Source s = source(Explore2Mode::LOAD);
        QCOMPARE(s.mgr->scout_tree_type, ScoutTree::APP);
        // isHidden() asks about the widget itself; !isVisible() would also hold if only a parent
        // were hidden.
        QVERIFY(s.panel()->wn_widget && s.panel()->wn_widget->isHidden());
        QCOMPARE(s.panel()->conn_splitter->widget(0), s.panel()->navigation_widget);
        QCOMPARE(s.panel()->conn_splitter->widget(1), s.panel()->preview_widget);
        QCOMPARE(child_names(s.model(), {}), QStringList{"team"});
        const QModelIndex apps = open_prefix(s);
        // The order counts too: "../x?y#z", "dashboard", "sales report". The outer parentheses
        // keep the commas in the braces from splitting the macro's arguments.
        QCOMPARE(child_names(s.model(), apps),
                 (QStringList{CatalogueFixture::HOSTILE_APP, "dashboard",
                              CatalogueFixture::APP_WITH_SPACE}));
        // Listing and expanding select nothing, so the buttons stay hidden until the click below
        // makes a selection.
        QVERIFY(!s.buttons()->isVisible());
        click(s, child_named(s.model(), {}, QStringLiteral("team")));
        QVERIFY(s.buttons()->isVisible());
        QCOMPARE(s.buttons()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Load"));
    }

    // Double click and OK both ask the keeper for a tab; each asks for one more.
    void apps_open_as_tabs_with_their_address_and_unique_names() {
        Source s = source(Explore2Mode::LOAD);
        const QModelIndex apps = open_prefix(s);
        const QModelIndex dashboard = child_named(s.model(), apps, QStringLiteral("dashboard"));
        double_click(s, dashboard);
        // The double click left "dashboard" selected, so OK acts on the same app and opens a
        // second tab for it.
        QTest::mouseClick(s.buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        const QList<AppBrowserTab*> tabs = app_tabs();
        // The size is checked before tabs[0] and tabs[1] are read.
        QCOMPARE(tabs.size(), 2);
        const QString url = region_fixture_.host_url() + QStringLiteral("/apps/dashboard/");
        QCOMPARE(tabs[0]->web_url, url);
        QCOMPARE(tabs[1]->web_url, url);
        QCOMPARE(tabs[0]->tab_name(), QStringLiteral("dashboard"));
        QCOMPARE(tabs[1]->tab_name(), QStringLiteral("dashboard 2"));
        QCOMPARE(tabs[0]->k8s_region, region_);
        // The region's own origin: the page opens signed in (the login form otherwise).
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tabs[0]->browser_view)->title(),
                                  QStringLiteral("App dashboard"), WAIT_MSEC);

        // A name with a space goes into the address encoded and into the tab name as it is.
        const QModelIndex spaced = child_named(s.model(), apps, CatalogueFixture::APP_WITH_SPACE);
        click(s, spaced);
        QTest::mouseClick(s.buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        AppBrowserTab* last = app_tabs().last();
        QCOMPARE(last->tab_name(), CatalogueFixture::APP_WITH_SPACE);
        // path() decodes by default, hence the plain space in the expected text.
        QCOMPARE(QUrl(last->web_url).path(), QStringLiteral("/apps/sales report/"));
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*last->browser_view)->title(),
                                  QStringLiteral("App sales report"), WAIT_MSEC);
    }

    void at_the_tab_limit_the_keeper_refuses_with_its_error_box() {
        Source s = source(Explore2Mode::LOAD);
        const QModelIndex dashboard =
            child_named(s.model(), open_prefix(s), QStringLiteral("dashboard"));
        // The limit the box names.
        while (keeper()->open_tab_count() < 30)
            keeper()->open_new<tabs_test::ProbeTab>(
                {.tab_name = QStringLiteral("filler"), .check_open_tab_limit = false});
        // Made after the fillers and before the double click, so the one text expected is that of
        // the refused tab, which would have been number 31.
        ModalCloser closer;
        double_click(s, dashboard);
        QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, WAIT_MSEC);
        QVERIFY2(closer.texts[0].contains(
                     QStringLiteral("You can have a maximum of 30 number of worksheets.")),
                 qPrintable(closer.texts[0]));
        // The 30 fillers are ProbeTabs, which app_tabs() does not count.
        QCOMPARE(app_tabs().size(), 0);
    }

    // OK by mode and selection.
    void ok_by_mode_and_selection_data() {
        // The enum travels as an int, which needs no metatype of its own; the test casts it back.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("selection"); // "", "part", "prefix", "app"
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("result"); // "", "prefix", "app"
        // Whether _on_connection_ok is expected. LOAD never reports, even in the rows that have a
        // result.
        QTest::addColumn<bool>("reported");
        QTest::addColumn<int>("tabs");
        const int load = int(Explore2Mode::LOAD);
        const int app = int(Explore2Mode::SELECT_APP);
        const int path = int(Explore2Mode::SELECT_APP_PATH);
        const QString must_app = QStringLiteral("You must select app");
        const QString must_either = QStringLiteral("You must select app or app prefix");
        QTest::newRow("load, nothing") << load << ""
                                       << ""
                                       << "" << false << 0;
        QTest::newRow("load, path part") << load << "part"
                                         << ""
                                         << "" << false << 0;
        QTest::newRow("load, prefix") << load << "prefix"
                                      << ""
                                      << "prefix" << false << 0;
        QTest::newRow("load, app") << load << "app"
                                   << ""
                                   << "app" << false << 1;
        // With nothing selected, OK does nothing at all in this mode: no error box, no result, no
        // signal.
        QTest::newRow("app, nothing") << app << ""
                                      << ""
                                      << "" << false << 0;
        QTest::newRow("app, path part") << app << "part" << must_app << "" << false << 0;
        QTest::newRow("app, prefix") << app << "prefix" << must_app << "" << false << 0;
        // Choosing an app in a select mode does both: the tab opens and the choice is reported.
        QTest::newRow("app, app") << app << "app"
                                  << ""
                                  << "app" << true << 1;
        QTest::newRow("path, path part") << path << "part" << must_either << "" << false << 0;
        // The prefix that SELECT_APP refuses with a box is a valid answer here, and it opens no
        // tab.
        QTest::newRow("path, prefix") << path << "prefix"
                                      << ""
                                      << "prefix" << true << 0;
        QTest::newRow("path, app") << path << "app"
                                   << ""
                                   << "app" << true << 1;
    }
    void ok_by_mode_and_selection() {
        QFETCH(int, mode);
        QFETCH(QString, selection);
        QFETCH(QString, error);
        QFETCH(QString, result);
        QFETCH(bool, reported);
        QFETCH(int, tabs);
        Source s = source(Explore2Mode(mode));
        const QModelIndex apps = open_prefix(s);
        QSignalSpy ok(s.mgr->events.get(), &ScoutConnMgrEvents::_on_connection_ok);
        // A view given focus makes its first row current: "nothing" is set, not assumed.
        s.view()->setCurrentIndex(QModelIndex());
        if (selection == QLatin1String("part"))
            s.view()->setCurrentIndex(child_named(s.model(), {}, QStringLiteral("team")));
        else if (selection == QLatin1String("prefix"))
            s.view()->setCurrentIndex(apps);
        else if (selection == QLatin1String("app"))
            s.view()->setCurrentIndex(child_named(s.model(), apps, QStringLiteral("dashboard")));
        // The log and the boxes are captured only from here, so what opening and selecting caused
        // is not counted.
        qvn_test::LogCapture log;
        ModalCloser closer;
        // Shown by hand, because the rows with an empty selection have nothing to bring the
        // buttons up.
        s.mgr->action_buttons_widget_mgr->show();
        QTest::mouseClick(s.buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        if (error.isEmpty()) {
            QCOMPARE(closer.texts, QStringList());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, WAIT_MSEC);
            QVERIFY2(closer.texts[0].contains(error), qPrintable(closer.texts[0]));
        }
        // Null when there is no result, and also when the result is of another type.
        auto* chosen = dynamic_cast<Explore2AppResult*>(s.mgr->explore2_result.get());
        QCOMPARE(chosen != nullptr, !result.isEmpty());
        if (result == QLatin1String("prefix")) {
            QCOMPARE(chosen->app_prefix->key, QStringLiteral("apps"));
            QVERIFY(!chosen->app_meta);
        } else if (result == QLatin1String("app")) {
            QCOMPARE(chosen->app_meta->name, QStringLiteral("dashboard"));
        }
        if (chosen)
            QCOMPARE(chosen->region, quorvancore::CloudRegionPtr(region_));
        // Checked before ok[0] is read below, since a failure here returns from the test.
        QCOMPARE(ok.size(), reported ? 1 : 0);
        if (reported)
            QCOMPARE(ok[0][0].value<ScoutConnMgr*>(), s.mgr.get());
        QCOMPARE(app_tabs().size(), tabs);
        // The log line belongs to a single row, "load, path part"; the select modes answer the
        // same selection with an error box.
        QCOMPARE(log.text().contains(QStringLiteral("Nothing to do with the selected element : ")),
                 mode == int(Explore2Mode::LOAD) && selection == QLatin1String("part"));
    }

    void cancel_reports_once_per_press_and_delete_disconnects() {
        Source s = source(Explore2Mode::SELECT_APP);
        QSignalSpy cancel(s.mgr->events.get(), &ScoutConnMgrEvents::_on_connection_cancel);
        // No row is selected yet, so the buttons are brought up by hand.
        s.mgr->action_buttons_widget_mgr->show();
        QPushButton* button = s.buttons()->button(QDialogButtonBox::Cancel);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(cancel.size(), 1);
        QCOMPARE(cancel[0][0].value<ScoutConnMgr*>(), s.mgr.get());
        // A selection between the presses must not change the answer: Cancel still reports exactly
        // once.
        s.view()->setCurrentIndex(child_named(s.model(), {}, QStringLiteral("team")));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(cancel.size(), 2);
        s.mgr->delete_();
        // The button outlives delete_(), as the holder is still there, but the press no longer
        // reaches the spy: the count stays at 2.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(cancel.size(), 2);
        s.mgr->_un_register_events();
    }

    // The name is one path segment: "/", "?" and "#" cannot leave /apps/<name>/.
    void a_hostile_name_stays_under_its_app_address() {
        Source s = source(Explore2Mode::LOAD);
        const QModelIndex hostile =
            child_named(s.model(), open_prefix(s), CatalogueFixture::HOSTILE_APP);
        // The spy has to exist before the double click. The signal carries the raw name; encoding
        // happens later, when the address is built.
        QSignalSpy asked(&ScoutAppsConnMgr::signals_hub(), &EventHub::_on_open_app_web_page);
        double_click(s, hostile);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0][0].toString(), CatalogueFixture::HOSTILE_APP);
        QCOMPARE(app_tabs().size(), 1);
        AppBrowserTab* tab = app_tabs().first();
        const QUrl url(tab->web_url);
        // Compared in encoded form, since decoding would hide the difference: "/" became %2F, "?"
        // became %3F and "#" became %23, while the dots stay. Unencoded, "../x?y#z" would have
        // given a path that climbs out of /apps/, a query "y" and a fragment.
        QCOMPARE(url.path(QUrl::FullyEncoded), QStringLiteral("/apps/..%2Fx%3Fy%23z/"));
        QVERIFY(!url.hasQuery());
        QVERIFY(!url.hasFragment());
        QSignalSpy loaded(tab->browser_view, &BrowserView::page_loaded);
        // wait() needs an emission that comes after it starts, and it runs the event loop in which
        // the page loads.
        QVERIFY(loaded.wait(WAIT_MSEC));
        // Asks the engine where it ended up, because a browser resolves ".." segments itself;
        // "..%2Fx" is not one, so the path survives.
        QCOMPARE(BrowserViewProbe::web_view(*tab->browser_view)->url().path(QUrl::FullyEncoded),
                 QStringLiteral("/apps/..%2Fx%3Fy%23z/"));
    }

    void names_that_cannot_be_a_segment_are_refused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dots") << "..";
    }
    void names_that_cannot_be_a_segment_are_refused() {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError,
                                 ScoutAppsConnMgr::app_page_url(name, QStringLiteral("http://h/")));
    }

    // Cookies are kept by host, not port: a page on 127.0.0.2 must get none of the region's.
    void another_host_gets_no_region_cookie() {
        qvn_test::CookieRecordingServer other;
        QVERIFY(other.start());
        Source s = source(Explore2Mode::LOAD);
        const QModelIndex dashboard =
            child_named(s.model(), open_prefix(s), QStringLiteral("dashboard"));
        double_click(s, dashboard);
        // The region's page must be open and signed in first; without a session there would be no
        // cookie to send to the other host.
        QTRY_COMPARE_WITH_TIMEOUT(
            BrowserViewProbe::web_view(*app_tabs().first()->browser_view)->title(),
            QStringLiteral("App dashboard"), WAIT_MSEC);
        // The source stays the same: the base is read when an app is opened, so the next double
        // click goes to the other server.
        set_base(other.base_url());
        double_click(s, dashboard);
        AppBrowserTab* tab = app_tabs().last();
        // base_url() already ends in "/", unlike the region's host_url().
        QCOMPARE(tab->web_url, other.base_url() + QStringLiteral("apps/dashboard/"));
        // Once the title is there, the server has answered, so its recorded requests and cookies
        // can be read.
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab->browser_view)->title(),
                                  QStringLiteral("Other"), WAIT_MSEC);
        set_base(region_fixture_.host_url() + QStringLiteral("/"));
        // Without at least one request, the loop over the cookies could pass with nothing to look
        // at.
        QVERIFY(other.requests >= 1);
        for (const QString& cookie : other.cookies)
            QVERIFY2(!cookie.contains(QStringLiteral("qvn_console_session")), qPrintable(cookie));
    }

    // One address for the whole system: no setting moves it, a core.conf entry of the name it
    // was once read from included.
    void app_pages_live_at_the_systems_one_address() {
        // Takes the tests' own base away, so that app_hosting_base_url() gives the system's
        // address.
        set_base(QString());
        quorvancore::CoreConf& conf = quorvancore::core_conf_glbl();
        conf._save_value(QStringLiteral("cloud"), QStringLiteral("app_hosting_base_url"),
                         QStringLiteral("http://elsewhere.example/"));
        const QString page = ScoutAppsConnMgr::app_page_url(
            QStringLiteral("dashboard"), ScoutAppsConnMgr::app_hosting_base_url());
        // The entry and the base are both put back before the checks, because a failed check
        // returns at once and would leave them to the later tests.
        conf.remove_value(QStringLiteral("cloud"), QStringLiteral("app_hosting_base_url"));
        set_base(region_fixture_.host_url() + QStringLiteral("/"));
        QCOMPARE(page,
                 quorvancore::CoreDef::APP_HOSTING_BASE_URL() + QStringLiteral("apps/dashboard/"));
        QVERIFY(page.startsWith(QStringLiteral("https://")));
    }

    void a_region_of_this_computer_is_refused_clearly() {
        QWidget holder;
        auto conn =
            std::make_shared<quorvancore::AppsConnection>(quorvancore::DefinedConnectionInit{
                .name = QStringLiteral("Apps"),
                .region = quorvancore::CloudRegions::get_local_region()});
        // Caught by hand because the message is compared as well as the type.
        try {
            ScoutConnMgr::make<ScoutAppsConnMgr>(
                conn, std::make_shared<const Explore2Task>(Explore2Mode::LOAD), &holder);
            // Reached only if make() did not throw.
            QFAIL("the source was made");
        } catch (const quorvancore::AssertionError& e) {
            QCOMPARE(e.text, QStringLiteral("The app catalogue needs a Kubernetes region"));
        }
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file.
QVN_TEST_MAIN(TestScoutApps)
#include "test_scout_apps.moc"
