// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs2_search_models.h"

#include "dialogs/ui_form_searchmodelsdialog.h"

#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "platform/log_manager.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/ws/wsm.h"

#include <QDateTime>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidgetItem>

namespace quorvan {

using quorvancore::ModelSearchResult;

namespace {

// Searches registered MLflow models on a Worker and lets the user pick one together with the
// version to use. A search runs as a thread job that sends the request and keeps the outcome; the
// dialog then fills its tree from the job in _search_finished. The result list is kept as well,
// because a selected row is matched by model name against it to find which versions to offer. A
// flag allows one search at a time, and the OK button stays hidden until a listed model is
// selected. Opening the MLflow UI is a second way to accept the dialog.
const QString HELP_TEXT = QStringLiteral(
    "You can explore MLflow UI (User Interface) to find registered models OR experimental models "
    "that are not registered yet.\n\nOnce an ideal resource is found, please copy the URI "
    "(Uniform Resource Identifier) in one of the following formats: \n\nFor Registered "
    "models-\nmodels:/model_name/version\nSuch as  models:/My fav model/3\nOr  models:/My fav "
    "model/latest\n\nFor experiments-\nruns:/run_id/model\nSuch as  runs:/b848a61.../model\n\n"
    "Tip: If you do not see a 'Register Model' button in the experiment details, chances are "
    "high the resource will not predict.");

} // namespace

SearchModelsThread::SearchModelsThread(QObject* parent,
                                       std::shared_ptr<quorvancore::WorksheetManager> wsm_,
                                       const std::optional<QString>& filter_string_b64_,
                                       int max_results_, const QString& success_msg,
                                       const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm(std::move(wsm_)),
      filter_string_b64(filter_string_b64_), max_results(max_results_) {}

// The body of the job: it touches no widgets and leaves its outcome in the job's own fields, which
// the dialog reads once the job has finished.
void SearchModelsThread::_run() {
    quorvancore::SearchModelsRequest request;
    // A missing filter is sent as empty text, the same as a search with an empty name box.
    request.filter_string_b64 = filter_string_b64.value_or(QString());
    request.max_results = max_results;
    const quorvancore::ResponsePtr response =
        quorvancore::api_manager_glbl().get_response(wsm->webs_client(), request);
    // A response without an outcome is turned into an error, so the dialog reports a failure
    // instead of reading results that may not be there.
    set_op_result(response->op_result.value_or(quorvancore::OPResult(
        {.error = true, .msg = QStringLiteral("The Worker sent no outcome")})));
    if (!op_result().success())
        return;
    // A successful response of another type leaves the results unset; the dialog then shows its
    // "No model found" row.
    if (const auto* found = dynamic_cast<const quorvancore::SearchModelsResponse*>(response.get()))
        model_search_results_ = found->model_search_results;
}

SearchModelsDialog::SearchModelsDialog(QWidget* parent,
                                       std::shared_ptr<quorvancore::WorksheetManager> wsm_)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_search_models_dialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons().mlflow_icon());
    ui->results_tree->setStyleSheet(QStringLiteral("QTreeWidget::item { padding: 2px 0; }"));
    // Starts in the same state as before each search: empty tree, no version choice and a hidden
    // OK button.
    _reset_dialog();
    ui->results_tree->setRootIsDecorated(false);
    connect(ui->results_tree, &QTreeWidget::itemSelectionChanged, this,
            [this] { _on_result_tree_changed(); });
    connect(ui->open_mlflow_ui_button, &QPushButton::clicked, this,
            [this] { _on_open_mlflow_ui_button(); });
    wsm = std::move(wsm_);
    connect(ui->search_button, &QPushButton::clicked, this, [this] { _on_search(); });
    connect(ui->mlflow_help_button, &QToolButton::clicked, this,
            [this] { _on_open_mlflow_ui_help(); });
    // The tooltip is also the source of the text shown on a click, so the two cannot differ.
    ui->mlflow_help_button->setToolTip(HELP_TEXT);
}

