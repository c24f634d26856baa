// SPDX-License-Identifier: GPL-3.0-or-later
// What every test needs, widget-free so that SDK tests link the SDK alone: a fresh HOME for each
// run, the fixture folders, the screenshot folder, reading back the log (log_capture.h) and the
// entry point of a test without widgets.
#pragma once

#include "support/fatal_stacks.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <unistd.h>

// A wait for a state ends as soon as the state holds, so its bound only matters on a busy
// machine, where Qt's own 5 s is too short. A wait that fails goes on three times its bound to
// say how long it would have needed, which at 15 s still fits a test's one-minute timeout.
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 15000)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression)                                                      \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 15000)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 15000)

namespace qvn_test {

// Points HOME at a new private folder for the life of the process.
inline QTemporaryDir& fresh_home() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qvn-test-home-XXXXXX"));
    return dir;
}

inline void prepare_environment() {
    print_stacks_on_fatal_signals();
    QTemporaryDir& home = fresh_home();
    qputenv("HOME", home.path().toLocal8Bit());
    // Its own temporary folder too: runs side by side (other checkouts, other tests) would meet
    // in /tmp under names that hold only a time to the minute.
    const QString tmp = home.path() + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    qputenv("TMPDIR", tmp.toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // WebEngine refuses to start its sandbox as root; only then is it switched off.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// The files this process has mapped (/proc/self/maps), empty when they cannot be read: tests of
// libraries opened on first use look here for them.
inline QByteArray mapped_files() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

// Where a test saves screenshots for a reviewer: <build>/screenshots/.
inline QString screenshot_dir() {
    QString base = qEnvironmentVariable("QVN_TEST_BUILD_DIR");
    if (base.isEmpty())
        base = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    QString dir = base + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// The fixture folder of a test folder: <source>/tests/<area>/data, `area` as "sdk/data".
inline QString data_dir(const QString& area) {
    return qEnvironmentVariable("QVN_TEST_SOURCE_DIR") + QStringLiteral("/tests/") + area +
           QStringLiteral("/data");
}

// Runs `look` from the event loop when a precise timer of `msec`, started now, fires: after
// every timer already running that is due sooner, before any due later (a coarse timer, as a
// QTimer is by default, may fire up to 5% late: leave a wider gap). A check placed so is ordered
// against the timers of the code under test instead of against the clock. False when it has
// not run within `outer_msec`. Without `look` it only waits so, before a check that nothing
// happened.
inline bool look_when_timer_fires(int msec, const std::function<void()>& look = {},
                                  int outer_msec = 60000) {
    QObject context; // a timer still pending when this returns dies with it
    bool ran = false;
    QTimer::singleShot(msec, Qt::PreciseTimer, &context, [&] {
        if (look)
            look();
        ran = true;
    });
    return QTest::qWaitFor([&] { return ran; }, outer_msec);
}

// Holds `lock` on a thread of its own from construction until release() (or a minute, the outer
// bound), so that a call bounded in its wait for the lock is seen to give up while the lock is
// still held, however slow the machine.
template <typename Lock> class HeldLock {
public:
    explicit HeldLock(Lock& lock)
        : holder_([this, &lock] {
              lock.lock();
              std::unique_lock<std::mutex> guard(mutex_);
              held_ = true;
              changed_.notify_all();
              changed_.wait_for(guard, std::chrono::minutes(1), [this] { return released_; });
              lock.unlock();
          }) {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [this] { return held_; });
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    void release() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (holder_.joinable())
            holder_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::thread holder_; // last: starts once the members it uses exist
};

} // namespace qvn_test

// A test of widget-free code: QCoreApplication only.
#define QVN_TEST_CORE_MAIN(TestObject)                                                             \
    int main(int argc, char** argv) {                                                              \
        qvn_test::prepare_environment();                                                           \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
