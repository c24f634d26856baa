// SPDX-License-Identifier: GPL-3.0-or-later
// The background jobs of worker management: each makes its blocking SDK calls on its own
// thread and leaves what it learned in getters that the starter's callback reads on the GUI
// thread.
#pragma once

#include "foundation/qvn_thread.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"

#include <QList>

#include <memory>
#include <optional>

namespace quorvancore {
class CloudManager;
class DefinedConnection;
class TCPTunnelManager;
} // namespace quorvancore

namespace quorvan {

// The kind of worker named to the SDK in every worker and template listing.
inline const QString CLOUD_WORKER_SERVICE_TYPE = QStringLiteral("cloud_worker");

// Closes this desktop's tunnels to the worker, terminates it, then gives the region a moment.
class TerminateNodeThread : public QVNThread {
    Q_OBJECT

public:
    static constexpr int SLEEP_AFTER_TERMINATE_SEC = 2;

    // Throws ValueError without a region or with an empty instance id.
    TerminateNodeThread(QObject* parent, quorvancore::CloudRegionPtr region,
                        const QString& instance_id,
                        std::optional<QString> stop_reason = std::nullopt,
                        const QString& success_msg = QString(),
                        const QString& error_msg = QString());

    const quorvancore::CloudRegionPtr& region() const { return region_; }
    QString instance_id() const { return instance_id_; }
    std::optional<QString> stop_reason() const { return stop_reason_; }

protected:
    void _run() override;

private:
    quorvancore::CloudRegionPtr region_;
    QString instance_id_;
    std::optional<QString> stop_reason_;
    // Taken on the GUI thread when the job is made: the window may get a new manager meanwhile.
    std::shared_ptr<quorvancore::TCPTunnelManager> tunnels_;
};

// Waits until a launched worker is ready. A worker that does not get ready still ends the job
// successful, its outcome the not-ready text, which names the worker.
class WaitNodeUntilReadyThread : public QVNThread {
    Q_OBJECT

public:
    WaitNodeUntilReadyThread(QObject* parent, quorvancore::CloudRegionPtr region,
                             const QString& instance_id,
                             std::optional<QString> node_name = std::nullopt,
                             std::optional<int> initial_wait_secs = std::nullopt,
                             const QString& success_msg = QString(),
                             const QString& error_msg = QString());

    const quorvancore::CloudRegionPtr& region() const { return region_; }
    QString instance_id() const { return instance_id_; }
    std::optional<QString> node_name() const { return node_name_; }
    std::optional<int> initial_wait_secs() const { return initial_wait_secs_; }
    // Whether the SDK answered ready; false until the job has run.
    bool node_ready() const { return node_ready_; }
    // "Worker did not get ready, please try again later: " and the name ("None" without one).
    QString not_ready_msg() const;

protected:
    void _run() override;

private:
    quorvancore::CloudRegionPtr region_;
    QString instance_id_;
    std::optional<QString> node_name_;
    std::optional<int> initial_wait_secs_;
    bool node_ready_ = false;
};

// Lists a region's instance templates, then its instance types. The outcome is the type
// listing's; a failed template listing fails the job as well.
class GetInstanceTemplatesThread : public QVNThread {
    Q_OBJECT

public:
    GetInstanceTemplatesThread(QObject* parent, quorvancore::CloudRegionPtr region,
                               bool popup = true, const QString& success_msg = QString(),
                               const QString& error_msg = QString());

    const quorvancore::CloudRegionPtr& region() const { return region_; }
    bool popup() const { return popup_; }
    quorvancore::CloudManager& cloud_manager() const { return cloud_manager_; }
    // Absent until listed.
    const std::optional<QList<std::shared_ptr<quorvancore::InstanceTemplate>>>&
    instance_templates() const {
        return instance_templates_;
    }
    const std::optional<QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>>&
    instance_types() const {
        return instance_types_;
    }
    // The template listing's own outcome; unknown until listed.
    const quorvancore::OPResult& templates_op_result() const { return templates_op_result_; }
    // Releases both listings.
    void purge_payload() override;

protected:
    void _run() override;

private:
    quorvancore::CloudRegionPtr region_;
    bool popup_ = true;
    quorvancore::CloudManager& cloud_manager_;
    std::optional<QList<std::shared_ptr<quorvancore::InstanceTemplate>>> instance_templates_;
    std::optional<QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>> instance_types_;
    quorvancore::OPResult templates_op_result_;
};

// Reads one worker's service log; a refused request leaves its failure text as the log.
class NodeLogsThread : public QVNThread {
    Q_OBJECT

public:
    NodeLogsThread(QObject* parent, quorvancore::CloudNodePtr node,
                   const QString& success_msg = QString(), const QString& error_msg = QString());

    const quorvancore::CloudNodePtr& node() const { return node_; }
    // Absent until read; released by purge_payload.
    const std::optional<QString>& node_logs() const { return node_logs_; }
    void purge_payload() override;

protected:
    void _run() override;

private:
    quorvancore::CloudNodePtr node_;
    std::optional<QString> node_logs_;
};

// Renews the SDK's worker list of one region, after an optional pause.
class RefreshNodesThread : public QVNThread {
    Q_OBJECT

public:
    RefreshNodesThread(QObject* parent, quorvancore::CloudRegionPtr region,
                       std::optional<int> initial_sleep = std::nullopt, bool pop_up_error = true,
                       const QString& success_msg = QString(),
                       const QString& error_msg = QString());

