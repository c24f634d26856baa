// SPDX-License-Identifier: GPL-3.0-or-later
// Deploys a folder of workflow files from this computer to a region's workflow service.
#pragma once

#include "sdk/core/core_def.h"

#include <QString>

#include <memory>

namespace quorvancore {

class K8sConsoleClient;

class WorkflowDeployMgr {
public:
    explicit WorkflowDeployMgr(std::shared_ptr<K8sConsoleClient> console_client);

    // Packs `files_dir_path` as one ZIP and hands it to the service under
    // `destination_dir_path` ("<user name>/<key>"). Every failure is a failed result.
    OPResult deploy_workflow(const QString& workflow_service_key,
                             const QString& destination_dir_path, const QString& files_dir_path);

    const std::shared_ptr<K8sConsoleClient> console_client;
};

class WorkflowDeployMgrFactory {
public:
    static std::shared_ptr<WorkflowDeployMgr>
    create_with_console_client(std::shared_ptr<K8sConsoleClient> console_client);
};

} // namespace quorvancore
