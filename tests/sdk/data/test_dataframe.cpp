// SPDX-License-Identifier: GPL-3.0-or-later
// The C++ snapshot: cell texts and order, statistics against numpy and pandas, unique values,
// sub-frames, text I/O and the typed-column codec.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/frame_codec.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <QtTest>

#include "support/python_eval.h"

#include <cmath>
#include <limits>

using namespace quorvancore;
namespace py = pybind11;

// QtTest keeps the cells of a data table as QVariant, so a type used with addColumn and QFETCH has
// to be known to the meta-type system first.
Q_DECLARE_METATYPE(std::vector<double>)
using Writes = QList<std::pair<int, QString>>;
// The alias is what makes this declaration possible: written out, the comma inside std::pair<int,
// QString> would split the macro's argument in two.
Q_DECLARE_METATYPE(Writes)

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// True when fn throws E or a type derived from it. An exception of another type is swallowed and
// gives false, just as a normal return does, so a failing QVERIFY around this does not tell the
// two apart.
template <class E, class F> bool throws(F&& fn) {
    try {
        fn();
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Four rows with one column per kind. The tests address columns by position (i 0, f 1, b 2, t 3,
// mix 4, cat 5, when 6), and the codec entries such as "3.mask" use the same numbers. Inserting or
// moving a column shifts them, and appending one makes cell(0, 7) valid where positional_access()
// expects an IndexError.
DataFramePtr sample_frame() {
    std::vector<Cell> mixed = {Cell::from_int(1), Cell::from_text("x"), Cell::missing(),
                               Cell::from_list({Cell::from_int(1), Cell::from_text("a")})};
    auto cat = std::make_shared<Column>();
    cat->name = "cat";
    cat->dtype = "category";
    cat->kind = DtypeKind::Category;
    // Codes are positions in categories, and -1 marks a missing row: the four rows read b, a,
    // missing, b.
    cat->ints = {1, 0, -1, 1};
    cat->categories = Column::make_text({}, {"a", "b"});
    auto when = std::make_shared<Column>();
    when->name = "when";
    when->dtype = "datetime64[ns]";
    when->kind = DtypeKind::DateTime;
    // The smallest qint64 stands for NaT, while 0 is a real time, the start of 1970. The last
    // value has digits down to the nanosecond, which a coarser unit would lose.
    when->ints = {1614816000000000000LL, std::numeric_limits<qint64>::min(), 0,
                  1614816000123456789LL};
    // Row 1 is missing in f, t and when, but in b it holds a plain False, so a test can tell a
    // zero value from a missing one.
    return std::make_shared<const DataFrame>(QList<ColumnPtr>{
        Column::make_int("i", {3, 1, 2, 1}), Column::make_float("f", {0.5, NaN, 2.0, 1e20}),
        Column::make_bool("b", {1, 0, 1, 1}),
        Column::make_text("t", {"a,b", "", "say \"hi\"", "x"}, {1, 0, 1, 1}),
        Column::make_cells("mix", mixed), cat, when});
}

} // namespace

// QtTest runs the private slots. A slot whose name ends in _data fills a table for the slot it is
// named after, which then runs once per row and reads that row with QFETCH, so column names and
// types must agree between the two.
class TestDataFrame : public QObject {
    Q_OBJECT

private slots:
    void cell_texts_data();
    void cell_texts();
    void cell_order_is_total();
    void text_values_writes_data();
    void text_values_writes();
    void snapshot_text_columns_data();
    void snapshot_text_columns();
    void positional_access();
    void unique_values();
    void col_stats_match_numpy_data();
    void col_stats_match_numpy();
    void describe_like_pandas();
    void sub_frames();
    void tsv_quotes_and_blanks();
    void csv_text_reader_data();
    void csv_text_reader();
    void codec_round_trip();
    void codec_refuses_damage_data();
    void codec_refuses_damage();
    void borrowed_numbers_read_as_copied();
};

// The expected texts are those Python's str() gives for the same values. Floats keep a ".0" when
// integral and change to exponent form from 1e16 upwards and below 1e-4.
void TestDataFrame::cell_texts_data() {
    QTest::addColumn<Cell>("cell");
    QTest::addColumn<QString>("text");
    QTest::newRow("int") << Cell::from_int(-12) << "-12";
    QTest::newRow("float integral") << Cell::from_double(3.0) << "3.0";
    QTest::newRow("float small") << Cell::from_double(1e-05) << "1e-05";
    QTest::newRow("float large") << Cell::from_double(1e16) << "1e+16";
    QTest::newRow("float 15 digits") << Cell::from_double(123456789012345.0) << "123456789012345.0";
    // The sum is not the double nearest to 0.3, so it takes 17 significant digits to read back as
    // the same value. Fewer digits would print 0.3 and hide the difference.
    QTest::newRow("float shortest") << Cell::from_double(0.1 + 0.2) << "0.30000000000000004";
    QTest::newRow("negative inf") << Cell::from_double(-INFINITY) << "-inf";
    QTest::newRow("nan is missing") << Cell::from_double(NaN) << "nan";
    QTest::newRow("None") << Cell::missing() << "None";
    QTest::newRow("NaT") << Cell::from_datetime_ns(std::numeric_limits<qint64>::min()) << "NaT";
    QTest::newRow("bool") << Cell::from_bool(false) << "False";
    QTest::newRow("datetime") << Cell::from_datetime_ns(1614816000000000000LL)
                              << "2021-03-04 00:00:00";
    QTest::newRow("datetime ns") << Cell::from_datetime_ns(1614816000000000007LL)
                                 << "2021-03-04 00:00:00.000000007";
    // The count is in UTC and the zone only moves the reading: midnight UTC in March is 01:00 in
    // Berlin, with winter time's offset of one hour.
    QTest::newRow("datetime zone") << Cell::from_datetime_ns(1614816000000000000LL, "Europe/Berlin")
                                   << "2021-03-04 01:00:00+01:00";
    // One second before the epoch has to borrow from the day before, so the split into days and
    // time must round down and not towards zero.
    QTest::newRow("before 1970") << Cell::from_datetime_ns(-1000000000LL) << "1969-12-31 23:59:59";
    // 93600000000000 ns is 93600 s, or 26 hours, hence 1 day and 2 hours.
    QTest::newRow("timedelta") << Cell::from_timedelta_ns(93600000000000LL) << "1 days 02:00:00";
    // Days round down and the rest stays positive: minus one hour is -1 day plus 23 hours.
    QTest::newRow("negative timedelta")
        << Cell::from_timedelta_ns(-3600000000000LL) << "-1 days +23:00:00";
    QTest::newRow("list") << Cell::from_list({Cell::from_int(1), Cell::from_text("a")})
                          << "[1, 'a']";
}

void TestDataFrame::cell_texts() {
    QFETCH(Cell, cell);
    QFETCH(QString, text);
    QCOMPARE(cell.text(), text);
}

void TestDataFrame::text_values_writes_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QStringList>("expected");
    // These texts cover the longer UTF-8 widths: two bytes for the ë, three for each of the Tokyo
    // characters and four for the emoji, which is also a surrogate pair in a QString.
    const QString zoe = QStringLiteral("Zo\u00eb"), tokyo = QStringLiteral("\u6771\u4eac");
    const QString smile = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("in order, non-ASCII")
        << 3 << Writes{{0, zoe}, {1, tokyo}, {2, smile}} << QStringList{zoe, tokyo, smile};
    // Positions 0 and 2 are never written. They must read as empty and must not push "b" and "d"
    // out of place.
    QTest::newRow("gaps stay empty")
        << 4 << Writes{{1, "b"}, {3, "d"}} << QStringList{"", "b", "", "d"};
    // Going back to an earlier position changes its length: "a" grows from 1 byte to 6 and "b"
    // shrinks from 1 to 0. The "c" behind them must still be found.
    QTest::newRow("rewrite before the last written")
        << 3 << Writes{{0, "a"}, {1, "b"}, {2, "c"}, {0, tokyo}, {1, ""}}
        << QStringList{tokyo, "", "c"};
    QTest::newRow("nothing written") << 2 << Writes{} << QStringList{"", ""};
}

void TestDataFrame::text_values_writes() {
    QFETCH(int, size);
    QFETCH(Writes, writes);
    QFETCH(QStringList, expected);
    // As the frame codec fills a column: size first, then one write per value.
    TextValues t;
    t.resize(static_cast<size_t>(size));
    for (const auto& [i, text] : writes)
        t[static_cast<size_t>(i)] = text;
    QCOMPARE(t.size(), static_cast<size_t>(expected.size()));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(t[static_cast<size_t>(i)], expected[i]);
        // Compares the raw UTF-8 view by its data and size, so a wrong byte length shows up
        // directly and not just through a converted QString.
        QCOMPARE(QByteArray(t.utf8(static_cast<size_t>(i)).data(),
                            static_cast<qsizetype>(t.utf8(static_cast<size_t>(i)).size())),
                 expected[i].toUtf8());
    }
    // A column over them reads the same, and so do its sub-columns.
    const ColumnPtr c = Column::make_text("t", t);
    // The loop tests r before lowering it, so it runs from size - 1 down to 0. Source row i
    // therefore lands in row size - 1 - i of the taken column, which is where the check below
    // looks for it.
    std::vector<qint64> reversed;
    for (qint64 r = c->size(); r-- > 0;)
        reversed.push_back(r);
    const ColumnPtr back = c->take(reversed);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(c->cell(i).text(), expected[i]);
        QCOMPARE(back->cell(expected.size() - 1 - i).text(), expected[i]);
    }
    // Shrinking keeps the values in front of the cut. From here on t has the single position 0.
    t.resize(1);
    QCOMPARE(t.size(), size_t(1));
    QCOMPARE(t[0], expected.value(0));
    // A write beyond the size is refused and does not grow the values; resize() has to come first.
    QVERIFY_THROWS_EXCEPTION(IndexError, t.set(5, QStringLiteral("x")));
    // Offsets mark where each text starts and ends in the bytes. Here the one text would end at
    // byte 3 while there are just 2.
    QVERIFY_THROWS_EXCEPTION(ValueError, TextValues({'a', 'b'}, {0, 3}));
    // The end fits this time, but the offsets fall from 2 to 1, which would give the middle text a
    // negative length.
    QVERIFY_THROWS_EXCEPTION(ValueError, TextValues({'a', 'b'}, {0, 2, 1, 2}));
}

