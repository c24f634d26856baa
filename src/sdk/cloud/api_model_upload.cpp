// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_model_upload.h"

#include "sdk/cloud/api_internal.h"

namespace quorvancore {

using namespace api_internal;

// Writes a model upload as a JSON body, gives its answer object and reads the model's address from
// the answer. The body carries the token, while to_text leaves it out, so log lines must be built
// from to_text and not from the body.
QJsonObject ModelUploaderFilesRequest::body() const {
    return {
        {"model_dir", model_dir},   {"region_url", region_url}, {"deployment_key", deployment_key},
        {"token", token},           {"prefix", prefix},         {"model_id", model_id},
        {"model_name", model_name}, {"version", version}};
}

ResponsePtr ModelUploaderFilesRequest::make_response() const {
    return std::make_shared<ModelUploaderFilesResponse>();
}

QString ModelUploaderFilesRequest::to_text() const {
    // One arg call with all the values replaces the markers in a single pass, so a folder name
    // that itself holds "%2" is not expanded again.
    return QStringLiteral("ModelUploaderFilesRequest(model_dir=%1, region_url=%2, "
                          "deployment_key=%3, prefix=%4, model_id=%5, model_name=%6, version=%7)")
        .arg(model_dir, region_url, deployment_key, prefix, QString::number(model_id), model_name,
             version);
}

void ModelUploaderFilesResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    model_url = opt_str(body.value(QStringLiteral("model_url")));
}

} // namespace quorvancore
