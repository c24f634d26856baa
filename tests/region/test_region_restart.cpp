// SPDX-License-Identifier: GPL-3.0-or-later
// A real region restarted under its running workers, as a shared service's users expect: the
// services, their engine processes and their notebooks go on through the restart and the region
// takes them up again at the same address with the same key; a worker whose region does not come
// back ends itself after its bound; and the administrator's `worker stop` ends them on purpose.
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/core/remote_io.h"
#include "sdk/net/tcp_tunnel.h"
#include "support/k8s_console_client_probe.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>

using namespace quorvancore;
using qvn_test::os_pid_running;
using qvn_test::RegionFixture;

namespace {

constexpr int kEnd = 120000; // a bound for starting real programs, not a speed goal

QString state_in(K8sConsoleClient& client, const QString& id) {
    return client.get_worker(id).second.value("state").toString();
}

QString reason_in(K8sConsoleClient& client, const QString& id) {
    return client.get_worker(id).second.value("state_reason").toString();
}

// A client of the region as it now runs, logged in.
std::unique_ptr<K8sConsoleClient> client_of(RegionFixture& region) {
    return std::make_unique<K8sConsoleClient>(qvn_test::logged_in_region(region), 10000);
}

QString launch_small(K8sConsoleClient& client) {
    auto [result, record] = client.launch_worker(
        {.instance_type = "small", .instance_template_id = "local/quorvan-standard:1.0"});
    return result.success() ? record.value("instance_id").toString() : QString();
}

// The worker service the region started for that worker; 0 when none runs.
qint64 service_pid(const QString& id) {
    const QList<qint64> pids = qvn_test::running_pids_with_args({QStringLiteral("--serve"), id});
    return pids.size() == 1 ? pids.first() : 0;
}

// This machine's id of the engine process `started` on the worker `id`; 0 when none.
qint64 engine_of(const CreateProcessResult& started, const QString& id) {
    return started.webs_client ? qvn_test::worker_engine_pid(id, started.process_id.value_or(-1))
                               : 0;
}

QByteArray log_of(const RegionFixture& region, const QString& id) {
    QFile file(region.data_dir() + "/workers/" + id + "/worker.log");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A node of the worker as the desktop holds it, with a token asked before.
CloudNodePtr node_of(K8sConsoleClient& client, const QString& id) {
    const auto [read, token] = client.get_worker_token(id);
    CloudNodePtr node = CloudManager::node_from_record(K8sConsoleClientProbe::region(client),
                                                       client.get_worker(id).second);
    if (node && read.success() && token)
        node->set_jwt_access_token(*token, QDateTime::currentDateTimeUtc().addSecs(600));
    return node;
}

} // namespace

class TestRegionRestart : public QObject {
    Q_OBJECT

private slots:
    void a_restarted_region_takes_its_workers_up_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("the region is terminated") << int(SIGTERM);
        QTest::newRow("Ctrl+C reaches the region's group") << int(SIGINT);
    }
    void a_restarted_region_takes_its_workers_up() {
        QFETCH(int, signal);
        RegionFixture region({.own_group = true});
        QVERIFY(region.start());
        auto client = client_of(region);
        const QString id = launch_small(*client);
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state_in(*client, id), QStringLiteral("RUNNING"), kEnd);
        const qint64 worker = service_pid(id);
        QVERIFY(os_pid_running(worker));
        const QString home = region.data_dir() + "/workers/" + id + "/home";
        const CloudNodePtr node = node_of(*client, id);
        QVERIFY(node);
        // An engine process, with its link open, and the worker's notebook server.
        const CreateProcessResult engine = api_manager_glbl().create_process(node);
        const qint64 engine_pid = engine_of(engine, id);
        QVERIFY2(os_pid_running(engine_pid), qPrintable(engine.op_result.details));
        TCPTunnelManager tunnels(false);
        const KnownServiceResult notebook =
            tunnels.get_or_start_known_service({.svc_name = "jupyter_lab", .node = node});
        QVERIFY2(notebook.healthy,
                 qPrintable(notebook.options.value_or(QVariantMap()).value("reason").toString()));
        const QList<qint64> notebooks =
            qvn_test::running_pids_with_args({"--notebook-dir=" + home});
        QCOMPARE(notebooks.size(), 1);
        tunnels.disconnect_all_tcp_tunnels(node->instance_id());

        QVERIFY(region.restart_after(signal));

