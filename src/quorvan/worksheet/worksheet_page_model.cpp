// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's models: the experiment services of its region, the links to a build's
// experiment, the worker's model registry and a build's folder in Jupyter, and the prediction
// step's time-series extras and forecast chart.
#include "worksheet/worksheet_page.h"

#include "feedback/notifier.h"
#include "foundation/event_hub.h"
#include "platform/log_manager.h"
#include "widgets/common_widgets_misc.h"

#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/sampling.h"
#include "sdk/data/steps.h"

#include <QRegularExpression>
#include <QUrl>

namespace quorvan {

using quorvancore::ModelConfig;
using quorvancore::Step;
using quorvancore::StepParam;

namespace {

// An empty text field stands for none.
std::optional<QString> given(const QString& text) {
    // With an empty experiment id this yields no value, and _get_mlflow_exp_view_url then returns
    // an empty address instead of one with a blank id in it.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// An id or folder name in an address: kept as it is when it holds only letters, digits, "_"
// and "-", percent-encoded otherwise, so it cannot change the address it is put in.
QString address_part(const QString& id) {
    // Compiled once and reused by later calls. An empty id matches too and comes back empty. For
    // example, "run_1" stays as it is, while "my model" becomes "my%20model" and "a/b" becomes
    // "a%2Fb".
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]*$"));
    return plain.match(id).hasMatch() ? id : QString::fromLatin1(QUrl::toPercentEncoding(id));
}

} // namespace

// Returns a copy of the first service whose key matches. No value covers two cases the caller
// can't tell apart: the list of services has not been set, or it holds no such key.
std::optional<quorvancore::ExperimentService>
WorksheetPage::_get_experiment_service(const QString& service_key) const {
    if (!experiment_services)
        return std::nullopt;
    for (const quorvancore::ExperimentService& s : *experiment_services)
        if (s.key == service_key)
            return s;
    return std::nullopt;
}

// Builds the part of the address that follows the MLflow host. Experiment "12" with parent run
// "ab" gives "#/experiments/12?searchFilter=...&runsExpanded[ab]=true". Without an experiment id
// the result is an empty string, so the caller adds no suffix.
QString WorksheetPage::_get_mlflow_exp_view_url(const std::optional<QString>& exp_id,
                                                const std::optional<QString>& parent_run_id) {
    if (!exp_id)
        return QString();
    // The column names are already percent-encoded (%60 is a backtick), so only the ids go through
    // address_part. Encoding the whole string again would turn each "%" into "%25" and spoil the
    // query.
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

// Opens the page from one of two places: a named experiment service when the configuration has a
// key for one, otherwise the MLflow on the page's own worker. A worker is needed in both cases,
// since it is also passed along in the options.
void WorksheetPage::_view_experiment_result(const ModelConfig& model_config) {
    const std::optional<QString> exp_id = given(model_config.log_exp_id);
    int delay_open_sec = 0;
    if (model_config.explain || model_config.feature_selection_percent) {
        delay_open_sec = 5;
        logger().debug(QStringLiteral("Delaying to open mlflow page ") + QString::number(5) +
                       QStringLiteral(" seconds"));
    }
    const QString ext_svc_name = QStringLiteral("mlflow");
    // The assertion stops a debug build at once; where assertions are compiled out, the exception
    // below keeps the null worker from being used.
    Q_ASSERT(node);
    if (!node)
        throw quorvancore::SystemError(QStringLiteral("No worker defined"));
    OpenExtSvcWebPageOptions options;
    // The cast gives null when the region is of another type, so k8s_region is filled only for a
    // worker that really sits in a K8sRegion.
    if (node->is_k8s())
        options.k8s_region = std::dynamic_pointer_cast<quorvancore::K8sRegion>(node->region());
    options.url_suffix =
        _get_mlflow_exp_view_url(exp_id, given(model_config.log_exp_full_parent_run_id));
    options.delay_open_sec = delay_open_sec;
    QString tab_name;
    const std::optional<QString>& key = model_config.log_experiment_service_key;
    // An empty key counts the same as no key, and both lead to the worker's own MLflow below.
    if (key && !key->isEmpty()) {
        const std::optional<quorvancore::ExperimentService> service = _get_experiment_service(*key);
        if (!service) {
            logger().error(QStringLiteral("Could not locate experiment service ") + *key);
            logger().error(
                QStringLiteral("Will not display experiment result in mlflow due to an error"));
            // The user asked for the page: say why none opens.
            notifier().show_status_bar(QStringLiteral("Could not locate experiment service ") +
                                       *key);
            return;
        }
        tab_name = service->name;
        options.service_url = service->url;
        options.tool_tip = service->name + QStringLiteral(" service on ") +
                           (node->region() ? node->region()->name() : QString());
    } else {
        tab_name = TabNameHelper::shorten_node_name(node->name()) + QStringLiteral(" exp");
        options.tool_tip = QStringLiteral("MLflow on Worker ") + node->name();
    }
    options.node = node;
    signals_().on_open_ext_svc_web_page(ext_svc_name, tab_name, options);
}

// Reached from a user command, so a missing worker is told in a popup instead of thrown as it is
// in _view_experiment_result.
void WorksheetPage::_open_mlflow_ui() {
    if (!node) {
        notifier().popup_error(QStringLiteral("A Worker is needed for this feature."));
        return;
    }
    signals_().on_open_ext_svc_web_page(
        QStringLiteral("mlflow"),
        TabNameHelper::shorten_node_name(node->name()) + QStringLiteral(" exp"),
        {.node = node,
         .url_suffix = QStringLiteral("#/models"),
         .tool_tip = QStringLiteral("MLflow UI on ") + node->name()});
}

// Opens either the build's notebook, under "/doc/tree/", or its log file, under "/lab/tree/" and
// one folder deeper. Without a build configuration it logs and returns; with one but no worker it
// throws.
void WorksheetPage::_open_model_dir_in_jupyter(bool show_notebook) {
    if (!active_model_build_task_model_config) {
        logger().error(QStringLiteral("self.active_model_build_task_model_config is none"));
        return;
    }
    if (!node)
        throw quorvancore::SystemError(QStringLiteral("No worker defined"));
    const ModelConfig& conf = *active_model_build_task_model_config;
    // The two names are encoded one by one and the slash is added afterwards, so it stays a folder
    // separator. Model "my model", version "v1" gives "my%20model/v1".
    const QString folder =
        address_part(conf.short_model_name) + QLatin1Char('/') + address_part(conf.version_name);
    using quorvancore::CoreDef;
    const QString file_path =
        show_notebook ? QString(folder + QLatin1Char('/') + CoreDef::MODEL_NOTEBOOK_NAME)
                      : QString(folder + QLatin1Char('/') + CoreDef::MODEL_EXPERIMENT_DIR +
                                QLatin1Char('/') + CoreDef::MODEL_LOG_FILE);
    const QString address = (show_notebook ? QStringLiteral("/doc/") : QStringLiteral("/lab/")) +
                            QStringLiteral("tree/") + CoreDef::MODELS_DIR + QLatin1Char('/') +
                            file_path;
    signals_().on_open_ext_svc_web_page(
        QStringLiteral("jupyter_lab"),
        TabNameHelper::shorten_node_name(node->name()) + QStringLiteral(" nb"),
        {.node = node,
         .url_suffix = address,
         .tool_tip = QStringLiteral("Jupyter notebook on Worker ") + node->name()});
}

void WorksheetPage::_on_model_registered(RegisterModelThread& register_model_thread) {
    notifier().notify_thread_result(&register_model_thread);
}

// True when the model's columns include all the selected ones. Order and extra model columns don't
// matter: selected [a, b] matches model [b, c, a], and an empty selection matches anything.
bool WorksheetPage::_model_column_matches_selected_columns(const QStringList& model_col_list,
                                                           const QStringList& selected_col_list) {
    for (const QString& c : selected_col_list)
        if (!model_col_list.contains(c))
            return false;
    return true;
}

// Changes the given step in place and returns the same pointer. The horizon is checked first, so a
// refused one leaves the step, the sample size and the page's future actions untouched.
std::shared_ptr<Step> WorksheetPage::_predict_time_series_extra_steps(
    int future_horizon, const QString& model_name, std::shared_ptr<Step> step, bool visualize,
    const std::optional<QString>& date_col, const std::optional<QString>& target_col,
    const std::optional<QString>& new_col) {
    if (future_horizon <= 0)
        throw quorvancore::ValueError(QStringLiteral("Future horizon is required for time series"));
    step->step_params[StepParam::MODEL_FORECAST_HORIZON] = future_horizon;
    const std::shared_ptr<quorvancore::SampleOptions> options = sample_options();
    // The forecast adds rows below the data, so the sample grows by the horizon to keep them in
    // view: 1000 rows with a horizon of 30 become 1030. An unset or zero size is left alone.
    if (options && options->sample_size_app && *options->sample_size_app != 0)
        options->sample_size_app = *options->sample_size_app + future_horizon;
    if (visualize)
        _visualize_after_predicting(model_name, date_col, target_col, new_col);
    return step;
}

// Queues the chart as a future action instead of drawing it, because the predicted column does not
// exist until the step has run.
void WorksheetPage::_visualize_after_predicting(const std::optional<QString>& graph_title,
                                                const std::optional<QString>& date_col,
                                                const std::optional<QString>& target_col,
                                                const std::optional<QString>& new_col) {
    QString title;
    // The search ignores case, so the word is not doubled: "Sales" becomes "Sales Forecast", while
    // "Q1 forecast" is kept. A missing or empty title falls back to the tab's name.
    if (graph_title && !graph_title->isEmpty())
        title = graph_title->toLower().contains(QStringLiteral("forecast"))
                    ? *graph_title
                    : *graph_title + QStringLiteral(" Forecast");
    else
        title = tab_name() + QStringLiteral(" forecast");
    QVariantMap params{{QStringLiteral("graph_title"), title}};
    const auto filled = [](const std::optional<QString>& t) { return t && !t->isEmpty(); };
    // Both layers share the date column as x. If one of the three names is missing the action
    // carries the title alone, without a layer structure.
    if (filled(date_col) && filled(target_col) && filled(new_col))
        params.insert(QStringLiteral("layer_struct"),
                      _generate_plot_struct(*date_col, *target_col, *date_col, *new_col));
    _add_future_action(FutureAction(FutureActionType::VISUALIZE_PLOT, params));
}

// Describes the chart as a list of layers, each a list of name and value pairs, such as
// [["type","plot"],["x","date"],["y","sales"]].
QVariantList WorksheetPage::_generate_plot_struct(const QString& x_1, const QString& y_1,
                                                  const std::optional<QString>& x_2,
                                                  const std::optional<QString>& y_2) {
    const auto layer = [](const QString& x, const QString& y) {
        // Wrapped in a QVariant so that a layer is one element of the outer list. Appending a bare
        // QVariantList with << would add its three pairs separately and lose the nesting.
        return QVariant(QVariantList{QVariantList{QStringLiteral("type"), QStringLiteral("plot")},
                                     QVariantList{QStringLiteral("x"), x},
                                     QVariantList{QStringLiteral("y"), y}});
    };
    QVariantList layers{layer(x_1, y_1)};
    // The second layer needs both of its columns; with only one of them the chart keeps the first
    // layer alone.
    if (x_2 && !x_2->isEmpty() && y_2 && !y_2->isEmpty())
        layers << layer(*x_2, *y_2);
    return layers;
}

} // namespace quorvan
