// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_conn_mgr_factory.h"

#include "scout/scout_apps.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_local_file.h"
#include "scout/scout_models.h"
#include "scout/scout_relational.h"
#include "scout/scout_s3.h"
#include "scout/scout_web_page.h"
#include "scout/scout_wn_file.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

namespace quorvan::scout {

namespace {

using quorvancore::ExternalServiceType;

// Serves the workflow, experiment and observability kinds, which differ here only in the
// service_type handed on. Address and region both come from the connection itself.
std::unique_ptr<ScoutConnMgr> web_page(const std::shared_ptr<quorvancore::ServiceConnection>& conn,
                                       QWidget* parent, const Explore2TaskPtr& explore2_task,
                                       ExternalServiceType service_type) {
    // The cast of a null region is null as well, so a connection without a region is refused here
    // too, before any manager is made.
    if (!std::dynamic_pointer_cast<quorvancore::K8sRegion>(conn->region()))
        throw quorvancore::AssertionError(ScoutWebPageConnMgr::NOT_K8S_MSG);
    return ScoutConnMgr::make<ScoutWebPageConnMgr>(conn, conn->url(), explore2_task, parent,
                                                   CloudNodePtr(), conn->region(), service_type);
}

} // namespace

// The first matching test wins. Kinds with a connection class of their own are settled by that
// class before any settings are read; a worker file connection, for instance, is picked by class
// although it also carries settings.
std::unique_ptr<ScoutConnMgr> ScoutConnMgrFactory::create(const DefinedConnectionPtr& conn,
                                                          QWidget* parent,
                                                          const Explore2TaskPtr& explore2_task,
                                                          const CloudNodePtr& node) {
    using namespace quorvancore;
    // A null pointer would fail each cast below and then be dereferenced at conn_conf().
    if (!conn)
        throw ValueError(QStringLiteral("No connection to open"));
    if (std::dynamic_pointer_cast<ModelsConnection>(conn))
        return ScoutConnMgr::make<ScoutModelsConnMgr>(conn, explore2_task, parent);
    if (std::dynamic_pointer_cast<AppsConnection>(conn))
        return ScoutConnMgr::make<ScoutAppsConnMgr>(conn, explore2_task, parent);
    // The cast pointer is kept here because web_page needs the url() of a service connection; the
    // branches above only need to know the class.
    if (auto c = std::dynamic_pointer_cast<WorkflowsConnection>(conn))
        return web_page(c, parent, explore2_task, ExternalServiceType::AIRFLOW);
    if (auto c = std::dynamic_pointer_cast<ExperimentConnection>(conn))
        return web_page(c, parent, explore2_task, ExternalServiceType::MLFLOW);
    if (auto c = std::dynamic_pointer_cast<ObservabilityConnection>(conn))
        return web_page(c, parent, explore2_task, ExternalServiceType::GRAFANA);
    if (std::dynamic_pointer_cast<LocalFileConnection>(conn))
        return ScoutConnMgr::make<ScoutLocalFileConnMgr>(conn, explore2_task, parent);
    if (std::dynamic_pointer_cast<WorkerFileConnection>(conn))
        return ScoutConnMgr::make<ScoutWnFileConnMgr>(conn, explore2_task, parent, node);
    // Saved data connections arrive as plain DefinedConnection objects, so only their settings
    // tell S3 from a relational database. The settings may be null, hence the guard in both tests.
    const ConnConfPtr conf = conn->conn_conf();
    if (conf && conf->as<S3ConnConf>())
        return ScoutConnMgr::make<ScoutS3ConnMgr>(conn, explore2_task, parent, node);
    if (conf && conf->conn_type().is_relational())
        return ScoutConnMgr::make<ScoutRelationalConnMgr>(conn, explore2_task, parent, node);
    // Without settings the kind the connection names is the best account of what it is.
    const std::optional<QVNConn> type =
        conf ? std::optional<QVNConn>(conf->conn_type()) : conn->conn_type();
    // A connection with neither settings nor a type gives "ScoutConnMgr for type: None is not
    // supported".
    throw SystemError(QStringLiteral("ScoutConnMgr for type: ") +
                      (type ? type->name() : QStringLiteral("None")) +
                      QStringLiteral(" is not supported"));
}

} // namespace quorvan::scout
