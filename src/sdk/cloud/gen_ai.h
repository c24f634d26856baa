// SPDX-License-Identifier: GPL-3.0-or-later
// The AI assistants the user can ask for code: their configurations (from every Kubernetes
// region and from the user's own file) with each one's models, and code generation from a
// request in plain words. Only column names and types ever leave the machine, never values.
#pragma once

#include "sdk/data/dataframe.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace quorvancore {

class K8sConsoleClient;

class AICache {
public:
    // Seconds a listing is kept before the regions are asked again.
    static constexpr int CACHE_SECONDS = 600;
    // The user's own assistants, beside the regions' ones.
    static QString user_config_path();

    // Configurations of every Kubernetes region (each with "region_hash_key"), then those of
    // the user's file (each with "api_url" and "custom_api" true); each has "name", "key",
    // "description", "model_name" and "custom_api". Throws Error when a region answers badly
    // or the user's file cannot be read.
    static QList<QVariantMap> get_assistant_config_list();
    // The models of the assistant of that name; nullopt when no configuration has the name.
    // Throws Error when its region answers badly.
    static std::optional<QStringList> get_models_for_assistant(const QString& name);
    // Forgets every listing (the next call asks again).
    static void clear();
};

struct GenerateCodeOptions {
    QVariantMap assistant_config = {};
    QString user_query = {};
    std::optional<QString> assistant_model = {};
    std::shared_ptr<K8sConsoleClient> console_client = {};
    QString code_language = QStringLiteral("python");
    std::optional<QString> sql_table_name = {};
    DataFramePtr df = {};
    std::optional<QString> api_token = {};
};

struct GeneratedCode {
    QString code = {};
    std::optional<QString> next_token = {};
};

class AIAssistantHelper {
public:
    // Blocks its (job) thread until the service answers. Every failure throws Error with a
    // text the user can read.
    static GeneratedCode generate_code(const GenerateCodeOptions& options);
    // What is sent of a frame: [{"name", "dtype"}] in column order.
    static QVariantList describe_columns(const DataFramePtr& df);
};

} // namespace quorvancore
