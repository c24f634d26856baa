// SPDX-License-Identifier: GPL-3.0-or-later
// A sort (by a number, and by a text), a filter, a formula and a group-by of a 1M-row frame of
// text, numbers, dates and a category through StepRunner::run_step_list (the step and the C++
// snapshot the grid then reads, made from the loaded frame's snapshot where the step kept
// columns), against the bare pandas code of the same work in the same process; and the
// snapshot's memory against pandas' own for the same frame. The sorts run through the engine's
// own cancellable sort, the bare road through pandas' sort_values.
// Goals: each step at most 1.2x bare pandas; the snapshot no larger than the pandas frame.
// Usage: bench_steps [rows] [repeats] [step: sort, sort-text, filter, formula or group-by; all
// by default]
// Figures the step road's choices rest on (1M rows, loaded machine):
//   rows taken through sort_native.take: a filter went from 1.17-1.26 to 0.99-1.08 of bare pandas,
//     the number sort from 0.57-0.60 to 0.36-0.44
//   large buffers reused (sdk/data/large_blocks): a filter's snapshot spent two thirds of its time
//     faulting in and zeroing fresh pages, 48 ms on one thread against 16 ms with buffers reused
//   row positions checked on the copy threads: describing a filter's result 1.1 ms to 0.4 ms
//   what a filter still spends beyond bare pandas is mostly letting the old frame go: 6-7 ms for
//     its object block (half a million distinct texts) beside 5 ms for bare pandas' own result; the
//     old frame's release at 1M rows is about 20 ms
//   the kept frame_bytes: measuring costs 5 ms with two text columns, as long as a bare filter's
//     overhead budget; comparing the kept sample 0.3 ms
#include "sdk/core/malloc_arenas.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"

#include <QElapsedTimer>
#include <QUuid>

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace py = pybind11;
using namespace quorvancore;

namespace {

const char* kMake = R"(
import numpy as np, pandas as pd
from quorvancore import engine
def make(ws_uuid, n):
    rng = np.random.RandomState(7)
    ids = np.arange(n, dtype="int64")
    names = ("customer " + pd.Series(ids).astype(str)).to_numpy(dtype=object)
    names[::7] = "Zoë Müller"
    cities = rng.choice(["Oslo", "Paris", "Zürich", "São Paulo", "東京", None], n).astype(object)
    df = pd.DataFrame({
        "id": ids,
        "name": names,
        "price": rng.uniform(0, 100, n).round(2),
        "qty": rng.randint(0, 50, n),
        "city": cities,
        "ordered": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.randint(0, 94608000, n), unit="s"),
        "segment": pd.Categorical(rng.choice(["retail", "online", "wholesale"], n)),
    })
    engine._put(ws_uuid, df, df)
    return int(df.memory_usage(deep=True, index=True).sum())
def bare(ws_uuid, which):
    df = engine.get(ws_uuid, "original")
    if which == "sort":
        out = df.sort_values(by=["price"], ascending=[False], kind="mergesort", na_position="last")
    elif which == "sort-text":
        out = df.sort_values(by=["name"], ascending=[True], kind="mergesort", na_position="last")
    elif which == "filter":
        out = df[df["price"] > 50.0]
    elif which == "formula":
        out = df.copy()
        out["total"] = df["price"] * df["qty"]
    else:
        out = df.groupby(["city"], dropna=False).agg({"price": ["mean", "sum"], "qty": ["max"]})
        out.columns = ["%s_%s" % (a, b) for a, b in out.columns]
        out = out.reset_index()
    return out
)";

double best_of(int repeats, const std::function<void()>& fn) {
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

StepPtr make_step(StepType type, StepParams params) {
    return std::make_shared<Step>(type, std::move(params));
}

} // namespace