SearchModelsDialog::~SearchModelsDialog() = default;

// Gives empty text until a model is selected, since resetting the dialog clears the combo.
QString SearchModelsDialog::version_to_use() const {
    return ui->v_to_use_combo->currentText();
}

// Hiding OK together with the selection keeps the dialog from being accepted through that button
// for a model that is no longer listed.
void SearchModelsDialog::_reset_dialog() {
    selected_model.reset();
    ui->results_tree->clear();
    ui->buttonBox->button(QDialogButtonBox::Ok)->hide();
    ui->v_to_use_label->hide();
    ui->v_to_use_combo->clear();
    ui->v_to_use_combo->hide();
}

// The row is an ordinary tree item and can be selected. Its text is not expected among the model
// names, so the selection handler stops before it shows the OK button.
void SearchModelsDialog::add_placeholder_row_(const QString& text) {
    ui->results_tree->addTopLevelItem(
        new QTreeWidgetItem(QStringList{text, QString(), QString(), QString()}));
    ui->results_tree->resizeColumnToContents(0);
}

void SearchModelsDialog::_on_search() {
    // A second search is refused while one runs; otherwise two jobs would fill the same tree and
    // the last to finish would win.
    if (search_models_thread_is_running) {
        alert_box.information(
            QStringLiteral("Still working on searching models. Please retry in a moment"));
        return;
    }
    _reset_dialog();
    add_placeholder_row_(QStringLiteral("Searching models.."));
    const QString text = ui->model_name_edit->text();
    // The name is sent as Base64 of its UTF-8 bytes, so the result is plain ASCII for any script:
    // "iris" becomes "aXJpcw==". Empty text stays empty.
    const QString filter =
        text.isEmpty() ? QString() : QString::fromLatin1(text.toUtf8().toBase64());
    auto job = std::make_unique<SearchModelsThread>(
        parent_widget() ? static_cast<QObject*>(parent_widget()) : static_cast<QObject*>(this), wsm,
        filter);
    // Set before the job starts, so that _search_finished, which clears it, cannot come first and
    // leave the flag stuck.
    search_models_thread_is_running = true;
    thread_manager.start(std::move(job), [this](SearchModelsThread& j) { _search_finished(j); });
}

void SearchModelsDialog::_search_finished(SearchModelsThread& job) {
    // Cleared before the outcome is looked at, so a failed search can be repeated at once.
    search_models_thread_is_running = false;
    // Removes the "Searching models.." row, and with it a selection made while the job ran.
    _reset_dialog();
    if (!job.success()) {
        notifier()._popup_op_result(job.op_result(),
                                    {.intro_msg = QStringLiteral("Could not search model..")});
        return;
    }
    // Stored before the rows are added, because selecting a row looks the model up in this list.
    model_search_result_list =
        job.model_search_results() ? job.model_search_results()->results : std::nullopt;
    // An absent list and an empty one are shown alike, as a single row saying that nothing was
    // found.
    if (!model_search_result_list || model_search_result_list->isEmpty()) {
        add_placeholder_row_(QStringLiteral("No model found..  "));
        return;
    }
    for (const ModelSearchResult& r : std::as_const(*model_search_result_list))
        ui->results_tree->addTopLevelItem(new QTreeWidgetItem(QStringList{
            // The trailing spaces only widen the column; _on_result_tree_changed trims them before
            // it compares names.
            r.model_name + QStringLiteral("  "), _get_version_str(r.latest_v, r.latest_v_timestamp),
            _get_version_str(r.latest_staging_v, r.latest_staging_timestamp),
            _get_version_str(r.latest_prod_v, r.latest_prod_timestamp)}));
    // The label serves two purposes: a prompt until a model is selected, then the caption of the
    // version combo.
    ui->v_to_use_label->setText(QStringLiteral("Please select a model, or"));
    ui->v_to_use_label->show();
    for (int c = 0; c < ui->results_tree->columnCount(); ++c)
        ui->results_tree->resizeColumnToContents(c);
}

