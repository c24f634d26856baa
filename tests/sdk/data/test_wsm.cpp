// SPDX-License-Identifier: GPL-3.0-or-later
// Loading, snapshots, saving and reopening worksheets through the real embedded engine.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/local_file.h"
#include "sdk/ws/wsfile.h"
#include "sdk/ws/wsm.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <zip.h>

#include "sdk/data/wsm_test_support.h"
#include "support/python_eval.h"

using namespace quorvancore;
using namespace wsm_test;
using qvn_test::in_job;
namespace py = pybind11;

// Loads fixture and generated files through WorksheetManager, then compares the C++ snapshot of
// the data with what pandas holds in the embedded engine. Most tests call load_file, which returns
// the manager together with the load result, and go on to save, reopen, export or alter that
// worksheet. Direct calls that need the engine are wrapped in in_job, and code that touches Python
// objects also runs inside Engine::run, so just Qt and C++ values come back out. Files written by
// the tests go to temporary folders, while the worksheet key and the memory limit are process-wide
// and are put back by the tests that change them.
class TestWsm : public QObject {
    Q_OBJECT

private slots:
    void loads_each_file_kind_data();
    void loads_each_file_kind();
    void bad_input_fails_cleanly_data();
    void bad_input_fails_cleanly();
    void wrong_encoding_names_it();
    void memory_limit_refuses_large_sample();
    void failed_load_keeps_loaded_worksheet();
    void sampling_methods_data();
    void sampling_methods();
    void snapshot_matches_pandas_data();
    void snapshot_matches_pandas();
    void float32_texts_match_numpy();
    void snapshot_round_trips_into_pandas();
    void save_and_reopen_keeps_everything();
    void reopen_without_data_reruns_source();
    void reopen_without_data_of_a_worker_says_why();
    void code_steps_need_own_signature();
    void hostile_worksheet_files_data();
    void hostile_worksheet_files();
    void newer_format_is_refused();
    void exports_write_files_data();
    void exports_write_files();
    void excel_prep_round_trip();
    void delete_empties_worksheet();
    void in_memory_source_keeps_labels();
    void pivot_runs_in_engine();
    void activity_and_comments();
};

// ---------------------------------------------------------------------------------------------

void TestWsm::loads_each_file_kind_data() {
    // The expected cells are one string with cells joined by "|" and rows by "/", the form
    // frame_text gives. "1|x/2|y" is two rows of two columns.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("dtypes");
    QTest::addColumn<QString>("cells");
    // The missing price makes its column float64 and reads as nan. The dates stay text, because
    // the load does not parse them, so their column is object.
    QTest::newRow("csv")
        << "basic.csv" << QStringList{"id", "price", "name", "active", "when"}
        << QStringList{"int64", "float64", "object", "bool", "object"}
        << "1|1.5|apple|True|2021-03-04/2|nan|pear|False|2021-03-05/3|2.25|nan|True|nan";
    QTest::newRow("semicolon") << "semicolon.csv" << QStringList{"a", "b", "c"}
                               << QStringList{"int64", "object", "float64"} << "1|x|2.5/2|y|3.5";
    // A lone carriage return ends each row here. A reader that split on line feeds alone would see
    // a single row.
    QTest::newRow("CR line endings") << "cr_endings.csv" << QStringList{"a", "b"}
                                     << QStringList{"int64", "object"} << "1|x/2|y/3|z";
    // The second record has a line break inside a quoted cell, so rows cannot be counted by
    // counting lines.
    QTest::newRow("quoted separators") << "quoted.csv" << QStringList{"name", "note", "qty"}
                                       << QStringList{"object", "object", "int64"}
                                       << "Smith, John|said \"hi\"|3/Doe, Jane|two\nlines|4";
    QTest::newRow("UTF-16") << "utf16.csv" << QStringList{"city", "temp"}
                            << QStringList{"object", "float64"} << "Zürich|3.5/Köln|4.0";
    QTest::newRow("no final line break") << "no_final_newline.csv" << QStringList{"x", "y"}
                                         << QStringList{"int64", "int64"} << "1|2/3|4";
    // Frame columns need distinct names, so the second "a" becomes "a.1" in the way pandas renames
    // repeated headers.
    QTest::newRow("duplicated headers") << "dup_headers.csv" << QStringList{"a", "a.1", "b"}
                                        << QStringList{"int64", "int64", "int64"} << "1|2|3/4|5|6";
    QTest::newRow("Latin-1") << "latin1.csv" << QStringList{"word", "n"}
                             << QStringList{"object", "int64"} << "café|1/naïve|2";
    QTest::newRow("tab separated")
        << "tabbed.tsv" << QStringList{"a", "b"} << QStringList{"int64", "object"} << "1|x/2|y";
    // The first line is all numbers and must be kept as data, with names made up from the column
    // positions.
    QTest::newRow("no header") << "no_header.csv" << QStringList{"Column 1", "Column 2", "Column 3"}
                               << QStringList{"int64", "float64", "int64"}
                               << "1|2.5|3/4|5.5|6/7|8.5|9";
    // A JSON null in a text column stays None, whereas an empty CSV field reads as nan.
    QTest::newRow("JSON records") << "records.json" << QStringList{"a", "b"}
                                  << QStringList{"int64", "object"} << "1|x/2|None";
    QTest::newRow("JSON lines") << "lines.json" << QStringList{"a", "b"}
                                << QStringList{"int64", "object"} << "1|x/2|y/3|z";
    QTest::newRow("JSON columns") << "columns.json" << QStringList{"a", "b"}
                                  << QStringList{"int64", "object"} << "1|x/2|y";
    QTest::newRow("Excel") << "sheet.xlsx" << QStringList{"item", "count", "ratio"}
                           << QStringList{"object", "int64", "float64"}
                           << "a|1|0.5/b|2|nan/c|3|1.25";
}

