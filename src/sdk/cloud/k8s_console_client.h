// SPDX-License-Identifier: GPL-3.0-or-later
// Client of a Kubernetes region's console service: catalogue lookups that need the user's login.
// Cheap to build on any thread; every call blocks its caller for at most the HTTP bound.
#pragma once

#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/core/core_def.h"
#include "sdk/net/remote_io.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace quorvancore {

// Declared, not included: headers with Qt meta objects include this one, and the region
// header's meta-type declarations must come before any use of them.
class K8sRegion;
using K8sRegionPtr = std::shared_ptr<K8sRegion>;

// A workflow service of a region; `key` is matched exactly.
struct WorkflowService {
    QString key = {};
    QString name = {};
    QString url = {};
};

class K8sConsoleClient {
public:
    explicit K8sConsoleClient(K8sRegionPtr region,
                              int timeout_msec = HttpJsonClient::HTTP_TIMEOUT_MSEC);

    const K8sRegionPtr& region() const { return region_; }

    // A token for using (or, with `upload`, for uploading into) the model; never logged.
    std::pair<OPResult, std::optional<QString>> get_model_token(qint64 model_id,
                                                                bool upload = false);
    std::pair<OPResult, QList<WorkflowService>> get_workflow_services();

private:
    // The access token from the stored login (refresh-token grant), cached until shortly before
    // it expires; a failure result when the region refuses or cannot be reached.
    std::pair<OPResult, QString> access_token();
    QString host_url() const;

    K8sRegionPtr region_;
    HttpJsonClient http_;
    QMutex token_mutex_;
    QString access_token_;
    QDateTime access_token_expires_at_;
};

} // namespace quorvancore
