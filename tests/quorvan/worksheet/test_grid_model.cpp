// SPDX-License-Identifier: GPL-3.0-or-later
// The grid model over a snapshot holding every element type: cell texts, missing values,
// alignment, view order and hidden columns, captions with sort marks and type icons.
#include "feedback/icon_store.h"
#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/ws/ws.h"
#include "support/qvn_test_gui.h"
#include "worksheet/grid_model.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QTableView>

#include <cmath>
#include <limits>

using namespace quorvan;
using namespace quorvancore;

namespace {

// Sets only the header fields and leaves the value vectors empty. The caller must fill the vector
// that fits the kind (floats, uints or ints here), and valid as well when the column is nullable,
// with one entry for each of the frame's three rows.
std::shared_ptr<Column> make_column(const QString& name, const QString& dtype, DtypeKind kind) {
    auto c = std::make_shared<Column>();
    c->name = name;
    c->dtype = dtype;
    c->kind = kind;
    return c;
}

// Columns: f64, f32, i64, u8, flag, name, when, mixed, Int64 (nullable); three rows.
DataFramePtr every_type_frame() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto f32 = make_column(QStringLiteral("f32"), QStringLiteral("float32"), DtypeKind::Float);
    // The nearest float to 1.1 becomes about 1.10000002384 as a double, yet cells_data expects
    // "1.1". The text therefore has to follow the dtype name, not the stored double.
    f32->floats = {0.5, static_cast<double>(1.1f), 3.0}; // held widened, as the engine gives it
    auto u8 = make_column(QStringLiteral("u8"), QStringLiteral("uint8"), DtypeKind::UInt);
    u8->uints = {1, 200, 255};
    auto when =
        make_column(QStringLiteral("when"), QStringLiteral("datetime64[ns]"), DtypeKind::DateTime);
    // 1614816000 seconds is 18690 whole days after 1970, which is 2021-03-04 at midnight. The
    // smallest 64-bit value stands for NaT, while the 0 in the last row is a real time, the epoch,
    // and not a gap.
    when->ints = {1614816000000000000LL, std::numeric_limits<qint64>::min(), 0};
    auto nullable = make_column(QStringLiteral("n64"), QStringLiteral("Int64"), DtypeKind::Int);
    nullable->ints = {7, 0, 9};
    // Row 1 holds 0 in ints but is marked as absent here, so its cell must come out empty and not
    // as "0".
    nullable->valid = {1, 0, 1};
    // The order is part of the tests: the column numbers in cells_data and type_icons_data are
    // positions in this list, from f64 at 0 to n64 at 8. A new column belongs at the end, or those
    // numbers have to move with it.
    QList<ColumnPtr> cols = {
        Column::make_float(QStringLiteral("f64"), {1234.5678, nan, -0.25}),
        f32,
        Column::make_int(QStringLiteral("i64"), {1, -2000, 3}),
        u8,
        Column::make_bool(QStringLiteral("flag"), {1, 0, 1}),
        Column::make_text(QStringLiteral("name"),
                          {QStringLiteral("ann"), QString(), QStringLiteral("cy")}, {1, 0, 1}),
        when,
        Column::make_cells(QStringLiteral("mixed"),
                           {Cell::from_int(42),
                            Cell::from_list({Cell::from_int(1), Cell::from_int(2)}),
                            Cell::missing()}),
        nullable,
    };
    return std::make_shared<DataFrame>(cols);
}

// Wraps the frame in a worksheet whose view is the plain one: column i of the grid shows column i
// of the frame and none is hidden. Tests that need another view change the list afterwards.
std::shared_ptr<Worksheet> worksheet_over(const DataFramePtr& df) {
    auto ws = std::make_shared<Worksheet>();
    ws->set_df(df);
    QList<ColViewStat> views;
    for (int i = 0; i < df->column_count(); ++i)
        views.append({.col_name = df->column(i), .view_index = i});
    ws->set_col_view_stat_list(views);
    return ws;
}

// Builds a sort step. With nullopt the ascending key is left out of the parameters altogether,
// which is a different case from a list that is present but too short; captions_data covers both.
StepPtr sort_step(const QStringList& columns, const std::optional<QVariantList>& ascending) {
    StepParams params{{StepParam::COLUMN_LIST, columns}};
    if (ascending)
        params[StepParam::ASCENDING_LIST] = *ascending;
    return std::make_shared<Step>(StepType::SORT, params);
}

