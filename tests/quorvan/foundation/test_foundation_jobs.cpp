// SPDX-License-Identifier: GPL-3.0-or-later
// Background jobs: the result every job ends with, the coordinator's spacing of callbacks
// (with a clock the test moves), which callbacks are skipped, the owner's manager, the typed
// start and what finished jobs still hold, the one-call job, shutdown and the registry lock's
// time-out.
#include "foundation/call_thread.h"
#include "foundation/job_manager.h"
#include "foundation/qvn_thread.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "support/qvn_test_core.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <cmath>

using namespace quorvan;
using quorvancore::OPResult;

namespace {

// A job whose work is a function handed in by the test. The work runs on the job's own thread and
// gets the job itself, so it can store a result, throw or watch for interruption. Counters and
// flags let the test see afterwards what happened to the job.
class ScriptedJob : public QVNThread {
    Q_OBJECT
public:
    using Work = std::function<void(ScriptedJob*)>;
    ScriptedJob(QObject* owner, Work work, const QString& success = QString(),
                const QString& error = QString())
        : QVNThread(owner, success, error), work_(std::move(work)) {}
    // The wait has to sit in this destructor: once it returns, work_ and the flags are destroyed,
    // and a thread still inside _run() would be using them. It also means that a test leaving
    // early with a job that cannot end would hang here.
    ~ScriptedJob() override { wait(); }
    void purge_payload() override { ++purged; }
    // Lets the work, a function outside the class, set the job's result before it returns or
    // throws.
    void store(const OPResult& result) { set_op_result(result); }
    std::atomic<int> purged{0};
    // Written on the job's thread and read on the test's, hence atomic.
    std::atomic<bool> saw_interruption{false};

protected:
    void _run() override {
        // Empty work falls through to the base class, whose _run() ends the job as a failure; the
        // row "no work of its own" checks the text it leaves.
        if (!work_)
            QVNThread::_run();
        else
            work_(this);
    }

private:
    Work work_;
};

// Runs until asked to stop, checking as a well-behaved job does.
void until_interrupted(ScriptedJob* job) {
    while (!job->isInterruptionRequested())
        QThread::msleep(2);
    job->saw_interruption = true;
}

// Does not look at interruption requests at all.
void stubborn(ScriptedJob*) {
    // Has no way out of its own, so a job running this ends by being terminated. On POSIX systems
    // the sleep is also a point at which a cancelled thread can stop.
    for (;;)
        QThread::msleep(5);
}

using FrameJob = CallThread<quorvancore::DataFramePtr>;
using FrameRef = std::weak_ptr<const quorvancore::DataFrame>;

// Reads a small frame on the job's thread once released (or asked to stop), as a load does.
FrameJob::Work read_frame_when(const std::atomic<bool>& release) {
    // The flag is captured by reference, so it has to outlive the job's run.
    return [&release] {
        // An interruption ends the wait too, but the frame is still read and returned with
        // success. An interrupted job therefore has a real payload, and the tests can tell whether
        // it was dropped.
        while (!release && !QThread::currentThread()->isInterruptionRequested())
            QThread::msleep(1);
        // The text has a header and two data rows, which is the row count of 2 that the callback
        // is expected to see.
        return std::pair{
            OPResult(OPResult::Init{.success = true}),
            quorvancore::DataFrame::read_csv_text(QStringLiteral("city,rides\nOslo,3\nLima,5\n"))};
    };
}

// How a typed job's end comes about.
enum class Ending { CALLBACK, NO_CALLBACK, DETACHED, INTERRUPTED, THROWING_CALLBACK, OWNER_GONE };

} // namespace

// Lets Qt Test keep an Ending in a data column, which stores its values as QVariant. The macro
// specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Ending)

class TestFoundationJobs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One capture serves the whole run, so a test that checks log lines clears it first; otherwise
    // lines left by an earlier test could satisfy the check.
    void initTestCase() { log_ = std::make_unique<qvn_test::LogCapture>(); }

    void job_always_ends_with_a_result_data();
    void job_always_ends_with_a_result();
    void job_without_owner_is_refused();
    void callbacks_are_spaced_data();
    void callbacks_are_spaced();
    void postponed_callbacks_queue_up();
    void negative_wait_is_reset();
    void finish_handling_decides_what_runs();
    void interrupted_job_is_purged_after_qt_forgets_the_request();
    void manager_detaches_its_jobs();
    void typed_start_decides_what_runs_data();
    void typed_start_decides_what_runs();
    void finished_jobs_hold_no_frames();
    void handled_jobs_let_go_of_their_callbacks_data();
    void handled_jobs_let_go_of_their_callbacks();
    void owned_start_hands_the_job_over();
    void owned_start_that_fails_deletes_the_job();
    void call_thread_keeps_its_result_data();
    void call_thread_keeps_its_result();
    void call_thread_without_result();
    void shutdown_stops_cooperative_and_stubborn_jobs();
    void shutdown_reports_vanished_jobs();
    void shutdown_waits_for_a_job_still_ending();
    void registry_lock_times_out();
    void end_of_a_reused_identity_leaves_the_running_job_alone();
    void a_destroyed_jobs_end_is_told_data();
    void a_destroyed_jobs_end_is_told();
    void second_passed_counts_microseconds();

private:
    std::unique_ptr<qvn_test::LogCapture> log_;
};

void TestFoundationJobs::job_always_ends_with_a_result_data() {
    // kind picks the work in the test below, error_msg is the failure text given to the job, and
    // msg is the text expected at the end. An empty in_msgs means that the list of further
    // messages is not checked.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("error_msg");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("in_msgs");
    QTest::newRow("nothing stored") << 0 << "Could not load" << true << "Loaded"
                                    << "";
    QTest::newRow("stored failure kept") << 1 << "Could not load" << false << "bad input"
                                         << "";
    // The work stores a success with "half" and then throws. The exception wins: the job's own
    // error text replaces "half", and the exception's text goes to msgs.
    QTest::newRow("stored then throws") << 2 << "Could not load" << false << "Could not load"
                                        << "disk gone";
    // Without an error text msg stays empty; the exception's text does not move up into it and is
    // still found in msgs.
    QTest::newRow("throws without error_msg") << 2 << "" << false << ""
                                              << "disk gone";
    QTest::newRow("no work of its own") << 3 << "Could not load" << false << "Could not load"
                                        << "Implement thread run() code here";
    QTest::newRow("throws a non-exception") << 4 << "Could not load" << false << "Could not load"
                                            << "";
}

