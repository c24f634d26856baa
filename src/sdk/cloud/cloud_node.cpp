// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/cloud_node.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/k8s_console_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace quorvancore {

namespace {

// Holds the workers of each region as last listed and answers lookups from that registry. Listing
// a region builds new worker objects from its console's records, gives the ready ones a token, and
// only then swaps them into the list; refreshing one worker asks the worker itself for its
// figures. Two locks split the state: lock_ guards the node lists, cache_mutex_ guards the console
// clients and worker tokens. Requests to a region or a worker are sent with neither lock held, so
// a slow answer does not block readers.
QString token_key(const CloudRegionPtr& region, const QString& instance_id) {
    return region->hash_key() + QLatin1Char('\n') + instance_id;
}

// When a worker token runs out, read from its own claims (the region signs them; the worker
// checks them). Unreadable claims count as a short life, so the token is asked for again soon.
QDateTime token_expiry(const QString& token) {
    // A JWT is three parts joined by dots, and the middle one holds the claims as base64url JSON
    // without padding. Text of another shape goes straight to the fallback below.
    const QList<QString> parts = token.split(QLatin1Char('.'));
    if (parts.size() == 3) {
        const QJsonObject claims =
            QJsonDocument::fromJson(
                QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding |
                                                                QByteArray::OmitTrailingEquals))
                .object();
        // A missing or non-numeric "exp" reads as 0, and so does a claims part that is not JSON;
        // both fall through to the fallback.
        const qint64 exp = static_cast<qint64>(claims.value(QStringLiteral("exp")).toDouble());
        if (exp > 0)
            return QDateTime::fromSecsSinceEpoch(exp, Qt::UTC);
    }
    // 120 + 60 gives a life of 180 seconds from now. It has to be above WORKER_TOKEN_RENEW_SEC: a
    // token given 120 seconds or less would count as running out the moment it was cached.
    return QDateTime::currentDateTimeUtc().addSecs(CloudManager::WORKER_TOKEN_RENEW_SEC + 60);
}

// Keys absent from the map become 0, false or empty text through the QVariant conversions, so a
// partial record is accepted.
CloudInstanceTypeDef type_from(const QVariantMap& t) {
    CloudInstanceTypeDef d;
    d.instance_type = t.value(QStringLiteral("instance_type")).toString();
    d.default_ = t.value(QStringLiteral("default")).toBool();
    d.cpu_cores = t.value(QStringLiteral("cpu_cores")).toDouble();
    d.memory_gb = t.value(QStringLiteral("memory_gb")).toDouble();
    d.gpu_cores = t.value(QStringLiteral("gpu_cores")).toDouble();
    d.distributed = t.value(QStringLiteral("distributed")).toBool();
    d.max_process_count = t.value(QStringLiteral("max_process_count")).toInt();
    return d;
}

std::shared_ptr<InstanceTemplate> template_from(const QVariantMap& t) {
    // No template stays a null pointer, which callers can tell from a template whose fields are
    // blank.
    if (t.isEmpty())
        return nullptr;
    auto d = std::make_shared<InstanceTemplate>();
    d->name = t.value(QStringLiteral("name")).toString();
    d->version = t.value(QStringLiteral("version")).toString();
    d->instance_template_id = t.value(QStringLiteral("instance_template_id")).toString();
    d->is_gpu = t.value(QStringLiteral("is_gpu")).toBool();
    // Set only when the record names one, so that an absent flavour keeps the member's default
    // instead of becoming empty text.
    const QString flavour = t.value(QStringLiteral("notebook_flavour")).toString();
    if (!flavour.isEmpty())
        d->notebook_flavour = flavour;
    return d;
}

// Takes a null region too, since console_client returns nullptr for that as well as for a region
// of another kind.
OPResult not_a_k8s_region(const CloudRegionPtr& region) {
    return OPResult({.error = true,
                     .msg = QStringLiteral("%1 is not a Quorvan AI region")
                                .arg(region ? region->long_name() : QStringLiteral("No region"))});
}

} // namespace

// The static is initialised once, even when several threads make the first call together, and
// every caller shares that one manager.
CloudManager& cloud_manager_glbl() {
    // Never destroyed: a thread still at work while the process exits (a clean-up's kill,
    // say) must find its lists whole.
    static auto* manager = new CloudManager;
    return *manager;
}

// The list returned is the caller's own and does not change when the registry does, but the worker
// objects in it are shared. Using value() rather than [] means that asking for an unknown region
// adds no entry under the read lock.
QList<CloudNodePtr> CloudManager::get_node_list(const CloudRegionPtr& region,
                                                std::optional<QString> service_type) const {
    if (!region)
        return {};
    QReadLocker lock(&lock_);
    QList<CloudNodePtr> out;
    for (const CloudNodePtr& n : nodes_.value(region->hash_key()))
        if (!service_type || n->service_type() == *service_type)
            out << n;
    return out;
}

