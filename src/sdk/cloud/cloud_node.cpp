// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/cloud_node.h"

#include "sdk/cloud/api_manager.h"

namespace quorvancore {

CloudManager& cloud_manager_glbl() {
    static CloudManager manager;
    return manager;
}

QList<CloudNodePtr> CloudManager::get_node_list(const CloudRegionPtr& region,
                                                std::optional<QString> service_type) const {
    if (!region)
        return {};
    QReadLocker lock(&lock_);
    QList<CloudNodePtr> out;
    for (const CloudNodePtr& n : nodes_.value(region->hash_key()))
        if (!service_type || n->service_type() == *service_type)
            out << n;
    return out;
}

CloudNodePtr CloudManager::find_node_by_instance_id(const QString& instance_id,
                                                    const CloudRegionPtr& region) const {
    for (const CloudNodePtr& n : get_node_list(region))
        if (n->instance_id() == instance_id)
            return n;
    return nullptr;
}

CloudNodePtr CloudManager::get_ready_node_next_in_line(const CloudRegionPtr& region) const {
    CloudNodePtr best;
    int best_free = -1;
    for (const CloudNodePtr& n : get_node_list(region, SERVICE_TYPE_CLOUD_WORKER)) {
        if (!n->ready())
            continue;
        const int free = n->free_process_count().value_or(0);
        if (free > best_free) {
            best = n;
            best_free = free;
        }
    }
    return best;
}

void CloudManager::set_node_list(const CloudRegionPtr& region, const QList<CloudNodePtr>& nodes) {
    if (!region)
        return;
    QWriteLocker lock(&lock_);
    nodes_.insert(region->hash_key(), nodes);
}

OPResult CloudManager::refresh_node(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker was given"));
    ResponsePtr r = api_manager_glbl().get_response(node, 0, SystemStatRequest());
    auto stat = std::dynamic_pointer_cast<SystemStatResponse>(r);
    if (!r->op_result->success() || !stat)
        return *r->op_result;
    node->set_system_stat(stat->system_stat);
    if (node->region()) {
        QWriteLocker lock(&lock_);
        QList<CloudNodePtr>& list = nodes_[node->region()->hash_key()];
        for (CloudNodePtr& n : list)
            if (n->uuid() == node->uuid())
                n = node->copy();
    }
    return OPResult({.success = true, .msg = QStringLiteral("Refreshed Worker ") + node->name()});
}

QList<int> CloudManager::flush_webs_client_pool(const QString& node_uuid) {
    return api_manager_glbl().webs_client_manager().flush(QUuid::fromString(node_uuid));
}

} // namespace quorvancore