void TestFoundationJobs::job_always_ends_with_a_result() {
    QFETCH(int, kind);
    QFETCH(QString, error_msg);
    QFETCH(bool, success);
    QFETCH(QString, msg);
    QFETCH(QString, in_msgs);
    QObject owner;
    ScriptedJob::Work work;
    switch (kind) {
    case 0:
        work = [](ScriptedJob*) {};
        break;
    case 1:
        work = [](ScriptedJob* j) { j->store(OPResult::error(QStringLiteral("bad input"))); };
        break;
    case 2:
        work = [](ScriptedJob* j) {
            j->store(OPResult(OPResult::Init{.success = true, .msg = QStringLiteral("half")}));
            throw quorvancore::ValueError(QStringLiteral("disk gone"));
        };
        break;
    case 3:
        break;
    case 4:
        work = [](ScriptedJob*) { throw 42; };
        break;
    }
    // The job is started directly below, without a coordinator, so this test covers the run and
    // its result and not the handling of its end.
    ScriptedJob job(&owner, work, QStringLiteral("Loaded"), error_msg);
    // A job that has not run has an unknown outcome. Kind 0 leaves it so, and the end of the run
    // turns it into a success carrying the success text.
    QCOMPARE(job.op_result().status(), QStringLiteral("unknown"));
    log_->clear();
    job.start();
    // Once wait() has returned true the run is over, so the result can be read without racing the
    // job's thread.
    QVERIFY(job.wait(5000));
    QCOMPARE(job.success(), success);
    QCOMPARE(job.op_result().msg, msg);
    if (!in_msgs.isEmpty())
        QVERIFY2(job.op_result().msgs.contains(in_msgs),
                 qPrintable(job.op_result().msgs.join('|')));
    const QString id = QString::number(job.thread_id());
    const QString log = log_->text();
    QVERIFY(log.contains(QStringLiteral("Starting thread ScriptedJob id: ") + id));
    // A failure of the work is an error line with the trace, and no "Finished" line.
    const bool work_failed = kind >= 2;
    // Kind 1 counts as finished although its result is a failure: the work returned normally, and
    // a stored failure is an outcome. Kinds 2 to 4 left the work by an exception, the base class's
    // own included.
    QCOMPARE(log.contains(QStringLiteral("Finished thread ScriptedJob id: ") + id), !work_failed);
    QCOMPARE(log.contains(QStringLiteral("Traceback (most recent call last)")), work_failed);
}

void TestFoundationJobs::job_without_owner_is_refused() {
    log_->clear();
    try {
        // The constructor itself throws, so there is no job to start or destroy.
        ScriptedJob job(nullptr, {});
        QFAIL("a job without owner was built");
    } catch (const quorvancore::SystemError& e) {
        QCOMPARE(e.text, QStringLiteral("QVNThread parent is none"));
    }
    // The log was cleared just before, so this line comes from the refused job: it is written
    // before the missing owner is noticed.
    QVERIFY(log_->text().contains(QStringLiteral("Initializing thread: ")));

    QObject owner;
    ScriptedJob a(&owner, {});
    ScriptedJob b(&owner, {});
    // Ids belong to jobs and not to owners: two jobs alive at once under the same owner must
    // differ, since the coordinator finds its entries by id.
    QVERIFY(a.thread_id() != b.thread_id());
    QCOMPARE(a.handling_parent.data(), &owner);
    QVERIFY(a.second_passed() >= 0.0);
}

// Times in microseconds of the coordinator's clock.
void TestFoundationJobs::callbacks_are_spaced_data() {
    QTest::addColumn<qint64>("since_last_us");
    QTest::addColumn<qint64>("landing_from_now_us");
    QTest::addColumn<int>("wait_ms"); // -1: runs at once
    // The spacing is 10 ms. With no landing ahead and at least that long since the last handling,
    // the callback runs at once.
    QTest::newRow("exactly 10 ms is enough") << qint64(10000) << qint64(-1000) << -1;
    // The planned landing is already past, so the wait counts from the last handling: 10 - 4 = 6
    // ms.
    QTest::newRow("4 ms after: waits the rest") << qint64(4000) << qint64(-1000) << 6;
    // Elapsed time is cut to whole milliseconds, 9900 us to 9, so the wait is 10 - 9 = 1 ms and
    // not 0.
    QTest::newRow("9.9 ms counts as 9") << qint64(9900) << qint64(-1000) << 1;
    QTest::newRow("landing now, long since") << qint64(20000) << qint64(0) << -1;
    // Counting from the last handling would give 5 ms. The planned landing is not yet past,
    // though, so the wait counts from it: 0 + 10 = 10 ms.
    QTest::newRow("landing now, short since") << qint64(5000) << qint64(0) << 10;
    // Even long after the last handling, a landing still ahead has to be respected. 3700 us is cut
    // to 3 ms, and the wait is 3 + 10 = 13 ms.
    QTest::newRow("landing 3.7 ms ahead") << qint64(20000) << qint64(3700) << 13;
    // The last handling seems to lie 3 ms in the future, so the elapsed time is -3 ms and the wait
    // 10 - (-3) = 13 ms.
    QTest::newRow("clock went backwards") << qint64(-3000) << qint64(-5000) << 13;
}

