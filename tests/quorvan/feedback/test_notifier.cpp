// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/qvn_test_gui.h"

#include "feedback/notifier.h"
#include "foundation/qvn_thread.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_statusbar.h"

#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>

#include <functional>

using quorvan::Notifier;
using quorvan::NotifierNotifyOpResultOptions;
using quorvan::QVNStatusBar;
using quorvancore::OPResult;
using qvn_test::ModalCloser;

namespace {

// The notifier puts this in place of details that contain WebSocketBadStatusException. The tests
// compare it whole, so it must match the notifier's wording letter by letter.
const QString kConnectionText =
    QStringLiteral("Connection error. Please make sure that the Worker is available and you are "
                   "online. You can view error details in application logs.");

// A main window as the notifier sees it: a window with the system's status bar.
struct Frame {
    // The status bar is installed before the notifier is given the window, and the spy is attached
    // last, so that status_lines() holds nothing from the setup itself.
    Frame() {
        win.resize(800, 500);
        bar = new QVNStatusBar(&win);
        win.setStatusBar(bar);
        win.show();
        notifier.set_main_win(&win);
        spy = std::make_unique<QSignalSpy>(bar, &QStatusBar::messageChanged);
    }
    // Non-empty status-bar messages, in the order shown.
    QStringList status_lines() const {
        QStringList lines;
        for (const QList<QVariant>& args : *spy) {
            // QStatusBar also emits messageChanged with an empty text when a message is cleared or
            // times out. Those are left out, since they are not lines anyone was shown.
            if (!args.at(0).toString().isEmpty())
                lines << args.at(0).toString();
        }
        return lines;
    }
    // Members are destroyed in reverse order, so the spy and the notifier go before the window
    // they refer to. The bar is a plain pointer because the window owns it.
    QMainWindow win;
    QVNStatusBar* bar = nullptr;
    Notifier notifier;
    std::unique_ptr<QSignalSpy> spy;
};

// This job is not started; its result is set directly. The class name is part of what is tested,
// since the log entries begin with "Error in ExportJob: ", so renaming it means changing those
// rows.
class ExportJob : public quorvan::QVNThread {
    Q_OBJECT
public:
    using QVNThread::QVNThread;
    using QVNThread::set_op_result; // the test plays the job's run
};

// One row of the routing table: an outcome (alone or carried by a job), how it is reported,
// and what the user and the log get.
struct RouteCase {
    // Each member has a default, so a row names just what matters to it. Designated initialisers
    // must follow the order of declaration, so moving a member breaks the rows that use it.
    bool job = false;
    QString status = {};
    // The flag carried by the outcome itself. options.user_error is the caller's way to say the
    // same, and the table has a row for each.
    bool result_user_error = false;
    QString msg = {};
    QString details = {};
    // The job's own texts for its two endings. routing() reads them only for rows with job set.
    QString success_msg = {};
    QString error_msg = {};
    NotifierNotifyOpResultOptions options = {};
    QString shown = {}; // "status", "Success", "Error" (the box's title) or "" for nothing
    QString text = {};
    QString box_details = {};
    // The complete list of ERROR entries in the order written, each a message, a line break and
    // the details, with "None" for empty details. A row that leaves it out asserts that nothing
    // was logged.
    QStringList logs = {};
};

// A job whose run fails as a row of the table asks, on its own thread.
class FailingJob : public quorvan::QVNThread {
    Q_OBJECT
public:
    // The success text "Done" is a filler, since each row of the table ends in a failure. The body
    // is moved in because the thread runs it later.
    FailingJob(QObject* parent, const QString& error_msg, std::function<void(FailingJob&)> body)
        : QVNThread(parent, QStringLiteral("Done"), error_msg), body_(std::move(body)) {}
    // Waits here and not in the base class, because body_ is destroyed as soon as this destructor
    // ends and the thread may still be running it.
    ~FailingJob() override { wait(); }
    using QVNThread::set_op_result;

protected:
    // Exceptions thrown by the body leave this function on purpose: the tests check what the
    // thread class makes of them.
    void _run() override { body_(*this); }

private:
    std::function<void(FailingJob&)> body_;
};

// One failure of a job's run: the box says the job's own text, the details keep the failure.
struct FailureCase {
    QString error_msg = {};
    std::function<void(FailingJob&)> run = {};
    QString text = {};       // the box's message after its heading
    QString in_details = {}; // the failure's own "<Type>: <text>" line, kept for the details
};

} // namespace

// Lets rows carry these structs through addColumn and QFETCH. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(RouteCase)
Q_DECLARE_METATYPE(FailureCase)

