// SPDX-License-Identifier: GPL-3.0-or-later
#include "charts/graph_plot.h"

#include "feedback/alert_box.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

namespace quorvan {

using quorvancore::DataFrame;
using quorvancore::DtypeKind;
using quorvancore::KeyError;
using quorvancore::ValueError;

namespace {

std::atomic<bool> dark_style{false};
std::atomic<int> chunk_size{10000};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDpi = 100.0;

// Our own colour cycle, readable on light and dark backgrounds.
const QList<QColor>& color_cycle() {
    static const QList<QColor> colors{QColor(0x35, 0x74, 0xc4), QColor(0xe8, 0x83, 0x3a),
                                      QColor(0x3f, 0xa3, 0x4d), QColor(0xd6, 0x45, 0x45),
                                      QColor(0x8a, 0x63, 0xc9), QColor(0x9c, 0x6a, 0x52),
                                      QColor(0xd6, 0x6f, 0xb8), QColor(0x8f, 0x8f, 0x8f),
                                      QColor(0xb8, 0xb8, 0x32), QColor(0x2f, 0xb4, 0xc4)};
    return colors;
}

// The colour ramp of a numeric colour column: deep blue through teal to yellow.
QColor ramp(double t) {
    static const QList<QColor> stops{QColor(0x3b, 0x1f, 0x77), QColor(0x2c, 0x6f, 0x9a),
                                     QColor(0x24, 0xa6, 0x8c), QColor(0x8c, 0xcf, 0x4c),
                                     QColor(0xf4, 0xe0, 0x3a)};
    if (!std::isfinite(t))
        t = 0;
    t = std::clamp(t, 0.0, 1.0) * (stops.size() - 1);
    const int i = std::min(int(t), int(stops.size()) - 2);
    const double f = t - i;
    const QColor& a = stops[i];
    const QColor& b = stops[i + 1];
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * f),
                            float(a.greenF() + (b.greenF() - a.greenF()) * f),
                            float(a.blueF() + (b.blueF() - a.blueF()) * f));
}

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

bool is_number(const QVariant& v) {
    return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int ||
           v.typeId() == QMetaType::Double;
}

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

bool accepts(GraphParamSpec::Type type, const QVariant& v) {
    switch (type) {
    case GraphParamSpec::Number:
        return is_number(v) && std::isfinite(v.toDouble());
    case GraphParamSpec::Fraction:
        return is_number(v) && v.toDouble() >= 0.0 && v.toDouble() <= 1.0;
    case GraphParamSpec::PositiveNumber:
        return is_number(v) && v.toDouble() > 0.0 && std::isfinite(v.toDouble());
    case GraphParamSpec::Count:
        return v.typeId() == QMetaType::LongLong && v.toLongLong() >= 1 && v.toLongLong() <= 10000;
    case GraphParamSpec::Bool:
        return v.typeId() == QMetaType::Bool;
    case GraphParamSpec::Text:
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
    const QList<GraphParamSpec>& table = graph_param_table(op);
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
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

double number(const GraphParams& params, const QString& name, double fallback) {
    return params.contains(name) ? params.value(name).toDouble() : fallback;
}

const quorvancore::Column& column_of(const DataFrame& data, const QString& name) {
    const int index = data.column_index(name);
    if (index < 0)
        throw KeyError(QStringLiteral("Column \"%1\" is not in the data").arg(name));
    return data.col(index);
}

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

// A marker's diameter in pixels for a value of the size column: from 6 for its smallest value
// to 28 for its largest, so every point stays visible whatever the column's scale.
double marker_px(double s, double lo, double hi) {
    const double t = hi > lo ? (s - lo) / (hi - lo) : 0.5;
    return 6.0 + 22.0 * std::clamp(t, 0.0, 1.0);
}

// Linear quantile of sorted values.
double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty())
        return NaN;
    const double pos = q * double(sorted.size() - 1);
    const auto lo = size_t(std::floor(pos));
    const auto hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - double(lo));
}