void TestFoundationJobs::callbacks_are_spaced() {
    QFETCH(qint64, since_last_us);
    QFETCH(qint64, landing_from_now_us);
    QFETCH(int, wait_ms);
    // The coordinator reads this variable as its clock, in microseconds. It moves when the test
    // moves it, while the timers for postponed callbacks still run in real time.
    qint64 now = 5'000'000'000;
    ThreadCoordinator coordinator([&now] { return now; });
    coordinator.last_thread_finish_time = now - since_last_us;
    coordinator.final_estimated_thread_landing_time = now + landing_from_now_us;
    QObject owner;
    ScriptedJob job(&owner, [](ScriptedJob*) {});
    int calls = 0;
    job.final_on_finished = [&calls](QVNThread*) { ++calls; };
    // The job is registered by hand and not started; its end is then reported by a direct call,
    // which lets the test choose the exact clock values at that moment.
    coordinator._register_thread(&job);
    log_->clear();

    coordinator._on_thread_finished(job.thread_id());
    if (wait_ms < 0) {
        // No event loop has run since the call above, so the callback was made inside
        // _on_thread_finished() itself.
        QCOMPARE(calls, 1);
        QVERIFY(coordinator.registered_ids().isEmpty());
        QCOMPARE(coordinator.last_thread_finish_time, now);
        return;
    }
    QCOMPARE(calls, 0);
    // While the callback waits, the entry stays registered and the job is marked, so that the
    // timer can find it and run it.
    QVERIFY(job.postponed_to_run_on_finished);
    QCOMPARE(coordinator.registered_ids(), QList<ThreadId>{job.thread_id()});
    // The planned landing moves to the moment this callback is due, for example now + 13000 us for
    // a wait of 13 ms. The next job to end queues up behind that.
    QCOMPARE(coordinator.final_estimated_thread_landing_time, now + wait_ms * 1000);
    QVERIFY(log_->text().contains(QStringLiteral("Main thread breathing room: will wait %1 msec to "
                                                 "execute on_finished code for %2")
                                      .arg(wait_ms)
                                      .arg(job.thread_id())));
    // The timer's entry runs the callback without a second spacing check.
    now += 1000;
    // With 0 ms since the last handling, a second check would postpone the callback again. As this
    // clock stands still from here on, calls would then stay 0 until the macro below gave up.
    coordinator.last_thread_finish_time = now;
    QTRY_COMPARE(calls, 1);
    QVERIFY(coordinator.registered_ids().isEmpty());
}

