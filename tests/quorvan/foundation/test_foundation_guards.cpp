// SPDX-License-Identifier: GPL-3.0-or-later
// The guard of handlers run from Qt's event code: a late answer reaches its handler only while
// the owner lives, and a handler's throw ends in the uncaught-error hook instead of Qt's event
// code; and the texts a box shows for a failure or an outcome.
#include "foundation/boot_sequence.h"
#include "foundation/error_text.h"
#include "foundation/handler_guard.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"

#include <QMutex>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

using namespace quorvan;

namespace {

// The outcomes a table row can ask of a handler. Nothing is the control case, so the returning and
// the throwing rows go through the same handler code.
enum class Throws { Nothing, QuorvanError, StdError, Int };

// Turns a row's value into a real throw. Handlers call it after recording that they ran, so a test
// can tell a handler that threw from one that was never called.
void throw_as(Throws kind) {
    switch (kind) {
    case Throws::Nothing:
        return;
    case Throws::QuorvanError:
        throw quorvancore::ValueError(QStringLiteral("bad cell"));
    case Throws::StdError:
        throw std::runtime_error("disk full");
    case Throws::Int:
        // An int has no std::exception base, so a `catch (const std::exception&)` misses it. This
        // is the case that needs a catch-all in whatever runs the handler.
        throw 42;
    }
}

// The error boxes the hook asked for, in order.
struct BoxRecorder {
    // The hook's callback appends to both lists together, so the same index in each belongs to the
    // same box.
    QStringList messages;
    QStringList details;
};

} // namespace

// Needed before a column can hold the type: addColumn and QFETCH carry their values through Qt's
// metatype system. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Throws)
Q_DECLARE_METATYPE(std::exception_ptr)

class TestFoundationGuards : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first test, and init() before each test function and
    // again before each data row.
    void initTestCase();
    void init();
    // Qt Test pairs a `_data` slot with the slot of the same name without the suffix and runs the
    // latter once per row, so the two names must change together.
    void late_answer_runs_only_while_owner_lives_data();
    void late_answer_runs_only_while_owner_lives();
    void failure_reaches_the_hook_data();
    void failure_reaches_the_hook();
    void failure_is_logged_by_the_hook_alone();
    void connected_handler_gets_the_signal_arguments();
    void error_text_data();
    void error_text();
    void typed_error_text_data();
    void typed_error_text();
    void outcome_details_data();
    void outcome_details();

private:
    std::unique_ptr<qvn_test::LogCapture> log_;
    // Shared with the callback given to the hook, which holds its own reference. The recorder
    // therefore outlives this object if the hook is still called later.
    std::shared_ptr<BoxRecorder> boxes_;
};

void TestFoundationGuards::initTestCase() {
    log_ = std::make_unique<qvn_test::LogCapture>();
    boxes_ = std::make_shared<BoxRecorder>();
    // Records each box in place of showing one. The callback captures a copy of the pointer, not
    // `this`, and stays set for the whole run.
    qt_exception_hook().set_error_box(
        [boxes = boxes_](QWidget*, const QString& message, const QString& details) {
            boxes->messages << message;
            boxes->details << details;
        });
}

// Empties the lists in place. Assigning a new recorder to boxes_ would leave the hook's callback
// filling the old one, and the tests would see no boxes.
void TestFoundationGuards::init() {
    boxes_->messages.clear();
    boxes_->details.clear();
}

// All eight combinations of owner kind, owner state and handler outcome. handler_runs follows
// owner_alive alone, and a box is expected just where a live owner meets a throwing handler.
void TestFoundationGuards::late_answer_runs_only_while_owner_lives_data() {
    QTest::addColumn<bool>("qobject_owner");
    QTest::addColumn<bool>("owner_alive");
    QTest::addColumn<bool>("handler_throws");
    QTest::addColumn<bool>("handler_runs");
    QTest::addColumn<QString>("box");

    // The box reads the error's type and text.
    const QString failed = QStringLiteral("ValueError: bad cell");
    QTest::newRow("widget alive, returns") << true << true << false << true << QString();
    QTest::newRow("widget alive, throws") << true << true << true << true << failed;
    QTest::newRow("widget gone, returns") << true << false << false << false << QString();
    QTest::newRow("widget gone, throws") << true << false << true << false << QString();
    QTest::newRow("token alive, returns") << false << true << false << true << QString();
    QTest::newRow("token alive, throws") << false << true << true << true << failed;
    QTest::newRow("token gone, returns") << false << false << false << false << QString();
    QTest::newRow("token gone, throws") << false << false << true << false << QString();
}

