// SPDX-License-Identifier: GPL-3.0-or-later
// A step on a 100,000-row sample in the real window, from the user's command to the grid's
// repaint, against bare pandas doing the same work on the same rows in a fresh Debian python3.
// The window is offscreen unless QT_QPA_PLATFORM names another platform: on screen, run it
// under a virtual X server (xvfb-run -s "-screen 0 1600x1000x24" with QT_QPA_PLATFORM=xcb). Two
// samples, each a CSV read whole by both: "mixed", of text, numbers, dates and a category (no
// category dtype: the CSV reads it as text), and "text-heavy", rows of the text-heavy table
// bench/engine/bench_scaling.py writes (its sentence column as "name"). Commands: Sort Ascending
// / Sort Descending on a selected number column and on a text column, the filter dialog's OK
// (its expression typed in) on the loaded rows and right after a sort of the text column; each
// run starts from the loaded rows (the ones before are undone, untimed, as is the sort before
// the filter). The time runs from the command to the end of the event that repainted the grid
// after the run's end was handled (the window's repaint and flush), the events run by an event
// loop as the application's own (QTest's waits sleep 10 ms between passes). pandas times
// sort_values(kind="mergesort") and df[mask] of the rows it read (of its sorted rows after a
// sort), as often.
// Goal: each command at most the bare step plus 30 ms. Prints every run and the machine's load
// (one-minute average) before each, then min and median of each side, their ratio and the
// difference.
// Figures (on screen under Xvfb, 5 runs, load 3-6): a filter right after a sort was 36-40 ms
// over pandas' mask on the mixed sample and 68-91 ms on the text-heavy one while the step began
// by measuring the sorted frame for the memory check (the plain filter 9-12 ms); measured once
// the sort's run has its result, 13-14 ms and 18-24 ms, the other commands as before.
//
//   bench_step_to_grid [runs] [rows]   (default 5 runs, 100000 rows)
#include "common/bench_grid_road.h"
#include "common/bench_timing.h"
#include "common/bench_window.h"
#include "dialogs/dialogs_filter.h"
#include "dialogs/ui_form_filterdialog.h"
#include "sdk/core/malloc_arenas.h"
#include "sdk/sources/conn_conf.h"
#include "support/dialogs_probe.h"
#include "support/modal_closer.h"
#include "support/worksheet_page_probe.h"
#include "worksheet/grid_model.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace {

using quorvan::WorksheetPage;
using qvn_bench::load_now;
using qvn_bench::median;
using qvn_bench::minimum;
using qvn_bench::PaintWatchApp;
using qvn_bench::steady_ns;
using Probe = quorvan::WorksheetPageProbe;

const char* MAKE_CSV = R"(import sys
import numpy as np, pandas as pd
n = int(sys.argv[2])
rng = np.random.RandomState(7)
ids = np.arange(n, dtype="int64")
names = ("customer " + pd.Series(rng.permutation(n)).astype(str)).to_numpy(dtype=object)
names[::7] = "Zoë Müller"
pd.DataFrame({
    "id": ids,
    "name": names,
    "price": rng.uniform(0, 100, n).round(2),
    "qty": rng.randint(0, 50, n),
    "city": rng.choice(["Oslo", "Paris", "Zürich", "São Paulo", "東京", ""], n),
    "ordered": (pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.randint(0, 94608000, n), unit="s")).astype(str),
    "segment": rng.choice(["retail", "online", "wholesale"], n),
}).to_csv(sys.argv[1], index=False)
)";

// The text-heavy rows, by the engine benches' own generator; argv[3] puts it and the engine's
// package (which it imports) on the path.
const char* MAKE_TEXT_HEAVY_CSV = R"(import sys
sys.path[:0] = sys.argv[3].split(":")
import numpy as np
import bench_scaling
n = int(sys.argv[2])
bench_scaling.text_chunk(np.random.default_rng(7), 0, n).rename(
    columns={"sentence": "name"}).to_csv(sys.argv[1], index=False)
)";

