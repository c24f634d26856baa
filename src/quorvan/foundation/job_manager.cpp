// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/job_manager.h"

#include "platform/log_manager.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/util.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace quorvan {

using quorvancore::TimedLocker;

// Runs jobs on their own threads and delivers their finish callbacks on the GUI thread, spaced out
// so that several ending together do not block it. ThreadManager notes the ids of its jobs and
// hands them to one process-wide ThreadCoordinator, which registers and starts each. A job's
// finished signal leads to _on_thread_finished, which either books a later slot on a timer and is
// called again, or runs the callback and drops the registry entry. Jobs are passed around by id
// and looked up again, since the object may be destroyed at any point in between.
log_manager::Logger& ThreadCoordinator::logger() {
    return log_manager::get_logger(log_manager::Log::THREADING);
}

// The steady clock does not jump when the system time is changed, so the gaps measured between
// callbacks stay true. Its epoch is arbitrary: only differences between two readings mean
// anything.
qint64 ThreadCoordinator::steady_now_usec() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An empty `clock` falls back to the steady clock. A supplied one must count microseconds too,
// because msec_between divides differences by 1000.
ThreadCoordinator::ThreadCoordinator(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&ThreadCoordinator::steady_now_usec)),
      context_(std::make_unique<QObject>()) {
    logger().debug(QStringLiteral("Initializing ThreadCoordinator"));
    // Both times start at the moment of construction, so a job ending within the first
    // BREATHING_ROOM_MSEC is postponed as if a callback had just run.
    last_thread_finish_time = clock_();
    final_estimated_thread_landing_time = last_thread_finish_time;
    // Finish handlers and timers run on the GUI thread, whoever creates the coordinator.
    if (QCoreApplication* app = QCoreApplication::instance();
        app && context_->thread() != app->thread())
        context_->moveToThread(app->thread());
}

ThreadCoordinator::~ThreadCoordinator() = default;

ThreadCoordinator& thread_coordinator_glbl() {
    // Never destroyed: jobs may still end while static objects go away at exit.
    static ThreadCoordinator* coordinator = new ThreadCoordinator;
    return *coordinator;
}

qint64 ThreadCoordinator::msec_between(qint64 from_usec, qint64 to_usec) {
    // Whole milliseconds, truncated toward zero (3.7 gives 3, -0.5 gives 0).
    return (to_usec - from_usec) / 1000;
}