void TestDataFrame::snapshot_text_columns_data() {
    // A pandas column (Python expression over n rows) and what the snapshot must read.
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("rows");
    // Carried as a plain int; the test casts dtype_kind() the same way before comparing.
    QTest::addColumn<int>("kind"); // DtypeKind
    QTest::addColumn<QList<qint64>>("at");
    QTest::addColumn<QStringList>("texts"); // Cell::text() at those rows
    QTest::addColumn<QList<bool>>("missing");
    const auto text = static_cast<int>(DtypeKind::Text);
    const auto object = static_cast<int>(DtypeKind::Object);
    const auto category = static_cast<int>(DtypeKind::Category);
    // The doubled backslashes leave the escapes for Python to resolve, so the source handed to
    // py::exec stays ASCII and does not depend on how C++ encodes it.
    QTest::newRow("ASCII and every width of non-ASCII")
        << "['plain', 'Zo\\u00eb', '\\u03a9mega', '\\u6771\\u4eac', '\\U0001F600', '']" << 6 << text
        << QList<qint64>{0, 1, 2, 3, 4, 5}
        << QStringList{"plain",
                       QStringLiteral("Zo\u00eb"),
                       QStringLiteral("\u03a9mega"),
                       QStringLiteral("\u6771\u4eac"),
                       QString::fromUcs4(U"\U0001F600"),
                       ""}
        << QList<bool>{false, false, false, false, false, false};
    // A missing cell keeps the marker it came with: the text is "None" here and "nan" in the next
    // case, although both columns are of kind Text.
    QTest::newRow("None missing") << "['a', None, 'c']" << 3 << text << QList<qint64>{0, 1, 2}
                                  << QStringList{"a", "None", "c"}
                                  << QList<bool>{false, true, false};
    QTest::newRow("nan missing") << "['a', float('nan'), 'c']" << 3 << text << QList<qint64>{1}
                                 << QStringList{"nan"} << QList<bool>{true};
    // With None and nan in one column a single marker no longer describes the missing rows, so the
    // column is read as Object and each cell keeps its own.
    QTest::newRow("two markers stay mixed")
        << "['a', None, float('nan')]" << 3 << object << QList<qint64>{0, 1, 2}
        << QStringList{"a", "None", "nan"} << QList<bool>{false, true, true};
    QTest::newRow("a number makes it mixed")
        << "['a', 5, 'c']" << 3 << object << QList<qint64>{1, 2} << QStringList{"5", "c"}
        << QList<bool>{false, false};
    // Half a surrogate pair has no UTF-8 form. It becomes U+FFFD, and the row still counts as a
    // value and not as missing.
    QTest::newRow("lone surrogate")
        << "['x\\ud800y']" << 1 << text << QList<qint64>{0}
        << QStringList{QStringLiteral("x\ufffdy")} << QList<bool>{false};
    // Longer than the copy's chunks: values on both sides of a chunk boundary, the last one.
    QTest::newRow("many rows") << "['r%d \\u00e9' % i if i % 1000 else None for i in range(200003)]"
                               << 200003 << text
                               << QList<qint64>{0, 1, 65535, 65536, 131071, 200002}
                               << QStringList{"None",
                                              QStringLiteral("r1 \u00e9"),
                                              QStringLiteral("r65535 \u00e9"),
                                              QStringLiteral("r65536 \u00e9"),
                                              QStringLiteral("r131071 \u00e9"),
                                              QStringLiteral("r200002 \u00e9")}
                               << QList<bool>{true, false, false, false, false, false};
    // A missing category is a code without a marker of its own, so the None put in comes back as
    // "nan".
    QTest::newRow("category of texts")
        << "pd.Categorical(['b\\u00e9', None, 'a'])" << 3 << category << QList<qint64>{0, 1, 2}
        << QStringList{QStringLiteral("b\u00e9"), "nan", "a"} << QList<bool>{false, true, false};
    QTest::newRow("string dtype") << "pd.array(['x', None, '\\u00fc'], dtype='string')" << 3 << text
                                  << QList<qint64>{0, 1, 2}
                                  << QStringList{"x", "<NA>", QStringLiteral("\u00fc")}
                                  << QList<bool>{false, true, false};
}

