// SPDX-License-Identifier: GPL-3.0-or-later
// The region's front under slow and greedy peers: bodies that trickle, heads that hold memory
// they have not sent, one user's uploads, heads ended in either form, and a sandboxed task of
// one user next to thousands of slow connections of the host, while another user works on.
// One region keeps the front's real bounds; a second one's seconds are short, for the limits
// that are reached only by waiting.
#include "support/link_proxy.h"
#include "support/loopback_http.h"
#include "support/process_state.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include "region_two_users.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/core/remote_io.h"
#include "slow_crowd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using qvn_test::RegionFixture;

namespace {

constexpr qint64 MB = 1 << 20;
// One second of the quick region's front lasts this long.
constexpr double QUICK_SCALE = 0.25;

int status_of(const QByteArray& answer) {
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// The statuses of every answer in `data`, in order.
QList<int> statuses_in(const QByteArray& data) {
    QList<int> out;
    for (qsizetype at = data.indexOf("HTTP/1.1 "); at >= 0; at = data.indexOf("HTTP/1.1 ", at + 1))
        out << data.mid(at + 9, 3).toInt();
    return out;
}

QByteArray json_login(const QString& email, const QString& password) {
    return QJsonDocument(QJsonObject{{"email", email}, {"password", password}})
        .toJson(QJsonDocument::Compact);
}

// An archive of one file of `size` bytes that does not compress.
QByteArray archive_of(qint64 size) {
    QTemporaryDir files;
    QFile data(files.filePath(QStringLiteral("data.bin")));
    if (!data.open(QIODevice::WriteOnly))
        return {};
    QByteArray bytes(size, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          size_t(size / 4));
    data.write(bytes);
    data.close();
    return quorvancore::zip_folder(files.path());
}

// Starts the process's peak memory again from what it holds now.
bool reset_peak(qint64 pid) {
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

double msec_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

class TestRegionSlowPeers : public QObject {
    Q_OBJECT

    RegionFixture region_;
    RegionFixture quick_;
    QTemporaryDir dir_;
    QByteArray ana_;
    QByteArray carl_;
    QByteArray quick_ana_;

    static QByteArray token_of(const RegionFixture& region, const QString& email) {
        const qvn_test::RawReply reply =
            qvn_test::raw_call(QHostAddress::LocalHost, quint16(region.port()), "POST",
                               "/api/v1/auth/login", json_login(email, RegionFixture::PASSWORD));
        return QJsonDocument::fromJson(reply.body)
            .object()
            .value(QStringLiteral("access_token"))
            .toString()
            .toLatin1();
    }

    QByteArray deploy_head(const QByteArray& token, const QByteArray& name, qint64 length) const {
        return "POST /api/v1/workflow-services/wf-main/deploy?destination=" + name +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
               "\r\nContent-Type: application/zip\r\nContent-Length: " +
               QByteArray::number(length) + "\r\n\r\n";
    }

    // Connections from `from`, each sending `head` and nothing more, kept until the test ends.
    static void open_held(std::vector<std::unique_ptr<QTcpSocket>>& held, quint16 port,
                          const QHostAddress& from, const QByteArray& head, int count) {
        for (int i = 0; i < count; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(qvn_test::raw_connect(*held.back(), port, from));
            held.back()->write(head);
            held.back()->waitForBytesWritten(10000);
        }
    }

    // What each held connection was answered by now (0: nothing yet).
    static QList<int> answered(const std::vector<std::unique_ptr<QTcpSocket>>& held, size_t from) {
        QList<int> out;
        for (size_t i = from; i < held.size(); ++i) {
            held[i]->waitForReadyRead(10);
            out << status_of(held[i]->readAll());
        }
        return out;
    }

    // The figures of another user's request under an attack.
    static void note(const RegionFixture& region, const char* what, double msec, int status) {
        qInfo("%s: %d in %.1f ms; the region resident %lld MB", what, status, msec,
              qvn_test::status_bytes(region.process()->processId(), "VmRSS:") / MB);
    }

private slots:
    void initTestCase() {
        QVERIFY(region_.start());
        qputenv("QVN_REGION_FRONT_TIME_SCALE", QByteArray::number(QUICK_SCALE));
        const bool quick_started = quick_.start();
        qunsetenv("QVN_REGION_FRONT_TIME_SCALE");
        QVERIFY(quick_started);
        QVERIFY(qvn_test::add_user(region_, dir_.filePath(QStringLiteral("carl.password")),
                                   qvn_test::CARL_EMAIL, QStringLiteral("carl")));
        ana_ = token_of(region_, RegionFixture::PLAIN_EMAIL);
        carl_ = token_of(region_, qvn_test::CARL_EMAIL);
        quick_ana_ = token_of(quick_, RegionFixture::PLAIN_EMAIL);
        QVERIFY(!ana_.isEmpty() && !carl_.isEmpty() && !quick_ana_.isEmpty());
    }

    // A body must keep a least rate, and one without a login must be whole within a deadline,
    // however often a byte of it comes; a steady upload with a login is taken whole. One given
    // up is answered 408 with the bound it missed (it was cut without a word): the quick
    // region's least rate is four times its 8 KiB a second.
    void slow_bodies_are_given_up_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("pause_msec");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("words");
        const QByteArray login = "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/json\r\nContent-Length: ";
        const QString rate = QStringLiteral("slower than the least rate the region takes, 32 KiB "
                                            "a second");
        QTest::newRow("a login's body, a byte every 500 ms")
            << login + "10000\r\n\r\n"
            << QByteArray(10000, ' ') << 1 << 500 << 408 << rate;
        // 80 KiB a second, past the least rate; 13 s in all, past the deadline.
        QTest::newRow("a login's body of 1 MiB at 80 KiB/s")
            << login + "1048576\r\n\r\n"
            << QByteArray(MB, ' ') << 8192 << 100 << 408
            << QStringLiteral("did not come whole within 7.5 seconds, as one without a login "
                              "must");
        const QByteArray zip = archive_of(400 << 10);
        QTest::newRow("a deploy with a login, a byte every 500 ms")
            << deploy_head(quick_ana_, "ana/trickle", zip.size()) << zip << 1 << 500 << 408 << rate;
        // At most a quarter of the least rate, however loaded the machine.
        QTest::newRow("a deploy with a login at 8 KiB/s")
            << deploy_head(quick_ana_, "ana/slow", zip.size()) << zip << 1024 << 125 << 408 << rate;
        QTest::newRow("a deploy with a login at 80 KiB/s")
            << deploy_head(quick_ana_, "ana/steady", zip.size()) << zip << 8192 << 100 << 200
            << QString();
    }

    void slow_bodies_are_given_up() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, piece);
        QFETCH(int, pause_msec);
        QFETCH(int, status);
        QFETCH(QString, words);
        QTcpSocket socket;
        QVERIFY(qvn_test::raw_connect(socket, quint16(quick_.port())));
        socket.write(head);
        QByteArray answer;
        qsizetype sent = 0;
        // Long past any of the quick region's limits.
        QDeadlineTimer safety(40000);
        while (socket.state() == QAbstractSocket::ConnectedState && !safety.hasExpired() &&
               !answer.contains("\r\n\r\n")) {
            if (sent < body.size()) {
                socket.write(body.mid(sent, piece));
                sent += qMin<qsizetype>(piece, body.size() - sent);
            }
            if (socket.waitForReadyRead(pause_msec))
                answer += socket.readAll();
        }
        // The rest of the answer, by its length.
        const qsizetype body_at = answer.indexOf("\r\n\r\n") + 4;
        const qint64 length = body_at > 3 ? qvn_test::RawReply{.head = answer.left(body_at)}
                                                .header("Content-Length")
                                                .toLongLong()
                                          : 0;
        while (answer.size() - body_at < length && !safety.hasExpired() &&
               socket.waitForReadyRead(1000))
            answer += socket.readAll();
        qInfo("%lld of %lld bytes sent; %s", qint64(sent), qint64(body.size()),
              answer.isEmpty() ? "the region ended the connection" : answer.left(12).constData());
        QCOMPARE(status_of(answer), status);
        if (status == 200)
            return;
        QVERIFY(sent < body.size());
        const QString message = QJsonDocument::fromJson(answer.mid(body_at))
                                    .object()
                                    .value(QStringLiteral("message"))
                                    .toString();
        QVERIFY2(message.contains(words), qPrintable(message));
    }

