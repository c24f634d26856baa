// SPDX-License-Identifier: GPL-3.0-or-later
// The open dialog's file preview and the worksheet's load: the same columns from the same file,
// and the local file helpers.
#include "sdk/data/wsm_test_support.h"

#include <QtTest>

using namespace quorvancore;
using namespace wsm_test;

// Qt Test runs a slot once per row of the table filled by the `_data` slot of the same name. A
// QFETCH has to give a column's name and exact type from that table. The tests share no members,
// so they can run in any order.
class TestWsmPreviews : public QObject {
    Q_OBJECT

private slots:
    void file_previews_data();
    void file_previews();
    void previews_and_loads_agree_data();
    void previews_and_loads_agree();
    void row_estimates_of_lines_that_grow_data();
    void row_estimates_of_lines_that_grow();
    void local_file_helpers();
};

// `rows` is compared with both the preview's row count and the estimate, so a fixture added here
// must be small enough for the preview to hold all of it.
void TestWsmPreviews::file_previews_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<qint64>("rows");
    QTest::newRow("csv") << "basic.csv" << QStringList{"id", "price", "name", "active", "when"}
                         << qint64(3);
    QTest::newRow("semicolon") << "semicolon.csv" << QStringList{"a", "b", "c"} << qint64(2);
    QTest::newRow("UTF-16") << "utf16.csv" << QStringList{"city", "temp"} << qint64(2);
    QTest::newRow("CR endings") << "cr_endings.csv" << QStringList{"a", "b"} << qint64(3);
    QTest::newRow("JSON records") << "records.json" << QStringList{"a", "b"} << qint64(2);
}

void TestWsmPreviews::file_previews() {
    QFETCH(QString, file);
    QFETCH(QStringList, columns);
    QFETCH(qint64, rows);
    FileReadStats st = LocalFile().get_file_read_stats(fixture(file));
    QVERIFY(st.preview_df);
    QCOMPARE(st.preview_df->columns(), columns);
    QCOMPARE(st.preview_df->row_count(), rows);
    QCOMPARE(*st.estimated_rows, rows);
    QCOMPARE(*st.file_size, QFileInfo(fixture(file)).size());
}

void TestWsmPreviews::previews_and_loads_agree_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QString>("dtype");
    // The count line has four fields, two of them empty, so its width alone does not tell it from
    // the header below. Both readers must still take A,B,C,D.
    QTest::newRow("a count line padded to the header's width")
        << QByteArray("506,13,,\nA,B,C,D\n1,2,3,4\n5,6,7,8\n") << QStringList{"A", "B", "C", "D"}
        << "int64";
    QTest::newRow("a narrower count line") << QByteArray("506,13\nA,B,C,D\n1,2,3,4\n5,6,7,8\n")
                                           << QStringList{"A", "B", "C", "D"} << "int64";
    // The reverse case: the padded line of numbers follows the header, which must stay the header.
    // Only column A, holding 1 and 3, has its type checked.
    QTest::newRow("a first row of numbers padded over rows of numbers")
        << QByteArray("A,B,C,D\n1,2,,\n3,4,5,6\n") << QStringList{"A", "B", "C", "D"} << "int64";
    // The literal is split after the marks because a hex escape runs on over hex digits: joined
    // up, the last `\xBF` would swallow the A.
    QTest::newRow("two byte order marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                        "A,B\n1,2\n3,4\n")
                                          << QStringList{"A", "B"} << "int64";
}

void TestWsmPreviews::previews_and_loads_agree() {
    // The open dialog's preview and the worksheet's load take the same header from the file.
    QFETCH(QByteArray, text);
    QFETCH(QStringList, columns);
    QFETCH(QString, dtype);
    QTemporaryDir dir;
    const QString path = written(dir, "table.csv", text);
    QVERIFY(!path.isEmpty());
    const FileReadStats st = LocalFile().get_file_read_stats(path);
    QVERIFY(st.preview_df);
    QCOMPARE(st.preview_df->columns(), columns);
    Loaded l = load_file(path);
    QVERIFY2(l.result.success(), qPrintable(l.result.msg));
    const DataFramePtr df = l.wsm->ws()->df();
    QCOMPARE(df->columns(), columns);
    QCOMPARE(df->dtype_name(0), dtype);
    // The engine's own names too, escaped: a text made from them may drop a byte-order mark.
    QStringList escaped;
    for (const QString& c : columns)
        escaped << QLatin1Char('\'') + c + QLatin1Char('\'');
    QCOMPARE(py_eval(l.wsm, QStringLiteral("out = [ascii(c) for c in df.columns]")).toStringList(),
             escaped);
}

