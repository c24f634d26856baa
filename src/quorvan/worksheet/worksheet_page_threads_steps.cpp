// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page's jobs that load its data and run its steps, on the desktop or on its
// worker, and its future actions.
#include "worksheet/worksheet_page_threads.h"

#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/wsm.h"
#include "sdk/ws/wsm_node.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <cxxabi.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvan {

using quorvancore::OPResult;
using quorvancore::StepPtr;

namespace {

quorvancore::InMemoryConnConf* carried_frame_conf(const StepPtr& step) {
    if (!step)
        return nullptr;
    const auto conf = step->step_params.value(quorvancore::StepParam::CONN_CONF)
                          .value<quorvancore::ConnConfPtr>();
    return conf ? conf->as<quorvancore::InMemoryConnConf>() : nullptr;
}

// The worker's record names the frame a step carries (a joined worksheet's data) by its id
// only; the step keeps the data this desktop holds for that id, so saving and exporting the
// worksheet still have it.
void keep_carried_frames(const quorvancore::StepList& steps, const quorvancore::StepList& held) {
    QHash<QString, quorvancore::DataFramePtr> frames;
    for (const StepPtr& s : held)
        if (const auto* conf = carried_frame_conf(s); conf && conf->df)
            frames.insert(conf->frame_id, conf->df);
    for (const StepPtr& s : steps)
        if (auto* conf = carried_frame_conf(s); conf && !conf->df)
            conf->df = frames.value(conf->frame_id);
}

} // namespace

LoaderThread::LoaderThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                           std::shared_ptr<quorvancore::ConnConf> conn_conf,
                           std::shared_ptr<quorvancore::EngConf> node_eng_conf,
                           const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      conn_conf_(std::move(conn_conf)), node_eng_conf_(std::move(node_eng_conf)) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("LoaderThread needs a worksheet manager"));
    if (!conn_conf_)
        throw quorvancore::ValueError(QStringLiteral("LoaderThread needs a data source"));
}

void LoaderThread::_run() {
    set_op_result(wsm_->load(conn_conf_, node_eng_conf_, cancel_.get()));
    if (op_result().success() || !op_result().details.contains(QStringLiteral("404")))
        return;
    logger().warning(QStringLiteral("Worker load returned 404. Flushing processes and retying."));
    const quorvancore::CloudNodePtr node = wsm_->node();
    if (!node)
        throw quorvancore::ValueError(QStringLiteral("A worksheet without a Worker cannot retry"));
    auto& api = quorvancore::api_manager_glbl();
    const QList<int> flushed = api.cloud_manager().flush_webs_client_pool(node->uuid().toString());
    if (flushed.isEmpty())
        return;
    // The pool serves every worksheet on that worker: only this worksheet's process is ended.
    QList<int> own;
    if (const quorvancore::WebsClientPtr client = wsm_->webs_client();
        client && flushed.contains(client->process_id()))
        own << client->process_id();
    if (!own.isEmpty())
        api.kill_processes(node, own, false);
    set_op_result(wsm_->load(conn_conf_, node_eng_conf_));
}

void LoaderThread::purge_payload() {
    wsm_.reset();
    conn_conf_.reset();
    node_eng_conf_.reset();
}

void BusyNotificationThread::_run() {
    QThread::msleep(
        static_cast<unsigned long>(shared::AppDef::SLEEP_TO_DISPLAY_TAB_IS_BUSY_SEC * 1000.0));
}

StepThread::StepThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                       QList<std::shared_ptr<quorvancore::Step>> step_list,
                       const QString& success_msg, const QString& error_msg,
                       const StepThreadOptions& options)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      step_list_(std::move(step_list)), reset_steps_(options.reset_steps),
      trigger_auto_save_(options.trigger_auto_save), cancel_(options.cancel) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("StepThread needs a worksheet manager"));
}

void StepThread::_run() {
    try {
        op_result_list_ = wsm_->run_step_list(step_list_, reset_steps_, cancel_.get());
    } catch (abi::__forced_unwind&) {
        throw; // terminate() cancels the thread by unwinding it
    } catch (...) {
        // The failure becomes the run's one outcome; the job itself still ends normally.
        if (!op_result_list_)
            op_result_list_.emplace();
        op_result_list_->append(OPResult(
            OPResult::Init{.msg = QStringLiteral("Could not run step"), .exc_info = true}));
    }
}

