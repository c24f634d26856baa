// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a file in a fresh application against a fresh pandas process reading the same sample:
// the application's window is shown, left idle for a moment (as a user picks the file), then the
// file is opened as File > Open opens it; the time runs from the open to the page's grid holding
// the loaded frame. The pandas side is Debian's python3 importing pandas and reading the file's
// first rows of the application's sample size, from its spawn to the end of the read. Each run
// is a fresh process of each; prints every run, then min and median of each and their ratio.
// Goal: the grid within 0.7 of the fresh pandas process. An idle time of 0 opens the file at the
// first paint, as the window begins the engine's start, so the open waits for nearly all of
// pandas' import.
//
//   bench_open_to_grid <file.csv> [runs] [idle ms]   (default 5 runs, 1000 ms idle)
#include "common/bench_timing.h"
#include "common/bench_window.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin/start_marks.h"
#include "sdk/core/core_def.h"
#include "sdk/core/malloc_arenas.h"
#include "sdk/engine/engine.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

using qvn_bench::median;
using qvn_bench::steady_ns;

// "<file>|<idle ms>" in a child's environment.
const char* const CHILD_VAR = "QVN_BENCH_OPEN_CHILD";

// The child: a window as a user's, idle for `idle_ms` after it has painted, then the open.
int run_child(int argc, char** argv, const QString& path, int idle_ms) {
    quorvancore::share_malloc_arenas();
    quorvancore::keep_buffers_for_reuse();
    QTemporaryDir home;
    qvn_bench::use_offscreen_home(home);
    QApplication app(argc, argv);
    qvn_bench::BenchWindow bench(app);
    if (!QTest::qWaitForWindowExposed(&bench.win()))
        return 3;
    quorvan::timing_mark("shown");
    QTest::qWait(idle_ms);
    std::fprintf(stderr, "qvn-mark engine-ready-at-open %d\n",
                 quorvancore::Engine::instance().is_started() ? 1 : 0);
    const int tabs_before = int(bench.win().tab_keeper()->tab_list().size());
    quorvan::timing_mark("open");
    quorvan::app_status_glbl().signals_->on_open_worksheet_page(path);
    const auto& tabs = bench.win().tab_keeper()->tab_list();
    auto* page = int(tabs.size()) > tabs_before
                     ? qobject_cast<quorvan::WorksheetPage*>(tabs.back().get())
                     : nullptr;
    if (!page)
        return 4;
    QEventLoop loop;
    bool ok = false;
    QObject::connect(page, &quorvan::WorksheetPage::load_finished, &loop, [&](bool success) {
        ok = success && page->ready();
        quorvan::timing_mark("grid");
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    return ok ? 0 : 5;
}

// The marks a child printed on standard error, by name (steady-clock ns).
std::optional<std::map<QByteArray, qint64>> run(const QString& program, const QStringList& args,
                                                qint64* spawn, const QString& child = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QString::fromLatin1(CHILD_VAR));
    if (!child.isEmpty())
        env.insert(QString::fromLatin1(CHILD_VAR), child);
    p.setProcessEnvironment(env);
    *spawn = steady_ns();
    p.start(program, args);
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        return std::nullopt;
    }
    std::map<QByteArray, qint64> marks;
    const QByteArray err = p.readAllStandardError();
    for (const QByteArray& line : err.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() == 3 && f[0] == "qvn-mark")
            marks[f[1]] = f[2].toLongLong();
    }
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "%s exited with %d\n%s\n", qPrintable(program), p.exitCode(),
                     err.constData());
        return std::nullopt;
    }
    return marks;
}

double minimum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Reads as a new worksheet samples: the first rows of the application's sample size.
const char* PANDAS = "import sys, time\n"
                     "import pandas as pd\n"
                     "pd.read_csv(sys.argv[1], nrows=int(sys.argv[2]))\n"
                     "sys.stderr.write('qvn-mark read %d\\n' % time.monotonic_ns())\n";

} // namespace

int main(int argc, char** argv) {
    // The child's file and idle time come in its environment: an argument would be a file
    // given at launch, for which the window begins the engine's start as it is built.
    if (const QByteArray child = qgetenv(CHILD_VAR); !child.isEmpty()) {
        const qsizetype bar = child.lastIndexOf('|');
        return run_child(argc, argv, QString::fromLocal8Bit(child.left(bar)),
                         child.mid(bar + 1).toInt());
    }
    QCoreApplication core(argc, argv);
    const QString path =
        argc > 1 ? QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath() : QString();
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "usage: bench_open_to_grid <file.csv> [runs] [idle ms]\n");
        return 2;
    }
    const int runs = std::max(3, argc > 2 ? QByteArray(argv[2]).toInt() : 5);
    const int idle_ms = argc > 3 ? QByteArray(argv[3]).toInt() : 1000;
    const QString rows = QString::number(quorvancore::CoreDef::SAMPLING_SIZE_DEFAULT_APP);
    std::printf("%s (%.1f MB), first %s rows, open %d ms after the first paint\n",
                qPrintable(QFileInfo(path).fileName()), double(QFileInfo(path).size()) / 1e6,
                qPrintable(rows), idle_ms);
    std::vector<double> grid, pandas, ratio;
    int engine_ready = 0;
    for (int i = 0; i < runs; ++i) {
        qint64 app_spawn = 0, py_spawn = 0;
        // The two take turns at going first, so neither always starts on the other's heels.
        std::optional<std::map<QByteArray, qint64>> a, b;
        const auto run_app = [&] {
            a = run(QCoreApplication::applicationFilePath(), {}, &app_spawn,
                    path + QLatin1Char('|') + QString::number(idle_ms));
        };
        const auto run_pandas = [&] {
            b = run(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QString::fromLatin1(PANDAS), path, rows}, &py_spawn);
        };
        if (i % 2 == 0) {
            run_app();
            run_pandas();
        } else {
            run_pandas();
            run_app();
        }
        if (!a || !b || !a->count("grid") || !b->count("read")) {
            std::fprintf(stderr, "a run failed\n");
            return 2;
        }
        const double g = ((*a)["grid"] - (*a)["open"]) / 1e6;
        const double p = ((*b)["read"] - py_spawn) / 1e6;
        engine_ready += (*a)["engine-ready-at-open"] ? 1 : 0;
        grid.push_back(g);
        pandas.push_back(p);
        ratio.push_back(g / p);
        std::printf("run %d: open to grid %8.1f ms   fresh pandas %8.1f ms   ratio %.2f\n", i + 1,
                    g, p, g / p);
    }
    std::printf("engine ready at the open in %d of %d runs\n", engine_ready, runs);
    std::printf("open to grid    min %8.1f ms   median %8.1f ms\n", minimum(grid), median(grid));
    std::printf("fresh pandas    min %8.1f ms   median %8.1f ms\n", minimum(pandas),
                median(pandas));
    std::printf("ratio grid/pandas  min %.2f   median %.2f (goal <= 0.7)\n", minimum(ratio),
                median(ratio));
    return median(ratio) <= 0.7 ? 0 : 1;
}