// Builds the pandas column in the engine, takes the snapshot there and reads it back outside, at
// the rows listed in `at`. Checking chosen rows keeps the 200003-row case quick.
void TestDataFrame::snapshot_text_columns() {
    QFETCH(QString, column);
    QFETCH(int, rows);
    QFETCH(int, kind);
    QFETCH(QList<qint64>, at);
    QFETCH(QStringList, texts);
    QFETCH(QList<bool>, missing);
    DataFramePtr df;
    // The Python objects are created and destroyed inside the engine's run; just the snapshot
    // leaves it, through df. The checks below read df at once, so the job has to be finished when
    // in_job returns.
    qvn_test::in_job([&] {
        Engine::instance().run([&] {
            py::dict scope;
            py::exec(("import pandas as pd\ndf = pd.DataFrame({'c': " + column.toStdString() +
                      ", 'n': range(" + std::to_string(rows) + ")})")
                         .c_str(),
                     scope);
            df = engine_py::snapshot_of(scope["df"]);
        });
    });
    QCOMPARE(df->row_count(), qint64(rows));
    QCOMPARE(static_cast<int>(df->dtype_kind(0)), kind);
    QCOMPARE(df->cell(rows - 1, 1).to_int(), qint64(rows - 1)); // the next column unharmed
    for (qsizetype i = 0; i < at.size(); ++i) {
        QCOMPARE(df->cell(at[i], 0).text(), texts[i]);
        QCOMPARE(df->is_missing(at[i], 0), missing[i]);
    }
    // Through the frame codec and back, as a saved worksheet holds it.
    const DataFramePtr back = FrameCodec::decode(FrameCodec::encode(*df));
    // A missing cell's text, such as "None" or "<NA>", also shows that its marker survived the
    // round trip.
    for (qsizetype i = 0; i < at.size(); ++i)
        QCOMPARE(back->cell(at[i], 0).text(), texts[i]);
}