// Ids 7 and 9 give "[7, 9]", an empty registry "[]". It takes no lock itself: the register and
// unregister routines call it while holding _active_thread_lock.
QString ThreadCoordinator::registry_listing() const {
    QStringList ids;
    for (const Entry& e : _active_thread_dict)
        ids << QString::number(e.id);
    return QLatin1Char('[') + ids.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QList<ThreadId> ThreadCoordinator::registered_ids() const {
    QList<ThreadId> ids;
    for (const Entry& e : _active_thread_dict)
        ids << e.id;
    return ids;
}

// ---------------------------------------------------------------------------------------------
// Registry

void ThreadCoordinator::_register_thread(QVNThread* new_thread) {
    TimedLocker lock(_active_thread_lock);
    try {
        const ThreadId id = new_thread->thread_id();
        logger().debug(QStringLiteral("Starting thread: ") + new_thread->class_name() +
                       QStringLiteral(" id: ") + QString::number(id) +
                       QStringLiteral("\nCurrent threads: ") + registry_listing());
        // The class name is stored beside the guarded pointer so that log messages can still name
        // a job whose object is gone.
        Entry entry{id, new_thread, new_thread->class_name()};
        for (Entry& e : _active_thread_dict) {
            // Keeps at most one entry per id. An id can come round again while the entry of a
            // destroyed job is still listed, and the newer job then takes over that slot.
            if (e.id == id) {
                e = entry;
                return;
            }
        }
        _active_thread_dict.append(entry);
    } catch (...) {
        // The failure stops here, so start_thread still starts the job; with no entry, its end is
        // later logged as not located and its callback does not run.
        logger().error(QStringLiteral("Could not register thread"), {.exc_info = true});
    }
}

// Returns a copy, so the caller can go on using the entry after the lock is released and the
// registry has changed.
std::optional<ThreadCoordinator::Entry> ThreadCoordinator::find_entry(ThreadId thread_id) {
    TimedLocker lock(_active_thread_lock);
    try {
        for (const Entry& e : _active_thread_dict)
            if (e.id == thread_id)
                return e;
    } catch (...) {
        logger().error(QStringLiteral("Could not de-register thread id: ") +
                           QString::number(thread_id),
                       {.exc_info = true});
    }
    return std::nullopt;
}

// Null means either that no entry has this id or that the entry's job has been destroyed.
QVNThread* ThreadCoordinator::_find_thread(ThreadId thread_id) {
    const std::optional<Entry> entry = find_entry(thread_id);
    return entry ? entry->thread.data() : nullptr;
}

void ThreadCoordinator::_unregister_thread(ThreadId dying_thread_id) {
    TimedLocker lock(_active_thread_lock);
    try {
        logger().debug(QStringLiteral("Unregistering thread id: ") +
                       QString::number(dying_thread_id) + QStringLiteral("\nCurrent threads: ") +
                       registry_listing());
        for (qsizetype i = 0; i < _active_thread_dict.size(); ++i) {
            const Entry& e = _active_thread_dict[i];
            if (e.id != dying_thread_id)
                continue;
            // A running job keeps its entry, since the shutdown steps and the handling of its end
            // find it through the registry.
            if (e.thread && e.thread->isRunning()) {
                logger().error(
                    QStringLiteral("Trying to unregister thread while it is still running ") +
                    e.class_name + QStringLiteral(". id: ") + QString::number(dying_thread_id));
                return;
            }
            _active_thread_dict.removeAt(i);
            return;
        }
    } catch (...) {
        logger().error(QStringLiteral("Could not de-register thread"), {.exc_info = true});
    }
}

// The order matters: the connection, the callback and the registry entry must all be in place
// before start(), because a short job can finish at once. The lambda holds the id rather than the
// pointer, so a queued finish remains harmless after the job is destroyed.
void ThreadCoordinator::start_thread(QVNThread* thread, OnFinished final_on_finished) {
    const ThreadId id = thread->thread_id();
    QObject::connect(thread, &QThread::finished, context_.get(),
                     [this, id] { _on_thread_finished(id); });
    thread->final_on_finished = std::move(final_on_finished);
    _register_thread(thread);
    thread->start();
}

// Only clears callbacks; the jobs run on. When one ends, _on_thread_finished finds no callback,
// purges its payload and unregisters it as usual.
void ThreadCoordinator::disconnect_qvn_threads(const QList<ThreadId>& thread_id_list) {
    TimedLocker lock(_active_thread_lock);
    try {
        for (const Entry& e : _active_thread_dict) {
            if (!thread_id_list.contains(e.id))
                continue;
            logger().debug(QStringLiteral("Disconnecting thread on_finished event ") +
                           e.class_name + QStringLiteral(" id: ") + QString::number(e.id));
            if (e.thread) // a job already destroyed has no callback left to clear
                e.thread->final_on_finished = nullptr;
        }
    } catch (...) {
        logger().error(QStringLiteral("Could not disconnect thread"), {.exc_info = true});
    }
}

// ---------------------------------------------------------------------------------------------
// Shutdown

template <class Step>
void ThreadCoordinator::for_each_running(const char* error_text, Step step, bool ending_too) {
    // No lock: the registry only changes on the GUI thread, where this runs.
    const QList<Entry> entries = _active_thread_dict;
    // Each entry has its own try block, so one failing job is logged and the rest are still
    // reached. A destroyed job is turned into such a failure by the throw below.
    for (const Entry& e : entries) {
        try {
            if (!e.thread)
                throw quorvancore::SystemError(QStringLiteral("Job object no longer exists: ") +
                                               e.class_name + QStringLiteral(" id: ") +
                                               QString::number(e.id));
            if (ending_too || e.thread->isRunning())
                step(e.thread.data());
        } catch (...) {
            logger().error(QString::fromLatin1(error_text), {.exc_info = true});
        }
    }
}

// quit() acts only on a thread's event loop, so a job without one depends on the interruption
// request to end early.
void ThreadCoordinator::_quit_threads() {
    for_each_running("Could not quit() thread", [](QVNThread* t) {
        t->request_interruption();
        t->quit();
    });
}

// The limit of 1000 ms holds per job and the waits follow one another: three jobs that do not end
// hold up the caller for about 3 seconds per pass.
void ThreadCoordinator::_wait_threads() {
    // Every job, not only those isRunning() names: it is false already while a thread still
    // runs its finished() handlers, and wait() returns at once for one that has ended.
    for_each_running(
        "Could not wait() thread", [](QVNThread* t) { t->wait(1000); }, true);
}

// terminate() can stop a thread at any point, without unwinding its stack or releasing its locks,
// so it comes only after the request to quit and a wait.
void ThreadCoordinator::_terminate_threads() {
    for_each_running("Could not terminate() thread", [](QVNThread* t) { t->terminate(); });
}

// Asks first, waits, then forces what is still running. The second wait is needed because
// terminate() may return before the thread has really stopped.
void ThreadCoordinator::kill_running_threads() {
    logger().debug(QStringLiteral("Killing active threads"));
    try {
        _quit_threads();
        _wait_threads();
        _terminate_threads();
        _wait_threads();
    } catch (...) {
        logger().error(QStringLiteral("kill_running_threads had errors"), {.exc_info = true});
    }
}

// Call this before `qt_parent` is destroyed: its child jobs would be deleted with it, and Qt
// aborts the program when a running QThread is destroyed. Jobs whose end is already handled remain
// children and go with the parent.
void ThreadCoordinator::release_running_threads(QObject* qt_parent) {
    if (!qt_parent)
        return;
    try {
        for (QVNThread* t : qt_parent->findChildren<QVNThread*>(Qt::FindDirectChildrenOnly)) {
            // Registered means its end is not handled yet: running, or ended with the callback
            // still queued.
            if (!t->isRunning() && _find_thread(t->thread_id()) != t)
                continue;
            logger().debug(QStringLiteral("Releasing unfinished thread ") + t->class_name() +
                           QStringLiteral(" id: ") + QString::number(t->thread_id()));
            // With no parent left to delete the job, the flag hands that duty to
            // _on_thread_finished. The callback still depends on handling_parent, which is checked
            // separately there.
            t->setParent(nullptr);
            t->delete_when_handled = true;
        }
    } catch (...) {
        logger().error(QStringLiteral("Could not release running threads"), {.exc_info = true});
    }
}

// ---------------------------------------------------------------------------------------------
// The end of a job, on the GUI thread

int ThreadCoordinator::_calculate_breathing_room_msec(qint64 now,
                                                      qint64 msec_since_last_on_finished) {
    // If the spacing were 100 ms and the last callback ended 30 ms ago with nothing booked, the
    // wait is 70 ms. A second job ending 10 ms later finds 60 ms left until that slot and waits
    // 160 ms, landing 100 ms after the first.
    qint64 wait_msec = 0;
    if (final_estimated_thread_landing_time < now) {
        wait_msec = BREATHING_ROOM_MSEC - msec_since_last_on_finished;
    } else {
        const qint64 msec_till_end_of_queue =
            msec_between(now, final_estimated_thread_landing_time);
        wait_msec = msec_till_end_of_queue + BREATHING_ROOM_MSEC;
    }
    // Not reached through the caller's own condition: with no slot ahead, it calls only when less
    // than BREATHING_ROOM_MSEC has passed.
    if (wait_msec < 0) {
        logger().error(QStringLiteral("Thread wait_msec is calculated wrong: ") +
                       QString::number(wait_msec) + QStringLiteral(". Will reset to 0"));
        wait_msec = 0;
    }
    // Books the slot, in microseconds like the clock, so that the next job to end queues up behind
    // this one.
    final_estimated_thread_landing_time = now + wait_msec * 1000;
    return static_cast<int>(wait_msec);
}

// Runs once for a job that ends in a quiet period and twice for a postponed one: the first call
// sets the timer and returns, the second skips the spacing phase because of the flag.
void ThreadCoordinator::_on_thread_finished(std::optional<ThreadId> thread_id) {
    const QString id_text = thread_id ? QString::number(*thread_id) : QStringLiteral("None");
    logger().debug(QStringLiteral("Thread finished id: ") + id_text +
                   QStringLiteral(". Current threads list: ") + registry_listing());
    if (!thread_id || *thread_id == 0) {
        logger().error(QStringLiteral("thread_id ") + id_text +
                       QStringLiteral(" cannot be located in _on_thread_finished()"));
        return;
    }
    const ThreadId tid = *thread_id;
    // The entry stays when its job is destroyed before its end is handled: the callback phase
    // tells that job's end as such.
    const std::optional<Entry> finished = find_entry(tid);
    if (!finished) {
        logger().error(QStringLiteral("Thread finished but could not be located. ") + id_text);
        return;
    }
    // The callback phase must not touch a deleted job.
    const QPointer<QVNThread> job = finished->thread;
    const QString job_class = finished->class_name;
    // The identity of a job destroyed before its end was handled may already be a newer job's.
    if (job && job->isRunning()) {
        logger().debug(QStringLiteral("Thread id ") + id_text +
                       QStringLiteral(" belongs to a running job; not its end"));
        return;
    }

    // Spacing phase; a destroyed job has no flag to read and goes on at once.
    try {
        if (job && !job->postponed_to_run_on_finished) {
            const qint64 now = clock_();
            const qint64 msec_since_last_on_finished = msec_between(last_thread_finish_time, now);
            // Either reason is enough to wait: a callback ended too recently, or another job has a
            // slot still ahead. Otherwise the callback runs within this same call.
            if (msec_since_last_on_finished < BREATHING_ROOM_MSEC ||
                final_estimated_thread_landing_time > now) {
                const int wait_msec =
                    _calculate_breathing_room_msec(now, msec_since_last_on_finished);
                logger().debug(QStringLiteral("Main thread breathing room: will wait ") +
                               QString::number(wait_msec) +
                               QStringLiteral(" msec to execute on_finished code for ") + id_text);
                // Without the flag the timed call could be postponed again. The entry stays
                // registered during the wait, which is how release_running_threads recognises a
                // stopped job whose callback is pending.
                job->postponed_to_run_on_finished = true;
                QTimer::singleShot(wait_msec, context_.get(),
                                   [this, t_id = tid] { _on_thread_finished(t_id); });
                return;
            }
        }
    } catch (...) {
        // A failure in spacing costs only the delay: control falls through to the callback phase.
        logger().error(QStringLiteral("Could not give thread ") + id_text +
                           QStringLiteral(" breathing room. Will continue running immediately"),
                       {.exc_info = true});
    }

    // Callback phase.
    try {
        bool job_alive = false;
        try {
            job_alive = !job.isNull();
            if (!job_alive)
                logger().debug(QStringLiteral("Underlying c/c++ instance of ") + job_class +
                               QStringLiteral(" is deleted. id: ") + id_text);
        } catch (...) {
            job_alive = false;
            logger().error(QStringLiteral("Could not check for deleted c/c++ object"),
                           {.exc_info = true});
        }
        if (job_alive) {
            // A job that was interrupted, or whose callback was cleared by disconnect_qvn_threads,
            // ends without a callback.
            if (!job->final_on_finished || job->was_interruption_requested()) {
                job->purge_payload();
            } else {
                bool owner_alive = false;
                try {
                    owner_alive = !job->handling_parent.isNull();
                    if (!owner_alive)
                        logger().debug(QStringLiteral("Underlying c/c++ instance of ") +
                                       job->handling_parent_class_name() +
                                       QStringLiteral(" is deleted before thread ") + job_class +
                                       QStringLiteral(" with id: ") + id_text +
                                       QStringLiteral(" is finished"));
                } catch (...) {
                    owner_alive = false;
                    logger().error(QStringLiteral("Could not check for deleted c/c++ object"),
                                   {.exc_info = true});
                }
                if (owner_alive) {
                    // A copy: the callback may clear or replace the job's own.
                    const OnFinished callback = job->final_on_finished;
                    callback(job.data());
                }
            }
        }
    } catch (...) {
        // A throwing callback must not skip the steps below, or the entry would stay registered
        // and a released job would not be deleted.
        logger().error(QStringLiteral("Could not run thread on finish code"), {.exc_info = true});
    }

    // Read after the callback, so the gap counts from its end: a callback taking 300 ms does not
    // use up the breathing room of the next.
    last_thread_finish_time = clock_();
    _unregister_thread(tid);
    // A handled job stays in its owner's tree: what its callback captured (a whole frame, say)
    // must not stay with it.
    if (job)
        job->final_on_finished = nullptr;
    // Only jobs let go by release_running_threads carry this flag here; others are left to their
    // owner. `job` is tested again because the callback may have destroyed it.
    if (job && job->delete_when_handled && !job->isRunning())
        job->deleteLater();
}

// ---------------------------------------------------------------------------------------------
// ThreadManager

void ThreadManager::start_thread(QVNThread* thread, OnFinished on_finished, bool auto_disconnect) {
    // Refused before anything is recorded, so a null job leaves the id history unchanged.
    if (!thread)
        throw quorvancore::ValueError(QStringLiteral("No job to start"));
    // Without `auto_disconnect` the id is not remembered, and the callback stays in force after
    // this manager is gone, as long as the job's handling_parent lives.
    if (auto_disconnect)
        _instance_thread_id_history_list.append(thread->thread_id());
    thread_coordinator_glbl().start_thread(thread, std::move(on_finished));
}

// Detaches the remembered jobs' callbacks without stopping the jobs. The flag is set first, so the
// destructor does not repeat the work even if the call below throws.
void ThreadManager::disconnect() {
    _destructor_explicitly_called = true;
    thread_coordinator_glbl().disconnect_qvn_threads(_instance_thread_id_history_list);
}

ThreadManager::~ThreadManager() {
    if (_destructor_explicitly_called)
        return;
    // An exception leaving a destructor would end the program, so it is swallowed here.
    try {
        disconnect();
    } catch (...) {
    }
}

} // namespace quorvan