QString short_number(double v) {
    return QString::number(v, 'g', 4);
}

} // namespace

// ---------------------------------------------------------------- style and tables

void GraphStyle::use_dark_background() {
    dark_style = true;
}
bool GraphStyle::dark_background() {
    return dark_style;
}
void GraphStyle::set_path_chunk_size(int points) {
    chunk_size = std::max(2, points);
}
int GraphStyle::path_chunk_size() {
    return chunk_size;
}

QString graph_op_name(GraphOp op) {
    switch (op) {
    case GraphOp::Line:
        return QStringLiteral("line plot");
    case GraphOp::Histogram:
        return QStringLiteral("histogram");
    case GraphOp::BoxPlot:
        return QStringLiteral("box plot");
    case GraphOp::Bars:
        return QStringLiteral("bar chart");
    case GraphOp::HorizontalBars:
        return QStringLiteral("horizontal bar chart");
    case GraphOp::Scatter:
        return QStringLiteral("scatter plot");
    }
    return {};
}

const QList<GraphParamSpec>& graph_param_table(GraphOp op) {
    using S = GraphParamSpec;
    static const QList<S> common{
        {"zorder", S::Number, "stacking order: higher is painted over lower"},
        {"alpha", S::Fraction, "opacity, 0 transparent to 1 opaque"},
        {"color", S::Colour, "the series colour"},
        {"label", S::Text, "the series' text in the legend"}};
    static const QMap<GraphOp, QList<S>> own{
        {GraphOp::Line,
         {{"linewidth", S::PositiveNumber, "line width in pixels"},
          {"linestyle", S::LineStyle, "solid, dashed, dotted, dash-dot or no line"},
          {"marker", S::Marker, "a marker at every point"},
          {"markersize", S::PositiveNumber, "marker diameter in pixels"}}},
        {GraphOp::Histogram,
         {{"bins", S::Count, "number of equal-width bins (10)"},
          {"rwidth", S::Fraction, "bar width as a fraction of the bin width"}}},
        {GraphOp::BoxPlot,
         {{"vert", S::Bool, "false lays the box out horizontally"},
          {"whis", S::PositiveNumber, "whisker reach in interquartile ranges (1.5)"},
          {"widths", S::PositiveNumber, "box width (0.5)"}}},
        {GraphOp::Bars, {{"width", S::PositiveNumber, "bar width (0.8)"}}},
        {GraphOp::HorizontalBars, {{"height", S::PositiveNumber, "bar height (0.8)"}}},
        {GraphOp::Scatter,
         {{"marker", S::Marker, "marker shape"},
          {"markersize", S::PositiveNumber, "marker diameter in pixels without a size column"}}},
    };
    static QMap<GraphOp, QList<S>> tables = [] {
        QMap<GraphOp, QList<S>> out;
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            out.insert(it.key(), common + it.value());
        return out;
    }();
    return tables[op];
}

// ---------------------------------------------------------------- legend box

GraphLegendBox::GraphLegendBox(QChart* chart, QList<GraphLegendEntry> entries_, const QString& loc_,
                               const QString& title_)
    : QGraphicsObject(chart), entries(std::move(entries_)), loc(loc_), title(title_),
      chart_(chart) {
    static const QStringList places{"best",         "upper right",  "upper left",  "lower left",
                                    "lower right",  "right",        "center left", "center right",
                                    "lower center", "upper center", "center"};
    if (!places.contains(loc))
        throw ValueError(QStringLiteral("Unknown legend location \"%1\"; one of: %2")
                             .arg(loc, places.join(QStringLiteral(", "))));
    setZValue(100);
    connect(chart, &QChart::plotAreaChanged, this, &GraphLegendBox::place);
    place();
}

QSizeF GraphLegendBox::content_size_() const {
    const QFont font = chart_ ? chart_->font() : QFont();
    const QFontMetricsF fm(font);
    QFont bold = font;
    bold.setBold(true);
    double w = QFontMetricsF(bold).horizontalAdvance(title) + 16;
    double h = fm.height() + 8;
    for (const GraphLegendEntry& e : entries) {
        const double row = std::max(fm.height(), e.size) + 4;
        w = std::max(w, 12 + std::max(e.size, 10.0) + 6 + fm.horizontalAdvance(e.label) + 8);
        h += row;
    }
    return {w, h + 4};
}