// Pins one order across kinds: missing, bool, numbers, datetimes, timedeltas, texts, lists. Values
// from different kinds can share a column, and std::sort needs a consistent answer for each pair
// it compares.
void TestDataFrame::cell_order_is_total() {
    QList<Cell> cells = {
        Cell::from_list({}),       Cell::from_text("b"),         Cell::from_timedelta_ns(5),
        Cell::from_datetime_ns(5), Cell::from_double(2.5),       Cell::from_int(2),
        Cell::from_bool(true),     Cell::missing(Cell::Na::NaN), Cell::from_text("a")};
    std::sort(cells.begin(), cells.end());
    QStringList texts;
    for (const Cell& c : cells)
        texts << c.text();
    QCOMPARE(texts, (QStringList{"nan", "True", "2", "2.5", "1970-01-01 00:00:00.000000005",
                                 "0 days 00:00:00.000000005", "a", "b", "[]"}));
    // Integers and floats compare by value, not by kind, so 1 sorts before 1.5.
    QVERIFY(Cell::from_int(1) < Cell::from_double(1.5));
    // The markers differ in their text but are equal in comparisons, so missing cells form one
    // group whichever marker they carry.
    QVERIFY(Cell::missing(Cell::Na::None) == Cell::missing(Cell::Na::NaN));
}

