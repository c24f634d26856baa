// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_def.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <utility>

namespace quorvan::scout {

// Implements the explorer's shared records: the results it hands back, the task that says which
// regions and connections are acceptable, and the per-region store of saved connections. A task
// copies its options at construction and answers the permission checks from those copies. A group
// receives one list per section and joins them on demand, and its default and uuid lookups both
// work on that joined list, so the section order decides them too. Regions are compared by hash
// key rather than by pointer.
Explore2ResultBase::~Explore2ResultBase() = default;

Explore2ModelResult::Explore2ModelResult(CloudRegionPtr region_,
                                         std::optional<quorvancore::ModelPrefix> model_prefix_,
                                         std::optional<quorvancore::ModelMeta> model_meta_,
                                         std::optional<quorvancore::ModelVersionInfo> version_info_)
    : region(std::move(region_)), model_prefix(std::move(model_prefix_)),
      model_meta(std::move(model_meta_)), version_info(std::move(version_info_)) {}

Explore2AppResult::Explore2AppResult(CloudRegionPtr region_,
                                     std::optional<quorvancore::AppPrefix> app_prefix_,
                                     std::optional<quorvancore::AppMeta> app_meta_,
                                     QVariant version_info_)
    : region(std::move(region_)), app_prefix(std::move(app_prefix_)),
      app_meta(std::move(app_meta_)), version_info(std::move(version_info_)) {}

// The switch has no default label, so a compiler can report a mode that was added without a case
// here.
QString name(Explore2Mode mode) {
    switch (mode) {
    case Explore2Mode::LOAD:
        return QStringLiteral("LOAD");
    case Explore2Mode::SAVE:
        return QStringLiteral("SAVE");
    case Explore2Mode::SELECT_PATH:
        return QStringLiteral("SELECT_PATH");
    case Explore2Mode::SELECT_MODEL:
        return QStringLiteral("SELECT_MODEL");
    case Explore2Mode::SELECT_MODEL_PATH:
        return QStringLiteral("SELECT_MODEL_PATH");
    case Explore2Mode::SELECT_APP:
        return QStringLiteral("SELECT_APP");
    case Explore2Mode::SELECT_APP_PATH:
        return QStringLiteral("SELECT_APP_PATH");
    }
    // Reached by a value outside the enumeration, such as one cast from an integer: 9 gives
    // "Explore2Mode(9)".
    return QStringLiteral("Explore2Mode(%1)").arg(int(mode));
}

Explore2Result::Explore2Result(ConnConfPtr conn_conf_, CloudRegionPtr region_,
                               const Explore2ResultOptions& options)
    : conn_conf(std::move(conn_conf_)), region(std::move(region_)), node(options.node),
      eng_conf(options.eng_conf), sample_options(options.sample_options),
      filter_str(options.filter_str), cancelled(options.cancelled) {}

// Tries the concrete configuration types in turn. A result without a configuration, a cancelled
// one for instance, has no path either.
std::optional<QString> Explore2Result::file_path() const {
    if (!conn_conf)
        return std::nullopt;
    if (const auto* worker = conn_conf->as<quorvancore::WorkerFileConnConf>())
        return worker->file_path;
    if (const auto* local = conn_conf->as<quorvancore::LocalFileConnConf>())
        return local->file_path;
    return std::nullopt;
}

Explore2Task::Explore2Task(Explore2Mode mode_, const Explore2TaskOptions& o)
    : mode(mode_), ok_button_text(o.ok_button_text), regions(o.regions),
      allowed_conn_types(o.allowed_conn_types),
      allowed_node_instance_ids(o.allowed_node_instance_ids),
      default_file_name(o.default_file_name), models_allowed(o.models_allowed),
      apps_allowed(o.apps_allowed), select_model_versions_allowed(o.select_model_versions_allowed),
      only_with_model_write_access(o.only_with_model_write_access),
      workflows_allowed(o.workflows_allowed), experiments_allowed(o.experiments_allowed),
      observability_services_allowed(o.observability_services_allowed) {}

// False when the task lists no regions, although such a task accepts all of them; region_allowed
// is the check that covers both cases.
bool Explore2Task::contains_region(const quorvancore::CloudRegion& region) const {
    if (!has_region())
        return false;
    const QString key = region.hash_key();
    // Two separate objects for the same region match through equal keys, and null entries in the
    // list are skipped.
    for (const CloudRegionPtr& listed : *regions)
        if (listed && listed->hash_key() == key)
            return true;
    return false;
}

bool Explore2Task::region_allowed(const quorvancore::CloudRegion& region) const {
    return !has_region() || contains_region(region);
}

bool Explore2Task::_conn_type_allowed(quorvancore::QVNConn conn_type) const {
    // Tests whether the list is set, not whether it has entries. A set but empty list goes on to
    // contains and refuses every type, whereas has_region treats an empty list like a missing one.
    if (!allowed_conn_types)
        return true;
    return allowed_conn_types->contains(conn_type);
}

// A connection that has a configuration is judged by its type alone, and the flags below are not
// consulted. With default options, any configured source passes, while a model connection without
// a configuration is refused until models_allowed is set.
bool Explore2Task::conn_allowed(const quorvancore::DefinedConnection& conn) const {
    if (const ConnConfPtr conf = conn.conn_conf())
        return _conn_type_allowed(conf->conn_type());
    // A connection of none of these kinds is refused.
    return (conn.is_model_connection() && models_allowed) ||
           (conn.is_app_connection() && apps_allowed) ||
           (conn.is_workflow_connection() && workflows_allowed) ||
           (conn.is_experiment_connection() && experiments_allowed) ||
           (conn.is_observability_connection() && observability_services_allowed);
}

QString name(ScoutTree section) {
    switch (section) {
    case ScoutTree::UNKNOWN:
        return QStringLiteral("UNKNOWN");
    case ScoutTree::LOCAL_FILE:
        return QStringLiteral("LOCAL_FILE");
    case ScoutTree::WN_FILE:
        return QStringLiteral("WN_FILE");
    case ScoutTree::DATA_CONNECTION:
        return QStringLiteral("DATA_CONNECTION");
    case ScoutTree::MODEL:
        return QStringLiteral("MODEL");
    case ScoutTree::GENERIC_WEB_PAGE:
        return QStringLiteral("GENERIC_WEB_PAGE");
    case ScoutTree::WORKFLOW:
        return QStringLiteral("WORKFLOW");
    case ScoutTree::EXPERIMENT:
        return QStringLiteral("EXPERIMENT");
    case ScoutTree::OBSERVABILITY:
        return QStringLiteral("OBSERVABILITY");
    case ScoutTree::APP:
        return QStringLiteral("APP");
    }
    // Fallback for values outside the enumeration, so a log line still shows the number.
    return QStringLiteral("ScoutTree(%1)").arg(int(section));
}

ScoutDefinedConnectionGroup::ScoutDefinedConnectionGroup(CloudRegionPtr region_,
                                                         bool show_in_a_branch_)
    : region(std::move(region_)), show_in_a_branch(show_in_a_branch_) {}

// Built once, on the first call, and returned by reference. UNKNOWN and GENERIC_WEB_PAGE are
// absent, so connections stored under them do not come out of conn_list, default_conn or
// find_conn. A new section has to be added here to be listed.
const QList<ScoutTree>& ScoutDefinedConnectionGroup::section_order() {
    static const QList<ScoutTree> order{ScoutTree::LOCAL_FILE,    ScoutTree::WN_FILE,
                                        ScoutTree::MODEL,         ScoutTree::APP,
                                        ScoutTree::WORKFLOW,      ScoutTree::EXPERIMENT,
                                        ScoutTree::OBSERVABILITY, ScoutTree::DATA_CONNECTION};
    return order;
}

QString ScoutDefinedConnectionGroup::hash_key() const {
    // A group may have no region; its key is then empty.
    return region ? region->hash_key() : QString();
}

void ScoutDefinedConnectionGroup::update_connections(const QList<DefinedConnectionPtr>& conn_list,
                                                     ScoutTree scout_tree_type) {
    // Replaces the section's earlier list and leaves the other sections alone, so passing an empty
    // list clears that section.
    _conn_map.insert(scout_tree_type, conn_list);
}

QList<DefinedConnectionPtr> ScoutDefinedConnectionGroup::conn_list() const {
    QList<DefinedConnectionPtr> out;
    // Follows section_order because the map itself sorts by enum value. With one DATA_CONNECTION
    // (4) and one MODEL (5) stored, the map would give the data connection first, but the result
    // starts with the model.
    for (ScoutTree section : section_order()) {
        const auto it = _conn_map.constFind(section);
        if (it != _conn_map.constEnd())
            out += *it;
    }
    return out;
}

// The first connection of the earliest section that has one, so a local file wins over a worker
// file. Null when the group is empty.
DefinedConnectionPtr ScoutDefinedConnectionGroup::default_conn() const {
    const QList<DefinedConnectionPtr> all = conn_list();
    return all.isEmpty() ? nullptr : all.first();
}

// Searches the joined list, so if two sections hold the same uuid the earlier section wins. Null
// entries are skipped, and null is returned when nothing matches.
DefinedConnectionPtr ScoutDefinedConnectionGroup::find_conn(const QString& uuid) const {
    for (const DefinedConnectionPtr& conn : conn_list())
        if (conn && conn->uuid() == uuid)
            return conn;
    return nullptr;
}

} // namespace quorvan::scout
