// SPDX-License-Identifier: GPL-3.0-or-later
// Runaway formulas and SQL through the C++ roads: the GUI thread's formula test keeps its bound,
// a step that overstays the engine's bound is interrupted by name while other worksheets go on,
// hostile input ends with a sentence, and the engine's errors read once, without a traceback
// for the package's own user errors.
#include "support/qvn_test_core.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"
#include "sdk/sources/local_file.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/wsm.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include <pybind11/pybind11.h>

namespace py = pybind11;
using namespace quorvancore;

namespace {

// Runs `fn` on a thread of its own and waits at most `seconds` for it, so that a run that is
// never interrupted fails the test instead of hanging it (the thread is then left behind).
template <class R, class Fn> std::optional<R> within(int seconds, Fn fn) {
    // The promise sits on the heap, owned by this frame and by the thread, so a thread that
    // outlasts the wait can still deliver its result after `within` has returned.
    struct Shared {
        std::promise<R> promise;
    };
    auto shared = std::make_shared<Shared>();
    std::future<R> result = shared->promise.get_future();
    // `fn` is copied into the thread because this frame may be gone while it still runs. The
    // callers' lambdas capture by value for the same reason; a reference to a test's local would
    // dangle after a timeout.
    std::thread([shared, fn] {
        try {
            shared->promise.set_value(fn());
        } catch (...) {
            // An exception leaving a thread function ends the whole process, so it is stored here
            // and thrown again by `result.get()` on the waiting thread.
            shared->promise.set_exception(std::current_exception());
        }
    }).detach();
    // A future taken from a promise does not block in its destructor, unlike one from std::async,
    // so returning here really does abandon the run.
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

// The ids run from 0 to rows - 1 and each text is "banana". With 3 rows the ids are 0, 1 and 2, so
// the filter `col[id] > 0` used below keeps 2 rows.
DataFramePtr text_frame(qint64 rows) {
    std::vector<qint64> ids(static_cast<size_t>(rows));
    std::vector<QString> texts(static_cast<size_t>(rows), QStringLiteral("banana"));
    for (qint64 i = 0; i < rows; ++i)
        ids[static_cast<size_t>(i)] = i;
    return std::make_shared<const DataFrame>(
        QList<ColumnPtr>{Column::make_int(QStringLiteral("id"), std::move(ids)),
                         Column::make_text(QStringLiteral("t"), std::move(texts))});
}

// Stores the same entries as the worksheet's "original" and its current "df" under a fresh key,
// which the caller then hands to StepRunner. The fresh key keeps the worksheets of different
// tests, or two within one test, apart.
QString new_worksheet(const DataFramePtr& df) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    within<bool>(60, [uuid, df] {
        // Python objects may be touched only with the interpreter lock held, so the dict is
        // created, used and dropped inside the callable given to the engine.
        Engine::instance().run([&] {
            py::dict entries = engine_py::entries_of(*df);
            engine_py::glue().attr("put_entries")(uuid.toStdString(), entries, "original");
            engine_py::glue().attr("put_entries")(uuid.toStdString(), entries, "df");
        });
        // The value itself means nothing: `within` passes the result of `fn` to set_value, which a
        // void function could not supply.
        return true;
    });
    return uuid;
}

StepPtr code_step(const QString& code) {
    return std::make_shared<Step>(StepType::RUN_CODE,
                                  StepParams{{StepParam::CODE_BLOCK, Step::encode_code(code)}});
}

// A formula's value or its refusal on the GUI road; a busy engine (an abandoned run still
// being interrupted) is asked again.
std::variant<Cell, QString> eval_on_gui(const QString& text, const DataFramePtr& df) {
    // Started once, outside the loop, so the 30 s cover the tries together and not each one anew.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        try {
            return DataPrepC().instant_eval(text, df, 0);
        } catch (const TimeoutError&) {
            // Looked at only after a busy answer. The text returned lands in the QString half of
            // the variant, so a test expecting a Cell fails instead of looping on.
            if (waited.elapsed() > 30000)
                return QStringLiteral("still busy after 30 s");
        } catch (const EngineError& e) {
            // The Python type is put in front, as in "MemoryError: ...", which lets the formula
            // test below tell a raw Python error from a worded refusal.
            return e.py_type + QStringLiteral(": ") + e.text;
        }
    }
}

} // namespace

