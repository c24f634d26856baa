// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/model_host_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

namespace quorvancore {

namespace {

// A slash path keeps its slashes; each of its parts is encoded on its own.
QString encode_path(const QString& path) {
    QStringList parts;
    // Empty parts are dropped, so leading, trailing and doubled slashes vanish: "/team//a b/"
    // becomes "team/a%20b".
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(QLatin1Char('/'));
}

// A slash inside the segment becomes "%2F", so a model name or key holding one still fills exactly
// one place in the path.
QString encode_segment(const QString& segment) {
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

// A version given with an empty tag counts the same as no version at all.
QString version_tag(const std::optional<ModelVersionInfo>& version_info) {
    if (!version_info || version_info->version_tag.isEmpty())
        return QStringLiteral("latest");
    return version_info->version_tag;
}

// Objects and arrays become compact JSON text; a plain string comes back without quotes, so only
// the first two forms are sure to parse again as JSON.
QString json_text(const QJsonValue& value) {
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

} // namespace

QString ModelAPIHeaderMeta::to_json() const {
    QJsonObject obj;
    // Both tests are needed: get_model_config leaves an invalid variant when the id is missing
    // from the answer, and a valid but null one when it is JSON null.
    if (model_id.isValid() && !model_id.isNull())
        obj.insert(QStringLiteral("model_id"), QJsonValue::fromVariant(model_id));
    if (!model_deployment_key.isEmpty())
        obj.insert(QStringLiteral("model_deployment_key"), model_deployment_key);
    // Tests whether a weight is present, not its value, so a weight of 0 is still written.
    if (traffic_weight)
        obj.insert(QStringLiteral("traffic_weight"), *traffic_weight);
    return json_text(obj);
}

// With prefix "team/nlp", name "my model" and no version, the result is
// "<host>/modelhost/team/nlp/my%20model/latest". Trailing slashes of the host go first, so that
// the joined path doesn't start with two.
QString ModelHostUrlResolver::model_base_url(const ResolveModelUrlOptions& options) {
    QString host = options.original_host_url;
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host + QStringLiteral("/modelhost/") + encode_path(options.prefix) + QLatin1Char('/') +
           encode_segment(options.model_name) + QLatin1Char('/') +
           encode_segment(version_tag(options.version_info));
}

QString ModelHostUrlResolver::resolve_model_url(const ResolveModelUrlOptions& options) const {
    return model_base_url(options) + QStringLiteral("/predict");
}

ModelConfigResult ModelHostClient::get_model_config(const QString& host_url,
                                                    const GetModelConfigOptions& options) {
    const QString url =
        ModelHostUrlResolver::model_base_url({.original_host_url = host_url,
                                              .prefix = options.prefix,
                                              .model_name = options.model_name,
                                              .version_info = options.version_info}) +
        QStringLiteral("/config");
    // The path is already percent-encoded, so strict parsing takes it as it stands instead of
    // repairing it the way Qt's tolerant mode does.
    const HttpResponse response = http_.get(QUrl(url, QUrl::StrictMode), options.token);
    if (auto failure = RegionAnswer::failure(host_url, response))
        return {*failure};
    const auto doc = response.json();
    if (!doc || !doc->isObject())
        return {RegionAnswer::unreadable(host_url, response, QStringLiteral("Expected an object"))};
    const QJsonObject obj = doc->object();

    // Starts as a success with both optional parts unset; the checks below either fill them in or
    // return a failure in its place.
    ModelConfigResult result{OPResult(OPResult::Init{.success = true})};
    const QJsonValue header = obj.value(QStringLiteral("header_meta"));
    // A missing header, or one that is not an object, is no failure: the result simply carries no
    // header meta.
    if (header.isObject()) {
        const QJsonObject h = header.toObject();
        ModelAPIHeaderMeta meta;
        meta.model_id = h.value(QStringLiteral("model_id")).toVariant();
        meta.model_deployment_key = h.value(QStringLiteral("model_deployment_key")).toString();
        const QJsonValue weight = h.value(QStringLiteral("traffic_weight"));
        // Only a JSON number sets the weight. Anything else leaves it unset, so to_json() omits it
        // rather than reporting 0.
        if (weight.isDouble())
            meta.traffic_weight = weight.toDouble();
        result.model_api_header_meta = meta;
    }
    const QJsonValue conf = obj.value(QStringLiteral("model_conf"));
    if (conf.isObject()) {
        // A configuration that fails validation throws; it becomes a failed result here, which
        // still carries the header meta read above.
        try {
            result.model_conf = ModelConfig::model_validate_json(json_text(conf));
        } catch (const Error& e) {
            return {RegionAnswer::unreadable(host_url, response,
                                             QStringLiteral("Bad model configuration: ") + e.text),
                    result.model_api_header_meta};
        }
    } else if (!conf.isNull() && !conf.isUndefined()) {
        // Reached by a string, number, boolean or array. A null or absent configuration passes by
        // and ends as a success with a null model_conf.
        return {RegionAnswer::unreadable(
                    host_url, response, QStringLiteral("The model configuration is not an object")),
                result.model_api_header_meta};
    }
    return result;
}

// Checks the version, packs the folder, sends it with PUT and reads the model's address from the
// answer. The address is set only on success; each failure pairs its result with nullopt.
std::pair<OPResult, std::optional<QString>>
ModelHostClient::model_uploader_files(const ModelUploaderFilesOptions& options) {
    // "v3" and "3" both end up as "3", and the address below puts the "v" back. Only one "v" is
    // taken off, so "vv3" is refused.
    QString version = options.version;
    if (version.startsWith(QLatin1Char('v')))
        version.remove(0, 1);
    bool numbered = false;
    // Only the success of the conversion counts; the text itself goes into the address. A number
    // too large for an int is refused as well.
    version.toInt(&numbered);
    if (!numbered)
        return {
            OPResult(OPResult::Init{
                .error = true, .msg = QStringLiteral("Not a model version: ") + options.version}),
            std::nullopt};
    // Packed only after the version has passed, so a bad version costs no disk work. The whole
    // archive is held in memory until the request is done.
    QByteArray zip;
    try {
        zip = zip_folder(options.model_dir);
    } catch (const Error& e) {
        return {OPResult(OPResult::Init{.error = true, .msg = e.text}), std::nullopt};
    }
    QString host = options.host_url;
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    const QString url = host + QStringLiteral("/modelhost/upload/") +
                        encode_segment(options.deployment_key) + QLatin1Char('/') +
                        QString::number(options.model_id) + QStringLiteral("/v") + version;
    const HttpResponse response = http_.request(
        "PUT", QUrl(url, QUrl::StrictMode),
        {.bearer_token = options.token, .raw_body = zip, .content_type = "application/zip"});
    if (auto failure = RegionAnswer::failure(options.host_url, response))
        return {*failure, std::nullopt};
    const auto doc = response.json();
    // An unparsable body, a non-object and a missing or non-string address all give an empty
    // string, so the single test below covers them.
    const QString model_url = doc && doc->isObject()
                                  ? doc->object().value(QStringLiteral("model_url")).toString()
                                  : QString();
    if (model_url.isEmpty())
        return {RegionAnswer::unreadable(options.host_url, response,
                                         QStringLiteral("No model address")),
                std::nullopt};
    return {OPResult(OPResult::Init{.success = true}), model_url};
}

PredictResult ModelHostClient::predict(const QString& predict_url, const QString& token,
                                       const QJsonDocument& records) {
    const QUrl url(predict_url, QUrl::StrictMode);
    // Drops path and query, leaving scheme, host and port, because the failure results below name
    // the region and not the full predict address.
    const QString host = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString();
    const HttpResponse response =
        http_.request("POST", url, {.bearer_token = token, .json_body = records});
    if (auto failure = RegionAnswer::failure(host, response))
        return {*failure};
    const auto doc = response.json();
    // Unlike get_model_config, this takes an array as well as an object; the shape of the
    // predictions is left to the caller.
    if (!doc)
        return {RegionAnswer::unreadable(host, response, QStringLiteral("Expected JSON"))};
    return {OPResult(OPResult::Init{.success = true}), *doc};
}

} // namespace quorvancore
