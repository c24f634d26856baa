// SPDX-License-Identifier: GPL-3.0-or-later
// Paints and scrolls a table over a 1M-row sample of 2,000 columns with the grid model and with a
// bare table model over the same snapshot, and prints the time ratio (goal: at most 1.2). It
// also reads one cell and all header labels at 6 and at 2,000 columns, which must cost the
// same per cell. The 2,000 columns repeat six column buffers, so the frame fits in memory.
#include "feedback/icon_store.h"
#include "grid_sample.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "worksheet/grid_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <cstdio>
#include <utility>

using namespace quorvancore;

namespace {

constexpr qint64 kRows = 1'000'000;
constexpr int kWide = 2000;

QList<ColumnPtr> sample_columns() {
    return grid_bench::sample_columns(kRows);
}

DataFramePtr frame_of(const QList<ColumnPtr>& base, int width) {
    QList<ColumnPtr> cols;
    for (int i = 0; i < width; ++i)
        cols << base[i % base.size()];
    return std::make_shared<DataFrame>(cols);
}

std::shared_ptr<Worksheet> worksheet_of(const DataFramePtr& df) {
    auto ws = std::make_shared<Worksheet>();
    ws->set_df(df);
    QList<ColViewStat> views;
    for (int i = 0; i < df->column_count(); ++i)
        views.append({.col_name = df->column(i), .view_index = i});
    ws->set_col_view_stat_list(views);
    return ws;
}

// Nanoseconds per cell read at the last column, and per full pass over the header labels.
std::pair<double, double> cell_and_header_ns(QAbstractItemModel* model) {
    const int last = model->columnCount() - 1;
    QElapsedTimer t;
    t.start();
    constexpr int kReads = 200000;
    for (int i = 0; i < kReads; ++i)
        model->data(model->index(i % 5000, last - (i % 6)), Qt::DisplayRole);
    const double cell = static_cast<double>(t.nsecsElapsed()) / kReads;
    t.restart();
    for (int pass = 0; pass < 5; ++pass)
        for (int c = 0; c <= last; ++c)
            model->headerData(c, Qt::Horizontal, Qt::DisplayRole);
    return {cell, static_cast<double>(t.nsecsElapsed()) / 5};
}

double paint_and_scroll_ms(QAbstractItemModel* model) {
    QTableView view;
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(24);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.setModel(model);
    view.resize(1200, 800);
    view.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    QScrollBar* across = view.horizontalScrollBar();
    QElapsedTimer timer;
    timer.start();
    for (int pass = 0; pass < 1; ++pass)
        for (int step = 0; step < 300; ++step) {
            bar->setValue(static_cast<int>((bar->maximum() / 300.0) * step));
            across->setValue(static_cast<int>((across->maximum() / 300.0) * step));
            view.viewport()->repaint();
            view.verticalHeader()->viewport()->repaint();
            view.horizontalHeader()->viewport()->repaint();
        }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvan::icons_glbl().reset_icons();
    const QList<ColumnPtr> base = sample_columns();
    const DataFramePtr narrow = frame_of(base, static_cast<int>(base.size()));
    const DataFramePtr df = frame_of(base, kWide);
    grid_bench::BareModel bare(df);
    quorvan::QVNTM grid(worksheet_of(df));
    quorvan::QVNTM grid_narrow(worksheet_of(narrow));
    const auto [cell6, header6] = cell_and_header_ns(&grid_narrow);
    const auto [cell_wide, header_wide] = cell_and_header_ns(&grid);
    std::printf("grid model, one cell: %.0f ns at %d columns, %.0f ns at %d columns\n", cell6,
                narrow->column_count(), cell_wide, kWide);
    std::printf("grid model, all header labels: %.3f ms at %d columns, %.3f ms at %d columns\n",
                header6 / 1e6, narrow->column_count(), header_wide / 1e6, kWide);
    paint_and_scroll_ms(&bare); // warm-up: fonts, glyph caches
    double bare_ms = 0, grid_ms = 0;
    for (int round = 0; round < 2; ++round) {
        bare_ms += paint_and_scroll_ms(&bare);
        grid_ms += paint_and_scroll_ms(&grid);
    }
    std::printf(
        "%d columns x %lld rows, paint and scroll: bare model %.1f ms, grid model %.1f ms\n", kWide,
        static_cast<long long>(kRows), bare_ms, grid_ms);
    std::printf("ratio %.3f (goal <= 1.2)\n", grid_ms / bare_ms);
    return grid_ms / bare_ms <= 1.2 ? 0 : 1;
}
