// SPDX-License-Identifier: GPL-3.0-or-later
// The region's web services as explorer sources, over a real region: each opens signed in with
// the console session, the workflows page searches exactly for the user's name, Reload returns
// to the start address, and a page on another loopback host gets none of the region's cookies.
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#include "support/browser_view_probe.h"
#include "support/catalogue_fixture.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include "browser/browser_view.h"
#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "scout/scout_conn_mgr_factory.h"
#include "scout/scout_web_page.h"
#include "sdk/sources/defined_conn.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <functional>

using namespace quorvan;
using namespace quorvan::scout;
using qvn_test::CatalogueFixture;
using qvn_test::RegionFixture;

namespace {

// Upper bound for each polled wait. The QTRY macros return as soon as their condition holds, so a
// large value costs time only when a case fails.
constexpr int WAIT_MSEC = 30000;
const QString LOGIN_TITLE = QStringLiteral("Log in to the Quorvan AI region");

using ConnMaker =
    std::function<DefinedConnectionPtr(const quorvancore::K8sRegionPtr&, const QString& host_url)>;

// The path is captured by value, so a maker kept in a data row does not depend on the caller's
// string. It is appended to the host address as it stands and must bring its own leading slash.
template <class Kind> ConnMaker service(QString path) {
    return [path](const quorvancore::K8sRegionPtr& region, const QString& host_url) {
        return std::make_shared<Kind>(
            quorvancore::DefinedConnectionInit{.name = QStringLiteral("Service"), .region = region},
            host_url + path);
    };
}

} // namespace

// Lets a maker travel through a QVariant, which addColumn and QFETCH need. The macro has to stand
// at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(ConnMaker)

class TestScoutWebPage : public QObject {
    Q_OBJECT

    RegionFixture region_fixture_;
    // Signed in once by initTestCase and shared by the cases. Console sessions are looked up by
    // region, so one case's session would reach the next if init() did not clear the store.
    quorvancore::K8sRegionPtr region_;

    // Members are destroyed in reverse order: the manager goes first, while the holder that
    // parents its widget still exists. Keep the holder declared before it.
    struct Page {
        std::unique_ptr<QWidget> holder = std::make_unique<QWidget>();
        std::unique_ptr<ScoutConnMgr> mgr;
        // The cast is unchecked, so a Page may only be opened on a connection for which the
        // factory makes a web page manager.
        ScoutWebPageConnMgr* web() const { return static_cast<ScoutWebPageConnMgr*>(mgr.get()); }
        BrowserView* view() const { return web()->browser_page()->browser_view; }
        QString title() const { return BrowserViewProbe::web_view(*view())->title(); }
    };

    // Returns without waiting for the page to load, so callers poll title() before they look at
    // what is shown.
    Page open(const DefinedConnectionPtr& conn) {
        Page p;
        p.holder->resize(900, 600);
        (new QVBoxLayout(p.holder.get()))->setContentsMargins(0, 0, 0, 0);
        p.mgr = ScoutConnMgrFactory::create(
            conn, p.holder.get(), std::make_shared<const Explore2Task>(Explore2Mode::LOAD), {});
        p.holder->layout()->addWidget(p.mgr->conn_widget);
        p.mgr->conn_widget->show();
        p.mgr->on_display();
        // Shown last: the earlier show() on the connection widget takes visible effect only once
        // its parent is shown, by which time the layout is complete.
        p.holder->show();
        return p;
    }

private slots:
    void initTestCase() {
        icons_glbl().reset_icons();
        QVERIFY(region_fixture_.start());
        QVERIFY(CatalogueFixture::seed(region_fixture_));
        // This user's name is "a&b #c+d". Its characters all have a meaning of their own in an
        // address, which is what the search cases below rely on.
        region_ = CatalogueFixture::login(region_fixture_, CatalogueFixture::ODD_EMAIL,
                                          CatalogueFixture::ODD_USERNAME);
    }

    // Qt Test runs this before each case and each data row, so every row has to sign in afresh.
    void init() { BrowserViewProbe::clear_session_store(); }

    void cleanupTestCase() { region_fixture_.stop(); }