QRectF GraphLegendBox::boundingRect() const {
    return QRectF(QPointF(0, 0), content_size_());
}

void GraphLegendBox::place() {
    if (!chart_)
        return;
    const QRectF area = chart_->plotArea();
    const QSizeF size = content_size_();
    const double m = 8;
    double x = area.right() - size.width() - m;
    double y = area.top() + m;
    if (loc.contains(QLatin1String("left")))
        x = area.left() + m;
    else if (loc == QLatin1String("center") || loc.endsWith(QLatin1String(" center")))
        x = area.center().x() - size.width() / 2;
    if (loc.startsWith(QLatin1String("lower")))
        y = area.bottom() - size.height() - m;
    else if (loc == QLatin1String("center") || loc.startsWith(QLatin1String("center")) ||
             loc == QLatin1String("right"))
        y = area.center().y() - size.height() / 2;
    prepareGeometryChange();
    setPos(x, y);
}

void GraphLegendBox::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    const bool dark = GraphStyle::dark_background();
    const QColor bg = dark ? QColor(30, 30, 30, 220) : QColor(255, 255, 255, 220);
    const QColor fg = dark ? QColor(230, 230, 230) : QColor(30, 30, 30);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(dark ? QColor(110, 110, 110) : QColor(190, 190, 190)));
    painter->setBrush(bg);
    painter->drawRoundedRect(boundingRect().adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    QFont font = chart_ ? chart_->font() : QFont();
    const QFontMetricsF fm(font);
    painter->setPen(fg);
    QFont bold = font;
    bold.setBold(true);
    painter->setFont(bold);
    double y = 4;
    painter->drawText(QRectF(6, y, boundingRect().width() - 12, fm.height()), Qt::AlignCenter,
                      title);
    y += fm.height() + 4;
    painter->setFont(font);
    for (const GraphLegendEntry& e : entries) {
        const double row = std::max(fm.height(), e.size) + 4;
        const double d = std::max(e.size, 4.0);
        const QPointF c(12 + std::max(e.size, 10.0) / 2, y + row / 2);
        painter->setPen(Qt::NoPen);
        painter->setBrush(e.color);
        painter->drawEllipse(c, d / 2, d / 2);
        painter->setPen(fg);
        painter->drawText(QRectF(12 + std::max(e.size, 10.0) + 6, y, 400, row),
                          Qt::AlignVCenter | Qt::AlignLeft, e.label);
        y += row;
    }
}

// ---------------------------------------------------------------- plot area

struct GraphAxes::Axis {
    explicit Axis(Qt::Orientation o) : orientation(o) {}
    Qt::Orientation orientation;
    AxisKind kind = AxisKind::None;
    QPointer<QAbstractAxis> axis;
    QStringList categories;
    QHash<QString, int> category_index;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool touches_zero = false; // bars grow from 0, which stays in view
    QString label;
};

GraphAxes::GraphAxes(GraphFigure* figure)
    : QObject(figure), figure_(figure), x_(std::make_unique<Axis>(Qt::Horizontal)),
      y_(std::make_unique<Axis>(Qt::Vertical)) {}

GraphAxes::~GraphAxes() = default;

