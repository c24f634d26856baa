// SPDX-License-Identifier: GPL-3.0-or-later
// The plot area: its axes and ranges, the stacking of its series, its legends and texts.
#include "charts/graph_plot.h"
#include "charts/graph_plot_internal.h"

#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"

#include <QCategoryAxis>
#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QValueAxis>
#include <QXYSeries>

#include <algorithm>
#include <cmath>

namespace quorvan {

using namespace graph_plot_internal;

namespace {

// Four significant digits, so 1234.56 reads "1235", 0.123456 reads "0.1235" and 1234567 reads
// "1.235e+06".
QString short_number(double v) {
    return QString::number(v, 'g', 4);
}

// Whole-number ticks are written without decimals, also after a zoom or a pan.
QValueAxis* make_number_axis() {
    auto* axis = new QValueAxis;
    // The format depends on the range and on the tick count, and the lambda reads both from the
    // axis when it runs. When apply_ranges_() sets the tick count and then the range, a change of
    // either ends with a format that fits the final pair.
    const auto follow = [axis] {
        axis->setLabelFormat(value_label_format(axis->min(), axis->max(), axis->tickCount()));
    };
    QObject::connect(axis, &QValueAxis::rangeChanged, axis, follow);
    QObject::connect(axis, &QValueAxis::tickCountChanged, axis, follow);
    return axis;
}

// Dates are milliseconds since the epoch on a labelled value axis: its labels stand on the
// calendar's boundaries within whatever range the axis shows.
QCategoryAxis* make_date_axis() {
    // The labels are built in the rangeChanged handler, so the axis has none until its range is
    // first set, and a zoom or pan rebuilds them the same way.
    auto* axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Labels are drawn in full; the half step the range leaves beyond the outer ticks gives
    // theirs room.
    axis->setTruncateLabels(false);
    // categoriesLabels() returns a copy, so labels can be removed while looping over it. The old
    // ones must go before setStartValue(), which on a filled axis would move the first category
    // instead of setting the start for new ones. With a range of 100 to 200 the start becomes 0.
    QObject::connect(axis, &QValueAxis::rangeChanged, axis, [axis](qreal lo, qreal hi) {
        for (const QString& label : axis->categoriesLabels())
            axis->remove(label);
        // The first label's category starts well before it, or Qt gives it no width.
        axis->setStartValue(lo - (hi - lo));
        // Rounding lo up and hi down keeps the ticks within the visible range. QCategoryAxis
        // ignores a label it already holds and a value not above the last one, so ticks must come
        // in rising order with distinct texts.
        for (const auto& [at, label] :
             calendar_ticks(qint64(std::ceil(lo)), qint64(std::floor(hi))))
            axis->append(label, double(at));
    });
    return axis;
}

} // namespace

// ---------------------------------------------------------------- plot area

GraphAxes::GraphAxes(GraphFigure* figure)
    : QObject(figure), figure_(figure), x_(std::make_unique<Axis>(Qt::Horizontal)),
      y_(std::make_unique<Axis>(Qt::Vertical)) {}

// Defined here because Axis is incomplete in the header, and unique_ptr needs the full type to
// delete it.
GraphAxes::~GraphAxes() = default;

// Null once the chart has been destroyed, since the figure holds it by QPointer; the drawing calls
// need it alive.
QChart* GraphAxes::chart() const {
    return figure_->chart();
}
// Null until the first column drawn along this axis decides its kind, and again after clear().
QAbstractAxis* GraphAxes::x_axis() const {
    return x_->axis;
}
QAbstractAxis* GraphAxes::y_axis() const {
    return y_->axis;
}
QList<GraphLegendBox*> GraphAxes::extra_legends() const {
    QList<GraphLegendBox*> out;
    // A box destroyed elsewhere leaves a null QPointer in the list, which is skipped.
    for (const auto& l : legends_)
        if (l)
            out << l;
    return out;
}

// The first column fixes the kind and creates the Qt axis. Later columns must agree with it,
// except that numbers and texts can share an axis. Dates mix with neither: a date column on an
// axis of numbers throws ValueError, as does a text column on an axis of dates.
void GraphAxes::set_kind_(Axis& axis, AxisKind kind, const QString& column) {
    static const QMap<AxisKind, QString> names{
        {AxisKind::Number, "numbers"}, {AxisKind::Date, "dates"}, {AxisKind::Category, "texts"}};
    if (axis.kind == kind)
        return;
    // Numbers stay at their values on an axis that also holds texts; texts arriving on an axis
    // of numbers turn it into one that labels them.
    if (axis.kind == AxisKind::Category && kind == AxisKind::Number)
        return;
    if (axis.kind == AxisKind::Number && kind == AxisKind::Category) {
        auto* labelled = new QCategoryAxis;
        labelled->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        labelled->setTitleText(axis.label);
        QAbstractAxis* old = axis.axis;
        chart()->addAxis(labelled, old->alignment());
        // The series move to the new axis before the old one is removed, so the layers already
        // drawn stay attached. removeAxis() hands the old axis back to the caller, which is why it
        // is deleted here.
        for (QAbstractSeries* series : chart()->series())
            if (series->attachedAxes().contains(old)) {
                series->detachAxis(old);
                series->attachAxis(labelled);
            }
        chart()->removeAxis(old);
        delete old;
        axis.axis = labelled;
        axis.kind = AxisKind::Category;
        return;
    }
    const QString which =
        axis.orientation == Qt::Horizontal ? QStringLiteral("x") : QStringLiteral("y");
    // Thrown before the kind is stored, so a refused column leaves the axis as it was.
    if (axis.kind != AxisKind::None)
        throw ValueError(QStringLiteral("The %1 axis holds %2; column \"%3\" holds %4")
                             .arg(which, names.value(axis.kind), column, names.value(kind)));
    axis.kind = kind;
    QAbstractAxis* made = nullptr;
    if (kind == AxisKind::Date) {
        made = make_date_axis();
    } else if (kind == AxisKind::Category) {
        auto* a = new QCategoryAxis;
        a->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        made = a;
    } else {
        made = make_number_axis();
    }
    made->setTitleText(axis.label);
    chart()->addAxis(made, axis.orientation == Qt::Horizontal ? Qt::AlignBottom : Qt::AlignLeft);
    axis.axis = made;
}

// Turns a column into one axis coordinate per row, with NaN where the value is missing. The axis
// kind is settled first, so a column that does not fit throws before any value is converted.
std::vector<double> GraphAxes::positions_(const DataFrame& data, const QString& name, Axis& axis) {
    const quorvancore::Column& col = column_of(data, name);
    const qint64 n = col.size();
    std::vector<double> out(size_t(n), NaN);
    switch (col.kind) {
    case DtypeKind::Int:
    case DtypeKind::UInt:
    case DtypeKind::Float:
    case DtypeKind::Bool:
    case DtypeKind::Timedelta:
        set_kind_(axis, AxisKind::Number, name);
        break;
    case DtypeKind::DateTime:
        set_kind_(axis, AxisKind::Date, name);
        // Dividing by a million gives the axis's milliseconds. The division is done in integers
        // and drops the remainder: 1,999,999 becomes 1.
        for (qint64 r = 0; r < n; ++r)
            if (!col.is_missing(r))
                out[size_t(r)] = double(col.ints[size_t(r)] / 1000000);
        return out;
    default:
        // A text's position is its index in order of first appearance: "b", "a", "b" gives 0, 1,
        // 0. The index lives in the Axis, so a later layer puts the same text at the same place.
        // Whether new or converted from numbers, the axis is a QCategoryAxis after this call,
        // which the cast below relies on.
        set_kind_(axis, AxisKind::Category, name);
        for (qint64 r = 0; r < n; ++r) {
            if (col.is_missing(r))
                continue;
            const QString text = col.cell(r).text();
            auto it = axis.category_index.constFind(text);
            if (it == axis.category_index.constEnd()) {
                it = axis.category_index.insert(text, int(axis.categories.size()));
                axis.categories << text;
                static_cast<QCategoryAxis*>(axis.axis.data())->append(text, *it);
            }
            out[size_t(r)] = *it;
        }
        return out;
    }
    return numbers_(data, name);
}

// Reads a column as plain doubles without touching an axis; texts and dates are refused with
// ValueError. Integers beyond 2^53 can lose their last digits in the conversion.
std::vector<double> GraphAxes::numbers_(const DataFrame& data, const QString& name) {
    const quorvancore::Column& col = column_of(data, name);
    const qint64 n = col.size();
    std::vector<double> out(size_t(n), NaN);
    const bool masked = !col.valid.empty();
    switch (col.kind) {
    case DtypeKind::Float:
        std::copy(col.floats.begin(), col.floats.end(), out.begin());
        break;
    case DtypeKind::Int:
    case DtypeKind::Timedelta:
        for (qint64 r = 0; r < n; ++r)
            out[size_t(r)] = double(col.ints[size_t(r)]);
        break;
    case DtypeKind::UInt:
        for (qint64 r = 0; r < n; ++r)
            out[size_t(r)] = double(col.uints[size_t(r)]);
        break;
    case DtypeKind::Bool:
        for (qint64 r = 0; r < n; ++r)
            out[size_t(r)] = col.bools[size_t(r)] ? 1.0 : 0.0;
        break;
    default:
        throw ValueError(QStringLiteral("Column \"%1\" holds %2 values; it must hold numbers")
                             .arg(name, col.dtype));
    }
    // The loops above copy whatever is stored in a missing row, so a second pass replaces it with
    // NaN. Timedelta columns are checked even when they have no validity mask.
    if (masked || col.kind == DtypeKind::Timedelta)
        for (qint64 r = 0; r < n; ++r)
            if (col.is_missing(r))
                out[size_t(r)] = NaN;
    return out;
}

// The extents only grow, layer by layer. NaN and infinities are ignored, so missing rows do not
// affect the range.
void GraphAxes::widen_(Axis& axis, double lo, double hi) {
    if (std::isfinite(lo))
        axis.lo = std::min(axis.lo, lo);
    if (std::isfinite(hi))
        axis.hi = std::max(axis.hi, hi);
}

// Works on copies of the extents and leaves the stored ones alone, so it can run repeatedly: twice
// for each added layer and again from reset_view(). An axis with no valid extent yet is skipped.
void GraphAxes::apply_ranges_() {
    for (Axis* axis : {x_.get(), y_.get()}) {
        if (!axis->axis || !(axis->lo <= axis->hi))
            continue;
        double lo = axis->lo;
        double hi = axis->hi;
        if (axis->kind == AxisKind::Category) {
            // Half a step is left on both sides of the texts: three of them give -0.5 to 2.5.
            // Numbers sharing the axis can push the range further out.
            lo = std::min(lo, -0.5);
            hi = std::max(hi, double(axis->categories.size()) - 0.5);
            axis->axis->setRange(lo, hi);
            continue;
        }
        // Values from 3 to 8 give 0 to 8, and values that are all zero give 0 to 1.
        if (axis->touches_zero) {
            lo = std::min(lo, 0.0);
            hi = std::max(hi, 0.0);
            // Bars stand on their base: the range grows away from it only.
            if (lo == hi)
                hi = lo + 1.0;
        }
        auto* values = static_cast<QValueAxis*>(axis->axis.data());
        if (axis->kind == AxisKind::Date) {
            // Rounding outwards to whole milliseconds keeps the first and last points inside the
            // span handed to the calendar scale.
            const CalendarScale scale =
                calendar_scale(qint64(std::floor(lo)), qint64(std::ceil(hi)));
            values->setRange(double(scale.lo), double(scale.hi));
            continue;
        }
        const NiceScale scale = nice_scale(lo, hi);
        values->setTickCount(scale.ticks);
        values->setRange(scale.lo, scale.hi);
    }
}

// The stored extents are applied last, so they decide the final ranges whatever zoomReset()
// brought back.
void GraphAxes::reset_view() {
    chart()->zoomReset();
    apply_ranges_();
}

// The series must belong to the chart before it can be attached to the chart's axes. addSeries()
// also passes its ownership to the chart.
void GraphAxes::attach_(QAbstractSeries* series) {
    chart()->addSeries(series);
    if (x_->axis)
        series->attachAxis(x_->axis);
    if (y_->axis)
        series->attachAxis(y_->axis);
}

// Series are painted in the order the chart holds them: a new layer goes in after every layer
// of a lower or equal stacking order, and those above it are added again after it.
void GraphAxes::add_artist_(Artist artist) {
    // With stacking orders 1, 2, 3 in place, a new layer of order 2 gets index 2, and the layer of
    // order 3 is taken out and added again. removeSeries() releases ownership and detaches the
    // axes; attach_() restores both.
    qsizetype at = artists_.size();
    while (at > 0 && artists_[at - 1].zorder > artist.zorder)
        --at;
    QList<Artist> above = artists_.mid(at);
    for (const Artist& a : above)
        for (QAbstractSeries* s : a.series)
            chart()->removeSeries(s);
    // The chart lays a series out again on every axis change: attach it empty, with the axes
    // already at their ranges, and give it its points once.
    apply_ranges_();
    for (QAbstractSeries* s : artist.series) {
        auto* xy = qobject_cast<QXYSeries*>(s);
        const QList<QPointF> points = xy ? xy->points() : QList<QPointF>();
        if (xy)
            xy->clear();
        attach_(s);
        if (xy)
            xy->replace(points);
    }
    for (const Artist& a : above)
        for (QAbstractSeries* s : a.series)
            attach_(s);
    artists_.insert(at, std::move(artist));
    // Adding a series again gives it new legend markers, so visibility is set for the whole list
    // and not just the new layer. A layer made of several series shows the marker of its first
    // one.
    for (const Artist& a : std::as_const(artists_)) {
        for (qsizetype i = 0; i < a.series.size(); ++i)
            for (QLegendMarker* m : chart()->legend()->markers(a.series[i]))
                m->setVisible(a.in_legend && i == 0);
    }
    apply_ranges_();
}

// A colour given by the caller does not use up a place in the cycle: after one red layer, the next
// layer without a colour still gets the cycle's next entry. The "alpha" parameter, 1.0 by default,
// replaces any transparency the colour had.
QColor GraphAxes::next_color_(const GraphParams& params, GraphOp) {
    QColor color = params.contains(QStringLiteral("color"))
                       ? QColor(params.value(QStringLiteral("color")).toString())
                       : color_cycle().at(color_cycle_ % color_cycle().size());
    if (!params.contains(QStringLiteral("color")))
        ++color_cycle_;
    color.setAlphaF(float(number(params, QStringLiteral("alpha"), 1.0)));
    return color;
}

QList<GraphLegendEntry> GraphAxes::size_legend_elements(const GraphScatter& sc, double alpha) {
    QList<GraphLegendEntry> out;
    if (sc.size_values.empty())
        return out;
    QColor color = sc.color.isValid() ? sc.color : QColor(Qt::gray);
    color.setAlphaF(float(alpha));
    // Four evenly spaced values, so sizes from 10 to 40 give 10, 20, 30 and 40. When all sizes are
    // equal, one entry is enough and the division by steps - 1 is avoided.
    const int steps = sc.size_max > sc.size_min ? 4 : 1;
    for (int i = 0; i < steps; ++i) {
        const double v =
            steps == 1 ? sc.size_min : sc.size_min + (sc.size_max - sc.size_min) * i / (steps - 1);
        out.append({color, marker_px(v, sc.size_min, sc.size_max), short_number(v)});
    }
    return out;
}

QList<GraphLegendEntry> GraphAxes::color_legend_elements(const GraphScatter& sc) {
    QList<GraphLegendEntry> out;
    if (!sc.color_categories.isEmpty()) {
        // The legend stops after ten categories, and colours repeat by index when the cycle is
        // shorter than the list.
        for (qsizetype i = 0; i < sc.color_categories.size() && i < 10; ++i)
            out.append({color_cycle().at(i % color_cycle().size()), 10, sc.color_categories[i]});
        return out;
    }
    if (sc.color_values.empty())
        return out;
    // Five evenly spaced values: 0 to 100 gives 0, 25, 50, 75 and 100. A constant column gives one
    // entry in the colour at the middle of the ramp.
    const int steps = sc.color_max > sc.color_min ? 5 : 1;
    for (int i = 0; i < steps; ++i) {
        const double t = steps == 1 ? 0.5 : double(i) / (steps - 1);
        const double v =
            steps == 1 ? sc.color_min : sc.color_min + (sc.color_max - sc.color_min) * t;
        out.append({ramp(t), 10, short_number(v)});
    }
    return out;
}

GraphLegendBox* GraphAxes::make_legend(const QList<GraphLegendEntry>& entries, const QString& loc,
                                       const QString& title) {
    // The box stays hidden until add_artist() shows and places it.
    auto* box = new GraphLegendBox(chart(), entries, loc, title);
    box->setVisible(false);
    return box;
}

void GraphAxes::add_artist(GraphLegendBox* legend) {
    legend->setVisible(true);
    legend->place();
    // From here on the plot area tracks the box, and clear() deletes it.
    legends_ << legend;
}

// Shows the chart's own legend; which markers appear in it is decided in add_artist_().
void GraphAxes::legend() {
    chart()->legend()->setVisible(true);
    chart()->legend()->setAlignment(Qt::AlignTop);
}

void GraphAxes::set_title(const QString& title) {
    chart()->setTitle(title);
}
QString GraphAxes::title() const {
    return chart()->title();
}
void GraphAxes::set_xlabel(const QString& label) {
    // The text is kept in Axis because the Qt axis may not exist yet; set_kind_() copies it to the
    // axis it creates.
    x_->label = label;
    if (x_->axis)
        x_->axis->setTitleText(label);
}
void GraphAxes::set_ylabel(const QString& label) {
    y_->label = label;
    if (y_->axis)
        y_->axis->setTitleText(label);
}
QString GraphAxes::xlabel() const {
    return x_->label;
}
QString GraphAxes::ylabel() const {
    return y_->label;
}

void GraphAxes::clear() {
    // This deletes the series, so the pointers in artists_ are dead until the list is emptied
    // below. A GraphScatter kept from an earlier scatter() must not have its series used
    // afterwards.
    chart()->removeAllSeries();
    for (QAbstractAxis* a : chart()->axes())
        chart()->removeAxis(a);
    for (const auto& l : std::as_const(legends_))
        delete l.data();
    legends_.clear();
    artists_.clear();
    // Fresh Axis objects drop the kind, extents, categories and label text together, so the next
    // column is free to choose another kind.
    x_ = std::make_unique<Axis>(Qt::Horizontal);
    y_ = std::make_unique<Axis>(Qt::Vertical);
    chart()->legend()->setVisible(false);
    chart()->setTitle(QString());
    color_cycle_ = 0;
}

} // namespace quorvan
