// SPDX-License-Identifier: GPL-3.0-or-later
// The graph operations: each checks its parameters and draws its series into the plot area.
#include "charts/graph_plot.h"
#include "charts/graph_plot_internal.h"

#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"

#include <QAreaSeries>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvan {

using namespace graph_plot_internal;

namespace {

// Writes a refused value for the error text in check_params. Whole numbers go through double and
// keep 12 significant digits, so a very long one is shown rounded.
QString type_text(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::LongLong:
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', 12);
    default:
        return v.toString();
    }
}

// The numeric kinds that Number, Fraction and PositiveNumber take. A bool is not among them, so
// true is refused where a number is wanted instead of passing as 1.
bool is_number(const QVariant& v) {
    return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int ||
           v.typeId() == QMetaType::Double;
}

// Completes the sentence "Parameter ... takes ..." in check_params. The wording repeats the limits
// that accepts tests, so a changed range or a new style name has to be changed in both functions.
QString wants(GraphParamSpec::Type type) {
    switch (type) {
    case GraphParamSpec::Number:
        return QStringLiteral("a number");
    case GraphParamSpec::Fraction:
        return QStringLiteral("a number from 0 to 1");
    case GraphParamSpec::PositiveNumber:
        return QStringLiteral("a number above 0");
    case GraphParamSpec::Count:
        return QStringLiteral("a whole number from 1 to 10000");
    case GraphParamSpec::Bool:
        return QStringLiteral("true or false");
    case GraphParamSpec::Text:
        return QStringLiteral("a text");
    case GraphParamSpec::Colour:
        return QStringLiteral("a colour name or #rrggbb");
    case GraphParamSpec::LineStyle:
        return QStringLiteral("one of -, --, :, -. or none");
    case GraphParamSpec::Marker:
        return QStringLiteral("one of o, s, ^, * or none");
    }
    return {};
}

// Tests the variant's own type before its value, because a QVariant would convert the text "3" to
// a number without complaint. Ranges are written so that NaN fails them: each comparison with NaN
// is false.
bool accepts(GraphParamSpec::Type type, const QVariant& v) {
    switch (type) {
    case GraphParamSpec::Number:
        return is_number(v) && std::isfinite(v.toDouble());
    case GraphParamSpec::Fraction:
        return is_number(v) && v.toDouble() >= 0.0 && v.toDouble() <= 1.0;
    case GraphParamSpec::PositiveNumber:
        return is_number(v) && v.toDouble() > 0.0 && std::isfinite(v.toDouble());
    case GraphParamSpec::Count:
        // Stricter than the other numbers: the value has to be a 64-bit integer, so 10.0 is
        // refused although it is whole.
        return v.typeId() == QMetaType::LongLong && v.toLongLong() >= 1 && v.toLongLong() <= 10000;
    case GraphParamSpec::Bool:
        return v.typeId() == QMetaType::Bool;
    case GraphParamSpec::Text:
        // Takes a value of whatever type; the operations read such a parameter through toString().
        return true;
    case GraphParamSpec::Colour:
        return v.typeId() == QMetaType::QString && QColor::isValidColorName(v.toString());
    case GraphParamSpec::LineStyle:
        return QStringList{"-", "--", ":", "-.", "none"}.contains(v.toString()) &&
               v.typeId() == QMetaType::QString;
    case GraphParamSpec::Marker:
        return QStringList{"o", "s", "^", "*", "none"}.contains(v.toString()) &&
               v.typeId() == QMetaType::QString;
    }
    return false;
}

// Refuses a parameter the operation's table lacks, one given twice and a value of the wrong
// kind, naming it; nothing is drawn then.
void check_params(GraphOp op, const GraphParams& params, const QStringList& given) {
    // Looks at the parameters that are present. One left out passes silently, and the operation
    // supplies its default where it reads the value.
    const QList<GraphParamSpec>& table = graph_param_table(op);
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // Comes before the table lookup, so a name already passed as an argument of its own is
        // reported as given twice and not as unknown.
        if (given.contains(it.key()))
            throw quorvancore::TypeError(
                QStringLiteral("%1 got multiple values for parameter \"%2\"")
                    .arg(graph_op_name(op), it.key()));
        const auto spec = std::find_if(table.cbegin(), table.cend(),
                                       [&](const GraphParamSpec& s) { return s.name == it.key(); });
        if (spec == table.cend()) {
            QStringList names;
            for (const GraphParamSpec& s : table)
                names << s.name;
            throw ValueError(
                QStringLiteral("Unknown parameter \"%1\" for %2; it takes: %3")
                    .arg(it.key(), graph_op_name(op), names.join(QStringLiteral(", "))));
        }
        if (!accepts(spec->type, it.value()))
            throw ValueError(
                QStringLiteral("Parameter \"%1\" of %2 takes %3, not %4")
                    .arg(it.key(), graph_op_name(op), wants(spec->type), type_text(it.value())));
    }
}

