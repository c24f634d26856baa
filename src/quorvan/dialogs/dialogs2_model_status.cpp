// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs2_model_status.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "foundation/handler_guard.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/api_def.h"
#include "sdk/core/util.h"

#include "dialogs/ui_form_modelresultdialog.h"
#include "dialogs/ui_form_modelstatusdialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorvan {

using quorvancore::CoreDef;
using quorvancore::ModelType;
using shared::AppDef;

// ---------------------------------------------------------------------------------------------
// ModelStatusDialog

ModelStatusDialog::ModelStatusDialog(QWidget* parent, ModelBuildStatusHandler handler)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_model_status_dialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons().model_icon());
    // Stored and checked before refresh_ calls it, so an empty handler ends in a ValueError that
    // names the problem rather than in a failed call of an empty std::function.
    get_current_model_build_status_handler = std::move(handler);
    if (!get_current_model_build_status_handler)
        throw quorvancore::ValueError(QStringLiteral("The model status dialog needs a source"));
    current_summary.clear();
    current_details.clear();
    saving_logs = false;
    choose_save_file = [](QWidget* p, const QString& caption, const QString& path,
                          const QString& filter) {
        return QFileDialog::getSaveFileName(p, caption, path, filter);
    };
    // Runs before the timer starts, so a handler that throws here leaves no tick pending. Both
    // current texts are still empty, which makes this first reading set the full text instead of
    // appending.
    refresh_();

    abort_requested = false;
    connect(ui->abort_button, &QPushButton::clicked, this, [this] { _on_abort_button(); });
    open_log_folder_requested = false;
    connect(ui->open_log_folder_button, &QPushButton::clicked, this,
            [this] { _on_open_log_folder_button(); });
    connect(ui->save_logs_button, &QPushButton::clicked, this, [this] { _on_save_logs_button(); });
    // The same state that _on_tab_holder_changed gives for tab 0; that slot does not run until the
    // current tab changes, so the start state is set by hand.
    ui->open_log_folder_button->hide();
    ui->save_logs_button->hide();
    change_font_size(ui->summary_text_edit, {.increment_size = 1});
    connect(ui->tab_holder, &QTabWidget::currentChanged, this,
            [this](int) { _on_tab_holder_changed(); });

    // The timer repeats until stop_timer is called, which happens when the dialog ends or a
    // reading fails.
    _update_text_edits_timer.setSingleShot(false);
    connect(&_update_text_edits_timer, &QTimer::timeout, this,
            [this] { _on_update_text_edits_timer(); });
    _update_text_edits_timer.start(AppDef::MODEL_DETAILS_DIALOG_REFRESH_INTERVAL_MSEC);
}

ModelStatusDialog::~ModelStatusDialog() = default;

// The two log buttons belong to tab 1 alone. Any other index, including the -1 of an empty tab
// widget, is logged and leaves the buttons as they were.
void ModelStatusDialog::_on_tab_holder_changed() {
    const int index = ui->tab_holder->currentIndex();
    if (index == 0) {
        ui->open_log_folder_button->hide();
        ui->save_logs_button->hide();
    } else if (index == 1) {
        ui->open_log_folder_button->show();
        ui->save_logs_button->show();
    } else {
        logger().error(QStringLiteral("Unknown tab id"));
    }
}

// Just records the wish and ends the dialog; nothing is aborted here. The flag is set before
// accept(), because accept() runs done() and the finished signals at once and a listener may read
// the flag there.
void ModelStatusDialog::_on_abort_button() {
    abort_requested = true;
    accept();
}

// Ends with the same accepted result as Abort, so the two flags, not the result code, tell the
// caller which button was used.
void ModelStatusDialog::_on_open_log_folder_button() {
    open_log_folder_requested = true;
    accept();
}