QChart* GraphAxes::chart() const {
    return figure_->chart();
}
QAbstractAxis* GraphAxes::x_axis() const {
    return x_->axis;
}
QAbstractAxis* GraphAxes::y_axis() const {
    return y_->axis;
}
QList<GraphLegendBox*> GraphAxes::extra_legends() const {
    QList<GraphLegendBox*> out;
    for (const auto& l : legends_)
        if (l)
            out << l;
    return out;
}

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
    if (axis.kind != AxisKind::None)
        throw ValueError(QStringLiteral("The %1 axis holds %2; column \"%3\" holds %4")
                             .arg(which, names.value(axis.kind), column, names.value(kind)));
    axis.kind = kind;
    QAbstractAxis* made = nullptr;
    if (kind == AxisKind::Date) {
        auto* a = new QDateTimeAxis;
        a->setFormat(QStringLiteral("yyyy-MM-dd"));
        made = a;
    } else if (kind == AxisKind::Category) {
        auto* a = new QCategoryAxis;
        a->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        made = a;
    } else {
        made = new QValueAxis;
    }
    made->setTitleText(axis.label);
    chart()->addAxis(made, axis.orientation == Qt::Horizontal ? Qt::AlignBottom : Qt::AlignLeft);
    axis.axis = made;
}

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
        for (qint64 r = 0; r < n; ++r)
            if (!col.is_missing(r))
                out[size_t(r)] = double(col.ints[size_t(r)] / 1000000);
        return out;
    default:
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
    if (masked || col.kind == DtypeKind::Timedelta)
        for (qint64 r = 0; r < n; ++r)
            if (col.is_missing(r))
                out[size_t(r)] = NaN;
    return out;
}

void GraphAxes::widen_(Axis& axis, double lo, double hi) {
    if (std::isfinite(lo))
        axis.lo = std::min(axis.lo, lo);
    if (std::isfinite(hi))
        axis.hi = std::max(axis.hi, hi);
}

void GraphAxes::apply_ranges_() {
    for (Axis* axis : {x_.get(), y_.get()}) {
        if (!axis->axis || !(axis->lo <= axis->hi))
            continue;
        double lo = axis->lo;
        double hi = axis->hi;
        if (axis->kind == AxisKind::Category) {
            lo = std::min(lo, -0.5);
            hi = std::max(hi, double(axis->categories.size()) - 0.5);
            axis->axis->setRange(lo, hi);
            continue;
        }
        if (axis->touches_zero) {
            lo = std::min(lo, 0.0);
            hi = std::max(hi, 0.0);
        }
        const double span = hi > lo ? hi - lo : std::max(1.0, std::abs(hi));
        // Bars stand on their base: no margin below (or above) it.
        if (!(axis->touches_zero && lo == 0.0))
            lo -= span * 0.05;
        if (!(axis->touches_zero && hi == 0.0))
            hi += span * 0.05;
        if (axis->kind == AxisKind::Date)
            static_cast<QDateTimeAxis*>(axis->axis.data())
                ->setRange(QDateTime::fromMSecsSinceEpoch(qint64(lo), Qt::UTC),
                           QDateTime::fromMSecsSinceEpoch(qint64(hi), Qt::UTC));
        else {
            axis->axis->setRange(lo, hi);
            static_cast<QValueAxis*>(axis->axis.data())->applyNiceNumbers();
        }
    }
}

void GraphAxes::reset_view() {
    chart()->zoomReset();
    apply_ranges_();
}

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
    for (const Artist& a : std::as_const(artists_)) {
        for (qsizetype i = 0; i < a.series.size(); ++i)
            for (QLegendMarker* m : chart()->legend()->markers(a.series[i]))
                m->setVisible(a.in_legend && i == 0);
    }
    apply_ranges_();
}

QColor GraphAxes::next_color_(const GraphParams& params, GraphOp) {
    QColor color = params.contains(QStringLiteral("color"))
                       ? QColor(params.value(QStringLiteral("color")).toString())
                       : color_cycle().at(color_cycle_ % color_cycle().size());
    if (!params.contains(QStringLiteral("color")))
        ++color_cycle_;
    color.setAlphaF(float(number(params, QStringLiteral("alpha"), 1.0)));
    return color;
}

