// SPDX-License-Identifier: GPL-3.0-or-later
// Without its network module a process still runs: every network call fails with a sentence that
// names the module's file and why it could not be opened, at each call.
#include "sdk/core/core_def.h"
#include "sdk/core/net_backend.h"
#include "sdk/core/remote_io.h"
#include "sdk/net/tcp_tunnel.h"
#include "support/qvn_test_core.h"

#include <QTemporaryDir>

using namespace quorvancore;

class TestNetMissing : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString missing_;

private slots:
    void initTestCase() {
        // Set before the process's first network call, which reads it.
        missing_ = dir_.filePath(QStringLiteral("libquorvan_net.so"));
        qputenv("QVN_NET_MODULE", missing_.toUtf8());
    }

    void every_call_names_the_missing_module() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const HttpResponse r =
                HttpJsonClient(2000).get(QUrl(QStringLiteral("http://127.0.0.1:9/")));
            QVERIFY(!r.reached());
            QVERIFY(!r.timed_out);
            QVERIFY2(r.network_error.contains(missing_), qPrintable(r.network_error));
            QVERIFY2(r.network_error.contains(QStringLiteral("could not be loaded")),
                     qPrintable(r.network_error));
        }
        QString thrown;
        try {
            net_backend();
        } catch (const SystemError& e) {
            thrown = e.text;
        }
        QVERIFY2(thrown.contains(missing_), qPrintable(thrown));
    }

    // Nothing counts as this computer: no worker token goes out, no plain-http login is taken.
    void no_address_is_loopback() {
        for (const char* text : {"127.0.0.1", "::1", "10.0.0.1"})
            QVERIFY2(!net_is_loopback_address(QString::fromLatin1(text)), text);
    }

    void a_tunnel_is_refused_by_name() {
        TCPTunnelManager tunnels(false);
        QString thrown;
        try {
            tunnels.open_tunnel(QStringLiteral("w-1"), QStringLiteral("svc"),
                                QStringLiteral("127.0.0.1"), 80);
        } catch (const SystemError& e) {
            thrown = e.text;
        }
        QVERIFY2(thrown.contains(missing_), qPrintable(thrown));
        QCOMPARE(tunnels.tunnel_count(), 0);
    }
};

QVN_TEST_CORE_MAIN(TestNetMissing)
#include "test_net_missing.moc"
