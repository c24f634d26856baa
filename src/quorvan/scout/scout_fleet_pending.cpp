// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-ins, linked only while the worker manager does not define these two members itself: its
// own definitions take their place as soon as they exist (these are weak). Delete this file then.
#include "cloud/cloud_fleet_mgr.h"

#include "sdk/core/core_def.h"

namespace quorvan {

__attribute__((weak)) void CloudAppManager::refresh_nodes_async(const quorvancore::CloudRegionPtr&,
                                                                const RefreshNodesOptions&) {
    throw quorvancore::NotImplementedError(QStringLiteral("Refreshing Workers is not there yet"));
}

__attribute__((weak)) void CloudAppManager::launch_with_dialog(const quorvancore::CloudRegionPtr&,
                                                               const LaunchWithDialogOptions&) {
    throw quorvancore::NotImplementedError(QStringLiteral("Launching a Worker is not there yet"));
}

} // namespace quorvan