// Wraps one handler for the row's kind of owner, ends the owner if the row says so, then delivers
// the answer 7. A dropped answer leaves ran_with at 0 and no box; "token alive, throws" gives 7
// and one box.
void TestFoundationGuards::late_answer_runs_only_while_owner_lives() {
    QFETCH(bool, qobject_owner);
    QFETCH(bool, owner_alive);
    QFETCH(bool, handler_throws);
    QFETCH(bool, handler_runs);
    QFETCH(QString, box);

    auto widget = std::make_unique<QObject>();
    // The value is never read; only the token's lifetime counts. If guarded() kept a strong
    // reference, the reset below would not end it and the "token gone" rows would fail.
    auto token = std::make_shared<int>(0);
    int ran_with = 0;
    // The answer is stored before the throw, so a throwing row still shows that the handler was
    // entered.
    const auto handler = [&](int answer) {
        ran_with = answer;
        throw_as(handler_throws ? Throws::QuorvanError : Throws::Nothing);
    };
    // Both arms are wrapped in the same std::function type, because the conditional needs one
    // common type whatever each guarded() call returns.
    std::function<void(int)> late_answer =
        qobject_owner ? std::function<void(int)>(guarded(widget.get(), handler))
                      : std::function<void(int)>(guarded(token, handler));
    // The owner has to end after the wrapping and before the call: that is what makes the answer
    // late. Both are reset, though the row uses one.
    if (!owner_alive) {
        widget.reset();
        token.reset();
    }
    late_answer(7); // must not throw whatever the handler does
    QCOMPARE(ran_with, handler_runs ? 7 : 0);
    QCOMPARE(boxes_->messages, box.isEmpty() ? QStringList() : QStringList{box});
}

// The box names the error's type even for a plain std::exception: "std::runtime_error: disk full".
// typed_error_text gives just "disk full" for the same error.
void TestFoundationGuards::failure_reaches_the_hook_data() {
    QTest::addColumn<Throws>("thrown");
    QTest::addColumn<bool>("returned");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("in_details");

    QTest::newRow("returns") << Throws::Nothing << true << QString() << QString();
    QTest::newRow("quorvancore error")
        << Throws::QuorvanError << false << QStringLiteral("ValueError: bad cell")
        << QStringLiteral("ValueError: bad cell");
    QTest::newRow("std::exception")
        << Throws::StdError << false << QStringLiteral("std::runtime_error: disk full")
        << QStringLiteral("std::runtime_error: disk full");
    QTest::newRow("unknown") << Throws::Int << false
                             << QStringLiteral("UnknownError: unknown failure")
                             << QStringLiteral("UnknownError: unknown failure");
}

void TestFoundationGuards::failure_reaches_the_hook() {
    QFETCH(Throws, thrown);
    QFETCH(bool, returned);
    QFETCH(QString, box);
    QFETCH(QString, in_details);

    // Set only when throw_as returns, so it must match run_reported's result: true and true for
    // "returns", false and false for each throwing row.
    bool after_throw = false;
    const bool result = run_reported([&] {
        throw_as(thrown);
        after_throw = true;
    });
    QCOMPARE(result, returned);
    QCOMPARE(after_throw, returned);
    QCOMPARE(boxes_->messages, box.isEmpty() ? QStringList() : QStringList{box});
    // The "returns" row opens no box, so details is empty there and constFirst() would have no
    // element to read.
    if (!box.isEmpty())
        QVERIFY2(boxes_->details.constFirst().contains(in_details),
                 qPrintable(boxes_->details.constFirst()));
}

void TestFoundationGuards::failure_is_logged_by_the_hook_alone() {
    // The capture is shared by the whole class, and other tests send failures through the hook
    // too. The mark has to come before the failing call so that the count covers this failure
    // alone.
    log_->mark();
    run_reported([] { throw_as(Throws::QuorvanError); });
    // One record, the hook's, with the failure under it; no line of the guard's own.
    const QStringList errors = log_->bodies(QStringLiteral("ERROR"));
    // A guard that logged the failure as an error itself, besides passing it to the hook, would
    // make this 2.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QStringLiteral("Error:\n")), qPrintable(errors.first()));
    QVERIFY2(errors.first().contains(QStringLiteral("ValueError: bad cell")),
             qPrintable(errors.first()));
    QCOMPARE(boxes_->messages, QStringList{QStringLiteral("ValueError: bad cell")});
}

