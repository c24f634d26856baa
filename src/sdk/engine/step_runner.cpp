// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/engine/step_runner.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace quorvancore {

namespace step_runner_py {

py::object to_pandas(const DataFrame& df) {
    py::module_ codec = py::module_::import("quorvancore.frame_codec");
    return codec.attr("decode_frame")(codec.attr("entries_getter")(engine_py::entries_of(df)));
}

DataFramePtr snapshot_of(const py::handle& pandas_frame) {
    py::dict desc = engine_py::glue().attr("describe_frame")(pandas_frame);
    return engine_py::snapshot_from_descriptor(desc);
}

Cell cell_of(const py::handle& value) {
    // Through a one-cell frame, so values get the snapshot's own types (time stamps, spans).
    py::module_ pd = py::module_::import("pandas");
    py::list values;
    values.append(value);
    py::dict data;
    data["v"] = pd.attr("Series")(values, py::arg("dtype") = py::none());
    DataFramePtr one = snapshot_of(pd.attr("DataFrame")(data));
    return one->cell(0, 0);
}

py::object frames_to_py(const FrameRefs& frames) {
    py::dict out;
    for (auto it = frames.frames.cbegin(); it != frames.frames.cend(); ++it)
        if (it.value())
            out[py::str(it.key().toStdString())] = to_pandas(*it.value());
    return out;
}

} // namespace step_runner_py

namespace {

QString py_text(const py::handle& h) {
    return QString::fromStdString(py::str(h).cast<std::string>());
}

QString friendly(const StepList& steps, qsizetype i) {
    if (i >= 0 && i < steps.size() && steps[i])
        return steps[i]->get_friendly_name();
    return QStringLiteral("step %1").arg(i + 1);
}

} // namespace

StepListRun StepRunner::run_step_list(const QString& frame_key, const StepList& steps,
                                      bool reset_steps) {
    StepListRun out;
    if (steps.isEmpty() && !reset_steps) {
        out.ok = true;
        return out;
    }
    Engine::instance().run([&]() {
        FrameRefs frames;
        const QVariantList dicts = Step::steps_to_dicts(steps, true, &frames);
        py::module_ dp = py::module_::import("quorvancore.dataprep");
        py::tuple r = dp.attr("run_registered")(frame_key.toStdString(), engine_py::to_py(dicts),
                                                step_runner_py::frames_to_py(frames), reset_steps);
        out.ok = r[0].cast<bool>();
        py::list results = r[1];
        if (out.ok) {
            for (py::handle h : results) {
                py::dict d = py::reinterpret_borrow<py::dict>(h);
                const qsizetype i = d["index"].cast<qsizetype>();
                out.results << OPResult(
                    {.success = true, .msg = friendly(steps, i) + QStringLiteral(" completed")});
            }
            out.df = step_runner_py::snapshot_of(r[2]);
            return;
        }
        py::dict last = py::reinterpret_borrow<py::dict>(results[results.size() - 1]);
        out.failed_index = last["index"].cast<int>();
        const QString name = friendly(steps, out.failed_index);
        const QString details = QStringLiteral("Step %1 of %2 (%3) failed; the worksheet was left "
                                               "as it was before the run.\n%4: %5\n\n%6")
                                    .arg(out.failed_index + 1)
                                    .arg(steps.size())
                                    .arg(name, py_text(last["error_type"]), py_text(last["error"]),
                                         py_text(last["traceback"]));
        out.results << OPResult({.error = true,
                                 .msg = QStringLiteral("Could not run step: ") + name,
                                 .details = details});
    });
    return out;
}

QString StepRunner::export_code(const QString& frame_key, const QString& ws_name,
                                const StepList& steps, const StepPtr& export_data_step) {
    QString text;
    Engine::instance().run([&]() {
        FrameRefs frames;
        // Without secrets: the script reads them from the environment.
        const QVariantList dicts = Step::steps_to_dicts(steps, false, &frames);
        py::object save = export_data_step
                              ? engine_py::to_py(export_data_step->to_dict(false, &frames))
                              : py::none();
        py::module_ dp = py::module_::import("quorvancore.dataprep");
        py::object code = dp.attr("export_registered")(
            frame_key.toStdString(), ws_name.toStdString(), engine_py::to_py(dicts),
            step_runner_py::frames_to_py(frames), save);
        text = QString::fromStdString(code.cast<std::string>());
    });
    return text;
}

} // namespace quorvancore