class TestNotifier : public QObject {
    Q_OBJECT
private slots:
    void routing_data();
    void routing();
    void popup_texts_and_logging_data();
    void popup_texts_and_logging();
    void empty_outcome_opens_nothing();
    void status_display_time_data();
    void status_display_time();
    void status_bar_lines_data();
    void status_bar_lines();
    void floating_status_line();
    void status_bar_warning_data();
    void status_bar_warning();
    void known_error_rewording_data();
    void known_error_rewording();
    void known_error_rewritten_in_callers_outcome();
    void outcome_lists_data();
    void outcome_lists();
    void before_main_window();
    void job_report_failure_is_contained();
    void failed_job_box_and_its_details_data();
    void failed_job_box_and_its_details();
};

void TestNotifier::routing_data() {
    QTest::addColumn<RouteCase>("c");
    const QString trace = QStringLiteral("Traceback (most recent call last):\n  save()");
    // The exception's name on the last line is what triggers the rewording; the rest is an
    // ordinary trace.
    const QString ws_trace = QStringLiteral(
        "Traceback:\n  connect()\nWebSocketBadStatusException: Handshake status 502");
    // The heading an error box puts before its text. A user error is shown without it, and so are
    // status-bar lines.
    const QString err = QStringLiteral("An error occurred:\n\n");
    using O = NotifierNotifyOpResultOptions;

    QTest::newRow("success: status bar")
        << RouteCase{.status = "success", .msg = "Saved", .shown = "status", .text = "Saved"};
    QTest::newRow("success forced to the status bar")
        << RouteCase{.status = "success",
                     .msg = "Saved",
                     .options = O{.force_status_bar = true},
                     .shown = "status",
                     .text = "Saved"};
    QTest::newRow("success forced to a popup: success box, nothing logged")
        << RouteCase{.status = "success",
                     .msg = "Saved",
                     .options = O{.force_popup = true},
                     .shown = "Success",
                     .text = "Saved"};
    QTest::newRow("both forces: popup")
        << RouteCase{.status = "success",
                     .msg = "Saved",
                     .options = O{.force_popup = true, .force_status_bar = true},
                     .shown = "Success",
                     .text = "Saved"};
    // The status bar joins intro and message with " - "; a box separates them with a blank line.
    QTest::newRow("success with intro") << RouteCase{.status = "success",
                                                     .msg = "3 rows",
                                                     .options = O{.intro_msg = "Exported"},
                                                     .shown = "status",
                                                     .text = "Exported - 3 rows"};
    QTest::newRow("success without any text shows nothing")
        << RouteCase{.status = "success", .shown = ""};
    QTest::newRow("warning outcome counts as success") << RouteCase{.status = "warning",
                                                                    .msg = "Saved with warnings",
                                                                    .shown = "status",
                                                                    .text = "Saved with warnings"};
    // Two equal entries are right here: the report writes the outcome, then the box writes what it
    // shows. They part as soon as an intro, a context or a rewording is involved.
    QTest::newRow("failure: error box, logged by the report and by the box")
        << RouteCase{.status = "error",
                     .msg = "Disk full",
                     .details = trace,
                     .shown = "Error",
                     .text = err + "Disk full",
                     .box_details = trace,
                     .logs = {"Disk full\n" + trace, "Disk full\n" + trace}};
    // With no box there is no second entry. The details do not fit on the bar and go to the log
    // alone.
    QTest::newRow("failure forced to the status bar: logged once")
        << RouteCase{.status = "error",
                     .msg = "Disk full",
                     .details = trace,
                     .options = O{.force_status_bar = true},
                     .shown = "status",
                     .text = "Disk full",
                     .logs = {"Disk full\n" + trace}};
    // The context prefixes the report's entry and the intro heads the box's one: "Saving: Disk
    // full" comes first, then "Could not save", a blank line and "Disk full". Both end in "None"
    // for the empty details.
    QTest::newRow("failure with context and intro")
        << RouteCase{.status = "error",
                     .msg = "Disk full",
                     .options = O{.intro_msg = "Could not save", .log_context = "Saving"},
                     .shown = "Error",
                     .text = err + "Could not save\n\nDisk full",
                     .logs = {"Saving: Disk full\nNone", "Could not save\n\nDisk full\nNone"}};
    // The box keeps just the intro, and its details become the message, a line break and the
    // outcome's own details. Those are empty here, which gives "Disk full\nNone".
    QTest::newRow("message moved into details")
        << RouteCase{.status = "error",
                     .msg = "Disk full",
                     .options = O{.intro_msg = "Could not save", .msg_in_details = true},
                     .shown = "Error",
                     .text = err + "Could not save",
                     .box_details = "Disk full\nNone",
                     .logs = {"Disk full\nNone", "Could not save\nDisk full\nNone"}};
    QTest::newRow("outcome's user error: no prefix, popup does not log")
        << RouteCase{.status = "error",
                     .result_user_error = true,
                     .msg = "Pick a column",
                     .shown = "Error",
                     .text = "Pick a column",
                     .logs = {"Pick a column\nNone"}};
    QTest::newRow("caller's user error") << RouteCase{.status = "error",
                                                      .msg = "Pick a column",
                                                      .options = O{.user_error = true},
                                                      .shown = "Error",
                                                      .text = "Pick a column",
                                                      .logs = {"Pick a column\nNone"}};
    // The option silences the report's entry but is not handed on to the box, so one of the usual
    // two entries remains.
    QTest::newRow("log_errors off still logs from the popup")
        << RouteCase{.status = "error",
                     .msg = "Disk full",
                     .options = O{.log_errors = false},
                     .shown = "Error",
                     .text = err + "Disk full",
                     .logs = {"Disk full\nNone"}};
    // Neither a success nor an error: logged as not successful, boxed by its error flag.
    QTest::newRow("unsettled outcome gets a success box") << RouteCase{.status = "unknown",
                                                                       .msg = "Stopped",
                                                                       .shown = "Success",
                                                                       .text = "Stopped",
                                                                       .logs = {"Stopped\nNone"}};
    // The report logs before the details are replaced, so the first entry keeps the original trace
    // for whoever looks into it. The box and its entry have the reworded text.
    QTest::newRow("handshake failure reworded, logged as given first")
        << RouteCase{.status = "error",
                     .msg = "Could not reach the Worker",
                     .details = ws_trace,
                     .shown = "Error",
                     .text = err + "Could not reach the Worker",
                     .box_details = kConnectionText,
                     .logs = {"Could not reach the Worker\n" + ws_trace,
                              "Could not reach the Worker\n" + kConnectionText}};
    // Same outcome, carried by a job. The rewording must not reach the job's stored result, which
    // routing() compares afterwards.
    QTest::newRow("job: handshake failure reworded, the job's own result kept")
        << RouteCase{.job = true,
                     .status = "error",
                     .msg = "Could not reach the Worker",
                     .details = ws_trace,
                     .shown = "Error",
                     .text = err + "Could not reach the Worker",
                     .box_details = kConnectionText,
                     .logs = {"Error in ExportJob: Could not reach the Worker\n" + ws_trace,
                              "Could not reach the Worker\n" + kConnectionText}};
    // The report logs "None" for both the message and the details. The popup then has nothing to
    // show, so it logs that and opens no box.
    QTest::newRow("empty failure: logged, no box")
        << RouteCase{.status = "error",
                     .shown = "",
                     .logs = {"None\nNone", "_popup_op_result called with empty op_result"}};

    // For a job the success text takes the place of an intro, joined in the same way.
    QTest::newRow("job: success text heads the message")
        << RouteCase{.job = true,
                     .status = "success",
                     .msg = "3 rows",
                     .success_msg = "Export finished",
                     .shown = "status",
                     .text = "Export finished - 3 rows"};
    // The text is not put in front a second time when the message already starts with it.
    QTest::newRow("job: message already begins with the success text")
        << RouteCase{.job = true,
                     .status = "success",
                     .msg = "Export finished: 3 rows",
                     .success_msg = "Export finished",
                     .shown = "status",
                     .text = "Export finished: 3 rows"};
    QTest::newRow("job: empty message gives the success text alone")
        << RouteCase{.job = true,
                     .status = "success",
                     .success_msg = "Export finished",
                     .shown = "status",
                     .text = "Export finished"};
    QTest::newRow("job: failure headed by the error text, logged under the job's name")
        << RouteCase{.job = true,
                     .status = "error",
                     .msg = "Disk full",
                     .details = trace,
                     .error_msg = "Export failed",
                     .shown = "Error",
                     .text = err + "Export failed\n\nDisk full",
                     .box_details = trace,
                     .logs = {"Error in ExportJob: Disk full\n" + trace,
                              "Export failed\n\nDisk full\n" + trace}};
    // The default context is used when none was given. An empty string counts as given, so the
    // entry has no "Error in ExportJob: " prefix.
    QTest::newRow("job: an empty context given by the caller counts")
        << RouteCase{.job = true,
                     .status = "error",
                     .msg = "Disk full",
                     .error_msg = "Export failed",
                     .options = O{.log_context = QString("")},
                     .shown = "Error",
                     .text = err + "Export failed\n\nDisk full",
                     .logs = {"Disk full\nNone", "Export failed\n\nDisk full\nNone"}};
    QTest::newRow("job: the caller's intro wins") << RouteCase{
        .job = true,
        .status = "error",
        .msg = "Disk full",
        .error_msg = "Export failed",
        .options = O{.intro_msg = "Saving stopped"},
        .shown = "Error",
        .text = err + "Saving stopped\n\nDisk full",
        .logs = {"Error in ExportJob: Disk full\nNone", "Saving stopped\n\nDisk full\nNone"}};
    // A user error loses the general heading but keeps the job's error text in front. The box does
    // not log it, which leaves the report's entry.
    QTest::newRow("job: user error logged only by the report")
        << RouteCase{.job = true,
                     .status = "error",
                     .result_user_error = true,
                     .msg = "No rows match",
                     .error_msg = "Export failed",
                     .shown = "Error",
                     .text = "Export failed\n\nNo rows match",
                     .logs = {"Error in ExportJob: No rows match\nNone"}};
    // Unlike the empty failure without a job, the error text gives the box something to say, so it
    // opens and logs.
    QTest::newRow("job: empty failure gives the error text alone")
        << RouteCase{.job = true,
                     .status = "error",
                     .error_msg = "Export failed",
                     .shown = "Error",
                     .text = err + "Export failed",
                     .logs = {"Error in ExportJob: None\nNone", "Export failed\nNone"}};
}