// The same commands in a fresh pandas: one line "<case> <ms> <ms> ..." per case.
const char* PANDAS = R"(import sys, time
import pandas as pd
df0 = pd.read_csv(sys.argv[1])
runs = int(sys.argv[2])
def timed(name, steps):
    out = []
    for fn in steps:
        t = time.perf_counter()
        fn()
        out.append((time.perf_counter() - t) * 1e3)
    print(name, " ".join("%.3f" % v for v in out), flush=True)
state = {}
def sorter(col, asc):
    def fn():
        state["out"] = df0.sort_values(by=[col], ascending=[asc], kind="mergesort",
                                       na_position="last")
    return fn
def masker():
    df = state["df"]
    state["out"] = df[df["price"] > 50.0]
state["df"] = df0
timed("filter", [masker] * runs)
state["df"] = df0.sort_values(by=["name"], ascending=[True], kind="mergesort", na_position="last")
timed("sort-filter", [masker] * runs)
timed("sort-number", [sorter("price", i % 2 == 0) for i in range(runs)])
timed("sort-text", [sorter("name", i % 2 == 0) for i in range(runs)])
)";

std::map<QString, std::vector<double>> run_pandas(const QString& csv, int runs) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromLatin1(PANDAS), csv, QString::number(runs)});
    std::map<QString, std::vector<double>> out;
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::fprintf(stderr, "pandas failed: %s\n", p.readAllStandardError().constData());
        return out;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        for (qsizetype i = 1; i < f.size(); ++i)
            out[QString::fromLatin1(f[0])].push_back(f[i].toDouble());
    }
    return out;
}

