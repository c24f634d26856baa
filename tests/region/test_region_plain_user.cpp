// SPDX-License-Identifier: GPL-3.0-or-later
// A region run as a plain user (nobody), as an administrator would run it as a service user:
// without a cgroup delegated to it, ana's Worker and carl's workflow run are refused in a
// sentence; in cgroups delegated to it, carl's task is held to its size's memory as a root
// region holds it; and where region.json lets user code run without cgroups, carl's processes
// never count against ana's bound.
#include "region/region_cgroups.h"
#include "region/region_two_users.h"
#include "region/region_user_code.h"
#include "sdk/cloud/k8s_console_client.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

using qvn_test::CARL_EMAIL;
using qvn_test::RegionFixture;

namespace {

const char* const SIZES = R"([
  {"instance_type": "small", "default": true, "cpu_cores": 2, "memory_gb": 1, "disk_gb": 1}])";

const QString REFUSED = QStringLiteral(
    "User code is not run here, because the region cannot make the control groups that bound "
    "its memory, processes and CPU share together; run the region with a cgroup delegated to it "
    "(a systemd service with Delegate=yes), or set \"sandbox_without_cgroups\": true in "
    "region.json to bound each of its processes alone");

// A region of nobody's with the small size above and `settings` over the seeded ones.
std::unique_ptr<RegionFixture> nobodys_region(QJsonObject settings = {},
                                              const QStringList& cgroups = {}) {
    const passwd* nobody = ::getpwnam("nobody");
    settings.insert(QStringLiteral("types"), QJsonDocument::fromJson(SIZES).array());
    return std::make_unique<RegionFixture>(
        qvn_test::RegionFixtureOptions{.extra_settings = settings,
                                       .as_uid = nobody ? nobody->pw_uid : 0,
                                       .as_gid = nobody ? nobody->pw_gid : 0,
                                       .cgroups = cgroups});
}

// Adds carl to `region`, his password in a file nobody may read.
bool add_carl(const RegionFixture& region) {
    return qvn_test::add_user(region,
                              QFileInfo(region.data_dir()).path() + QStringLiteral("/carl.txt"),
                              CARL_EMAIL, QStringLiteral("carl"));
}

} // namespace

