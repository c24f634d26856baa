// SPDX-License-Identifier: GPL-3.0-or-later
// Draws a 100,000-row line and a 100,000-row scatter through the charts' plotting facility (the
// drawer's layer road: parameters, a sorted copy of the frame for the line, axes, stacking) and
// as bare Qt Charts series over the same values, shows and renders each in a chart view of the
// same size, and prints the time ratio last (facility over bare; goal: at most 1.5).
// Scatter points are pictures on a line series without a line: Qt's scatter series took half a
// minute for 100,000 rows.
#include "charts/graph_drawer.h"
#include "charts/graph_plot.h"
#include "platform/shared.h"
#include "sdk/data/dataframe.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QRandomGenerator>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cstdio>

using namespace quorvancore;

namespace {

// QVN_BENCH_ROWS changes the row count for a quick look.
const qint64 kRows = qEnvironmentVariableIsSet("QVN_BENCH_ROWS")
                         ? qEnvironmentVariableIntValue("QVN_BENCH_ROWS")
                         : 100'000;
constexpr int kRounds = 3;
const QSize kSize(1000, 600);

std::shared_ptr<const DataFrame> sample() {
    QRandomGenerator rng(42);
    std::vector<double> x(kRows);
    std::vector<double> y(kRows);
    for (qint64 i = 0; i < kRows; ++i) {
        x[size_t(i)] = rng.bounded(1000000.0);
        y[size_t(i)] = std::sin(x[size_t(i)] / 5000.0) * 100.0 + rng.bounded(10.0);
    }
    return std::make_shared<DataFrame>(
        QList<ColumnPtr>{Column::make_float(QStringLiteral("x"), std::move(x)),
                         Column::make_float(QStringLiteral("y"), std::move(y))});
}

QVariantList layer(const QString& kind) {
    QVariantList l{QVariant(QVariantList{"type", kind}), QVariant(QVariantList{"x", "x"}),
                   QVariant(QVariantList{"y", "y"})};
    if (kind == QLatin1String("scatter"))
        l << QVariant(QVariantList{"s", ""}) << QVariant(QVariantList{"c", ""});
    return l;
}

double facility_ms(const std::shared_ptr<const DataFrame>& df, const QString& kind) {
    QElapsedTimer timer;
    timer.start();
    quorvan::GraphFigure figure(10, 6);
    quorvan::GraphCanvas canvas(&figure);
    canvas.resize(kSize);
    quorvan::GraphAxes* ax = figure.add_subplot();
    quorvan::GraphDrawer(df, &canvas, ax, true, {QVariant(layer(kind))}).draw(); // shows it
    QCoreApplication::processEvents();
    canvas.grab();
    return double(timer.nsecsElapsed()) / 1e6;
}

double bare_ms(const std::shared_ptr<const DataFrame>& df, const QString& kind) {
    QElapsedTimer timer;
    timer.start();
    const auto& xs = df->col(0).floats;
    const auto& ys = df->col(1).floats;
    QList<QPointF> points;
    points.reserve(kRows);
    for (qint64 i = 0; i < kRows; ++i)
        points.append(QPointF(xs[size_t(i)], ys[size_t(i)]));
    QXYSeries* series = nullptr;
    if (kind == QLatin1String("plot")) {
        std::sort(points.begin(), points.end(),
                  [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
        series = new QLineSeries;
    } else {
        auto* s = new QScatterSeries;
        s->setMarkerSize(8);
        series = s;
    }
    series->replace(points);
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->addSeries(series);
    auto* ax = new QValueAxis;
    auto* ay = new QValueAxis;
    chart->addAxis(ax, Qt::AlignBottom);
    chart->addAxis(ay, Qt::AlignLeft);
    series->attachAxis(ax);
    series->attachAxis(ay);
    ax->setRange(0, 1000000);
    ay->setRange(-110, 110);
    QChartView view(chart);
    view.setRenderHint(QPainter::Antialiasing);
    view.resize(kSize);
    view.show(); // as the drawer shows its canvas
    QCoreApplication::processEvents();
    view.grab();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto df = sample();
    // The chart tab's chunk size.
    quorvan::GraphStyle::set_path_chunk_size(shared::AppDef::GRAPH_RENDER_CHUNK_SIZE);
    double facility_total = 0;
    double bare_total = 0;
    for (const QString& kind : {QStringLiteral("plot"), QStringLiteral("scatter")}) {
        double best_facility = 1e300;
        double best_bare = 1e300;
        for (int round = 0; round < kRounds; ++round) {
            best_facility = std::min(best_facility, facility_ms(df, kind));
            best_bare = std::min(best_bare, bare_ms(df, kind));
        }
        std::printf("%-8s facility %8.1f ms  bare Qt Charts %8.1f ms\n", qPrintable(kind),
                    best_facility, best_bare);
        facility_total += best_facility;
        bare_total += best_bare;
    }
    std::printf("ratio facility/bare: %.2f\n", facility_total / bare_total);
    return 0;
}
