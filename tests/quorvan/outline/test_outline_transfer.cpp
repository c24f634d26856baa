// SPDX-License-Identifier: GPL-3.0-or-later
// The file transfer list: four columns, progress per file, found by path, announced cell by cell.
#include "support/qvn_test_gui.h"

#include "outline/outline_model_transfer.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <cmath>
#include <ctime>

using namespace quorvan;
using Model = QVNFileTransferOutlineModel;
using ElementPtr = QVNFileTransferTreeElementPtr;

namespace {

// The default time is 2024-03-05 14:07:09.75 UTC. Its fraction matters: cells() expects second 09,
// so the time must be cut to whole seconds and not rounded up to 10.
ElementPtr entry(const QString& path, qint64 size, double epoch = 1709647629.75) {
    return std::make_shared<QVNFileTransferTreeElement>(path, size, epoch);
}

// Setting TZ alone is not enough for the C library, which takes the new value over in tzset(). The
// change affects the whole process.
void set_zone(const char* tz) {
    qputenv("TZ", tz);
    tzset();
}

} // namespace

// Elements are shared between test and model, so progress can be checked on the element, in the
// cell and in the signals. The element changes at once while dataChanged arrives later, which is
// why signal counts are awaited with the QTRY macros.
class TestOutlineTransfer : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function and each data row, so a row that switched to Berlin time
    // cannot influence the next one.
    void cleanup() { set_zone("UTC"); }
    void percentage_data();
    void percentage();
    void cells_data();
    void cells();
    void unreadable_time_is_refused();
    void progress_announces_one_cell();
    void lookup_is_exact_data();
    void lookup_is_exact();
    void restart_and_completion();
    void empty_model();
    void headers();
};

void TestOutlineTransfer::percentage_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<int>("percent");
    // A file of 0 bytes has nothing to transfer and counts as complete, which also avoids a
    // division by zero.
    QTest::newRow("empty file") << qint64(0) << qint64(0) << 100;
    // 99.9 percent is cut to 99. Rounding would report a finished file while a byte is still
    // outstanding.
    QTest::newRow("truncated") << qint64(1000) << qint64(999) << 99;
    QTest::newRow("complete") << qint64(1000) << qint64(1000) << 100;
    // In floating point 0.29 * 100 is slightly below 29 and would be cut to 28. The same happens
    // with 0.57 in the next row, so these two catch a percentage computed from a fraction.
    QTest::newRow("29 of 100") << qint64(100) << qint64(29) << 29;
    QTest::newRow("57 of 100") << qint64(100) << qint64(57) << 57;
    // The value is not capped at 100, so whoever draws it must cope with larger numbers.
    QTest::newRow("more than the size") << qint64(100) << qint64(150) << 150;
    // One byte short of 8,000,000,000,000 must still be 99. The sizes also exceed 32 bits by far.
    QTest::newRow("large file") << qint64(8'000'000'000'000) << qint64(7'999'999'999'999) << 99;
    QTest::newRow("none yet") << qint64(5) << qint64(0) << 0;
}

void TestOutlineTransfer::percentage() {
    QFETCH(qint64, size);
    QFETCH(qint64, done);
    QFETCH(int, percent);
    ElementPtr e = entry("f", size);
    // Progress is added on the element before a model exists, so this test covers the arithmetic
    // without any announcement.
    e->increment_completed_size(done);
    QCOMPARE(e->completed_percentage(), percent);
    Model m(nullptr, {e});
    const QVariant shown = m.data(m.index(0, Model::COLUMN_INDEX_COMPLETED_PERCENTAGE));
    QCOMPARE(shown.typeId(), QMetaType::Int); // the page paints a bar from the number
    QCOMPARE(shown.toInt(), percent);
    // With a single file the model is complete exactly when that file reaches 100 or more; the row
    // with 150 counts as complete as well.
    QCOMPARE(m.all_completed(), percent >= 100);
}

void TestOutlineTransfer::cells_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("size_text");
    QTest::addColumn<QString>("date");
    QTest::newRow("utc") << QByteArray("UTC") << qint64(2048)
                         << quorvancore::NumberFormatUtil::bytes_to_text(2048)
                         << "2024-03-05  14:07:09 (UTC)";
    // The same instant as in the first row, shown one hour later because Berlin is on winter time
    // on 5 March. The size of 0 gives a blank cell.
    QTest::newRow("local zone") << QByteArray("Europe/Berlin") << qint64(0) << ""
                                << "2024-03-05  15:07:09 (CET)";
}