void TestDataFrame::positional_access() {
    DataFramePtr df = sample_frame();
    QCOMPARE(df->row_count(), 4);
    // Looking up a name's position answers -1 when there is no such column, whereas col() with the
    // same name throws KeyError further down.
    QCOMPARE(df->column_index("t"), 3);
    QCOMPARE(df->column_index("nope"), -1);
    QCOMPARE(df->cell(-1, 0).text(), QStringLiteral("1"));  // from the end
    QCOMPARE(df->cell(2, 5).text(), QStringLiteral("nan")); // category code -1
    QCOMPARE(df->cell(0, 5).text(), QStringLiteral("b"));
    QVERIFY(df->is_missing(1, 1));
    QVERIFY(df->is_missing(1, 3));
    QVERIFY(df->is_missing(1, 6));
    QVERIFY(!df->is_missing(1, 2));
    QCOMPARE(df->row_label(2).text(), QStringLiteral("2"));
    // With four rows the valid positions run from -4 to 3, so 4 and -5 are the first ones out of
    // range on either side.
    QVERIFY(throws<IndexError>([&] { (void)df->cell(4, 0); }));
    QVERIFY(throws<IndexError>([&] { (void)df->cell(-5, 0); }));
    QVERIFY(throws<IndexError>([&] { (void)df->cell(0, 7); }));
    QVERIFY(throws<KeyError>([&] { (void)df->col(QStringLiteral("nope")); }));
    // Columns of unequal length are refused when the frame is built, so later code can use one row
    // count for the whole frame.
    QVERIFY(throws<ValueError>([&] {
        (void)DataFrame({Column::make_int("a", {1}), Column::make_int("b", {1, 2})});
    }));
}

void TestDataFrame::unique_values() {
    DataFramePtr df = sample_frame();
    auto texts = [](const CellList& l) {
        QStringList out;
        for (const Cell& c : l)
            out << c.text();
        return out;
    };
    // Values come in order of first appearance, not sorted: 3, 1, 2, 1 gives 3, 1, 2. The second
    // argument caps how many are returned, and a missing value is listed as well.
    QCOMPARE(texts(df->unique_values(0, 10)), (QStringList{"3", "1", "2"}));
    QCOMPARE(texts(df->unique_values(0, 2)), (QStringList{"3", "1"}));
    QCOMPARE(texts(df->unique_values(1, 10)), (QStringList{"0.5", "nan", "2.0", "1e+20"}));
    QCOMPARE(df->unique_count(1), 3); // missing values are not counted
    // The codes 1, 0, -1, 1 name two categories, as -1 is not a value.
    QCOMPARE(df->unique_count(5), 2);
    QVERIFY(!df->is_unique(0));
    // One missing text among distinct ones does not stop the column from being unique.
    QVERIFY(df->is_unique(3));
    // Equal numbers of different kinds are one value in a mixed column.
    auto mixed = std::make_shared<const DataFrame>(QList<ColumnPtr>{Column::make_cells(
        "m", {Cell::from_int(1), Cell::from_double(1.0), Cell::from_text("1")})});
    // 1 and 1.0 merge into one value, while the text "1" stays separate, which makes two.
    QCOMPARE(mixed->unique_count(0), 2);
}

void TestDataFrame::col_stats_match_numpy_data() {
    QTest::addColumn<std::vector<double>>("values");
    QTest::newRow("spread") << std::vector<double>{1, 2, 2, 3, 10, NaN, -4.5};
    // A range of zero width has no bins of its own. numpy widens it by 0.5 on both sides, to 6.5
    // and 7.5, and the three values have to land in the same bin as there.
    QTest::newRow("constant") << std::vector<double>{7, 7, 7};
    // Values on or next to an edge go to one bin or the other by floating-point rounding, so the
    // counts match only if the arithmetic follows numpy's. The last bin includes its upper edge,
    // which keeps 1.0.
    QTest::newRow("on bin edges") << std::vector<double>{0, 0.1, 0.2, 0.3, 0.7, 1.0};
    // The standard deviation of one value is NaN in pandas, which is why the comparison below
    // accepts NaN on both sides.
    QTest::newRow("single") << std::vector<double>{42};
}

