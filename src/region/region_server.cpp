// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_server.h"

#include "region/region_archive.h"
#include "region/region_attempts.h"
#include "region/region_crypto.h"
#include "region/region_http_front.h"
#include "region/region_json.h"
#include "region/region_server_internal.h"
#include "region/region_serving.h"
#include "region/region_workers.h"
#include "region/region_workflow_runs.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <cstdio>

namespace quorvancore {

using namespace region_server_internal;

// ---------------------------------------------------------------------------------------------

RegionServer::RegionServer(const RegionServerOptions& options, QObject* parent)
    : QObject(parent), options_(options) {
    if (!options_.listen.isLoopback() && !options_.allow_any_listen)
        throw RegionError(400, QStringLiteral("listen_refused"),
                          QStringLiteral("The region listens on a loopback address only (%1 was "
                                         "asked); pass --allow-any-listen to listen there")
                              .arg(options_.listen.toString()));
    store_ = std::make_unique<RegionStore>(options_.data_dir);
    // What an unpack cut short by the region's end left is settled before anything reads it.
    QSet<QString> deployed;
    for (const QVariantMap& d :
         store_->query(QStringLiteral("SELECT service_key, destination FROM workflow_deployments")))
        deployed << QStringLiteral("workflows/") +
                        d.value(QStringLiteral("service_key")).toString() + QLatin1Char('/') +
                        d.value(QStringLiteral("destination")).toString();
    for (const QVariantMap& v : store_->query(
             QStringLiteral("SELECT artefact_dir FROM model_versions WHERE artefact_dir <> ''")))
        deployed << v.value(QStringLiteral("artefact_dir")).toString();
    RegionArchive::clean_unfinished(store_->data_dir(), deployed);
    QString program = options_.worker_program;
    if (program.isEmpty())
        program = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvan-worker");
    workers_ = new RegionWorkers(*store_, program, this);
    serving_ = new RegionServing(*store_, program, this);
    workflow_runs_ = new RegionWorkflowRuns(*store_, program, this);
    workflow_runs_->start_schedule();
    attempts_ = std::make_unique<RegionAttempts>(store_->settings().login_backoff_sec);
    // The form and cost of a real hash: checking a password against it does the whole work
    // and never matches.
    dummy_hash_ =
        RegionCrypto::hash_password(RegionCrypto::random_token(), store_->settings().password_cost);
    // Password hashing runs here, so a slow login holds up no other request.
    pool_ = new QThreadPool(this);
    pool_->setMaxThreadCount(qBound(2, QThread::idealThreadCount() / 2, 8));
    front_ = new RegionHttpFront(this, store_->data_dir() + QStringLiteral("/.incoming"), this);
}

RegionServer::~RegionServer() {
    // Hashing in flight answers to the front, which goes with this object.
    pool_->waitForDone();
    // The workers' records live in the store, so they go first.
    delete workflow_runs_;
    workflow_runs_ = nullptr;
    delete workers_;
    workers_ = nullptr;
    delete serving_;
    serving_ = nullptr;
}

quint16 RegionServer::listen() {
    port_ = front_->listen(options_.listen, options_.port);
    workers_->set_region_url(base_url());
    workflow_runs_->set_region_url(base_url());
    const RegionDoorOpener doors = [this](const QString& name, QObject* holder) {
        return front_->open_door(name, holder);
    };
    workers_->set_region_door(doors);
    workflow_runs_->set_region_door(doors);
    return port_;
}

QString RegionServer::base_url() const {
    QString host = options_.listen.toString();
    if (options_.listen.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(host).arg(port_);
}

RegionReply RegionServer::handle(const RegionRequest& request) {
    return RegionReply::answer_of([&] { return route(request); });
}

} // namespace quorvancore
