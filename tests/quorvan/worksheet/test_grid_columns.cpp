// SPDX-License-Identifier: GPL-3.0-or-later
// The grid model over a wide frame: cells and captions far to the right follow the
// worksheet's column order and hidden columns, and a reset after the view changes shows the new
// order at once.
#include "feedback/icon_store.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "support/qvn_test_gui.h"
#include "worksheet/grid_model.h"

#include <QAbstractItemModelTester>

using namespace quorvan;
using namespace quorvancore;

namespace {

constexpr int kWide = 2000;

// Column i holds "c<i>" on row 0, a non-ASCII text on row 1 and nothing on row 2.
DataFramePtr wide_frame() {
    QList<ColumnPtr> cols;
    for (int i = 0; i < kWide; ++i)
        cols << Column::make_text(
            QStringLiteral("col%1").arg(i),
            {QStringLiteral("c%1").arg(i), QStringLiteral("\u00e9t\u00e9 %1").arg(i), QString()},
            {1, 1, 0});
    return std::make_shared<DataFrame>(cols);
}

// Grid column g shows frame column kWide - 1 - g; every tenth frame column is hidden.
std::shared_ptr<Worksheet> reversed_worksheet(const DataFramePtr& df) {
    auto ws = std::make_shared<Worksheet>();
    ws->set_df(df);
    QList<ColViewStat> views;
    for (int i = 0; i < df->column_count(); ++i)
        views.append(
            {.col_name = df->column(i), .view_index = kWide - 1 - i, .is_hidden = i % 10 == 0});
    ws->set_col_view_stat_list(views);
    return ws;
}

} // namespace

class TestGridColumns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { icons_glbl().reset_icons(); }
    void cells_and_captions_far_right_data();
    void cells_and_captions_far_right();
    void reset_shows_a_changed_view();
    void passes_the_model_tester_wide();
};

void TestGridColumns::cells_and_captions_far_right_data() {
    QTest::addColumn<int>("grid_col");
    QTest::addColumn<int>("frame_col"); // -1: hidden
    QTest::newRow("first") << 0 << 1999;
    QTest::newRow("middle") << 1000 << 999;
    QTest::newRow("hidden") << 1999 - 1990 << -1;
    QTest::newRow("last") << 1999 << -1; // frame column 0, hidden
    QTest::newRow("next to last") << 1998 << 1;
}

void TestGridColumns::cells_and_captions_far_right() {
    QFETCH(int, grid_col);
    QFETCH(int, frame_col);
    QVNTM model(reversed_worksheet(wide_frame()));
    QCOMPARE(model.columnCount(), kWide);
    const QString shown0 = model.data(model.index(0, grid_col)).toString();
    const QString shown1 = model.data(model.index(1, grid_col)).toString();
    const QString caption = model.headerData(grid_col, Qt::Horizontal).toString();
    if (frame_col < 0) {
        QCOMPARE(shown0, QString());
        QCOMPARE(caption, QString());
        QVERIFY(!model.headerData(grid_col, Qt::Horizontal, Qt::DecorationRole).isValid());
        return;
    }
    QCOMPARE(shown0, QStringLiteral("c%1").arg(frame_col));
    QCOMPARE(shown1, QStringLiteral("\u00e9t\u00e9 %1").arg(frame_col));
    QCOMPARE(model.data(model.index(2, grid_col)).toString(), QString()); // missing
    QCOMPARE(caption, QStringLiteral("col%1").arg(frame_col));
    QVERIFY(model.headerData(grid_col, Qt::Horizontal, Qt::DecorationRole).isValid());
}

void TestGridColumns::reset_shows_a_changed_view() {
    auto ws = reversed_worksheet(wide_frame());
    QVNTM model(ws);
    QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("col1994"));
    model.beginResetModel();
    ws->change_col_view_stat_list([](QList<ColViewStat>& views) {
        for (qsizetype i = 0; i < views.size(); ++i) {
            views[i].view_index = static_cast<int>(i);
            views[i].is_hidden = i == 7;
        }
    });
    model.endResetModel();
    QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("col5"));
    QCOMPARE(model.data(model.index(0, 1990)).toString(), QStringLiteral("c1990"));
    QCOMPARE(model.data(model.index(0, 7)).toString(), QString());
    // A view entry past the grid's columns is ignored; its column shows itself.
    model.beginResetModel();
    ws->change_col_view_stat_list(
        [](QList<ColViewStat>& views) { views[3].view_index = kWide + 5; });
    model.endResetModel();
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("col3"));
    model.delete_();
    QCOMPARE(model.columnCount(), 0);
    QVERIFY(!model.headerData(3, Qt::Horizontal).isValid());
}

void TestGridColumns::passes_the_model_tester_wide() {
    QVNTM model(reversed_worksheet(wide_frame()));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.beginResetModel();
    model.endResetModel();
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("col1999"));
}

QVN_TEST_MAIN(TestGridColumns)
#include "test_grid_columns.moc"