// An invalid variant gives an empty set of flags here, which equals none of the alignments the
// tests expect, so a missing answer fails the comparison.
Qt::Alignment alignment(const QVariant& v) {
    return v.value<Qt::Alignment>();
}

} // namespace

// Qt Test runs initTestCase once at the start, then the slots in the order declared. A slot whose
// name ends in _data supplies the rows for the slot of the same name, which runs once per row.
class TestGridModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cells_data();
    void cells();
    void view_order_and_hidden_columns();
    void captions_data();
    void captions();
    void type_icons_data();
    void type_icons();
    void frames_without_rows_or_columns();
    void release_and_lookup();
    void cells_read_again_keep_their_own_text();
    void passes_the_model_tester();
};

void TestGridModel::initTestCase() {
    // The icon store is shared by the whole process, so its theme is fixed before any model asks
    // for an icon. type_icons later compares the model's icons with those of this same store.
    icons_glbl().is_dark_mode = false;
    icons_glbl().reset_icons();
}

void TestGridModel::cells_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    // A QVariant and not a string, because one of the cells is expected to stay a number and the
    // type is compared too.
    QTest::addColumn<QVariant>("text");
    QTest::addColumn<bool>("right_aligned");
    // The expected text comes from a default formatter and is not spelled out, so the first row
    // checks that the model uses the formatter, whatever form that gives 1234.5678.
    const NumberFormatUtil fmt;
    QTest::newRow("float64 goes through the formatter")
        << 0 << 0 << QVariant(fmt.format_float(1234.5678)) << true;
    // The empty cell is still right aligned: alignment belongs to the column, not to the value in
    // the cell.
    QTest::newRow("float64 NaN is empty") << 1 << 0 << QVariant(QString()) << true;
    QTest::newRow("float32 as numpy prints it, left aligned")
        << 1 << 1 << QVariant(QStringLiteral("1.1")) << false;
    QTest::newRow("int64 as digits") << 1 << 2 << QVariant(QStringLiteral("-2000")) << true;
    QTest::newRow("uint8 right aligned") << 1 << 3 << QVariant(QStringLiteral("200")) << true;
    QTest::newRow("bool true") << 0 << 4 << QVariant(QStringLiteral("True")) << false;
    QTest::newRow("bool false") << 1 << 4 << QVariant(QStringLiteral("False")) << false;
    QTest::newRow("text") << 0 << 5 << QVariant(QStringLiteral("ann")) << false;
    QTest::newRow("missing text is empty") << 1 << 5 << QVariant(QString()) << false;
    QTest::newRow("date-time") << 0 << 6 << QVariant(QStringLiteral("2021-03-04 00:00:00"))
                               << false;
    QTest::newRow("NaT is empty") << 1 << 6 << QVariant(QString()) << false;
    // The cell must arrive as a qint64, so the text "42" would fail here even though it looks the
    // same in the grid.
    QTest::newRow("plain integer object stays a number") << 0 << 7 << QVariant(qint64(42)) << false;
    QTest::newRow("a list is never missing")
        << 1 << 7 << QVariant(QStringLiteral("[1, 2]")) << false;
    QTest::newRow("None in an object column is empty") << 2 << 7 << QVariant(QString()) << false;
    // This column has the same kind, Int, that an ordinary integer column stands for, yet it is
    // left aligned. Like float32, it shows that the kind alone does not settle the alignment.
    QTest::newRow("nullable Int64 is left aligned")
        << 0 << 8 << QVariant(QStringLiteral("7")) << false;
    QTest::newRow("nullable Int64 missing") << 1 << 8 << QVariant(QString()) << false;
}

void TestGridModel::cells() {
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(QVariant, text);
    QFETCH(bool, right_aligned);
    const DataFramePtr df = every_type_frame();
    // The same expectations hold for a model over a bare frame and for one over a worksheet with
    // the plain view, so both ways of building it are run for every data row.
    for (QVNTM* model : {new QVNTM({}, df), new QVNTM(worksheet_over(df))}) {
        std::unique_ptr<QVNTM> owner(model);
        const QModelIndex index = model->index(row, col);
        const QVariant shown = model->data(index, Qt::DisplayRole);
        // The types are compared first because QVariant treats equal numbers of different integer
        // types as equal. An int 42 in place of the qint64 would pass the value check alone.
        QCOMPARE(shown.typeId(), text.typeId());
        QCOMPARE(shown, text);
        QCOMPARE(alignment(model->data(index, Qt::TextAlignmentRole)),
                 Qt::AlignVCenter | (right_aligned ? Qt::AlignRight : Qt::AlignLeft));
        // These roles must give an invalid variant, which tells the view to use its defaults. An
        // empty string or a default icon would not count as the same answer.
        for (int role : {int(Qt::DecorationRole), int(Qt::ToolTipRole), int(Qt::EditRole),
                         int(Qt::FontRole), int(Qt::ForegroundRole)})
            QVERIFY(!model->data(index, role).isValid());
        QVERIFY(!(model->flags(index) & Qt::ItemIsEditable));
    }
}

