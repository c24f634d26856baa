// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/qvn_thread.h"

#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "platform/log_manager.h"
#include "sdk/core/core_conf.h"

#include <QMainWindow>

#include <chrono>
#include <cxxabi.h>

namespace quorvan {

using quorvancore::OPResult;

namespace {

QObject* qt_parent_of_jobs() {
    return app_status_glbl().main_frame_window;
}

// The wall clock in microseconds, the resolution of second_passed.
qint64 now_usecs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

log_manager::Logger& QVNThread::logger() {
    return log_manager::get_logger(log_manager::Log::THREADING);
}
AppStatus& QVNThread::app_status() {
    return app_status_glbl();
}
quorvancore::CoreConf& QVNThread::core_conf() {
    return quorvancore::core_conf_glbl();
}
AppPrefs& QVNThread::app_prefs() {
    return app_prefs_glbl();
}

QVNThread::QVNThread(QObject* parent, const QString& success_msg_, const QString& error_msg_)
    : QThread(qt_parent_of_jobs()), handling_parent(parent), success_msg(success_msg_),
      error_msg(error_msg_), start_usecs_(now_usecs()) {
    // The subclass is not built yet here, so this one line names the base class; the
    // identity ties it to the job's later lines.
    logger().debug(QStringLiteral("Initializing thread: ") + class_name() +
                   QStringLiteral(" id: ") + QString::number(thread_id()));
    if (!parent)
        throw quorvancore::SystemError(QStringLiteral("QVNThread parent is none"));
    const QString owner = QString::fromLatin1(parent->metaObject()->className());
    handling_parent_class_name_ = owner.mid(owner.lastIndexOf(QLatin1Char(':')) + 1);
    QThread::setTerminationEnabled(true);
}

QVNThread::~QVNThread() {
    // Owners release their running jobs (ThreadCoordinator::release_running_threads) instead of
    // destroying them: by now the subclass's members the run may still use are gone. Destroying
    // a running QThread aborts the process, so this last resort still waits for the run.
    if (isRunning()) {
        logger().error(QStringLiteral("Thread destroyed while running: ") +
                       QString::fromLatin1(metaObject()->className()) + QStringLiteral(" id: ") +
                       QString::number(thread_id()));
        request_interruption();
        quit();
        if (!wait(10000)) {
            terminate();
            wait();
        }
    }
}

QString QVNThread::class_name() const {
    const QString full = QString::fromLatin1(metaObject()->className());
    return full.mid(full.lastIndexOf(QLatin1Char(':')) + 1);
}

QDateTime QVNThread::start_time() const {
    return QDateTime::fromMSecsSinceEpoch(start_usecs_.load() / 1000);
}

double QVNThread::second_passed() const {
    return static_cast<double>(now_usecs() - start_usecs_.load()) / 1e6;
}

void QVNThread::request_interruption() {
    interruption_recorded_ = true;
    requestInterruption();
}

bool QVNThread::was_interruption_requested() const {
    return interruption_recorded_ || isInterruptionRequested();
}

void QVNThread::_run() {
    throw quorvancore::NotImplementedError(QStringLiteral("Implement thread run() code here"));
}

void QVNThread::run_guarded() {
    try {
        start_usecs_ = now_usecs();
        logger().debug(QStringLiteral("Starting thread ") + class_name() + QStringLiteral(" id: ") +
                       QString::number(thread_id()));
        _run();
        logger().debug(QStringLiteral("Finished thread ") + class_name() + QStringLiteral(" id: ") +
                       QString::number(thread_id()));
    } catch (abi::__forced_unwind&) {
        throw; // terminate() cancels the thread by unwinding it; that must go through
    } catch (...) {
        op_result_ = OPResult(OPResult::Init{.msg = error_msg, .exc_info = true});
        logger().error(error_msg, {.exc_info = true});
        return;
    }
    if (op_result_.status() == QLatin1String("unknown"))
        op_result_ = OPResult(OPResult::Init{.success = true, .msg = success_msg});
}

void QVNThread::run() {
    try {
        run_guarded();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Only the building of the result can get here; nothing may leave a thread body.
        qt_exception_hook().report(std::current_exception(), QString());
    }
    if (isInterruptionRequested())
        interruption_recorded_ = true;
}

} // namespace quorvan