    const quorvancore::CloudRegionPtr& region() const { return region_; }
    std::optional<int> initial_sleep() const { return initial_sleep_; }
    bool pop_up_error() const { return pop_up_error_; }

protected:
    void _run() override;

private:
    quorvancore::CloudRegionPtr region_;
    std::optional<int> initial_sleep_;
    bool pop_up_error_ = true;
};

// Starts a new worker; the auto shut-down minutes are read when the job runs.
class LaunchWorkerThread : public QVNThread {
    Q_OBJECT

public:
    LaunchWorkerThread(QObject* parent, quorvancore::CloudRegionPtr region,
                       std::shared_ptr<quorvancore::CloudInstanceConfig> instance_config,
                       std::shared_ptr<quorvancore::CloudInstanceTypeDef> instance_type_def,
                       std::shared_ptr<quorvancore::AdditionalParams> additional_params = {},
                       const QString& success_msg = QString(),
                       const QString& error_msg = QString());

    const quorvancore::CloudRegionPtr& region() const { return region_; }
    const std::shared_ptr<quorvancore::CloudInstanceConfig>& instance_config() const {
        return instance_config_;
    }
    const std::shared_ptr<quorvancore::CloudInstanceTypeDef>& instance_type_def() const {
        return instance_type_def_;
    }
    // Released by purge_payload: a start-up script may carry secrets.
    const std::shared_ptr<quorvancore::AdditionalParams>& additional_params() const {
        return additional_params_;
    }
    // Null until launched; released by purge_payload.
    const quorvancore::CloudNodePtr& node() const { return node_; }
    // The minutes the launch sent; absent until it ran.
    std::optional<int> sent_auto_shut_down_minutes() const { return sent_minutes_; }
    void purge_payload() override;

protected:
    void _run() override;

private:
    quorvancore::CloudRegionPtr region_;
    std::shared_ptr<quorvancore::CloudInstanceConfig> instance_config_;
    std::shared_ptr<quorvancore::CloudInstanceTypeDef> instance_type_def_;
    std::shared_ptr<quorvancore::AdditionalParams> additional_params_;
    quorvancore::CloudNodePtr node_;
    std::optional<int> sent_minutes_;
};

// Asks every Kubernetes region for its cluster definition and gathers the renewed logins, as
// copies: the regions' own configurations change only when the manager stores the list.
class RefreshK8sConfigThread : public QVNThread {
    Q_OBJECT

public:
    explicit RefreshK8sConfigThread(QObject* parent, bool refresh_nodes_after_completed = false,
                                    bool popup = true);

    bool refresh_nodes_after_completed() const { return refresh_nodes_after_completed_; }
    bool popup() const { return popup_; }
    // One login per region asked, in region order: renewed where the region answered, else
    // as it was.
    const QList<quorvancore::K8sConfigPtr>& k8s_config_list() const { return k8s_config_list_; }
    // The names of the regions that did not answer, in region order.
    const QStringList& failed_region_names() const { return failed_region_names_; }
    // Releases the logins (they hold tokens) and the names.
    void purge_payload() override;

protected:
    void _run() override;

private:
    bool refresh_nodes_after_completed_ = false;
    bool popup_ = true;
    QList<quorvancore::K8sConfigPtr> k8s_config_list_;
    QStringList failed_region_names_;
};

// Picks the worker on which a saved connection opens: its own worker when it names one, else
// the region's next ready worker. A failed refresh fails the job.
class GetNextReadyNodeThread : public QVNThread {
    Q_OBJECT

public:
    // Throws ValueError without a connection.
    GetNextReadyNodeThread(QObject* parent,
                           std::shared_ptr<quorvancore::DefinedConnection> defined_conn,
                           const QString& success_msg = QString(),
                           const QString& error_msg = QString());

    quorvancore::CloudManager& cloud_manager() const { return cloud_manager_; }
    const std::shared_ptr<quorvancore::DefinedConnection>& defined_conn() const {
        return defined_conn_;
    }
    // The connection's region when the job was built.
    const quorvancore::CloudRegionPtr& region() const { return region_; }
    // Null until found.
    const quorvancore::CloudNodePtr& node() const { return node_; }
    // Releases the connection (it may hold credentials or a frame) and the worker found.
    void purge_payload() override;

protected:
    void _run() override;

private:
    quorvancore::CloudManager& cloud_manager_;
    std::shared_ptr<quorvancore::DefinedConnection> defined_conn_;
    quorvancore::CloudRegionPtr region_;
    quorvancore::CloudNodePtr node_;
};

// Renews one worker's memory, disk and process figures.
class RefreshMemoryStatThread : public QVNThread {
    Q_OBJECT

public:
    RefreshMemoryStatThread(QObject* parent, quorvancore::CloudNodePtr node,
                            const QString& success_msg = QString(),
                            const QString& error_msg = QString());

    quorvancore::CloudManager& cloud_manager() const { return cloud_manager_; }
    const quorvancore::CloudNodePtr& node() const { return node_; }

protected:
    void _run() override;

private:
    quorvancore::CloudManager& cloud_manager_;
    quorvancore::CloudNodePtr node_;
};

} // namespace quorvan
