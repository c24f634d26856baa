// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's models: the experiment services of its region, the links to a build's
// experiment, the worker's model registry and a build's folder in Jupyter, and the prediction
// step's time-series extras and forecast chart.
#include "worksheet/worksheet_page_model_link.h"

#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_runner.h"

#include "cloud/cloud_fleet_mgr.h"
#include "dialogs/dialogs2_build_model.h"
#include "dialogs/dialogs2_model_status.h"
#include "dialogs/dialogs2_predict.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "platform/log_manager.h"
#include "widgets/common_widgets_misc.h"

#include "platform/shared.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QUrl>

namespace quorvan {

using quorvancore::ModelConfig;
using quorvancore::Step;
using quorvancore::StepParam;

namespace {

// Looks the hub up on each call and keeps no pointer of its own. The application status must
// already hold a hub, as the pointer is dereferenced unchecked.
EventHub& event_hub() {
    return *WorksheetPage::app_status().signals_;
}

// An empty text field stands for none.
std::optional<QString> given(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// An id or folder name in an address: kept as it is when it holds only letters, digits, "_"
// and "-", percent-encoded otherwise, so it cannot change the address it is put in.
QString address_part(const QString& id) {
    // The pattern is built on first use and shared by later calls. "churn-v2" passes unchanged,
    // "churn v2" becomes "churn%20v2", and an empty name matches and stays empty.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]*$"));
    return plain.match(id).hasMatch() ? id : QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// How many steps of the list are the forecast `step`: of its type, for the same model, horizon
// and new column.
qsizetype count_forecast_steps(const QList<std::shared_ptr<Step>>& steps, const Step& step) {
    // Together these parameters tell one forecast from another, whether it came from a model file,
    // an MLflow address or a prediction API. A step carries just the ones of its own kind.
    static const StepParam keys[] = {
        StepParam::MODEL_FORECAST_HORIZON, StepParam::NEW_COLUMN_NAME,
        StepParam::MODEL_CONF_FILE,        StepParam::NODE_MODEL_MLFLOW_MODEL_URI,
        StepParam::PREDICT_API_URL,        StepParam::PREDICT_API_MODEL_ID};
    // Values are compared as text, and a missing parameter reads as empty text. Two worker
    // predictions therefore agree on the API parameters neither has, and a horizon stored as the
    // number 12 equals one stored as "12".
    return std::count_if(steps.cbegin(), steps.cend(), [&](const std::shared_ptr<Step>& s) {
        if (!s || s->step_type != step.step_type)
            return false;
        for (const StepParam key : keys)
            if (s->step_params.value(key).toString() != step.step_params.value(key).toString())
                return false;
        return true;
    });
}

} // namespace

// Keeps references to the page and its host and owns neither, so both must outlive this object.
WorksheetModelLink::WorksheetModelLink(WorksheetPage& page, Host& host)
    : page_(page), host_(host) {}

log_manager::Logger& WorksheetModelLink::logger() {
    return log_manager::get_logger(log_manager::Log::WORKSHEET);
}

// A linear search in which the first service with the key wins. An unset list and an unknown key
// both give no value; the result is a copy, so it stays valid if the list is replaced.
std::optional<quorvancore::ExperimentService>
WorksheetModelLink::_get_experiment_service(const QString& service_key) const {
    if (!experiment_services)
        return std::nullopt;
    for (const quorvancore::ExperimentService& s : *experiment_services)
        if (s.key == service_key)
            return s;
    return std::nullopt;
}

// Without an experiment id the result is empty and the page opens with no suffix. The parent run
// is optional and only makes MLflow show that run expanded.
QString WorksheetModelLink::_get_mlflow_exp_view_url(const std::optional<QString>& exp_id,
                                                     const std::optional<QString>& parent_run_id) {
    if (!exp_id)
        return QString();
    // The fixed text is already in its encoded form, so just the id is encoded here. Encoding the
    // finished address would also escape the "?", "&" and "=" that give it its structure.
    QString url = QStringLiteral("#/experiments/") + address_part(*exp_id) +
                  QStringLiteral("?searchFilter=&orderByKey=attributes.start_time&orderByAsc="
                                 "false&startTime=") +
                  QStringLiteral("LAST_7_DAYS") +
                  QStringLiteral("&selectedColumns=attributes.%60User%60,metrics.%60MAE%60,"
                                 "metrics.%60MAPE%60,metrics.%60MSE%60,metrics.%60R2%60,"
                                 "metrics.%60RMSE%60,metrics.%60RMSLE%60,metrics.%60TT%60");
    if (parent_run_id && !parent_run_id->isEmpty())
        url += QStringLiteral("&runsExpanded[") + address_part(*parent_run_id) +
               QStringLiteral("]=true");
    return url;
}

// The worker is fetched once, so the checks, the tab name and the options all speak of the same
// one even if the page's worker changes later.
void WorksheetModelLink::_view_experiment_result(const ModelConfig& model_config) {
    const std::shared_ptr<quorvancore::CloudNode> node = host_.page_node();
    const std::optional<QString> exp_id = given(model_config.log_exp_id);
    int delay_open_sec = 0;
    // Explaining the model or selecting features sets a five second delay, which is only passed on
    // in the options; this method itself does not wait.
    if (model_config.explain || model_config.feature_selection_percent) {
        delay_open_sec = 5;
        logger().debug(QStringLiteral("Delaying to open mlflow page ") + QString::number(5) +
                       QStringLiteral(" seconds"));
    }
    const QString ext_svc_name = QStringLiteral("mlflow");
    // A null worker ends a debug build here. Elsewhere the exception takes over, before the first
    // use of the pointer.
    Q_ASSERT(node);
    if (!node)
        throw quorvancore::SystemError(QStringLiteral("No worker defined"));
    OpenExtSvcWebPageOptions options;
    // For other kinds of worker k8s_region keeps its default. The dynamic cast yields null if the
    // region turns out not to be a K8sRegion.
    if (node->is_k8s())
        options.k8s_region = std::dynamic_pointer_cast<quorvancore::K8sRegion>(node->region());
    options.url_suffix =
        _get_mlflow_exp_view_url(exp_id, given(model_config.log_exp_full_parent_run_id));
    options.delay_open_sec = delay_open_sec;
    QString tab_name;
    const std::optional<QString>& key = model_config.log_experiment_service_key;
    // _on_model clears the key when the user picks the worker's internal service, so such a build
    // has no key and takes the else branch to the worker's own MLflow.
    if (key && !key->isEmpty()) {
        const std::optional<quorvancore::ExperimentService> service = _get_experiment_service(*key);
        if (!service) {
            logger().error(QStringLiteral("Could not locate experiment service ") + *key);
            logger().error(
                QStringLiteral("Will not display experiment result in mlflow due to an error"));
            return;
        }
        tab_name = service->name;
        options.service_url = service->url;
        // The region may be null even though the worker is not; the tool tip then ends with an
        // empty name.
        options.tool_tip = service->name + QStringLiteral(" service on ") +
                           (node->region() ? node->region()->name() : QString());
    } else {
        tab_name = TabNameHelper::shorten_node_name(node->name()) + QStringLiteral(" exp");
        options.tool_tip = QStringLiteral("MLflow on Worker ") + node->name();
    }
    options.node = node;
    event_hub().on_open_ext_svc_web_page(ext_svc_name, tab_name, options);
}

// Opens the model registry, not a single experiment, so it needs no build configuration, only a
// worker. on_predict's dialog leads here as well when the user asks for the registry.
void WorksheetModelLink::_open_mlflow_ui() {
    const std::shared_ptr<quorvancore::CloudNode> node = host_.page_node();
    if (!node) {
        WorksheetPage::notifier().popup_error(
            QStringLiteral("A Worker is needed for this feature."));
        return;
    }
    event_hub().on_open_ext_svc_web_page(
        QStringLiteral("mlflow"),
        TabNameHelper::shorten_node_name(node->name()) + QStringLiteral(" exp"),
        {.node = node,
         .url_suffix = QStringLiteral("#/models"),
         .tool_tip = QStringLiteral("MLflow UI on ") + node->name()});
}

// The configuration is checked before the worker: without a build there is nothing to show and the
// call just logs, whereas a build without a worker is an error and throws.
void WorksheetModelLink::_open_model_dir_in_jupyter(bool show_notebook) {
    const std::shared_ptr<quorvancore::CloudNode> node = host_.page_node();
    if (!active_model_build_task_model_config) {
        logger().error(QStringLiteral("self.active_model_build_task_model_config is none"));
        return;
    }
    if (!node)
        throw quorvancore::SystemError(QStringLiteral("No worker defined"));
    const ModelConfig& conf = *active_model_build_task_model_config;
    // A running build's configuration names only its folder: the worker adds the two names
    // when the build completes, and the log is wanted before that.
    QString model = conf.short_model_name;
    // Copies, because the fallback below may replace both names while the configuration itself
    // stays unchanged.
    QString version = conf.version_name;
    if (model.isEmpty() || version.isEmpty()) {
        // The last two folders of the path are the model and the version: "/a/models/churn/v3/"
        // gives "churn" and "v3". Skipping empty parts keeps a trailing slash from shifting them.
        // Both names are taken from the path even if just one was empty, so they belong together.
        const QStringList parts = conf.model_dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() >= 2) {
            model = parts.at(parts.size() - 2);
            version = parts.last();
        }
    }
    // Each name is encoded before the slash is put between them, so a slash inside a name can't
    // add a folder level.
    const QString folder = address_part(model) + QLatin1Char('/') + address_part(version);
    using quorvancore::CoreDef;
    const QString file_path =
        show_notebook ? QString(folder + QLatin1Char('/') + CoreDef::MODEL_NOTEBOOK_NAME)
                      : QString(folder + QLatin1Char('/') + CoreDef::MODEL_EXPERIMENT_DIR +
                                QLatin1Char('/') + CoreDef::MODEL_LOG_FILE);
    // A notebook opens as "/doc/tree/..." and a log as "/lab/tree/...". For "churn" and "v3" the
    // folder part is "churn/v3" below the models folder in both cases.
    const QString address = (show_notebook ? QStringLiteral("/doc/") : QStringLiteral("/lab/")) +
                            QStringLiteral("tree/") + CoreDef::MODELS_DIR + QLatin1Char('/') +
                            file_path;
    event_hub().on_open_ext_svc_web_page(
        QStringLiteral("jupyter_lab"),
        TabNameHelper::shorten_node_name(node->name()) + QStringLiteral(" nb"),
        {.node = node,
         .url_suffix = address,
         .tool_tip = QStringLiteral("Jupyter notebook on Worker ") + node->name()});
}

void WorksheetModelLink::_on_model_registered(RegisterModelThread& register_model_thread) {
    WorksheetPage::notifier().notify_thread_result(&register_model_thread);
}

// A one-way test: the selected columns must all be among the model's, but the model may have more.
// Names must match exactly, including case, so "Age" does not match "age". build_predict_step_
// calls it only with lists of equal length.
bool WorksheetModelLink::_model_column_matches_selected_columns(
    const QStringList& model_col_list, const QStringList& selected_col_list) {
    for (const QString& c : selected_col_list)
        if (!model_col_list.contains(c))
            return false;
    return true;
}

// Puts the horizon on the step, queues the chart, and arranges for the sample to grow once the
// step has run. It is called before the step is started, so the connections made here are in place
// before its signals can arrive. The returned pointer is the one passed in.
std::shared_ptr<Step> WorksheetModelLink::_predict_time_series_extra_steps(
    int future_horizon, const QString& model_name, std::shared_ptr<Step> step, bool visualize,
    const std::optional<QString>& date_col, const std::optional<QString>& target_col,
    const std::optional<QString>& new_col) {
    if (future_horizon <= 0)
        throw quorvancore::ValueError(QStringLiteral("Future horizon is required for time series"));
    // Must be set before the steps are counted below, as the horizon is one of the parameters
    // count_forecast_steps compares.
    step->step_params[StepParam::MODEL_FORECAST_HORIZON] = future_horizon;
    if (visualize)
        _visualize_after_predicting(model_name, date_col, target_col, new_col);
    const std::shared_ptr<quorvancore::SampleOptions> options = host_.sample_options();
    // Only a sample with a set, non-zero size has to make room for the forecast rows. If there is
    // no such size and no chart, nothing depends on the outcome and no signals need watching.
    const bool grows = options && options->sample_size_app && *options->sample_size_app != 0;
    if (!grows && !visualize)
        return step;
    // The worker takes a worker-only step at once and runs it in the background, so its
    // acceptance says nothing of the outcome: the sample takes the forecast rows, and the chart
    // is drawn, only once the page's step list shows the step as run.
    std::optional<FutureAction> chart;
    // A copy of the chart action queued a few lines above, kept so that it can be found again and
    // withdrawn if the step fails. It has to be read now, while it is still the last one in the
    // list.
    if (visualize && !host_.model_future_actions().isEmpty())
        chart = host_.model_future_actions().last();
    // The same forecast may already be in the list from an earlier run. With one there before, the
    // step counts as run only when two are found; merely finding one would prove nothing.
    const qsizetype before = count_forecast_steps(page_.wsm->ws()->step_list(), *step);
    // Shared, because settle is built before the connections exist and is then copied into each of
    // them. All the copies see the one list, so whichever runs first can cut them all.
    auto links = std::make_shared<QList<QMetaObject::Connection>>();
    // Decides the outcome when a signal arrives: the step ran, so the sample grows and the chart
    // stays queued; or it did not and nothing is pending, so the chart is withdrawn. If the worker
    // still has a job, it leaves the connections in place and waits for the next signal.
    const auto settle = [this, links, step, options, grows, chart, before, future_horizon] {
        // The worksheet may have gone while the step was under way, so both pointers are tested
        // again; without a worksheet the step counts as not run.
        const bool ran = page_.wsm && page_.wsm->ws() &&
                         count_forecast_steps(page_.wsm->ws()->step_list(), *step) > before;
        // A run that ended without it while the step still waits on the worker is not its run.
        if (!ran && host_.page_runner().worker_job())
            return;
        // Disconnecting before acting makes this happen once. Otherwise the next run's signals
        // would call it again and add the same horizon to the sample a second time.
        for (const QMetaObject::Connection& c : std::as_const(*links))
            QObject::disconnect(c);
        if (ran) {
            // The size is tested again because it may have been cleared or set to zero in the
            // meantime. The horizon is added to the current value: if the user went from 1000 to
            // 500 rows while a horizon of 30 was running, the result is 530.
            if (grows && options->sample_size_app && *options->sample_size_app != 0)
                options->sample_size_app = *options->sample_size_app + future_horizon;
            return;
        }
        // Without this the chart of a failed forecast would stay queued and could be drawn after
        // some later step. Actions are matched by type and parameters, so an identical chart
        // queued twice is removed in both places.
        if (chart)
            host_.model_future_actions().removeIf([&](const FutureAction& a) {
                return a.future_action_type == chart->future_action_type &&
                       a.extra_params == chart->extra_params;
            });
    };
    // A worker-only run settles once the page has the worker's steps; a refused one at its end.
    *links << QObject::connect(&page_, &WorksheetPage::node_only_steps_settled, &page_, settle)
           << QObject::connect(&page_, &WorksheetPage::node_steps_finished, &page_,
                               [settle](bool success) {
                                   // Success here means only that the worker accepted the steps,
                                   // so it is ignored and the answer is left to the other two
                                   // signals.
                                   if (!success)
                                       settle();
                               })
           << QObject::connect(&page_, &WorksheetPage::step_run_finished, &page_, settle);
    // Returned before the step has run; at this point the sample size is still unchanged.
    return step;
}

// Only records what to draw. The action can be queued ahead of the prediction because it names the
// new column without reading it.
void WorksheetModelLink::_visualize_after_predicting(const std::optional<QString>& graph_title,
                                                     const std::optional<QString>& date_col,
                                                     const std::optional<QString>& target_col,
                                                     const std::optional<QString>& new_col) {
    QString title;
    // The title usually is the model's name: "Sales" turns into "Sales Forecast" and "Sales
    // forecast" stays. An empty one, as when the dialog gives no model name, is replaced by the
    // tab's name plus " forecast".
    if (graph_title && !graph_title->isEmpty())
        title = graph_title->toLower().contains(QStringLiteral("forecast"))
                    ? *graph_title
                    : *graph_title + QStringLiteral(" Forecast");
    else
        title = page_.tab_name() + QStringLiteral(" forecast");
    QVariantMap params{{QStringLiteral("graph_title"), title}};
    const auto filled = [](const std::optional<QString>& t) { return t && !t->isEmpty(); };
    // build_predict_step_ passes a date column only when exactly one feature is selected, so with
    // several features the action has just a title.
    if (filled(date_col) && filled(target_col) && filled(new_col))
        params.insert(QStringLiteral("layer_struct"),
                      _generate_plot_struct(*date_col, *target_col, *date_col, *new_col));
    host_._add_future_action(FutureAction(FutureActionType::VISUALIZE_PLOT, params));
}

// The first layer is the known target over time, the second the prediction over the same dates.
// Each layer is a list of name and value pairs.
QVariantList WorksheetModelLink::_generate_plot_struct(const QString& x_1, const QString& y_1,
                                                       const std::optional<QString>& x_2,
                                                       const std::optional<QString>& y_2) {
    const auto layer = [](const QString& x, const QString& y) {
        // The QVariant keeps the layer together as a single element; a plain list given to <<
        // would be spliced into the outer list pair by pair.
        return QVariant(QVariantList{QVariantList{QStringLiteral("type"), QStringLiteral("plot")},
                                     QVariantList{QStringLiteral("x"), x},
                                     QVariantList{QStringLiteral("y"), y}});
    };
    QVariantList layers{layer(x_1, y_1)};
    // An incomplete second pair is dropped without an error, leaving a chart of one layer.
    if (x_2 && !x_2->isEmpty() && y_2 && !y_2->isEmpty())
        layers << layer(*x_2, *y_2);
    return layers;
}

// ---------------------------------------------------------------------------------------------
// The model command

qint64 WorksheetModelLink::low_ram_model_container_bytes() {
    // Read from the preferences on each call, so a change applies to the next build. The built-in
    // default is used only if no value is stored; a stored 0 is kept and no positive amount of
    // memory falls below it.
    return host_.page_prefs()
        .find<qint64>(QStringLiteral("cloud"), QStringLiteral("warn_for_low_ram_model_container"))
        .value_or(shared::AppDef::WARN_FOR_LOW_RAM_MODEL_CONTAINER);
}

// Handles the model command. If a build is running or starting it shows the status dialog, which
// can abort the build or open its log. Otherwise it asks the preliminary questions, shows the
// build dialog, fills a configuration from it and starts the build job. A refusal at one of these
// stages ends the command before any build state is changed.
void WorksheetModelLink::_on_model(std::optional<ModelOption> model_option,
                                   const std::optional<QStringList>& selected_column_list) {
    const std::shared_ptr<quorvancore::CloudNode> node = host_.page_node();
    // A build that was started and has not reported yet counts as running: a second one would
    // compete for the same worksheet on the worker.
    if (building_model || model_build_starting) {
        auto* dialog = new ModelStatusDialog(host_.main_window_(),
                                             [this] { return _get_current_model_build_status(); });
        // The dialog has to survive its own closing, since its result flags are read after exec
        // returns; deleteLater then disposes of it.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        model_build_status_dialogs = dialog;
        const int result = dialog->exec();
        const bool abort = dialog->abort_requested;
        const bool open_logs = dialog->open_log_folder_requested;
        dialog->deleteLater();
        if (result != QDialog::Accepted)
            return;
        // Checked again because exec keeps processing events: the build may have finished while
        // the dialog was open, and then there is nothing left to abort.
        if (abort && (building_model || model_build_starting)) {
            logger().debug(QStringLiteral("Aborting model build"));
            // The build is aborted by reconfiguring the worksheet on its worker, with the sample
            // options it has now.
            host_._reconfigure_worksheet(node, host_.sample_options(), {}, false, false);
        }
        // Independent of the abort, so a user who asked for both gets the log as well. A build
        // without final names yet is found through its folder.
        if (open_logs)
            _open_model_dir_in_jupyter(false);
        return;
    }
    if (!host_.cloud_fleet_mgr().verify_wn_is_active())
        return;
    if (!_model_start_questions())
        return;
    // Only a worker with a known template whose name lacks "automl", in whatever case, brings up
    // the question. A worker without a template goes on unasked. No is the default answer.
    if (const auto worker = page_.wsm->node()) {
        const auto& templ = worker->instance_config().instance_template;
        if (templ && !templ->name.toLower().contains(QLatin1String("automl"))) {
            const auto answer = host_.page_alert_box().question(
                QStringLiteral("AutoML is not enabled on ") + worker->name() +
                    QStringLiteral(", unless your admin has manually installed it.\n\nPlease "
                                   "start a new worker with AutoML features enabled.\n\nWould "
                                   "you still like to proceed? (Not recommended)"),
                {.title = QStringLiteral("AutoML"),
                 .buttons = QMessageBox::Yes | QMessageBox::No,
                 .default_button = QMessageBox::No});
            if (answer != QMessageBox::Yes)
                return;
        }
    }
    // Lives on the stack, so everything the build needs is copied from it into the configuration
    // before this method returns.
    BuildModelDialog dialog(host_.main_window_(), page_.wsm, page_.tab_name(),
                            {.initial_model_option = model_option,
                             .selected_column_list = selected_column_list,
                             .experiment_services = experiment_services});
    if (dialog.exec() != QDialog::Accepted) {
        // The user can leave the dialog to sample the data by time first. The action carrying the
        // chosen columns is queued before sampling starts, so the model command can be taken up
        // again afterwards. Date comes first, then target; a column not chosen is simply left out.
        if (dialog.time_sampling_requested) {
            QStringList columns;
            if (const auto date = dialog.get_selected_date_column())
                columns << *date;
            if (const auto target = dialog.get_selected_target_column())
                columns << *target;
            host_._add_future_action(
                FutureAction(FutureActionType::MODEL_TIME_SERIES,
                             QVariantMap{{QStringLiteral("selected_column_list"), columns}}));
            host_.on_time_sample(columns, false);
        }
        return;
    }
    // The dialog closes only with a date for a forecast; a missing target is told here.
    using quorvancore::ModelType;
    const ModelType model_type = dialog.get_model_type();
    QString model_name = dialog.model_name();
    const std::optional<int> feature_selection_percent = dialog.get_feature_selection_top_percent();
    std::optional<QString> target, time_feature, time_frequency;
    std::optional<int> num_clusters;
    // Sets the values that depend on the kind of model. Those that don't apply stay empty:
    // clustering has no target, for example, and only clustering has a number of clusters.
    switch (model_type) {
    case ModelType::CLASSIFICATION:
    case ModelType::REGRESSION:
    case ModelType::TIME_SERIES: {
        target = dialog.get_selected_target_column();
        if (!target) {
            WorksheetPage::notifier().popup_error(QStringLiteral("Please select target column."),
                                                  {.user_error = true});
            return;
        }
        // A default name is made from the target, so "price" becomes "price prediction". It also
        // serves as the experiment's name further down if that was left empty.
        if (model_name.isEmpty())
            model_name = *target + QStringLiteral(" prediction");
        if (model_type == ModelType::TIME_SERIES) {
            // The frequency is looked up for this very column, so it is known only if the
            // worksheet was time sampled on the same date column.
            time_feature = dialog.get_selected_date_column().value_or(QString());
            time_frequency = _get_time_frequency_from_steps(*time_feature);
        }
        break;
    }
    case ModelType::ANOMALY:
        if (model_name.isEmpty())
            model_name = QStringLiteral("Anomaly Detection");
        break;
    case ModelType::CLUSTERING:
        num_clusters = dialog.number_of_clusters();
        if (model_name.isEmpty())
            model_name = QStringLiteral("Clustering");
        break;
    default:
        throw quorvancore::NotImplementedError(QStringLiteral("Unknown model type"));
    }
    auto conf = std::make_shared<ModelConfig>();
    conf->model_name = model_name;
    const QString desc = dialog.model_description();
    if (!desc.isEmpty())
        conf->model_desc = desc;
    conf->target = target;
    conf->re_sample_size = dialog.training_samples();
    conf->problem_type = model_type.name();
    const QString limit = dialog.get_limit_to_models();
    if (!limit.isEmpty())
        conf->limit_to_models = limit;
    // This is the worker read when the command began, before the dialogs were shown.
    if (node) {
        conf->node_name = node->name();
        conf->node_instance_id = node->instance_id();
    }
    std::optional<QString> service_key = dialog.get_selected_experiment_service_key();
    const QString exp_name = dialog.log_experiment_name();
    conf->log_exp_name = exp_name.isEmpty() ? model_name : exp_name;
    // Saved before the internal service is reduced to no key, so the dialog's choice is remembered
    // exactly as it was made while the configuration carries none.
    host_.page_prefs().set_cloud__last_used_experiment_service_key(service_key);
    if (service_key && !service_key->isEmpty() &&
        *service_key == shared::AppDef::CLOUD_WORKER_INTERNAL_EXP_SVC)
        service_key.reset();
    const QString sensitive = dialog.sensitive_features();
    if (!sensitive.isEmpty())
        conf->sensitive_features = sensitive;
    conf->explain = dialog.explain();
    conf->user_name = quorvancore::OSHelper::get_current_user_name();
    conf->setup_params = dialog.get_setup_params();
    conf->tune_params = dialog.get_tune_params();
    conf->use_gpu = false;
    conf->feature_selection_percent = feature_selection_percent;
    conf->time_feature = time_feature;
    conf->time_frequency = time_frequency;
    conf->num_clusters = num_clusters;
    conf->log_experiment_service_key = service_key;

    // Set before the job starts because the status dialog reads the summary and the log from these
    // two fields. Clearing the log keeps the previous build's text from showing up under the new
    // one.
    active_model_build_task_model_config = conf;
    active_model_build_task_build_log = QString();
    host_._starting_long_running_node_task();
    host_.page_runner().begin(WorksheetPageRunner::Work::MODEL_BUILD);
    model_build_start_time = QDateTime::currentDateTime();
    host_.enable_model_action();
    // Closes the gap until the job first reports: while this is set, giving the command again
    // opens the status dialog instead of starting a second build.
    model_build_starting = true;
    model_build_notified = false;
    _start_create_and_check_model_thread(conf);
    page_.wsm->add_sys_log_success(QStringLiteral("Creating model"));
    // The step holds the same configuration object as the active build and the job, not a copy, so
    // what is later written to it is visible from the step too.
    page_.wsm->ws()->build_model_step = std::make_shared<Step>(
        quorvancore::StepType::NODE_MODEL_BUILD,
        quorvancore::StepParams{{StepParam::MODEL_CONF, QVariant::fromValue(conf)}});
}

// True means the build may go on. Without a worker it offers to upload the worksheet and still
// returns false, even if the user agrees, because the upload is only started here and the worker
// is not ready yet.
bool WorksheetModelLink::_model_start_questions() {
    const std::shared_ptr<quorvancore::CloudNode> node = host_.page_node();
    if (!node) {
        if (host_.ask_for_uploading_file_to_cloud_node())
            host_.start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        return false;
    }
    const qint64 threshold = low_ram_model_container_bytes();
    const std::optional<qint64> free = node->free_mem_bytes();
    // An unknown amount and a reported 0 both pass without a question; only a real figure below
    // the threshold brings up the warning.
    if (free && *free != 0 && *free < threshold) {
        // Integer division cuts off the fraction: a threshold of 3221225472 bytes shows as 3, and
        // one of 2.5 times 2^30 bytes shows as 2. Only the message uses this number; the
        // comparison above is made in bytes.
        const qint64 gb = threshold / (qint64(1) << 30);
        const auto answer = host_.page_alert_box().question(
            QStringLiteral("This Worker has less than ") + QString::number(gb) +
                QStringLiteral("GB available RAM\n\nDepending on your data structure, model "
                               "building might require more memory\n\nWould you like to "
                               "continue building the model?"),
            {.title = QStringLiteral("Low memory"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::No});
        if (answer != QMessageBox::Yes)
            return false;
    }
    return true;
}

// Serves both to start a build and, with status_check set, to follow one already under way. The
// job's end is handled in _on_create_and_check_model_thread_finished.
void WorksheetModelLink::_start_create_and_check_model_thread(
    std::shared_ptr<ModelConfig> model_config, bool status_check,
    const std::optional<CreateAndCheckModelThreadOptions>& check_options) {
    host_.page_runner().begin(WorksheetPageRunner::Work::MODEL_BUILD);
    // A status check must leave the start time alone, or the build's running time would begin anew
    // with each check.
    if (!status_check)
        model_build_start_time = QDateTime::currentDateTime();
    host_.enable_model_action();
    CreateAndCheckModelThreadOptions options =
        check_options.value_or(CreateAndCheckModelThreadOptions());
    // These two are set after the caller's options are copied, so the status_check argument and
    // the page's own delay win over whatever the caller put there.
    options.status_check = status_check;
    options.check_delay_msec = model_check_delay_msec;
    auto job = std::make_unique<CreateAndCheckModelThread>(
        host_.main_window_(), page_.wsm, std::move(model_config), options,
        QStringLiteral("Started building model"), QStringLiteral("Could not build model"));
    // Ownership of the job passes to the page's jobs, and the callback gets it by reference when
    // it has finished.
    host_.page_jobs().start(std::move(job), [this](CreateAndCheckModelThread& j) {
        _on_create_and_check_model_thread_finished(j);
    });
}

// Called by the status dialog to obtain its text. The first part, the summary, is missing until a
// build configuration exists; the second is the log kept for the active build.
std::pair<std::optional<QString>, std::optional<QString>>
WorksheetModelLink::_get_current_model_build_status() {
    return {active_model_build_task_model_config
                ? std::optional<QString>(active_model_build_task_model_config->summary)
                : std::nullopt,
            active_model_build_task_build_log};
}

// Searches the worksheet's steps in order for a time sampling on this date column and takes the
// first that states a frequency. No value means that no such step exists or that its frequency is
// null.
std::optional<QString>
WorksheetModelLink::_get_time_frequency_from_steps(const QString& time_col_name) const {
    for (const std::shared_ptr<Step>& step : page_.wsm->ws()->step_list()) {
        if (!step || step->step_type != quorvancore::StepType::TIME_SAMPLE)
            continue;
        const QVariant date = step->step_params.value(StepParam::TIME_SAMPLE_DATE_COL);
        const QVariant freq = step->step_params.value(StepParam::TIME_SAMPLE_FREQUENCY);
        // An invalid value means the step lacks the parameter, so the search goes on with the next
        // step. A valid but null one is an answer in itself, and it ends the search below.
        if (!date.isValid() || date.toString() != time_col_name || !freq.isValid())
            continue;
        if (freq.isNull())
            return std::nullopt;
        // A frequency of another type is refused instead of converted, so a number can't slip into
        // the configuration as text.
        if (freq.typeId() != QMetaType::QString)
            throw quorvancore::TypeError(QStringLiteral("The time sampling frequency is not text"));
        return freq.toString();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Predicting

void WorksheetModelLink::on_predict() {
    const std::shared_ptr<quorvancore::CloudNode> node = host_.page_node();
    // The worksheet is checked before anything else because the code below uses it without testing
    // for null.
    if (!host_._ws_ready_check())
        return;
    if (!host_.cloud_fleet_mgr().verify_wn_is_active())
        return;
    // No saved region login and no worker: a prediction has nowhere to run.
    if (!host_.cloud_fleet_mgr().k8s_active() && !node) {
        if (host_.ask_for_uploading_file_to_cloud_node())
            host_.start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        return;
    }
    // A worksheet may have no frame yet; the dialog then gets an empty list of columns.
    const auto df = page_.wsm->ws()->df();
    const QStringList columns = df ? df->columns() : QStringList();
    // The callback runs while exec is still active, so the reference to the dialog it receives is
    // valid for the whole call.
    PredictDialog dialog(host_.main_window_(), page_.wsm, page_.tab_id, columns,
                         [this](PredictDialog& d) { _on_predict_dialog_ok(d); });
    dialog.exec();
}

// The dialog may close just to open the model registry, in which case no step is built. A null
// step means build_predict_step_ has already logged the reason, so nothing runs.
void WorksheetModelLink::_on_predict_dialog_ok(PredictDialog& dialog) {
    if (dialog.open_mlflow_ui) {
        _open_mlflow_ui();
        return;
    }
    if (std::shared_ptr<Step> step = build_predict_step_(dialog))
        host_._run_step(step, false, QString());
}

// Turns the dialog's entries into one step for the chosen place: an MLflow model, a model on the
// worker or a prediction API. It returns null when an API model was not fully selected and throws
// on an unknown place or a missing horizon. The history entry is written only once these checks
// have passed.
std::shared_ptr<Step> WorksheetModelLink::build_predict_step_(PredictDialog& dialog) {
    const bool mlflow = dialog.is_mlflow_location();
    const bool worker = dialog.is_cloud_worker_location();
    const bool api = dialog.is_api_location();
    const QStringList selected = dialog.get_selected_features();
    const std::optional<QString> problem_type = dialog.problem_type();
    const int horizon = dialog.future_horizon();
    const bool visualize = dialog.visualize();
    // Any problem type containing "time" in whatever case counts as a time series, so
    // "time_series" and "TIME SERIES" both do. A missing type does not.
    const bool time_series = problem_type && !problem_type->isEmpty() &&
                             problem_type->toUpper().contains(QStringLiteral("TIME"));
    std::optional<QString> new_column = dialog.new_column_name();
    const QString model_name = dialog.model_name().value_or(QString());
    std::shared_ptr<Step> step;
    using quorvancore::StepType;
    if (mlflow) {
        // Setting the name here and not only in the step means a forecast chart gets it too; with
        // an empty one the chart would lose its layers.
        if (!new_column || new_column->isEmpty())
            new_column = QStringLiteral("prediction");
        QString uri = dialog.model_path_text();
        // Users may paste the address with quotes around it. They are removed before trimming, so
        // spaces inside them go as well: "' runs:/abc/model '" becomes "runs:/abc/model".
        uri.remove(QLatin1Char('\'')).remove(QLatin1Char('"'));
        uri = uri.trimmed();
        step = std::make_shared<Step>(
            StepType::NODE_PREDICT,
            quorvancore::StepParams{{StepParam::NODE_MODEL_MLFLOW_MODEL_URI, uri},
                                    {StepParam::NEW_COLUMN_NAME, *new_column},
                                    {StepParam::COLUMN_LIST, selected},
                                    {StepParam::MODEL_PROBLEM_TYPE,
                                     problem_type ? QVariant(*problem_type) : QVariant()}});
    } else if (worker) {
        // The path is passed on as entered. A missing column name or problem type becomes an
        // invalid QVariant, so the key is present but holds no value.
        step = std::make_shared<Step>(
            StepType::NODE_PREDICT,
            quorvancore::StepParams{
                {StepParam::MODEL_CONF_FILE, dialog.model_path_text()},
                {StepParam::NEW_COLUMN_NAME, new_column ? QVariant(*new_column) : QVariant()},
                {StepParam::COLUMN_LIST, selected},
                {StepParam::MODEL_PROBLEM_TYPE,
                 problem_type ? QVariant(*problem_type) : QVariant()}});
    } else if (api) {
        // An API prediction needs both a selection and the details of the chosen model. Missing
        // either, it gives up before a step exists or the worksheet's log is touched.
        const std::shared_ptr<ModelSelectionState>& state = dialog.model_selection_state;
        if (!state) {
            logger().error(
                QStringLiteral("dialogs.model_selection_state is None, quitting to predict"));
            return nullptr;
        }
        if (!state->model_meta) {
            logger().error(QStringLiteral(
                "dialogs.model_selection_state.model_meta is None, quitting to predict"));
            return nullptr;
        }
        // These four are set for each API step. The parameters added below are present only if
        // they have a value, so an absent key means the user chose nothing.
        quorvancore::StepParams params{
            {StepParam::PREDICT_API_URL, state->model_url()},
            {StepParam::PREDICT_API_MODEL_ID, state->model_meta->model_id},
            {StepParam::PREDICT_API_TOKEN, state->token()},
            {StepParam::PREDICT_API_BATCH_SIZE, dialog.entered_batch_size()}};
        if (!selected.isEmpty())
            params[StepParam::COLUMN_LIST] = selected;
        if (new_column && !new_column->isEmpty())
            params[StepParam::NEW_COLUMN_NAME] = *new_column;
        // The comparison is strict: a worksheet with exactly the limit's number of rows is still
        // sent without compression.
        if (page_.wsm->ws()->row_count() >
            quorvancore::CoreDef::DO_NOT_COMPRESS_IF_ROW_COUNT_LESS_THAN)
            params[StepParam::COMPRESSION_ALGO] = QStringLiteral("lz4");
        if (const std::optional<QString> truth = dialog.selected_ground_truth_col())
            params[StepParam::PREDICT_API_GROUND_TRUTH_COL] = *truth;
        step = std::make_shared<Step>(StepType::PREDICT_API, params);
    } else {
        throw quorvancore::NotImplementedError(QStringLiteral("Unknown prediction method"));
    }
    // With equal counts the names are compared, and the model's own list is sent only if they
    // differ: for model [age, income] and selection [age, pay] it is, for [income, age] it is not.
    // Unequal counts are merely logged and the prediction goes ahead.
    if (dialog.features_list.size() == selected.size()) {
        if (_model_column_matches_selected_columns(dialog.features_list, selected)) {
            logger().debug(QStringLiteral("Not sending model column list to predictor. "));
        } else {
            logger().debug(QStringLiteral("Sending model column list to predictor since selector "
                                          "feature names do not match requested col names."));
            step->step_params[StepParam::MODEL_COLUMN_LIST] = dialog.features_list;
        }
    } else {
        logger().warning(
            QStringLiteral("Model feature count does not match selected features. Prediction "
                           "might fail"));
    }
    // A horizon the step would refuse records nothing: the check comes before the entry.
    if (time_series && horizon <= 0)
        throw quorvancore::ValueError(QStringLiteral("Future horizon is required for time series"));
    page_.wsm->add_sys_log_success(step->get_friendly_name());
    if (time_series) {
        // A single selected feature is taken to be the date. With several there is no telling
        // which one it is, so the chart goes without its layers.
        const std::optional<QString> date_col =
            selected.size() == 1 ? std::optional<QString>(selected.first()) : std::nullopt;
        // Comes last because it compares the finished step with those in the worksheet; a
        // parameter that identifies the step must not change after this call.
        step = _predict_time_series_extra_steps(horizon, model_name, step, visualize, date_col,
                                                dialog.target_column(), new_column);
    }
    return step;
}

} // namespace quorvan
