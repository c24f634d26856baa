// SPDX-License-Identifier: GPL-3.0-or-later
// Qt Network is opened with the SDK's first network call, not at launch: like the application,
// this test links none of its symbols itself, so the library must be absent until then, and the
// calls must then reach the network through the module.
#include "sdk/core/core_def.h"
#include "sdk/core/net_backend.h"
#include "sdk/core/remote_io.h"
#include "support/qvn_test_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvancore;

namespace {

// A loopback port nobody listens on: bound, read and released again.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok ? ntohs(address.sin_port) : 0;
}

} // namespace

class TestNetLate : public QObject {
    Q_OBJECT
private slots:
    void first_request_opens_the_network_module() {
        const QByteArray before = qvn_test::mapped_files();
        QVERIFY(!before.isEmpty());
        QVERIFY2(!before.contains("/libQt6Network.so"), "Qt Network was loaded before any call");
        QVERIFY2(!before.contains("/libQt6WebSockets.so"),
                 "Qt WebSockets was loaded before any call");

        const int port = closed_port();
        QVERIFY(port > 0);
        const HttpResponse refused =
            HttpJsonClient(5000).get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        QVERIFY(!refused.reached());
        QVERIFY(!refused.timed_out);
        // Qt's own wording of a refused connection, not a failure to load anything.
        QVERIFY2(refused.network_error.contains(QStringLiteral("refused"), Qt::CaseInsensitive),
                 qPrintable(refused.network_error));
        const QByteArray after = qvn_test::mapped_files();
        QVERIFY(after.contains("/libquorvan_net.so"));
        QVERIFY(after.contains("/libQt6Network.so"));
    }

    void loopback_addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("IPv4 loopback") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("elsewhere in 127/8") << QStringLiteral("127.20.30.40") << true;
        QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << true;
        QTest::newRow("private IPv4") << QStringLiteral("10.0.0.1") << false;
        QTest::newRow("any address") << QStringLiteral("0.0.0.0") << false;
        QTest::newRow("IPv6 next to loopback") << QStringLiteral("::2") << false;
        QTest::newRow("a host name") << QStringLiteral("localhost") << false;
        QTest::newRow("nothing") << QString() << false;
    }
    void loopback_addresses() {
        QFETCH(QString, text);
        QFETCH(bool, loopback);
        QCOMPARE(net_backend().is_loopback_address(text), loopback);
    }
};

QVN_TEST_CORE_MAIN(TestNetLate)
#include "test_net_late.moc"
