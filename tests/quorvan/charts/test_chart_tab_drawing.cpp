// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing a chart's layers into a real plot area: how features become drawing parameters, what
// each kind sets (stacking order, opacity, bar width, box orientation, axis labels, legends) as
// seen on the drawn chart, and failures that stop the drawing part-way.
#include "support/qvn_test_gui.h"

#include "charts/graph_drawer.h"
#include "charts/graph_plot.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"

#include <QAreaSeries>
#include <QChart>
#include <QLegend>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

using namespace quorvan;
using quorvancore::Column;
using quorvancore::DataFrame;

namespace {

// x is out of order on purpose; "zone" holds texts.
std::shared_ptr<const DataFrame> frame() {
    // All columns have five rows. Taken in ascending x, y runs 10, 20, 30, 40, 50, and the line
    // and box tests check those numbers. "zone" repeats "n" and "s", so it has three distinct
    // texts for five rows.
    return std::make_shared<DataFrame>(QList<quorvancore::ColumnPtr>{
        Column::make_int(QStringLiteral("x"), {3, 1, 2, 5, 4}),
        Column::make_float(QStringLiteral("y"), {30.0, 10.0, 20.0, 50.0, 40.0}),
        Column::make_int(QStringLiteral("size"), {10, 20, 30, 40, 50}),
        Column::make_float(QStringLiteral("heat"), {0.1, 0.5, 0.9, 0.3, 0.7}),
        Column::make_text(QStringLiteral("zone"), {"n", "s", "n", "e", "s"})});
}

// Both halves stay strings here. Turning a value into a number or a boolean is the job of
// GraphDrawer::_create_graph_dict, which feature_conversion checks.
QVariantList pair(const QString& name, const QString& value) {
    return {name, value};
}

// "plot:x:y" and the like, then features "name=value".
QVariantList layer_list(const QString& spec, const QStringList& features = {}) {
    // Empty parts are kept by the split, so "scatter:x:y::" yields five pairs with s and c present
    // but empty, while "plot:x" yields just two pairs.
    const QStringList parts = spec.split(QLatin1Char(':'));
    // Names go by position in the spec. value(i) gives an empty name past the fifth part instead
    // of asserting.
    static const QStringList names{"type", "x", "y", "s", "c"};
    QVariantList out;
    // The explicit QVariant makes each pair one nested element. Streaming a bare QVariantList into
    // another appends its items one by one, which would flatten the pairs.
    for (qsizetype i = 0; i < parts.size(); ++i)
        out << QVariant(pair(names.value(i), parts[i]));
    for (const QString& f : features) {
        // The split is at the first '=', so a value may itself contain one. A feature without '='
        // would give -1, and then both name and value would be the whole text.
        const qsizetype eq = f.indexOf(QLatin1Char('='));
        out << QVariant(pair(f.left(eq), f.mid(eq + 1)));
    }
    return out;
}

// The same as one element of a layer list.
QVariant layer(const QString& spec, const QStringList& features = {}) {
    // The list converts to a single QVariant that holds it, so {layer(a), layer(b)} is a list of
    // two layers and not one long run of pairs.
    return layer_list(spec, features);
}

// The canvas is built on a raw pointer to the figure. Members are destroyed in reverse order, so
// the canvas goes before the figure it points to. ax comes from the figure and is not deleted
// here.
struct Drawn {
    std::unique_ptr<GraphFigure> figure;
    std::unique_ptr<GraphCanvas> canvas;
    GraphAxes* ax = nullptr;
};

// Returning the struct by value is fine for the raw pointers: figure and canvas live on the heap,
// so their addresses stay the same when the unique_ptrs move.
Drawn make_figure() {
    Drawn d;
    d.figure = std::make_unique<GraphFigure>(10, 6);
    d.canvas = std::make_unique<GraphCanvas>(d.figure.get());
    d.ax = d.figure->add_subplot();
    return d;
}

// "label zorder alpha" of every layer in the order they are painted.
QStringList paint_order(const GraphAxes& ax) {
    // Alpha is written with two decimals, so a second layer at 0.6 reads "size 5 0.60". The fixed
    // width hides the small rounding that a colour's stored alpha can carry.
    QStringList out;
    for (const GraphAxes::Artist& a : ax.artists())
        out << QStringLiteral("%1 %2 %3")
                   .arg(a.label)
                   .arg(a.zorder)
                   .arg(a.color.alphaF(), 0, 'f', 2);
    return out;
}

// Reads just the extra boxes that scatter layers add. The chart's own legend is a separate object,
// and kind_rules checks its visibility on its own.
QStringList legend_boxes(const GraphAxes& ax) {
    QStringList out;
    for (const GraphLegendBox* b : ax.extra_legends())
        out << b->title + QStringLiteral(" @ ") + b->loc;
    return out;
}

} // namespace

