// SPDX-License-Identifier: GPL-3.0-or-later
// A real worker service against peers that do not play fair, over raw loopback connections:
// upgrade requests it must refuse, close codes, connections that send nothing or a head a byte
// at a time, one address opening many connections, and a peer that sends and never reads.
#include "support/process_state.h"
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/webs_client.h"
#include "sdk/core/ws_link.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QThread>

#include <memory>
#include <thread>

#include <cerrno>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvancore;

namespace {

constexpr int WAIT = 20000;
constexpr int CLOSE = 8, PING = 9;
// How long the test's worker lets a connection take to send its head.
constexpr int HEAD_WAIT_MSEC = 500;
const uchar KEY[4] = {0x37, 0xfa, 0x21, 0x3d};

// A client's frame, masked.
QByteArray frame(int opcode, const QByteArray& payload) {
    QByteArray out(1, static_cast<char>(0x80 | opcode));
    out += static_cast<char>(0x80 | payload.size()); // short payloads only
    out.append(reinterpret_cast<const char*>(KEY), 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        out += static_cast<char>(payload[i] ^ KEY[i % 4]);
    return out;
}

QByteArray close_payload(int code) {
    return QByteArray(1, static_cast<char>(code >> 8)) + static_cast<char>(code & 0xff);
}

// The payloads of the server's close frames in `bytes` (unmasked frames of up to 125 bytes).
QByteArrayList closes_in(const QByteArray& bytes) {
    QByteArrayList out;
    qsizetype at = 0;
    while (bytes.size() - at >= 2) {
        const uchar first = static_cast<uchar>(bytes[at]);
        qint64 length = static_cast<uchar>(bytes[at + 1]) & 0x7f;
        qsizetype h = 2;
        if (length == 126) {
            if (bytes.size() - at < 4)
                break;
            length = static_cast<uchar>(bytes[at + 2]) << 8 | static_cast<uchar>(bytes[at + 3]);
            h = 4;
        } else if (length == 127) {
            break; // no frame of ours here is that long
        }
        if (bytes.size() - at - h < length)
            break;
        if ((first & 0x0f) == CLOSE)
            out << bytes.mid(at + h, length);
        at += h + length;
    }
    return out;
}

QByteArray upgrade_request(const QByteArray& token, const QByteArray& first_line = {}) {
    return (first_line.isEmpty() ? QByteArray("GET /ws?pid=0 HTTP/1.1") : first_line) +
           "\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           (token.isEmpty() ? QByteArray() : "Authorization: Bearer " + token + "\r\n") + "\r\n";
}

// A raw connection that keeps what the worker sends.
struct Raw {
    QTcpSocket tcp;
    QByteArray got;
    Raw() {
        QObject::connect(&tcp, &QTcpSocket::readyRead, [this] { got += tcp.readAll(); });
    }
    bool open(quint16 port) {
        tcp.connectToHost(QHostAddress::LocalHost, port);
        return tcp.waitForConnected(WAIT);
    }
    // The status line of the answer, once its head is whole.
    QByteArray status() const {
        return got.contains("\r\n\r\n") ? got.left(got.indexOf("\r\n")) : QByteArray();
    }
    QByteArray after_head() const { return got.mid(got.indexOf("\r\n\r\n") + 4); }
    bool ended() const { return tcp.state() == QAbstractSocket::UnconnectedState; }
};

// Lowers this process's soft limit of open files for what it starts while it lives.
struct FewerOpenFiles {
    rlimit before{};
    explicit FewerOpenFiles(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &before);
        rlimit r = before;
        r.rlim_cur = std::min(soft, before.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    ~FewerOpenFiles() { ::setrlimit(RLIMIT_NOFILE, &before); }
};

// "Max open files" of process `pid`: its soft and hard limit as written there.
QList<QByteArray> open_files_limits(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Max open files"))
            return line.mid(14).simplified().split(' ').mid(0, 2);
    return {};
}

// What the worker may hold for a peer, and what the sockets' buffers take besides.
constexpr qint64 HELD_BOUND = WsLink::PAUSE_AT + WsLink::CLOSE_AT + (qint64(32) << 20);

// A socket to the worker at `port` that sends pings without end and reads nothing after the
// answer to its upgrade: the bytes the worker took, `ended` set once it ended the connection.
qint64 ping_unread(quint16 port, const QByteArray& token, bool* ended) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return 0;
    const QByteArray request = upgrade_request(token);
    if (::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return 0;
    // The answer's head, and nothing read after it.
    QByteArray head;
    char c = 0;
    while (!head.endsWith("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1)
        head += c;
    if (!head.contains(" 101 "))
        return 0;
    const QByteArray batch = frame(PING, QByteArray(125, 'p')).repeated(128);
    qint64 sent = 0;
    qsizetype at = 0;
    QDeadlineTimer safety(6 * WAIT);
    while (!*ended && sent < 2 * HELD_BOUND && !safety.hasExpired()) {
        const ssize_t n =
            ::send(fd, batch.constData() + at, batch.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            at = (at + n) % batch.size();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            *ended = true;
        } else {
            QThread::msleep(5);
        }
    }
    return sent;
}

} // namespace

class TestWorkerPeers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Started with a soft limit of open files below the hard one, which the worker raises.
        rlimit mine{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &mine), 0);
        QVERIFY(mine.rlim_max > 64);
        FewerOpenFiles few(std::min<rlim_t>(256, mine.rlim_max - 1));
        const QString started = worker_.start({"--head-wait-ms", QString::number(HEAD_WAIT_MSEC)});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const qint64 exp = QDateTime::currentSecsSinceEpoch() + 900;
        token_ = WorkerToken::sign(qvn_test::WorkerRun::KEY,
                                   {QStringLiteral("alice"), worker_.instance_id(), exp});
    }
    void cleanupTestCase() { QVERIFY(worker_.stop()); }

    void the_open_files_limit_is_raised_to_the_hard_one() {
        const QList<QByteArray> limits = open_files_limits(worker_.service_pid());
        QCOMPARE(limits.size(), 2);
        QCOMPARE(limits[0], limits[1]);
    }

    void upgrade_requests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        const QByteArray good = upgrade_request("x");
        QTest::newRow("valid") << good << QByteArray("HTTP/1.1 101 Switching Protocols");
        QTest::newRow("HTTP/1.0") << upgrade_request("x", "GET /ws?pid=0 HTTP/1.0")
                                  << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("no Host") << QByteArray(good).replace("Host: 127.0.0.1\r\n", "")
                                 << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("two keys") << QByteArray(good).replace(
                                         "\r\n\r\n",
                                         "\r\nSec-WebSocket-Key: AQIDBAUGBwgJCgsMDQ4PEA==\r\n\r\n")
                                  << QByteArray("HTTP/1.1 400 Bad Request");
    }