// The commands on one sample, against pandas; 0 when the goal is met, 1 when not, 2 on failure.
int run_shape(PaintWatchApp& app, qvn_bench::BenchWindow& bench, const QString& shape,
              const QString& csv, int runs, int rows) {
    WorksheetPage* page = bench.open_page(
        {.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(csv), .tab_name = shape},
        300000);
    if (!page || page->grid_model->rowCount() != rows) {
        std::fprintf(stderr, "the sample did not load whole\n");
        return 2;
    }
    qvn_bench::GridRoad road(app, *page);
    std::map<QString, std::vector<double>> app_ms, app_load;
    const auto record = [&](const QString& name, double ms) {
        app_load[name].push_back(load_now());
        if (ms < 0) {
            std::fprintf(stderr, "%s: the run did not end\n", qPrintable(name));
            std::exit(2);
        }
        app_ms[name].push_back(ms);
    };

    // The filter dialog's OK, its expression typed in, on the loaded rows and right after a
    // sort of the text column; each run is undone (with the sort) before the next.
    for (const bool sorted : {false, true}) {
        const QString name = sorted ? QStringLiteral("sort-filter") : QStringLiteral("filter");
        for (int i = 0; i < runs; ++i) {
            if (sorted && (!road.click_header(QStringLiteral("name")) ||
                           !road.run([&] { Probe::_on_sort_asc(*page); }))) {
                std::fprintf(stderr, "the sort before the filter did not end\n");
                return 2;
            }
            qint64 start = 0;
            qvn_test::ModalCloser closer({}, [&](QWidget* w) {
                auto* dialog = qobject_cast<quorvan::FilterDialog*>(w);
                if (!dialog)
                    return;
                auto* ui = quorvan::FilterDialogProbe::ui(*dialog);
                ui->filterTextEdit->setPlainText(QStringLiteral("col[price] > 50.0"));
                start = steady_ns();
                QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            });
            record(name, road.time([&] {
                Probe::on_filter(*page);
                return start;
            }));
            for (int undo = sorted ? 2 : 1; undo > 0; --undo)
                if (!road.run([&] { Probe::on_undo(*page); })) {
                    std::fprintf(stderr, "the undo did not end\n");
                    return 2;
                }
            if (page->grid_model->rowCount() != rows) {
                std::fprintf(stderr, "the undo did not bring the rows back\n");
                return 2;
            }
        }
    }
    // Sort Ascending, Sort Descending, ... on the selected column, each from the loaded rows:
    // every run is undone before the next.
    for (const auto& [name, column] :
         {std::pair{QStringLiteral("sort-number"), QStringLiteral("price")},
          std::pair{QStringLiteral("sort-text"), QStringLiteral("name")}}) {
        for (int i = 0; i < runs; ++i) {
            if (!road.click_header(column)) {
                std::fprintf(stderr, "could not select %s\n", qPrintable(column));
                return 2;
            }
            record(name, road.time([&] {
                const qint64 start = steady_ns();
                i % 2 == 0 ? Probe::_on_sort_asc(*page) : Probe::_on_sort_desc(*page);
                return start;
            }));
            if (!road.run([&] { Probe::on_undo(*page); })) {
                std::fprintf(stderr, "the undo did not end\n");
                return 2;
            }
        }
    }

    const double pandas_load = load_now();
    const std::map<QString, std::vector<double>> bare = run_pandas(csv, runs);
    std::printf("%s: %d rows, %d runs on %s; command to the grid's repaint against bare pandas "
                "(load %.1f as pandas ran)\n",
                qPrintable(shape), rows, runs, qPrintable(QGuiApplication::platformName()),
                pandas_load);
    bool met = true;
    for (const auto& [name, ms] : app_ms) {
        const auto it = bare.find(name);
        if (it == bare.end() || it->second.size() != ms.size()) {
            std::fprintf(stderr, "pandas gave no figures for %s\n", qPrintable(name));
            return 2;
        }
        std::printf("%-12s", qPrintable(name));
        for (size_t i = 0; i < ms.size(); ++i)
            std::printf(" %7.1f/%-6.1f(%.0f)", ms[i], it->second[i], app_load[name][i]);
        std::printf("  (grid/pandas ms (load))\n");
        const double over = median(ms) - median(it->second);
        met = met && over <= 30;
        std::printf("%-12s grid min %7.1f median %7.1f | pandas min %6.1f median %6.1f | ratio "
                    "min %5.2f median %5.2f | over pandas (median) %6.1f ms\n",
                    qPrintable(name), minimum(ms), median(ms), minimum(it->second),
                    median(it->second), minimum(ms) / minimum(it->second),
                    median(ms) / median(it->second), over);
    }
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    quorvancore::share_malloc_arenas();
    quorvancore::keep_buffers_for_reuse();
    const int runs = std::max(3, argc > 1 ? QByteArray(argv[1]).toInt() : 5);
    const int rows = argc > 2 ? QByteArray(argv[2]).toInt() : 100000;
    QTemporaryDir home;
    qvn_bench::use_offscreen_home(home);
    PaintWatchApp app(argc, argv);
    const QString paths = QStringLiteral(QVN_BENCH_ENGINE_DIR ":") +
                          QCoreApplication::applicationDirPath() + QStringLiteral("/python");
    qvn_bench::BenchWindow bench(app);
    if (!QTest::qWaitForWindowExposed(&bench.win()))
        return 2;
    bool met = true;
    for (const auto& [shape, make] :
         {std::pair{QStringLiteral("mixed"), MAKE_CSV},
          std::pair{QStringLiteral("text-heavy"), MAKE_TEXT_HEAVY_CSV}}) {
        const QString csv = home.filePath(shape + QStringLiteral(".csv"));
        QProcess writer;
        writer.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromUtf8(make), csv, QString::number(rows), paths});
        if (!writer.waitForFinished(300000) || writer.exitCode() != 0) {
            std::fprintf(stderr, "could not write the %s sample: %s\n", qPrintable(shape),
                         writer.readAllStandardError().constData());
            return 2;
        }
        const int got = run_shape(app, bench, shape, csv, runs, rows);
        if (got > 1)
            return got;
        met = met && got == 0;
    }
    std::printf("goal: at most the bare step plus 30 ms: %s\n", met ? "met" : "not met");
    return met ? 0 : 1;
}