void TestNotifier::routing() {
    QFETCH(RouteCase, c);
    qvn_test::LogCapture log;
    Frame f;
    OPResult outcome({.msg = c.msg,
                      .details = c.details,
                      .status = c.status,
                      .user_error = c.result_user_error});
    // Has to exist before the notifier is called, because it collects the boxes that open during
    // that call.
    ModalCloser driver;
    if (c.job) {
        // The owner is declared before the job, so the job is destroyed first and leaves its
        // parent's list of children. The other way round, the parent would delete an object on the
        // stack.
        QObject owner;
        ExportJob job(&owner, c.success_msg, c.error_msg);
        job.set_op_result(outcome);
        f.notifier.notify_thread_result(&job, c.options);
        // The rewording works on a copy for jobs, so the result still holds the details the row
        // put in.
        QCOMPARE(job.op_result().details, c.details);
    } else {
        f.notifier.notify_op_result(outcome, c.options);
    }

    if (c.shown == QLatin1String("status")) {
        // Each outcome is reported in one place only: a status line means no box, and the box
        // branch below expects no status line.
        QCOMPARE(driver.seen.size(), 0);
        QCOMPARE(f.status_lines(), QStringList{c.text});
    } else if (c.shown.isEmpty()) {
        QCOMPARE(driver.seen.size(), 0);
        QCOMPARE(f.status_lines(), QStringList());
    } else {
        QCOMPARE(f.status_lines(), QStringList());
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, c.shown);
        QCOMPARE(driver.seen[0].text, c.text);
        QCOMPARE(driver.seen[0].detailed_text, c.box_details);
    }
    QCOMPARE(log.bodies(QStringLiteral("ERROR"), QStringLiteral("app")), c.logs);
}