void TestGridModel::view_order_and_hidden_columns() {
    const DataFramePtr df = every_type_frame();
    auto ws = worksheet_over(df);
    // Swap the float64 and bool columns, then hide the text column.
    ws->change_col_view_stat_list([](QList<ColViewStat>& views) {
        // The list stays in frame order and view_index says where a column is shown. Frame column
        // 0 (f64) goes to grid column 4, and frame column 4 (flag) to grid column 0.
        views[0].view_index = 4;
        views[4].view_index = 0;
        views[5].is_hidden = true;
    });
    QVNTM model(ws, every_type_frame()); // the worksheet's frame wins over the argument
    // Both frames hold equal values, so only the comparison of the pointers can tell which of them
    // the model took.
    QCOMPARE(model.df, df);
    // A hidden column still counts. It keeps its place in the grid and answers with nothing, so
    // the columns after it do not shift.
    QCOMPARE(model.columnCount(), df->column_count());
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("True"));
    QCOMPARE(alignment(model.data(model.index(0, 0), Qt::TextAlignmentRole)),
             Qt::AlignVCenter | Qt::AlignLeft); // follows the frame column shown
    QCOMPARE(alignment(model.data(model.index(0, 4), Qt::TextAlignmentRole)),
             Qt::AlignVCenter | Qt::AlignRight);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("flag"));
    QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("f64"));
    // Grid column 5 is the hidden text column, whose first row holds "ann" in the frame. Cell,
    // caption and icon must all be blank.
    QCOMPARE(model.data(model.index(0, 5)).toString(), QString());
    QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QString());
    QVERIFY(!model.headerData(5, Qt::Horizontal, Qt::DecorationRole).isValid());
    // Column 2 took no part in the swap and still shows the first value of i64.
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("1"));
}

void TestGridModel::captions_data() {
    QTest::addColumn<QList<StepPtr>>("steps");
    QTest::addColumn<QStringList>("captions"); // of f64, f32, i64
    // "↓" ascending, "↑" descending.
    QTest::newRow("no sort") << QList<StepPtr>{} << QStringList{"f64", "f32", "i64"};
    // The number of arrows is the column's place in the sort list and the direction comes from the
    // flag at the same place. f32 is first with false, so "↑"; f64 is second with true, so "↓↓".
    QTest::newRow("f32 descending first, f64 ascending second")
        << QList<StepPtr>{sort_step({"f32", "f64"}, QVariantList{false, true})}
        << QStringList{"↓↓f64", "↑f32", "i64"};
    QTest::newRow("no ascending list means ascending")
        << QList<StepPtr>{sort_step({"f32", "f64"}, std::nullopt)}
        << QStringList{"↓↓f64", "↓f32", "i64"};
    // One flag for two columns makes the whole list void, so even f32, which has a flag of its own
    // (false), is marked ascending.
    QTest::newRow("ascending list of another length means ascending")
        << QList<StepPtr>{sort_step({"f32", "f64"}, QVariantList{false})}
        << QStringList{"↓↓f64", "↓f32", "i64"};
    QTest::newRow("only the first sort step decides")
        << QList<StepPtr>{sort_step({"f32"}, QVariantList{true}),
                          sort_step({"i64"}, QVariantList{true})}
        << QStringList{"f64", "↓f32", "i64"};
    // i64 stands at places one and three and gets one arrow, not three. f64 keeps place two and
    // its two arrows.
    QTest::newRow("a repeated name takes its first place")
        << QList<StepPtr>{sort_step({"i64", "f64", "i64"}, std::nullopt)}
        << QStringList{"↓↓f64", "f32", "↓i64"};
    QTest::newRow("names match case-sensitively")
        << QList<StepPtr>{sort_step({"F64"}, std::nullopt)} << QStringList{"f64", "f32", "i64"};
}