void TestDataFrame::col_stats_match_numpy() {
    QFETCH(std::vector<double>, values);
    auto df = std::make_shared<const DataFrame>(QList<ColumnPtr>{Column::make_float("v", values)});
    ColStats st = df->col_stats(0);
    QVariantMap expected;
    qvn_test::in_job([&] {
        Engine::instance().run([&] {
            py::dict scope;
            // A Python list, so it must be filled within the engine's run, not beside the C++
            // values above.
            py::list vals;
            for (double v : values)
                vals.append(v);
            scope["vals"] = vals;
            // The script's lines start at the left margin because Python would reject them with
            // the indentation of the C++ around them.
            py::exec(R"(
import numpy as np, pandas as pd
s = pd.Series(vals, dtype='float64')
h, e = np.histogram(s.dropna().to_numpy(), bins=10)
d = s.describe()
out = {'hist': [float(x) for x in h], 'edges': [float(x) for x in e],
       'stats': {k: float(d[k]) for k in d.index}}
)",
                     scope);
            expected = engine_py::from_py(scope["out"]).toMap();
        });
    });
    QCOMPARE(st.hist_values.size(), 10);
    QVariantList hist = expected["hist"].toList(), edges = expected["edges"].toList();
    for (int i = 0; i < 10; ++i)
        QCOMPARE(st.hist_values[i], hist[i].toDouble());
    // Ten bins have eleven edges. Edges may differ in the last digits, whereas the counts above
    // must match exactly.
    for (int i = 0; i < 11; ++i)
        QVERIFY(std::abs(st.bin_edges[i] - edges[i].toDouble()) < 1e-12);
    const QVariantMap stats = expected["stats"].toMap();
    for (auto it = stats.cbegin(); it != stats.cend(); ++it) {
        double want = it.value().toDouble(), got = st.stats.value(it.key());
        // NaN never equals itself and so needs its own test. Otherwise the tolerance is relative
        // above 1 and absolute below: 1e-8 for an expected 10, 1e-9 for 0.5.
        QVERIFY2((std::isnan(want) && std::isnan(got)) ||
                     std::abs(want - got) <= 1e-9 * std::max(1.0, std::abs(want)),
                 qPrintable(it.key()));
    }
    QVERIFY(!st.is_boolean_field);
}

void TestDataFrame::describe_like_pandas() {
    DataFramePtr d = sample_frame()->describe();
    // With numeric columns present the others are left out, booleans included.
    QCOMPARE(d->columns(), (QStringList{"i", "f"}));
    QCOMPARE(d->row_label(0).text(), QStringLiteral("count"));
    // Counts leave out missing values: f has four rows and one NaN.
    QCOMPARE(d->cell(0, 1).to_double(), 3.0);
    QCOMPARE(d->cell(7, 0).to_double(), 3.0); // max
    auto text_only = std::make_shared<const DataFrame>(
        QList<ColumnPtr>{Column::make_text("t", {"a", "b", "a"})});
    // Without numeric columns the rows become count, unique, top and freq: 3 values, 2 different,
    // "a" the most frequent, seen 2 times.
    DataFramePtr o = text_only->describe();
    QStringList col;
    for (int r = 0; r < 4; ++r)
        col << o->cell(r, 0).text();
    QCOMPARE(col, (QStringList{"3", "2", "a", "2"}));
    // Booleans count as 0 and 1 and say so.
    ColStats b = sample_frame()->col_stats(2);
    QVERIFY(b.is_boolean_field);
    QCOMPARE(b.stats.value("mean"), 0.75);
    QVERIFY(throws<ValueError>([&] { (void)sample_frame()->col_stats(3); }));
}

void TestDataFrame::sub_frames() {
    DataFramePtr df = sample_frame();
    DataFramePtr tail = df->tail(2);
    QCOMPARE(tail->row_count(), 2);
    // Rows keep the label they had in the source frame, so the tail of four rows starts at label
    // 2, not 0.
    QCOMPARE(tail->row_label(0).text(), QStringLiteral("2"));
    QCOMPARE(tail->cell(0, 0).text(), QStringLiteral("2"));
    // Rows come in the order asked, here the last one first, and bring their labels along.
    DataFramePtr picked = df->take({3, 0});
    QCOMPARE(picked->cell(0, 3).text(), QStringLiteral("x"));
    QCOMPARE(picked->row_label(0).text(), QStringLiteral("3"));
    DataFramePtr sel = df->select({"t", "i"});
    QCOMPARE(sel->columns(), (QStringList{"t", "i"}));
    QCOMPARE(sel->column_ptr(0), df->column_ptr(3)); // buffers shared
    // A negative count leaves that many rows off the end: 4 - 1 = 3.
    QCOMPARE(df->head(-1)->row_count(), 3);
    QCOMPARE(df->head(0)->row_count(), 0);
    QVERIFY(throws<KeyError>([&] { (void)df->select({"zzz"}); }));
}

