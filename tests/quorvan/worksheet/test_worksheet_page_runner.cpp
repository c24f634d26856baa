// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page's busy state: whatever order its work begins and ends in, the page shows
// busy on each begin and ready only once nothing goes on any more.
#include "sdk/ws/wsm.h"
#include "support/qvn_test_core.h"
#include "worksheet/worksheet_page_runner.h"
#include "worksheet/worksheet_page_threads.h"

#include <QObject>
#include <QTest>

#include <memory>

using namespace quorvan;
using Work = WorksheetPageRunner::Work;

namespace {

// One move of a script: "+load" begins, "-load" ends; "+worker" starts a held worker job,
// "worker ended" lets go of it, "-worker" ends the worker run; "x local" cancels a local run.
Work work_of(const QString& name) {
    if (name == QLatin1String("load"))
        return Work::LOAD;
    if (name == QLatin1String("local"))
        return Work::LOCAL_RUN;
    if (name == QLatin1String("worker"))
        return Work::WORKER_RUN;
    if (name == QLatin1String("sync"))
        return Work::WORKER_SYNC;
    if (name == QLatin1String("build"))
        return Work::MODEL_BUILD;
    if (name == QLatin1String("code tab"))
        return Work::CODE_TAB;
    // Names match whole and exactly, and whatever is not listed above becomes COMMAND. That is why
    // "command" has no branch; a new kind of work needs one before a script can name it.
    return Work::COMMAND;
}

} // namespace

class TestWorksheetPageRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is a script with the letters it must produce. A begin other than the load's adds b;
    // an end adds r only when nothing else is going on, so two runs give "bbr", not "brbr".
    void readiness_follows_the_work_data() {
        QTest::addColumn<QStringList>("script");
        // What the page was shown, one letter a time: b busy, r ready.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("busy_at_end");
        // Narrower than busy: the rows expect it for local runs, and for a load that a command ran
        // in, but not for worker runs, code tabs or model builds.
        QTest::addColumn<bool>("desktop_busy_at_end");

        QTest::newRow("a load alone") << QStringList{"+load", "-load"} << "r" << false << false;
        // The load's begin is silent and its end finds the local run still going, so neither
        // leaves a letter: "+local" gives b and "-local" gives r.
        QTest::newRow("runs started by the load outlast it")
            << QStringList{"+load", "+local", "-load", "-local"} << "br" << false << false;
        QTest::newRow("two runs: ready after the second")
            << QStringList{"+local", "+local", "-local", "-local"} << "bbr" << false << false;
        QTest::newRow("a run still going")
            << QStringList{"+local", "+local", "-local"} << "bb" << true << true;
        QTest::newRow("a worker run")
            << QStringList{"+worker", "worker ended", "-worker"} << "br" << false << false;
        // Without "worker ended" the runner still holds the job, so the end of the run does not
        // count and the page stays busy.
        QTest::newRow("a worker run still held")
            << QStringList{"+worker", "-worker"} << "b" << true << false;
        // The sync begins before the worker run ends, so "-worker" shows nothing and only "-sync"
        // brings the page back to ready.
        QTest::newRow("the worker's sample fetched after its run")
            << QStringList{"+worker", "worker ended", "+sync", "-worker", "-sync"} << "bbr" << false
            << false;
        QTest::newRow("a model build outlasts a worker run")
            << QStringList{"+build", "+worker", "worker ended", "-worker", "-build"} << "bbr"
            << false << false;
        QTest::newRow("a command ending during the load")
            << QStringList{"+load", "+command", "-command"} << "b" << true << true;
        QTest::newRow("a command") << QStringList{"+command", "-command"} << "br" << false << false;
        // Cancelling takes the run off the count without a call to the page: no r follows the b,
        // although busy() is false afterwards.
        QTest::newRow("a run that could not start shows nothing new")
            << QStringList{"+local", "x local"} << "b" << false << false;
        QTest::newRow("an end with nothing going shows ready again")
            << QStringList{"-command"} << "r" << false << false;
        QTest::newRow("two code tabs testing: ready after the second")
            << QStringList{"+code tab", "+code tab", "-code tab", "-code tab"} << "bbr" << false
            << false;
        QTest::newRow("a code tab's test ending during a worker run")
            << QStringList{"+worker", "+code tab", "-code tab"} << "bb" << true << false;
        QTest::newRow("a command ending while a code tab tests")
            << QStringList{"+code tab", "+command", "-command"} << "bb" << true << false;
        // The second "-local" in a row finds nothing going and repeats r. The count must not drop
        // below zero there; the last "-local" then comes while the build runs and shows nothing,
        // which gives "brbrrb".
        QTest::newRow("an extra end does not free a run still going")
            << QStringList{"+local", "-local", "+local", "-local", "-local", "+build", "-local"}
            << "brbrrb" << true << false;
    }
    void readiness_follows_the_work() {
        QFETCH(QStringList, script);
        QFETCH(QString, shown);
        QFETCH(bool, busy_at_end);
        QFETCH(bool, desktop_busy_at_end);

        QString seen;
        // The runner reports through this callback alone, one letter a call. It writes to seen by
        // reference, so seen is declared first and outlives the runner.
        WorksheetPageRunner runner([&](bool ready) { seen += ready ? u'r' : u'b'; });
        QObject owner;
        // The test never starts this job. It is there for its address, which the runner holds and
        // compares.
        StepOnNodeThread job(&owner, std::make_shared<quorvancore::WorksheetManager>());
        for (const QString& move : script) {
            // The two worker moves and the cancel are matched before the sign is looked at.
            // "worker ended" has no sign, so the last branch would cut its first letter and end a
            // COMMAND instead.
            if (move == QLatin1String("+worker")) {
                runner.begin_worker_run(&job);
                QCOMPARE(runner.worker_job(), &job);
            } else if (move == QLatin1String("worker ended")) {
                runner.worker_job_ended(&job);
                QVERIFY(!runner.worker_job());
            } else if (move == QLatin1String("x local")) {
                runner.cancel_local_run();
            } else if (move.startsWith(u'+')) {
                runner.begin(work_of(move.mid(1)));
            } else {
                runner.end(work_of(move.mid(1)));
            }
        }
        QCOMPARE(seen, shown);
        QCOMPARE(runner.busy(), busy_at_end);
        QCOMPARE(runner.desktop_busy(), desktop_busy_at_end);
    }

    // The end of another job than the one held leaves the held one in place.
    void a_stale_worker_end_keeps_the_held_job() {
        QString seen;
        WorksheetPageRunner runner([&](bool ready) { seen += ready ? u'r' : u'b'; });
        QObject owner;
        StepOnNodeThread held(&owner, std::make_shared<quorvancore::WorksheetManager>());
        StepOnNodeThread stale(&owner, std::make_shared<quorvancore::WorksheetManager>());
        runner.begin_worker_run(&held);
        runner.worker_job_ended(&stale);
        // While the held job has not ended, end() returns false and shows nothing. The same call
        // returns true further down, once the held job itself was reported as ended.
        QVERIFY(!runner.end(Work::WORKER_RUN));
        QCOMPARE(runner.worker_job(), &held);
        QCOMPARE(seen, QStringLiteral("b"));
        runner.worker_job_ended(&held);
        QVERIFY(runner.end(Work::WORKER_RUN));
        QCOMPARE(seen, QStringLiteral("br"));
    }

    // The load shows its own state: its begin shows nothing, its end shows ready.
    void the_load_begins_without_a_busy_mark() {
        QString seen;
        WorksheetPageRunner runner([&](bool ready) { seen += ready ? u'r' : u'b'; });
        runner.begin(Work::LOAD);
        // The load counts as work at once, although the page was not told: loading() and busy()
        // are true with seen still empty.
        QVERIFY(seen.isEmpty());
        QVERIFY(runner.loading());
        QVERIFY(runner.busy());
        QVERIFY(runner.end(Work::LOAD));
        QVERIFY(!runner.loading());
        QCOMPARE(seen, QStringLiteral("r"));
    }
};

QVN_TEST_CORE_MAIN(TestWorksheetPageRunner)
#include "test_worksheet_page_runner.moc"
