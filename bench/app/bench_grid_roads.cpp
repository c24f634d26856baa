// SPDX-License-Identifier: GPL-3.0-or-later
// A sort and a filter after it on the text-heavy sample, the way a user does them in the window,
// from the user's input to the grid's repaint, against pandas doing the same work on the same
// rows. The sort: a click on the column's header selects it, Ctrl+Down (the Sort Ascending
// shortcut) sorts it. The filter: a click on a cell of the sorted rows opens the cell menu, a
// click on its "Filter to keep >" filters on that cell. Each round starts a fresh process of
// ours and a fresh Debian python3, in turns (the one that starts first alternates), each reading
// the CSV whole, then running the sort of the text column, the sort of the number column and
// the filter after a sort of the text column (each from the loaded rows, the ones before undone,
// untimed). Ours times input to the end of the event that repainted the grid after the data
// changed; pandas times sort_values(kind="mergesort") and df[mask] with the cell's value. Each
// shown frame is checked against pandas': the row count and the first rows' ids. Both work on
// the rows the window holds: the file's first ones, as many as its sample takes.
// Goal: each command within pandas plus 15 ms (median). Prints the load (one-minute average)
// before each process, every run, then min and median of each side, their ratio and difference.
// Under Xvfb: xvfb-run -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb bench_grid_roads.
// Figures (under Xvfb, 150 MB, frames equal in every round; the builds before and after the
// changes below run in turns, 5 rounds at a time, 20 rounds each, load 1.8-2.8; medians):
// before, the text sort +6.6 ms over pandas (ratio 1.12), the number sort +6.3 ms (1.31), the
// filter after a sort +18.6 ms (22.2 against 3.6 ms); after, +3.9 ms (1.07), +4.4 ms (1.21) and
// +14.5 ms (17.9 against 3.4 ms), each 5-round run of the filter +13.5 to +15.2 ms. Earlier, at
// load 10: before +19.4 ms (23.1 against 3.7 ms). The changes: the step run's memory trim no
// longer runs on the run's thread before its end is told (0.8-1 ms), and the grid's painter
// elides a text wider than its column itself, where Qt's delegate shaped it whole several times
// (the text column and the time stamps: 2-7 ms of each grid paint). Where the filter's time goes
// now, from marks in one run: the desktop step run (the engine's filter, the snapshot of the
// kept rows) 9-13 ms, the page's end handling 1.5 ms, then the window's repaint and flush
// 5.5-6 ms, most of it the layouts of the grid's new texts; the focus coming back from the cell
// menu repaints the grid while the run goes on.
// Later, 5 rounds at load 10-12: the filter +15.7 ms (18.8 against 3.2 ms). Marks inside the
// filter's step run (8.4-11 ms, several processes): the engine's step 3.8-6.8 ms (the mask
// 0.03 ms, the take of the kept rows 2.3-4.4 ms, the memory check 0.5 ms), the result described
// through the sorted frame's snapshot 1.4-4 ms, the copies of the six text columns' kept rows
// 2.2-3.3 ms, the commit beside them (the sorted frame let go: a count on each of its texts)
// 1.8-2.7 ms of it. The numbers are borrowed, no column is read twice, and no pass over the
// whole frame serves the shown rows alone. Tried and not kept: letting the sorted frame go after
// the run has its result cut the copies to 1.6-2 ms, yet over 40 rounds each, the builds in turns
// (load 0.7-3.3), the filter stayed at 17.8 against 3.3 ms (+14.5 ms) and the text sort went from
// 58.5 to 60.1 ms.
//
//   bench_grid_roads [rounds] [rows]   (default 5 rounds, 660000 rows: about 150 MB)
#include "common/bench_grid_road.h"
#include "common/bench_timing.h"
#include "common/bench_window.h"
#include "sdk/core/core_def.h"
#include "sdk/core/malloc_arenas.h"
#include "sdk/sources/conn_conf.h"
#include "support/worksheet_page_probe.h"
#include "worksheet/grid_model.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QProcess>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using quorvan::WorksheetPage;
using qvn_bench::load_now;
using qvn_bench::median;
using qvn_bench::minimum;
using qvn_bench::PaintWatchApp;
using qvn_bench::steady_ns;

constexpr int SHOWN_IDS = 30;
const char* TEXT_COL = "sentence";
const char* NUMBER_COL = "price";
const char* CELL_COL = "qty";

const char* MAKE_CSV = R"(import sys
sys.path[:0] = sys.argv[3].split(":")
import numpy as np
import bench_scaling
n = int(sys.argv[2])
bench_scaling.text_chunk(np.random.default_rng(7), 0, n).to_csv(sys.argv[1], index=False)
)";