void GraphAxes::plot(const QString& x, const QString& y, const DataFrame& data,
                     const GraphParams& params) {
    check_params(GraphOp::Line, params, {QStringLiteral("data")});
    const std::vector<double> xs = positions_(data, x, *x_);
    const std::vector<double> ys = positions_(data, y, *y_);
    QList<QPointF> points;
    points.reserve(qsizetype(xs.size()));
    for (size_t i = 0; i < xs.size(); ++i)
        if (std::isfinite(xs[i]) && std::isfinite(ys[i])) {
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
        start += std::max<qsizetype>(1, n - 1);
    } while (start < points.size() - 1);
    add_artist_(std::move(artist));
}

namespace {
// The outline of bars as one area: above the base the longest positive bar at each position,
// below it the longest negative one, so bars sharing a position show as the one in front.
QAreaSeries* bar_area(QList<std::pair<double, double>> bars, double width, bool vertical,
                      const QColor& color) {
    std::sort(bars.begin(), bars.end());
    QList<std::pair<double, std::pair<double, double>>> merged; // position, (top, bottom)
    for (const auto& [pos, len] : bars) {
        if (merged.isEmpty() || merged.last().first != pos)
            merged.append({pos, {0.0, 0.0}});
        auto& [top, bottom] = merged.last().second;
        top = std::max(top, len);
        bottom = std::min(bottom, len);
    }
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
        up << point(a, 0) << point(a, extent.first) << point(b, extent.first) << point(b, 0);
        down << point(a, 0) << point(a, extent.second) << point(b, extent.second) << point(b, 0);
    }
    auto* upper = new QLineSeries;
    auto* lower = new QLineSeries;
    upper->replace(up);
    lower->replace(down);
    auto* area = new QAreaSeries(upper, lower);
    upper->setParent(area);
    lower->setParent(area);
    area->setColor(color);
    QColor edge = color.darker(130);
    edge.setAlpha(color.alpha());
    area->setBorderColor(edge);
    return area;
}
} // namespace

void GraphAxes::hist(const QString& x, const DataFrame& data, const GraphParams& params) {
    check_params(GraphOp::Histogram, params, {QStringLiteral("data")});
    std::vector<double> values = numbers_(data, x);
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    set_kind_(*x_, AxisKind::Number, x);
    set_kind_(*y_, AxisKind::Number, x);
    const int bins = int(params.value(QStringLiteral("bins"), qint64(10)).toLongLong());
    double lo = values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
    double hi = values.empty() ? 1.0 : *std::max_element(values.begin(), values.end());
    if (hi <= lo) {
        lo -= 0.5;
        hi += 0.5;
    }
    const double step = (hi - lo) / bins;
    std::vector<qint64> counts(size_t(bins), 0);
    for (double v : values)
        ++counts[size_t(std::min(bins - 1, int((v - lo) / step)))];
    QList<std::pair<double, double>> bars;
    for (int b = 0; b < bins; ++b)
        bars.append({lo + step * (b + 0.5), double(counts[size_t(b)])});
    const double rwidth = number(params, QStringLiteral("rwidth"), 1.0);
    const QColor color = next_color_(params, GraphOp::Histogram);
    QAreaSeries* area = bar_area(bars, step * rwidth, true, color);
    area->setName(params.value(QStringLiteral("label"), x).toString());
    widen_(*x_, lo, hi);
    widen_(*y_, 0, double(*std::max_element(counts.begin(), counts.end())));
    y_->touches_zero = true;
    add_artist_({.series = {area},
                 .zorder = number(params, QStringLiteral("zorder"), 1),
                 .label = area->name(),
                 .color = color});
}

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
            widen_(*x_, pos[i] - width / 2, pos[i] + width / 2);
            widen_(*y_, len[i], len[i]);
        }
    std::sort(bars.begin(), bars.end());
    y_->touches_zero = true;
    const QColor color = next_color_(params, GraphOp::Bars);
    QAreaSeries* area = bar_area(bars, width, true, color);
    area->setName(params.value(QStringLiteral("label"), height).toString());
    add_artist_({.series = {area},
                 .zorder = number(params, QStringLiteral("zorder"), 1),
                 .label = area->name(),
                 .color = color});
}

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
    QAreaSeries* area = bar_area(bars, height, false, color);
    area->setName(params.value(QStringLiteral("label"), width).toString());
    add_artist_({.series = {area},
                 .zorder = number(params, QStringLiteral("zorder"), 1),
                 .label = area->name(),
                 .color = color});
}