void TestWsmPreviews::row_estimates_of_lines_that_grow_data() {
    // Line i of `rows` holds a counter and a text whose width grows along the file.
    QTest::addColumn<int>("rows");
    QTest::addColumn<std::function<int(double)>>("width");
    // Each lambda is deduced as std::function<int(double)>, which has to match the column's type,
    // so a new one must take a double and return an int. Here the widths run from 4 to 123.
    QTest::newRow("widths grow evenly")
        << 60000 << std::function([](double f) { return int(4 + 120 * f); });
    // The first 2000 lines are short and the other 48000 long. A guess from the length of the
    // head's lines alone would come out about nine times too high.
    QTest::newRow("a short head, then long lines")
        << 50000 << std::function([](double f) { return f < 0.04 ? 5 : 90; });
    QTest::newRow("widths grow toward the tail")
        << 60000 << std::function([](double f) { return int(4 + 150 * f * f); });
    // With no text at all, the lines still grow from 3 bytes for `0,` and its newline to 8 for
    // `399999,` and its newline.
    QTest::newRow("a counter alone, its digits growing")
        << 400000 << std::function([](double) { return 0; });
}

void TestWsmPreviews::row_estimates_of_lines_that_grow() {
    // The preview's and the load's estimates of a file read in part, near its true rows.
    QFETCH(int, rows);
    QFETCH(std::function<int(double)>, width);
    QByteArray text("n,text\n");
    for (int i = 0; i < rows; ++i)
        text += QByteArray::number(i) + ',' + QByteArray(width(double(i) / rows), 'x') + '\n';
    QTemporaryDir dir;
    const QString path = written(dir, "grow.csv", text);
    QVERIFY(!path.isEmpty());
    // The error is relative: for 60000 rows, estimates between 58800 and 61200 pass.
    const auto near = [rows](qint64 estimate) {
        return std::abs(double(estimate) / rows - 1) < 0.02;
    };
    const FileReadStats st = LocalFile().get_file_read_stats(path);
    QVERIFY(st.estimated_rows);
    QVERIFY2(near(*st.estimated_rows), qPrintable(QString::number(*st.estimated_rows)));
    Loaded l = load_file(path, QStringLiteral("TOP"), 1000);
    QVERIFY2(l.result.success(), qPrintable(l.result.msg));
    const SampleOptionsPtr so = l.wsm->ws()->sample_options;
    QCOMPARE(l.wsm->ws()->df()->row_count(), 1000);
    QVERIFY(so->total_rows_is_estimated);
    QVERIFY2(near(so->total_rows.value_or(0)), qPrintable(QString::number(*so->total_rows)));
}

void TestWsmPreviews::local_file_helpers() {
    const QStringList openable = {"a.csv",  "b.TSV",  "c.txt",     "d.part",
                                  "e.json", "f.xlsx", "g.parquet", "h.qvn"};
    for (const QString& f : openable)
        QVERIFY2(LocalFile::can_app_open(f), qPrintable(f));
    QVERIFY(!LocalFile::can_app_open(QStringLiteral("i.xls")));
    QVERIFY(!LocalFile::can_app_open(QStringLiteral("j.QVN"))); // the worksheet suffix is exact
    QVERIFY(LocalFile::is_zip_file(fixture("sheet.xlsx")));
    QVERIFY(!LocalFile::is_zip_file(fixture("basic.csv")));
    QVERIFY(!LocalFile::is_zip_file(fixture("nope")));
    bool threw = false;
    try {
        LocalFile().get_file_read_stats(fixture("junk.csv"));
    } catch (const SystemError&) {
        threw = true;
    }
    QVERIFY(threw);
    QTemporaryDir dir;
    LocalFile lf;
    const QString folder = dir.filePath(QStringLiteral("x/y"));
    QVERIFY(lf.create_folder(folder).success());
    QFile(folder + QStringLiteral("/f.txt")).open(QIODevice::WriteOnly);
    QString text;
    // Without the second argument a folder that holds something is refused, and the message names
    // the path passed in, not the inner folder. If nothing is thrown, `text` stays empty and the
    // compare below fails.
    try {
        lf.delete_keys({dir.filePath(QStringLiteral("x"))});
    } catch (const SystemError& e) {
        text = e.text;
    }
    QCOMPARE(text, QStringLiteral("Folder is not empty: ") + dir.filePath(QStringLiteral("x")));
    QVERIFY(lf.delete_keys({dir.filePath(QStringLiteral("x"))}, true).success());
    QVERIFY(!QFileInfo::exists(folder));
}

QVN_TEST_CORE_MAIN(TestWsmPreviews)
#include "test_wsm_previews.moc"