        client = client_of(region);
        QTRY_COMPARE_WITH_TIMEOUT(state_in(*client, id), QStringLiteral("RUNNING"), kEnd);
        // The same processes, at the address the desktop held.
        QCOMPARE(service_pid(id), worker);
        QVERIFY(os_pid_running(engine_pid));
        QVERIFY(os_pid_running(notebooks.first()));
        const QVariantMap record = client->get_worker(id).second;
        QVERIFY(record.value("ready").toBool());
        QCOMPARE(record.value("port").toInt(), node->port());
        // The engine process answers on the link opened before, with its token.
        QVERIFY(engine.webs_client->is_open());
        ResponsePtr beat = api_manager_glbl().get_response(engine.webs_client, HeartBeatRequest());
        QVERIFY2(beat->op_result->success(), qPrintable(beat->op_result->details));
        // And acts at the restarted region for its owner: a deploy through the worker.
        const QString flow = qvn_test::data_dir(QStringLiteral("region")) + "/planted_flow";
        QVERIFY(QDir().mkpath(home + "/flow"));
        for (const QString& name : QDir(flow).entryList(QDir::Files))
            QVERIFY(QFile::copy(flow + "/" + name, home + "/flow/" + name));
        DeployWorkflowRequest deploy;
        deploy.workflow_service_key = QStringLiteral("wf-main");
        deploy.destination_dir_path = QStringLiteral("ana/after-restart");
        deploy.files_dir_path = home + "/flow";
        const OPResult deployed = api_manager_glbl().get_op_result(engine.webs_client, deploy);
        QVERIFY2(deployed.success(), qPrintable(deployed.msg + deployed.details));
        api_manager_glbl().kill_process(node, engine.process_id);

        // Taken up, it is the region's again: a terminate ends it.
        QVERIFY(client->terminate_worker(id).first.success());
        QTRY_COMPARE_WITH_TIMEOUT(state_in(*client, id), QStringLiteral("TERMINATED"), kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(!os_pid_running(worker), kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(!os_pid_running(notebooks.first()), kEnd);
    }

    // Without its region for the bound (here shortened), a worker ends itself and its
    // processes; a region that comes back later starts it again on its home.
    void a_worker_without_its_region_ends_itself() {
        RegionFixture region({.environment = {{"QVN_REGION_GONE_SEC", "2"}}});
        QVERIFY(region.start());
        auto client = client_of(region);
        const QString id = launch_small(*client);
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state_in(*client, id), QStringLiteral("RUNNING"), kEnd);
        const qint64 worker = service_pid(id);
        const CloudNodePtr node = node_of(*client, id);
        QVERIFY(node);
        const CreateProcessResult engine = api_manager_glbl().create_process(node);
        const qint64 engine_pid = engine_of(engine, id);
        QVERIFY2(os_pid_running(engine_pid), qPrintable(engine.op_result.details));

        const int port = region.port();
        region.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!os_pid_running(worker), kEnd);
        QVERIFY(!os_pid_running(engine_pid));
        QVERIFY2(
            log_of(region, id)
                .contains("The Worker's region has not answered for 2 seconds; the Worker ends"),
            log_of(region, id).constData());

        QVERIFY(region.start(port));
        client = client_of(region);
        QTRY_COMPARE_WITH_TIMEOUT(state_in(*client, id), QStringLiteral("RUNNING"), kEnd);
        QVERIFY(service_pid(id) != worker && os_pid_running(service_pid(id)));
    }

    void the_administrator_stops_the_workers_data() {
        QTest::addColumn<bool>("region_running");
        QTest::newRow("the region stopped") << false;
        QTest::newRow("the region running") << true;
    }
    // `worker stop` ends every worker, with the region stopped or not, and says which.
    void the_administrator_stops_the_workers() {
        QFETCH(bool, region_running);
        RegionFixture region;
        QVERIFY(region.start());
        auto client = client_of(region);
        const QStringList ids{launch_small(*client), launch_small(*client)};
        QList<qint64> services;
        for (const QString& id : ids) {
            QVERIFY(!id.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(state_in(*client, id), QStringLiteral("RUNNING"), kEnd);
            services << service_pid(id);
        }
        const int port = region.port();
        if (!region_running)
            region.stop();

        QByteArray out;
        QCOMPARE(RegionFixture::admin(region.data_dir(), {"worker", "stop", "w-none"}, &out), 1);
        QVERIFY2(out.contains("No running Worker w-none"), out.constData());
        QCOMPARE(RegionFixture::admin(region.data_dir(), {"worker", "stop"}, &out), 0);
        QCOMPARE(out, ("stopped=" + ids[0] + "\nstopped=" + ids[1] + "\n").toUtf8());
        for (const qint64 pid : services)
            QVERIFY(!os_pid_running(pid));

        if (!region_running) {
            QVERIFY(region.start(port));
            client = client_of(region);
        }
        for (const QString& id : ids) {
            QTRY_COMPARE_WITH_TIMEOUT(state_in(*client, id), QStringLiteral("TERMINATED"), kEnd);
            QCOMPARE(reason_in(*client, id),
                     QStringLiteral("The region's administrator stopped the Worker"));
            QCOMPARE(service_pid(id), 0);
        }
    }
};

QVN_TEST_CORE_MAIN(TestRegionRestart)
#include "test_region_restart.moc"
