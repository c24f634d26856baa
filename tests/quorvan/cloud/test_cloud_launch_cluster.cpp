// SPDX-License-Identifier: GPL-3.0-or-later
// Workers started from the launch dialog against a real local region: a Dask cluster under the
// worker that its engine processes use and that ends with it, the idle worker the region shuts
// down, and a Terminate that closes that worker's tunnels and leaves the others'.
// Reads the worker manager's private members through CloudAppManagerProbe.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "cloud_test_util.h"
#include "support/cloud_probe.h"
#include "support/dialogs_probe.h"
#include "support/job_runner.h"
#include "support/qvn_test_gui.h"

#include "cloud/cloud_common.h"
#include "cloud/ui_form_k8s_launch_dialog.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/core/core_def.h"
#include "sdk/core/remote_io.h"
#include "sdk/net/tcp_tunnel.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/wsm.h"
#include "sdk/ws/wsm_node.h"

#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTcpSocket>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

constexpr int kEnd = 90000; // safety bound for real workers, not a speed goal

const QByteArray CSV = "id,price,city\n1,10.5,Paris\n2,,Rome\n3,3,\n4,7.25,Paris\n5,1,Rome\n";

QByteArray stat_of(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The running children of `pid` whose command line holds `arg` (any child when empty).
QList<qint64> children_of(qint64 pid, const QByteArray& arg = {}) {
    QList<qint64> out;
    for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 p = e.toLongLong(&ok);
        if (!ok)
            continue;
        const QByteArray text = stat_of(p);
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.value(1).toLongLong() != pid || !qvn_test::os_pid_running(p))
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p));
        if (arg.isEmpty() || (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(arg)))
            out << p;
    }
    return out;
}

// Every running process whose command line holds `text` anywhere.
QList<qint64> processes_naming(const QString& text) {
    QList<qint64> out;
    for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 p = e.toLongLong(&ok);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p));
        if (ok && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text.toUtf8()) &&
            qvn_test::os_pid_running(p))
            out << p;
    }
    return out;
}

QString environment_value(qint64 pid, const QByteArray& name) {
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& entry : f.readAll().split('\0'))
        if (entry.startsWith(QByteArray(name + "=")))
            return QString::fromUtf8(entry.mid(name.size() + 1));
    return {};
}

// Asks the cluster at `address`, from a client of the test's own, which processes its workers
// are and whether the engine's step code has run in them.
// Asked from inside the worker's own network (its sandbox has one), where the scheduler
// listens.
QJsonObject ask_cluster(const QString& address, qint64 service) {
    const QString ns = QStringLiteral("/proc/%1/ns/").arg(service);
    QProcess py;
    py.start(QStringLiteral("nsenter"),
             {QStringLiteral("--user=") + ns + QStringLiteral("user"),
              QStringLiteral("--net=") + ns + QStringLiteral("net"),
              QStringLiteral("--preserve-credentials"), QStringLiteral("/usr/bin/python3"),
              QStringLiteral("-c"), QStringLiteral(R"(
import json, os, sys
from distributed import Client
c = Client(sys.argv[1], timeout="30s")
ran = c.run(lambda: "quorvancore.stepgen" in sys.modules)
print(json.dumps({"pids": sorted(c.run(os.getpid).values()), "ran": list(ran.values())}))
c.close()
)"),
              address});
    if (!py.waitForFinished(60000))
        return {};
    return QJsonDocument::fromJson(py.readAllStandardOutput().trimmed().split('\n').last())
        .object();
}

QList<qint64> as_pids(const QJsonValue& v) {
    QList<qint64> out;
    for (const QJsonValue& p : v.toArray())
        out << p.toInteger();
    return out;
}

bool refuses_connections(int port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return !s.waitForConnected(5000);
}

struct LaunchChoice {
    QString size = {};
    int cluster_index = 0; // 0 "Not Distributed", 2 "DASK cluster"
    QString count = {};
    // Empty: auto shut-down unticked.
    QString auto_minutes = {};
};

