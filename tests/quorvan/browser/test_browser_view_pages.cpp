// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded view over loopback servers of the test's own: which requests carry a worker's
// token, loads and their announcements (the loading label above the page until the first),
// downloads saved to the files chosen (two at once included), console sessions kept per region
// login, a worker's own addresses, and a view built while the web engine is off.
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#include "quorvan/browser/test_browser_tab_support.h"
#include "support/browser_view_probe.h"
#include "support/closed_port.h"
#include "support/qvn_test_gui.h"

#include "browser/browser_view.h"
#include "feedback/notifier.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"

#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>

using namespace quorvan;
using quorvancore::CloudNode;
using quorvancore::CloudNodeDesc;

namespace {

// The shared page server over fixed pages: each path's type and body, 404 otherwise; a CSV
// comes as a download.
class LoopbackServer : public browser_test::PageServer {
public:
    explicit LoopbackServer(QMap<QString, std::pair<QByteArray, QByteArray>> pages)
        : PageServer([pages = std::move(pages)](const QString& path, int) {
              if (!pages.contains(path))
                  return browser_test::Reply{.status = 404, .type = "text/plain"};
              const auto& [type, body] = *pages.constFind(path);
              browser_test::Reply r{.type = type, .body = body};
              if (type == "text/csv")
                  r.headers = {{"Content-Disposition", "attachment; filename=\"report.csv\""}};
              return r;
          }) {}
    QStringList paths() const {
        QStringList out;
        for (const browser_test::Seen& s : seen)
            out << s.path;
        return out;
    }
    QString authorization_of(const QString& path) const {
        for (const browser_test::Seen& s : seen)
            if (s.path == path)
                return s.authorization;
        return QStringLiteral("<not asked>");
    }
};

// An HTTPS server with a self-signed certificate made by openssl for the test; answers "/" with
// a page that also asks `other` for an image, and records the paths asked.
class SelfSignedServer : public QObject {
public:
    void set_page(const QByteArray& page) { page_ = page; }
    bool start(const QString& dir) {
        const QString key = dir + "/key.pem", cert = dir + "/cert.pem";
        if (QProcess::execute("openssl",
                              {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                               "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"}) != 0)
            return false;
        QFile k(key), c(cert);
        if (!k.open(QIODevice::ReadOnly) || !c.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setPrivateKey(QSslKey(k.readAll(), QSsl::Rsa));
        conf.setLocalCertificate(QSslCertificate(c.readAll()));
        server_.setSslConfiguration(conf);
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (auto* s = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) {
                s->setParent(this);
                connect(s, &QSslSocket::readyRead, this, [this, s] {
                    const QByteArray head = s->readAll();
                    const QString path = QString::fromLatin1(head.split(' ').value(1));
                    paths << path;
                    const QByteArray body = path == "/" ? page_ : QByteArray("x");
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: " +
                             QByteArray(path == "/" ? "text/html" : "image/png") +
                             "\r\nContent-Length: " + QByteArray::number(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
            }
        });
        return server_.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return server_.serverPort(); }
    QStringList paths;

private:
    QSslServer server_;
    QByteArray page_;
};

quorvancore::K8sRegionPtr region_at(const QString& host, const QString& email) {
    return std::make_shared<quorvancore::K8sRegion>(std::make_shared<quorvancore::K8sConfig>(
        quorvancore::K8sConfigInit{.host_url = host, .email = email}));
}

} // namespace

class TestBrowserViewPages : public QObject {
    Q_OBJECT

    QMainWindow win_;

private slots:
    void initTestCase() { notifier_glbl().set_main_win(&win_); }
    void init() { BrowserViewProbe::clear_session_store(); }

