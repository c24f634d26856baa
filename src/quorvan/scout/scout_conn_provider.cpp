// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_conn_provider.h"

#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <QUuid>

namespace quorvan::scout {

namespace {

using quorvancore::DefinedConnectionInit;
using quorvancore::OPResult;

// Listing and saving use the same kind, so that what is saved here is also what get_conn_list asks
// for.
const QString DATA_KIND = QStringLiteral("data");

// Built-in sources of a region get stable ids, so the tree keeps them selected across lists.
QString builtin_uuid(const CloudRegionPtr& region, const QString& what) {
    // A version 5 UUID is a hash of its input, so the same region key and the same text give the
    // same id on each call. For the models entry the hashed text is the region's hash key followed
    // by "|models". Changing the separator or a prefix gives the entries new ids.
    return QUuid::createUuidV5(QUuid(), region->hash_key() + QLatin1Char('|') + what)
        .toString(QUuid::WithoutBraces);
}

// Turns one record of the region into a connection. A key missing from the record reads as an
// empty string or false, so without "shared" the connection is editable, and without "can_write"
// it is not writable.
DefinedConnectionPtr from_record(const QVariantMap& record, const CloudRegionPtr& region) {
    DefinedConnectionInit init;
    init.uuid = record.value(QStringLiteral("uuid")).toString();
    init.name = record.value(QStringLiteral("name")).toString();
    init.tree_path = record.value(QStringLiteral("tree_path")).toString();
    // Shared connections belong to someone else: the region refuses changes to them.
    init.editable = !record.value(QStringLiteral("shared")).toBool();
    init.can_write = record.value(QStringLiteral("can_write")).toBool();
    init.region = region;
    const QVariantMap conf = record.value(QStringLiteral("conn_conf")).toMap();
    // A record without settings still becomes a connection, with conn_conf and conn_type left at
    // their defaults. It can be listed, but ScoutConnMgrFactory finds no manager for it and
    // throws.
    if (!conf.isEmpty()) {
        init.conn_conf = quorvancore::ConnConfFactory::from_dict(conf);
        // The type is taken from the settings just parsed, not from a separate key, so the two
        // cannot disagree.
        init.conn_type = init.conn_conf->conn_type();
    }
    return std::make_shared<quorvancore::DefinedConnection>(init);
}

// Both create and update build their record here, so a new and an edited connection are sent in
// the same form. Missing settings are thrown as a ValueError instead of being returned as an
// OPResult, so callers have to expect both.
quorvancore::ConnectionRecordOptions record_options(const QString& name,
                                                    const ConnConfPtr& conn_conf,
                                                    const std::optional<QString>& tree_path,
                                                    bool can_write) {
    if (!conn_conf)
        throw quorvancore::ValueError(QStringLiteral("A saved connection needs its settings"));
    // The owner edits the connection again later, so the region keeps its secrets.
    return quorvancore::ConnectionRecordOptions{.name = name,
                                                .kind = DATA_KIND,
                                                .conn_conf = conn_conf->to_dict(true),
                                                .tree_path = tree_path.value_or(QString()),
                                                .can_write = can_write};
}

// Answers for one Kubernetes region. Saved data connections and the workflow and experiment
// services are requested from the region through its console client, workers come from the cloud
// registry, and the remaining kinds are single entries made up locally.
class K8sDefinedConnectionProvider : public DefinedConnectionProvider {
public:
    explicit K8sDefinedConnectionProvider(quorvancore::K8sRegionPtr region)
        : region_(std::move(region)) {}

    // The return type has no room for a result, so a failed request is thrown as SystemError. An
    // empty list therefore means that the region has nothing of this kind, not that asking failed.
    QList<DefinedConnectionPtr> get_conn_list(DefinedConnectionType kind) override {
        switch (kind) {
        case DefinedConnectionType::DATA_CONNECTION: {
            auto [result, records] = client().list_connections(DATA_KIND);
            if (!result.success())
                throw quorvancore::SystemError(result.msg);
            QList<DefinedConnectionPtr> out;
            for (const QVariantMap& record : records)
                out << from_record(record, region_);
            return out;
        }
        case DefinedConnectionType::WN_FILE: {
            quorvancore::CloudManager& registry = quorvancore::cloud_manager_glbl();
            // The refresh has to come before the list is read below. When it fails the method
            // throws, so that an outdated list is not shown as the current one.
            const OPResult refreshed =
                registry.refresh_node_list(region_, quorvancore::SERVICE_TYPE_CLOUD_WORKER);
            if (!refreshed.success())
                throw quorvancore::SystemError(refreshed.msg);
            QList<DefinedConnectionPtr> out;
            for (const CloudNodePtr& node :
                 registry.get_node_list(region_, quorvancore::SERVICE_TYPE_CLOUD_WORKER)) {
                DefinedConnectionInit init;
                // The id rests on the instance id and not on the name, so two workers with the
                // same name stay separate entries and a renamed worker keeps its id. The "wn|"
                // prefix keeps these ids apart from those of services, which use "wf|" and "exp|".
                init.uuid = builtin_uuid(region_, QStringLiteral("wn|") + node->instance_id());
                init.name = node->name();
                init.tree_path = QStringLiteral("Workers");
                init.can_write = true;
                init.region = region_;
                init.conn_conf = std::make_shared<quorvancore::WorkerFileConnConf>();
                init.conn_type = quorvancore::QVNConn::WORKER_FILE;
                // The connection is given its node, which ties the entry to this one worker.
                out << std::make_shared<quorvancore::WorkerFileConnection>(init, node);
            }
            return out;
        }
        case DefinedConnectionType::MODEL:
            // One fixed entry, built without a request to the region.
            return {builtin<quorvancore::ModelsConnection>(QStringLiteral("Models"))};
        case DefinedConnectionType::APP:
            return {builtin<quorvancore::AppsConnection>(QStringLiteral("Apps"))};
        case DefinedConnectionType::WORKFLOW: {
            auto [result, services] = client().get_workflow_services();
            if (!result.success())
                throw quorvancore::SystemError(result.msg);
            QList<DefinedConnectionPtr> out;
            // The service's key goes into the id and its name is only displayed, so a new display
            // name does not change the id.
            for (const quorvancore::WorkflowService& s : services)
                out << service<quorvancore::WorkflowsConnection>(QStringLiteral("wf|") + s.key,
                                                                 s.name, service_url(s.url));
            return out;
        }
        case DefinedConnectionType::EXPERIMENT: {
            auto [result, services] = client().get_experiment_services();
            if (!result.success())
                throw quorvancore::SystemError(result.msg);
            QList<DefinedConnectionPtr> out;
            for (const quorvancore::ExperimentService& s : services)
                out << service<quorvancore::ExperimentConnection>(QStringLiteral("exp|") + s.key,
                                                                  s.name, service_url(s.url));
            return out;
        }
        case DefinedConnectionType::OBSERVABILITY:
            return {service<quorvancore::ObservabilityConnection>(
                QStringLiteral("obs"), QStringLiteral("Observability"),
                client().host_url() + QStringLiteral("/observability/"))};
        }
        // Each case above returns or throws, so this is reached only by a value that has no case.
        // As there is no default label, compilers can warn when a new enumerator is not handled.
        return {};
    }