// Checks the snapshot and also what a load has to set up around it: the step record, the kept
// first sample and one view entry per column.
void TestWsm::loads_each_file_kind() {
    QFETCH(QString, file);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, dtypes);
    QFETCH(QString, cells);
    Loaded l = load_file(fixture(file));
    QVERIFY2(l.result.success(), qPrintable(l.result.details));
    DataFramePtr df = l.wsm->ws()->df();
    QCOMPARE(df->columns(), columns);
    QStringList got_types;
    for (int c = 0; c < df->column_count(); ++c)
        got_types << df->dtype_name(c);
    QCOMPARE(got_types, dtypes);
    QCOMPARE(frame_text(df), cells);
    // The record starts with the load step and the first sample is kept.
    QCOMPARE(l.wsm->ws()->step_list().size(), 1);
    QVERIFY(StepType::is_load_step(l.wsm->ws()->step_list().first()->step_type));
    // Later steps change df, and the original sample is what they can be run on again, so both
    // must start out with the same rows.
    QCOMPARE(l.wsm->ws()->original_df()->row_count(), df->row_count());
    QCOMPARE(l.wsm->ws()->col_view_stat_list().size(), columns.size());
    QCOMPARE(l.result.msg, QStringLiteral("Loaded ") + file);
}

// Each row names a path and a piece of the details text, so a file refused for the wrong reason
// also fails the test.
void TestWsm::bad_input_fails_cleanly_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    const QString dir = qvn_test::data_dir(QStringLiteral("sdk/data"));
    QTest::newRow("missing file") << fixture("nope.csv") << "File not found";
    QTest::newRow("folder") << dir << "is a folder, not a file";
    QTest::newRow("empty file") << fixture("empty.csv") << "The file is empty";
    QTest::newRow("binary junk") << fixture("junk.csv") << "does not look like text";
    QTest::newRow("broken JSON") << fixture("bad.json") << "not valid JSON";
    QTest::newRow("Parquet file cut short")
        << fixture("table.parquet") << "too short to be a Parquet file";
    QTest::newRow("text named .xlsx") << fixture("not_really.xlsx") << "not an Excel workbook";
    QTest::newRow("unknown kind") << fixture("notes.md") << "cannot be opened as a worksheet";
}

void TestWsm::bad_input_fails_cleanly() {
    QFETCH(QString, path);
    QFETCH(QString, reason);
    Loaded l = load_file(path);
    QVERIFY(l.result.error());
    QVERIFY2(l.result.msg.startsWith(QLatin1String("Could not load")), qPrintable(l.result.msg));
    QVERIFY2(l.result.details.contains(reason), qPrintable(l.result.details));
    // After a failed first load the worksheet still has a frame, just an empty one, so callers can
    // use df() without a null check.
    QCOMPARE(l.wsm->ws()->df()->row_count(), 0);
    QVERIFY(l.wsm->ws()->step_list().isEmpty());
}

void TestWsm::wrong_encoding_names_it() {
    // Valid UTF-8 for the whole sniffed head, then a Latin-1 byte far into the file.
    QTemporaryDir dir;
    // The header takes 4 bytes and the 20000 rows take 80000, so the byte 0xE9 sits at offset
    // 80009. In UTF-8 that byte opens a three-byte sequence, and the line break after it cannot
    // continue one.
    const QString path =
        written(dir, "late.csv", "a,b\n" + QByteArray("1,x\n").repeated(20000) + "2,caf\xe9\n");
    QVERIFY(!path.isEmpty());
    // ALL makes the load read through to the bad byte; a small sample from the top could succeed
    // without reaching it.
    Loaded l = load_file(path, QStringLiteral("ALL"));
    QVERIFY(l.result.error());
    QVERIFY2(l.result.details.contains(QLatin1String("UTF-8")), qPrintable(l.result.details));
}

// The same limit has to refuse the whole file and still let a small sample of it through.
void TestWsm::memory_limit_refuses_large_sample() {
    QTemporaryDir dir;
    // Each row is 17 bytes, so the file comes to about 850000 bytes.
    const QString path =
        written(dir, "big.csv", "a,b\n" + QByteArray("12345,abcdefghij\n").repeated(50000));
    QVERIFY(!path.isEmpty());
    qputenv("QVN_ENGINE_MEMORY_LIMIT", "100000");
    Loaded all = load_file(path, QStringLiteral("ALL"));
    Loaded top = load_file(path, QStringLiteral("TOP"), 100);
    // The variable is unset before the first check, because a failing QVERIFY returns at once and
    // would leave the limit in force for the tests that follow.
    qunsetenv("QVN_ENGINE_MEMORY_LIMIT");
    QVERIFY(all.result.error());
    QVERIFY2(all.result.details.contains(QLatin1String("Not enough memory")),
             qPrintable(all.result.details));
    QVERIFY2(top.result.success(), qPrintable(top.result.details));
    QCOMPARE(top.wsm->ws()->df()->row_count(), 100);
    // A sample from the top stops before the end of the file, so the total is worked out from what
    // was read and marked as an estimate. It has to land near the real 50000, and the check below
    // allows for some error.
    QVERIFY(top.wsm->ws()->sample_options->total_rows_is_estimated);
    QVERIFY(*top.wsm->ws()->sample_options->total_rows > 40000);
}

// A load into a manager that already has a worksheet must change nothing unless it succeeds.
void TestWsm::failed_load_keeps_loaded_worksheet() {
    Loaded l = load_file(fixture("basic.csv"));
    QVERIFY(l.result.success());
    OPResult again, worker_file;
    in_job([&] {
        again = l.wsm->load(std::make_shared<LocalFileConnConf>(fixture("empty.csv")));
        // The file exists on this computer, so the failure comes from the kind of source and not
        // from the path.
        worker_file = l.wsm->load(std::make_shared<WorkerFileConnConf>(fixture("basic.csv")));
    });
    QVERIFY(again.error());
    QVERIFY(worker_file.error());
    QCOMPARE(worker_file.details, QStringLiteral("A Worker is needed to read a file on a Worker"));
    QCOMPARE(l.wsm->ws()->df()->row_count(), 3);
    // The snapshot and the frame in the engine are separate copies. This asks the engine, which
    // must not have dropped or replaced its own.
    QCOMPARE(py_eval(l.wsm, "out = len(df)").toLongLong(), 3);
}

void TestWsm::sampling_methods_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("first_column");
    QTest::newRow("top") << "TOP" << qint64(3) << "0|1|2";
    QTest::newRow("bottom") << "BOTTOM" << qint64(2) << "8|9";
    // The size of 2 is ignored for ALL, and the ten rows come back.
    QTest::newRow("all") << "ALL" << qint64(2) << "0|1|2|3|4|5|6|7|8|9";
    // The word "random" in the last column is a marker that sends the test to its own branch, as
    // the picked rows are not spelled out here.
    QTest::newRow("random keeps frame order") << "RANDOM" << qint64(4) << "random";
}

