// SPDX-License-Identifier: GPL-3.0-or-later
// Workers launched through the region: the startup script, PENDING, STARTING, RUNNING, a
// restart and a terminate, each checked on the child process itself.
//
// STAND-IN: until quorvan-worker is in this tree, the region starts the small stand-in of
// region_fixture.h (it prints "READY port=P" and answers /health). Once the real worker lands,
// drop `worker_program` below so the region starts quorvan-worker beside it, and add the heart
// beat through the SDK.
#include "region/region_crypto.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {

bool process_alive(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

} // namespace

class TestRegionWorkers : public QObject {
    Q_OBJECT

    QTemporaryDir tools_;
    std::unique_ptr<RegionFixture> region_;
    std::unique_ptr<K8sConsoleClient> client_;

    QString state_of(const QString& id) {
        return client_->get_worker(id).second.value("state").toString();
    }
    qint64 child_pid(const QString& id) const {
        QFile file(region_->data_dir() + "/workers/" + id + "/stand-in.pid");
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    QString launch(const QString& script = {}) {
        QVariantMap params;
        if (!script.isEmpty())
            params.insert("startup_script", script);
        auto [result, record] =
            client_->launch_worker({.instance_type = "small",
                                    .instance_template_id = "local/quorvan-standard:1.0",
                                    .auto_shut_down_minutes = -1,
                                    .additional_params = params});
        if (!result.success())
            return {};
        return record.value("state").toString() == "PENDING"
                   ? record.value("instance_id").toString()
                   : QString();
    }

    HttpResponse region_get(const QString& path, const QString& token) const {
        return HttpJsonClient(10000).get(HttpJsonClient::join(region_->host_url(), path), token);
    }
    static QString worker_credential(const QString& id, const QByteArray& key) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return RegionCrypto::sign_jwt({{"kind", "worker_credential"},
                                       {"sub", "1"},
                                       {"instance_id", id},
                                       {"exp", double(now + 300)}},
                                      key);
    }

private slots:
    void initTestCase() {
        region_ = std::make_unique<RegionFixture>(qvn_test::RegionFixtureOptions{
            .worker_program = qvn_test::write_worker_stand_in(tools_.path())});
        QVERIFY(region_->start());
        K8sTokenManager login({.host_url = region_->host_url(),
                               .email = RegionFixture::PLAIN_EMAIL,
                               .password = RegionFixture::PASSWORD});
        auto config = std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = region_->host_url(),
                          .email = RegionFixture::PLAIN_EMAIL,
                          .refresh_token = login.login_with_credentials().refresh_token});
        client_ = std::make_unique<K8sConsoleClient>(std::make_shared<K8sRegion>(config), 10000);
    }

    void launch_restart_terminate() {
        const QString id = launch(QStringLiteral("echo prepared > prepared.txt"));
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state_of(id), QStringLiteral("RUNNING"), 20000);
        auto [got, record] = client_->get_worker(id);
        QVERIFY(record.value("ready").toBool());
        QVERIFY(record.value("name").toString().startsWith("Worker-"));
        QVERIFY(record.value("port").toInt() > 0);
        const QString dir = region_->data_dir() + "/workers/" + id;
        // The script ran in the home before the worker came up.
        QVERIFY(QFile::exists(dir + "/home/prepared.txt"));
        for (const char* sub : {"uploads", "models", "quorvan/exports", ".quorvan/profiles"})
            QVERIFY2(QFileInfo(dir + "/home/" + sub).isDir(), sub);
        QCOMPARE(QFileInfo(dir + "/worker.key").permissions() &
                     (QFile::ReadGroup | QFile::ReadOther),
                 QFileDevice::Permissions());
        auto [logs_result, logs] = client_->get_worker_logs(id);
        QVERIFY(logs_result.success());
        QVERIFY(logs.contains("--serve --instance-id " + id + " --home " + dir + "/home --port 0"));
        QVERIFY(
            logs.contains("--key-file " + dir + "/worker.key --region-url " + region_->host_url()));
        auto [token_result, token] = client_->get_worker_token(id);
        QVERIFY(token_result.success() && token && !token->isEmpty());
        // The worker checks that token with its key file alone.
        QFile key_file(dir + "/worker.key");
        QVERIFY(key_file.open(QIODevice::ReadOnly));
        const QByteArray worker_key = QByteArray::fromHex(key_file.readAll().trimmed());
        const auto claims =
            RegionCrypto::verify_jwt(*token, worker_key, QDateTime::currentSecsSinceEpoch());
        QVERIFY(claims);
        QCOMPARE(claims->value("instance_id").toString(), id);
        QCOMPARE(claims->value("kind").toString(), QStringLiteral("worker"));
        // And acts for its owner at the region with a credential signed by that key; a token
        // meant for the worker itself opens nothing at the region.
        QCOMPARE(region_get("/api/v1/cluster", worker_credential(id, worker_key)).status, 200);
        QCOMPARE(region_get("/api/v1/cluster", *token).status, 401);
        QCOMPARE(region_get("/api/v1/cluster", worker_credential(id, QByteArray(32, 'x'))).status,
                 401);
        // With it the worker reads its own record: its cluster settings, whether sudo is allowed.
        const HttpResponse own =
            region_get("/api/v1/workers/" + id, worker_credential(id, worker_key));
        QCOMPARE(own.status, 200);
        QCOMPARE(own.json()->object().value("allow_sudo").toBool(true), false);

        const qint64 first = child_pid(id);
        QVERIFY(process_alive(first));
        auto [restarted, restart_record] = client_->restart_worker(id, "test");
        QVERIFY2(restarted.success(), qPrintable(restarted.msg));
        QCOMPARE(restart_record.value("state").toString(), QStringLiteral("STARTING"));
        QVERIFY(!process_alive(first));
        QTRY_COMPARE_WITH_TIMEOUT(state_of(id), QStringLiteral("RUNNING"), 20000);
        const qint64 second = child_pid(id);
        QVERIFY(second != first && process_alive(second));

        auto [ended, end_record] = client_->terminate_worker(id, "done");
        QVERIFY(ended.success());
        QTRY_COMPARE_WITH_TIMEOUT(state_of(id), QStringLiteral("TERMINATED"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!process_alive(second), 10000);
        // Terminated workers stay listed a while; their tokens are gone.
        QVERIFY(!client_->list_workers().second.isEmpty());
        QVERIFY(!client_->get_worker_token(id).first.success());
        QCOMPARE(region_get("/api/v1/cluster", worker_credential(id, worker_key)).status, 401);
        QVERIFY(!client_->restart_worker(id).first.success());
    }

    void failed_startup_script_fails_the_launch() {
        const QString id = launch(QStringLiteral("echo first line\necho the reason >&2\nexit 4"));
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state_of(id), QStringLiteral("TERMINATED"), 20000);
        const QString reason = client_->get_worker(id).second.value("state_reason").toString();
        QVERIFY2(reason.contains("exit code 4"), qPrintable(reason));
        QVERIFY(reason.contains("the reason"));
        QCOMPARE(child_pid(id), 0); // the worker never started
    }

    void unknown_size_is_refused() {
        auto [result, record] = client_->launch_worker(
            {.instance_type = "huge", .instance_template_id = "local/quorvan-standard:1.0"});
        QVERIFY(!result.success());
        QCOMPARE(result.msg, QStringLiteral("No Worker size named huge in this Quorvan AI region"));
        auto [spark, none] = client_->launch_worker(
            {.instance_type = "large",
             .instance_template_id = "local/quorvan-standard:1.0",
             .additional_params = {{"distributed_conf_dict", QVariantMap{{"job_type", "spark"}}}}});
        QCOMPARE(spark.msg, QStringLiteral("Spark is not available in this Quorvan AI region"));
    }

    void missing_worker_program_fails_the_launch() {
        RegionFixture other({.worker_program = tools_.path() + "/no-such-worker"});
        QVERIFY(other.start());
        K8sTokenManager login({.host_url = other.host_url(),
                               .email = RegionFixture::PLAIN_EMAIL,
                               .password = RegionFixture::PASSWORD});
        K8sConsoleClient client(
            std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
                K8sConfigInit{.host_url = other.host_url(),
                              .email = RegionFixture::PLAIN_EMAIL,
                              .refresh_token = login.login_with_credentials().refresh_token})),
            10000);
        auto [result, record] = client.launch_worker(
            {.instance_type = "small", .instance_template_id = "local/quorvan-standard:1.0"});
        QVERIFY(result.success());
        const QString id = record.value("instance_id").toString();
        QTRY_COMPARE_WITH_TIMEOUT(client.get_worker(id).second.value("state").toString(),
                                  QStringLiteral("TERMINATED"), 20000);
        QVERIFY(client.get_worker(id)
                    .second.value("state_reason")
                    .toString()
                    .startsWith("The Worker program could not be started"));
    }

    // A stopped region leaves nothing running.
    void stopping_the_region_ends_its_workers() {
        const QString id = launch();
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state_of(id), QStringLiteral("RUNNING"), 20000);
        const qint64 pid = child_pid(id);
        QVERIFY(process_alive(pid));
        region_->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!process_alive(pid), 10000);
    }
};

QVN_TEST_CORE_MAIN(TestRegionWorkers)
#include "test_region_workers.moc"
