// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's native CSV reader against pandas.read_csv with the loader's options, in one run:
// a file of ints, decimals, text, booleans, gaps and dates (goal: at least 3x on 8 cores), and a
// one-column file (goal: never slower). Each frame is checked equal to pandas' once. The
// native read of the mixed file is timed again counting its rows as a load does (goal: the
// same time).
//
//   bench_csv_native [rows]      (default 2,000,000; the files live in a temporary folder)
#include "common/bench_timing.h"
#include "sdk/core/malloc_arenas.h"
#include "sdk/engine/engine.h"
#include "sdk/sources/read_progress.h"

#pragma push_macro("slots")
#undef slots
#include <pybind11/eval.h>
#pragma pop_macro("slots")

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <optional>
#include <random>

using namespace quorvancore;
namespace py = pybind11;

namespace {

// Generates two CSV files from fixed seeds, then times Python functions that read them with pandas
// and with the native reader. The functions live in one Python dict, filled once from the setup
// script and called by name from a job thread through the engine. Each file is first read both
// ways and compared, so the timings that follow concern readers that agree. The main thread waits
// for the job and only then prints the ratios, which the job leaves in variables of main. The
// goals are printed beside the results and do not affect the exit code.
void write_mixed(const QString& path, qint64 rows) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    std::mt19937_64 gen(11);
    std::uniform_int_distribution<int> small(0, 100000);
    std::uniform_real_distribution<double> real(-1000.0, 1000.0);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    f.write("id,qty,price,ratio,name,flag,gap,day,note\n");
    QByteArray block;
    char buf[256];
    for (qint64 i = 0; i < rows; ++i) {
        // The row number drives the pattern: flag is False on every third row, gap is empty on
        // every seventh, and note is a quoted field on every fifth, which reads back as: a, quoted
        // "note". Row 13 gets the date 2024-02-14; days stop at 28, so each month has them. The
        // temporary byte array behind gap lives until the call ends, so its pointer stays valid
        // while the row is formatted.
        const int n = std::snprintf(
            buf, sizeof buf, "%lld,%d,%.2f,%.6f,%s,%s,%s,2024-%02d-%02d,%s\n",
            static_cast<long long>(i), small(gen), real(gen), real(gen) / 1000.0, words[i % 8],
            (i % 3) ? "True" : "False", (i % 7) ? QByteArray::number(small(gen)).constData() : "",
            static_cast<int>(i % 12) + 1, static_cast<int>(i % 28) + 1,
            (i % 5) ? words[(i * 7) % 8] : "\"a, quoted \"\"note\"\"\"");
        block.append(buf, n);
        // Rows are gathered into blocks of just over 1 MiB to keep the number of writes low; what
        // remains after the loop is written below.
        if (block.size() > (1 << 20)) {
            f.write(block);
            block.clear();
        }
    }
    f.write(block);
}

// A single column of decimals leaves little to share out by column, so this file shows the reader
// at its least favourable shape.
void write_one_column(const QString& path, qint64 rows) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    QByteArray block = "value\n";
    char buf[64];
    for (qint64 i = 0; i < rows; ++i) {
        // The number is formatted into buf before append runs, and the returned length leaves out
        // the terminating zero. Seventeen significant digits are enough to restore a double
        // exactly.
        block.append(buf, std::snprintf(buf, sizeof buf, "%.17g\n", real(gen)));
        if (block.size() > (1 << 20)) {
            f.write(block);
            block.clear();
        }
    }
    f.write(block);
}

// The native and pandas functions share one set of options, so both do the same job. The native
// reader may return None to decline a file; that is turned into an error, so a declined file
// cannot pass as a fast read. The comparison is exact, with no tolerance for decimals.
const char* kSetup = R"(
import pandas as pd
from quorvancore import csv_native, read_progress
kwargs = dict(sep=",", header=0, encoding="utf-8", skip_blank_lines=True)
def native(path):
    df = csv_native.read_csv(path, kwargs)
    if df is None:
        raise RuntimeError("the native reader handed the file back")
    return df
def counted(path, capsule):
    with read_progress.counting(capsule):
        return native(path)
def bare(path):
    return pd.read_csv(path, **kwargs)