// One line per case: "<case> <ms> <rows> <id>,<id>,...".
const char* PANDAS = R"(import sys, time
import pandas as pd
text, number, cell, shown = sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
# The window holds the file's first rows, as many as its sample takes.
df0 = pd.read_csv(sys.argv[1]).head(int(sys.argv[6]))
def report(name, ms, out):
    ids = ",".join(str(v) for v in out["id"].head(shown))
    print(name, "%.3f" % ms, len(out), ids, flush=True)
def sort(col):
    return df0.sort_values(by=[col], ascending=[True], kind="mergesort", na_position="last")
for name, col in (("sort-text", text), ("sort-number", number)):
    t = time.perf_counter()
    out = sort(col)
    report(name, (time.perf_counter() - t) * 1e3, out)
df = sort(text)
value = df[cell].iloc[0]
t = time.perf_counter()
out = df[df[cell] > value]
report("sort-filter", (time.perf_counter() - t) * 1e3, out)
)";

struct Shown {
    double ms = -1;
    QByteArray frame;
};

// The grid's rows as pandas prints them: the count and the first ids.
QByteArray shown_frame(WorksheetPage& page) {
    quorvan::QVNTM& model = *page.grid_model;
    const int id_col = model.get_column_index(QStringLiteral("id"));
    QStringList ids;
    for (int r = 0; r < std::min(model.rowCount(), SHOWN_IDS); ++r)
        ids << model.index(r, id_col).data().toString();
    return QByteArray::number(model.rowCount()) + ' ' + ids.join(QLatin1Char(',')).toUtf8();
}

class Roads : public qvn_bench::GridRoad {
public:
    using GridRoad::GridRoad;

    qint64 sort_key() {
        page_.table_view->setFocus();
        const qint64 start = steady_ns();
        QTest::keyClick(page_.table_view, Qt::Key_Down, Qt::ControlModifier);
        return start;
    }

    // Clicks the cell of `name` in the first row until the cell menu opens (a click first takes
    // a column selection away); the menu, null when it did not open.
    QMenu* open_cell_menu(const QString& name) {
        const int col = page_.grid_model->get_column_index(name);
        if (col < 0)
            return nullptr;
        page_.table_view->scrollTo(page_.grid_model->index(0, col));
        const QRect cell = page_.table_view->visualRect(page_.grid_model->index(0, col));
        for (int i = 0; i < 2 && !QApplication::activePopupWidget(); ++i) {
            QTest::mouseClick(page_.table_view->viewport(), Qt::LeftButton, {}, cell.center());
            (void)QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; },
                                  2000);
        }
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    bool undo() {
        return run([&] { quorvan::WorksheetPageProbe::on_undo(page_); });
    }
};

QAction* menu_action(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

int fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return 2;
}

// Ours, in this process: one line per case as pandas prints them.
int run_ours(int argc, char** argv, const QString& csv) {
    quorvancore::share_malloc_arenas();
    quorvancore::keep_buffers_for_reuse();
    QTemporaryDir home;
    qvn_bench::use_offscreen_home(home);
    PaintWatchApp app(argc, argv);
    qvn_bench::BenchWindow bench(app);
    if (!QTest::qWaitForWindowExposed(&bench.win()))
        return fail("the window was not shown");
    // A shortcut of the window's menus reaches only the active window.
    bench.win().activateWindow();
    if (!QTest::qWaitForWindowActive(&bench.win()))
        return fail("the window did not become active");
    WorksheetPage* page =
        bench.open_page({.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(csv),
                         .tab_name = QStringLiteral("text")},
                        600000);
    if (!page)
        return 2;
    Roads roads(app, *page);
    std::map<QString, Shown> got;
    for (const auto& [name, col] :
         {std::pair{"sort-text", TEXT_COL}, {"sort-number", NUMBER_COL}}) {
        if (!roads.click_header(QString::fromLatin1(col)))
            return fail("could not select the column");
        got[QString::fromLatin1(name)] = {roads.time([&] { return roads.sort_key(); }),
                                          shown_frame(*page)};
        if (!roads.undo())
            return fail("the undo did not end");
    }
    if (!roads.click_header(QString::fromLatin1(TEXT_COL)) || !roads.run([&] { roads.sort_key(); }))
        return fail("the sort before the filter did not end");
    QMenu* menu = roads.open_cell_menu(QString::fromLatin1(CELL_COL));
    QAction* keep = menu ? menu_action(*menu, QStringLiteral("Filter to keep >")) : nullptr;
    if (!keep)
        return fail("the cell menu did not open");
    const QPoint at = menu->actionGeometry(keep).center();
    got[QStringLiteral("sort-filter")] = {roads.time([&] {
                                              const qint64 start = steady_ns();
                                              QTest::mouseClick(menu, Qt::LeftButton, {}, at);
                                              return start;
                                          }),
                                          shown_frame(*page)};
    for (const auto& [name, shown] : got) {
        if (shown.ms < 0)
            return fail("a run did not end");
        std::printf("%s %.3f %s\n", qPrintable(name), shown.ms, shown.frame.constData());
    }
    std::fflush(stdout);
    return 0;
}

