// SPDX-License-Identifier: GPL-3.0-or-later
// Local TCP forwards against an echo server on loopback: bytes go both ways, a forward is
// reused, and closed forwards stop listening.
#include "sdk/net/tcp_tunnel.h"
#include "support/qvn_test_gui.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using quorvancore::TCPTunnelManager;

namespace {

// Opens forwards with a TCPTunnelManager to a server that sends back whatever it receives, then
// talks to the forwarded ports as a plain client. The echo server lives on the test's own thread,
// so the client waits with qWaitFor, which keeps events running; a blocking wait would stop the
// server from answering. A round trip yields the echoed bytes or a marker, which lets the same
// helper prove that a forward works and that a closed one is gone.
class EchoServer : public QTcpServer {
public:
    EchoServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Takes every connection that is pending; the null pointer after the last one ends the
            // loop.
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
                // The signal comes from the socket itself, so its deletion waits for the event
                // loop.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, which the tests read from serverPort().
        listen(QHostAddress::LocalHost, 0);
    }
};

QByteArray round_trip(int port, const QByteArray& payload) {
    QTcpSocket client;
    bool failed = false;
    // A refused connection ends the wait at once through this flag, not after the full five
    // seconds.
    QObject::connect(&client, &QTcpSocket::errorOccurred, &client, [&failed] { failed = true; });
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!QTest::qWaitFor(
            [&] { return failed || client.state() == QAbstractSocket::ConnectedState; }, 5000) ||
        failed)
        return "<no connection>";
    client.write(payload);
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            // TCP may deliver the echo in pieces, so they are added up until the payload's length
            // is reached. On a timeout the caller gets what came so far, and its comparison fails.
            got += client.readAll();
            return got.size() >= payload.size();
        },
        5000);
    return got;
}

} // namespace

class TestFoundationTunnels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void forwards_both_ways_and_reuses();
    void closing_stops_listening();
};

void TestFoundationTunnels::forwards_both_ways_and_reuses() {
    EchoServer echo;
    QVERIFY(echo.isListening());
    TCPTunnelManager tunnels(true);
    QVERIFY(tunnels.is_dark_mode());
    const int port = tunnels.open_tunnel(QStringLiteral("w1"), QStringLiteral("jupyter_lab"),
                                         QStringLiteral("127.0.0.1"), echo.serverPort());
    QVERIFY(port > 0 && port != echo.serverPort());
    QCOMPARE(round_trip(port, "hello through the tunnel"), QByteArray("hello through the tunnel"));
    // 307,200 bytes, to push the forward past what a single small read would carry.
    QByteArray big(300 * 1024, 'x');
    QCOMPARE(round_trip(port, big).size(), big.size());
    QCOMPARE(tunnels.open_tunnel(QStringLiteral("w1"), QStringLiteral("jupyter_lab"),
                                 QStringLiteral("127.0.0.1"), echo.serverPort()),
             port);
    QCOMPARE(tunnels.find_tunnel(QStringLiteral("w1"), QStringLiteral("jupyter_lab")),
             std::optional<int>(port));
    // Still one after two calls to open_tunnel, so the second call added no entry.
    QCOMPARE(tunnels.tunnel_count(), 1);
}

void TestFoundationTunnels::closing_stops_listening() {
    EchoServer echo;
    TCPTunnelManager tunnels(false);
    const int a = tunnels.open_tunnel(QStringLiteral("w1"), QStringLiteral("mlflow"),
                                      QStringLiteral("127.0.0.1"), echo.serverPort());
    // The same service name under another first argument is a forward of its own; closing "w1"
    // below must leave this one working.
    const int b = tunnels.open_tunnel(QStringLiteral("w2"), QStringLiteral("mlflow"),
                                      QStringLiteral("127.0.0.1"), echo.serverPort());
    tunnels.disconnect_all_tcp_tunnels(QStringLiteral("w1"));
    QCOMPARE(tunnels.tunnel_count(), 1);
    QCOMPARE(round_trip(a, "x"), QByteArray("<no connection>"));
    QCOMPARE(round_trip(b, "still here"), QByteArray("still here"));
    tunnels.disconnect_all_tcp_tunnels();
    QCOMPARE(tunnels.tunnel_count(), 0);
    QCOMPARE(round_trip(b, "x"), QByteArray("<no connection>"));
}

QVN_TEST_CORE_MAIN(TestFoundationTunnels)
#include "test_foundation_tunnels.moc"
