// SPDX-License-Identifier: GPL-3.0-or-later
// The one-page tracking UI that the worker's tracking service and the region's experiment
// services both serve. The page fetches its data as JSON and reads its address fragment:
// "#/experiments" (the list), "#/experiments/<id>?orderByKey=&orderByAsc=&startTime=&
// selectedColumns=&runsExpanded[<run id>]=true" (that experiment's runs, a run's children under
// it when expanded) and "#/models" (the registered models and their versions). Every value is
// shown as text, never as markup.
//
// The data: {"experiments": [{id, name}],
//            "runs": [{id, experiment_id, parent_run_id (null for a top run), params: {},
//                      metrics: {}, model_uri, start_time (ms since the epoch, may be absent)}],
//            "models": [{name, versions: [{version, stage, source}]}]}.
#pragma once

#include <QByteArray>
#include <QString>

namespace quorvancore::tracking_page {

// The whole page; it fetches its data from `data_url` (a path, relative to the page or
// absolute on its origin).
QByteArray html(const QString& data_url);

// The Content-Security-Policy to send with the page: only its own script and style run, and it
// talks only to its own origin.
QByteArray content_security_policy();

} // namespace quorvancore::tracking_page