void TestFoundationJobs::postponed_callbacks_queue_up() {
    qint64 now = 7'000'000'000;
    const qint64 t = now;
    ThreadCoordinator coordinator([&now] { return now; });
    coordinator.last_thread_finish_time = t;
    coordinator.final_estimated_thread_landing_time = t;
    QObject owner;
    // Shared pointers because QList needs elements it can copy, which a unique_ptr is not. The
    // list keeps the jobs alive until their postponed callbacks have run.
    QList<std::shared_ptr<ScriptedJob>> jobs;
    QList<int> order;
    for (int i = 0; i < 3; ++i) {
        auto job = std::make_shared<ScriptedJob>(&owner, [](ScriptedJob*) {});
        job->final_on_finished = [&order, i](QVNThread*) { order << i; };
        coordinator._register_thread(job.get());
        jobs << job;
    }
    // The jobs end at t+1, t+2 and t+3 ms. The first waits 10 - 1 = 9 ms and lands at t+10; the
    // second waits the 8 ms up to that landing plus 10, so 18, and lands at t+20; the third waits
    // 17 + 10 = 27 and lands at t+30.
    const QList<int> expected_waits = {9, 18, 27};
    for (int i = 0; i < 3; ++i) {
        now = t + (i + 1) * 1000;
        log_->clear();
        coordinator._on_thread_finished(jobs[i]->thread_id());
        QVERIFY2(log_->text().contains(QStringLiteral("will wait %1 msec").arg(expected_waits[i])),
                 qPrintable(log_->text()));
        QCOMPARE(coordinator.final_estimated_thread_landing_time, t + (i + 1) * 10'000);
    }
    // The real timers of 9, 18 and 27 ms start almost together, so they fire in the order in which
    // the jobs ended.
    QTRY_COMPARE(order.size(), 3);
    QCOMPARE(order, (QList<int>{0, 1, 2}));
}

void TestFoundationJobs::negative_wait_is_reset() {
    const qint64 now = 9'000'000'000;
    ThreadCoordinator coordinator([now] { return now; });
    // One microsecond in the past is enough for the wait to count from the last handling. With 25
    // ms passed as the elapsed time that gives 10 - 25 = -15, which is logged and replaced by 0.
    coordinator.final_estimated_thread_landing_time = now - 1;
    log_->clear();
    QCOMPARE(coordinator._calculate_breathing_room_msec(now, 25), 0);
    // The landing is written along with the wait, as now + 0, so the stale value does not remain.
    QCOMPARE(coordinator.final_estimated_thread_landing_time, now);
    QVERIFY(log_->text().contains(
        QStringLiteral("Thread wait_msec is calculated wrong: -15. Will reset to 0")));

    log_->clear();
    // Three ends that match no entry: a missing id, id 0, and an id that was not registered. Each
    // is logged and otherwise ignored. The first two share one wording, with the missing id
    // printed as None, and the third has its own.
    coordinator._on_thread_finished(std::nullopt);
    coordinator._on_thread_finished(ThreadId(0));
    coordinator._on_thread_finished(ThreadId(12345));
    const QString log = log_->text();
    QVERIFY(
        log.contains(QStringLiteral("thread_id None cannot be located in _on_thread_finished()")));
    QVERIFY(log.contains(QStringLiteral("thread_id 0 cannot be located in _on_thread_finished()")));
    QVERIFY(log.contains(QStringLiteral("Thread finished but could not be located. 12345")));
}

void TestFoundationJobs::finish_handling_decides_what_runs() {
    QTest::qWait(20); // the previous handling's breathing room
    struct Case {
        const char* name;
        bool give_callback;
        bool destroy_owner;
        bool throwing_callback;
        int callbacks;
        int purges;
    };
    // The last two numbers are the expected callbacks and purges. start_thread() does not purge
    // after a callback, even a throwing one; it purges when there was none to run. The typed start
    // tested further down purges in both cases.
    const Case cases[] = {
        {"callback runs", true, false, false, 1, 0},
        {"no callback: purge", false, false, false, 0, 1},
        {"owner gone: neither", true, true, false, 0, 0},
        {"throwing callback is contained", true, false, true, 1, 0},
    };
    for (const Case& c : cases) {
        auto owner = std::make_unique<QObject>();
        // Holds the job back until the owner has been destroyed, where the case asks for that, so
        // the owner is gone before the job can end. It is declared ahead of the job because the
        // job's destructor waits for work that still reads it.
        std::atomic<bool> release{false};
        auto job = std::make_unique<ScriptedJob>(owner.get(), [&release](ScriptedJob*) {
            while (!release)
                QThread::msleep(1);
        });
        int callbacks = 0;
        QThread* callback_thread = nullptr;
        OnFinished cb;
        if (c.give_callback)
            cb = [&, throwing = c.throwing_callback](QVNThread* t) {
                ++callbacks;
                callback_thread = QThread::currentThread();
                // A failed comparison in here leaves the callback and not the test function.
                QCOMPARE(t, job.get());
                if (throwing)
                    throw quorvancore::ValueError(QStringLiteral("callback broke"));
            };
        log_->clear();
        thread_coordinator_glbl().start_thread(job.get(), cb);
        if (c.destroy_owner)
            owner.reset();
        release = true;
        // Waiting this way runs the event loop, which the handling of a job's end needs. Callback
        // or purge happens on this same thread, so once the entry is gone they are over and the
        // counters can be read.
        QTRY_VERIFY2(!thread_coordinator_glbl().registered_ids().contains(job->thread_id()),
                     c.name);
        QCOMPARE(callbacks, c.callbacks);
        QCOMPARE(job->purged.load(), c.purges);
        // The job ended on its own thread, but its callback has to run on the thread that handles
        // ends, here the test's.
        if (c.callbacks)
            QCOMPARE(callback_thread, QThread::currentThread());
        if (c.destroy_owner)
            QVERIFY(log_->text().contains(QStringLiteral("is deleted before thread ScriptedJob")));
        if (c.throwing_callback)
            QVERIFY(log_->text().contains(QStringLiteral("Could not run thread on finish code")));
        // More than the 10 ms spacing, so that the next case's callback is not postponed because
        // of this one.
        QTest::qWait(15);
    }
}

void TestFoundationJobs::interrupted_job_is_purged_after_qt_forgets_the_request() {
    QTest::qWait(15);
    QObject owner;
    ScriptedJob job(&owner, until_interrupted);
    int callbacks = 0;
    thread_coordinator_glbl().start_thread(&job, [&callbacks](QVNThread*) { ++callbacks; });
    QTest::qWait(20);
    job.requestInterruption(); // as an owner's cancel button does, through Qt's own call
    QTRY_VERIFY(!thread_coordinator_glbl().registered_ids().contains(job.thread_id()));
    QVERIFY(job.saw_interruption);
    QVERIFY(!job.isInterruptionRequested()); // Qt cleared it when the thread ended
    // The job keeps its own record of the request. Its end is handled after the thread has ended,
    // when Qt's flag already reads false, so a decision based on that flag would run the callback
    // of a cancelled job.
    QVERIFY(job.was_interruption_requested());
    QCOMPARE(callbacks, 0);
    QCOMPARE(job.purged.load(), 1);
}

void TestFoundationJobs::manager_detaches_its_jobs() {
    QTest::qWait(15);
    QObject owner;
    std::atomic<bool> release{false};
    auto hold = [&release](ScriptedJob*) {
        while (!release)
            QThread::msleep(1);
    };
    // All three jobs are held back until release is set, so the manager's calls below reach them
    // while they run.
    ScriptedJob detached(&owner, hold), kept(&owner, hold), after(&owner, hold);
    int detached_calls = 0, kept_calls = 0, after_calls = 0;
    {
        ThreadManager manager;
        manager.start_thread(&detached, [&](QVNThread*) { ++detached_calls; });
        // The false keeps this job out of the manager's history, so the disconnect() that follows
        // leaves its callback alone.
        manager.start_thread(
            &kept, [&](QVNThread*) { ++kept_calls; }, false);
        // Works on the jobs started up to now: the one started on the next line keeps its
        // callback, as after_calls shows.
        manager.disconnect();
        manager.start_thread(&after, [&](QVNThread*) { ++after_calls; });
        // The kept job is missing, and the detached one is still listed: disconnect() does not
        // empty the history.
        QCOMPARE(manager._instance_thread_id_history_list,
                 (QList<ThreadId>{detached.thread_id(), after.thread_id()}));
    } // explicitly disconnected before: the destructor detaches nothing more
    release = true;
    QTRY_VERIFY(thread_coordinator_glbl().registered_ids().isEmpty());
    QCOMPARE(detached_calls, 0);
    // A detached job runs to its end like any other. Having no callback left, it is purged
    // instead.
    QCOMPARE(detached.purged.load(), 1);
    QCOMPARE(kept_calls, 1);
    QCOMPARE(after_calls, 1);

    // A manager destroyed while its job runs detaches it.
    QTest::qWait(15);
    release = false;
    ScriptedJob orphan(&owner, hold);
    int orphan_calls = 0;
    {
        ThreadManager manager;
        manager.start_thread(&orphan, [&](QVNThread*) { ++orphan_calls; });
    }
    // The manager is gone by now and the job is still held, so the detaching came from the
    // destructor and not from the job's own end.
    release = true;
    QTRY_VERIFY(thread_coordinator_glbl().registered_ids().isEmpty());
    QCOMPARE(orphan_calls, 0);
    QCOMPARE(orphan.purged.load(), 1);
}

void TestFoundationJobs::typed_start_decides_what_runs_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("callbacks");
    QTest::addColumn<bool>("frame_kept");
    QTest::newRow("callback, then purge") << Ending::CALLBACK << 1 << false;
    QTest::newRow("no callback: purge") << Ending::NO_CALLBACK << 0 << false;
    QTest::newRow("detached: purge") << Ending::DETACHED << 0 << false;
    QTest::newRow("interrupted: purge") << Ending::INTERRUPTED << 0 << false;
    QTest::newRow("throwing callback: still purged") << Ending::THROWING_CALLBACK << 1 << false;
    // A gone owner's job is neither called back nor purged: it keeps its result.
    QTest::newRow("owner gone: untouched") << Ending::OWNER_GONE << 0 << true;
}

