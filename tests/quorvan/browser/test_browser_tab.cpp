// SPDX-License-Identifier: GPL-3.0-or-later
// The browser tab in a headless main window against loopback servers of the test's own: opening
// with and without an address and with the web engine off, delays (a tab deleted before its
// delay included), the one readiness wait, the page commands and the caption menu, Open in
// browser while loading and after navigating, downloads offered for opening; the readiness job
// as a table; the service tabs' naming and addresses; the help and tutorial pages.
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#include "support/browser_view_probe.h"
#include "support/closed_port.h"
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"

#include "quorvan/browser/test_browser_tab_support.h"
#include "quorvan/tabs/tab_test_util.h"

#include "feedback/icon_store.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin/main_frame.h"
#include "platform/shared.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/net/tcp_tunnel.h"
#include "tabs/tab_keeper.h"

#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace quorvan;
using browser_test::PageServer;
using browser_test::Reply;
using qvn_test::ModalCloser;

namespace {

// An upper bound and not a pause: the waits end as soon as their condition holds. It has to stay
// above the longest readiness limit used below, 10 seconds.
constexpr int WAIT_MSEC = 30000;

// The engine off for one case, on again afterwards.
struct EngineOff {
    EngineOff() { set_browser_enabled(false); }
    // The switch is global. Restoring it in the destructor also covers a failed check, which
    // returns from the test function early.
    ~EngineOff() { set_browser_enabled(true); }
};

} // namespace

namespace {

// Page A shown, then the view itself goes to B (a query with a space).
void navigate_from_a_to_b(BrowserTab& tab, const PageServer& pages) {
    // A failed check in here returns from this helper only, so callers look at
    // QTest::currentTestFailed() afterwards. Waiting for A first makes sure the move to B starts
    // from a page that was shown.
    QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab.browser_view)->title(),
                              QStringLiteral("A"), WAIT_MSEC);
    BrowserViewProbe::web_view(*tab.browser_view)
        ->setUrl(QUrl(pages.url(QStringLiteral("/b?q=a b"))));
    QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab.browser_view)->title(),
                              QStringLiteral("B"), WAIT_MSEC);
}

} // namespace

// One main window serves all cases. Tabs come about in two ways: built directly with make, then
// ended with delete_(), or opened through the event hub, then owned by the window's keeper and
// removed through it.
class TestBrowserTab : public QObject {
    Q_OBJECT

    std::unique_ptr<tabs_test::Window> window_;
    // The keeper of the shared window, for the cases that open tabs through the event hub.
    TabKeeper& keeper() { return *window_->win->tab_keeper(); }

    // The test owns the tab and the helper does not hand it to the keeper. The object outlives
    // delete_(), which lets cases inspect its view after the deletion.
    template <class Kind, class... Args> std::unique_ptr<Kind> make(Args&&... args) {
        return Tab::create<Kind>(std::forward<Args>(args)...);
    }

private slots:
    void initTestCase() { window_ = std::make_unique<tabs_test::Window>(); }
    void cleanupTestCase() {
        // Lets queued events and deferred deletions run while the window still exists.
        QTest::qWait(50);
        window_.reset();
    }