// The slots share one engine, so a run left behind or an interruption that strikes late would show
// up in a later slot. That is why the tests which abandon or interrupt a run also run something
// ordinary afterwards.
class TestEngineBounds : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots, so the engine's start does not count against the times
    // they measure.
    void initTestCase() { Engine::instance().ensure_started(); }

    void gui_formula_test_keeps_its_bound() {
        // Whole-column work over many rows runs longer than the bound on most machines; either
        // way the GUI thread must come back at the bound, as a ticking timer shows.
        const DataFramePtr big = text_frame(1500000);
        const int bound_ms = 300;
        QElapsedTimer clock;
        clock.start();
        qint64 last_tick = 0, longest_gap = 0;
        QTimer ticker;
        ticker.setInterval(20);
        // Ticks arrive only while the GUI thread's event loop turns, so a blocking call shows as a
        // gap. If the thread is held from 100 ms to 400 ms, the next tick records a gap of about
        // 300 ms.
        connect(&ticker, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            longest_gap = std::max(longest_gap, now - last_tick);
            last_tick = now;
        });
        bool answered = false;
        QString outcome;
        // Fires on this same thread once the event loop turns below, so `answered` and `outcome`
        // need no lock. The 100 ms leave room for some ordinary ticks before the call.
        QTimer::singleShot(100, this, [&] {
            try {
                // REPLACE only lengthens the texts, so COUNT still sees one value per row: a run
                // that finishes within the bound answers "1500000".
                const Cell c = DataPrepC().instant_eval(
                    QStringLiteral("COUNT(REPLACE(REPLACE(col[t], 'a', 'aa'), 'n', 'nn'))"), big, 0,
                    {.timeout_ms = bound_ms});
                outcome = c.text();
            } catch (const TimeoutError& e) {
                outcome = e.text;
            }
            answered = true;
        });
        // Moves the start of the first gap to the moment the ticker starts, so the set-up since
        // `clock.start()` is not taken for a blocked thread.
        last_tick = clock.elapsed();
        ticker.start();
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
        // The wait above can end right after the call returns, before the tick that would record
        // the gap. These 100 ms let that tick arrive; without them a long block could go
        // unmeasured.
        QTest::qWait(100);
        ticker.stop();
        QVERIFY2(outcome == QLatin1String("1500000") ||
                     outcome == QLatin1String("The data engine is busy, please try again"),
                 qPrintable(outcome));
        // the bound plus a wide margin for a loaded machine; without the bound the GUI thread
        // would wait for the whole run
        QVERIFY2(longest_gap < bound_ms + 2500, qPrintable(QString::number(longest_gap)));
        // the engine is free again once the abandoned run has been interrupted
        const auto after = eval_on_gui(QStringLiteral("1 + 1"), big);
        // Checked first because std::get throws when the variant holds the refusal text instead.
        QVERIFY(std::holds_alternative<Cell>(after));
        QCOMPARE(std::get<Cell>(after).text(), QStringLiteral("2"));
    }

    void hostile_formulas_end_with_a_sentence_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");
        // As an exact integer this would have 1,000,000,001 digits.
        QTest::newRow("huge power")
            << QStringLiteral("POWER(10, 1000000000)") << QStringLiteral("too large");
        // Python repeats a text multiplied by a whole number, which here would make 2,000,000,000
        // characters; the next row asks for the same on each row of a column.
        QTest::newRow("text repeated")
            << QStringLiteral("'ab' * 1000000000") << QStringLiteral("needs numbers");
        QTest::newRow("column repeated")
            << QStringLiteral("col[t] * 1000000000") << QStringLiteral("needs numbers");
        QTest::newRow("date format width") << QStringLiteral("TO_DATE(col[t], '%1000000000Y')")
                                           << QStringLiteral("without widths");
        // 100,000 ones joined by 99,999 plus signs make 199,999 characters.
        QTest::newRow("100,000 operators")
            << QStringList(100000, QStringLiteral("1")).join(QLatin1Char('+'))
            << QStringLiteral("too long");
        QTest::newRow("20,000 and terms")
            << QStringList(20000, QStringLiteral("col[id] > 0")).join(QStringLiteral(" and "))
            << QStringLiteral("too long");
        // 15,000 ones and 14,999 joins of 5 characters make 89,995 characters, less than half of
        // the row before the last, and the refusal expected here names the operators instead of
        // the length.
        QTest::newRow("15,000 and terms")
            << QStringList(15000, QStringLiteral("1")).join(QStringLiteral(" and "))
            << QStringLiteral("operators");
        // Only 23,999 characters, but subtraction groups from the left, so 2,999 minus signs nest
        // 2,999 levels deep.
        QTest::newRow("deep chain")
            << QStringList(3000, QStringLiteral("col[id]")).join(QLatin1Char('-'))
            << QStringLiteral("nested too deeply");
    }
    void hostile_formulas_end_with_a_sentence() {
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        // Three rows keep the data tiny, so any excessive cost could come only from the formula.
        const auto got = eval_on_gui(text, text_frame(3));
        QVERIFY(std::holds_alternative<QString>(got));
        const QString message = std::get<QString>(got);
        QVERIFY2(message.contains(refusal), qPrintable(message));
        // A message may contain the expected words and still be a raw Python error, so the
        // interpreter's own memory, recursion and parser errors are ruled out separately.
        QVERIFY2(!message.startsWith(QLatin1String("MemoryError")) &&
                     !message.startsWith(QLatin1String("RecursionError")) &&
                     !message.contains(QLatin1String("too many nested parentheses")),
                 qPrintable(message));
    }

    void hostile_sql_ends_with_a_sentence_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("zeroblob of 900 MB")
            << QStringLiteral("SELECT zeroblob(900000000) AS z") << QStringLiteral("longer than");
        QTest::newRow("printf width 900,000,000")
            << QStringLiteral("SELECT printf('%900000000d', id) AS p FROM t")
            << QStringLiteral("longer than");
        QTest::newRow("drop") << QStringLiteral("DROP TABLE t")
                              << QStringLiteral("DROP TABLE is not allowed");
        QTest::newRow("delete") << QStringLiteral("DELETE FROM t")
                                << QStringLiteral("DELETE statement is not allowed");
        // The empty refusal marks the query that must succeed: count(*) gives a single row,
        // reported as "rows: 1".
        QTest::newRow("a query") << QStringLiteral("SELECT count(*) AS n FROM t") << QString();
    }
    void hostile_sql_ends_with_a_sentence() {
        QFETCH(QString, sql);
        QFETCH(QString, refusal);
        // TABLE_NAME is the name by which the queries above address the frame, `t`.
        const Step step(StepType::RUN_SQL, {{StepParam::CODE_BLOCK, Step::encode_code(sql)},
                                            {StepParam::TABLE_NAME, QStringLiteral("t")}});
        const DataFramePtr df = text_frame(3);
        // Three outcomes stay distinguishable: no value when the step did not end, "rows: n" when
        // it ran, and the error's type and text when it was refused.
        const auto message = within<QString>(60, [step, df]() -> QString {
            try {
                const RunStepOutput out = DataPrepC().run_step(df, step);
                return QStringLiteral("rows: %1").arg(out.df->row_count());
            } catch (const EngineError& e) {
                return e.py_type + QStringLiteral(": ") + e.text;
            }
        });
        // Must come before `*message`, since reading an empty optional is undefined.
        QVERIFY2(message, "the SQL step did not end");
        if (refusal.isEmpty())
            QCOMPARE(*message, QStringLiteral("rows: 1"));
        else
            QVERIFY2(message->contains(refusal) && !message->contains(QLatin1String("NoneType")),
                     qPrintable(*message));
    }

    void runaway_step_is_interrupted_while_others_go_on() {
        // The variable holds for the whole process, so it is set before either run starts and
        // removed only after both have returned.
        qputenv("QVN_ENGINE_STEP_SECONDS", "2");
        const QString runaway = new_worksheet(text_frame(3));
        const QString other = new_worksheet(text_frame(3));
        const StepList endless = {
            // it even swallows every ordinary exception
            code_step(QStringLiteral("def spin(df):\n    while True:\n        try:\n"
                                     "            while True:\n                pass\n"
                                     "        except Exception:\n            pass\n"))};
        const StepList quick = {std::make_shared<Step>(
            StepType::RUN_FILTER,
            StepParams{{StepParam::FILTER_EXPRESSION, QStringLiteral("col[id] > 0")}})};
        // `stopped` is written on the thread `first` and read only after the join, so no lock is
        // needed.
        std::optional<StepListRun> stopped, done;
        std::thread first([&] {
            stopped = within<StepListRun>(
                120, [runaway, endless] { return StepRunner::run_step_list(runaway, endless); });
        });
        // the other worksheet runs while the first one spins
        QTest::qWait(300);
        done = within<StepListRun>(
            120, [other, quick] { return StepRunner::run_step_list(other, quick); });
        // The checks come after the join and the unsetting because a failing QVERIFY returns from
        // the slot at once: destroying a thread not yet joined would end the process, and the 2 s
        // bound would leak into later tests.
        first.join();
        qunsetenv("QVN_ENGINE_STEP_SECONDS");
        QVERIFY2(done, "the other worksheet waited for the runaway step");
        QVERIFY(done->ok);
        QCOMPARE(done->df->row_count(), 2);
        QVERIFY2(stopped, "the runaway step was never interrupted");
        QVERIFY(!stopped->ok);
        // Also guards the `results[0]` below, as a failed comparison leaves the slot here.
        QCOMPARE(stopped->results.size(), 1);
        QCOMPARE(stopped->results[0].msg,
                 QStringLiteral("Could not run step: ") + endless[0]->get_friendly_name());
        QVERIFY2(stopped->results[0].details.contains(QLatin1String("RunInterrupted")),
                 qPrintable(stopped->results[0].details));
        // a later run on the same engine is not hit by a stray interruption
        const auto later = within<StepListRun>(
            60, [other, quick] { return StepRunner::run_step_list(other, quick); });
        QVERIFY(later && later->ok);
    }

    // A step that outlasts the step bound ends as it would without one when its user can
    // cancel the run; with nobody to cancel it, the bound stops it.
    void only_runs_nobody_can_cancel_are_bounded_data() {
        QTest::addColumn<bool>("step_list"); // the step-list road, else the single-step road
        QTest::addColumn<bool>("cancellable");
        QTest::newRow("step list, cancellable: ends") << true << true;
        QTest::newRow("step list, nobody to cancel: bounded") << true << false;
        QTest::newRow("one step, cancellable: ends") << false << true;
        QTest::newRow("one step, nobody to cancel: bounded") << false << false;
    }
    void only_runs_nobody_can_cancel_are_bounded() {
        QFETCH(bool, step_list);
        QFETCH(bool, cancellable);
        qputenv("QVN_ENGINE_STEP_SECONDS", "1");
        // Removes the variable on each way out, including the early return of a failing check.
        const auto unset = qScopeGuard([] { qunsetenv("QVN_ENGINE_STEP_SECONDS"); });
        // Sleeps 3 s against a bound of 1 s, so the bound has passed well before the step could
        // end by itself.
        const StepPtr slow =
            code_step(QStringLiteral("import time\ndef slow(df):\n    time.sleep(3)\n"
                                     "    return df\n"));
        // Nobody calls cancel on this token: its mere presence decides whether the bound applies.
        // Without one, `cancel.get()` passes a null pointer on both roads.
        const auto cancel = cancellable ? std::make_shared<RunCancel>() : nullptr;
        const DataFramePtr df = text_frame(3);
        const QString key = new_worksheet(df);
        // The copy of the shared pointer keeps the token alive for as long as the run holds its
        // raw pointer, even if this slot has given up waiting. An empty text means success on
        // either road.
        const auto failure = within<QString>(120, [=]() -> QString {
            if (step_list) {
                const StepListRun run =
                    StepRunner::run_step_list(key, {slow}, false, 0, {}, {.cancel = cancel.get()});
                return run.ok ? QString() : run.results.value(0).details;
            }
            try {
                DataPrepC().run_step(df, *slow, cancel.get());
                return QString();
            } catch (const EngineError& e) {
                return e.py_type + QStringLiteral(": ") + e.text;
            }
        });
        QVERIFY2(failure, "the run did not end");
        if (cancellable)
            QVERIFY2(failure->isEmpty(), qPrintable(*failure));
        else
            QVERIFY2(failure->contains(QLatin1String("RunInterrupted")), qPrintable(*failure));
    }

    void engine_errors_read_once_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("user_error");
        // `user_error` says whether the details must be free of Python traceback frames.
        QTest::newRow("the package's user error")
            << QStringLiteral("get") << QStringLiteral("UserError") << true;
        QTest::newRow("a failure inside the package")
            << QStringLiteral("frame_from_entries") << QStringLiteral("CodecError") << false;
    }
    void engine_errors_read_once() {
        QFETCH(QString, call);
        QFETCH(QString, type);
        QFETCH(bool, user_error);
        const auto details = within<QString>(60, [call]() -> QString {
            try {
                // None is an argument neither function accepts, so one call produces a user error
                // and the other a failure inside the package.
                Engine::instance().run(
                    [&] { engine_py::glue().attr(call.toStdString().c_str())(py::none()); });
            } catch (const EngineError&) {
                return Err::get_err_traceback();
            }
            // Reached only if the call did not throw; the empty text then fails the check below.
            return {};
        });
        QVERIFY(details && !details->isEmpty());
        // Empty parts are skipped so that a trailing newline does not make `last()` an empty line.
        const QStringList lines = details->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.last().startsWith(type + QStringLiteral(": ")), qPrintable(*details));
        // Details reading "UserError: x" twice, once from Python and once from the C++ side, would
        // count 2 and fail.
        QCOMPARE(details->count(type + QLatin1Char(':')), 1);
        QVERIFY2(!details->contains(QLatin1String("quorvancore.engine.")), qPrintable(*details));
        // Python starts each frame line of a traceback with `File "`, so its presence shows
        // whether a traceback was included.
        QCOMPARE(details->contains(QLatin1String("File \"")), !user_error);
    }

    void load_error_details_show_the_error_once() {
        QTemporaryDir dir;
        // The directory is new and nothing is written to it, so the file is certain to be absent.
        const QString missing = dir.filePath(QStringLiteral("gone.csv"));
        auto wsm = std::make_shared<WorksheetManager>();
        const auto result = within<OPResult>(
            60, [wsm, missing] { return wsm->load(std::make_shared<LocalFileConnConf>(missing)); });
        QVERIFY(result && result->error());
        const QString& details = result->details;
        // The whole path is part of the text counted, so the sentence must name this file and
        // appear a single time.
        QCOMPARE(details.count(QStringLiteral("File not found: ") + missing), 1);
        QVERIFY2(details.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                     .last()
                     .startsWith(QLatin1String("UserError: File not found")),
                 qPrintable(details));
        QVERIFY2(!details.contains(QLatin1String("quorvancore.engine.")), qPrintable(details));
        QVERIFY2(!details.contains(QLatin1String("File \"")), qPrintable(details));
    }
};

QVN_TEST_CORE_MAIN(TestEngineBounds)
#include "test_engine_bounds.moc"
