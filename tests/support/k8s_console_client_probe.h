// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests reach of the region client beyond its public section: the region it speaks
// for, and the experiment run a worker's process logs at the region.
#pragma once

#include "sdk/cloud/k8s_console_client.h"

namespace quorvancore {

struct K8sConsoleClientProbe {
    static const K8sRegionPtr& region(const K8sConsoleClient& client) { return client.region(); }
    static std::pair<OPResult, ExperimentRun> log_experiment_run(K8sConsoleClient& client,
                                                                 const QString& service_key,
                                                                 const QVariantMap& run) {
        return client.log_experiment_run(service_key, run);
    }
};

} // namespace quorvancore