// Walks a copy of the list, so lock_ is already free during the search. A null region gives an
// empty list and therefore nullptr.
CloudNodePtr CloudManager::find_node_by_instance_id(const QString& instance_id,
                                                    const CloudRegionPtr& region) const {
    for (const CloudNodePtr& n : get_node_list(region))
        if (n->instance_id() == instance_id)
            return n;
    return nullptr;
}

CloudNodePtr CloudManager::current_node(const CloudNodePtr& node) const {
    if (!node || !node->region())
        return node;
    // The listed object wins only when its address differs. A worker that is no longer listed, or
    // is listed at the same address, gives the caller's own object back.
    const CloudNodePtr listed = find_node_by_instance_id(node->instance_id(), node->region());
    return listed && listed->dns_address() != node->dns_address() ? listed : node;
}

CloudNodePtr CloudManager::get_ready_node_next_in_line(const CloudRegionPtr& region) const {
    CloudNodePtr best;
    // Starting at -1 lets a ready worker with 0 free processes, or with an unknown count read as
    // 0, still be chosen. With free counts of 2, unknown, 5 and 5 the result is the first 5,
    // because a later equal count does not pass the strict comparison.
    int best_free = -1;
    for (const CloudNodePtr& n : get_node_list(region, SERVICE_TYPE_CLOUD_WORKER)) {
        if (!n->ready())
            continue;
        const int free = n->free_process_count().value_or(0);
        if (free > best_free) {
            best = n;
            best_free = free;
        }
    }
    return best;
}

void CloudManager::set_node_list(const CloudRegionPtr& region, const QList<CloudNodePtr>& nodes) {
    if (!region)
        return;
    // Readers that took their copy earlier go on with the old list; the next get_node_list sees
    // the new one.
    QWriteLocker lock(&lock_);
    nodes_.insert(region->hash_key(), nodes);
}

void CloudManager::put_node(const CloudNodePtr& node) {
    if (!node || !node->region())
        return;
    // One write lock covers both the search and the append, so two threads putting the same new
    // worker cannot both add it.
    QWriteLocker lock(&lock_);
    QList<CloudNodePtr>& list = nodes_[node->region()->hash_key()];
    for (CloudNodePtr& n : list) {
        // Matching by uuid and assigning in place keeps the worker's position, and with it the
        // launch order of the list.
        if (n->uuid() == node->uuid()) {
            n = node;
            return;
        }
    }
    list << node;
}

CloudNodePtr CloudManager::node_from_record(const K8sRegionPtr& region, const QVariantMap& r) {
    const QString instance_id = r.value(QStringLiteral("instance_id")).toString();
    if (instance_id.isEmpty())
        return nullptr;
    CloudNodeDesc d;
    d.instance_id = instance_id;
    d.name = r.value(QStringLiteral("name")).toString();
    d.region = region;
    // A state this desktop does not know is shown as the worker still coming up.
    d.state = NodeState::from_str(r.value(QStringLiteral("state")).toString())
                  .value_or(NodeState::PENDING);
    const QString service_type = r.value(QStringLiteral("service_type")).toString();
    if (!service_type.isEmpty())
        d.service_type = service_type;
    d.version = r.value(QStringLiteral("version")).toString();
    d.instance_type_def = type_from(r.value(QStringLiteral("instance_type")).toMap());
    d.instance_config.instance_template =
        template_from(r.value(QStringLiteral("instance_template")).toMap());
    d.additional_params =
        AdditionalParams::from_dict(r.value(QStringLiteral("additional_params")).toMap());
    // An empty host is left unset, so the description keeps its default and not an empty address.
    const QString host = r.value(QStringLiteral("host")).toString();
    if (!host.isEmpty())
        d.host = host;
    d.port = r.value(QStringLiteral("port")).toInt();
    // The record's flag counts only in the RUNNING state. A record with ready = true and an
    // unrecognised state became PENDING above, so it ends up not ready and refresh_node_list asks
    // for no token for it.
    d.ready = r.value(QStringLiteral("ready")).toBool() && d.state == NodeState::RUNNING;
    return std::make_shared<K8sCloudNode>(d);
}

