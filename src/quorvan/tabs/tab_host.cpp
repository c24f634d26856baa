// SPDX-License-Identifier: GPL-3.0-or-later
#include "tabs/tab_host.h"

namespace quorvan {

namespace {
// Being a function-local static, the hooks are built on the first call, so installing them does
// not depend on static initialisation order.
CloudFleetMgrHooks& fleet_hooks() {
    static CloudFleetMgrHooks hooks;
    return hooks;
}
} // namespace

void TabHost::set_cloud_fleet_mgr_hooks(CloudFleetMgrHooks hooks) {
    fleet_hooks() = std::move(hooks);
}

const CloudFleetMgrHooks& TabHost::cloud_fleet_mgr_hooks() {
    return fleet_hooks();
}

} // namespace quorvan