void TestFoundationJobs::typed_start_decides_what_runs() {
    QFETCH(Ending, ending);
    QFETCH(int, callbacks);
    QFETCH(bool, frame_kept);
    QTest::qWait(15); // the previous handling's breathing room
    auto owner = std::make_unique<QObject>();
    ThreadManager manager;
    std::atomic<bool> release{false};
    FrameJob job(owner.get(), read_frame_when(release));
    int calls = 0;
    qint64 rows_seen = -1;
    FrameRef frame;
    std::function<void(FrameJob&)> on_finished;
    if (ending != Ending::NO_CALLBACK)
        on_finished = [&](FrameJob& j) {
            ++calls;
            rows_seen = j.result() ? j.result()->row_count() : -1;
            // A weak reference, so that the test does not itself keep the frame alive. If it has
            // expired after the handling, no one holds the frame any more.
            frame = j.result();
            if (ending == Ending::THROWING_CALLBACK)
                throw quorvancore::ValueError(QStringLiteral("callback broke"));
        };
    log_->clear();
    manager.start(&job, on_finished);
    if (ending == Ending::DETACHED)
        manager.disconnect();
    else if (ending == Ending::INTERRUPTED)
        job.requestInterruption();
    else if (ending == Ending::OWNER_GONE)
        owner.reset();
    release = true;
    QTRY_VERIFY(!thread_coordinator_glbl().registered_ids().contains(job.thread_id()));

    QCOMPARE(calls, callbacks);
    // Holds for every row, the interrupted one too: the work returned a success, and purging drops
    // the frame but not the outcome.
    QVERIFY(job.success());
    QCOMPARE(bool(job.result()), frame_kept);
    if (calls) {
        QCOMPARE(rows_seen, 2); // the callback read the result before it went
        QVERIFY(frame.expired());
    }
    if (ending == Ending::THROWING_CALLBACK)
        QVERIFY(log_->text().contains(QStringLiteral("Could not run thread on finish code")));
}

// Jobs live until the main window closes: once their ends are handled, 200 of them must not
// keep 200 results, while a result someone else took stays theirs.
void TestFoundationJobs::finished_jobs_hold_no_frames() {
    QTest::qWait(15);
    QObject owner;
    ThreadManager manager;
    QList<FrameRef> frames(200); // by job, as each callback saw it
    int handled = 0, intact_in_callback = 0;
    quorvancore::DataFramePtr taken;
    QObject window; // stands in for the main window, the Qt parent of every job
    QList<QPointer<FrameJob>> jobs;
    for (int i = 0; i < 200; ++i) {
        // The number is captured by value because the work may run long after the loop has moved
        // on.
        auto* job = new FrameJob(&owner, [i] {
            return std::pair{OPResult(OPResult::Init{.success = true}),
                             quorvancore::DataFrame::read_csv_text(
                                 QStringLiteral("n,square\n%1,%2\n").arg(i).arg(i * i))};
        });
        job->setParent(&window);
        jobs << job;
        manager.start(job, [&, i](FrameJob& j) {
            ++handled;
            frames[i] = j.result();
            // Each job must deliver its own frame: the single row's first cell holds the job's
            // number, so a mixed-up or already purged result is not counted.
            if (j.result() && j.result()->row_count() == 1 &&
                j.result()->cell(0, 0).text() == QString::number(i))
                ++intact_in_callback;
            // Takes a share of the first frame beyond the callback, as a user of the result would.
            if (i == 0)
                taken = j.result();
        });
    }
    // 200 callbacks spaced 10 ms apart need about 2 seconds at the very least, before any time for
    // the reads, hence a limit well above the macro's usual 5 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(handled, 200, 60000);
    QTRY_VERIFY(thread_coordinator_glbl().registered_ids().isEmpty());
    QCOMPARE(intact_in_callback, 200);
    for (const QPointer<FrameJob>& job : jobs) {
        // The jobs themselves must still exist; otherwise an expired frame would prove no more
        // than that its job had been deleted.
        QVERIFY(job);
        QVERIFY(job->isFinished());
        QVERIFY(!job->result());
    }
    QVERIFY(taken);
    // Purging gives up the job's share and does not empty the frame: the one taken from job 0 is
    // the same object and, as checked below, still has its square, 0.
    QCOMPARE(frames[0].lock(), taken);
    for (qsizetype i = 1; i < frames.size(); ++i)
        QVERIFY2(frames[i].expired(), qPrintable(QString::number(i)));
    QCOMPARE(taken->cell(0, 1).text(), QStringLiteral("0"));
}

// A handled job stays in its parent's tree: a frame its callback captured (the one a
// statistics job was computed from, say) must go with the handling, however it ended.
void TestFoundationJobs::handled_jobs_let_go_of_their_callbacks_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("callbacks");
    QTest::newRow("callback ran") << Ending::CALLBACK << 1;
    QTest::newRow("callback threw") << Ending::THROWING_CALLBACK << 1;
    QTest::newRow("interrupted") << Ending::INTERRUPTED << 0;
    QTest::newRow("owner gone") << Ending::OWNER_GONE << 0;
}

