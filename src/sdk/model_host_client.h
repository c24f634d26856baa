// SPDX-License-Identifier: GPL-3.0-or-later
// The region's model host: where a model version's API lives and what it says about itself.
#pragma once

#include "sdk/core_def.h"
#include "sdk/remote_io.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace quorvancore {

// ---------------------------------------------------------------------------------------------
// The region's model catalogue records as the console and the model host give them.

struct ModelPrefix {
    QString prefix = {}; // a slash path
    QString key = {};    // what the catalogue's listings take
};

struct ModelDeployment {
    QString name = {};
    QString key = {};
};

// Which version of a model: the latest, the production or staging one, or a numbered one.
struct ModelVersionInfo {
    enum Kind { LATEST, PRODUCTION, STAGING, VERSION };
    Kind kind = LATEST;
    QString version_tag = QStringLiteral("latest");
    std::optional<int> version = {};

    static ModelVersionInfo create_latest() { return {}; }
    static ModelVersionInfo create_production() {
        return {PRODUCTION, QStringLiteral("production"), std::nullopt};
    }
    static ModelVersionInfo create_staging() {
        return {STAGING, QStringLiteral("staging"), std::nullopt};
    }
    static ModelVersionInfo create_version(int number) {
        return {VERSION, QStringLiteral("v%1").arg(number), number};
    }
    bool operator==(const ModelVersionInfo& other) const {
        return version_tag == other.version_tag;
    }
};

struct ModelMetaVersion {
    qint64 id = 0; // higher is newer
    int version = 0;
    QString version_tag = {};
    std::optional<ModelDeployment> model_deployment = {};
    ModelVersionInfo to_model_version_info() const {
        return ModelVersionInfo::create_version(version);
    }
};

struct ModelMeta {
    qint64 model_id = 0;
    QString name = {};
    ModelPrefix model_prefix = {};
    QList<ModelMetaVersion> model_versions = {};
    std::optional<ModelMetaVersion> production_version = {};
    std::optional<ModelMetaVersion> staging_version = {};
};

// What the model host puts in the headers of a model API's answers.
struct ModelAPIHeaderMeta {
    QVariant model_id = {};
    QString model_deployment_key = {};
    std::optional<double> traffic_weight = {};
    // Leaves out what is not known.
    QString to_json() const;
};

struct ModelConfig;
using ModelConfigPtr = std::shared_ptr<ModelConfig>;

// A model's configuration. The name is typed; every other key is kept as it came, so a
// configuration read and written again loses nothing.
struct ModelConfig {
    QString model_name = {};
    QJsonObject extra = {};

    QString model_dump_json() const;
    // Throws ValueError on text that is not a JSON object or a name that is not text.
    static ModelConfigPtr model_validate_json(const QString& json_text);
    QString to_text() const;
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

class ModelHostClient {
public:
    explicit ModelHostClient(int timeout_msec = HttpJsonClient::HTTP_TIMEOUT_MSEC)
        : http_(timeout_msec) {}

    // Asks the model host with the model's own token; blocks for at most the HTTP bound.
    ModelConfigResult get_model_config(const QString& host_url,
                                       const GetModelConfigOptions& options);

private:
    HttpJsonClient http_;
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::ModelVersionInfo)
