// SPDX-License-Identifier: GPL-3.0-or-later
// Regions and workers as the desktop sees them: where work can run, what a worker is and how
// busy it is, and what a new worker is launched with.
#pragma once

#include "sdk/cloud/api_k8s.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace quorvancore {

inline const QString SERVICE_TYPE_CLOUD_WORKER = QStringLiteral("cloud_worker");
inline const QString DEFAULT_WORKER_IMAGE = QStringLiteral("local/quorvan-standard:1.0");
inline const QString LOCAL_REGION_HASH_KEY = QStringLiteral("local");

// ---------------------------------------------------------------------------------------------
// Enumerations

class NodeState {
public:
    enum Value {
        RUNNING,
        PENDING,
        STARTING,
        STOPPED,
        SHUTTING_DOWN,
        STOPPING,
        TERMINATED,
        CAPACITY_NOT_AVAILABLE
    };
    static constexpr int COUNT = CAPACITY_NOT_AVAILABLE + 1;

    NodeState() = default;
    constexpr NodeState(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // The status text users see ("Running", "No capacity").
    QString value() const;
    QString name() const;
    static std::optional<NodeState> from_str(QStringView name);
    static QList<NodeState> all();

private:
    Value value_ = PENDING;
};

class ExternalServiceType {
public:
    enum Value { AIRFLOW, MLFLOW, GRAFANA, JUPYTER_LAB, SPARKUI, DASKUI, STREAMLIT, VSCODE };
    static constexpr int COUNT = VSCODE + 1;

    ExternalServiceType() = default;
    constexpr ExternalServiceType(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // The lower-case name ("jupyter_lab").
    QString value() const;
    QString name() const;
    static std::optional<ExternalServiceType> from_value(const QString& value);
    static std::optional<ExternalServiceType> from_str(QStringView name);

private:
    Value value_ = AIRFLOW;
};

inline size_t qHash(ExternalServiceType t, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(t), seed);
}

// Web services that need the embedded browser's full treatment (cookies, several pages).
inline const QSet<ExternalServiceType> KNOWN_COMPLEX_WEB_SERVICES = {
    ExternalServiceType::JUPYTER_LAB};

// ---------------------------------------------------------------------------------------------
// Regions

class CloudRegion;
class LocalRegion;
class K8sRegion;
using CloudRegionPtr = std::shared_ptr<CloudRegion>;
using LocalRegionPtr = std::shared_ptr<LocalRegion>;
using K8sRegionPtr = std::shared_ptr<K8sRegion>;

// Where work runs. hash_key is the stable identity: caches, combo data and the remembered
// region all key on it.
class CloudRegion {
public:
    virtual ~CloudRegion() = default;

    virtual QString hash_key() const = 0;
    // UUID v5 of hash_key.
    QUuid uuid() const;
    virtual QString name() const = 0;
    virtual QString long_name() const = 0;
    virtual QString short_name() const = 0;
    // "local" or "k8s".
    virtual QString cloud() const = 0;
    bool is_local() const { return cloud() == QLatin1String("local"); }
    bool is_k8s() const { return cloud() == QLatin1String("k8s"); }
    virtual QString to_text() const = 0;

protected:
    CloudRegion() = default;
};

// This computer. Every instance is the same region.
class LocalRegion : public CloudRegion {
public:
    LocalRegion() = default;
    QString hash_key() const override { return LOCAL_REGION_HASH_KEY; }
    QString name() const override { return QStringLiteral("local"); }
    QString long_name() const override { return QStringLiteral("This Computer"); }
    QString short_name() const override { return QStringLiteral("local"); }
    QString cloud() const override { return QStringLiteral("local"); }
    QString to_text() const override { return QStringLiteral("LocalRegion(This Computer)"); }
};

// Names given when a region is made; unset names follow the configuration.
struct K8sRegionNames {
    std::optional<QString> name = {};
    std::optional<QString> long_name = {};
    std::optional<QString> short_name = {};
};

// A Kubernetes region reached through its console. Its identity is host and email; its names
// are read live from the configuration unless given.
class K8sRegion : public CloudRegion {
public:
    explicit K8sRegion(K8sConfigPtr k8s_config, K8sRegionNames names = {});

    QString hash_key() const override;
    QString name() const override;
    QString long_name() const override;
    QString short_name() const override;
    QString cloud() const override { return QStringLiteral("k8s"); }
    QString to_text() const override;

