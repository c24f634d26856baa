// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_tree_nav_apps.h"

#include "sdk/cloud/k8s_console_client.h"

namespace quorvan::scout {

// Adapts the console client to the shared catalogue tree: both calls forward unchanged and pair
// the outcome with the list, so failure reaches the caller as a value.
std::pair<quorvancore::OPResult, QList<quorvancore::AppPrefix>>
AppTreeTraits::list_prefixes(quorvancore::K8sConsoleClient& client,
                             bool only_with_model_write_access) {
    return client.get_app_prefixes(only_with_model_write_access);
}

std::pair<quorvancore::OPResult, QList<quorvancore::AppMeta>>
AppTreeTraits::list_leaves(quorvancore::K8sConsoleClient& client, const QString& prefix_key) {
    return client.get_apps(prefix_key);
}

} // namespace quorvan::scout
