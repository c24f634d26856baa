// SPDX-License-Identifier: GPL-3.0-or-later
// What the explorer's parts agree on: why the explorer is open, the sections of its connection
// tree, what a caller asks of it (the task), what it hands back (the results) and the saved
// connections of one region grouped by section. Types only; no widget.
#pragma once

#include "sdk/cloud/api_k8s_catalogue.h"
#include "sdk/core/core_def.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace quorvancore {
class CloudNode;
class CloudRegion;
class ConnConf;
class DefinedConnection;
class SampleOptions;
struct EngConf;
} // namespace quorvancore

// The explore tab still declares an older result record of the same name in `quorvan`; this
// namespace keeps the two apart until the tab uses these types.
namespace quorvan::scout {

using CloudNodePtr = std::shared_ptr<quorvancore::CloudNode>;
using CloudRegionPtr = std::shared_ptr<quorvancore::CloudRegion>;
using ConnConfPtr = std::shared_ptr<quorvancore::ConnConf>;
using DefinedConnectionPtr = std::shared_ptr<quorvancore::DefinedConnection>;
using EngConfPtr = std::shared_ptr<quorvancore::EngConf>;
using SampleOptionsPtr = std::shared_ptr<quorvancore::SampleOptions>;

// The family of what the explorer hands back; consumers test the concrete kind.
class Explore2ResultBase {
public:
    virtual ~Explore2ResultBase();

protected:
    Explore2ResultBase() = default;
    Explore2ResultBase(const Explore2ResultBase&) = default;
    Explore2ResultBase& operator=(const Explore2ResultBase&) = default;
};
using Explore2ResultPtr = std::shared_ptr<Explore2ResultBase>;

// A chosen model or model prefix of a region's model registry.
class Explore2ModelResult : public Explore2ResultBase {
public:
    explicit Explore2ModelResult(CloudRegionPtr region,
                                 std::optional<quorvancore::ModelPrefix> model_prefix = {},
                                 std::optional<quorvancore::ModelMeta> model_meta = {},
                                 std::optional<quorvancore::ModelVersionInfo> version_info = {});

    CloudRegionPtr region;
    std::optional<quorvancore::ModelPrefix> model_prefix;
    std::optional<quorvancore::ModelMeta> model_meta;
    std::optional<quorvancore::ModelVersionInfo> version_info;
};

// A chosen app or app prefix of a region's app registry. The SDK has no app version record
// yet, so `version_info` is carried as an opaque value.
class Explore2AppResult : public Explore2ResultBase {
public:
    explicit Explore2AppResult(CloudRegionPtr region,
                               std::optional<quorvancore::AppPrefix> app_prefix = {},
                               std::optional<quorvancore::AppMeta> app_meta = {},
                               QVariant version_info = {});

    CloudRegionPtr region;
    std::optional<quorvancore::AppPrefix> app_prefix;
    std::optional<quorvancore::AppMeta> app_meta;
    QVariant version_info;
};

// Why the explorer is open; a task's properties each test one mode.
enum class Explore2Mode {
    LOAD = 1,
    SAVE = 2,
    SELECT_PATH = 3,
    SELECT_MODEL = 4,
    SELECT_MODEL_PATH = 5,
    SELECT_APP = 6,
    SELECT_APP_PATH = 7
};
// The member's name, for log lines.
QString name(Explore2Mode mode);

struct Explore2ResultOptions {
    CloudNodePtr node = {};
    EngConfPtr eng_conf = {};
    SampleOptionsPtr sample_options = {};
    std::optional<QString> filter_str = {};
    bool cancelled = false;
};

// A chosen data source or write target. It refers to the source's own working objects: a
// holder that keeps it while the source stays usable copies `conn_conf` and `eng_conf`.
class Explore2Result : public Explore2ResultBase {
public:
    Explore2Result(ConnConfPtr conn_conf, CloudRegionPtr region,
                   const Explore2ResultOptions& options = {});

    // The path of a picked local or worker file or folder; none for any other source.
    std::optional<QString> file_path() const;