int main(int argc, char** argv) {
    quorvancore::share_malloc_arenas(); // as the application and the worker run
    quorvancore::keep_buffers_for_reuse();
    // No application object: this thread is then no GUI thread and may call the engine.
    const qint64 rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1000000;
    const int repeats = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    Engine::instance().ensure_started();
    const QString ws = QUuid::createUuid().toString(QUuid::WithoutBraces);
    py::object bare;
    qint64 pandas_bytes = 0;
    Engine::instance().run([&]() {
        py::dict ns;
        py::exec(kMake, ns);
        pandas_bytes = ns["make"](ws.toStdString(), rows).cast<qint64>();
        bare = ns["bare"];
    });
    // A worksheet holds the snapshot of its loaded frame; steps reuse what they keep of it.
    DataFramePtr loaded;
    Engine::instance().run([&]() {
        loaded =
            engine_py::snapshot_of(engine_py::glue().attr("get")(ws.toStdString(), "original"));
    });

    struct Case {
        const char* name;
        StepPtr step;
    };
    const QList<Case> cases = {
        {"sort",
         make_step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("price")}},
                                    {StepParam::ASCENDING_LIST, QVariantList{false}}})},
        {"sort-text",
         make_step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("name")}},
                                    {StepParam::ASCENDING_LIST, QVariantList{true}}})},
        {"filter", make_step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION,
                                                     QStringLiteral("col[price] > 50.0")}})},
        {"formula",
         make_step(StepType::RUN_FORMULA,
                   {{StepParam::NEW_COLUMN_NAME, QStringLiteral("total")},
                    {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[price] * col[qty]")}})},
        {"group-by",
         make_step(StepType::GROUP_BY,
                   {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("city")}},
                    {StepParam::GROUP_BY_AGG_DICT,
                     QVariantMap{{QStringLiteral("price"),
                                  QStringList{QStringLiteral("mean"), QStringLiteral("sum")}},
                                 {QStringLiteral("qty"), QStringList{QStringLiteral("max")}}}}})},
    };
    std::printf("%lld rows (text, numbers, dates, a category), best of %d\n",
                static_cast<long long>(rows), repeats);
    std::printf("%-10s %10s %10s %12s %12s %13s %8s\n", "step", "pandas ms", "step ms",
                "full snap ms", "snapshot ms", "step+snap ms", "ratio");
    double worst = 0;
    for (const Case& c : cases) {
        if (!only.isEmpty() && only != QLatin1String(c.name))
            continue;
        const std::string which = c.name[0] == 'g' ? "group" : c.name;
        const double t_bare = best_of(
            repeats, [&]() { Engine::instance().run([&]() { bare(ws.toStdString(), which); }); });
        // the snapshot alone of the same result: whole, and told through the loaded one
        py::object result, original, dicts;
        Engine::instance().run([&]() {
            result = bare(ws.toStdString(), which);
            original = engine_py::glue().attr("get")(ws.toStdString(), "original");
            FrameRefs frames;
            dicts = engine_py::to_py(Step::steps_to_dicts({c.step}, true, &frames));
        });
        const double t_whole = best_of(
            repeats, [&]() { Engine::instance().run([&]() { engine_py::snapshot_of(result); }); });
        const double t_snap = best_of(repeats, [&]() {
            Engine::instance().run(
                [&]() { engine_py::snapshot_after_steps(original, result, dicts); });
        });
        Engine::instance().run([&]() { result = original = dicts = py::object(); });
        // the generated code alone, without the snapshot of its result
        const double t_code = best_of(repeats, [&]() {
            Engine::instance().run([&]() {
                FrameRefs frames;
                py::tuple r = engine_py::glue().attr("run_registered")(
                    ws.toStdString(),
                    engine_py::to_py(Step::steps_to_dicts({c.step}, true, &frames)), py::dict(),
                    true);
                if (!r[0].cast<bool>())
                    std::fprintf(stderr, "%s failed\n", c.name);
            });
        });
        // the whole road a worksheet takes: run, then the snapshot the grid reads
        const double t_full = best_of(repeats, [&]() {
            const StepListRun r = StepRunner::run_step_list(ws, {c.step}, true);
            if (!r.ok)
                std::fprintf(stderr, "%s failed: %s\n", c.name,
                             qPrintable(r.results.value(0).details));
        });
        worst = std::max(worst, t_full / t_bare);
        std::printf("%-10s %10.1f %10.1f %12.1f %12.1f %13.1f %7.2fx\n", c.name, t_bare, t_code,
                    t_whole, t_snap, t_full, t_full / t_bare);
    }
    DataFramePtr snap;
    Engine::instance().run([&]() {
        snap = engine_py::snapshot_of(engine_py::glue().attr("get")(ws.toStdString(), "original"));
    });
    const double mem_ratio = static_cast<double>(snap->memory_bytes()) / pandas_bytes;
    std::printf("memory: snapshot %.1f MB, pandas (deep) %.1f MB\n", snap->memory_bytes() / 1e6,
                pandas_bytes / 1e6);
    std::printf("worst step ratio %.2f (goal <= 1.2), snapshot memory ratio %.2f (goal <= 1.0)\n",
                worst, mem_ratio);
    return worst <= 1.2 && mem_ratio <= 1.0 ? 0 : 1;
}
