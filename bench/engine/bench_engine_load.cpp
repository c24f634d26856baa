// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a generated 200 MB comma-separated file through the worksheet manager against bare
// pandas.read_csv of the same file in the same run (goal: within 10%), and the cost of the
// C++ snapshot of a 1M-row x 20-column numeric sample against loading it.
//
//   bench_engine_load [size_mb]      (default 200; the file lives in a temporary folder)
#include "sdk/core/malloc_arenas.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/ws/wsm.h"

#pragma push_macro("slots")
#undef slots
#include <pybind11/eval.h>
#pragma pop_macro("slots")

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <random>

using namespace quorvancore;
namespace py = pybind11;

namespace {

// Writes a CSV of a requested size, then has a job thread time the worksheet manager's load
// against pandas on that file. Five pairs of runs are taken in turn and the best of each side is
// kept. The load is then repeated in separate steps through the engine package to show where the
// time goes, and last a generated numeric frame is built and copied into a snapshot. Python work
// goes through the engine's run, and objects made there are released before it returns. A failed
// load or a snapshot of the wrong size aborts the program.
void write_csv(const QString& path, qint64 target_bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    std::mt19937_64 gen(7);
    std::uniform_int_distribution<int> small(0, 100000);
    std::uniform_real_distribution<double> real(-1000.0, 1000.0);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    QByteArray header = "id,qty,price,ratio,code,name,score,flag,amount,label\n";
    f.write(header);
    qint64 written = header.size();
    QByteArray line;
    char buf[64];
    // The size is checked before each row, so the file passes the target by less than one row; a
    // target smaller than the header leaves the header alone.
    for (qint64 id = 0; written < target_bytes; ++id) {
        line.clear();
        line += QByteArray::number(id) + ',' + QByteArray::number(small(gen)) + ',';
        std::snprintf(buf, sizeof buf, "%.2f,%.6f,", real(gen), real(gen) / 1000.0);
        line += buf;
        // The remainder keeps code within 0 to 976, a column with many repeated values.
        line += QByteArray::number(small(gen) % 977) + ',' + words[id % 8] + ',';
        std::snprintf(buf, sizeof buf, "%.3f,%s,%.2f,", real(gen), (id % 3) ? "True" : "False",
                      real(gen) * 10);
        line += buf;
        // Stepping by seven walks the words in another order than the name column: row 3 has
        // "delta" as its name and "zeta" as its label.
        line += words[(id * 7) % 8];
        line += '\n';
        f.write(line);
        written += line.size();
    }
}

double seconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    quorvancore::share_malloc_arenas(); // as the application and the worker run
    quorvancore::keep_buffers_for_reuse();
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.csv"));
    std::printf("generating %lld MB of comma-separated text...\n", static_cast<long long>(mb));
    // The shift turns megabytes into bytes: 200 becomes 209,715,200.
    write_csv(path, mb << 20);

    QThread* job = QThread::create([&] {
        Engine::instance().ensure_started();
        auto bare = [&] {
            QElapsedTimer t;
            t.start();
            // The clock runs around the whole call, so it includes handing the work to the engine
            // and dropping the frame when the inner function ends.
            Engine::instance().run([&] {
                py::module_ pd = py::module_::import("pandas");
                py::object df = pd.attr("read_csv")(path.toStdString());
                (void)df;
            });
            return seconds(t);
        };
        auto ours = [&](qint64* rows) {
            auto wsm = std::make_shared<WorksheetManager>();
            QElapsedTimer t;
            t.start();
            OPResult r =
                wsm->load(std::make_shared<LocalFileConnConf>(path, QStringLiteral("ALL")));
            // The time is taken before the result is checked and the sheet deleted, so neither
            // counts towards the load.
            double s = seconds(t);
            if (!r.success())
                qFatal("load failed: %s", qPrintable(r.details));
            *rows = wsm->ws()->df()->row_count();
            wsm->delete_();
            // Let the engine thread drop the frame before the next measurement starts.
            Engine::instance().run_interactive([] {}, {.timeout_ms = 60000});
            return s;
        };
        qint64 rows = 0;
        // Starting values far above any real time in seconds, so the first round replaces them.
        double best_bare = 1e9, best_ours = 1e9;
        bare(); // warm the page cache and the imports
        // The two sides alternate, so a slow spell of the machine tends to touch both rather than
        // one.
        for (int i = 0; i < 5; ++i) {
            best_bare = std::min(best_bare, bare());
            best_ours = std::min(best_ours, ours(&rows));
        }
        std::printf("rows: %lld\n", static_cast<long long>(rows));
        std::printf("pandas.read_csv:        %.3f s\n", best_bare);
        // With 2.0 s for pandas and 2.1 s for the load, this prints +5.0%.
        std::printf("WorksheetManager.load:  %.3f s (%+.1f%%, goal within +10%%)\n", best_ours,
                    100.0 * (best_ours - best_bare) / best_bare);

        // Where the difference goes: reading through the engine package, then the snapshot.
        Engine::instance().run([&] {
            py::module_ g = engine_py::glue();
            QElapsedTimer t;
            t.start();
            py::dict conn;
            conn["conn_type"] = "LOCAL_FILE";
            conn["file_path"] = path.toStdString();
            // The frame is kept under the name "bench", which the snapshot and the drop below must
            // repeat to reach it.
            g.attr("load")("bench", conn, "ALL", py::none());
            const double read = seconds(t);
            // Restarting the clock makes each figure cover its own step, not the sum so far.
            t.restart();
            py::object desc = g.attr("snapshot")("bench");
            const double describe = seconds(t);
            t.restart();
            DataFramePtr s = engine_py::snapshot_from_descriptor(desc);
            std::printf("  breakdown: read %.3f s, describe %.3f s, snapshot copy %.3f s\n", read,
                        describe, seconds(t));
            g.attr("drop")("bench");
        });

        // Snapshot of a 1M x 20 numeric sample, against making that frame in pandas.
        double make = 0, snap = 0;
        Engine::instance().run([&] {
            // Local to this function, so the frame and its arrays are released on the engine's
            // thread.
            py::dict scope;
            QElapsedTimer t;
            t.start();
            // Odd columns hold integers from 0 to 999 and even ones decimals from 0 up to 1, ten
            // of each, from a fixed seed.
            py::exec(R"(
import numpy as np, pandas as pd
rng = np.random.default_rng(1)
cols = {}
for i in range(20):
    cols['c%d' % i] = rng.integers(0, 1000, 1_000_000) if i % 2 else rng.random(1_000_000)
df = pd.DataFrame(cols)
)",
                     scope);
            make = seconds(t);
            t.restart();
            // Describing the frame and copying it are timed together here, unlike in the breakdown
            // above.
            DataFramePtr s = engine_py::snapshot_from_descriptor(
                engine_py::glue().attr("describe_frame")(scope["df"]));
            snap = seconds(t);
            if (s->row_count() != 1000000)
                qFatal("snapshot has the wrong size");
        });
        std::printf("1M x 20 sample: built in %.3f s, snapshot in %.3f s\n", make, snap);
        // Uses the best run of each side: 2.1 s against 2.0 s prints 1.050, within the goal.
        // Missing the goal does not change the exit code.
        std::printf("load ratio %.3f against pandas.read_csv (goal <= 1.1)\n",
                    best_ours / best_bare);
    });
    job->start();
    job->wait();
    delete job;
    return 0;
}