void TestWsm::sampling_methods() {
    QFETCH(QString, method);
    QFETCH(qint64, size);
    QFETCH(QString, first_column);
    QTemporaryDir dir;
    // The values are single digits in rising order, so sorting them as text gives the same order
    // as sorting them as numbers. The random branch below relies on this.
    const QString path = written(dir, "ten.csv", "n\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n");
    QVERIFY(!path.isEmpty());
    Loaded l = load_file(path, method, size);
    QVERIFY2(l.result.success(), qPrintable(l.result.details));
    DataFramePtr df = l.wsm->ws()->df();
    QStringList values;
    for (qint64 r = 0; r < df->row_count(); ++r)
        values << df->cell(r, 0).text();
    if (first_column == QLatin1String("random")) {
        // Rows picked at random must come back in file order, so the values have to equal their
        // own sorted copy.
        QCOMPARE(values.size(), 4);
        QStringList sorted = values;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(values, sorted);
        Loaded again = load_file(path, method, size);
        QCOMPARE(frame_text(again.wsm->ws()->df()), frame_text(df)); // seed 42: reproducible
    } else {
        QCOMPARE(values.join(QLatin1Char('|')), first_column);
    }
    QCOMPARE(*l.wsm->ws()->sample_options->total_rows, method == QLatin1String("TOP") ? 10 : 10);
}

void TestWsm::snapshot_matches_pandas_data() {
    // The expression is Python source that yields one Series. The texts are its cells joined by
    // "|", and missing has one digit per row, 1 for a missing cell, so "010" marks the middle one.
    QTest::addColumn<QString>("expr");
    QTest::addColumn<QString>("dtype");
    QTest::addColumn<QString>("texts");
    QTest::addColumn<QString>("missing");
    QTest::newRow("int64") << "pd.Series([1, -2, 3])"
                           << "int64"
                           << "1|-2|3"
                           << "000";
    QTest::newRow("uint8") << "pd.Series([1, 255], dtype='uint8')"
                           << "uint8"
                           << "1|255"
                           << "00";
    // Python prints 0.00001 as 1e-05, and the grid has to print it in the same form.
    QTest::newRow("float64 with NaN") << "pd.Series([1.5, None, 1e-05])"
                                      << "float64"
                                      << "1.5|nan|1e-05"
                                      << "010";
    QTest::newRow("float32") << "pd.Series([0.5, 2.0], dtype='float32')"
                             << "float32"
                             << "0.5|2.0"
                             << "00";
    QTest::newRow("bool") << "pd.Series([True, False])"
                          << "bool"
                          << "True|False"
                          << "00";
    // The nullable types print a missing value as <NA> and keep whole numbers whole, unlike
    // float64, where the gap turns the column to floats and reads nan.
    QTest::newRow("nullable Int64") << "pd.Series([1, None, 3], dtype='Int64')"
                                    << "Int64"
                                    << "1|<NA>|3"
                                    << "010";
    QTest::newRow("boolean") << "pd.Series([True, None], dtype='boolean')"
                             << "boolean"
                             << "True|<NA>"
                             << "01";
    // An object column keeps the missing value it was given, so None and nan must stay apart here
    // and in the next row.
    QTest::newRow("text with None") << "pd.Series(['a', None, 'Grüße'])"
                                    << "object"
                                    << "a|None|Grüße"
                                    << "010";
    QTest::newRow("text with NaN") << "pd.Series(['a', float('nan')])"
                                   << "object"
                                   << "a|nan"
                                   << "01";
    QTest::newRow("string dtype") << "pd.Series(['x', None], dtype='string')"
                                  << "string"
                                  << "x|<NA>"
                                  << "01";
    // Fractions of a second are printed with six digits, so .25 becomes .250000, while a full
    // second has no fraction at all.
    QTest::newRow("datetime")
        << "pd.to_datetime(pd.Series(['2021-03-04', None, '2021-03-04 05:06:07.25']))"
        << "datetime64[ns]"
        << "2021-03-04 00:00:00|NaT|2021-03-04 05:06:07.250000"
        << "010";
    QTest::newRow("datetime UTC")
        << "pd.to_datetime(pd.Series(['2021-03-04 10:00'])).dt.tz_localize('UTC')"
        << "datetime64[ns, UTC]"
        << "2021-03-04 10:00:00+00:00"
        << "0";
    QTest::newRow("timedelta") << "pd.Series(pd.to_timedelta(['1 days 02:00:00', None]))"
                               << "timedelta64[ns]"
                               << "1 days 02:00:00|NaT"
                               << "01";
    // A missing category is stored as a code outside the category list and still has to read as
    // nan.
    QTest::newRow("category") << "pd.Series(['b', 'a', None, 'b'], dtype='category')"
                              << "category"
                              << "b|a|nan|b"
                              << "0010";
    // The last cell is a list, which is shown as Python prints it. It counts as one present value,
    // so the mask is 00010.
    QTest::newRow("mixed object") << "pd.Series([1, 'x', 2.5, None, [1, 'a']], dtype=object)"
                                  << "object"
                                  << "1|x|2.5|None|[1, 'a']"
                                  << "00010";
}

// Builds the column in pandas, takes a snapshot through the same glue call as the other tests
// here, and compares type, texts and missing cells with both pandas and the expected strings.
void TestWsm::snapshot_matches_pandas() {
    QFETCH(QString, expr);
    QFETCH(QString, dtype);
    QFETCH(QString, texts);
    QFETCH(QString, missing);
    auto wsm = std::make_shared<WorksheetManager>();
    DataFramePtr df;
    QString pandas_dtype;
    QVariantList pandas_missing;
    in_job([&] {
        // Python objects must be created and released while the engine holds the interpreter. The
        // scope dictionary lives inside this lambda for that reason, and results leave it as
        // QString, QVariantList and DataFramePtr.
        Engine::instance().run([&] {
            py::dict scope;
            scope["pd"] = py::module_::import("pandas");
            // Puts the expression into a short script. For the first row it begins "s =
            // pd.Series([1, -2, 3])", then wraps s in a one-column frame and lists what isna()
            // says for each cell.
            py::exec(QString(QStringLiteral("s = ") + expr +
                             QStringLiteral("\ndf = pd.DataFrame({'c': s})\nmissing = [bool(x) for "
                                            "x in df['c'].isna()]"))
                         .toStdString(),
                     scope);
            pandas_dtype = QString::fromStdString(
                py::str(scope["df"].attr("dtypes").attr("iloc")[py::int_(0)]).cast<std::string>());
            pandas_missing = engine_py::from_py(scope["missing"]).toList();
            // describe_frame gives a Python description of the frame, which
            // snapshot_from_descriptor turns into typed C++ columns.
            df = engine_py::snapshot_from_descriptor(
                engine_py::glue().attr("describe_frame")(scope["df"]));
        });
    });
    QCOMPARE(df->dtype_name(0), pandas_dtype);
    QCOMPARE(df->dtype_name(0), dtype);
    QStringList got;
    QString got_missing;
    for (qint64 r = 0; r < df->row_count(); ++r) {
        got << df->cell(r, 0).text();
        got_missing += df->is_missing(r, 0) ? QLatin1Char('1') : QLatin1Char('0');
        // The cell object has its own missing flag besides the column's mask, and both have to
        // agree with pandas.
        QCOMPARE(df->cell(r, 0).is_missing(), pandas_missing.value(r).toBool());
    }
    QCOMPARE(got.join(QLatin1Char('|')), texts);
    QCOMPARE(got_missing, missing);
}