void GraphAxes::draw_box_(const std::vector<double>& sorted, bool vertical, double whis,
                          double width, const QColor& color, double zorder, const QString& label) {
    const double q1 = quantile(sorted, 0.25);
    const double med = quantile(sorted, 0.5);
    const double q3 = quantile(sorted, 0.75);
    const double iqr = q3 - q1;
    const auto low_it = std::lower_bound(sorted.begin(), sorted.end(), q1 - whis * iqr);
    const auto high_it = std::upper_bound(sorted.begin(), sorted.end(), q3 + whis * iqr);
    const double wlo = low_it != sorted.end() ? *low_it : q1;
    const double whi = high_it != sorted.begin() ? *(high_it - 1) : q3;
    const double c = 1.0;
    const double h = width / 2;
    // Points in (value, across) form, turned for a vertical box.
    const auto pt = [vertical](double value, double across) {
        return vertical ? QPointF(across, value) : QPointF(value, across);
    };
    const QList<QList<QPointF>> parts{
        {pt(q1, c - h), pt(q3, c - h), pt(q3, c + h), pt(q1, c + h), pt(q1, c - h)},
        {pt(med, c - h), pt(med, c + h)},
        {pt(wlo, c), pt(q1, c)},
        {pt(q3, c), pt(whi, c)},
        {pt(wlo, c - h / 2), pt(wlo, c + h / 2)},
        {pt(whi, c - h / 2), pt(whi, c + h / 2)}};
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
    for (double v : sorted)
        if (v < wlo || v > whi)
            out << pt(v, c);
    fliers->replace(out);
    artist.series << fliers;
    Axis& values = vertical ? *y_ : *x_;
    Axis& across = vertical ? *x_ : *y_;
    if (!sorted.empty())
        widen_(values, sorted.front(), sorted.back());
    widen_(across, c - 0.5, c + 0.5);
    add_artist_(std::move(artist));
}

void GraphAxes::boxplot(const QString& x, const DataFrame& data, const GraphParams& params) {
    check_params(GraphOp::BoxPlot, params, {QStringLiteral("data")});
    std::vector<double> values = numbers_(data, x);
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

GraphScatter GraphAxes::scatter(const QString& x, const QString& y, const DataFrame& data,
                                const std::optional<QString>& s, const std::optional<QString>& c,
                                const GraphParams& params) {
    check_params(GraphOp::Scatter, params,
                 {QStringLiteral("data"), QStringLiteral("s"), QStringLiteral("c")});
    const std::vector<double> xs = positions_(data, x, *x_);
    const std::vector<double> ys = positions_(data, y, *y_);
    GraphScatter out;
    out.alpha = number(params, QStringLiteral("alpha"), 1.0);
    std::vector<double> sizes;
    if (s)
        sizes = numbers_(data, *s);
    std::vector<double> colors;
    std::vector<int> color_codes;
    if (c) {
        const quorvancore::Column& col = column_of(data, *c);
        if (col.is_numeric() || col.kind == DtypeKind::Bool) {
            colors = numbers_(data, *c);
        } else {
            QHash<QString, int> index;
            color_codes.assign(size_t(col.size()), -1);
            for (qint64 r = 0; r < col.size(); ++r) {
                if (col.is_missing(r))
                    continue;
                const QString text = col.cell(r).text();
                auto it = index.constFind(text);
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
    const auto level = [](double v, double lo, double hi, int steps) {
        const double t = hi > lo ? (v - lo) / (hi - lo) : 0.5;
        return int(std::lround(std::clamp(t, 0.0, 1.0) * (steps - 1)));
    };
    QMap<std::pair<int, int>, QList<QPointF>> buckets;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i]) ||
            (!sizes.empty() && !std::isfinite(sizes[i])))
            continue;
        const int size_level =
            sizes.empty() ? -1 : level(sizes[i], out.size_min, out.size_max, kSizeSteps);
        int color_level = -1;
        if (!colors.empty() && std::isfinite(colors[i]))
            color_level = level(colors[i], out.color_min, out.color_max, kColorSteps);
        else if (!color_codes.empty() && color_codes[i] >= 0)
            color_level = kColorSteps + color_codes[i];
        buckets[{size_level, color_level}].append(QPointF(xs[i], ys[i]));
        widen_(*x_, xs[i], xs[i]);
        widen_(*y_, ys[i], ys[i]);
    }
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
        if (color_level >= kColorSteps)
            color = color_cycle().at((color_level - kColorSteps) % color_cycle().size());
        else if (color_level >= 0)
            color = ramp(double(color_level) / (kColorSteps - 1));
        color.setAlphaF(float(out.alpha));
        QPen no_line(color);
        no_line.setStyle(Qt::NoPen);
        series->setPen(no_line);
        series->setColor(color);
        const double size = size_level < 0
                                ? plain_size
                                : marker_px(out.size_min + (out.size_max - out.size_min) *
                                                               size_level / (kSizeSteps - 1),
                                            out.size_min, out.size_max);
        series->setMarkerSize(size + 2);
        series->setLightMarker(marker_image(shape, color, size));
        series->replace(it.value());
        artist.series << series;
    }
    out.series = qobject_cast<QXYSeries*>(artist.series.first());
    out.color = base;
    out.size_values = std::move(sizes);
    out.color_values = std::move(colors);
    add_artist_(std::move(artist));
    return out;
}

