// SPDX-License-Identifier: GPL-3.0-or-later
// Requests that upload a model from a worker to a region's model host.
#pragma once

#include "sdk/cloud/api_request.h"

namespace quorvancore {

// Uploads a model folder on the worker to a region's model host for one model version. The
// token is the model's upload token: it travels in the body only and is shown nowhere.
struct ModelUploaderFilesRequest : Request {
    QString model_dir = {};
    QString region_url = {};
    QString deployment_key = {};
    QString token = {};
    QString prefix = {};
    qint64 model_id = 0;
    QString model_name = {};
    // "<n>" or "v<n>".
    QString version = {};
    QString type_name() const override { return QStringLiteral("ModelUploaderFilesRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
    // Every field but the token, for log lines.
    QString to_text() const;
};

struct ModelUploaderFilesResponse : Response {
    // The model's API address as the model host gave it.
    std::optional<QString> model_url = {};
    QString type_name() const override { return QStringLiteral("ModelUploaderFilesResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

} // namespace quorvancore