// Calls the two popup functions directly, without the routing and its extra log entry, so each log
// list holds at most one item.
void TestNotifier::popup_texts_and_logging_data() {
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("intro");
    QTest::addColumn<QVariant>("details"); // invalid: none
    QTest::addColumn<bool>("user_error");
    QTest::addColumn<bool>("log_errors");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("logs");
    const QString err = QStringLiteral("An error occurred:\n\n");
    // An intro equal to the message is not repeated: "Failed" and "Failed" give one "Failed" below
    // the heading.
    QTest::newRow("intro equal to message shown once")
        << false << "Failed"
        << "Failed" << QVariant() << false << true << "" << err + "Failed"
        << QStringList{"Failed\nNone"};
    QTest::newRow("intro, blank line, message")
        << false << "Disk full"
        << "Could not save" << QVariant("trace") << false << true << ""
        << err + "Could not save\n\nDisk full" << QStringList{"Could not save\n\nDisk full\ntrace"};
    QTest::newRow("intro alone") << false << ""
                                 << "Could not save" << QVariant() << false << true << ""
                                 << err + "Could not save" << QStringList{"Could not save\nNone"};
    // A user error is not logged by the popup by default. Giving a context turns its logging on,
    // as the next row shows.
    QTest::newRow("user error without context: not logged")
        << false << "Select a layer."
        << "" << QVariant() << true << true << ""
        << "Select a layer." << QStringList{};
    QTest::newRow("user error with context")
        << false << "Select a layer."
        << "" << QVariant() << true << true << "Layers"
        << "Select a layer." << QStringList{"Layers: Select a layer.\nNone"};
    QTest::newRow("logging off wins over a context")
        << false << "Disk full"
        << "" << QVariant() << false << false << "Saving" << err + "Disk full" << QStringList{};
    // Logging is switched on and a context is given, yet a success writes no ERROR entry.
    QTest::newRow("success never logs") << true << "Saved"
                                        << "Export" << QVariant() << false << true << "Saving"
                                        << "Export\n\nSaved" << QStringList{};
}

