// SPDX-License-Identifier: GPL-3.0-or-later
// Deploying a folder of workflow files that lies on this worker to a workflow service of the
// worker's region, for the worker's owner.
#pragma once

#include "worker/worker_credential.h"
#include "worker/worker_home.h"
#include "worker/worker_process.h"

#include <QByteArray>
#include <QString>

namespace quorvancore {

// DeployWorkflowRequest: packs `files_dir_path` (inside the worker's home) and hands it to the
// service `workflow_service_key` under `destination_dir_path` ("<user name>/<key>").
WorkerProcess::Outgoing deploy_workflow_request(const WorkerProcess::Incoming& in,
                                                const WorkerHome& home);

} // namespace quorvancore
