// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_model_build.h"

#include "sdk/cloud/api_internal.h"
#include "sdk/cloud/api_model_config.h"

#include <QJsonDocument>

namespace quorvancore {

using namespace api_internal;

// Turns a build or status request into its JSON body and reads the worker's answer back into a
// typed response. The configuration goes through ModelConfig's own JSON text in both directions,
// so ModelConfig alone settles its wire form.
QJsonObject CreateModelRequest::body() const {
    QJsonValue conf;
    // Without a configuration conf keeps QJsonValue's default, null, and the key is still sent.
    if (model_conf)
        conf = QJsonDocument::fromJson(model_conf->model_dump_json().toUtf8()).object();
    return {{"model_conf", conf},
            {"status_check", status_check},
            {"last_reported_log_byte", static_cast<double>(last_reported_log_byte)}};
}

ResponsePtr CreateModelRequest::make_response() const {
    return std::make_shared<CreateModelResponse>();
}

void CreateModelResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    const QJsonValue conf = body.value(QStringLiteral("model_conf"));
    // A null or missing configuration leaves model_conf as it was; another kind of value throws.
    if (conf.isObject())
        model_conf = ModelConfig::model_validate_json(
            QString::fromUtf8(QJsonDocument(conf.toObject()).toJson(QJsonDocument::Compact)));
    else if (!conf.isNull() && !conf.isUndefined())
        throw ValueError(QStringLiteral("model_conf must be an object"));
    current_log = body.value(QStringLiteral("current_log")).toString();
    last_reported_log_byte =
        opt_int(body.value(QStringLiteral("last_reported_log_byte"))).value_or(0);
}

} // namespace quorvancore
