// SPDX-License-Identifier: GPL-3.0-or-later
// The saved connections of one region, as the explorer reads and writes them: a Kubernetes
// region's own connections and the sources it offers (its workers' files, its catalogues and
// services), through the region's console. Safe on any thread; every call blocks for at most the
// console's bound. Secrets travel only to the region.
#pragma once

#include "scout/scout_def.h"

#include "sdk/core/core_def.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace quorvan::scout {

enum class DefinedConnectionType {
    DATA_CONNECTION,
    WN_FILE,
    MODEL,
    APP,
    WORKFLOW,
    EXPERIMENT,
    OBSERVABILITY
};

struct CreateConnOptions {
    QString name = {};
    ConnConfPtr conn_conf = {};
    std::optional<QString> tree_path = {};
    bool can_write = true;
};

struct UpdateConnOptions {
    QString conn_uuid = {};
    QString name = {};
    ConnConfPtr conn_conf = {};
    std::optional<QString> tree_path = {};
    bool can_write = true;
};

class DefinedConnectionProvider {
public:
    virtual ~DefinedConnectionProvider() = default;
    // Throws SystemError when the region cannot be read.
    virtual QList<DefinedConnectionPtr> get_conn_list(DefinedConnectionType kind) = 0;
    virtual std::pair<quorvancore::OPResult, DefinedConnectionPtr>
    get_conn(const QString& conn_uuid) = 0;
    // The new connection's uuid.
    virtual std::pair<quorvancore::OPResult, QString> create(const CreateConnOptions& options) = 0;
    virtual quorvancore::OPResult update(const UpdateConnOptions& options) = 0;
    virtual quorvancore::OPResult delete_conn(const QString& conn_uuid) = 0;
};
using DefinedConnectionProviderPtr = std::shared_ptr<DefinedConnectionProvider>;

class DefinedConnectionProviderFactory {
public:
    // Throws ValueError for a region of an unknown kind.
    static DefinedConnectionProviderPtr get_defined_conn_provider(const CloudRegionPtr& region);
};

} // namespace quorvan::scout