QString SearchModelsDialog::_get_version_str(std::optional<qint64> version,
                                             std::optional<qint64> version_timestamp) {
    QString text;
    // Zero counts as no version, the same as an absent value, and leaves the cell empty.
    if (!version || *version == 0)
        return text;
    text = QStringLiteral(" %1  ").arg(*version);
    // Without a stamp the version still shows, just without a date.
    if (!version_timestamp || *version_timestamp == 0)
        return text;
    // Only the first ten digits count: a stamp in milliseconds gives its whole second.
    const QString digits = QString::number(*version_timestamp);
    bool ok = false;
    // A stamp of 1700000000123 gives 1700000000; one already in seconds has ten digits and passes
    // unchanged.
    const qint64 seconds = digits.left(10).toLongLong(&ok);
    if (!ok) {
        logger().error(QStringLiteral("Cannot convert to version string"));
        return text;
    }
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(seconds);
    const QDateTime earliest(QDate(2015, 1, 1), QTime(0, 0));
    // Dates before 2015 or in the future are taken as implausible and left out. The C locale keeps
    // month names in English: version 3 at 1700000000 reads " 3  (Nov 14 2023 22:13) " where local
    // time is UTC.
    if (moment <= QDateTime::currentDateTime() && moment >= earliest)
        text += QLocale::c().toString(moment, QStringLiteral("(MMM dd yyyy HH:mm) "));
    return text;
}

void SearchModelsDialog::_on_result_tree_changed() {
    const QList<QTreeWidgetItem*> picked = ui->results_tree->selectedItems();
    // A cleared selection also signals and is ignored here; the widgets then keep what the last
    // selected model gave them.
    if (picked.size() != 1)
        return;
    try {
        // Trimming undoes the spaces added for display; without it no name would match the list.
        selected_model = picked.first()->text(0).trimmed();
        ui->v_to_use_combo->clear();
        if (!model_search_result_list)
            throw quorvancore::ValueError(QStringLiteral("No search has listed models yet"));
        const ModelSearchResult* found = nullptr;
        for (const ModelSearchResult& r : std::as_const(*model_search_result_list))
            if (r.model_name == *selected_model) {
                // Points into the stored list, so it holds only while the list is unchanged, which
                // is the case within this call.
                found = &r;
                break;
            }
        // A placeholder row ends here, with the version combo cleared and the OK button left as it
        // was.
        if (!found)
            return;
        if (found->latest_prod_v)
            ui->v_to_use_combo->addItem(QStringLiteral("production"));
        if (found->latest_staging_v)
            ui->v_to_use_combo->addItem(QStringLiteral("staging"));
        // Added last but selected by default, so the newest version is proposed even where
        // production or staging versions exist.
        if (found->latest_v) {
            ui->v_to_use_combo->addItem(QStringLiteral("latest"));
            ui->v_to_use_combo->setCurrentText(QStringLiteral("latest"));
        }
        ui->v_to_use_label->setText(QStringLiteral("Version to use:"));
        ui->v_to_use_label->show();
        ui->v_to_use_combo->show();
        // The one place that reveals OK, reached only for a model found in the list.
        ui->buttonBox->button(QDialogButtonBox::Ok)->show();
    } catch (...) {
        // Errors are logged and stopped here, since exceptions must not leave a slot and pass
        // through Qt's event loop.
        logger().error(QStringLiteral("Could not select tree model"), {.exc_info = true});
    }
}

void SearchModelsDialog::_on_open_mlflow_ui_button() {
    // Set before accept(), so code that reacts to the dialog closing can tell this way out from a
    // chosen model.
    open_mlflow_ui = true;
    accept();
}

void SearchModelsDialog::_on_open_mlflow_ui_help() {
    alert_box.information(ui->mlflow_help_button->toolTip(),
                          {.title = QStringLiteral("MLflow UI")});
}

} // namespace quorvan