void TestWsm::float32_texts_match_numpy() {
    // A float32 column is held as doubles; its cells still read as numpy prints float32 values
    // (1.1, not 1.100000023841858), in the grid and in the frame's text copies.
    DataFramePtr df;
    QStringList numpy_texts;
    in_job([&] {
        Engine::instance().run([&] {
            py::dict scope;
            scope["pd"] = py::module_::import("pandas");
            // The values sit at the edges of float32 printing: 0.0001 and 1e-05 lie on either side
            // of the switch to exponents, 16777217 is 2^24 + 1 and is rounded to 16777216, and
            // 3.4e38 is close to the largest float32.
            py::exec("s = pd.Series([1.1, 0.1, -2.5, 0.0001, 1e-05, 123456789.0, 16777217.0, "
                     "3.4e38, 1e16, 0.0, float('nan')], dtype='float32')\n"
                     "df = pd.DataFrame({'c': s})\n"
                     "texts = [str(v) for v in s.to_numpy()]\n",
                     scope);
            for (py::handle h : py::list(scope["texts"]))
                numpy_texts << QString::fromStdString(h.cast<std::string>());
            df = engine_py::snapshot_from_descriptor(
                engine_py::glue().attr("describe_frame")(scope["df"]));
        });
    });
    QCOMPARE(df->dtype_name(0), QStringLiteral("float32"));
    QStringList got;
    // Reads the texts through the column, not the cell objects, because the two ways of asking
    // must print alike.
    for (qint64 r = 0; r < df->row_count(); ++r)
        got << df->col(0).text(r);
    QCOMPARE(got, numpy_texts);
    QCOMPARE(df->to_tsv({.header = false}).split(QLatin1Char('\n')).mid(0, 3),
             numpy_texts.mid(0, 3));
}

// Covers the opposite direction as well, since steps and reopened files have to put C++ columns
// back into the engine.
void TestWsm::snapshot_round_trips_into_pandas() {
    // pandas -> snapshot -> typed-column entries -> pandas gives the same frame, index included.
    bool equal = false;
    QString detail;
    in_job([&] {
        Engine::instance().run([&] {
            py::dict scope;
            // The frame mixes sized integers, nullable integers, text, dates with and without a
            // time zone, durations, categories and mixed objects, most of the missing kinds among
            // them. One date carries 7 nanoseconds, which would be lost if times went through
            // microseconds.
            py::exec(R"(
import pandas as pd, numpy as np
df = pd.DataFrame({
    'i8': np.array([1, -2, 3], dtype='int8'), 'u4': np.array([1, 2, 3], dtype='uint32'),
    'f': [1.5, np.nan, -0.0], 'b': [True, False, True], 'I': pd.array([1, None, 3], dtype='Int64'),
    't': ['a', None, 'ü'], 'dt': pd.to_datetime(['2021-01-01', None, '2021-01-03 04:05:06.000000007']),
    'tz': pd.to_datetime(['2021-01-01 10:00'] * 3).tz_localize('Europe/Berlin'),
    'td': pd.to_timedelta(['1s', None, '2 days']), 'cat': pd.Categorical(['x', None, 'y']),
    'mix': pd.Series([1, 'two', 3.5], dtype=object)}, index=pd.Index(['r1', 'r2', 'r3']))
)",
                     scope);
            DataFramePtr snap = engine_py::snapshot_from_descriptor(
                engine_py::glue().attr("describe_frame")(scope["df"]));
            // Stores the rebuilt frame in the engine under the key "roundtrip" and reads it back
            // by that key, the same store that worksheets use.
            engine_py::glue().attr("put_entries")("roundtrip", engine_py::entries_of(*snap), "df");
            py::object back = engine_py::glue().attr("get")("roundtrip");
            // equals treats missing values in the same place as equal, which a plain == would not.
            // The types are compared as text too, and that text is shown if the test fails.
            equal = back.attr("equals")(scope["df"]).cast<bool>() &&
                    py::str(back.attr("dtypes")).cast<std::string>() ==
                        py::str(scope["df"].attr("dtypes")).cast<std::string>();
            detail = QString::fromStdString(py::str(back.attr("dtypes")).cast<std::string>());
            // The engine outlives this test, so the frame is dropped by hand.
            engine_py::glue().attr("drop")("roundtrip");
        });
    });
    QVERIFY2(equal, qPrintable(detail));
}