// Fills the real launch dialog as a user would, then presses OK.
ModalCloser::WindowAction fill_launch_dialog(const LaunchChoice& choice) {
    return [choice](QWidget* w) {
        auto* dialog = qobject_cast<K8sLaunchDialog*>(w);
        QVERIFY2(dialog, qPrintable(w->windowTitle()));
        Form_K8sLaunchDialog& ui = *K8sLaunchDialogProbe::ui(*dialog);
        int size = -1;
        for (int i = 0; i < ui.instance_type_combo->count(); ++i)
            if (ui.instance_type_combo->itemText(i).startsWith(choice.size))
                size = i;
        QVERIFY2(size >= 0, qPrintable(choice.size));
        ui.instance_type_combo->setCurrentIndex(size);
        if (!dialog->advanced_options_on())
            QTest::mouseClick(ui.advanced_button, Qt::LeftButton);
        ui.auto_shutdown_check->setChecked(!choice.auto_minutes.isEmpty());
        if (!choice.auto_minutes.isEmpty())
            ui.auto_shutdown_line_edit->setText(choice.auto_minutes);
        ui.cluster_type_combo->setCurrentIndex(choice.cluster_index);
        ui.initial_distributed_line_edit->setText(choice.count);
        QTest::mouseClick(ui.button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    };
}

} // namespace

class TestCloudLaunchCluster : public QObject {
    Q_OBJECT

    // One region minute is a second, so the idle worker ends within seconds.
    qvn_test::CloudFleetFixture fleet_{
        {{.extra_settings = QJsonObject{{"auto_shut_down_unit_sec", 1}}}}};
    RegionFixture& region_ = fleet_.region_fixture(0);
    std::unique_ptr<K8sConsoleClient> client_;

    CloudAppManager& mgr() { return fleet_.mgr(); }
    CloudRegionPtr region() { return fleet_.region(0); }

    // Starts a worker through the dialog and waits until the manager calls it ready; the new
    // worker as the manager lists it then (an idle one may have ended since).
    CloudNodePtr launch(const LaunchChoice& choice) {
        QSet<QString> before;
        for (const auto& n : mgr().get_node_list(region()))
            before << n->instance_id();
        ModalCloser closer(ModalCloser::key(Qt::Key_Return), fill_launch_dialog(choice));
        mgr().launch_with_dialog(region());
        if (!closer.titles().contains(QStringLiteral("New Worker")))
            return nullptr;
        QDeadlineTimer deadline(kEnd);
        while (!closer.titles().contains(QStringLiteral("Worker ready")) && !deadline.hasExpired())
            QTest::qWait(50);
        for (const auto& n : mgr().get_node_list(region()))
            if (!before.contains(n->instance_id()))
                return n;
        return nullptr;
    }

    void terminate(const CloudNodePtr& node) {
        ModalCloser yes(ModalCloser::click(QMessageBox::Yes));
        mgr().terminate_node(node);
        QCOMPARE(yes.titles().value(0), QStringLiteral("Terminating Worker"));
    }