void StepThread::trim_freed_memory_later() {
#if defined(__GLIBC__)
    // The replaced frame and the run's temporaries are freed in pieces the allocator keeps
    // for itself (each thread's arena): hand the whole free pages back to the system, or a
    // large worksheet stays a frame's size bigger after every step. The trim walks every arena
    // under its lock: it waits until the result is drawn and runs off the GUI thread.
    QTimer::singleShot(TRIM_DELAY_MS, QCoreApplication::instance(),
                       [] { QThreadPool::globalInstance()->start([] { malloc_trim(0); }); });
#endif
}

void StepThread::purge_payload() {
    wsm_.reset();
    step_list_.clear();
    op_result_list_.reset();
}

StepOnNodeThread::StepOnNodeThread(QObject* parent,
                                   std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                   const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("StepOnNodeThread needs a worksheet manager"));
}

void StepOnNodeThread::hand_over(const QList<StepPtr>& steps, bool reset_steps,
                                 bool has_node_only_step) {
    quorvancore::TimedLocker lock(step_lock);
    // A cancel stopped what was handed over before it, not these.
    cancelled_ = false;
    has_node_only_step_ = has_node_only_step;
    if (reset_steps) {
        step_list_.clear();
        reset_steps_ = true;
    }
    step_list_.append(steps);
}

StepOnNodeThread::Pending StepOnNodeThread::take_pending() {
    quorvancore::TimedLocker lock(step_lock);
    Pending pending{.steps = std::move(step_list_),
                    .reset_steps = reset_steps_,
                    .has_node_only_step = has_node_only_step_};
    step_list_.clear();
    reset_steps_ = false;
    return pending;
}

bool StepOnNodeThread::has_node_only_step() const {
    quorvancore::TimedLocker lock(step_lock);
    return has_node_only_step_;
}

void StepOnNodeThread::purge_payload() {
    wsm_.reset();
}

void StepOnNodeThread::_run() {
    first_failure_.reset();
    while (!isInterruptionRequested()) {
        if (!_run_steps())
            break;
    }
    // One failed batch fails the run, even when a later batch went through.
    if (first_failure_)
        set_op_result(*first_failure_);
}

bool StepOnNodeThread::_run_steps() {
    QList<StepPtr> batch;
    bool reset = false;
    {
        quorvancore::TimedLocker lock(step_lock);
        if (step_list_.isEmpty() && !reset_steps_)
            return false;
        reset = reset_steps_;
        reset_steps_ = false;
        batch = std::move(step_list_);
        step_list_.clear();
    }
    OPResult result = send_batch_(batch, reset);
    ++batch_count_;
    if (!result.success() && !first_failure_)
        first_failure_ = result;
    set_op_result(std::move(result));
    return true;
}

void StepOnNodeThread::cancel() {
    cancelled_ = true;
}

OPResult StepOnNodeThread::send_batch_(const QList<StepPtr>& batch, bool reset_steps) {
    if (cancelled_)
        return OPResult({.error = true,
                         .msg = QStringLiteral("Cancelled"),
                         .details = QStringLiteral("The steps were cancelled before they were sent "
                                                   "to the Worker; the worksheet was left as it "
                                                   "was."),
                         .user_error = true});
    // The page runs ordinary steps on its sample too, and fetches the worker's sample after a
    // worker-only run: a sample taken here could replace the desktop's while a later step still
    // runs on it.
    OPResult r = wsm_->run_step_list_on_node(batch, reset_steps, false);
    if (quorvancore::wsm_node::cancel_ended_process(r)) {
        // The worker ended the process the cancelled steps were stuck in: a new one takes the
        // worksheet up at once from its record, which the cancelled steps never joined. The
        // user asked for it, so it is said with the cancel.
        if (const quorvancore::WebsClientPtr client = wsm_->webs_client())
            client->close();
        bool taken = false;
        const OPResult again = wsm_->take_up_worker({}, &taken);
        if (!again.success())
            r.details += QStringLiteral("\n") + again.msg + QStringLiteral(": ") + again.details;
        else if (taken)
            r.details += QStringLiteral("\n") + again.msg + QLatin1Char('.');
    }
    return r;
}