std::shared_ptr<K8sConsoleClient> CloudManager::console_client(const CloudRegionPtr& region) {
    auto k8s = std::dynamic_pointer_cast<K8sRegion>(region);
    // The cast also yields null for a null region, so this one test covers both cases.
    if (!k8s)
        return nullptr;
    // One client per region; a new login (another configuration key) gets a new one.
    const QString login_key = k8s->k8s_config()->hash_key();
    QMutexLocker lock(&cache_mutex_);
    // The [] adds an empty entry for a region seen for the first time, which the missing client
    // below then fills. The reference is valid only while the mutex is held.
    ConsoleClient& entry = console_clients_[k8s->hash_key()];
    if (!entry.client || entry.login_key != login_key)
        entry = ConsoleClient{login_key, std::make_shared<K8sConsoleClient>(k8s)};
    // Returns a shared pointer, so a caller still using a client that a new login replaces keeps
    // it alive until it is done.
    return entry.client;
}

OPResult CloudManager::provide_worker_token(const CloudNodePtr& node) {
    // A worker that needs no token counts as success, so callers need not ask about the kind of
    // region first.
    if (!node || !node->region() || !node->region()->is_k8s())
        return OPResult({.success = true, .msg = QStringLiteral("No token is needed")});
    // The node's own token serves while it lasts (a caller may have set one of its own).
    const QString own = node->get_jwt_access_token();
    // The margin is strict: a token with 121 seconds left is kept, one with 120 is renewed.
    if (!own.isEmpty() &&
        QDateTime::currentDateTimeUtc().secsTo(token_expiry(own)) > WORKER_TOKEN_RENEW_SEC)
        return OPResult({.success = true, .msg = QStringLiteral("Token ready")});
    // The region is part of the key, so equal instance ids in two regions do not share a token.
    const QString key = token_key(node->region(), node->instance_id());
    {
        // The block ends the lock before console_client is called. That method locks the same
        // non-recursive mutex, so holding it any longer would deadlock.
        QMutexLocker lock(&cache_mutex_);
        const auto it = worker_tokens_.constFind(key);
        if (it != worker_tokens_.cend() &&
            QDateTime::currentDateTimeUtc().secsTo(it->expires_at) > WORKER_TOKEN_RENEW_SEC) {
            node->set_jwt_access_token(it->token, it->expires_at);
            return OPResult({.success = true, .msg = QStringLiteral("Token ready")});
        }
    }
    const auto client = console_client(node->region());
    auto [result, token] = client->get_worker_token(node->instance_id());
    // Two failures meet here. The region's own refusal is passed on unchanged, so
    // refresh_node_list can still see is_unauthorized; a success without a token is turned into an
    // error.
    if (!result.success() || !token)
        return result.success() ? OPResult::error(QStringLiteral("The region gave no token for "
                                                                 "Worker ") +
                                                  node->name())
                                : result;
    // Worked out once, so the cache and the worker object hold the same expiry.
    const QDateTime expires = token_expiry(*token);
    {
        QMutexLocker lock(&cache_mutex_);
        worker_tokens_.insert(key, CachedToken{*token, expires});
    }
    node->set_jwt_access_token(*token, expires);
    return OPResult({.success = true, .msg = QStringLiteral("Token ready")});
}

// Clears only the cache. A worker object that already carries the token keeps it.
void CloudManager::forget_worker_token(const CloudRegionPtr& region, const QString& instance_id) {
    if (!region)
        return;
    QMutexLocker lock(&cache_mutex_);
    worker_tokens_.remove(token_key(region, instance_id));
}

