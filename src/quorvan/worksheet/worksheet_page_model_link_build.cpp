// SPDX-License-Identifier: GPL-3.0-or-later
// The end of each model build job of a worksheet: polling on while the build runs, stopping it
// on failure, and once it has completed the result dialog and the next steps the user ticked.
#include "worksheet/worksheet_page_model_link.h"

#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_runner.h"

#include "dialogs/dialogs2_model_status.h"
#include "feedback/notifier.h"
#include "foundation/error_text.h"
#include "foundation/job_manager.h"
#include "models/model_uploader.h"
#include "platform/log_manager.h"
#include "platform/shared.h"

#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QSpinBox>

namespace quorvan {

using quorvancore::CoreDef;
using quorvancore::ModelConfig;
using quorvancore::ModelType;
using quorvancore::Step;
using quorvancore::StepParam;
using quorvancore::StepType;

namespace {

// Stands in for the progress text for as long as the job has no summary log line to show.
const QString kStartingText = QStringLiteral("Starting to build AI model");

// The signature's input names in the model's order: the JSON object's "inputs" is itself the
// JSON text of a list of {"name": ...}. Throws ValueError for any other shape.
QStringList signature_input_names(const QString& signature_json) {
    // Two parses are needed because the list is a string inside the object: {"inputs":
    // "[{\"name\": \"age\"}, {\"name\": \"city\"}]"} gives age, city. An empty list passes the
    // checks and returns no names, which the caller treats as nothing to use.
    QJsonParseError error;
    const QJsonDocument signature = QJsonDocument::fromJson(signature_json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !signature.isObject())
        throw quorvancore::ValueError(QStringLiteral("The model signature is not a JSON object"));
    // A missing key yields an undefined value, so the one isString() test rejects both an absent
    // "inputs" and one stored as a real JSON array.
    const QJsonValue inputs_text = signature.object().value(QStringLiteral("inputs"));
    if (!inputs_text.isString())
        throw quorvancore::ValueError(QStringLiteral("The model signature has no inputs text"));
    const QJsonDocument inputs = QJsonDocument::fromJson(inputs_text.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !inputs.isArray())
        throw quorvancore::ValueError(QStringLiteral("The model inputs are not a JSON list"));
    QStringList names;
    for (const QJsonValue& input : inputs.array()) {
        // toObject() on a non-object gives an empty object, so this lookup is harmless before the
        // type is tested on the next line.
        const QJsonValue name = input.toObject().value(QStringLiteral("name"));
        if (!input.isObject() || name.isUndefined())
            throw quorvancore::ValueError(QStringLiteral("A model input has no name"));
        // Going through QVariant keeps a numeric name: 0 becomes "0", where QJsonValue::toString()
        // would return an empty string.
        names << name.toVariant().toString();
    }
    return names;
}

} // namespace

// Used where a build stops without a result: too many connection errors, another failure, or a
// node no longer active. A completed build does the same work step by step in the handler, because
// there the closing host call has to come later.
void WorksheetModelLink::leave_model_build_() {
    building_model = false;
    model_build_start_time.reset();
    host_.page_runner().end(WorksheetPageRunner::Work::MODEL_BUILD);
    if (host_.model_progress_bar())
        host_.model_progress_bar()->setVisible(false);
    host_._long_running_node_task_finished();
}

// Does nothing when no dialog is open or when it is saving logs; in the latter case the pointer
// stays set and the dialog stays up.
void WorksheetModelLink::close_model_build_status_dialog_() {
    if (model_build_status_dialogs && !model_build_status_dialogs->saving_logs) {
        // Cleared first: closing ends the model command's modal run, which may look at it.
        const QPointer<ModelStatusDialog> dialog = model_build_status_dialogs;
        model_build_status_dialogs = nullptr;
        dialog->reject();
    }
}

// Runs once for each build job. While the build goes on, it starts the next status check, whose
// end comes back here, so the polling is a chain of jobs rather than a timer. Failures are sorted
// out first, then progress is shown, and only a completed state reaches the result part.
void WorksheetModelLink::_on_create_and_check_model_thread_finished(
    CreateAndCheckModelThread& create_and_check_model_thread) {
    CreateAndCheckModelThread& job = create_and_check_model_thread;
    if (!page_.wsm)
        return;
    // Cleared before the outcome is looked at, since a failed first run has reported too; left
    // set, the page would still count the build as starting.
    model_build_starting = false;
    // Stored ahead of the success test, so that a failed run also leaves its configuration and log
    // behind.
    active_model_build_task_model_config = job.model_conf();
    active_model_build_task_build_log = job.build_log();

    if (!job.success()) {
        const quorvancore::OPResult& result = job.op_result();
        const QString outcome = outcome_details(result);
        const QString connection_text = QStringLiteral("Web socket connection error: ") + outcome;
        const bool webs_error = quorvancore::ApiManager::is_webs_error(result);
        // The comparison is strict: were the limit 3, a count of 3 would still be polled on and a
        // count of 4 would stop the build.
        if (webs_error && job.subsequent_webs_error_count() >
                              shared::AppDef::MAX_SUBSEQUENT_WEBS_ERRORS_ACCEPTED) {
            logger().error(connection_text);
            // The page stays busy while the box is up, here and below.
            WorksheetPage::notifier().popup_error(
                QStringLiteral("Too many web socket connection errors occurred. Please make sure "
                               "Worker is healthy, reset/reboot if necessary and try again."),
                {.details = outcome, .title = QStringLiteral("Connection error")});
            leave_model_build_();
            return;
        }
        // Any failure other than a web socket error ends the build at its first occurrence. A
        // tolerated web socket error is only logged and falls through to the progress and polling
        // code below.
        if (!webs_error) {
            WorksheetPage::notifier().notify_thread_result(&job);
            leave_model_build_();
            return;
        }
        logger().warning(connection_text);
    }

    const std::shared_ptr<ModelConfig> model_conf = job.model_conf();
    building_model = true;
    // A missing or zero percentage is shown as 3, so the bar does not sit at 0 once the build has
    // reported; 40 stays 40.
    int percent = model_conf->percent_complete.value_or(0);
    if (percent == 0)
        percent = 3;
    QString text = job.get_last_summary_log_msg();
    if (text.isEmpty())
        text = kStartingText;
    host_.update_progress_bar(percent, text);
    host_.model_progress_bar()->setVisible(true);

    if (!job.notified_user_on_start()) {
        job.mark_user_notified_on_start();
        WorksheetPage::notifier().show_status_bar(
            QStringLiteral("Building AI model: \tPlease click model button to view the details"));
    }

    // Polling on returns without leaving the build, so building_model and the runner's MODEL_BUILD
    // work stay set between checks. When the node is no longer active the build is left with a log
    // line only, and no box appears.
    if (model_conf->state != CoreDef::MODEL_STATE_COMPLETED) {
        if (job.node_is_active()) {
            _start_create_and_check_model_thread(model_conf, true, job.next_check_options());
            return;
        }
        logger().info(QStringLiteral("No need to continue to check the model status."));
        leave_model_build_();
        return;
    }

    page_.wsm->add_sys_log_success(QStringLiteral("Completed creating model"));
    building_model = false;
    qint64 total_seconds = 0;
    // Whole seconds, rounded down: 90,900 ms gives 90. The wall clock can be set back during a
    // build, so a negative span is raised to 0; without a start time the total also stays 0.
    if (model_build_start_time)
        total_seconds = std::max<qint64>(
            0, model_build_start_time->msecsTo(QDateTime::currentDateTime()) / 1000);
    // Reset only after the elapsed time has been taken from it. _long_running_node_task_finished()
    // is not called yet: it follows the error box, once in the branch without a score and once
    // before the result dialog.
    model_build_start_time.reset();
    host_.page_runner().end(WorksheetPageRunner::Work::MODEL_BUILD);
    host_.model_progress_bar()->setVisible(false);

    // The boxes and dialogs below are modal: the tab may be closed while one is open.
    const QPointer<WorksheetPage> self(&page_);
    // Errors alone do not end the handling. If the model still has a score, or its kind needs
    // none, the result dialog opens after this box.
    QString error_text;
    if (!model_conf->errors.isEmpty())
        error_text = QStringLiteral("Model build error:\n") + model_conf->errors;
    if (!error_text.isEmpty()) {
        WorksheetPage::notifier().popup_error(
            QStringLiteral("AI Model build failed.."),
            {.details = error_text, .title = QStringLiteral("Model error")});
        logger().error(QStringLiteral("AI Model build failed.\n") + error_text);
        if (!self)
            return;
    }

    // A kind the page does not know is neither anomaly nor clustering.
    std::optional<ModelType> problem_type;
    // On a throw problem_type stays empty, and an empty optional equals neither kind below, so a
    // model of unknown kind must have a score to get a result dialog.
    try {
        problem_type = ModelType::get_from_str(model_conf->problem_type);
    } catch (const quorvancore::ValueError&) {
        logger().warning(QStringLiteral("Unknown model problem type: ") + model_conf->problem_type);
    }
    const bool unscored_kind =
        problem_type == ModelType::ANOMALY || problem_type == ModelType::CLUSTERING;
    // Completed without a score where one is expected counts as failed. If the configuration
    // carried errors, the box above has already told the user, so the second box is kept for a
    // build that gave none.
    if (!unscored_kind && !model_conf->score) {
        // The build is over: the worker is watched again, though no result follows.
        host_._long_running_node_task_finished();
        if (error_text.isEmpty()) {
            logger().error(QStringLiteral("AI model build failed with no explanation.."));
            WorksheetPage::notifier().popup_error(
                QStringLiteral("AI Model build failed. Please try again later. \nIf the problem "
                               "persists, restart the app and Worker."),
                {.title = QStringLiteral("Model error")});
        }
        return;
    }

    // Closed before the result dialog opens, so that the two modal dialogs do not stack unless
    // logs are being saved.
    close_model_build_status_dialog_();
    host_._long_running_node_task_finished();

    ModelResultDialog dialog(host_.main_window_(), model_conf, total_seconds);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // self must be tested first: page_ is a plain reference and may not be touched once the page
    // is gone.
    if (!self || !page_.wsm || !accepted)
        return;
    run_model_next_steps_(dialog, model_conf, problem_type);
}

// Each ticked step stands alone, and several can run from one dialog. Registration is handed to
// the page's jobs, so the prediction does not wait for it.
void WorksheetModelLink::run_model_next_steps_(const ModelResultDialog& dialog,
                                               const std::shared_ptr<ModelConfig>& model_conf,
                                               const std::optional<ModelType>& problem_type) {
    const std::shared_ptr<quorvancore::CloudNode> node = host_.page_node();
    const QString model_conf_path =
        model_conf->model_dir + QLatin1Char('/') + CoreDef::MODEL_CONF_JSON_FILE_NAME;
    const QString name = model_conf->model_name;

    if (dialog.register_model()) {
        QObject* owner = host_.main_window_();
        host_.page_jobs().start(
            std::make_unique<RegisterModelThread>(owner ? owner : &page_, page_.wsm, model_conf,
                                                  QStringLiteral("Successfully registered model ") +
                                                      name + QStringLiteral(" to MLflow"),
                                                  QStringLiteral("Could not register model ") +
                                                      name + QStringLiteral(" to MLflow")),
            [this](RegisterModelThread& j) { _on_model_registered(j); });
    }

    if (dialog.predict_now()) {
        // A recognised kind is passed on under its ModelType name, an unrecognised one as the
        // configuration's own text.
        const QString problem_type_text =
            problem_type ? problem_type->name() : model_conf->problem_type;
        const quorvancore::DataFramePtr df = page_.wsm->ws()->df();
        std::shared_ptr<Step> step = model_prediction_step_(
            *model_conf, model_conf_path, problem_type_text, df ? df->columns() : QStringList());
        // The new column's name is read back from the step, so the extras refer to the very column
        // the prediction writes. The horizon must be above 0, or the call throws ValueError.
        if (problem_type == ModelType::TIME_SERIES)
            step = _predict_time_series_extra_steps(
                dialog.forecast_horizon(), name, step, dialog.visualize_now(),
                model_conf->time_feature, model_conf->target,
                step->step_params.value(StepParam::NEW_COLUMN_NAME).toString());
        page_.wsm->add_sys_log_success(step->get_friendly_name());
        host_._run_step(step, false, QString());
    }

    if (dialog.open_experiments())
        _view_experiment_result(*model_conf);
    if (dialog.open_in_jupyter())
        _open_model_dir_in_jupyter(true);
    if (dialog.deploy_model())
        ModelFilesUploadWithDialog(host_.main_window_(), node, model_conf_path,
                                   default_deployment_model_name_(name))
            .start();
}

std::shared_ptr<Step> WorksheetModelLink::model_prediction_step_(const ModelConfig& model_conf,
                                                                 const QString& model_conf_path,
                                                                 const QString& problem_type_text,
                                                                 const QStringList& ws_columns) {
    // Kinds are matched as parts of the upper-cased text, not through ModelType, so "time_series"
    // and "Time Series" both count as a forecast.
    const QString kind = model_conf.problem_type.toUpper();
    const bool is_time_series = kind.contains(QStringLiteral("TIME"));
    const bool is_anomaly = kind.contains(QStringLiteral("ANOMALY"));
    const bool is_cluster = kind.contains(QStringLiteral("CLUSTER"));

    QStringList col_list;
    if (is_time_series) {
        col_list = {model_conf.time_feature.value_or(QString())};
    } else {
        // The worksheet's columns are the fallback; a readable signature with at least one name
        // replaces them entirely and brings the model's own order.
        col_list = ws_columns;
        if (!model_conf.model_signature_json.isEmpty()) {
            // An unreadable signature, whatever is wrong with it, leaves the worksheet's
            // columns: the prediction still runs, and so do the steps after it.
            try {
                // Read into a local list first, so a throw halfway leaves col_list as it was.
                const QStringList names = signature_input_names(model_conf.model_signature_json);
                if (!names.isEmpty())
                    col_list = names;
            } catch (...) {
                logger().error(QStringLiteral("Could not read model signature"),
                               {.exc_info = true});
            }
        }
    }

    const QString target = model_conf.target.value_or(QString());
    // A target of "price" gives "predicted price", and no target gives "prediction". Anomaly and
    // cluster models override this even when a target is set.
    QString new_col =
        target.isEmpty() ? QStringLiteral("prediction") : QStringLiteral("predicted ") + target;
    if (is_anomaly)
        new_col = QStringLiteral("anomaly");
    else if (is_cluster)
        new_col = QStringLiteral("segment");

    // The step is only built here; the caller logs it and runs it.
    return std::make_shared<Step>(StepType::NODE_PREDICT,
                                  quorvancore::StepParams{
                                      {StepParam::MODEL_CONF_FILE, model_conf_path},
                                      {StepParam::NEW_COLUMN_NAME, new_col},
                                      {StepParam::COLUMN_LIST, col_list},
                                      {StepParam::MODEL_PROBLEM_TYPE, problem_type_text},
                                  });
}

QString WorksheetModelLink::default_deployment_model_name_(const QString& model_name) {
    // simplified() trims the ends and turns tabs and runs of spaces into single spaces, so no
    // doubled or trailing hyphens arise from them. Other characters are kept: "Sales_Q1 (v2)"
    // becomes "sales_q1-(v2)". A blank name gives an empty string.
    return model_name.toLower()
        .simplified()
        .split(QLatin1Char(' '), Qt::SkipEmptyParts)
        .join(QLatin1Char('-'));
}

} // namespace quorvan
