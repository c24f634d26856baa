// SPDX-License-Identifier: GPL-3.0-or-later
// The web engine comes as a module with the first page: this test, like the application, links
// nothing of it, so the engine's libraries and the OpenGL context it shares with the windows
// must be absent until a view is made, and a page must then load and draw through the
// late-loaded engine.
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#include "support/browser_view_probe.h"
#include "support/qvn_test_gui.h"

#include "browser/browser_view.h"

#include <QOpenGLContext>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace quorvan;

namespace {

bool engine_mapped() {
    return qvn_test::mapped_files().contains("libQt6WebEngineCore");
}

} // namespace

class TestWebEngineLate : public QObject {
    Q_OBJECT
private slots:
    void first_page_brings_the_engine() {
        QVERIFY2(!engine_mapped(), "the engine was loaded before any page");
        QVERIFY2(!QOpenGLContext::globalShareContext(),
                 "the engine's shared context was made before any page");

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&server] {
            while (QTcpSocket* s = server.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray body = "<html><head><title>Late</title></head>"
                                            "<body style='background: #0080ff'>ok</body></html>";
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                             "Content-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
        });

        BrowserView view(nullptr);
        QVERIFY(view.web_browser_enabled);
        QVERIFY(engine_mapped());
        QVERIFY(view.engine_widget());
        // The engine found its context made, as the windows that show its pages do.
        QVERIFY(QOpenGLContext::globalShareContext());
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
        QSignalSpy loaded(&view, &BrowserView::page_loaded);
        view.resize(400, 300);
        view.show();
        view.display_web_page(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
        QVERIFY(loaded.wait(30000));
        QCOMPARE(loaded.first().first().toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(BrowserViewProbe::title(view), QStringLiteral("Late"), 10000);
        QCOMPARE(view.current_url().port(), int(server.serverPort()));
        // Drawn: the page's own colour fills the view.
        QTRY_COMPARE_WITH_TIMEOUT(view.grab().toImage().pixelColor(200, 200), QColor(0, 0x80, 0xff),
                                  10000);

        view.delete_();
        QVERIFY(!view.engine_widget());
        QCOMPARE(BrowserViewProbe::title(view), QString());
    }
};

QVN_TEST_MAIN(TestWebEngineLate)
#include "test_web_engine_late.moc"