void TestOutlineTransfer::cells() {
    QFETCH(QByteArray, zone);
    QFETCH(qint64, size);
    QFETCH(QString, size_text);
    QFETCH(QString, date);
    // The zone is set before the element is built and its cells are read, so both steps see the
    // same one.
    set_zone(zone.constData());
    Model m(nullptr, {entry("in/a.csv", size)});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(m.data(m.index(0, Model::COLUMN_INDEX_FILE_PATH)).toString(),
             QStringLiteral("in/a.csv"));
    QCOMPARE(m.data(m.index(0, Model::COLUMN_INDEX_FILE_SIZE)).toString(), size_text);
    QCOMPARE(m.data(m.index(0, Model::COLUMN_INDEX_FILE_MODIFIED)).toString(), date);
    // The path itself is the WhatsThis text in every column, with no uuid or separators around it.
    for (int c = 0; c < Model::COLUMN_COUNT; ++c)
        QCOMPARE(m.data(m.index(0, c), Qt::WhatsThisRole).toString(), QStringLiteral("in/a.csv"));
    QVERIFY(!m.data(m.index(0, 0), Qt::DecorationRole).isValid());
    QVERIFY(!m.data(m.index(0, 0), Qt::ToolTipRole).isValid());
    QVERIFY(!m.data(QModelIndex(), Qt::DisplayRole).isValid());
}

// A time that is not a number, or is far beyond any calendar date, is rejected while the element
// is being constructed, so no such entry gets into a list.
void TestOutlineTransfer::unreadable_time_is_refused() {
    QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, entry("a", 1, std::nan("")));
    QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, entry("a", 1, 1e300));
}

void TestOutlineTransfer::progress_announces_one_cell() {
    QList<ElementPtr> files = {entry("a", 100), entry("b", 100), entry("c", 100)};
    Model m(nullptr, files);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    m.increment_completed_size("b", 40);
    m.increment_completed_size("b", 20);
    m.increment_completed_size("c", 10);
    QCOMPARE(files[1]->completed_size, 60); // read at once; views hear of it a moment later
    // Three packages on two rows give two signals: the 40 and 20 for "b" are merged into one.
    QTRY_COMPARE(changed.size(), 2);
    // A later package on "a" is announced in a later round: once it is, no notice of the
    // first round can still come.
    m.increment_completed_size("a", 1);
    QTRY_COMPARE(changed.size(), 3);
    QCOMPARE(changed[2][0].value<QModelIndex>(),
             m.index(0, Model::COLUMN_INDEX_COMPLETED_PERCENTAGE));
    // One notice per changed row, however many packages: its progress cell alone.
    QCOMPARE(reset.size(), 0);
    const QModelIndex cell = m.index(1, Model::COLUMN_INDEX_COMPLETED_PERCENTAGE);
    QCOMPARE(changed[0][0].value<QModelIndex>(), cell);
    // Both corners of the changed range are the same cell, so the other columns are not repainted.
    QCOMPARE(changed[0][1].value<QModelIndex>(), cell);
    QCOMPARE(changed[1][0].value<QModelIndex>(),
             m.index(2, Model::COLUMN_INDEX_COMPLETED_PERCENTAGE));
    QCOMPARE(files[1]->completed_size, 60); // the caller's element sees it
    QCOMPARE(m.data(cell).toInt(), 60);
    // Progress on "b" and "c" must not spill over to "a", which has just its own single byte.
    QCOMPARE(files[0]->completed_size, 1);
}

void TestOutlineTransfer::lookup_is_exact_data() {
    QTest::addColumn<QString>("path");
    // A row of -1 means that the path must not be found.
    QTest::addColumn<int>("row");
    // Rows 1 and 2 have the same path; the lookup and the progress both go to row 1.
    QTest::newRow("first of two equal paths") << "dup/x.csv" << 1;
    QTest::newRow("other case") << "DUP/X.CSV" << -1;
    QTest::newRow("trailing separator") << "dup/x.csv/" << -1;
    QTest::newRow("part of a path") << "dup" << -1;
    QTest::newRow("first row") << "a.csv" << 0;
}