    // The value of each parameter named exactly token is replaced, up to the next & or #. The
    // other rows show what must stay as it is.
    void masked_addresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("masked");
        QTest::newRow("only parameter") << "http://h/plot/?token=abc"
                                        << "http://h/plot/?token=*****";
        QTest::newRow("after another") << "http://h/?a=1&token=abc&b=2"
                                       << "http://h/?a=1&token=*****&b=2";
        QTest::newRow("twice") << "http://h/?token=a&token=b"
                               << "http://h/?token=*****&token=*****";
        QTest::newRow("before a fragment") << "http://h/?token=abc#/x"
                                           << "http://h/?token=*****#/x";
        // The name has to match from the ? or & on, so the ending of mytoken does not count.
        QTest::newRow("another name ending in token") << "http://h/?mytoken=abc"
                                                      << "http://h/?mytoken=abc";
        // The same text in the path is no parameter and is kept.
        QTest::newRow("no query") << "http://h/token=abc"
                                  << "http://h/token=abc";
    }
    void masked_addresses() {
        QFETCH(QString, url);
        QFETCH(QString, masked);
        QCOMPARE(mask_token_in_url(url), masked);
    }

    // ---------------------------------------------------------------- readiness job

    void readiness_data() {
        // The bounds on tries stand for a pace of about one a second, with room for slow machines.
        // Where the answers decide the count, both bounds are equal.
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("min_tries");
        QTest::addColumn<int>("max_tries");
        // A limit of 0 or less leaves no time for even one request, and the wait fails with no try
        // made.
        QTest::newRow("limit 0") << "refusing" << 0 << false << 0 << 0;
        QTest::newRow("negative limit") << "refusing" << -3 << false << 0 << 0;
        QTest::newRow("404 to the deadline") << "404" << 3 << false << 2 << 4;
        // The first two requests get 500 and the third 200, so exactly three tries are needed.
        QTest::newRow("500 then 200") << "500 then 200" << 10 << true << 3 << 3;
        // Following the redirect belongs to the same try, hence one and not two.
        QTest::newRow("redirect to 200") << "redirect" << 10 << true << 1 << 1;
        // The status alone decides; a page without content is ready as well.
        QTest::newRow("200 with an empty body") << "empty" << 10 << true << 1 << 1;
        QTest::newRow("refusal, about ten tries") << "refusing" << 10 << false << 8 << 11;
    }
    // Runs the job against one kind of server per row and checks its outcome, its number of tries
    // and what it logs.
    void readiness() {
        QFETCH(QString, server);
        QFETCH(int, limit);
        QFETCH(bool, ok);
        QFETCH(int, min_tries);
        QFETCH(int, max_tries);
        // The second argument counts the earlier requests, so a reply can change from one try to
        // the next.
        PageServer pages([server](const QString& path, int earlier) -> Reply {
            if (server == QLatin1String("404"))
                return {.status = 404};
            if (server == QLatin1String("500 then 200"))
                return earlier < 2 ? Reply{.status = 500} : PageServer::titled("Up");
            // Only /start redirects. The request for /landed falls through to the ordinary page
            // below, which ends the chain.
            if (server == QLatin1String("redirect") && path.startsWith(QLatin1String("/start")))
                return {.status = 302, .headers = {{"Location", "/landed"}}};
            return {.body = server == QLatin1String("empty") ? QByteArray() : "<p>up</p>"};
        });
        // For the refusing rows the address points to a port where nothing listens, and the page
        // server goes unused. Both addresses carry a token so that the masking can be checked.
        const QString url = server == QLatin1String("refusing")
                                ? QStringLiteral("http://127.0.0.1:%1/plot/?token=s3cret")
                                      .arg(qvn_test::closed_loopback_port())
                                : pages.url(QStringLiteral("/start?token=s3cret"));
        // Made before the job, so that it catches the job's messages from the start.
        qvn_test::LogCapture log;
        // The last argument is the limit in seconds. The options travel with the job and are read
        // back from it below.
        WaitForHtmlOKThread job(window_->win.get(), url, {.called_from_open = true}, limit);
        job.start();
        // The server answers on this thread: its loop keeps running meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(job.isFinished(), WAIT_MSEC);
        QCOMPARE(job.ok(), ok);
        QVERIFY2(job.tries() >= min_tries && job.tries() <= max_tries,
                 qPrintable(QString::number(job.tries())));
        // The job keeps the address unmasked, since the page is opened with it later; masking is
        // for messages alone.
        QCOMPARE(job.url, url);
        QVERIFY(job.called_from_open);
        // Shows that the redirect was really followed and not just taken as an answer.
        if (server == QLatin1String("redirect"))
            QCOMPARE(pages.count(QStringLiteral("/landed")), 1);
        const QStringList warnings = log.messages(QStringLiteral("WARNING"));
        // A page that became ready leaves no warning, even after failed tries such as the two 500
        // replies.
        if (ok) {
            QVERIFY(job.success());
            QVERIFY(warnings.isEmpty());
            return;
        }
        // From here on the wait failed. The result and the log name the address with its token
        // masked.
        const QString masked = mask_token_in_url(url);
        QVERIFY(!job.success());
        QCOMPARE(job.op_result().msg, QStringLiteral("Could not connect to ") + masked);
        // The whole list is compared, so a second warning would fail as well. The limit appears as
        // given, so the negative row reads "Waited for -3 seconds".
        QCOMPARE(warnings, QStringList{QStringLiteral("Waited for %1 seconds and %2 still did not "
                                                      "respond html ok")
                                           .arg(limit)
                                           .arg(masked)});
        // Looks through the whole captured log and not just the warnings.
        QVERIFY(!log.text().contains(QLatin1String("s3cret")));
    }

    // Asked to stop, the wait still runs to its deadline and ends as any failed wait.
    void readiness_runs_to_its_deadline_when_asked_to_stop() {
        // Each request gets 404, so the job can end only at its limit of 3 seconds.
        PageServer pages([](const QString&, int) { return Reply{.status = 404}; });
        qvn_test::LogCapture log;
        const QString url = pages.url(QStringLiteral("/never"));
        WaitForHtmlOKThread job(window_->win.get(), url, {}, 3);
        job.start();
        // The first request has to be in before the stop is asked for, so that it falls into the
        // middle of the wait.
        QTRY_VERIFY_WITH_TIMEOUT(pages.count(QStringLiteral("/never")) >= 1, WAIT_MSEC);
        job.request_interruption();
        QTRY_VERIFY_WITH_TIMEOUT(job.isFinished(), WAIT_MSEC);
        QVERIFY(!job.ok());
        // A second try shows that the job went on after the stop was asked for. The one already
        // counted might have come before it.
        QVERIFY2(job.tries() >= 2, qPrintable(QString::number(job.tries())));
        QCOMPARE(job.op_result().msg, QStringLiteral("Could not connect to ") + url);
        QCOMPARE(log.messages(QStringLiteral("WARNING")),
                 QStringList{QStringLiteral("Waited for 3 seconds and %1 still did not respond "
                                            "html ok")
                                 .arg(url)});
    }

    // ---------------------------------------------------------------- opening

    void opening_data() {
        // Without an address open() succeeds in both engine states, as there is nothing to show.
        // With the engine off, an address makes it return false and goes to the desktop's browser.
        QTest::addColumn<bool>("engine");
        QTest::addColumn<bool>("address");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no address") << true << false << true << false;
        QTest::newRow("an address") << true << true << true << true;
        QTest::newRow("engine off, no address") << false << false << true << false;
        QTest::newRow("engine off, an address") << false << true << false << false;
    }
    // Checks one row from both sides: what the view was asked for and what was handed to the
    // outside browser.
    void opening() {
        QFETCH(bool, engine);
        QFETCH(bool, address);
        QFETCH(bool, opened);
        QFETCH(bool, shown);
        PageServer pages([](const QString&, int) { return PageServer::titled("Page one"); });
        // Records the addresses handed to the outside browser, so the checks can compare them.
        browser_test::RecordingOpener opener;
        // Optional because only some rows switch the engine off. It has to happen before the tab
        // is built, and being declared earlier it is also undone after the tab is gone.
        std::optional<EngineOff> off;
        if (!engine)
            off.emplace();
        const QString url = address ? pages.url(QStringLiteral("/one")) : QString();
        // Closes message boxes that would otherwise block the test, and keeps them in seen for the
        // checks.
        ModalCloser boxes;
        auto tab = make<BrowserTab>(91, QStringLiteral("Page"), url);
        QSignalSpy removed(app_status_glbl().signals_.get(), &EventHub::_on_remove_tab);
        QCOMPARE(tab->open(), opened);
        // When nothing is shown, the view must not have been asked for any address.
        QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view), shown ? url : QString());
        if (engine) {
            QCOMPARE(tab->browser_view->loading_label()->text(), QStringLiteral("Loading.."));
            QCOMPARE(TabProbe::tab_action_list(*tab).size(), size_t(5));
        } else {
            // No commands and no caption entries without the engine.
            QVERIFY(TabProbe::tab_action_list(*tab).empty());
            QVERIFY(tab->get_tab_name_right_click_actions().second->isEmpty());
        }
        // The address may reach the opener after open() has returned, hence the wait.
        if (!engine && address)
            QTRY_COMPARE_WITH_TIMEOUT(opener.opened(), QStringList{url}, WAIT_MSEC);
        if (shown)
            QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab->browser_view)->title(),
                                      QStringLiteral("Page one"), WAIT_MSEC);
        if (engine || !address)
            QVERIFY(opener.opened().isEmpty());
        QVERIFY(boxes.seen.isEmpty()); // the path through open() shows nothing
        // open() reports the missing page by returning false, so the tab does not ask for its own
        // removal on top.
        QCOMPARE(removed.size(), 0);
        tab->delete_();
    }

    // A kind that displays later without the engine hands the page over and asks to go,
    // unless the display came from open().
    void a_later_display_without_engine_asks_for_removal_data() {
        QTest::addColumn<bool>("called_from_open");
        QTest::newRow("from a kind") << false;
        QTest::newRow("from open") << true;
    }
    void a_later_display_without_engine_asks_for_removal() {
        // Covers a tab that opens empty and gets its address later, while the engine is off.
        QFETCH(bool, called_from_open);
        browser_test::RecordingOpener opener;
        EngineOff off;
        ModalCloser boxes;
        auto tab = make<BrowserTab>(92, QStringLiteral("Later"), QString());
        // Succeeds although the engine is off, because there is no address yet.
        QVERIFY(tab->open());
        // Watches the hub's signal by which a tab asks to be removed.
        QSignalSpy removed(app_status_glbl().signals_.get(), &EventHub::_on_remove_tab);
        // Nothing needs to listen at this address: it is recorded by the opener and not loaded.
        tab->display_web_page(QStringLiteral("http://127.0.0.1:9/later"),
                              {.called_from_open = called_from_open});
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened(), QStringList{"http://127.0.0.1:9/later"},
                                  WAIT_MSEC);
        // Exactly one box in both rows; only the request for removal depends on where the display
        // came from.
        QCOMPARE(boxes.titles().size(), 1);
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Opening web page in your browser"));
        QCOMPARE(removed.size(), called_from_open ? 0 : 1);
        // The signal's first argument is the id the tab was built with.
        if (!called_from_open)
            QCOMPARE(removed[0][0].toInt(), 92);
        tab->delete_();
    }

    // ---------------------------------------------------------------- delays

    void delays_data() {
        // Zero and negative delays must behave alike: the page is asked for at once and no timer
        // is made.
        QTest::addColumn<int>("delay");
        QTest::newRow("none") << 0;
        QTest::newRow("negative") << -1;
        QTest::newRow("three seconds") << 3;
    }
    // Displays a page with the token flag set and checks that a delay postpones the display
    // without losing the flag.
    void delays() {
        QFETCH(int, delay);
        PageServer pages([](const QString&, int) { return PageServer::titled("Delayed"); });
        auto node = std::make_shared<quorvancore::CloudNode>(
            quorvancore::CloudNodeDesc{.instance_id = QStringLiteral("w9"), .port = 1});
        qvn_test::LogCapture log;
        auto tab = make<BrowserTab>(93, QStringLiteral("Delayed"), QString(), node,
                                    quorvancore::K8sRegionPtr(), QString(), delay);
        const QString url = pages.url(QStringLiteral("/delayed"));
        // Called directly and not through open(), so that the token flag can be given.
        tab->display_web_page(url, {.inject_jwt_auth_token = true});
        if (delay <= 0) {
            QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view), url);
            QVERIFY(!BrowserTabProbe::delay_timer(*tab));
        } else {
            // During the delay neither the address nor the interceptor has reached the view.
            QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view), QString());
            QVERIFY(!BrowserViewProbe::interceptor(*tab->browser_view));
            QTimer* timer = BrowserTabProbe::delay_timer(*tab);
            QVERIFY(timer);
            QVERIFY(timer->isSingleShot());
            // The delay is given in seconds and the timer counts milliseconds, so 3 becomes 3000.
            QCOMPARE(timer->interval(), 3000);
            QVERIFY2(log.messages(QStringLiteral("DEBUG"))
                         .contains(QStringLiteral("Delaying to open web page 3 seconds")),
                     qPrintable(log.text().right(3000)));
            QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::requested_url(*tab->browser_view), url,
                                      WAIT_MSEC);
        }
        // The same token flag as a display at once.
        QVERIFY(BrowserViewProbe::interceptor(*tab->browser_view));
        // The interceptor is bound to the page asked for, which shows that flag and address
        // arrived together.
        QCOMPARE(BrowserViewProbe::interceptor(*tab->browser_view)->page_url, QUrl(url));
        tab->delete_();
    }

    // Deletes a tab whose timer is still running; the timer must not reach the view any more.
    void a_tab_deleted_before_its_delay_stays_quiet() {
        PageServer pages([](const QString&, int) { return PageServer::titled("Never"); });
        auto tab = make<BrowserTab>(94, QStringLiteral("Gone"), pages.url(QStringLiteral("/x")),
                                    quorvancore::CloudNodePtr(), quorvancore::K8sRegionPtr(),
                                    QString(), 1);
        QVERIFY(tab->open());
        // Without a running timer the checks at the end would pass for the wrong reason.
        QVERIFY(BrowserTabProbe::delay_timer(*tab));
        tab->delete_();
        // Past the delay: the released view is not asked for the page.
        QTest::qWait(1500);
        // The view can still be read, as the test holds the tab until the end of the case.
        QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view), QString());
        // The server's own count confirms that no request went out by another way.
        QCOMPARE(pages.count(QStringLiteral("/x")), 0);
    }

    // ---------------------------------------------------------------- readiness wait of a tab

    void one_wait_then_the_page() {
        // /slow is refused twice before it answers, while /other is ready from the first request.
        // That keeps the job busy while the second display takes place.
        PageServer pages([](const QString& path, int earlier) -> Reply {
            if (path == QLatin1String("/slow") && earlier < 2)
                return {.status = 404};
            return PageServer::titled(path == QLatin1String("/slow") ? "Slow" : "Other");
        });
        auto tab = make<BrowserTab>(95, QStringLiteral("Waits"), QString(),
                                    quorvancore::CloudNodePtr(), quorvancore::K8sRegionPtr(),
                                    QString(), 0, BrowserTabOptions{.wait_until_html_ok = true});
        // Opening without an address starts no wait; the option is still unused when the first
        // display comes.
        QVERIFY(tab->open());
        tab->display_web_page(pages.url(QStringLiteral("/slow")));
        // The display returned at once and left a job behind that asks for the page in the
        // background.
        WaitForHtmlOKThread* job = BrowserTabProbe::wait_job(*tab);
        QVERIFY(job);
        // The option is cleared when the job starts, so a tab waits once and later displays skip
        // the wait.
        QVERIFY(!tab->wait_until_html_ok);
        QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view), QString());
        // A display while the job runs goes straight to the view and starts no second job.
        tab->display_web_page(pages.url(QStringLiteral("/other")));
        QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view),
                 pages.url(QStringLiteral("/other")));
        // The same job as before: the second display neither replaced nor stopped it.
        QCOMPARE(BrowserTabProbe::wait_job(*tab), job);
        // When the job ends it shows the address it waited for, which takes the place of /other.
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::requested_url(*tab->browser_view),
                                  pages.url(QStringLiteral("/slow")), WAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab->browser_view)->title(),
                                  QStringLiteral("Slow"), WAIT_MSEC);
        QCOMPARE(pages.count(QStringLiteral("/slow")), 4); // three tries, then the view
        tab->delete_();
    }

    void a_tab_deleted_while_waiting_shows_nothing() {
        auto tab = make<BrowserTab>(96, QStringLiteral("Waits"), QString(),
                                    quorvancore::CloudNodePtr(), quorvancore::K8sRegionPtr(),
                                    QString(), 0, BrowserTabOptions{.wait_until_html_ok = true});
        // A port without a listener keeps the job trying, so it is sure to be at work when the tab
        // is deleted.
        tab->display_web_page(
            QStringLiteral("http://127.0.0.1:%1/").arg(qvn_test::closed_loopback_port()));
        // A guarded pointer, because the job may be deleted once it has ended; it then turns null,
        // which the wait below accepts as finished.
        QPointer<WaitForHtmlOKThread> job = BrowserTabProbe::wait_job(*tab);
        QVERIFY(job);
        tab->delete_();
        // The job runs on to its end; its handler no longer reaches the deleted tab.
        QTRY_VERIFY_WITH_TIMEOUT(!job || job->isFinished(), WAIT_MSEC);
        // Time for a queued handler of the ended job to run, if one were still connected.
        QTest::qWait(100);
        QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view), QString());
    }

    // ---------------------------------------------------------------- commands and menus

    void page_commands_and_caption_menu() {
        PageServer pages([](const QString&, int) { return PageServer::titled("Menus"); });
        // Opened through the event hub as the program does, so the keeper owns the tab and makes
        // it current. The menus checked below depend on that.
        app_status_glbl().signals_->on_open_web_page(QStringLiteral("Menus"),
                                                     pages.url(QStringLiteral("/m")));
        auto* tab = qobject_cast<BrowserTab*>(keeper().get_current_tab());
        QVERIFY(tab);
        // The pair holds names and actions; a browser tab leaves the names empty and fills only
        // the actions.
        const auto [names, actions] = tab->get_tab_name_right_click_actions();
        QVERIFY(!names);
        // The order counts: other cases take Open in browser as the last action.
        QCOMPARE(browser_test::action_texts(*actions),
                 (QStringList{"Back", "Forward", "Reload", "Open in browser"}));
        QCOMPARE(tab->get_main_frame_actions_to_hide(),
                 (QStringList{"copy", "paste", "save", "save_as", "save_toolbar", "rename",
                              "export_data", "apply_steps"}));
        // Current: the toolbar is hidden and the page menu carries the commands.
        QVERIFY(!app_status_glbl().toolbar->isVisible());
        // Only visible menus are gathered, as a hidden Page menu would be of no use to the user.
        QStringList menus;
        for (QAction* a : window_->win->menuBar()->actions())
            if (a->isVisible())
                menus << a->text();
        QVERIFY2(menus.contains(QStringLiteral("Page")), qPrintable(menus.join(',')));
        // QIcon has no comparison of its own; copies of one icon share their cache key.
        QCOMPARE(tab->icon()->cacheKey(), icons_glbl().browser_icon().cacheKey());
        keeper().delete_tab(tab);
    }

    // Until the first load ends, Open in browser gives the address the tab was opened with, also
    // when the view has moved on meanwhile.
    void open_in_browser_gives_the_first_address_until_the_first_load_ends() {
        // An endless reply delivers the title but does not finish, so a page can be recognised
        // while its load is still under way.
        PageServer pages([](const QString& path, int) {
            browser_test::Reply r = PageServer::titled(path == QLatin1String("/a") ? "A" : "B");
            r.endless = true;
            return r;
        });
        browser_test::RecordingOpener opener;
        auto tab = make<BrowserTab>(98, QStringLiteral("Moving"), pages.url(QStringLiteral("/a")));
        TabProbe::tab_widget(*tab)->show(); // as the current tab: its loading label shows
        QVERIFY(tab->open());
        // Fetched before the view moves on, so the address must be worked out when the action is
        // triggered.
        QAction* open_in_browser = tab->get_tab_name_right_click_actions().second->last();
        navigate_from_a_to_b(*tab, pages);
        // A failed check in the helper does not end this function by itself.
        if (QTest::currentTestFailed())
            return;
        // The view is at B by now, yet the first load still counts as unfinished, which is the
        // state this case is about.
        QVERIFY(tab->browser_view->is_busy());
        open_in_browser->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened().size(), 1, WAIT_MSEC);
        QCOMPARE(opener.opened().last(), pages.url(QStringLiteral("/a")));
        tab->delete_();
    }

    void open_in_browser_while_loading_and_after_navigating() {
        // These replies end normally, unlike those of the case above, so the first load can finish
        // and the address of the page shown takes over.
        PageServer pages([](const QString& path, int) {
            return PageServer::titled(path == QLatin1String("/a") ? "A" : "B");
        });
        browser_test::RecordingOpener opener;
        auto tab = make<BrowserTab>(97, QStringLiteral("Nav"), pages.url(QStringLiteral("/a")));
        TabProbe::tab_widget(*tab)->show(); // as the current tab: its loading label shows
        QVERIFY(tab->open());
        QAction* open_in_browser = tab->get_tab_name_right_click_actions().second->last();
        // Makes sure that the trigger below really happens during the load.
        QVERIFY(tab->browser_view->is_busy());
        open_in_browser->trigger(); // while loading: the address asked for
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened(), QStringList{pages.url(QStringLiteral("/a"))},
                                  WAIT_MSEC);
        navigate_from_a_to_b(*tab, pages);
        if (QTest::currentTestFailed())
            return;
        // The view was sent to "/b?q=a b"; the address handed out reads "/b?q=a%20b".
        open_in_browser->trigger(); // after navigating: the page shown, spaces encoded
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened().size(), 2, WAIT_MSEC);
        QCOMPARE(opener.opened().last(), pages.url(QStringLiteral("/b?q=a%20b")));
        tab->delete_();

        // Second part: a tab without an address has nothing to hand over. It must say so in a box
        // and leave the opener's count at 2.
        ModalCloser boxes;
        auto empty = make<BrowserTab>(98, QStringLiteral("Empty"), QString());
        empty->get_tab_name_right_click_actions().second->last()->trigger();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text,
                 QStringLiteral("Service is not ready. Please try again later"));
        QCOMPARE(opener.opened().size(), 2);
        empty->delete_();
    }

    void a_download_is_offered_for_opening() {
        QTemporaryDir dir;
        // The attachment header makes the web engine download the file instead of showing it.
        PageServer pages([](const QString& path, int) -> Reply {
            if (path == QLatin1String("/report.csv"))
                return {.type = "text/csv",
                        .body = "a,b\n1,2\n",
                        .headers = {{"Content-Disposition", "attachment; filename=report.csv"}}};
            return PageServer::titled("Reports");
        });
        // The blank in the name checks that the path reaches both the file and the message
        // unchanged.
        const QString target = dir.filePath(QStringLiteral("saved report.csv"));
        // The question for the save path is a replaceable function shared by the views, so the
        // original is kept and put back.
        const auto saved_asker = BrowserViewProbe::save_path_asker();
        BrowserViewProbe::save_path_asker() = [target](QWidget*, const QString&, const QString&) {
            return target;
        };
        // Answering No keeps the saved file from being opened in another program.
        ModalCloser boxes(ModalCloser::answer(QMessageBox::No));
        auto tab = make<BrowserTab>(99, QStringLiteral("Reports"), pages.url());
        QVERIFY(tab->open());
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tab->browser_view)->title(),
                                  QStringLiteral("Reports"), WAIT_MSEC);
        BrowserViewProbe::web_view(*tab->browser_view)
            ->setUrl(QUrl(pages.url(QStringLiteral("/report.csv"))));
        // The box comes once the download has ended, so its appearance is also the sign that the
        // file is complete.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, WAIT_MSEC);
        // Put back before the checks, so that a failing one cannot leave the replacement in place.
        BrowserViewProbe::save_path_asker() = saved_asker;
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Open File?"));
        QVERIFY2(boxes.seen[0].text.contains(target), qPrintable(boxes.seen[0].text));
        QVERIFY(QFileInfo::exists(target));
        tab->delete_();
    }

    // ---------------------------------------------------------------- service tabs

    void service_names_data() {
        // A row is found by a keyword contained in the service name, whatever its case: MLflow and
        // MLFLOW give the same page name, message and icon.
        QTest::addColumn<QString>("svc_name");
        QTest::addColumn<QString>("page_name");
        QTest::addColumn<QString>("loading_msg");
        QTest::addColumn<QString>("icon");
        QTest::newRow("jupyter_lab") << "jupyter_lab"
                                     << "Jupyter Lab"
                                     << ".. Loading Jupyter Lab Service .."
                                     << "jupyter";
        QTest::newRow("MLflow") << "MLflow"
                                << "MLflow"
                                << ".. Loading MLflow Service .."
                                << "mlflow";
        QTest::newRow("MLFLOW") << "MLFLOW"
                                << "MLflow"
                                << ".. Loading MLflow Service .."
                                << "mlflow";
        QTest::newRow("airflow") << "airflow"
                                 << "Airflow"
                                 << ".. Loading Airflow Service .."
                                 << "airflow";
        QTest::newRow("sparkui") << "sparkui"
                                 << "Spark"
                                 << ".. Loading Spark UI .."
                                 << "spark";
        QTest::newRow("daskui") << "daskui"
                                << "Dask"
                                << ".. Loading Dask UI .."
                                << "dask";
        QTest::newRow("streamlit") << "streamlit"
                                   << "GenAI App"
                                   << ".. Loading GenAI App .."
                                   << "streamlit";
        QTest::newRow("vscode, two blanks kept") << "vscode"
                                                 << "Visual Studio Code"
                                                 << ".. Loading Visual Studio Code  .."
                                                 << "vscode";
        // The name contains both spark and jupyter; the Jupyter row comes first and wins.
        QTest::newRow("two keywords, the earlier row") << "spark_on_jupyter"
                                                       << "Jupyter Lab"
                                                       << ".. Loading Jupyter Lab Service .."
                                                       << "jupyter";
        // Without a matching keyword the tab keeps the plain names and icon of a browser tab.
        QTest::newRow("grafana, no row") << "grafana"
                                         << "Page"
                                         << "Loading.."
                                         << "browser";
    }
    // Builds a service tab without an address and checks what it derives from the service name
    // alone.
    void service_names() {
        QFETCH(QString, svc_name);
        QFETCH(QString, page_name);
        QFETCH(QString, loading_msg);
        QFETCH(QString, icon);
        // The table names its icons as text; this map turns the names into the icons themselves.
        const std::map<QString, QIcon> icons{
            {"jupyter", icons_glbl().jupyter_icon()}, {"mlflow", icons_glbl().mlflow_icon()},
            {"airflow", icons_glbl().airflow_icon()}, {"spark", icons_glbl().spark_square_icon()},
            {"dask", icons_glbl().dask_icon()},       {"streamlit", icons_glbl().streamlit_icon()},
            {"vscode", icons_glbl().vscode_icon()},   {"browser", icons_glbl().browser_icon()}};
        auto tab = make<ExtSvcTab>(100, QStringLiteral("Svc"), svc_name,
                                   quorvancore::K8sRegionPtr(), QString(), QString(), QString(), 0);
        QCOMPARE(tab->page_name(), page_name);
        QCOMPARE(tab->loading_msg(), loading_msg);
        QCOMPARE(tab->browser_view->loading_label()->text(), loading_msg);
        QCOMPARE(tab->icon()->cacheKey(), icons.at(icon).cacheKey());
        // The first of the tab's commands carries the page's name as its text.
        QCOMPARE(TabProbe::tab_action_list(*tab).front()->text, std::optional<QString>(page_name));
        QVERIFY(tab->inject_session_cookie);
        QVERIFY(tab->open()); // no address: nothing shown
        QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view), QString());
        tab->delete_();
    }

    void service_addresses_data() {
        // The two parts are joined by one slash: a closing one of the address is reused, and a
        // single leading one of the suffix is dropped.
        QTest::addColumn<QString>("service_url");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("address");
        QTest::newRow("search suffix") << "https://r/airflow"
                                       << "home?search=ana"
                                       << "https://r/airflow/home?search=ana";
        QTest::newRow("closing slash kept single") << "https://r/mlflow/"
                                                   << "/#/models"
                                                   << "https://r/mlflow/#/models";
        // Only one slash is dropped: "//a" becomes "/a", and the joining slash goes before it.
        QTest::newRow("two leading slashes keep one") << "https://r/x"
                                                      << "//a"
                                                      << "https://r/x//a";
        QTest::newRow("a single slash adds nothing") << "https://r/x"
                                                     << "/"
                                                     << "https://r/x/";
        // An empty suffix still gets the joining slash, the same result as for "/".
        QTest::newRow("empty suffix") << "https://r/x"
                                      << ""
                                      << "https://r/x/";
        QTest::newRow("plain suffix") << "https://r/spark"
                                      << "jobs/"
                                      << "https://r/spark/jobs/";
        // Without a service address the suffix alone must not turn into an address.
        QTest::newRow("no service address") << ""
                                            << "jobs/"
                                            << "";
    }
    void service_addresses() {
        QFETCH(QString, service_url);
        QFETCH(QString, suffix);
        QFETCH(QString, address);
        // Checks the function by itself first, then below that the constructor uses it for
        // web_url.
        QCOMPARE(ExtSvcTab::service_address(service_url, suffix), address);
        auto tab = make<ExtSvcTab>(101, QStringLiteral("Svc"), QStringLiteral("mlflow"),
                                   quorvancore::K8sRegionPtr(), service_url, suffix, QString(), 0);
        QCOMPARE(tab->web_url, address);
        QCOMPARE(tab->url_suffix, suffix); // the leading slash stays in the field
        tab->delete_();
    }

    void worker_service_addresses_data() {
        // The addresses are templates: {port} and {token} stay in them as text here.
        QTest::addColumn<QString>("svc_name");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("url");
        QTest::newRow("notebook home")
            << "jupyter_lab"
            << "" << true << "http://127.0.0.1:{port}/tree/?token={token}";
        // A notebook is recognised by its .ipynb ending. The leading doc/tree is replaced by
        // notebooks, and the encoded blank stays encoded.
        QTest::newRow("notebook document")
            << "jupyter_lab"
            << "doc/tree/a%20b.ipynb" << true
            << "http://127.0.0.1:{port}/notebooks/a%20b.ipynb?token={token}";
        // A file that is no notebook goes to the edit page, with the folders in its path kept.
        QTest::newRow("other file") << "jupyter_lab"
                                    << "lab/tree/x/data.json" << true
                                    << "http://127.0.0.1:{port}/edit/x/data.json?token={token}";
        // The closing slash marks a folder, which goes to the tree page. This row also asks for no
        // token, so the query is missing.
        QTest::newRow("folder") << "jupyter_lab"
                                << "doc/tree/x/" << false << "http://127.0.0.1:{port}/tree/x/";
        // Tracking and Spark pages carry no token in their address even when one is asked for.
        QTest::newRow("tracking") << "mlflow"
                                  << "#/models" << true << "http://127.0.0.1:{port}/#/models";
        QTest::newRow("spark") << "sparkui"
                               << "jobs/" << true << "http://127.0.0.1:{port}/jobs/";
    }
    void worker_service_addresses() {
        QFETCH(QString, svc_name);
        QFETCH(QString, suffix);
        QFETCH(bool, token);
        QFETCH(QString, url);
        QCOMPARE(quorvancore::TCPTunnel::generate_ext_svc_url(svc_name, nullptr, suffix, token),
                 url);
    }

    // ---------------------------------------------------------------- help and tutorial

    void help_shows_the_documentation_root_once() {
        PageServer docs([](const QString&, int) { return PageServer::titled("Docs home"); });
        // Set before the signal, so that the help tab loads from the test's server and needs no
        // network.
        app_prefs_glbl()._save_value(QStringLiteral("help"), QStringLiteral("docs_root_url"),
                                     docs.url(QStringLiteral("/")));
        app_status_glbl().signals_->on_open_help();
        auto* help = qobject_cast<HelpTab*>(keeper().get_current_tab());
        QVERIFY(help);
        QCOMPARE(help->tab_name(), shared::AppDef::HELP_TAB_NAME);
        QCOMPARE(help->page_name(), shared::AppDef::HELP_TAB_NAME);
        QCOMPARE(TabProbe::tool_tip(*help), QStringLiteral("Quorvan AI documentation"));
        QCOMPARE(help->loading_msg(), QStringLiteral(".. Loading Quorvan AI Documentation .."));
        QCOMPARE(help->icon()->cacheKey(), icons_glbl().help_icon().cacheKey());
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*help->browser_view)->title(),
                                  QStringLiteral("Docs home"), WAIT_MSEC);
        // The second request must bring the existing tab back: same tab current, same number of
        // tabs.
        const auto tabs_before = keeper().tab_list().size();
        app_status_glbl().signals_->on_open_help();
        QCOMPARE(keeper().get_current_tab(), static_cast<Tab*>(help));
        QCOMPARE(keeper().tab_list().size(), tabs_before);
        keeper().delete_tab(help);
    }

    // The tutorial needs no server: its address must be a local file that exists and loads with
    // the expected title.
    void the_tutorial_is_the_bundled_page() {
        app_status_glbl().signals_->on_open_tutorial();
        auto* tutorial = qobject_cast<TutorialTab*>(keeper().get_current_tab());
        QVERIFY(tutorial);
        QCOMPARE(tutorial->page_name(), shared::AppDef::TUTORIAL_TAB_NAME);
        QCOMPARE(tutorial->loading_msg(), QStringLiteral(".. Loading Quorvan AI Tutorial .."));
        QCOMPARE(tutorial->icon()->cacheKey(), icons_glbl().tutorial_icon().cacheKey());
        const QUrl url(tutorial->web_url);
        QVERIFY(url.isLocalFile());
        // Checked apart from the title, so that a missing file is reported with its path and not
        // as a wait that ran out.
        QVERIFY2(QFileInfo::exists(url.toLocalFile()), qPrintable(url.toLocalFile()));
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::web_view(*tutorial->browser_view)->title(),
                                  QStringLiteral("Quorvan AI Tutorial"), WAIT_MSEC);
        keeper().delete_tab(tutorial);
    }
};

// The include below brings in the code moc generates for the class, which is needed because
// Q_OBJECT stands in a source file.
QVN_TEST_MAIN(TestBrowserTab)
#include "test_browser_tab.moc"
