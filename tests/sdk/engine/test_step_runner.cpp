// SPDX-License-Identifier: GPL-3.0-or-later
// Step runs on a worksheet's engine frame, code tests, the formula catalogue and evaluator,
// sampling, ".dp" files and the script export, driven through the C++ side.
#include "support/qvn_test_core.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/dataprep.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <future>
#include <numeric>

#include <pybind11/pybind11.h>

namespace py = pybind11;
using namespace quorvancore;

namespace {

// The engine refuses the GUI thread; these calls run as a job would, on a thread of their own.
template <class Fn> auto job(Fn fn) {
    // The async launch policy forces a new thread, and get() blocks until fn has ended, so lambdas
    // may capture the caller's locals by reference. An exception thrown in fn is kept by the
    // future and rethrown here, which the error tests below depend on.
    return std::async(std::launch::async, fn).get();
}

// Four rows the expected values below are worked from: id 2 has a NaN price, and id 3 has a
// missing city, marked by the 0 in the mask and not by its empty text. Changing a value here
// changes the results many tests expect.
DataFramePtr small_frame() {
    return std::make_shared<const DataFrame>(QList<ColumnPtr>{
        Column::make_int(QStringLiteral("id"), {1, 2, 3, 4}),
        Column::make_float(QStringLiteral("price"), {10.5, std::nan(""), 3.0, 7.25}),
        Column::make_text(
            QStringLiteral("city"),
            {QStringLiteral("Paris"), QStringLiteral("Rome"), {}, QStringLiteral("it's")},
            {1, 1, 0, 1}),
    });
}

// Registers the same entries twice under a fresh key: as "original", the frame a reset run goes
// back to, and as "df", the frame that steps work on. The random key keeps tests apart, since they
// share one engine instance.
QString new_worksheet(const DataFramePtr& df) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    job([&]() {
        Engine::instance().run([&]() {
            // Python objects are created and released inside the engine's run(), so the dict must
            // not outlive this lambda.
            py::dict entries = engine_py::entries_of(*df);
            engine_py::glue().attr("put_entries")(uuid.toStdString(), entries, "original");
            engine_py::glue().attr("put_entries")(uuid.toStdString(), entries, "df");
        });
    });
    return uuid;
}

// Reads the current frame back from the engine itself, so a test can tell what was committed from
// what a run merely returned.
DataFramePtr engine_frame(const QString& uuid) {
    DataFramePtr out;
    job([&]() {
        Engine::instance().run([&]() {
            out = engine_py::snapshot_of(engine_py::glue().attr("get")(uuid.toStdString()));
        });
    });
    return out;
}

StepPtr make_step(StepType t, StepParams p) {
    return std::make_shared<Step>(t, std::move(p));
}

// The id column serves as a row fingerprint: the list shows which rows are left and in what order.
// The frame must have a column of that name, as the index goes straight to cell().
QList<qint64> ids(const DataFramePtr& df) {
    QList<qint64> out;
    const int c = df->column_index(QStringLiteral("id"));
    for (qint64 r = 0; r < df->row_count(); ++r)
        out << df->cell(r, c).to_int();
    return out;
}

} // namespace

