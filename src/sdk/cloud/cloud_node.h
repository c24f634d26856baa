// SPDX-License-Identifier: GPL-3.0-or-later
// The worker registry: the workers of each region as last listed, and what the desktop asks
// of a worker itself (its figures, its open channels).
#pragma once

#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"

#include <QHash>
#include <QReadWriteLock>

namespace quorvancore {

class CloudManager {
public:
    // No network: the last list of the region in launch order; no service type = all.
    QList<CloudNodePtr> get_node_list(const CloudRegionPtr& region,
                                      std::optional<QString> service_type = {}) const;
    CloudNodePtr find_node_by_instance_id(const QString& instance_id,
                                          const CloudRegionPtr& region) const;
    // A ready cloud worker with the most free processes (ties: the first listed).
    CloudNodePtr get_ready_node_next_in_line(const CloudRegionPtr& region) const;
    // Replaces the region's list (the region client's listing, or a worker started by hand).
    void set_node_list(const CloudRegionPtr& region, const QList<CloudNodePtr>& nodes);

    // Asks the worker service for its figures; writes them into `node` in place and puts a
    // fresh copy (a new object with the same listing record) into the list.
    OPResult refresh_node(const CloudNodePtr& node);
    // Closes every pooled channel to that worker; the process ids they served.
    QList<int> flush_webs_client_pool(const QString& node_uuid);

private:
    mutable QReadWriteLock lock_;
    QHash<QString, QList<CloudNodePtr>> nodes_; // by region hash_key
};

CloudManager& cloud_manager_glbl();

} // namespace quorvancore