void TestFoundationJobs::handled_jobs_let_go_of_their_callbacks() {
    QFETCH(Ending, ending);
    QFETCH(int, callbacks);
    QTest::qWait(15); // the previous handling's breathing room
    auto owner = std::make_unique<QObject>();
    QObject window; // the jobs' Qt parent, which outlives their handling
    ThreadManager manager;
    std::atomic<bool> release{false};
    auto* job = new FrameJob(owner.get(), read_frame_when(release));
    // The Qt parent decides how long the job lives, and the owner passed to the constructor
    // decides whether it is called back. Separating them lets the owner go while the job stays.
    job->setParent(&window);
    QPointer<FrameJob> alive(job);
    FrameRef captured;
    int calls = 0;
    {
        auto frame = quorvancore::DataFrame::read_csv_text(QStringLiteral("n\n1\n2\n"));
        captured = frame;
        // The callback holds a copy of the pointer, and the local one goes at the end of this
        // block. From then on the callback stored for the job is what keeps the frame alive.
        manager.start(job, [&calls, ending, frame](FrameJob&) {
            ++calls;
            if (ending == Ending::THROWING_CALLBACK)
                throw quorvancore::ValueError(QStringLiteral("callback broke"));
        });
    }
    QVERIFY(!captured.expired()); // the job's callback holds it until the job's end is handled
    if (ending == Ending::INTERRUPTED)
        job->requestInterruption();
    else if (ending == Ending::OWNER_GONE)
        owner.reset();
    release = true;
    QTRY_VERIFY(!thread_coordinator_glbl().registered_ids().contains(job->thread_id()));
    QCOMPARE(calls, callbacks);
    QVERIFY(alive);
    // With the job itself still alive, the frame can have gone only because the stored callback
    // was dropped. That has to happen also where the callback was not called, as after an
    // interruption or with the owner gone.
    QVERIFY(captured.expired());
}

// A job made with make_unique belongs to its Qt parent once started: the callback gets it,
// it is purged, and it lives on until the parent goes.
void TestFoundationJobs::owned_start_hands_the_job_over() {
    QTest::qWait(15);
    QObject owner;
    ThreadManager manager;
    auto window = std::make_unique<QObject>(); // the main window, every job's Qt parent
    auto job = std::make_unique<ScriptedJob>(&owner, [](ScriptedJob* j) {
        j->store(OPResult(OPResult::Init{.success = true, .msg = QStringLiteral("counted")}));
    });
    job->setParent(window.get());
    // Kept for the comparisons below, since the unique_ptr is null once it has been moved from.
    ScriptedJob* const made = job.get();
    QString msg_seen;
    ScriptedJob* seen = nullptr;
    ScriptedJob* started = manager.start(std::move(job), [&](ScriptedJob& j) {
        seen = &j;
        msg_seen = j.op_result().msg;
    });
    QCOMPARE(started, made);
    QVERIFY(!job);
    const QPointer<ScriptedJob> alive(started);
    QTRY_VERIFY(!thread_coordinator_glbl().registered_ids().contains(made->thread_id()));
    QCOMPARE(seen, made);
    QCOMPARE(msg_seen, QStringLiteral("counted"));
    QVERIFY(alive);
    // The purge came after the callback, which is why the callback could still read the job's
    // result.
    QCOMPARE(alive->purged.load(), 1);
    // Destroying the Qt parent deletes the job, which shows that ownership had passed to it.
    window.reset();
    QVERIFY(!alive);
}

void TestFoundationJobs::owned_start_that_fails_deletes_the_job() {
    QObject owner;
    ThreadManager manager;
    auto job = std::make_unique<ScriptedJob>(&owner, [](ScriptedJob*) {});
    const QPointer<ScriptedJob> alive(job.get());
    ThreadCoordinator& coordinator = thread_coordinator_glbl();
    // With the registry lock taken, start() cannot register the job and gives up with a
    // TimeoutError.
    qvn_test::HeldLock held(coordinator._active_thread_lock);
    int calls = 0;
    QVERIFY_THROWS_EXCEPTION(quorvancore::TimeoutError,
                             manager.start(std::move(job), [&](ScriptedJob&) { ++calls; }));
    held.release();
    // The job had been moved into the call, so nobody outside could have deleted it after the
    // exception. The QPointer turning null shows that the failed start did.
    QVERIFY(!alive);
    QCOMPARE(calls, 0);
}

void TestFoundationJobs::call_thread_keeps_its_result_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<int>("result");
    QTest::newRow("value and success") << 0 << true << "2 rows read" << 7;
    // A failure does not discard the value returned with it: 3 stays readable beside the error
    // text.
    QTest::newRow("failure keeps its value") << 1 << false << "bad input" << 3;
    // An OPResult() without an outcome counts as success and takes the job's success text, as for
    // a job that stores nothing.
    QTest::newRow("unknown outcome: success_msg") << 2 << true << "Counted" << 5;
    QTest::newRow("throws: error_msg, no value") << 3 << false << "Could not count" << 0;
}

void TestFoundationJobs::call_thread_keeps_its_result() {
    QFETCH(int, kind);
    QFETCH(bool, success);
    QFETCH(QString, msg);
    QFETCH(int, result);
    QObject owner;
    CallThread<int> job(
        &owner,
        [kind]() -> std::pair<OPResult, int> {
            switch (kind) {
            case 0:
                return {OPResult(OPResult::Init{.success = true, .msg = "2 rows read"}), 7};
            case 1:
                return {OPResult::error(QStringLiteral("bad input")), 3};
            case 2:
                return {OPResult(), 5};
            default:
                throw quorvancore::ValueError(QStringLiteral("no numbers"));
            }
        },
        QStringLiteral("Counted"), QStringLiteral("Could not count"));
    // Before the run the result is the type's default, 0 for int. It is also what remains when the
    // function throws and what a purge goes back to.
    QCOMPARE(job.result(), 0);
    job.start();
    QVERIFY(job.wait(5000));
    QCOMPARE(job.success(), success);
    QCOMPARE(job.op_result().msg, msg);
    QCOMPARE(job.result(), result);
    job.purge_payload();
    QCOMPARE(job.result(), 0);
    QCOMPARE(job.op_result().msg, msg); // the outcome is small and stays
}