// Each slot ending in _data fills a table, and Qt Test runs the slot of the same name once per
// row, reading it through QFETCH. The slots without a table run once. Drawing tests build a fresh
// figure each time, so no layer, label or legend carries over from one row to the next.
class TestChartTabDrawing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows fix the type as well as the value. Whole numbers become qint64 even when written "2.0"
    // or "1e2", other finite numbers become double, true and false in any case become bool, and
    // the rest stays text in lower case.
    void feature_conversion_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        // A plain QVariant(3) would hold an int, and the typeId check in feature_conversion would
        // then fail against the qint64 that the drawer stores.
        const auto i = [](qint64 v) { return QVariant::fromValue(v); };
        QTest::newRow("mixed-case name") << "LineWidth"
                                         << "3"
                                         << "linewidth" << i(3);
        QTest::newRow("TRUE") << "a"
                              << "TRUE"
                              << "a" << QVariant(true);
        QTest::newRow("False") << "a"
                               << "False"
                               << "a" << QVariant(false);
        QTest::newRow("2") << "a"
                           << "2"
                           << "a" << i(2);
        QTest::newRow("2.0") << "a"
                             << "2.0"
                             << "a" << i(2);
        QTest::newRow("1e2") << "a"
                             << "1e2"
                             << "a" << i(100);
        QTest::newRow("0.50") << "a"
                              << "0.50"
                              << "a" << QVariant(0.5);
        QTest::newRow("spaced 7") << "a"
                                  << " 7 "
                                  << "a" << i(7);
        // One underscore between digits is accepted as a separator. Doubled or leading
        // underscores, as in "1__0" and "_1" below, leave the value as text.
        QTest::newRow("1_000") << "a"
                               << "1_000"
                               << "a" << i(1000);
        // An integer has no negative zero, so the sign is lost: the result is plain 0.
        QTest::newRow("-0") << "a"
                            << "-0"
                            << "a" << i(0);
        QTest::newRow(".5") << "a"
                            << ".5"
                            << "a" << QVariant(0.5);
        QTest::newRow("5.") << "a"
                            << "5."
                            << "a" << i(5);
        // This is a whole number too, but far beyond the qint64 limit of about 9.2e18, so it must
        // stay a double and not be cast.
        QTest::newRow("1e300 stays a number") << "a"
                                              << "1e300"
                                              << "a" << QVariant(1e300);
        QTest::newRow("inf") << "a"
                             << "inf"
                             << "a" << QVariant(QStringLiteral("inf"));
        QTest::newRow("-inf") << "a"
                              << "-inf"
                              << "a" << QVariant(QStringLiteral("-inf"));
        QTest::newRow("nan") << "a"
                             << "nan"
                             << "a" << QVariant(QStringLiteral("nan"));
        // The largest double is about 1.8e308, so this text has no finite value. It is kept as
        // written, like "inf" and "nan" above.
        QTest::newRow("1e400 overflows") << "a"
                                         << "1e400"
                                         << "a" << QVariant(QStringLiteral("1e400"));
        QTest::newRow("word") << "a"
                              << "Red"
                              << "a" << QVariant(QStringLiteral("red"));
        QTest::newRow("hex") << "a"
                             << "0x1f"
                             << "a" << QVariant(QStringLiteral("0x1f"));
        QTest::newRow("double underscore") << "a"
                                           << "1__0"
                                           << "a" << QVariant(QStringLiteral("1__0"));
        QTest::newRow("leading underscore") << "a"
                                            << "_1"
                                            << "a" << QVariant(QStringLiteral("_1"));
        QTest::newRow("thousands comma") << "a"
                                         << "1,000"
                                         << "a" << QVariant(QStringLiteral("1,000"));
        QTest::newRow("bare exponent") << "a"
                                       << "1e"
                                       << "a" << QVariant(QStringLiteral("1e"));
        // Spaces around a value are ignored, as in " 7 ", but a name is only lower-cased. "lw "
        // with its space is therefore a different key from "lw".
        QTest::newRow("space kept in name") << "lw "
                                            << "2"
                                            << "lw " << i(2);
    }
    void feature_conversion() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        // "hist:x" makes two pairs, type and x, so the features start at index 2, which is the
        // number passed to the conversion below. The two nullopt arguments switch off the default
        // zorder and alpha.
        const QVariantList l =
            layer_list(QStringLiteral("hist:x"), {name + QLatin1Char('=') + value});
        const GraphParams params =
            GraphDrawer::_create_graph_dict(l, 2, std::nullopt, std::nullopt);
        // The whole key list is compared, so a stray default or an unconverted layer pair would
        // fail here as well as a wrong key.
        QCOMPARE(params.keys(), QStringList{key});
        // Types are compared first because QVariant equality converts between numeric types: a
        // double 2.0 would equal a qint64 2 and slip through the next check.
        QCOMPARE(params.value(key).typeId(), expected.typeId());
        QCOMPARE(params.value(key), expected);
    }

    // "alpha" and "ALPHA" fold to one key, and the later pair wins, so 0.3 replaces 0.2. The 10
    // and 0.6 passed as defaults give way to the features and appear nowhere in the result.
    void drawer_defaults_and_last_pair_wins() {
        const QVariantList l =
            layer_list(QStringLiteral("plot:x:y"), {"alpha=0.2", "ALPHA=0.3", "zorder=1"});
        // This copy shows that the conversion leaves its input alone: the pairs must keep their
        // spelling and their string values.
        const QVariantList before = l;
        GraphParams p = GraphDrawer::_create_graph_dict(l, 3, 10, 0.6);
        QCOMPARE(p.value(QStringLiteral("alpha")), QVariant(0.3));
        QCOMPARE(p.value(QStringLiteral("zorder")), QVariant::fromValue(qint64(1)));
        QCOMPARE(l, before);
        // With the last two arguments left out, the defaults are zorder 0 and alpha 1.0. Passing
        // nullopt, as below, leaves both keys out altogether, so a layer without features gives an
        // empty result.
        p = GraphDrawer::_create_graph_dict(layer_list(QStringLiteral("plot:x:y")), 3);
        QCOMPARE(p.value(QStringLiteral("zorder")), QVariant::fromValue(qint64(0)));
        QCOMPARE(p.value(QStringLiteral("alpha")), QVariant(1.0));
        p = GraphDrawer::_create_graph_dict(layer_list(QStringLiteral("plot:x:y")), 3, std::nullopt,
                                            std::nullopt);
        QVERIFY(p.isEmpty());
    }

    // What each kind leaves on the drawn chart.
    void kind_rules_data() {
        QTest::addColumn<QVariantList>("layers");
        QTest::addColumn<bool>("display_legend");
        // Entries use the format of paint_order, bottom layer first: label, zorder, then alpha
        // with two decimals.
        QTest::addColumn<QStringList>("painted");
        QTest::addColumn<QString>("xlabel");
        QTest::addColumn<QString>("ylabel");
        QTest::addColumn<bool>("standard_legend");
        QTest::addColumn<QStringList>("boxes");
        const QVariantList plot{layer("plot:x:y")};
        QTest::newRow("one plot") << plot << true << QStringList{"y 0 1.00"} << "x"
                                  << "y" << true << QStringList{};
        QTest::newRow("one plot, legend off") << plot << false << QStringList{"y 0 1.00"} << "x"
                                              << "y" << false << QStringList{};
        QTest::newRow("one hist") << QVariantList{layer("hist:y")} << true
                                  << QStringList{"y 0 1.00"} << "y"
                                  << "" << true << QStringList{};
        // The standard legend stays hidden although display_legend is true. The layer still reads
        // alpha 1.00, since nothing made it translucent.
        QTest::newRow("boxplot brings no alpha and no legend")
            << QVariantList{layer("boxplot:y", {"vert=true"})} << true << QStringList{"y 0 1.00"}
            << "y"
            << "" << false << QStringList{};
        QTest::newRow("boxplot takes an alpha feature")
            << QVariantList{layer("boxplot:y", {"alpha=0.3"})} << true << QStringList{"y 0 0.30"}
            << "y"
            << "" << false << QStringList{};
        QTest::newRow("bar") << QVariantList{layer("bar:zone:y")} << true << QStringList{"y 0 1.00"}
                             << "zone"
                             << "y" << false << QStringList{};
        // For barh the x part is the column of bar lengths and the y part holds the categories,
        // the reverse of bar. The layer's label is the value column "y" in both cases.
        QTest::newRow("barh labels its x column on x")
            << QVariantList{layer("barh:y:zone")} << true << QStringList{"y 0 1.00"} << "y"
            << "zone" << false << QStringList{};
        // The first layer stays at zorder 0 and alpha 1.00, and the second gets 5 and 0.60. Both
        // axis labels stay empty once there are two layers, even though both share the column x.
        QTest::newRow("two plots: stacked, later one translucent, no labels")
            << QVariantList{layer("plot:x:y"), layer("plot:x:size")} << true
            << QStringList{"y 0 1.00", "size 5 0.60"} << ""
            << "" << true << QStringList{};
        QTest::newRow("features keep their zorder and alpha")
            << QVariantList{layer("plot:x:y"), layer("plot:x:size", {"zorder=1", "alpha=0.3"})}
            << true << QStringList{"y 0 1.00", "size 1 0.30"} << ""
            << "" << true << QStringList{};
        // The hist comes second in the list, so it still gets the translucent 0.60, but its zorder
        // -1 puts it below the plot at 0. Paint order follows zorder, while the default alpha
        // follows list position.
        QTest::newRow("a lower zorder is painted first")
            << QVariantList{layer("plot:x:y"), layer("hist:size", {"zorder=-1"})} << true
            << QStringList{"size -1 0.60", "y 0 1.00"} << ""
            << "" << true << QStringList{};
        // The trailing colons give s and c as empty values. Neither names a column, so neither
        // brings a legend box.
        QTest::newRow("scatter without size and colour: no legends")
            << QVariantList{layer("scatter:x:y::")} << true << QStringList{"y 0 1.00"} << "x"
            << "y" << false << QStringList{};
        QTest::newRow("scatter with size and colour: its two legends")
            << QVariantList{layer("scatter:x:y:size:heat")} << true << QStringList{"y 0 1.00"}
            << "x"
            << "y" << false << QStringList{"size @ lower right", "heat @ upper right"};
        QTest::newRow("scatter legends off") << QVariantList{layer("scatter:x:y:size:zone")}
                                             << false << QStringList{"y 0 1.00"} << "x"
                                             << "y" << false << QStringList{};
        // The two legend mechanisms work side by side: the scatter adds its size box, and the plot
        // turns on the standard legend.
        QTest::newRow("scatter size legend with a plot's standard legend")
            << QVariantList{layer("scatter:x:y:size:"), layer("plot:x:heat")} << true
            << QStringList{"y 0 1.00", "heat 5 0.60"} << ""
            << "" << true << QStringList{"size @ lower right"};
        QTest::newRow("texts after numbers share the y axis")
            << QVariantList{layer("plot:x:y"), layer("plot:x:zone")} << true
            << QStringList{"y 0 1.00", "zone 5 0.60"} << ""
            << "" << true << QStringList{};
        // Drawing nothing is not an error: the canvas is still rendered once and shown, with empty
        // labels and no legend.
        QTest::newRow("no layer") << QVariantList{} << true << QStringList{} << ""
                                  << "" << false << QStringList{};
    }
    void kind_rules() {
        QFETCH(QVariantList, layers);
        QFETCH(bool, display_legend);
        QFETCH(QStringList, painted);
        QFETCH(QString, xlabel);
        QFETCH(QString, ylabel);
        QFETCH(bool, standard_legend);
        QFETCH(QStringList, boxes);
        Drawn d = make_figure();
        GraphDrawer drawer(frame(), d.canvas.get(), d.ax, display_legend, layers);
        drawer.draw();
        QCOMPARE(paint_order(*d.ax), painted);
        // The chart paints its series in the order the layers stack.
        QList<QAbstractSeries*> expected_series;
        // One artist may own several series, so their lists are joined in artist order. The result
        // must match the chart's own list exactly, with no series missing, extra or out of place.
        for (const GraphAxes::Artist& a : d.ax->artists())
            expected_series += a.series;
        QCOMPARE(d.ax->chart()->series(), expected_series);
        QCOMPARE(d.ax->xlabel(), xlabel);
        QCOMPARE(d.ax->ylabel(), ylabel);
        // The axis pointer may be null, so the title is compared only when there is an axis to
        // ask.
        if (d.ax->x_axis())
            QCOMPARE(d.ax->x_axis()->titleText(), xlabel);
        QCOMPARE(d.ax->chart()->legend()->isVisible(), standard_legend);
        QCOMPARE(legend_boxes(*d.ax), boxes);
        // One render covers the whole draw, whether there are two layers, one or none. Rendering
        // once per layer would give 2 for the rows with two layers.
        QCOMPARE(d.canvas->draw_count(), 1);
        QVERIFY(!d.canvas->isHidden());
    }

    // One bar per row, at the row's category, as long as the row's value: rows sharing a
    // category overlap (the longest one above and below zero shows), nothing is summed, and the
    // value axis keeps the column's own name.
    void bars_one_per_row_data() {
        QTest::addColumn<quorvancore::ColumnPtr>("by");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<double>>("tops");    // per position in axis order, above zero
        QTest::addColumn<QList<double>>("bottoms"); // and below it
        // GM has 1486.7, 200 and 137.5. Its bar must reach 1486.7, the longest, and not the sum
        // 1824.2. Text categories keep the order in which they first appear, so GM comes before
        // Ford.
        QTest::newRow("repeated firms")
            << Column::make_text(QStringLiteral("firm"), {"GM", "Ford", "GM", "GM"})
            << QList<double>{1486.7, 300.0, 200.0, 137.5} << QList<double>{1486.7, 300.0}
            << QList<double>{0, 0};
        // Category "a" has one bar up to 5 and one down to -8, and both ends must show. Adding
        // them would give -3 and lose the top.
        QTest::newRow("both signs at one category")
            << Column::make_text(QStringLiteral("firm"), {"a", "a", "b"})
            << QList<double>{5.0, -8.0, 2.0} << QList<double>{5.0, 2.0} << QList<double>{-8.0, 0};
        // Numeric categories are put in ascending order: 2019 comes first although 2020 is the
        // first row. Its values 1 and 2 overlap to a top of 2, giving tops 2 and 3.
        QTest::newRow("repeated years")
            << Column::make_int(QStringLiteral("firm"), {2020, 2019, 2019})
            << QList<double>{3.0, 1.0, 2.0} << QList<double>{2.0, 3.0} << QList<double>{0, 0};
        QTest::newRow("no repeat")
            << Column::make_text(QStringLiteral("firm"), {"a", "b"}) << QList<double>{1.0, 2.0}
            << QList<double>{1.0, 2.0} << QList<double>{0, 0};
    }
    void bars_one_per_row() {
        QFETCH(quorvancore::ColumnPtr, by);
        QFETCH(QList<double>, values);
        QFETCH(QList<double>, tops);
        QFETCH(QList<double>, bottoms);
        const auto df = std::make_shared<DataFrame>(QList<quorvancore::ColumnPtr>{
            by, Column::make_float(QStringLiteral("value"),
                                   std::vector<double>(values.begin(), values.end()))});
        // The same data is drawn both ways. For barh the spec names the value column first, and
        // the checks below swap the coordinates to match.
        for (const bool vertical : {true, false}) {
            Drawn d = make_figure();
            GraphDrawer(df, d.canvas.get(), d.ax, true,
                        {layer(vertical ? "bar:firm:value" : "barh:value:firm")})
                .draw();
            // The cast gives null for any other series type. QVERIFY then leaves the test before
            // the pointer is used.
            auto* area = qobject_cast<QAreaSeries*>(d.ax->artists().at(0).series.at(0));
            QVERIFY(area);
            // Each position is four outline points; the second one is its far edge.
            const QList<QPointF> up = area->upperSeries()->points();
            const QList<QPointF> down = area->lowerSeries()->points();
            // Categories are counted through the outline points: the three distinct bars of a
            // table without merging would give 12 points, while two positions give 8. This check
            // also guards the indexing in the loop below.
            QCOMPARE(up.size(), tops.size() * 4);
            for (qsizetype i = 0; i < tops.size(); ++i) {
                const QPointF top = up[4 * i + 1], bottom = down[4 * i + 1];
                QCOMPARE(vertical ? top.y() : top.x(), tops[i]);
                // QCOMPARE on doubles uses a relative tolerance, which is no help next to zero.
                // The zeros in bottoms must therefore be met exactly.
                QCOMPARE(vertical ? bottom.y() : bottom.x(), bottoms[i]);
            }
            // The names follow the data and not the direction: "value" labels the axis along which
            // the bars grow, and "firm" the axis they stand on.
            QCOMPARE(vertical ? d.ax->ylabel() : d.ax->xlabel(), QStringLiteral("value"));
            QCOMPARE(vertical ? d.ax->xlabel() : d.ax->ylabel(), QStringLiteral("firm"));
        }
    }

    // The line goes through the points in ascending x; the frame keeps its row order.
    void plot_sorts_a_copy() {
        Drawn d = make_figure();
        const auto df = frame();
        GraphDrawer(df, d.canvas.get(), d.ax, true, {layer("plot:x:y")}).draw();
        auto* line = qobject_cast<QLineSeries*>(d.ax->artists().at(0).series.at(0));
        QVERIFY(line);
        // The outer parentheses are needed: without them the preprocessor would split the braced
        // list at its commas into extra macro arguments.
        QCOMPARE(line->points(), (QList<QPointF>{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}}));
        // Row 0 still holds x = 3. Had the sort touched the shared frame, this cell would be 1.
        QCOMPARE(df->cell(0, 0).to_int(), 3);
    }

    // A histogram's bars are rwidth of their bin wide; the drawer's 0.9 unless a feature says.
    void hist_bar_width_data() {
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<double>("fraction");
        QTest::newRow("drawer's rwidth") << QStringList{} << 0.9;
        QTest::newRow("feature rwidth") << QStringList{"rwidth=0.5"} << 0.5;
    }
    void hist_bar_width() {
        QFETCH(QStringList, features);
        QFETCH(double, fraction);
        Drawn d = make_figure();
        GraphDrawer(frame(), d.canvas.get(), d.ax, false, {layer("hist:x", features)}).draw();
        auto* area = qobject_cast<QAreaSeries*>(d.ax->artists().at(0).series.at(0));
        QVERIFY(area);
        // x from 1 to 5 in 10 bins: each 0.4 wide; the first bar's left and right edges.
        const QList<QPointF> up = area->upperSeries()->points();
        // Ten bins at four outline points each. Empty bins keep their points, so the indices of
        // the first bar do not depend on the data.
        QCOMPARE(up.size(), 40);
        // Points 0 and 2 lie on the left and right sides of the first bar. At rwidth 0.9 it is
        // 0.36 wide, and at 0.5 it is 0.2. The tolerance absorbs rounding in the bin edges.
        QVERIFY(qAbs((up[2].x() - up[0].x()) - 0.4 * fraction) < 1e-9);
        QCOMPARE(up[1].y(), 1.0); // the value 1 alone in the first bin
    }

    // The box lies along x whatever "vert" the layer asks for.
    void boxplot_is_horizontal() {
        Drawn d = make_figure();
        GraphDrawer(frame(), d.canvas.get(), d.ax, true, {layer("boxplot:y", {"vert=true"})})
            .draw();
        auto* box = qobject_cast<QLineSeries*>(d.ax->artists().at(0).series.at(0));
        QVERIFY(box);
        // The starting values lie far outside the data, so the first point replaces both of them.
        // The first series alone is read, and its extent along x must be the box.
        double lo = 1e9, hi = -1e9;
        for (const QPointF& p : box->points()) {
            lo = std::min(lo, p.x());
            hi = std::max(hi, p.x());
        }
        // Of the sorted values 10, 20, 30, 40, 50, the quarter and three-quarter positions fall on
        // the second and fourth. An upright box would have these numbers along y.
        QCOMPARE(lo, 20.0); // quartiles of 10..50 along x
        QCOMPARE(hi, 40.0);
    }

    void failures_data() {
        QTest::addColumn<QVariantList>("layers");
        QTest::addColumn<QString>("message");
        // Number of layers left on the axes when the error comes. Layers drawn before the bad one
        // are not taken back.
        QTest::addColumn<int>("drawn_before");
        QTest::newRow("unknown kind after two good layers")
            << QVariantList{layer("plot:x:y"), layer("hist:y"), layer("pie:x")}
            << "Unknown chart type pie" << 2;
        QTest::newRow("kinds are case-sensitive")
            << QVariantList{layer("Plot:x:y")} << "Unknown chart type Plot" << 0;
        QTest::newRow("unknown feature name, named")
            << QVariantList{layer("plot:x:y", {"colour=red"})}
            << "Unknown parameter \"colour\" for line plot; it takes: zorder, alpha, color, label, "
               "linewidth, linestyle, marker, markersize"
            << 0;
        QTest::newRow("data given twice")
            << QVariantList{layer("bar:zone:y", {"data=1"})}
            << "bar chart got multiple values for parameter \"data\"" << 0;
        // The part s is empty in this spec, yet the feature still counts as a second value: a
        // scatter layer passes s itself, whether or not it names a column.
        QTest::newRow("s given twice")
            << QVariantList{layer("scatter:x:y::", {"s=3"})}
            << "scatter plot got multiple values for parameter \"s\"" << 0;
        QTest::newRow("bad value") << QVariantList{layer("hist:x", {"alpha=2"})}
                                   << "Parameter \"alpha\" of histogram takes a number from 0 to "
                                      "1, not 2"
                                   << 0;
        QTest::newRow("missing column")
            << QVariantList{layer("hist:fare")} << "Column \"fare\" is not in the data" << 0;
        // The spec yields two pairs only, so reading the third one, y, runs off the end of the
        // layer's list.
        QTest::newRow("plot layer without y")
            << QVariantList{layer("plot:x")} << "list index out of range" << 0;
        QTest::newRow("text where numbers are needed")
            << QVariantList{layer("hist:zone")}
            << "Column \"zone\" holds object values; it must hold numbers" << 0;
    }
    void failures() {
        QFETCH(QVariantList, layers);
        QFETCH(QString, message);
        QFETCH(int, drawn_before);
        Drawn d = make_figure();
        GraphDrawer drawer(frame(), d.canvas.get(), d.ax, true, layers);
        // Stays empty if draw() returns normally, so a failure that does not happen shows up as a
        // mismatch with the expected message. Only quorvancore::Error is caught here.
        QString seen;
        try {
            drawer.draw();
        } catch (const quorvancore::Error& e) {
            seen = e.text;
        }
        QCOMPARE(seen, message);
        // For the "pie" row this is 2: the plot and the hist stay on the axes although the third
        // layer failed.
        QCOMPARE(d.ax->artists().size(), drawn_before);
        // Neither rendered again nor shown, and no label or legend set.
        QCOMPARE(d.canvas->draw_count(), 0);
        // In kind_rules a finished draw leaves the canvas shown, so a hidden canvas here means the
        // last steps of draw() were not reached.
        QVERIFY(d.canvas->isHidden());
        QVERIFY(!d.ax->chart()->legend()->isVisible());
        QVERIFY(d.ax->xlabel().isEmpty());
    }
};

// The Q_OBJECT class is defined in this source file and not in a header, so moc's output has to be
// included below, after the class is complete.
QVN_TEST_MAIN(TestChartTabDrawing)
#include "test_chart_tab_drawing.moc"
