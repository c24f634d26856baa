// SPDX-License-Identifier: GPL-3.0-or-later
// The region's model host: where a model version's API lives and what it says about itself.
#pragma once

#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_k8s_catalogue.h"
#include "sdk/core/core_def.h"
#include "sdk/core/remote_io.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

namespace quorvancore {

// What the model host puts in the headers of a model API's answers.
struct ModelAPIHeaderMeta {
    QVariant model_id = {};
    QString model_deployment_key = {};
    std::optional<double> traffic_weight = {};
    // Leaves out what is not known.
    QString to_json() const;
};

// ---------------------------------------------------------------------------------------------

struct ResolveModelUrlOptions {
    QString original_host_url = {};
    QString prefix = {};
    QString model_name = {};
    std::optional<ModelVersionInfo> version_info = {};
};

class ModelHostUrlResolver {
public:
    // "<host>/modelhost/<prefix>/<model_name>/<version tag>/predict", every path segment
    // percent-encoded; no version means the latest.
    QString resolve_model_url(const ResolveModelUrlOptions& options) const;
    // The same path without the final "/predict".
    static QString model_base_url(const ResolveModelUrlOptions& options);
};

struct GetModelConfigOptions {
    QString token = {};
    QString prefix = {};
    QString model_name = {};
    std::optional<ModelVersionInfo> version_info = {};
};

struct ModelConfigResult {
    OPResult op_result;
    std::optional<ModelAPIHeaderMeta> model_api_header_meta = {};
    // May be null on success: the host knows the model but holds no configuration for it.
    ModelConfigPtr model_conf = {};
};

struct ModelUploaderFilesOptions {
    QString host_url = {};
    QString deployment_key = {};
    // The model's upload token; never logged.
    QString token = {};
    QString prefix = {};
    qint64 model_id = 0;
    QString model_name = {};
    // "v<n>" or "<n>".
    QString version = {};
    QString model_dir = {};
};

struct PredictResult {
    OPResult op_result;
    QJsonDocument predictions = {};
};

class ModelHostClient {
public:
    explicit ModelHostClient(int timeout_msec = HttpJsonClient::HTTP_TIMEOUT_MSEC)
        : http_(timeout_msec) {}

    // Asks the model host with the model's own token; blocks for at most the HTTP bound.
    ModelConfigResult get_model_config(const QString& host_url,
                                       const GetModelConfigOptions& options);
    // Sends the whole folder as one ZIP; the answer is the model's address, ending
    // "?get_meta=true".
    std::pair<OPResult, std::optional<QString>>
    model_uploader_files(const ModelUploaderFilesOptions& options);
    // Posts the records to a model's predict address (ModelHostUrlResolver) with its token.
    PredictResult predict(const QString& predict_url, const QString& token,
                          const QJsonDocument& records);

private:
    HttpJsonClient http_;
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::ModelVersionInfo)