QList<GraphLegendEntry> GraphAxes::size_legend_elements(const GraphScatter& sc, double alpha) {
    QList<GraphLegendEntry> out;
    if (sc.size_values.empty())
        return out;
    QColor color = sc.color.isValid() ? sc.color : QColor(Qt::gray);
    color.setAlphaF(float(alpha));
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
        for (qsizetype i = 0; i < sc.color_categories.size() && i < 10; ++i)
            out.append({color_cycle().at(i % color_cycle().size()), 10, sc.color_categories[i]});
        return out;
    }
    if (sc.color_values.empty())
        return out;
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
    auto* box = new GraphLegendBox(chart(), entries, loc, title);
    box->setVisible(false);
    return box;
}

void GraphAxes::add_artist(GraphLegendBox* legend) {
    legend->setVisible(true);
    legend->place();
    legends_ << legend;
}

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
    chart()->removeAllSeries();
    for (QAbstractAxis* a : chart()->axes())
        chart()->removeAxis(a);
    for (const auto& l : std::as_const(legends_))
        delete l.data();
    legends_.clear();
    artists_.clear();
    x_ = std::make_unique<Axis>(Qt::Horizontal);
    y_ = std::make_unique<Axis>(Qt::Vertical);
    chart()->legend()->setVisible(false);
    chart()->setTitle(QString());
    color_cycle_ = 0;
}

// ---------------------------------------------------------------- figure, canvas, toolbar

GraphFigure::GraphFigure(double width_in_, double height_in_, QObject* parent)
    : QObject(parent), width_in(width_in_), height_in(height_in_),
      owned_chart_(std::make_unique<QChart>()) {
    chart_ = owned_chart_.get();
    chart_->setTheme(GraphStyle::dark_background() ? QChart::ChartThemeDark
                                                   : QChart::ChartThemeLight);
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->legend()->setVisible(false);
    chart_->setMargins(QMargins(6, 6, 6, 6));
}

GraphFigure::~GraphFigure() {
    axes_.reset();
}

GraphAxes* GraphFigure::add_subplot() {
    if (!axes_)
        axes_ = std::make_unique<GraphAxes>(this);
    return axes_.get();
}

QSize GraphFigure::pixel_size() const {
    return {int(width_in * kDpi), int(height_in * kDpi)};
}