// Saves a worksheet with a renamed tab, an extra step, changed column views and a comment, then
// opens it in a new manager and compares the two.
void TestWsm::save_and_reopen_keeps_everything() {
    QTemporaryDir dir;
    Loaded l = load_file(fixture("basic.csv"));
    QVERIFY(l.result.success());
    WorksheetManagerPtr wsm = l.wsm;
    wsm->set_tab_name(QStringLiteral("Prices"));
    // A recorded step with typed values (running it is not needed to keep it).
    StepList steps = wsm->ws()->step_list();
    // The old value is a double and the new one a 64-bit integer, both equal to 1. JSON has a
    // single number type, so the file has to record which was which.
    steps << std::make_shared<Step>(StepType::UPDATE_VALUES,
                                    StepParams{{StepParam::COLUMN_NAME, "price"},
                                               {StepParam::OLD_VALUE, 1.0},
                                               {StepParam::NEW_VALUE, qint64(1)}});
    wsm->update_steps(steps);
    // The views are edited through a callback on the worksheet's own list. Hiding a column,
    // setting a width and swapping two positions changes one of each kind of view setting.
    wsm->ws()->change_col_view_stat_list([](QList<ColViewStat>& views) {
        views[1].is_hidden = true;
        views[2].width = 120;
        std::swap(views[0].view_index, views[3].view_index);
    });
    wsm->add_comment(QStringLiteral("checked the prices"));
    const QString path = dir.filePath(QStringLiteral("prices") + CoreDef::APP_FILE_TYPE);
    // No data option is passed here, unlike save_ws_to_local_path below, and the reopened
    // worksheet still has to show the same cells.
    OPResult saved = wsm->save_ws(std::make_shared<LocalFileConnConf>(path));
    QVERIFY2(saved.success(), qPrintable(saved.details));
    QCOMPARE(saved.msg, QStringLiteral("Saved worksheet to prices.qvn"));

    Loaded back = load_file(path);
    QVERIFY2(back.result.success(), qPrintable(back.result.details));
    WorksheetPtr ws = back.wsm->ws();
    QCOMPARE(frame_text(ws->df()), frame_text(wsm->ws()->df()));
    for (int c = 0; c < ws->df()->column_count(); ++c)
        QCOMPARE(ws->df()->dtype_name(c), wsm->ws()->df()->dtype_name(c));
    QCOMPARE(ws->step_list().size(), 2);
    QVERIFY(ws->step_list()[1]->step_params == steps[1]->step_params);
    // QVariant compares numbers by value, so 1.0 and the integer 1 count as equal above. The type
    // ids show whether each came back as the type it was saved with.
    QCOMPARE(ws->step_list()[1]->step_params.value(StepParam::OLD_VALUE).typeId(),
             int(QMetaType::Double));
    QCOMPARE(ws->step_list()[1]->step_params.value(StepParam::NEW_VALUE).typeId(),
             int(QMetaType::LongLong));
    // The load step goes on naming the source file and not the saved worksheet, so the data can be
    // read from its source again.
    QCOMPARE(ws->load_step_conn_conf()->as<LocalFileConnConf>()->file_path, fixture("basic.csv"));
    QCOMPARE(ws->col_view_stat_list(), wsm->ws()->col_view_stat_list());
    QCOMPARE(ws->ws_uuid, wsm->ws()->ws_uuid);
    const QList<ActivityLog> before = wsm->ws()->activity_log_list();
    const QList<ActivityLog> after = ws->activity_log_list();
    // Opening may add entries of its own, so the saved ones are compared as the start of the list.
    // This size check comes first because the loop indexes after by positions taken from before.
    QCOMPARE(after.mid(0, before.size()).size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        QCOMPARE(after[i].activity_text, before[i].activity_text);
        QCOMPARE(after[i].is_comment, before[i].is_comment);
        QCOMPARE(after[i].activity_username, before[i].activity_username);
    }
    // The engine holds the restored frame with its types.
    QCOMPARE(py_eval(back.wsm, "out = [str(t) for t in df.dtypes]").toStringList(),
             (QStringList{"int64", "float64", "object", "bool", "object"}));
}

void TestWsm::reopen_without_data_reruns_source() {
    QTemporaryDir dir;
    Loaded l = load_file(fixture("semicolon.csv"));
    QVERIFY(l.result.success());
    const QString path = dir.filePath(QStringLiteral("auto") + CoreDef::APP_FILE_TYPE);
    QVERIFY(l.wsm->save_ws_to_local_path(path).success());
    Loaded back = load_file(path);
    QVERIFY2(back.result.success(), qPrintable(back.result.details));
    QCOMPARE(frame_text(back.wsm->ws()->df()), QStringLiteral("1|x|2.5/2|y|3.5"));
}

// A worksheet that read a worker's file, kept without its data, cannot be read again here: the
// failure says so instead of looking the worker's path up on this computer.
void TestWsm::reopen_without_data_of_a_worker_says_why() {
    QTemporaryDir dir;
    Loaded l = load_file(fixture("semicolon.csv"));
    QVERIFY(l.result.success());
    StepList steps = l.wsm->ws()->step_list();
    const QString worker_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/semicolon.csv");
    // steps is a copy of the list, so replacing the entry changes nothing in the worksheet until
    // update_steps hands the list back. The frame stays as loaded; just the record now claims a
    // Worker's file.
    steps[0] = std::make_shared<Step>(
        StepType::LOAD,
        StepParams{{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(
                                              std::make_shared<WorkerFileConnConf>(worker_path))}});
    l.wsm->update_steps(steps);
    const QString path = dir.filePath(QStringLiteral("worker") + CoreDef::APP_FILE_TYPE);
    QVERIFY(l.wsm->save_ws_to_local_path(path).success());
    Loaded back = load_file(path);
    QVERIFY(back.result.error());
    QVERIFY2(back.result.msg.startsWith(QStringLiteral("Could not load worker") +
                                        CoreDef::APP_FILE_TYPE + ". This worksheet was saved"),
             qPrintable(back.result.msg));
    QVERIFY2(back.result.details.contains(worker_path + QStringLiteral(" on a Worker")),
             qPrintable(back.result.details));
    // Marks the failure as one the user can act on and not as an internal error.
    QVERIFY(back.result.user_error);
}