    void token_origin_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("token");
        QTest::newRow("page itself") << "http://127.0.0.1:4567/lab"
                                     << "http://127.0.0.1:4567/" << true;
        QTest::newRow("resource of the page") << "http://127.0.0.1:4567/static/a.js"
                                              << "http://127.0.0.1:4567/lab?x=1" << true;
        QTest::newRow("tunnel on another port") << "http://127.0.0.1:5000/"
                                                << "http://127.0.0.1:5000/mlflow" << true;
        QTest::newRow("ipv6 loopback") << "http://[::1]:4567/a"
                                       << "http://[::1]:4567/" << true;
        QTest::newRow("other port") << "http://127.0.0.1:4568/"
                                    << "http://127.0.0.1:4567/" << false;
        QTest::newRow("other scheme") << "https://127.0.0.1:4567/"
                                      << "http://127.0.0.1:4567/" << false;
        QTest::newRow("other host") << "http://example.org:4567/"
                                    << "http://127.0.0.1:4567/" << false;
        // Plain http beyond this machine would carry the token in clear.
        QTest::newRow("plain http page not on loopback") << "http://example.org/a"
                                                         << "http://example.org/" << false;
        QTest::newRow("https page") << "https://127.0.0.1:4567/a"
                                    << "https://127.0.0.1:4567/" << true;
        QTest::newRow("https page not on loopback") << "https://example.org/a"
                                                    << "https://example.org/" << true;
        QTest::newRow("https page, default port written") << "https://example.org:443/a"
                                                          << "https://example.org/" << true;
        QTest::newRow("https page, plain http request") << "http://example.org/a"
                                                        << "https://example.org/" << false;
        QTest::newRow("https page, other host") << "https://example.com/a"
                                                << "https://example.org/" << false;
        QTest::newRow("user part") << "http://127.0.0.1:4567@example.org/"
                                   << "http://127.0.0.1:4567/" << false;
    }
    void token_origin() {
        QFETCH(QString, request);
        QFETCH(QString, page);
        QFETCH(bool, token);
        QCOMPARE(WebEngineUrlRequestInterceptor::token_allowed(QUrl(request), QUrl(page)), token);
    }

    // What a page and its resources send, seen by the servers themselves.
    void headers_seen_by_loopback_servers() {
        LoopbackServer other({{"/other.png", {"image/png", "x"}}});
        LoopbackServer own({{"/",
                             {"text/html", QStringLiteral("<html><body><img src='/same.png'>"
                                                          "<img src='%1'></body></html>")
                                               .arg(other.url("/other.png"))
                                               .toUtf8()}},
                            {"/same.png", {"image/png", "x"}}});
        auto node = std::make_shared<CloudNode>(CloudNodeDesc{.instance_id = "w1", .port = 1});
        node->set_jwt_access_token("tok-123", QDateTime::currentDateTimeUtc().addSecs(600));
        BrowserView view(nullptr, nullptr, {}, node);
        QSignalSpy loaded(&view, &BrowserView::page_loaded);
        view.display_web_page(own.url(), true);
        QTRY_VERIFY_WITH_TIMEOUT(
            own.paths().contains("/same.png") && other.paths().contains("/other.png"), 20000);
        QCOMPARE(own.authorization_of("/"), QStringLiteral("Bearer tok-123"));
        QCOMPARE(own.authorization_of("/same.png"), QStringLiteral("Bearer tok-123"));
        QCOMPARE(other.authorization_of("/other.png"), QString());

        // Without a token to give, the request goes on without the header.
        LoopbackServer plain({{"/", {"text/html", "<html>plain</html>"}}});
        auto bare = std::make_shared<CloudNode>(CloudNodeDesc{.instance_id = "w2", .port = 1});
        BrowserView second(nullptr, nullptr, {}, bare);
        second.display_web_page(plain.url(), true);
        QTRY_VERIFY_WITH_TIMEOUT(plain.paths().contains("/"), 20000);
        QCOMPARE(plain.authorization_of("/"), QString());
    }

