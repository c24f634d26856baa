// SPDX-License-Identifier: GPL-3.0-or-later
// The worker service's own Dask cluster: its command line is checked before anything starts,
// and its processes never outlive the service, even one killed outright.
#include "support/process_state.h"
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The running children of `pid` whose command line holds `arg`.
QList<qint64> children_with(qint64 pid, const QByteArray& arg) {
    QList<qint64> out;
    // /proc also lists directories that are not processes, which toLongLong() turns down. A
    // process may end between the listing and the open, and then it is skipped.
    for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 p = e.toLongLong(&ok);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(e));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(e));
        if (!ok || !stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The program's name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one. "812 (python3) S 790 ..." leaves "S 790 ...",
        // where item 0 is the state and item 1 the parent, 790.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // The parent must be pid itself, so grandchildren are left out. The arguments in cmdline
        // are separated by zero bytes, so arg has to lie within a single one to be found.
        if (rest.value(1).toLongLong() == pid && qvn_test::os_pid_running(p) &&
            cmdline.readAll().contains(arg))
            out << p;
    }
    return out;
}

// Gone once it has ended: a zombie not yet reaped by whoever inherited it counts as gone.
bool gone_within(qint64 pid, int msec) {
    QDeadlineTimer d(msec);
    while (qvn_test::os_pid_running(pid) && !d.hasExpired())
        QThread::msleep(20);
    // Asked once more after the loop, so a process that ended during the last sleep still counts
    // as gone.
    return !qvn_test::os_pid_running(pid);
}

} // namespace

// The first test runs the service's program directly, because it has to see its exit code and
// output. The second goes through WorkerRun and follows the cluster's processes by pid after the
// service has ended.
class TestWorkerCluster : public QObject {
    Q_OBJECT

private slots:
    void bad_cluster_arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString workers = QStringLiteral("--dask-workers must be a number from 0 to 64");
        QTest::newRow("not a number") << QStringList{"--dask-workers", "two"} << workers;
        // -1 and 65 lie just outside the accepted range on either side.
        QTest::newRow("negative") << QStringList{"--dask-workers", "-1"} << workers;
        QTest::newRow("too many") << QStringList{"--dask-workers", "65"} << workers;
        // The worker count is valid here, so the refusal can come from the memory value alone.
        QTest::newRow("memory not a number")
            << QStringList{"--dask-workers", "1", "--dask-memory-mb", "1G"}
            << QStringLiteral("--dask-memory-mb must be a number of MiB");
        const QString address =
            QStringLiteral("--dask-scheduler must be an address tcp://host:port");
        QTest::newRow("scheduler without a scheme")
            << QStringList{"--dask-scheduler", "127.0.0.1:8786"} << address;
        // 70000 is beyond 65535, the highest port there is.
        QTest::newRow("scheduler port out of range")
            << QStringList{"--dask-scheduler", "tcp://127.0.0.1:70000"} << address;
        QTest::newRow("scheduler with a path")
            << QStringList{"--dask-scheduler", "tcp://127.0.0.1:8786/x"} << address;
        // Each option would pass by itself; it is the pair that is refused.
        QTest::newRow("own cluster and a shared one")
            << QStringList{"--dask-workers", "1", "--dask-scheduler", "tcp://127.0.0.1:8786"}
            << QStringLiteral("Give --dask-workers or --dask-scheduler, not both");
    }
    void bad_cluster_arguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QFile key(dir.filePath("key"));
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(qvn_test::WorkerRun::KEY);
        // Closing writes the buffered key out before the service opens the file.
        key.close();
        QProcess worker;
        // The arguments ahead of args form a complete command line, so what is refused is the part
        // under test.
        worker.start(qEnvironmentVariable("QVN_TEST_BUILD_DIR") + "/bin/quorvan-worker",
                     QStringList{"--serve", "--instance-id", "w-bad", "--home", dir.path(),
                                 "--key-file", key.fileName()} +
                         args);
        // A service that accepted the arguments would go on serving, and this wait would fail
        // after 20 seconds.
        QVERIFY(worker.waitForFinished(20000));
        QCOMPARE(worker.exitCode(), 2);
        QVERIFY(worker.readAllStandardOutput().isEmpty()); // never READY
        QVERIFY2(worker.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
    }

    // A scheduler and N workers of Debian's Python under the service; a terminate and a kill
    // both take every one of them along.
    void cluster_ends_with_the_service_data() {
        QTest::addColumn<int>("workers");
        QTest::addColumn<bool>("killed");
        QTest::newRow("1, terminated") << 1 << false;
        QTest::newRow("2, killed") << 2 << true;
    }
    void cluster_ends_with_the_service() {
        QFETCH(int, workers);
        QFETCH(bool, killed);
        qvn_test::WorkerRun run;
        const QString started = run.start({"--dask-workers", QString::number(workers)});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        // The pids are collected while the service lives. Once it has ended, its children get
        // another parent and children_with() would no longer find them.
        const QList<qint64> scheduler =
            children_with(run.service_pid(), "distributed.cli.dask_scheduler");
        const QList<qint64> cluster =
            children_with(run.service_pid(), "distributed.cli.dask_worker");
        QCOMPARE(scheduler.size(), 1);
        QCOMPARE(cluster.size(), workers);
        for (qint64 pid : cluster + scheduler) {
            // The exe link names the real file behind any symbolic link, hence startsWith: python3
            // may be followed by a minor version.
            QFile exe(QStringLiteral("/proc/%1/exe").arg(pid));
            QVERIFY(exe.symLinkTarget().startsWith("/usr/bin/python3"));
        }
        // A terminated service can still stop its cluster itself; a killed one gets to run no more
        // code, so its processes have to end without its help.
        QVERIFY(killed ? run.kill_service() : run.stop());
        for (qint64 pid : cluster + scheduler)
            QVERIFY2(gone_within(pid, 20000), qPrintable(QString::number(pid)));
    }
};

QVN_TEST_CORE_MAIN(TestWorkerCluster)
#include "test_worker_cluster.moc"
