// SPDX-License-Identifier: GPL-3.0-or-later
// The charts' plotting facility over Qt Charts: a figure, the canvas that shows it, its one plot
// area with the drawing operations, a navigation toolbar and process-wide style settings. Each
// drawing operation takes a fixed table of named parameters and refuses any other name, so what
// a user types reaches the charts only as known, checked values. It reads the frame snapshot on
// the GUI thread and never calls the data engine.
#pragma once

#include <QChartView>
#include <QColor>
#include <QGraphicsObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolBar>
#include <QVariant>

#include <limits>
#include <memory>
#include <vector>

class QAbstractAxis;
class QAbstractSeries;
class QChart;
class QXYSeries;

namespace quorvancore {
class DataFrame;
}

namespace quorvan {

// Named drawing parameters: bool, qint64, double or QString values.
using GraphParams = QMap<QString, QVariant>;

// Process-wide settings every figure made afterwards follows.
class GraphStyle {
public:
    // The built-in dark-background style; nothing switches it back.
    static void use_dark_background();
    static bool dark_background();
    // How many points one piece of a long line holds when it is rasterised.
    static void set_path_chunk_size(int points);
    static int path_chunk_size();
};

// The parameter a drawing operation accepts: its name and the kind of value it takes.
struct GraphParamSpec {
    enum Type { Number, Fraction, PositiveNumber, Count, Bool, Text, Colour, LineStyle, Marker };
    QString name;
    Type type = Number;
    QString meaning;
};

// The drawing operations of a plot area, by the name their parameter table is known under.
enum class GraphOp { Line, Histogram, BoxPlot, Bars, HorizontalBars, Scatter };
QString graph_op_name(GraphOp op);
// The operation's whole table of parameters, in the order a refusal lists them.
const QList<GraphParamSpec>& graph_param_table(GraphOp op);

// One entry of a legend: a marker (a filled circle of `size` pixels, or a colour swatch) and
// its text.
struct GraphLegendEntry {
    QColor color;
    double size = 10.0;
    QString label;
};

// A legend box drawn over the plot area at a named place ("upper right", "lower left", ...),
// with a title above its entries. The plot area keeps it until it is cleared.
class GraphLegendBox : public QGraphicsObject {
    Q_OBJECT
public:
    GraphLegendBox(QChart* chart, QList<GraphLegendEntry> entries, const QString& loc,
                   const QString& title);
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    // Follows the plot area when the chart is laid out again.
    void place();

    const QList<GraphLegendEntry> entries;
    const QString loc;
    const QString title;

private:
    QSizeF content_size_() const;
    QPointer<QChart> chart_;
};

// What a scatter operation drew, for its legends.
struct GraphScatter {
    QXYSeries* series = nullptr;
    // The marker size of each drawn point's value of the size column, and the values.
    std::vector<double> size_values;
    double size_min = 0, size_max = 0;
    // The colour column: numbers along the colour ramp, or texts by category.
    std::vector<double> color_values;
    double color_min = 0, color_max = 0;
    QStringList color_categories;
    double alpha = 1.0;
    // The layer's own colour, which the size legend's markers take.
    QColor color = {};
};

class GraphFigure;

// The one plot area of a figure: two shared axes that every series is drawn against, a title,
// axis labels, the standard legend and any extra legend boxes.
class GraphAxes : public QObject {
    Q_OBJECT
public:
    explicit GraphAxes(GraphFigure* figure);
    ~GraphAxes() override;

    // Drawing operations. Column names are looked up in `data`; a missing one, data that cannot
    // be drawn, an unknown parameter or a bad value throws ValueError or KeyError naming it.
    // "data" (and "s", "c" for the scatter) come as arguments, so a parameter of that name is
    // refused as given twice.
    void plot(const QString& x, const QString& y, const quorvancore::DataFrame& data,
              const GraphParams& params);
    void hist(const QString& x, const quorvancore::DataFrame& data, const GraphParams& params);
    void boxplot(const QString& x, const quorvancore::DataFrame& data, const GraphParams& params);
    void bar(const QString& x, const QString& height, const quorvancore::DataFrame& data,
             const GraphParams& params);
    void barh(const QString& y, const QString& width, const quorvancore::DataFrame& data,
              const GraphParams& params);
    GraphScatter scatter(const QString& x, const QString& y, const quorvancore::DataFrame& data,
                         const std::optional<QString>& s, const std::optional<QString>& c,
                         const GraphParams& params);

