// SPDX-License-Identifier: GPL-3.0-or-later
#include "charts/graph_plot.h"

#include "feedback/alert_box.h"
#include "sdk/core/core_def.h"

#include <QChart>
#include <QFileDialog>
#include <QLegend>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <atomic>

namespace quorvan {

using quorvancore::ValueError;

namespace {

// Provides the plotting surface on top of Qt Charts: style settings shared by the whole process,
// tables of drawing parameters, a movable legend box, and the figure, canvas and toolbar. A figure
// builds the chart and its axes, the canvas takes the chart over and displays it, and the toolbar
// acts on the canvas and on the figure's axes. The style should be set before a figure is built,
// because the chart theme is chosen at that moment.
std::atomic<bool> dark_style{false};
std::atomic<int> chunk_size{10000};
// Turns a figure's size in inches into pixels.
constexpr double kDpi = 100.0;

} // namespace

// ---------------------------------------------------------------- style and tables

void GraphStyle::use_dark_background() {
    // Figures already built keep their theme, while legend boxes read the flag at each paint and
    // follow it.
    dark_style = true;
}
bool GraphStyle::dark_background() {
    return dark_style;
}
void GraphStyle::set_path_chunk_size(int points) {
    // At least two points are kept per chunk, the fewest that make a line segment; 0 or a negative
    // number becomes 2.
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
    // Reached only by a value outside the cases above.
    return {};
}

// Joins the shared parameters and the operation's own into one list, shared ones first: a
// histogram gets four plus two, six in all. The lists are built on the first call and live until
// the process ends, so the returned reference outlasts the call. Names are in lower case, as are
// those GraphDrawer::_create_graph_dict produces.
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
    // Reads the table above, so it has to be declared after it: function statics are set up in the
    // order they are reached.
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
    // An unknown place is refused here, so place() can work from parts of the name without an
    // error case.
    if (!places.contains(loc))
        throw ValueError(QStringLiteral("Unknown legend location \"%1\"; one of: %2")
                             .arg(loc, places.join(QStringLiteral(", "))));
    // Puts the box over chart items with a lower stacking value.
    setZValue(100);
    // The plot area changes when the chart is resized or its axes need other room, and the box
    // then moves to its place again. The direct call below covers the first placement.
    connect(chart, &QChart::plotAreaChanged, this, &GraphLegendBox::place);
    place();
}

// Measures what paint() will draw, so the two must use the same numbers. With a font height of 16
// and markers of 10 and 30, the title takes 24 and the rows 20 and 34, which with 4 at the bottom
// makes 82.
QSizeF GraphLegendBox::content_size_() const {
    const QFont font = chart_ ? chart_->font() : QFont();
    const QFontMetricsF fm(font);
    QFont bold = font;
    bold.setBold(true);
    double w = QFontMetricsF(bold).horizontalAdvance(title) + 16;
    double h = fm.height() + 8;
    for (const GraphLegendEntry& e : entries) {
        const double row = std::max(fm.height(), e.size) + 4;
        // Left margin, marker column, gap, label and right margin. A marker of 20 and a label 50
        // wide need 12 + 20 + 6 + 50 + 8 = 96.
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
    // Starts in the upper right corner, which is also where "best" ends up; the tests below move
    // the box only where the name asks for it. In an area of 400 by 300 at the origin, a box of
    // 100 by 60 at "lower right" goes to x 292 and y 232.
    double x = area.right() - size.width() - m;
    double y = area.top() + m;
    // "center left" holds both words, so left is tested first; its "center" refers to the height
    // and is handled below.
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
    // The half-pixel inset keeps the one-pixel outline inside the bounding rectangle.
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
        // The same row height as in content_size_; a change to one alone would let rows run out of
        // the box.
        const double row = std::max(fm.height(), e.size) + 4;
        // Small markers are drawn at least 4 across to stay visible, yet they are centred in a
        // column at least 10 wide. A size of 4 puts the centre at x 17 and the label at 28; a size
        // of 20 puts them at 22 and 38.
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

// ---------------------------------------------------------------- figure, canvas, toolbar

GraphFigure::GraphFigure(double width_in_, double height_in_, QObject* parent)
    : QObject(parent), width_in(width_in_), height_in(height_in_),
      owned_chart_(std::make_unique<QChart>()) {
    // A plain pointer beside the owning one, so the figure can still reach the chart after the
    // canvas has taken it over.
    chart_ = owned_chart_.get();
    chart_->setTheme(GraphStyle::dark_background() ? QChart::ChartThemeDark
                                                   : QChart::ChartThemeLight);
    chart_->setAnimationOptions(QChart::NoAnimation);
    // Qt shows its own legend by default; here it starts hidden.
    chart_->legend()->setVisible(false);
    chart_->setMargins(QMargins(6, 6, 6, 6));
}

GraphFigure::~GraphFigure() {
    // Runs before the members are destroyed, so the axes go while the figure's other members still
    // exist.
    axes_.reset();
}

// A figure has a single plot area: a second call returns the same axes. The figure owns them, so
// callers must not delete the pointer.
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
    // QChartView becomes the owner of the chart it is given, so the figure has to let go of it
    // first or it would be deleted twice.
    setChart(figure->release_chart());
    setRenderHint(QPainter::Antialiasing);
    // Stays hidden until GraphDrawer::draw has drawn its layers and shows it.
    setVisible(false);
}

QSize GraphCanvas::sizeHint() const {
    return figure_ ? figure_->pixel_size() : QChartView::sizeHint();
}

// Only schedules a repaint, which Qt does later from the event loop; the counter goes up once per
// call.
void GraphCanvas::draw() {
    ++draw_count_;
    if (chart())
        chart()->update();
    viewport()->update();
}

void GraphCanvas::set_mode(Mode mode) {
    mode_ = mode;
    // The rubber band is on in zoom mode alone, otherwise a drag meant for panning would also
    // select a rectangle.
    setRubberBand(mode == Mode::Zoom ? QChartView::RectangleRubberBand : QChartView::NoRubberBand);
    setCursor(mode == Mode::Pan ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

// In pan mode a left press starts a drag and is kept from QChartView; other presses keep their
// usual effect.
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
        // The start point moves along with each event, so every step scrolls by the latest
        // movement only and not by the whole drag again.
        pan_from_ = event->position();
        // The signs differ because scroll moves the visible window and counts y upwards, while the
        // mouse counts y downwards. Dragging 10 right and 5 down calls scroll(-10, 5), and the
        // chart follows the pointer.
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

// The toolbar can have a different parent from the canvas, as in ChartTab, so each handler checks
// canvas_ before using it.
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
    // Pan and Zoom exclude each other, but both may be off. Switching Pan on while Zoom is checked
    // unchecks Zoom, whose handler runs at once, finds Pan checked and sets Pan; this handler then
    // sets Pan again. Switching off the active one leaves mode None.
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

// Saves the canvas as it looks now, with its current zoom and size. The picture format follows
// from the file suffix, and false is returned when there is no canvas or the file cannot be
// written.
bool GraphNavToolbar::save_picture(const QString& path) {
    return canvas_ && canvas_->grab().save(path);
}

void GraphNavToolbar::on_save_() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save picture"), QString(),
        QStringLiteral("PNG image (*.png);;JPEG image (*.jpg *.jpeg)"));
    // An empty path means the user cancelled, which is not an error.
    if (path.isEmpty())
        return;
    if (!save_picture(path))
        AlertBox(this).error(QStringLiteral("Could not save the picture to ") + path,
                             {.user_error = true});
}

} // namespace quorvan
