// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page's load and step jobs on a real worksheet and engine: what the callback
// reads, what the jobs still hold once their ends are handled, the steps' outcomes and the
// inputs they refuse.
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "support/job_runner.h"
#include "support/log_capture.h"
#include "support/qvn_test_core.h"
#include "worksheet/worksheet_page_threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <functional>

using namespace quorvan;
using namespace quorvancore;

namespace {

// Loads and engine start-up can take a while on a busy machine; this only bounds the wait.
constexpr int kEndHandled = 60000;

// Opening for writing truncates, so each call leaves the same three rows and tests can share the
// path. Of the columns city, rides and zone only rides holds numbers, which the statistics tests
// count on.
QString write_rides_csv(const QTemporaryDir& dir) {
    const QString path = dir.path() + QStringLiteral("/rides.csv");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("city,rides,zone\nOslo,3,n\nLima,5,s\nRiga,8,n\n");
    return path;
}

// One step that deletes all the given columns together. The step is built without a look at the
// data, so a column that does not exist fails only when the step runs.
StepPtr delete_columns(const QStringList& cols) {
    return std::make_shared<Step>(StepType::DELETE_COLUMNS,
                                  StepParams{{StepParam::COLUMN_LIST, cols}});
}

// Gives -1 when there is no worksheet or no data frame, so that "nothing loaded" is not mistaken
// for a frame without columns.
int column_count(const WorksheetManagerPtr& wsm) {
    const DataFramePtr df = wsm->ws() ? wsm->ws()->df() : nullptr;
    return df ? df->column_count() : -1;
}

// The worker side of the steps-on-worker job: records each batch, fails the ones asked to, and
// can hand over more steps while a batch "runs", as the page does from the GUI thread.
class RecordingStepOnNodeThread : public StepOnNodeThread {
public:
    using StepOnNodeThread::StepOnNodeThread;
    // What one call of send_batch_ received. Each entry of steps is one step's column list joined
    // by commas, so steps and columns stay apart.
    struct Batch {
        QStringList steps = {};
        bool reset = false;
    };
    QList<Batch> batches;
    // A position past the end of this list succeeds, so a test that sets nothing gets only
    // successful batches.
    QList<bool> fail; // by batch position
    // Called with the batch's position after the batch is recorded and before its result is
    // returned. A hand_over made in here therefore reaches a job that is still at work.
    std::function<void(int)> during_batch;

protected:
    OPResult send_batch_(const StepList& batch, bool reset_steps) override {
        Batch b{.reset = reset_steps};
        for (const StepPtr& s : batch)
            b.steps << s->step_params.value(StepParam::COLUMN_LIST).toStringList().join(',');
        batches << b;
        // The batch was appended just above, so the first one has position 0 and its message reads
        // "batch 0 done" or "batch 0 failed".
        const int n = int(batches.size()) - 1;
        if (during_batch)
            during_batch(n);
        if (n < fail.size() && fail[n])
            return OPResult({.error = true, .msg = QStringLiteral("batch %1 failed").arg(n)});
        return OPResult({.success = true, .msg = QStringLiteral("batch %1 done").arg(n)});
    }
};

// A worker whose worksheet stays busy for `busy_polls` answers (for ever when negative).
class ScriptedStateThread : public GetWSStateThread {
public:
    // busy_polls < 0: busy at every poll; the stop is asked at poll stop_at (0: never).
    ScriptedStateThread(QObject* parent, WorksheetManagerPtr wsm, int busy_polls, int stop_at,
                        const GetWSStateThreadOptions& options)
        : GetWSStateThread(parent, std::move(wsm), options, QStringLiteral("free"),
                           QStringLiteral("Could not get worksheet state from Worker")),
          busy_polls_(busy_polls), stop_at_(stop_at) {}

protected:
    // Stands in for one request to the worker. It sets a successful poll result, the busy answer
    // and one warning that carries the poll's number, so that a test can tell how many answers
    // were gathered and in what order.
    void _refresh_node_ws_state() override {
        set_poll_result(OPResult({.success = true}));
        // poll_count() already includes the current poll. With busy_polls_ 3, polls 1 to 3 answer
        // busy and poll 4 answers free; with 0 the first poll is free.
        set_node_ws_is_busy(busy_polls_ < 0 || poll_count() <= busy_polls_);
        add_async_op_issue(OPResult({.warning = true, .msg = QString::number(poll_count())}));
        // The count is at least 1 here, so a stop_at_ of 0 never matches. The job asks itself to
        // stop from inside a poll, which makes the number of polls exact instead of a matter of
        // timing.
        if (poll_count() == stop_at_)
            requestInterruption();
    }

private:
    int busy_polls_;
    int stop_at_;
};

// Results are read in the callback: the job lets go of them once its end is handled.
template <class Job> void run_to_end(Job& job, std::function<void(Job&)> read = {}) {
    // The manager lives only as long as this call, so the wait must come before the return. A
    // timeout returns from this helper alone; the calling test goes on to its own checks, which is
    // why those check the outcome again.
    ThreadManager manager;
    int calls = 0;
    manager.start(&job, [&](Job& j) {
        ++calls;
        if (read)
            read(j);
    });
    // The wait keeps the event loop turning, so an end that arrives as a queued event can be
    // delivered to the callback. It stops as soon as the count reaches 1.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEndHandled);
}

} // namespace

// Qt Test runs all slots on one object, so the folder and the owner below are shared by every test
// and every data row. Files written by one test are still there for the next; worksheets are made
// anew in each.
class TestWorksheetPageThreads : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QObject page_; // the owner, as the worksheet page is

    // Sales by region and kind; one row misses its region, one its kind.
    std::shared_ptr<WorksheetManager> pivot_worksheet() {
        // Group sums by region are n = 1+2+3 = 6 and s = 4+6+8 = 18. With kind as well they are
        // n/a = 4, n/b = 2 and s/a = 10, as the 8 has no kind. The 100 has no region and would
        // stand out in any sum it slipped into.
        const QString path = dir_.filePath(QStringLiteral("pivot.csv"));
        QFile f(path);
        // The file is written by the first caller only and then reused, while each caller gets a
        // worksheet of its own loaded from it.
        if (!f.exists() && f.open(QIODevice::WriteOnly))
            f.write("region,kind,amount\nn,a,1\nn,b,2\ns,a,4\ns,a,6\nn,a,3\n,a,100\ns,,8\n");
        f.close();
        auto wsm = std::make_shared<WorksheetManager>();
        OPResult load;
        qvn_test::in_job([&] { load = wsm->load(std::make_shared<LocalFileConnConf>(path)); });
        // The QVERIFY macros return without a value, so they cannot be used in a function that
        // returns a worksheet. A failed load is logged instead, and the caller's checks on the
        // pivot then fail.
        if (!load.success())
            qWarning() << "pivot fixture did not load:" << load.msg << load.details;
        return wsm;
    }

