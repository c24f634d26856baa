// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet manager's loading: its data from a source or from a worksheet file, and the
// worksheet files it writes.
#include "sdk/ws/wsm.h"

#include "sdk/core/util.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"
#include "sdk/sources/read_progress_py.h"
#include "sdk/ws/autosave_writer.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/wsfile.h"
#include "sdk/ws/wsm_node.h"

#include <cxxabi.h>

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace py = pybind11;

namespace quorvancore {

namespace {

const QString CODE_STEPS_REFUSED = QStringLiteral(
    "This worksheet comes from another computer or user and holds custom code steps. Open it "
    "with its data included, or re-create the code steps.");

const QString HELD_STEPS_REFUSED = QStringLiteral(
    "This worksheet was saved without its data and holds steps that read or write files, "
    "databases or the network and were never allowed on this computer, so its data cannot be "
    "made again. Open it with its data included, or re-create those steps.");

// Replaying a step costs an engine round trip; no worksheet a person builds comes near this.
constexpr qsizetype MAX_STEPS = 10000;

// The cause goes into the message: the failure's own text (unless kept for the details), or
// the sentence a refusal gave as its details.
OPResult cause_told(OPResult r) {
    if (r.success() || r.msg == QLatin1String("Cancelled"))
        return r;
    QString cause;
    if (r.exc_info) {
        const QString text = Err::text(r.exc_info);
        if (r.msgs.contains(text))
            cause = text;
    } else {
        cause = r.details;
    }
    if (!r.msg.contains(cause))
        r.msg = load_failure_text(r.msg, cause);
    return r;
}

QString conn_desc(const ConnConfPtr& c) {
    return c ? c->friendly_desc() : QStringLiteral("data");
}

QJsonValue json_opt(const std::optional<QString>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

QJsonObject activity_to_json(const ActivityLog& a) {
    return {{"is_comment", a.is_comment},
            {"is_sys_log", a.is_sys_log},
            {"activity_state", a.activity_state.name()},
            {"activity_text", a.activity_text},
            {"activity_username", json_opt(a.activity_username)},
            {"log_time",
             a.log_time ? QJsonValue(a.log_time->toString(Qt::ISODateWithMs)) : QJsonValue()}};
}

ActivityLog activity_from_json(const QJsonObject& o) {
    ActivityLog a;
    a.is_comment = o.value(QStringLiteral("is_comment")).toBool();
    a.is_sys_log = o.value(QStringLiteral("is_sys_log")).toBool();
    a.activity_state = ActivityState::from_str(o.value(QStringLiteral("activity_state")).toString())
                           .value_or(ActivityState::INFO);
    a.activity_text = o.value(QStringLiteral("activity_text")).toString();
    if (o.value(QStringLiteral("activity_username")).isString())
        a.activity_username = o.value(QStringLiteral("activity_username")).toString();
    QDateTime t =
        QDateTime::fromString(o.value(QStringLiteral("log_time")).toString(), Qt::ISODateWithMs);
    if (t.isValid())
        a.log_time = t;
    return a;
}

QJsonObject view_to_json(const ColViewStat& v) {
    return {{"col_name", v.col_name},       {"view_index", v.view_index},
            {"is_hidden", v.is_hidden},     {"width", v.width},
            {"is_selected", v.is_selected}, {"select_order", v.select_order}};
}

ColViewStat view_from_json(const QJsonObject& o) {
    ColViewStat v;
    v.col_name = o.value(QStringLiteral("col_name")).toString();
    v.view_index = o.value(QStringLiteral("view_index")).toInt();
    v.is_hidden = o.value(QStringLiteral("is_hidden")).toBool();
    v.width = o.value(QStringLiteral("width")).toInt(-1);
    v.is_selected = o.value(QStringLiteral("is_selected")).toBool();
    v.select_order = o.value(QStringLiteral("select_order")).toInt(-1);
    return v;
}

bool has_code_step(const StepList& steps) {
    for (const StepPtr& s : steps)
        if (s && s->step_type == StepType::RUN_CODE)
            return true;
    return false;
}

py::dict frame_entries_dict(const FrameRefs& refs) {
    py::dict frames;
    for (auto it = refs.frames.cbegin(); it != refs.frames.cend(); ++it)
        if (it.value())
            frames[py::str(it.key().toStdString())] = engine_py::entries_of(*it.value());
    return frames;
}

} // namespace

void WorksheetManager::push_frame_if_stale_() {
    TimedLocker lock(*engine_push_lock_);
    if (!engine_stale_->exchange(false))
        return;
    DataFramePtr df = ws_->df();
    const QString key = process_uuid_;
    try {
        Engine::instance().run([&] {
            engine_py::glue().attr("put_entries")(key.toStdString(), engine_py::entries_of(*df),
                                                  "df");
        });
    } catch (...) {
        engine_stale_->store(true);
        throw;
    }
}

QString load_failure_text(const QString& what, const QString& cause) {
    return cause.isEmpty() ? what : what + QStringLiteral(". ") + cause;
}

OPResult WorksheetManager::load(const ConnConfPtr& conn_conf, const EngConfPtr& node_eng_conf,
                                RunCancel* cancel) {
    const QString desc = conn_desc(conn_conf);
    const QString fail = QStringLiteral("Could not load ") + desc;
    if (!conn_conf)
        return OPResult(
            {.error = true, .msg = fail, .details = QStringLiteral("No data source was given")});
    if (node_) {
        WebsClientPtr client = webs_client();
        OPResult r = wsm_node::load(*this, client, conn_conf, node_eng_conf,
                                    std::exchange(take_over_id_, 0));
        QMutexLocker lock(client_lock_.get());
        webs_client_ = client;
        return r;
    }
    // A path on a worker never names a file of this computer.
    if (conn_conf->conn_type() == QVNConn::WORKER_FILE)
        return cause_told(
            OPResult({.error = true,
                      .msg = fail,
                      .details = QStringLiteral("A Worker is needed to read a file on a Worker")}));
    try {
        std::optional<QString> path = conn_conf->file_path_attr();
        if (conn_conf->conn_type() == QVNConn::LOCAL_FILE && path &&
            path->endsWith(CoreDef::APP_FILE_TYPE))
            return cause_told(load_ws_file_(*path, conn_conf, node_eng_conf, cancel));

        const QString key = process_uuid_;
        const SampleOptionsPtr so = ws_->sample_options;
        std::optional<QString> method =
            conn_conf->sampling_method ? conn_conf->sampling_method : so->sampling_method;
        std::optional<qint64> size = conn_conf->sample_size_app ? conn_conf->sample_size_app
                                     : conn_conf->sample_size   ? conn_conf->sample_size
                                                                : so->sample_size_app;
        std::optional<qint64> memory = WsFile::available_memory();
        QVariantMap meta;
        DataFramePtr snap;
        // Read under a key of its own and moved into place only once its snapshot is made, so
        // a failed reload leaves the engine's frame as the worksheet shows it.
        const QString staging = key + QStringLiteral("-loading");
        Engine::instance().run([&] {
            py::module_ g = engine_py::glue();
            try {
                if (const auto* mem = conn_conf->as<InMemoryConnConf>()) {
                    if (!mem->df)
                        throw ValueError(QStringLiteral("The in-memory source carries no data"));
                    g.attr("put_entries")(staging.toStdString(), engine_py::entries_of(*mem->df),
                                          "df", true);
                } else {
                    RunCancel::Scope cancellable(cancel);
                    // The readers count into the cancel's progress, which outlives this call.
                    py::object progress =
                        read_progress_capsule(cancel ? &cancel->read_progress() : nullptr);
                    py::object m = g.attr("load")(
                        staging.toStdString(), engine_py::to_py(conn_conf->to_dict(true)),
                        method ? py::object(py::str(method->toStdString()))
                               : py::object(py::none()),
                        size ? py::object(py::int_(*size)) : py::object(py::none()),
                        memory ? py::object(py::int_(*memory)) : py::object(py::none()), progress);
                    meta = engine_py::from_py(m).toMap();
                }
                snap =
                    engine_py::snapshot_from_descriptor(g.attr("snapshot")(staging.toStdString()));
                g.attr("rename")(staging.toStdString(), key.toStdString());
            } catch (...) {
                g.attr("drop")(staging.toStdString());
                throw;
            }
        });
        ws_->set_df(snap);
        ws_->set_original_df(snap);
        engine_stale_->store(false);
        auto step = std::make_shared<Step>(
            StepType::LOAD, StepParams{{StepParam::CONN_CONF, QVariant::fromValue(conn_conf)}});
        if (node_eng_conf)
            step->step_params[StepParam::NODE_ENG_CONF] = QVariant::fromValue(node_eng_conf);
        ws_->set_step_list({step});
        if (meta.contains(QStringLiteral("total_rows")))
            so->total_rows = meta.value(QStringLiteral("total_rows")).toLongLong();
        else
            so->total_rows = snap->row_count();
        so->total_rows_is_estimated =
            meta.value(QStringLiteral("total_rows_is_estimated")).toBool();
        if (meta.contains(QStringLiteral("total_size_in_bytes")))
            so->total_size_in_bytes = meta.value(QStringLiteral("total_size_in_bytes")).toDouble();
        reset_col_view_stat_list();
        const QString msg = QStringLiteral("Loaded ") + desc;
        add_sys_log_success(msg);
        return OPResult({.success = true, .msg = msg});
    } catch (abi::__forced_unwind&) {
        // A cancelled job thread unwinds through here and must go on unwinding.
        throw;
    } catch (const EngineError& e) {
        if (e.py_type == QLatin1String("RunCancelled"))
            return OPResult({.error = true,
                             .msg = QStringLiteral("Cancelled"),
                             .details = QStringLiteral("The load of %1 was cancelled; the "
                                                       "worksheet was left as it was.")
                                            .arg(desc),
                             .user_error = true});
        return cause_told(OPResult({.error = true, .msg = fail, .exc_info = true}));
    } catch (...) {
        return cause_told(OPResult({.error = true, .msg = fail, .exc_info = true}));
    }
}

OPResult WorksheetManager::load_ws_file_(const QString& path, const ConnConfPtr& conn_conf,
                                         const EngConfPtr&, RunCancel* cancel) {
    const QString fail = QStringLiteral("Could not load ") + conn_desc(conn_conf);
    WsFile::Content content = WsFile::read(path); // throws ValueError with the reason
    const QJsonObject& doc = content.doc;
    FrameRefs refs;
    for (auto it = content.frames.cbegin(); it != content.frames.cend(); ++it)
        if (it.key().startsWith(QLatin1String("inmem-")))
            refs.frames.insert(it.key(), it.value());
    const QJsonArray step_dicts = doc.value(QStringLiteral("steps")).toArray();
    if (step_dicts.size() > MAX_STEPS)
        throw ValueError(QStringLiteral("This worksheet holds %1 steps; at most %2 can be opened.")
                             .arg(step_dicts.size())
                             .arg(MAX_STEPS));
    const StepList steps = Step::steps_from_dicts(step_dicts.toVariantList(), &refs);
    if (steps.isEmpty() || !StepType::is_load_step(steps.first()->step_type))
        throw ValueError(
            QStringLiteral("This file is not a readable worksheet: it has no load step"));
    auto one_step = [&](const QString& name) -> StepPtr {
        QJsonValue v = doc.value(name);
        return v.isObject() ? Step::from_dict(v.toObject().toVariantMap(), &refs) : nullptr;
    };
    const StepPtr export_data_step = one_step(QStringLiteral("export_data_step"));
    const StepPtr build_model_step = one_step(QStringLiteral("build_model_step"));
    // The signature stands for what this user allowed: in a file of someone else every step
    // that reaches outside the worksheet's own data is held; in the user's own file the marks
    // it was saved with stay.
    if (!content.signed_by_this_user) {
        StepList all = steps;
        all << export_data_step << build_model_step;
        for (const StepPtr& s : all)
            if (s && s->reaches_outside())
                s->held = true;
    }
    const QJsonObject data = doc.value(QStringLiteral("data")).toObject();
    const bool included = data.value(QStringLiteral("included")).toBool() &&
                          content.frames.contains(QStringLiteral("current"));
    if (!included) {
        // Without data the steps would have to run again to make it.
        if (has_code_step(steps) && !content.signed_by_this_user)
            return OPResult(
                {.error = true, .msg = fail, .details = CODE_STEPS_REFUSED, .user_error = true});
        bool replay_held = false;
        for (const StepPtr& s : steps)
            replay_held = replay_held || s->held;
        if (replay_held)
            return OPResult(
                {.error = true, .msg = fail, .details = HELD_STEPS_REFUSED, .user_error = true});
        // A path on a worker never names a file of this computer.
        const ConnConfPtr first_source =
            steps.first()->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
        if (first_source && first_source->conn_type() == QVNConn::WORKER_FILE)
            return OPResult(
                {.error = true,
                 .msg = fail,
                 .details = QStringLiteral("This worksheet was saved without its data and reads "
                                           "it from %1 on a Worker, which this computer cannot "
                                           "read.")
                                .arg(first_source->file_path_attr().value_or(
                                    first_source->friendly_desc())),
                 .user_error = true});
        if (!content.signed_by_this_user) {
            ConnConfPtr source =
                steps.first()->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
            if (source && !source->as<LocalFileConnConf>() && !source->as<InMemoryConnConf>())
                return OPResult(
                    {.error = true,
                     .msg = fail,
                     .details = QStringLiteral("This worksheet comes from another computer or "
                                               "user, was saved without its data and reads it "
                                               "from %1. Open it with its data included.")
                                    .arg(source->friendly_desc()),
                     .user_error = true});
        }
    }
    const QString key = process_uuid_;
    DataFramePtr current, original;
    if (included) {
        current = content.frames.value(QStringLiteral("current"));
        original = content.frames.value(QStringLiteral("original"), current);
        // Both frames go in under a key of their own first, so a failure leaves the engine's
        // frames of this worksheet as they were.
        const std::string staging = QString(key + QStringLiteral("-opening")).toStdString();
        Engine::instance().run([&] {
            py::module_ g = engine_py::glue();
            try {
                g.attr("put_entries")(staging, engine_py::entries_of(*current), "df");
                if (original == current)
                    g.attr("wsm_original_is_current")(staging);
                else
                    g.attr("put_entries")(staging, engine_py::entries_of(*original), "original");
                g.attr("rename")(staging, key.toStdString());
            } catch (...) {
                g.attr("drop")(staging);
                throw;
            }
        });
    } else {
        // No data kept: read the source again and re-run the recorded steps; the first
        // failure fails the open and leaves this worksheet as it was.
        ConnConfPtr source =
            steps.first()->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
        if (!source)
            throw ValueError(QStringLiteral(
                "This file is not a readable worksheet: its load step has no source"));
        if (source->file_path_attr() && source->file_path_attr()->endsWith(CoreDef::APP_FILE_TYPE))
            throw ValueError(
                QStringLiteral("This worksheet's source is another worksheet file without data"));
        const QString staging = key + QStringLiteral("-opening");
        // Asked before the engine is entered: a model token comes from the region now.
        StepList replayed;
        for (qsizetype i = 1; i < steps.size(); ++i)
            replayed << StepRunner::with_model_token(steps[i]);
        Engine::instance().run([&] {
            py::module_ g = engine_py::glue();
            // The readers and the native sort count into the cancel's progress and watch its stop.
            const py::object progress =
                read_progress_capsule(cancel ? &cancel->read_progress() : nullptr);
            try {
                if (const auto* mem = source->as<InMemoryConnConf>()) {
                    if (!mem->df)
                        throw ValueError(QStringLiteral(
                            "The in-memory source of this worksheet was not saved with it"));
                    g.attr("put_entries")(staging.toStdString(), engine_py::entries_of(*mem->df),
                                          "df", true);
                } else {
                    RunCancel::Scope cancellable(cancel);
                    g.attr("load")(
                        staging.toStdString(), engine_py::to_py(source->to_dict(true)),
                        source->sampling_method
                            ? py::object(py::str(source->sampling_method->toStdString()))
                            : py::object(py::none()),
                        source->sample_size_app ? py::object(py::int_(*source->sample_size_app))
                        : source->sample_size   ? py::object(py::int_(*source->sample_size))
                                                : py::object(py::none()),
                        py::none(), progress);
                }
                original =
                    engine_py::snapshot_from_descriptor(g.attr("snapshot")(staging.toStdString()));
                {
                    // The replay stops at a Cancel as a fresh load and step run do.
                    RunCancel::Scope cancellable(cancel);
                    for (const StepPtr& step : std::as_const(replayed)) {
                        FrameRefs step_frames;
                        QVariantMap d = step->to_dict(true, &step_frames);
                        g.attr("run_step")(staging.toStdString(), engine_py::to_py(d),
                                           frame_entries_dict(step_frames), progress);
                    }
                }
                current =
                    engine_py::snapshot_from_descriptor(g.attr("snapshot")(staging.toStdString()));
                g.attr("rename")(staging.toStdString(), key.toStdString());
            } catch (...) {
                g.attr("drop")(staging.toStdString());
                throw;
            }
        });
    }
    ws_->set_df(current);
    ws_->set_original_df(original);
    engine_stale_->store(false);
    ws_->set_step_list(steps);
    const QString file_uuid = doc.value(QStringLiteral("ws_uuid")).toString();
    if (!file_uuid.isEmpty())
        ws_->ws_uuid = file_uuid;
    if (doc.value(QStringLiteral("sample_options")).isObject())
        ws_->sample_options = SampleOptions::from_dict(
            doc.value(QStringLiteral("sample_options")).toObject().toVariantMap());
    ws_->export_data_step = export_data_step;
    ws_->build_model_step = build_model_step;
    QList<ColViewStat> views;
    for (const QJsonValue& v : doc.value(QStringLiteral("col_view_stat_list")).toArray())
        views << view_from_json(v.toObject());
    ws_->set_col_view_stat_list(views);
    refresh_col_view_stat(); // a view list that disagrees with the frame is mended here
    QList<ActivityLog> activity;
    for (const QJsonValue& v : doc.value(QStringLiteral("activity_log")).toArray())
        activity << activity_from_json(v.toObject());
    ws_->set_activity_log_list(activity);
    const QString msg = QStringLiteral("Loaded ") + conn_desc(conn_conf);
    add_sys_log_success(msg);
    return OPResult({.success = true, .msg = msg});
}

// ---------------------------------------------------------------------------------------------
// Worksheet files

AutosaveWriter::Document WorksheetManager::ws_file_document_(bool include_data,
                                                             const std::optional<QString>& method,
                                                             std::optional<qint64> size) const {
    FrameRefs refs;
    QJsonObject doc;
    doc.insert(QStringLiteral("format"), WsFile::FORMAT);
    doc.insert(QStringLiteral("format_version"), WsFile::FORMAT_VERSION);
    doc.insert(QStringLiteral("app_version"), QStringLiteral(QVN_APP_VERSION));
    doc.insert(QStringLiteral("ws_uuid"), ws_->ws_uuid);
    doc.insert(QStringLiteral("ws_name"), ws_->ws_name);
    doc.insert(QStringLiteral("sample_options"),
               QJsonObject::fromVariantMap(ws_->sample_options->to_dict()));
    const StepList steps = ws_->step_list();
    QJsonArray secrets_omitted;
    for (qsizetype i = 0; i < steps.size(); ++i)
        if (steps[i]->step_params.contains(StepParam::PREDICT_API_TOKEN))
            secrets_omitted << QStringLiteral("steps/%1/PREDICT_API_TOKEN").arg(i);
    doc.insert(QStringLiteral("steps"),
               QJsonArray::fromVariantList(Step::steps_to_dicts(steps, false, &refs)));
    doc.insert(QStringLiteral("export_data_step"),
               ws_->export_data_step ? QJsonValue(QJsonObject::fromVariantMap(
                                           ws_->export_data_step->to_dict(false, &refs)))
                                     : QJsonValue());
    doc.insert(QStringLiteral("build_model_step"),
               ws_->build_model_step ? QJsonValue(QJsonObject::fromVariantMap(
                                           ws_->build_model_step->to_dict(false, &refs)))
                                     : QJsonValue());
    QJsonArray views;
    for (const ColViewStat& v : ws_->col_view_stat_list())
        views << view_to_json(v);
    doc.insert(QStringLiteral("col_view_stat_list"), views);
    QJsonArray activity;
    for (const ActivityLog& a : ws_->activity_log_list())
        activity << activity_to_json(a);
    doc.insert(QStringLiteral("activity_log"), activity);
    QMap<QString, DataFramePtr> frames = refs.frames;
    // A worksheet whose data is still its first-loaded data keeps one frame for both.
    const bool one_frame = !ws_->original_df() || ws_->original_df() == ws_->df();
    const QString original_name =
        one_frame ? QStringLiteral("current") : QStringLiteral("original");
    QJsonObject data{
        {"included", include_data},
        {"sampling_method", json_opt(method)},
        {"sample_size", size ? QJsonValue(*size) : QJsonValue()},
        {"current", include_data ? QJsonValue(QStringLiteral("current")) : QJsonValue()},
        {"original", include_data ? QJsonValue(original_name) : QJsonValue()}};
    doc.insert(QStringLiteral("data"), data);
    doc.insert(QStringLiteral("secrets_omitted"), secrets_omitted);
    if (include_data) {
        frames.insert(QStringLiteral("current"), DataPrepC::sample(ws_->df(), method, size));
        if (!one_frame)
            frames.insert(QStringLiteral("original"),
                          DataPrepC::sample(ws_->original_df(), method, size));
    }
    return {doc, frames};
}

OPResult WorksheetManager::write_ws_file_(const QString& path, bool include_data,
                                          const std::optional<QString>& method,
                                          std::optional<qint64> size) {
    const AutosaveWriter::Document document = ws_file_document_(include_data, method, size);
    WsFile::write(path, document.doc, document.frames);
    return OPResult({.success = true,
                     .msg = QStringLiteral("Saved worksheet to ") + QFileInfo(path).fileName()});
}

OPResult WorksheetManager::save_ws(const ConnConfPtr& conn_conf, bool include_data) {
    if (!conn_conf)
        return OPResult::error(QStringLiteral("No place to save the worksheet was given"));
    if (conn_conf->conn_type() == QVNConn::WORKER_FILE || conn_conf->conn_type() == QVNConn::S3)
        return wsm_node::save_ws(*this, webs_client(), conn_conf, include_data);
    if (conn_conf->conn_type() != QVNConn::LOCAL_FILE)
        return OPResult({.error = true,
                         .msg = QStringLiteral("Saving to location : %1 is not implemented")
                                    .arg(conn_conf->conn_type().name())});
    try {
        const QString path = *conn_conf->file_path_attr();
        if (path.isEmpty())
            return OPResult::error(QStringLiteral("No file name was given for the worksheet"));
        std::optional<qint64> size =
            conn_conf->sample_size_app ? conn_conf->sample_size_app : conn_conf->sample_size;
        return write_ws_file_(path, include_data, conn_conf->sampling_method, size);
    } catch (...) {
        return OPResult({.error = true,
                         .msg = QStringLiteral("Could not save the worksheet"),
                         .exc_info = true});
    }
}

OPResult WorksheetManager::save_ws_to_local_path(const QString& file_path, bool include_data) {
    try {
        return write_ws_file_(file_path, include_data, std::nullopt, std::nullopt);
    } catch (...) {
        return OPResult({.error = true,
                         .msg = QStringLiteral("Could not save the worksheet"),
                         .exc_info = true});
    }
}

void WorksheetManager::autosave_to_local_path(const QString& file_path, bool include_data) {
    AutosaveWriter::instance().write(file_path,
                                     ws_file_document_(include_data, std::nullopt, std::nullopt));
}

} // namespace quorvancore
