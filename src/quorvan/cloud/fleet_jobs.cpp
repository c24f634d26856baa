// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/fleet_jobs.h"

#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/net/tcp_tunnel.h"
#include "sdk/sources/defined_conn.h"

#include "platform/log_manager.h"

namespace quorvan {

using quorvancore::api_manager_glbl;
using quorvancore::cloud_manager_glbl;
using quorvancore::OPResult;
using quorvancore::ValueError;

namespace {
// Builds a failed outcome from a headline and its cause; the initializer leaves the other fields
// at their defaults. RefreshK8sConfigThread uses it to sum up several regions' failures in one
// outcome.
OPResult failure(const QString& msg, const QString& details) {
    return OPResult(OPResult::Init{.success = false, .msg = msg, .details = details});
}
} // namespace

// --- TerminateNodeThread ---

TerminateNodeThread::TerminateNodeThread(QObject* parent, quorvancore::CloudRegionPtr region,
                                         const QString& instance_id,
                                         std::optional<QString> stop_reason,
                                         const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region_(std::move(region)),
      instance_id_(instance_id), stop_reason_(std::move(stop_reason)),
      tunnels_(app_status().tcp_tunnel_manager) {
    // The check reads the member, since the parameter was already moved from in the initializer
    // list. Throwing here reports the mistake to whoever builds the job, before any thread runs.
    if (!region_)
        throw ValueError(QStringLiteral("TerminateNodeThread needs a region"));
    if (instance_id_.isEmpty())
        throw ValueError(QStringLiteral("TerminateNodeThread needs an instance id"));
}

// Tunnels go first, while the worker they lead to still exists; the pause comes last and runs
// whether or not the termination succeeded, so a run takes at least two seconds.
void TerminateNodeThread::_run() {
    // Null when the application had no tunnel manager at the time the job was made; the
    // termination then goes ahead without this step.
    if (tunnels_)
        tunnels_->disconnect_all_tcp_tunnels(instance_id_);
    set_op_result(api_manager_glbl().terminate_node(region_, instance_id_, stop_reason_));
    sleep(SLEEP_AFTER_TERMINATE_SEC);
}

// --- WaitNodeUntilReadyThread ---

WaitNodeUntilReadyThread::WaitNodeUntilReadyThread(
    QObject* parent, quorvancore::CloudRegionPtr region, const QString& instance_id,
    std::optional<QString> node_name, std::optional<int> initial_wait_secs,
    const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region_(std::move(region)),
      instance_id_(instance_id), node_name_(std::move(node_name)),
      initial_wait_secs_(initial_wait_secs) {
    // Unlike TerminateNodeThread, a null region is not refused here and is handed to the SDK as it
    // is.
    if (instance_id_.isEmpty())
        throw ValueError(QStringLiteral("WaitNodeUntilReadyThread needs an instance id"));
}

// A worker named "w1" gives "Worker did not get ready, please try again later: w1".
QString WaitNodeUntilReadyThread::not_ready_msg() const {
    return QStringLiteral("Worker did not get ready, please try again later: ") +
           node_name_.value_or(QStringLiteral("None"));
}

// Blocks this thread until the SDK gives its answer. When the worker is ready no outcome is set
// here, so the one the base class holds stands, and callers tell the two cases apart with
// node_ready().
void WaitNodeUntilReadyThread::_run() {
    node_ready_ =
        api_manager_glbl().wait_until_node_to_be_ready(region_, instance_id_, initial_wait_secs_);
    // Not ready is no failure of the job: its notice says so, on the status bar.
    if (!node_ready_)
        set_op_result(OPResult({.success = true, .msg = not_ready_msg()}));
}

// --- GetInstanceTemplatesThread ---

GetInstanceTemplatesThread::GetInstanceTemplatesThread(QObject* parent,
                                                       quorvancore::CloudRegionPtr region,
                                                       bool popup, const QString& success_msg,
                                                       const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region_(std::move(region)), popup_(popup),
      cloud_manager_(cloud_manager_glbl()) {}

// The region and the template listing's own outcome stay readable after this; just the two lists
// are dropped.
void GetInstanceTemplatesThread::purge_payload() {
    instance_templates_.reset();
    instance_types_.reset();
}

// Makes two blocking listings one after the other and stores both before it settles on a single
// outcome for the job.
void GetInstanceTemplatesThread::_run() {
    // Used for the log lines alone. The null check matters because the constructor accepts a job
    // without a region.
    const QString name = region_ ? region_->name() : QStringLiteral("None");
    logger().debug(QStringLiteral("Started CloudManager GetInstanceTemplatesThread. region : ") +
                   name);
    auto [templates_result, templates] =
        cloud_manager_.list_current_instance_templates(region_, CLOUD_WORKER_SERVICE_TYPE);
    instance_templates_ = templates;
    // Kept apart from the job's outcome so that a callback can tell which listing failed. If
    // templates load and types fail, this says success while the job fails. If both fail, the job
    // reports the templates' failure and the types' own message is not kept.
    templates_op_result_ = templates_result;
    // Runs even after a failed template listing, so whatever the SDK returned for the types is
    // still there to read.
    auto [types_result, types] = cloud_manager_.list_instance_types(region_);
    instance_types_ = types;
    // Both lists are needed to launch: a failed template listing fails the job too.
    set_op_result(templates_result.success() ? types_result : templates_result);
    logger().debug(QStringLiteral("Finished CloudManager GetInstanceTemplatesThread. region : ") +
                   name + QStringLiteral(". Loaded templates: ") +
                   QString::number(instance_templates_->size()));
}

// --- NodeLogsThread ---

NodeLogsThread::NodeLogsThread(QObject* parent, quorvancore::CloudNodePtr node,
                               const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), node_(std::move(node)) {}

void NodeLogsThread::purge_payload() {
    node_logs_.reset();
}

// The text is stored before the outcome is set, and it is filled in on both paths, so a viewer has
// something to show after a refusal too.
void NodeLogsThread::_run() {
    auto [result, logs] = api_manager_glbl().view_logs(node_);
    node_logs_ = logs;
    // Replaces whatever came with the failed request. A msg of "Denied" with details "No role"
    // reads: the heading line, "Denied", an empty line, "No role". The job still fails through the
    // outcome set below.
    if (!result.success())
        node_logs_ = QStringLiteral("Could not view Worker logs. Message:\n") + result.msg +
                     QStringLiteral("\n\n") + result.details;
    set_op_result(result);
}

// --- RefreshNodesThread ---

RefreshNodesThread::RefreshNodesThread(QObject* parent, quorvancore::CloudRegionPtr region,
                                       std::optional<int> initial_sleep, bool pop_up_error,
                                       const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region_(std::move(region)),
      initial_sleep_(initial_sleep), pop_up_error_(pop_up_error) {}

// The renewed list stays with the SDK's cloud manager; this job carries the outcome and no
// workers.
void RefreshNodesThread::_run() {
    // Absent, zero and negative pauses are all skipped. The sign test must come before the cast,
    // which would turn -1 into an enormous unsigned number of seconds.
    if (initial_sleep_ && *initial_sleep_ > 0)
        sleep(static_cast<unsigned long>(*initial_sleep_));
    set_op_result(
        api_manager_glbl().cloud_manager().refresh_node_list(region_, CLOUD_WORKER_SERVICE_TYPE));
}

// --- LaunchWorkerThread ---

LaunchWorkerThread::LaunchWorkerThread(
    QObject* parent, quorvancore::CloudRegionPtr region,
    std::shared_ptr<quorvancore::CloudInstanceConfig> instance_config,
    std::shared_ptr<quorvancore::CloudInstanceTypeDef> instance_type_def,
    std::shared_ptr<quorvancore::AdditionalParams> additional_params, const QString& success_msg,
    const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region_(std::move(region)),
      instance_config_(std::move(instance_config)),
      instance_type_def_(std::move(instance_type_def)),
      additional_params_(std::move(additional_params)) {}

// Region, instance configuration, instance type and the minutes sent survive the purge. The launch
// parameters do not, so this must not be called before the launch has used them.
void LaunchWorkerThread::purge_payload() {
    additional_params_.reset();
    node_.reset();
}

void LaunchWorkerThread::_run() {
    // Read now, not when the job was built: the dialog may have changed it since.
    sent_minutes_ = app_prefs().user_settings__auto_shut_down_minutes();
    // The stored minutes are what is sent, so sent_auto_shut_down_minutes() reports the launch's
    // real value even if the preference changes while the call is under way.
    auto [result, node] = api_manager_glbl().launch_node({.region = region_,
                                                          .instance_type_def = instance_type_def_,
                                                          .instance_config = instance_config_,
                                                          .auto_shut_down_minutes = *sent_minutes_,
                                                          .additional_params = additional_params_});
    // Stored whatever the outcome; a callback should look at the outcome before it relies on the
    // worker.
    node_ = node;
    set_op_result(result);
}

// --- RefreshK8sConfigThread ---

RefreshK8sConfigThread::RefreshK8sConfigThread(QObject* parent, bool refresh_nodes_after_completed,
                                               bool popup)
    : QVNThread(parent), refresh_nodes_after_completed_(refresh_nodes_after_completed),
      popup_(popup) {}

void RefreshK8sConfigThread::purge_payload() {
    k8s_config_list_.clear();
    failed_region_names_.clear();
}

// Asks the regions one by one and goes on after a failure, so a single unreachable region does not
// cost the others their renewed logins. With no failure, no outcome is set here.
void RefreshK8sConfigThread::_run() {
    // Each failed region's own outcome, on the one line a log without debug records keeps: a
    // login the keyring holds out of reach is no region out of reach.
    QStringList causes;
    for (const auto& region : quorvancore::CloudRegions::get_k8s_regions()) {
        // Looked at between regions, so a request already under way is not cut short. Stopping
        // here sets no outcome and leaves the lists holding just the regions handled so far.
        if (isInterruptionRequested())
            return;
        if (!region)
            continue;
        const auto config = region->k8s_config();
        quorvancore::K8sConsoleClient client(region);
        auto [result, definition] = client.get_cluster_definition();
        // Both are needed: without a configuration there is nothing to clone, so a region that
        // answered but has none takes the failure branch.
        if (result.success() && config) {
            // A copy: the region keeps its login until the manager stores the new list.
            auto renewed = config->clone();
            // Takes the token the client holds after the request, in case it differs from the
            // stored one. Without a token manager the clone keeps the token it was made with.
            if (const auto tokens = client.k8s_token_manager())
                renewed->set_refresh_token(tokens->refresh_token());
            renewed->set_cluster_name(definition.name);
            renewed->set_region_name(definition.region_name);
            k8s_config_list_.append(renewed);
        } else {
            failed_region_names_.append(region->name());
            // The cause is the first text found: msg, then details, then the collected messages.
            // With the first two empty and messages "a" and "b", the cause is "a; b". simplified()
            // then folds line breaks into spaces, which keeps the log entry on one line.
            QString said = result.msg;
            if (said.isEmpty())
                said = result.details.isEmpty() ? result.msgs.join(QStringLiteral("; "))
                                                : result.details;
            causes << region->name() + QStringLiteral(": ") + said.simplified();
            // The region's own object, not a copy, goes in the list, so a reader must not change
            // it. Leaving it out would lose this login when the manager stores the list.
            if (config)
                k8s_config_list_.append(config);
        }
    }
    // Every login is kept whatever the last region answered; the failing ones are named, each
    // with its cause.
    if (!failed_region_names_.isEmpty())
        set_op_result(failure(QStringLiteral("Could not reach region: ") +
                                  failed_region_names_.join(QStringLiteral(", ")),
                              causes.join(QStringLiteral("; "))));
}

// --- GetNextReadyNodeThread ---

GetNextReadyNodeThread::GetNextReadyNodeThread(
    QObject* parent, std::shared_ptr<quorvancore::DefinedConnection> defined_conn,
    const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), cloud_manager_(cloud_manager_glbl()),
      defined_conn_(std::move(defined_conn)) {
    // Must come before the region is read below, which dereferences the connection.
    if (!defined_conn_)
        throw ValueError(QStringLiteral("GetNextReadyNodeThread needs a connection"));
    region_ = defined_conn_->region();
}

// Call this only after the run has ended, since _run() reads the connection. The region is kept.
void GetNextReadyNodeThread::purge_payload() {
    defined_conn_.reset();
    node_.reset();
}

void GetNextReadyNodeThread::_run() {
    // The refresh comes first because both lookups below search the manager's list, which could
    // otherwise miss a new worker or offer one that is gone.
    const OPResult refreshed = cloud_manager_.refresh_node_list(region_, CLOUD_WORKER_SERVICE_TYPE);
    // The user must learn why no worker came, not only that none did.
    if (!refreshed.success()) {
        // The one place where this job sets an outcome. After a good refresh a null node() is the
        // sign that no worker was found.
        set_op_result(refreshed);
        return;
    }
    // An absent id and an empty one mean the same: the connection names no worker. A named worker
    // is taken as found, without a check here that it is ready.
    const auto instance_id = defined_conn_->node_instance_id();
    if (instance_id && !instance_id->isEmpty())
        node_ = cloud_manager_.find_node_by_instance_id(*instance_id, region_);
    else
        node_ = cloud_manager_.get_ready_node_next_in_line(region_);
}

// --- RefreshMemoryStatThread ---

RefreshMemoryStatThread::RefreshMemoryStatThread(QObject* parent, quorvancore::CloudNodePtr node,
                                                 const QString& success_msg,
                                                 const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), cloud_manager_(cloud_manager_glbl()),
      node_(std::move(node)) {}

// A missing worker is logged and ends the run without an outcome, so the caller sees no failure
// from this job for it.
void RefreshMemoryStatThread::_run() {
    if (!node_) {
        logger().error(QStringLiteral("RefreshMemoryStatThread received none node"));
        return;
    }
    set_op_result(cloud_manager_.refresh_node(node_));
}

} // namespace quorvan