    void each_service_opens_signed_in_data() {
        QTest::addColumn<ConnMaker>("make");
        QTest::addColumn<QString>("title");
        QTest::newRow("workflows")
            << service<quorvancore::WorkflowsConnection>(QStringLiteral("/workflows/wf-main"))
            << "Workflows";
        QTest::newRow("experiments")
            << service<quorvancore::ExperimentConnection>(QStringLiteral("/experiments/exp-main/"))
            << "Experiments";
        QTest::newRow("observability")
            << service<quorvancore::ObservabilityConnection>(QStringLiteral("/observability"))
            << "Workers";
    }
    void each_service_opens_signed_in() {
        QFETCH(ConnMaker, make);
        QFETCH(QString, title);
        // Created before the page is opened, so that it also catches what is logged during
        // sign-in.
        qvn_test::LogCapture log;
        Page p = open(make(region_, region_fixture_.host_url()));
        QCOMPARE(p.mgr->scout_tree_type, ScoutTree::GENERIC_WEB_PAGE);
        QVERIFY(p.mgr->can_open_in_browser());
        // The page holds the browser alone: no OK/Cancel, preview or navigation.
        QVERIFY(!p.mgr->conn_widget->action_buttons_widget);
        QVERIFY(!p.mgr->conn_widget->navigation_widget);
        // The label is found by its object name and read before any wait, while it still has its
        // first text.
        QCOMPARE(
            p.mgr->conn_widget->findChild<QLabel*>(QStringLiteral("browser_loading_label"))->text(),
            QStringLiteral("Loading..."));
        QTRY_COMPARE_WITH_TIMEOUT(p.title(), title, WAIT_MSEC);
        // A title can arrive before loading has ended, so the end is awaited separately before the
        // log is read.
        QTRY_VERIFY_WITH_TIMEOUT(!BrowserViewProbe::is_loading(*p.view()), WAIT_MSEC);
        // The cookie is named in the log, its value never.
        const QString text = log.text();
        // A log entry ending in ": qvn_console_session" passes, while a name=value pair such as
        // "qvn_console_session=abc" fails the second check.
        QVERIFY(text.contains(QStringLiteral(": qvn_console_session")));
        QVERIFY(!text.contains(QStringLiteral("qvn_console_session=")));
    }

    // The console's session is asked for as the page is opened, once per region: it is kept
    // before the opening returns, and the next page of the region is signed in with it.
    void the_console_session_is_asked_for_as_the_page_opens() {
        const auto make =
            service<quorvancore::WorkflowsConnection>(QStringLiteral("/workflows/wf-main"));
        auto& store = BrowserViewProbe::console_session_store_static();
        // Holds only because init() has just emptied the store. Without this check, a session left
        // from an earlier case could pass for one asked for here.
        QVERIFY(!store.get_console_session(*region_));
        Page first = open(make(region_, region_fixture_.host_url()));
        // Checked once, without polling: a session that arrived only after open() returned must
        // fail the case.
        const auto kept = store.get_console_session(*region_);
        QVERIFY(kept);
        QVERIFY(kept->session_dict.contains(QStringLiteral("qvn_console_session")));
        Page second = open(make(region_, region_fixture_.host_url()));
        QCOMPARE(store.get_console_session(*region_)->session_dict, kept->session_dict);
        QTRY_COMPARE_WITH_TIMEOUT(second.title(), QStringLiteral("Workflows"), WAIT_MSEC);
    }

