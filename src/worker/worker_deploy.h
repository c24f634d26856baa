// SPDX-License-Identifier: GPL-3.0-or-later
// Deploying a folder of workflow files that lies on this worker to a workflow service of the
// worker's region, for the worker's owner.
#pragma once

#include "worker/worker_home.h"
#include "worker/worker_process.h"

#include <QByteArray>
#include <QString>

namespace quorvancore {

// Where an engine process finds its region and the credential it acts for its owner with.
inline constexpr const char* REGION_URL_ENV = "QVN_REGION_URL";
inline constexpr const char* WORKER_CREDENTIAL_ENV = "QVN_WORKER_CREDENTIAL";
// How long a process's credential holds.
inline constexpr qint64 WORKER_CREDENTIAL_SEC = 3600;

// An HS256 credential signed with the worker's key, with which the region lets this worker act
// for `owner` while the worker runs.
QByteArray sign_worker_credential(const QByteArray& key, const QString& owner,
                                  const QString& instance_id, qint64 exp);

// DeployWorkflowRequest: packs `files_dir_path` (inside the worker's home) and hands it to the
// service `workflow_service_key` under `destination_dir_path` ("<user name>/<key>").
WorkerProcess::Outgoing deploy_workflow_request(const WorkerProcess::Incoming& in,
                                                const WorkerHome& home);

} // namespace quorvancore