    // The label goes at the first finished load, failed or not; every load is told.
    void loads_and_their_announcements() {
        LoopbackServer server({{"/", {"text/html", "<html><title>One</title></html>"}},
                               {"/two", {"text/html", "<html><title>Two</title></html>"}}});
        BrowserView view(nullptr);
        QCOMPARE(view.loading_label()->text(), QStringLiteral("Loading..."));
        QVERIFY(view.web_browser_enabled);
        // Busy is the loading label as shown: not while the view is hidden, even before the
        // first load; once shown, until the first load has finished.
        QVERIFY(!view.is_busy());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.is_busy());
        QSignalSpy finished(view.events, &BrowserViewEvents::_on_load_finished);
        view.display_web_page(
            QStringLiteral("http://127.0.0.1:%1/").arg(qvn_test::closed_loopback_port()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QVERIFY(!view.is_busy());
        QVERIFY(!BrowserViewProbe::label_working_active(view));
        QVERIFY(!view.loading_label()->isVisible());
        view.display_web_page(server.url());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        view.display_web_page(server.url("/two"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 20000);
        QCOMPARE(BrowserViewProbe::web_view(view)->title(), QStringLiteral("Two"));
        view.on_back();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 20000);
        QCOMPARE(BrowserViewProbe::web_view(view)->title(), QStringLiteral("One"));
    }

    // While the first page loads the label stands above it; after that the page has the view.
    void loading_label_above_the_page() {
        BrowserView view(nullptr);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* layout = qobject_cast<QVBoxLayout*>(view.layout());
        QVERIFY(layout);
        QWidget* page = BrowserViewProbe::web_view(view);
        QLabel* label = view.loading_label();
        QCOMPARE(layout->indexOf(label), 0);
        QCOMPARE(layout->indexOf(page), 1);
        QCOMPARE(layout->count(), 2);
        QVERIFY(label->isVisible());
        QVERIFY(page->isVisible());
        QVERIFY(label->geometry().bottom() < page->geometry().top());
        QVERIFY(page->height() > label->height());
        QSignalSpy finished(view.events, &BrowserViewEvents::_on_load_finished);
        view.display_web_page(
            QStringLiteral("http://127.0.0.1:%1/").arg(qvn_test::closed_loopback_port()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(layout->indexOf(label), -1);
        QCOMPARE(layout->count(), 1);
        QVERIFY(!label->isVisible());
        QCOMPARE(label->parentWidget(), &view);
        QTRY_COMPARE(page->geometry(), view.rect());
    }

    // Two downloads at once: each reports its own file, once.
    void downloads() {
        LoopbackServer server(
            {{"/a.csv", {"text/csv", "a,1\n"}}, {"/b.csv", {"text/csv", "b,2\n"}}});
        QTemporaryDir dir;
        QStringList answers = {dir.filePath("first.csv"), dir.filePath("second.csv"), QString()};
        QStringList asked;
        auto saved = BrowserViewProbe::save_path_asker();
        BrowserViewProbe::save_path_asker() = [&](QWidget*, const QString& suggested,
                                                  const QString& filter) {
            asked << suggested + QLatin1Char('|') + filter;
            return answers.takeFirst();
        };
        BrowserView view(nullptr);
        QSignalSpy completed(view.events, &BrowserViewEvents::_on_download_completed);
        BrowserViewProbe::page(view)->download(QUrl(server.url("/a.csv")));
        BrowserViewProbe::page(view)->download(QUrl(server.url("/b.csv")));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 20000);
        QStringList paths{completed[0][0].toString(), completed[1][0].toString()};
        paths.sort();
        QCOMPARE(paths, (QStringList{dir.filePath("first.csv"), dir.filePath("second.csv")}));
        QFile first(dir.filePath("first.csv")), second(dir.filePath("second.csv"));
        QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        // The engine asks for a path as each answer comes in, which may be b's first.
        QByteArrayList bodies{first.readAll(), second.readAll()};
        std::sort(bodies.begin(), bodies.end());
        QCOMPARE(bodies, (QByteArrayList{"a,1\n", "b,2\n"}));
        QCOMPARE(asked.size(), 2);
        QVERIFY(asked[0].endsWith("|*.csv"));
        // Cancelled: nothing downloaded, nothing told.
        BrowserViewProbe::page(view)->download(QUrl(server.url("/a.csv")));
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 3, 20000);
        QCOMPARE(BrowserViewProbe::download_file_path(view), std::optional<QString>(QString()));
        QTest::qWait(0);
        QCOMPARE(completed.size(), 2);
        BrowserViewProbe::save_path_asker() = saved;
    }

    // With SSL checks bypassed the page opens despite its self-signed certificate, and so do
    // its resources from another host name. Without the bypass nothing is overridden.
    void self_signed_page() {
        if (QStandardPaths::findExecutable("openssl").isEmpty())
            QSKIP("openssl is not installed (scripts/install-deps)");
        QTemporaryDir dir;
        SelfSignedServer server;
        QVERIFY(server.start(dir.path()));
        const QByteArray page =
            QStringLiteral("<html><title>Secure</title><body><img "
                           "src='https://localhost:%1/other.png'></body></html>")
                .arg(server.port())
                .toUtf8();
        server.set_page(page);
        const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(server.port());
        auto& conf = quorvancore::core_conf_glbl();
        const auto saved = conf.network__bypass_ssl_verification();

        conf.set_network__bypass_ssl_verification(true);
        {
            BrowserView view(nullptr);
            QSignalSpy loaded(&view, &BrowserView::page_loaded);
            view.display_web_page(url);
            QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
            QCOMPARE(loaded[0][0].toBool(), true);
            QCOMPARE(BrowserViewProbe::web_view(view)->title(), QStringLiteral("Secure"));
            // The load ends after its image, asked of a host name other than the page's.
            QVERIFY(server.paths.contains("/"));
            QVERIFY(server.paths.contains("/other.png"));
        }
        conf.set_network__bypass_ssl_verification(false);
        {
            BrowserView view(nullptr);
            QSignalSpy loaded(&view, &BrowserView::page_loaded);
            view.display_web_page(url);
            QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
            QCOMPARE(loaded[0][0].toBool(), false);
        }
        conf.set_network__bypass_ssl_verification(saved);
    }

    // A region is its host and e-mail: a session is found for another object, or another login,
    // of the same region; the first session added for a region is the one found.
    void console_sessions() {
        ConsoleSessionStore store;
        const auto a1 = region_at("http://127.0.0.1:9001", "ana@example.org");
        const auto a2 =
            std::make_shared<quorvancore::K8sRegion>(std::make_shared<quorvancore::K8sConfig>(
                quorvancore::K8sConfigInit{.host_url = "http://127.0.0.1:9001/",
                                           .email = "Ana@example.org",
                                           .refresh_token = "another-login"}));
        const auto b = region_at("http://127.0.0.1:9002", "ana@example.org");
        const auto c = region_at("http://127.0.0.1:9003", "ana@example.org");
        store.add_console_session(ConsoleSession(a1, {{"session", "A"}}));
        store.add_console_session(ConsoleSession(b, {}));
        QVERIFY(store.get_console_session(*a2));
        QCOMPARE(store.get_console_session(*a2)->session_dict.value("session").toString(), "A");
        store.add_console_session(ConsoleSession(a2, {{"session", "A2"}}));
        QCOMPARE(store.get_console_session(*a1)->session_dict.value("session").toString(), "A");
        QVERIFY(store.get_console_session(*b));
        QVERIFY(store.get_console_session(*b)->session_dict.isEmpty());
        QVERIFY(!store.get_console_session(*c));
        QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, ConsoleSession(nullptr, {}));
    }

