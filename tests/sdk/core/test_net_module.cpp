// SPDX-License-Identifier: GPL-3.0-or-later
// The network module's WebSocket against a real server on a loopback port: its owner hears of
// every end, the one that comes when the socket's parent goes included, while the socket can
// still be asked how it ended.
#include "sdk/core/net_backend.h"
#include "support/qvn_test_core.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

using namespace quorvancore;

// Each case listens on port 0, so the system picks a free port, and drives a client socket made by
// net_backend() through its hooks. The server lives in the test's own thread and moves only while
// the event loop runs, so the waits are QTRY macros, which keep that loop turning.
class TestNetModule : public QObject {
    Q_OBJECT
private slots:
    void an_open_socket_ends_with_its_parent() {
        QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<QWebSocket*> accepted;
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            while (QWebSocket* s = server.nextPendingConnection())
                accepted << s;
        });

        auto parent = std::make_unique<QObject>();
        // The hook is written before the socket exists, so it captures this shared slot, filled
        // once new_websocket() returns. Captured by value, the slot lives as long as the hook
        // does.
        auto holder = std::make_shared<NetWebSocket*>(nullptr);
        int connected = 0, ended = 0;
        QList<int> codes;
        NetWebSocketHooks hooks;
        hooks.connected = [&] { ++connected; };
        hooks.disconnected = [&, holder] {
            ++ended;
            // Asked as the owner does when it tells its callers why the channel ended.
            codes << (*holder)->close_code();
            // An empty string passes; only a null one fails. QVERIFY returns from the lambda
            // alone, not from the test.
            QVERIFY(!(*holder)->error_string().isNull());
        };
        NetWebSocket* socket = net_backend().new_websocket(parent.get(), std::move(hooks));
        *holder = socket;
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())), {});
        QTRY_COMPARE(connected, 1);
        QVERIFY(socket->is_connected());
        QTRY_COMPARE(accepted.size(), 1);

        // Deleting the parent deletes its child socket. The next check runs without the event
        // loop, so the hook must have fired inside this call, and exactly once.
        parent.reset();
        QCOMPARE(ended, 1);
        QCOMPARE(codes.size(), 1);
        qDeleteAll(accepted);
    }

    void text_both_ways() {
        QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            // The added "!" tells the server's answer apart from the text the client sent.
            while (QWebSocket* s = server.nextPendingConnection())
                connect(s, &QWebSocket::textMessageReceived, s,
                        [s](const QString& t) { s->sendTextMessage(t + QStringLiteral("!")); });
        });
        QObject parent;
        QStringList heard;
        int frames = 0;
        NetWebSocketHooks hooks;
        hooks.text = [&](const QString& t) { heard << t; };
        hooks.heard = [&] { ++frames; };
        NetWebSocket* socket = net_backend().new_websocket(&parent, std::move(hooks));
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())),
                     {{"Authorization", "Bearer t"}});
        QTRY_VERIFY(socket->is_connected());
        socket->send_text(QStringLiteral("hello"));
        QTRY_COMPARE(heard, QStringList{QStringLiteral("hello!")});
        QVERIFY(frames >= 1);
        socket->close();
        // Closing takes a handshake with the server, so the state is polled.
        QTRY_VERIFY(socket->is_unconnected());
    }
};

QVN_TEST_CORE_MAIN(TestNetModule)
#include "test_net_module.moc"
