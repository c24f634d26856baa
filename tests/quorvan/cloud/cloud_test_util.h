// SPDX-License-Identifier: GPL-3.0-or-later
// What the worker-management tests share beyond the set-up of support/cloud_fleet_fixture.h:
// workers launched or made from listing records, their service processes, and a recording
// stand-in for the desktop's file opener.
#pragma once

#include "support/closed_port.h"
#include "support/cloud_fleet_fixture.h"
#include "support/recording_opener.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace cloud_test {

using quorvancore::CloudNodePtr;
using quorvancore::CloudRegionPtr;
using quorvancore::K8sRegionPtr;

// A loopback address nobody listens on.
inline QString closed_host() {
    return QStringLiteral("http://127.0.0.1:%1").arg(qvn_test::closed_loopback_port());
}

// The shared set-up, by the names these tests call it.
using qvn_test::login_at;
using qvn_test::ManagedWindow;
using qvn_test::region_at;
using qvn_test::save_logins;

inline std::shared_ptr<quorvancore::CloudInstanceTypeDef> size(const QString& name) {
    auto t = std::make_shared<quorvancore::CloudInstanceTypeDef>();
    t->instance_type = name;
    return t;
}

// Launches a worker and waits (a safety bound, not a speed goal) until it is ready.
// Null when the worker did not come, saying why (its launch's outcome, or the state and reason
// the region last listed it with), so a failure under load names its cause.
inline CloudNodePtr ready_worker(const CloudRegionPtr& region) {
    auto [result, node] = quorvancore::api_manager_glbl().launch_node(
        {.region = region, .instance_type_def = size("small")});
    if (!result.success() || !node) {
        qWarning().noquote() << "The launch failed:" << result.msgs.join(QStringLiteral("; "));
        return nullptr;
    }
    if (!quorvancore::api_manager_glbl().wait_until_node_to_be_ready(region, node->instance_id())) {
        const auto client = quorvancore::cloud_manager_glbl().console_client(region);
        if (client) {
            const auto [listed, record] = client->get_worker(node->instance_id());
            qWarning().noquote() << "The worker did not get ready:"
                                 << listed.msgs.join(QStringLiteral("; "))
                                 << QJsonDocument(QJsonObject::fromVariantMap(record))
                                        .toJson(QJsonDocument::Compact);
        }
        return nullptr;
    }
    quorvancore::cloud_manager_glbl().refresh_node_list(region, QStringLiteral("cloud_worker"));
    return quorvancore::cloud_manager_glbl().find_node_by_instance_id(node->instance_id(), region);
}

inline bool gone_within(qint64 pid, int msec) {
    QDeadlineTimer d(msec);
    while (qvn_test::os_pid_running(pid) && !d.hasExpired())
        QThread::msleep(20);
    return !qvn_test::os_pid_running(pid);
}

// The OS pid of the worker's service.
inline qint64 service_pid(const QString& instance_id) {
    const auto pids = qvn_test::running_pids_with_args({QStringLiteral("--serve"), instance_id});
    return pids.isEmpty() ? 0 : pids.first();
}

// A worker of `region` as a listing would make it.
inline CloudNodePtr listed(const CloudRegionPtr& region, const QString& instance_id,
                           bool ready = true,
                           quorvancore::NodeState state = quorvancore::NodeState::RUNNING) {
    return std::make_shared<quorvancore::K8sCloudNode>(
        quorvancore::CloudNodeDesc{.instance_id = instance_id,
                                   .name = QStringLiteral("Worker-") + instance_id,
                                   .region = region,
                                   .state = state,
                                   .ready = ready});
}

using qvn_test::RecordingOpener;

} // namespace cloud_test
