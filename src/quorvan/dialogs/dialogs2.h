// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's second set of dialogs: saving and exporting, grouping, configuring its worker
// and building models. This header holds the two enumerations the worksheet page and the code
// tab share with them; each dialog has its own dialogs2_<topic> header.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quorvan {

// Why the worker configuration dialog is opened. A member never equals a plain integer.
enum class CloudWorkerConfigTask {
    DEFAULT = 0,
    UPLOAD_TO_CLOUD = 1,
    CHANGE_DATA_SOURCE = 2,
    CHANGE_NODE = 3,
    CHANGE_ENGINE = 4,
    CHANGE_SAMPLE_OPTIONS = 5,
    VIEW_NODE_DETAILS = 6,
    LOAD_FROM_ORIGINAL_SOURCE = 7,
    REPLICATE = 8
};

// The kinds of model building; each member's text is its own name.
enum class ModelOption { PREDICT_OBJECTIVE, TIME_SERIES, ANOMALY, CLUSTERING };

namespace dialogs2_detail {
inline const QList<std::pair<CloudWorkerConfigTask, QString>>& task_names() {
    static const QList<std::pair<CloudWorkerConfigTask, QString>> names = {
        {CloudWorkerConfigTask::DEFAULT, QStringLiteral("DEFAULT")},
        {CloudWorkerConfigTask::UPLOAD_TO_CLOUD, QStringLiteral("UPLOAD_TO_CLOUD")},
        {CloudWorkerConfigTask::CHANGE_DATA_SOURCE, QStringLiteral("CHANGE_DATA_SOURCE")},
        {CloudWorkerConfigTask::CHANGE_NODE, QStringLiteral("CHANGE_NODE")},
        {CloudWorkerConfigTask::CHANGE_ENGINE, QStringLiteral("CHANGE_ENGINE")},
        {CloudWorkerConfigTask::CHANGE_SAMPLE_OPTIONS, QStringLiteral("CHANGE_SAMPLE_OPTIONS")},
        {CloudWorkerConfigTask::VIEW_NODE_DETAILS, QStringLiteral("VIEW_NODE_DETAILS")},
        {CloudWorkerConfigTask::LOAD_FROM_ORIGINAL_SOURCE,
         QStringLiteral("LOAD_FROM_ORIGINAL_SOURCE")},
        {CloudWorkerConfigTask::REPLICATE, QStringLiteral("REPLICATE")}};
    return names;
}
inline const QList<std::pair<ModelOption, QString>>& model_option_names() {
    static const QList<std::pair<ModelOption, QString>> names = {
        {ModelOption::PREDICT_OBJECTIVE, QStringLiteral("PREDICT_OBJECTIVE")},
        {ModelOption::TIME_SERIES, QStringLiteral("TIME_SERIES")},
        {ModelOption::ANOMALY, QStringLiteral("ANOMALY")},
        {ModelOption::CLUSTERING, QStringLiteral("CLUSTERING")}};
    return names;
}
} // namespace dialogs2_detail

// The members in value order.
inline QList<CloudWorkerConfigTask> cloud_worker_config_tasks() {
    QList<CloudWorkerConfigTask> out;
    for (const auto& [task, text] : dialogs2_detail::task_names())
        out << task;
    return out;
}

inline QString name(CloudWorkerConfigTask task) {
    for (const auto& [member, text] : dialogs2_detail::task_names())
        if (member == task)
            return text;
    return {};
}

// The member of that name; none for any other text.
inline std::optional<CloudWorkerConfigTask> cloud_worker_config_task_from_str(QStringView text) {
    for (const auto& [member, name] : dialogs2_detail::task_names())
        if (text == name)
            return member;
    return std::nullopt;
}

inline QString name(ModelOption option) {
    for (const auto& [member, text] : dialogs2_detail::model_option_names())
        if (member == option)
            return text;
    return {};
}

// The member's text value, which is its name.
inline QString value(ModelOption option) {
    return name(option);
}

inline std::optional<ModelOption> model_option_from_str(QStringView text) {
    for (const auto& [member, name] : dialogs2_detail::model_option_names())
        if (text == name)
            return member;
    return std::nullopt;
}

} // namespace quorvan
