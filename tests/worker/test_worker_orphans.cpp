// SPDX-License-Identifier: GPL-3.0-or-later
// A desktop killed with its worksheets open on a real worker: its engine processes stop counting
// at once and end after the worker's grace, while another desktop's and a returning channel's
// stay. The killed desktop is this program run again with --client.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/wsm.h"

#include <QDir>
#include <QFile>

#include <QProcess>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <cstdio>

using namespace quorvancore;

namespace {

constexpr int kBound = 30000; // a safety net for waits, not a speed goal

// Ids of the processes the service lists as taken, with their OS pids.
QMap<int, qint64> listed(const CloudNodePtr& node) {
    QMap<int, qint64> out;
    auto r = std::dynamic_pointer_cast<SystemStatResponse>(
        api_manager_glbl().get_response(node, 0, SystemStatRequest()));
    if (r)
        for (const ProcessStat& p : r->system_stat.processes)
            out.insert(p.process_id, p.os_pid);
    return out;
}

// Asks until the service lists exactly `ids`.
bool listed_within(const CloudNodePtr& node, const QList<int>& ids) {
    QDeadlineTimer d(kBound);
    while (!d.hasExpired()) {
        if (listed(node).keys() == ids)
            return true;
        QThread::msleep(100);
    }
    return false;
}

// The desktop that is killed: opens `count` worksheet processes, says their ids, then waits.
int run_client(const QStringList& args) {
    const CloudNodePtr node = qvn_test::WorkerRun::node_at(
        args.value(0), static_cast<quint16>(args.value(1).toUInt()), QStringLiteral("alice"));
    QStringList ids;
    for (int i = 0; i < args.value(2).toInt(); ++i) {
        const CreateProcessResult p = api_manager_glbl().create_process(node);
        if (!p.webs_client)
            return 3;
        ids << QString::number(*p.process_id);
    }
    std::printf("READY %s\n", qPrintable(ids.join(QLatin1Char(' '))));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

class TestWorkerOrphans : public QObject {
    Q_OBJECT

private slots:
    void killed_clients_processes_data() {
        QTest::addColumn<int>("grace_ms");
        QTest::addColumn<bool>("ended");
        QTest::newRow("past the grace: ended") << 1500 << true;
        QTest::newRow("within the grace: running, not counted") << 600000 << false;
    }
    void killed_clients_processes() {
        QFETCH(int, grace_ms);
        QFETCH(bool, ended);
        qvn_test::WorkerRun worker;
        const QString started = worker.start({"--orphan-end-ms", QString::number(grace_ms)});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const CloudNodePtr node = worker.make_node(QStringLiteral("alice"));
        // A desktop that stays: the same user's, on the same worker.
        const CreateProcessResult own = api_manager_glbl().create_process(node);
        QVERIFY(own.webs_client);

        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QCoreApplication::applicationFilePath(),
                     {"--client", worker.instance_id(), QString::number(worker.port()), "3"});
        QVERIFY(client.waitForStarted());
        QByteArray line;
        QDeadlineTimer d(kBound);
        while (!line.endsWith('\n') &&
               client.waitForReadyRead(static_cast<int>(std::max<qint64>(1, d.remainingTime()))))
            line += client.readAll();
        QVERIFY2(line.startsWith("READY "), line.constData());
        QList<int> orphans;
        for (const QByteArray& id : line.trimmed().mid(6).split(' '))
            orphans << id.toInt();
        QCOMPARE(orphans.size(), 3);
        const QMap<int, qint64> before = listed(node);
        QCOMPARE(before.size(), 4);

        client.kill();
        QVERIFY(client.waitForFinished(kBound));
        // Only the live desktop's process counts, whether or not the others have ended yet.
        QVERIFY(listed_within(node, {*own.process_id}));
        for (int id : std::as_const(orphans)) {
            if (ended)
                QVERIFY2(qvn_test::WorkerRun::gone_within(before.value(id), kBound),
                         qPrintable(QString::number(id)));
            else
                QVERIFY(qvn_test::WorkerRun::os_pid_alive(before.value(id)));
        }
        QVERIFY(qvn_test::WorkerRun::os_pid_alive(before.value(*own.process_id)));
        QVERIFY(api_manager_glbl().get_op_result(own.webs_client, HeartBeatRequest()).success());

        api_manager_glbl().webs_client_manager().flush(node->uuid());
        QVERIFY(worker.stop());
        for (qint64 pid : before)
            QVERIFY(qvn_test::WorkerRun::gone_within(pid, kBound));
    }

    // A channel that drops and comes back within the grace finds its process as it was.
    void a_returning_channel_keeps_its_process() {
        qvn_test::WorkerRun worker;
        const QString started = worker.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const CloudNodePtr node = worker.make_node(QStringLiteral("alice"));
        const CreateProcessResult p = api_manager_glbl().create_process(node);
        QVERIFY(p.webs_client);
        const int id = *p.process_id;
        const qint64 os_pid = listed(node).value(id);
        QVERIFY(os_pid > 0);

        api_manager_glbl().webs_client_manager().remove(node->uuid(), id,
                                                        p.webs_client->process_uuid());
        QVERIFY(listed_within(node, {}));
        auto [r, back] = api_manager_glbl().webs_client_manager().get_webs_client(
            node, id, p.webs_client->process_uuid());
        QVERIFY2(back, qPrintable(r.msg + r.details));
        QVERIFY(listed_within(node, {id}));
        QCOMPARE(listed(node).value(id), os_pid);
        QVERIFY(api_manager_glbl().get_op_result(back, HeartBeatRequest()).success());

        api_manager_glbl().webs_client_manager().flush(node->uuid());
        QVERIFY(worker.stop());
        QVERIFY(qvn_test::WorkerRun::gone_within(os_pid, kBound));
    }

    void a_take_over_needs_the_worksheets_own_process_data() {
        // The key a reopened worksheet kept with the id: "own" is the orphaned process's own.
        QTest::addColumn<QString>("kept_key");
        QTest::addColumn<bool>("taken");
        QTest::newRow("its own key") << "own" << true;
        // The worker restarted and gave the kept id to another worksheet's process.
        QTest::newRow("another worksheet's key") << "another" << false;
        QTest::newRow("no key (an older file)") << "" << false;
    }
    // A reopened worksheet takes over only the orphaned process that is its own; else it starts
    // afresh, and the other worksheet's process stays for its own.
    void a_take_over_needs_the_worksheets_own_process() {
        QFETCH(QString, kept_key);
        QFETCH(bool, taken);
        qvn_test::WorkerRun worker;
        const QString started = worker.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QDir().mkpath(worker.home() + QStringLiteral("/uploads"));
        QFile csv(worker.home() + QStringLiteral("/uploads/sales.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("id,city\n1,Paris\n2,Rome\n");
        csv.close();
        const auto source = std::make_shared<WorkerFileConnConf>(
            CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/sales.csv"));
        const CloudNodePtr node = worker.make_node(QStringLiteral("alice"));
        WorksheetManager orphaned({.node = node});
        OPResult r;
        qvn_test::in_job([&] { r = orphaned.load(source); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const int id = orphaned.webs_client()->process_id();
        const qint64 os_pid = listed(node).value(id);
        QVERIFY(os_pid > 0);
        // Its desktop went away: the process waits without a client.
        api_manager_glbl().webs_client_manager().remove(node->uuid(), id, orphaned.process_uuid());
        QVERIFY(listed_within(node, {}));

        WorksheetManager reopened({.node = node});
        reopened.take_over_process(id, kept_key == QLatin1String("own") ? orphaned.process_uuid()
                                       : kept_key.isEmpty()
                                           ? QString()
                                           : QUuid::createUuid().toString(QUuid::WithoutBraces));
        qvn_test::in_job([&] { r = reopened.load(source); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(reopened.webs_client()->process_id() == id, taken);
        QVERIFY(qvn_test::WorkerRun::os_pid_alive(os_pid));
        if (!taken) {
            QCOMPARE(listed(node).keys(), QList<int>{reopened.webs_client()->process_id()});
            // The orphaned worksheet's process is still there for its own key.
            auto [back_r, back] = api_manager_glbl().webs_client_manager().get_webs_client(
                node, id, orphaned.process_uuid());
            QVERIFY2(back, qPrintable(back_r.msg + back_r.details));
        }

        api_manager_glbl().webs_client_manager().flush(node->uuid());
        QVERIFY(worker.stop());
        QVERIFY(qvn_test::WorkerRun::gone_within(os_pid, kBound));
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--client") == 0) {
        QCoreApplication app(argc, argv);
        return run_client(QCoreApplication::arguments().mid(2));
    }
    qvn_test::prepare_environment();
    QCoreApplication app(argc, argv);
    TestWorkerOrphans tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_worker_orphans.moc"