void TestGridModel::captions() {
    QFETCH(QList<StepPtr>, steps);
    QFETCH(QStringList, captions);
    auto ws = worksheet_over(every_type_frame());
    // The steps go in before the model is built, so the test does not depend on a model noticing a
    // later change of steps.
    ws->set_step_list(steps);
    QVNTM model(ws);
    for (int i = 0; i < captions.size(); ++i)
        QCOMPARE(model.headerData(i, Qt::Horizontal).toString(), captions[i]);
    // Captions are aligned left with no vertical flag, unlike the cells, which also carry
    // AlignVCenter.
    QCOMPARE(alignment(model.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole)), Qt::AlignLeft);
    // Row headers: the row labels; nothing beyond the rows; no icon or alignment.
    QCOMPARE(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("2"));
    // The frame has rows 0 to 2, so 3 is the first section past the end and must give an empty
    // text.
    QCOMPARE(model.headerData(3, Qt::Vertical).toString(), QString());
    QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DecorationRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical, Qt::TextAlignmentRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // A bare frame has no marks even for a sorted worksheet's frame.
    QVNTM bare({}, ws->df());
    QCOMPARE(bare.headerData(0, Qt::Horizontal).toString(), QStringLiteral("f64"));
    // A section far past the last column gives an empty text too, where an unchecked lookup would
    // read beyond the frame.
    QCOMPARE(bare.headerData(99, Qt::Horizontal).toString(), QString());
}

void TestGridModel::type_icons_data() {
    QTest::addColumn<int>("col");
    // A key of the icon map in type_icons, or empty where the column must have no icon.
    QTest::addColumn<QString>("icon");
    QTest::newRow("float64") << 0 << "float";
    QTest::newRow("float32") << 1 << "float";
    QTest::newRow("int64") << 2 << "int";
    QTest::newRow("uint8") << 3 << "int";
    QTest::newRow("bool") << 4 << "bool";
    QTest::newRow("object text") << 5 << "txt";
    QTest::newRow("datetime") << 6 << "date";
    // The dtype is "Int64" with a capital, and the icon, like the alignment, does not follow the
    // kind: int64 and uint8 get the int icon, this one none.
    QTest::newRow("capitalised Int64 has none") << 8 << "";
}

void TestGridModel::type_icons() {
    QFETCH(int, col);
    QFETCH(QString, icon);
    const std::map<QString, QIcon> icons = {{"float", icons_glbl().float_icon()},
                                            {"int", icons_glbl().int_icon()},
                                            {"bool", icons_glbl().bool_icon()},
                                            {"txt", icons_glbl().txt_icon()},
                                            {"date", icons_glbl().date_icon()}};
    QVNTM model(worksheet_over(every_type_frame()));
    const QVariant shown = model.headerData(col, Qt::Horizontal, Qt::DecorationRole);
    if (icon.isEmpty()) {
        QVERIFY(!shown.isValid());
    } else {
        QVERIFY(shown.canConvert<QIcon>());
        // QIcon has no equality operator. Copies of one icon share their cache key, so equal keys
        // mean that the model handed out the store's own icon.
        QCOMPARE(shown.value<QIcon>().cacheKey(), icons.at(icon).cacheKey());
    }
    // With false as the third argument the model gives no icon for any of the columns listed,
    // including those that have one above.
    QVNTM preview({}, every_type_frame(), false);
    QVERIFY(!preview.headerData(col, Qt::Horizontal, Qt::DecorationRole).isValid());
}

void TestGridModel::frames_without_rows_or_columns() {
    // The columns survive head(0) and only the rows go, so the column count stays while the row
    // count is 0.
    const DataFramePtr no_rows = every_type_frame()->head(0);
    QVNTM model({}, no_rows);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), no_rows->column_count());
    // The frame does have a column f64, but with no rows the lookup answers -1 as it does for an
    // unknown name.
    QCOMPARE(model.get_column_index(QStringLiteral("f64")), -1);
    for (int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::TextAlignmentRole)})
        for (auto orientation : {Qt::Horizontal, Qt::Vertical})
            QVERIFY(!model.headerData(0, orientation, role).isValid());
    QVERIFY(!model.data(QModelIndex(), Qt::TextAlignmentRole).isValid());

    // The opposite case: two rows stated outright, since there is no column to count them from.
    // Even the row captions are blank then, although the row count is 2.
    const DataFramePtr no_cols = std::make_shared<DataFrame>(QList<ColumnPtr>{}, RowIndex{}, 2);
    QVNTM empty_cols({}, no_cols);
    QCOMPARE(empty_cols.rowCount(), 2);
    QCOMPARE(empty_cols.headerData(0, Qt::Vertical).toString(), QString());
    QCOMPARE(empty_cols.headerData(0, Qt::Horizontal).toString(), QString());
}