// Code steps are run on opening when the worksheet was signed with this user's key. The test opens
// one file with the own key and then with another, and a marker file on disk shows whether the
// code ran.
void TestWsm::code_steps_need_own_signature() {
    QTemporaryDir dir;
    Loaded l = load_file(fixture("semicolon.csv"));
    QVERIFY(l.result.success());
    StepList steps = l.wsm->ws()->step_list();
    steps << std::make_shared<Step>(
        StepType::RUN_CODE,
        StepParams{{StepParam::CODE_BLOCK,
                    Step::encode_code("import os\nos.system('touch /tmp/qvn_pwned')")}});
    l.wsm->update_steps(steps);
    const QString path = dir.filePath(QStringLiteral("code") + CoreDef::APP_FILE_TYPE);
    // Saved without data, so opening cannot show the cells without running the steps, the code
    // step included.
    QVERIFY(l.wsm->save_ws_to_local_path(path).success());

    // Same user: the signature holds, so the open gets as far as running the step (which the
    // step runner may not offer yet) and is not refused for its origin.
    Loaded own = load_file(path);
    QVERIFY(!own.result.details.contains(QLatin1String("comes from another computer")));

    // Another user's key: refused before anything runs.
    QFile key(CoreDef::CONFIG_PATH() + QStringLiteral("/keys/worksheet.key"));
    QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The key file holds 32 bytes written as 64 hex digits. Swapping it makes the signature
    // already in the saved file fail to match, just as it would on another computer.
    key.write(QByteArray(32, 'k').toHex());
    key.close();
    // The open with the own key may have run the step and made this file, so it is removed before
    // the check that the foreign open does not.
    QFile::remove(QStringLiteral("/tmp/qvn_pwned"));
    Loaded foreign = load_file(path);
    QVERIFY(foreign.result.error());
    QVERIFY2(
        foreign.result.details.contains(QLatin1String(
            "This worksheet comes from another computer or user and holds custom code steps.")),
        qPrintable(foreign.result.details));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/qvn_pwned")));
    // The refusal leaves nothing behind, not even the record of the steps that were turned down.
    QVERIFY(foreign.wsm->ws()->step_list().isEmpty());
    QFile::remove(key.fileName());

    // With its data included the file opens without running anything.
    const QString with_data = dir.filePath(QStringLiteral("code-data") + CoreDef::APP_FILE_TYPE);
    // The second argument puts the frames into the file, so opening it can show the data without
    // running the record.
    QVERIFY(l.wsm->save_ws_to_local_path(with_data, true).success());
    QFile key2(CoreDef::CONFIG_PATH() + QStringLiteral("/keys/worksheet.key"));
    QVERIFY(key2.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A different fill byte from the first swap, so this key cannot match one used before the save
    // above.
    key2.write(QByteArray(32, 'z').toHex());
    key2.close();
    Loaded data_open = load_file(with_data);
    QVERIFY2(data_open.result.success(), qPrintable(data_open.result.details));
    QCOMPARE(data_open.wsm->ws()->step_list().size(), 2);
    // Re-running the record (as undo does) keeps the foreign code step but never runs it.
    QList<OPResult> rerun;
    in_job([&] { rerun = data_open.wsm->run_step_list(data_open.wsm->ws()->step_list(), true); });
    // The record has two steps but gives one result, the refusal of the code step.
    QCOMPARE(rerun.size(), 1);
    QVERIFY(rerun[0].error());
    QVERIFY2(rerun[0].details.contains(QLatin1String("not run")), qPrintable(rerun[0].details));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/qvn_pwned")));
    QFile::remove(key2.fileName());
}

// The kind picks the damage done below, and the reason is the text the refusal has to contain.
// Each kind passes the checks before the one it is meant to trip.
void TestWsm::hostile_worksheet_files_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("truncated") << "truncated"
                               << "not a valid archive";
    QTest::newRow("not a zip") << "text"
                               << "not a valid archive";
    QTest::newRow("wrong mimetype") << "mimetype"
                                    << "not written by this application";
    QTest::newRow("column shorter than row count") << "short"
                                                   << "wrong size";
    QTest::newRow("bad offsets") << "offsets"
                                 << "bad text offsets";
    QTest::newRow("bad category codes") << "codes"
                                        << "bad category codes";
}

// Saves a valid worksheet, spoils a copy in one place and opens the copy. Starting from a valid
// file makes sure the refusal comes from that one change.
void TestWsm::hostile_worksheet_files() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    Loaded l = load_file(fixture("quoted.csv")); // name, note: text; qty: int64
    const QString good = dir.filePath(QStringLiteral("good") + CoreDef::APP_FILE_TYPE);
    // The data has to be included, because the damage is done to the stored frame members.
    QVERIFY(l.wsm->save_ws_to_local_path(good, true).success());
    const QString bad = dir.filePath(QStringLiteral("bad") + CoreDef::APP_FILE_TYPE);
    QFile in(good);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    // A zip keeps its directory at the end, so cutting the file in half loses it and nothing
    // inside can be found.
    if (kind == QLatin1String("truncated") || kind == QLatin1String("text")) {
        QFile out(bad);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(kind == QLatin1String("text") ? QByteArray("hello")
                                                : bytes.left(bytes.size() / 2));
    } else {
        QVERIFY(QFile::copy(good, bad));
        int err = 0;
        zip_t* za = zip_open(bad.toLocal8Bit().constData(), 0, &err);
        QVERIFY(za);
        // Swaps one member of the archive for other bytes. libzip reads them at zip_close, after
        // this lambda has returned, so they are copied to the heap and not left in the argument.
        auto put = [&](const char* name, const QByteArray& data) {
            auto* keep = new QByteArray(data); // freed by libzip's copy below
            zip_source_t* s = zip_source_buffer(za, keep->constData(),
                                                static_cast<zip_uint64_t>(keep->size()), 0);
            QVERIFY(zip_file_add(za, name, s, ZIP_FL_OVERWRITE) >= 0);
        };
        // The "short" case gives 3 bytes to the qty column, which needs 16 for two int64 values.
        // The "offsets" case fills the text positions of the first column with large numbers that
        // point far past its text.
        if (kind == QLatin1String("mimetype"))
            put("mimetype", "application/zip");
        else if (kind == QLatin1String("short"))
            put("frames/current/2.values", QByteArray(3, '\0'));
        else if (kind == QLatin1String("offsets"))
            put("frames/current/0.offsets", QByteArray(24, '\x7f'));
        else if (kind == QLatin1String("codes")) {
            // Turn column 0 into a category column whose codes point past its categories.
            zip_stat_t st;
            // The unpacked size is needed first, to make the buffer that zip_fread fills.
            QVERIFY(zip_stat(za, "frames/current/frame.json", 0, &st) == 0);
            zip_file_t* f = zip_fopen(za, "frames/current/frame.json", 0);
            QByteArray meta(static_cast<qsizetype>(st.size), '\0');
            zip_fread(f, meta.data(), st.size);
            zip_fclose(f);
            QJsonObject o = QJsonDocument::fromJson(meta).object();
            QJsonArray cols = o.value("columns").toArray();
            // Qt's JSON values are copies, so the changed column has to go back into the array and
            // the array back into the object before the document is written.
            QJsonObject c0 = cols[0].toObject();
            c0["storage"] = "cat"; // codes 5 and 5 for one category
            c0["dtype"] = "category";
            c0["categories"] = QJsonArray{"only"};
            cols[0] = c0;
            o["columns"] = cols;
            put("frames/current/frame.json", QJsonDocument(o).toJson());
            // The length is given because the data contains zero bytes, and a conversion from a
            // plain C string would stop at the first one. Code 5 is out of range for a list with
            // one category.
            put("frames/current/0.values", QByteArray("\x05\x00\x00\x00\x05\x00\x00\x00", 8));
        }
        QVERIFY(zip_close(za) == 0);
    }
    Loaded opened = load_file(bad);
    QVERIFY(opened.result.error());
    QVERIFY2(opened.result.details.contains(reason), qPrintable(opened.result.details));
    // No part of a damaged frame may reach the worksheet, even when the other columns are sound.
    QCOMPARE(opened.wsm->ws()->df()->row_count(), 0);
}

