// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/engine/step_runner.h"

#include "sdk/data/steps.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/read_progress_py.h"

#include <pybind11/pybind11.h>

#include <QMutex>

#include <algorithm>

namespace py = pybind11;

namespace quorvancore {

namespace {

QString py_text(const py::handle& h) {
    return QString::fromStdString(py::str(h).cast<std::string>());
}

QString friendly(const StepList& steps, qsizetype i) {
    if (i >= 0 && i < steps.size() && steps[i])
        return steps[i]->get_friendly_name();
    return QStringLiteral("step %1").arg(i + 1);
}

const QString CANCELLED_TYPE = QStringLiteral("RunCancelled");

OPResult cancelled(const QString& number, const QString& name) {
    return OPResult({.error = true,
                     .msg = QStringLiteral("Cancelled"),
                     .details = number + QStringLiteral(" (%1) was cancelled; the worksheet was "
                                                        "left as it was before the run.")
                                             .arg(name),
                     .user_error = true});
}

QMutex& source_mutex() {
    static QMutex mutex;
    return mutex;
}

ModelTokenSource& model_token_source() {
    static ModelTokenSource source;
    return source;
}

ModelTokenSource current_model_token_source() {
    QMutexLocker lock(&source_mutex());
    return model_token_source();
}

} // namespace

void StepRunner::set_model_token_source(ModelTokenSource source) {
    QMutexLocker lock(&source_mutex());
    model_token_source() = std::move(source);
}

StepPtr StepRunner::with_model_token(const StepPtr& step) {
    if (!step || step->step_type != StepType::PREDICT_API)
        return step;
    const ModelTokenSource source = current_model_token_source();
    if (!source)
        return step;
    const ModelTokenAnswer answer =
        source(step->step_params.value(StepParam::PREDICT_API_URL).toString(),
               step->step_params.value(StepParam::PREDICT_API_MODEL_ID));
    if (!answer.token)
        throw ValueError(answer.error);
    StepPtr out = step->clone();
    out->step_params[StepParam::PREDICT_API_TOKEN] = *answer.token;
    return out;
}

StepListRun StepRunner::run_step_list(const QString& frame_key, const StepList& steps,
                                      bool reset_steps, qsizetype steps_before,
                                      const QStringList& drop_on_success,
                                      const StepRunLimits& limits) {
    StepListRun out;
    steps_before = std::max<qsizetype>(steps_before, 0);
    // The step list's own numbering: from 1, the load and the earlier steps included.
    const auto number = [&](qsizetype i) {
        return QStringLiteral("Step %1 of %2")
            .arg(steps_before + i + 1)
            .arg(steps_before + steps.size());
    };
    if (steps.isEmpty() && !reset_steps) {
        out.ok = true;
        return out;
    }
    // Kept secrets are read from this computer's store for the engine alone. A model token
    // lasts minutes while a worksheet is replayed much later: each run asks for its own.
    StepList resolved;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        try {
            const StepPtr step = with_model_token(steps[i]);
            resolved << (step ? step->with_secrets_resolved() : step);
        } catch (const ValueError& e) {
            out.failed_index = static_cast<int>(i);
            out.results << OPResult(
                {.error = true,
                 .msg = QStringLiteral("Could not run step: ") + friendly(steps, i),
                 .details = number(i) +
                            QStringLiteral(" (%1) was not run; the worksheet was left as it "
                                           "was before the run.\n")
                                .arg(friendly(steps, i)) +
                            e.text});
            return out;
        }
    }
    try {
        Engine::instance().run(
            [&]() {
                FrameRefs frames;
                const py::object dicts =
                    engine_py::to_py(Step::steps_to_dicts(resolved, true, &frames));
                // The engine keeps its frame until the snapshot of the new one exists. Only
                // the steps themselves can be cancelled, never the taking of their result.
                py::tuple r;
                {
                    RunCancel::Scope cancellable(limits.cancel);
                    // The engine's native sort (and readers) stop at the cancel's progress,
                    // which outlives this call, as a load's readers do.
                    r = engine_py::glue().attr("run_registered")(
                        frame_key.toStdString(), dicts, engine_py::frames_to_py(frames),
                        reset_steps, false,
                        limits.memory ? py::object(py::int_(*limits.memory))
                                      : py::object(py::none()),
                        read_progress_capsule(limits.cancel ? &limits.cancel->read_progress()
                                                            : nullptr));
                }
                out.ok = r[0].cast<bool>();
                py::list results = r[1];
                py::object after = r[2];
                // Held by the snapshot alone, which lets it go for the commit.
                py::object before = r[3];
                r = py::tuple();
                if (out.ok) {
                    for (py::handle h : results) {
                        py::dict d = py::reinterpret_borrow<py::dict>(h);
                        const qsizetype i = d["index"].cast<qsizetype>();
                        out.results
                            << OPResult({.success = true,
                                         .msg = friendly(steps, i) + QStringLiteral(" completed")});
                    }
                    // The engine keeps its frame until the snapshot of the new one can no
                    // longer fail; the old frame is then let go while the snapshot copies.
                    bool committed = false;
                    const auto commit = [&] {
                        py::list drop;
                        for (const QString& k : drop_on_success)
                            drop.append(py::str(k.toStdString()));
                        engine_py::glue().attr("commit_frame")(frame_key.toStdString(), after,
                                                               drop);
                    };
                    try {
                        // Columns the steps kept come from the snapshot of the frame they ran on.
                        out.df = engine_py::snapshot_after_steps(std::move(before), after, dicts,
                                                                 commit, &committed);
                    } catch (const std::bad_alloc&) {
                        const qsizetype last = steps.size() - 1;
                        out = StepListRun{};
                        out.failed_index = static_cast<int>(last);
                        out.results << OPResult(
                            {.error = true,
                             .msg = QStringLiteral("Could not run step: ") + friendly(steps, last),
                             .details = QStringLiteral(
                                 "The steps ran, but their result is too large for the memory "
                                 "this computer has; the worksheet was left as it was before "
                                 "the run.")});
                        return;
                    }
                    if (!committed)
                        commit();
                    // The next run's memory check measures this frame before its first step:
                    // measured once this run has its result, the time is off the next step's.
                    Engine::instance().post([key = frame_key.toStdString()] {
                        try {
                            engine_py::glue().attr("measure_frame")(key);
                        } catch (const py::error_already_set&) {
                            // The next run's check measures it itself.
                        }
                    });
                    return;
                }
                py::dict last = py::reinterpret_borrow<py::dict>(results[results.size() - 1]);
                out.failed_index = last["index"].cast<int>();
                const QString name = friendly(steps, out.failed_index);
                if (py_text(last["error_type"]) == CANCELLED_TYPE) {
                    out.results << cancelled(number(out.failed_index), name);
                    return;
                }
                const QString details =
                    number(out.failed_index) +
                    QStringLiteral(" (%1) failed; the worksheet was left "
                                   "as it was before the run.\n%2: %3\n\n%4")
                        .arg(name, py_text(last["error_type"]), py_text(last["error"]),
                             py_text(last["traceback"]));
                out.results << OPResult({.error = true,
                                         .msg = QStringLiteral("Could not run step: ") + name,
                                         .details = details});
            },
            Engine::step_bound_ms(limits.cancel));
    } catch (const EngineError& e) {
        const qsizetype last = steps.size() - 1;
        // Cancelled between two steps, outside the code of either.
        if (e.py_type == CANCELLED_TYPE) {
            out = StepListRun{};
            out.failed_index = static_cast<int>(std::max<qsizetype>(last, 0));
            out.results << cancelled(number(out.failed_index), friendly(steps, out.failed_index));
            return out;
        }
        // Interrupted after the steps themselves ended, while their result was being taken.
        if (e.py_type != QLatin1String("RunInterrupted"))
            throw;
        out = StepListRun{};
        out.failed_index = static_cast<int>(last);
        out.results << OPResult(
            {.error = true,
             .msg = QStringLiteral("Could not run step: ") + friendly(steps, last),
             .details = e.py_type + QStringLiteral(": ") + e.text});
    }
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
        // Where the script writes, as the desktop names it: the export step's target, else each
        // save step's (a workflow's worksheet carries its export as one); its region shows it.
        QStringList outputs;
        StepList saves;
        if (export_data_step)
            saves << export_data_step;
        else
            for (const StepPtr& s : steps)
                if (s && s->step_type == StepType::SAVE)
                    saves << s;
        for (const StepPtr& s : std::as_const(saves))
            if (const auto target = s->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>())
                outputs << target->friendly_long_desc();
        const QString output = outputs.join(QStringLiteral("; "));
        py::object code = engine_py::glue().attr("export_registered")(
            frame_key.toStdString(), ws_name.toStdString(), engine_py::to_py(dicts),
            engine_py::frames_to_py(frames), save, output.toStdString());
        text = QString::fromStdString(code.cast<std::string>());
    });
    return text;
}

} // namespace quorvancore
