// SPDX-License-Identifier: GPL-3.0-or-later
// The base of every background job: a QThread that does its work in _run on its own thread
// and always ends with an OPResult in op_result, which the owner's callback reads on the GUI
// thread. Start jobs only through the owner's ThreadManager.
#pragma once

#include "sdk/core/core_def.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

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
    QString class_name() const;
    // The owner's class name as it was at construction, for log lines after it is gone.
    QString handling_parent_class_name() const { return handling_parent_class_name_; }

    // Drops large results that no callback will read. Called on the GUI thread.
    virtual void purge_payload() {}
    // Seconds since construction, or since the run started once it has.
    double second_passed() const;
    QDateTime start_time() const;
    bool success() const { return op_result.success(); }

    // Interruption that survives the end of the run (Qt clears its own flag when a thread
    // finishes): set by request_interruption() and by a run that ends while a request stands.
    void request_interruption();
    bool was_interruption_requested() const;

    QPointer<QObject> handling_parent;
    QString success_msg;
    QString error_msg;
    quorvancore::OPResult op_result;
    // Read and written by the coordinator on the GUI thread only.
    OnFinished final_on_finished;
    bool postponed_to_run_on_finished = false;
    // Set when the job left its Qt parent's tree while running: deleted once its end is handled.
    bool delete_when_handled = false;

protected:
    // The work; runs on the job's own thread. May store op_result; a failure becomes a failed
    // result with error_msg.
    virtual void _run();
    void run() final;

private:
    void run_guarded();
    QString handling_parent_class_name_;
    std::atomic<qint64> start_msecs_;
    std::atomic<bool> interruption_recorded_{false};
};

} // namespace quorvan
