// SPDX-License-Identifier: GPL-3.0-or-later
// Workers launched through the region: the startup script, PENDING, STARTING, RUNNING, a
// restart and a terminate, each checked on the quorvan-worker child itself; and the two
// programs agreeing on the worker's tokens and command line.
#include "region/region_crypto.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"
#include "support/k8s_console_client_probe.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace quorvancore;
using qvn_test::RegionFixture;

using qvn_test::os_pid_running;

class TestRegionWorkers : public QObject {
    Q_OBJECT

    QTemporaryDir tools_;
    std::unique_ptr<RegionFixture> region_;
    std::unique_ptr<K8sConsoleClient> client_;

    QString state_of(const QString& id) { return state_in(*client_, id); }
    static QString state_in(K8sConsoleClient& client, const QString& id) {
        return client.get_worker(id).second.value("state").toString();
    }
    // A small standard worker launched through `client`: its id, or an empty text when the
    // launch was refused.
    static QString launch_small(K8sConsoleClient& client) {
        auto [result, record] = client.launch_worker(
            {.instance_type = "small", .instance_template_id = "local/quorvan-standard:1.0"});
        return result.success() ? record.value("instance_id").toString() : QString();
    }
    // The worker service the region started for that worker; 0 when none runs.
    static qint64 child_pid(const QString& id) {
        const QList<qint64> pids =
            qvn_test::running_pids_with_args({QStringLiteral("--serve"), id});
        return pids.size() == 1 ? pids.first() : 0;
    }
    static QStringList arguments_of(qint64 pid) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QByteArray& part : file.readAll().split('\0'))
            if (!part.isEmpty())
                out << QString::fromUtf8(part);
        return out;
    }
    // A node of that worker as the desktop makes it from the region's record.
    CloudNodePtr node_of(const QString& id, const QString& token) {
        CloudNodePtr node = CloudManager::node_from_record(K8sConsoleClientProbe::region(*client_),
                                                           client_->get_worker(id).second);
        if (node)
            node->set_jwt_access_token(token, QDateTime::currentDateTimeUtc().addSecs(600));
        return node;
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
    // The credential the region gives for a request signed with `key`; empty when refused.
    QString worker_credential(const QString& id, const QByteArray& key) const {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString asked = RegionCrypto::sign_jwt(
            {{"kind", "worker_renewal"}, {"instance_id", id}, {"exp", double(now + 60)}}, key);
        const HttpResponse r = HttpJsonClient(10000).request(
            "POST",
            HttpJsonClient::join(region_->host_url(), "/api/v1/workers/" + id + "/credential"),
            {.bearer_token = asked});
        return r.ok() ? r.json()->object().value("credential").toString() : QString();
    }
    static QByteArray key_file_text(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }

private slots:
    void initTestCase() {
        // The region starts the quorvan-worker beside it.
        region_ = std::make_unique<RegionFixture>();
        QVERIFY(region_->start());
        client_ = std::make_unique<K8sConsoleClient>(qvn_test::logged_in_region(*region_), 10000);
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
        QVERIFY(client_->get_worker_logs(id).first.success());
        // The service runs with the command line the worker program expects.
        const qint64 first = child_pid(id);
        QVERIFY(os_pid_running(first));
        const QStringList args = arguments_of(first);
        // The port is the region's choice: it hands the worker a socket listening on it.
        const int listener = args.value(args.indexOf("--listen-fd") + 1).toInt();
        QCOMPARE(args.mid(1), (QStringList{"--serve", "--instance-id", id, "--home", dir + "/home",
                                           "--listen-fd", QString::number(listener), "--key-file",
                                           "-", "--region-url", region_->host_url()}));
        QVERIFY(QFileInfo(QStringLiteral("/proc/%1/fd/%2").arg(first).arg(listener))
                    .symLinkTarget()
                    .contains("socket:"));
        QVERIFY(args.first().endsWith("/quorvan-worker"));

        auto [token_result, token] = client_->get_worker_token(id);
        QVERIFY(token_result.success() && token && !token->isEmpty());
        // The region signs with the key file's text, so the worker checks with that file alone.
        const QByteArray worker_key = key_file_text(dir + "/worker.key");
        QCOMPARE(worker_key.size(), 64);
        const auto claims =
            RegionCrypto::verify_jwt(*token, worker_key, QDateTime::currentSecsSinceEpoch());
        QVERIFY(claims);
        QCOMPARE(claims->value("instance_id").toString(), id);
        QCOMPARE(claims->value("kind").toString(), QStringLiteral("worker"));
        // And the worker itself accepts it; a token signed with another key it refuses.
        ResponsePtr beat =
            api_manager_glbl().get_response(node_of(id, *token), 0, HeartBeatRequest());
        QVERIFY2(beat->op_result->success(), qPrintable(beat->op_result->details));
        // The file's hex decoded is another key.
        const QString forged = RegionCrypto::sign_jwt(*claims, QByteArray::fromHex(worker_key));
        api_manager_glbl().webs_client_manager().flush(node_of(id, *token)->uuid());
        ResponsePtr refused =
            api_manager_glbl().get_response(node_of(id, forged), 0, HeartBeatRequest());
        QVERIFY(!refused->op_result->success());
        QVERIFY(ApiManager::is_webs_error(*refused->op_result));
        // The worker acts for its owner at the region with a credential the region gives for a
        // request signed by that key; a token meant for the worker itself opens nothing at the
        // region, and another key gets no credential.
        const QString credential = worker_credential(id, worker_key);
        QVERIFY(!credential.isEmpty());
        QCOMPARE(region_get("/api/v1/cluster", *token).status, 401);
        QCOMPARE(worker_credential(id, QByteArray(32, 'x')), QString());
        // With it the worker reads its own record: its cluster settings, whether sudo is allowed.
        const HttpResponse own = region_get("/api/v1/workers/" + id, credential);
        QCOMPARE(own.status, 200);
        QCOMPARE(own.json()->object().value("allow_sudo").toBool(true), false);

        auto [restarted, restart_record] = client_->restart_worker(id, "test");
        QVERIFY2(restarted.success(), qPrintable(restarted.msg));
        QCOMPARE(restart_record.value("state").toString(), QStringLiteral("STARTING"));
        QVERIFY(!os_pid_running(first));
        QTRY_COMPARE_WITH_TIMEOUT(state_of(id), QStringLiteral("RUNNING"), 20000);
        const qint64 second = child_pid(id);
        QVERIFY(second != first && os_pid_running(second));

        auto [ended, end_record] = client_->terminate_worker(id, "done");
        QVERIFY(ended.success());
        QTRY_COMPARE_WITH_TIMEOUT(state_of(id), QStringLiteral("TERMINATED"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!os_pid_running(second), 10000);
        // Terminated workers stay listed a while; their tokens are gone.
        QVERIFY(!client_->list_workers().second.isEmpty());
        QVERIFY(!client_->get_worker_token(id).first.success());
        QCOMPARE(region_get("/api/v1/workers/" + id, credential).status, 401);
        QCOMPARE(worker_credential(id, worker_key), QString());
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

    // Scripts may run as root on a worker only when its region allows it.
    void region_passes_sudo_permission_to_its_workers_data() {
        QTest::addColumn<bool>("allow_sudo");
        QTest::newRow("allowed") << true;
        QTest::newRow("not allowed") << false;
    }
    void region_passes_sudo_permission_to_its_workers() {
        QFETCH(bool, allow_sudo);
        RegionFixture other({.allow_sudo = allow_sudo});
        QVERIFY(other.start());
        K8sConsoleClient client(qvn_test::logged_in_region(other), 10000);
        const QString id = launch_small(client);
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state_in(client, id), QStringLiteral("RUNNING"), 20000);
        QCOMPARE(client.get_worker(id).second.value("allow_sudo").toBool(), allow_sudo);
        QCOMPARE(arguments_of(child_pid(id)).contains("--allow-sudo"), allow_sudo);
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
        K8sConsoleClient client(qvn_test::logged_in_region(other), 10000);
        const QString id = launch_small(client);
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state_in(client, id), QStringLiteral("TERMINATED"), 20000);
        QVERIFY(client.get_worker(id)
                    .second.value("state_reason")
                    .toString()
                    .startsWith("The Worker program could not be started"));
    }

    // A worker program given relative to the region's caller still starts: workers run in
    // folders of their own.
    void relative_worker_program_starts_workers() {
        QString relative = QDir::current().relativeFilePath(QCoreApplication::applicationDirPath() +
                                                            QStringLiteral("/quorvan-worker"));
        if (!relative.contains(QLatin1Char('/')))
            relative.prepend(QStringLiteral("./"));
        QVERIFY(QFileInfo(relative).isRelative());
        RegionFixture other({.worker_program = relative});
        QVERIFY(other.start());
        K8sConsoleClient client(qvn_test::logged_in_region(other), 10000);
        const QString id = launch_small(client);
        QVERIFY(!id.isEmpty());
        // Up, or ended with the reason it could not start.
        QTRY_VERIFY_WITH_TIMEOUT(
            QStringList({"RUNNING", "TERMINATED"}).contains(state_in(client, id)), 30000);
        const QVariantMap now = client.get_worker(id).second;
        QVERIFY2(now.value("state").toString() == QStringLiteral("RUNNING"),
                 qPrintable(now.value("state").toString() + QStringLiteral(": ") +
                            now.value("state_reason").toString()));
    }
};

QVN_TEST_CORE_MAIN(TestRegionWorkers)
#include "test_region_workers.moc"