void TestNotifier::popup_texts_and_logging() {
    QFETCH(bool, success);
    QFETCH(QString, msg);
    QFETCH(QString, intro);
    QFETCH(QVariant, details);
    QFETCH(bool, user_error);
    QFETCH(bool, log_errors);
    QFETCH(QString, context);
    qvn_test::LogCapture log;
    Frame f;
    ModalCloser driver;
    // An invalid QVariant becomes an empty optional, which keeps "no details" apart from details
    // that are an empty text.
    const std::optional<QString> d =
        details.isValid() ? std::optional(details.toString()) : std::nullopt;
    if (success)
        f.notifier.popup_success(
            msg,
            {.details = d, .intro_msg = intro, .log_errors = log_errors, .log_context = context});
    else
        f.notifier.popup_error(msg, {.details = d,
                                     .intro_msg = intro,
                                     .user_error = user_error,
                                     .log_errors = log_errors,
                                     .log_context = context});
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.seen[0].title, success ? QStringLiteral("Success") : QStringLiteral("Error"));
    QTEST(driver.seen[0].text, "text");
    QCOMPARE(driver.seen[0].detailed_text, d.value_or(QString()));
    QTEST(log.bodies(QStringLiteral("ERROR"), QStringLiteral("app")), "logs");
}

void TestNotifier::empty_outcome_opens_nothing() {
    qvn_test::LogCapture log;
    Frame f;
    ModalCloser driver;
    f.notifier._popup_op_result(OPResult({.status = "error"}));
    f.notifier._popup_op_result(std::nullopt);
    // This call returns without trying a popup, so the log below holds two entries, from the two
    // direct calls, and not three.
    f.notifier.notify_op_result(std::nullopt);
    QCOMPARE(driver.seen.size(), 0);
    QCOMPARE(log.bodies(QStringLiteral("ERROR"), QStringLiteral("app")),
             QStringList(2, QStringLiteral("_popup_op_result called with empty op_result")));
}

void TestNotifier::status_display_time_data() {
    using shared::AppDef;
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QVariant>("timeout"); // invalid: none
    QTest::addColumn<int>("expected");
    // Whether the computed time is limited to the maximum. It has no effect on a time given by the
    // caller.
    QTest::addColumn<bool>("capped");
    const int cap = AppDef::STATUS_DISPLAY_MAX_TIMEOUT_MSEC;
    const double per = AppDef::STATUS_DISPLAY_LETTER_PER_MSEC;
    // The smallest number of letters whose display time reaches msec. Adding 50 to it gives a line
    // that is certain to be over the limit.
    const auto letters_for = [&](int msec) { return int(std::ceil(msec / per)); };
    QTest::newRow("empty") << "" << QVariant() << 0 << true;
    // Five letters at the time per letter, cut to whole milliseconds.
    QTest::newRow("by length") << "Saved" << QVariant() << int(per * 5) << true;
    QTest::newRow("zero means computed") << "Saved" << QVariant(0) << int(per * 5) << true;
    QTest::newRow("negative means computed") << "Saved" << QVariant(-5) << int(per * 5) << true;
    // Three times the maximum comes back unchanged although the limit is on.
    QTest::newRow("caller's time is never capped")
        << "Saved" << QVariant(cap * 3) << cap * 3 << true;
    QTest::newRow("long line capped")
        << QString(letters_for(cap) + 50, 'x') << QVariant() << cap << true;
    // Rounding the letter count down keeps the product at or below the maximum, so the result
    // comes from the length and not from the limit.
    QTest::newRow("just under the cap")
        << QString(int(cap / per), 'x') << QVariant() << int(per * int(cap / per)) << true;
    // The text has 24 characters: 23 in the first part, counting both spaces and the closing one,
    // and the emoji. Counting UTF-16 units would give 25, since the emoji takes two, and UTF-8
    // bytes would give more still.
    QTest::newRow("letters, not bytes or units")
        << QString::fromUtf8("Gespeichert: Grüße, 数据 ") + QString::fromUcs4(U"\U0001F600", 1)
        << QVariant() << int(per * 24) << true;
    // The tab keeper's own status line keeps the length rule without the cap.
    QTest::newRow("uncapped long line") << QString(letters_for(cap) + 50, 'x') << QVariant()
                                        << int(per * (letters_for(cap) + 50)) << false;
}

void TestNotifier::status_display_time() {
    QFETCH(QString, msg);
    QFETCH(QVariant, timeout);
    const std::optional<int> t = timeout.isValid() ? std::optional(timeout.toInt()) : std::nullopt;
    QFETCH(bool, capped);
    QTEST(Notifier::status_display_msec(msg, t, capped), "expected");
}

