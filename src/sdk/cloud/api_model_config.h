// SPDX-License-Identifier: GPL-3.0-or-later
// A model build's configuration as it travels to and from the worker, and the parameter
// literals it carries.
#pragma once

#include "sdk/cloud/api_fwd.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace quorvancore {

// The parameters the model builder takes as a dictionary literal, read without running anything:
// "{ 'fold': 5 }" gives {"fold": 5}. Texts, whole numbers (qlonglong), floats (double), True,
// False, None (a null QVariant), lists (QVariantList) and dictionaries of text keys keep their
// C++ forms; the kinds C++ lacks are one-key maps, so they reach the worker as written:
// {"$tuple": [...]}, {"$set": [...]}, {"$complex": [real, imaginary]}, {"$int": "digits"} for a
// whole number past 64 bits, and {"$map": [[key, value], ...]} for a dictionary with a key that
// is not text or begins with "$". None for text that is not one dictionary literal.
std::optional<QVariantMap> read_params_literal(const QString& text);

// A build's configuration: what the desktop asks for, then what the worker fills in. Keys this
// version does not know are kept in `extra`, so a configuration read and written again loses
// nothing.
struct ModelConfig {
    // Set for a build.
    QString model_name = {};
    std::optional<QString> model_desc = {};
    std::optional<QString> target = {};
    std::optional<qint64> re_sample_size = {};
    // A ModelType's text.
    QString problem_type = {};
    std::optional<QString> limit_to_models = {};
    bool use_gpu = false;
    bool explain = false;
    std::optional<QString> sensitive_features = {};
    std::optional<int> feature_selection_percent = {};
    std::optional<QString> time_feature = {};
    // A frequency code of QVNGenericUtil::get_time_series_frequency_options.
    std::optional<QString> time_frequency = {};
    std::optional<int> num_clusters = {};
    QString user_name = {};
    std::optional<QString> node_name = {};
    std::optional<QString> node_instance_id = {};
    QString log_exp_name = {};
    std::optional<QVariantMap> setup_params = {};
    std::optional<QVariantMap> tune_params = {};
    std::optional<QString> log_experiment_service_key = {};

    // Filled by the worker.
    // Progress lines "step - message".
    QString summary = {};
    // Compared with CoreDef::MODEL_STATE_COMPLETED.
    QString state = {};
    std::optional<int> percent_complete = {};
    QString errors = {};
    std::optional<double> score = {};
    // The algorithm's short name.
    QString final_model = {};
    QStringList input_columns = {};
    QString model_signature_json = {};
    QString model_dir = {};
    QString short_model_name = {};
    // Begins with the build's date, "2026_03_01".
    QString version_name = {};
    QString log_exp_id = {};
    QString log_exp_full_parent_run_id = {};
    // A number or a text, as the registry gave it; null when absent.
    QVariant model_id = {};

    QJsonObject extra = {};

    QString model_dump_json() const;
    QJsonObject to_json() const;
    // Throws ValueError on text that is not a JSON object or a known key of the wrong kind.
    static ModelConfigPtr model_validate_json(const QString& json_text);
    static ModelConfigPtr from_json(const QJsonObject& obj);
    // One line of name=value for logs; keys that may hold secrets are left out.
    QString to_text() const;
};

} // namespace quorvancore