GraphCanvas::GraphCanvas(GraphFigure* figure, QWidget* parent)
    : QChartView(parent), figure_(figure) {
    setChart(figure->owned_chart_.release()); // the view owns the chart from here on
    setRenderHint(QPainter::Antialiasing);
    setVisible(false);
}

QSize GraphCanvas::sizeHint() const {
    return figure_ ? figure_->pixel_size() : QChartView::sizeHint();
}

void GraphCanvas::draw() {
    ++draw_count_;
    if (chart())
        chart()->update();
    viewport()->update();
}

void GraphCanvas::set_mode(Mode mode) {
    mode_ = mode;
    setRubberBand(mode == Mode::Zoom ? QChartView::RectangleRubberBand : QChartView::NoRubberBand);
    setCursor(mode == Mode::Pan ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void GraphCanvas::mousePressEvent(QMouseEvent* event) {
    if (mode_ == Mode::Pan && event->button() == Qt::LeftButton) {
        pan_from_ = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void GraphCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (mode_ == Mode::Pan && pan_from_) {
        const QPointF d = event->position() - *pan_from_;
        pan_from_ = event->position();
        if (chart())
            chart()->scroll(-d.x(), d.y());
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void GraphCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (mode_ == Mode::Pan && pan_from_) {
        pan_from_.reset();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

GraphNavToolbar::GraphNavToolbar(GraphCanvas* canvas, QWidget* parent)
    : QToolBar(QStringLiteral("Chart navigation"), parent), canvas_(canvas) {
    setObjectName(QStringLiteral("graph_nav_toolbar"));
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    reset_action = addAction(QStringLiteral("Reset view"), this, [this] {
        if (canvas_ && canvas_->figure()->axes())
            canvas_->figure()->axes()->reset_view();
    });
    reset_action->setToolTip(QStringLiteral("Back to the whole chart"));
    pan_action = addAction(QStringLiteral("Pan"));
    pan_action->setCheckable(true);
    pan_action->setToolTip(QStringLiteral("Drag the chart with the left mouse button"));
    zoom_action = addAction(QStringLiteral("Zoom"));
    zoom_action->setCheckable(true);
    zoom_action->setToolTip(
        QStringLiteral("Drag a rectangle to zoom into it; the right button zooms out"));
    connect(pan_action, &QAction::toggled, this, [this](bool on) {
        if (on)
            zoom_action->setChecked(false);
        if (canvas_)
            canvas_->set_mode(on ? GraphCanvas::Mode::Pan
                                 : (zoom_action->isChecked() ? GraphCanvas::Mode::Zoom
                                                             : GraphCanvas::Mode::None));
    });
    connect(zoom_action, &QAction::toggled, this, [this](bool on) {
        if (on)
            pan_action->setChecked(false);
        if (canvas_)
            canvas_->set_mode(
                on ? GraphCanvas::Mode::Zoom
                   : (pan_action->isChecked() ? GraphCanvas::Mode::Pan : GraphCanvas::Mode::None));
    });
    zoom_in_action = addAction(QStringLiteral("Zoom in"), this, [this] {
        if (canvas_ && canvas_->chart())
            canvas_->chart()->zoomIn();
    });
    zoom_out_action = addAction(QStringLiteral("Zoom out"), this, [this] {
        if (canvas_ && canvas_->chart())
            canvas_->chart()->zoomOut();
    });
    addSeparator();
    save_action = addAction(QStringLiteral("Save picture"), this, &GraphNavToolbar::on_save_);
    save_action->setToolTip(QStringLiteral("Save the chart as a PNG or JPEG picture"));
}

bool GraphNavToolbar::save_picture(const QString& path) {
    return canvas_ && canvas_->grab().save(path);
}

void GraphNavToolbar::on_save_() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save picture"), QString(),
        QStringLiteral("PNG image (*.png);;JPEG image (*.jpg *.jpeg)"));
    if (path.isEmpty())
        return;
    if (!save_picture(path))
        AlertBox(this).error(QStringLiteral("Could not save the picture to ") + path,
                             {.user_error = true});
}

} // namespace quorvan
