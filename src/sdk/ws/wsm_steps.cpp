// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet manager's steps: running, holding and allowing them, and taking a worker's or
// an editor's results.
#include "sdk/ws/wsm.h"

#include "sdk/engine/step_runner.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/ws/wsfile.h"
#include "sdk/ws/wsm_node.h"

namespace py = pybind11;

namespace quorvancore {

namespace {

const QString HELD_NOT_RUN = QStringLiteral(
    "This step comes from a worksheet file of another computer or user and reaches outside the "
    "worksheet's own data, so it is held and not run. Allow it in the step editor to run it.");

} // namespace

std::optional<OPResult> WorksheetManager::refuse_held_(const StepList& step_list) {
    for (const StepPtr& step : step_list) {
        if (step && step->held) {
            OPResult refused(
                {.error = true,
                 .msg = QStringLiteral("Could not run step: ") + step->get_friendly_name(),
                 .details = HELD_NOT_RUN,
                 .user_error = true});
            add_sys_log_err(refused.msg);
            return refused;
        }
    }
    return std::nullopt;
}

// How many recorded steps stand ahead of `step_list` once it is recorded: the whole record, or
// on a reset the loads it keeps in front (none when the list brings its own load).
qsizetype WorksheetManager::steps_before_(const StepList& step_list, bool reset_steps) const {
    const StepList& record = ws_->step_list();
    if (!reset_steps)
        return record.size();
    if (!step_list.isEmpty() && step_list.first() && step_list.first()->step_type == StepType::LOAD)
        return 0;
    qsizetype loads = 0;
    while (loads < record.size() && record[loads] && record[loads]->step_type == StepType::LOAD)
        ++loads;
    return loads;
}

QList<OPResult> WorksheetManager::run_step_list(const StepList& step_list, bool reset_steps,
                                                RunCancel* cancel) {
    QList<OPResult> results;
    // An empty reset still runs: it puts the loaded data back (undoing the only step).
    if (step_list.isEmpty() && !reset_steps)
        return results;
    // A held step is never run; the whole run is refused before it starts.
    if (std::optional<OPResult> refused = refuse_held_(step_list))
        return {*refused};
    try {
        push_frame_if_stale_();
    } catch (...) {
        results << OPResult(
            {.error = true, .msg = QStringLiteral("Could not run the steps"), .exc_info = true});
        return results;
    }
    // The engine's frame before the run stays at hand until the run's result is made: a result
    // that cannot be made (out of memory while copying a huge cell, say) puts it back.
    const QString key = process_uuid_;
    const QString aside = key + QStringLiteral("-before-run");
    const bool kept_aside = keep_frame_aside_(aside);
    auto give_up = [&](const QString& why) {
        restore_frame_(aside, kept_aside);
        OPResult failed({.error = true,
                         .msg = QStringLiteral("Could not run the steps"),
                         .details = why,
                         .exc_info = true});
        add_sys_log_err(failed.msg);
        return QList<OPResult>{failed};
    };
    const QString left_as_it_was = QStringLiteral(
        "The result of the run could not be made; the worksheet was left as it was.");
    // Applied whole or not at all: a failing step leaves the data and the step list as they were.
    StepListRun run;
    try {
        // The frame aside goes with the commit of the result, while the snapshot copies.
        run = StepRunner::run_step_list(key, step_list, reset_steps,
                                        steps_before_(step_list, reset_steps),
                                        kept_aside ? QStringList{aside} : QStringList{},
                                        {.memory = WsFile::available_memory(), .cancel = cancel});
    } catch (...) {
        // Without a frame (nothing loaded) there is no run to speak of: the caller's misuse.
        if (!kept_aside)
            throw;
        return give_up(left_as_it_was);
    }
    if (!run.ok) {
        drop_frame_aside_(aside, kept_aside);
        for (const OPResult& r : run.results)
            add_sys_log_err(r.msg);
        return run.results;
    }
    DataFramePtr snap = run.df;
    // A run that made its result committed it, and the frame aside went with that commit.
    const bool aside_gone = snap != nullptr;
    try {
        if (!snap) {
            Engine::instance().run([&] {
                py::dict desc = engine_py::glue().attr("snapshot")(key.toStdString());
                snap = engine_py::snapshot_from_descriptor(desc);
            });
        }
    } catch (...) {
        return give_up(left_as_it_was);
    }
    if (!aside_gone)
        drop_frame_aside_(aside, kept_aside);
    // A reset list is the whole record with its LOAD first; one given without it keeps the
    // worksheet's own load, so the record still says where the data came from.
    ws_->set_step_list(
        wsm_node::recorded(ws_->step_list(), step_list, reset_steps, node_ != nullptr));
    ws_->set_df(snap);
    for (const OPResult& r : run.results)
        add_sys_log_success(r.msg);
    refresh_col_view_stat();
    return run.results;
}

bool WorksheetManager::keep_frame_aside_(const QString& aside) {
    const QString key = process_uuid_;
    try {
        bool kept = false;
        Engine::instance().run([&] {
            kept = engine_py::glue()
                       .attr("wsm_keep_aside")(key.toStdString(), aside.toStdString())
                       .cast<bool>();
        });
        return kept;
    } catch (...) {
        return false;
    }
}

void WorksheetManager::restore_frame_(const QString& aside, bool kept_aside) {
    const QString key = process_uuid_;
    try {
        if (!kept_aside)
            throw SystemError(QStringLiteral("No frame was kept aside"));
        Engine::instance().run(
            [&] { engine_py::glue().attr("rename")(aside.toStdString(), key.toStdString()); });
    } catch (...) {
        // The next engine call pushes the snapshot the worksheet shows.
        engine_stale_->store(true);
    }
}

void WorksheetManager::drop_frame_aside_(const QString& aside, bool kept_aside) {
    if (!kept_aside)
        return;
    try {
        Engine::instance().run([&] { engine_py::glue().attr("drop")(aside.toStdString()); });
    } catch (...) {
    }
}

StepList WorksheetManager::held_steps() const {
    StepList all = ws_->step_list();
    all << ws_->export_data_step << ws_->build_model_step;
    StepList out;
    for (const StepPtr& s : all)
        if (s && s->held)
            out << s;
    return out;
}

QList<OPResult> WorksheetManager::allow_held_steps(const StepList& steps) {
    const StepList allowed = steps.isEmpty() ? held_steps() : steps;
    StepList cleared;
    for (const StepPtr& s : allowed) {
        if (s && s->held) {
            s->held = false;
            cleared << s;
        }
    }
    if (cleared.isEmpty())
        return {};
    const StepList record = ws_->step_list();
    bool still_held = false;
    bool in_record = false;
    for (const StepPtr& s : record) {
        still_held = still_held || (s && s->held);
        in_record = in_record || cleared.contains(s);
    }
    const QString text = QStringLiteral("Allowed %1 held step(s)").arg(cleared.size());
    if (still_held || !in_record) {
        // Other steps are still held (or only the export and model steps were allowed):
        // the allowed ones run with the next replay.
        add_sys_log_success(text);
        return {OPResult({.success = true, .msg = text})};
    }
    QList<OPResult> results = run_step_list(record, true);
    bool ok = !results.isEmpty();
    for (const OPResult& r : results)
        ok = ok && r.success();
    if (!ok) {
        for (const StepPtr& s : cleared)
            s->held = true;
        return results;
    }
    add_sys_log_success(text);
    results.prepend(OPResult({.success = true, .msg = text}));
    return results;
}

OPResult WorksheetManager::run_step_list_on_node(const StepList& step_list, bool reset_steps,
                                                 bool take_sample) {
    // Held steps never leave this computer either, whatever the worker would do with them.
    if (std::optional<OPResult> refused = refuse_held_(step_list))
        return *refused;
    const WebsClientPtr client = webs_client();
    if (!client)
        return OPResult({.error = true,
                         .msg = QStringLiteral("Could not run steps on the Worker"),
                         .details = QStringLiteral("This worksheet is not connected to a Worker")});
    return wsm_node::run_step_list_on_node(*this, client, step_list, reset_steps, take_sample);
}

bool WorksheetManager::has_node_only_step(const StepList& step_list) const {
    if (ws_->sample_options && ws_->sample_options->run_steps_only_on_cloud)
        return true;
    for (const StepPtr& s : step_list) {
        if (!s)
            continue;
        if (s->run_on_node)
            return true;
        if (s->step_type.decl().worker_only)
            return true;
        switch (s->step_type) {
        case StepType::HANDLE_MISSING:
            if (s->step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString() ==
                QLatin1String("polynomial"))
                return true;
            break;
        case StepType::JOIN: {
            ConnConfPtr c = s->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
            if (c && c->as<WorkerFileConnConf>())
                return true;
            break;
        }
        default:
            break;
        }
    }
    return false;
}

StepList WorksheetManager::get_steps_from_dict(const QVariantList& dicts) {
    return Step::steps_from_dicts(dicts);
}

void WorksheetManager::update_steps(const StepList& new_step_list) {
    ws_->set_step_list(new_step_list);
}

void WorksheetManager::update_df(DataFramePtr df, const QVariantMap& df_meta) {
    ws_->set_df(std::move(df));
    engine_stale_->store(true);
    SampleOptionsPtr so = ws_->sample_options;
    if (df_meta.contains(QStringLiteral("total_rows")))
        so->total_rows = df_meta.value(QStringLiteral("total_rows")).toLongLong();
    if (df_meta.contains(QStringLiteral("total_rows_is_estimated")))
        so->total_rows_is_estimated =
            df_meta.value(QStringLiteral("total_rows_is_estimated")).toBool();
    if (df_meta.contains(QStringLiteral("sample_size_worker")))
        so->sample_size_worker = df_meta.value(QStringLiteral("sample_size_worker")).toLongLong();
    if (df_meta.contains(QStringLiteral("total_size_in_bytes")))
        so->total_size_in_bytes = df_meta.value(QStringLiteral("total_size_in_bytes")).toDouble();
}

} // namespace quorvancore