// The version number is the one thing changed in an otherwise valid file, so the refusal has to
// come from reading it.
void TestWsm::newer_format_is_refused() {
    QTemporaryDir dir;
    Loaded l = load_file(fixture("basic.csv"));
    const QString path = dir.filePath(QStringLiteral("new") + CoreDef::APP_FILE_TYPE);
    QVERIFY(l.wsm->save_ws_to_local_path(path, true).success());
    int err = 0;
    zip_t* za = zip_open(path.toLocal8Bit().constData(), 0, &err);
    zip_stat_t st;
    QVERIFY(zip_stat(za, "worksheet.json", 0, &st) == 0);
    zip_file_t* f = zip_fopen(za, "worksheet.json", 0);
    QByteArray doc(static_cast<qsizetype>(st.size), '\0');
    zip_fread(f, doc.data(), st.size);
    zip_fclose(f);
    QJsonObject o = QJsonDocument::fromJson(doc).object();
    o["format_version"] = 7;
    // libzip does not own this buffer (the last argument below is 0) and reads it at zip_close, so
    // it has to stay alive and unchanged until then.
    static QByteArray changed;
    changed = QJsonDocument(o).toJson();
    zip_file_add(za, "worksheet.json",
                 zip_source_buffer(za, changed.constData(), changed.size(), 0), ZIP_FL_OVERWRITE);
    QVERIFY(zip_close(za) == 0);
    Loaded opened = load_file(path);
    QVERIFY(opened.result.error());
    QVERIFY(opened.result.details.contains(
        QLatin1String("This worksheet was written by a newer version of the application")));
}

// The second column is Python that reads the exported file back into out, so each format is judged
// by pandas and not by its bytes.
void TestWsm::exports_write_files_data() {
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("read_back");
    QTest::newRow("csv") << ".csv"
                         << "out = pd.read_csv(path)";
    QTest::newRow("json") << ".json"
                          << "out = pd.read_json(path, orient='records')";
    QTest::newRow("xlsx") << ".xlsx"
                          << "out = pd.read_excel(path, engine='openpyxl')";
}

