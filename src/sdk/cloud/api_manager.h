// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's side of the worker protocol: processes on workers, requests and their typed
// answers, samples, downloads, and the pool of open channels.
#pragma once

#include "sdk/cloud/api_def.h"
#include "sdk/cloud/webs_client.h"

#include <QHash>
#include <QMutex>

#include <utility>

namespace quorvancore {

class CloudManager;

// Open channels by worker and process, reused until they close.
class WebsClientManager {
public:
    // The open channel to that process, opened when there is none (or it closed).
    std::pair<OPResult, WebsClientPtr> get_webs_client(const CloudNodePtr& node, int process_id,
                                                       const QString& process_uuid = {});
    void add(const WebsClientPtr& client);
    // With a process uuid, a client of another worksheet's process under that id stays.
    void remove(const QUuid& node_uuid, int process_id, const QString& process_uuid = {});
    // Closes every channel to the worker; the process ids (not the service's) they served.
    QList<int> flush(const QUuid& node_uuid);
    QList<int> process_ids(const QUuid& node_uuid) const;

private:
    mutable QMutex mutex_;
    QHash<QUuid, QHash<int, WebsClientPtr>> clients_;
};

struct CreateProcessResult {
    OPResult op_result;
    WebsClientPtr webs_client = {};
    std::optional<int> process_id = {};
};

struct GetDfResult {
    OPResult op_result;
    DataFramePtr df = {};
    QVariantMap df_meta = {};
};

struct DownloadFilesOptions {
    QStringList node_path_list = {};
    QString client_dir_path = {};
    QString node_path_to_cut = {};
    bool recursive = false;
    bool skip_unmodified_files = true;
    WebsClientPtr webs_client = {};
};

struct LaunchNodeOptions {
    CloudRegionPtr region = {};
    std::shared_ptr<CloudInstanceTypeDef> instance_type_def = {};
    std::shared_ptr<CloudInstanceConfig> instance_config = {};
    // -1: never shut down on its own.
    int auto_shut_down_minutes = -1;
    std::shared_ptr<AdditionalParams> additional_params = {};
};

class ApiManager {
public:
    static inline const int KILL_WAIT_MSEC = 5000;
    static inline const qint64 DOWNLOAD_CHUNK = 4 << 20;
    static inline const int WAIT_READY_POLL_MSEC = 2000;
    static inline const int WAIT_READY_MAX_SEC = 600;

    ApiManager();

    // Workers through their region. A launch returns at once with the worker PENDING, and
    // the registry holds it from then on.
    std::pair<OPResult, CloudNodePtr> launch_node(const LaunchNodeOptions& options);
    // Blocks: true once the worker is ready (the registry then holds it with its token);
    // false when it ends, the region has no capacity, refuses the login or time runs out.
    bool wait_until_node_to_be_ready(const CloudRegionPtr& region, const QString& instance_id,
                                     std::optional<int> initial_wait_secs = {});
    OPResult terminate_node(const CloudRegionPtr& region, const QString& instance_id,
                            std::optional<QString> stop_reason = {});
    // Synchronous: every process on the worker ends; the registry holds the worker STARTING.
    OPResult restart_node_svc(const CloudNodePtr& node, const QString& reason);
    // The worker service's log as one text.
    std::pair<OPResult, QString> view_logs(const CloudNodePtr& node);

    CreateProcessResult create_process(const CloudNodePtr& node,
                                       std::optional<QString> process_uuid = {});
    OPResult kill_process(const CloudNodePtr& node, std::optional<int> process_id,
                          std::optional<QString> process_uuid = {});
    OPResult kill_processes(const CloudNodePtr& node, const QList<int>& process_id_list,
                            bool kill_async = false);

    // Never null; a null client throws ValueError.
    ResponsePtr get_response(const WebsClientPtr& webs_client, const Request& request);
    ResponsePtr get_response(const CloudNodePtr& node, int process_id, const Request& request);
    // The response to `request` read from an answer waited for on its own (WebsClient::send).
    static ResponsePtr response_of(const Request& request, WebsClient::Answer answer);
    OPResult get_op_result(const WebsClientPtr& webs_client, const Request& request);
    GetDfResult get_df(const WebsClientPtr& webs_client, const GetDFRequest& request);
    // Throws SystemError with the failure text when a file cannot be fetched.
    OPResult download_files(const DownloadFilesOptions& options);

    static bool is_webs_error(const OPResult& op_result);

    WebsClientManager& webs_client_manager() { return clients_; }
    CloudManager& cloud_manager();

private:
    WebsClientManager clients_;
};

ApiManager& api_manager_glbl();

} // namespace quorvancore
