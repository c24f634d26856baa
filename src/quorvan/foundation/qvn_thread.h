// SPDX-License-Identifier: GPL-3.0-or-later
// The base of every background job: a QThread that does its work in _run on its own thread
// and always ends with an OPResult, which the owner's callback reads through op_result() on
// the GUI thread. Start jobs only through the owner's ThreadManager.
#pragma once

#include "sdk/core/core_def.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <utility>

namespace log_manager {
class Logger;
}
namespace quorvancore {
class CoreConf;
}

namespace quorvan {

class AppPrefs;
class AppStatus;
class QVNThread;

// A job's identity: unique among the job objects that exist at the same time.
using ThreadId = quintptr;
using OnFinished = std::function<void(QVNThread*)>;

class QVNThread : public QThread {
    Q_OBJECT
public:
    // `parent` is the owner whose callback reads the results; it must not be null (throws
    // SystemError "QVNThread parent is none"). The Qt parent is the main window, which owns
    // every job, or none before the main window exists.
    explicit QVNThread(QObject* parent, const QString& success_msg = QString(),
                       const QString& error_msg = QString());
    ~QVNThread() override;

    static log_manager::Logger& logger();
    static AppStatus& app_status();
    static quorvancore::CoreConf& core_conf();
    static AppPrefs& app_prefs();

    ThreadId thread_id() const { return reinterpret_cast<ThreadId>(this); }
    // The job's own class, for log lines. A job class without a meta object of its own (a
    // class template) names itself by overriding this.
    virtual QString class_name() const;
    // The owner's class name as it was at construction, for log lines after it is gone.
    QString handling_parent_class_name() const { return handling_parent_class_name_; }

    // Drops this job's own references to its results, never what another object still uses
    // through them: a job lives until the main window closes, so a finished one must hold
    // nothing large. Called on the GUI thread once the job's end is handled: after the typed
    // callback returns, or instead of a callback that will not run.
    virtual void purge_payload() {}
    // Seconds since construction, or since the run started once it has.
    double second_passed() const;
    QDateTime start_time() const;
    // Written by the job's thread while it runs; read it once the job has finished.
    const quorvancore::OPResult& op_result() const { return op_result_; }
    bool success() const { return op_result_.success(); }

    // Interruption that survives the end of the run (Qt clears its own flag when a thread
    // finishes): set by request_interruption() and by a run that ends while a request stands.
    void request_interruption();
    bool was_interruption_requested() const;

    // The owner whose callback reads the results; null once it is destroyed.
    const QPointer<QObject> handling_parent;
    const QString success_msg;
    const QString error_msg;

    // The coordinator's bookkeeping, read and written by ThreadCoordinator on the GUI thread
    // only; owners and job kinds leave them alone.
    OnFinished final_on_finished;
    bool postponed_to_run_on_finished = false;
    // Set when the job left its Qt parent's tree while running: deleted once its end is handled.
    bool delete_when_handled = false;

protected:
    // The work; runs on the job's own thread. May store a result with set_op_result; a failure
    // becomes a failed result with error_msg.
    virtual void _run();
    void set_op_result(quorvancore::OPResult result) { op_result_ = std::move(result); }
    void run() final;

private:
    void run_guarded();
    QString handling_parent_class_name_;
    quorvancore::OPResult op_result_;
    std::atomic<qint64> start_usecs_; // microseconds since the epoch
    std::atomic<bool> interruption_recorded_{false};
};

} // namespace quorvan