void TestFoundationGuards::connected_handler_gets_the_signal_arguments() {
    QObject sender;
    QTimer timer;
    timer.setSingleShot(true);
    QStringList seen;
    // objectNameChanged is a handy signal with a QString argument, emitted inside setObjectName
    // when the name changes. All objects share this thread, so the handler runs within that call;
    // `sender` serves as the connection's context.
    connect(&timer, &QTimer::objectNameChanged, &sender, reported([&](const QString& name) {
        seen << name;
        // The name is already in `seen` here, so "second" is listed although its handler throws.
        if (name == QStringLiteral("second"))
            throw_as(Throws::QuorvanError);
    }));
    timer.setObjectName(QStringLiteral("first"));
    timer.setObjectName(QStringLiteral("second"));
    timer.setObjectName(QStringLiteral("third")); // the earlier throw disconnected nothing
    QCOMPARE(seen, (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                                QStringLiteral("third")}));
    QCOMPARE(boxes_->messages, QStringList{QStringLiteral("ValueError: bad cell")});
}

// Each failure is held as an exception_ptr, which keeps the thrown type, so one column can carry
// unrelated error classes.
void TestFoundationGuards::error_text_data() {
    QTest::addColumn<std::exception_ptr>("failure");
    QTest::addColumn<QString>("text");

    // Built with one text and then given another: the row expects the later one, so the text must
    // be read when asked for, not fixed at construction.
    quorvancore::KeyError changed(QStringLiteral("first"));
    changed.text = QStringLiteral("no column 'price'");
    // A lock held elsewhere past the bound, as any of the timed takes meets it.
    std::exception_ptr lock_time_out;
    {
        // `held` is declared after the mutex and so is destroyed first, releasing it before it
        // goes. current_exception() keeps the error alive past the catch and this block.
        QMutex mutex;
        qvn_test::HeldLock held(mutex);
        try {
            quorvancore::TimedLocker lock(mutex, 10);
        } catch (...) {
            lock_time_out = std::current_exception();
        }
    }
    // The text as raised, never led by its kind in words.
    QTest::newRow("quorvancore error")
        << std::make_exception_ptr(quorvancore::ValueError(QStringLiteral("bad cell")))
        << QStringLiteral("bad cell");
    QTest::newRow("quorvancore error, text set later")
        << std::make_exception_ptr(changed) << QStringLiteral("no column 'price'");
    QTest::newRow("quorvancore error without text")
        << std::make_exception_ptr(quorvancore::TimeoutError()) << QString();
    QTest::newRow("a lock's time-out") << lock_time_out << QString();
    // The key comes back without quotes. In the next row the quotes are part of the message
    // itself, and they are kept.
    QTest::newRow("the key alone")
        << std::make_exception_ptr(quorvancore::KeyError(QStringLiteral("price")))
        << QStringLiteral("price");
    // Python's str() of KeyError('unit price').
    QTest::newRow("a quoted key") << std::make_exception_ptr(
                                         quorvancore::EngineError(QStringLiteral("KeyError"),
                                                                  QStringLiteral("'unit price'")))
                                  << QStringLiteral("'unit price'");
    // The third argument, the traceback text, must not appear in the result; nor may the type
    // name.
    QTest::newRow("engine error") << std::make_exception_ptr(quorvancore::EngineError(
                                         QStringLiteral("ZeroDivisionError"),
                                         QStringLiteral("division by zero"),
                                         QStringLiteral("  File \"<cell>\", line 1")))
                                  << QStringLiteral("division by zero");
    QTest::newRow("python error named by letters")
        << std::make_exception_ptr(quorvancore::EngineError(
               QStringLiteral("JSONDecodeError"), QStringLiteral("Expecting value"),
               QStringLiteral("  File \"<cell>\", line 1")))
        << QStringLiteral("Expecting value");
    // An empty message stays empty: the type name does not step in for it.
    QTest::newRow("python error without text") << std::make_exception_ptr(quorvancore::EngineError(
                                                      QStringLiteral("StopIteration"), QString(),
                                                      QStringLiteral("  File \"<cell>\", line 1")))
                                               << QString();
    QTest::newRow("the engine's own user error")
        << std::make_exception_ptr(quorvancore::EngineError(QStringLiteral("UserError"),
                                                            QStringLiteral("No rows to sample")))
        << QStringLiteral("No rows to sample");
    QTest::newRow("a step's refusal, SQL")
        << std::make_exception_ptr(quorvancore::EngineError(
               QStringLiteral("QvStepError"), QStringLiteral("no such column: nope"),
               QStringLiteral("  File \"<qvn_step>\", line 2")))
        << QStringLiteral("no such column: nope");
    QTest::newRow("a missing column") << std::make_exception_ptr(quorvancore::EngineError(
                                             QStringLiteral("MissingColumnError"),
                                             QStringLiteral("no column 'nope'; columns are a, b"),
                                             QStringLiteral("  File \"<custom code>\", line 2")))
                                      << QStringLiteral("no column 'nope'; columns are a, b");
    QTest::newRow("std::exception")
        << std::make_exception_ptr(std::runtime_error("disk full")) << QStringLiteral("disk full");
    // The bytes c3 a9 are one character in UTF-8. Read as Latin-1 they would become two, and the
    // comparison would fail.
    QTest::newRow("std::exception, utf-8")
        << std::make_exception_ptr(std::invalid_argument("caf\xc3\xa9 closed"))
        << QStringLiteral("caf\u00e9 closed");
}