void TestNotifier::status_bar_lines_data() {
    // Tells an absent outcome from one with an empty message. With no outcome the intro is dropped
    // as well, so nothing is shown.
    QTest::addColumn<bool>("null");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("intro");
    QTest::addColumn<QString>("line");
    QTest::newRow("null outcome") << true << ""
                                  << "Intro"
                                  << "";
    QTest::newRow("intro and message") << false << "3 rows"
                                       << "Exported"
                                       << "Exported - 3 rows";
    QTest::newRow("intro alone") << false << ""
                                 << "Exported"
                                 << "Exported";
    QTest::newRow("message alone") << false << "3 rows"
                                   << ""
                                   << "3 rows";
    QTest::newRow("nothing") << false << ""
                             << ""
                             << "";
}

void TestNotifier::status_bar_lines() {
    QFETCH(bool, null);
    QFETCH(QString, msg);
    QFETCH(QString, intro);
    QFETCH(QString, line);
    Frame f;
    std::optional<OPResult> outcome;
    // Left empty for the null row, so the notifier receives no outcome at all.
    if (!null)
        outcome = OPResult({.success = true, .msg = msg});
    f.notifier.show_status_bar_op_result(outcome, {.intro_msg = intro});
    QCOMPARE(f.status_lines(), line.isEmpty() ? QStringList() : QStringList{line});
    if (!line.isEmpty())
        QVERIFY(f.bar->isVisible());
}

void TestNotifier::floating_status_line() {
    Frame f;
    // This text goes to the bar's floating label, so it is read from there and not through the
    // messageChanged spy.
    f.notifier.show_status_bar2(QStringLiteral("Sampling 10,000 rows"));
    QLabel* label = f.bar->floating_status_label;
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Sampling 10,000 rows"));
    QVERIFY(label->isVisible());
}

void TestNotifier::status_bar_warning_data() {
    QTest::addColumn<QVariant>("details");
    QTest::addColumn<bool>("log");
    QTest::addColumn<QStringList>("warnings");
    // The entry is the message, a space and the details, with "None" for absent ones.
    QTest::newRow("no details") << QVariant() << true << QStringList{"Low memory None"};
    QTest::newRow("details") << QVariant("9% free") << true << QStringList{"Low memory 9% free"};
    QTest::newRow("not logged") << QVariant("9% free") << false << QStringList{};
}

void TestNotifier::status_bar_warning() {
    QFETCH(QVariant, details);
    QFETCH(bool, log);
    qvn_test::LogCapture records;
    Frame f;
    f.notifier.show_status_bar_warning(
        QStringLiteral("Low memory"),
        details.isValid() ? std::optional(details.toString()) : std::nullopt, log);
    // The line is the same in each row: details are not shown on the bar, and switching the log
    // off does not hide the warning.
    QCOMPARE(f.status_lines(), QStringList{QStringLiteral("Warning: Low memory")});
    QTEST(records.bodies(QStringLiteral("WARNING"), QStringLiteral("app")), "warnings");
}

void TestNotifier::known_error_rewording_data() {
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("expected");
    // The name is found anywhere in the details, and the whole text is replaced, not just the line
    // that holds it.
    QTest::newRow("inside a longer trace")
        << "Traceback:\n  a\nwebsocket._exceptions.WebSocketBadStatusException: 403\n  b"
        << kConnectionText;
    QTest::newRow("other case is not matched") << "websocketbadstatusexception"
                                               << "websocketbadstatusexception";
    QTest::newRow("other failure kept") << "TimeoutError: 30 s"
                                        << "TimeoutError: 30 s";
    QTest::newRow("no details stay none") << ""
                                          << "";
}

void TestNotifier::known_error_rewording() {
    QFETCH(QString, details);
    OPResult r({.msg = "Could not connect", .details = details, .status = "error"});
    // The outcome is changed in place and the same pointer comes back. A null pointer is passed
    // through as null.
    QCOMPARE(Notifier::_simplify_known_error_messages(&r), &r);
    QTEST(r.details, "expected");
    QCOMPARE(r.msg, QStringLiteral("Could not connect"));
    QCOMPARE(Notifier::_simplify_known_error_messages(nullptr), nullptr);
}

void TestNotifier::known_error_rewritten_in_callers_outcome() {
    qvn_test::LogCapture log;
    Frame f;
    OPResult r({.msg = "m", .details = "WebSocketBadStatusException", .status = "error"});
    f.notifier.notify_op_result(r, {.force_status_bar = true});
    // notify_op_result() rewords the caller's own object, so its original details are gone after
    // the call. A caller that still needs them must copy them first; the job path does keep them.
    QCOMPARE(r.details, kConnectionText);
    OPResult ok({.msg = "m", .details = "WebSocketBadStatusException", .status = "success"});
    f.notifier.notify_op_result(ok);
    QCOMPARE(ok.details, QStringLiteral("WebSocketBadStatusException")); // successes are left
}