// Asks for a path, writes the log, then tries to open it. The refresh timer is not stopped
// meanwhile, so the log can grow while the file dialog is open; save_log_to_ reads current_details
// after the choice and writes what is there by then.
void ModelStatusDialog::_on_save_logs_button() {
    saving_logs = true;
    // Back to false on every way out, a failed write included.
    const auto done_saving = qScopeGuard([this] { saving_logs = false; });
    const QString folder = app_status().last_used_folder;
    const QString name = QStringLiteral("model_build.log");
    // With no remembered folder the bare file name is proposed. A folder /data becomes
    // /data/model_build.log, and /data/ gives the same without a doubled slash.
    QString initial = name;
    if (!folder.isEmpty())
        initial = folder.endsWith(QLatin1Char('/')) ? QString(folder + name)
                                                    : QString(folder + QLatin1Char('/') + name);
    const QString path = choose_save_file(this, QStringLiteral("Save Log File"), initial,
                                          QStringLiteral("Log (*.log)"));
    // An empty path means the user cancelled: the remembered folder stays as it was and nothing is
    // written.
    if (path.isEmpty())
        return;
    // Remembered before the write, so the next save starts in this folder even if this write
    // fails.
    app_status().last_used_folder = QFileInfo(path).absolutePath();
    // A false result ends the save here, so neither the opening nor the success message follows a
    // log that was not written.
    if (!run_reported([&] { save_log_to_(path); }))
        return;
    try {
        quorvancore::OSHelper::open_file(path);
    } catch (...) {
        // The log is written; a desktop that cannot show it changes nothing.
    }
    alert_box.information(QStringLiteral("Model build log saved to : ") + path +
                          QStringLiteral("\n\nOpening file."));
}

void ModelStatusDialog::save_log_to_(const QString& path) {
    // Written whole or not at all: an earlier file of that name survives a failed write.
    QSaveFile file(path);
    // Text mode turns line feeds into the platform's line ends, which on Windows means a carriage
    // return before each.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw quorvancore::SystemError(QStringLiteral("Could not save the log to ") + path +
                                       QStringLiteral(": ") + file.errorString());
    // The size compared below is that of the UTF-8 bytes, which can exceed the number of
    // characters in the log.
    const QByteArray bytes = current_details.toUtf8();
    // The order matters: a short write skips commit(), and a QSaveFile that is never committed
    // discards its temporary file and leaves the target alone. The error text is read while the
    // file object still exists.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw quorvancore::SystemError(QStringLiteral("Could not save the log to ") + path +
                                       QStringLiteral(": ") + file.errorString());
}

void ModelStatusDialog::stop_timer() {
    _update_text_edits_timer.stop();
}

// QDialog's accept() and reject() both end in done(), so one stop here covers Abort, the log
// folder button and Escape.
void ModelStatusDialog::done(int result) {
    stop_timer();
    QVNDialog::done(result);
}

// Closing a visible dialog usually reaches done() as well; stopping a stopped timer does nothing,
// so the second stop is harmless.
void ModelStatusDialog::closeEvent(QCloseEvent* event) {
    stop_timer();
    QVNDialog::closeEvent(event);
}

// Calls the handler once and takes both texts from that one answer, then hands each to put with
// its own remembered text and edit. An exception from the handler leaves both edits untouched.
void ModelStatusDialog::refresh_() {
    const auto [summary, log] = get_current_model_build_status_handler();
    // Appending needs three things: some text is already shown, the new text starts with it, and
    // the edit holds exactly as many characters as were remembered. The document counts one extra
    // closing paragraph mark, hence the minus 1. If the edit folded a carriage return and line
    // feed into one break, the lengths differ and the full text is set instead.
    const auto put = [](const std::optional<QString>& text, QString& current,
                        QPlainTextEdit* edit) {
        if (!text || text->isEmpty() || *text == current)
            return;
        // A log that only grew gets its new end added: setting 20 MB again would stall the
        // window on every tick.
        if (!current.isEmpty() && text->startsWith(current) &&
            edit->document()->characterCount() - 1 == current.size()) {
            // With "abc" shown and "abcde" received, the document counts 4 characters, 4 - 1
            // equals the remembered 3, and mid(3) inserts just "de". The separate cursor leaves
            // the user's own cursor out of it.
            QTextCursor end(edit->document());
            end.movePosition(QTextCursor::End);
            end.insertText(text->mid(current.size()));
        } else {
            edit->setPlainText(*text);
        }
        // Remembered as received, not as the edit shows it, so the next tick compares like with
        // like.
        current = *text;
        // Reached only when the text changed, so a user who scrolled up keeps the place until new
        // text arrives.
        edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    };
    put(summary, current_summary, ui->summary_text_edit);
    put(log, current_details, ui->details_text_edit);
}