    void the_workflows_page_searches_exactly_for_the_user() {
        Page p = open(service<quorvancore::WorkflowsConnection>(
            QStringLiteral("/workflows/wf-main"))(region_, region_fixture_.host_url()));
        // In the name, "&" becomes %26, the blank %20, "#" %23 and "+" %2B. Left bare, "&" would
        // end the parameter and "#" would start a fragment.
        QCOMPARE(p.web()->start_url,
                 region_fixture_.host_url() +
                     QStringLiteral("/workflows/wf-main/home?search=a%26b%20%23c%2Bd"));
        QTRY_COMPARE_WITH_TIMEOUT(p.title(), QStringLiteral("Workflows"), WAIT_MSEC);
        const QUrl shown = BrowserViewProbe::web_view(*p.view())->url();
        QCOMPARE(shown.path(), QStringLiteral("/workflows/wf-main/home"));
        // Compares the address the view ended on, after any redirects, decoded back to the plain
        // name. This shows that the name survived the sign-in round trip unchanged.
        QCOMPARE(QUrlQuery(shown).queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded),
                 CatalogueFixture::ODD_USERNAME);
        QVERIFY(!shown.hasFragment());
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            p.holder->update();
            // A fixed wait, as there is no condition to poll: the web engine draws in a process of
            // its own and needs time to repaint in the new scheme.
            QTest::qWait(200);
            qvn_test::screenshot(p.holder.get(),
                                 dark ? QStringLiteral("scout_web_page_workflows_dark")
                                      : QStringLiteral("scout_web_page_workflows_light"));
        }
    }

    void reload_returns_to_the_start_address() {
        Page p = open(service<quorvancore::WorkflowsConnection>(
            QStringLiteral("/workflows/wf-main/"))(region_, region_fixture_.host_url()));
        QTRY_COMPARE_WITH_TIMEOUT(p.title(), QStringLiteral("Workflows"), WAIT_MSEC);
        // Loads through the web view itself, so the page moves away while the manager's start
        // address stays as it was.
        BrowserViewProbe::web_view(*p.view())->load(
            QUrl(region_fixture_.host_url() + QStringLiteral("/observability")));
        // This wait must come before the refresh. Otherwise the title of the first page, still
        // showing, could satisfy the "Workflows" check that follows.
        QTRY_COMPARE_WITH_TIMEOUT(p.title(), QStringLiteral("Workers"), WAIT_MSEC);
        // Reloading the current address would stay on "Workers", so the return to "Workflows"
        // shows that the start address was loaded instead.
        p.mgr->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(p.title(), QStringLiteral("Workflows"), WAIT_MSEC);
        QCOMPARE(BrowserViewProbe::web_view(*p.view())->url().path(),
                 QStringLiteral("/workflows/wf-main/home"));
    }

    // Cookies are kept by host, not port: the region's are set for 127.0.0.1 only.
    void a_page_on_another_host_gets_no_cookie() {
        qvn_test::CookieRecordingServer other;
        QVERIFY(other.start());
        // The connection belongs to the signed-in region and only its address points elsewhere, so
        // a session cookie does exist that could be sent wrongly.
        auto conn = std::make_shared<quorvancore::ObservabilityConnection>(
            quorvancore::DefinedConnectionInit{.name = QStringLiteral("Elsewhere"),
                                               .region = region_},
            other.base_url() + QStringLiteral("dash"));
        Page p = open(conn);
        QTRY_COMPARE_WITH_TIMEOUT(p.title(), QStringLiteral("Other"), WAIT_MSEC);
        // Also guards the next check, as first() must not be called on an empty list.
        QVERIFY(other.requests >= 1);
        // The first request is already the login address. Its "next" is the whole target,
        // percent-encoded, with the closing slash that "dash" lacked.
        QCOMPARE(other.paths.first(),
                 QStringLiteral("/login/generic_oauth?next=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(other.base_url() + "dash/")));
        for (const QString& cookie : other.cookies)
            QVERIFY2(!cookie.contains(QStringLiteral("qvn_console_session")), qPrintable(cookie));
    }

    void the_start_address_by_service_data() {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("start");
        const int airflow = quorvancore::ExternalServiceType::AIRFLOW;
        const QString search = QStringLiteral("home?search=a%26b%20%23c%2Bd");
        // For workflows, a slash is added only where it is missing, then the search: "/wf" and
        // "/wf/" give the same start, and an empty address gives "/home?search=...".
        QTest::newRow("workflows") << airflow << "http://127.0.0.1:9/wf"
                                   << "http://127.0.0.1:9/wf/" + search;
        QTest::newRow("workflows, slash") << airflow << "http://127.0.0.1:9/wf/"
                                          << "http://127.0.0.1:9/wf/" + search;
        QTest::newRow("workflows, empty") << airflow << ""
                                          << "/" + search;
        // The other services get the closing slash alone and no search, so an empty address
        // becomes "/".
        QTest::newRow("experiments")
            << int(quorvancore::ExternalServiceType::MLFLOW) << "http://127.0.0.1:9/exp"
            << "http://127.0.0.1:9/exp/";
        QTest::newRow("observability, empty")
            << int(quorvancore::ExternalServiceType::GRAFANA) << ""
            << "/";
    }
    void the_start_address_by_service() {
        QFETCH(int, service);
        QFETCH(QString, url);
        QFETCH(QString, start);
        QWidget holder;
        // The connection is a workflows one in every row, even for MLFLOW and GRAFANA: the start
        // address must follow the service argument, not the connection's class.
        auto mgr = ScoutConnMgr::make<ScoutWebPageConnMgr>(
            std::make_shared<quorvancore::WorkflowsConnection>(
                quorvancore::DefinedConnectionInit{.name = QStringLiteral("x"), .region = region_},
                url),
            url, std::make_shared<const Explore2Task>(Explore2Mode::LOAD), &holder, CloudNodePtr(),
            region_,
            quorvancore::ExternalServiceType(quorvancore::ExternalServiceType::Value(service)));
        // The address as given is kept unchanged beside the derived start address.
        QCOMPARE(mgr->url, url);
        QCOMPARE(mgr->start_url, start);
        QCOMPARE(mgr->scout_tree_type, ScoutTree::GENERIC_WEB_PAGE);
    }

    void the_login_address_by_service_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("login");
        const int airflow = quorvancore::ExternalServiceType::AIRFLOW;
        const int grafana = quorvancore::ExternalServiceType::GRAFANA;
        // An address with nothing beyond its root gets no "next". The port stays, and the service
        // picks the last part of the login path.
        QTest::newRow("root only") << "http://h:81/" << airflow << "http://h:81/login/quorvan_ai";
        QTest::newRow("grafana root") << "http://h/" << grafana << "http://h/login/generic_oauth";
        // The target is encoded a second time, so its %26 becomes %2526. Decoding "next" once then
        // gives back "search=a%26b" rather than a bare "&" that would split the query.
        QTest::newRow("path") << "http://h/wf/home?search=a%26b" << airflow
                              << "http://h/login/quorvan_ai?next=http%3A%2F%2Fh%2Fwf%2Fhome%3F"
                                 "search%3Da%2526b";
        // The path is only "/", yet the fragment counts as a place to return to. Its "#" is sent
        // as %23, or it would become the login address's own fragment.
        QTest::newRow("fragment")
            << "https://h/#/models" << airflow
            << "https://h/login/quorvan_ai?next=https%3A%2F%2Fh%2F%23%2Fmodels";
    }
    void the_login_address_by_service() {
        QFETCH(QString, url);
        QFETCH(int, service);
        QFETCH(QString, login);
        QCOMPARE(
            BrowserViewProbe::login_url(url, quorvancore::ExternalServiceType(
                                                 quorvancore::ExternalServiceType::Value(service))),
            login);
    }

    void a_region_of_this_computer_is_refused_clearly() {
        QWidget holder;
        try {
            // The connection carries no region here. The local region passed as its own argument
            // is what has to be refused, while the manager is being made.
            ScoutConnMgr::make<ScoutWebPageConnMgr>(
                std::make_shared<quorvancore::ExperimentConnection>(
                    quorvancore::DefinedConnectionInit{.name = QStringLiteral("x")},
                    QStringLiteral("http://h/")),
                QStringLiteral("http://h/"),
                std::make_shared<const Explore2Task>(Explore2Mode::LOAD), &holder, CloudNodePtr(),
                quorvancore::CloudRegions::get_local_region(),
                quorvancore::ExternalServiceType(quorvancore::ExternalServiceType::MLFLOW));
            // Reached only if nothing was thrown. Without it, a manager made for the local region
            // would let the case pass silently.
            QFAIL("the source was made");
        } catch (const quorvancore::AssertionError& e) {
            QCOMPARE(e.text, ScoutWebPageConnMgr::NOT_K8S_MSG);
        }
    }
};

// The cases are found as private slots through the class's meta-object. As the class is declared
// in a source file, its moc output has to be included after it.
QVN_TEST_MAIN(TestScoutWebPage)
#include "test_scout_web_page.moc"