// Qt Test calls each private slot as a test, and a slot ending in _data fills the rows that its
// namesake fetches. Tests that change an engine frame make their own worksheet first, so they
// don't depend on the order they run in.
class TestStepRunner : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, so the engine is already started when the jobs
    // reach it.
    void initTestCase() { Engine::instance().ensure_started(); }

    // The two steps are chosen so that both the sort order and the filter show in the ids, and the
    // same worksheet is then run again with a reset.
    void run_step_list_applies_steps_in_order() {
        const QString ws = new_worksheet(small_frame());
        const StepList steps = {
            make_step(StepType::SORT,
                      {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("price")}},
                       {StepParam::ASCENDING_LIST, QVariantList{false}}}),
            make_step(StepType::RUN_FILTER,
                      {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[city] != BLANK")}}),
        };
        const StepListRun run = job([&]() { return StepRunner::run_step_list(ws, steps); });
        QVERIFY(run.ok);
        QCOMPARE(run.results.size(), 2);
        QVERIFY(run.results[0].success());
        QVERIFY(run.results[1].msg.endsWith(QStringLiteral(" completed")));
        // Prices sorted downwards give 10.5, 7.25, 3.0 and the NaN last, so ids 1, 4, 3, 2; the
        // filter then drops id 3, whose city is missing.
        QCOMPARE(ids(run.df), (QList<qint64>{1, 4, 2}));
        // The result must also have become the worksheet's frame, not just the returned snapshot.
        QCOMPARE(ids(engine_frame(ws)), (QList<qint64>{1, 4, 2}));
        // a reset run starts again from the first-loaded frame
        const StepListRun again =
            job([&]() { return StepRunner::run_step_list(ws, {steps[1]}, true); });
        QVERIFY(again.ok);
        // Back in load order without id 3. Had the run gone on from the sorted frame, the ids
        // would be 1, 4, 2.
        QCOMPARE(ids(again.df), (QList<qint64>{1, 2, 4}));
    }

    // The right-hand frame is never put into the engine under its key; it travels inside the
    // step's connection object, and the join has to take it from there.
    void join_reads_the_carried_frame() {
        const QString ws = new_worksheet(small_frame());
        auto right = std::make_shared<const DataFrame>(QList<ColumnPtr>{
            Column::make_int(QStringLiteral("key"), {2, 4, 9}),
            Column::make_text(QStringLiteral("city"),
                              {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")})});
        auto conf = std::make_shared<InMemoryConnConf>(QStringLiteral("right-sheet"), right);
        // The explicit ConnConfPtr makes the variant hold the base pointer type; without it the
        // variant would hold a pointer to the concrete class, which is a different type to whoever
        // reads it back.
        const StepList steps = {make_step(
            StepType::JOIN, {{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(conf)},
                             {StepParam::RIGHT_WS_UUID, QStringLiteral("right-sheet")},
                             {StepParam::RIGHT_WS_NAME, QStringLiteral("Right")},
                             {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("id")},
                             {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("key")},
                             {StepParam::JOIN_TECHNIQUE, QStringLiteral("inner")},
                             {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_r")},
                             {StepParam::JOIN_SUMMARY_COLUMN, false}})};
        const StepListRun run = job([&]() { return StepRunner::run_step_list(ws, steps); });
        QVERIFY2(run.ok, qPrintable(run.results.value(0).details));
        // Both key columns stay because their names differ, and only the right-hand city gets the
        // suffix, as that name is on both sides.
        QCOMPARE(run.df->columns(),
                 (QStringList{QStringLiteral("id"), QStringLiteral("price"), QStringLiteral("city"),
                              QStringLiteral("key"), QStringLiteral("city_r")}));
        // Right keys are 2, 4 and 9. An inner join keeps the ids with a match, so 1 and 3 go, and
        // 9 adds no row.
        QCOMPARE(ids(run.df), (QList<qint64>{2, 4}));
    }

    // Each row fails in its own way: a column that isn't there, an expression the evaluator turns
    // down, and an error raised by the user's code.
    void failed_run_names_the_step_and_changes_nothing_data() {
        QTest::addColumn<StepPtr>("bad");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown column")
            << make_step(StepType::DELETE_COLUMNS,
                         {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("nope")}}})
            << QStringLiteral("Column not found: nope");
        QTest::newRow("refused expression")
            << make_step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION,
                                                 QStringLiteral("__import__('os').getcwd()")}})
            << QStringLiteral("Unsupported expression element");
        // Python looks up x only when f is called, so this step compiles and fails while it runs.
        QTest::newRow("user code error")
            << make_step(StepType::RUN_CODE,
                         {{StepParam::CODE_BLOCK,
                           Step::encode_code(QStringLiteral("def f(df):\n    return x\n"))}})
            << QStringLiteral("NameError: name 'x' is not defined");
    }
    void failed_run_names_the_step_and_changes_nothing() {
        QFETCH(StepPtr, bad);
        QFETCH(QString, reason);
        const QString ws = new_worksheet(small_frame());
        // A step that works comes first, so there is a change that must not reach the worksheet
        // when the second step fails.
        const StepList steps = {
            make_step(StepType::DELETE_COLUMNS,
                      {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("price")}}}),
            bad};
        const StepListRun run = job([&]() { return StepRunner::run_step_list(ws, steps); });
        QVERIFY(!run.ok);
        QVERIFY(!run.df);
        // failed_index counts from 0, while the details text checked below counts from 1: index 1
        // is "Step 2 of 2".
        QCOMPARE(run.failed_index, 1);
        // After a failure the results hold just the failing step's entry, without one for the step
        // that worked, so results can't be indexed by step position here. A successful run has one
        // entry per step.
        QCOMPARE(run.results.size(), 1);
        QVERIFY(run.results[0].error());
        QCOMPARE(run.results[0].msg,
                 QStringLiteral("Could not run step: ") + bad->get_friendly_name());
        QVERIFY2(run.results[0].details.contains(reason), qPrintable(run.results[0].details));
        QVERIFY(run.results[0].details.startsWith(QStringLiteral("Step 2 of 2")));
        // the engine frame still has the column the first step deleted: nothing was applied
        QVERIFY(engine_frame(ws)->column_index(QStringLiteral("price")) >= 0);
    }

    // A frame the caller kept aside goes with the commit of a run's result (through the
    // snapshot taken from the frame before, or a whole new one), and stays after a failure.
    void frames_aside_go_with_success_alone_data() {
        QTest::addColumn<StepPtr>("step");
        QTest::addColumn<bool>("ok");
        QTest::newRow("filter, taken from the snapshot before")
            << make_step(StepType::RUN_FILTER,
                         {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[id] > 1")}})
            << true;
        QTest::newRow("code, a whole new snapshot")
            << make_step(StepType::RUN_CODE,
                         {{StepParam::CODE_BLOCK,
                           Step::encode_code(QStringLiteral("def f(df):\n    return df\n"))}})
            << true;
        QTest::newRow("a failing step")
            << make_step(StepType::DELETE_COLUMNS,
                         {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("nope")}}})
            << false;
    }
    // Puts a second frame under its own key, passes that key to a run, and checks that the key is
    // gone exactly when the run succeeded.
    void frames_aside_go_with_success_alone() {
        QFETCH(StepPtr, step);
        QFETCH(bool, ok);
        const QString ws = new_worksheet(small_frame());
        const QString aside = ws + QStringLiteral("-aside");
        // Asks the engine anew at each call, so the same check serves before and after the run.
        const auto has_aside = [&] {
            bool has = false;
            job([&] {
                Engine::instance().run(
                    [&] { has = engine_py::glue().attr("has")(aside.toStdString()).cast<bool>(); });
            });
            return has;
        };
        // The worksheet shows the snapshot of its frame, which a kept column is taken from.
        const DataFramePtr shown = engine_frame(ws);
        job([&] {
            Engine::instance().run([&] {
                engine_py::glue().attr("wsm_keep_aside")(ws.toStdString(), aside.toStdString());
            });
        });
        // Without this check the success rows would pass even if nothing had been put aside.
        QVERIFY(has_aside());
        // The list at the end names the frames to drop with the commit. The run isn't a reset, so
        // it starts from the worksheet's current frame.
        const StepListRun run =
            job([&] { return StepRunner::run_step_list(ws, {step}, false, 0, {aside}); });
        QCOMPARE(run.ok, ok);
        QCOMPARE(has_aside(), !ok);
        // Just the filter changes the rows: id > 1 leaves 2, 3, 4. The code step returns its frame
        // as it came, and the failing step must leave the worksheet alone, so both still show four
        // ids.
        QCOMPARE(ids(engine_frame(ws)), ok && step->step_type == StepType::RUN_FILTER
                                            ? (QList<qint64>{2, 3, 4})
                                            : (QList<qint64>{1, 2, 3, 4}));
        QVERIFY(shown);
    }

    // Three calls on one DataPrepC show that printed text belongs to the call that printed it, and
    // that a Python error reaches C++ as an EngineError with its type and traceback.
    void run_step_captures_console_per_call() {
        DataPrepC dpc;
        const Step code(
            StepType::RUN_CODE,
            {{StepParam::CODE_BLOCK,
              Step::encode_code(QStringLiteral(
                  "def f(df):\n    print('héllo', len(df))\n    return df.head(2)\n"))}});
        const RunStepOutput out = job([&]() { return dpc.run_step(small_frame(), code); });
        QCOMPARE(out.df->row_count(), 2);
        // The accented letter checks that console text keeps its encoding, and the 4 that the code
        // saw the whole frame before head(2) cut it.
        QCOMPARE(out.console, QStringLiteral("héllo 4\n"));
        // The table name contains a space, so the query has to quote it, while the parameter
        // carries the bare name.
        const Step sql(StepType::RUN_SQL,
                       {{StepParam::CODE_BLOCK, Step::encode_code(QStringLiteral(
                                                    "SELECT id FROM \"my data\" WHERE id > 2"))},
                        {StepParam::TABLE_NAME, QStringLiteral("my data")}});
        const RunStepOutput rows = job([&]() { return dpc.run_step(small_frame(), sql); });
        QCOMPARE(rows.df->columns(), QStringList{QStringLiteral("id")});
        // Empty although the same object printed in the call before: console text isn't carried
        // over.
        QCOMPARE(rows.console, QString());
        try {
            // The error is raised on the job's thread and comes out of get() on this one, so the
            // catch below can see it.
            job([&]() {
                return dpc.run_step(
                    small_frame(),
                    Step(StepType::RUN_CODE,
                         {{StepParam::CODE_BLOCK, Step::encode_code(QStringLiteral(
                                                      "print('x')\nraise KeyError('k')\n"))}}));
            });
            QFAIL("the code's error should reach the caller");
        } catch (const EngineError& e) {
            QCOMPARE(e.py_type, QStringLiteral("KeyError"));
            QVERIFY(e.py_traceback.contains(QStringLiteral("Traceback")));
            // The user's own lines; the application's files stay out of what they read.
            QVERIFY2(e.py_traceback.contains(QStringLiteral("<custom code>")),
                     qPrintable(e.py_traceback));
            for (const char* own :
                 {"engine.py", "dataprep.py", "usercode.py", "stepgen.py", "steprun.py"})
                QVERIFY2(!e.py_traceback.contains(QLatin1String(own)), qPrintable(e.py_traceback));
        }
    }

    // Runs a snippet's function with stored parameters, then checks how repeated snippet paths are
    // judged.
    void snippet_steps() {
        const QString snippet = QStringLiteral(
            "def qvn_test_snippet():\n    pass\n\ndef scale(df, column, factor=1):\n"
            "    print('scaling', column)\n    df[column] = df[column] * factor\n    return df\n");
        // The parameters are matched to scale() by name. A factor of 10 replaces the default of 1,
        // which would leave the ids as they were and prove nothing.
        auto snip = [&](const QString& path, const QString& code) {
            return make_step(StepType::RUN_CODE, {{StepParam::SNIPPET_PATH, path},
                                                  {StepParam::CODE_BLOCK, Step::encode_code(code)},
                                                  {StepParam::SNIPPET_PARAMS,
                                                   QVariantMap{{"column", "id"}, {"factor", 10}}}});
        };
        const RunStepOutput out = job([&]() {
            return DataPrepC().run_step(small_frame(),
                                        *snip(QStringLiteral("user:scale.py"), snippet));
        });
        QCOMPARE(ids(out.df), (QList<qint64>{10, 20, 30, 40}));
        QCOMPARE(out.console, QStringLiteral("scaling id\n"));
        // A path counts as a duplicate when it comes with differing code. user:a.py appears twice
        // with the same code and isn't listed; user:b.py has three versions and is listed once.
        QCOMPARE(DataPrepC::get_duplicate_snippets({snip("user:a.py", "x"), snip("user:a.py", "x"),
                                                    snip("user:b.py", "1"), snip("user:b.py", "2"),
                                                    snip("user:b.py", "3")}),
                 QStringList{QStringLiteral("user:b.py")});
    }

    void catalogue() {
        const QList<QVNFunction>& f = DataPrepC().arr_f();
        // A lower bound, so functions can be added without touching this test.
        QVERIFY(f.size() >= 40);
        QCOMPARE(f.first().name, QStringLiteral("ABS"));
        QSet<QString> cats;
        for (const QVNFunction& fn : f) {
            cats << fn.category;
            QCOMPARE(fn.name, fn.name.toUpper());
            // Help links end in the lower-case name as an anchor, so ABS must end in "#abs".
            QVERIFY(fn.help_url.endsWith(QLatin1Char('#') + fn.name.toLower()));
            for (const QStringList& p : fn.arr_param)
                QCOMPARE(p.size(), 3);
        }
        // Compared as a whole set: a new or misspelt category fails here until it is added to the
        // list.
        QCOMPARE(cats, (QSet<QString>{QStringLiteral("MATH"), QStringLiteral("TEXT"),
                                      QStringLiteral("STATISTICS"), QStringLiteral("DATETIME"),
                                      QStringLiteral("LOGIC")}));
    }

    // Row numbers may be negative and then count from the end: with four rows, -1 is id 4 and -4
    // is id 1. So "last row" gives 7.25 * 2 = 14.5.
    void instant_eval_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("row");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QStringLiteral("UPPER(col[city]) + '!'") << qint64(0)
                              << QStringLiteral("PARIS!");
        QTest::newRow("column statistic")
            << QStringLiteral("MAX(col[id])") << qint64(0) << QStringLiteral("4");
        QTest::newRow("last row") << QStringLiteral("col[price] * 2") << qint64(-1)
                                  << QStringLiteral("14.5");
        QTest::newRow("missing") << QStringLiteral("col[price]") << qint64(1)
                                 << QStringLiteral("nan");
        // A rank can't be worked out from one cell. Row 3 holds 7.25, second among 3.0, 7.25 and
        // 10.5, with the NaN taking no place before it.
        QTest::newRow("rank needs the column")
            << QStringLiteral("RANK(col[price])") << qint64(3) << QStringLiteral("2.0");
        QTest::newRow("row from the end")
            << QStringLiteral("col[city] + '?'") << qint64(-4) << QStringLiteral("Paris?");
    }
    void instant_eval() {
        QFETCH(QString, text);
        QFETCH(qint64, row);
        QFETCH(QString, expected);
        // from the GUI thread (the interactive road) and from a job alike
        QCOMPARE(DataPrepC().instant_eval(text, small_frame(), row).text(), expected);
        QCOMPARE(job([&]() { return DataPrepC().instant_eval(text, small_frame(), row); }).text(),
                 expected);
    }

    // Failures must arrive as an EngineError naming the Python type. The open() call is turned
    // down with a ValueError, so it isn't the file access that fails.
    void instant_eval_errors() {
        DataPrepC dpc;
        const QList<std::pair<QString, QString>> cases = {
            {QStringLiteral("1 / 0"), QStringLiteral("ZeroDivisionError")},
            {QStringLiteral("open('/etc/passwd')"), QStringLiteral("ValueError")},
            {QStringLiteral("col[id]"), QStringLiteral("IndexError")},
        };
        for (const auto& [text, type] : cases) {
            try {
                // Row 10 lies beyond the four rows and gives the IndexError; the other texts use
                // row 0, so their errors come from the expression alone.
                dpc.instant_eval(text, small_frame(), text == QLatin1String("col[id]") ? 10 : 0);
                QFAIL(qPrintable(text + QStringLiteral(" should fail")));
            } catch (const EngineError& e) {
                QCOMPARE(e.py_type, type);
            }
        }
    }

    // Edge cases of the size: ALL ignores it, zero and negative sizes give an empty frame and no
    // error, and a size above the row count gives every row once, in order.
    void sample_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("top") << QStringLiteral("TOP") << qint64(2) << QList<qint64>{1, 2};
        QTest::newRow("bottom") << QStringLiteral("BOTTOM") << qint64(1) << QList<qint64>{4};
        QTest::newRow("all") << QStringLiteral("ALL") << qint64(1) << QList<qint64>{1, 2, 3, 4};
        QTest::newRow("zero") << QStringLiteral("TOP") << qint64(0) << QList<qint64>{};
        QTest::newRow("negative") << QStringLiteral("TOP") << qint64(-3) << QList<qint64>{};
        QTest::newRow("larger") << QStringLiteral("RANDOM") << qint64(10)
                                << QList<qint64>{1, 2, 3, 4};
    }
    void sample() {
        QFETCH(QString, method);
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, expected);
        QCOMPARE(ids(DataPrepC::sample(small_frame(), method, size)), expected);
    }

    void random_sample_is_repeatable_and_ordered() {
        std::vector<qint64> v(1000);
        std::iota(v.begin(), v.end(), 0);
        // Each id equals its row position, so the checks on the ids below are checks on the rows
        // drawn.
        auto df = std::make_shared<const DataFrame>(
            QList<ColumnPtr>{Column::make_int(QStringLiteral("id"), v)});
        const QList<qint64> a = ids(DataPrepC::sample(df, QStringLiteral("RANDOM"), 50));
        QCOMPARE(a, ids(DataPrepC::sample(df, QStringLiteral("RANDOM"), 50)));
        QCOMPARE(a.size(), 50);
        // Sorted ids mean the sample keeps the frame's row order, and 50 distinct ones mean no row
        // was drawn twice.
        QVERIFY(std::is_sorted(a.begin(), a.end()));
        QCOMPARE(QSet<qint64>(a.begin(), a.end()).size(), 50);
        // An unknown method is refused; it doesn't fall back to one of the known ones.
        QVERIFY_THROWS_EXCEPTION(ValueError, DataPrepC::sample(df, QStringLiteral("MIDDLE"), 3));
    }

    // Exports the steps as a Python script, runs it as a separate process on a real file, and
    // compares the CSV it writes. The worksheet is filled from the same text as that file.
    void export_reproduces_the_frame_without_secrets() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("in.csv"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("id,price\n1,2.5\n2,\n3,4\n");
        }
        const QString ws =
            new_worksheet(DataFrame::read_csv_text(QStringLiteral("id,price\n1,2.5\n2,\n3,4\n")));
        const StepList steps = {
            make_step(StepType::LOAD,
                      {{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(
                                                  std::make_shared<LocalFileConnConf>(source))}}),
            make_step(StepType::RUN_FORMULA,
                      {{StepParam::NEW_COLUMN_NAME, QStringLiteral("double")},
                       {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[price] * 2")}}),
            make_step(StepType::PREDICT_API,
                      {{StepParam::PREDICT_API_URL, QStringLiteral("http://127.0.0.1:9/p")},
                       {StepParam::PREDICT_API_MODEL_ID, QStringLiteral("m")},
                       {StepParam::PREDICT_API_TOKEN, QStringLiteral("secret-token-77")},
                       {StepParam::PREDICT_API_BATCH_SIZE, 10}}),
        };
        // Only the load and formula steps go into the script that is run, so it needs no
        // prediction service.
        const QString code = job([&]() {
            return StepRunner::export_code(ws, QStringLiteral("Sheet 1"), steps.mid(0, 2));
        });
        // Step functions are numbered from 1 with the load included, so the formula is number 2.
        QVERIFY(code.contains(QStringLiteral("def qvn_step_2(df, ctx):")));
        const QString with_token = job([&]() {
            // All three steps are exported here, to look for the token in the text. The key has no
            // worksheet behind it, and the export must still give text and not throw.
            return StepRunner::export_code(QStringLiteral("no-such-sheet"), QString(), steps);
        });
        QVERIFY(!with_token.contains(QStringLiteral("secret-token-77")));

        const QString script = dir.filePath(QStringLiteral("export.py"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(code.toUtf8());
        // Closing flushes the script to disk before another process reads it.
        f.close();
        QProcess p;
        // An empty environment keeps variables such as PYTHONPATH from reaching the script, so it
        // can't pick up modules through the settings of the test run.
        p.setProcessEnvironment(QProcessEnvironment());
        p.start(QStringLiteral("/usr/bin/python3"),
                {script, QStringLiteral("-o"), dir.filePath(QStringLiteral("out.csv"))});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        QFile out(dir.filePath(QStringLiteral("out.csv")));
        QVERIFY(out.open(QIODevice::ReadOnly));
        // The empty price makes the column floating point, so 4 is written as 4.0 and doubles to
        // 8.0. The missing value stays empty in both columns, and the ids stay whole numbers.
        QCOMPARE(QString::fromUtf8(out.readAll()),
                 QStringLiteral("id,price,double\n1,2.5,5.0\n2,,\n3,4.0,8.0\n"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so the generated .moc has to be included at the end,
// after the class it refers to.
QVN_TEST_CORE_MAIN(TestStepRunner)
#include "test_step_runner.moc"