def same(path):
    pd.testing.assert_frame_equal(native(path), bare(path), check_exact=True)
)";

} // namespace

int main(int argc, char** argv) {
    quorvancore::share_malloc_arenas(); // as the application and the worker run
    quorvancore::keep_buffers_for_reuse();
    QCoreApplication app(argc, argv);
    // An argument that is not a number converts to 0, which leaves files with only their header
    // line.
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 2000000;
    QTemporaryDir dir;
    const QString mixed = dir.filePath(QStringLiteral("mixed.csv"));
    const QString single = dir.filePath(QStringLiteral("one_column.csv"));
    qvn_bench::out() << QStringLiteral("generating %1 rows...\n").arg(rows);
    qvn_bench::out().flush();
    write_mixed(mixed, rows);
    write_one_column(single, rows);
    qvn_bench::out() << QStringLiteral("mixed file %1 MB, one-column file %2 MB, %3 threads\n")
                            .arg(QFile(mixed).size() >> 20)
                            .arg(QFile(single).size() >> 20)
                            .arg(QThread::idealThreadCount());

    double ratio_mixed = 0, ratio_single = 0, ratio_counted = 0;
    // Owned by main and so outlives the job; the capsule made from it below carries only a pointer
    // and no destructor.
    ReadProgress progress;
    QThread* job = QThread::create([&] {
        Engine::instance().ensure_started();
        // Python objects are made and dropped only on the engine's thread, under its lock.
        std::optional<py::dict> scope;
        // The dict is created here rather than with the optional, since the interpreter has to be
        // started first.
        Engine::instance().run([&] {
            scope.emplace();
            py::exec(kSetup, *scope);
        });
        // Makes a piece of work for measure: the function name and the path are copied into it,
        // while the dict is held by reference and must still be filled when the work runs. The
        // frame a call returns is dropped inside the engine's run, so its release is part of the
        // time.
        auto call = [&](const char* fn, const QString& path) {
            return [&scope, fn, path] {
                Engine::instance().run([&] { (*scope)[fn](path.toStdString()); });
            };
        };
        for (const QString* path : {&mixed, &single})
            call("same", *path)(); // equal frames, and the page cache warm
        const double bare_m = qvn_bench::measure("pandas.read_csv, mixed", call("bare", mixed), 3);
        const double ours_m = qvn_bench::measure("native reader, mixed", call("native", mixed), 3);
        const double counted_m = qvn_bench::measure(
            "native reader counting its rows, mixed",
            [&] {
                Engine::instance().run([&] {
                    (*scope)["counted"](mixed.toStdString(),
                                        py::capsule(&progress, ReadProgress::CAPSULE));
                });
            },
            3);
        const double bare_s =
            qvn_bench::measure("pandas.read_csv, one column", call("bare", single), 3);
        const double ours_s =
            qvn_bench::measure("native reader, one column", call("native", single), 3);
        // Empties the dict on the engine's thread; left to the end of this function, it would be
        // destroyed on the job thread instead.
        Engine::instance().run([&] { scope.reset(); });
        // The first two ratios are speedups: 900 ms for pandas against 250 ms gives 3.60. The
        // counting ratio is the other way round, so 255 ms against 250 ms gives 1.02 and lower is
        // better.
        ratio_mixed = bare_m / ours_m;
        ratio_single = bare_s / ours_s;
        ratio_counted = counted_m / ours_m;
    });
    job->start();
    // The job writes its results through references to locals of main, so they may be read only
    // after this wait.
    job->wait();
    delete job;
    qvn_bench::out() << QStringLiteral("one column: pandas / native %1 (goal >= 1)\n")
                            .arg(ratio_single, 0, 'f', 2);
    qvn_bench::out() << QStringLiteral("ratio pandas / native, mixed file: %1 (goal >= 3)\n")
                            .arg(ratio_mixed, 0, 'f', 2);
    qvn_bench::out() << QStringLiteral("counting / not counting, mixed file: %1 (goal 1.00), "
                                       "%2 rows counted in all\n")
                            .arg(ratio_counted, 0, 'f', 2)
                            .arg(progress.rows());
    return 0;
}
