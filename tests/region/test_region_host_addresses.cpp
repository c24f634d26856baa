// SPDX-License-Identifier: GPL-3.0-or-later
// What of the region's machine itself carl's code reaches through its sandbox's network. The
// test runs in a network of its own that it makes like a host's: an outbound interface with the
// default routes, a second interface with addresses of its own, and beyond the first one another
// host. A service of "the host" listens on every address of it and trusts whoever comes from
// the host; carl's workflow task and his Worker's startup script try its port at each of the
// host's addresses, at the loopback port region.json lets them reach, and at the other host.
#include "region/region_two_users.h"
#include "region/region_user_code.h"
#include "sdk/cloud/k8s_console_client.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <unistd.h>

using qvn_test::RegionFixture;

namespace {

// The host: its outbound interface (the default routes lead through it to the other host) and
// a second interface.
const char* const OUTBOUND_V4 = "198.51.100.2";
const char* const OUTBOUND_V6 = "2001:db8:1::2";
const char* const SECOND_V4 = "203.0.113.7";
const char* const SECOND_V6 = "2001:db8:2::7";
// Another host, behind the host's outbound interface.
const char* const OTHER_HOST = "198.51.100.1";
const int OTHER_HOST_PORT = 8080;

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok =
        p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QByteArray said = p.readAll();
    if (out)
        *out = said;
    if (!ok)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(' ')), said.constData());
    return ok;
}

bool ip(const QString& args) {
    return run(QStringLiteral("ip"), args.split(QLatin1Char(' ')));
}

// Tries each "host port" of TARGETS and writes one line per target, "host port connected" or
// "host port refused", to probe.txt in its home.
QByteArray probe_code(const QList<std::pair<QString, int>>& targets) {
    QJsonArray list;
    for (const auto& [host, port] : targets)
        list.append(QJsonArray{host, port});
    return "TARGETS = " + QJsonDocument(list).toJson(QJsonDocument::Compact) +
           "\n"
           "import os, socket\n"
           "lines = []\n"
           "for host, port in TARGETS:\n"
           "    try:\n"
           "        socket.create_connection((host, port), timeout=10).close()\n"
           "        lines.append('%s %d connected' % (host, port))\n"
           "    except OSError:\n"
           "        lines.append('%s %d refused' % (host, port))\n"
           "with open(os.path.join(os.environ['HOME'], 'probe.txt'), 'w') as f:\n"
           "    f.write('\\n'.join(lines) + '\\n')\n";
}

} // namespace

class TestRegionHostAddresses : public QObject {
    Q_OBJECT

    std::unique_ptr<RegionFixture> region_;
    qvn_test::TwoUsers users_;
    QTcpServer host_service_;
    QStringList peers_; // whom the host's service saw come
    QProcess other_host_;
    QList<std::pair<QString, int>> targets_;
    QStringList expected_;

    // Makes the test's network: loopback, the outbound interface and its default routes, the
    // second interface, and the other host in a network of its own beyond the outbound one.
    bool make_network() {
        if (::unshare(CLONE_NEWNET) != 0)
            return false;
        if (!ip("link set lo up") || !ip("link add eth0 type veth peer name peer0") ||
            !ip(QStringLiteral("addr add %1/24 dev eth0").arg(OUTBOUND_V4)) ||
            !ip(QStringLiteral("-6 addr add %1/64 dev eth0 nodad").arg(OUTBOUND_V6)) ||
            !ip("link set eth0 up") ||
            !ip(QStringLiteral("route add default via %1").arg(OTHER_HOST)) ||
            !ip("-6 route add default via 2001:db8:1::1") ||
            !ip("link add side0 type veth peer name side1") ||
            !ip(QStringLiteral("addr add %1/24 dev side0").arg(SECOND_V4)) ||
            !ip(QStringLiteral("-6 addr add %1/64 dev side0 nodad").arg(SECOND_V6)) ||
            !ip("link set side0 up") || !ip("link set side1 up"))
            return false;
        // The other host answers every connection with a line.
        other_host_.start(QStringLiteral("unshare"),
                          {QStringLiteral("--net"), QStringLiteral("/usr/bin/python3"),
                           QStringLiteral("-c"),
                           QStringLiteral("import socket\n"
                                          "s = socket.create_server(('0.0.0.0', %1))\n"
                                          "print('listening', flush=True)\n"
                                          "while True:\n"
                                          "    c, _ = s.accept()\n"
                                          "    c.sendall(b'other host\\n')\n"
                                          "    c.close()\n")
                               .arg(OTHER_HOST_PORT)});
        if (!other_host_.waitForReadyRead(30000))
            return false;
        const QString there = QString::number(other_host_.processId());
        return ip(QStringLiteral("link set peer0 netns ") + there) &&
               run(QStringLiteral("nsenter"),
                   {QStringLiteral("--target"), there, QStringLiteral("--net"),
                    QStringLiteral("sh"), QStringLiteral("-ec"),
                    QStringLiteral("ip link set lo up; ip addr add %1/24 dev peer0; "
                                   "ip link set peer0 up")
                        .arg(OTHER_HOST)});
    }

