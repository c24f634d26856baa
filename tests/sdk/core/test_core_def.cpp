// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/qvn_test_core.h"

#include "sdk/core/core_def.h"

#include <QJsonDocument>

#include <thread>
#include <vector>

using namespace quorvancore;

// Exercises the result, error and connection-kind types of core_def.h. The result tests cover how
// OPResult settles on one status from its flags and how it travels through JSON. The error tests
// work on the exception being handled, so their calls sit inside catch blocks, where Err and
// OPResult can pick it up. The slots share no state and can run in any order.
class TestCoreDef : public QObject {
    Q_OBJECT
private slots:
    void op_result_status_data();
    void op_result_status();
    void op_result_exc_info_keeps_msg_and_codes();
    void op_result_json_round_trip();
    void op_result_bad_json_throws();
    void error_trace_and_format();
    void trace_resolved_when_shown();
    void conn_kinds();
};

// The number in "form" selects how op_result_status builds its OPResult, because a designated
// initialiser can't be stored in a table cell. A new row therefore needs a matching case there;
// without one it falls into the default branch and tests an empty result.
void TestCoreDef::op_result_status_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("warning");
    // An untouched result is neither a success nor an error, so callers can't treat !success() as
    // error().
    QTest::newRow("default") << 0 << "unknown" << false << false << false;
    QTest::newRow("success") << 1 << "success" << true << false << false;
    // A warning is still a success: status() reads "warning" while success() and warning() are
    // both true.
    QTest::newRow("warning") << 2 << "warning" << true << false << true;
    QTest::newRow("msg only fails") << 3 << "error" << false << true << false;
    // With success and error both set, error wins and success() turns false.
    QTest::newRow("error flag") << 4 << "error" << false << true << false;
    // An explicit status outranks the flags: form 5 passes error = true with status "success", and
    // error() comes back false.
    QTest::newRow("status wins") << 5 << "success" << true << false << false;
    QTest::newRow("error builder") << 6 << "error" << false << true << false;
}

void TestCoreDef::op_result_status() {
    QFETCH(int, form);
    OPResult r;
    switch (form) {
    case 1:
        r = OPResult({.success = true, .msg = "ok"});
        break;
    case 2:
        r = OPResult({.success = true, .warning = true});
        break;
    case 3:
        r = OPResult({.msg = "m"});
        break;
    case 4:
        r = OPResult({.success = true, .error = true});
        break;
    case 5:
        r = OPResult({.error = true, .status = "success"});
        break;
    case 6:
        r = OPResult::error("bad");
        break;
    default:
        break;
    }
    QTEST(r.status(), "status");
    QTEST(r.success(), "success");
    QTEST(r.error(), "error");
    QTEST(r.warning(), "warning");
}

void TestCoreDef::op_result_exc_info_keeps_msg_and_codes() {
    // Declared outside the try so that it is read after the handler has ended. The message, codes
    // and trace must by then be held in the result itself, as the exception is gone.
    OPResult r;
    try {
        throw ValueError("broken value", {"otp_missing"});
    } catch (...) {
        // exc_info makes the constructor read the exception now being handled, so this must stay
        // inside the catch. No error flag is passed, yet the result has to be an error.
        r = OPResult({.exc_info = true});
    }
    QVERIFY(r.error());
    // The exception's text doesn't become msg when none was given; it joins the codes in msgs.
    QCOMPARE(r.msg, QString());
    QVERIFY(r.msgs.contains("broken value"));
    QVERIFY(r.msgs.contains("otp_missing"));
    QVERIFY(r.details.startsWith("Traceback (most recent call last):\n"));
    QVERIFY(r.details.endsWith("ValueError: broken value"));
    QVERIFY(r.exc_info);

    try {
        throw ValueError("hidden", {"code"});
    } catch (...) {
        // With exc_msg_in_details_only, "hidden" stays out of msgs while the exception's code is
        // still listed, leaving exactly {"code"}.
        r = OPResult({.msg = "intro", .exc_info = true, .exc_msg_in_details_only = true});
    }
    QCOMPARE(r.msg, QString("intro"));
    QCOMPARE(r.msgs, QStringList{"code"});
}

void TestCoreDef::op_result_json_round_trip() {
    OPResult r({.error = true, .msg = "m", .msgs = {"a"}, .details = "d", .user_error = true});
    // Set after construction, so the round trip also covers a field assigned later and not only
    // those from the initialiser.
    r.is_unauthorized = true;
    const OPResult back =
        OPResult::from_json(QString::fromUtf8(QJsonDocument(r.to_json()).toJson()));
    QCOMPARE(back.status(), QString("error"));
    QCOMPARE(back.msg, QString("m"));
    QCOMPARE(back.msgs, QStringList{"a"});
    QCOMPARE(back.details, QString("d"));
    QVERIFY(back.user_error);
    QVERIFY(back.is_unauthorized);
}

void TestCoreDef::op_result_bad_json_throws() {
    // Three ways to be bad: text that does not parse, valid JSON whose top level is an array, and
    // an object with a msg but no status. The last goes through the QJsonObject overload.
    QVERIFY_THROWS_EXCEPTION(ValueError, OPResult::from_json(QString("{not json")));
    QVERIFY_THROWS_EXCEPTION(ValueError, OPResult::from_json(QString("[1]")));
    QVERIFY_THROWS_EXCEPTION(ValueError, OPResult::from_json(QJsonObject{{"msg", "x"}}));
}

