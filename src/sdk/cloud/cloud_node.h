// SPDX-License-Identifier: GPL-3.0-or-later
// The worker registry: the workers of each region as last listed, and what the desktop asks
// of a worker itself (its figures, its open channels).
#pragma once

#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QReadWriteLock>

#include <memory>
#include <optional>
#include <utility>

namespace quorvancore {

class K8sConsoleClient;

class CloudManager {
public:
    // A cached worker token is renewed this long before it expires.
    static inline const int WORKER_TOKEN_RENEW_SEC = 120;

    // No network: the last list of the region in launch order; no service type = all.
    QList<CloudNodePtr> get_node_list(const CloudRegionPtr& region,
                                      std::optional<QString> service_type = {}) const;
    CloudNodePtr find_node_by_instance_id(const QString& instance_id,
                                          const CloudRegionPtr& region) const;
    // `node`, or the registry's object of its worker when that one is listed at another
    // address (the worker came back on another port).
    CloudNodePtr current_node(const CloudNodePtr& node) const;
    // A ready cloud worker with the most free processes (ties: the first listed).
    CloudNodePtr get_ready_node_next_in_line(const CloudRegionPtr& region) const;
    // Replaces the region's list (the region client's listing, or a worker started by hand).
    void set_node_list(const CloudRegionPtr& region, const QList<CloudNodePtr>& nodes);
    // Puts `node` in its region's list in place of the older object of that worker (appended
    // when the worker is new).
    void put_node(const CloudNodePtr& node);

    // Renews the region's list from its console: every worker gets a new object, and the
    // ready ones their worker token. A Kubernetes region only; this computer's list is kept.
    OPResult refresh_node_list(const CloudRegionPtr& region,
                               std::optional<QString> service_type = {});
    // The region's templates by their order; its sizes.
    std::pair<OPResult, QList<std::shared_ptr<InstanceTemplate>>>
    list_current_instance_templates(const CloudRegionPtr& region,
                                    std::optional<QString> service_type = {});
    std::pair<OPResult, QList<std::shared_ptr<CloudInstanceTypeDef>>>
    list_instance_types(const CloudRegionPtr& region);

    // A worker object from one of the region's worker records; nullptr without an instance id.
    static CloudNodePtr node_from_record(const K8sRegionPtr& region, const QVariantMap& record);
    // The console client of a Kubernetes region, one per login; nullptr for any other region.
    std::shared_ptr<K8sConsoleClient> console_client(const CloudRegionPtr& region);
    // Gives a worker of a Kubernetes region a token when its own is missing or runs short:
    // the cached one while it lasts, else a new one from the region. Shared by every object
    // of that worker.
    OPResult provide_worker_token(const CloudNodePtr& node);
    void forget_worker_token(const CloudRegionPtr& region, const QString& instance_id);

    // Asks the worker service for its figures; writes them into `node` in place and puts a
    // fresh copy (a new object with the same listing record) into the list.
    OPResult refresh_node(const CloudNodePtr& node);
    // Closes every pooled channel to that worker; the process ids they served.
    QList<int> flush_webs_client_pool(const QString& node_uuid);

private:
    struct ConsoleClient {
        QString login_key;
        std::shared_ptr<K8sConsoleClient> client;
    };
    struct CachedToken {
        QString token;
        QDateTime expires_at;
    };

    mutable QReadWriteLock lock_;
    QHash<QString, QList<CloudNodePtr>> nodes_; // by region hash_key
    QMutex cache_mutex_;
    QHash<QString, ConsoleClient> console_clients_; // by region hash_key
    QHash<QString, CachedToken> worker_tokens_;     // by region hash_key and instance id
};

CloudManager& cloud_manager_glbl();

} // namespace quorvancore
