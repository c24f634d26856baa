// SPDX-License-Identifier: GPL-3.0-or-later
// The two dialogs that follow a model build on a worker: the live status of a running build
// (its summary and log, Abort, Save log) and the result of a finished one with its next steps.
// Neither talks to the worker; the worksheet reads their flags and forms after the modal run.
#pragma once

#include "sdk/core/core_def.h"
#include "widgets/common_widgets_dialog.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QCloseEvent;

namespace Ui {
class Form_model_status_dialog;
class Form_model_result_dialog;
} // namespace Ui

namespace quorvancore {
struct ModelConfig;
}

namespace quorvan {

// The latest (summary, log) of the build; either may be absent or empty.
using ModelBuildStatus = std::pair<std::optional<QString>, std::optional<QString>>;
using ModelBuildStatusHandler = std::function<ModelBuildStatus()>;

class ModelStatusDialog : public QVNDialog {
    Q_OBJECT

public:
    // Reads the handler once at once (a failure then propagates and no dialog is made), then on
    // a repeating timer while the dialog runs.
    ModelStatusDialog(QWidget* parent,
                      ModelBuildStatusHandler get_current_model_build_status_handler);
    ~ModelStatusDialog() override;

    void stop_timer();
    // However the modal run ends, the page is not asked again.
    void done(int result) override;

    ModelBuildStatusHandler get_current_model_build_status_handler;
    QString current_summary;
    QString current_details;
    bool saving_logs = false;
    bool abort_requested = false;
    bool open_log_folder_requested = false;

    // Qt's save-file dialog unless replaced: (parent, caption, path, filter) -> chosen path.
    std::function<QString(QWidget* parent, const QString& caption, const QString& path,
                          const QString& filter)>
        choose_save_file;

    void _on_tab_holder_changed();
    void _on_abort_button();
    void _on_open_log_folder_button();
    void _on_save_logs_button();
    // One timer tick: a failing handler is reported once and the refresh stops; the tabs keep
    // their texts.
    void _on_update_text_edits_timer();

    bool timer_running() const { return _update_text_edits_timer.isActive(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend struct ModelStatusDialogProbe;

    void refresh_();
    void save_log_to_(const QString& path);

    QTimer _update_text_edits_timer;
    std::unique_ptr<Ui::Form_model_status_dialog> ui;
};

class ModelResultDialog : public QVNDialog {
    Q_OBJECT

public:
    ModelResultDialog(QWidget* parent, std::shared_ptr<quorvancore::ModelConfig> model_config,
                      qint64 total_seconds);
    ~ModelResultDialog() override;

    void _on_help_button();

    // The next steps ticked, read after OK.
    bool register_model() const;
    bool predict_now() const;
    int forecast_horizon() const;
    bool visualize_now() const;
    bool open_experiments() const;
    bool open_in_jupyter() const;
    bool deploy_model() const;

    std::shared_ptr<quorvancore::ModelConfig> model_conf;
    qint64 total_seconds = 0;
    // None for a problem type that names no kind.
    std::optional<quorvancore::ModelType> model_type;
    QString help_text;

private:
    friend struct ModelResultDialogProbe;

    std::unique_ptr<Ui::Form_model_result_dialog> ui;
};

} // namespace quorvan
