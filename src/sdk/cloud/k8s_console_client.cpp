// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/k8s_console_client.h"

#include "sdk/cloud/cloud_def.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quorvancore {

namespace {

// An access token is renewed this long before the region says it expires.
constexpr int TOKEN_RENEW_MARGIN_SEC = 60;

OPResult success_result() {
    return OPResult(OPResult::Init{.success = true});
}

} // namespace

K8sConsoleClient::K8sConsoleClient(K8sRegionPtr region, int timeout_msec)
    : region_(std::move(region)), http_(timeout_msec) {
    if (!region_)
        throw TypeError(QStringLiteral("K8sConsoleClient needs a region"));
}

QString K8sConsoleClient::host_url() const {
    const K8sConfigPtr config = region_->k8s_config();
    return config ? config->host_url() : QString();
}

std::pair<OPResult, QString> K8sConsoleClient::access_token() {
    QMutexLocker lock(&token_mutex_);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!access_token_.isEmpty() && now < access_token_expires_at_)
        return {success_result(), access_token_};

    const QString host = host_url();
    const K8sConfigPtr config = region_->k8s_config();
    const QString refresh_token = config ? config->refresh_token() : QString();
    if (refresh_token.isEmpty()) {
        OPResult result(OPResult::Init{
            .error = true,
            .msg = QStringLiteral(
                "The Quorvan AI region refused the stored login. Please log in again."),
            .msgs = {QStringLiteral("unauthorized")},
            .details = QStringLiteral("No stored login for ") + host});
        result.is_unauthorized = true;
        return {result, {}};
    }
    const HttpResponse response = http_.post_json(
        HttpJsonClient::join(host, QStringLiteral("/api/v1/auth/token")),
        QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), refresh_token}}));
    if (auto failure = RegionAnswer::failure(host, response))
        return {*failure, {}};
    const auto doc = response.json();
    const QString token = doc && doc->isObject()
                              ? doc->object().value(QStringLiteral("access_token")).toString()
                              : QString();
    if (token.isEmpty())
        return {RegionAnswer::unreadable(host, response, QStringLiteral("No access token")), {}};
    const int expires_in = doc->object().value(QStringLiteral("expires_in")).toInt(0);
    access_token_ = token;
    access_token_expires_at_ = now.addSecs(qMax(0, expires_in - TOKEN_RENEW_MARGIN_SEC));
    return {success_result(), access_token_};
}

std::pair<OPResult, std::optional<QString>> K8sConsoleClient::get_model_token(qint64 model_id,
                                                                              bool upload) {
    auto [auth, bearer] = access_token();
    if (!auth.success())
        return {auth, std::nullopt};
    const QString host = host_url();
    const HttpResponse response = http_.post_json(
        HttpJsonClient::join(host, QStringLiteral("/api/v1/models/%1/token").arg(model_id)),
        QJsonDocument(QJsonObject{{QStringLiteral("upload"), upload}}), bearer);
    if (auto failure = RegionAnswer::failure(host, response))
        return {*failure, std::nullopt};
    const auto doc = response.json();
    if (!doc || !doc->isObject())
        return {RegionAnswer::unreadable(host, response, QStringLiteral("Expected an object")),
                std::nullopt};
    const QJsonValue token = doc->object().value(QStringLiteral("token"));
    if (token.isNull() || token.isUndefined())
        return {success_result(), std::nullopt};
    if (!token.isString())
        return {RegionAnswer::unreadable(host, response, QStringLiteral("The token is not text")),
                std::nullopt};
    return {success_result(), token.toString()};
}

std::pair<OPResult, QList<WorkflowService>> K8sConsoleClient::get_workflow_services() {
    auto [auth, bearer] = access_token();
    if (!auth.success())
        return {auth, {}};
    const QString host = host_url();
    const HttpResponse response =
        http_.get(HttpJsonClient::join(host, QStringLiteral("/api/v1/workflow-services")), bearer);
    if (auto failure = RegionAnswer::failure(host, response))
        return {*failure, {}};
    const auto doc = response.json();
    if (!doc || !doc->isArray())
        return {RegionAnswer::unreadable(host, response, QStringLiteral("Expected a list")), {}};
    QList<WorkflowService> services;
    for (const QJsonValue& value : doc->array()) {
        const QJsonObject obj = value.toObject();
        if (!value.isObject() || !obj.value(QStringLiteral("key")).isString())
            return {
                RegionAnswer::unreadable(host, response, QStringLiteral("A service without a key")),
                {}};
        WorkflowService service;
        service.key = obj.value(QStringLiteral("key")).toString();
        service.name = obj.value(QStringLiteral("name")).toString();
        service.url = obj.value(QStringLiteral("url")).toString();
        services << service;
    }
    return {success_result(), services};
}

} // namespace quorvancore