    // The host's link-local addresses: the host's own too.
    static QStringList link_local(const QString& device) {
        QByteArray out;
        run(QStringLiteral("ip"), {"-6", "-o", "addr", "show", "dev", device, "scope", "link"},
            &out);
        QStringList found;
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            const qsizetype at = words.indexOf("inet6");
            if (at >= 0 && at + 1 < words.size())
                found << QString::fromLatin1(words[at + 1].split('/').first());
        }
        return found;
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("Making a network like a host's needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
            QSKIP("ip (iproute2) is not installed");
        QVERIFY(make_network());
        QVERIFY(host_service_.listen(QHostAddress::Any));
        connect(&host_service_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = host_service_.nextPendingConnection()) {
                QHostAddress from = peer->peerAddress();
                bool v4 = false;
                const QHostAddress as_v4(from.toIPv4Address(&v4));
                peers_ << (v4 ? as_v4 : from).toString();
                peer->write("the host's service trusts you\n");
                peer->disconnectFromHost();
                connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
            }
        });
        const int port = host_service_.serverPort();
        region_ = std::make_unique<RegionFixture>();
        region_->allow_worker_ports({port});
        QVERIFY(region_->start());
        QTemporaryDir dir;
        qvn_test::set_up_two_users(*region_, dir.filePath("password.txt"), users_);
        if (QTest::currentTestFailed())
            return;
        // The region named this one: it leads to the host's loopback.
        targets_ << std::pair{QStringLiteral("127.0.0.1"), port};
        expected_ << QStringLiteral("127.0.0.1 %1 connected").arg(port);
        QStringList own{OUTBOUND_V4, OUTBOUND_V6, SECOND_V4, SECOND_V6};
        for (const QString& address :
             link_local(QStringLiteral("eth0")) + link_local(QStringLiteral("side0")))
            own << address + QStringLiteral("%eth0");
        for (const QString& address : own) {
            targets_ << std::pair{address, port};
            expected_ << QStringLiteral("%1 %2 refused").arg(address).arg(port);
        }
        targets_ << std::pair{QString::fromLatin1(OTHER_HOST), OTHER_HOST_PORT};
        expected_ << QStringLiteral("%1 %2 connected").arg(OTHER_HOST).arg(OTHER_HOST_PORT);
    }

    void cleanupTestCase() {
        region_.reset();
        other_host_.kill();
        other_host_.waitForFinished(5000);
    }

    // Of the host, carl's code reaches only the loopback port region.json names, and other
    // hosts as before; the host's service never sees a connection come from the host itself.
    void code_reaches_no_address_of_the_host_data() {
        QTest::addColumn<bool>("task");
        QTest::newRow("a workflow task") << true;
        QTest::newRow("a Worker's startup script") << false;
    }
    void code_reaches_no_address_of_the_host() {
        QFETCH(bool, task);
        peers_.clear();
        const QByteArray code = probe_code(targets_);
        QString probe_file;
        if (task) {
            QVERIFY(qvn_test::deploy_one_task(*region_, qvn_test::CARL_EMAIL,
                                              QStringLiteral("carl"), QStringLiteral("reach"),
                                              code));
            const QJsonObject run =
                qvn_test::run_on_region(*region_, qvn_test::CARL_EMAIL, QStringLiteral("reach"));
            QVERIFY2(run.value("status").toString() == QLatin1String("succeeded"),
                     qPrintable(QJsonDocument(run).toJson()));
            probe_file =
                region_->data_dir() +
                QStringLiteral("/workflow-runs/%1/probe.txt").arg(run.value("run_id").toInteger());
        } else {
            const QString id = qvn_test::launch_small_worker(
                *users_.carl, QStringLiteral("/usr/bin/python3 - <<'END'\n") +
                                  QString::fromUtf8(code) + QStringLiteral("END\n"));
            QVERIFY(!id.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(qvn_test::worker_state(*users_.carl, id),
                                      QStringLiteral("RUNNING"), 120000);
            probe_file = qvn_test::worker_home(*region_, id) + QStringLiteral("/probe.txt");
        }
        QFile probe(probe_file);
        QVERIFY2(probe.open(QIODevice::ReadOnly), qPrintable(probe_file));
        const QStringList lines =
            QString::fromUtf8(probe.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines, expected_);
        QTRY_VERIFY(!peers_.isEmpty());
        QCOMPARE(peers_, QStringList{QStringLiteral("127.0.0.1")});
    }
};

QVN_TEST_CORE_MAIN(TestRegionHostAddresses)
#include "test_region_host_addresses.moc"
