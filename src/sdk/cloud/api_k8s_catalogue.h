// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue records a region's console lists: model and app prefixes (folders on the
// region), models with their versions, apps with theirs. Plain values, copied freely.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quorvancore {

// `prefix` is the slash path shown; `key` is what the listings take.
struct ModelPrefix {
    QString prefix = {};
    QString key = {};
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

// A higher `id` is a newer version; `version_tag` reads "v<version>".
struct ModelMetaVersion {
    qint64 id = 0;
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

struct AppPrefix {
    QString prefix = {};
    QString key = {};
};

struct AppMetaVersion {
    qint64 id = 0;
    int version = 0;
};

struct AppMeta {
    qint64 app_id = 0;
    QString name = {};
    AppPrefix app_prefix = {};
    QList<AppMetaVersion> versions = {};
};

} // namespace quorvancore
