// SPDX-License-Identifier: GPL-3.0-or-later
// The pool the readers, the writer and the sort run their work on: work gets its threads at
// once, even while other work holds some, so that threads waiting on one another (a read's
// takes and finishes) all run; the threads are kept for the next work; the first failure of
// any thread is handed on once all have ended; a job handed over alone runs on a kept thread
// without the caller waiting; a child of fork() gets threads of its own.
#include "sdk/sources/work_pool.h"

#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using quorvancore::Crew;
using quorvancore::on_pool;

namespace {

// Every one of `n` threads waits here until all `n` have come.
class Meeting {
public:
    explicit Meeting(size_t n) : left_(n) {}
    void arrive() {
        std::unique_lock lock(mutex_);
        if (--left_ == 0)
            all_.notify_all();
        all_.wait(lock, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    size_t left_;
};

} // namespace

class TestWorkPool : public QObject {
    Q_OBJECT

private slots:
    void threads_run_at_once_beside_other_work_data() {
        QTest::addColumn<size_t>("holding");
        QTest::addColumn<size_t>("want");
        QTest::newRow("no other work") << size_t(0) << size_t(6);
        QTest::newRow("other work holding threads") << size_t(5) << size_t(6);
        QTest::newRow("more threads than cores")
            << size_t(3) << size_t(std::thread::hardware_concurrency() + 4);
    }
    void threads_run_at_once_beside_other_work() {
        QFETCH(size_t, holding);
        QFETCH(size_t, want);
        // Other work holds some threads until this work's have all met: were work queued
        // behind it for its threads, neither would end.
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
        Crew other(holding, [&] {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return released; });
        });
        QCOMPARE(other.size(), holding);
        Meeting meeting(want + 1);
        Crew crew(want, [&] { meeting.arrive(); });
        QCOMPARE(crew.size(), want);
        meeting.arrive();
        crew.wait();
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
        other.wait();
    }

    void threads_are_kept_for_the_next_work() {
        std::mutex mutex;
        std::set<std::thread::id> first, second;
        auto note = [&](std::set<std::thread::id>& into) {
            return [&] {
                std::lock_guard lock(mutex);
                into.insert(std::this_thread::get_id());
            };
        };
        {
            Meeting meeting(4);
            Crew crew(4, [&] {
                note(first)();
                meeting.arrive(); // four distinct threads
            });
        }
        Crew(4, note(second)).wait();
        QCOMPARE(first.size(), size_t(4));
        QVERIFY(!second.empty());
        for (std::thread::id id : second)
            QVERIFY(first.count(id)); // none started anew
    }

    void a_job_runs_later_on_a_kept_thread() {
        // Not waited for: the job waits for the caller, which goes on after handing it over.
        std::set<std::thread::id> kept;
        Crew(1, [&] { kept.insert(std::this_thread::get_id()); }).wait();
        std::mutex mutex;
        std::condition_variable wake;
        bool handed = false, ran = false;
        std::thread::id on;
        QVERIFY(quorvancore::on_pool_later([&] {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return handed; });
            on = std::this_thread::get_id();
            ran = true;
            wake.notify_all();
        }));
        std::unique_lock lock(mutex);
        handed = true;
        wake.notify_all();
        QVERIFY(wake.wait_for(lock, std::chrono::seconds(60), [&] { return ran; }));
        QVERIFY(kept.count(on)); // the idle thread, none started for it
    }

    void the_first_failure_is_handed_on_after_all_end() {
        std::atomic<int> ended{0};
        std::atomic<int> calls{0};
        bool caught = false;
        try {
            on_pool(6, [&] {
                const int k = calls.fetch_add(1);
                if (k == 0)
                    throw std::runtime_error("first");
                ++ended;
            });
        } catch (const std::runtime_error& e) {
            caught = true;
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("first"));
        }
        QVERIFY(caught);
        QCOMPARE(calls.load(), 6);
        QCOMPARE(ended.load(), 5); // the others ran to their end before the failure came back
    }

    void a_forked_child_has_threads_of_its_own() {
        // The parent's pool has idle threads; the child has none of them, and work there
        // must still get threads that run (else it waits for ever).
        Crew(3, [] {}).wait();
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            Meeting meeting(4);
            Crew crew(3, [&] { meeting.arrive(); });
            if (crew.size() == 3)
                meeting.arrive();
            crew.wait();
            ::_exit(crew.size() == 3 ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

QTEST_GUILESS_MAIN(TestWorkPool)
#include "test_work_pool.moc"
