// SPDX-License-Identifier: GPL-3.0-or-later
// Copy rounds: each round starts once the one before has ended, the sizing hook runs between
// the last two, the calling thread's own work runs beside the last round, and a failure stops
// what has not begun, skips the later hooks and reaches the caller after every thread ended.
#include "sdk/engine/copy_rounds.h"
#include "support/qvn_test_core.h"

#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace quorvancore;

namespace {

// `n` tasks counting into `done`; with `before`, each also checks that all `before_n` tasks
// of the round before have ended.
CopyTasks counting(int n, std::atomic<int>& done, std::atomic<int>* before = nullptr,
                   int before_n = 0, std::atomic<bool>* early = nullptr) {
    CopyTasks tasks;
    for (int i = 0; i < n; ++i)
        tasks.push_back([&done, before, before_n, early] {
            if (before && before->load() < before_n)
                *early = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++done;
        });
    return tasks;
}

} // namespace

class TestCopyRounds : public QObject {
    Q_OBJECT
private slots:
    void rounds_and_hooks_in_order() {
        std::atomic<int> first_done{0}, second_done{0};
        std::atomic<bool> early{false};
        CopyTasks first = counting(40, first_done);
        CopyTasks empty;
        CopyTasks second = counting(40, second_done, &first_done, 40, &early);
        int sized_after = -1, sized_before_second = -1;
        std::thread::id beside_thread;
        bool beside_saw_second_running = false;
        CopyRoundHooks hooks;
        hooks.before_last = [&] {
            sized_after = first_done.load();
            sized_before_second = second_done.load();
        };
        hooks.beside_last = [&] {
            beside_thread = std::this_thread::get_id();
            // The other threads copy while this runs.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (second_done.load() == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            beside_saw_second_running = second_done.load() > 0;
        };
        run_copy_rounds({&first, &empty, &second}, hooks);
        QCOMPARE(first_done.load(), 40);
        QCOMPARE(second_done.load(), 40);
        QVERIFY(!early);
        QCOMPARE(sized_after, 40);
        QCOMPARE(sized_before_second, 0);
        QCOMPARE(beside_thread, std::this_thread::get_id());
        if (std::thread::hardware_concurrency() > 1)
            QVERIFY(beside_saw_second_running);
    }

    // One round only: it is the last, so the sizing comes first and the caller's work beside it.
    void a_single_round_is_the_last() {
        std::atomic<int> done{0};
        CopyTasks only = counting(10, done);
        int sized_at = -1;
        bool beside = false;
        run_copy_rounds({&only}, {.before_last = [&] { sized_at = done.load(); },
                                  .beside_last = [&] { beside = true; }});
        QCOMPARE(sized_at, 0);
        QVERIFY(beside);
        QCOMPARE(done.load(), 10);
        // Nothing to copy: the hooks still run, in order.
        QStringList order;
        run_copy_rounds({}, {.before_last = [&] { order << QStringLiteral("size"); },
                             .beside_last = [&] { order << QStringLiteral("beside"); }});
        QCOMPARE(order, (QStringList{QStringLiteral("size"), QStringLiteral("beside")}));
    }

    void failures_stop_what_follows_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("a task of the first round") << QStringLiteral("first");
        QTest::newRow("the sizing between rounds") << QStringLiteral("size");
        QTest::newRow("a task of the last round") << QStringLiteral("last");
    }
    void failures_stop_what_follows() {
        QFETCH(QString, where);
        std::atomic<int> first_done{0}, second_done{0};
        CopyTasks first = counting(30, first_done);
        CopyTasks second = counting(30, second_done);
        if (where == QLatin1String("first"))
            first[3] = [] { throw std::runtime_error("first round failed"); };
        if (where == QLatin1String("last"))
            second[0] = [] { throw std::runtime_error("last round failed"); };
        bool beside = false;
        CopyRoundHooks hooks;
        hooks.before_last = [&] {
            if (where == QLatin1String("size"))
                throw std::bad_alloc();
        };
        hooks.beside_last = [&] { beside = true; };
        bool caught = false;
        try {
            run_copy_rounds({&first, &second}, hooks);
        } catch (const std::bad_alloc&) {
            caught = where == QLatin1String("size");
        } catch (const std::runtime_error& e) {
            caught = QString::fromLatin1(e.what()).startsWith(where);
        }
        QVERIFY(caught);
        if (where == QLatin1String("last")) {
            // The caller's work may already have run beside the round; nothing waits forever.
            QVERIFY(second_done.load() < 30);
        } else {
            // Nothing of the last round ran, nor the caller's work beside it.
            QCOMPARE(second_done.load(), 0);
            QVERIFY(!beside);
        }
    }

    // A caller may reuse its task lists and hooks once the call returned, while a copy thread
    // that counted an earlier task of a round is still on its way out. Such a thread once read
    // the round's size from the caller's list afterwards: when the reused list's size matched
    // its count, it ran the caller's sizing hook again, with whatever the caller held by then.
    void a_returned_call_is_left_alone() {
        static thread_local bool caller = false;
        caller = true;
        CopyRoundsProbe::after_count = [](size_t counted) {
            if (!caller && counted == 1) // a copy thread that counted first lingers
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        const auto restore = qScopeGuard([] { CopyRoundsProbe::after_count = nullptr; });
        constexpr int kFirst = 8;
        std::atomic<int> sized_after_return{0}, sized{0};
        for (int call = 0; call < 21 && !sized_after_return; ++call) {
            std::atomic<int> first_done{0}, second_done{0};
            CopyTasks first, second = counting(1, second_done);
            for (int i = 0; i < kFirst; ++i)
                first.push_back([&first_done] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    ++first_done;
                });
            std::atomic<bool> returned{false};
            CopyRoundHooks hooks;
            hooks.before_last = [&] {
                ++sized;
                if (returned)
                    ++sized_after_return;
            };
            run_copy_rounds({&first, &second}, hooks);
            returned = true;
            QCOMPARE(first_done.load(), kFirst);
            QCOMPARE(second_done.load(), 1);
            // Reused at once, with the size the lingering thread counted.
            first.resize(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        QCOMPARE(sized_after_return.load(), 0);
        QVERIFY(sized > 0);
    }
};

QVN_TEST_CORE_MAIN(TestCopyRounds)
#include "test_copy_rounds.moc"
