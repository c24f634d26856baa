// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/data/wsm.h"

#include "sdk/engine/step_runner.h"

#include "sdk/core/util.h"
#include "sdk/data/dataprep.h"
#include "sdk/data/wsfile.h"
#include "sdk/data/wsm_node.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace py = pybind11;

namespace quorvancore {

namespace {

const QString HELD_NOT_RUN = QStringLiteral(
    "This step comes from a worksheet file of another computer or user and reaches outside the "
    "worksheet's own data, so it is held and not run. Allow it in the step editor to run it.");

const QString CODE_STEPS_REFUSED = QStringLiteral(
    "This worksheet comes from another computer or user and holds custom code steps. Open it "
    "with its data included, or re-create the code steps.");

const QString HELD_STEPS_REFUSED = QStringLiteral(
    "This worksheet was saved without its data and holds steps that read or write files, "
    "databases or the network and were never allowed on this computer, so its data cannot be "
    "made again. Open it with its data included, or re-create those steps.");

// Replaying a step costs an engine round trip; no worksheet a person builds comes near this.
constexpr qsizetype MAX_STEPS = 10000;

// A null source reads as "data", so load() can build its "Could not load data" message before it
// has checked that a source was given.
QString conn_desc(const ConnConfPtr& c) {
    return c ? c->friendly_desc() : QStringLiteral("data");
}

// An absent value becomes JSON null rather than an empty string, so "none" and "" stay different
// in the file. activity_from_json relies on this: it sets the user name only from a real string.
QJsonValue json_opt(const std::optional<QString>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

// Writes the entry under the keys that activity_from_json reads, so a key changed here must be
// changed there too. The time is written as ISO text with milliseconds, and an entry without a
// time gets null.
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
    // An unknown or missing state name falls back to INFO, so one odd log entry does not stop the
    // worksheet from opening.
    a.activity_state = ActivityState::from_str(o.value(QStringLiteral("activity_state")).toString())
                           .value_or(ActivityState::INFO);
    a.activity_text = o.value(QStringLiteral("activity_text")).toString();
    if (o.value(QStringLiteral("activity_username")).isString())
        a.activity_username = o.value(QStringLiteral("activity_username")).toString();
    QDateTime t =
        QDateTime::fromString(o.value(QStringLiteral("log_time")).toString(), Qt::ISODateWithMs);
    // Null, missing or malformed time text parses to an invalid QDateTime, and the entry then
    // keeps the log_time it was constructed with.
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
    // width and select_order read as -1 when the key is absent or not a number. A plain toInt()
    // would give 0, which could not be told from a stored 0.
    v.width = o.value(QStringLiteral("width")).toInt(-1);
    v.is_selected = o.value(QStringLiteral("is_selected")).toBool();
    v.select_order = o.value(QStringLiteral("select_order")).toInt(-1);
    return v;
}

// Looks for RUN_CODE steps only. load_ws_file_ uses it to refuse replaying code from a file that
// this user's key did not sign.
bool has_code_step(const StepList& steps) {
    for (const StepPtr& s : steps)
        if (s && s->step_type == StepType::RUN_CODE)
            return true;
    return false;
}

// Builds Python objects, so it must be called from inside an Engine::run job, as the replay in
// load_ws_file_ does. Names with a null frame are left out of the dict.
py::dict frame_entries_dict(const FrameRefs& refs) {
    py::dict frames;
    for (auto it = refs.frames.cbegin(); it != refs.frames.cend(); ++it)
        if (it.value())
            frames[py::str(it.key().toStdString())] = engine_py::entries_of(*it.value());
    return frames;
}

} // namespace

// ---------------------------------------------------------------------------------------------

WorksheetManager::WorksheetManager(const Options& options)
    : ws_(std::make_shared<Worksheet>()), node_(options.node),
      process_uuid_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      engine_stale_(std::make_shared<std::atomic<bool>>(false)) {
    // The worksheet's own sample options stay in place when none are given. load() and update_df()
    // dereference the pointer without a test, so it must not be replaced by null.
    if (options.sample_options)
        ws_->sample_options = options.sample_options;
}

WorksheetManager::~WorksheetManager() = default;

// The name is kept twice: tab_name_ for the manager, and ws_name in the worksheet, which is what
// gets saved to files and turned into the code-friendly name.
void WorksheetManager::set_tab_name(const QString& name) {
    tab_name_ = name;
    ws_->ws_name = name;
}

QString WorksheetManager::current_username() {
    return OSHelper::get_current_user_name();
}

// Entries made here are marked as system log and carry no user name, so
// has_others_comment_in_activities never counts them.
void WorksheetManager::add_activity_(ActivityState state, const QString& text) {
    ActivityLog a;
    a.is_sys_log = true;
    a.activity_state = state;
    a.activity_text = text;
    a.log_time = QDateTime::currentDateTime();
    ws_->add_activity(a);
}

void WorksheetManager::add_sys_log_success(const QString& text) {
    add_activity_(ActivityState::SUCCESS, text);
}

void WorksheetManager::add_sys_log_err(const QString& text) {
    add_activity_(ActivityState::ERROR, text);
}

void WorksheetManager::add_comment(const QString& text) {
    // Text of spaces or line breaks alone is refused, but accepted text is stored as typed, with
    // its outer spaces.
    if (text.trimmed().isEmpty())
        throw ValueError(QStringLiteral("A comment cannot be empty"));
    ActivityLog a;
    a.is_comment = true;
    a.activity_state = ActivityState::INFO;
    a.activity_text = text;
    a.activity_username = current_username();
    a.log_time = QDateTime::currentDateTime();
    ws_->add_activity(a);
}

// Only comments count. A system log entry is passed over whatever user name it carries.
bool WorksheetManager::has_others_comment_in_activities() const {
    const QString me = current_username();
    for (const ActivityLog& a : ws_->activity_log_list())
        if (a.is_comment && !a.belongs_to(me))
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Engine side

void WorksheetManager::push_frame_if_stale_() {
    // exchange reads and clears the flag in one atomic step, so a frame marked stale once is
    // pushed by one caller. When the flag was already false, the engine holds the current frame
    // and no round trip is made.
    if (!engine_stale_->exchange(false))
        return;
    DataFramePtr df = ws_->df();
    // process_uuid_ is the key under which the engine keeps this worksheet's frames. It is made
    // anew for the manager and is not ws_uuid, which load_ws_file_ may replace with the one stored
    // in a file.
    const QString key = process_uuid_;
    try {
        Engine::instance().run([&] {
            engine_py::glue().attr("put_entries")(key.toStdString(), engine_py::entries_of(*df),
                                                  "df");
        });
    } catch (...) {
        // The flag was cleared before the push, so a failed push must set it again. Otherwise
        // later calls would work on the engine's outdated frame.
        engine_stale_->store(true);
        throw;
    }
}

// Picks the way to load by source: a manager made for a node hands over to wsm_node, a local
// worksheet file goes to load_ws_file_, and everything else is read by the engine. Failures on the
// local path come back as an OPResult, since the catch at the end also covers what load_ws_file_
// throws. The worksheet is changed only after the engine part has succeeded.
OPResult WorksheetManager::load(const ConnConfPtr& conn_conf, const EngConfPtr& node_eng_conf) {
    const QString desc = conn_desc(conn_conf);
    const QString fail = QStringLiteral("Could not load ") + desc;
    if (!conn_conf)
        return OPResult(
            {.error = true, .msg = fail, .details = QStringLiteral("No data source was given")});
    if (node_)
        return wsm_node::load(*this, webs_client_, conn_conf, node_eng_conf);
    // A path on a worker never names a file of this computer.
    if (conn_conf->conn_type() == QVNConn::WORKER_FILE)
        return OPResult(
            {.error = true,
             .msg = fail,
             .details = QStringLiteral("A Worker is needed to read a file on a Worker")});
    try {
        // The type is tested along with the suffix, because a path with the worksheet suffix on
        // some other kind of source is not a file this computer can open directly.
        std::optional<QString> path = conn_conf->file_path_attr();
        if (conn_conf->conn_type() == QVNConn::LOCAL_FILE && path &&
            path->endsWith(CoreDef::APP_FILE_TYPE))
            return load_ws_file_(*path, conn_conf, node_eng_conf);

        const QString key = process_uuid_;
        const SampleOptionsPtr so = ws_->sample_options;
        // A sampling method set on the source wins over the one in the worksheet's sample options.
        std::optional<QString> method =
            conn_conf->sampling_method ? conn_conf->sampling_method : so->sampling_method;
        // The first size that is set wins: the source's sample_size_app, then its sample_size,
        // then the worksheet's sample_size_app. With only sample_size 500 on the source and 1000
        // on the worksheet, 500 is used.
        std::optional<qint64> size = conn_conf->sample_size_app ? conn_conf->sample_size_app
                                     : conn_conf->sample_size   ? conn_conf->sample_size
                                                                : so->sample_size_app;
        std::optional<qint64> memory = WsFile::available_memory();
        // meta and snap live outside the engine job so that the worksheet can be updated from them
        // after the job has ended without an error. For an in-memory source meta stays empty.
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
                    py::object m = g.attr("load")(
                        staging.toStdString(), engine_py::to_py(conn_conf->to_dict(true)),
                        method ? py::object(py::str(method->toStdString()))
                               : py::object(py::none()),
                        size ? py::object(py::int_(*size)) : py::object(py::none()),
                        memory ? py::object(py::int_(*memory)) : py::object(py::none()));
                    meta = engine_py::from_py(m).toMap();
                }
                // The snapshot is taken before the rename. If it fails, the catch drops only the
                // staging key, and the frame under the worksheet's own key has not been touched.
                snap =
                    engine_py::snapshot_from_descriptor(g.attr("snapshot")(staging.toStdString()));
                g.attr("rename")(staging.toStdString(), key.toStdString());
            } catch (...) {
                g.attr("drop")(staging.toStdString());
                throw;
            }
        });
        // Both frames are set to the same pointer. write_ws_file_ compares the pointers to see
        // that the data is still as loaded and then stores one frame instead of two.
        ws_->set_df(snap);
        ws_->set_original_df(snap);
        // The engine now holds the frame that was just loaded. A flag left over from an earlier
        // update_df would make the next engine call push the snapshot over it.
        engine_stale_->store(false);
        // A load starts a new record with the LOAD step as its only entry. Keeping it first
        // matters: load_ws_file_ refuses a file whose first step is anything else, and a replay
        // takes its source from there.
        auto step = std::make_shared<Step>(
            StepType::LOAD, StepParams{{StepParam::CONN_CONF, QVariant::fromValue(conn_conf)}});
        if (node_eng_conf)
            step->step_params[StepParam::NODE_ENG_CONF] = QVariant::fromValue(node_eng_conf);
        ws_->set_step_list({step});
        // Without a total from the engine, as with an in-memory source, the snapshot's own row
        // count stands in. The missing estimate key then reads as false, so the count is taken as
        // exact.
        if (meta.contains(QStringLiteral("total_rows")))
            so->total_rows = meta.value(QStringLiteral("total_rows")).toLongLong();
        else
            so->total_rows = snap->row_count();
        so->total_rows_is_estimated =
            meta.value(QStringLiteral("total_rows_is_estimated")).toBool();
        if (meta.contains(QStringLiteral("total_size_in_bytes")))
            so->total_size_in_bytes = meta.value(QStringLiteral("total_size_in_bytes")).toDouble();
        // Runs after set_df because the views are built from the columns of the worksheet's
        // current frame.
        reset_col_view_stat_list();
        const QString msg = QStringLiteral("Loaded ") + desc;
        add_sys_log_success(msg);
        return OPResult({.success = true, .msg = msg});
    } catch (...) {
        return OPResult({.error = true, .msg = fail, .exc_info = true});
    }
}