void TestCoreDef::error_trace_and_format() {
    // Has to run before the first throw: with no exception being handled, the traceback is an
    // empty string and not an error.
    QCOMPARE(Err::get_err_traceback(), QString());
    try {
        throw TimeoutError();
    } catch (const Error& e) {
        QCOMPARE(e.type_name(), QString("TimeoutError"));
        QVERIFY(!e.trace.isEmpty());
        // An error without a message keeps the colon and the space, so the last line is
        // "TimeoutError: ".
        QVERIFY(Err::get_err_traceback().endsWith("TimeoutError: "));
    }
    try {
        // EngineError brings its own type name and trace, and the output uses those in place of
        // the C++ class name. The given trace ends in a newline, so the closing "type: message"
        // line follows without a blank one.
        throw EngineError("ZeroDivisionError", "division by zero",
                          "Traceback (most recent call last):\n  File \"x\"\n");
    } catch (...) {
        QCOMPARE(Err::get_err_traceback(), QString("Traceback (most recent call last):\n  File "
                                                   "\"x\"\nZeroDivisionError: division by zero"));
    }
}

namespace {

// Frames with names of our own, which the trace must show when it is asked for.
[[gnu::noinline]] void qvn_inner_failing_helper() {
    throw quorvancore::ValueError(QStringLiteral("bad value"));
}
[[gnu::noinline]] void qvn_outer_calling_helper() {
    qvn_inner_failing_helper();
    asm volatile(""); // not a tail call: this frame stays on the stack
}

} // namespace

void TestCoreDef::trace_resolved_when_shown() {
    try {
        qvn_outer_calling_helper();
        // QFAIL returns from the slot, so a helper that stopped throwing is reported and does not
        // pass unnoticed.
        QFAIL("no error");
    } catch (const Error& e) {
        // Outermost first; the capture itself is not a frame of the failure.
        const QString text = e.trace.text();
        const qsizetype outer = text.indexOf(QStringLiteral("qvn_outer_calling_helper"));
        const qsizetype inner = text.indexOf(QStringLiteral("qvn_inner_failing_helper"));
        // indexOf gives -1 for a missing name, so outer >= 0 together with inner > outer proves
        // that both frames are present and in the right order.
        QVERIFY2(outer >= 0 && inner > outer, qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("StackTrace::capture")));
        const QString formatted = Err::get_err_traceback();
        QVERIFY(formatted.startsWith(QStringLiteral("Traceback (most recent call last):\n")));
        QVERIFY(formatted.contains(text));
        QVERIFY(formatted.endsWith(QStringLiteral("\nValueError: bad value")));

        // Copies resolve once, to the same text, from any thread.
        std::vector<QString> seen(4);
        // The vector of results has its full size before any thread starts, and each thread writes
        // only its own element, so no lock is needed. The capture copies the exception, which
        // gives each thread a separate copy to resolve.
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([copy = e, &seen, i] { seen[i] = copy.trace.text(); });
        // Join before comparing: a failing QCOMPARE returns at once, and destroying a thread that
        // is still joinable ends the process.
        for (std::thread& t : threads)
            t.join();
        for (const QString& t : seen)
            QCOMPARE(t, text);

        // A trace taken over as text, and combined as callers do.
        ValueError wrapped(QStringLiteral("wrapped"));
        wrapped.trace = e.trace;
        QCOMPARE(wrapped.trace.text(), text);
        wrapped.trace = QStringLiteral("first\n") + e.trace;
        QCOMPARE(wrapped.trace.text(), QStringLiteral("first\n") + text);
        // make_exception_ptr copies the error, so the combined text must survive the copy and be
        // found again through the pointer.
        QCOMPARE(Err::trace(std::make_exception_ptr(wrapped)), QStringLiteral("first\n") + text);
        wrapped.trace = QString();
        QVERIFY(wrapped.trace.isEmpty());
    }
}

void TestCoreDef::conn_kinds() {
    // Adding or removing a connection kind changes this count, so the number must be updated with
    // it.
    QCOMPARE(QVNConn::all().size(), 24);
    QCOMPARE(QVNConn::from_value("postgresql"), QVNConn(QVNConn::POSTGRESQL));
    // An unknown name throws; it does not fall back to some default kind.
    QVERIFY_THROWS_EXCEPTION(ValueError, QVNConn::from_value("nosuch"));
    QVERIFY(QVNConn(QVNConn::ORACLE).is_extension());
    QVERIFY(!QVNConn(QVNConn::SQLITE).is_extension());
    QVERIFY(QVNConn(QVNConn::SQLITE).is_relational());
    QVERIFY(!QVNConn(QVNConn::S3).is_relational());
    QCOMPARE(QVNConnNames::get_name(QVNConn::MSSQL), QString("SQL Server"));
    QCOMPARE(QVNConnNames::get_name_with_str("ORACLE"), QString("Oracle"));
    QCOMPARE(QVNConnIcons::get_icon_path(QVNConn::CUSTOM_DB),
             QString(":/rc/img/explorer_types/custom_db.png"));
}

QVN_TEST_CORE_MAIN(TestCoreDef)
#include "test_core_def.moc"