void TestNotifier::outcome_lists_data() {
    QTest::addColumn<QList<OPResult>>("list");
    QTest::addColumn<QStringList>("status_lines");
    QTest::addColumn<QString>("box_text"); // empty: no box
    QTest::addColumn<QString>("box_details");
    const auto ok = [](const QString& m, const QString& d = {}) {
        return OPResult({.msg = m, .details = d, .status = "success"});
    };
    const auto bad = [](const QString& m, const QString& d = {}) {
        return OPResult({.msg = m, .details = d, .status = "error"});
    };
    const QString err = QStringLiteral("An error occurred:\n\n");
    QTest::newRow("empty list") << QList<OPResult>{} << QStringList{} << ""
                                << "";
    // Merging starts at three outcomes; one or two are reported separately, each with a line of
    // its own.
    QTest::newRow("two are reported one by one")
        << QList<OPResult>{ok("a"), ok("b")} << QStringList{"a", "b"} << ""
        << "";
    // Merged messages form a single status text with one "- " line per outcome, so the list has
    // one element.
    QTest::newRow("three merged") << QList<OPResult>{ok("a"), ok("b"), ok("c")}
                                  << QStringList{"- a\n- b\n- c\n"} << ""
                                  << "";
    // The first three messages head the report. The details hold the other messages, d and e,
    // followed by the outcomes' own details. One failure among them turns the whole report into an
    // error box.
    QTest::newRow("five: the rest go to the details")
        << QList<OPResult>{ok("a"), ok("b"), bad("c", "trace c"), ok("d"), ok("e")} << QStringList{}
        << err + "- a\n- b\n- c\n"
        << "- d\n- e\ntrace c\n";
    // Builds 25 outcomes, r0 to r24, with the failure last.
    QList<OPResult> late_failure;
    for (int i = 0; i < 24; ++i)
        late_failure << ok(QStringLiteral("r%1").arg(i));
    late_failure << bad(QStringLiteral("r24 failed"));
    QString others;
    // The head takes r0 to r2 and the details r3 to r20, so 21 outcomes are listed. The text of
    // r24 appears nowhere, yet its status must still make the report an error.
    for (int i = 3; i < 21; ++i)
        others += QStringLiteral("- r%1\n").arg(i);
    QTest::newRow("a failure past the reading limit still fails the report")
        << late_failure << QStringList{} << err + "- r0\n- r1\n- r2\n"
        << others;
    // With no message among the first three, the head falls back to a general sentence, and the
    // failure's text moves to the details.
    QTest::newRow("empty first messages do not hide a failure")
        << QList<OPResult>{ok(""), ok(""), ok(""), bad("d failed")} << QStringList{}
        << err + "Some operations failed."
        << "- d failed\n";
    // Empty messages use up their places at the head: d and e are not moved forward, so the status
    // line is "- a" alone.
    QTest::newRow("only the first three outcomes head the report")
        << QList<OPResult>{ok("a"), ok(""), ok(""), ok("d"), ok("e")} << QStringList{"- a\n"} << ""
        << "";
    // A failure without a message still opens a box, with its details below the general sentence.
    QTest::newRow("failures without any message are still reported")
        << QList<OPResult>{ok(""), bad("", "trace"), ok("")} << QStringList{}
        << err + "Some operations failed."
        << "trace\n";
    QTest::newRow("successes without messages say nothing")
        << QList<OPResult>{ok(""), ok(""), ok("")} << QStringList{} << ""
        << "";
}

void TestNotifier::outcome_lists() {
    QFETCH(QList<OPResult>, list);
    QFETCH(QString, box_text);
    qvn_test::LogCapture log;
    Frame f;
    ModalCloser driver;
    f.notifier.notify_op_result_list(list);
    QTEST(f.status_lines(), "status_lines");
    // An empty box_text means that no box may open, so box_details is not compared for such rows.
    if (box_text.isEmpty()) {
        QCOMPARE(driver.seen.size(), 0);
    } else {
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(driver.seen[0].text, box_text);
        QTEST(driver.seen[0].detailed_text, "box_details");
    }
}

void TestNotifier::before_main_window() {
    Notifier notifier;
    QVERIFY(!notifier.main_frame);
    QVERIFY(!notifier.alert_box);
    // Showing anything before a main window is set is a SystemError, both on the bar and in a box.
    QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError, notifier.show_status_bar("Saved"));
    QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError, notifier.popup_error("Disk full"));
    // Nothing to show needs no window.
    notifier.show_status_bar_op_result(std::nullopt);
    notifier.show_status_bar_op_result(OPResult({.success = true}));
    notifier.notify_op_result(std::nullopt);
    // Both calls must return the same process-wide object.
    QCOMPARE(&quorvan::notifier_glbl(), &quorvan::notifier_glbl());
}

