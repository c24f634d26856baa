// SPDX-License-Identifier: GPL-3.0-or-later
// Run as root, the web engine cannot start its sandbox. The process starts as the launcher
// starts it, without the switch the other tests set for root: pages must still open, the
// application must stay up, and the log must say once that the sandbox is off.
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#include "support/browser_view_probe.h"
#include "support/qvn_test_gui.h"

#include "app/qvn_app.h"
#include "browser/browser_view.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

using namespace quorvan;

namespace {

const QString kSandboxOff = QStringLiteral("The web engine runs without its sandbox");

// Answers every request with one small page titled `title`.
void serve_page(QTcpServer& server, const QByteArray& title) {
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, title] {
        while (QTcpSocket* s = server.nextPendingConnection())
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, title] {
                if (!s->readAll().contains("\r\n\r\n"))
                    return;
                const QByteArray body =
                    "<html><head><title>" + title + "</title></head><body>ok</body></html>";
                s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                         "Content-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body);
                s->disconnectFromHost();
            });
    });
}

} // namespace

class TestWebEngineRoot : public QObject {
    Q_OBJECT
private slots:
    void pages_open_and_the_application_stays_up() {
        qvn_test::LogCapture log;
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        serve_page(server, "Rooted");
        // Two pages, one after the other: the engine starts once and says so once.
        for (int i = 0; i < 2; ++i) {
            BrowserView view(nullptr);
            QVERIFY(view.web_browser_enabled);
            QSignalSpy loaded(&view, &BrowserView::page_loaded);
            view.resize(400, 300);
            view.show();
            view.display_web_page(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
            QVERIFY(loaded.wait(30000));
            QCOMPARE(loaded.first().first().toBool(), true);
            QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::title(view), QStringLiteral("Rooted"),
                                      10000);
            view.delete_();
        }
        int said = 0;
        for (const QString& line : log.messages(QStringLiteral("WARNING")))
            said += line.startsWith(kSandboxOff) ? 1 : 0;
        // Any other user keeps the sandbox, and nothing is said.
        QCOMPARE(said, ::geteuid() == 0 ? 1 : 0);
    }
};

int main(int argc, char** argv) {
    qvn_test::prepare_environment();
    // As a user's shell starts the application: not the switch the test support sets for root.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    app::allow_web_engine_as_root();
    app::QVNApp application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);
    qvn_test::ui_effects_off();
    TestWebEngineRoot tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_web_engine_root.moc"
