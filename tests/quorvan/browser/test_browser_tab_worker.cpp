// SPDX-License-Identifier: GPL-3.0-or-later
// Browser tabs over a real region and a real worker on loopback, in a headless main window: the
// worker's notebook through its tunnel with its token, Copy URL masked while the clipboard gets
// it whole, the tracking page that takes only the worker's token, the failures of each service
// over the cluster flags, the code editor's sign-in on a password form (once, never on another
// origin), the plot page of a loaded worksheet after its wait, a region page that arrives signed
// in and an app page with the console's cookie; screenshots of the notebook and plot tabs.
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#include "support/browser_view_probe.h"
#include "support/closed_port.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/scheme_scope.h"
#include "support/scout_file_fixture.h"
#include "support/screenshot.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"

#include "quorvan/browser/test_browser_tab_support.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin/main_frame.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/core/remote_io.h"
#include "sdk/net/tcp_tunnel.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include <QApplication>
#include <QClipboard>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace quorvan;
using browser_test::PageServer;
using browser_test::Reply;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

// Upper limit in milliseconds for one wait, not for a whole test. The QTRY macros poll and go on
// as soon as their condition holds, so the full 90 seconds is spent only when a check is about to
// fail.
constexpr int WAIT_MSEC = 90000;

// A worker that answers nothing: its address refuses every connection.
quorvancore::CloudNodePtr unreachable_worker(bool distributed, bool auto_distributed,
                                             bool coordinator) {
    // The three flags live in different places: the coordinator flag in the descriptor itself,
    // `distributed` in the instance type and `auto_distributed` in the additional parameters. With
    // all three false the node is a plain single worker, which is what the tests use when they
    // only need a tunnel that fails.
    quorvancore::CloudNodeDesc desc{.instance_id = QStringLiteral("gone-1"),
                                    .name = QStringLiteral("Gone-1"),
                                    .port = qvn_test::closed_loopback_port(),
                                    .is_coordinator = coordinator};
    desc.instance_type_def.distributed = distributed;
    desc.additional_params.set_distributed_conf_dict(
        {{QStringLiteral("auto_distributed"), auto_distributed}});
    return std::make_shared<quorvancore::CloudNode>(desc);
}

// A job whose tunnel is up at `port` with `options`, for a tab whose real job went nowhere.
class UpTunnel : public CreateTunnelForExtSvcThread {
public:
    UpTunnel(QObject* parent, const QString& svc, quorvancore::CloudNodePtr node, int port,
             QVariantMap options)
        : CreateTunnelForExtSvcThread(parent, svc, std::move(node)), port_(port),
          up_options_(std::move(options)) {}

protected:
    // Replaces the base job's work, so no connection is attempted and the result is a success with
    // the given port and options. A test starts the job, waits until it is finished and only then
    // hands it to finish_tunnel, so that the tab reads a complete result.
    void _run() override { set_result(true, port_, up_options_); }

private:
    int port_;
    QVariantMap up_options_;
};

// Texts of the message boxes met so far, oldest first. Other dialogs that the closer saw are
// skipped, so the size of this list counts message boxes only.
QStringList box_texts(const ModalCloser& boxes) {
    QStringList out;
    for (const auto& s : boxes.seen)
        if (s.is_message_box)
            out << s.text;
    return out;
}

} // namespace

// One window, one worker and one region serve all the tests, so each test deletes the tabs it
// leaves open before the next one runs. Qt Test calls the private slots by name: initTestCase
// first, cleanupTestCase last, and a slot ending in _data supplies the rows for the slot named
// like it without that ending.
class TestBrowserTabWorker : public QObject {
    Q_OBJECT

    RegionFixture region_fixture_;
    QList<quorvancore::K8sConfigPtr> configs_;
    qvn_test::RegionDesktop made_;
    quorvancore::CloudNodePtr worker_;
    // Declared after the region and worker members, so it would also be destroyed before them,
    // since members go in reverse order. cleanupTestCase normally empties it earlier.
    std::unique_ptr<MainWin> win_;

    // Dereferences the window, so it may be used only after initTestCase has made it and before
    // cleanupTestCase resets it.
    TabKeeper& keeper() { return *win_->tab_keeper(); }

    // Incremented before use, so the first tab made here gets id 501. Tabs opened through the
    // event hub do not take their ids from this counter.
    int next_id_ = 500;