// Solid is the fallback as well as the meaning of "-": plot passes an empty text when linestyle is
// left out, and that ends here.
Qt::PenStyle pen_style(const QString& style) {
    if (style == QLatin1String("--"))
        return Qt::DashLine;
    if (style == QLatin1String(":"))
        return Qt::DotLine;
    if (style == QLatin1String("-."))
        return Qt::DashDotLine;
    if (style == QLatin1String("none"))
        return Qt::NoPen;
    return Qt::SolidLine;
}

QScatterSeries::MarkerShape marker_shape(const QString& marker) {
    if (marker == QLatin1String("s"))
        return QScatterSeries::MarkerShapeRectangle;
    if (marker == QLatin1String("^"))
        return QScatterSeries::MarkerShapeTriangle;
    if (marker == QLatin1String("*"))
        return QScatterSeries::MarkerShapeStar;
    return QScatterSeries::MarkerShapeCircle;
}

// One point's marker as a picture: the shape filled with the colour.
QImage marker_image(QScatterSeries::MarkerShape shape, const QColor& color, double size) {
    // A size of 8 gives a picture of 10 by 10 pixels, 8 for the shape and one on each side. The
    // lower limit of 4 leaves a tiny marker at least two pixels to be drawn in.
    const int side = std::max(4, int(std::ceil(size)) + 2);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // A pixel of room all round, so no edge of the shape is cut off.
    const QRectF r = QRectF(0, 0, side, side).adjusted(1, 1, -1, -1);
    switch (shape) {
    case QScatterSeries::MarkerShapeRectangle:
        p.drawRect(r);
        break;
    case QScatterSeries::MarkerShapeTriangle:
        p.drawPolygon(QPolygonF{{r.center().x(), r.top()}, r.bottomRight(), r.bottomLeft()});
        break;
    case QScatterSeries::MarkerShapeStar: {
        QPolygonF star;
        // Ten corners, 36 degrees apart, alternate between the outer radius (half the side) and
        // the inner one (a fifth of it). Taking off a quarter turn puts the first tip straight up,
        // as y grows downwards in a picture.
        for (int i = 0; i < 10; ++i) {
            const double radius = (i % 2 ? 0.2 : 0.5) * side;
            const double angle = M_PI / 5 * i - M_PI / 2;
            star << r.center() + QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
        }
        p.drawPolygon(star);
        break;
    }
    default:
        p.drawEllipse(r);
    }
    return image;
}

// Linear quantile of sorted values.
double quantile(const std::vector<double>& sorted, double q) {
    // No values have no quantile. NaN tells that apart from a real 0, and draw_box_ relies on
    // getting an answer here instead of an index out of range.
    if (sorted.empty())
        return NaN;
    // The quantile's place between two neighbours. For 1, 2, 3, 4 and q = 0.25 it is 0.75, so the
    // result lies three quarters of the way from 1 to 2: 1.75. For q = 1 the upper neighbour is
    // held at the last value.
    const double pos = q * double(sorted.size() - 1);
    const auto lo = size_t(std::floor(pos));
    const auto hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - double(lo));
}

} // namespace

// ---------------------------------------------------------------- graph operations