    K8sConfigPtr k8s_config() const;
    // Readers see the old or the new configuration, never a mix.
    void set_k8s_config(K8sConfigPtr k8s_config);
    QString username() const;

private:
    mutable QMutex mutex_;
    K8sConfigPtr k8s_config_;
    K8sRegionNames names_;
};

// The known regions: this computer and one Kubernetes region per saved login.
class CloudRegions {
public:
    static LocalRegionPtr get_local_region();
    // Built once from the saved logins (in their order) until reset_region_list; a login whose
    // identity repeats an earlier one is skipped with a warning.
    static QList<K8sRegionPtr> get_k8s_regions();
    static void reset_region_list();
    // nullptr when no known region has that key.
    static CloudRegionPtr find_with_hash_key(const QString& hash_key);
    // Same length and, position by position, the same identity, login and long name.
    static bool are_region_lists_same(const QList<CloudRegionPtr>& a,
                                      const QList<CloudRegionPtr>& b);

    // Where the saved logins come from. The configuration module installs its reader of the
    // saved Kubernetes logins here; until then there are none.
    using K8sConfigSource = std::function<QList<K8sConfigPtr>()>;
    static void set_k8s_config_source(K8sConfigSource source);
};

// ---------------------------------------------------------------------------------------------
// Launch descriptions

struct InstanceTemplate {
    QString name = {};
    QString version = {};
    std::optional<int> order = {};
    QString description = {};
    // Extension images hold "/quorvan-<extension>".
    QString instance_template_id = {};
    bool is_gpu = false;
    std::optional<QString> min_app_version = {};
    std::optional<QString> rec_app_version = {};
    QString notebook_flavour = QStringLiteral("classic");
};

struct CloudInstanceTypeDef {
    QString instance_type = {};
    bool default_ = false;
    double cpu_cores = 0.0;
    double memory_gb = 0.0;
    double gpu_cores = 0.0;
    bool distributed = false;
    int max_process_count = 0;
};

struct CloudInstanceConfig {
    std::optional<QString> name = {};
    std::shared_ptr<InstanceTemplate> instance_template = {};
};

// Extra launch parameters of a worker.
class AdditionalParams {
public:
    void set_startup_script(const QString& script);
    // Keys "job_type", "initial_count", "max_count", "auto_distributed" (and "memory_mb" in a
    // region's record).
    void set_distributed_conf_dict(const QVariantMap& conf);
    QString startup_script() const { return startup_script_; }
    QVariantMap distributed_conf_dict() const { return distributed_conf_dict_; }
    // "startup_script" is left out when blank.
    QVariantMap to_dict() const;
    static AdditionalParams from_dict(const QVariantMap& dict);

private:
    QString startup_script_;
    QVariantMap distributed_conf_dict_;
};

struct ProcessStat {
    int process_id = 0;
    qint64 os_pid = 0;
    qint64 mem_bytes = 0;
};

struct NodeSystemStat {
    qint64 mem_total_bytes = 0;
    qint64 mem_free_bytes = 0;
    qint64 disk_total = 0;
    qint64 disk_free = 0;
    QList<ProcessStat> processes = {};
    QDateTime taken_at = {};
};

// ---------------------------------------------------------------------------------------------
// Workers

class CloudNode;
using CloudNodePtr = std::shared_ptr<CloudNode>;

// What a listing says of a worker; fixed for the life of the object made from it.
struct CloudNodeDesc {
    QString instance_id = {};
    QString name = {};
    CloudRegionPtr region = {};
    NodeState state = NodeState::PENDING;
    QString service_type = SERVICE_TYPE_CLOUD_WORKER;
    QString version = {};
    CloudInstanceTypeDef instance_type_def = {};
    CloudInstanceConfig instance_config = {};
    AdditionalParams additional_params = {};
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;
    bool is_coordinator = false;
    bool ready = false;
    std::optional<NodeSystemStat> system_stat = {};
};

// One worker. The description is fixed when the object is made; readiness and the live
// figures are renewed in place under the node's lock, so a job may renew while the GUI reads.
class CloudNode {
public:
    explicit CloudNode(const CloudNodeDesc& desc);
    virtual ~CloudNode() = default;
    CloudNode(const CloudNode&) = delete;
    CloudNode& operator=(const CloudNode&) = delete;

