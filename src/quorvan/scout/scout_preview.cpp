// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_preview.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "scout/scout_conn_base.h"
#include "scout/ui_form_scout_preview_widget.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/conn_conf_schema.h"
#include "widgets/common_widgets_highlighters.h"
#include "worksheet/grid_model.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>

namespace quorvan::scout {

using quorvancore::ConnConf;
using quorvancore::ConnConfPtr;
using quorvancore::DataFramePtr;
using quorvancore::OPResult;

namespace {

// The worker's whole message: what failed, the messages and the details.
QString result_text(const OPResult& r) {
    // Joins the parts with line breaks and leaves out an empty message or empty details, so no
    // blank line stands for them. The message Failed with the entries a and b and no details gives
    // three lines: Failed, a, b.
    QStringList parts;
    if (!r.msg.isEmpty())
        parts << r.msg;
    parts << r.msgs;
    if (!r.details.isEmpty())
        parts << r.details;
    return parts.join(QLatin1Char('\n'));
}

} // namespace

// --- PreviewThread ---------------------------------------------------------------------------

PreviewThread::PreviewThread(QObject* parent, std::shared_ptr<ScoutWebsClientMgr> webs_client_mgr,
                             const ConnConfPtr& conn_conf, std::optional<QString> key,
                             bool popup_error, const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), webs_client_mgr_(std::move(webs_client_mgr)),
      key_(std::move(key)), popup_error_(popup_error) {
    // Thrown while the job is being built, so it reaches the caller of start_preview directly and
    // no job is started.
    if (!conn_conf)
        throw quorvancore::ValueError(QStringLiteral("A preview needs a connection configuration"));
    // Values the caller has set are kept. The defaults are written into the caller's own
    // configuration, and the copy taken below includes them.
    if (!conn_conf->sample_size)
        conn_conf->sample_size = DEFAULT_PREVIEW_SIZE;
    if (!conn_conf->sampling_method)
        conn_conf->sampling_method = DEFAULT_PREVIEW_METHOD;
    // The panel rewrites its settings at the next selection while this job may still be
    // sending them: the job sends a copy taken now.
    conn_conf_ = conn_conf->clone();
}

// Lets go of the client manager, the settings and the answer. The finished handler dereferences
// conn_conf() at once, so this must not run before that handler is done.
void PreviewThread::purge_payload() {
    webs_client_mgr_.reset();
    conn_conf_.reset();
    preview_response_.reset();
}

// Sends the request and stores the answer and its outcome for the handler. Foreseeable obstacles,
// such as no chosen worker or a client that is not ready, become error results, which the handler
// then shows in place of the data.
void PreviewThread::_run() {
    if (!webs_client_mgr_) {
        set_op_result(OPResult::error(QStringLiteral("No Worker is selected")));
        return;
    }
    quorvancore::ResponsePtr response;
    {
        // The block ends the life of the client as soon as the answer is here, before the answer
        // is examined.
        OneShotClient client(webs_client_mgr_);
        if (!client.ready()) {
            set_op_result(client.op_result);
            return;
        }
        quorvancore::PreviewRequest request;
        request.conn_conf = conn_conf_;
        response = quorvancore::api_manager_glbl().get_response(client.client(), request);
    }
    if (!response)
        throw quorvancore::SystemError(QStringLiteral("The Worker gave no answer to the preview"));
    // An answer of another type leaves this pointer null while its outcome is still taken over
    // below. The handler therefore tests the pointer even after a success.
    preview_response_ = std::dynamic_pointer_cast<quorvancore::PreviewResponse>(response);
    // An answer without an outcome counts as an error, so a job is successful only if the worker
    // said so.
    set_op_result(response->op_result.value_or(
        OPResult::error(QStringLiteral("The Worker gave no outcome for the preview"))));
}

// --- ScoutPreviewWidget ----------------------------------------------------------------------

ScoutPreviewWidget::ScoutPreviewWidget(QWidget* parent)
    : QWidget(parent), logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
      ui(std::make_unique<Ui::Form_scout_preview_widget>()) {
    // Creates the child widgets that _initialize below works on, so it has to come first.
    ui->setupUi(this);
    _register_events();
    _initialize();
}

// Defaulted here and not in the class, because deleting through std::unique_ptr needs the complete
// type of the form, which this file includes.
ScoutPreviewWidget::~ScoutPreviewWidget() = default;

// Brings the widget back to its empty, hidden state, both at construction and for each refresh.
void ScoutPreviewWidget::_initialize() {
    setVisible(false);
    ui->loading_label->setText(QStringLiteral("Loading..."));
    ui->table_view->setVisible(false);
    ui->text_edit->setPlainText(QString());
    ui->text_edit->setVisible(false);
    ui->selected_columns_label->setVisible(false);
    ui->read_all_columns_check->setVisible(false);
    // The view gives up the model before the model is deleted, so it never points to a destroyed
    // one. The frame behind the model is released last.
    ui->table_view->setModel(nullptr);
    delete grid_model;
    df.reset();
}

void ScoutPreviewWidget::refresh() {
    _initialize();
}

void ScoutPreviewWidget::hide() {
    setVisible(false);
}

// Blocks the two content views but leaves them showing what they show. _display_table and
// _display_text each enable their own view again.
void ScoutPreviewWidget::disable() {
    ui->table_view->setEnabled(false);
    ui->text_edit->setEnabled(false);
}

// Covers the content with the loading label without discarding it: the model and the text remain
// until new data replaces them or refresh clears them.
void ScoutPreviewWidget::display_as_loading() {
    setVisible(true);
    ui->table_view->setVisible(false);
    ui->text_edit->setVisible(false);
    ui->loading_label->setText(QStringLiteral("Loading..."));
    ui->loading_label->setVisible(true);
}

// Table and text exclude each other. This method and _display_text each set the state of both
// views and remove the loading label, so it does not matter what was shown before.
void ScoutPreviewWidget::_display_table() {
    ui->table_view->setEnabled(true);
    ui->table_view->setVisible(true);
    ui->text_edit->setEnabled(false);
    ui->text_edit->setVisible(false);
    ui->loading_label->setVisible(false);
}

void ScoutPreviewWidget::_display_text() {
    ui->table_view->setEnabled(false);
    ui->table_view->setVisible(false);
    ui->text_edit->setVisible(true);
    ui->text_edit->setEnabled(true);
    ui->loading_label->setVisible(false);
}

// Shows either a table or a text. A frame takes precedence, and a text delivered with it is not
// shown. With neither, the table is emptied and both views are disabled.
void ScoutPreviewWidget::display_data(const std::optional<QString>& preview_text,
                                      DataFramePtr preview_df,
                                      const std::optional<QString>& file_path) {
    if (!preview_text && !preview_df) {
        ui->table_view->setModel(nullptr);
        delete grid_model;
        df.reset();
        disable();
        return;
    }
    if (preview_df) {
        // The model is built first: a frame it refuses leaves the shown table as it was.
        auto* model = new QVNTM({}, preview_df, false);
        model->setParent(this);
        // The view gets the new model first and the old one is deleted afterwards, so the view has
        // a living model throughout.
        ui->table_view->setModel(model);
        delete grid_model;
        grid_model = model;
        df = std::move(preview_df);
        _display_table();
        return;
    }
    ui->table_view->setModel(nullptr);
    delete grid_model;
    df.reset();
    // The highlighter is attached to the document before the text is set, so the new text is
    // coloured as it arrives.
    if (file_path)
        _assign_highlighter(*file_path);
    // Dereferencing is allowed at this point: the case with neither text nor frame returned at the
    // top, and the case with a frame returned above.
    ui->text_edit->setPlainText(*preview_text);
    _display_text();
}

void ScoutPreviewWidget::_assign_highlighter(const QString& file_path) {
    try {
        const QString name = file_path.section(QLatin1Char('/'), -1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // The suffix needs something on both sides of the last dot. In data/etl.v2.sql the name is
        // etl.v2.sql, its last dot is at 6 of 10 characters, and the suffix is .sql. A file named
        // .sql has its dot at 0 and gets no suffix, and neither does one ending in a dot.
        const QString suffix = dot > 0 && dot < name.size() - 1 ? name.mid(dot) : QString();
        QTextDocument* document = ui->text_edit->document();
        // JSON files and notebooks are coloured by the Python rules too. The comparison is
        // case-sensitive, so .PY gets no colours.
        const bool python = suffix == QLatin1String(".py") || suffix == QLatin1String(".json") ||
                            suffix == QLatin1String(".ipynb");
        const bool sql = suffix == QLatin1String(".sql");
        // One colouring at a time: the earlier one goes first, taking its formats with it.
        delete highlighter;
        // Stays null for any other suffix. The member is then null as well, and the text is shown
        // plain.
        QSyntaxHighlighter* next = nullptr;
        if (python)
            next = new QVNPythonHighlighter(document);
        else if (sql)
            next = new QVNSQLHighlighter(document);
        highlighter = next;
    } catch (...) {
        // Colouring is optional: a failure is logged and ends here, and display_data goes on to
        // show the text.
        logger.error(QStringLiteral("Could not set highlighter for file ") + file_path);
    }
}

// --- ScoutPreviewWidgetMgrEvents -------------------------------------------------------------

// --- ScoutPreviewWidgetMgr -------------------------------------------------------------------

ScoutPreviewWidgetMgr::ScoutPreviewWidgetMgr(ScoutPreviewWidget* preview_widget_)
    : preview_widget(preview_widget_), alert_box(std::make_unique<AlertBox>(preview_widget_)),
      logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
      events(std::make_unique<ScoutPreviewWidgetMgrEvents>()) {
    hide();
}

ScoutPreviewWidgetMgr::~ScoutPreviewWidgetMgr() = default;

// The common end of local and cloud previews, for data and error messages alike. The display is
// updated first and listeners are told afterwards. The first value of the event is true only for a
// table, so a text preview and an error message both report false.
void ScoutPreviewWidgetMgr::_on_preview_result(const PreviewResult& r) {
    display_data_(r.preview_text, r.df, r.file_path);
    events->on_preview_ready(r.df != nullptr, r.key, r.sample_rows, r.total_rows,
                             r.total_size_in_bytes);
}

void ScoutPreviewWidgetMgr::display_data_(const std::optional<QString>& preview_text,
                                          const DataFramePtr& df,
                                          const std::optional<QString>& file_path) {
    // With nothing to show, the widget keeps its present content. Its own display_data would empty
    // the table in that case, so the call is not passed on.
    if (!preview_text && !df)
        return;
    if (!preview_widget)
        return;
    preview_widget->display_data(preview_text, df, file_path);
    display();
}

void ScoutPreviewWidgetMgr::refresh() {
    if (preview_widget)
        preview_widget->refresh();
}

void ScoutPreviewWidgetMgr::disable() {
    if (preview_widget)
        preview_widget->disable();
}

void ScoutPreviewWidgetMgr::display_as_loading() {
    if (preview_widget)
        preview_widget->display_as_loading();
}

void ScoutPreviewWidgetMgr::hide() {
    if (preview_widget)
        preview_widget->setVisible(false);
}

void ScoutPreviewWidgetMgr::display() {
    if (!preview_widget)
        return;
    preview_widget->setVisible(true);
    // Enables the widget as a whole. Which of its two views accepts input was settled by
    // display_data just before.
    preview_widget->setEnabled(true);
}

// --- ScoutLocalFilePreviewWidgetMgr ----------------------------------------------------------

ScoutLocalFilePreviewWidgetMgr::ScoutLocalFilePreviewWidgetMgr(ScoutPreviewWidget* preview_widget)
    : ScoutPreviewWidgetMgr(preview_widget) {}

// Reads the file directly in this call, so the preview is already shown when it returns true. A
// configuration of the wrong kind throws, whereas a file that cannot be read is logged and gives
// false.
bool ScoutLocalFilePreviewWidgetMgr::start_preview(const ConnConfPtr& conn_conf,
                                                   const std::optional<QString>& key) {
    const auto* local = conn_conf ? conn_conf->as<quorvancore::LocalFileConnConf>() : nullptr;
    if (!local)
        throw quorvancore::AssertionError(
            QStringLiteral("A local file preview needs a local file configuration"));
    try {
        const quorvancore::FileReadStats stats = local_file.get_file_read_stats(local->file_path);
        // Counted only if there is a table. A text preview leaves it unset, which listeners can
        // tell apart from a table with 0 rows.
        std::optional<qint64> sample_rows;
        if (stats.preview_df)
            sample_rows = stats.preview_df->row_count();
        _on_preview_result({.key = key,
                            .preview_text = stats.preview_text,
                            .df = stats.preview_df,
                            .sample_rows = sample_rows,
                            .total_rows = stats.estimated_rows,
                            .total_size_in_bytes = stats.file_size,
                            .file_path = local->file_path});
        return true;
    } catch (...) {
        logger.error(QStringLiteral("Could not preview ") + local->file_path, {.exc_info = true});
        return false;
    }
}

// --- ScoutCloudPreviewWidgetMgr --------------------------------------------------------------

ScoutCloudPreviewWidgetMgr::ScoutCloudPreviewWidgetMgr(
    ScoutPreviewWidget* preview_widget, std::shared_ptr<ScoutWebsClientMgr> webs_client_mgr_)
    : ScoutPreviewWidgetMgr(preview_widget),
      cloud_fleet_mgr(CloudAppManagerFactory::get_singleton()),
      webs_client_mgr(std::move(webs_client_mgr_)), notifier(notifier_glbl()),
      thread_manager(std::make_unique<ThreadManager>()) {}

ScoutCloudPreviewWidgetMgr::~ScoutCloudPreviewWidgetMgr() = default;

bool ScoutCloudPreviewWidgetMgr::start_preview(const ConnConfPtr& conn_conf,
                                               const std::optional<QString>& key) {
    return start_preview(conn_conf, key, false);
}

// Starts the job and returns. The result true means that the job was started and says nothing
// about its outcome, which arrives in the callback.
bool ScoutCloudPreviewWidgetMgr::start_preview(const ConnConfPtr& conn_conf,
                                               const std::optional<QString>& key, bool popup_error,
                                               const QString& error_msg) {
    // Each request takes the next number and its callback remembers it. If request 4 answers after
    // request 5 was started, 4 no longer equals the latest number and its data is dropped, so a
    // slow answer cannot replace the preview of a newer selection. The older job is not stopped,
    // only ignored.
    const quint64 request = ++latest_request_;
    thread_manager->start(
        std::make_unique<PreviewThread>(preview_widget.data(), webs_client_mgr, conn_conf, key,
                                        popup_error, QString(), error_msg),
        [this, request](PreviewThread& finished) {
            if (request != latest_request_) {
                logger.debug(QStringLiteral("Dropped the preview of an earlier request "
                                            "for key : ") +
                             finished.key().value_or(QString()));
                return;
            }
            _on_api_get_preview_data(finished);
        });
    return true;
}

// Turns a finished job into a preview. Success leads to a table, a text or a hidden widget, while
// failure puts the masked message where the data would be.
void ScoutCloudPreviewWidgetMgr::_on_api_get_preview_data(PreviewThread& preview_thread) {
    const std::optional<QString> file_path = preview_thread.conn_conf()->file_path_attr();
    const QStringList secrets = quorvancore::ConnConfSecrets::of(*preview_thread.conn_conf());
    if (preview_thread.success()) {
        if (!preview_widget) {
            logger.warning(QStringLiteral("ScoutCloudPreviewWidgetMgr preview_widget is None"));
            return;
        }
        const std::shared_ptr<quorvancore::PreviewResponse> response =
            preview_thread.preview_response();
        if (!response)
            return;
        const QString csv = response->csv_str.value_or(QString());
        // A CSV text counts as data from 4 characters on, so a,b alone does not and a,b,c does. A
        // non-empty preview text is enough by itself.
        const bool has_data =
            csv.size() > 3 || (response->preview_text && !response->preview_text->isEmpty());
        if (has_data) {
            try {
                DataFramePtr df;
                // Without CSV the frame stays null, which makes the widget show the preview text
                // instead of a table.
                if (!csv.isEmpty())
                    df = quorvancore::DataFrame::read_csv_text(csv);
                std::optional<qint64> sample_rows, total_rows, total_size;
                // The statistics are optional in the answer. Without them the three numbers stay
                // unset and are passed on as unknown, not as 0.
                if (response->selection_stats) {
                    sample_rows = response->selection_stats->sample_rows;
                    total_rows = response->selection_stats->total_rows;
                    total_size = response->selection_stats->total_size_in_bytes;
                }
                _on_preview_result({.key = preview_thread.key(),
                                    .preview_text = response->preview_text,
                                    .df = df,
                                    .sample_rows = sample_rows,
                                    .total_rows = total_rows,
                                    .total_size_in_bytes = total_size,
                                    .file_path = file_path});
            } catch (...) {
                logger.warning(QStringLiteral("Preview error"), {.exc_info = true});
                // A CSV text that cannot be read, or a frame the table refuses, hides the preview,
                // so the loading label does not stay on screen.
                preview_widget->hide();
            }
        } else {
            logger.debug(QStringLiteral("There is no preview data for key : ") +
                         preview_thread.key().value_or(QStringLiteral("None")));
            preview_widget->hide();
        }
        // Reached after a successful answer even if it held no data or could not be displayed. The
        // node's figures are then requested again, provided the job still knows its node.
        if (preview_thread.webs_client_mgr() && preview_thread.webs_client_mgr()->node)
            cloud_fleet_mgr.refresh_node_system_stat(preview_thread.webs_client_mgr()->node);
        return;
    }
    const OPResult& op_result = preview_thread.op_result();
    // The worker masks secrets in its answers; this covers a failure from anywhere else.
    const QString msgs = quorvancore::ConnConfSecrets::masked(result_text(op_result), secrets);
    if (op_result.error()) {
        logger.error(QStringLiteral("Explore preview error: ") + msgs);
        // The status bar gets a general sentence only. The full text goes to the log and, masked,
        // into the preview. A warning is logged without touching the status bar.
        notifier.show_status_bar(
            QStringLiteral("Could not preview data, please try again later.."));
    } else if (op_result.warning()) {
        logger.warning(QStringLiteral("Explore preview warning: ") + msgs);
    }
    disable();
    _on_preview_result({.key = preview_thread.key(), .preview_text = msgs, .file_path = file_path});
    // Comes last, so the message is already in the preview when the box with the driver hint
    // opens.
    _display_extension_error_if_required(preview_thread);
}

void ScoutCloudPreviewWidgetMgr::_display_extension_error_if_required(
    const PreviewThread& preview_thread) {
    const quorvancore::QVNConn kind = preview_thread.conn_conf()->conn_type();
    if (!kind.is_extension())
        return;
    // This text is only searched and never shown; the box below is built from the name of the
    // connection kind. The first of the two names is Python's error for a module that cannot be
    // found.
    const QString msgs = result_text(preview_thread.op_result());
    if (!msgs.contains(QLatin1String("ModuleNotFoundError")) &&
        !msgs.contains(QLatin1String("NoSuchModuleError")))
        return;
    const QString name = quorvancore::QVNConnNames::get_name(kind);
    // Completes the sentence for relational kinds, so a kind named X reads as X database, while
    // other kinds appear by name alone.
    const QString suffix = kind.is_relational() ? QStringLiteral(" database") : QString();
    alert_box->information(
        QStringLiteral("The Worker you are using does not have the necessary driver installed "
                       "for ") +
            name + suffix +
            QStringLiteral(".\n\nPlease install the driver by clicking 'Install Driver' at the "
                           "top, or use a cloud option with the required driver already "
                           "installed."),
        {.custom_pixmap_resource = quorvancore::QVNConnIcons::get_icon_path(kind)});
}

} // namespace quorvan::scout