void GraphAxes::plot(const QString& x, const QString& y, const DataFrame& data,
                     const GraphParams& params) {
    // Runs first so that a bad parameter throws before an axis is touched. The data frame is an
    // argument of its own, hence "data" may not come again among the parameters.
    check_params(GraphOp::Line, params, {QStringLiteral("data")});
    const std::vector<double> xs = positions_(data, x, *x_);
    const std::vector<double> ys = positions_(data, y, *y_);
    QList<QPointF> points;
    points.reserve(qsizetype(xs.size()));
    for (size_t i = 0; i < xs.size(); ++i)
        if (std::isfinite(xs[i]) && std::isfinite(ys[i])) {
            // A row lacking a finite x or y is left out, not marked as a gap: the line joins the
            // points before and after it directly. Skipped rows do not widen the axes either.
            points.append(QPointF(xs[i], ys[i]));
            widen_(*x_, xs[i], xs[i]);
            widen_(*y_, ys[i], ys[i]);
        }
    const QColor color = next_color_(params, GraphOp::Line);
    QPen pen(color);
    pen.setWidthF(number(params, QStringLiteral("linewidth"), 2.0));
    pen.setStyle(pen_style(params.value(QStringLiteral("linestyle")).toString()));
    const QString marker =
        params.value(QStringLiteral("marker"), QStringLiteral("none")).toString();
    Artist artist{.zorder = number(params, QStringLiteral("zorder"), 2),
                  .label = params.value(QStringLiteral("label"), y).toString(),
                  .color = color};
    // A long line is painted in pieces, each sharing its first point with the previous piece.
    const qsizetype chunk = GraphStyle::path_chunk_size();
    qsizetype start = 0;
    // Runs once even without points, so the artist holds at least one series. With 250 points and
    // a chunk of 100 the pieces are points 0 to 99, 99 to 198 and 198 to 249; the loop then ends,
    // as start has reached the last point.
    do {
        const qsizetype n = std::min(chunk, points.size() - start);
        auto* series = new QLineSeries;
        series->setName(artist.label);
        series->setPen(pen);
        series->setColor(color);
        if (marker != QLatin1String("none")) {
            series->setPointsVisible(true);
            series->setMarkerSize(number(params, QStringLiteral("markersize"), 6));
        }
        series->replace(points.mid(start, n));
        artist.series << series;
        // Steps back by one point so that the next piece begins where this one ended; without that
        // the line would show a break. Moving on by at least 1 ends the loop for a piece of one
        // point or none.
        start += std::max<qsizetype>(1, n - 1);
    } while (start < points.size() - 1);
    add_artist_(std::move(artist));
}

namespace {
// The outline of bars as one area: above the base the longest positive bar at each position,
// below it the longest negative one, so bars sharing a position show as the one in front.
QAreaSeries* bar_area(QList<std::pair<double, double>> bars, double width, bool vertical,
                      const QColor& color) {
    // Brings equal positions next to each other, which the merging below needs since it compares a
    // bar with the last merged one alone. The list is taken by value, so the caller's order is
    // unaffected.
    std::sort(bars.begin(), bars.end());
    QList<std::pair<double, std::pair<double, double>>> merged; // position, (top, bottom)
    for (const auto& [pos, len] : bars) {
        // Positions match by exact equality. Lengths -2, 3 and 5 at position 1 become one entry
        // with top 5 and bottom -2; starting both from 0 keeps a side without bars flat on the
        // base.
        if (merged.isEmpty() || merged.last().first != pos)
            merged.append({pos, {0.0, 0.0}});
        auto& [top, bottom] = merged.last().second;
        top = std::max(top, len);
        bottom = std::min(bottom, len);
    }
    // Bars are worked out as position along the axis and value from the base; this one swap turns
    // them horizontal for barh.
    const auto point = [vertical](double along, double value) {
        return vertical ? QPointF(along, value) : QPointF(value, along);
    };
    QList<QPointF> up;
    QList<QPointF> down;
    up.reserve(merged.size() * 4);
    down.reserve(merged.size() * 4);
    for (const auto& [pos, extent] : merged) {
        const double a = pos - width / 2;
        const double b = pos + width / 2;
        // Four corners a bar, starting and ending on the base. The stretch to the next bar
        // therefore runs along 0 in both outlines, the area has no height there, and the gap
        // between bars stays empty.
        up << point(a, 0) << point(a, extent.first) << point(b, extent.first) << point(b, 0);
        down << point(a, 0) << point(a, extent.second) << point(b, extent.second) << point(b, 0);
    }
    auto* upper = new QLineSeries;
    auto* lower = new QLineSeries;
    upper->replace(up);
    lower->replace(down);
    auto* area = new QAreaSeries(upper, lower);
    // QAreaSeries does not take ownership of its two boundary lines. As its children they live as
    // long as the area and are deleted with it.
    upper->setParent(area);
    lower->setParent(area);
    area->setColor(color);
    QColor edge = color.darker(130);
    // The border takes over the fill's transparency, so see-through bars do not get an opaque
    // frame.
    edge.setAlpha(color.alpha());
    area->setBorderColor(edge);
    return area;
}
} // namespace