    // Opens the tab first and then gives it to the keeper, which owns it from there on. The raw
    // pointer is taken before the move and is only borrowed: it must not be used once the keeper
    // has deleted the tab, which some service tabs bring about themselves when they fail.
    template <class Kind> Kind* add(std::unique_ptr<Kind> tab) {
        Kind* raw = tab.get();
        raw->open();
        keeper().add_tab(std::unique_ptr<Tab>(std::move(tab)));
        return raw;
    }
    // The suffix is extra text for the end of the page's address; the tracking test passes
    // "#/models" and finds it again as the fragment of the tab's local_url. Other callers leave it
    // empty.
    ExtSvcNodeTab* service_tab(const QString& svc, quorvancore::CloudNodePtr node,
                               const QString& suffix = {}) {
        return add(Tab::create<ExtSvcNodeTab>(++next_id_, QStringLiteral("W-1 ") + svc, svc,
                                              std::move(node), suffix, QString(), 0));
    }
    // Finds the popup action by the command's name and gives nullptr when the tab has no such
    // command. Callers trigger the result without a check, so they must ask only for commands that
    // the service's menu offers.
    static QAction* popup(Tab& tab, TabCommand command) {
        for (const TabActionPtr& a : TabProbe::tab_action_list(tab))
            if (a->name == command.name())
                return a->popup_action;
        return nullptr;
    }

private slots:
    void initTestCase() {
        // The set-up reports failure as text and success as an empty string, so the text itself
        // becomes the failure message. When this check fails, Qt Test runs none of the test
        // functions.
        const QString failed = qvn_test::set_up_region_desktop(region_fixture_, configs_, made_);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        worker_ = made_.worker();
        // The plot test opens this file as a worksheet under the same relative path,
        // /data/sales.csv, seen from the worker's home. Renaming it here means changing the path
        // there too.
        qvn_test::make_file(qvn_test::worker_home(region_fixture_, worker_) +
                                QStringLiteral("/data/sales.csv"),
                            "region,amount\nnorth,10\nsouth,32\neast,7\nwest,21\nnorth,14\n");
        win_ = qvn_test::explore_main_win();
        // Checked once here because later tests call find_tunnel through this pointer without
        // testing it.
        QVERIFY(app_status_glbl().tcp_tunnel_manager);
    }
    void cleanupTestCase() {
        // The window is missing when initTestCase stopped before making it. Otherwise the short
        // wait lets queued events run while the window still exists, and the window goes before
        // the region that its tabs talk to is forgotten.
        if (win_) {
            QTest::qWait(100);
            win_.reset();
        }
        qvn_test::forget_desktop_region();
    }

    void the_notebook_opens_at_its_tunnel_with_its_token() {
        ModalCloser boxes;
        ExtSvcNodeTab* tab = service_tab(QStringLiteral("jupyter_lab"), worker_);
        QCOMPARE(tab->local_url, QStringLiteral("http://127.0.0.1:{port}/tree/?token={token}"));
        QCOMPARE(tab->page_name(), QStringLiteral("Jupyter Lab"));
        // The token appearing is the sign that the tunnel job has delivered its result. Looking up
        // the tunnel or reading the token before this could find neither.
        QTRY_VERIFY_WITH_TIMEOUT(tab->auth_token.has_value(), WAIT_MSEC);
        const std::optional<int> port = app_status_glbl().tcp_tunnel_manager->find_tunnel(
            worker_->instance_id(), QStringLiteral("jupyter_lab"));
        QVERIFY(port);
        QCOMPARE(
            tab->local_url,
            QStringLiteral("http://127.0.0.1:%1/tree/?token=%2").arg(*port).arg(*tab->auth_token));
        QVERIFY(!tab->auth_token->isEmpty());
        // The notebook let the token in: its home page, not its login form.
        QTRY_VERIFY_WITH_TIMEOUT(
            BrowserViewProbe::web_view(*tab->browser_view)->title().contains(QLatin1String("Home")),
            WAIT_MSEC);
        // The title can change while the page is still loading, so the address is read only after
        // the view has stopped being busy.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->browser_view->is_busy(), WAIT_MSEC);
        QCOMPARE(box_texts(boxes), QStringList());

        // The whole list is compared, so order counts too. Unlike the tracking page, the notebook
        // has no Back or Forward but has Copy URL.
        QCOMPARE(browser_test::action_texts(*tab->get_tab_name_right_click_actions().second),
                 (QStringList{"Reload", "Open in browser", "Copy URL"}));
        popup(*tab, ExtSvcNodeTab::COPY_URL)->trigger();
        const QString copied = QApplication::clipboard()->text();
        QVERIFY2(copied.contains(QLatin1String("token=")),
                 qPrintable(copied + QLatin1Char('|') + box_texts(boxes).join('|')));
        // The copied address is built from what the view shows now, which need not equal local_url
        // after the notebook has redirected. The expected text follows the same rule: "&token="
        // when the shown address already has a query, "?token=" when it has none.
        const QString shown =
            BrowserViewProbe::web_view(*tab->browser_view)->url().toString(QUrl::EncodeSpaces);
        QCOMPARE(copied, shown +
                             (shown.indexOf(QLatin1Char('?')) > 0 ? QStringLiteral("&token=")
                                                                  : QStringLiteral("?token=")) +
                             *tab->auth_token);
        QCOMPARE(QUrl(copied).port(), *port);
        // Comparing with a list of one proves that copying raised exactly one box. The clipboard
        // holds the full address while the box holds its masked form, and the next check makes
        // sure the real token is nowhere in that box.
        QCOMPARE(box_texts(boxes), QStringList{QStringLiteral("URL copied to clipboard.\n\n") +
                                               mask_token_in_url(copied)});
        QVERIFY(!box_texts(boxes).constFirst().contains(*tab->auth_token));

        // The screenshots below take the whole window, so this tab has to be the one in front. The
        // cast is there because QCOMPARE needs both sides to have the same type.
        QCOMPARE(keeper().get_current_tab(), static_cast<Tab*>(tab));
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            // Runs the event loop for a moment so that the window and the web page can repaint in
            // the new colours before the picture is taken.
            QTest::qWait(300);
            QVERIFY(
                qvn_test::screenshot(win_.get(), dark ? QStringLiteral("browser_notebook_dark")
                                                      : QStringLiteral("browser_notebook_light")));
        }
        // A second tab of the same worker and service reuses the tunnel.
        ExtSvcNodeTab* again = service_tab(QStringLiteral("jupyter_lab"), worker_);
        QTRY_VERIFY_WITH_TIMEOUT(again->auth_token.has_value(), WAIT_MSEC);
        // An equal port is the proof of reuse: a second tunnel would have to listen on another
        // port while the first one is still up.
        QCOMPARE(QUrl(again->local_url).port(), *port);
        QTRY_VERIFY_WITH_TIMEOUT(!again->browser_view->is_busy(), WAIT_MSEC);
        keeper().delete_tab(again);

