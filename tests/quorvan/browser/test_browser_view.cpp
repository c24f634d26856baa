// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded view's rules of trust: where a worker's token may go and which addresses count
// as a region's own, and the refusals of a view missing the region or worker a page needs.
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#include "support/browser_view_probe.h"
#include "support/qvn_test_gui.h"

#include "browser/browser_view.h"
#include "foundation/app_status.h"
#include "platform/shared.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_statusbar.h"

#include <QLabel>
#include <QMainWindow>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace quorvan;

class TestBrowserView : public QObject {
    Q_OBJECT

private slots:
    void the_token_goes_only_to_the_tunnel_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("tunnel");
        QTest::newRow("tunnel") << "http://127.0.0.1:4567/lab?x=1" << true;
        QTest::newRow("other port") << "http://127.0.0.1:4568/" << false;
        QTest::newRow("other loopback host") << "http://127.0.0.2:4567/" << false;
        QTest::newRow("name for it") << "http://localhost:4567/" << false;
        QTest::newRow("https") << "https://127.0.0.1:4567/" << false;
        QTest::newRow("outside") << "http://example.org:4567/" << false;
        QTest::newRow("user part") << "http://127.0.0.1:4567@example.org/" << false;
    }
    void the_token_goes_only_to_the_tunnel() {
        QFETCH(QString, url);
        QFETCH(bool, tunnel);
        quorvancore::CloudNode node(quorvancore::CloudNodeDesc{
            .instance_id = QStringLiteral("w1"), .name = QStringLiteral("Worker-1"), .port = 4567});
        QCOMPARE(BrowserViewProbe::is_worker_tunnel(QUrl(url), node), tunnel);
    }

    void the_region_origin_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("own");
        QTest::newRow("same") << "http://127.0.0.1:8080/apps/a/" << true;
        QTest::newRow("other port") << "http://127.0.0.1:8081/apps/a/" << false;
        QTest::newRow("other host") << "http://127.0.0.2:8080/apps/a/" << false;
        QTest::newRow("other scheme") << "https://127.0.0.1:8080/apps/a/" << false;
    }
    void the_region_origin() {
        QFETCH(QString, url);
        QFETCH(bool, own);
        const quorvancore::K8sRegion region(std::make_shared<quorvancore::K8sConfig>(
            quorvancore::K8sConfigInit{.host_url = QStringLiteral("http://127.0.0.1:8080")}));
        QCOMPARE(BrowserViewProbe::is_region_origin(QUrl(url), region), own);
    }

    // The console session goes into the view as a cookie page scripts cannot read, for the
    // region's host alone, and only over TLS when the region is reached so: a session a page's
    // script could take, or one sent in clear, was the fault.
    void the_console_cookie_is_for_the_region_alone_data() {
        QTest::addColumn<QString>("host_url");
        QTest::addColumn<bool>("secure");
        QTest::newRow("http") << "http://127.0.0.1:8080" << false;
        QTest::newRow("https") << "https://127.0.0.1:8443" << true;
    }
    void the_console_cookie_is_for_the_region_alone() {
        QFETCH(QString, host_url);
        QFETCH(bool, secure);
        auto region =
            std::make_shared<quorvancore::K8sRegion>(std::make_shared<quorvancore::K8sConfig>(
                quorvancore::K8sConfigInit{.host_url = host_url}));
        BrowserView view(nullptr, nullptr, region);
        QWebEngineProfile* profile = BrowserViewProbe::profile(view);
        QVERIFY(profile);
        // The store works once its engine has shown a page.
        QWebEngineView* web = BrowserViewProbe::web_view(view);
        QVERIFY(web);
        QSignalSpy shown(web, &QWebEngineView::loadFinished);
        web->setUrl(QUrl(QStringLiteral("about:blank")));
        QVERIFY(shown.wait(20000));
        QList<QNetworkCookie> added;
        connect(profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, &view,
                [&added](const QNetworkCookie& c) { added << c; });
        BrowserViewProbe::set_cookies_(view, {{QStringLiteral("qvn_console_session"), "s3ss10n"}});
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, 20000);
        const QNetworkCookie& c = added.first();
        QCOMPARE(c.name(), QByteArray("qvn_console_session"));
        QVERIFY(c.isHttpOnly());
        QCOMPARE(c.isSecure(), secure);
        QCOMPARE(c.domain(), QStringLiteral("127.0.0.1"));
        QCOMPARE(c.path(), QStringLiteral("/"));
    }

    void a_page_needing_a_region_or_worker_is_refused_without_one() {
        BrowserView view(nullptr, nullptr, {}, {}, QStringLiteral("Opening the page..."));
        QCOMPARE(view.loading_label()->text(), QStringLiteral("Opening the page..."));
        try {
            view.display_web_page(QStringLiteral("http://127.0.0.1:1/"), false, true);
            QFAIL("no region, yet a session was asked for");
        } catch (const quorvancore::ValueError& e) {
            QCOMPARE(e.text, BrowserViewProbe::NO_REGION_MSG);
        }
        QVERIFY_THROWS_EXCEPTION(
            quorvancore::ValueError,
            view.display_web_page(QStringLiteral("http://127.0.0.1:1/"), true));
        QVERIFY(BrowserViewProbe::requested_url(view).isEmpty());
    }

    // A download's status line stays for its length in characters, with no upper bound.
    void status_line_time_by_characters_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("characters");
        QTest::newRow("plain") << "Finished downloading /tmp/report.csv" << 36;
        QTest::newRow("letters outside the basic plane")
            << QString::fromUtf8("Downloading \xF0\x9F\x93\x8A sales \xF0\x9F\x93\x88.csv") << 25;
        QTest::newRow("long path, no cap")
            << QStringLiteral("Downloading ") + QString(400, 'a') << 412;
    }
    void status_line_time_by_characters() {
        QFETCH(QString, message);
        QFETCH(int, characters);
        QMainWindow win;
        auto* bar = new QVNStatusBar(&win);
        win.setStatusBar(bar);
        QVNStatusBar* const before = app_status_glbl().statusbar;
        app_status_glbl().statusbar = bar;
        BrowserView view(nullptr, nullptr, {}, {}, QStringLiteral("Opening the page..."));
        BrowserViewProbe::_show_status_bar(view, message);
        app_status_glbl().statusbar = before;
        QCOMPARE(bar->currentMessage(), message);
        QVERIFY(bar->hide_status_bar_timer->isActive());
        QCOMPARE(bar->hide_status_bar_timer->interval(),
                 int(shared::AppDef::STATUS_DISPLAY_LETTER_PER_MSEC * characters));
    }
};

QVN_TEST_MAIN(TestBrowserView)
#include "test_browser_view.moc"