    void upgrade_requests() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        Raw raw;
        QVERIFY(raw.open(worker_.port()));
        raw.tcp.write(request);
        QTRY_VERIFY_WITH_TIMEOUT(!raw.status().isEmpty(), WAIT);
        QCOMPARE(raw.status(), status);
    }

    void close_codes_data() {
        QTest::addColumn<QByteArray>("payload");
        // The worker's close back; empty for one without a code.
        QTest::addColumn<QByteArray>("answer");
        for (const int code : {1000, 1012, 4000})
            QTest::addRow("%d echoed", code) << close_payload(code) << close_payload(code);
        for (const int code : {0, 999, 1005, 1006, 1015, 2999, 5000})
            QTest::addRow("%d refused", code) << close_payload(code) << close_payload(1002);
        QTest::newRow("no code") << QByteArray() << QByteArray();
    }

    void close_codes() {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, answer);
        Raw raw;
        QVERIFY(raw.open(worker_.port()));
        raw.tcp.write(upgrade_request(token_));
        QTRY_VERIFY_WITH_TIMEOUT(!raw.status().isEmpty(), WAIT);
        QVERIFY2(raw.status().contains(" 101 "), raw.status().constData());
        raw.tcp.write(frame(CLOSE, payload));
        QTRY_VERIFY_WITH_TIMEOUT(raw.ended(), WAIT);
        const QByteArrayList closes = closes_in(raw.after_head());
        QCOMPARE(closes.size(), 1);
        QCOMPARE(closes[0].left(2), answer);
    }

    void slow_heads_are_let_go_data() {
        QTest::addColumn<int>("byte_every_msec"); // 0: nothing sent
        QTest::newRow("silent") << 0;
        QTest::newRow("a byte at a time") << 50;
    }

    // Closed by the worker before its head is whole; a real client is served meanwhile.
    void slow_heads_are_let_go() {
        QFETCH(int, byte_every_msec);
        Raw raw;
        QVERIFY(raw.open(worker_.port()));
        const QByteArray head = upgrade_request(token_);
        qsizetype sent = 0;
        QDeadlineTimer safety(WAIT);
        while (!raw.ended() && !safety.hasExpired()) {
            if (byte_every_msec > 0 && sent < head.size())
                raw.tcp.write(head.mid(sent++, 1));
            QTest::qWait(byte_every_msec > 0 ? byte_every_msec : 20);
        }
        QVERIFY(raw.ended());
        QVERIFY2(sent < head.size(), qPrintable(QString::number(sent)));
        QVERIFY(raw.got.isEmpty());
        auto [r, client] = WebsClient::open(worker_.make_node(QStringLiteral("alice")), 0);
        QVERIFY2(client, qPrintable(r.details));
    }

    void connections_per_address_are_bounded_data() {
        QTest::addColumn<QByteArray>("first_line");
        QTest::newRow("process socket") << QByteArray("GET /ws?pid=0 HTTP/1.1");
        QTest::newRow("tunnel") << QByteArray("GET /tunnel?svc=nothing HTTP/1.1");
    }

    // One address holds at most its bound of connections. Those that have not shown a valid
    // token give way, oldest first, to any newcomer; those that have, only to one with a token.
    void connections_per_address_are_bounded() {
        QFETCH(QByteArray, first_line);
        qvn_test::WorkerRun bounded;
        const QString started =
            bounded.start({"--connections-per-address", "3", "--head-wait-ms", "600000"});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        std::vector<std::unique_ptr<Raw>> silent;
        for (int i = 0; i < 3; ++i) {
            silent.push_back(std::make_unique<Raw>());
            QVERIFY(silent.back()->open(bounded.port()));
        }
        std::vector<std::unique_ptr<Raw>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<Raw>());
            Raw& client = *clients.back();
            QVERIFY(client.open(bounded.port()));
            client.tcp.write(upgrade_request(token_, first_line));
            QTRY_VERIFY_WITH_TIMEOUT(!client.status().isEmpty(), WAIT);
            QVERIFY2(client.status().contains(" 101 "), client.status().constData());
            // The oldest silent one made room.
            QTRY_VERIFY_WITH_TIMEOUT(silent[i]->ended(), WAIT);
            for (size_t later = i + 1; later < silent.size(); ++later)
                QVERIFY(!silent[later]->ended());
        }
        // Every connection the address may hold has shown its token: one more with a token
        // takes the place of one of them.
        Raw over;
        QVERIFY(over.open(bounded.port()));
        over.tcp.write(upgrade_request(token_, first_line));
        QTRY_VERIFY_WITH_TIMEOUT(!over.status().isEmpty(), WAIT);
        QVERIFY2(over.status().contains(" 101 "), over.status().constData());
        QVERIFY(bounded.stop());
    }

    void idle_connections_with_a_token_give_way_data() {
        // Process clients whose request is under way, and service channels sitting idle: as
        // many as the address may hold.
        QTest::addColumn<int>("busy");
        QTest::addColumn<int>("idle");
        // The idle channel that sent a message last, after all were open; -1: none did.
        QTest::addColumn<int>("refreshed");
        // The idle channel that gives way to a newcomer with a token; -1: the newcomer is
        // refused.
        QTest::addColumn<int>("gives_way");
        QTest::newRow("the one idle longest") << 0 << 3 << 0 << 1;
        QTest::newRow("not a busy process's client") << 1 << 1 << -1 << 0;
        QTest::newRow("none when all are busy") << 1 << 0 << -1 << -1;
    }
    void idle_connections_with_a_token_give_way() {
        QFETCH(int, busy);
        QFETCH(int, idle);
        QFETCH(int, refreshed);
        QFETCH(int, gives_way);
        qvn_test::WorkerRun bounded;
        const QString started =
            bounded.start({"--connections-per-address", QString::number(busy + idle)});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const CloudNodePtr node = bounded.make_node(QStringLiteral("alice"));
        QFile sleeper(bounded.home() + QStringLiteral("/sleep.sh"));
        QVERIFY(sleeper.open(QIODevice::WriteOnly));
        sleeper.write("touch \"$0.started\"; sleep 60\n");
        sleeper.close();
        std::vector<WebsClientPtr> working;
        for (int i = 0; i < busy; ++i) {
            auto [r, service] = WebsClient::open(node, 0);
            QVERIFY2(service, qPrintable(r.details));
            const WebsClient::Answer created = service->call("CreateProcessRequest", QJsonObject());
            service->close();
            const int pid = created.body.value("process_id").toInt();
            QVERIFY2(pid > 0, qPrintable(created.op_result.details));
            auto [opened, client] = WebsClient::open(node, pid);
            QVERIFY2(client, qPrintable(opened.details));
            client->send("RunScriptRequest",
                         QJsonObject{{"script_path", QString(CoreDef::NODE_HOME_PATH +
                                                             QStringLiteral("/sleep.sh"))}});
            working.push_back(client);
        }
        // Under way: the service has passed the request on.
        if (busy > 0)
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sleeper.fileName() + ".started"), WAIT);
        std::vector<std::unique_ptr<Raw>> channels;
        for (int i = 0; i < idle; ++i) {
            channels.push_back(std::make_unique<Raw>());
            Raw& c = *channels.back();
            QVERIFY(c.open(bounded.port()));
            c.tcp.write(upgrade_request(token_));
            QTRY_VERIFY_WITH_TIMEOUT(!c.status().isEmpty(), WAIT);
            QVERIFY2(c.status().contains(" 101 "), c.status().constData());
            QTest::qWait(20); // each shows its token at a moment of its own
        }
        if (refreshed >= 0) {
            Raw& c = *channels[refreshed];
            const qsizetype before = c.got.size();
            c.tcp.write(frame(1, R"({"v":1,"id":"r","type":"HeartBeatRequest","body":{}})"));
            QTRY_VERIFY_WITH_TIMEOUT(c.got.size() > before, WAIT);
        }
        Raw newcomer;
        QVERIFY(newcomer.open(bounded.port()));
        newcomer.tcp.write(upgrade_request(token_));
        if (gives_way < 0) {
            QTRY_VERIFY_WITH_TIMEOUT(newcomer.ended(), WAIT);
            QVERIFY(newcomer.got.isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!newcomer.status().isEmpty(), WAIT);
            QVERIFY2(newcomer.status().contains(" 101 "), newcomer.status().constData());
            QTRY_VERIFY_WITH_TIMEOUT(channels[gives_way]->ended(), WAIT);
        }
        for (int i = 0; i < idle; ++i)
            if (i != gives_way)
                QVERIFY2(!channels[i]->ended(), qPrintable(QString::number(i)));
        for (const WebsClientPtr& client : working)
            QVERIFY(client->is_open());
        QVERIFY(bounded.stop());
    }

    // Pings without end, nothing read: the worker stops reading them and then drops the
    // connection long before it has taken all that was offered.
    void a_peer_that_never_reads_is_dropped() {
        bool ended = false;
        const qint64 sent = ping_unread(worker_.port(), token_, &ended);
        QVERIFY2(ended, qPrintable(QStringLiteral("%1 bytes taken").arg(sent)));
        QVERIFY2(sent < HELD_BOUND, qPrintable(QString::number(sent)));
    }

    // What the worker held for such a peer is given back once it has dropped it.
    void a_dropped_peer_leaves_no_memory_behind() {
        // A worker of its own, which no such peer reached before; served once first.
        qvn_test::WorkerRun fresh;
        const QString started = fresh.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        auto [r, client] = WebsClient::open(fresh.make_node(QStringLiteral("alice")), 0);
        QVERIFY2(client, qPrintable(r.details));
        const qint64 pid = fresh.service_pid();
        const qint64 before = qvn_test::status_bytes(pid, "VmRSS:");
        QVERIFY(before > 0);
        // Three such peers at once, so what one was held lies between what the others were.
        bool ended[3] = {false, false, false};
        qint64 sent = 0;
        std::thread second([&] { ping_unread(fresh.port(), token_, &ended[1]); });
        std::thread third([&] { ping_unread(fresh.port(), token_, &ended[2]); });
        sent = ping_unread(fresh.port(), token_, &ended[0]);
        second.join();
        third.join();
        QVERIFY(ended[0] && ended[1] && ended[2]);
        const qint64 held = qvn_test::status_bytes(pid, "VmRSS:");
        qint64 after = held;
        QDeadlineTimer wait(WAIT);
        while (after - before >= (16 << 20) && !wait.hasExpired()) {
            QTest::qWait(100);
            after = qvn_test::status_bytes(pid, "VmRSS:");
        }
        const QString figures =
            QStringLiteral("worker resident %1 MB before a peer sent %2 MB unread, %3 MB as it "
                           "was dropped, %4 MB after")
                .arg(before >> 20)
                .arg(sent >> 20)
                .arg(held >> 20)
                .arg(after >> 20);
        qInfo("%s", qPrintable(figures));
        if (!qvn_test::ADDRESS_SANITIZED)
            QVERIFY2(after - before < (16 << 20), qPrintable(figures));
        QVERIFY(fresh.stop());
    }

private:
    qvn_test::WorkerRun worker_;
    QByteArray token_;
};

QVN_TEST_CORE_MAIN(TestWorkerPeers)
#include "test_worker_peers.moc"