OPResult CloudManager::refresh_node_list(const CloudRegionPtr& region,
                                         std::optional<QString> service_type) {
    // Returns before the registry is touched, so workers put there by hand stay listed. A null
    // region passes this test and is refused below.
    if (region && region->is_local())
        return OPResult({.success = true,
                         .msg = QStringLiteral("Workers of This Computer are "
                                               "started by hand")});
    const auto client = console_client(region);
    if (!client)
        return not_a_k8s_region(region);
    auto [result, records] = client->list_workers(service_type.value_or(QString()));
    // A refused or failed listing keeps the last list; the caller shows why.
    if (!result.success())
        return result;
    // The static cast is allowed because console_client returned a client, which it does only
    // after its own dynamic cast to K8sRegion succeeded.
    const auto k8s = std::static_pointer_cast<K8sRegion>(region);
    QList<CloudNodePtr> fresh;
    QStringList token_failures;
    // The new objects and their tokens are prepared before the write lock is taken, since each
    // token may need a request to the region.
    for (const QVariantMap& record : records) {
        CloudNodePtr node = node_from_record(k8s, record);
        if (!node)
            continue;
        if (node->ready()) {
            const OPResult token = provide_worker_token(node);
            // A refused login ends the whole refresh with the old list untouched, as the other
            // workers would be asked for with the same login. Other token failures are only
            // collected and reported as a warning.
            if (token.is_unauthorized)
                return token;
            if (!token.success())
                token_failures << node->name() + QStringLiteral(": ") + token.msg;
        } else if (node->is_inactive()) {
            // An inactive worker's cached token is dropped, so the same instance asks the region
            // for a new one if it comes up again.
            forget_worker_token(region, node->instance_id());
        }
        fresh << node;
    }
    {
        QWriteLocker lock(&lock_);
        QList<CloudNodePtr>& list = nodes_[region->hash_key()];
        // The listing has no figures of its own: a worker listed again keeps its last ones.
        for (const CloudNodePtr& node : std::as_const(fresh))
            for (const CloudNodePtr& before : std::as_const(list))
                if (before->instance_id() == node->instance_id() && node->ready()) {
                    // Read from the old list, so this loop has to finish before list is assigned
                    // below.
                    if (const auto stat = before->system_stat())
                        node->set_system_stat(*stat);
                    break;
                }
        if (service_type) {
            // Workers of other kinds stay as they were listed.
            QList<CloudNodePtr> kept;
            // With X1 and Y1 listed, a refresh of type X that finds only X2 leaves Y1, X2: the
            // other kinds come first, and X1 is gone because the region no longer lists it.
            for (const CloudNodePtr& n : std::as_const(list))
                if (n->service_type() != *service_type)
                    kept << n;
            list = kept + fresh;
        } else {
            list = fresh;
        }
    }
    // A worker without a token is still listed; its connection fails and says why.
    return OPResult({.success = true,
                     .warning = !token_failures.isEmpty(),
                     .msg = QStringLiteral("Listed %1 Workers").arg(fresh.size()),
                     .details = token_failures.join(QLatin1Char('\n'))});
}

// Passes the client's answer straight on; neither this method nor list_instance_types stores
// anything in the registry.
std::pair<OPResult, QList<std::shared_ptr<InstanceTemplate>>>
CloudManager::list_current_instance_templates(const CloudRegionPtr& region,
                                              std::optional<QString> service_type) {
    const auto client = console_client(region);
    if (!client)
        return {not_a_k8s_region(region), {}};
    return client->list_instance_templates(service_type.value_or(QString()));
}

std::pair<OPResult, QList<std::shared_ptr<CloudInstanceTypeDef>>>
CloudManager::list_instance_types(const CloudRegionPtr& region) {
    const auto client = console_client(region);
    if (!client)
        return {not_a_k8s_region(region), {}};
    return client->list_instance_types();
}

OPResult CloudManager::refresh_node(const CloudNodePtr& node) {
    // A missing worker is an exception here, where the other methods return quietly or report
    // success.
    if (!node)
        throw ValueError(QStringLiteral("No Worker was given"));
    ResponsePtr r = api_manager_glbl().get_response(node, 0, SystemStatRequest());
    auto stat = std::dynamic_pointer_cast<SystemStatResponse>(r);
    if (!r->op_result->success() || !stat)
        return *r->op_result;
    // Refreshes run side by side and may end out of order: figures the worker took later
    // stay, also on the given worker, which is often the listed object itself.
    const auto taken_later = [&](const std::optional<NodeSystemStat>& shown) {
        return shown && shown->taken_at.isValid() && stat->system_stat.taken_at.isValid() &&
               shown->taken_at > stat->system_stat.taken_at;
    };
    if (!taken_later(node->system_stat()))
        node->set_system_stat(stat->system_stat);
    if (node->region()) {
        QWriteLocker lock(&lock_);
        QList<CloudNodePtr>& list = nodes_[node->region()->hash_key()];
        // Only a worker already in the list is updated. One that has been removed in the meantime
        // is not added back, unlike in put_node.
        for (CloudNodePtr& n : list) {
            if (n->uuid() != node->uuid())
                continue;
            // A listing renewed meanwhile keeps its newer record.
            if (taken_later(n->system_stat()))
                continue;
            // Equal records mean the listing has not changed, so the entry becomes a new object
            // carrying the figures. Otherwise the listed object is newer than the given one, and
            // only the figures are written into it.
            if (n->to_dict() == node->to_dict())
                n = node->copy();
            else
                n->set_system_stat(stat->system_stat);
        }
    }
    return OPResult({.success = true, .msg = QStringLiteral("Refreshed Worker ") + node->name()});
}

QList<int> CloudManager::flush_webs_client_pool(const QString& node_uuid) {
    // QUuid::fromString turns text that is no uuid into the null uuid instead of failing.
    return api_manager_glbl().webs_client_manager().flush(QUuid::fromString(node_uuid));
}

} // namespace quorvancore
