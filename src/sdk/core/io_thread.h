// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

namespace quorvancore {

// A thread with an event loop that owns network objects: they are made, used and deleted on
// it. It stops when the application object goes, its objects deleted there first; from then
// on run() refuses work, so callers still busy at exit (detached threads, static destructors)
// fail cleanly instead of touching freed objects.
class IoThread {
public:
    // Made once and never destroyed; `name` names the thread.
    static IoThread* create(const QString& name);

    // Null when made after the application object had gone.
    QThread* thread() const { return thread_; }

    // Queues `work(context)` on the thread (the context is the parent for its objects); false
    // once the thread has stopped.
    template <typename F> bool run(F work) {
        QMutexLocker lock(&mutex_);
        if (!context_)
            return false;
        QMetaObject::invokeMethod(
            context_, [work = std::move(work), ctx = context_]() mutable { work(ctx); });
        return true;
    }

private:
    explicit IoThread(const QString& name);
    void stop();
    static void stop_all();

    QMutex mutex_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
};

} // namespace quorvancore
