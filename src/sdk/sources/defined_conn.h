// SPDX-License-Identifier: GPL-3.0-or-later
// A saved connection of a region as the explorer lists it: data connections, the region's
// workers' files, the local files, the model and app catalogues and the external services.
// The kind answers through flags; its record stays fixed once made, a worker's readiness is
// read live from the worker.
#pragma once

#include "sdk/core/core_def.h"

#include <QString>

#include <memory>
#include <optional>

namespace quorvancore {

class CloudNode;
using CloudNodePtr = std::shared_ptr<CloudNode>;
class CloudRegion;
using CloudRegionPtr = std::shared_ptr<CloudRegion>;
class ConnConf;
using ConnConfPtr = std::shared_ptr<ConnConf>;

class DefinedConnection;
using DefinedConnectionPtr = std::shared_ptr<DefinedConnection>;

struct DefinedConnectionInit {
    QString uuid = {};
    QString name = {};
    QString tree_path = {};
    bool editable = false;
    bool can_write = false;
    CloudRegionPtr region = {};
    // The connection's own settings object, and its kind (the icon follows the kind).
    ConnConfPtr conn_conf = {};
    std::optional<QVNConn> conn_type = {};
};

// A plain saved data connection; the kinds below answer their own flags.
class DefinedConnection {
public:
    explicit DefinedConnection(DefinedConnectionInit init);
    virtual ~DefinedConnection() = default;

    QString uuid() const { return init_.uuid; }
    QString name() const { return init_.name; }
    QString tree_path() const { return init_.tree_path; }
    // tree path + "/" + name, the name alone without a tree path; also the text form.
    QString key() const;
    bool editable() const { return init_.editable; }
    bool can_write() const { return init_.can_write; }
    CloudRegionPtr region() const { return init_.region; }
    ConnConfPtr conn_conf() const { return init_.conn_conf; }
    // The kind of the connection's settings; absent when it has none.
    std::optional<QVNConn> conn_type() const;

    virtual std::optional<QString> node_instance_id() const { return std::nullopt; }
    virtual bool is_worker_node() const { return false; }
    virtual bool ready() const { return true; }
    virtual bool is_model_connection() const { return false; }
    virtual bool is_app_connection() const { return false; }
    virtual bool is_workflow_connection() const { return false; }
    virtual bool is_experiment_connection() const { return false; }
    virtual bool is_observability_connection() const { return false; }
    virtual bool is_local_files() const { return false; }
    virtual QString friendly_desc() const { return name(); }
    QString to_text() const { return key(); }

private:
    DefinedConnectionInit init_;
};

// The files of this computer.
class LocalFileConnection : public DefinedConnection {
public:
    using DefinedConnection::DefinedConnection;
    bool is_local_files() const override { return true; }
};

// The files of one worker of the region; ready while the worker is.
class WorkerFileConnection : public DefinedConnection {
public:
    WorkerFileConnection(DefinedConnectionInit init, CloudNodePtr node);
    std::optional<QString> node_instance_id() const override;
    bool is_worker_node() const override { return true; }
    bool ready() const override;
    CloudNodePtr node() const { return node_; }

private:
    CloudNodePtr node_;
};

class ModelsConnection : public DefinedConnection {
public:
    using DefinedConnection::DefinedConnection;
    bool is_model_connection() const override { return true; }
};

class AppsConnection : public DefinedConnection {
public:
    using DefinedConnection::DefinedConnection;
    bool is_app_connection() const override { return true; }
};

// A web service of the region.
class ServiceConnection : public DefinedConnection {
public:
    ServiceConnection(DefinedConnectionInit init, QString url);
    QString url() const { return url_; }

private:
    QString url_;
};

class WorkflowsConnection : public ServiceConnection {
public:
    using ServiceConnection::ServiceConnection;
    bool is_workflow_connection() const override { return true; }
};

class ExperimentConnection : public ServiceConnection {
public:
    using ServiceConnection::ServiceConnection;
    bool is_experiment_connection() const override { return true; }
};

class ObservabilityConnection : public ServiceConnection {
public:
    using ServiceConnection::ServiceConnection;
    bool is_observability_connection() const override { return true; }
};

} // namespace quorvancore
