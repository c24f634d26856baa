// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_model_registry.h"

#include <QJsonArray>

namespace quorvancore {

// Turns model registry requests into JSON bodies and fills the matching answers from JSON. A
// request's make_response gives an empty answer of the right type, whose read then picks the
// fields out of the body; neither read here uses the bulk items. The metadata request writes both
// of its keys, with a JSON null for the one that is not set.
QJsonObject GetModelMetaRequest::body() const {
    QJsonObject o;
    o.insert(QStringLiteral("model_uri"), model_uri ? QJsonValue(*model_uri) : QJsonValue());
    o.insert(QStringLiteral("model_json_path"),
             model_json_path ? QJsonValue(*model_json_path) : QJsonValue());
    return o;
}

ResponsePtr GetModelMetaRequest::make_response() const {
    return std::make_shared<GetModelMetaResponse>();
}

void GetModelMetaResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    model_conf_json = body.value(QStringLiteral("model_conf_json")).toString();
    const QJsonValue ws = body.value(QStringLiteral("prepare_ws_b64"));
    // A missing key or a null leaves the field unset, which keeps "no worksheet" apart from an
    // empty string.
    if (ws.isString())
        prepare_ws_b64 = ws.toString();
}

ResponsePtr SearchModelsRequest::make_response() const {
    return std::make_shared<SearchModelsResponse>();
}

void SearchModelsResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    const QJsonValue results = body.value(QStringLiteral("model_search_results"))
                                   .toObject()
                                   .value(QStringLiteral("results"));
    // Without an array, results stays unset; an empty array gives a list that is set but empty.
    if (!results.isArray())
        return;
    const auto number = [](const QJsonObject& o, const char* key) -> std::optional<qint64> {
        const QJsonValue v = o.value(QLatin1String(key));
        // A missing or null number becomes nullopt, not 0, so a model with no staging version does
        // not read as version 0.
        if (!v.isDouble())
            return std::nullopt;
        // A double holds whole numbers exactly up to 2^53, so a time stamp in ms such as
        // 1700000000000 comes through unchanged.
        return static_cast<qint64>(v.toDouble());
    };
    QList<ModelSearchResult> list;
    for (const QJsonValue& v : results.toArray()) {
        const QJsonObject o = v.toObject();
        // The values are given by position and must follow the field order of ModelSearchResult.
        list << ModelSearchResult{o.value(QStringLiteral("model_name")).toString(),
                                  number(o, "latest_v"),
                                  number(o, "latest_v_timestamp"),
                                  number(o, "latest_staging_v"),
                                  number(o, "latest_staging_timestamp"),
                                  number(o, "latest_prod_v"),
                                  number(o, "latest_prod_timestamp")};
    }
    model_search_results.results = list;
}

} // namespace quorvancore
