// SPDX-License-Identifier: GPL-3.0-or-later
// What a step holds while it runs: a generated comma-separated file of seven columns is loaded
// whole through the worksheet manager, then a sort and a filter run on it; for each the peak
// of the process's resident memory above where it stood before the step is printed against
// the frame's size N (the pandas frame's arrays and each text object once, as
// sources.frame_bytes_counted counts them; the C++ snapshot beside it). Goal: well under 3N.
//
//   bench_step_peak [size_mb]      (default 150; the file lives in a temporary folder)
// Why texts are counted by address before a refusal: spread rows take a text the readers make
// once per block for one per cell, 2-3 times the truth on 25M rows; counting takes about 40 ms a
// million cells.
#include "resident_marks.h"
#include "sdk/core/malloc_arenas.h"
#include "sdk/data/steps.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <random>

using namespace quorvancore;
using namespace resident_marks;
namespace py = pybind11;

namespace {

void write_csv(const QString& path, qint64 target_bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    std::mt19937_64 gen(11);
    std::uniform_int_distribution<int> small(0, 1000000);
    std::uniform_real_distribution<double> real(-1000.0, 1000.0);
    const char* firms[] = {"GM", "Ford", "Chrysler", "Toyota", "Honda", "Nissan", "Kia"};
    QByteArray header = "id,firm,year,invest,value,capital,city\n";
    f.write(header);
    qint64 written = header.size();
    char buf[160];
    for (qint64 id = 0; written < target_bytes; ++id) {
        const int n = std::snprintf(buf, sizeof buf, "%lld,%s,%d,%.2f,%.3f,%.1f,c%d\n",
                                    static_cast<long long>(id), firms[id % 7], 1935 + int(id % 20),
                                    real(gen), real(gen) * 3.0, real(gen) / 7.0, small(gen) % 5000);
        f.write(buf, n);
        written += n;
    }
}

} // namespace

int main(int argc, char** argv) {
    quorvancore::share_malloc_arenas(); // as the application and the worker run
    quorvancore::keep_buffers_for_reuse();
    QCoreApplication app(argc, argv);
    const qint64 size_mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 150;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("peak.csv"));
    std::printf("generating %lld MB of comma-separated text...\n", static_cast<long long>(size_mb));
    write_csv(path, size_mb << 20);

    QThread* job = QThread::create([&] {
        Engine::instance().ensure_started();
        auto wsm = std::make_shared<WorksheetManager>();
        const OPResult loaded =
            wsm->load(std::make_shared<LocalFileConnConf>(path, QStringLiteral("ALL")));
        if (!loaded.success())
            qFatal("load failed: %s", qPrintable(loaded.details));
        const StepList steps[] = {
            {std::make_shared<Step>(
                StepType::SORT,
                StepParams{{StepParam::COLUMN_LIST, QStringList{QStringLiteral("value")}},
                           {StepParam::ASCENDING_LIST, QVariantList{true}}})},
            {std::make_shared<Step>(
                StepType::RUN_FILTER,
                StepParams{{StepParam::FILTER_EXPRESSION, QStringLiteral("col[invest] > 0")}})},
        };
        std::printf("rows: %lld\n", static_cast<long long>(wsm->ws()->df()->row_count()));
        for (const StepList& step : steps) {
            qint64 frame = 0;
            Engine::instance().run([&] {
                py::object df = engine_py::glue().attr("get")(wsm->process_uuid().toStdString());
                frame = py::module_::import("quorvancore.sources")
                            .attr("frame_bytes_counted")(df)
                            .cast<qint64>();
            });
            const qint64 snapshot = wsm->ws()->df()->memory_bytes();
            const qint64 before = status_bytes("VmRSS:");
            reset_peak();
            const QList<OPResult> results = wsm->run_step_list(step);
            const qint64 peak = status_bytes("VmHWM:");
            if (results.isEmpty() || !results.first().success())
                qFatal("the step failed: %s",
                       qPrintable(results.isEmpty() ? QString() : results.first().details));
            const qint64 growth = peak - before;
            std::printf("%-22s frame N %.0f MB, snapshot %.0f MB, resident before %.0f MB, "
                        "peak +%.0f MB = %.2f N (goal well under 3 N)\n",
                        qPrintable(step.first()->get_friendly_name()), mb(frame), mb(snapshot),
                        mb(before), mb(growth), static_cast<double>(growth) / frame);
        }
        wsm->delete_();
    });
    job->start();
    job->wait();
    delete job;
    return 0;
}
