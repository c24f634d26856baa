// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded engine's lock: two jobs at once, never the GUI thread, and the GUI's road that
// gives up while a job holds the lock.
#include "sdk/data/wsm_test_support.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace quorvancore;
using namespace wsm_test;
using qvn_test::in_job;
namespace py = pybind11;

class TestEngineLock : public QObject {
    Q_OBJECT

private slots:
    void two_jobs_use_engine_at_once();
#ifdef QVN_DEBUG_CHECKS
    // The check is part of debug builds only; a release build has nothing to test here.
    void gui_thread_never_takes_the_lock();
#endif
    void interactive_road_times_out();
};

void TestEngineLock::two_jobs_use_engine_at_once() {
    QTemporaryDir dir;
    QByteArray rows = "a,b\n";
    for (int i = 0; i < 20000; ++i)
        rows += QByteArray::number(i) + ",v" + QByteArray::number(i % 7) + "\n";
    const QString path = written(dir, "rows.csv", rows);
    QVERIFY(!path.isEmpty());
    auto first = std::make_shared<WorksheetManager>();
    auto second = std::make_shared<WorksheetManager>();
    OPResult r1, r2;
    QThread* t1 = QThread::create([&] {
        for (int i = 0; i < 5; ++i)
            r1 = first->load(std::make_shared<LocalFileConnConf>(path, QStringLiteral("ALL")));
    });
    QThread* t2 = QThread::create([&] {
        for (int i = 0; i < 5; ++i)
            r2 = second->load(std::make_shared<LocalFileConnConf>(fixture("basic.csv")));
    });
    t1->start();
    t2->start();
    QVERIFY(t1->wait(120000));
    QVERIFY(t2->wait(120000));
    delete t1;
    delete t2;
    QVERIFY(r1.success());
    QVERIFY(r2.success());
    QCOMPARE(first->ws()->df()->row_count(), 20000);
    QCOMPARE(second->ws()->df()->row_count(), 3);
    QCOMPARE(first->get_unique_values_count(QStringLiteral("b")), 7);
}

#ifdef QVN_DEBUG_CHECKS
void TestEngineLock::gui_thread_never_takes_the_lock() {
    bool refused = false;
    try {
        Engine::instance().run([] {});
    } catch (const SystemError& e) {
        refused = e.text.contains(QLatin1String("GUI thread"));
    }
    QVERIFY(refused);
}
#endif

void TestEngineLock::interactive_road_times_out() {
    Engine::instance().start_in_background(); // any thread, never waits
    in_job([] { Engine::instance().ensure_started(); });
    QVERIFY(Engine::instance().is_started());
    // A job holds the Python lock for a while: the GUI road gives up within its bound.
    // It holds the lock until the test lets it go, so a road that waited for it would never
    // come back on its own; the busy job's 30 s is only a backstop.
    std::atomic<bool> holding = false, release = false;
    QThread* busy = QThread::create([&] {
        // A long C call that keeps the lock, as a big pandas operation can.
        Engine::instance().run([&] {
            holding = true;
            for (int i = 0; i < 3000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    });
    busy->start();
    QTRY_VERIFY_WITH_TIMEOUT(holding, 30000);
    bool timed_out = false;
    try {
        Engine::instance().run_interactive([] {}, {.timeout_ms = 300});
    } catch (const TimeoutError& e) {
        timed_out = e.text == QLatin1String("The data engine is busy, please try again");
    }
    const bool gave_up_while_held = busy->isRunning();
    release = true;
    QVERIFY(timed_out);
    QVERIFY(gave_up_while_held);
    busy->wait();
    delete busy;
    int answer = 0;
    Engine::instance().run_interactive([&] { answer = py::eval("6 * 7").cast<int>(); });
    QCOMPARE(answer, 42);
}

QVN_TEST_CORE_MAIN(TestEngineLock)
#include "test_wsm_engine_lock.moc"