void TestDataFrame::tsv_quotes_and_blanks() {
    DataFramePtr df = sample_frame()->select({"i", "t", "f"});
    // Missing cells are written as blanks, not as "nan" or "None". A text holding quotes is
    // wrapped and its quotes doubled, while the comma in "a,b" needs no quoting since the
    // separator is a tab.
    QCOMPARE(
        df->to_tsv(),
        QStringLiteral("i\tt\tf\n3\ta,b\t0.5\n1\t\t\n2\t\"say \"\"hi\"\"\"\t2.0\n1\tx\t1e+20\n"));
    QCOMPARE(df->head(0)->to_tsv(), QStringLiteral("i\tt\tf\n"));
    // Each line ends with a newline, so without the header the count equals the four rows.
    QCOMPARE(df->to_tsv({.header = false}).count(QLatin1Char('\n')), 4);
}

void TestDataFrame::csv_text_reader_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("drop_empty");
    QTest::addColumn<QStringList>("dtypes");
    // The expected cells as one string, with | between the cells of a row and / between rows.
    QTest::addColumn<QString>("cells");
    QTest::newRow("types") << "a,b,c,d\n1,1.5,True,x\n2,,False,\n"
                           << false << QStringList{"int64", "float64", "bool", "object"}
                           << "1|1.5|True|x/2|nan|False|nan";
    // int64 has no value for missing, so a single NA turns the column into float64 and 1 reads as
    // 1.0.
    QTest::newRow("ints with missing become floats")
        << "a\n1\nNA\n"
        << false << QStringList{"float64"} << "1.0/nan";
    // A lone CR ends a line. Within quotes a comma is text and a doubled quote stands for one.
    QTest::newRow("quotes and CR")
        << "a,b\r\"x,\"\"y\"\"\",2\r" << false << QStringList{"object", "int64"} << "x,\"y\"|2";
    // Column b and the second row are empty throughout and go. Column a stays float64 although 1
    // is its only value left, so the blank row still counted when the type was chosen.
    QTest::newRow("paste drops empty") << "a,b,c\n1,,x\n,,\n"
                                       << true << QStringList{"float64", "object"} << "1.0|x";
    QTest::newRow("duplicated names") << "a,a\n1,2\n"
                                      << false << QStringList{"int64", "int64"} << "1|2";
}

void TestDataFrame::csv_text_reader() {
    QFETCH(QString, text);
    QFETCH(bool, drop_empty);
    QFETCH(QStringList, dtypes);
    QFETCH(QString, cells);
    DataFramePtr df = DataFrame::read_csv_text(text, {.drop_empty = drop_empty});
    QStringList types, rows;
    for (int c = 0; c < df->column_count(); ++c)
        types << df->dtype_name(c);
    QCOMPARE(types, dtypes);
    for (qint64 r = 0; r < df->row_count(); ++r) {
        QStringList row;
        for (int c = 0; c < df->column_count(); ++c)
            row << df->cell(r, c).text();
        rows << row.join(QLatin1Char('|'));
    }
    QCOMPARE(rows.join(QLatin1Char('/')), cells);
    // The second "a" gets a suffix, so a lookup by name can tell the columns apart.
    if (QTest::currentDataTag() == QLatin1String("duplicated names"))
        QCOMPARE(df->columns(), (QStringList{"a", "a.1"}));
}

void TestDataFrame::codec_round_trip() {
    // Taking rows out of order gives the labels 2, 0, 1. The frame then has an index that cannot
    // be rebuilt by numbering the rows, and the last check shows the codec stored it.
    DataFramePtr df = sample_frame()->take({2, 0, 1});
    DataFramePtr back = FrameCodec::decode(FrameCodec::encode(*df));
    QCOMPARE(back->columns(), df->columns());
    for (int c = 0; c < df->column_count(); ++c) {
        QCOMPARE(back->dtype_name(c), df->dtype_name(c));
        for (qint64 r = 0; r < df->row_count(); ++r) {
            QCOMPARE(back->cell(r, c).text(), df->cell(r, c).text());
            QCOMPARE(back->is_missing(r, c), df->is_missing(r, c));
        }
    }
    QCOMPARE(back->row_label(0).text(), QStringLiteral("2"));
}