// Counts the finite values in equal bins from the smallest to the largest and draws the counts as
// vertical bars through bar_area. An empty column still gives an artist, with bins of height 0
// over the range 0 to 1.
void GraphAxes::hist(const QString& x, const DataFrame& data, const GraphParams& params) {
    check_params(GraphOp::Histogram, params, {QStringLiteral("data")});
    std::vector<double> values = numbers_(data, x);
    // Has to come before the range is taken: an infinite value would make the step infinite, and
    // NaN would spoil the comparisons and the conversion to a bin number.
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    set_kind_(*x_, AxisKind::Number, x);
    set_kind_(*y_, AxisKind::Number, x);
    // Needs to be at least 1, because the step is divided by it and the tallest bin is looked up
    // in a list of this length.
    const int bins = int(params.value(QStringLiteral("bins"), qint64(10)).toLongLong());
    double lo = values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
    double hi = values.empty() ? 1.0 : *std::max_element(values.begin(), values.end());
    // Values that are all equal have no width to divide. A column of 3s is counted over 2.5 to
    // 3.5, which keeps the step above 0.
    if (hi <= lo) {
        lo -= 0.5;
        hi += 0.5;
    }
    const double step = (hi - lo) / bins;
    std::vector<qint64> counts(size_t(bins), 0);
    // A bin includes its lower edge and not its upper one, except the last, which takes both. With
    // values from 0 to 10 in 10 bins, the value 10 works out as bin 10 and is put into bin 9.
    for (double v : values)
        ++counts[size_t(std::min(bins - 1, int((v - lo) / step)))];
    QList<std::pair<double, double>> bars;
    // bar_area wants a bar's centre: for lo = 0 and a step of 1, bin 2 is centred on 2.5.
    for (int b = 0; b < bins; ++b)
        bars.append({lo + step * (b + 0.5), double(counts[size_t(b)])});
    const double rwidth = number(params, QStringLiteral("rwidth"), 1.0);
    const QColor color = next_color_(params, GraphOp::Histogram);
    // rwidth is a share of the bin: 1 makes neighbouring bars touch, 0.8 leaves a fifth of the
    // step free between them.
    QAreaSeries* area = bar_area(bars, step * rwidth, true, color);
    area->setName(params.value(QStringLiteral("label"), x).toString());
    // Covers the whole range of the bins, whatever rwidth makes of the bars' own width.
    widen_(*x_, lo, hi);
    widen_(*y_, 0, double(*std::max_element(counts.begin(), counts.end())));
    y_->touches_zero = true;
    add_artist_({.series = {area},
                 .zorder = number(params, QStringLiteral("zorder"), 1),
                 .label = area->name(),
                 .color = color});
}

// Positions come from the x column, which positions_ reads for the axis, and lengths from the
// height column as numbers. The two lists are read by the same row index, so rows must not be
// filtered out of one of them alone.
void GraphAxes::bar(const QString& x, const QString& height, const DataFrame& data,
                    const GraphParams& params) {
    check_params(GraphOp::Bars, params, {QStringLiteral("data")});
    const std::vector<double> pos = positions_(data, x, *x_);
    const std::vector<double> len = numbers_(data, height);
    set_kind_(*y_, AxisKind::Number, height);
    const double width = number(params, QStringLiteral("width"), 0.8);
    QList<std::pair<double, double>> bars;
    for (size_t i = 0; i < pos.size(); ++i)
        if (std::isfinite(pos[i]) && std::isfinite(len[i])) {
            bars.append({pos[i], len[i]});
            // Half a bar's width on both sides, so the outer bars are not cut: a bar at 2 with a
            // width of 0.8 needs 1.6 to 2.4.
            widen_(*x_, pos[i] - width / 2, pos[i] + width / 2);
            widen_(*y_, len[i], len[i]);
        }
    std::sort(bars.begin(), bars.end());
    // The values alone may lie far from 0, for instance between 90 and 100, while the bars start
    // at the base. The flag is what brings the base into view.
    y_->touches_zero = true;
    const QColor color = next_color_(params, GraphOp::Bars);
    QAreaSeries* area = bar_area(bars, width, true, color);
    area->setName(params.value(QStringLiteral("label"), height).toString());
    add_artist_({.series = {area},
                 .zorder = number(params, QStringLiteral("zorder"), 1),
                 .label = area->name(),
                 .color = color});
}

