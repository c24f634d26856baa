// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's model registry as the desktop asks it: a model's metadata by registry URI or by
// its configuration file, and a search of the registered models by name.
#pragma once

#include "worker/worker_home.h"
#include "worker/worker_process.h"

#include <QObject>

namespace quorvancore {

// The worksheet file a build keeps beside its model, opened by "Open Model Worksheet".
inline const QString MODEL_PREPARE_WS_FILE = QStringLiteral("prepare.qvn");

// GetModelMetaRequest: "model_uri" ("models:/<name>/<version, stage or latest>", or
// "runs:/<run id>/<path>" for the model a build logged with a run of the worker's own tracking
// store) or "model_json_path" (a configuration file under the home's models folder).
WorkerProcess::Outgoing get_model_meta_request(const WorkerProcess::Incoming& in,
                                               const WorkerHome& home);

// SearchModelsRequest: "filter_string_b64" (Base64 of the name filter) and "max_results".
WorkerProcess::Outgoing search_models_request(const WorkerProcess::Incoming& in,
                                              const WorkerHome& home);

// Logs a completed build as a parent run (the build) with one child run (the final model) to the
// experiment service its configuration names, or to the worker's own tracking store when it
// names none, and fills "log_exp_id" and "log_exp_full_parent_run_id". Gives the reason when
// the runs could not be logged; the configuration is then left without them.
QString log_model_runs(QJsonObject& conf, const WorkerHome& home);

// The answers of the worker's tracking service, the one-page tracking UI
// (sdk/cloud/tracking_page.h) over the worker's own runs and registry; `WorkerTracking` serves them
// on loopback to the worker's token.
class TrackingPageServer {
public:
    explicit TrackingPageServer(WorkerHome home);
    // The whole HTTP answer: GET "/" gives the page, "/api/tracking" the store and registry as
    // JSON.
    QByteArray answer(const QByteArray& method, const QByteArray& path) const;

private:
    WorkerHome home_;
};

// The worker's own tracking store: {"experiments": [{id, name}], "runs": [{id, experiment_id,
// parent_run_id, params, metrics, model_uri, start_time}]}.
QString tracking_store_path(const WorkerHome& home);

} // namespace quorvancore
