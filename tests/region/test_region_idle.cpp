// SPDX-License-Identifier: GPL-3.0-or-later
// Auto shut-down: a region whose minute lasts two seconds stops a worker nobody uses once its
// limit has passed, and keeps one a client is connected to, or one with auto shut-down off.
// Each stopped worker's service process is gone.
#include "region/region_workers.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "support/k8s_console_client_probe.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {

// Loopback connections opened and reset (no TIME_WAIT left behind) on threads of their own,
// a few hundred held open at a time, until it goes.
class Churn {
public:
    bool start() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
            ::listen(listener_, 4096) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len) != 0)
            return false;
        threads_.emplace_back([this] {
            while (!stop_) {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    ::close(c);
            }
        });
        for (int t = 0; t < 2; ++t)
            threads_.emplace_back([this, at] {
                std::vector<int> held;
                while (!stop_) {
                    for (int i = 0; i < 200; ++i) {
                        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                        if (s >= 0 &&
                            ::connect(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0)
                            held.push_back(s);
                        else if (s >= 0)
                            ::close(s);
                    }
                    for (int s : held) {
                        linger reset{1, 0};
                        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                        ::close(s);
                    }
                    held.clear();
                }
            });
        return true;
    }
    ~Churn() {
        stop_ = true;
        if (listener_ >= 0)
            ::shutdown(listener_, SHUT_RDWR);
        for (std::thread& t : threads_)
            t.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

private:
    int listener_ = -1;
    std::atomic_bool stop_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

class TestRegionIdle : public QObject {
    Q_OBJECT

    std::unique_ptr<RegionFixture> region_;
    std::unique_ptr<K8sConsoleClient> client_;

    QString state_of(const QString& id) {
        return client_->get_worker(id).second.value("state").toString();
    }
    static qint64 service_pid(const QString& id) {
        const QList<qint64> pids =
            qvn_test::running_pids_with_args({QStringLiteral("--serve"), id});
        return pids.size() == 1 ? pids.first() : 0;
    }
    QString launch_running(int auto_shut_down_minutes) {
        auto [result, record] =
            client_->launch_worker({.instance_type = "small",
                                    .instance_template_id = "local/quorvan-standard:1.0",
                                    .auto_shut_down_minutes = auto_shut_down_minutes});
        const QString id = record.value("instance_id").toString();
        if (!result.success() || id.isEmpty())
            return {};
        for (int i = 0; i < 200 && state_of(id) != QLatin1String("RUNNING"); ++i)
            QTest::qWait(100);
        return state_of(id) == QLatin1String("RUNNING") ? id : QString();
    }

private slots:
    void initTestCase() {
        region_ = std::make_unique<RegionFixture>();
        // The first start seeds the folder; the region reads its settings on every start.
        QVERIFY(region_->start());
        region_->stop();
        QFile json(region_->data_dir() + "/region.json");
        QVERIFY(json.open(QIODevice::ReadOnly));
        QJsonObject settings = QJsonDocument::fromJson(json.readAll()).object();
        json.close();
        settings.insert("auto_shut_down_unit_sec", 2);
        QVERIFY(json.open(QIODevice::WriteOnly | QIODevice::Truncate));
        json.write(QJsonDocument(settings).toJson());
        json.close();
        QVERIFY(region_->start());
        client_ = std::make_unique<K8sConsoleClient>(qvn_test::logged_in_region(*region_), 10000);
    }

    void idle_worker_is_stopped_busy_one_is_not() {
        // Four region minutes (8 s): long enough for a loaded machine to see each worker
        // running and connect to the busy one before its time could run out.
        const int limit = 4;
        // Launched first and kept busy: a client connected to it over its channel.
        const QString busy = launch_running(limit);
        QVERIFY(!busy.isEmpty());
        auto [token_ok, token] = client_->get_worker_token(busy);
        QVERIFY(token_ok.success() && token);
        CloudNodePtr node = CloudManager::node_from_record(K8sConsoleClientProbe::region(*client_),
                                                           client_->get_worker(busy).second);
        QVERIFY(node);
        node->set_jwt_access_token(*token, QDateTime::currentDateTimeUtc().addSecs(600));
        ResponsePtr beat = api_manager_glbl().get_response(node, 0, HeartBeatRequest());
        QVERIFY2(beat->op_result->success(), qPrintable(beat->op_result->details));
        const QString off = launch_running(-1);
        QVERIFY(!off.isEmpty());
        // Launched last with the same limit, so its time runs out after the busy one's would.
        const QString idle = launch_running(limit);
        QVERIFY(!idle.isEmpty());
        const qint64 idle_pid = service_pid(idle);
        QVERIFY(qvn_test::os_pid_running(idle_pid));

        QTRY_COMPARE_WITH_TIMEOUT(state_of(idle), QStringLiteral("TERMINATED"), 60000);
        const QString reason = client_->get_worker(idle).second.value("state_reason").toString();
        QCOMPARE(reason, QStringLiteral("Auto shut-down: no activity for 4 minutes"));
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::os_pid_running(idle_pid), 10000);
        QCOMPARE(state_of(busy), QStringLiteral("RUNNING"));
        QVERIFY(qvn_test::os_pid_running(service_pid(busy)));
        QCOMPARE(state_of(off), QStringLiteral("RUNNING"));

        // Once its client is gone the busy worker runs out of time as well.
        const qint64 busy_pid = service_pid(busy);
        api_manager_glbl().webs_client_manager().flush(node->uuid());
        QTRY_COMPARE_WITH_TIMEOUT(state_of(busy), QStringLiteral("TERMINATED"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::os_pid_running(busy_pid), 10000);
        QCOMPARE(state_of(off), QStringLiteral("RUNNING"));
        QVERIFY(client_->terminate_worker(off).first.success());
        QTRY_COMPARE_WITH_TIMEOUT(state_of(off), QStringLiteral("TERMINATED"), 20000);
        QTRY_VERIFY(
            qvn_test::running_pids_with_args(
                {QStringLiteral("--serve"), QStringLiteral("--region-url"), region_->host_url()})
                .isEmpty());
    }

    void busy_worker_detection_data() {
        QTest::addColumn<bool>("child");
        QTest::addColumn<bool>("connection");
        QTest::addColumn<bool>("churn");
        QTest::newRow("nothing") << false << false << false;
        QTest::newRow("a process of its own") << true << false << false;
        QTest::newRow("a client connected") << false << true << false;
        // A busy host: other connections open and close while the check reads the kernel's
        // table of them.
        QTest::newRow("a client connected among others coming and going") << false << true << true;
    }
    // The same check on a plain process and port of the test's own.
    void busy_worker_detection() {
        QFETCH(bool, child);
        QFETCH(bool, connection);
        QFETCH(bool, churn);
        Churn others;
        if (churn)
            QVERIFY(others.start());
        QProcess service;
        service.start("/bin/sh", {"-c", child ? "sleep 30 & p=$!; trap 'kill $p; exit' TERM; wait"
                                              : "exec sleep 30"});
        QVERIFY(service.waitForStarted());
        if (child)
            QTRY_VERIFY(!qvn_test::running_pids_with_args({"sleep", "30"}).isEmpty());
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        if (connection) {
            client.connectToHost(QHostAddress::LocalHost, server.serverPort());
            QVERIFY(client.waitForConnected(5000));
            QVERIFY(server.waitForNewConnection(5000));
        }
        // Asked many times, as the region asks on every round of its idle check.
        for (int round = 0; round < (churn ? 50 : 1); ++round)
            QCOMPARE(RegionWorkers::is_busy(service.processId(), server.serverPort()),
                     child || connection);
        service.terminate();
        QVERIFY(service.waitForFinished());
    }
};

QVN_TEST_CORE_MAIN(TestRegionIdle)
#include "test_region_idle.moc"