// Opens a worksheet in three stages: read and check the file, build its frames in the engine under
// a staging key, then replace the worksheet's state. A refusal or exception in the first two
// stages leaves the open worksheet as it was. It throws for unreadable content and relies on
// load() to turn that into an OPResult.
OPResult WorksheetManager::load_ws_file_(const QString& path, const ConnConfPtr& conn_conf,
                                         const EngConfPtr&) {
    const QString fail = QStringLiteral("Could not load ") + conn_desc(conn_conf);
    WsFile::Content content = WsFile::read(path); // throws ValueError with the reason
    const QJsonObject& doc = content.doc;
    // Frames named "inmem-..." belong to the steps, and from_dict looks them up in refs. The
    // "current" and "original" frames are the worksheet's data and are handled further down.
    FrameRefs refs;
    for (auto it = content.frames.cbegin(); it != content.frames.cend(); ++it)
        if (it.key().startsWith(QLatin1String("inmem-")))
            refs.frames.insert(it.key(), it.value());
    const QJsonArray step_dicts = doc.value(QStringLiteral("steps")).toArray();
    // Counted before the dicts are decoded, so an oversized list costs no decoding. 10000 steps
    // still open; 10001 are refused.
    if (step_dicts.size() > MAX_STEPS)
        throw ValueError(QStringLiteral("This worksheet holds %1 steps; at most %2 can be opened.")
                             .arg(step_dicts.size())
                             .arg(MAX_STEPS));
    const StepList steps = Step::steps_from_dicts(step_dicts.toVariantList(), &refs);
    // The code below depends on this check: it takes the source from steps.first() and starts the
    // replay at the second step.
    if (steps.isEmpty() || !StepType::is_load_step(steps.first()->step_type))
        throw ValueError(
            QStringLiteral("This file is not a readable worksheet: it has no load step"));
    // write_ws_file_ stores JSON null when there is no such step. Null and a missing key are both
    // not objects, so either one gives a null pointer.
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
        // The list is a copy, but its entries are the same shared step objects, so marking them
        // here also marks those in steps, export_data_step and build_model_step. The last two may
        // be null, hence the test in the loop.
        StepList all = steps;
        all << export_data_step << build_model_step;
        for (const StepPtr& s : all)
            if (s && s->reaches_outside())
                s->held = true;
    }
    const QJsonObject data = doc.value(QStringLiteral("data")).toObject();
    // The flag alone is not enough. A file that claims to include data but has no "current" frame
    // takes the replay path, with all its refusals.
    const bool included = data.value(QStringLiteral("included")).toBool() &&
                          content.frames.contains(QStringLiteral("current"));
    if (!included) {
        // Without data the steps would have to run again to make it.
        if (has_code_step(steps) && !content.signed_by_this_user)
            return OPResult(
                {.error = true, .msg = fail, .details = CODE_STEPS_REFUSED, .user_error = true});
        // This is asked of signed files too: a step still held when its owner saved the worksheet
        // keeps the mark, and a replay would have to run it.
        bool replay_held = false;
        for (const StepPtr& s : steps)
            replay_held = replay_held || s->held;
        if (replay_held)
            return OPResult(
                {.error = true, .msg = fail, .details = HELD_STEPS_REFUSED, .user_error = true});
        // Even with no held step, a replay has to read the source itself. For a file of someone
        // else, only local files and in-memory sources pass; a database, for example, is refused.
        // A null source slips through here and is rejected before the engine work starts.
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
        // When the file has no "original" entry, both names end up with the same pointer. The
        // comparison below then spares a second transfer, and a later save again writes one frame.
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
                // Moves both staged frames to the worksheet's key in one call, after both have
                // arrived. Renaming between the two puts would let a failure leave a new current
                // frame beside an old original.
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
        // The replay hands the source straight to the engine and does not go through
        // load_ws_file_, so a worksheet file as source cannot be resolved here.
        if (source->file_path_attr() && source->file_path_attr()->endsWith(CoreDef::APP_FILE_TYPE))
            throw ValueError(
                QStringLiteral("This worksheet's source is another worksheet file without data"));
        const QString staging = key + QStringLiteral("-opening");
        Engine::instance().run([&] {
            py::module_ g = engine_py::glue();
            try {
                if (const auto* mem = source->as<InMemoryConnConf>()) {
                    if (!mem->df)
                        throw ValueError(QStringLiteral(
                            "The in-memory source of this worksheet was not saved with it"));
                    g.attr("put_entries")(staging.toStdString(), engine_py::entries_of(*mem->df),
                                          "df", true);
                } else {
                    g.attr("load")(
                        staging.toStdString(), engine_py::to_py(source->to_dict(true)),
                        source->sampling_method
                            ? py::object(py::str(source->sampling_method->toStdString()))
                            : py::object(py::none()),
                        source->sample_size_app ? py::object(py::int_(*source->sample_size_app))
                        : source->sample_size   ? py::object(py::int_(*source->sample_size))
                                                : py::object(py::none()));
                }
                // Taken after the load and before the first recorded step, so it is the data as
                // first loaded. The second snapshot, after the loop, becomes the current frame.
                original =
                    engine_py::snapshot_from_descriptor(g.attr("snapshot")(staging.toStdString()));
                // Index 0 is the LOAD step, whose work the code above has just done. A record of
                // LOAD, SORT, RUN_FILTER therefore makes two run_step calls.
                for (qsizetype i = 1; i < steps.size(); ++i) {
                    // A fresh table for each step, so that a call carries only the frames its own
                    // step refers to and not those of the steps before it. Secrets are included in
                    // the dict because the engine is about to run the step.
                    FrameRefs step_frames;
                    QVariantMap d = steps[i]->to_dict(true, &step_frames);
                    g.attr("run_step")(staging.toStdString(), engine_py::to_py(d),
                                       frame_entries_dict(step_frames));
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
    // The worksheet's state changes from here on, when the engine already holds the new frames
    // under the worksheet's key.
    ws_->set_df(current);
    ws_->set_original_df(original);
    engine_stale_->store(false);
    ws_->set_step_list(steps);
    // A file without a ws_uuid leaves the worksheet with the one it already has.
    const QString file_uuid = doc.value(QStringLiteral("ws_uuid")).toString();
    if (!file_uuid.isEmpty())
        ws_->ws_uuid = file_uuid;
    if (doc.value(QStringLiteral("sample_options")).isObject())
        ws_->sample_options = SampleOptions::from_dict(
            doc.value(QStringLiteral("sample_options")).toObject().toVariantMap());
    ws_->export_data_step = export_data_step;
    ws_->build_model_step = build_model_step;
    QList<ColViewStat> views;
    // A missing or malformed list reads as an empty array, and the refresh below then makes an
    // entry for each column of the frame.
    for (const QJsonValue& v : doc.value(QStringLiteral("col_view_stat_list")).toArray())
        views << view_from_json(v.toObject());
    ws_->col_view_stat_list = views;
    refresh_col_view_stat(); // a view list that disagrees with the frame is mended here
    QList<ActivityLog> activity;
    for (const QJsonValue& v : doc.value(QStringLiteral("activity_log")).toArray())
        activity << activity_from_json(v.toObject());
    // The log is replaced before the success message is added. The other way round, the message
    // would be overwritten by the file's entries.
    ws_->set_activity_log_list(activity);
    const QString msg = QStringLiteral("Loaded ") + conn_desc(conn_conf);
    add_sys_log_success(msg);
    return OPResult({.success = true, .msg = msg});
}

// Returns nothing when the list may run, otherwise an error naming the first held step, which is
// also written to the log. run_step_list and run_step_list_on_node both ask it before doing
// anything else with the steps.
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

// Runs the steps in the engine on the frame under process_uuid_, then brings the result back as a
// snapshot and extends or replaces the record. Worksheet data, step list and column views change
// only once that snapshot exists. Until then the engine's earlier frame stays under a second key,
// so the engine and the worksheet can be brought back in line.
QList<OPResult> WorksheetManager::run_step_list(const StepList& step_list, bool reset_steps) {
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
        // Nothing has run yet, so there is nothing to restore. push_frame_if_stale_ has set its
        // flag again, and the next call retries the push.
        results << OPResult(
            {.error = true, .msg = QStringLiteral("Could not run the steps"), .exc_info = true});
        return results;
    }
    // The engine's frame before the run stays at hand until the run's result is made: a result
    // that cannot be made (out of memory while copying a huge cell, say) puts it back.
    const QString key = process_uuid_;
    const QString aside = key + QStringLiteral("-before-run");
    // False means there was no frame to keep, or that keeping it failed. The value must be passed
    // on to the restore and drop calls, which act differently without a kept frame.
    const bool kept_aside = keep_frame_aside_(aside);
    // Ends a run whose result is lost: restores the engine's frame, logs the failure and returns
    // one error in place of the steps' results. It must be called inside a catch block, because
    // the result is built with exc_info.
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
        run = StepRunner::run_step_list(key, step_list, reset_steps);
    } catch (...) {
        // Without a frame (nothing loaded) there is no run to speak of: the caller's misuse.
        if (!kept_aside)
            throw;
        return give_up(left_as_it_was);
    }
    if (!run.ok) {
        // A failed step has already left the engine's frame as it was, so the kept copy is dropped
        // and not renamed back.
        drop_frame_aside_(aside, kept_aside);
        for (const OPResult& r : run.results)
            add_sys_log_err(r.msg);
        return run.results;
    }
    // The run may already bring its frame along. When it does not, the snapshot is fetched here,
    // and a failure at this point still finds the earlier frame kept aside.
    DataFramePtr snap = run.df;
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
    // Only now is the kept frame no longer needed. Dropping it before the snapshot was made would
    // leave give_up with nothing to put back.
    drop_frame_aside_(aside, kept_aside);
    // Without a reset, new steps are appended to the record; with one, they replace it. From
    // [LOAD, SORT], running [RUN_FILTER] gives [LOAD, SORT, RUN_FILTER]. With a reset the same
    // call gives [LOAD, RUN_FILTER], and an empty reset gives [LOAD].
    StepList record = reset_steps ? StepList() : ws_->step_list();
    // A reset list is the whole record with its LOAD first; one given without it keeps the
    // worksheet's own load, so the record still says where the data came from.
    if (reset_steps && (step_list.isEmpty() || !step_list.first() ||
                        step_list.first()->step_type != StepType::LOAD))
        for (const StepPtr& step : ws_->step_list()) {
            // Copies only the LOAD steps at the head of the old record and stops at the first
            // other step, so none of the replaced steps return.
            if (!step || step->step_type != StepType::LOAD)
                break;
            record << step;
        }
    // Null entries are dropped here. write_ws_file_ dereferences the recorded steps without a
    // test, so they must not get into the record.
    for (const StepPtr& step : step_list)
        if (step)
            record << step;
    ws_->set_step_list(record);
    ws_->set_df(snap);
    for (const OPResult& r : run.results)
        add_sys_log_success(r.msg);
    // Must follow set_df: steps may have added, removed or renamed columns, and the views are
    // matched against the worksheet's current frame.
    refresh_col_view_stat();
    return run.results;
}

// Never throws. When the frame cannot be kept the run still goes ahead, and restore_frame_ falls
// back to pushing the worksheet's snapshot.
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
        // Thrown only to reach the catch below, so that a missing copy and a failed rename end in
        // the same fallback.
        if (!kept_aside)
            throw SystemError(QStringLiteral("No frame was kept aside"));
        Engine::instance().run(
            [&] { engine_py::glue().attr("rename")(aside.toStdString(), key.toStdString()); });
    } catch (...) {
        // The next engine call pushes the snapshot the worksheet shows.
        engine_stale_->store(true);
    }
}