struct Figures {
    std::map<QString, double> ms;
    std::map<QString, QByteArray> frame;
};

// One process's lines; empty when it failed.
Figures run_process(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    Figures f;
    if (!p.waitForFinished(900000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return f;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> w = line.trimmed().split(' ');
        if (w.size() < 3)
            continue;
        const QString name = QString::fromLatin1(w[0]);
        f.ms[name] = w[1].toDouble();
        f.frame[name] = w[2] + ' ' + (w.size() > 3 ? w[3] : QByteArray());
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && QByteArray(argv[1]) == "--ours")
        return run_ours(argc, argv, QString::fromLocal8Bit(argv[2]));
    const int rounds = std::max(3, argc > 1 ? QByteArray(argv[1]).toInt() : 5);
    const int rows = argc > 2 ? QByteArray(argv[2]).toInt() : 660000;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("text-heavy.csv"));
    const QString paths = QStringLiteral(QVN_BENCH_ENGINE_DIR ":") +
                          QCoreApplication::applicationDirPath() + QStringLiteral("/python");
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QString::fromUtf8(MAKE_CSV), csv, QString::number(rows), paths});
    if (!writer.waitForFinished(600000) || writer.exitCode() != 0)
        return fail("could not write the sample");
    std::printf(
        "text-heavy: %d rows, %.0f MB (the window holds the first %lld), %d rounds on %s\n", rows,
        QFileInfo(csv).size() / 1e6,
        static_cast<long long>(quorvancore::CoreDef::SAMPLING_SIZE_DEFAULT_APP), rounds,
        qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8().constData());
    const QStringList cases{QStringLiteral("sort-text"), QStringLiteral("sort-number"),
                            QStringLiteral("sort-filter")};
    std::map<QString, std::vector<double>> ours, bare;
    for (int round = 0; round < rounds; ++round) {
        Figures f_ours, f_bare;
        double load_ours = 0, load_bare = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                load_ours = load_now();
                f_ours = run_process(QCoreApplication::applicationFilePath(),
                                     {QStringLiteral("--ours"), csv});
            } else {
                load_bare = load_now();
                f_bare =
                    run_process(QStringLiteral("/usr/bin/python3"),
                                {QStringLiteral("-c"), QString::fromUtf8(PANDAS), csv,
                                 QString::fromLatin1(TEXT_COL), QString::fromLatin1(NUMBER_COL),
                                 QString::fromLatin1(CELL_COL), QString::number(SHOWN_IDS),
                                 QString::number(quorvancore::CoreDef::SAMPLING_SIZE_DEFAULT_APP)});
            }
        }
        std::printf("round %d (load %.1f ours, %.1f pandas; %s first):", round + 1, load_ours,
                    load_bare, round % 2 == 0 ? "ours" : "pandas");
        for (const QString& name : cases) {
            if (!f_ours.ms.count(name) || !f_bare.ms.count(name))
                return fail("\na process gave no figures");
            if (f_ours.frame[name] != f_bare.frame[name]) {
                std::fprintf(stderr, "\n%s: the grid shows\n  %s\npandas gives\n  %s\n",
                             qPrintable(name), f_ours.frame[name].constData(),
                             f_bare.frame[name].constData());
                return 2;
            }
            ours[name].push_back(f_ours.ms[name]);
            bare[name].push_back(f_bare.ms[name]);
            std::printf("  %s %.1f/%.1f", qPrintable(name), f_ours.ms[name], f_bare.ms[name]);
        }
        std::printf("  (ours/pandas ms; frames equal)\n");
        std::fflush(stdout);
    }
    bool met = true;
    for (const QString& name : cases) {
        const std::vector<double>& a = ours[name];
        const std::vector<double>& b = bare[name];
        const double over = median(a) - median(b);
        met = met && over <= 15;
        std::printf("%-12s ours min %7.1f median %7.1f | pandas min %6.1f median %6.1f | ratio "
                    "min %5.2f median %5.2f | over pandas (median) %6.1f ms\n",
                    qPrintable(name), minimum(a), median(a), minimum(b), median(b),
                    minimum(a) / minimum(b), median(a) / median(b), over);
    }
    std::printf("goal: within pandas plus 15 ms: %s\n", met ? "met" : "not met");
    return met ? 0 : 1;
}