    void workers_own_addresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("own");
        QTest::newRow("https") << "https://10.0.0.5:443/wn/i-7/lab" << true;
        QTest::newRow("http") << "http://10.0.0.5:443/wn/i-7/" << true;
        QTest::newRow("no final slash") << "https://10.0.0.5:443/wn/i-7" << false;
        QTest::newRow("other worker") << "https://10.0.0.5:443/wn/i-8/" << false;
        QTest::newRow("other site") << "https://example.org/wn/i-7/" << false;
    }
    void workers_own_addresses() {
        QFETCH(QString, url);
        QFETCH(bool, own);
        auto node = std::make_shared<CloudNode>(
            CloudNodeDesc{.instance_id = "i-7", .host = "10.0.0.5", .port = 443});
        BrowserView view(nullptr, nullptr, {}, node);
        QCOMPARE(BrowserViewProbe::_is_this_my_workers_url(view, url), own);
        BrowserView without(nullptr);
        QVERIFY(!BrowserViewProbe::_is_this_my_workers_url(without, url));
    }

    // Engine off: an empty widget that hands every page, untouched, to the system browser.
    void engine_off() {
        QList<QUrl> opened;
        auto saved = BrowserViewProbe::external_browser();
        BrowserViewProbe::external_browser() = [&opened](const QUrl& u) { opened << u; };
        set_browser_enabled(false);
        {
            qvn_test::ModalCloser closer;
            BrowserView view(nullptr, nullptr, region_at("http://127.0.0.1:9001", "a@b.c"));
            QVERIFY(!view.web_browser_enabled);
            QVERIFY(!BrowserViewProbe::web_view(view));
            QVERIFY(!view.events);
            QVERIFY(!view.is_busy());
            view.display_web_page("http://127.0.0.1:9001/apps/x/", false, true);
            QCOMPARE(opened, QList<QUrl>{QUrl("http://127.0.0.1:9001/apps/x/")});
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen[0].text, BrowserViewProbe::NOT_ENABLED_MSG);
            view.delete_();
        }
        set_browser_enabled(true);
        BrowserViewProbe::external_browser() = saved;
    }

    // A picture of a view still loading, light and dark.
    void loading_view_screenshots() {
        for (const bool dark : {false, true}) {
            const qvn_test::SchemeScope scheme(dark);
            BrowserView view(nullptr, nullptr, {}, {},
                             QStringLiteral("Opening the workflow page..."));
            view.resize(500, 200);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QVERIFY(view.is_busy());
            QVERIFY(
                qvn_test::screenshot(&view, dark ? QStringLiteral("browser_view_loading_dark")
                                                 : QStringLiteral("browser_view_loading_light")));
        }
    }

    void release() {
        BrowserView view(nullptr);
        QPointer<QWebEnginePage> page = BrowserViewProbe::page(view);
        QPointer<QWebEngineView> web = BrowserViewProbe::web_view(view);
        view.delete_();
        view.delete_();
        QTRY_VERIFY(!page && !web);
    }
};

QVN_TEST_MAIN(TestBrowserViewPages)
#include "test_browser_view_pages.moc"
