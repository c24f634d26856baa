// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/ws/wsm_node.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/data/steps.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/wsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

namespace quorvancore {

namespace wsm_node {

namespace {

// Accepts null, so load() can build its failure text before it checks the source; a null source
// reads as "data".
QString desc_of(const ConnConfPtr& c) {
    return c ? c->friendly_desc() : QStringLiteral("data");
}

// Gives each call that finds no Worker channel the same details line; only the headline in `what`
// differs.
OPResult no_worker(const QString& what) {
    return OPResult({.error = true,
                     .msg = what,
                     .details = QStringLiteral("This worksheet is not connected to a Worker")});
}

// The share of this computer's free memory a worker's sample may take: beside it, the engine
// keeps room for its table's copy and one step's result (twice the frame), and the frame's size
// here may differ a little from the worker's figure.
constexpr double SAMPLE_MEMORY_SHARE = 0.25;

// The worker's current sample, as the page's sampling asks for it.
OPResult fetch_sample(WorksheetManager& wsm, const WebsClientPtr& client, bool as_original) {
    GetDFRequest req;
    const SampleOptionsPtr so = wsm.ws()->sample_options;
    req.sampling_method = so->sampling_method;
    req.sample_size_app = so->sample_size_app;
    // Stays unset when free memory cannot be read, so the request then carries no byte limit of
    // its own.
    req.max_bytes = sample_byte_limit();
    GetDfResult got = api_manager_glbl().get_df(client, req);
    if (!got.op_result.success())
        return got.op_result;
    if (!got.df)
        return OPResult({.error = true,
                         .msg = QStringLiteral("Could not load data frame from Worker"),
                         .details = QStringLiteral("The Worker sent no data")});
    wsm.update_df(got.df, got.df_meta);
    // Set by load() only. After a step run the frame already holds changed data, and storing it
    // here would lose the state from before the steps.
    if (as_original)
        wsm.ws()->set_original_df(got.df);
    if (const std::optional<QString> note = capped_sample_note(got.df_meta, got.df->row_count())) {
        wsm.add_sys_log_success(*note);
        return OPResult({.success = true, .warning = true, .msg = *note});
    }
    return got.op_result;
}

// The worker as its region lists it now: null with the reason when it cannot take work.
std::pair<OPResult, CloudNodePtr> listed_worker(const CloudNodePtr& node) {
    const CloudRegionPtr region = node->region();
    auto& registry = cloud_manager_glbl();
    if (region && !region->is_local()) {
        const OPResult read = registry.refresh_node_list(region);
        if (!read.success()) {
            // An unreachable region gets its own message, because the Worker's state is then
            // unknown; other refresh errors are passed on as they came.
            if (read.msgs.contains(QStringLiteral("region_unreachable")))
                return {OPResult({.error = true,
                                  .msg = QStringLiteral("The region %1 is down: Worker %2 cannot "
                                                        "be reached until it is back")
                                             .arg(region->long_name(), node->name()),
                                  .details = read.msg}),
                        nullptr};
            return {read, nullptr};
        }
    }
    // The instance id is the lookup key. A node without a region cannot be looked up, so it stands
    // for itself and only its ready state is tested.
    const CloudNodePtr current =
        region ? registry.find_node_by_instance_id(node->instance_id(), region) : node;
    if (!current || !current->ready())
        return {OPResult({.error = true,
                          .msg = QStringLiteral("Worker %1 is not running").arg(node->name()),
                          .details = QStringLiteral("Its region does not list it as ready")}),
                nullptr};
    return {OPResult({.success = true}), current};
}

// A channel to the process `id` the worker still runs for this worksheet, or none. Only one
// that no client holds is taken: the service lists the held ones, and attaching to one would
// take it from the desktop (or the worksheet) that holds it. The load then runs in it again.
WebsClientPtr taken_over(const WorksheetManager& wsm, int id) {
    auto& api = api_manager_glbl();
    const auto stat = std::dynamic_pointer_cast<SystemStatResponse>(
        api.get_response(wsm.node(), 0, SystemStatRequest()));
    // Without the process list there is no telling whether another client holds the process, so a
    // failed query counts as "do not take it".
    if (!stat || !stat->op_result->success())
        return nullptr;
    for (const ProcessStat& p : stat->system_stat.processes)
        if (p.process_id == id)
            return nullptr;
    return api.webs_client_manager().get_webs_client(wsm.node(), id, wsm.process_uuid()).second;
}

} // namespace

// Returns true when a cancel request was sent, not when anything was actually cancelled. A null
// channel or one with no waiting requests gives false and sends nothing.
bool cancel_waiting(const WebsClientPtr& webs_client) {
    if (!webs_client)
        return false;
    const QStringList ids = webs_client->waiting_request_ids();
    if (ids.isEmpty())
        return false;
    // Its answer is not waited for: the cancelled requests' own answers tell the outcome.
    webs_client->send(QStringLiteral("CancelRequest"),
                      {{"request_ids", QJsonArray::fromStringList(ids)}});
    return true;
}

// Both marks are needed: the exact message "Cancelled" tells a cancel from other errors, and
// "process_ended" tells that the cancel cost the process itself, not just the request.
bool cancel_ended_process(const OPResult& r) {
    return r.error() && r.msg == QLatin1String("Cancelled") &&
           r.msgs.contains(QStringLiteral("process_ended"));
}

// Rebuilds the worksheet's state in a new process when its channel is closed: find the Worker, end
// the old process, load the recorded source, then replay the recorded steps. The caller's
// webs_client is replaced only once all of that has succeeded, so after a failure it still points
// to the old closed channel.
TakeUp take_up_worker(WorksheetManager& wsm, WebsClientPtr& webs_client,
                      const StepList& sent_by_caller) {
    if (webs_client && webs_client->is_open())
        return {OPResult({.success = true, .msg = QStringLiteral("Connected")})};
    const CloudNodePtr node = wsm.node();
    // A worksheet that never had a process there has nothing to take up.
    if (!node || !webs_client)
        return {no_worker(QStringLiteral("Could not reach the Worker"))};
    auto& api = api_manager_glbl();
    // Not a structured binding: clang does not let the lambdas below capture one.
    const auto found = listed_worker(node);
    const OPResult& listed = found.first;
    const auto current = found.second;
    if (!current)
        return {listed};
    // Ids start again with a restarted service: the old id may be another worksheet's now, so
    // the channel is not opened to it again. The old process, when it still runs, is ended by
    // its id and this worksheet's key, which leaves another worksheet's process alone.
    if (webs_client->process_id() > 0)
        api.kill_process(current, webs_client->process_id(), wsm.process_uuid());
    const QString fail = QStringLiteral("Could not take up Worker %1 again for worksheet %2")
                             .arg(current->name(), wsm.tab_name());
    const StepList record = wsm.ws()->step_list();
    // value(0) gives null for an empty record, where first() would be invalid. A new process
    // starts with no data, so without a leading LOAD step that names its source there is nothing
    // to replay onto, and this is settled before a process is created.
    const StepPtr load = record.value(0);
    const ConnConfPtr source =
        load && load->step_type == StepType::LOAD
            ? load->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>()
            : nullptr;
    if (!source)
        return {OPResult({.error = true,
                          .msg = fail,
                          .details = QStringLiteral("The worksheet does not record its load")})};
    CreateProcessResult p = api.create_process(current, wsm.process_uuid());
    if (!p.webs_client)
        return {p.op_result};
    // Ends the process just created, so that a failed attempt does not leave one running that
    // nobody holds, and puts the worksheet's context in front of the reason.
    const auto given_up = [&](OPResult r) {
        api.kill_process(current, p.webs_client->process_id(), wsm.process_uuid());
        r.msg = fail + QStringLiteral(": ") + r.msg;
        return TakeUp{r};
    };
    LoadWSRequest req;
    req.conn_conf = source;
    req.eng_conf = load->step_params.value(StepParam::NODE_ENG_CONF).value<EngConfPtr>();
    req.sample_options = wsm.ws()->sample_options;
    req.ws_name = wsm.ws()->ws_name;
    req.ws_uuid = wsm.ws()->ws_uuid;
    if (OPResult loaded = api.get_op_result(p.webs_client, req); !loaded.success())
        return given_up(loaded);
    // The load at index 0 has just been done by its own request, so the replay starts at 1. Steps
    // the caller is about to send are left out, or they would run twice: with a record of load, A,
    // B and B in sent_by_caller, only A is replayed. The match is by step object, not by content.
    StepList replay;
    for (const StepPtr& s : record.mid(1))
        if (s && !sent_by_caller.contains(s))
            replay << s;
    if (!replay.isEmpty()) {
        RunStepsRequest run;
        run.step_dict_list = Step::steps_to_dicts(replay, true, &run.frames);
        if (OPResult ran = api.get_op_result(p.webs_client, run); !ran.success())
            return given_up(ran);
    }
    // From here the caller's later requests go to the new process.
    webs_client = p.webs_client;
    QString msg =
        QStringLiteral("Worker %1 took it up again in a new process").arg(current->name());
    if (!replay.isEmpty())
        msg += replay.size() == 1
                   ? QStringLiteral(", with its step run again")
                   : QStringLiteral(", with its %1 steps run again").arg(replay.size());
    wsm.add_sys_log_success(msg);
    // The only return that passes true: it tells the caller that a new process stands behind the
    // channel.
    return {OPResult({.success = true, .msg = msg}), true};
}

// Gives nothing without a node, a worksheet or sample options. Otherwise it picks between two
// stored figures: with total_rows 5,000,000 and sample_size_worker 100,000, a worksheet loaded on
// Dask gives 5,000,000 and one on another engine gives 100,000. Dask without a known total falls
// back to the sample size.
std::optional<qint64> rows_at_worker(const WorksheetManager& wsm) {
    const WorksheetPtr ws = wsm.ws();
    if (!wsm.node() || !ws || !ws->sample_options)
        return std::nullopt;
    const StepPtr load = ws->step_list().value(0);
    const EngConfPtr eng =
        load && StepType::is_load_step(load->step_type)
            ? load->step_params.value(StepParam::NODE_ENG_CONF).value<EngConfPtr>()
            : nullptr;
    if (eng && eng->eng_type && *eng->eng_type == QVNEng::DASK && ws->sample_options->total_rows)
        return ws->sample_options->total_rows;
    return ws->sample_options->sample_size_worker;
}

// Measured afresh on each call, as free memory changes between samples. With 8 GiB available the
// limit is 2 GiB; an unknown amount gives no limit rather than zero.
std::optional<qint64> sample_byte_limit() {
    const std::optional<qint64> avail = WsFile::available_memory();
    if (!avail)
        return std::nullopt;
    return qint64(double(*avail) * SAMPLE_MEMORY_SHARE);
}

// The presence of "sample_capped_from" alone marks a capped sample; its value is the row count
// that was asked for. With 1,000,000 there and 20,000 rows received, the text says a sample of
// 1,000,000 rows would take too much and 20,000 are shown.
std::optional<QString> capped_sample_note(const QVariantMap& df_meta, qint64 rows_received) {
    if (!df_meta.contains(QStringLiteral("sample_capped_from")))
        return std::nullopt;
    const qint64 wanted = df_meta.value(QStringLiteral("sample_capped_from")).toLongLong();
    // Grouped digits in every locale: "20,000".
    QLocale c = QLocale::c();
    // The C locale leaves out group separators by default, so its options have to be reset before
    // the digits are grouped.
    c.setNumberOptions(QLocale::DefaultNumberOptions);
    const QString by = df_meta.value(QStringLiteral("sample_capped_by")).toString();
    QString why = QStringLiteral("would take more than half of this computer's free memory");
    // The free bytes are divided by 2^30 and shown with one decimal, so 3221225472 reads as "3.0
    // GB". Any value of "sample_capped_by" other than "worker" or "message", or none at all, keeps
    // the text about this computer's memory.
    if (by == QLatin1String("worker"))
        why = QStringLiteral("would take more memory to send than the Worker has free (%1 GB)")
                  .arg(df_meta.value(QStringLiteral("worker_free_bytes")).toDouble() /
                           double(1LL << 30),
                       0, 'f', 1);
    else if (by == QLatin1String("message"))
        why = QStringLiteral("is more than one answer from the Worker can carry (2 GB)");
    return QStringLiteral("A sample of %1 rows %2, so this worksheet shows %3 of them; the Worker "
                          "keeps the whole frame and runs every step on it. For work on all rows "
                          "here, use a Worker with the Dask engine.")
        .arg(c.toString(wanted), why, c.toString(rows_received));
}

// Works out the new step record without touching the worksheet. With a record of L, A and a list
// of B, a reset gives L, B; a list that starts with its own load replaces the record completely.
// Without a reset, run_twice turns record L, A and list A, B into L, A, B, while run_twice off
// would give L, A, A, B.
StepList recorded(const StepList& record, const StepList& step_list, bool reset_steps,
                  bool run_twice) {
    StepList out;
    // A replay given without its load keeps the worksheet's own: the record still says where
    // the data came from.
    if (reset_steps) {
        if (step_list.isEmpty() || !step_list.first() ||
            step_list.first()->step_type != StepType::LOAD)
            for (const StepPtr& step : record) {
                if (!step || step->step_type != StepType::LOAD)
                    break;
                out << step;
            }
    } else {
        out = record;
    }
    for (const StepPtr& s : step_list) {
        // The desktop's sample and the worker run the same steps, in batches of their own;
        // whichever run ends later finds a step recorded already.
        if (!s || (run_twice && !reset_steps && out.contains(s)))
            continue;
        out << s;
    }
    return out;
}

// Uses the channel it is given, else tries to take over process take_over_id, else creates a
// process. webs_client is assigned as soon as a channel exists, so the caller holds it even when
// the load itself then fails. The load step is recorded only after both the load and its sample
// have succeeded.
OPResult load(WorksheetManager& wsm, WebsClientPtr& webs_client, const ConnConfPtr& conn_conf,
              const EngConfPtr& node_eng_conf, int take_over_id) {
    const QString fail = QStringLiteral("Could not load ") + desc_of(conn_conf);
    if (!conn_conf)
        return OPResult(
            {.error = true, .msg = fail, .details = QStringLiteral("No data source was given")});
    if (!webs_client && take_over_id > 0 && wsm.node())
        webs_client = taken_over(wsm, take_over_id);
    if (!webs_client) {
        if (!wsm.node())
            return no_worker(fail);
        CreateProcessResult p = api_manager_glbl().create_process(wsm.node(), wsm.process_uuid());
        if (!p.webs_client)
            return p.op_result;
        webs_client = p.webs_client;
    }
    LoadWSRequest req;
    req.conn_conf = conn_conf;
    req.eng_conf = node_eng_conf;
    req.sample_options = wsm.ws()->sample_options;
    req.ws_name = wsm.ws()->ws_name;
    req.ws_uuid = wsm.ws()->ws_uuid;
    const OPResult loaded = api_manager_glbl().get_op_result(webs_client, req);
    if (!loaded.success())
        return loaded;
    // True makes this frame the worksheet's original as well as its current one.
    const OPResult sampled = fetch_sample(wsm, webs_client, true);
    if (!sampled.success())
        return sampled;
    auto step = std::make_shared<Step>(
        StepType::LOAD, StepParams{{StepParam::CONN_CONF, QVariant::fromValue(conn_conf)}});
    // The engine settings are kept in the step because take_up_worker() and rows_at_worker() read
    // them back from the record.
    if (node_eng_conf)
        step->step_params[StepParam::NODE_ENG_CONF] = QVariant::fromValue(node_eng_conf);
    wsm.update_steps({step});
    wsm.reset_col_view_stat_list();
    const QString msg = QStringLiteral("Loaded ") + desc_of(conn_conf);
    wsm.add_sys_log_success(msg);
    // A capped sample is said with the load.
    if (sampled.warning())
        return OPResult(
            {.success = true, .warning = true, .msg = msg + QStringLiteral(". ") + sampled.msg});
    return OPResult({.success = true, .msg = msg});
}

// Runs the steps in the Worker's process first and updates the worksheet only when that succeeded.
// A failed run is logged and leaves the record, the sample and the row counts as they were.
OPResult run_step_list_on_node(WorksheetManager& wsm, const WebsClientPtr& webs_client,
                               const StepList& step_list, bool reset_steps, bool take_sample) {
    const QString fail = QStringLiteral("Could not run steps on the Worker");
    if (!webs_client)
        return no_worker(fail);
    RunStepsRequest req;
    // The call also fills req.frames, so the dictionaries and the frames have to travel in the
    // same request.
    req.step_dict_list = Step::steps_to_dicts(step_list, true, &req.frames);
    req.reset_steps = reset_steps;
    // The full response is fetched, not just its result, because the row counts come in its
    // df_meta.
    const ResponsePtr response = api_manager_glbl().get_response(webs_client, req);
    OPResult r = *response->op_result;
    if (!r.success()) {
        wsm.add_sys_log_err(r.msg);
        return r;
    }
    // The rows the worker holds now (on Dask the frame's length too), whether or not its
    // sample comes back.
    if (const auto ran = std::dynamic_pointer_cast<RunStepsResponse>(response)) {
        if (ran->df_meta.contains(QStringLiteral("sample_size_worker")))
            wsm.ws()->sample_options->sample_size_worker =
                ran->df_meta.value(QStringLiteral("sample_size_worker")).toLongLong();
        if (ran->df_meta.contains(QStringLiteral("total_rows")))
            wsm.ws()->sample_options->total_rows =
                ran->df_meta.value(QStringLiteral("total_rows")).toLongLong();
    }
    // With such a step the function ends before the record is updated or a sample fetched; only
    // the row counts above have been taken over.
    if (wsm.has_node_only_step(step_list))
        return r; // the caller polls the state until the process is free
    // Recorded before the sample is fetched: the Worker has already run these steps, so the record
    // must hold them even if the sample fails to arrive.
    wsm.update_steps(recorded(wsm.ws()->step_list(), step_list, reset_steps, true));
    if (take_sample) {
        // A capped sample does not change the result returned here; its note goes to the log only.
        const OPResult sampled = fetch_sample(wsm, webs_client, false);
        if (!sampled.success())
            return sampled;
    }
    wsm.refresh_col_view_stat();
    wsm.add_sys_log_success(r.msg);
    return r;
}

OPResult create_profile(WorksheetManager&, const WebsClientPtr& webs_client,
                        const CreateProfileOptions& options) {
    if (!webs_client)
        return OPResult(
            {.error = true, .msg = QStringLiteral("A Worker is needed to create a profile")});
    CreateProfileRequest req;
    // A given id is kept as it is; an empty one is replaced by a new random UUID written without
    // braces.
    req.profile_uuid = options.profile_uuid.isEmpty()
                           ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                           : options.profile_uuid;
    req.profile_title = options.profile_title;
    req.compare_to_original = options.compare_to_original;
    return api_manager_glbl().get_op_result(webs_client, req);
}

OPResult save_ws(WorksheetManager& wsm, const WebsClientPtr& webs_client,
                 const ConnConfPtr& conn_conf, bool include_data) {
    if (!conn_conf)
        return OPResult::error(QStringLiteral("No place to save the worksheet was given"));
    // A local file is written by this application itself, so that path needs no channel and is
    // tested before the Worker check. All other targets are written by the Worker.
    if (conn_conf->conn_type() == QVNConn::LOCAL_FILE)
        return wsm.save_ws(conn_conf, include_data);
    if (!webs_client)
        return no_worker(QStringLiteral("Could not save the worksheet"));
    SaveWSRequest req;
    req.conn_conf = conn_conf;
    req.include_data = include_data;
    return api_manager_glbl().get_op_result(webs_client, req);
}

XlImportResult import_from_xl(WorksheetManager&, const WebsClientPtr& webs_client,
                              const QString& import_file_path) {
    XlImportResult out;
    const QString fail =
        QStringLiteral("Could not import ") + QFileInfo(import_file_path).fileName();
    if (!webs_client) {
        out.op_result = no_worker(fail);
        return out;
    }
    QFile f(import_file_path);
    if (!f.open(QIODevice::ReadOnly)) {
        out.op_result = OPResult({.error = true, .msg = fail, .details = f.errorString()});
        return out;
    }
    XlImportRequest req;
    // The whole workbook is read into memory and sent as bytes, so the Worker does not need to
    // reach the file's path.
    req.workbook = f.readAll();
    ResponsePtr r = api_manager_glbl().get_response(webs_client, req);
    out.op_result = *r->op_result;
    // A response of another type leaves the content and warnings at their defaults; the result
    // copied above then tells the outcome alone.
    if (auto x = std::dynamic_pointer_cast<XlImportResponse>(r)) {
        out.dp_content = x->dp_content;
        out.dp_err_warning = x->dp_err_warning;
    }
    return out;
}

} // namespace wsm_node

} // namespace quorvancore