void TestNotifier::job_report_failure_is_contained() {
    qvn_test::LogCapture log;
    Notifier unbound; // reporting needs the status bar, which is not there yet
    QObject owner;
    ExportJob job(&owner, QStringLiteral("Export finished"));
    job.set_op_result(OPResult({.success = true, .msg = "3 rows"}));
    // Neither this call nor the one with a null job may throw. A failure to report is caught and
    // logged, so that the end of a job cannot bring the caller down.
    unbound.notify_thread_result(&job);
    unbound.notify_thread_result(nullptr);
    const QStringList records = log.bodies(QStringLiteral("ERROR"), QStringLiteral("app"));
    QCOMPARE(records.size(), 2);
    for (const QString& r : records) {
        QVERIFY2(r.startsWith(QStringLiteral("Could not generate intro_msg\nTraceback")),
                 qPrintable(r));
        // Both causes, the missing window and the null job, appear as a SystemError under the same
        // first line.
        QVERIFY(r.contains(QStringLiteral("SystemError: ")));
    }
}

void TestNotifier::failed_job_box_and_its_details_data() {
    QTest::addColumn<FailureCase>("c");
    QTest::newRow("reopen of a file that cannot be read")
        << FailureCase{.error_msg = "Load failed",
                       .run =
                           [](FailingJob&) {
                               throw quorvancore::SystemError(
                                   "Could not read /tmp/gone.qvn: No such file or directory");
                           },
                       .text = "Load failed",
                       .in_details = "SystemError: Could not read /tmp/gone.qvn"};
    QTest::newRow("python code's missing key")
        << FailureCase{.error_msg = "Load failed",
                       .run =
                           [](FailingJob&) {
                               // The first argument is the type name from the engine's side. The
                               // details must show that name, KeyError, and not the C++ class that
                               // carries it.
                               throw quorvancore::EngineError(
                                   "KeyError", "'nope'",
                                   "Traceback (most recent call last):\n  File \"<code>\", "
                                   "line 2, in f");
                           },
                       .text = "Load failed",
                       .in_details = "KeyError: 'nope'"};
    // The type name alone does not make it a user error for the notifier: the general heading is
    // still expected above the job's text.
    QTest::newRow("the engine's own user error reads as it is") << FailureCase{
        .error_msg = "Load failed",
        .run =
            [](FailingJob&) {
                throw quorvancore::EngineError("UserError", "The file has no header row");
            },
        .text = "Load failed",
        .in_details = "UserError: The file has no header row"};
    QTest::newRow("our value error: no class name") << FailureCase{
        .error_msg = "Could not apply steps to a new data source.",
        .run =
            [](FailingJob&) {
                throw quorvancore::ValueError("Step list is required for Apply Steps operation");
            },
        .text = "Could not apply steps to a new data source.",
        .in_details = "ValueError: Step list is required"};
    // The colon and the space stay even though nothing follows them.
    QTest::newRow("a failure without text")
        << FailureCase{.error_msg = "Load failed",
                       .run = [](FailingJob&) { throw quorvancore::NotImplementedError(); },
                       .text = "Load failed",
                       .in_details = "NotImplementedError: "};
    QTest::newRow("a reason kept for the details stays there")
        << FailureCase{.error_msg = "Login was not successful.",
                       .run =
                           [](FailingJob& job) {
                               try {
                                   throw quorvancore::ValueError("token s3cr3t refused");
                               } catch (...) {
                                   // Built inside the handler because exc_info asks for the
                                   // exception being handled, and there is none once the block has
                                   // ended. The body then returns normally, so the result set here
                                   // must survive the end of the run.
                                   job.set_op_result(OPResult({.error = true,
                                                               .msg = "Login was not successful.",
                                                               .exc_info = true,
                                                               .exc_msg_in_details_only = true}));
                               }
                           },
                       .text = "Login was not successful.",
                       .in_details = "ValueError: token s3cr3t refused"};
}

void TestNotifier::failed_job_box_and_its_details() {
    QFETCH(FailureCase, c);
    Frame f;
    QObject owner;
    FailingJob job(&owner, c.error_msg, c.run);
    job.start();
    // The run has to be over before its result is read from this thread. The limit of 30 seconds
    // turns a stuck job into a failed test.
    QVERIFY(job.wait(30000));
    ModalCloser driver;
    f.notifier.notify_thread_result(&job);
    QCOMPARE(driver.seen.size(), 1);
    // The heading is added for all rows, since none of these failures counts as a user error. The
    // comparison is exact, so failure text that leaked into the box would be noticed.
    QCOMPARE(driver.seen[0].text, QStringLiteral("An error occurred:\n\n") + c.text);
    QVERIFY2(driver.seen[0].detailed_text.contains(c.in_details),
             qPrintable(driver.seen[0].detailed_text));
}

QVN_TEST_MAIN(TestNotifier)
#include "test_notifier.moc"
