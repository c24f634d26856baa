// SPDX-License-Identifier: GPL-3.0-or-later
// The region's front door under bodies sent to take its memory: announced far past any route's
// bound, with no login or a login of the wrong size, from another loopback address while a
// second user goes on working. The region is judged by its own process's peak memory.
#include "support/loopback_http.h"
#include "support/process_state.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include "region_two_users.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/core/remote_io.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using qvn_test::RegionFixture;

namespace {

constexpr qint64 MB = 1 << 20;

// Starts the process's peak memory again from what it holds now.
bool reset_peak(qint64 pid) {
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

struct Probe {
    QByteArray verb;
    QByteArray path;
    QByteArray bearer;
    qint64 announced = 0;
    qint64 sent = 0;
    int want = 0;
    // Filled by the probe.
    int status = 0;
    bool before_body = false;
};

int status_of(const QByteArray& answer) {
    if (!answer.startsWith("HTTP/1.1 "))
        return 0;
    return answer.mid(9, 3).toInt();
}

// Sends the head, waits a little for an answer to it alone, then sends the body as long as the
// region reads it; the answer is whatever came back by then.
void flood(quint16 port, Probe& p) {
    QTcpSocket socket;
    if (!qvn_test::raw_connect(socket, port, QHostAddress(QStringLiteral("127.0.0.2"))))
        return;
    QByteArray head = p.verb + ' ' + p.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!p.bearer.isEmpty())
        head += "Authorization: Bearer " + p.bearer + "\r\n";
    head += "Content-Type: application/zip\r\nContent-Length: " + QByteArray::number(p.announced) +
            "\r\n\r\n";
    socket.write(head);
    socket.waitForBytesWritten(10000);
    QByteArray answer;
    if (socket.waitForReadyRead(3000))
        answer = socket.readAll();
    p.before_body = status_of(answer) != 0;
    const QByteArray piece(MB, 'x');
    for (qint64 sent = 0; sent < p.sent && socket.state() == QAbstractSocket::ConnectedState;
         sent += piece.size()) {
        if (socket.write(piece) < 0)
            break;
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(10000)) {
        }
        answer += socket.readAll();
    }
    while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(3000))
        answer += socket.readAll();
    p.status = status_of(answer);
}

} // namespace

class TestRegionFront : public QObject {
    Q_OBJECT

    RegionFixture region_;
    QTemporaryDir dir_;
    QByteArray ana_;
    QByteArray carl_;

    static QByteArray access_token(const RegionFixture& region, const QString& email) {
        quorvancore::K8sTokenManager login(
            {.host_url = region.host_url(), .email = email, .password = RegionFixture::PASSWORD});
        return login.login_with_credentials().access_token.toLatin1();
    }

private slots:
    void initTestCase() {
        QVERIFY(region_.start());
        QVERIFY(qvn_test::add_user(region_, dir_.filePath(QStringLiteral("carl.password")),
                                   qvn_test::CARL_EMAIL, QStringLiteral("carl")));
        ana_ = access_token(region_, RegionFixture::PLAIN_EMAIL);
        carl_ = access_token(region_, qvn_test::CARL_EMAIL);
        QVERIFY(!ana_.isEmpty() && !carl_.isEmpty());
    }