// Each row replaces one entry of an encoded sample_frame(), named by column position and part, and
// gives a piece of the message expected. Empty bytes mean that the entry is removed.
void TestDataFrame::codec_refuses_damage_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no frame.json") << "frame.json" << QByteArray() << "frame.json is missing";
    QTest::newRow("frame.json junk") << "frame.json" << QByteArray("{nope") << "not readable";
    // Five bytes cannot be shared evenly among four rows, whatever the width of a value.
    QTest::newRow("short ints") << "0.values" << QByteArray(5, '\0') << "wrong size";
    QTest::newRow("short mask") << "3.mask" << QByteArray(2, '\1') << "wrong size";
    // 40 bytes are five 8-byte offsets, the right number for four texts. The size check therefore
    // passes, and it is the offsets' values, far beyond the text, that must be refused.
    QTest::newRow("offsets past data")
        << "3.offsets" << QByteArray(40, '\x10') << "bad text offsets";
    QTest::newRow("mixed not JSON") << "4.json" << QByteArray("[1,") << "not readable";
    // With no columns there is no buffer whose size could contradict the row count, so the count
    // has to be checked by itself.
    QTest::newRow("absurd row count")
        << "frame.json"
        << QByteArray(R"({"row_count": 1e15, "index": {"kind": "range"}, "columns": []})")
        << "bad row count";
}

void TestDataFrame::codec_refuses_damage() {
    QFETCH(QString, entry);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    FrameEntries e = FrameCodec::encode(*sample_frame());
    if (bytes.isEmpty())
        e.remove(entry);
    else
        e[entry] = bytes;
    // Written out instead of using throws() because the message matters too: damage caught for a
    // different reason than the one expected fails the test.
    try {
        FrameCodec::decode(e);
        QFAIL("damaged data was accepted");
    } catch (const ValueError& err) {
        QVERIFY2(err.text.contains(reason), qPrintable(err.text));
    }
}

void TestDataFrame::borrowed_numbers_read_as_copied() {
    // Memory owned elsewhere, as an engine array's is; `alive` tells when the last borrower goes.
    auto owner = std::make_shared<std::vector<double>>(
        std::vector<double>{2.5, std::numeric_limits<double>::quiet_NaN(), -1.0, 4.0});
    // Watches the memory without keeping it alive, so expired() turns true once the last owner
    // lets go.
    std::weak_ptr<std::vector<double>> alive = owner;
    auto borrowed = std::make_shared<Column>();
    borrowed->name = QStringLiteral("x");
    borrowed->dtype = QStringLiteral("float64");
    borrowed->kind = DtypeKind::Float;
    // The third argument is what the values hold on to for as long as they use the pointer.
    borrowed->floats = NumberValues<double>(owner->data(), owner->size(), owner);
    // Gives up the test's own share. From here the memory lives just through the borrowed values.
    owner.reset();
    const ColumnPtr copied = Column::make_float(
        QStringLiteral("x"), std::vector<double>(borrowed->floats.begin(), borrowed->floats.end()));
    auto df = std::make_shared<const DataFrame>(QList<ColumnPtr>{borrowed});
    const DataFrame plain(QList<ColumnPtr>{copied});

    // Confirms that the frame still reads the borrowed memory; otherwise the comparisons below
    // would be between two copies.
    QVERIFY(df->col(0).floats.is_shared());
    QCOMPARE(df->to_tsv(), plain.to_tsv());
    QCOMPARE(df->describe()->to_tsv(), plain.describe()->to_tsv());
    QCOMPARE(df->col_stats(0).stats, plain.col_stats(0).stats);
    QCOMPARE(df->take({3, 1})->to_tsv(), plain.take({3, 1})->to_tsv());
    QCOMPARE(FrameCodec::encode(*df), FrameCodec::encode(plain));
    QCOMPARE(df->memory_bytes(), plain.memory_bytes());

    // The frame goes while a column of it is still drawn: the memory stays.
    ColumnPtr drawn = df->column_ptr(0);
    // Both other routes to the column are dropped, the frame and the pointer it was built from,
    // which leaves `drawn` alone holding it.
    df.reset();
    borrowed.reset();
    QVERIFY(!alive.expired());
    QCOMPARE(drawn->cell(3), Cell::from_double(4.0));

    // Writing gives the writer its own copy and leaves the borrowed memory as it was.
    auto written = std::make_shared<Column>(*drawn);
    // The copied column shares the memory until this first write, which moves its values to a
    // buffer of their own.
    written->floats[0] = 9.0;
    QVERIFY(!written->floats.is_shared());
    QCOMPARE(written->cell(0), Cell::from_double(9.0));
    QCOMPARE(drawn->cell(0), Cell::from_double(2.5));
    // `written` no longer refers to the shared memory, so dropping `drawn` frees it, and the value
    // read from `written` afterwards comes from its own copy.
    drawn.reset();
    QVERIFY(alive.expired());
    QCOMPARE(written->cell(3), Cell::from_double(4.0));
}

// The test class is declared in this .cpp with Q_OBJECT, so the generated .moc file has to be
// included after it or its meta-object code would be missing at link time.
QVN_TEST_CORE_MAIN(TestDataFrame)
#include "test_dataframe.moc"