GetWSStateThread::GetWSStateThread(QObject* parent,
                                   std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                   const GetWSStateThreadOptions& options,
                                   const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)), options_(options) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("GetWSStateThread needs a worksheet manager"));
}

void GetWSStateThread::_run() {
    const int pause = options_.recheck_msec >= 0
                          ? options_.recheck_msec
                          : shared::AppDef::SLEEP_TO_RECHECK_NODE_WS_IS_NOT_BUSY_MSEC;
    while (!isInterruptionRequested()) {
        ++poll_count_;
        _refresh_node_ws_state();
        if (!op_result().success())
            return;
        if (!(node_ws_is_busy_.value_or(false) && options_.wait_until_free))
            return;
        QThread::msleep(static_cast<unsigned long>(pause));
    }
}

void GetWSStateThread::_refresh_node_ws_state() {
    const quorvancore::ResponsePtr response = quorvancore::api_manager_glbl().get_response(
        wsm_->webs_client(), quorvancore::GetWSStateRequest());
    set_op_result(response->op_result.value_or(
        OPResult({.error = true, .msg = QStringLiteral("The Worker sent no outcome")})));
    if (!op_result().success())
        return;
    const auto* state = dynamic_cast<const quorvancore::GetWSStateResponse*>(response.get());
    if (!state)
        throw quorvancore::SystemError(
            QStringLiteral("The Worker answered the state request with ") + response->type_name());
    node_ws_is_busy_ = state->busy;
    const quorvancore::StepList steps =
        quorvancore::WorksheetManager::get_steps_from_dict(state->step_dict_list);
    keep_carried_frames(steps, wsm_->ws()->step_list());
    wsm_->update_steps(steps);
    if (state->async_op_issues_json_list)
        for (const QJsonObject& issue : *state->async_op_issues_json_list)
            async_op_issue_list_.append(OPResult::from_json(issue));
}

void GetWSStateThread::purge_payload() {
    wsm_.reset();
}

GetDFThread::GetDFThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                         const GetDFThreadOptions& options, const QString& success_msg,
                         const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)), options_(options) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("GetDFThread needs a worksheet manager"));
}

void GetDFThread::_run() {
    quorvancore::GetDFRequest request;
    request.sampling_method = options_.sampling_method;
    request.sample_size_app = options_.sample_size_app;
    request.max_bytes = quorvancore::wsm_node::sample_byte_limit();
    quorvancore::GetDfResult r =
        quorvancore::api_manager_glbl().get_df(wsm_->webs_client(), request);
    set_op_result(r.op_result);
    if (!op_result().success() || !r.df)
        return;
    wsm_->update_df(r.df, r.df_meta);
    if (const auto note = quorvancore::wsm_node::capped_sample_note(r.df_meta, r.df->row_count()))
        set_op_result(OPResult({.success = true, .warning = true, .msg = *note}));
}

void GetDFThread::purge_payload() {
    wsm_.reset();
}

CleanUpThread::CleanUpThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                             const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg) {
    if (!wsm)
        throw quorvancore::ValueError(QStringLiteral("CleanUpThread needs a worksheet manager"));
    client_ = wsm->webs_client();
    process_uuid_ = wsm->process_uuid();
}

CleanUpThread::~CleanUpThread() = default;

void CleanUpThread::purge_payload() {
    client_.reset();
}

void CleanUpThread::_run() {
    // Nothing runs on a worker for a worksheet without a process there.
    if (!client_ || !client_->node() || client_->process_id() == 0)
        return;
    set_op_result(quorvancore::api_manager_glbl().kill_process(
        client_->node(), client_->process_id(), process_uuid_));
}

QString FutureActionType::name() const {
    return value_ == MODEL_TIME_SERIES ? QStringLiteral("MODEL_TIME_SERIES")
                                       : QStringLiteral("VISUALIZE_PLOT");
}

FutureActionType FutureActionType::from_value(const QString& value) {
    for (const Value v : {MODEL_TIME_SERIES, VISUALIZE_PLOT})
        if (FutureActionType(v) == value)
            return v;
    throw quorvancore::ValueError(value + QStringLiteral(" is not a valid FutureActionType"));
}

} // namespace quorvan