    // Heads the region refuses before any body is sent: the answer comes to the head alone.
    void heads_are_judged_before_bodies_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QByteArray host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("JSON past 1 MiB")
            << "POST /api/v1/auth/login" + host + "Content-Length: 1048577\r\n\r\n"
            << 400 << "body_too_large";
        QTest::newRow("prediction past 1 MiB without a model token")
            << "POST /modelhost/team/model/v1/predict" + host +
                   "Authorization: Bearer forged\r\nContent-Length: 2097152\r\n\r\n"
            << 401 << "unauthorized";
        QTest::newRow("upload without a model token")
            << "PUT /modelhost/upload/main/1/v1" + host + "Content-Length: 1000\r\n\r\n"
            << 401 << "unauthorized";
        QTest::newRow("deploy without a login")
            << "POST /api/v1/workflow-services/wf-main/deploy?destination=ana/x" + host +
                   "Content-Length: 1000\r\n\r\n"
            << 401 << "unauthorized";
        QTest::newRow("chunked") << "POST /api/v1/auth/login" + host +
                                        "Transfer-Encoding: chunked\r\n\r\n"
                                 << 411 << "bad_request";
        QTest::newRow("two lengths")
            << "POST /api/v1/auth/login" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n"
            << 400 << "bad_request";
        QTest::newRow("a length not a number")
            << "POST /api/v1/auth/login" + host + "Content-Length: -5\r\n\r\n"
            << 400 << "bad_request";
        QTest::newRow("head past 64 KiB")
            << "GET /api/v1/health" + host + "X-Pad: " + QByteArray(70 << 10, 'p') + "\r\n\r\n"
            << 431 << "bad_request";
        QTest::newRow("not HTTP") << QByteArray("HELLO THERE\r\n\r\n") << 400 << "bad_request";
    }

    void heads_are_judged_before_bodies() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        QFETCH(QString, error);
        QTcpSocket socket;
        QVERIFY(qvn_test::raw_connect(socket, quint16(region_.port())));
        socket.write(head);
        QByteArray answer;
        while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(20000))
            answer += socket.readAll();
        while (socket.waitForReadyRead(2000))
            answer += socket.readAll();
        QCOMPARE(status_of(answer), status);
        const QJsonObject body =
            QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        QCOMPARE(body.value(QStringLiteral("error")).toString(), error);
        QVERIFY2(answer.contains("Connection: close"), answer.constData());
    }

    // A logged-in caller's bodies admitted and not yet sent hold their length of the region's
    // memory: ana has her share of that, then is told to try again, while carl is still taken
    // from the same address.
    void bodies_in_flight_are_bounded_per_caller() {
        const quint16 port = quint16(region_.port());
        const auto head = [](const QByteArray& token) -> QByteArray {
            return "POST /api/v1/workers HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                   token + "\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n";
        };
        // Each caller's connections stay open to the end.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        const auto open = [&](int count, const QByteArray& token) {
            const size_t first = held.size();
            for (int i = 0; i < count; ++i) {
                held.push_back(std::make_unique<QTcpSocket>());
                if (!qvn_test::raw_connect(*held.back(), port))
                    return std::pair(-1, -1);
                held.back()->write(head(token));
                held.back()->waitForBytesWritten(10000);
            }
            QTest::qWait(1000);
            int waiting = 0, busy = 0;
            for (size_t i = first; i < held.size(); ++i) {
                held[i]->waitForReadyRead(10);
                const int status = status_of(held[i]->readAll());
                waiting += status == 0;
                busy += status == 503;
            }
            return std::pair(waiting, busy);
        };
        const auto [waiting, busy] = open(64, ana_);
        qInfo("of ana's 64 bodies of 1 MiB %d are waited for, %d told to try again", waiting, busy);
        QVERIFY(waiting > 0);
        QCOMPARE(waiting + busy, 64);
        QVERIFY(busy > 0);
        QCOMPARE(open(1, carl_), std::pair(1, 0));
    }

    // A client that waits to be told to go on is told, then answered on what it sent.
    void a_client_that_expects_to_continue_is_told_to() {
        QTcpSocket socket;
        QVERIFY(qvn_test::raw_connect(socket, quint16(region_.port())));
        const QByteArray body = R"({"email": "ana@example.org", "password": "wrong"})";
        socket.write("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: "
                     "100-continue\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n");
        QByteArray answer;
        while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(20000))
            answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 100 Continue\r\n\r\n"), answer.constData());
        answer.remove(0, answer.indexOf("\r\n\r\n") + 4);
        socket.write(body);
        while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(20000))
            answer += socket.readAll();
        QCOMPARE(status_of(answer), 401);
    }

    void bodies_past_their_bound_take_no_memory() {
        const qint64 pid = region_.process()->processId();
        QVERIFY(reset_peak(pid));
        const qint64 before = qvn_test::status_bytes(pid, "VmRSS:");
        QVERIFY(before > 0);

        std::vector<Probe> probes;
        for (int i = 0; i < 4; ++i)
            probes.push_back({.verb = "POST",
                              .path = "/api/v1/auth/login",
                              .announced = 2048 * MB,
                              .sent = 192 * MB,
                              .want = 400});
        probes.push_back({.verb = "PUT",
                          .path = "/modelhost/upload/main/1/v1",
                          .announced = 528 * MB,
                          .sent = 528 * MB,
                          .want = 401});
        probes.push_back({.verb = "POST",
                          .path = "/api/v1/workflow-services/wf-main/deploy?destination=ana/big",
                          .announced = 528 * MB,
                          .sent = 528 * MB,
                          .want = 401});
        // A real login does not open a body past the route's bound either.
        probes.push_back({.verb = "POST",
                          .path = "/api/v1/workflow-services/wf-main/deploy?destination=ana/big",
                          .bearer = ana_,
                          .announced = 528 * MB,
                          .sent = 528 * MB,
                          .want = 400});

        const quint16 port = quint16(region_.port());
        std::atomic<int> running(int(probes.size()));
        std::vector<std::thread> threads;
        for (Probe& p : probes)
            threads.emplace_back([&running, &p, port] {
                flood(port, p);
                --running;
            });

        // The other user works on meanwhile, from the usual address.
        QTcpSocket carl;
        QVERIFY(qvn_test::raw_connect(carl, port));
        std::vector<double> msec;
        int failed = 0;
        while (running > 0 || msec.size() < 20) {
            const auto start = std::chrono::steady_clock::now();
            const qvn_test::RawReply reply = qvn_test::raw_exchange(
                carl, "GET", "/api/v1/cluster", {}, {{"Authorization", "Bearer " + carl_}});
            msec.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (reply.status != 200)
                ++failed;
        }
        for (std::thread& t : threads)
            t.join();
        const qint64 peak = qvn_test::status_bytes(pid, "VmHWM:");
        std::sort(msec.begin(), msec.end());
        const QString figures =
            QStringLiteral("region resident %1 MB before, peak %2 MB under the probes; the other "
                           "user's %3 requests meanwhile: median %4 ms, slowest %5 ms, %6 failed")
                .arg(before / MB)
                .arg(peak / MB)
                .arg(msec.size())
                .arg(msec[msec.size() / 2], 0, 'f', 1)
                .arg(msec.back(), 0, 'f', 1)
                .arg(failed);
        qInfo("%s", qPrintable(figures));
        QCOMPARE(failed, 0);
        for (const Probe& p : probes) {
            const QByteArray what = p.verb + ' ' + p.path;
            QVERIFY2(p.status == p.want, qPrintable(QStringLiteral("%1 answered %2, not %3")
                                                        .arg(QString::fromLatin1(what))
                                                        .arg(p.status)
                                                        .arg(p.want)));
            QVERIFY2(p.before_body, what.constData());
        }
        // The probes sent 2.3 GB; what the region holds is bounded far below any one body.
        if (!qvn_test::ADDRESS_SANITIZED)
            QVERIFY2(peak - before < 64 * MB, qPrintable(figures));
        QVERIFY(region_.process()->state() == QProcess::Running);
    }

    // The same from inside: carl's workflow task sends four bodies announced as 2 GB, without
    // a login, to the region its run was given. Each is refused on its head, and ana is
    // answered while the task runs.
    void a_workflow_task_cannot_take_the_memory() {
        const QByteArray task = R"(import os, socket, sys, threading, urllib.parse
where = urllib.parse.urlparse(os.environ['QVN_REGION_URL'])
answers = [b''] * 4
def probe(i):
    s = socket.create_connection((where.hostname, where.port), timeout=60)
    s.sendall(b'POST /api/v1/auth/login HTTP/1.1\r\nHost: region\r\n'
              b'Content-Length: 2147483648\r\n\r\n')
    s.settimeout(3)
    try:
        answers[i] = s.recv(4096)
    except OSError:
        pass
    piece = b'x' * (1 << 20)
    try:
        for _ in range(192):
            s.sendall(piece)
    except OSError:
        pass
    s.close()
threads = [threading.Thread(target=probe, args=(i,)) for i in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(answers)
sys.exit(0 if all(a.startswith(b'HTTP/1.1 400 ') for a in answers) else 1)
)";
        QVERIFY(qvn_test::deploy_one_task(region_, qvn_test::CARL_EMAIL, QStringLiteral("carl"),
                                          QStringLiteral("flood"), task));
        const qint64 pid = region_.process()->processId();
        QVERIFY(reset_peak(pid));
        const qint64 before = qvn_test::status_bytes(pid, "VmRSS:");
        const quint16 port = quint16(region_.port());
        const QByteArray runs = "/api/v1/workflow-services/wf-main/dags/flood/runs";
        const qvn_test::RawReply started =
            qvn_test::raw_call(QHostAddress::LocalHost, port, "POST", runs, {},
                               {{"Authorization", "Bearer " + carl_}});
        QVERIFY2(started.status == 202, started.body.constData());
        QTcpSocket ana;
        QVERIFY(qvn_test::raw_connect(ana, port));
        QJsonObject run;
        int answered = 0;
        double slowest = 0;
        QDeadlineTimer safety(180000);
        while (!safety.hasExpired()) {
            const auto start = std::chrono::steady_clock::now();
            const qvn_test::RawReply reply = qvn_test::raw_exchange(
                ana, "GET", "/api/v1/cluster", {}, {{"Authorization", "Bearer " + ana_}});
            slowest = std::max(slowest, std::chrono::duration<double, std::milli>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
            QCOMPARE(reply.status, 200);
            ++answered;
            const qvn_test::RawReply listed =
                qvn_test::raw_call(QHostAddress::LocalHost, port, "GET", runs, {},
                                   {{"Authorization", "Bearer " + carl_}});
            run = QJsonDocument::fromJson(listed.body).array().first().toObject();
            const QString status = run.value(QStringLiteral("status")).toString();
            if (status == QLatin1String("succeeded") || status == QLatin1String("failed"))
                break;
            QTest::qWait(20);
        }
        const qint64 peak = qvn_test::status_bytes(pid, "VmHWM:");
        const QString figures =
            QStringLiteral("region resident %1 MB before, peak %2 MB while the task ran; ana's %3 "
                           "requests meanwhile, the slowest %4 ms")
                .arg(before / MB)
                .arg(peak / MB)
                .arg(answered)
                .arg(slowest, 0, 'f', 1);
        qInfo("%s", qPrintable(figures));
        QVERIFY2(run.value(QStringLiteral("status")).toString() == QLatin1String("succeeded"),
                 QJsonDocument(run).toJson().constData());
        if (!qvn_test::ADDRESS_SANITIZED)
            QVERIFY2(peak - before < 64 * MB, qPrintable(figures));
    }

    // Connections that never finish a head, each holding most of the longest head there may
    // be: one address keeps only its bound of them, the oldest giving way to newer ones, and
    // both its own and another user's real requests are answered.
    void unfinished_heads_are_bounded_and_give_way() {
        const qint64 pid = region_.process()->processId();
        QVERIFY(reset_peak(pid));
        const qint64 before = qvn_test::status_bytes(pid, "VmRSS:");
        const quint16 port = quint16(region_.port());
        const QHostAddress from(QStringLiteral("127.0.0.3"));
        const QByteArray unfinished =
            "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " +
            QByteArray(60 << 10, 'p');
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 1000; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(qvn_test::raw_connect(*held.back(), port, from));
            held.back()->write(unfinished);
            held.back()->waitForBytesWritten(10000);
        }
        const auto check = [&](const QHostAddress& address) {
            QTcpSocket socket;
            QVERIFY(qvn_test::raw_connect(socket, port, address));
            const qvn_test::RawReply reply = qvn_test::raw_exchange(
                socket, "GET", "/api/v1/cluster", {}, {{"Authorization", "Bearer " + carl_}});
            QCOMPARE(reply.status, 200);
        };
        check(from);
        check(QHostAddress::LocalHost);
        // The region has let the oldest go; what it still keeps open is within its bound.
        QTest::qWait(200);
        int open = 0;
        for (const auto& socket : held) {
            socket->waitForReadyRead(1);
            if (socket->state() == QAbstractSocket::ConnectedState)
                ++open;
        }
        const qint64 peak = qvn_test::status_bytes(pid, "VmHWM:");
        qInfo("%d of %zu unfinished heads still open; region resident %lld MB before, peak %lld "
              "MB",
              open, held.size(), before / MB, peak / MB);
        QVERIFY2(open <= 128, qPrintable(QString::number(open)));
        QVERIFY(held.front()->state() != QAbstractSocket::ConnectedState);
        if (!qvn_test::ADDRESS_SANITIZED)
            QVERIFY2(peak - before < 32 * MB, qPrintable(QString::number((peak - before) / MB)));
    }

    void an_upload_goes_to_its_file_in_pieces() {
        // An archive of 48 MB that does not compress, deployed with the user's login.
        QTemporaryDir files;
        QFile data(files.filePath(QStringLiteral("data.bin")));
        QVERIFY(data.open(QIODevice::WriteOnly));
        std::vector<quint32> block(MB / 4);
        for (int i = 0; i < 48; ++i) {
            QRandomGenerator::global()->fillRange(block.data(), block.size());
            data.write(reinterpret_cast<const char*>(block.data()), MB);
        }
        data.close();
        const QByteArray zip = quorvancore::zip_folder(files.path());
        QVERIFY(zip.size() > 48 * MB);

        const qint64 pid = region_.process()->processId();
        QVERIFY(reset_peak(pid));
        const qint64 before = qvn_test::status_bytes(pid, "VmRSS:");
        const qvn_test::RawReply reply =
            qvn_test::raw_call(QHostAddress::LocalHost, quint16(region_.port()), "POST",
                               "/api/v1/workflow-services/wf-main/deploy?destination=ana/bulk", zip,
                               {{"Authorization", "Bearer " + ana_}});
        const qint64 peak = qvn_test::status_bytes(pid, "VmHWM:");
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QString stored = region_.data_dir() + QStringLiteral("/workflows/wf-main/ana/bulk");
        QCOMPARE(QFileInfo(stored + QStringLiteral("/data.bin")).size(), 48 * MB);
        qInfo("region resident %lld MB before, peak %lld MB taking a %lld MB upload", before / MB,
              peak / MB, qint64(zip.size()) / MB);
        if (!qvn_test::ADDRESS_SANITIZED)
            QVERIFY2(peak - before < 24 * MB,
                     qPrintable(QStringLiteral("%1 MB more").arg((peak - before) / MB)));
        // Nothing of the upload stays behind where bodies are taken.
        QCOMPARE(QDir(region_.data_dir() + QStringLiteral("/.incoming"))
                     .entryList(QDir::Files | QDir::Hidden)
                     .size(),
                 0);
    }
};

QVN_TEST_CORE_MAIN(TestRegionFront)
#include "test_region_front.moc"
