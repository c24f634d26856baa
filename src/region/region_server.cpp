// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_server.h"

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

QByteArray RegionRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QString RegionRequest::cookie(const QString& name) const {
    for (const QByteArray& part : header("cookie").split(';')) {
        const QByteArray item = part.trimmed();
        const qsizetype eq = item.indexOf('=');
        if (eq > 0 && QString::fromLatin1(item.left(eq)) == name)
            return QString::fromLatin1(item.mid(eq + 1));
    }
    return {};
}

qint64 RegionRequest::body_size() const {
    return body_file ? body_file->size() : body.size();
}

QJsonObject RegionRequest::json_object() const {
    if (body.size() > RegionServer::MAX_JSON_BODY)
        throw RegionError(400, QStringLiteral("body_too_large"),
                          QStringLiteral("The request body is larger than %1 bytes")
                              .arg(RegionServer::MAX_JSON_BODY));
    if (body.trimmed().isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw RegionError(400, QStringLiteral("bad_json"),
                          QStringLiteral("The request body is not valid JSON: ") +
                              error.errorString());
    if (!doc.isObject())
        throw RegionError(400, QStringLiteral("bad_json"),
                          QStringLiteral("The request body must be a JSON object"));
    return doc.object();
}

RegionReply RegionReply::json(const QJsonValue& value, int status) {
    RegionReply reply;
    reply.status = status;
    if (value.isArray())
        reply.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        reply.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return reply;
}

RegionReply RegionReply::error(int status, const QString& code, const QString& message,
                               const QStringList& codes) {
    QJsonArray list;
    for (const QString& c : codes)
        list.append(c);
    return json(QJsonObject{{QStringLiteral("error"), code},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("codes"), list}},
                status);
}

RegionReply RegionReply::html(const QString& page, int status) {
    RegionReply reply;
    reply.status = status;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = page.toUtf8();
    reply.headers << std::pair<QByteArray, QByteArray>("X-Frame-Options", "SAMEORIGIN");
    return reply;
}

RegionReply RegionReply::redirect(const QString& location) {
    RegionReply reply;
    reply.status = 302;
    reply.content_type = "text/plain";
    reply.headers << std::pair<QByteArray, QByteArray>("Location", location.toUtf8());
    return reply;
}

RegionReply RegionReply::after(std::function<void()> work, std::function<RegionReply()> finish) {
    RegionReply reply;
    reply.deferred =
        std::make_shared<RegionDeferred>(RegionDeferred{std::move(work), std::move(finish)});
    return reply;
}

RegionReply RegionReply::when(std::function<void(std::function<void()> done)> begin,
                              std::function<RegionReply()> finish) {
    RegionReply reply;
    reply.deferred = std::make_shared<RegionDeferred>(
        RegionDeferred{.work = {}, .finish = std::move(finish), .begin = std::move(begin)});
    return reply;
}

RegionReply RegionReply::then(RegionReply reply, std::function<RegionReply(RegionReply)> next) {
    if (!reply.deferred)
        return next(std::move(reply));
    const std::shared_ptr<RegionDeferred> first = reply.deferred;
    RegionReply out =
        after(first->work, [first, next] { return then(answer_of(first->finish), next); });
    out.deferred->begin = first->begin;
    return out;
}

RegionReply RegionReply::answer_of(const std::function<RegionReply()>& make) {
    try {
        return make();
    } catch (const RegionError& e) {
        return error(e.status, e.code, e.message, e.codes);
    } catch (const std::exception&) {
        return error(500, QStringLiteral("internal"),
                     QStringLiteral("The Quorvan AI region failed to answer"));
    }
}

// ---------------------------------------------------------------------------------------------

RegionServer::RegionServer(const RegionServerOptions& options, QObject* parent)
    : QObject(parent), options_(options) {
    if (!options_.listen.isLoopback() && !options_.allow_any_listen)
        throw RegionError(400, QStringLiteral("listen_refused"),
                          QStringLiteral("The region listens on a loopback address only (%1 was "
                                         "asked); pass --allow-any-listen to listen there")
                              .arg(options_.listen.toString()));
    store_ = std::make_unique<RegionStore>(options_.data_dir);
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

std::optional<RegionReply> RegionServer::admit(const RegionRequest& r, qint64 length,
                                               RegionBodyPlan& plan) {
    bool admitted = false;
    const auto bound = [length](qint64 limit, const char* what) {
        if (length > limit)
            throw RegionError(400, QStringLiteral("body_too_large"),
                              QString::fromLatin1(what).arg(limit));
    };
    RegionReply refusal = RegionReply::answer_of([&] {
        const QStringList& p = r.parts;
        if (r.method == "PUT" && p.size() == 5 && p[0] == QLatin1String("modelhost") &&
            p[1] == QLatin1String("upload")) {
            model_token_user(r, RegionJson::path_id(p[3]), true);
            bound(MAX_UPLOAD_BODY, "The upload is larger than %1 bytes");
            plan = {.limit = MAX_UPLOAD_BODY, .to_file = true};
        } else if (r.method == "POST" &&
                   route_is(p, {"api", "v1", "workflow-services", "*", "deploy"})) {
            require_user(r);
            bound(MAX_UPLOAD_BODY, "The upload is larger than %1 bytes");
            plan = {.limit = MAX_UPLOAD_BODY, .to_file = true};
        } else if (r.method == "POST" && p.size() >= 5 && p[0] == QLatin1String("modelhost") &&
                   p.last() == QLatin1String("predict")) {
            // Only a holder of a model token sends more than a JSON body's worth; which model
            // it opens is checked with the request.
            if (length > MAX_JSON_BODY) {
                const QByteArray auth = r.header("authorization");
                const auto claims =
                    auth.startsWith("Bearer ")
                        ? RegionCrypto::verify_jwt(QString::fromLatin1(auth.mid(7).trimmed()),
                                                   store_->signing_key(), now_sec())
                        : std::nullopt;
                if (!claims ||
                    claims->value(QStringLiteral("kind")).toString() != QLatin1String("model"))
                    throw unauthorized(QStringLiteral("The model token is not valid"));
            }
            bound(RegionServing::MAX_PREDICT_BODY, "The request body is larger than %1 bytes");
            plan = {.limit = RegionServing::MAX_PREDICT_BODY, .to_file = false};
        } else {
            bound(MAX_JSON_BODY, "The request body is larger than %1 bytes");
            plan = {.limit = MAX_JSON_BODY, .to_file = false};
        }
        admitted = true;
        return RegionReply{};
    });
    if (admitted)
        return std::nullopt;
    return refusal;
}

RegionReply RegionServer::route(const RegionRequest& r) {
    const QStringList& p = r.parts;
    if (p.size() >= 2 && p[0] == QLatin1String("api") && p[1] == QLatin1String("v1")) {
        if (r.method == "GET" && route_is(p, {"api", "v1", "health"}))
            return RegionReply::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
        const QString area = p.value(2);
        if (area == QLatin1String("auth"))
            return route_auth(r);
        if (area == QLatin1String("workers"))
            return route_workers(r);
        if (area == QLatin1String("connections"))
            return route_connections(r);
        if (area.startsWith(QLatin1String("model")))
            return route_models(r);
        if (area == QLatin1String("ai"))
            return route_ai(r);
        return route_catalogue(r);
    }
    if (p.value(0) == QLatin1String("modelhost"))
        return route_modelhost(r);
    return route_pages(r);
}

} // namespace quorvancore