private slots:
    // Both rows must call back exactly once and end with the job's references gone; a load that
    // fails is handed over in the same way as one that succeeds.
    void loader_hands_over_then_lets_go_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("csv file") << true;
        QTest::newRow("missing file") << false;
    }
    void loader_hands_over_then_lets_go() {
        QFETCH(bool, existing);
        const QString path =
            existing ? write_rides_csv(dir_) : dir_.path() + QStringLiteral("/absent.csv");
        auto wsm = std::make_shared<WorksheetManager>();
        ThreadManager manager;
        LoaderThread job(&page_, wsm, std::make_shared<LocalFileConnConf>(path), {}, {},
                         QStringLiteral("Could not load data"));
        // The callback copies what it needs into these locals, because the job's worksheet and
        // source are gone by the time the wait below returns.
        int calls = 0;
        bool same_wsm = false, success = false;
        int columns = -1;
        QString msg;
        manager.start(&job, [&](LoaderThread& j) {
            ++calls;
            same_wsm = j.wsm() == wsm;
            success = j.success();
            msg = j.op_result().msg;
            columns = column_count(j.wsm());
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEndHandled);
        QVERIFY(same_wsm);
        QCOMPARE(success, existing);
        if (existing)
            QCOMPARE(columns, 3);
        else
            QVERIFY(!msg.isEmpty());
        // The job let go of its references; the page's worksheet is left as it was.
        QVERIFY(!job.wsm());
        QVERIFY(!job.conn_conf());
        // The job is still in scope here, so a count of 1 means that it gave up its reference at
        // its end and not in its destructor. The callback captures wsm by reference and adds no
        // holder.
        QCOMPARE(wsm.use_count(), 1);
        if (existing)
            QCOMPARE(wsm->ws()->df()->row_count(), 3);
    }

    // The page went away while it loaded: the worksheet nobody takes goes with the job's hold.
    void detached_load_lets_go_of_the_worksheet() {
        auto wsm = std::make_shared<WorksheetManager>();
        // Watches the worksheet without keeping it alive, so that the job's hold can be seen to
        // end.
        const std::weak_ptr<WorksheetManager> held = wsm;
        ThreadManager manager;
        LoaderThread job(&page_, wsm, std::make_shared<LocalFileConnConf>(write_rides_csv(dir_)));
        int calls = 0;
        manager.start(&job, [&](LoaderThread&) { ++calls; });
        // Done right after the start and before the test turns the event loop, so the callback has
        // had no chance to run. The zero count further down depends on this order.
        manager.disconnect();
        // The test gives up its own hold while the job may still be loading. From here on the
        // worksheet has to live on the job's reference.
        wsm.reset();
        // With the callback cut off there is no call to count, so the end is seen by the job's id
        // leaving the coordinator's register.
        QTRY_VERIFY_WITH_TIMEOUT(
            !thread_coordinator_glbl().registered_ids().contains(job.thread_id()), kEndHandled);
        QCOMPARE(calls, 0);
        QVERIFY(job.success());
        // Checked while the job object still exists: the ended job must have dropped the worksheet
        // by itself, with no handler to take it over.
        QVERIFY(held.expired());
    }

    // The rows part two kinds of failure. A step that the engine refuses leaves its own message in
    // the list; a call that throws, here on a worksheet that was never loaded, leaves one outcome
    // with the job's general message and the exception.
    void step_thread_outcomes_data() {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QStringList>("deleted"); // empty: an empty step list
        QTest::addColumn<int>("outcomes");
        QTest::addColumn<QString>("failure"); // message of the failed outcome, if any
        QTest::addColumn<int>("columns");
        QTest::newRow("one step") << true << QStringList{"zone"} << 1 << QString() << 2;
        QTest::newRow("step fails inside the engine")
            << true << QStringList{"nope"} << 1 << "Could not run step: Delete columns nope" << 3;
        // No steps means an empty result list, not a missing one, and the three columns stay.
        QTest::newRow("empty list passed unchanged")
            << true << QStringList() << 0 << QString() << 3;
        // The -1 is what column_count would give without a frame; the test compares columns only
        // for loaded rows.
        QTest::newRow("call throws: the job's own outcome")
            << false << QStringList{"zone"} << 1 << "Could not run step" << -1;
    }
    void step_thread_outcomes() {
        QFETCH(bool, loaded);
        QFETCH(QStringList, deleted);
        QFETCH(int, outcomes);
        QFETCH(QString, failure);
        QFETCH(int, columns);
        auto wsm = std::make_shared<WorksheetManager>();
        if (loaded) {
            OPResult load;
            qvn_test::in_job([&] {
                load = wsm->load(std::make_shared<LocalFileConnConf>(write_rides_csv(dir_)));
            });
            QVERIFY(load.success());
        }
        // The job must take its own copy of this list when it is built. The step appended after
        // the construction must not be seen by it, so one deletion gives steps.size() 2 and
        // steps_run 1, and the empty row gives 1 and 0.
        StepList steps;
        if (!deleted.isEmpty())
            steps << delete_columns(deleted);
        ThreadManager manager;
        StepThread job(&page_, wsm, steps, QStringLiteral("Steps completed successfully"));
        steps << delete_columns({QStringLiteral("city")}); // too late to reach the job
        int calls = 0;
        // Starts at a size no list can have, so the comparison cannot pass unless the callback
        // ran, even in the row that expects 0.
        qsizetype steps_run = -1;
        // The optional keeps "no results" apart from "an empty list of results": the callback must
        // see a list in every row, and after the end the job must have none.
        std::optional<QList<OPResult>> results;
        bool success = false;
        QString msg;
        manager.start(&job, [&](StepThread& j) {
            ++calls;
            steps_run = j.step_list().size();
            results = j.op_result_list();
            success = j.success();
            msg = j.op_result().msg;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEndHandled);
        QCOMPARE(steps_run, steps.size() - 1);
        QVERIFY(results);
        QCOMPARE(results->size(), outcomes);
        // The steps' outcomes are the list's; the job itself always succeeds.
        QVERIFY(success);
        QCOMPARE(msg, QStringLiteral("Steps completed successfully"));
        // Only failures are collected, so the same comparison covers the rows that expect one
        // message and those that expect no failure at all.
        QStringList failed;
        for (const OPResult& r : *results)
            if (!r.success())
                failed << r.msg;
        QCOMPARE(failed, failure.isEmpty() ? QStringList() : QStringList{failure});
        // The outcome made from a thrown call carries the exception, which tells it from a step
        // that the engine turned down.
        if (!loaded)
            QVERIFY(results->first().exc_info);
        if (loaded)
            QCOMPARE(column_count(wsm), columns);
        QVERIFY(!job.wsm());
        QVERIFY(job.step_list().isEmpty());
        QVERIFY(!job.op_result_list());
    }

    // A batch is written as its steps joined by "|", with "R:" in front for a reset. So "R:a|b" is
    // one batch of two steps that first resets the worker's steps.
    void steps_on_worker_batches_data() {
        QTest::addColumn<QList<QStringList>>("hand_overs"); // columns, "!" first marks a reset
        QTest::addColumn<QStringList>("batches");           // "R:" marks a reset batch
        QTest::newRow("two hand-overs, one batch")
            << QList<QStringList>{{"a"}, {"b"}} << QStringList{"a|b"};
        // The reset makes the steps queued before it pointless: "a" is never sent and the batch
        // holds "b" alone.
        QTest::newRow("a reset drops what is queued")
            << QList<QStringList>{{"a"}, {"!", "b"}} << QStringList{"R:b"};
        // The second hand-over has no reset of its own, but must not clear the one that waits.
        // Both hand-overs go out as a single batch that still resets.
        QTest::newRow("steps after a pending reset join it")
            << QList<QStringList>{{"!", "a"}, {"b"}} << QStringList{"R:a|b"};
        // An empty step list is not the same as nothing to do. The reset alone has to be sent, or
        // the worker would keep its old steps.
        QTest::newRow("a reset without steps still reaches the worker")
            << QList<QStringList>{{"!"}} << QStringList{"R:"};
        QTest::newRow("nothing queued, nothing sent") << QList<QStringList>{} << QStringList{};
    }
    void steps_on_worker_batches() {
        QFETCH(QList<QStringList>, hand_overs);
        QFETCH(QStringList, batches);
        RecordingStepOnNodeThread job(&page_, std::make_shared<WorksheetManager>(),
                                      QStringLiteral("Steps sent"));
        // Each list is taken by value because the marker is removed from it before the rest is
        // turned into steps.
        for (QStringList cols : hand_overs) {
            const bool reset = !cols.isEmpty() && cols.first() == QStringLiteral("!");
            if (reset)
                cols.removeFirst();
            StepList steps;
            for (const QString& c : cols)
                steps << delete_columns({c});
            // All hand-overs are made before the job starts. They collect in its queue, which is
            // why the first row ends in one batch and not two.
            job.hand_over(steps, reset, false);
        }
        run_to_end(job);
        QStringList sent;
        for (const auto& b : job.batches)
            sent << (b.reset ? QStringLiteral("R:") : QString()) + b.steps.join('|');
        QCOMPARE(sent, batches);
        QVERIFY(job.success());
        // The batches that were sent must be gone from the queue as well, or the next job would
        // send them a second time.
        QVERIFY(job.take_pending().empty());
    }

    // A batch that failed is reported even when the batch handed over after it went through.
    void steps_on_worker_keeps_the_first_failure() {
        RecordingStepOnNodeThread job(&page_, std::make_shared<WorksheetManager>());
        job.fail = {true, false};
        // Hands over a second step while batch 0 is being sent. The job has to look at its queue
        // again after each batch, and so runs batch 1 before it ends.
        job.during_batch = [&](int n) {
            if (n == 0)
                job.hand_over({delete_columns({QStringLiteral("b")})}, false, true);
        };
        job.hand_over({delete_columns({QStringLiteral("a")})}, false, false);
        run_to_end(job);
        QCOMPARE(job.batches.size(), 2);
        // Batch 1 succeeds after batch 0 failed. If the last result won, the failure would be
        // lost, so the job keeps the first failed one with its message.
        QVERIFY(!job.success());
        QCOMPARE(job.op_result().msg, QStringLiteral("batch 0 failed"));
        // The first hand-over said false and the second true; the second counts.
        QVERIFY(job.has_node_only_step()); // the latest hand-over's verdict
    }

    // Steps handed over after the job found its queue empty wait for the next job.
    void steps_on_worker_late_hand_over_is_kept() {
        RecordingStepOnNodeThread job(&page_, std::make_shared<WorksheetManager>());
        job.hand_over({delete_columns({QStringLiteral("a")})}, false, false);
        run_to_end(job);
        // The job has ended, so nothing will send this step. It must stay in the queue together
        // with its reset and node-only marks for whoever takes it.
        job.hand_over({delete_columns({QStringLiteral("late")})}, true, true);
        const StepOnNodeThread::Pending pending = job.take_pending();
        QCOMPARE(pending.steps.size(), 1);
        QVERIFY(pending.reset_steps);
        QVERIFY(pending.has_node_only_step);
        // Taking hands the queue over and empties it, so late steps cannot be picked up twice.
        QVERIFY(job.take_pending().empty());
        QCOMPARE(job.batches.size(), 1);
    }

    // The polls column counts requests. Waiting for a free worker takes one more poll than there
    // are busy answers, 3 busy and then 4 in all; without waiting there is one poll, whatever the
    // answer.
    void worker_state_polling_data() {
        QTest::addColumn<int>("busy_polls");
        QTest::addColumn<bool>("wait_until_free");
        QTest::addColumn<int>("stop_at");
        QTest::addColumn<int>("polls");
        QTest::newRow("free at once") << 0 << true << 0 << 1;
        QTest::newRow("busy three times, free at the fourth") << 3 << true << 0 << 4;
        QTest::newRow("one poll when not waiting") << 5 << false << 0 << 1;
        // This worker is never free, so only the stop asked for in poll 60 ends the loop. The job
        // still counts as successful and reports busy as its last answer.
        QTest::newRow("busy for ever: polled until the stop") << -1 << true << 60 << 60;
    }
    void worker_state_polling() {
        QFETCH(int, busy_polls);
        QFETCH(bool, wait_until_free);
        QFETCH(int, stop_at);
        QFETCH(int, polls);
        // A pause of 5 milliseconds between polls keeps the 60 polls of the last row short.
        ScriptedStateThread job(&page_, std::make_shared<WorksheetManager>(), busy_polls, stop_at,
                                {.wait_until_free = wait_until_free, .recheck_msec = 5});
        // Started alone: the job coordinator calls no handler back for a job asked to stop.
        job.start();
        QVERIFY(job.wait(kEndHandled));
        QVERIFY(job.success());
        QCOMPARE(job.poll_count(), polls);
        // The last answer is what remains. After 4 polls with 3 busy ones, 4 <= 3 is false and the
        // worker is free; after a single poll with 5 busy ones, 1 <= 5 is true.
        QCOMPARE(job.node_ws_is_busy(), std::optional<bool>(busy_polls < 0 || polls <= busy_polls));
        // The issues of every answer add up, in arrival order.
        QCOMPARE(job.async_op_issue_list().size(), polls);
        QCOMPARE(job.async_op_issue_list().last().msg, QString::number(polls));
    }

    // A worksheet without a worker client: requests fail with the job's message, and there is
    // nothing to end on a worker.
    void worker_requests_without_a_client() {
        auto wsm = std::make_shared<WorksheetManager>();
        // Ended jobs live on as the window's children: none may keep the worksheet alive.
        const long holders = wsm.use_count();
        // The jobs in this test stay in scope to its end, so each unchanged holder count shows
        // that an ended job released the worksheet before it was destroyed.
        GetDFThread df(&page_, wsm, {}, {},
                       QStringLiteral("Could not load data frame from Worker"));
        run_to_end(df);
        QCOMPARE(wsm.use_count(), holders);
        QVERIFY(!df.success());
        QCOMPARE(df.op_result().msg, QStringLiteral("Could not load data frame from Worker"));
        GetWSStateThread state(&page_, wsm, {}, {}, QStringLiteral("Could not get state"));
        run_to_end(state);
        QCOMPARE(wsm.use_count(), holders);
        QVERIFY(!state.success());
        // The failed request counts as one poll and is not repeated, although no answer ever said
        // that the worker was free.
        QCOMPARE(state.poll_count(), 1);
        // The value is optional: this checks that there is no answer at all, not that the worker
        // was found free.
        QVERIFY(!state.node_ws_is_busy());
        // Cleaning up is the exception among these jobs: with no worker there is nothing left to
        // do, and that is a success.
        CleanUpThread clean(&page_, wsm);
        run_to_end(clean);
        QVERIFY(clean.success());
        // The capture has to be in place before the heartbeat job runs, because its reason is
        // looked for in the log and not in the result's message.
        qvn_test::LogCapture log;
        NodeHeartBeatThread beat(&page_, wsm);
        run_to_end(beat);
        QCOMPARE(wsm.use_count(), holders);
        QVERIFY(!beat.success());
        QVERIFY(!beat.sent());
        QVERIFY(log.text().contains(QStringLiteral("No web socket client found")));
    }

    // Two jobs with the same names must still differ, so the identity cannot be derived from the
    // worksheet name or the title.
    void profile_identities_are_new_uuids() {
        auto wsm = std::make_shared<WorksheetManager>();
        CreateProfileThread a(&page_, wsm, QStringLiteral("rides"),
                              QStringLiteral("Rides Profile"));
        CreateProfileThread b(&page_, wsm, QStringLiteral("rides"),
                              QStringLiteral("Rides Profile"));
        QVERIFY(a.profile_uuid() != b.profile_uuid());
        for (const QString& id : {a.profile_uuid(), b.profile_uuid()}) {
            // 32 hexadecimal digits and 4 hyphens make 36 characters; the form with braces would
            // have 38.
            QCOMPARE(id.size(), 36);
            QCOMPARE(QUuid::fromString(id).version(), QUuid::Random);
        }
        QVERIFY(!a.compare_to_original());
        // The empty name is refused by the constructor, before there is a job to start.
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 CreateProfileThread(&page_, wsm, QString(), QStringLiteral("t")));
    }

    // The reopening request carries what the job was given; without an upload nothing is written.
    void reconfigure_without_upload_asks_to_reopen() {
        auto conn = std::make_shared<LocalFileConnConf>(write_rides_csv(dir_));
        auto sampling = std::make_shared<SampleOptions>();
        QList<HubConnConfPtr> sent;
        QList<HubEngConfPtr> engines;
        QList<int> ids;
        // The signal source is global while the handler writes to this test's lists by reference.
        // The handler is registered with this object, which is declared after the lists and so is
        // destroyed before them.
        QObject context;
        app_status_glbl().signals_->connect_on_replace_worksheet_page(
            [&](int id, const HubCloudNodePtr&, const HubConnConfPtr& c, const HubEngConfPtr& e,
                const HubSampleOptionsPtr&, const HubStepList& steps, bool replicate) {
                ids << id;
                sent << c;
                engines << e;
                QVERIFY(steps.isEmpty());
                QVERIFY(replicate);
            },
            &context);
        // No engine configuration is passed in here, yet the request must carry one. The 7 is the
        // id that has to come back unchanged.
        ReconfigureWorksheetThread job(&page_, conn, sampling, 7, QStringLiteral("rides"), false,
                                       {.replicate = true});
        run_to_end(job);
        // The request is waited for on its own, since a handled job end does not by itself show
        // that the signal has been delivered.
        QTRY_COMPARE(ids.size(), 1);
        QCOMPARE(ids.first(), 7);
        // Compares pointers: the page must be reopened on the very same source object, not on an
        // equal copy.
        QCOMPARE(sent.first(), HubConnConfPtr(conn));
        QVERIFY(engines.first());
        QVERIFY(job.success());
        // No upload was asked for, so there is neither a path on the worker nor a local copy to
        // remove.
        QVERIFY(!job.upload_worker_file_path());
        QVERIFY(job.upload_source_path().isEmpty());
    }

    // An in-memory worksheet is uploaded from a copy written straight into the temporary
    // folder, named after its tab, and gone once the job ends.
    void reconfigure_upload_copy_is_named_after_the_tab_data() {
        // Blanks, slashes, colons and backslashes each turn into an underscore while dots stay.
        // Once the separators are gone, dots cannot lead to another folder: ".." with ".csv" added
        // is just a file called "...csv".
        QTest::addColumn<QString>("tab_name");
        QTest::addColumn<QString>("file_name");
        QTest::newRow("blanks") << "My Data 2"
                                << "My_Data_2.csv";
        QTest::newRow("separators") << "../up/and:away\\"
                                    << ".._up_and_away_.csv";
        QTest::newRow("two dots") << ".."
                                  << "...csv";
    }
    void reconfigure_upload_copy_is_named_after_the_tab() {
        QFETCH(QString, tab_name);
        QFETCH(QString, file_name);
        auto df = DataFrame::read_csv_text(QStringLiteral("a,b\n1,x\n2,y\n"));
        auto conn = std::make_shared<InMemoryConnConf>(QString(), df);
        // Counts requests to reopen the page. It must stay at 0, because the page may not move to
        // a worker that never got the data.
        int emitted = 0;
        QObject context;
        app_status_glbl().signals_->connect_on_replace_worksheet_page(
            [&](int, const HubCloudNodePtr&, const HubConnConfPtr&, const HubEngConfPtr&,
                const HubSampleOptionsPtr&, const HubStepList&, bool) { ++emitted; },
            &context);
        ReconfigureWorksheetThread job(&page_, conn, std::make_shared<SampleOptions>(), 3, tab_name,
                                       true, {}, {}, QStringLiteral("Could not move worksheet"));
        // Filled in the callback, the last moment at which the job still holds its source.
        HubConnConfPtr source_at_end;
        // The job type is written out because it cannot be deduced from a lambda through the
        // std::function parameter. Calls without a lambda can leave it out.
        run_to_end<ReconfigureWorksheetThread>(
            job, [&](ReconfigureWorksheetThread& j) { source_at_end = j.conn_conf(); });
        // The path text outlives the job's end, so the name can be checked although the file
        // itself is already deleted. Both sides are made absolute so that only the place counts,
        // not how it is written.
        QCOMPARE(QFileInfo(job.upload_source_path()).absoluteFilePath(),
                 QDir(CoreDef::TEMP_FOLDER()).absoluteFilePath(file_name));
        QVERIFY(!QFileInfo::exists(job.upload_source_path()));
        // No worker to receive the copy: the transfer is not made and nothing is asked for.
        QVERIFY(!job.success());
        // This failure has a message of its own; the general one given to the constructor is for
        // failures by exception, as with the source without a path in the next test.
        QCOMPARE(job.op_result().msg, QStringLiteral("Could not prepare the transfer"));
        QVERIFY(!job.upload_worker_file_path());
        QCOMPARE(source_at_end, HubConnConfPtr(conn));
        // The in-memory source carries its frame: the ended job lets go of it.
        QVERIFY(!job.conn_conf());
        // A request sent late would still be on its way here. The short wait gives it time to
        // arrive, so that the zero means something.
        QTest::qWait(20);
        QCOMPARE(emitted, 0);
    }

    void reconfigure_refuses_a_local_file_without_path() {
        // The source can be built with an empty path, so the refusal comes when the job runs. It
        // shows as the message given here with the exception attached.
        ReconfigureWorksheetThread job(&page_, std::make_shared<LocalFileConnConf>(QString()),
                                       std::make_shared<SampleOptions>(), 3, QStringLiteral("x"),
                                       true, {}, {}, QStringLiteral("Could not move worksheet"));
        run_to_end(job);
        QVERIFY(!job.success());
        QCOMPARE(job.op_result().msg, QStringLiteral("Could not move worksheet"));
        QVERIFY(job.op_result().exc_info);
    }

    // The cut is the leading folder taken off a worker path; the rest is the place below the local
    // folder. A path is refused when that rest is empty, still absolute or climbs out with a ".."
    // part.
    void download_targets_stay_in_the_folder_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("cut");
        QTest::addColumn<QStringList>("refused");
        QTest::newRow("under the cut")
            << QStringList{"/home/ubuntu/out/a.csv", "/home/ubuntu/b.txt"} << "/home/ubuntu"
            << QStringList{};
        QTest::newRow("cut with its separator")
            << QStringList{"/home/ubuntu/out/a.csv"} << "/home/ubuntu/" << QStringList{};
        // Only the offending path is listed, yet the whole download is refused, so the good file
        // beside it is not fetched either.
        QTest::newRow("climbs out")
            << QStringList{"/home/ubuntu/ok.csv", "/home/ubuntu/../../etc/passwd"} << "/home/ubuntu"
            << QStringList{"/home/ubuntu/../../etc/passwd"};
        QTest::newRow("not under the cut stays absolute")
            << QStringList{"/etc/passwd"} << "/home/ubuntu" << QStringList{"/etc/passwd"};
        // The cut leaves "//etc/x", and the second slash makes the remainder absolute, even though
        // the path does begin with the cut.
        QTest::newRow("absolute after the cut")
            << QStringList{"/home/ubuntu//etc/x"} << "/home/ubuntu"
            << QStringList{"/home/ubuntu//etc/x"};
        // Backslashes count as separators too. Read that way, the rest goes into "a" and then two
        // folders up, which ends outside the target.
        QTest::newRow("backslashes")
            << QStringList{"/w/a\\..\\..\\x"} << "/w" << QStringList{"/w/a\\..\\..\\x"};
        QTest::newRow("nothing left") << QStringList{"/w"} << "/w" << QStringList{"/w"};
        // Two dots matter only as a whole part of the path. Inside "a..b" or at the start of "..c"
        // they are ordinary characters.
        QTest::newRow("dots in names are fine")
            << QStringList{"/w/a..b/..c"} << "/w" << QStringList{};
    }
    void download_targets_stay_in_the_folder() {
        QFETCH(QStringList, paths);
        QFETCH(QString, cut);
        QFETCH(QStringList, refused);
        // The check is static and is first asked by itself. The job then has to reach the same
        // verdict before it turns to the worker.
        QCOMPARE(DownloadFilesThread::refused_node_paths(paths, cut), refused);
        DownloadFilesThread job(&page_, std::make_shared<WorksheetManager>(), paths, dir_.path(),
                                cut);
        run_to_end(job);
        // Every row fails, since this worksheet has no worker. What differs is the reason, so the
        // message is what the branches below look at.
        QVERIFY(!job.success());
        if (!refused.isEmpty()) {
            QVERIFY(job.op_result().msg.startsWith(QStringLiteral("Refused to download")));
            QCOMPARE(job.op_result().details, refused.join('\n'));
        } else {
            // Allowed paths go on to the download, which needs the worksheet's worker.
            QVERIFY(!job.op_result().msg.startsWith(QStringLiteral("Refused")));
        }
    }

    // A worker the registry no longer lists ends the polling without a request; a worksheet
    // without a worker fails. (The dead connection's count runs against a real worker.)
    void model_status_without_a_listed_worker() {
        // The node has an id that the registry does not know, so the job can tell that the worker
        // is gone without asking it.
        auto node =
            std::make_shared<CloudNode>(CloudNodeDesc{.instance_id = QStringLiteral("i-gone")});
        auto wsm = std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = node});
        auto conf = std::make_shared<ModelConfig>();
        // These values stand for a build that is already under way. They differ from plain zeros,
        // so the checks below can see that the job carries them over unchanged: 2 errors, byte 40
        // and the log so far.
        CreateAndCheckModelThreadOptions options{.status_check = true,
                                                 .subsequent_webs_error_count = 2,
                                                 .last_reported_log_byte = 40,
                                                 .build_log = QStringLiteral("started\n"),
                                                 .check_delay_msec = 0};
        CreateAndCheckModelThread job(&page_, wsm, conf, options);
        run_to_end(job);
        QVERIFY(job.success());
        // Success here means that the check itself worked. That the worker is gone is told by
        // node_is_active(), and the page has to read keep_polling() to know whether to ask again.
        QVERIFY(!job.node_is_active());
        QVERIFY(!job.keep_polling());
        QCOMPARE(job.subsequent_webs_error_count(), 2);
        QCOMPARE(job.last_reported_log_byte(), 40);
        QCOMPARE(job.build_log(), QStringLiteral("started\n"));
        // Without any node the job cannot even look the worker up. It fails with the given
        // message, and polling ends here as well.
        CreateAndCheckModelThread gone(&page_, std::make_shared<WorksheetManager>(), conf,
                                       {.status_check = true, .check_delay_msec = 0}, {},
                                       QStringLiteral("Could not build model"));
        run_to_end(gone);
        QVERIFY(!gone.success());
        QCOMPARE(gone.op_result().msg, QStringLiteral("Could not build model"));
        QVERIFY(!gone.keep_polling());
    }

    // The line shown is the last line of the summary after its first " - ", which drops the time
    // in front. From "12:00:01 - Training models" it leaves "Training models"; a line without the
    // dash is shown whole.
    void model_progress_line_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("line");
        QTest::newRow("none") << ""
                              << "Starting to build AI model";
        QTest::newRow("last line after the dash") << "11:59 - Reading\n12:00:01 - Training models"
                                                  << "Training models";
        QTest::newRow("only the first dash") << "first - second - third"
                                             << "second - third";
        // The text after the final break is the last line, and it is empty. The job does not go
        // back to "b".
        QTest::newRow("ends with a break") << "a - b\n"
                                           << "";
        QTest::newRow("no dash") << "Training"
                                 << "Training";
        QTest::newRow("starts with the dash") << " - x"
                                              << "x";
    }
    void model_progress_line() {
        QFETCH(QString, summary);
        QFETCH(QString, line);
        auto conf = std::make_shared<ModelConfig>();
        // When the row has no text the summary stays as the configuration made it and is not set
        // at all, which leads to the starting message.
        if (!summary.isEmpty())
            conf->summary = summary;
        CreateAndCheckModelThread job(&page_, std::make_shared<WorksheetManager>(), conf);
        QCOMPARE(job.get_last_summary_log_msg(), line);
    }

    void data_export_picks_the_writer_by_extension_data() {
        // The file name alone picks the writer. The comparison is exact, so "out.CSV" is refused
        // like an unknown type, and nothing is written under that name.
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<bool>("apply_steps_from_local"); // with a local input source
        QTest::addColumn<QString>("refusal");             // empty: written
        QTest::newRow("csv") << "out.csv" << false << QString();
        QTest::newRow("json") << "out.json" << false << QString();
        QTest::newRow("workbook") << "out.xlsx" << false << QString();
        // The desktop writes these three only, by their exact lower-case endings.
        const QString refused = QStringLiteral("Exporting to file type not implemented: ");
        QTest::newRow("capital extension") << "out.CSV" << false << refused;
        QTest::newRow("old workbook") << "out.xls" << false << refused;
        QTest::newRow("parquet") << "out.parquet" << false << refused;
        QTest::newRow("tab separated") << "out.tsv" << false << refused;
        QTest::newRow("text") << "out.txt" << false << refused;
        QTest::newRow("csv part") << "out.part" << false << refused;
        QTest::newRow("apply steps to a local file") << "out.csv" << true << "";
    }
    void data_export_picks_the_writer_by_extension() {
        QFETCH(QString, file_name);
        QFETCH(bool, apply_steps_from_local);
        QFETCH(QString, refusal);
        auto wsm = std::make_shared<WorksheetManager>();
        OPResult load;
        qvn_test::in_job(
            [&] { load = wsm->load(std::make_shared<LocalFileConnConf>(write_rides_csv(dir_))); });
        QVERIFY(load.success());
        const QString path = dir_.path() + QStringLiteral("/") + file_name;
        // The folder is shared and more than one row uses "out.csv". Without this a file left by
        // an earlier row would pass for the export of this one, or for a file that a refused
        // export wrote.
        QFile::remove(path);
        ExportDataThreadOptions options;
        if (apply_steps_from_local)
            options.input_conn_conf = std::make_shared<LocalFileConnConf>(write_rides_csv(dir_));
        ExportDataThread job(&page_, wsm, std::make_shared<LocalFileConnConf>(path), options,
                             QStringLiteral("Exported"), QStringLiteral("Could not export"));
        run_to_end(job);
        // Null and empty differ here: null means that the file must be written. Any other value
        // means a refusal, and its text is compared only when there is some.
        const bool written = refusal.isNull();
        QCOMPARE(job.success(), written);
        // A refused export must not leave a file behind, not even an empty one.
        QCOMPARE(QFile::exists(path), written);
        if (written) {
            QCOMPARE(job.op_result().msg, QStringLiteral("Exported"));
            // Read back by the application's own reader: the same columns and rows.
            auto back = std::make_shared<WorksheetManager>();
            OPResult read;
            qvn_test::in_job([&] { read = back->load(std::make_shared<LocalFileConnConf>(path)); });
            QVERIFY2(read.success(), qPrintable(read.msg));
            QCOMPARE(back->ws()->df()->columns(), (QStringList{"city", "rides", "zone"}));
            QCOMPARE(back->ws()->df()->row_count(), qint64(3));
        } else if (!refusal.isEmpty())
            QVERIFY2(Err::format(job.op_result().exc_info).contains(refusal + path),
                     qPrintable(Err::format(job.op_result().exc_info)));
    }

    // The jobs that work on the desktop sample alone.
    void sample_jobs() {
        auto wsm = std::make_shared<WorksheetManager>();
        OPResult load;
        qvn_test::in_job(
            [&] { load = wsm->load(std::make_shared<LocalFileConnConf>(write_rides_csv(dir_))); });
        QVERIFY(load.success());

        // Shared by both statistics jobs. It is still true from the number column when the text
        // column's job runs, so the false expected there can only come from that job's callback.
        bool have_stats = false;
        ColStatsThread stats(&page_, wsm, QStringLiteral("rides"));
        run_to_end<ColStatsThread>(stats,
                                   [&](ColStatsThread& j) { have_stats = bool(j.col_stats()); });
        QVERIFY(stats.success());
        QVERIFY(have_stats);
        QVERIFY(!stats.col_stats()); // let go of once handled
        // A text column has no statistics to offer. That is no failure: the job succeeds and
        // simply has no result.
        ColStatsThread text(&page_, wsm, QStringLiteral("city"));
        run_to_end<ColStatsThread>(text,
                                   [&](ColStatsThread& j) { have_stats = bool(j.col_stats()); });
        QVERIFY(text.success());
        QVERIFY(!have_stats);
        QVERIFY_THROWS_EXCEPTION(TypeError, ColStatsThread(&page_, wsm, QString()));

        // Only the number column is summarised, one row per statistic.
        QuickStatThread quick(&page_, wsm, QStringLiteral("Quick stat generated"));
        // Starting at -1 shows a callback that found no frame, as the sizes are then left alone.
        int stat_columns = -1;
        qint64 stat_rows = -1;
        run_to_end<QuickStatThread>(quick, [&](QuickStatThread& j) {
            if (j.quick_stat_df()) {
                stat_columns = j.quick_stat_df()->column_count();
                stat_rows = j.quick_stat_df()->row_count();
            }
        });
        QVERIFY(quick.success());
        // Of the three columns only rides holds numbers, hence one column; the eight rows are its
        // statistics.
        QCOMPARE(stat_columns, 1);
        QCOMPARE(stat_rows, 8);

        const QString book = dir_.path() + QStringLiteral("/prep.xlsx");
        XLExportThread out(&page_, wsm, book);
        // No options were passed, so these are the export's defaults: the method that takes all
        // rows, with 50000 as sample size.
        QCOMPARE(out.options().sampling_method, QStringLiteral("ALL"));
        QCOMPARE(out.options().sample_size, std::optional<qint64>(50000));
        run_to_end(out);
        QVERIFY2(out.success(), qPrintable(out.op_result().msg + out.op_result().details));
        QVERIFY(QFile::exists(book));
        // Reads the workbook that the export just wrote, so the export has to come first and
        // succeed.
        XLImportThread in(&page_, wsm, book);
        run_to_end(in);
        QVERIFY2(in.success(), qPrintable(in.op_result().msg + in.op_result().details));
        // Read after the end was handled: unlike the statistics above, this job keeps its results.
        QVERIFY(in.dp_content());
        QVERIFY(in.dp_err_warning());
        QVERIFY_THROWS_EXCEPTION(TypeError, XLImportThread(&page_, wsm, QString()));
    }

    // A name is accepted in any letter case but only as a whole, so "Visualize_Plot" is found
    // while "PLOT" is not.
    void future_action_types_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("member"); // -1: refused
        QTest::newRow("lower case")
            << "model_time_series" << int(FutureActionType::MODEL_TIME_SERIES);
        QTest::newRow("mixed case") << "Visualize_Plot" << int(FutureActionType::VISUALIZE_PLOT);
        QTest::newRow("own text") << "VISUALIZE_PLOT" << int(FutureActionType::VISUALIZE_PLOT);
        QTest::newRow("part of a name") << "PLOT" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void future_action_types() {
        QFETCH(QString, text);
        QFETCH(int, member);
        if (member < 0) {
            // Written as a try block because the text of the exception is checked too, not just
            // its type.
            try {
                FutureActionType::from_value(text);
                QFAIL("accepted");
            } catch (const ValueError& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         text + QStringLiteral(" is not a valid FutureActionType"));
            }
            return;
        }
        const FutureActionType t = FutureActionType::from_value(text);
        QCOMPARE(int(t.value()), member);
        // Comparing with a text ignores case in the same way as the lookup, so the type equals the
        // very text it was made from, as in the lower-case row.
        QVERIFY(t == text);
        QVERIFY(!(FutureActionType(FutureActionType::MODEL_TIME_SERIES) ==
                  FutureActionType(FutureActionType::VISUALIZE_PLOT)));
        QVERIFY(!FutureAction(t).extra_params);
    }

    void quick_pivot_methods_data() {
        // The groups are n = 1, 2, 3 and s = 4, 6, 8. Variance divides by one less than the count:
        // for s it is (4+0+4)/2 = 4, and the deviation is 2. The products are 6 and 4*6*8 = 192.
        QTest::addColumn<QString>("method");
        QTest::addColumn<double>("north");
        QTest::addColumn<double>("south");
        QTest::newRow("sum") << "Sum" << 6.0 << 18.0;
        QTest::newRow("average") << "Average" << 2.0 << 6.0;
        QTest::newRow("median") << "Median" << 2.0 << 6.0;
        QTest::newRow("min") << "Min" << 1.0 << 4.0;
        QTest::newRow("max") << "Max" << 3.0 << 8.0;
        QTest::newRow("std by its first letters") << "Std. Dev." << 1.0 << 2.0;
        QTest::newRow("variance") << "Variance" << 1.0 << 4.0;
        QTest::newRow("product") << "Product" << 6.0 << 192.0;
    }
    // Without a column field: the group-by column, then one column named after the method; a
    // row with a missing group is not counted, and the summary says "None" for the column.
    void quick_pivot_methods() {
        QFETCH(QString, method);
        QFETCH(double, north);
        QFETCH(double, south);
        auto wsm = pivot_worksheet();
        QuickPivotThread job(&page_, wsm, QStringLiteral("amount"), {QStringLiteral("region")},
                             std::nullopt, method, QStringLiteral("Quick pivot generated"));
        // Both results are taken out in the callback, since the job is read only there; the table
        // stays alive through this pointer.
        DataFramePtr table;
        std::optional<QString> summary;
        run_to_end<QuickPivotThread>(job, [&](QuickPivotThread& j) {
            table = j.quick_pivot_df();
            summary = j.quick_pivot_summary();
        });
        QVERIFY2(job.success(), qPrintable(job.op_result().details));
        QVERIFY(table);
        // The value column is headed by the method's text as it was given, so "Std. Dev." appears
        // as "Std. Dev. of amount".
        QCOMPARE(table->columns(), (QStringList{"region", method + " of amount"}));
        QCOMPARE(table->row_count(), 2);
        QCOMPARE(table->cell(0, 0).text(), QStringLiteral("n"));
        QCOMPARE(table->cell(0, 1).to_double(), north);
        QCOMPARE(table->cell(1, 1).to_double(), south);
        // The summary is compared to the letter, with the blank before each line break and the
        // group list in brackets and quotes.
        QCOMPARE(*summary, QStringLiteral("Quick pivot summary: \nColumn: None \nCells: ") +
                               method + QStringLiteral(" of amount \nGroup by: ['region'] "));
    }

    // A column field gives one text-labelled column per value (an empty cell where no row is);
    // two group-by columns lead in their order, one row per combination present.
    void quick_pivot_column_field_and_groups() {
        auto wsm = pivot_worksheet();
        QuickPivotThread by_kind(&page_, wsm, QStringLiteral("amount"), {QStringLiteral("region")},
                                 QStringLiteral("kind"), QStringLiteral("Sum"));
        DataFramePtr table;
        std::optional<QString> summary;
        run_to_end<QuickPivotThread>(by_kind, [&](QuickPivotThread& j) {
            table = j.quick_pivot_df();
            summary = j.quick_pivot_summary();
        });
        QVERIFY2(by_kind.success(), qPrintable(by_kind.op_result().details));
        QCOMPARE(table->columns(), (QStringList{"region", "a", "b"}));
        // With kind as the column field, n has a = 1+3 = 4 and b = 2, and s has a = 4+6 = 10. The
        // 8 has no kind, so it is in no cell, although it does count when only region is used.
        QCOMPARE(table->cell(0, 1).to_double(), 4.0);
        QCOMPARE(table->cell(0, 2).to_double(), 2.0);
        QCOMPARE(table->cell(1, 1).to_double(), 10.0);
        // No row has region s and kind b. The cell must be missing and not 0, which would read as
        // a real sum.
        QVERIFY(table->is_missing(1, 2));
        QCOMPARE(*summary, QStringLiteral("Quick pivot summary: \nColumn: kind \nCells: Sum of "
                                          "amount \nGroup by: ['region'] "));

        QuickPivotThread two(&page_, wsm, QStringLiteral("amount"),
                             {QStringLiteral("region"), QStringLiteral("kind")}, std::nullopt,
                             QStringLiteral("Sum"));
        run_to_end<QuickPivotThread>(two, [&](QuickPivotThread& j) { table = j.quick_pivot_df(); });
        QVERIFY(two.success());
        QCOMPARE(table->columns(), (QStringList{"region", "kind", "Sum of amount"}));
        // Only combinations that occur get a row: n/a, n/b and s/a. There is none for s/b, nor for
        // the two rows that lack a region or a kind.
        QCOMPARE(table->row_count(), 3);
        QStringList keys;
        for (qint64 r = 0; r < table->row_count(); ++r)
            keys << table->cell(r, 0).text() + table->cell(r, 1).text() + ":" +
                        QString::number(table->cell(r, 2).to_double());
        QCOMPARE(keys, (QStringList{"na:4", "nb:2", "sa:10"}));
    }

    void quick_pivot_refusals_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("logged");
        // The method has to be one of the page's own texts. "Average" is known and "Mean" is not,
        // even though the two words mean the same.
        QTest::newRow("mean is not average")
            << "Mean"
            << "amount"
            << "Unknown Aggregation function for quick pivot: Mean";
        QTest::newRow("a column that is gone") << "Sum"
                                               << "gone"
                                               << "gone";
    }
    // The reason goes to the log and the details; the message is the one the page gave.
    void quick_pivot_refusals() {
        QFETCH(QString, method);
        QFETCH(QString, column);
        QFETCH(QString, logged);
        // Has to exist before the job runs, since the reason for the refusal is looked up in the
        // log afterwards.
        qvn_test::LogCapture log;
        QuickPivotThread job(&page_, pivot_worksheet(), column, {QStringLiteral("region")},
                             std::nullopt, method, {},
                             QStringLiteral("Could not generate quick pivot"));
        // Starts true, so the check below fails unless the callback ran and found neither a table
        // nor a summary.
        bool had_table = true;
        run_to_end<QuickPivotThread>(job, [&](QuickPivotThread& j) {
            had_table = j.quick_pivot_df() || j.quick_pivot_summary();
        });
        QVERIFY(!job.success());
        QCOMPARE(job.op_result().msg, QStringLiteral("Could not generate quick pivot"));
        QVERIFY(!had_table);
        QVERIFY2(log.text().contains(logged), qPrintable(log.text()));
    }

    void refused_inputs() {
        auto wsm = std::make_shared<WorksheetManager>();
        // No file of this name is made here. The constructors must refuse their arguments before
        // anything is read, so the source only needs to exist as an object.
        auto conn = std::make_shared<LocalFileConnConf>(dir_.path() + QStringLiteral("/a.csv"));
        QVERIFY_THROWS_EXCEPTION(ValueError, LoaderThread(&page_, wsm, nullptr));
        QVERIFY_THROWS_EXCEPTION(ValueError, LoaderThread(&page_, nullptr, conn));
        // A missing owner raises a different exception type from a missing worksheet or source.
        QVERIFY_THROWS_EXCEPTION(SystemError, LoaderThread(nullptr, wsm, conn));
        QVERIFY_THROWS_EXCEPTION(ValueError, StepThread(&page_, nullptr, {}));
        ThreadManager manager;
        // The cast names the job type, which a bare nullptr would not let the template work out.
        QVERIFY_THROWS_EXCEPTION(ValueError,
                                 manager.start(static_cast<StepThread*>(nullptr), nullptr));
    }
};

QVN_TEST_CORE_MAIN(TestWorksheetPageThreads)
#include "test_worksheet_page_threads.moc"