    QString state_of(const QString& instance_id) {
        return client_->get_worker(instance_id).second.value("state").toString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(fleet_.start());
        client_ = std::make_unique<K8sConsoleClient>(qvn_test::logged_in_region(region_), 10000);
        fleet_.open_window(fleet_.logins());
        QTRY_VERIFY_WITH_TIMEOUT(region(), kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(CloudAppManagerProbe::get_instance_templates(mgr(), region()) &&
                                     CloudAppManagerProbe::get_instance_types(mgr(), region()),
                                 kEnd);
    }

    void cleanupTestCase() {
        fleet_.close();
        client_.reset();
    }

    // "DASK cluster" 2: the worker runs a scheduler and exactly two cluster workers of its
    // own, its engine processes' Dask steps run on them, and Terminate ends every one.
    void dask_cluster_under_the_worker() {
        const CloudNodePtr node = launch({.size = "large", .cluster_index = 2, .count = "2"});
        QVERIFY(node && node->ready());
        const QString id = node->instance_id();
        const QVariantMap dist = client_->get_worker(id)
                                     .second.value("additional_params")
                                     .toMap()
                                     .value("distributed_conf_dict")
                                     .toMap();
        QCOMPARE(dist.value("job_type").toString(), QStringLiteral("dask"));
        QCOMPARE(dist.value("initial_count").toInt(), 2);
        QCOMPARE(dist.value("memory_mb").toInt(), 32 * 1024 / 2);

        const qint64 service = cloud_test::service_pid(id);
        QVERIFY(service > 0);
        const QList<qint64> schedulers = children_of(service, "distributed.cli.dask_scheduler");
        QCOMPARE(schedulers.size(), 1);
        const QList<qint64> workers = children_of(service, "distributed.cli.dask_worker");
        QCOMPARE(workers.size(), 2);

        QFile csv(region_.data_dir() + "/workers/" + id + "/home/uploads/sales.csv");
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write(CSV);
        csv.close();
        WorksheetManager remote({.node = node});
        WebsClientPtr client;
        auto eng = std::make_shared<EngConf>();
        eng->eng_type = QVNEng::DASK;
        OPResult r;
        qvn_test::in_job([&] {
            r = wsm_node::load(remote, client,
                               std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                                    "/uploads/sales.csv"),
                               eng);
        });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const StepPtr formula = std::make_shared<Step>(
            StepType::RUN_FORMULA,
            StepParams{{StepParam::NEW_COLUMN_NAME, QStringLiteral("twice")},
                       {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[price] * 2")}});
        r = wsm_node::run_step_list_on_node(remote, client, {formula});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(remote.ws()->df()->row_count(), 5);

        // The engine process made no cluster of its own: it was handed the worker's.
        QList<qint64> engines = children_of(service, "--process");
        QCOMPARE(engines.size(), 1);
        QVERIFY(children_of(engines.first()).isEmpty());
        const QString address = environment_value(engines.first(), "QVN_DASK_SCHEDULER");
        QVERIFY2(address.startsWith("tcp://127.0.0.1:"), qPrintable(address));
        const QJsonObject seen = ask_cluster(address, service);
        // The cluster reports the ids its processes have in the worker's sandbox.
        QList<qint64> expected;
        for (qint64 pid : workers)
            expected << qvn_test::inner_pid(pid);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(as_pids(seen.value("pids")), expected);
        QVERIFY2(seen.value("ran").toArray().contains(true),
                 QJsonDocument(seen).toJson().constData());
        client.reset();

        terminate(node);
        const QList<qint64> all = workers + schedulers + engines + QList<qint64>{service};
        for (qint64 pid : all)
            QVERIFY2(cloud_test::gone_within(pid, kEnd), qPrintable(QString::number(pid)));
        QTRY_COMPARE_WITH_TIMEOUT(state_of(id), QStringLiteral("TERMINATED"), kEnd);
    }

    // A cluster is processes on this one machine: a size beyond what a worker starts is
    // refused at launch, and nothing is recorded.
    void oversized_cluster_is_refused_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("65") << 65;
        QTest::newRow("100000") << 100000;
    }
    void oversized_cluster_is_refused() {
        QFETCH(int, count);
        const int before = client_->list_workers().second.size();
        auto [result, record] = client_->launch_worker(
            {.instance_type = "large",
             .instance_template_id = "local/quorvan-standard:1.0",
             .additional_params = {{"distributed_conf_dict", QVariantMap{{"job_type", "dask"},
                                                                         {"initial_count", count},
                                                                         {"max_count", count}}}}});
        QVERIFY(!result.success());
        QVERIFY2(result.msg.contains("A Dask cluster has at most 64 workers"),
                 qPrintable(result.msg));
        QCOMPARE(client_->list_workers().second.size(), before);
    }

    // A worker launched with a one-minute auto shut-down and left alone is ended by the
    // region, with its reason, its Dask cluster (which is no sign of use) along; one launched
    // without it is not.
    void idle_worker_shuts_down_data() {
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("cluster_index");
        QTest::addColumn<QString>("count");
        QTest::newRow("plain") << "small" << 0 << "";
        QTest::newRow("dask cluster 2") << "large" << 2 << "2";
    }
    void idle_worker_shuts_down() {
        QFETCH(QString, size);
        QFETCH(int, cluster_index);
        QFETCH(QString, count);
        const CloudNodePtr idle = launch(
            {.size = size, .cluster_index = cluster_index, .count = count, .auto_minutes = "1"});
        QVERIFY(idle);
        const CloudNodePtr kept = launch({.size = "small"});
        QVERIFY(kept && kept->ready());
        QCOMPARE(
            client_->get_worker(idle->instance_id()).second.value("auto_shut_down_minutes").toInt(),
            1);
        // With a one-second minute it may be gone already: what ran for it is found by its
        // instance id (the cluster's by its folder in the worker's home) once it has ended.
        QTRY_COMPARE_WITH_TIMEOUT(state_of(idle->instance_id()), QStringLiteral("TERMINATED"),
                                  kEnd);
        QCOMPARE(client_->get_worker(idle->instance_id()).second.value("state_reason").toString(),
                 QStringLiteral("Auto shut-down: no activity for 1 minutes"));
        QTRY_VERIFY_WITH_TIMEOUT(processes_naming(idle->instance_id()).isEmpty(), kEnd);
        QCOMPARE(state_of(kept->instance_id()), QStringLiteral("RUNNING"));
        terminate(kept);
        QTRY_COMPARE_WITH_TIMEOUT(state_of(kept->instance_id()), QStringLiteral("TERMINATED"),
                                  kEnd);
    }

    // Terminate (Yes) closes the worker's tunnels with it; the other worker's tunnel stays
    // and still answers.
    void terminate_closes_only_that_workers_tunnels() {
        TCPTunnelManager* tunnels = app_status_glbl().tcp_tunnel_manager.get();
        QVERIFY(tunnels);
        const CloudNodePtr ended = launch({.size = "small"});
        QVERIFY(ended && ended->ready());
        const CloudNodePtr other = launch({.size = "small"});
        QVERIFY(other && other->ready());
        const KnownServiceResult a =
            tunnels->get_or_start_known_service({.svc_name = "jupyter_lab", .node = ended});
        const KnownServiceResult b =
            tunnels->get_or_start_known_service({.svc_name = "jupyter_lab", .node = other});
        QVERIFY(a.healthy && b.healthy);
        QVERIFY(a.local_port != b.local_port);

        terminate(ended);
        QTRY_VERIFY_WITH_TIMEOUT(!tunnels->find_tunnel(ended->instance_id(), "jupyter_lab"), kEnd);
        QVERIFY(refuses_connections(a.local_port));
        QCOMPARE(tunnels->find_tunnel(other->instance_id(), "jupyter_lab").value_or(0),
                 b.local_port);
        const HttpResponse page = HttpJsonClient().get(
            QUrl(QStringLiteral("http://127.0.0.1:%1/api/contents?token=%2")
                     .arg(b.local_port)
                     .arg(b.options.value_or(QVariantMap()).value("token").toString())));
        QCOMPARE(page.status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(state_of(ended->instance_id()), QStringLiteral("TERMINATED"),
                                  kEnd);
        tunnels->disconnect_all_tcp_tunnels(other->instance_id());
        terminate(other);
        QTRY_COMPARE_WITH_TIMEOUT(state_of(other->instance_id()), QStringLiteral("TERMINATED"),
                                  kEnd);
    }
};

QVN_TEST_MAIN(TestCloudLaunchCluster)
#include "test_cloud_launch_cluster.moc"