// error_text takes a reference, so the stored error is rethrown to get one. Rows must hold
// something derived from std::exception; anything else would pass this catch and leave the test
// function.
void TestFoundationGuards::error_text() {
    QFETCH(std::exception_ptr, failure);
    QFETCH(QString, text);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        QCOMPARE(quorvan::error_text(e), text);
    }
}

void TestFoundationGuards::typed_error_text_data() {
    QTest::addColumn<std::exception_ptr>("failure");
    QTest::addColumn<QString>("text");

    QTest::newRow("quorvancore error")
        << std::make_exception_ptr(quorvancore::ValueError(QStringLiteral("bad cell")))
        << QStringLiteral("ValueError: bad cell");
    // The separator stays even with nothing after it, so the expected text ends in a colon and a
    // space.
    QTest::newRow("quorvancore error without text")
        << std::make_exception_ptr(quorvancore::TimeoutError()) << QStringLiteral("TimeoutError: ");
    QTest::newRow("engine error") << std::make_exception_ptr(quorvancore::EngineError(
                                         QStringLiteral("ZeroDivisionError"),
                                         QStringLiteral("division by zero")))
                                  << QStringLiteral("ZeroDivisionError: division by zero");
    QTest::newRow("std::exception")
        << std::make_exception_ptr(std::runtime_error("disk full")) << QStringLiteral("disk full");
    // Neither an int nor a null pointer has a text to show, so both give the same fixed words. The
    // null row matters because std::rethrow_exception is undefined for a null pointer.
    QTest::newRow("unknown") << std::make_exception_ptr(42) << QStringLiteral("Unknown error");
    QTest::newRow("none") << std::exception_ptr() << QStringLiteral("Unknown error");
}

void TestFoundationGuards::typed_error_text() {
    QFETCH(std::exception_ptr, failure);
    QFETCH(QString, text);
    // The pointer is passed as it is, since the int and null rows could not be turned into a
    // std::exception reference.
    QCOMPARE(quorvan::typed_error_text(failure), text);
}

void TestFoundationGuards::outcome_details_data() {
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("details");
    // Stands in for msg and for details, each on its own, when that part is empty.
    QTest::addColumn<QString>("empty_part");
    QTest::addColumn<QString>("text");

    QTest::newRow("both") << QStringLiteral("Upload failed") << QStringLiteral("HTTP 503")
                          << QString() << QStringLiteral("Upload failed\nHTTP 503");
    QTest::newRow("no details") << QStringLiteral("Upload failed") << QString() << QString()
                                << QStringLiteral("Upload failed\n");
    QTest::newRow("none for empty parts")
        << QString() << QStringLiteral("HTTP 503") << QStringLiteral("None")
        << QStringLiteral("None\nHTTP 503");
    QTest::newRow("both empty, none")
        << QString() << QString() << QStringLiteral("None") << QStringLiteral("None\nNone");
}

void TestFoundationGuards::outcome_details() {
    QFETCH(QString, msg);
    QFETCH(QString, details);
    QFETCH(QString, empty_part);
    QFETCH(QString, text);
    const quorvancore::OPResult result({.success = false, .msg = msg, .details = details});
    QCOMPARE(quorvan::outcome_details(result, empty_part), text);
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class.
QVN_TEST_MAIN(TestFoundationGuards)
#include "test_foundation_guards.moc"