// Runs from the Qt event loop, where an exception must not escape a slot, so everything is caught
// here. The constructor's own reading calls refresh_ directly and lets its failure through.
void ModelStatusDialog::_on_update_text_edits_timer() {
    try {
        refresh_();
    } catch (...) {
        // A source that fails once would fail every tick: one report, then no more asking.
        stop_timer();
        qt_exception_hook().report(std::current_exception());
    }
}

// ---------------------------------------------------------------------------------------------
// ModelResultDialog

namespace {

// Python's round(x, 2): the double's exact value rounded half to even, as glibc prints it.
double round_2(double x) {
    // Goes through decimal text instead of multiplying and dividing by 100, which could round a
    // second time. 87.654 becomes "87.65" and then 87.65; 2.675 gives 2.67, because the stored
    // double lies just below it. Both calls use the same C locale, so they agree on the decimal
    // sign.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", x);
    return std::strtod(text, nullptr);
}

// Splits the time into hours, minutes and seconds and leaves out the parts that are zero. 3725
// seconds are 62 minutes and 5 seconds, so the text is " 1 hours 2 minutes 5 seconds". Each part
// brings its own leading space, which lets the caller append the result straight after a word.
// Zero seconds give an empty text.
QString duration_text(qint64 total_seconds) {
    const qint64 minutes_all = total_seconds / 60;
    const qint64 seconds = total_seconds % 60;
    const qint64 hours = minutes_all / 60;
    const qint64 minutes = minutes_all % 60;
    QString out;
    if (hours > 0)
        out += QLatin1Char(' ') + QString::number(hours) + QStringLiteral(" hours");
    if (minutes > 0)
        out += QLatin1Char(' ') + QString::number(minutes) + QStringLiteral(" minutes");
    if (seconds > 0)
        out += QLatin1Char(' ') + QString::number(seconds) + QStringLiteral(" seconds");
    return out;
}

const QString kClassificationHelp = QStringLiteral(
    "Classification Accuracy % in plain English: \n\nLet's say you make predictions today and "
    "save the results. \nAfter the real event happens, you compare the actual classes and the "
    "predicted ones. Your model estimates that 'accuracy %' times out of 100, your prediction "
    "will be correct.\n\nHigh Accuracy % = better classification model.");

const QString kRegressionHelp = QStringLiteral(
    "Regression MAE in plain English: \n\nLet's say you make several predictions today and save "
    "the results. \nAfter the real event happens, you compare the actual and the predicted "
    "values to get the errors (always as a positive value) in your prediction. Then you "
    "calculate the 'average' of these errors, which will give you the MAE.\n\nLow MAE = better "
    "regression model.");

} // namespace

