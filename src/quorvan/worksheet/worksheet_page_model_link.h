// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet page's link to its models: building one on the worker and polling the build,
// the result and its next steps, the experiment links, and the prediction step.
#pragma once

#include "dialogs/dialogs2.h"
#include "worksheet/worksheet_page_part_host.h"
#include "worksheet/worksheet_page_threads.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>
#include <utility>

class QProgressBar;
namespace log_manager {
class Logger;
}
class QWidget;

namespace quorvancore {
class CloudNode;
class ConnConf;
class SampleOptions;
class Step;
} // namespace quorvancore

namespace quorvan {

class AlertBox;
class AppPrefs;
class CloudAppManager;
class ModelResultDialog;
class ModelStatusDialog;
class PredictDialog;
class ThreadManager;
class WorksheetPage;
class WorksheetPageRunner;

class WorksheetModelLink {
    // Tests read and drive the link's state and handlers through the page's probes.
    friend struct WorksheetPageProbe;
    friend struct WorksheetPageBuildPollProbe;

public:
    // What the link needs of its page beyond the page's public calls.
    class Host : public virtual WorksheetPartHost {
    public:
        virtual std::shared_ptr<quorvancore::SampleOptions> sample_options() const = 0;
        virtual AppPrefs& page_prefs() = 0;
        virtual QProgressBar* model_progress_bar() const = 0;
        virtual void update_progress_bar(int percent, const QString& text) = 0;
        // The model command stays enabled while a build runs: it opens the status dialog.
        virtual void enable_model_action() = 0;
        virtual void _starting_long_running_node_task() = 0;
        virtual void _long_running_node_task_finished() = 0;
        virtual void _add_future_action(const FutureAction& future_action) = 0;
        virtual QList<FutureAction>& model_future_actions() = 0;
        virtual void on_time_sample(const QStringList& initial_selected_col_list,
                                    bool visualize_now_checked) = 0;
        virtual void
        _reconfigure_worksheet(std::shared_ptr<quorvancore::CloudNode> node,
                               std::shared_ptr<quorvancore::SampleOptions> sample_options,
                               std::shared_ptr<quorvancore::ConnConf> conn_conf,
                               bool requires_cloud_upload, bool replicate) = 0;

    protected:
        virtual ~Host() = default;
    };

    WorksheetModelLink(WorksheetPage& page, Host& host);

    // The model command. While a started build has not reported (Starting) or runs, it opens
    // the build's status dialog instead.
    void _on_model(std::optional<ModelOption> model_option = std::nullopt,
                   const std::optional<QStringList>& selected_column_list = std::nullopt);
    void on_predict();
    // A build runs on the worker.
    bool building_model_now() const { return building_model; }
    // The region's experiment services, as last listed.
    void set_experiment_services(std::optional<QList<quorvancore::ExperimentService>> services) {
        experiment_services = std::move(services);
    }

private:
    static log_manager::Logger& logger();

    // Models: the experiment services and the links to a build's experiment, the worker's
    // registry and a build's folder in Jupyter.
    std::optional<quorvancore::ExperimentService>
    _get_experiment_service(const QString& service_key) const;
    // The fragment of the experiment's run list: newest first, the last 7 days, the user and
    // the error metrics shown, the parent run expanded.
    static QString _get_mlflow_exp_view_url(const std::optional<QString>& exp_id,
                                            const std::optional<QString>& parent_run_id);
    void _view_experiment_result(const quorvancore::ModelConfig& model_config);
    void _open_mlflow_ui();
    void _open_model_dir_in_jupyter(bool show_notebook = true);
    void _on_model_registered(RegisterModelThread& register_model_thread);

    bool _model_start_questions();
    void _start_create_and_check_model_thread(
        std::shared_ptr<quorvancore::ModelConfig> model_config, bool status_check = false,
        const std::optional<CreateAndCheckModelThreadOptions>& check_options = std::nullopt);
    std::pair<std::optional<QString>, std::optional<QString>> _get_current_model_build_status();
    std::optional<QString> _get_time_frequency_from_steps(const QString& time_col_name) const;
    // Below this much free memory on the worker the command asks before building; the
    // "cloud/warn_for_low_ram_model_container" setting, else the application's default.
    qint64 low_ram_model_container_bytes();

    // Predicting.
    void _on_predict_dialog_ok(PredictDialog& dialog);
    // The one prediction step the dialog's choice makes, its activity entry written and, for a
    // forecast, its extras added; none when there is nothing to predict with.
    std::shared_ptr<quorvancore::Step> build_predict_step_(PredictDialog& dialog);
    static bool _model_column_matches_selected_columns(const QStringList& model_col_list,
                                                       const QStringList& selected_col_list);
    // Throws ValueError for a horizon of 0 or less.
    std::shared_ptr<quorvancore::Step>
    _predict_time_series_extra_steps(int future_horizon, const QString& model_name,
                                     std::shared_ptr<quorvancore::Step> step, bool visualize,
                                     const std::optional<QString>& date_col = std::nullopt,
                                     const std::optional<QString>& target_col = std::nullopt,
                                     const std::optional<QString>& new_col = std::nullopt);
    void _visualize_after_predicting(const std::optional<QString>& graph_title = std::nullopt,
                                     const std::optional<QString>& date_col = std::nullopt,
                                     const std::optional<QString>& target_col = std::nullopt,
                                     const std::optional<QString>& new_col = std::nullopt);
    // Layers of (kind, x, y) pairs: x_1/y_1, then x_2/y_2 when both are non-empty.
    static QVariantList _generate_plot_struct(const QString& x_1, const QString& y_1,
                                              const std::optional<QString>& x_2 = std::nullopt,
                                              const std::optional<QString>& y_2 = std::nullopt);

    // Model builds. Each build job ends in the handler, which polls on, stops the build, or
    // shows the result and runs the next steps ticked there.
    void _on_create_and_check_model_thread_finished(
        CreateAndCheckModelThread& create_and_check_model_thread);
    // A build that stops: the page as a finished build leaves it and the heart beat on again;
    // the status dialog stays open.
    void leave_model_build_();
    void close_model_build_status_dialog_();
    void run_model_next_steps_(const ModelResultDialog& dialog,
                               const std::shared_ptr<quorvancore::ModelConfig>& model_conf,
                               const std::optional<quorvancore::ModelType>& problem_type);
    // The prediction step of a finished build over the worksheet's columns `ws_columns`.
    static std::shared_ptr<quorvancore::Step>
    model_prediction_step_(const quorvancore::ModelConfig& model_conf,
                           const QString& model_conf_path, const QString& problem_type_text,
                           const QStringList& ws_columns);
    // "Ice Cream  Revenue " -> "ice-cream-revenue".
    static QString default_deployment_model_name_(const QString& model_name);

    WorksheetPage& page_;
    Host& host_;
    bool building_model = false;
    // The configuration and log of the current or last model build of the page.
    std::shared_ptr<quorvancore::ModelConfig> active_model_build_task_model_config;
    QString active_model_build_task_build_log;
    std::optional<QDateTime> model_build_start_time;
    // The open build-status dialog, while the model command's modal run lasts.
    QPointer<ModelStatusDialog> model_build_status_dialogs;
    // A build was started and its first run has not reported yet.
    bool model_build_starting = false;
    bool model_build_notified = false;
    // The pause before each status check; -1: the application's.
    int model_check_delay_msec = -1;
    // The region's experiment services, as last listed; none before or when the listing raised.
    std::optional<QList<quorvancore::ExperimentService>> experiment_services;
};

} // namespace quorvan