    // On failure the connection is null and the result says why, so check the result before using
    // the connection.
    std::pair<OPResult, DefinedConnectionPtr> get_conn(const QString& conn_uuid) override {
        auto [result, record] = client().get_connection(conn_uuid);
        if (!result.success())
            return {result, nullptr};
        return {result, from_record(record, region_)};
    }

    std::pair<OPResult, QString> create(const CreateConnOptions& o) override {
        return client().create_connection(
            record_options(o.name, o.conn_conf, o.tree_path, o.can_write));
    }

    // Sends the whole record, not just the changed fields. An absent tree_path goes out as an
    // empty string, so a caller that wants to keep the old path has to pass it again.
    OPResult update(const UpdateConnOptions& o) override {
        return client().update_connection(
            o.conn_uuid, record_options(o.name, o.conn_conf, o.tree_path, o.can_write));
    }

    OPResult delete_conn(const QString& conn_uuid) override {
        return client().delete_connection(conn_uuid);
    }

private:
    // Each call gets a new client for the region, so the provider keeps no client between
    // requests.
    quorvancore::K8sConsoleClient client() const { return quorvancore::K8sConsoleClient(region_); }

    // The region names its services by path or full address.
    QString service_url(const QString& url) const {
        if (url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://")))
            return url;
        QString base = client().host_url();
        // All trailing slashes go, because the return below puts exactly one between host and path
        // when the path has none or one in front.
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        return base + (url.startsWith(QLatin1Char('/')) ? url : QLatin1Char('/') + url);
    }

    // Sets only what built-in entries share. No settings are filled in, so ScoutConnMgrFactory has
    // to recognise these connections by their class.
    DefinedConnectionInit builtin_init(const QString& what, const QString& name) const {
        DefinedConnectionInit init;
        init.uuid = builtin_uuid(region_, what);
        init.name = name;
        init.region = region_;
        return init;
    }

    // The lower-cased name doubles as the id text, "Apps" giving "apps", so changing the displayed
    // name also changes the id.
    template <class Kind> DefinedConnectionPtr builtin(const QString& name) const {
        return std::make_shared<Kind>(builtin_init(name.toLower(), name));
    }

    // Here the id text is passed separately from the name, and callers must keep it unique within
    // the region.
    template <class Kind>
    DefinedConnectionPtr service(const QString& what, const QString& name,
                                 const QString& url) const {
        return std::make_shared<Kind>(builtin_init(what, name), url);
    }

    quorvancore::K8sRegionPtr region_;
};

// This computer keeps no saved connections of its own yet.
class LocalDefinedConnectionProvider : public DefinedConnectionProvider {
public:
    // Listing succeeds with an empty list for each kind, so a caller going through all regions
    // needs no special case; the other operations return an error result and do not throw.
    QList<DefinedConnectionPtr> get_conn_list(DefinedConnectionType) override { return {}; }
    std::pair<OPResult, DefinedConnectionPtr> get_conn(const QString&) override {
        return {OPResult::error(QStringLiteral("This computer keeps no saved connections")),
                nullptr};
    }
    std::pair<OPResult, QString> create(const CreateConnOptions&) override {
        return {OPResult::error(QStringLiteral("This computer keeps no saved connections")), {}};
    }
    OPResult update(const UpdateConnOptions&) override {
        return OPResult::error(QStringLiteral("This computer keeps no saved connections"));
    }
    OPResult delete_conn(const QString&) override {
        return OPResult::error(QStringLiteral("This computer keeps no saved connections"));
    }
};

} // namespace

// Picks the provider by the region's class and makes a new one on each call. A null region matches
// neither cast and ends in the ValueError.
DefinedConnectionProviderPtr
DefinedConnectionProviderFactory::get_defined_conn_provider(const CloudRegionPtr& region) {
    if (auto k8s = std::dynamic_pointer_cast<quorvancore::K8sRegion>(region))
        return std::make_shared<K8sDefinedConnectionProvider>(k8s);
    if (std::dynamic_pointer_cast<quorvancore::LocalRegion>(region))
        return std::make_shared<LocalDefinedConnectionProvider>();
    throw quorvancore::ValueError(QStringLiteral("No saved connections for this kind of region"));
}

} // namespace quorvan::scout