// The counterpart of bar with the axes exchanged: y carries the positions, x the lengths, and it
// is x that has to show 0. A change to one of the two methods usually belongs in the other as
// well.
void GraphAxes::barh(const QString& y, const QString& width, const DataFrame& data,
                     const GraphParams& params) {
    check_params(GraphOp::HorizontalBars, params, {QStringLiteral("data")});
    const std::vector<double> pos = positions_(data, y, *y_);
    const std::vector<double> len = numbers_(data, width);
    set_kind_(*x_, AxisKind::Number, width);
    const double height = number(params, QStringLiteral("height"), 0.8);
    QList<std::pair<double, double>> bars;
    for (size_t i = 0; i < pos.size(); ++i)
        if (std::isfinite(pos[i]) && std::isfinite(len[i])) {
            bars.append({pos[i], len[i]});
            widen_(*y_, pos[i] - height / 2, pos[i] + height / 2);
            widen_(*x_, len[i], len[i]);
        }
    std::sort(bars.begin(), bars.end());
    x_->touches_zero = true;
    const QColor color = next_color_(params, GraphOp::HorizontalBars);
    // False turns the outline: bar_area then puts the position on y and the length on x, and
    // "height" plays the part of the bar's width.
    QAreaSeries* area = bar_area(bars, height, false, color);
    area->setName(params.value(QStringLiteral("label"), width).toString());
    add_artist_({.series = {area},
                 .zorder = number(params, QStringLiteral("zorder"), 1),
                 .label = area->name(),
                 .color = color});
}

// Draws one box from values that must be finite and in ascending order, since the quartiles, the
// whisker search and the axis range all read them by position. The result is a single artist of
// six lines and one series of outlying points.
void GraphAxes::draw_box_(const std::vector<double>& sorted, bool vertical, double whis,
                          double width, const QColor& color, double zorder, const QString& label) {
    const double q1 = quantile(sorted, 0.25);
    const double med = quantile(sorted, 0.5);
    const double q3 = quantile(sorted, 0.75);
    const double iqr = q3 - q1;
    // Whiskers end on real values, not on the limits. For 1, 2, 3, 4, 100 and whis = 1.5 the
    // quartiles are 2 and 4, the limits -1 and 7, so the whiskers reach 1 and 4 and 100 is drawn
    // as a single point.
    const auto low_it = std::lower_bound(sorted.begin(), sorted.end(), q1 - whis * iqr);
    const auto high_it = std::upper_bound(sorted.begin(), sorted.end(), q3 + whis * iqr);
    // Without values both searches find nothing to point at, and the ends fall back to the
    // quartiles, which are NaN then.
    const double wlo = low_it != sorted.end() ? *low_it : q1;
    const double whi = high_it != sorted.begin() ? *(high_it - 1) : q3;
    // The box's fixed place across the value axis; a further box plot in the same area lands on
    // the same spot.
    const double c = 1.0;
    const double h = width / 2;
    // Points in (value, across) form, turned for a vertical box.
    const auto pt = [vertical](double value, double across) {
        return vertical ? QPointF(across, value) : QPointF(value, across);
    };
    // In order: the closed box, the median, the lower and upper whisker, and their end caps, half
    // as wide as the box. The loop below picks out the median by its index 1, so the order
    // matters.
    const QList<QList<QPointF>> parts{
        {pt(q1, c - h), pt(q3, c - h), pt(q3, c + h), pt(q1, c + h), pt(q1, c - h)},
        {pt(med, c - h), pt(med, c + h)},
        {pt(wlo, c), pt(q1, c)},
        {pt(q3, c), pt(whi, c)},
        {pt(wlo, c - h / 2), pt(wlo, c + h / 2)},
        {pt(whi, c - h / 2), pt(whi, c + h / 2)}};
    // The label still names the series, but the artist is kept out of the legend.
    Artist artist{.zorder = zorder, .label = label, .color = color, .in_legend = false};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        auto* s = new QLineSeries;
        s->setName(label);
        QPen pen(i == 1 ? color.lighter(150) : color);
        pen.setWidthF(i == 1 ? 2.5 : 1.5);
        s->setPen(pen);
        s->replace(parts[i]);
        artist.series << s;
    }
    auto* fliers = new QScatterSeries;
    fliers->setName(label);
    fliers->setMarkerSize(6);
    fliers->setColor(Qt::transparent);
    fliers->setBorderColor(color);
    QList<QPointF> out;
    // Strict comparisons keep the values at the whiskers' ends from being drawn a second time as
    // outliers.
    for (double v : sorted)
        if (v < wlo || v > whi)
            out << pt(v, c);
    fliers->replace(out);
    artist.series << fliers;
    Axis& values = vertical ? *y_ : *x_;
    Axis& across = vertical ? *x_ : *y_;
    // The whole span, outliers included, has to fit the axis. The check is needed because front()
    // and back() may not be called on an empty vector.
    if (!sorted.empty())
        widen_(values, sorted.front(), sorted.back());
    widen_(across, c - 0.5, c + 0.5);
    add_artist_(std::move(artist));
}