    // Legend entries of a scatter by marker size (markers at `alpha`) and by colour.
    static QList<GraphLegendEntry> size_legend_elements(const GraphScatter& scatter,
                                                        double alpha = 0.6);
    static QList<GraphLegendEntry> color_legend_elements(const GraphScatter& scatter);
    // A legend box from entries at `loc` (ValueError for an unknown place), and keeping it as
    // an extra element of the plot area.
    GraphLegendBox* make_legend(const QList<GraphLegendEntry>& entries, const QString& loc,
                                const QString& title);
    void add_artist(GraphLegendBox* legend);
    // The standard legend: every labelled series.
    void legend();

    void set_title(const QString& title);
    QString title() const;
    void set_xlabel(const QString& label);
    void set_ylabel(const QString& label);
    QString xlabel() const;
    QString ylabel() const;
    // Removes every series, axis, legend and the title.
    void clear();
    // Back to the ranges the drawing gave the axes.
    void reset_view();

    QChart* chart() const;
    QAbstractAxis* x_axis() const;
    QAbstractAxis* y_axis() const;
    // Extra legend boxes in the order they were added.
    QList<GraphLegendBox*> extra_legends() const;
    // The series of each drawn layer in drawing order (low stacking order first), and the
    // stacking order each was given.
    struct Artist {
        QList<QAbstractSeries*> series = {};
        double zorder = 0;
        QString label = {};
        QColor color = {};
        bool in_legend = true;
    };
    const QList<Artist>& artists() const { return artists_; }

private:
    struct Axis;
    enum class AxisKind { None, Number, Date, Category };

    std::vector<double> positions_(const quorvancore::DataFrame& data, const QString& column,
                                   Axis& axis);
    static std::vector<double> numbers_(const quorvancore::DataFrame& data, const QString& column);
    void set_kind_(Axis& axis, AxisKind kind, const QString& column);
    void widen_(Axis& axis, double lo, double hi);
    void add_artist_(Artist artist);
    void attach_(QAbstractSeries* series);
    void apply_ranges_();
    QColor next_color_(const GraphParams& params, GraphOp op);
    void draw_box_(const std::vector<double>& values, bool vertical, double whis, double width,
                   const QColor& color, double zorder, const QString& label);

    GraphFigure* figure_;
    std::unique_ptr<Axis> x_;
    std::unique_ptr<Axis> y_;
    QList<Artist> artists_;
    QList<QPointer<GraphLegendBox>> legends_;
    int color_cycle_ = 0;
};

// A figure of a size in inches (100 pixels each) holding one chart.
class GraphFigure : public QObject {
    Q_OBJECT
public:
    GraphFigure(double width_in, double height_in, QObject* parent = nullptr);
    ~GraphFigure() override;
    // The figure's one plot area, made on the first call.
    GraphAxes* add_subplot();
    GraphAxes* axes() const { return axes_.get(); }
    QChart* chart() const { return chart_; }
    // Hands the chart to the canvas that shows it, which owns it from then on; null once taken.
    QChart* release_chart() { return owned_chart_.release(); }
    QSize pixel_size() const;
    const double width_in;
    const double height_in;

private:
    QPointer<QChart> chart_;
    std::unique_ptr<QChart> owned_chart_; // until a canvas takes it
    std::unique_ptr<GraphAxes> axes_;
};

// The Qt widget that shows a figure; hidden until the figure is first drawn.
class GraphCanvas : public QChartView {
    Q_OBJECT
public:
    enum class Mode { None, Pan, Zoom };
    explicit GraphCanvas(GraphFigure* figure, QWidget* parent = nullptr);
    // Renders the figure again.
    void draw();
    int draw_count() const { return draw_count_; }
    GraphFigure* figure() const { return figure_; }
    void set_mode(Mode mode);
    Mode mode() const { return mode_; }
    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    GraphFigure* figure_;
    int draw_count_ = 0;
    Mode mode_ = Mode::None;
    std::optional<QPointF> pan_from_;
};

// Reset, pan, zoom and save-picture commands for one canvas.
class GraphNavToolbar : public QToolBar {
    Q_OBJECT
public:
    GraphNavToolbar(GraphCanvas* canvas, QWidget* parent);
    QAction* reset_action = nullptr;
    QAction* pan_action = nullptr;
    QAction* zoom_action = nullptr;
    QAction* zoom_in_action = nullptr;
    QAction* zoom_out_action = nullptr;
    QAction* save_action = nullptr;
    // Writes the canvas as a picture; false when it could not be written.
    bool save_picture(const QString& path);

private:
    void on_save_();
    QPointer<GraphCanvas> canvas_;
};

} // namespace quorvan