void TestOutlineTransfer::lookup_is_exact() {
    QFETCH(QString, path);
    QFETCH(int, row);
    QList<ElementPtr> files = {entry("a.csv", 10), entry("dup/x.csv", 10), entry("dup/x.csv", 10),
                               entry("zz/last.csv", 10)};
    const int last = 3; // a package on it ends each test: its notice closes the round
    Model m(nullptr, files);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    const std::optional<QModelIndex> hit = m.find_by_file_path(path);
    QCOMPARE(hit.has_value(), row >= 0);
    // For a path that is not in the list this call must change nothing and announce nothing, which
    // the checks below confirm.
    m.increment_completed_size(path, 5);
    m.increment_completed_size(QStringLiteral("zz/last.csv"), 1);
    QTRY_VERIFY(!changed.isEmpty() && changed.last()[0].value<QModelIndex>().row() == last);
    QList<int> rows;
    for (const auto& notice : changed)
        rows << notice[0].value<QModelIndex>().row();
    // For "dup/x.csv" the expected rows are 1 and 3, for an unknown path just 3. A notice for row
    // 2 would mean that the second of the equal paths was touched too.
    QCOMPARE(rows, row < 0 ? QList<int>({last}) : QList<int>({row, last}));
    // The last row is left out because it received the closing package of 1 byte.
    for (int r = 0; r < last; ++r)
        QCOMPARE(files[r]->completed_size, r == row ? 5 : 0);
    if (row < 0)
        return;
    QCOMPARE(hit->row(), row);
    QCOMPARE(hit->column(), 0);
}

void TestOutlineTransfer::restart_and_completion() {
    // "b" is empty and therefore complete from the start, so completion of the list depends on "a"
    // alone.
    QList<ElementPtr> files = {entry("a", 10), entry("b", 0)};
    Model m(nullptr, files);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(!m.all_completed());
    m.increment_completed_size("a", 10);
    QVERIFY(m.all_completed());
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.reset_file_transfer_rates();
    QVERIFY(!m.all_completed());
    QCOMPARE(files[0]->completed_size, 0);
    QCOMPARE(reset.size(), 1); // the restart is one reset of the whole list
    QCOMPARE(m.data(m.index(0, Model::COLUMN_INDEX_COMPLETED_PERCENTAGE)).toInt(), 0);
    // The package before the restart is no longer announced by a cell of its own.
    m.increment_completed_size("b", 1);
    // The package of 10 on "a" was still waiting to be announced when the restart came. The reset
    // covers it, so the one notice left is for "b".
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].value<QModelIndex>().row(), 1);

    // A restart sets the completed sizes back to 0, but files of 0 bytes stay at 100 percent, so
    // this list is complete again at once.
    Model empties(nullptr, {entry("x", 0), entry("y", 0)});
    empties.reset_file_transfer_rates();
    QVERIFY(empties.all_completed());
}

void TestOutlineTransfer::empty_model() {
    Model m(nullptr, {});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // With no files there is nothing outstanding, so an empty list counts as complete.
    QVERIFY(m.all_completed());
    QVERIFY(!m.find_by_file_path("a").has_value());
    QCOMPARE(m.columnCount(), 4);
    // Restart and progress must both be harmless on an empty list; "a" is simply an unknown path
    // here.
    m.reset_file_transfer_rates();
    m.increment_completed_size("a", 1);
}

// Four columns: no fifth one, in the header or in the rows.
void TestOutlineTransfer::headers() {
    Model m(nullptr, {entry("a", 10)});
    QCOMPARE(m.columnCount(), 4);
    const QStringList want = {"File Path", "Size", "Last Modified", "Completed %"};
    for (int s = 0; s < want.size(); ++s)
        QCOMPARE(m.headerData(s, Qt::Horizontal, Qt::DisplayRole).toString(), want[s]);
    QVERIFY(!m.headerData(4, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!m.index(0, 4).isValid());
    QVERIFY(!m.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

// The moc code for the class above is included after it because the class is defined in this
// source file.
QVN_TEST_MAIN(TestOutlineTransfer)
#include "test_outline_transfer.moc"