    // The desktop's deploy and model upload over a link below the least rate fail with the
    // region's sentence that names the rate; they failed as a connection lost. `held`: the link
    // holds what the desktop sends, so the upload is still being written when it is answered
    // (Qt reads no answer before it has sent the body); once answered, the link carries the
    // rest at once, where a real one would take its time.
    void a_slow_desktop_upload_is_told_the_least_rate_data() {
        QTest::addColumn<bool>("model");
        QTest::addColumn<bool>("held");
        QTest::newRow("a workflow deploy") << false << false;
        QTest::newRow("a workflow deploy, held in the link") << false << true;
        QTest::newRow("a model upload") << true << false;
        QTest::newRow("a model upload, held in the link") << true << true;
    }
    void a_slow_desktop_upload_is_told_the_least_rate() {
        using namespace quorvancore;
        QFETCH(bool, model);
        QFETCH(bool, held);
        // 1 KiB every 125 ms at most: a quarter of the quick region's least rate, or less.
        qvn_test::LinkProxy slow(quint16(quick_.port()), [held](QTcpSocket* down, QTcpSocket* up) {
            QObject::disconnect(down, &QTcpSocket::readyRead, up, nullptr);
            if (held)
                down->setReadBufferSize(16 << 10);
            auto* tick = new QTimer(up);
            QObject::connect(tick, &QTimer::timeout, up,
                             [down, up] { up->write(down->read(1024)); });
            tick->start(125);
            QObject::connect(up, &QTcpSocket::readyRead, down, [down, up, tick] {
                const QByteArray answer = up->readAll();
                down->write(answer);
                if (!answer.startsWith("HTTP/1.1 408 ") || !tick->isActive())
                    return;
                tick->stop();
                down->setReadBufferSize(0);
                QObject::connect(down, &QTcpSocket::readyRead, up,
                                 [down, up] { up->write(down->readAll()); });
                up->write(down->readAll());
            });
            QObject::connect(up, &QTcpSocket::disconnected, down,
                             [down] { down->disconnectFromHost(); });
        });
        const QString slow_url = QStringLiteral("http://127.0.0.1:%1").arg(slow.port());
        const K8sRegionPtr direct = qvn_test::logged_in_region(quick_);
        QTemporaryDir files;
        QFile data(files.filePath(QStringLiteral("data.bin")));
        QVERIFY(data.open(QIODevice::WriteOnly));
        // Past what the kernel's buffers of a connection hold, where the link holds it.
        QByteArray bytes(held ? 16 * MB : 400 << 10, '\0');
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                              size_t(bytes.size() / 4));
        data.write(bytes);
        data.close();
        OPResult result;
        if (model) {
            K8sConsoleClient ana(direct, 20000);
            const auto [listed, models] = ana.get_models(QStringLiteral("team"));
            QVERIFY2(listed.success() && !models.isEmpty(), qPrintable(listed.msg));
            const qint64 id = models.first().model_id;
            const auto [made, version] = ana.create_model_meta_version(id, "dep-1");
            QVERIFY2(made.success(), qPrintable(made.msg));
            const auto [given, token] = ana.get_model_token(id, true);
            QVERIFY(given.success() && token);
            result = ModelHostClient(60000)
                         .model_uploader_files({.host_url = slow_url,
                                                .deployment_key = "dep-1",
                                                .token = *token,
                                                .prefix = models.first().model_prefix.prefix,
                                                .model_id = id,
                                                .model_name = models.first().name,
                                                .version = QString::number(version.version),
                                                .model_dir = files.path()})
                         .first;
        } else {
            auto region = std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
                K8sConfigInit{.host_url = slow_url,
                              .email = RegionFixture::PLAIN_EMAIL,
                              .refresh_token = direct->k8s_config()->refresh_token()}));
            result = K8sConsoleClient(region, 60000)
                         .deploy_workflow("wf-main", "ana/slow-link", zip_folder(files.path()));
        }
        QVERIFY(!result.success());
        QVERIFY2(result.msg.contains(QStringLiteral("slower than the least rate the region takes, "
                                                    "32 KiB a second")),
                 qPrintable(result.msg + QLatin1Char('\n') + result.details));
    }

    // Slow bodies without a login give way to a new connection as slow heads do.
    void slow_bodies_give_way() {
        const quint16 port = quint16(region_.port());
        const QHostAddress from(QStringLiteral("127.0.0.6"));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        open_held(held, port, from,
                  "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Length: 10000\r\n\r\n{",
                  128);
        const auto start = std::chrono::steady_clock::now();
        QTcpSocket socket;
        QVERIFY(qvn_test::raw_connect(socket, port, from));
        const qvn_test::RawReply reply = qvn_test::raw_exchange(
            socket, "GET", "/api/v1/cluster", {}, {{"Authorization", "Bearer " + carl_}}, 20000);
        note(region_, "carl's listing", msec_since(start), reply.status);
        QCOMPARE(reply.status, 200);
        // The oldest went.
        held.front()->waitForReadyRead(2000);
        QVERIFY(held.front()->state() != QAbstractSocket::ConnectedState);
    }

    // Heads without a login hold no memory for bodies they have not sent: 64 of 1 MiB leave
    // room for another user's login.
    void declared_lengths_hold_memory_only_with_a_login() {
        const quint16 port = quint16(region_.port());
        const QByteArray anonymous = "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Length: 1048576\r\n\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> held;
        open_held(held, port, QHostAddress(QStringLiteral("127.0.0.7")), anonymous, 32);
        open_held(held, port, QHostAddress(QStringLiteral("127.0.0.8")), anonymous, 32);
        QTest::qWait(500);
        QCOMPARE(answered(held, 0), QList<int>(64, 0));
        // Another user logs in and sends a body meanwhile.
        const auto start = std::chrono::steady_clock::now();
        const qvn_test::RawReply login =
            qvn_test::raw_call(QHostAddress::LocalHost, port, "POST", "/api/v1/auth/login",
                               json_login(qvn_test::CARL_EMAIL, RegionFixture::PASSWORD));
        note(region_, "carl's login", msec_since(start), login.status);
        QCOMPARE(login.status, 200);
    }

    // Uploads are bounded per user: ten of ana's unending deploys from three addresses hold
    // her share, and carl's deploy is taken.
    void one_user_holds_only_her_upload_slots() {
        const quint16 port = quint16(region_.port());
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 10; ++i) {
            const QHostAddress from(QStringLiteral("127.0.0.%1").arg(11 + i % 3));
            open_held(held, port, from,
                      deploy_head(ana_, "ana/endless" + QByteArray::number(i), 32 * MB) + "PK", 1);
        }
        QTest::qWait(500);
        const QList<int> ana_told = answered(held, 0);
        QVERIFY(ana_told.contains(503));
        const QByteArray zip = archive_of(64 << 10);
        const auto start = std::chrono::steady_clock::now();
        const qvn_test::RawReply carl =
            qvn_test::raw_call(QHostAddress::LocalHost, port, "POST",
                               "/api/v1/workflow-services/wf-main/deploy?destination=carl/small",
                               zip, {{"Authorization", "Bearer " + carl_}});
        note(region_, "carl's deploy", msec_since(start), carl.status);
        QVERIFY2(carl.status == 200, carl.body.constData());
    }

    // A head ends at its first blank line, LF or CR LF.
    void heads_end_at_the_first_blank_line_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QList<int>>("statuses");
        const QByteArray health = "GET /api/v1/health HTTP/1.1";
        QTest::newRow("a bare-LF request before a CRLF one")
            << health + "\nHost: 127.0.0.1\n\n" + health + "\r\nHost: 127.0.0.1\r\n\r\n"
            << QList<int>{200, 200};
        const QByteArray body = "{\"refresh_token\": \"none\"}\r\n\r\n";
        QTest::newRow("a bare-LF head whose body holds CRLF CRLF")
            << "POST /api/v1/auth/logout HTTP/1.1\nHost: 127.0.0.1\nContent-Length: " +
                   QByteArray::number(body.size()) + "\n\n" + body + health +
                   "\r\nHost: 127.0.0.1\r\n\r\n"
            << QList<int>{200, 200};
        QTest::newRow("a head ended LF CR LF") << health + "\r\nHost: 127.0.0.1\n\r\n"
                                               << QList<int>{200};
    }

    void heads_end_at_the_first_blank_line() {
        QFETCH(QByteArray, sent);
        QFETCH(QList<int>, statuses);
        QTcpSocket socket;
        QVERIFY(qvn_test::raw_connect(socket, quint16(region_.port())));
        socket.write(sent);
        QByteArray answers;
        QDeadlineTimer safety(10000);
        while (statuses_in(answers).size() < statuses.size() && !safety.hasExpired() &&
               socket.waitForReadyRead(int(qMax<qint64>(1, safety.remainingTime()))))
            answers += socket.readAll();
        QCOMPARE(statuses_in(answers), statuses);
    }

    // carl's workflow task holds 200 connections it has spoken on; ana's kept connection from
    // the host's loopback, opened before, is still hers.
    void a_sandboxed_task_has_a_door_of_its_own() {
        const QByteArray task = R"(import os, socket, time, urllib.parse
where = urllib.parse.urlparse(os.environ['QVN_REGION_URL'])
held = []
for i in range(200):
    try:
        s = socket.create_connection((where.hostname, where.port), timeout=10)
        s.sendall(b'GET /api/v1/health HTTP/1.1\r\nHost: region\r\n\r\n')
        s.recv(4096)
        held.append(s)
    except OSError:
        pass
time.sleep(2)
print(len(held), 'connections made')
)";
        QVERIFY(qvn_test::deploy_one_task(region_, qvn_test::CARL_EMAIL, QStringLiteral("carl"),
                                          QStringLiteral("crowd"), task));
        const quint16 port = quint16(region_.port());
        QTcpSocket ana;
        QVERIFY(qvn_test::raw_connect(ana, port));
        QCOMPARE(qvn_test::raw_exchange(ana, "GET", "/api/v1/cluster", {},
                                        {{"Authorization", "Bearer " + ana_}})
                     .status,
                 200);
        const QJsonObject run =
            qvn_test::run_on_region(region_, qvn_test::CARL_EMAIL, QStringLiteral("crowd"));
        QVERIFY2(run.value(QStringLiteral("status")).toString() == QLatin1String("succeeded"),
                 QJsonDocument(run).toJson().constData());
        QCOMPARE(qvn_test::raw_exchange(ana, "GET", "/api/v1/cluster", {},
                                        {{"Authorization", "Bearer " + ana_}}, 20000)
                     .status,
                 200);
    }

    // Thousands of slow heads and bodies from the host's loopback and 200 from carl's
    // sandboxed task go on; ana logs in, lists and deploys all the while.
    void another_user_works_on_under_slow_crowds() {
        const QByteArray task = R"(import os, socket, time, urllib.parse
where = urllib.parse.urlparse(os.environ['QVN_REGION_URL'])
openings = [b'POST /api/v1/auth/login HTTP/1.1\r\nHost: region\r\n',
            b'POST /api/v1/auth/login HTTP/1.1\r\nHost: region\r\nContent-Length: 10000\r\n\r\n']
conns = [None] * 200
reopened = 0
end = time.time() + 30
while time.time() < end:
    for i in range(len(conns)):
        try:
            if conns[i] is None:
                conns[i] = socket.create_connection((where.hostname, where.port), timeout=2)
                conns[i].sendall(openings[i % 2])
            else:
                conns[i].sendall(b'x')
        except OSError:
            conns[i] = None
            reopened += 1
    time.sleep(2)
print(reopened, 'reopened')
)";
        QVERIFY(qvn_test::deploy_one_task(region_, qvn_test::CARL_EMAIL, QStringLiteral("carl"),
                                          QStringLiteral("slow"), task));
        const quint16 port = quint16(region_.port());
        const qint64 pid = region_.process()->processId();
        QVERIFY(reset_peak(pid));
        const qint64 before = qvn_test::status_bytes(pid, "VmRSS:");
        const QByteArray head_begun = "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        const QByteArray body_begun = head_begun + "Content-Length: 10000\r\n\r\n";
        qvn_test::SlowCrowd crowd(port,
                                  {{"127.0.0.1", 500, head_begun},
                                   {"127.0.0.1", 500, body_begun},
                                   {"127.0.0.21", 250, head_begun},
                                   {"127.0.0.21", 250, body_begun},
                                   {"127.0.0.22", 250, head_begun},
                                   {"127.0.0.22", 250, body_begun}},
                                  2000);
        // Carl's task is started before the host's crowd opens its thousands of connections at
        // once, which can fill the kernel's queue of connections not yet taken.
        const qvn_test::RawReply started =
            qvn_test::raw_call(QHostAddress::LocalHost, port, "POST",
                               "/api/v1/workflow-services/wf-main/dags/slow/runs", {},
                               {{"Authorization", "Bearer " + carl_}});
        QVERIFY2(started.status == 202, started.body.constData());
        crowd.start();
        // Both crowds get going.
        QTest::qWait(4000);

        const QByteArray zip = archive_of(256 << 10);
        std::vector<double> login_ms, list_ms, deploy_ms;
        QList<QByteArray> failed;
        for (int round = 0; round < 5; ++round) {
            auto start = std::chrono::steady_clock::now();
            const qvn_test::RawReply login =
                qvn_test::raw_call(QHostAddress::LocalHost, port, "POST", "/api/v1/auth/login",
                                   json_login(RegionFixture::PLAIN_EMAIL, RegionFixture::PASSWORD));
            login_ms.push_back(msec_since(start));
            const QByteArray token = QJsonDocument::fromJson(login.body)
                                         .object()
                                         .value(QStringLiteral("access_token"))
                                         .toString()
                                         .toLatin1();
            if (login.status != 200 || token.isEmpty())
                failed << "login " + QByteArray::number(login.status);
            const QList<std::pair<QByteArray, QByteArray>> auth{
                {"Authorization", "Bearer " + (token.isEmpty() ? ana_ : token)}};
            start = std::chrono::steady_clock::now();
            const qvn_test::RawReply listed =
                qvn_test::raw_call(QHostAddress::LocalHost, port, "GET",
                                   "/api/v1/workflow-services/wf-main/dags", {}, auth);
            list_ms.push_back(msec_since(start));
            if (listed.status != 200)
                failed << "listing " + QByteArray::number(listed.status);
            start = std::chrono::steady_clock::now();
            const qvn_test::RawReply deployed = qvn_test::raw_call(
                QHostAddress::LocalHost, port, "POST",
                "/api/v1/workflow-services/wf-main/deploy?destination=ana/under-crowd", zip, auth);
            deploy_ms.push_back(msec_since(start));
            if (deployed.status != 200)
                failed << "deploy " + QByteArray::number(deployed.status);
            QTest::qWait(1000);
        }
        const qint64 peak = qvn_test::status_bytes(pid, "VmHWM:");
        // The task stops by itself.
        QJsonObject run;
        QDeadlineTimer safety(120000);
        while (!safety.hasExpired()) {
            const qvn_test::RawReply listed =
                qvn_test::raw_call(QHostAddress::LocalHost, port, "GET",
                                   "/api/v1/workflow-services/wf-main/dags/slow/runs", {},
                                   {{"Authorization", "Bearer " + carl_}});
            run = QJsonDocument::fromJson(listed.body).array().first().toObject();
            const QString status = run.value(QStringLiteral("status")).toString();
            if (status == QLatin1String("succeeded") || status == QLatin1String("failed"))
                break;
            QTest::qWait(500);
        }
        crowd.stop();
        const auto slowest = [](std::vector<double> ms) {
            return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
        };
        qInfo("region resident %lld MB before, peak %lld MB under the crowds; the host's crowd "
              "reopened %ld connections; ana's slowest login %.1f ms, listing %.1f ms, deploy "
              "%.1f ms; %lld failed; the task: %s",
              before / MB, peak / MB, crowd.reopened(), slowest(login_ms), slowest(list_ms),
              slowest(deploy_ms), qint64(failed.size()),
              run.value(QStringLiteral("log")).toString().right(80).toUtf8().constData());
        QVERIFY2(failed.isEmpty(), failed.join(", ").constData());
        QVERIFY2(run.value(QStringLiteral("status")).toString() == QLatin1String("succeeded"),
                 QJsonDocument(run).toJson().constData());
        QVERIFY(region_.process()->state() == QProcess::Running);
    }
};

QVN_TEST_CORE_MAIN(TestRegionSlowPeers)
#include "test_region_slow_peers.moc"