// A failure to drop is swallowed because the outcome of the run is already settled and a leftover
// copy must not turn it into an error.
void WorksheetManager::drop_frame_aside_(const QString& aside, bool kept_aside) {
    if (!kept_aside)
        return;
    try {
        Engine::instance().run([&] { engine_py::glue().attr("drop")(aside.toStdString()); });
    } catch (...) {
    }
}

// Covers the export and model steps as well as the record, since those two are kept outside the
// step list and may be null.
StepList WorksheetManager::held_steps() const {
    StepList all = ws_->step_list();
    all << ws_->export_data_step << ws_->build_model_step;
    StepList out;
    for (const StepPtr& s : all)
        if (s && s->held)
            out << s;
    return out;
}

// Clears the marks on the given steps, or on all held ones for an empty list, and replays the
// whole record when nothing in it is held any longer. If the replay fails, the marks are set
// again, so a step does not count as allowed after a run that did not work. Returns an empty list
// when no given step was held.
QList<OPResult> WorksheetManager::allow_held_steps(const StepList& steps) {
    const StepList allowed = steps.isEmpty() ? held_steps() : steps;
    StepList cleared;
    for (const StepPtr& s : allowed) {
        if (s && s->held) {
            // The mark is cleared on the shared step object, so the worksheet's record sees the
            // change without being set again. It has to happen before the replay, which refuses a
            // list with a held step.
            s->held = false;
            cleared << s;
        }
    }
    if (cleared.isEmpty())
        return {};
    const StepList record = ws_->step_list();
    bool still_held = false;
    bool in_record = false;
    // contains compares pointers, not contents: an allowed step counts as part of the record only
    // if it is the very object held there, not an equal copy.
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
    // Replays the full record from the loaded data, because an allowed step may sit in the middle
    // and later steps build on its result.
    QList<OPResult> results = run_step_list(record, true);
    // An empty result list counts as a failure, since the loop alone would leave ok true with
    // nothing having run.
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

OPResult WorksheetManager::run_step_list_on_node(const StepList& step_list, bool reset_steps) {
    // Held steps never leave this computer either, whatever the worker would do with them.
    if (std::optional<OPResult> refused = refuse_held_(step_list))
        return *refused;
    if (!webs_client_)
        return OPResult({.error = true,
                         .msg = QStringLiteral("Could not run steps on the Worker"),
                         .details = QStringLiteral("This worksheet is not connected to a Worker")});
    return wsm_node::run_step_list_on_node(*this, webs_client_, step_list, reset_steps);
}

// The sample option decides for the worksheet as a whole, so with it set the answer is true even
// for an empty list. Otherwise one step that needs a Worker is enough, and a mixed list is not
// split here.
bool WorksheetManager::has_node_only_step(const StepList& step_list) const {
    if (ws_->sample_options && ws_->sample_options->run_steps_only_on_cloud)
        return true;
    for (const StepPtr& s : step_list) {
        if (!s)
            continue;
        if (s->run_on_node)
            return true;
        switch (s->step_type) {
        case StepType::NODE_PREDICT:
        case StepType::NODE_MODEL_BUILD:
        case StepType::NODE_HANDLE_MISSING_INFER:
            return true;
        case StepType::HANDLE_MISSING:
            // Of the techniques for missing values only "polynomial" sends the step to a Worker;
            // the others fall through to the next step in the list.
            if (s->step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString() ==
                QLatin1String("polynomial"))
                return true;
            break;
        case StepType::JOIN: {
            // A join is bound to the Worker when its other table is a file there, since that path
            // names nothing on this computer. Joins with other sources do not force it.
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

// Replaces the record only. No step runs and no frame changes, so the caller must give a list that
// matches the data the worksheet shows.
void WorksheetManager::update_steps(const StepList& new_step_list) {
    ws_->set_step_list(new_step_list);
}

// Takes a frame made outside this manager's engine key. The engine still holds the old one, so the
// frame is marked stale and goes over with the next call that pushes. The step list, the original
// frame and the column views are not touched here.
void WorksheetManager::update_df(DataFramePtr df, const QVariantMap& df_meta) {
    ws_->set_df(std::move(df));
    engine_stale_->store(true);
    // Only keys present in the metadata are applied, and the rest keep their values. This differs
    // from load(), which always sets the row total and the estimate flag.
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

// ---------------------------------------------------------------------------------------------
// Questions about the sample (C++ only)

std::optional<ColStats> WorksheetManager::get_col_stats(const QString& col_name) const {
    DataFramePtr df = ws_->df();
    int i = df->column_index(col_name);
    if (i < 0)
        throw KeyError(col_name);
    const Column& c = df->col(i);
    // Boolean columns get statistics as well as numeric ones. An existing column of another kind
    // gives no value, while an unknown name throws KeyError, so callers can tell the two apart.
    if (!c.is_numeric() && c.kind != DtypeKind::Bool)
        return std::nullopt;
    return df->col_stats(i);
}

CellList WorksheetManager::get_unique_values(const QString& col_name, int rows_to_return) const {
    DataFramePtr df = ws_->df();
    int i = df->column_index(col_name);
    if (i < 0)
        throw KeyError(col_name);
    // A negative limit is raised to 0 before it is passed on, so -5 asks for no rows.
    return df->unique_values(i, std::max(0, rows_to_return));
}

qint64 WorksheetManager::get_unique_values_count(const QString& col_name) const {
    DataFramePtr df = ws_->df();
    int i = df->column_index(col_name);
    if (i < 0)
        throw KeyError(col_name);
    return df->unique_count(i);
}

OPResult WorksheetManager::create_profile(const WebsClientPtr& webs_client,
                                          const CreateProfileOptions& options) {
    // A client passed by the caller takes precedence over the worksheet's own connection, so a
    // profile can be made for a worksheet that is not connected itself.
    const WebsClientPtr client = webs_client ? webs_client : webs_client_;
    if (!client)
        return OPResult(
            {.error = true, .msg = QStringLiteral("A Worker is needed to create a profile")});
    return wsm_node::create_profile(*this, client, options);
}

// ---------------------------------------------------------------------------------------------
// Exports

OPResult WorksheetManager::export_(const QString& path, const QString& kind, const QString& method,
                                   std::optional<qint64> size) {
    qint64 rows = 0;
    // The engine exports its own frame, not the worksheet's snapshot, so a frame set through
    // update_df has to be pushed first. Without that the file would hold the earlier data.
    try {
        push_frame_if_stale_();
        const QString key = process_uuid_;
        Engine::instance().run([&] {
            py::object size_arg = size ? py::object(py::int_(*size)) : py::object(py::none());
            // Spreadsheets get texts that stay texts: a cell reading "=..." is never a formula.
            rows = (kind == QLatin1String("xlsx")
                        ? engine_py::glue().attr("wsm_export_xlsx")(
                              key.toStdString(), path.toStdString(), method.toStdString(), size_arg)
                        : engine_py::glue().attr("export")(key.toStdString(), path.toStdString(),
                                                           kind.toStdString(), method.toStdString(),
                                                           size_arg))
                       .cast<qint64>();
        });
    } catch (const Error& e) {
        // The new exception adds the path to the message. The trace is copied over by hand because
        // it would otherwise be lost with the caught exception.
        SystemError err(QStringLiteral("Could not export to %1: %2").arg(path, e.text));
        err.trace = e.trace;
        throw err;
    }
    return OPResult(
        {.success = true,
         .msg =
             QStringLiteral("Exported %1 rows to %2").arg(rows).arg(QFileInfo(path).fileName())});
}

OPResult WorksheetManager::export_to_csv(const QString& file_path) {
    return export_(file_path, QStringLiteral("csv"), QStringLiteral("ALL"), std::nullopt);
}

OPResult WorksheetManager::export_to_json(const QString& file_path) {
    return export_(file_path, QStringLiteral("json"), QStringLiteral("ALL"), std::nullopt);
}

OPResult WorksheetManager::export_to_xl(const QString& path, const ExportToXlOptions& o) {
    // An ordinary export goes through export_, while one for for_xl_prep has an engine function of
    // its own that is given the row limit. Both report failure by throwing, not through the
    // OPResult.
    if (!o.for_xl_prep) {
        DataFramePtr df = DataPrepC::sample(ws_->df(), o.sampling_method, o.sample_size);
        // The limit is tested here only for the method "ALL", before the engine starts writing a
        // file. A frame of exactly MAX_EXCEL_ROWS rows is still accepted.
        if (o.sampling_method == QLatin1String("ALL") && df->row_count() > CoreDef::MAX_EXCEL_ROWS)
            throw ValueError(QStringLiteral("The worksheet has %1 rows; an Excel sheet holds at "
                                            "most %2. Choose a smaller sample.")
                                 .arg(df->row_count())
                                 .arg(CoreDef::MAX_EXCEL_ROWS));
        return export_(path, QStringLiteral("xlsx"), o.sampling_method, o.sample_size);
    }
    qint64 rows = 0;
    try {
        push_frame_if_stale_();
        const QString key = process_uuid_;
        Engine::instance().run([&] {
            rows = engine_py::glue()
                       .attr("export_for_xl_prep")(
                           key.toStdString(), path.toStdString(), o.sampling_method.toStdString(),
                           o.sample_size ? py::object(py::int_(*o.sample_size))
                                         : py::object(py::none()),
                           CoreDef::MAX_EXCEL_ROWS)
                       .cast<qint64>();
        });
    } catch (const EngineError& e) {
        // A ValueError raised in Python stays a ValueError with its own text, so callers can tell
        // bad input from a failed export, which becomes a SystemError naming the path.
        if (e.py_type == QLatin1String("ValueError"))
            throw ValueError(e.text);
        throw SystemError(QStringLiteral("Could not export to %1: %2").arg(path, e.text));
    } catch (const Error& e) {
        throw SystemError(QStringLiteral("Could not export to %1: %2").arg(path, e.text));
    }
    return OPResult(
        {.success = true,
         .msg =
             QStringLiteral("Exported %1 rows to %2").arg(rows).arg(QFileInfo(path).fileName())});
}

XlImportResult WorksheetManager::import_from_xl(const QString& path) {
    if (webs_client_)
        return wsm_node::import_from_xl(*this, webs_client_, path);
    // Only reads: the engine returns two texts, the step commands and the warnings, and no step is
    // applied to the worksheet. Failures are placed in op_result and do not leave this function as
    // exceptions.
    XlImportResult out;
    try {
        const QString key = process_uuid_;
        Engine::instance().run([&] {
            py::tuple res =
                engine_py::glue().attr("import_from_xl")(key.toStdString(), path.toStdString());
            out.dp_content = QString::fromStdString(res[0].cast<std::string>());
            out.dp_err_warning = QString::fromStdString(res[1].cast<std::string>());
        });
        out.op_result =
            OPResult({.success = true,
                      .msg = QStringLiteral("Read the changes of ") + QFileInfo(path).fileName()});
    } catch (const EngineError& e) {
        // Only an error the engine raised as UserError is marked as the user's; other engine
        // errors keep their text but not that mark.
        out.op_result =
            OPResult({.error = true,
                      .msg = QStringLiteral("Could not import ") + QFileInfo(path).fileName(),
                      .details = e.text,
                      .user_error = e.py_type == QLatin1String("UserError")});
    } catch (...) {
        out.op_result =
            OPResult({.error = true,
                      .msg = QStringLiteral("Could not import ") + QFileInfo(path).fileName(),
                      .exc_info = true});
    }
    return out;
}

// Turns a text with one command per line into steps without running them. A line is a step type, a
// space and a JSON object, such as SORT {"COLUMN_LIST": ["a"], "ASCENDING_LIST": [true]}. A bad
// line is reported and skipped while the good ones are still returned, so a caller must look at
// errors_and_warnings before running the steps.
DpCommands WorksheetManager::process_dp_commands(const QString& dp_content) {
    // A list of what is permitted, so a step type added later stays refused until it is named
    // here. LOAD and RUN_CODE are known types but are not in it.
    static const QSet<QString> allowed = {
        "SORT",           "RUN_FILTER",         "RUN_FORMULA", "DELETE_COLUMNS",  "RENAME_COLUMN",
        "RENAME_COLUMNS", "CHANGE_COLUMN_TYPE", "ONE_HOT",     "CATEGORICAL_MAP", "SPLIT_COLUMN",
        "UPDATE_VALUES",  "HANDLE_MISSING",     "GROUP_BY",    "TIME_SAMPLE"};
    // The parameters that must be present for each type. A type allowed above but left out here
    // would pass with no check, because looking up a missing key gives an empty list.
    static const QMap<QString, QStringList> required = {
        {"SORT", {"COLUMN_LIST", "ASCENDING_LIST"}},
        {"RUN_FILTER", {"FILTER_EXPRESSION"}},
        {"RUN_FORMULA", {"NEW_COLUMN_NAME", "FORMULA_EXPRESSION"}},
        {"DELETE_COLUMNS", {"COLUMN_LIST"}},
        {"RENAME_COLUMN", {"FROM_COLUMN_NAME", "TO_COLUMN_NAME"}},
        {"RENAME_COLUMNS", {"COLUMNS_DICT"}},
        {"CHANGE_COLUMN_TYPE", {"COLUMN_NAME", "COLUMN_TYPE"}},
        {"ONE_HOT", {"COLUMN_NAME", "COLUMN_PREFIX"}},
        {"CATEGORICAL_MAP", {"COLUMN_NAME", "COLUMN_SUFFIX"}},
        {"SPLIT_COLUMN", {"COLUMN_NAME", "SPLIT_USING", "NUMBER_OF_SPLITS"}},
        {"UPDATE_VALUES", {"COLUMN_NAME", "OLD_VALUE", "NEW_VALUE"}},
        {"HANDLE_MISSING", {"HANDLE_MISSING_TECHNIQUE", "COLUMN_LIST"}},
        {"GROUP_BY", {"COLUMN_LIST", "GROUP_BY_AGG_DICT"}},
        {"TIME_SAMPLE",
         {"TIME_SAMPLE_DATE_COL", "TIME_SAMPLE_SUMMARY_COL", "TIME_SAMPLE_AGG_METHOD",
          "TIME_SAMPLE_FREQUENCY"}}};
    DpCommands out;
    QStringList problems;
    // The pair \r\n comes first in the pattern so that it counts as one break. Otherwise "a\r\nb"
    // would split into three lines and the reported line numbers would be too high.
    const QStringList lines = dp_content.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        // Counts from 1 and includes blank and comment lines, so the number matches what an editor
        // shows.
        const QString where = QStringLiteral("Line %1: ").arg(i + 1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first space separates type and parameters; spaces inside the JSON stay as they
        // are. A line without a space is all type and has empty parameters, which then fail as
        // invalid JSON.
        const qsizetype sp = line.indexOf(QLatin1Char(' '));
        const QString type = sp < 0 ? line : line.left(sp);
        const QString rest = sp < 0 ? QString() : line.mid(sp + 1).trimmed();
        std::optional<StepType> st = StepType::from_str(type);
        if (!st) {
            problems << where + QStringLiteral("unknown step type ") + type;
            continue;
        }
        if (!allowed.contains(type)) {
            problems << where + type + QStringLiteral(" steps are not allowed in step files");
            continue;
        }
        QJsonParseError err;
        QJsonDocument doc = QJsonDocument::fromJson(rest.toUtf8(), &err);
        // Valid JSON that is not an object, such as an array, is reported with the same message as
        // broken JSON.
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            problems << where + QStringLiteral("not valid JSON");
            continue;
        }
        const QVariantMap params = doc.object().toVariantMap();
        QString missing;
        // Tests only that the key is there, not its value, and stops at the first one missing. A
        // line lacking two parameters therefore reports one of them at a time.
        for (const QString& k : required.value(type))
            if (!params.contains(k)) {
                missing = k;
                break;
            }
        if (!missing.isEmpty()) {
            problems << where + QStringLiteral("missing parameter ") + missing;
            continue;
        }
        // An error while building one step becomes a problem of that line, and the lines after it
        // are still read.
        try {
            out.steps << Step::from_dict(
                {{QStringLiteral("step_type"), type}, {QStringLiteral("step_params"), params}});
        } catch (const Error& e) {
            problems << where + e.text;
        }
    }
    out.errors_and_warnings = problems.join(QLatin1Char('\n'));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Worksheet files

OPResult WorksheetManager::write_ws_file_(const QString& path, bool include_data,
                                          const std::optional<QString>& method,
                                          std::optional<qint64> size) {
    // Collects the in-memory frames that the steps refer to. The to_dict calls below fill it, so
    // it may be copied into the file's frames only after all of them.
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
    // Lists where a token was left out, without its text. A token in the fourth step is noted as
    // "steps/3/PREDICT_API_TOKEN", since the index counts from 0.
    QJsonArray secrets_omitted;
    for (qsizetype i = 0; i < steps.size(); ++i)
        if (steps[i]->step_params.contains(StepParam::PREDICT_API_TOKEN))
            secrets_omitted << QStringLiteral("steps/%1/PREDICT_API_TOKEN").arg(i);
    // The false argument keeps secrets out of the file. The same holds for the export and model
    // steps below.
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
    for (const ColViewStat& v : ws_->col_view_stat_list)
        views << view_to_json(v);
    doc.insert(QStringLiteral("col_view_stat_list"), views);
    QJsonArray activity;
    for (const ActivityLog& a : ws_->activity_log_list())
        activity << activity_to_json(a);
    doc.insert(QStringLiteral("activity_log"), activity);
    // These frames are written even when the worksheet's data is not included, because a replay on
    // opening needs the in-memory sources of the steps.
    QMap<QString, DataFramePtr> frames = refs.frames;
    // A worksheet whose data is still its first-loaded data keeps one frame for both.
    const bool one_frame = !ws_->original_df() || ws_->original_df() == ws_->df();
    // With a single frame, "original" is recorded as the name "current" and no second entry is
    // written. On opening, the missing entry makes both names share one frame again.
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
    // Throws when the file cannot be written. save_ws and save_ws_to_local_path catch that and
    // return an error result.
    WsFile::write(path, doc, frames);
    return OPResult({.success = true,
                     .msg = QStringLiteral("Saved worksheet to ") + QFileInfo(path).fileName()});
}

OPResult WorksheetManager::save_ws(const ConnConfPtr& conn_conf, bool include_data) {
    if (!conn_conf)
        return OPResult::error(QStringLiteral("No place to save the worksheet was given"));
    // Chosen by the type of the target: Worker files and S3 go through wsm_node, local files are
    // written here, and other types are refused with their name.
    if (conn_conf->conn_type() == QVNConn::WORKER_FILE || conn_conf->conn_type() == QVNConn::S3)
        return wsm_node::save_ws(*this, webs_client_, conn_conf, include_data);
    if (conn_conf->conn_type() != QVNConn::LOCAL_FILE)
        return OPResult({.error = true,
                         .msg = QStringLiteral("Saving to location : %1 is not implemented")
                                    .arg(conn_conf->conn_type().name())});
    try {
        const QString path = *conn_conf->file_path_attr();
        if (path.isEmpty())
            return OPResult::error(QStringLiteral("No file name was given for the worksheet"));
        // The target's sample_size_app takes precedence over its sample_size, as in load(). The
        // worksheet's own sample options play no part in what is saved.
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

// ---------------------------------------------------------------------------------------------
// Column views

void WorksheetManager::refresh_col_view_stat() {
    // Matches the views to the current columns while keeping the user's settings and order. With
    // columns a, b, c, d and views b at 0, x at 1 and a at 2, x is dropped, b and a close up to 0
    // and 1, and the new c and d get 2 and 3. The list itself follows the frame's column order;
    // view_index carries the display order.
    const QStringList cols = ws_->df()->columns();
    const QSet<QString> names(cols.cbegin(), cols.cend());
    QList<ColViewStat> kept;
    for (const ColViewStat& v : ws_->col_view_stat_list)
        if (names.contains(v.col_name))
            kept << v;
    // The sort is stable, so views with equal view_index, which a damaged file may contain, keep
    // the order they had in the list.
    std::stable_sort(kept.begin(), kept.end(), [](const ColViewStat& a, const ColViewStat& b) {
        return a.view_index < b.view_index;
    });
    // By name through a hash: a worksheet may have tens of thousands of columns.
    QHash<QString, int> position;
    // Going backwards lets each earlier entry overwrite a later one of the same name.
    for (int i = static_cast<int>(kept.size()) - 1; i >= 0; --i)
        position.insert(kept[i].col_name, i); // the first entry of a name wins
    // New columns are numbered after all kept views, so they show up at the end. Repeated names
    // among the kept views can leave a gap in the numbers, but the order is unaffected.
    int next = static_cast<int>(kept.size());
    QList<ColViewStat> out;
    QSet<QString> seen;
    for (const QString& c : cols) {
        if (seen.contains(c))
            continue; // a duplicated label keeps one entry
        seen.insert(c);
        auto it = position.constFind(c);
        ColViewStat v;
        if (it != position.constEnd()) {
            v = kept[it.value()];
            // The stored index is replaced by the place in the sorted list, which closes the gaps
            // left by removed columns.
            v.view_index = it.value();
        } else {
            v.col_name = c;
            v.view_index = next++;
        }
        out << v;
    }
    ws_->col_view_stat_list = out;
}

// Starts over from the frame's columns in their own order. Hidden columns, widths and selections
// are lost, so this is for newly loaded data, while refresh_col_view_stat is for changes to it.
void WorksheetManager::reset_col_view_stat_list() {
    QList<ColViewStat> out;
    const QStringList cols = ws_->df()->columns();
    for (int i = 0; i < cols.size(); ++i) {
        ColViewStat v;
        v.col_name = cols[i];
        v.view_index = i;
        out << v;
    }
    ws_->col_view_stat_list = out;
}

// ---------------------------------------------------------------------------------------------

void WorksheetManager::delete_() {
    const QString key = process_uuid_;
    // An empty frame and not null, because methods such as refresh_col_view_stat dereference the
    // worksheet's frame without a test.
    ws_->set_df(DataFrame::empty_frame());
    ws_->set_original_df(nullptr);
    ws_->set_step_list({});
    ws_->set_activity_log_list({});
    ws_->col_view_stat_list.clear();
    ws_->export_data_step.reset();
    ws_->build_model_step.reset();
    Engine& engine = Engine::instance();
    // An engine that was never started holds no frame, and it is not started just to drop one. The
    // job is posted without waiting for it and holds its own copy of the key, so it does not
    // depend on this manager still existing when it runs.
    if (engine.is_started())
        engine.post([key] { engine_py::glue().attr("drop")(key.toStdString()); });
}

QString WorksheetManager::get_code_friendly_ws_name() const {
    return PythonModuleNameValidator::get_clean_module_name(ws_->ws_name,
                                                            QStringLiteral("worksheet"));
}

WorksheetManagerPtr WorksheetManager::copy() const {
    return std::make_shared<WorksheetManager>(*this);
}

} // namespace quorvancore