void TestWsm::exports_write_files() {
    QFETCH(QString, suffix);
    QFETCH(QString, read_back);
    QTemporaryDir dir;
    Loaded l = load_file(fixture("quoted.csv"));
    const QString path = dir.filePath(QStringLiteral("out") + suffix);
    OPResult r;
    in_job([&] {
        // Exports are called inside a job, and the suffix picks the method. The text columns have
        // a comma, quotes and a line break in them, which each format has to escape in its own
        // way.
        r = suffix == QLatin1String(".csv")    ? l.wsm->export_to_csv(path)
            : suffix == QLatin1String(".json") ? l.wsm->export_to_json(path)
                                               : l.wsm->export_to_xl(path);
    });
    QCOMPARE(r.msg, QStringLiteral("Exported 2 rows to out") + suffix);
    // Both frames are compared as text, since a file format may bring a column back under another
    // type. Passing both values to one arg() call fills the markers in one go, so a percent sign
    // in the path is not taken for a marker.
    QVariant same = py_eval(
        l.wsm, QStringLiteral("path = '%1'\n%2\nout = bool(out.astype(str).equals(df.astype(str)))")
                   .arg(path, read_back));
    QVERIFY(same.toBool());
    // Writing where no folder exists throws, and leaves nothing behind.
    bool threw = false;
    // The exception is caught inside the job, where it is thrown, and just a flag is carried out.
    in_job([&] {
        try {
            l.wsm->export_to_csv(dir.filePath(QStringLiteral("missing/out.csv")));
        } catch (const SystemError& e) {
            threw = e.text.contains(QLatin1String("does not exist"));
        }
    });
    QVERIFY(threw);
    // The one file is the export made above. Hidden files are listed too, so a leftover temporary
    // file would be counted.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Exports a workbook for editing, changes it with openpyxl as a user would, and checks the steps
// that the import works out from the differences.
void TestWsm::excel_prep_round_trip() {
    QTemporaryDir dir;
    Loaded l = load_file(fixture("basic.csv"));
    const QString path = dir.filePath(QStringLiteral("prep.xlsx"));
    OPResult r;
    in_job([&] { r = l.wsm->export_to_xl(path, {.for_xl_prep = true}); });
    QVERIFY(r.success());
    // The user renames "name", deletes "when", changes the one 1.5 in "price" and only one of
    // the two True values in "active".
    py_eval(l.wsm, QStringLiteral(R"(
import openpyxl
wb = openpyxl.load_workbook('%1')
ws = wb['data']
ws.cell(row=2, column=4).value = 'fruit'
ws.cell(row=3, column=5).value = False
ws.cell(row=3, column=3).value = 9.75
ws.delete_cols(6)
wb.save('%1')
out = 1
)")
                       .arg(path));
    XlImportResult res;
    in_job([&] { res = l.wsm->import_from_xl(path); });
    QVERIFY2(res.op_result.success(), qPrintable(res.op_result.details));
    // The import returns its findings as command content; this turns them into steps without
    // applying any to the worksheet.
    DpCommands cmds = WorksheetManager::process_dp_commands(res.dp_content);
    QVERIFY2(cmds.errors_and_warnings.isEmpty(), qPrintable(cmds.errors_and_warnings));
    QStringList names;
    for (const StepPtr& s : cmds.steps)
        names << s->get_friendly_name();
    // 1.5 occurs once in price, so that edit can be written as a step which replaces a value. The
    // order is fixed too: value changes, then deletions, then renames.
    QCOMPARE(names, (QStringList{"Update values in price: 1.5 → 9.75", "Delete columns when",
                                 "Rename column name to fruit"}));
    // True occurs twice in active and one was changed. A step that replaces True by False would
    // change both, so the edit is reported and not guessed at.
    QCOMPARE(
        res.dp_err_warning,
        QStringLiteral("Warning: 1 cell edits in column active could not be turned into steps"));

    // A plain workbook is not one of ours.
    XlImportResult plain;
    in_job([&] { plain = l.wsm->import_from_xl(fixture("sheet.xlsx")); });
    QVERIFY(plain.op_result.error());
    QCOMPARE(plain.op_result.details,
             QStringLiteral("This workbook was not exported for Excel Prep"));
}

// Deleting empties the worksheet at once but frees the engine's frames later, so the two are
// checked in different ways.
void TestWsm::delete_empties_worksheet() {
    Loaded l = load_file(fixture("basic.csv"));
    // Taken before the delete, as this is the key under which the engine holds the frames.
    const QString key = l.wsm->process_uuid();
    l.wsm->delete_();
    QCOMPARE(l.wsm->ws()->df()->row_count(), 0);
    QVERIFY(l.wsm->ws()->step_list().isEmpty());
    QCOMPARE(l.wsm->process_uuid(), key);
    // The engine drops the frames on its own thread soon after.
    bool dropped = false;
    // Asks up to 50 times with 20 ms between tries, so the test waits about a second at most and
    // ends as soon as the frames are gone.
    for (int i = 0; i < 50 && !dropped; ++i) {
        in_job([&] {
            Engine::instance().run(
                [&] { dropped = !engine_py::glue().attr("has")(key.toStdString()).cast<bool>(); });
        });
        if (!dropped)
            QThread::msleep(20);
    }
    QVERIFY(dropped);
}

void TestWsm::in_memory_source_keeps_labels() {
    // Quick statistics arrive as a frame labelled by statistic: the labels stay row labels.
    Loaded l = load_file(fixture("basic.csv"));
    DataFramePtr stats = l.wsm->ws()->df()->describe();
    auto wsm = std::make_shared<WorksheetManager>();
    OPResult r;
    // The frame is passed by pointer and no file is read, so the labels have to survive the way
    // into the engine and back.
    in_job([&] { r = wsm->load(std::make_shared<InMemoryConnConf>(QString(), stats)); });
    QVERIFY2(r.success(), qPrintable(r.details));
    DataFramePtr df = wsm->ws()->df();
    // Statistics cover the numeric columns, so name, active and when are absent.
    QCOMPARE(df->columns(), (QStringList{"id", "price"}));
    QCOMPARE(df->row_label(1).text(), QStringLiteral("mean"));
    // Row 1 is the mean, after the count. The missing price is left out of both the sum and the
    // divisor: (1.5 + 2.25) / 2 = 1.875.
    QCOMPARE(df->cell(1, 1).to_double(), (1.5 + 2.25) / 2);
}

// Groups a frame built in C++, with no worksheet or file behind it.
void TestWsm::pivot_runs_in_engine() {
    auto df = std::make_shared<const DataFrame>(QList<ColumnPtr>{
        Column::make_text("k", {"a", "b", "a"}), Column::make_float("v", {1.0, 2.0, 4.0})});
    DataFramePtr p;
    in_job([&] { p = df->pivot_table({.values = "v", .index = {"k"}, .aggfunc = "mean"}); });
    QCOMPARE(p->columns(), (QStringList{"k", "v"}));
    // Group a has 1.0 and 4.0, with mean 2.5, and group b has just 2.0. The index comes back as
    // the ordinary column k.
    QCOMPARE(frame_text(p), QStringLiteral("a|2.5/b|2.0"));
    bool refused = false;
    try {
        // The function name arrives as text, so a name that is not a known aggregation has to end
        // in ValueError and not be looked up in Python.
        df->pivot_table({.values = "v", .index = {"k"}, .aggfunc = "__import__"});
    } catch (const ValueError&) {
        refused = true;
    }
    QVERIFY(refused);
}

// Works on a bare manager with nothing loaded, since the log belongs to the worksheet and does not
// need the engine.
void TestWsm::activity_and_comments() {
    WorksheetManager wsm;
    wsm.add_sys_log_success(QStringLiteral("Loaded a.csv"));
    wsm.add_sys_log_err(QStringLiteral("Could not run step: Sort by a ↑"));
    wsm.add_comment(QStringLiteral("looks fine"));
    bool refused = false;
    try {
        // An empty comment throws and must leave no entry; the count of 3 below confirms that.
        wsm.add_comment(QString());
    } catch (const ValueError&) {
        refused = true;
    }
    QVERIFY(refused);
    QVERIFY(!wsm.has_others_comment_in_activities());
    QList<ActivityLog> log = wsm.ws()->activity_log_list();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[1].activity_state, ActivityState(ActivityState::ERROR));
    // Entries made by the application have no user name, which is how they are told from a user's
    // comments.
    QVERIFY(!log[0].activity_username);
    // Copies the user's own comment and changes just the name, so the name alone decides whether
    // it counts as somebody else's.
    ActivityLog other = log[2];
    other.activity_username = QStringLiteral("someone-else");
    log << other;
    // log is a copy, so the added entry reaches the worksheet through this call.
    wsm.ws()->set_activity_log_list(log);
    QVERIFY(wsm.has_others_comment_in_activities());
    const QStringList lines = wsm.ws()->get_activity_text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    // Fixes the layout of a log line, as in "04 Mar 21, Thu 10:11:12 System SUCCESS: Loaded
    // a.csv". The time itself varies, so just its shape is checked.
    QRegularExpression form(QStringLiteral("^\\d\\d [A-Z][a-z]{2} \\d\\d, [A-Z][a-z]{2} "
                                           "\\d\\d:\\d\\d:\\d\\d System SUCCESS: Loaded a.csv$"));
    QVERIFY2(form.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY(lines[2].contains(WorksheetManager::current_username() +
                              QStringLiteral(" INFO: looks fine")));
    wsm.set_tab_name(QStringLiteral("2024 Sales Report"));
    QCOMPARE(wsm.ws()->ws_name, QStringLiteral("2024 Sales Report"));
    // The name is made usable as a Python variable: lower case, spaces as underscores, and an
    // underscore in front because an identifier cannot start with a digit. The worksheet's own
    // name stays as typed.
    QCOMPARE(wsm.get_code_friendly_ws_name(), QStringLiteral("_2024_sales_report"));
}

QVN_TEST_CORE_MAIN(TestWsm)
#include "test_wsm.moc"
