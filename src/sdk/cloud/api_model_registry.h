// SPDX-License-Identifier: GPL-3.0-or-later
// Requests to the model registry a worker reaches.
#pragma once

#include "sdk/cloud/api_request.h"

#include <QList>

namespace quorvancore {

// The metadata of a registered model ("models:/<name>/<version, stage or latest>") or of a model
// configuration file on the worker; exactly one of the two is given.
struct GetModelMetaRequest : Request {
    std::optional<QString> model_uri = {};
    std::optional<QString> model_json_path = {};
    QString type_name() const override { return QStringLiteral("GetModelMetaRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct GetModelMetaResponse : Response {
    QString model_conf_json;
    // Base64 of the worksheet file the model was built from, when the model kept one.
    std::optional<QString> prepare_ws_b64;
    QString type_name() const override { return QStringLiteral("GetModelMetaResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// One registered model with its latest version overall and per stage; time stamps in ms.
struct ModelSearchResult {
    QString model_name;
    std::optional<qint64> latest_v, latest_v_timestamp;
    std::optional<qint64> latest_staging_v, latest_staging_timestamp;
    std::optional<qint64> latest_prod_v, latest_prod_timestamp;
};

struct ModelSearchResults {
    std::optional<QList<ModelSearchResult>> results;
};

// Registered models whose name holds the filter (Base64 of UTF-8, any case; "" lists all),
// newest first.
struct SearchModelsRequest : Request {
    QString filter_string_b64 = {};
    int max_results = 100;
    QString type_name() const override { return QStringLiteral("SearchModelsRequest"); }
    QJsonObject body() const override {
        return {{"filter_string_b64", filter_string_b64}, {"max_results", max_results}};
    }
    ResponsePtr make_response() const override;
};

struct SearchModelsResponse : Response {
    ModelSearchResults model_search_results;
    QString type_name() const override { return QStringLiteral("SearchModelsResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// Deploys a folder of workflow files on the worker to a region's workflow service.
struct DeployWorkflowRequest : Request {
    QString workflow_service_key = {};
    QString destination_dir_path = {};
    QString files_dir_path = {};
    QString type_name() const override { return QStringLiteral("DeployWorkflowRequest"); }
    QJsonObject body() const override {
        return {{"workflow_service_key", workflow_service_key},
                {"destination_dir_path", destination_dir_path},
                {"files_dir_path", files_dir_path}};
    }
};

} // namespace quorvancore
