// SPDX-License-Identifier: GPL-3.0-or-later
// A sort, a filter and a group-by of a 1M-row frame through StepRunner::run_step_list, against
// the bare pandas code of the same work in the same process. Goal: within 10%.
// Usage: bench_steps [rows] [repeats]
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
    df = pd.DataFrame({
        "id": np.arange(n, dtype="int64"),
        "price": rng.uniform(0, 100, n).round(2),
        "qty": rng.randint(0, 50, n),
        "city": rng.choice(["Oslo", "Paris", "Rome", "Lima", "Pune"], n).astype(object),
    })
    engine._put(ws_uuid, df, df)
def bare(ws_uuid, which):
    df = engine.get(ws_uuid, "original")
    if which == "sort":
        out = df.sort_values(by=["price"], ascending=[False], kind="mergesort", na_position="last")
    elif which == "filter":
        out = df[df["price"] > 50.0]
    else:
        out = df.groupby(["city"], dropna=False).agg({"price": ["mean", "sum"], "qty": ["max"]})
        out.columns = ["%s_%s" % (a, b) for a, b in out.columns]
        out = out.reset_index()
    return len(out)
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

} // namespace

int main(int argc, char** argv) {
    // No application object: this thread is then no GUI thread and may call the engine.
    const qint64 rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1000000;
    const int repeats = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    Engine::instance().ensure_started();
    const QString ws = QUuid::createUuid().toString(QUuid::WithoutBraces);
    py::object bare;
    Engine::instance().run([&]() {
        py::dict ns;
        py::exec(kMake, ns);
        ns["make"](ws.toStdString(), rows);
        bare = ns["bare"];
    });

    struct Case {
        const char* name;
        StepPtr step;
    };
    const QList<Case> cases = {
        {"sort", std::make_shared<Step>(
                     StepType::SORT,
                     StepParams{{StepParam::COLUMN_LIST, QStringList{QStringLiteral("price")}},
                                {StepParam::ASCENDING_LIST, QVariantList{false}}})},
        {"filter", std::make_shared<Step>(StepType::RUN_FILTER,
                                          StepParams{{StepParam::FILTER_EXPRESSION,
                                                      QStringLiteral("col[price] > 50.0")}})},
        {"group-by",
         std::make_shared<Step>(
             StepType::GROUP_BY,
             StepParams{
                 {StepParam::COLUMN_LIST, QStringList{QStringLiteral("city")}},
                 {StepParam::GROUP_BY_AGG_DICT,
                  QVariantMap{{QStringLiteral("price"),
                               QStringList{QStringLiteral("mean"), QStringLiteral("sum")}},
                              {QStringLiteral("qty"), QStringList{QStringLiteral("max")}}}}})},
    };
    std::printf("%lld rows, best of %d\n%-10s %12s %12s %8s %16s\n", static_cast<long long>(rows),
                repeats, "step", "pandas ms", "steps ms", "ratio", "with snapshot ms");
    for (const Case& c : cases) {
        const char* which = c.name[0] == 's' ? "sort" : c.name[0] == 'f' ? "filter" : "group";
        const double t_bare = best_of(
            repeats, [&]() { Engine::instance().run([&]() { bare(ws.toStdString(), which); }); });
        // the generated code run on the engine frame, without the C++ snapshot of the result
        const double t_steps = best_of(repeats, [&]() {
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
        std::printf("%-10s %12.1f %12.1f %7.2fx %16.1f\n", c.name, t_bare, t_steps,
                    t_steps / t_bare, t_full);
    }
    return 0;
}