    // UUID v5 of the region's hash_key and the instance id: the same for every object of one
    // worker.
    QUuid uuid() const { return uuid_; }
    QString instance_id() const { return desc_.instance_id; }
    QString name() const { return desc_.name; }
    CloudRegionPtr region() const { return desc_.region; }
    NodeState state() const { return desc_.state; }
    QString service_type() const { return desc_.service_type; }
    QString version() const { return desc_.version; }
    // "<type> · <cpu> CPUs · <mem> GB".
    QString short_desc() const;
    const CloudInstanceTypeDef& instance_type_def() const { return desc_.instance_type_def; }
    const CloudInstanceConfig& instance_config() const { return desc_.instance_config; }
    const AdditionalParams& additional_params() const { return desc_.additional_params; }
    // "<host>:<port>".
    QString dns_address() const;
    int port() const { return desc_.port; }
    virtual bool is_k8s() const;
    bool is_distributed() const { return desc_.instance_type_def.distributed; }
    bool auto_distributed() const;
    bool is_coordinator() const { return desc_.is_coordinator; }
    double cpu_cores() const { return desc_.instance_type_def.cpu_cores; }
    double gpu_cores() const { return desc_.instance_type_def.gpu_cores; }
    double total_mem_gb() const { return desc_.instance_type_def.memory_gb; }

    bool ready() const;
    void set_ready(bool ready);
    bool is_active() const;
    // Shutting down, stopping, stopped or terminated.
    bool is_inactive() const;
    bool can_reset() const { return ready(); }
    bool can_be_terminated() const;

    // Live figures: none until known.
    std::optional<NodeSystemStat> system_stat() const;
    void set_system_stat(const NodeSystemStat& stat);
    std::optional<qint64> free_mem_bytes() const;
    std::optional<double> free_mem_gb() const;
    std::optional<double> free_mem_percentage() const;
    std::optional<qint64> disk_total() const;
    std::optional<qint64> disk_free() const;
    std::optional<double> disk_free_percentage() const;
    std::optional<int> processes_count() const;
    std::optional<int> max_process_count() const;
    std::optional<int> free_process_count() const;

    // Processes this desktop opened on the worker and has not ended.
    QList<int> process_id_list() const;
    // (OS pid, memory bytes) of a process from the last figures; both none when unknown.
    std::pair<std::optional<qint64>, std::optional<qint64>>
    get_process_stat(std::optional<int> process_id) const;

    // Never blocks: the cached token or the empty text; close to expiry it asks the refresher
    // for a new one.
    QString get_jwt_access_token() const;
    void set_jwt_access_token(const QString& token, const QDateTime& expires_at);

    // The listing record this object was made from; equal records mean an unchanged worker.
    QVariantMap to_dict() const { return record_; }
    // A new object of the same worker: the same record, with this one's readiness, figures
    // and token.
    virtual CloudNodePtr copy() const;

    // Hooks: the processes the worker client side holds open on a worker (by the worker's uuid),
    // and the token refresher (called without the node's lock, at most once per token; it must
    // only schedule the refresh and return). The desktop gives a channel a fresh token before
    // it opens, so only the tests install a refresher.
    using ProcessIdProvider = std::function<QList<int>(const QUuid& node_uuid)>;
    using TokenRefresher = std::function<void(const CloudNode& node)>;
    static void set_process_id_provider(ProcessIdProvider provider);

protected:
    // The description with this object's live state, for copy().
    CloudNodeDesc live_desc_() const;
    void copy_token_to_(CloudNode& other) const;
    // The memory the worker's size gives it, or the machine's for a worker of no size.
    qint64 mem_size_bytes_(const NodeSystemStat& stat) const;

private:
    friend struct CloudNodeProbe;

    static void set_token_refresher(TokenRefresher refresher);

    const CloudNodeDesc desc_;
    const QUuid uuid_;
    const QVariantMap record_;
    mutable QMutex mutex_;
    bool ready_ = false;
    std::optional<NodeSystemStat> system_stat_;
    QString jwt_token_;
    QDateTime jwt_expires_at_;
    mutable bool jwt_refresh_asked_ = false;
};

// A worker of a Kubernetes region.
class K8sCloudNode : public CloudNode {
public:
    explicit K8sCloudNode(const CloudNodeDesc& desc) : CloudNode(desc) {}
    bool is_k8s() const override { return true; }
    CloudNodePtr copy() const override;
};
using K8sCloudNodePtr = std::shared_ptr<K8sCloudNode>;

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::NodeState)
Q_DECLARE_METATYPE(quorvancore::ExternalServiceType)
Q_DECLARE_METATYPE(quorvancore::CloudRegionPtr)
Q_DECLARE_METATYPE(quorvancore::CloudNodePtr)
