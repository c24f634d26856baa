// SPDX-License-Identifier: GPL-3.0-or-later
// The one registry of started jobs (ThreadCoordinator), which brings each job's end back to
// the GUI thread and keeps the callbacks at least BREATHING_ROOM_MSEC apart, and the per-owner
// ThreadManager through which owners start jobs and detach their callbacks.
#pragma once

#include "foundation/qvn_thread.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace log_manager {
class Logger;
}

namespace quorvan {

class ThreadCoordinator {
public:
    static constexpr int BREATHING_ROOM_MSEC = 10;
    static log_manager::Logger& logger();

    // Reads the clock in microseconds; only differences and order matter. The default never
    // goes backwards, so the waits stay in milliseconds whatever the wall clock does.
    using Clock = std::function<qint64()>;
    static qint64 steady_now_usec();

    explicit ThreadCoordinator(Clock clock = {});
    ~ThreadCoordinator();
    ThreadCoordinator(const ThreadCoordinator&) = delete;
    ThreadCoordinator& operator=(const ThreadCoordinator&) = delete;

    // Connects the job's end, stores the callback in the job, registers and starts it.
    // Throws TimeoutError when the registry lock is not obtained within 3 s (the job then
    // does not start).
    void start_thread(QVNThread* thread, OnFinished final_on_finished);
    // Clears the callback of each registered job in the list. Throws TimeoutError.
    void disconnect_qvn_threads(const QList<ThreadId>& thread_id_list);
    // At shutdown: interrupt and quit every running job, wait up to 1000 ms for each,
    // terminate what still runs, wait again. Never throws.
    void kill_running_threads();
    // Before `qt_parent` goes away without the shutdown clean-up: its jobs whose end is not
    // handled yet (running, or ended with the callback still queued) leave its object tree, so
    // its destruction does not destroy them mid-run. Each runs to its end, its callback still
    // reaches an owner that is alive, and it is deleted once its end is handled. Never throws.
    void release_running_threads(QObject* qt_parent);

    // The end of a job, on the GUI thread (from the finished connection or a postponement).
    void _on_thread_finished(std::optional<ThreadId> thread_id = std::nullopt);
    int _calculate_breathing_room_msec(qint64 now, qint64 msec_since_last_on_finished);
    QVNThread* _find_thread(ThreadId thread_id);
    void _unregister_thread(ThreadId dying_thread_id);
    void _register_thread(QVNThread* new_thread);
    void _quit_threads();
    void _wait_threads();
    void _terminate_threads();

    // Registered identities in registration order, for tests and log lines.
    QList<ThreadId> registered_ids() const;

    struct Entry {
        ThreadId id = 0;
        QPointer<QVNThread> thread;
        QString class_name;
    };
    QList<Entry> _active_thread_dict; // walked in registration order
    QMutex _active_thread_lock;
    // Microseconds of the coordinator's clock; GUI thread only, no lock.
    qint64 last_thread_finish_time = 0;
    qint64 final_estimated_thread_landing_time = 0;

private:
    // The registered entry, also when its job is destroyed. Throws TimeoutError.
    std::optional<Entry> find_entry(ThreadId thread_id);
    QString registry_listing() const;
    static qint64 msec_between(qint64 from_usec, qint64 to_usec);
    template <class Step>
    void for_each_running(const char* error_text, Step step, bool ending_too = false);

    Clock clock_;
    std::unique_ptr<QObject> context_; // receiving side of connections and timers, GUI thread
};

ThreadCoordinator& thread_coordinator_glbl();

// Every object that starts jobs holds one, created in its constructor; its destruction
// detaches the callbacks of the jobs it started.
class ThreadManager {
public:
    ThreadManager() = default;
    ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // Detaches the callbacks of every job recorded so far. Throws TimeoutError.
    void disconnect();
    // `on_finished` may be empty (no callback). A job started with auto_disconnect false is
    // not recorded, so disconnect() leaves its callback alone. Throws TimeoutError, and
    // ValueError without a job.
    void start_thread(QVNThread* thread, OnFinished on_finished, bool auto_disconnect = true);
    // The usual start: the callback gets the job as its own class and reads its getters. Once
    // the callback has returned (or thrown), the job's purge_payload() runs, so the callback
    // copies whatever it keeps. Otherwise as start_thread: when no callback runs (none given,
    // detached, interrupted) the coordinator purges the job, except when its owner is gone.
    template <class Job>
    void start(Job* job, std::type_identity_t<std::function<void(Job&)>> on_finished,
               bool auto_disconnect = true) {
        static_assert(std::is_base_of_v<QVNThread, Job>, "jobs derive from QVNThread");
        start_thread(job, typed_on_finished<Job>(std::move(on_finished)), auto_disconnect);
    }
    // The same for a job made with make_unique: once started, its Qt parent and the
    // coordinator own it and the returned pointer stays valid until they delete it. When the
    // start throws, the job is deleted here.
    template <class Job>
    Job* start(std::unique_ptr<Job> job,
               std::type_identity_t<std::function<void(Job&)>> on_finished,
               bool auto_disconnect = true) {
        Job* raw = job.get();
        start<Job>(raw, std::move(on_finished), auto_disconnect);
        return job.release();
    }

    QList<ThreadId> _instance_thread_id_history_list;
    bool _destructor_explicitly_called = false;

private:
    template <class Job> static OnFinished typed_on_finished(std::function<void(Job&)> callback) {
        if (!callback)
            return {};
        return [callback = std::move(callback)](QVNThread* thread) {
            // A callback that deleted its own job leaves nothing to purge.
            const QPointer<QVNThread> job(thread);
            try {
                callback(static_cast<Job&>(*thread));
            } catch (...) {
                if (job)
                    job->purge_payload();
                throw;
            }
            if (job)
                job->purge_payload();
        };
    }
};

} // namespace quorvan
