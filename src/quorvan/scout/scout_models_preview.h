// SPDX-License-Identifier: GPL-3.0-or-later
// The model preview beside the model catalogue: one model's name, its versions and what its
// configuration says, fetched in a job whenever a model or a version is chosen.
#pragma once

#include "scout/scout_def.h"

#include "foundation/event_hub_macros.h"
#include "foundation/job_manager.h"
#include "sdk/cloud/api_k8s_catalogue.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/core/util.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Form_scout_model_preview_widget;
}

namespace log_manager {
class Logger;
}

namespace quorvan {
class GetModelConfigThread;
class Notifier;
} // namespace quorvan

namespace quorvan::scout {

using OptionalModelVersionInfo = std::optional<quorvancore::ModelVersionInfo>;

// The version picked in the model pane; None for the "Default" entry.
#define QVN_SCOUT_MODEL_PREVIEW_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                  \
    EVENT_IGNORING_MORE(model_version_changed,                                                     \
                        (const quorvan::scout::OptionalModelVersionInfo& version_info),            \
                        (version_info))

class ScoutModelPreviewWidgetEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QVN_EVENTS_MEMBERS(QVN_SCOUT_MODEL_PREVIEW_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_MODEL_PREVIEW_EVENTS)
};

// The model type a problem-type text names; none for a text that names none.
std::optional<quorvancore::ModelType> model_type_from_str(const QString& problem_type);
// The display name of the algorithm with that short name among those of the model type; none
// when the type has no such algorithm.
std::optional<QString> find_model_algorithm_long_name(const QString& short_name,
                                                      quorvancore::ModelType model_type);

class ScoutModelPreviewWidget : public QWidget {
    Q_OBJECT
public:
    // Inputs longer than this are cut, with " ..." after them.
    static constexpr int MAX_INPUTS_TEXT = 50;

    // Throws ValueError without a parent.
    explicit ScoutModelPreviewWidget(QWidget* parent);
    ~ScoutModelPreviewWidget() override;

    // Shows and enables the panel, refills the version list and writes the labels. Throws what
    // an unreadable configuration field raises; labels set before that keep their new text.
    void display(const quorvancore::ModelMeta& model_meta,
                 const std::optional<quorvancore::ModelAPIHeaderMeta>& model_api_header_meta,
                 const quorvancore::ModelConfig& model_conf,
                 const OptionalModelVersionInfo& version_info = std::nullopt);
    // Greys out the version list, for a task that picks no version.
    void disable_version_choice();

    log_manager::Logger& logger;
    ScoutModelPreviewWidgetEvents* const events;
    const quorvancore::NumberFormatUtil qvn_number_format_util{true};

    void _create_event_handlers();
    void _on_model_version_combo_changed();
    // "Default", then the latest, production and staging entries, then every version newest
    // first; the entry of `selected_version_info` becomes current. Emits nothing.
    void _populate_model_version_combo(const quorvancore::ModelMeta& model_meta,
                                       const OptionalModelVersionInfo& selected_version_info);

private:
    // Tests reach the form through it.
    friend struct ScoutModelPreviewWidgetProbe;

    const std::unique_ptr<Ui::Form_scout_model_preview_widget> ui;
};

// Drives one preview panel: each start fetches the model's configuration anew, and only the
// latest start is shown.
class ScoutModelPreviewWidgetMgr {
public:
    // Hides the panel; without version choice in the task the version list stays disabled.
    ScoutModelPreviewWidgetMgr(ScoutModelPreviewWidget* preview_widget,
                               Explore2TaskPtr explore2_task);
    ~ScoutModelPreviewWidgetMgr();
    ScoutModelPreviewWidgetMgr(const ScoutModelPreviewWidgetMgr&) = delete;
    ScoutModelPreviewWidgetMgr& operator=(const ScoutModelPreviewWidgetMgr&) = delete;

    void hide();
    void disable();
    // Neither stops a job already running; the current_ fields name this call from now on.
    // Throws TypeError unless the region is a Kubernetes region.
    void start_preview(const CloudRegionPtr& region, const quorvancore::ModelMeta& model_meta,
                       const OptionalModelVersionInfo& version_info = std::nullopt);

    const QPointer<ScoutModelPreviewWidget> preview_widget;
    const Explore2TaskPtr explore2_task;
    log_manager::Logger& logger;
    ThreadManager thread_manager;
    Notifier& notifier;
    CloudRegionPtr current_region;
    std::optional<quorvancore::ModelMeta> current_model_meta;
    OptionalModelVersionInfo current_version_info;

    void _initialize();
    void _register_events();
    void _on_model_version_changed(const OptionalModelVersionInfo& version_info);
    // A job that is not the latest one started is dropped.
    void _on_get_model_config_thread_finished(const GetModelConfigThread& thread,
                                              quint64 preview_serial);

private:
    QMetaObject::Connection version_connection_;
    quint64 latest_preview_serial_ = 0;
};

} // namespace quorvan::scout