    ConnConfPtr conn_conf;
    CloudRegionPtr region;
    CloudNodePtr node;
    EngConfPtr eng_conf;
    SampleOptionsPtr sample_options;
    std::optional<QString> filter_str;
    bool cancelled = false;
};

struct Explore2TaskOptions {
    QString ok_button_text = QStringLiteral("Load");
    // None or empty: every region.
    std::optional<QList<CloudRegionPtr>> regions = {};
    // None: every kind; empty: no kind. The two must stay apart.
    std::optional<QList<quorvancore::QVNConn>> allowed_conn_types = {};
    // None or empty: every worker.
    std::optional<QStringList> allowed_node_instance_ids = {};
    std::optional<QString> default_file_name = {};
    bool models_allowed = false;
    bool apps_allowed = false;
    bool select_model_versions_allowed = false;
    bool only_with_model_write_access = false;
    bool workflows_allowed = false;
    bool experiments_allowed = false;
    bool observability_services_allowed = false;
};

// What a caller asks of the explorer. Built once, then only read (also by the saved-connection
// list job on its own thread, which is why nothing may change it).
class Explore2Task {
public:
    explicit Explore2Task(Explore2Mode mode, const Explore2TaskOptions& options = {});

    bool load() const { return mode == Explore2Mode::LOAD; }
    bool can_write() const { return mode == Explore2Mode::SAVE; }
    bool select_path() const { return mode == Explore2Mode::SELECT_PATH; }
    bool select_model_path() const { return mode == Explore2Mode::SELECT_MODEL_PATH; }
    bool select_model() const { return mode == Explore2Mode::SELECT_MODEL; }
    bool select_app() const { return mode == Explore2Mode::SELECT_APP; }
    bool select_app_path() const { return mode == Explore2Mode::SELECT_APP_PATH; }
    bool initial_connections_visibility() const { return can_write() || select_path(); }
    bool has_region() const { return regions && !regions->isEmpty(); }

    bool contains_region(const quorvancore::CloudRegion& region) const;
    bool region_allowed(const quorvancore::CloudRegion& region) const;
    bool _conn_type_allowed(quorvancore::QVNConn conn_type) const;
    bool conn_allowed(const quorvancore::DefinedConnection& conn) const;

    const Explore2Mode mode;
    const QString ok_button_text;
    const std::optional<QList<CloudRegionPtr>> regions;
    const std::optional<QList<quorvancore::QVNConn>> allowed_conn_types;
    const std::optional<QStringList> allowed_node_instance_ids;
    const std::optional<QString> default_file_name;
    const bool models_allowed;
    const bool apps_allowed;
    const bool select_model_versions_allowed;
    const bool only_with_model_write_access;
    const bool workflows_allowed;
    const bool experiments_allowed;
    const bool observability_services_allowed;
};
using Explore2TaskPtr = std::shared_ptr<const Explore2Task>;

// The section of the explorer's connection tree (and the kind of a connection manager).
enum class ScoutTree {
    UNKNOWN = 1,
    LOCAL_FILE = 2,
    WN_FILE = 3,
    DATA_CONNECTION = 4,
    MODEL = 5,
    GENERIC_WEB_PAGE = 6,
    WORKFLOW = 7,
    EXPERIMENT = 8,
    OBSERVABILITY = 9,
    APP = 10
};
QString name(ScoutTree section);

// The saved connections of one region, kept by section and listed in a fixed section order.
// Lists are kept as given, not copied.
class ScoutDefinedConnectionGroup {
public:
    explicit ScoutDefinedConnectionGroup(CloudRegionPtr region, bool show_in_a_branch = true);

    // The order of the sections in conn_list; no other section is listed.
    static const QList<ScoutTree>& section_order();

    QString hash_key() const;
    void update_connections(const QList<DefinedConnectionPtr>& conn_list,
                            ScoutTree scout_tree_type);
    QList<DefinedConnectionPtr> conn_list() const;
    DefinedConnectionPtr default_conn() const;
    DefinedConnectionPtr find_conn(const QString& uuid) const;

    const CloudRegionPtr region;
    const bool show_in_a_branch;

private:
    QMap<ScoutTree, QList<DefinedConnectionPtr>> _conn_map;
};

} // namespace quorvan::scout