void TestGridModel::release_and_lookup() {
    QVNTM model(worksheet_over(every_type_frame()));
    QCOMPARE(model.get_column_index(QStringLiteral("i64")), 2);
    QCOMPARE(model.get_column_index(QStringLiteral("I64")), -1);
    // After the release the model must still answer: counts of 0 and no captions, with no access
    // to the frame it gave up.
    model.delete_();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 0);
    QVERIFY(!model.headerData(0, Qt::Horizontal).isValid());
    // A model needs a worksheet or a frame. With neither, the constructor throws and does not
    // build an empty grid.
    QVERIFY_THROWS_EXCEPTION(SystemError, QVNTM({}, {}));
}

// The grid asks for the same cells at every repaint: whatever order they come in, and after
// the view order changes, each gives its own value.
void TestGridModel::cells_read_again_keep_their_own_text() {
    // 21000 cells, each with a text of its own: row times 1000 plus column is unique because there
    // are fewer than 1000 columns. Row 5, column 1 holds 5001, so a wrong text also tells which
    // cell it came from.
    constexpr int kRowsHere = 300, kColsHere = 70;
    QList<ColumnPtr> cols;
    for (int c = 0; c < kColsHere; ++c) {
        std::vector<qint64> values;
        for (int r = 0; r < kRowsHere; ++r)
            values.push_back(qint64(r) * 1000 + c);
        cols.append(Column::make_int(QStringLiteral("c%1").arg(c), values));
    }
    auto ws = worksheet_over(std::make_shared<DataFrame>(cols));
    QVNTM model(ws);
    const auto expect = [](int r, int c) { return QString::number(qint64(r) * 1000 + c); };
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < kRowsHere * kColsHere; ++i) {
            // Forwards, then backwards: cells far apart meet on one slot in either order.
            const int at = pass == 0 ? i : kRowsHere * kColsHere - 1 - i;
            // Cells are numbered along the rows. The backward pass starts at 20999, which is row
            // 299, column 69, with the text 299069.
            const int r = at / kColsHere, c = at % kColsHere;
            QCOMPARE(model.data(model.index(r, c)).toString(), expect(r, c));
        }
    // Neighbours in every direction, read by turns.
    for (const auto& [r, c] : {std::pair{0, 0}, {128, 0}, {0, 64}, {1, 0}, {0, 0}, {128, 0}})
        QCOMPARE(model.data(model.index(r, c)).toString(), expect(r, c));
    // Swapped in the view: the grid's first column shows the frame's second.
    model.beginResetModel();
    ws->change_col_view_stat_list([](QList<ColViewStat>& views) {
        views[0].view_index = 1;
        views[1].view_index = 0;
    });
    model.endResetModel();
    // This cell was read as 5000 in the passes above and must now give 5001, the value of the
    // frame's second column.
    QCOMPARE(model.data(model.index(5, 0)).toString(), expect(5, 1));
    QCOMPARE(model.data(model.index(5, 1)).toString(), expect(5, 0));
    model.delete_();
    QCOMPARE(model.rowCount(), 0);
}

void TestGridModel::passes_the_model_tester() {
    auto ws = worksheet_over(every_type_frame());
    ws->change_col_view_stat_list([](QList<ColViewStat>& views) { views[2].is_hidden = true; });
    ws->set_step_list({sort_step({"f64"}, QVariantList{false})});
    QVNTM model(ws);
    // The tester checks the model at once and again on the model's signals, and the QtTest mode
    // turns a broken rule into a test failure. It is declared after the model, so it is destroyed
    // first.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The reset is made under the tester's eye: it swaps f64 and u8 while one column is hidden and
    // another carries a sort mark.
    model.beginResetModel();
    ws->change_col_view_stat_list([](QList<ColViewStat>& views) {
        views[0].view_index = 3;
        views[3].view_index = 0;
    });
    model.endResetModel();
    // A real view then drives the model through layout and painting, with the tester still
    // attached.
    QTableView view;
    view.setModel(&model);
    view.resize(900, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    qvn_test::screenshot(&view, QStringLiteral("grid_model_every_type"));
}

QVN_TEST_MAIN(TestGridModel)
#include "test_grid_model.moc"
