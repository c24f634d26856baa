// SPDX-License-Identifier: GPL-3.0-or-later
// What tests and benches set on a worker object that only the SDK's own managers write: its
// live figures and token, the renewed copy and the two hooks.
#pragma once

#include "sdk/cloud/cloud_def.h"

#include <utility>

namespace quorvancore {

struct CloudNodeProbe {
    static void set_system_stat(CloudNode& node, const NodeSystemStat& stat) {
        node.set_system_stat(stat);
    }
    static void set_jwt_access_token(CloudNode& node, const QString& token,
                                     const QDateTime& expires_at) {
        node.set_jwt_access_token(token, expires_at);
    }
    static CloudNodePtr copy(const CloudNode& node) { return node.copy(); }
    static void set_process_id_provider(CloudNode::ProcessIdProvider provider) {
        CloudNode::set_process_id_provider(std::move(provider));
    }
    static void set_token_refresher(CloudNode::TokenRefresher refresher) {
        CloudNode::set_token_refresher(std::move(refresher));
    }
};

} // namespace quorvancore
