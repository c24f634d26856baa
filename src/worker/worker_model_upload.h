// SPDX-License-Identifier: GPL-3.0-or-later
// Uploading a model folder that lies on this worker to a region's model host, with the upload
// token the desktop fetched for that model.
#pragma once

#include "worker/worker_home.h"
#include "worker/worker_process.h"

namespace quorvancore {

// ModelUploaderFilesRequest: packs `model_dir` (inside the worker's home) and puts it on the
// model host of `region_url` for one version of the model. The answer's body carries the
// model's address as "model_url". No answer text holds the token.
WorkerProcess::Outgoing model_uploader_files_request(const WorkerProcess::Incoming& in,
                                                     const WorkerHome& home);

} // namespace quorvancore
