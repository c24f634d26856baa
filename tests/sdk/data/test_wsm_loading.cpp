// SPDX-License-Identifier: GPL-3.0-or-later
// Delimited files laid out as published data sets often are (a count or title line above the
// table, years as column names, semicolons with decimal commas, tabs in a .txt file, a header
// alone), loaded through the worksheet manager: each frame equals what pandas reads when told the
// layout, or the load fails with a sentence that says why.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "sdk/data/dataframe.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/local_file.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "support/python_eval.h"

using namespace quorvancore;
using qvn_test::in_job;
namespace py = pybind11;

namespace {

// Points at the loading subfolder of the test data, where the files named in the rows below are
// kept.
QString fixture(const QString& name) {
    return qvn_test::data_dir(QStringLiteral("sdk/data")) + QStringLiteral("/loading/") + name;
}

// The difference between the worksheet's frame and pandas.read_csv(path, **options), or the
// empty text when they are equal (values, dtypes, names and row labels).
QString difference_from_pandas(const WorksheetManagerPtr& wsm, const QString& path,
                               const QString& options) {
    QString out;
    in_job([&] {
        Engine::instance().run([&] {
            py::dict scope;
            scope["df"] = engine_py::glue().attr("get")(wsm->process_uuid().toStdString());
            scope["path"] = path.toStdString();
            // Just AssertionError is caught, so a difference comes back as text with both frames
            // printed, while a wrong option or an unreadable file surfaces as a Python exception.
            py::exec(("import pandas as pd\n"
                      "expected = pd.read_csv(path, **" +
                      options.toStdString() +
                      ")\n"
                      "try:\n"
                      "    pd.testing.assert_frame_equal(df, expected)\n"
                      "    out = ''\n"
                      "except AssertionError as e:\n"
                      "    out = str(e) + '\\n' + repr(df) + '\\n' + repr(expected)\n"),
                     scope);
            // Converted to a QString while still inside the engine call, because scope and what it
            // holds are Python objects.
            out = QString::fromStdString(scope["out"].cast<std::string>());
        });
    });
    return out;
}

} // namespace

class TestWsmLoading : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loads_as_pandas_reads_its_layout_data();
    void loads_as_pandas_reads_its_layout();
    void previews_find_the_table_data();
    void previews_find_the_table();
    void loads_a_header_alone_as_pandas_does_data();
    void loads_a_header_alone_as_pandas_does();
};

void TestWsmLoading::loads_as_pandas_reads_its_layout_data() {
    QTest::addColumn<QString>("file");
    // The options state the layout outright, while the loader gets nothing but the file and has to
    // work the layout out for itself. Rows that expect a failure leave options and columns empty,
    // since the test returns before it uses them.
    QTest::addColumn<QString>("options"); // keyword arguments of pandas.read_csv
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QString>("reason"); // a failure's sentence; empty when the load succeeds
    QTest::newRow("count line over wider rows")
        << "count_line.csv"
        << "dict(skiprows=1)" << QStringList{"CRIM", "ZN", "CHAS", "MEDV"} << "";
    // Two lines are skipped here, the title and the blank line under it, against one for the count
    // line above.
    QTest::newRow("title line and a blank line")
        << "title_line.csv"
        << "dict(skiprows=2)" << QStringList{"month", "region", "amount"} << "";
    // Numbers in the first line usually speak for data, but these are names. They are expected as
    // the texts "1960" and so on, not as numbers.
    QTest::newRow("years as column names beside text columns")
        << "year_columns.csv"
        << "dict()" << QStringList{"Country", "Code", "1960", "1961", "1962"} << "";
    QTest::newRow("years as the only column names")
        << "year_columns_only.csv"
        << "dict()" << QStringList{"1960", "1961", "1962"} << "";
    // Here the first line is a row of its own, so pandas is told there is no header and the
    // columns get the made-up names Column 1 to Column 3.
    QTest::newRow("a first line of data like the rest")
        << "data_first_line.csv"
        << "dict(header=None, names=['Column 1', 'Column 2', 'Column 3'])"
        << QStringList{"Column 1", "Column 2", "Column 3"} << "";
    // The comma is the decimal mark here, so a value such as 1,5 has to become the number 1.5 and
    // must not be split into two fields.
    QTest::newRow("semicolons with decimal commas")
        << "semicolon_decimal_comma.csv"
        << "dict(sep=';', decimal=',')" << QStringList{"name", "price", "qty"} << "";
    QTest::newRow("tabs in a .txt file, commas in its text")
        << "tab_separated.txt"
        << "dict(sep='\\t')" << QStringList{"id", "city", "note"} << "";
    // The header has one name fewer than the rows have fields. The expected frame skips that line
    // and names the columns itself: Column 1 for the labels, then height and weight, so the labels
    // stay an ordinary column and do not become the row index.
    QTest::newRow("a header over labelled rows")
        << "labelled_rows.csv"
        << "dict(skiprows=1, header=None, names=['Column 1', 'height', 'weight'])"
        << QStringList{"Column 1", "height", "weight"} << "";
    QTest::newRow("a wider line under the table")
        << "wider_row.csv"
        << "" << QStringList{} << "line 4 has 3 fields where the lines before it have 2";
    QTest::newRow("JSON nested 10,000 deep")
        << "deep.json"
        << "" << QStringList{} << "The JSON data is nested too deeply to be read as a table";
}

