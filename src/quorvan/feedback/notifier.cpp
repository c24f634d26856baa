// SPDX-License-Identifier: GPL-3.0-or-later
#include "notifier.h"

#include "feedback/status_line.h"
#include "foundation/boot_sequence.h"
#include "foundation/error_text.h"
#include "foundation/qvn_thread.h"
#include "platform/log_manager.h"
#include "platform/shared.h"

#include <QMainWindow>
#include <QStatusBar>

#include <cmath>

namespace quorvan {

using quorvancore::OPResult;

namespace {

const QString kWebSocketHandshakeFailure = QStringLiteral("WebSocketBadStatusException");
const QString kConnectionErrorDetails =
    QStringLiteral("Connection error. Please make sure that the Worker is "
                   "available and you are "
                   "online. You can view error details in application logs.");

// Past this many outcomes a merged report stops reading messages and details.
constexpr int kMaxNotify = 20;
// The messages of the first this many outcomes form the merged message; the others go to
// its details.
constexpr int kMergedMessageLines = 3;

QString or_none(const QString& text) {
    return text.isEmpty() ? QStringLiteral("None") : text;
}

QString with_context(const QString& log_context, const QString& text) {
    return log_context.isEmpty() ? text : log_context + QStringLiteral(": ") + text;
}

} // namespace

Notifier::Notifier() : logger(log_manager::get_logger(log_manager::Log::APP)) {}

Notifier::~Notifier() = default;

void Notifier::set_main_win(QMainWindow* main_win) {
    main_frame = main_win;
    alert_box = std::make_unique<AlertBox>(main_frame.data());
}

StatusLine& Notifier::statusbar_() const {
    if (!main_frame)
        throw quorvancore::SystemError(
            QStringLiteral("The status bar cannot be reached before the main window exists"));
    // The main window installs its status bar as its own child.
    const auto bars = main_frame->findChildren<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    for (QStatusBar* bar : bars)
        if (auto* line = dynamic_cast<StatusLine*>(bar))
            return *line;
    throw quorvancore::SystemError(QStringLiteral("The main window has no status bar"));
}

AlertBox& Notifier::alert_box_() const {
    if (!alert_box)
        throw quorvancore::SystemError(
            QStringLiteral("Messages cannot be shown before the main window exists"));
    return *alert_box;
}

// ---------------------------------------------------------------------------------------------
// Popups

void Notifier::popup_result(bool success, const NotifierPopupResultOptions& o) {
    QString final_msg = o.intro_msg;
    if (!o.msg.isEmpty() && o.msg != o.intro_msg) {
        if (!final_msg.isEmpty())
            final_msg += QStringLiteral("\n\n");
        final_msg += o.msg;
    }
    if (success) {
        alert_box_().success(final_msg, {.details = o.details, .title = o.title});
        return;
    }
    // A user's own mistake is logged only when the caller names the operation.
    if (o.log_errors && (!o.user_error || !o.log_context.isEmpty()))
        logger.error(with_context(o.log_context, final_msg),
                     {.detail = o.details.value_or(QStringLiteral("None"))});
    alert_box_().error(final_msg,
                       {.details = o.details, .title = o.title, .user_error = o.user_error});
}

void Notifier::popup_success(const QString& msg, const NotifierPopupSuccessOptions& o) {
    popup_result(true, {.msg = msg,
                        .details = o.details,
                        .title = o.title,
                        .intro_msg = o.intro_msg,
                        .log_errors = o.log_errors,
                        .log_context = o.log_context});
}

void Notifier::popup_error(const QString& msg, const NotifierPopupErrorOptions& o) {
    popup_result(false, {.msg = msg,
                         .details = o.details,
                         .title = o.title,
                         .intro_msg = o.intro_msg,
                         .user_error = o.user_error,
                         .log_errors = o.log_errors,
                         .log_context = o.log_context});
}

void Notifier::_popup_op_result(const std::optional<OPResult>& op_result,
                                const NotifierPopupOpResultOptions& o) {
    if (!op_result ||
        (o.intro_msg.isEmpty() && op_result->msg.isEmpty() && op_result->details.isEmpty())) {
        logger.error(QStringLiteral("_popup_op_result called with empty op_result"));
        return;
    }
    QString msg = op_result->msg;
    std::optional<QString> details;
    if (!op_result->details.isEmpty())
        details = op_result->details;
    QString intro_msg = o.intro_msg;
    if (o.msg_in_details && !o.intro_msg.isEmpty()) {
        msg = o.intro_msg;
        details = outcome_details(*op_result, QStringLiteral("None"));
        intro_msg.clear();
    }
    // The kind of box follows the error flag: an outcome neither a success nor an error gets a
    // success box.
    popup_result(!op_result->error(), {.msg = msg,
                                       .details = details,
                                       .intro_msg = intro_msg,
                                       .user_error = o.user_error,
                                       .log_errors = o.log_errors,
                                       .log_context = o.log_context});
}

// ---------------------------------------------------------------------------------------------
// Status bar

int Notifier::status_display_msec(const QString& msg, std::optional<int> timeout_msec,
                                  bool capped) {
    if (timeout_msec && *timeout_msec > 0)
        return *timeout_msec;
    // Characters, not UTF-16 units: a line of non-Latin letters stays as long as
    // a plain one.
    const auto letters = static_cast<double>(msg.toUcs4().size());
    const double t = std::trunc(shared::AppDef::STATUS_DISPLAY_LETTER_PER_MSEC * letters);
    if (capped && t > shared::AppDef::STATUS_DISPLAY_MAX_TIMEOUT_MSEC)
        return shared::AppDef::STATUS_DISPLAY_MAX_TIMEOUT_MSEC;
    return static_cast<int>(t);
}

void Notifier::show_status_bar(const QString& msg, std::optional<int> timeout_msec) {
    statusbar_().show_line(msg, status_display_msec(msg, timeout_msec));
}

void Notifier::show_status_bar2(const QString& msg, std::optional<int> timeout_msec) {
    statusbar_().show_floating_line(msg, status_display_msec(msg, timeout_msec));
}

void Notifier::show_status_bar_op_result(const std::optional<OPResult>& op_result,
                                         const NotifierShowStatusBarOpResultOptions& o) {
    if (!op_result)
        return;
    QString line;
    if (!o.intro_msg.isEmpty())
        line = op_result->msg.isEmpty() ? o.intro_msg
                                        : o.intro_msg + QStringLiteral(" - ") + op_result->msg;
    else
        line = op_result->msg;
    if (!line.isEmpty())
        show_status_bar(line, o.timeout_msec);
}

void Notifier::show_status_bar_warning(const QString& msg, const std::optional<QString>& details,
                                       bool log) {
    show_status_bar(QStringLiteral("Warning: ") + msg);
    if (log)
        logger.warning(msg + QLatin1Char(' ') + details.value_or(QStringLiteral("None")));
}

OPResult* Notifier::_simplify_known_error_messages(OPResult* op_result) {
    if (!op_result || op_result->details.isEmpty())
        return op_result;
    if (op_result->details.contains(kWebSocketHandshakeFailure))
        op_result->details = kConnectionErrorDetails;
    return op_result;
}

// ---------------------------------------------------------------------------------------------
// Outcome reports

void Notifier::notify_op_result(const std::optional<OPResult>& op_result,
                                const NotifierNotifyOpResultOptions& options) {
    if (!op_result)
        return;
    OPResult copy = *op_result;
    notify_op_result(copy, options);
}

void Notifier::notify_op_result(OPResult& op_result, const NotifierNotifyOpResultOptions& o) {
    const bool user_error = o.user_error || op_result.user_error;
    // Logged before the rewording, so the log keeps the details as the operation
    // gave them.
    if (o.log_errors && !op_result.success())
        logger.error(with_context(o.log_context.value_or(QString()), or_none(op_result.msg)),
                     {.detail = or_none(op_result.details)});
    if (!op_result.success())
        _simplify_known_error_messages(&op_result);

    const bool popup = o.force_popup || (!o.force_status_bar && !op_result.success());
    if (popup)
        _popup_op_result(op_result, {.intro_msg = o.intro_msg,
                                     .user_error = user_error,
                                     .msg_in_details = o.msg_in_details});
    else
        show_status_bar_op_result(op_result, {.intro_msg = o.intro_msg});
}

void Notifier::notify_op_result_list(const std::optional<QList<OPResult>>& op_result_list,
                                     const NotifierNotifyOpResultListOptions& o) {
    if (!op_result_list || op_result_list->isEmpty())
        return;
    const NotifierNotifyOpResultOptions each = {.force_popup = o.force_popup,
                                                .force_status_bar = o.force_status_bar,
                                                .intro_msg = o.intro_msg};

    if (op_result_list->size() <= 2) {
        for (OPResult outcome : *op_result_list)
            notify_op_result(outcome, each);
        return;
    }

    bool has_issue = false;
    int notify_count = 0;
    QString combined_msg, combined_msg_other, combined_details;
    for (const OPResult& outcome : *op_result_list) {
        // Every outcome counts towards failure, also those past the reading limit.
        if (!outcome.success())
            has_issue = true;
        if (notify_count > kMaxNotify)
            continue;
        if (!outcome.msg.isEmpty()) {
            const QString line = QStringLiteral("- ") + outcome.msg + QLatin1Char('\n');
            if (notify_count < kMergedMessageLines)
                combined_msg += line;
            else
                combined_msg_other += line;
        }
        if (!outcome.details.isEmpty())
            combined_details += outcome.details + QLatin1Char('\n');
        ++notify_count;
    }

    // A failure is reported even when no outcome gave a message.
    if (combined_msg.isEmpty() && !has_issue)
        return;
    if (combined_msg.isEmpty())
        combined_msg = QStringLiteral("Some operations failed.");
    OPResult combined({.msg = combined_msg,
                       .details = combined_msg_other + combined_details,
                       .status = has_issue ? QStringLiteral("error") : QStringLiteral("success")});
    notify_op_result(combined, each);
}

void Notifier::notify_thread_result(const QVNThread* thread,
                                    const NotifierNotifyOpResultOptions& o) {
    try {
        if (!thread)
            throw quorvancore::SystemError(QStringLiteral("No job to report"));
        // A copy: rewording a known failure must not change the job's own result.
        OPResult op_result = thread->op_result();
        QString intro_msg = o.intro_msg;
        if (intro_msg.isEmpty()) {
            if (thread->success() && !op_result.msg.isEmpty() && !thread->success_msg.isEmpty() &&
                !op_result.msg.startsWith(thread->success_msg))
                intro_msg = thread->success_msg;
            else if (op_result.error() && !op_result.msg.isEmpty() &&
                     !thread->error_msg.isEmpty() && !op_result.msg.startsWith(thread->error_msg))
                intro_msg = thread->error_msg;
        }
        if (intro_msg.isEmpty() && op_result.msg.isEmpty()) {
            if (thread->success())
                intro_msg = thread->success_msg;
            else if (op_result.error())
                intro_msg = thread->error_msg;
        }
        NotifierNotifyOpResultOptions forwarded = o;
        forwarded.intro_msg = intro_msg;
        if (!forwarded.log_context)
            forwarded.log_context = QStringLiteral("Error in ") + thread->class_name();
        notify_op_result(op_result, forwarded);
    } catch (...) {
        logger.error(QStringLiteral("Could not generate intro_msg"), {.exc_info = true});
    }
}

Notifier& notifier_glbl() {
    static Notifier notifier;
    return notifier;
}

void install_error_box(UncaughtExcHook& hook) {
    hook.set_error_box([](QWidget* parent, const QString& err_msg, const QString& details) {
        AlertBox(parent).error(err_msg, {.details = details});
    });
}

} // namespace quorvan