ModelResultDialog::ModelResultDialog(QWidget* parent,
                                     std::shared_ptr<quorvancore::ModelConfig> model_config,
                                     qint64 total_seconds_)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_model_result_dialog>()) {
    ui->setupUi(this);
    model_conf = std::move(model_config);
    // Checked before the first use of model_conf below; the configuration is shared with the
    // caller, not copied.
    if (!model_conf)
        throw quorvancore::TypeError(QStringLiteral("The result dialog needs a configuration"));
    total_seconds = total_seconds_;
    connect(ui->help_button, &QPushButton::clicked, this, [this] { _on_help_button(); });
    // An unknown problem type is no error for this dialog. With model_type empty, none of the
    // comparisons below match, so the form's widgets stay as designed, the score sentence stays
    // empty and Help falls back to its general message.
    try {
        model_type = ModelType::get_from_str(model_conf->problem_type);
    } catch (const quorvancore::ValueError&) {
        model_type.reset();
    }

    ui->model_summary_label->setText(model_conf->model_name +
                                     QStringLiteral(" model build is completed in") +
                                     duration_text(total_seconds) + QLatin1Char('.'));

    // Set only for a classification or regression model that has a score. Accuracy arrives as a
    // fraction and is shown as a percentage: 0.87654 becomes 87.65. The MAE is in the unit of the
    // target column and is neither scaled nor rounded here.
    std::optional<QString> score_text;
    const bool scored_kind =
        model_type == ModelType::CLASSIFICATION || model_type == ModelType::REGRESSION;
    if (scored_kind && model_conf->score) {
        double score = *model_conf->score;
        if (model_type == ModelType::CLASSIFICATION)
            score = round_2(score * 100.0);
        score_text = quorvancore::NumberFormatUtil().format_float(score);
    }

    // Stays empty for the other kinds and for a missing score; setting the label to it below then
    // removes whatever text the form had.
    QString sentence;
    if (model_type == ModelType::CLASSIFICATION) {
        ui->forecast_horizon_widget->hide();
        ui->visualize_now_check->hide();
        ui->help_button->setText(QStringLiteral("What is Accuracy%?"));
        if (score_text && !score_text->isEmpty())
            sentence = QStringLiteral("<b>Accuracy</b> of the model is <b>") + *score_text +
                       QStringLiteral("%</b>.");
        help_text = kClassificationHelp;
    } else if (model_type == ModelType::REGRESSION) {
        ui->forecast_horizon_widget->hide();
        ui->visualize_now_check->hide();
        ui->help_button->setText(QStringLiteral("What is MAE?"));
        if (score_text && !score_text->isEmpty())
            sentence = QStringLiteral("Mean Absolute Error (<b>MAE</b>) of the model is <b>") +
                       *score_text + QStringLiteral("</b>.");
        help_text = kRegressionHelp;
    } else if (model_type == ModelType::TIME_SERIES) {
        // Forecasting and plotting are preselected for a time series. The horizon starts from the
        // same constant as the one in PredictDialog, so both places offer the same default.
        ui->predict_now_check->setChecked(true);
        ui->forecast_horizon_widget->show();
        ui->forecast_horizon_spinbox->setValue(
            CoreDef::MODEL_BUILD_TIME_SERIES_FORECAST_HORIZON_DEFAULT_VALUE);
        // A missing frequency, or a code for which no name is found, leaves the label with the
        // form's text.
        const QString frequency = model_conf->time_frequency.value_or(QString());
        if (!frequency.isEmpty())
            if (const auto name = shared::QVNGenericUtil::time_series_frequency_name(frequency))
                ui->frequency_label->setText(name->toLower());
        ui->visualize_now_check->show();
        ui->visualize_now_check->setChecked(true);
        ui->help_button->hide();
    } else if (model_type == ModelType::ANOMALY || model_type == ModelType::CLUSTERING) {
        // These kinds get no score sentence and no help text, so the help button is hidden instead
        // of opening an empty explanation.
        ui->predict_now_check->setChecked(true);
        ui->forecast_horizon_widget->hide();
        ui->visualize_now_check->hide();
        ui->help_button->hide();
    }
    ui->model_summary_label_2->setText(sentence);
    change_font_size(ui->header_label, {.increment_size = 1});
    // Comes last, because the widgets hidden and the texts set above decide the size the dialog
    // needs.
    adjustSize();
}

ModelResultDialog::~ModelResultDialog() = default;

// This and the getters below read the widgets live instead of keeping copies. They still work
// after the modal run has ended, but only while the dialog object exists.
bool ModelResultDialog::register_model() const {
    return ui->mlflow_register_model_check->isChecked();
}

bool ModelResultDialog::predict_now() const {
    return ui->predict_now_check->isChecked();
}

int ModelResultDialog::forecast_horizon() const {
    return ui->forecast_horizon_spinbox->value();
}

bool ModelResultDialog::visualize_now() const {
    return ui->visualize_now_check->isChecked();
}

bool ModelResultDialog::open_experiments() const {
    return ui->mlflow_check->isChecked();
}

bool ModelResultDialog::open_in_jupyter() const {
    return ui->jupyter_check->isChecked();
}

bool ModelResultDialog::deploy_model() const {
    return ui->deploy_model_check->isChecked();
}

// help_text is filled for classification and regression only. Where the button stays visible for a
// problem type that was not recognized, the fallback sentence is shown.
void ModelResultDialog::_on_help_button() {
    alert_box.information(help_text.isEmpty()
                              ? QStringLiteral("No explanation is available for this model.")
                              : help_text,
                          {.title = QStringLiteral("Help")});
}

} // namespace quorvan
