// SPDX-License-Identifier: GPL-3.0-or-later
// A read's parts run on the pool's threads without a file: each part read once; each handed
// part taken once on the calling thread after its read, then finished and let go off it; each
// group's rows counted once; the first failure of any thread kept, and no part begun once it
// is; a stop ends the read as cancelled.
#include "sdk/sources/parquet/parquet_read_scheduler.h"

#include <QtTest>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "sdk/sources/parquet/parquet_error.h"

using namespace quorvancore::parquet;
using quorvancore::ReadProgress;

namespace {

constexpr size_t GROUPS = 12, ROWS = 10;

// Leaf 0 handed (where asked), leaves 1 and 2 not: GROUPS groups of ROWS rows, small chunks
// read whole.
ReadPlan plan_of(bool handed, unsigned threads) {
    const Place first = handed ? Place::HANDED : Place::NONE;
    return ReadPlan({{true, true, first}, {true, false, Place::NONE}, {true, false, Place::VALUES}},
                    std::vector<int64_t>(GROUPS, int64_t(ROWS)),
                    std::vector<ReadPlan::Chunk>(3 * GROUPS, ReadPlan::Chunk{1000, 2000, 10}),
                    threads);
}

// What happened to each part, written by whichever thread did it.
struct Marks {
    explicit Marks(size_t parts) : read(parts), taken(parts), finished(parts), dropped(parts) {}
    std::vector<std::atomic<int>> read, taken, finished, dropped;
    std::atomic<int> taken_elsewhere{0}, taken_unread{0}, finished_here{0}, out_of_turn{0};
};

// Until `done` holds, or a generous while: a test that would wait for ever fails instead.
template <class F> bool wait_for(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

class TestParquetScheduler : public QObject {
    Q_OBJECT

private slots:
    void every_part_handed_over_once_data() {
        QTest::addColumn<bool>("handed");
        QTest::addColumn<unsigned>("threads");
        QTest::addColumn<unsigned>("finishers");
        QTest::newRow("none handed, one thread") << false << 1u << 1u;
        QTest::newRow("none handed, six threads") << false << 6u << 1u;
        QTest::newRow("handed, one thread") << true << 1u << 1u;
        QTest::newRow("handed, two threads") << true << 2u << 1u;
        QTest::newRow("handed, eight threads, three finishers") << true << 8u << 3u;
    }
    void every_part_handed_over_once() {
        QFETCH(bool, handed);
        QFETCH(unsigned, threads);
        QFETCH(unsigned, finishers);
        const ReadPlan plan = plan_of(handed, threads);
        const size_t parts = plan.parts().size();
        const auto caller = std::this_thread::get_id();
        Marks m(parts);
        ReadScheduler::Work work;
        work.read = [&](size_t t) { ++m.read[t]; };
        work.take = [&](size_t t) {
            if (std::this_thread::get_id() != caller)
                ++m.taken_elsewhere;
            if (m.read[t] != 1)
                ++m.taken_unread;
            ++m.taken[t];
        };
        work.finish = [&](size_t t) {
            if (std::this_thread::get_id() == caller)
                ++m.finished_here;
            if (m.taken[t] != 1 || m.dropped[t] != 0)
                ++m.out_of_turn;
            ++m.finished[t];
        };
        work.drop = [&](size_t t) {
            if (m.finished[t] != 1)
                ++m.out_of_turn;
            ++m.dropped[t];
        };
        work.finishers = finishers;
        ReadProgress progress;
        ReadScheduler scheduler(plan, threads, &progress);
        QCOMPARE(progress.rows(), int64_t(0)); // begun: the figure is known
        scheduler.run(plan.order(), plan.handed(), work);
        for (size_t t = 0; t < parts; ++t) {
            const bool is_handed = handed && plan.leaf_of(t) == 0;
            QCOMPARE(m.read[t].load(), 1);
            QCOMPARE(m.taken[t].load(), is_handed ? 1 : 0);
            QCOMPARE(m.finished[t].load(), is_handed ? 1 : 0);
            QCOMPARE(m.dropped[t].load(), is_handed ? 1 : 0);
        }
        QCOMPARE(m.taken_elsewhere.load(), 0);
        QCOMPARE(m.taken_unread.load(), 0);
        QCOMPARE(m.finished_here.load(), 0);
        QCOMPARE(m.out_of_turn.load(), 0);
        QCOMPARE(progress.rows(), int64_t(GROUPS * ROWS));
        // A second run (the parts read again) reads them once more and counts nothing.
        std::vector<size_t> again;
        for (size_t t = 0; t < parts; ++t)
            if (plan.leaf_of(t) == 2)
                again.push_back(t);
        scheduler.run(again, 0, work);
        for (size_t t : again)
            QCOMPARE(m.read[t].load(), 2);
        QCOMPARE(progress.rows(), int64_t(GROUPS * ROWS));
    }

    void first_failure_kept_data() {
        QTest::addColumn<bool>("handed");
        QTest::addColumn<unsigned>("threads");
        QTest::addColumn<bool>("in_take");
        QTest::newRow("none handed, two threads") << false << 2u << false;
        QTest::newRow("none handed, six threads") << false << 6u << false;
        QTest::newRow("handed, two threads") << true << 2u << false;
        QTest::newRow("handed, six threads") << true << 6u << false;
        QTest::newRow("a take fails, six threads") << true << 6u << true;
    }
    void first_failure_kept() {
        QFETCH(bool, handed);
        QFETCH(unsigned, threads);
        QFETCH(bool, in_take);
        const ReadPlan plan = plan_of(handed, threads);
        const size_t failing = plan.order()[1];
        std::atomic<int> reads{0}, takes{0};
        std::atomic<bool> waited_in_vain{false};
        ReadScheduler* running = nullptr;
        // Whether the read's failure is kept by now: a piece is refused once it is.
        auto failure_kept = [&] { return !running->guarded([] {}); };
        ReadScheduler::Work work;
        // Every part but the failing one waits for the failure, then ends: the part read
        // first throws a failure of its own after it, which must not replace the first.
        work.read = [&](size_t t) {
            ++reads;
            if (t == failing && !in_take)
                throw std::runtime_error("first");
            if (in_take)
                return;
            if (!wait_for(failure_kept))
                waited_in_vain = true;
            if (t == plan.order()[0])
                throw ParquetError("later");
        };
        work.take = [&](size_t) {
            if (++takes == 1)
                throw std::runtime_error("first");
        };
        work.finish = [](size_t) {};
        work.drop = [](size_t) {};
        ReadScheduler scheduler(plan, threads, nullptr);
        running = &scheduler;
        QString thrown;
        try {
            scheduler.run(plan.order(), plan.handed(), work);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        QCOMPARE(thrown, QString("first"));
        QVERIFY(!waited_in_vain);
        // Each thread ends the part it had begun, and none begins another; nothing is taken
        // after a take failed.
        if (in_take)
            QCOMPARE(takes.load(), 1);
        else
            QVERIFY2(reads <= int(threads), qPrintable(QString::number(reads)));
        // Work after the read is refused too, and the failure handed on.
        bool ran = false;
        QVERIFY(!scheduler.guarded([&] { ran = true; }));
        QVERIFY(!ran);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, scheduler.on_threads(4, [] {}));
    }

    void memory_refused_as_the_files_claim() {
        const ReadPlan plan = plan_of(false, 1);
        ReadScheduler::Work work;
        work.read = [](size_t) { throw std::bad_alloc(); };
        ReadScheduler scheduler(plan, 1, nullptr);
        QString thrown;
        try {
            scheduler.run(plan.order(), 0, work);
        } catch (const ParquetError& e) {
            thrown = e.what();
        }
        QCOMPARE(thrown, QString("The Parquet file declares more data than memory can hold"));
    }

    void a_stop_ends_the_read_data() {
        QTest::addColumn<bool>("handed");
        QTest::addColumn<unsigned>("threads");
        QTest::newRow("none handed, one thread") << false << 1u;
        QTest::newRow("none handed, four threads") << false << 4u;
        QTest::newRow("handed, one thread") << true << 1u;
        QTest::newRow("handed, four threads") << true << 4u;
    }
    void a_stop_ends_the_read() {
        QFETCH(bool, handed);
        QFETCH(unsigned, threads);
        const ReadPlan plan = plan_of(handed, threads);
        ReadProgress progress;
        std::atomic<int> reads{0};
        ReadScheduler::Work work;
        work.read = [&](size_t) {
            if (++reads == 1)
                progress.stop();
        };
        work.take = [](size_t) {};
        work.finish = [](size_t) {};
        work.drop = [](size_t) {};
        ReadScheduler scheduler(plan, threads, &progress);
        QVERIFY_THROWS_EXCEPTION(ReadCancelled, scheduler.run(plan.order(), plan.handed(), work));
        // The parts in hand are read, no more: one a thread.
        QVERIFY2(reads <= int(threads), qPrintable(QString::number(reads)));
    }
};

QTEST_GUILESS_MAIN(TestParquetScheduler)
#include "test_parquet_scheduler.moc"