        keeper().delete_tab(tab);
    }

    void the_tracking_page_takes_only_the_worker_token() {
        ModalCloser boxes;
        browser_test::RecordingOpener opener;
        ExtSvcNodeTab* tab =
            service_tab(QStringLiteral("mlflow"), worker_, QStringLiteral("#/models"));
        // Waits for either outcome, a requested address or a message box. A failed tunnel
        // therefore ends the wait at once, and the check after it reports the box's text instead
        // of a bare timeout.
        QTRY_VERIFY2_WITH_TIMEOUT(!BrowserViewProbe::requested_url(*tab->browser_view).isEmpty() ||
                                      !box_texts(boxes).isEmpty(),
                                  qPrintable(box_texts(boxes).join('|')), WAIT_MSEC);
        QVERIFY2(box_texts(boxes).isEmpty(), qPrintable(box_texts(boxes).join('|')));
        // For this service the tab keeps no auth_token and its view has a request interceptor,
        // whereas the notebook tab carries its token in the address.
        QVERIFY(BrowserViewProbe::interceptor(*tab->browser_view));
        QVERIFY(!tab->auth_token);
        // QUrl gives the fragment without its leading #, so the suffix "#/models" is read back as
        // "/models".
        QCOMPARE(QUrl(tab->local_url).fragment(), QStringLiteral("/models"));
        const std::optional<int> port = app_status_glbl().tcp_tunnel_manager->find_tunnel(
            worker_->instance_id(), QStringLiteral("mlflow"));
        QVERIFY(port);
        // The same page without the token, and with another worker's, is refused.
        const QUrl page(QStringLiteral("http://127.0.0.1:%1/").arg(*port));
        // These requests go straight to the tunnel's port, past the web view, so their status
        // codes show what the far end accepts by itself: 401 with no token, 401 with a made-up one
        // and 200 with the worker's own.
        QCOMPARE(quorvancore::HttpJsonClient(10000).get(page).status, 401);
        QCOMPARE(quorvancore::HttpJsonClient(10000).get(page, QStringLiteral("x.y.z")).status, 401);
        QCOMPARE(
            quorvancore::HttpJsonClient(10000).get(page, worker_->get_jwt_access_token()).status,
            200);
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab->browser_view)->title(),
                                  QStringLiteral("Experiments"), WAIT_MSEC);
        // The title shows before the load ends; Open in browser reads the loaded page.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->browser_view->is_busy(), WAIT_MSEC);
        // No box may be open before the command is triggered, so the single box found after it
        // must come from Open in browser.
        QCOMPARE(box_texts(boxes), QStringList());
        // Not for the system web browser.
        popup(*tab, BrowserTab::OPEN_IN_BROWSER)->trigger();
        QCOMPARE(box_texts(boxes), QStringList{ExtSvcNodeTab::UNSUPPORTED_MSG});
        // The opener stands in for the system browser as long as it lives, so an empty list shows
        // that the address was not handed out in spite of the command.
        QVERIFY(opener.opened().isEmpty());
        QCOMPARE(browser_test::action_texts(*tab->get_tab_name_right_click_actions().second),
                 (QStringList{"Back", "Forward", "Reload", "Open in browser"}));
        keeper().delete_tab(tab);
    }

    // When `reachable` is true the row uses the shared worker and its other flags are not read;
    // they shape the node only in unreachable rows. `closes` tells whether the tab is expected to
    // ask for its own closing after the box.
    void failures_per_service_data() {
        QTest::addColumn<QString>("svc");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("distributed");
        QTest::addColumn<bool>("auto_distributed");
        QTest::addColumn<bool>("coordinator");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("closes");
        // Shared by three rows: the plain worker, the auto-distributed one and the coordinator.
        // Only a distributed worker that is neither auto-distributed nor the coordinator gets the
        // other Spark text.
        const QString spark_load = QStringLiteral(
            "Spark UI is not active.\n\nPlease load some data using the Spark engine and try "
            "again.");
        QTest::newRow("spark on the worker")
            << "sparkui" << true << false << false << false << spark_load << true;
        QTest::newRow("spark, distributed, not the coordinator")
            << "sparkui" << false << true << false << false
            << "Spark UI is not active.\n\nThis worker is not the coordinator (primary) worker of "
               "the Spark cluster."
            << true;
        // Differs from the row above only in auto_distributed, which is enough to change the
        // message: being a non-coordinator no longer matters, and the user is asked to load data.
        QTest::newRow("spark, auto-distributed")
            << "sparkui" << false << true << true << false << spark_load << true;
        QTest::newRow("spark, the coordinator")
            << "sparkui" << false << true << false << true << spark_load << true;
        QTest::newRow("dask on the worker")
            << "daskui" << true << false << false << false
            << "Dask UI is not active.\n\nThis worker is not part of a distributed Dask cluster."
            << true;
        QTest::newRow("dask, distributed, not the coordinator")
            << "daskui" << false << true << false << false
            << "Dask UI is not active.\n\nThis worker is not the coordinator (primary) worker of "
               "the Dask cluster."
            << true;
        QTest::newRow("dask, the coordinator")
            << "daskui" << false << true << false << true
            << "Dask UI is not active.\n\nHave you started a Dask cluster?" << true;
        QTest::newRow("genai app on the worker")
            << "streamlit" << true << false << false << false
            << "GenAI test app is not running.\n\nPlease make sure you have started the test "
               "application using Jupyter or VS Code and try again."
            << true;
        // The reason is the worker's own, and the box is the error box a failed job gets.
        QTest::newRow("code editor on the worker")
            << "vscode" << true << false << false << false
            << "An error occurred:\n\nCould not connect to Worker and display the page.\n\n"
               "vscode is not available on this Worker"
            << false;
        // The text stops where the reason starts, because the reason for a refused connection is
        // not fixed. That is why the test compares only the beginning for this service.
        QTest::newRow("tracking, worker unreachable")
            << "mlflow" << false << false << false << false
            << "An error occurred:\n\nCould not connect to Worker and display the page.\n\n"
            << false;
    }
    void failures_per_service() {
        QFETCH(QString, svc);
        QFETCH(bool, reachable);
        QFETCH(bool, distributed);
        QFETCH(bool, auto_distributed);
        QFETCH(bool, coordinator);
        QFETCH(QString, text);
        QFETCH(bool, closes);
        qvn_test::LogCapture log;
        ModalCloser boxes;
        // The spy and the log capture are set up before the tab is opened, so a close request or
        // an error line that comes early is still counted.
        QSignalSpy closing(app_status_glbl().signals_.get(), &EventHub::_on_close_tab);
        ExtSvcNodeTab* tab = service_tab(
            svc,
            reachable ? worker_ : unreachable_worker(distributed, auto_distributed, coordinator));
        QTRY_COMPARE_WITH_TIMEOUT(box_texts(boxes).size(), 1, WAIT_MSEC);
        const QString said = box_texts(boxes).constFirst();
        if (svc == QLatin1String("mlflow"))
            QVERIFY2(said.startsWith(text), qPrintable(said));
        else
            QVERIFY2(said.contains(text), qPrintable(said));
        QVERIFY(!said.contains(QLatin1String("Success")));
        // A tab that stays open failed to connect: logged as an error; the others only inform.
        const QStringList errors = log.text()
                                       .split(QLatin1Char('\n'))
                                       .filter(QRegularExpression(QStringLiteral(
                                           " ERROR \\[\\w+\\] Could not connect to Worker and "
                                           "display the page\\.")));
        // The filter keeps whole log lines of level ERROR that carry the connection message. A
        // closing tab must leave none of them, one that stays must leave exactly one.
        QCOMPARE(errors.size(), closes ? 0 : 1);
        QTest::qWait(100); // a close request is queued behind the box
        QCOMPARE(closing.size(), closes ? 1 : 0);
        const int id = tab->tab_id;
        if (closes) {
            QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<ExtSvcNodeTab*>(keeper().get_tab(id)),
                                     WAIT_MSEC);
        } else {
            QCOMPARE(keeper().get_tab(tab->tab_id), static_cast<Tab*>(tab));
            // The tab that stays open has never asked its view for a page, so a failed tunnel does
            // not lead to a request for an unfilled address.
            QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view), QString());
            keeper().delete_tab(tab);
        }
    }

    void commands_per_service_data() {
        QTest::addColumn<QString>("svc");
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("notebook") << "jupyter_lab"
                                  << QStringList{"Reload", "Open in browser", "Copy URL"};
        QTest::newRow("code editor")
            << "vscode" << QStringList{"Reload", "Open in browser", "Copy Password"};
        QTest::newRow("dask") << "daskui"
                              << QStringList{"Back", "Forward", "Reload", "Open in browser"};
    }
    void commands_per_service() {
        QFETCH(QString, svc);
        QFETCH(QStringList, menu);
        ModalCloser boxes;
        // Through the keeper, so that its menus leave the window with it.
        ExtSvcNodeTab* tab = service_tab(svc, unreachable_worker(false, false, false));
        // Kept now because the dask tab closes itself when its job fails, and the pointer must not
        // be used after that. The end of the test looks the tab up by this id instead.
        const int id = tab->tab_id;
        // Checked straight after opening, before the tunnel job's box has been awaited: the menu
        // depends on the service, not on whether the connection succeeds.
        QCOMPARE(browser_test::action_texts(*tab->get_tab_name_right_click_actions().second), menu);
        // The tunnel cannot be had: nothing to copy.
        QTRY_COMPARE_WITH_TIMEOUT(box_texts(boxes).size(), 1, WAIT_MSEC);
        // Drops the box of the failed tunnel, so that the comparisons below see only what the copy
        // command raises. The marker text put on the clipboard next must survive, which shows that
        // a refused copy leaves the clipboard alone.
        boxes.seen.clear();
        QApplication::clipboard()->setText(QStringLiteral("unchanged"));
        if (svc == QLatin1String("jupyter_lab")) {
            popup(*tab, ExtSvcNodeTab::COPY_URL)->trigger();
            QCOMPARE(box_texts(boxes),
                     QStringList{"Service is not ready. Please try again later."});
        } else if (svc == QLatin1String("vscode")) {
            popup(*tab, ExtSvcNodeTab::COPY_PASSWORD)->trigger();
            QCOMPARE(box_texts(boxes),
                     QStringList{"Service is not ready (no password located yet). Please try "
                                 "again later."});
        }
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("unchanged"));
        // The dask tab has closed itself by now.
        if (Tab* left = qobject_cast<ExtSvcNodeTab*>(keeper().get_tab(id)))
            keeper().delete_tab(left);
    }

    // The notebook's address outside the tab is the page shown with the token query added,
    // also when the page shown already carries one.
    void the_notebook_address_outside_gets_the_token_added() {
        PageServer notebook([](const QString&, int) { return PageServer::titled("Home"); });
        quorvancore::CloudNodeDesc desc{.instance_id = QStringLiteral("gone-2"),
                                        .name = QStringLiteral("Gone-2"),
                                        .region = worker_->region(),
                                        .port = qvn_test::closed_loopback_port()};
        ModalCloser boxes;
        ExtSvcNodeTab* tab = service_tab(QStringLiteral("jupyter_lab"),
                                         std::make_shared<quorvancore::CloudNode>(desc));
        QTRY_COMPARE_WITH_TIMEOUT(box_texts(boxes).size(), 1, WAIT_MSEC);
        UpTunnel up(win_.get(), QStringLiteral("jupyter_lab"), tab->node,
                    QUrl(notebook.url()).port(), {{QStringLiteral("token"), QStringLiteral("t7")}});
        up.start();
        QTRY_VERIFY_WITH_TIMEOUT(up.isFinished(), WAIT_MSEC);
        // Called directly rather than through the job's own signal, so the tab has handled the
        // result by the time this returns and local_url can be compared on the next lines.
        BrowserTabProbe::finish_tunnel(*tab, up);
        const QString shown = notebook.url(QStringLiteral("/tree/?token=t7"));
        QCOMPARE(tab->local_url, shown);
        QTRY_VERIFY_WITH_TIMEOUT(!tab->browser_view->is_busy(), WAIT_MSEC);
        QCOMPARE(BrowserViewProbe::web_view(*tab->browser_view)->url().toString(), shown);
        popup(*tab, ExtSvcNodeTab::COPY_URL)->trigger();
        // The token is added without looking for an existing one: the shown address ends in
        // /tree/?token=t7, so the copy ends in /tree/?token=t7&token=t7.
        QCOMPARE(QApplication::clipboard()->text(), shown + QStringLiteral("&token=t7"));
        keeper().delete_tab(tab);
    }

    void the_sign_in_fills_the_form_once_on_its_own_origin_data() {
        QTest::addColumn<bool>("redirected");
        QTest::newRow("the tunnel's own page") << false;
        QTest::newRow("a page on another origin") << true;
    }
    void the_sign_in_fills_the_form_once_on_its_own_origin() {
        QFETCH(bool, redirected);
        // Holds characters that could end a script string or a script element too early: both
        // quotes, a backslash, a line break, a closing script tag and U+2028. If they were not
        // escaped, the sign-in script would not parse and the form would never be sent.
        const QString password = QStringLiteral("p'a\"ss\\w\nord</script>\u2028");
        // The path alone decides the answer: /login gives the "Signed in" page and every other
        // path gives the form. The server does not look at the method or the password, so the
        // tests count requests for /login as sign-ins.
        const auto form = [](const QString& path, int) -> Reply {
            if (path == QLatin1String("/login"))
                return PageServer::titled("Signed in");
            return PageServer::titled(
                "Sign in", "<form method=\"post\" action=\"/login\"><input type=\"password\" "
                           "name=\"password\"><input type=\"submit\" value=\"Go\"></form>");
        };
        PageServer other(form);
        PageServer tunnel([&](const QString& path, int earlier) -> Reply {
            if (redirected)
                return {.status = 302, .headers = {{"Location", other.url().toUtf8()}}};
            return form(path, earlier);
        });
        // Declines the question about copying the password that the redirected row is expected to
        // raise.
        ModalCloser boxes(ModalCloser::answer(QMessageBox::No));
        ExtSvcNodeTab* tab =
            service_tab(QStringLiteral("vscode"), unreachable_worker(false, false, false));
        // The tab's own job went nowhere; the tunnel is then taken as up at the form's server.
        QTRY_COMPARE_WITH_TIMEOUT(box_texts(boxes).size(), 1, WAIT_MSEC);
        UpTunnel up(win_.get(), QStringLiteral("vscode"), tab->node, QUrl(tunnel.url()).port(),
                    {{QStringLiteral("token"), password}});
        up.start();
        QTRY_VERIFY_WITH_TIMEOUT(up.isFinished(), WAIT_MSEC);
        BrowserTabProbe::finish_tunnel(*tab, up);
        QCOMPARE(tab->auth_token, std::optional<QString>(password));
        QTRY_VERIFY_WITH_TIMEOUT(tab->first_time_load_completed, WAIT_MSEC);
        // Holds in both rows, also where no form was filled. The flag therefore means that the one
        // automatic attempt is used up, not that a sign-in took place.
        QVERIFY(tab->auto_logged_in_vs_code);
        if (redirected) {
            // The first box is the failure of the tab's own job, the second the offer to copy the
            // password, made when the page shown is not on the tunnel's origin.
            QTRY_COMPARE_WITH_TIMEOUT(box_texts(boxes).size(), 2, WAIT_MSEC);
            QCOMPARE(box_texts(boxes).last(),
                     QStringLiteral("Would you like to copy VS Code password to the clipboard?"));
            // There is no event to wait for when nothing should happen. The pause gives a script
            // that wrongly ran time to submit the form before the title and the request count are
            // checked.
            QTest::qWait(500);
            QCOMPARE(BrowserViewProbe::web_view(*tab->browser_view)->title(),
                     QStringLiteral("Sign in"));
            QVERIFY(other.count(QStringLiteral("/login")) == 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab->browser_view)->title(),
                                      QStringLiteral("Signed in"), WAIT_MSEC);
            QCOMPARE(tunnel.count(QStringLiteral("/login")), 1);
            // A later load of the form does not sign in again.
            BrowserViewProbe::web_view(*tab->browser_view)->setUrl(QUrl(tunnel.url()));
            QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab->browser_view)->title(),
                                      QStringLiteral("Sign in"), WAIT_MSEC);
            QTest::qWait(500);
            // Still one after the form was loaded a second time, so the form was left for the
            // user. The box count below also shows that no password question came up on the
            // tunnel's own origin.
            QCOMPARE(tunnel.count(QStringLiteral("/login")), 1);
            QCOMPARE(box_texts(boxes).size(), 1);
        }
        keeper().delete_tab(tab);
    }

    // The script carries the password as a string literal whatever it holds.
    void the_sign_in_script_keeps_the_password_intact() {
        QWebEnginePage page;
        // A field drops line breaks itself, so the password has none here.
        const QString password = QStringLiteral("p'a\"ss\\word</script>\u2028'); alert(1); ('");
        const QString script = BrowserTabProbe::login_script(password);
        bool loaded = false;
        // Connected before setHtml, because loading is asynchronous and the signal could otherwise
        // be missed. The script needs the finished document, since it looks for the password field
        // in it.
        connect(&page, &QWebEnginePage::loadFinished, this, [&](bool) { loaded = true; });
        page.setHtml(QStringLiteral("<form><input type=\"password\" name=\"password\"></form>"));
        QTRY_VERIFY_WITH_TIMEOUT(loaded, WAIT_MSEC);
        page.runJavaScript(script);
        QVariant value;
        bool done = false;
        // The value comes back later through the callback, which writes to locals by reference.
        // The wait on `done` keeps the function from reading `value` too early.
        page.runJavaScript(QStringLiteral("document.querySelector('input').value"),
                           [&](const QVariant& v) {
                               value = v;
                               done = true;
                           });
        QTRY_VERIFY_WITH_TIMEOUT(done, WAIT_MSEC);
        QCOMPARE(value.toString(), password);
    }

    void plot_addresses_data() {
        // Only 443 gives https; 8443 stays on http although it resembles a TLS port. The port is
        // written out even where it is the scheme's default.
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("url");
        QTest::newRow("443") << 443 << "https://10.1.2.3:443/wn/i-7/plot/?token=t1";
        QTest::newRow("80") << 80 << "http://10.1.2.3:80/wn/i-7/plot/?token=t1";
        QTest::newRow("8443") << 8443 << "http://10.1.2.3:8443/wn/i-7/plot/?token=t1";
    }
    void plot_addresses() {
        QFETCH(int, port);
        QFETCH(QString, url);
        const quorvancore::CloudNode node(
            quorvancore::CloudNodeDesc{.instance_id = QStringLiteral("i-7"),
                                       .host = QStringLiteral("10.1.2.3"),
                                       .port = port});
        // The port only chooses the scheme; the host part is the worker's own address.
        QCOMPARE(PlotTab::plot_url(node, QStringLiteral("t1")),
                 url.replace(QStringLiteral("10.1.2.3:%1").arg(port), node.dns_address()));
    }

    void the_plot_page_after_its_wait() {
        ModalCloser boxes;
        // Opened once, before the plot tabs, and kept through both colour schemes, while each pass
        // opens and deletes a plot tab of its own.
        WorksheetPage* sheet = qvn_test::open_worksheet_page(
            keeper(),
            {.conn_conf = std::make_shared<quorvancore::WorkerFileConnConf>(
                 quorvancore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/sales.csv")),
             .tab_name = QStringLiteral("sales"),
             .node = worker_});
        QVERIFY(sheet);
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            // Goes through the event hub as the application does, so the new tab is found as the
            // keeper's current one. The cast also checks that it is a plot tab.
            app_status_glbl().signals_->on_open_plot(worker_);
            auto* plot = qobject_cast<PlotTab*>(keeper().get_current_tab());
            QVERIFY(plot);
            QCOMPARE(TabProbe::tool_tip(*plot),
                     worker_->name() + QStringLiteral(" interactive plot"));
            QCOMPARE(plot->browser_view->loading_label()->text(),
                     QStringLiteral(".. Loading Quorvan AI Plot .."));
            // Until the job has brought a token there is no address to load, and the view shows
            // its loading label. The address is requested only after that, which is why the checks
            // below wait first for the token and then for the request.
            QVERIFY(!plot->_get_url());
            QTRY_VERIFY_WITH_TIMEOUT(plot->plot_token.has_value(), WAIT_MSEC);
            const QString url = PlotTab::plot_url(*worker_, *plot->plot_token);
            QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::requested_url(*plot->browser_view), url,
                                      WAIT_MSEC);
            QTRY_VERIFY_WITH_TIMEOUT(!plot->browser_view->is_busy(), WAIT_MSEC);
            QVERIFY(!plot->wait_until_html_ok);
            QCOMPARE(browser_test::action_texts(*plot->get_tab_name_right_click_actions().second),
                     (QStringList{"Back", "Forward", "Reload", "Open in browser", "Copy URL"}));
            popup(*plot, PlotTab::COPY_URL)->trigger();
            // The token goes after the address shown, which holds it already.
            const QString copied = url + QStringLiteral("&token=") + *plot->plot_token;
            QCOMPARE(QApplication::clipboard()->text(), copied);
            // Boxes pile up over both passes of the loop, so the latest one is compared and not
            // the whole list.
            QCOMPARE(box_texts(boxes).last(),
                     QStringLiteral("URL copied to clipboard.\n\n") + mask_token_in_url(copied));
            QTest::qWait(500);
            QVERIFY(qvn_test::screenshot(win_.get(), dark ? QStringLiteral("browser_plot_dark")
                                                          : QStringLiteral("browser_plot_light")));
            keeper().delete_tab(plot);
        }
        keeper().delete_tab(sheet);
    }

    void a_failed_plot_job_shows_its_box_and_the_tab_stays() {
        ModalCloser boxes;
        PlotTab* plot = add(Tab::create<PlotTab>(++next_id_, QStringLiteral("Gone plot"),
                                                 unreachable_worker(false, false, false)));
        QTRY_COMPARE_WITH_TIMEOUT(box_texts(boxes).size(), 1, WAIT_MSEC);
        QVERIFY2(box_texts(boxes).constFirst().contains(QLatin1String("Could not open plot")),
                 qPrintable(box_texts(boxes).constFirst()));
        QVERIFY(!plot->plot_token);
        // No page was ever requested, so the view stays in its loading state after the failure.
        // Waiting here for it to become idle would run into the timeout.
        QVERIFY(plot->browser_view->is_busy());
        QApplication::clipboard()->setText(QStringLiteral("unchanged"));
        popup(*plot, PlotTab::COPY_URL)->trigger();
        QCOMPARE(box_texts(boxes).last(),
                 QStringLiteral("Service is not ready. Please try again later."));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("unchanged"));
        keeper().delete_tab(plot);
    }

    void a_plot_tab_closed_before_its_job_shows_nothing() {
        auto plot = Tab::create<PlotTab>(++next_id_, QStringLiteral("Closed plot"), worker_);
        plot->delete_();
        // This tab never goes to the keeper, which would otherwise take its actions out of the
        // window, so the test does that by hand. The tab object itself lives until the end of the
        // function.
        TabProbe::remove_actions(*plot);
        // A fixed wait, because the expected result is that nothing happens: a late job result
        // must neither set the token nor make the view request a page.
        QTest::qWait(3000);
        QVERIFY(!plot->plot_token);
        QCOMPARE(BrowserViewProbe::requested_url(*plot->browser_view), QString());
    }

    void a_region_page_arrives_signed_in() {
        ModalCloser boxes;
        const QString host = region_fixture_.host_url();
        app_status_glbl().signals_->on_open_ext_svc_web_page(
            QStringLiteral("grafana"), QStringLiteral("Observability"),
            {.k8s_region = made_.login, .service_url = host + QStringLiteral("/observability")});
        auto* tab = qobject_cast<ExtSvcTab*>(keeper().get_current_tab());
        QVERIFY(tab);
        // A region's page is not bound to a worker, so the plain service tab is expected and not
        // the one that builds a tunnel.
        QVERIFY(!qobject_cast<ExtSvcNodeTab*>(tab));
        // The address was passed without a final slash; the tab adds it.
        QCOMPARE(tab->web_url, host + QStringLiteral("/observability/"));
        // requested_url is what the tab asked for, the web view's url is where it ended up. The
        // tab asks for the login address with the target after next=, and the redirects must end
        // on the observability page itself without a login form.
        QTRY_VERIFY_WITH_TIMEOUT(
            BrowserViewProbe::requested_url(*tab->browser_view)
                .startsWith(host + QStringLiteral("/login/generic_oauth?next=")),
            WAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab->browser_view)->title(),
                                  QStringLiteral("Workers"), WAIT_MSEC);
        QCOMPARE(BrowserViewProbe::web_view(*tab->browser_view)->url().toString(),
                 host + QStringLiteral("/observability/"));
        QCOMPARE(box_texts(boxes), QStringList());
        keeper().delete_tab(tab);
    }

    void an_app_page_loads_its_own_address_with_the_cookie() {
        ModalCloser boxes;
        const QString url = region_fixture_.host_url() + QStringLiteral("/apps/dashboard/");
        app_status_glbl().signals_->on_open_app_web_page(QStringLiteral("dashboard"), url,
                                                         made_.login);
        auto* tab = qobject_cast<AppBrowserTab*>(keeper().get_current_tab());
        QVERIFY(tab);
        // In contrast to the region page, the tab asks for the app's address directly, and the
        // page shown at the end still has that same address: there is no detour through a login
        // page.
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::requested_url(*tab->browser_view), url,
                                  WAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab->browser_view)->title(),
                                  QStringLiteral("App dashboard"), WAIT_MSEC);
        QCOMPARE(BrowserViewProbe::web_view(*tab->browser_view)->url().toString(), url);
        QCOMPARE(box_texts(boxes), QStringList());
        keeper().delete_tab(tab);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this .cpp file;
// without it the class's meta-object code would be missing at link time.
QVN_TEST_MAIN(TestBrowserTabWorker)
#include "test_browser_tab_worker.moc"
