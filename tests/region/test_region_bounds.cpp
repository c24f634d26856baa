// SPDX-License-Identifier: GPL-3.0-or-later
// What user code may spend on a real region, per the worker size chosen: carl's workflow tasks,
// startup script and Worker go over the small size's disk, memory, process and CPU bounds and
// are ended with a sentence naming the bound, while ana's Worker keeps running.
#include "region/region_cgroups.h"
#include "region/region_sandbox.h"
#include "region/region_two_users.h"
#include "region/region_user_code.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/workflow_dply_mgr.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace quorvancore;
using qvn_test::cgroup_of;
using qvn_test::group_possible;
using qvn_test::RegionFixture;

namespace {

// A small worker here: 1 GB of memory, 2 cores (so 512 processes), 256 MB in its home.
const char* const SIZES = R"([
  {"instance_type": "small", "default": true, "cpu_cores": 2, "memory_gb": 1, "disk_gb": 0.25},
  {"instance_type": "large", "cpu_cores": 8, "memory_gb": 32}])";

// 300 MB in files of 10 MB, each below the bound of one file, then the code waits to be ended.
const char* const FILL_HOME_PY = "import os, time\n"
                                 "for i in range(30):\n"
                                 "    with open(os.path.join(os.environ['HOME'], 'fill-%d' % i), "
                                 "'wb') as f:\n"
                                 "        f.write(b'\\1' * (10 << 20))\n"
                                 "time.sleep(120)\n";

} // namespace

class TestRegionBounds : public QObject {
    Q_OBJECT

    std::unique_ptr<RegionFixture> region_;
    qvn_test::TwoUsers users_;

    static QString launch(K8sConsoleClient& client, const QString& script = {}) {
        return qvn_test::launch_small_worker(client, script);
    }
    static QString state_of(K8sConsoleClient& client, const QString& id) {
        return qvn_test::worker_state(client, id);
    }
    QString home_of(const QString& id) const { return qvn_test::worker_home(*region_, id); }

    // Deploys a one-task workflow as carl; false when the deployment was refused.
    bool deploy_as_carl(const QString& key, const QByteArray& task) {
        return qvn_test::deploy_one_task(*region_, qvn_test::CARL_EMAIL, QStringLiteral("carl"),
                                         key, task);
    }

    // ana's Worker was not ended with carl's code, and still answers as itself.
    void verify_ana_untouched() {
        QCOMPARE(state_of(*users_.ana, users_.ana_worker), QStringLiteral("RUNNING"));
        QCOMPARE(
            qvn_test::running_pids_with_args({QStringLiteral("--serve"), users_.ana_worker}).size(),
            1);
        QVERIFY(QFile::exists(home_of(users_.ana_worker) + QStringLiteral("/diary.txt")));
    }

private slots:
    void initTestCase() {
        region_ = std::make_unique<RegionFixture>(qvn_test::RegionFixtureOptions{
            .extra_settings = {{"types", QJsonDocument::fromJson(SIZES).array()}}});
        QVERIFY(region_->start());
        QTemporaryDir dir;
        qvn_test::set_up_two_users(*region_, dir.filePath("password.txt"), users_);
    }

    void cleanupTestCase() { region_.reset(); }

    // A task of carl's goes over one bound of its worker's size: the run fails, and its reason
    // starts with the sentence naming that bound.
    void task_over_bound_is_ended_data() {
        QTest::addColumn<QByteArray>("task");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("300 MB in files of 10 MB in its home")
            << QByteArray(FILL_HOME_PY)
            << "The task went over its worker's disk bound of 256 MB in its home and was ended.";
        QTest::newRow("one file of 300 MB in its home")
            << QByteArray("import os\n"
                          "with open(os.path.join(os.environ['HOME'], 'big'), 'wb') as f:\n"
                          "    f.write(b'\\1' * (300 << 20))\n")
            << "The task went over its worker's disk bound of 256 MB in its home and was ended.";
        QTest::newRow("1.5 GB in one process")
            << QByteArray("b = bytearray(b'\\1') * (1536 << 20)\n")
            << "The task went over its worker's memory bound of 1 GB and was ended.";
        QTest::newRow("1.8 GB in three processes")
            << QByteArray(qvn_test::THREE_600MB_PY)
            << (group_possible("memory", QStringLiteral("memory.limit_in_bytes"),
                               QStringLiteral("memory.max"))
                    ? QStringLiteral(
                          "The task went over its worker's memory bound of 1 GB and was ended.")
                    : QStringLiteral("User code is not run here, because the region cannot "
                                     "make the control groups that bound its"));
        QTest::newRow("600 processes")
            << QByteArray("import subprocess\n"
                          "ps = []\n"
                          "try:\n"
                          "    for _ in range(600):\n"
                          "        ps.append(subprocess.Popen(['/bin/sleep', '30']))\n"
                          "finally:\n"
                          "    for p in ps: p.kill()\n"
                          "    for p in ps: p.wait()\n")
            << "The task went over its worker's bound of 512 processes and threads and was "
               "ended.";
    }
    void task_over_bound_is_ended() {
        QFETCH(QByteArray, task);
        QFETCH(QString, sentence);
        static int made = 0;
        const QString key = QStringLiteral("over_%1").arg(++made);
        QVERIFY(deploy_as_carl(key, task));
        QByteArray out;
        const int code =
            RegionFixture::admin(region_->data_dir(), {"workflow", "run-now", "carl/" + key}, &out);
        QVERIFY2(code == 1, out.constData());
        QVERIFY2(out.contains(("reason=" + sentence).toUtf8()), out.constData());
        // No file grew past the disk bound, which a single file may not pass either.
        const qsizetype at = out.indexOf("run_id=");
        QVERIFY(at >= 0);
        const QString run = QString::fromLatin1(out.mid(at + 7, out.indexOf('\n', at) - at - 7));
        const QFileInfo big(region_->data_dir() + QStringLiteral("/workflow-runs/") + run +
                            QStringLiteral("/big"));
        QVERIFY2(!big.exists() || big.size() <= (qint64(256) << 20),
                 qPrintable(QString::number(big.size())));
        verify_ana_untouched();
    }