class TestRegionPlainUser : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (::geteuid() != 0 || !::getpwnam("nobody"))
            QSKIP("Starting the region as another user needs root and the user nobody");
    }

    // No cgroup of its own can be made: no user code runs, and each user is told why, as the
    // region's log says too.
    void refused_without_delegated_cgroup() {
        auto region = nobodys_region();
        QVERIFY(region->start());
        QVERIFY(add_carl(*region));
        quorvancore::K8sConsoleClient ana(logged_in_region(*region), 20000);
        const QString worker = qvn_test::launch_small_worker(ana);
        QVERIFY(!worker.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(qvn_test::worker_state(ana, worker), QStringLiteral("TERMINATED"),
                                  60000);
        QCOMPARE(ana.get_worker(worker).second.value("state_reason").toString(), REFUSED);
        QVERIFY(qvn_test::deploy_one_task(*region, CARL_EMAIL, QStringLiteral("carl"),
                                          QStringLiteral("hello"), "print('hello')\n"));
        const QJsonObject run =
            qvn_test::run_on_region(*region, CARL_EMAIL, QStringLiteral("hello"));
        QCOMPARE(run.value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(run.value("reason").toString(), REFUSED);
        QVERIFY(!run.value("log").toString().contains(QStringLiteral("hello\n")));
        QVERIFY(region->standard_error().contains(REFUSED.toUtf8()));
    }

    // In cgroups an administrator delegated to the region's user, its sandboxes get groups of
    // their own: three processes that are each within the size's memory are ended together.
    void bounds_held_in_delegated_cgroups() {
        const passwd* nobody = ::getpwnam("nobody");
        QStringList delegated;
        const auto remove_groups = qScopeGuard([&delegated] {
            for (const QString& dir : std::as_const(delegated)) {
                for (const QString& made : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    QDir().rmdir(dir + QLatin1Char('/') + made);
                QDir().rmdir(dir);
            }
        });
        for (const char* controller : {"pids", "memory", "cpu"}) {
            const QString dir = qvn_test::cgroup_of(QStringLiteral("self"), controller) +
                                QStringLiteral("/qvn-delegated-%1").arg(::getpid());
            if (delegated.contains(dir))
                continue; // one unified hierarchy
            if (!QDir().mkdir(dir))
                QSKIP("This machine lets the test make no cgroup to delegate");
            delegated << dir;
            // What systemd hands a service with Delegate=yes: the folder and its files.
            for (const QString& file : QDir(dir).entryList(QDir::Files) + QStringList{"."})
                QVERIFY(::chown(QFile::encodeName(dir + QLatin1Char('/') + file).constData(),
                                nobody->pw_uid, nobody->pw_gid) == 0);
        }
        {
            auto region = nobodys_region({}, delegated);
            QVERIFY(region->start());
            QVERIFY(add_carl(*region));
            QVERIFY(qvn_test::deploy_one_task(*region, CARL_EMAIL, QStringLiteral("carl"),
                                              QStringLiteral("together"),
                                              qvn_test::THREE_600MB_PY));
            // The region's command, in the same groups, reaches no network.
            const std::unique_ptr<QProcess> run = RegionFixture::start_admin(
                region->data_dir(), {"workflow", "run-now", "carl/together"}, delegated);
            QVERIFY(run->waitForFinished(120000));
            QCOMPARE(run->exitCode(), 1);
            const QByteArray out = run->readAllStandardOutput();
            QVERIFY2(out.contains("reason=The task went over its worker's memory bound of 1 GB "
                                  "and was ended."),
                     out.constData());
        }
    }

    // region.json lets user code run with each process bounded alone: ana's task holds many
    // processes, and carl's task still starts all of its own.
    void processes_not_shared_without_cgroups() {
        auto region = nobodys_region({{"sandbox_without_cgroups", true}});
        QVERIFY(region->start());
        QVERIFY(add_carl(*region));
        // Her sleeps' own length, so that another run of this test beside it keeps its own.
        const QString nap = QStringLiteral("600.%1").arg(QCoreApplication::applicationPid());
        QVERIFY(qvn_test::deploy_one_task(
            *region, RegionFixture::PLAIN_EMAIL, QStringLiteral("ana"), QStringLiteral("hold"),
            "import os, subprocess, time\n"
            "ps = [subprocess.Popen(['/bin/sleep', '" +
                nap.toLatin1() +
                "']) for _ in range(420)]\n"
                "open(os.path.join(os.environ['HOME'], 'holding'), 'w').close()\n"
                "while all(p.poll() is None for p in ps): time.sleep(0.2)\n"
                "for p in ps: p.kill()\n"
                "for p in ps: p.wait()\n"));
        QVERIFY(qvn_test::deploy_one_task(*region, CARL_EMAIL, QStringLiteral("carl"),
                                          QStringLiteral("start"),
                                          "import subprocess, sys\n"
                                          "ps = []\n"
                                          "try:\n"
                                          "    for _ in range(100):\n"
                                          "        ps.append(subprocess.Popen(['/bin/sleep', "
                                          "'60']))\n"
                                          "finally:\n"
                                          "    print('started', len(ps))\n"
                                          "    for p in ps: p.kill()\n"
                                          "    for p in ps: p.wait()\n"));
        // Runs of the region's command, as nobody too: their tasks reach no network.
        const std::unique_ptr<QProcess> hold =
            RegionFixture::start_admin(region->data_dir(), {"workflow", "run-now", "ana/hold"});
        const QString holding = region->data_dir() + QStringLiteral("/workflow-runs/1/holding");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(holding), 120000);
        QByteArray out;
        QCOMPARE(
            RegionFixture::admin(region->data_dir(), {"workflow", "run-now", "carl/start"}, &out),
            0);
        QVERIFY2(out.contains("started 100\n"), out.constData());
        // One of ana's processes ends, and her task with all of them.
        const QList<qint64> sleeping =
            qvn_test::running_pids_with_args({QStringLiteral("/bin/sleep"), nap});
        QVERIFY(!sleeping.isEmpty());
        ::kill(pid_t(sleeping.first()), SIGKILL);
        QVERIFY(hold->waitForFinished(60000));
        QCOMPARE(hold->exitCode(), 0);
    }
};

QVN_TEST_CORE_MAIN(TestRegionPlainUser)
#include "test_region_plain_user.moc"
