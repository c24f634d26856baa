// SPDX-License-Identifier: GPL-3.0-or-later
// Scrolls and selects columns over a 1M-row sample in a worksheet page's grid (with its column
// selection, highlight and statistics) and in a bare table view over a light model of the same
// sample, and prints the time ratio of each (goal: at most 1.2). Both views have the same size,
// font, row height and column widths, so they paint the same cells. Header clicks go through the
// mouse, so the page's whole selection road runs; the page's statistics jobs run in the
// background as they do for the user. The page's grid set-up is reached through the tests'
// worksheet page probe.
// Each ratio is the median of five rounds' own ratios, the bare view first in every other round:
// single passes on a shared machine vary by up to twice.
#include "grid_sample.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "support/worksheet_page_probe.h"
#include "worksheet/worksheet_page.h"

#include "common/bench_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvancore;

namespace {

constexpr qint64 kRows = 1'000'000;
constexpr int kScrollSteps = 300;
constexpr int kClicks = 120;
constexpr int kRounds = 5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

DataFramePtr sample() {
    return std::make_shared<DataFrame>(grid_bench::sample_columns(kRows));
}

void repaint(QTableView& view) {
    view.viewport()->repaint();
    view.verticalHeader()->viewport()->repaint();
    view.horizontalHeader()->viewport()->repaint();
}

double scroll_ms(QTableView& view) {
    QScrollBar* bar = view.verticalScrollBar();
    QElapsedTimer timer;
    timer.start();
    for (int step = 0; step < kScrollSteps; ++step) {
        bar->setValue(static_cast<int>((bar->maximum() / double(kScrollSteps)) * step));
        repaint(view);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Where a view's clicks spent their time: the click itself (the page's selection road and
// what it shows beside the grid) and the repaints after it (cells, then both headers).
struct ClickParts {
    double click = 0, cells = 0, headers = 0;
};

// Clicks header sections in turn, every fourth with Control held, and repaints after each.
double select_ms(QTableView& view, ClickParts& parts) {
    QHeaderView* header = view.horizontalHeader();
    const int columns = view.model()->columnCount();
    QElapsedTimer timer, part;
    timer.start();
    const auto lap = [&part](double& into) {
        into += static_cast<double>(part.nsecsElapsed()) / 1e6;
        part.start();
    };
    for (int click = 0; click < kClicks; ++click) {
        const int section = click % columns;
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        part.start();
        QTest::mouseClick(header->viewport(), Qt::LeftButton,
                          click % 4 == 3 ? Qt::ControlModifier : Qt::NoModifier, at);
        lap(parts.click);
        view.viewport()->repaint();
        lap(parts.cells);
        view.verticalHeader()->viewport()->repaint();
        view.horizontalHeader()->viewport()->repaint();
        lap(parts.headers);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void prepare(QTableView& view) {
    view.verticalScrollBar()->setValue(kRows / 2);
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    // The window reads and writes its settings under HOME: keep the user's own untouched.
    QTemporaryDir home;
    qvn_bench::use_offscreen_home(home);
    QApplication app(argc, argv);
    qvn_bench::BenchWindow window(app);

    // A page loads a small file, then takes the big sample as its desktop frame.
    const QString csv = home.path() + QStringLiteral("/seed.csv");
    QFile f(csv);
    if (!f.open(QIODevice::WriteOnly))
        return 2;
    f.write("id,price,ratio,count,flag,region\n1,1.5,0.1,3,True,north\n");
    f.close();
    quorvan::WorksheetPage* page = window.open_page(
        {.conn_conf = std::make_shared<LocalFileConnConf>(csv), .tab_name = QStringLiteral("big")},
        120000);
    if (!page)
        return 2;
    const DataFramePtr df = sample();
    page->wsm->ws()->set_df(df);
    QList<quorvancore::ColViewStat> views;
    for (int i = 0; i < df->column_count(); ++i)
        views.append({.col_name = df->column(i), .view_index = i});
    page->wsm->ws()->set_col_view_stat_list(views);
    quorvan::WorksheetPageProbe::_update_grid_model(*page);
    quorvan::WorksheetPageProbe::restore_column_widths(*page);
    QTableView& grid = *page->table_view;
    prepare(grid);

    grid_bench::BareModel bare_model(df);
    QTableView bare;
    bare.setModel(&bare_model);
    // Both views paint the same area with the same font, rows and columns, and scroll and select
    // alike, so the ratio is the cost of the page's own work: its model, selection road,
    // highlight and statistics.
    bare.setFont(grid.font());
    bare.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    bare.verticalHeader()->setDefaultSectionSize(grid.verticalHeader()->defaultSectionSize());
    bare.horizontalHeader()->setMinimumSectionSize(grid.horizontalHeader()->minimumSectionSize());
    for (int c = 0; c < df->column_count(); ++c)
        bare.setColumnWidth(c, grid.columnWidth(c));
    bare.resize(grid.size());
    bare.setVerticalScrollMode(grid.verticalScrollMode());
    bare.setHorizontalScrollMode(grid.horizontalScrollMode());
    bare.setSelectionMode(grid.selectionMode());
    bare.setSelectionBehavior(grid.selectionBehavior());
    bare.show();
    prepare(bare);

    scroll_ms(bare); // warm-up: fonts, glyph caches
    scroll_ms(grid);
    // The page's scrolls repaint the highlight of a selected column.
    QTest::mouseClick(grid.horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(grid.horizontalHeader()->sectionViewportPosition(1) + 5, 5));
    double bare_scroll = 0, grid_scroll = 0, bare_select = 0, grid_select = 0;
    ClickParts bare_parts, grid_parts;
    // The page's grid changes size as its mini histogram comes and goes: the bare view follows
    // before each pass, so both always paint the same area.
    const auto same_size = [&] {
        QCoreApplication::processEvents();
        bare.resize(grid.size());
        QCoreApplication::processEvents();
    };
    // Each round's ratio comes from passes run one after the other, the view that goes first
    // changing each round; the median of the rounds leaves out a round that other work on the
    // machine slowed on one side only.
    std::vector<double> scroll_ratios, select_ratios;
    for (int round = 0; round < kRounds; ++round) {
        const bool bare_first = round % 2 == 0;
        const auto pair = [&](auto pass, double& bare_sum, double& grid_sum,
                              std::vector<double>& ratios) {
            same_size();
            double bare_ms = 0, grid_ms = 0;
            if (bare_first)
                bare_ms = pass(bare, bare_parts);
            grid_ms = pass(grid, grid_parts);
            if (!bare_first)
                bare_ms = pass(bare, bare_parts);
            bare_sum += bare_ms;
            grid_sum += grid_ms;
            ratios.push_back(grid_ms / bare_ms);
        };
        pair([](QTableView& v, ClickParts&) { return scroll_ms(v); }, bare_scroll, grid_scroll,
             scroll_ratios);
        pair([](QTableView& v, ClickParts& parts) { return select_ms(v, parts); }, bare_select,
             grid_select, select_ratios);
    }
    const double scroll_ratio = median(scroll_ratios), select_ratio = median(select_ratios);
    std::printf("views of %dx%d and %dx%d pixels, rows of %d and %d pixels\n", grid.width(),
                grid.height(), bare.width(), bare.height(),
                grid.verticalHeader()->defaultSectionSize(),
                bare.verticalHeader()->defaultSectionSize());
    std::printf("%lld rows x %d columns, %d passes of %d scroll steps: bare view %.1f ms, page "
                "grid %.1f ms\n",
                static_cast<long long>(kRows), df->column_count(), kRounds, kScrollSteps,
                bare_scroll, grid_scroll);
    std::printf("scroll ratio %.3f (goal <= 1.2; median of %d rounds, whole sums %.3f)\n",
                scroll_ratio, kRounds, grid_scroll / bare_scroll);
    std::printf("%d passes of %d header clicks: bare view %.1f ms, page grid %.1f ms\n", kRounds,
                kClicks, bare_select, grid_select);
    // A repaint paints whatever else of the window the click changed too (the page's
    // statistics beside the grid), so the cells' share is not the grid's alone.
    for (const auto& [name, p] :
         {std::pair{"bare view", bare_parts}, std::pair{"page grid", grid_parts}})
        std::printf("  %s: clicks %.1f ms, cell repaints %.1f ms, header repaints %.1f ms\n", name,
                    p.click, p.cells, p.headers);
    std::printf("select ratio %.3f (goal <= 1.2; median of %d rounds, whole sums %.3f)\n",
                select_ratio, kRounds, grid_select / bare_select);
    const bool met = scroll_ratio <= 1.2 && select_ratio <= 1.2;
    // Statistics jobs still reading the sample end before the page goes.
    if (!QTest::qWaitFor([&] { return page->ready(); }, 60000))
        std::fprintf(stderr, "the page stayed busy\n");
    QTest::qWait(500);
    return met ? 0 : 1;
}