    // A task that printed and then filled its home past the bound keeps what it printed in the
    // run's log, with the sentence naming the bound after it.
    void task_over_disk_keeps_its_output() {
        QVERIFY(deploy_as_carl(QStringLiteral("said_then_filled"),
                               QByteArray("print('carl wrote this before filling his home')\n") +
                                   FILL_HOME_PY));
        QByteArray out;
        QCOMPARE(RegionFixture::admin(region_->data_dir(),
                                      {"workflow", "run-now", "carl/said_then_filled"}, &out),
                 1);
        const qsizetype said = out.indexOf("carl wrote this before filling his home\n");
        const qsizetype sentence = out.lastIndexOf(
            "The task went over its worker's disk bound of 256 MB in its home and was ended.");
        QVERIFY2(said >= 0 && sentence > said, out.constData());
        verify_ana_untouched();
    }

    // carl's Worker fills its home, from its startup script or while its service runs: it is
    // ended, with the sentence as its state's reason.
    void worker_over_disk_is_ended_data() {
        QTest::addColumn<bool>("from_script");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("the startup script")
            << true
            << "The startup script went over its worker's disk bound of 256 MB in its home and "
               "was ended.";
        QTest::newRow("the Worker service")
            << false
            << "The Worker service went over its worker's disk bound of 256 MB in its home and "
               "was ended.";
    }
    void worker_over_disk_is_ended() {
        QFETCH(bool, from_script);
        QFETCH(QString, sentence);
        const QString id =
            launch(*users_.carl, from_script ? QStringLiteral("/usr/bin/python3 - <<'END'\n") +
                                                   QString::fromLatin1(FILL_HOME_PY) +
                                                   QStringLiteral("END\n")
                                             : QString());
        QVERIFY(!id.isEmpty());
        if (!from_script) {
            QTRY_COMPARE_WITH_TIMEOUT(state_of(*users_.carl, id), QStringLiteral("RUNNING"), 60000);
            // What the code the Worker runs for carl would write there.
            for (int i = 0; i < 30; ++i) {
                QFile fill(home_of(id) + QStringLiteral("/fill-%1").arg(i));
                QVERIFY(fill.open(QIODevice::WriteOnly));
                QVERIFY(fill.write(QByteArray(10 << 20, '\1')) == (10 << 20));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(state_of(*users_.carl, id), QStringLiteral("TERMINATED"), 90000);
        const QString reason = users_.carl->get_worker(id).second.value("state_reason").toString();
        QVERIFY2(reason.startsWith(sentence), qPrintable(reason));
        QVERIFY(qvn_test::running_pids_with_args({QStringLiteral("--serve"), id}).isEmpty());
        verify_ana_untouched();
    }

    // A program that spins past its CPU time is ended; a sandbox is given its cores' share of
    // the CPU where a cpu cgroup can be made, and is refused otherwise.
    void cpu_is_bounded() {
        const bool shared =
            group_possible("cpu", QStringLiteral("cpu.cfs_quota_us"), QStringLiteral("cpu.max"));
        QProcess spin;
        const QString refused = RegionSandbox::start(
            spin, {.region_dir = region_->data_dir(), .bounds = {.cores = 1, .cpu_sec = 2}},
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        if (!shared) {
            QVERIFY2(refused.startsWith(QStringLiteral(
                         "User code is not run here, because the region cannot make the control "
                         "groups that bound its CPU share together;")),
                     qPrintable(refused));
            return;
        }
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QVERIFY(spin.waitForStarted(30000));
        QString group;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(group =
                  cgroup_of(QString::number(RegionSandbox::program_pid(spin.processId())), "cpu"))
                    .isNull() &&
                RegionSandbox::program_pid(spin.processId()) != spin.processId(),
            30000);
        // One core: as much time as the period it is measured over.
        QVERIFY(group != cgroup_of(QStringLiteral("self"), "cpu"));
        QFile v1_quota(group + QStringLiteral("/cpu.cfs_quota_us"));
        QFile v1_period(group + QStringLiteral("/cpu.cfs_period_us"));
        QFile v2(group + QStringLiteral("/cpu.max"));
        if (v1_quota.open(QIODevice::ReadOnly) && v1_period.open(QIODevice::ReadOnly)) {
            QCOMPARE(v1_quota.readAll().trimmed().toLongLong(),
                     v1_period.readAll().trimmed().toLongLong());
        } else {
            QVERIFY(v2.open(QIODevice::ReadOnly));
            const QList<QByteArray> max = v2.readAll().simplified().split(' ');
            QCOMPARE(max.size(), 2);
            QCOMPARE(max[0], max[1]);
        }
        QVERIFY(spin.waitForFinished(120000));
        QCOMPARE(RegionSandbox::over_bound(spin, QStringLiteral("The script")),
                 QStringLiteral("The script went over its CPU time bound of 2 seconds and was "
                                "ended."));
    }
};

QVN_TEST_CORE_MAIN(TestRegionBounds)
#include "test_region_bounds.moc"