void GraphAxes::boxplot(const QString& x, const DataFrame& data, const GraphParams& params) {
    check_params(GraphOp::BoxPlot, params, {QStringLiteral("data")});
    std::vector<double> values = numbers_(data, x);
    // NaN has to go before sorting: it breaks the ordering std::sort depends on, and draw_box_
    // needs sorted input.
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    std::sort(values.begin(), values.end());
    set_kind_(*x_, AxisKind::Number, x);
    set_kind_(*y_, AxisKind::Number, x);
    const bool vertical = params.value(QStringLiteral("vert"), true).toBool();
    draw_box_(values, vertical, number(params, QStringLiteral("whis"), 1.5),
              number(params, QStringLiteral("widths"), 0.5), next_color_(params, GraphOp::BoxPlot),
              number(params, QStringLiteral("zorder"), 2),
              params.value(QStringLiteral("label"), x).toString());
}

// Groups the rows by size step and colour step and draws one series a group. The returned
// GraphScatter carries the value ranges, the colour categories and the raw size and colour values
// that belong to the picture.
GraphScatter GraphAxes::scatter(const QString& x, const QString& y, const DataFrame& data,
                                const std::optional<QString>& s, const std::optional<QString>& c,
                                const GraphParams& params) {
    // "s" and "c" count as given even when the caller leaves them empty, so they cannot be slipped
    // in among the parameters.
    check_params(GraphOp::Scatter, params,
                 {QStringLiteral("data"), QStringLiteral("s"), QStringLiteral("c")});
    const std::vector<double> xs = positions_(data, x, *x_);
    const std::vector<double> ys = positions_(data, y, *y_);
    GraphScatter out;
    out.alpha = number(params, QStringLiteral("alpha"), 1.0);
    // Stays empty when there is no size column; the emptiness is what later code tests to fall
    // back to one plain size. The colour lists below work the same way, and at most one of those
    // two is filled.
    std::vector<double> sizes;
    if (s)
        sizes = numbers_(data, *s);
    std::vector<double> colors;
    std::vector<int> color_codes;
    if (c) {
        const quorvancore::Column& col = column_of(data, *c);
        // Numbers and bools are coloured along the ramp, other kinds by category.
        if (col.is_numeric() || col.kind == DtypeKind::Bool) {
            colors = numbers_(data, *c);
        } else {
            QHash<QString, int> index;
            // -1 marks a missing cell, whose point is later drawn in the base colour.
            color_codes.assign(size_t(col.size()), -1);
            for (qint64 r = 0; r < col.size(); ++r) {
                if (col.is_missing(r))
                    continue;
                const QString text = col.cell(r).text();
                auto it = index.constFind(text);
                // Categories are numbered in the order they first appear: b, a, b gives the codes
                // 0, 1, 0 and the list b, a. A code is thus also the index into color_categories.
                if (it == index.constEnd()) {
                    it = index.insert(text, int(out.color_categories.size()));
                    out.color_categories << text;
                }
                color_codes[size_t(r)] = *it;
            }
        }
    }
    const auto minmax = [](const std::vector<double>& v, double& lo, double& hi) {
        lo = std::numeric_limits<double>::infinity();
        hi = -lo;
        for (double d : v)
            if (std::isfinite(d)) {
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
        // Holds when no value was finite and the infinite starting values are still in place; the
        // range becomes 0 to 0 instead of passing infinities on.
        if (!(lo <= hi))
            lo = hi = 0;
    };
    if (!sizes.empty())
        minmax(sizes, out.size_min, out.size_max);
    if (!colors.empty())
        minmax(colors, out.color_min, out.color_max);
    const QColor base = next_color_(params, GraphOp::Scatter);
    const QString label = params.value(QStringLiteral("label"), y).toString();
    const auto shape =
        marker_shape(params.value(QStringLiteral("marker"), QStringLiteral("o")).toString());
    const double plain_size = number(params, QStringLiteral("markersize"), 8);
    // Sizes and colours come in a few steps, one series a step: points of one series share
    // their marker.
    constexpr int kSizeSteps = 5;
    constexpr int kColorSteps = 6;
    // The nearest step for a value: 30 within 10 to 50 is halfway, which makes step 2 of 0 to 4. A
    // range without width gives the middle as well, avoiding a division by 0.
    const auto level = [](double v, double lo, double hi, int steps) {
        const double t = hi > lo ? (v - lo) / (hi - lo) : 0.5;
        return int(std::lround(std::clamp(t, 0.0, 1.0) * (steps - 1)));
    };
    QMap<std::pair<int, int>, QList<QPointF>> buckets;
    for (size_t i = 0; i < xs.size(); ++i) {
        // A point without a finite size is dropped like one without a place. A missing colour does
        // not drop it: the colour level stays -1, which means the base colour.
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i]) ||
            (!sizes.empty() && !std::isfinite(sizes[i])))
            continue;
        const int size_level =
            sizes.empty() ? -1 : level(sizes[i], out.size_min, out.size_max, kSizeSteps);
        // One number holds both kinds of colour: 0 to 5 are steps of the ramp, 6 and up are
        // categories, so the second category is 7. The drawing loop undoes this with the same
        // kColorSteps.
        int color_level = -1;
        if (!colors.empty() && std::isfinite(colors[i]))
            color_level = level(colors[i], out.color_min, out.color_max, kColorSteps);
        else if (!color_codes.empty() && color_codes[i] >= 0)
            color_level = kColorSteps + color_codes[i];
        buckets[{size_level, color_level}].append(QPointF(xs[i], ys[i]));
        widen_(*x_, xs[i], xs[i]);
        widen_(*y_, ys[i], ys[i]);
    }
    // Merely naming the key inserts an empty group. One series is then made even without points,
    // which the call to first() further down needs.
    if (buckets.isEmpty())
        buckets[{-1, -1}];
    Artist artist{
        .zorder = number(params, QStringLiteral("zorder"), 1), .label = label, .color = base};
    for (auto it = buckets.cbegin(); it != buckets.cend(); ++it) {
        const auto [size_level, color_level] = it.key();
        // A line series without a line, its points drawn as one picture each: Qt's scatter
        // series makes an item per point, which does not scale to a worksheet's rows.
        auto* series = new QLineSeries;
        series->setName(label);
        QColor color = base;
        // The cycle has ten colours, so the eleventh category is drawn in the first one's colour
        // again.
        if (color_level >= kColorSteps)
            color = color_cycle().at((color_level - kColorSteps) % color_cycle().size());
        else if (color_level >= 0)
            color = ramp(double(color_level) / (kColorSteps - 1));
        color.setAlphaF(float(out.alpha));
        QPen no_line(color);
        // Without this the points of a group would be joined by a line in row order.
        no_line.setStyle(Qt::NoPen);
        series->setPen(no_line);
        series->setColor(color);
        // Turns the step back into a value of the size column and that into pixels: step 2 of a
        // range from 10 to 50 stands for 30 and gives 17 pixels, halfway between 6 and 28.
        const double size = size_level < 0
                                ? plain_size
                                : marker_px(out.size_min + (out.size_max - out.size_min) *
                                                               size_level / (kSizeSteps - 1),
                                            out.size_min, out.size_max);
        // The picture has a pixel of margin on each side, so it is shown two pixels larger to give
        // the shape itself the wanted size.
        series->setMarkerSize(size + 2);
        series->setLightMarker(marker_image(shape, color, size));
        series->replace(it.value());
        artist.series << series;
    }
    // Refers to the first group's series, even when the points are spread over several. It has to
    // be read before the artist is moved away below.
    out.series = qobject_cast<QXYSeries*>(artist.series.first());
    out.color = base;
    // Moved out last, as the grouping above still reads both lists. They are handed over
    // unfiltered, with the entries of rows that were not drawn.
    out.size_values = std::move(sizes);
    out.color_values = std::move(colors);
    add_artist_(std::move(artist));
    return out;
}

} // namespace quorvan
