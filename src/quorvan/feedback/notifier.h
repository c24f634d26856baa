// SPDX-License-Identifier: GPL-3.0-or-later
// The one place through which outcomes reach the user: a success goes to the
// main window's status bar, a failure to the application log and an error box.
// GUI thread only.
#pragma once

#include "alert_box.h"

#include "sdk/core/core_def.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QMainWindow;

namespace log_manager {
class Logger;
}

namespace quorvan {

class QVNThread;
class UncaughtExcHook;
class StatusLine;

// `details` std::nullopt is "none" and is logged as "None"; `log_context` names
// the operation in the log entry.
struct NotifierPopupResultOptions {
    QString msg = {};
    std::optional<QString> details = {};
    QString title = {};
    QString intro_msg = {};
    bool user_error = false;
    bool log_errors = true;
    QString log_context = {};
};

struct NotifierPopupSuccessOptions {
    std::optional<QString> details = {};
    QString title = {};
    QString intro_msg = {};
    bool log_errors = true;
    QString log_context = {};
};

struct NotifierPopupErrorOptions {
    std::optional<QString> details = {};
    QString title = {};
    QString intro_msg = {};
    bool user_error = false;
    bool log_errors = true;
    QString log_context = {};
};

struct NotifierPopupOpResultOptions {
    QString intro_msg = {};
    bool user_error = false;
    bool msg_in_details = false; // with an intro: the intro is the message, the outcome the details
    bool log_errors = true;
    QString log_context = {};
};

struct NotifierShowStatusBarOpResultOptions {
    std::optional<int> timeout_msec = {};
    QString intro_msg = {};
};

struct NotifierNotifyOpResultOptions {
    bool force_popup = false;
    bool force_status_bar = false;
    QString intro_msg = {};
    bool user_error = false;
    bool msg_in_details = false;
    bool log_errors = true;
    // For a job, an absent context becomes "Error in <job class>"; an empty one
    // stays empty.
    std::optional<QString> log_context = {};
};

struct NotifierNotifyOpResultListOptions {
    bool force_popup = false;
    bool force_status_bar = false;
    QString intro_msg = {};
};

class Notifier {
public:
    Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    ~Notifier();

    // Called once by the main window after it has built its status bar.
    void set_main_win(QMainWindow* main_win);

    // Popups; they throw before set_main_win has run.
    void popup_result(bool success, const NotifierPopupResultOptions& options = {});
    void popup_success(const QString& msg, const NotifierPopupSuccessOptions& options = {});
    void popup_error(const QString& msg, const NotifierPopupErrorOptions& options = {});
    void _popup_op_result(const std::optional<quorvancore::OPResult>& op_result,
                          const NotifierPopupOpResultOptions& options = {});

    // Status-bar lines. Without a time-out the line stays for a time that grows
    // with its length. A line to show before set_main_win throws.
    void show_status_bar(const QString& msg, std::optional<int> timeout_msec = std::nullopt);
    void show_status_bar2(const QString& msg, std::optional<int> timeout_msec = std::nullopt);
    void show_status_bar_op_result(const std::optional<quorvancore::OPResult>& op_result,
                                   const NotifierShowStatusBarOpResultOptions& options = {});
    void show_status_bar_warning(const QString& msg,
                                 const std::optional<QString>& details = std::nullopt,
                                 bool log = true);
    // The display time of a status-bar line: a positive time-out as given, else the length
    // rule, capped unless `capped` is false (the tab keeper's own line has no cap).
    static int status_display_msec(const QString& msg, std::optional<int> timeout_msec,
                                   bool capped = true);

    // Rewords known connection failures in place; null in, null out.
    static quorvancore::OPResult* _simplify_known_error_messages(quorvancore::OPResult* op_result);

    // Reports one outcome. The first form rewrites a known failure's details in
    // the caller's object; the second works on a copy and takes none as "nothing
    // to report".
    void notify_op_result(quorvancore::OPResult& op_result,
                          const NotifierNotifyOpResultOptions& options = {});
    void notify_op_result(const std::optional<quorvancore::OPResult>& op_result = std::nullopt,
                          const NotifierNotifyOpResultOptions& options = {});
    // Up to two outcomes are reported one by one; more are merged into one
    // report.
    void notify_op_result_list(
        const std::optional<QList<quorvancore::OPResult>>& op_result_list = std::nullopt,
        const NotifierNotifyOpResultListOptions& options = {});
    // The outcome of a finished job, headed by the job's own text. Never throws.
    void notify_thread_result(const QVNThread* thread,
                              const NotifierNotifyOpResultOptions& options = {});

    log_manager::Logger& logger;
    QPointer<QMainWindow> main_frame;
    std::unique_ptr<AlertBox> alert_box;

private:
    StatusLine& statusbar_() const;
    AlertBox& alert_box_() const;
};

Notifier& notifier_glbl();

// Gives the uncaught-error hook, which lives below this layer, the system's error box.
void install_error_box(UncaughtExcHook& hook);

} // namespace quorvan