void TestWsmLoading::loads_as_pandas_reads_its_layout() {
    QFETCH(QString, file);
    QFETCH(QString, options);
    QFETCH(QStringList, columns);
    QFETCH(QString, reason);
    auto wsm = std::make_shared<WorksheetManager>();
    OPResult result;
    in_job([&] { result = wsm->load(std::make_shared<LocalFileConnConf>(fixture(file))); });
    // A failure must name the file and give the reason in both msg and details, and must leave an
    // empty frame and no recorded step. df() is still usable after the failed load, so row_count()
    // can be asked for.
    if (!reason.isEmpty()) {
        QVERIFY(result.error());
        QVERIFY2(result.msg.startsWith(QStringLiteral("Could not load ") + file + ". "),
                 qPrintable(result.msg));
        QVERIFY2(result.msg.contains(reason), qPrintable(result.msg));
        QVERIFY2(result.details.contains(reason), qPrintable(result.details));
        QVERIFY2(result.details.contains(file), qPrintable(result.details));
        QCOMPARE(wsm->ws()->df()->row_count(), 0);
        QVERIFY(wsm->ws()->step_list().isEmpty());
        return;
    }
    QVERIFY2(result.success(), qPrintable(result.details));
    // The names are compared first because a mismatch there reads more easily than the full
    // difference, which also covers values, types and row labels.
    QCOMPARE(wsm->ws()->df()->columns(), columns);
    const QString diff = difference_from_pandas(wsm, fixture(file), options);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// The explorer's preview, read without the engine, finds the same table as the load.
void TestWsmLoading::previews_find_the_table_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<qint64>("rows");
    QTest::newRow("count line") << "count_line.csv" << QStringList{"CRIM", "ZN", "CHAS", "MEDV"}
                                << qint64(3);
    QTest::newRow("title line") << "title_line.csv" << QStringList{"month", "region", "amount"}
                                << qint64(3);
    QTest::newRow("tabs in a .txt file")
        << "tab_separated.txt" << QStringList{"id", "city", "note"} << qint64(3);
    QTest::newRow("semicolons with decimal commas")
        << "semicolon_decimal_comma.csv" << QStringList{"name", "price", "qty"} << qint64(3);
}

void TestWsmLoading::previews_find_the_table() {
    QFETCH(QString, file);
    QFETCH(QStringList, columns);
    QFETCH(qint64, rows);
    // Called directly on the test thread, without in_job and without a worksheet manager, unlike
    // the loads in the other tests.
    const FileReadStats st = LocalFile().get_file_read_stats(fixture(file));
    // Checked first because QVERIFY leaves the test on failure, before the pointer is used below.
    QVERIFY(st.preview_df);
    QCOMPARE(st.preview_df->columns(), columns);
    QCOMPARE(st.preview_df->row_count(), rows);
    // For these small files the estimate has to be exact. Lines above the table and the header
    // itself do not count: the count line file still gives 3.
    QCOMPARE(*st.estimated_rows, rows);
}

// A file with a header line and no line under it is an empty worksheet with the header's
// columns, as pandas reads it.
void TestWsmLoading::loads_a_header_alone_as_pandas_does_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("options"); // keyword arguments of pandas.read_csv
    QTest::addColumn<QStringList>("columns");
    QTest::newRow("two names, a line break")
        << QByteArray("a,b\n") << "dict()" << QStringList{"a", "b"};
    QTest::newRow("two names, no line break")
        << QByteArray("a,b") << "dict()" << QStringList{"a", "b"};
    QTest::newRow("CRLF") << QByteArray("a,b\r\n") << "dict()" << QStringList{"a", "b"};
    QTest::newRow("quoted names") << QByteArray("\"a\",\"b\"\n") << "dict()"
                                  << QStringList{"a", "b"};
    // The comma inside the quotes belongs to the name, so the line has two columns, "a,b" and "c",
    // and not three.
    QTest::newRow("a quoted name holding the separator")
        << QByteArray("\"a,b\",c\n") << "dict()" << QStringList{"a,b", "c"};
    QTest::newRow("one column") << QByteArray("a\n") << "dict()" << QStringList{"a"};
    QTest::newRow("one column, no line break") << QByteArray("a") << "dict()" << QStringList{"a"};
    // pandas skips blank lines by default, so the two extra line breaks add no rows.
    QTest::newRow("blank lines under the header")
        << QByteArray("a,b\n\n\n") << "dict()" << QStringList{"a", "b"};
    // The mark is a literal of its own because a hex escape in C++ takes in as many hex digits as
    // follow: written in one piece, the a of the first name would be read as part of the last
    // escape. The utf-8-sig encoding makes pandas drop the mark, so the first column is "a"
    // without it.
    QTest::newRow("a byte order mark") << QByteArray("\xef\xbb\xbf") + "a,b\n"
                                       << "dict(encoding='utf-8-sig')" << QStringList{"a", "b"};
    QTest::newRow("semicolons") << QByteArray("name;price;qty\n") << "dict(sep=';')"
                                << QStringList{"name", "price", "qty"};
}

void TestWsmLoading::loads_a_header_alone_as_pandas_does() {
    QFETCH(QByteArray, content);
    QFETCH(QString, options);
    QFETCH(QStringList, columns);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("header.csv"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    // QFile buffers what is written, so the file has to be closed before the load reads it;
    // otherwise it could still look empty.
    f.close();
    auto wsm = std::make_shared<WorksheetManager>();
    OPResult result;
    in_job([&] { result = wsm->load(std::make_shared<LocalFileConnConf>(path)); });
    QVERIFY2(result.success(), qPrintable(result.msg + QStringLiteral("\n") + result.details));
    QCOMPARE(wsm->ws()->df()->columns(), columns);
    QCOMPARE(wsm->ws()->df()->row_count(), 0);
    // A frame without rows still has column types and row labels, and those are compared with
    // pandas here as well.
    const QString diff = difference_from_pandas(wsm, path, options);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

QVN_TEST_CORE_MAIN(TestWsmLoading)
#include "test_wsm_loading.moc"
