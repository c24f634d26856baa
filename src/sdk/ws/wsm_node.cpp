// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/ws/wsm_node.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/sources/sampling.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace quorvancore {

namespace wsm_node {

namespace {

QString desc_of(const ConnConfPtr& c) {
    return c ? c->friendly_desc() : QStringLiteral("data");
}

OPResult no_worker(const QString& what) {
    return OPResult({.error = true,
                     .msg = what,
                     .details = QStringLiteral("This worksheet is not connected to a Worker")});
}

// The worker's current sample, as the page's sampling asks for it.
OPResult fetch_sample(WorksheetManager& wsm, const WebsClientPtr& client, bool as_original) {
    GetDFRequest req;
    const SampleOptionsPtr so = wsm.ws()->sample_options;
    req.sampling_method = so->sampling_method;
    req.sample_size_app = so->sample_size_app;
    GetDfResult got = api_manager_glbl().get_df(client, req);
    if (!got.op_result.success())
        return got.op_result;
    if (!got.df)
        return OPResult({.error = true,
                         .msg = QStringLiteral("Could not load data frame from Worker"),
                         .details = QStringLiteral("The Worker sent no data")});
    wsm.update_df(got.df, got.df_meta);
    if (as_original)
        wsm.ws()->set_original_df(got.df);
    return got.op_result;
}

} // namespace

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

OPResult load(WorksheetManager& wsm, WebsClientPtr& webs_client, const ConnConfPtr& conn_conf,
              const EngConfPtr& node_eng_conf) {
    const QString fail = QStringLiteral("Could not load ") + desc_of(conn_conf);
    if (!conn_conf)
        return OPResult(
            {.error = true, .msg = fail, .details = QStringLiteral("No data source was given")});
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
    const OPResult sampled = fetch_sample(wsm, webs_client, true);
    if (!sampled.success())
        return sampled;
    auto step = std::make_shared<Step>(
        StepType::LOAD, StepParams{{StepParam::CONN_CONF, QVariant::fromValue(conn_conf)}});
    if (node_eng_conf)
        step->step_params[StepParam::NODE_ENG_CONF] = QVariant::fromValue(node_eng_conf);
    wsm.update_steps({step});
    wsm.reset_col_view_stat_list();
    const QString msg = QStringLiteral("Loaded ") + desc_of(conn_conf);
    wsm.add_sys_log_success(msg);
    return OPResult({.success = true, .msg = msg});
}

OPResult run_step_list_on_node(WorksheetManager& wsm, const WebsClientPtr& webs_client,
                               const StepList& step_list, bool reset_steps, bool take_sample) {
    const QString fail = QStringLiteral("Could not run steps on the Worker");
    if (!webs_client)
        return no_worker(fail);
    RunStepsRequest req;
    req.step_dict_list = Step::steps_to_dicts(step_list, true, &req.frames);
    req.reset_steps = reset_steps;
    OPResult r = api_manager_glbl().get_op_result(webs_client, req);
    if (!r.success()) {
        wsm.add_sys_log_err(r.msg);
        return r;
    }
    if (wsm.has_node_only_step(step_list))
        return r; // the caller polls the state until the process is free
    wsm.update_steps(recorded(wsm.ws()->step_list(), step_list, reset_steps, true));
    if (take_sample) {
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
    req.workbook = f.readAll();
    ResponsePtr r = api_manager_glbl().get_response(webs_client, req);
    out.op_result = *r->op_result;
    if (auto x = std::dynamic_pointer_cast<XlImportResponse>(r)) {
        out.dp_content = x->dp_content;
        out.dp_err_warning = x->dp_err_warning;
    }
    return out;
}

} // namespace wsm_node

} // namespace quorvancore
