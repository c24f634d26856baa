// SPDX-License-Identifier: GPL-3.0-or-later
// The one snapshot operation that needs pandas: pivot tables run in the engine.
#include "sdk/data/dataframe.h"

#include "sdk/core/core_def.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

namespace py = pybind11;

namespace quorvancore {

// Checks the aggregation name against a fixed list, then passes the frame's entries and the
// options to the engine's Python glue and turns the descriptor that comes back into a new
// snapshot.
DataFramePtr DataFrame::pivot_table(const PivotOptions& o) const {
    static const QStringList aggs = {"mean", "sum", "median", "min", "max", "std", "var", "prod"};
    if (!aggs.contains(o.aggfunc))
        throw ValueError(QStringLiteral("Unknown aggregation: ") + o.aggfunc);
    DataFramePtr out;
    Engine::instance().run([&] {
        // The Python objects live and die inside this callback; only out, a plain snapshot
        // pointer, leaves it.
        py::list index;
        for (const QString& i : o.index)
            index.append(py::str(i.toStdString()));
        py::object desc = engine_py::glue().attr("pivot_table")(
            engine_py::entries_of(*this), py::str(o.values.toStdString()), index,
            o.columns ? py::object(py::str(o.columns->toStdString())) : py::object(py::none()),
            py::str(o.aggfunc.toStdString()));
        out = engine_py::snapshot_from_descriptor(desc);
    });
    return out;
}

} // namespace quorvancore
