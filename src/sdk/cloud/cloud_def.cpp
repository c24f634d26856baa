// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/cloud_def.h"

#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"
#include "sdk/core/util.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace quorvancore {

namespace {

// Turns saved logins and worker listings into region and worker objects that several threads can
// share. A region is identified by its hash key, and a worker's UUID is derived from its region's
// key plus the instance id, so separate objects for one worker agree. The Kubernetes region list
// is built on first use from an installed source and kept until it is reset or the source changes.
// A worker's description and record stay fixed, while readiness, figures and token change behind
// its mutex. Installed callbacks are copied out under a lock and called after its release.
const char* const kNodeStateNames[] = {
    "RUNNING",       "PENDING",  "STARTING",   "STOPPED",
    "SHUTTING_DOWN", "STOPPING", "TERMINATED", "CAPACITY_NOT_AVAILABLE"};
// Both state tables are indexed by the numeric value of NodeState, so their order must match the
// enum. Inserting a state in the enum means inserting an entry at the same position in each table.
const char* const kNodeStateValues[] = {"Running",       "Pending",  "Starting",   "Stopped",
                                        "Shutting down", "Stopping", "Terminated", "No capacity"};
// Indexed by ExternalServiceType's numeric value, so the order must match the enum. The lower-case
// values are derived from these names, so renaming an entry changes both forms.
const char* const kServiceNames[] = {"AIRFLOW", "MLFLOW", "GRAFANA",   "JUPYTER_LAB",
                                     "SPARKUI", "DASKUI", "STREAMLIT", "VSCODE"};

// Our namespace for name-based UUIDs of regions and workers.
const QUuid kUuidNamespace(QStringLiteral("{5b0c6f2e-8a57-4d0f-9a43-2f1e7c3b9d61}"));

// Region list state, shared by every thread.
struct RegionStore {
    QMutex mutex;
    CloudRegions::K8sConfigSource source;
    // Unset means not built yet, while an empty list means built with no logins found. The
    // difference keeps a desktop without logins from asking the source again on each call.
    std::optional<QList<K8sRegionPtr>> k8s_regions;
};

RegionStore& region_store() {
    static auto* store = new RegionStore; // never destroyed: read by threads at exit
    return *store;
}

// One set of callbacks for the whole process, shared by all nodes and guarded by its own mutex
// instead of a node's.
struct NodeHooks {
    QMutex mutex;
    CloudNode::ProcessIdProvider process_ids;
    CloudNode::TokenRefresher token_refresher;
};

NodeHooks& node_hooks() {
    static auto* hooks = new NodeHooks; // never destroyed: read by threads at exit
    return *hooks;
}

// Six significant digits without trailing zeros: 4.0 gives "4" and 0.5 gives "0.5".
QString trim_number(double v) {
    return QString::number(v, 'g', 6);
}

// Runs inside the constructor's initializer list with the finished UUID, so uuid_ has to stay
// declared before record_ in the class. The record is a snapshot: later changes to readiness or
// figures on the node do not reach it.
QVariantMap make_record(const CloudNodeDesc& d, const QUuid& uuid) {
    const CloudInstanceTypeDef& t = d.instance_type_def;
    QVariantMap rec{
        {QStringLiteral("uuid"), uuid.toString(QUuid::WithoutBraces)},
        {QStringLiteral("instance_id"), d.instance_id},
        {QStringLiteral("name"), d.name},
        {QStringLiteral("region"), d.region ? d.region->hash_key() : QString()},
        {QStringLiteral("state"), d.state.name()},
        {QStringLiteral("service_type"), d.service_type},
        {QStringLiteral("version"), d.version},
        {QStringLiteral("host"), d.host},
        {QStringLiteral("port"), d.port},
        {QStringLiteral("is_coordinator"), d.is_coordinator},
        {QStringLiteral("ready"), d.ready},
        {QStringLiteral("instance_type"), t.instance_type},
        {QStringLiteral("cpu_cores"), t.cpu_cores},
        {QStringLiteral("memory_gb"), t.memory_gb},
        {QStringLiteral("gpu_cores"), t.gpu_cores},
        {QStringLiteral("distributed"), t.distributed},
        {QStringLiteral("max_process_count"), t.max_process_count},
        {QStringLiteral("additional_params"), d.additional_params.to_dict()},
    };
    // Optional parts are left out entirely when unset, so a missing key means unknown and cannot
    // be confused with an empty name or a zero figure.
    if (d.instance_config.name)
        rec.insert(QStringLiteral("instance_config_name"), *d.instance_config.name);
    if (d.instance_config.instance_template)
        rec.insert(QStringLiteral("instance_template_id"),
                   d.instance_config.instance_template->instance_template_id);
    if (d.system_stat) {
        rec.insert(QStringLiteral("mem_total_bytes"), d.system_stat->mem_total_bytes);
        rec.insert(QStringLiteral("mem_free_bytes"), d.system_stat->mem_free_bytes);
        rec.insert(QStringLiteral("disk_total"), d.system_stat->disk_total);
        rec.insert(QStringLiteral("disk_free"), d.system_stat->disk_free);
        rec.insert(QStringLiteral("processes_count"), d.system_stat->processes.size());
    }
    return rec;
}

// Gives none for a zero or negative total, which also avoids the division by zero. For example, 50
// of 200 gives 25.0.
std::optional<double> percentage(qint64 part, qint64 total) {
    if (total <= 0)
        return std::nullopt;
    return 100.0 * static_cast<double>(part) / static_cast<double>(total);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// NodeState, ExternalServiceType

QString NodeState::value() const {
    return QString::fromLatin1(kNodeStateValues[value_]);
}
QString NodeState::name() const {
    return QString::fromLatin1(kNodeStateNames[value_]);
}

// Ignores case and matches the enum-style name, not the text shown to users: "shutting_down" is
// found, "Shutting down" is not.
std::optional<NodeState> NodeState::from_str(QStringView name) {
    for (int i = 0; i < COUNT; ++i)
        if (name.compare(QLatin1String(kNodeStateNames[i]), Qt::CaseInsensitive) == 0)
            return NodeState(static_cast<Value>(i));
    return std::nullopt;
}

QList<NodeState> NodeState::all() {
    QList<NodeState> out;
    for (int i = 0; i < COUNT; ++i)
        out.append(NodeState(static_cast<Value>(i)));
    return out;
}

QString ExternalServiceType::value() const {
    return QString::fromLatin1(kServiceNames[value_]).toLower();
}
QString ExternalServiceType::name() const {
    return QString::fromLatin1(kServiceNames[value_]);
}

// Matches the exact lower-case form, so "jupyter_lab" is found and "JUPYTER_LAB" is not. Use
// from_str where the case may vary.
std::optional<ExternalServiceType> ExternalServiceType::from_value(const QString& value) {
    for (int i = 0; i < COUNT; ++i)
        if (value == QString::fromLatin1(kServiceNames[i]).toLower())
            return ExternalServiceType(static_cast<Value>(i));
    return std::nullopt;
}

std::optional<ExternalServiceType> ExternalServiceType::from_str(QStringView name) {
    for (int i = 0; i < COUNT; ++i)
        if (name.compare(QLatin1String(kServiceNames[i]), Qt::CaseInsensitive) == 0)
            return ExternalServiceType(static_cast<Value>(i));
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Regions

QUuid CloudRegion::uuid() const {
    // Depends on both the namespace constant and the exact text of the hash key. Changing either
    // gives every region and worker a new UUID.
    return QUuid::createUuidV5(kUuidNamespace, hash_key());
}

K8sRegion::K8sRegion(K8sConfigPtr k8s_config, K8sRegionNames names)
    : k8s_config_(std::move(k8s_config)), names_(std::move(names)) {
    // Tests the member because the parameter has already been moved from. Together with the same
    // test in the setter this keeps the pointer non-null, which the other methods rely on when
    // they dereference it.
    if (!k8s_config_)
        throw TypeError(QStringLiteral("A Kubernetes region needs its configuration"));
}

// Hands out a shared pointer copied under the lock, so a caller can go on using its configuration
// after another thread has swapped in a new one.
K8sConfigPtr K8sRegion::k8s_config() const {
    TimedLocker lock(mutex_);
    return k8s_config_;
}

void K8sRegion::set_k8s_config(K8sConfigPtr k8s_config) {
    // Tested before the lock and the assignment, so a rejected call leaves the current
    // configuration in place.
    if (!k8s_config)
        throw TypeError(QStringLiteral("A Kubernetes region needs its configuration"));
    TimedLocker lock(mutex_);
    k8s_config_ = std::move(k8s_config);
}

QString K8sRegion::hash_key() const {
    // Takes the configuration once, so host and email come from the same login even if it is
    // swapped meanwhile.
    const K8sConfigPtr conf = k8s_config();
    QString host = conf->host_url().trimmed().toLower();
    // Spelling variants of one login must give one key: host " Console// " with email "Me" becomes
    // "k8s|console|me".
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return QStringLiteral("k8s|") + host + QLatin1Char('|') + conf->email().trimmed().toLower();
}

// Falls back from the given name to the cluster name and then to the host's DNS name. names_ is
// not changed after construction, so it is read without the lock.
QString K8sRegion::name() const {
    if (names_.name)
        return *names_.name;
    const K8sConfigPtr conf = k8s_config();
    const QString cluster = conf->cluster_name();
    return cluster.isEmpty() ? conf->host_dns() : cluster;
}

QString K8sRegion::long_name() const {
    if (names_.long_name)
        return *names_.long_name;
    // An empty region name falls through to name(), so the full order is given long name, region
    // name, given name, cluster name, host DNS name.
    const QString region = k8s_config()->region_name();
    return region.isEmpty() ? name() : region;
}

QString K8sRegion::short_name() const {
    return names_.short_name ? *names_.short_name : name();
}

QString K8sRegion::to_text() const {
    return QStringLiteral("K8sRegion(") + long_name() + u')';
}

QString K8sRegion::username() const {
    return k8s_config()->username();
}

LocalRegionPtr CloudRegions::get_local_region() {
    // Never destroyed: a late copy of a destroyed pointer would count on a freed block.
    static const auto* local = new LocalRegionPtr(std::make_shared<LocalRegion>());
    return *local;
}

void CloudRegions::set_k8s_config_source(K8sConfigSource source) {
    RegionStore& store = region_store();
    TimedLocker lock(store.mutex);
    store.source = std::move(source);
    // Drops the list built from the previous source; the next get_k8s_regions call reads the new
    // one.
    store.k8s_regions.reset();
}

QList<K8sRegionPtr> CloudRegions::get_k8s_regions() {
    RegionStore& store = region_store();
    K8sConfigSource source;
    {
        TimedLocker lock(store.mutex);
        if (store.k8s_regions)
            return *store.k8s_regions;
        // Copied so that it can be called after the lock is released, even if another thread
        // installs a different source meanwhile.
        source = store.source;
    }
    // Read the logins without the lock: the reader may itself reach for the regions.
    const QList<K8sConfigPtr> configs = source ? source() : QList<K8sConfigPtr>{};
    QList<K8sRegionPtr> regions;
    QSet<QString> seen;
    for (const K8sConfigPtr& conf : configs) {
        if (!conf)
            continue;
        auto region = std::make_shared<K8sRegion>(conf);
        const QString key = region->hash_key();
        // The first login with a given key wins and later ones are dropped, which keeps lookup by
        // hash key unambiguous.
        if (seen.contains(key)) {
            LogManager::write(QStringLiteral("cloud_def"), LogLevel::WARNING,
                              QStringLiteral("Skipping a repeated region login: ") +
                                  conf->host_url());
            continue;
        }
        seen.insert(key);
        regions.append(region);
    }
    TimedLocker lock(store.mutex);
    // A list built meanwhile by another thread wins, so every caller sees the same objects.
    if (!store.k8s_regions)
        store.k8s_regions = regions;
    return *store.k8s_regions;
}

void CloudRegions::reset_region_list() {
    RegionStore& store = region_store();
    TimedLocker lock(store.mutex);
    store.k8s_regions.reset();
}

CloudRegionPtr CloudRegions::find_with_hash_key(const QString& hash_key) {
    // Answered first, so looking up this computer does not cause the saved logins to be read.
    if (hash_key == LOCAL_REGION_HASH_KEY)
        return get_local_region();
    for (const K8sRegionPtr& region : get_k8s_regions())
        if (region->hash_key() == hash_key)
            return region;
    return nullptr;
}

// Order matters: the same two regions listed the other way round count as different.
bool CloudRegions::are_region_lists_same(const QList<CloudRegionPtr>& a,
                                         const QList<CloudRegionPtr>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const CloudRegionPtr& x = a[i];
        const CloudRegionPtr& y = b[i];
        // Two null entries at the same position match; a null against a region does not.
        if (!x || !y) {
            if (x != y)
                return false;
            continue;
        }
        if (x->hash_key() != y->hash_key() || x->long_name() != y->long_name())
            return false;
        const auto kx = std::dynamic_pointer_cast<K8sRegion>(x);
        const auto ky = std::dynamic_pointer_cast<K8sRegion>(y);
        if (bool(kx) != bool(ky))
            return false;
        // The region's own key covers just host and email, so the configurations' keys are
        // compared as well.
        if (kx && kx->k8s_config()->hash_key() != ky->k8s_config()->hash_key())
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// AdditionalParams

void AdditionalParams::set_startup_script(const QString& script) {
    startup_script_ = script;
}

void AdditionalParams::set_distributed_conf_dict(const QVariantMap& conf) {
    distributed_conf_dict_ = conf;
}

QVariantMap AdditionalParams::to_dict() const {
    QVariantMap out;
    // Blankness is judged on the trimmed text, but the script is stored untrimmed, so its own
    // leading spaces and line ends survive.
    if (!startup_script_.trimmed().isEmpty())
        out.insert(QStringLiteral("startup_script"), startup_script_);
    if (!distributed_conf_dict_.isEmpty())
        out.insert(QStringLiteral("distributed_conf_dict"), distributed_conf_dict_);
    return out;
}

// Missing keys read as an empty script and an empty map, so a dictionary from which to_dict left
// them out loads without special handling.
AdditionalParams AdditionalParams::from_dict(const QVariantMap& dict) {
    AdditionalParams p;
    p.set_startup_script(dict.value(QStringLiteral("startup_script")).toString());
    p.set_distributed_conf_dict(dict.value(QStringLiteral("distributed_conf_dict")).toMap());
    return p;
}

// ---------------------------------------------------------------------------------------------
// CloudNode

CloudNode::CloudNode(const CloudNodeDesc& desc)
    : desc_(desc), uuid_(QUuid::createUuidV5(kUuidNamespace,
                                             (desc.region ? desc.region->hash_key() : QString()) +
                                                 QLatin1Char('|') + desc.instance_id)),
      record_(make_record(desc, uuid_)), ready_(desc.ready), system_stat_(desc.system_stat) {}

QString CloudNode::short_desc() const {
    const CloudInstanceTypeDef& t = desc_.instance_type_def;
    return t.instance_type + QStringLiteral(" · ") + trim_number(t.cpu_cores) +
           QStringLiteral(" CPUs · ") + trim_number(t.memory_gb) + QStringLiteral(" GB");
}

QString CloudNode::dns_address() const {
    return desc_.host + QLatin1Char(':') + QString::number(desc_.port);
}

bool CloudNode::is_k8s() const {
    return desc_.region && desc_.region->is_k8s();
}

// A missing key counts as false.
bool CloudNode::auto_distributed() const {
    return desc_.additional_params.distributed_conf_dict()
        .value(QStringLiteral("auto_distributed"), false)
        .toBool();
}

bool CloudNode::ready() const {
    TimedLocker lock(mutex_);
    return ready_;
}

void CloudNode::set_ready(bool ready) {
    TimedLocker lock(mutex_);
    ready_ = ready;
}

bool CloudNode::is_active() const {
    return desc_.state == NodeState::RUNNING;
}

// Not the opposite of is_active: pending, starting and no-capacity workers are neither.
bool CloudNode::is_inactive() const {
    switch (desc_.state) {
    case NodeState::SHUTTING_DOWN:
    case NodeState::STOPPING:
    case NodeState::STOPPED:
    case NodeState::TERMINATED:
        return true;
    default:
        return false;
    }
}

// A stopped worker can still be terminated although it is inactive; the states refused are those
// already ending, stopping or ended.
bool CloudNode::can_be_terminated() const {
    return desc_.state != NodeState::TERMINATED && desc_.state != NodeState::SHUTTING_DOWN &&
           desc_.state != NodeState::STOPPING;
}

std::optional<NodeSystemStat> CloudNode::system_stat() const {
    TimedLocker lock(mutex_);
    return system_stat_;
}

void CloudNode::set_system_stat(const NodeSystemStat& stat) {
    TimedLocker lock(mutex_);
    system_stat_ = stat;
}

qint64 CloudNode::mem_size_bytes_(const NodeSystemStat& stat) const {
    const double size = desc_.instance_type_def.memory_gb * 1024.0 * 1024.0 * 1024.0;
    // Rejects NaN, infinity, zero and negative sizes, which then fall back to the machine's total.
    // Converting NaN or infinity to an integer would be undefined behaviour.
    if (std::isfinite(size) && size >= 1.0)
        return static_cast<qint64>(size);
    return stat.mem_total_bytes;
}

// The worker reports the machine's memory; a worker of a given size has that size less what
// its processes hold, and never more than the machine has free.
std::optional<qint64> CloudNode::free_mem_bytes() const {
    const auto stat = system_stat();
    if (!stat || stat->mem_total_bytes <= 0)
        return std::nullopt;
    const qint64 size = mem_size_bytes_(*stat);
    // Also the path for a worker of no size, since mem_size_bytes_ then returns the machine's
    // total. The machine's own free figure is used as it is.
    if (size == stat->mem_total_bytes)
        return stat->mem_free_bytes;
    qint64 used = 0;
    for (const ProcessStat& p : stat->processes)
        used += std::max<qint64>(0, p.mem_bytes);
    // With a 16 GB worker, 10 GB free on the machine and processes holding 9 GB, this is min(10,
    // 7) = 7 GB. With processes holding 20 GB the difference is -4, and the result is 0.
    return std::max<qint64>(0, std::min(stat->mem_free_bytes, size - used));
}

std::optional<double> CloudNode::free_mem_gb() const {
    const auto bytes = free_mem_bytes();
    if (!bytes)
        return std::nullopt;
    return static_cast<double>(*bytes) / (1024.0 * 1024.0 * 1024.0);
}

std::optional<double> CloudNode::free_mem_percentage() const {
    const auto stat = system_stat();
    const auto free = free_mem_bytes();
    if (!stat || !free)
        return std::nullopt;
    return percentage(*free, mem_size_bytes_(*stat));
}

std::optional<qint64> CloudNode::disk_total() const {
    const auto stat = system_stat();
    if (!stat || stat->disk_total <= 0)
        return std::nullopt;
    return stat->disk_total;
}

std::optional<qint64> CloudNode::disk_free() const {
    const auto stat = system_stat();
    // Tests the total, not the free figure: zero free on a disk of known size is a real answer,
    // while a zero total means no figures.
    if (!stat || stat->disk_total <= 0)
        return std::nullopt;
    return stat->disk_free;
}

std::optional<double> CloudNode::disk_free_percentage() const {
    const auto stat = system_stat();
    if (!stat)
        return std::nullopt;
    return percentage(stat->disk_free, stat->disk_total);
}

std::optional<int> CloudNode::processes_count() const {
    const auto stat = system_stat();
    if (!stat)
        return std::nullopt;
    return static_cast<int>(stat->processes.size());
}

std::optional<int> CloudNode::max_process_count() const {
    const int max = desc_.instance_type_def.max_process_count;
    // Zero is the default of the type definition and is reported as no known limit, not as room
    // for no processes.
    if (max <= 0)
        return std::nullopt;
    return max;
}

std::optional<int> CloudNode::free_process_count() const {
    const auto max = max_process_count();
    const auto count = processes_count();
    if (!max || !count)
        return std::nullopt;
    // With a limit of 5, 3 processes leave 2 free; 7 processes give 0, not -2.
    return std::max(0, *max - *count);
}

// Asks the installed provider, not the worker's reported figures, so its length can differ from
// processes_count. Without a provider the list is empty.
QList<int> CloudNode::process_id_list() const {
    ProcessIdProvider provider;
    {
        NodeHooks& hooks = node_hooks();
        TimedLocker lock(hooks.mutex);
        // Copied under the hooks' lock and called outside it, so a provider that itself reaches
        // for the hooks cannot deadlock.
        provider = hooks.process_ids;
    }
    return provider ? provider(uuid_) : QList<int>{};
}

std::pair<std::optional<qint64>, std::optional<qint64>>
CloudNode::get_process_stat(std::optional<int> process_id) const {
    const auto stat = system_stat();
    if (!stat || !process_id)
        return {std::nullopt, std::nullopt};
    // Looks up by process_id, not by the operating system's pid, and takes the first match.
    for (const ProcessStat& p : stat->processes)
        if (p.process_id == *process_id)
            return {p.os_pid, p.mem_bytes};
    return {std::nullopt, std::nullopt};
}

// Returns the copy taken before the refresher runs, so the result may be empty or about to expire,
// and a renewed token is seen by a later call.
QString CloudNode::get_jwt_access_token() const {
    QString token;
    bool ask = false;
    {
        // Held only to copy two fields, so a web request never waits on it.
        TimedLocker lock(mutex_);
        token = jwt_token_;
        // A token with 45 seconds left is near expiry, and so is an expired one, whose remaining
        // time is negative. Without a valid expiry time a token is never considered near expiry.
        const bool near_expiry = jwt_expires_at_.isValid() &&
                                 QDateTime::currentDateTimeUtc().secsTo(jwt_expires_at_) < 60;
        if ((token.isEmpty() || near_expiry) && !jwt_refresh_asked_) {
            // Set under the same lock as the test, so of several threads that find the token stale
            // just one asks. The flag stays up until set_jwt_access_token clears it.
            jwt_refresh_asked_ = true;
            ask = true;
        }
    }
    if (ask) {
        TokenRefresher refresher;
        {
            NodeHooks& hooks = node_hooks();
            TimedLocker lock(hooks.mutex);
            refresher = hooks.token_refresher;
        }
        if (refresher)
            refresher(*this);
    }
    return token;
}

CloudNodeDesc CloudNode::live_desc_() const {
    CloudNodeDesc d = desc_;
    // The description is const and needs no lock; readiness and figures are taken together so that
    // they belong to the same moment.
    TimedLocker lock(mutex_);
    d.ready = ready_;
    d.system_stat = system_stat_;
    return d;
}

void CloudNode::copy_token_to_(CloudNode& other) const {
    QString token;
    QDateTime expires;
    {
        TimedLocker lock(mutex_);
        token = jwt_token_;
        expires = jwt_expires_at_;
    }
    // Called after this node's lock is released, so two node locks are never held at once and two
    // nodes copying to each other cannot deadlock.
    other.set_jwt_access_token(token, expires);
}

CloudNodePtr CloudNode::copy() const {
    auto n = std::make_shared<CloudNode>(live_desc_());
    copy_token_to_(*n);
    return n;
}

// Overridden so that a copy keeps the derived type; the base version would produce a plain
// CloudNode, whose is_k8s depends on the region.
CloudNodePtr K8sCloudNode::copy() const {
    auto n = std::make_shared<K8sCloudNode>(live_desc_());
    copy_token_to_(*n);
    return n;
}

// Token, expiry and flag change under one lock, so a reader never pairs a new token with an old
// expiry. Clearing the flag lets the next stale token trigger another request, and is needed even
// when the new token is empty.
void CloudNode::set_jwt_access_token(const QString& token, const QDateTime& expires_at) {
    TimedLocker lock(mutex_);
    jwt_token_ = token;
    jwt_expires_at_ = expires_at;
    jwt_refresh_asked_ = false;
}

// Replaces the provider for all nodes at once; an empty function removes it. A call already under
// way finishes with the copy it took.
void CloudNode::set_process_id_provider(ProcessIdProvider provider) {
    NodeHooks& hooks = node_hooks();
    TimedLocker lock(hooks.mutex);
    hooks.process_ids = std::move(provider);
}

void CloudNode::set_token_refresher(TokenRefresher refresher) {
    NodeHooks& hooks = node_hooks();
    TimedLocker lock(hooks.mutex);
    hooks.token_refresher = std::move(refresher);
}

} // namespace quorvancore