void TestFoundationJobs::call_thread_without_result() {
    QObject owner;
    // The owner is valid here, so the refusal is about the missing function. The next check turns
    // this round, with a function but no owner, and expects the other error type.
    QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, CallThread<>(&owner, nullptr));
    QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError,
                             CallThread<>(nullptr, [] { return OPResult(); }));

    std::atomic<bool> ran{false};
    CallThread<> job(&owner, [&ran] {
        // Compares with the application's thread, so ran becomes true only if the function was
        // called on another one.
        ran = QThread::currentThread() != QCoreApplication::instance()->thread();
        return OPResult::error(QStringLiteral("Disk full"));
    });
    log_->clear();
    job.start();
    QVERIFY(job.wait(5000));
    QVERIFY(ran); // on the job's own thread
    QVERIFY(!job.success());
    QCOMPARE(job.op_result().msg, QStringLiteral("Disk full"));
    QVERIFY(log_->text().contains(QStringLiteral("Finished thread CallThread id: ") +
                                  QString::number(job.thread_id())));
}

void TestFoundationJobs::shutdown_stops_cooperative_and_stubborn_jobs() {
    // A coordinator of its own, so that the shutdown below touches these two jobs and not those of
    // the global one.
    ThreadCoordinator coordinator;
    QObject owner;
    ScriptedJob polite(&owner, until_interrupted);
    ScriptedJob deaf(&owner, stubborn);
    // Each job's end as it happens, on the job's own thread: its place among the two, and for
    // the deaf one whether its grace period had run out by then.
    QDeadlineTimer grace(QDeadlineTimer::Forever);
    std::atomic<int> ended{0}, polite_place{0}, deaf_place{0};
    std::atomic<bool> deaf_outlived_grace{false};
    // The direct connection is essential: this object lives on the test's thread, so a default
    // connection would queue the call until an event loop ran, and the places would no longer show
    // when each job ended.
    connect(
        &polite, &QThread::finished, this, [&] { polite_place = ++ended; }, Qt::DirectConnection);
    // finished is emitted for a terminated thread as well, so the deaf job gets a place too.
    connect(
        &deaf, &QThread::finished, this,
        [&] {
            deaf_outlived_grace = grace.hasExpired();
            deaf_place = ++ended;
        },
        Qt::DirectConnection);
    coordinator.start_thread(&polite, {});
    coordinator.start_thread(&deaf, {});
    log_->clear();
    // Started right before the shutdown. The deaf job has to end after these 900 ms, so a shutdown
    // that terminated it sooner would fail the test.
    grace.setRemainingTime(900);
    coordinator.kill_running_threads();
    QVERIFY(!polite.isRunning());
    // It matters for the clean-up too: the job's destructor waits for its thread, and a stubborn
    // job still running would hold it there for good.
    QVERIFY(!deaf.isRunning());
    QVERIFY(polite.saw_interruption);
    // The polite job ended on the request; the deaf one only once its full first wait had
    // passed, when it was terminated.
    QCOMPARE(polite_place.load(), 1);
    QCOMPARE(deaf_place.load(), 2);
    QVERIFY(deaf_outlived_grace);
    QCOMPARE(log_->count(QStringLiteral("Killing active threads")), 1);
    QVERIFY(!log_->text().contains(QStringLiteral("kill_running_threads had errors")));
}

void TestFoundationJobs::shutdown_reports_vanished_jobs() {
    ThreadCoordinator coordinator;
    QObject owner;
    auto gone = std::make_unique<ScriptedJob>(&owner, [](ScriptedJob*) {});
    ScriptedJob polite(&owner, until_interrupted);
    // Registered but not started, then destroyed below, which leaves the coordinator with an entry
    // whose job no longer exists.
    coordinator._register_thread(gone.get());
    coordinator.start_thread(&polite, {});
    gone.reset();
    log_->clear();
    coordinator.kill_running_threads();
    const QString log = log_->text();
    // The vanished job fails at every step of the shutdown, once each for quit and terminate and
    // twice for wait. These failures are logged and must not keep the other job from being asked
    // to stop.
    QCOMPARE(log_->count(QStringLiteral("Could not quit() thread")), 1);
    QCOMPARE(log_->count(QStringLiteral("Could not wait() thread")), 2);
    QCOMPARE(log_->count(QStringLiteral("Could not terminate() thread")), 1);
    QVERIFY(!polite.isRunning());
    QVERIFY(polite.saw_interruption);
}

void TestFoundationJobs::shutdown_waits_for_a_job_still_ending() {
    ThreadCoordinator coordinator;
    QObject owner;
    ScriptedJob job(&owner, [](ScriptedJob*) {});
    // The job's work is done and its end's handler is under way on its thread: Qt already
    // calls it not running then.
    std::atomic<bool> ending{false}, ended{false};
    connect(
        &job, &QThread::finished, this,
        [&] {
            ending = true;
            // Keeps the thread in its ending long enough for the shutdown to begin meanwhile.
            QThread::msleep(300);
            ended = true;
        },
        Qt::DirectConnection);
    coordinator.start_thread(&job, {});
    QTRY_VERIFY_WITH_TIMEOUT(ending.load(), 10000);
    // This is the trap: a shutdown that skipped jobs for which isRunning() is false would return
    // while the handler is still asleep, and ended would be false in the check below.
    QVERIFY(!job.isRunning());
    coordinator.kill_running_threads();
    QVERIFY(ended.load());
}

void TestFoundationJobs::registry_lock_times_out() {
    ThreadCoordinator coordinator;
    QObject owner;
    ScriptedJob job(&owner, [](ScriptedJob*) {});
    qvn_test::HeldLock held(coordinator._active_thread_lock);
    // Gives up while the lock is still held: the wait is bounded, and the error carries no
    // message.
    QString text = QStringLiteral("not thrown");
    // The starting text tells "nothing was thrown" apart from the empty message that the error is
    // expected to have.
    try {
        coordinator.start_thread(&job, {});
    } catch (const quorvancore::TimeoutError& e) {
        text = e.text;
    }
    held.release();
    QCOMPARE(text, QString());
    // Neither running nor finished means that the thread was not started at all: registering comes
    // first, and its failure keeps the job from running unregistered.
    QVERIFY(!job.isRunning());
    QVERIFY(!job.isFinished());
    QVERIFY(coordinator.registered_ids().isEmpty());
}

void TestFoundationJobs::end_of_a_reused_identity_leaves_the_running_job_alone() {
    // A job destroyed before its end was handled leaves its identity to a newer job; the
    // queued end must not run the newer job's callback while that job still runs.
    const qint64 now = 9'000'000'000;
    ThreadCoordinator coordinator([now] { return now; });
    // One second back, far beyond the 10 ms spacing, so nothing but the running job can hold the
    // callback back.
    coordinator.last_thread_finish_time = now - 1'000'000;
    coordinator.final_estimated_thread_landing_time = now - 1'000'000;
    QObject owner;
    std::atomic<bool> release{false};
    ScriptedJob job(&owner, [&release](ScriptedJob*) {
        while (!release)
            QThread::msleep(1);
    });
    // A failed check returns early, and the job's destructor would then wait for a loop that no
    // one releases. Declared after the job, the guard runs before that destructor.
    const auto release_at_end = qScopeGuard([&release] { release = true; });
    int callbacks = 0;
    coordinator.start_thread(&job, [&callbacks](QVNThread*) { ++callbacks; });
    QTRY_VERIFY_WITH_TIMEOUT(job.isRunning(), 10000);
    log_->clear();
    // Plays the late end of an older job that had the same id. The entry found under the id is
    // that of the job now running.
    coordinator._on_thread_finished(job.thread_id());
    QCOMPARE(callbacks, 0);
    QCOMPARE(job.purged.load(), 0);
    QCOMPARE(coordinator.registered_ids(), QList<ThreadId>{job.thread_id()});
    QVERIFY(log_->text().contains(QStringLiteral(" belongs to a running job; not its end")));
    // Its own end is handled as usual.
    release = true;
    QTRY_COMPARE_WITH_TIMEOUT(callbacks, 1, 10000);
    QVERIFY(coordinator.registered_ids().isEmpty());
}

// A job destroyed before its end was handled keeps its entry until then: its end is told as
// such (a debug line), the end time recorded and the entry removed, with no callback.
void TestFoundationJobs::a_destroyed_jobs_end_is_told_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("destroyed once it ended") << "ended";
    QTest::newRow("destroyed while its callback waits its turn") << "postponed";
    QTest::newRow("detached after it was destroyed") << "detached";
}

void TestFoundationJobs::a_destroyed_jobs_end_is_told() {
    QFETCH(QString, when);
    qint64 now = 11'000'000'000;
    ThreadCoordinator coordinator([&now] { return now; });
    coordinator.last_thread_finish_time = now - 1'000'000;
    coordinator.final_estimated_thread_landing_time = now - 1'000'000;
    QObject owner;
    auto job = std::make_unique<ScriptedJob>(&owner, [](ScriptedJob*) {});
    // Copied while the job exists; in every row the job is gone by the time its end is handled,
    // and the id is all that is left to report it by.
    const ThreadId id = job->thread_id();
    int callbacks = 0;
    job->final_on_finished = [&callbacks](QVNThread*) { ++callbacks; };
    coordinator._register_thread(job.get());
    log_->clear();
    if (when == QLatin1String("postponed")) {
        // 0 ms since the last handling makes the callback wait 10 ms, which leaves time to destroy
        // the job before the timer fires.
        coordinator.last_thread_finish_time = now; // the previous handling just ended
        coordinator._on_thread_finished(id);
        QVERIFY(job->postponed_to_run_on_finished);
        job.reset();
        // The clock moves on so that the final check can tell the time recorded at the handling
        // from the value set above.
        now += 1000;
        QTRY_VERIFY(coordinator.registered_ids().isEmpty()); // the timer's entry
    } else {
        job.reset();
        if (when == QLatin1String("detached")) {
            // Detaching must not reach into the destroyed job. The log line still gives its class
            // name, so that has to come from the entry.
            coordinator.disconnect_qvn_threads({id});
            QVERIFY(log_->text().contains(
                QStringLiteral("Disconnecting thread on_finished event ScriptedJob id: %1")
                    .arg(id)));
        }
        now += 1000;
        coordinator._on_thread_finished(id);
    }
    const QString log = log_->text();
    QVERIFY2(
        log.contains(
            QStringLiteral("Underlying c/c++ instance of ScriptedJob is deleted. id: %1").arg(id)),
        qPrintable(log));
    // A destroyed job is a known case with an entry of its own, so it must not be reported like an
    // id that was not registered.
    QVERIFY(!log.contains(QStringLiteral("could not be located")));
    QVERIFY(!log.contains(QStringLiteral("Could not")));
    QCOMPARE(callbacks, 0);
    QCOMPARE(coordinator.last_thread_finish_time, now);
    QVERIFY(coordinator.registered_ids().isEmpty());
}

void TestFoundationJobs::second_passed_counts_microseconds() {
    QObject owner;
    ScriptedJob job(&owner, {});
    // Whole milliseconds every time would mean a clock of milliseconds; one reading in a
    // thousand falls on a whole millisecond by chance.
    bool below_a_millisecond = false;
    // Stops at the first reading with a fraction: 12.3 ms is 0.3 away from a whole number. The
    // tolerance of 1e-6 absorbs rounding in the double and is far below one microsecond, which is
    // 0.001 ms.
    for (int i = 0; i < 50 && !below_a_millisecond; ++i) {
        const double msec = job.second_passed() * 1000.0;
        below_a_millisecond = std::fabs(msec - std::round(msec)) > 1e-6;
    }
    QVERIFY(below_a_millisecond);
}

// The .moc file has to be included below because classes with Q_OBJECT are declared in this source
// file and not in a header.
QVN_TEST_CORE_MAIN(TestFoundationJobs)
#include "test_foundation_jobs.moc"
