// SPDX-License-Identifier: GPL-3.0-or-later
// Copying to the clipboard, saving and exporting, and the activity log viewer.
#include "worksheet/worksheet_page_saver.h"

#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_runner.h"

#include "dialogs/dialogs2_save.h"
#include "dialogs/dialogs_log.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/autosave_writer.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include "worksheet/worksheet_page_ui.h"
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

namespace quorvan {

using quorvancore::OPResult;
using quorvancore::StepPtr;

namespace {

// Whether the two name one place: local files by what they are on disk (another spelling, a
// link), anything else by its settings.
bool same_place(const quorvancore::ConnConf& a, const quorvancore::ConnConf& b) {
    // A null from either cast means that side is not a local file. A mixed pair, or two places
    // that are both elsewhere, is then compared by settings with ==.
    const auto* file_a = a.as<quorvancore::LocalFileConnConf>();
    const auto* file_b = b.as<quorvancore::LocalFileConnConf>();
    if (!file_a || !file_b)
        return a == b;
    // The overload taking ec reports a disk error by returning false instead of throwing, so a
    // path that can't be examined counts as a different place.
    std::error_code ec;
    return std::filesystem::equivalent(QFile::encodeName(file_a->file_path).toStdString(),
                                       QFile::encodeName(file_b->file_path).toStdString(), ec);
}

// Wording for the refusal box: a bare path where the place is a file, local or on the worker, and
// the source's own short description otherwise.
QString place_text(const quorvancore::ConnConf& conf) {
    if (const auto* file = conf.as<quorvancore::LocalFileConnConf>())
        return file->file_path;
    if (const auto* file = conf.as<quorvancore::WorkerFileConnConf>())
        return file->file_path;
    return conf.friendly_desc();
}

} // namespace

// Only references are kept, so the page and the host must both outlive the saver and the job
// callbacks that capture it.
WorksheetSaver::WorksheetSaver(WorksheetPage& page, Host& host) : page_(page), host_(host) {}

log_manager::Logger& WorksheetSaver::logger() {
    return log_manager::get_logger(log_manager::Log::WORKSHEET);
}

// A selection in the activity pane wins over the worksheet. The frame is copied only when the host
// reports no selected text.
void WorksheetSaver::copy() {
    if (const std::optional<QString> selected = host_.activity_selected_text()) {
        QApplication::clipboard()->setText(*selected);
        WorksheetPage::notifier().show_status_bar(
            QStringLiteral("Copied selected text in the Activity section.."));
        return;
    }
    _copy_df();
}

void WorksheetSaver::_copy_df() {
    // A job replacing the frame would leave the copy of a worksheet that is neither old nor new.
    if (host_.ws_is_changing_()) {
        WorksheetPage::notifier().popup_error(
            QStringLiteral("Worksheet is busy.."),
            {.title = QStringLiteral("Busy"), .user_error = true});
        return;
    }
    // No manager, no worksheet and no frame all end the same way: the clipboard keeps what it had
    // and no message is shown.
    const auto df = page_.wsm && page_.wsm->ws() ? page_.wsm->ws()->df() : nullptr;
    if (!df)
        return;
    const qint64 rows = df->row_count();
    qint64 n = rows;
    const int ask_above = shared::AppDef::COPY_ROWS_ASK_IF_BIGGER;
    // The question is asked only above the threshold; a frame of exactly that many rows is copied
    // whole. The threshold is also the number the box opens with.
    if (rows > ask_above) {
        bool ok = false;
        // The input box works in int while the row count is 64-bit, so its upper bound is capped.
        // A frame of 3,000,000,000 rows offers at most 2,147,483,647, while one of 50,000 offers
        // up to 50,000.
        const int chosen =
            QInputDialog::getInt(host_.main_window_(), QStringLiteral("Copy Worksheet content"),
                                 QStringLiteral("Worksheet has ") + QString::number(rows) +
                                     QStringLiteral(" rows.\nHow many would you like to copy?"),
                                 ask_above, 1, int(std::min<qint64>(rows, INT_MAX)), 1000, &ok);
        if (!ok)
            return;
        n = std::min<qint64>(chosen, rows);
    }
    // An empty selection stands for the whole frame, not for no columns.
    const QStringList cols = page_.get_selected_columns(false, true);
    quorvancore::DataFramePtr part = cols.isEmpty() ? df : df->select(cols);
    // Columns are narrowed first and rows cut afterwards, so the text is built only from the part
    // that was asked for.
    if (n < rows)
        part = part->head(n);
    QApplication::clipboard()->setText(part->to_tsv());
    // Reads "500 rows and 2 columns copied to the clipboard" with two columns selected, and "500
    // rows copied to the clipboard" with none.
    WorksheetPage::notifier().show_status_bar(QString::number(n) + QStringLiteral(" rows") +
                                              (cols.isEmpty() ? QStringLiteral(" ")
                                                              : QStringLiteral(" and ") +
                                                                    QString::number(cols.size()) +
                                                                    QStringLiteral(" columns ")) +
                                              QStringLiteral("copied to the clipboard"));
}

// Only Save with a known place writes at once; Save on a worksheet never saved before falls
// through to the dialog like the other modes. Modes that don't store the worksheet skip the busy
// test here and meet theirs in _on_save_dialog_ok. The page must have a worksheet manager by now.
void WorksheetSaver::save(SaveMode save_mode) {
    const bool saving = save_mode == SaveMode::SAVE || save_mode == SaveMode::SAVE_AS;
    // Saving reads the frame and the steps; a job changing them would be written half done.
    if (saving && host_.ws_is_changing_()) {
        popup_still_busy_();
        return;
    }
    // The remembered place is tested again on each save, because a load that failed may have
    // marked it as unread since it was set.
    if (save_mode == SaveMode::SAVE && save_conn_conf) {
        if (!refuses_unread_source_(*save_conn_conf))
            _save_ws(save_conn_conf);
        return;
    }
    // The dialog is given the larger of the current and the original frame. With 1,000 rows loaded
    // and 200 left after a filter it gets 1,000; with no worksheet it gets 0.
    qint64 row_count = 0;
    if (page_.wsm->ws()) {
        const auto df = page_.wsm->ws()->df();
        const auto original = page_.wsm->ws()->original_df();
        row_count = std::max(df ? df->row_count() : 0, original ? original->row_count() : 0);
    }
    SaveDialog dialog(host_.main_window_(), !host_.page_node(), page_.tab_name(), save_mode,
                      row_count, page_.wsm);
    if (dialog.exec() == QDialog::Accepted)
        _on_save_dialog_ok(dialog);
}

void WorksheetSaver::popup_still_busy_() {
    WorksheetPage::notifier().popup_error(
        QStringLiteral("Worksheet is still busy with other operations.\n\nPlease wait for the "
                       "worksheet to be free before exporting data."));
}

// With no unread source recorded nothing is refused. Otherwise the comparison goes by same_place,
// so a link to the unread file is refused just as its own path is. Direct saves, saves through the
// dialog and exports all pass through here, and a true result means the user has already been
// told.
bool WorksheetSaver::refuses_unread_source_(const quorvancore::ConnConf& to) const {
    if (!unread_source_ || !same_place(to, *unread_source_))
        return false;
    WorksheetPage::notifier().popup_error(
        QStringLiteral("Not saved: the worksheet could not be loaded from %1, so nothing is "
                       "written over it.")
            .arg(place_text(to)),
        {.user_error = true});
    return true;
}

void WorksheetSaver::_save_ws(std::shared_ptr<quorvancore::ConnConf> to, bool include_data) {
    // The autosave file of the place the worksheet had before this save.
    const QString old_autosave = host_._get_autosave_path();
    // A failed save returns before any state changes: save_conn_conf still names the earlier place
    // and the autosave file stays on disk as the copy of the unsaved edits.
    OPResult result = page_.wsm->save_ws(to, include_data);
    WorksheetPage::notifier().notify_op_result(result);
    if (!result.success())
        return;
    // The pointer is moved from here, so nothing below may use it. On a plain Save the parameter
    // is a copy of save_conn_conf, and the same object simply goes back in.
    save_conn_conf = std::move(to);
    quorvancore::AutosaveWriter::instance().forget(old_autosave);
    if (QFileInfo::exists(old_autosave))
        QFile::remove(old_autosave);
    host_._reset_tab_name_with_edited_info();
}

// Carries out what the dialog settled, in one of three ways. With save_mode set, the worksheet
// itself is stored, on this thread. Without it a job runs on the worker: no input source means
// this worksheet's data is exported, and an input source means its steps are applied to that
// source and the result is written out.
void WorksheetSaver::_on_save_dialog_ok(SaveDialog& dialog) {
    const auto output = dialog.output_conn_conf();
    if (!output) {
        WorksheetPage::notifier().popup_error(QStringLiteral("Please select destination to save"));
        return;
    }
    // Tested ahead of the split below, so exporting or applying steps can't overwrite the unread
    // source either.
    if (refuses_unread_source_(*output))
        return;
    if (dialog.save_mode) {
        // The path serves only to name the tab later. Finding it first also rejects an unsupported
        // kind of destination before anything is written or any work is begun.
        QString file_path;
        if (auto* local = dynamic_cast<quorvancore::LocalFileConnConf*>(output.get()))
            file_path = local->file_path;
        else if (auto* worker = dynamic_cast<quorvancore::WorkerFileConnConf*>(output.get()))
            file_path = worker->file_path;
        else
            throw quorvancore::NotImplementedError(QStringLiteral("Saving to location : ") +
                                                   output->conn_type().name() +
                                                   QStringLiteral(" is not implemented"));
        // save() made this test before the dialog opened, but the dialog ran its own event loop,
        // in which a job may have started.
        if (host_.ws_is_changing_()) {
            popup_still_busy_();
            return;
        }
        // Each begin needs its end. The catch supplies it when saving throws, or COMMAND would
        // stay open on the page with nothing left to close it.
        host_.page_runner().begin(WorksheetPageRunner::Work::COMMAND);
        try {
            _save_ws(output, dialog.include_data);
        } catch (...) {
            host_.page_runner().end(WorksheetPageRunner::Work::COMMAND);
            throw;
        }
        host_.page_runner().end(WorksheetPageRunner::Work::COMMAND);
        // The tab takes the file's name whatever the outcome; a failure has been told above.
        const QString new_name = QFileInfo(file_path).completeBaseName();
        if (new_name != page_.tab_name())
            (*WorksheetPage::app_status().signals_).on_rename_tab(page_.tab_id, new_name);
        return;
    }
    // Export and Apply Steps come here without a busy test in save(), so this is where they are
    // turned away.
    if (!page_.ready()) {
        popup_still_busy_();
        return;
    }
    const auto input = dialog.input_conn_conf();
    ExportDataThreadOptions options{.input_conn_conf = input,
                                    .node_eng_conf = dialog.input_eng_conf};
    QString success_msg;
    QString error_msg;
    if (!input) {
        // For a local destination the job's end is the end of the export. For any other it only
        // means that the worker has begun, hence the two wordings; _on_export_data_finished splits
        // on the same test.
        const bool local = dynamic_cast<quorvancore::LocalFileConnConf*>(output.get());
        success_msg =
            QStringLiteral("Data export ") +
            (local ? QStringLiteral("completed") : QStringLiteral("started")) +
            QStringLiteral(" successfully..\n") +
            (local ? QString()
                   : QStringLiteral("You will be notified when the export is completed."));
        error_msg = QStringLiteral("Error occurred during Data Export");
        // The destination is recorded on the worksheet as a SAVE step before the job starts. The
        // deploy code relies on it: a joined worksheet takes part in a workflow only if it has an
        // export_data_step.
        if (page_.wsm->ws())
            page_.wsm->ws()->export_data_step = std::make_shared<quorvancore::Step>(
                quorvancore::StepType::SAVE,
                quorvancore::StepParams{
                    {quorvancore::StepParam::CONN_CONF, QVariant::fromValue(output)}});
    } else {
        options.step_list = page_.wsm->ws() ? page_.wsm->ws()->step_list() : QList<StepPtr>{};
        success_msg =
            QStringLiteral("Completed applying steps to a new data source and saving the result.");
        error_msg = QStringLiteral("Could not apply steps to a new data source.");
        // Steps can be applied to another source only by a worker. This return comes before begin,
        // so there is no work to end.
        if (!page_.wsm->node()) {
            host_.page_alert_box().error(
                QStringLiteral("Please load data using a Worker to apply steps"));
            return;
        }
    }
    WorksheetPage::notifier().show_status_bar(
        QStringLiteral("Communicating with the Worker to export data.."));
    auto job = std::make_unique<ExportDataThread>(&page_, page_.wsm, output, options, success_msg,
                                                  error_msg);
    // COMMAND stays open past this method and is closed by _on_export_data_finished. If the job
    // can't be started that handler won't run, so the catch closes it.
    host_.page_runner().begin(WorksheetPageRunner::Work::COMMAND);
    try {
        host_.page_jobs().start(std::move(job),
                                [this](ExportDataThread& j) { _on_export_data_finished(j); });
    } catch (...) {
        host_.page_runner().end(WorksheetPageRunner::Work::COMMAND);
        throw;
    }
}

void WorksheetSaver::_on_export_data_finished(ExportDataThread& export_data_thread) {
    WorksheetPage::notifier().notify_thread_result(&export_data_thread, {.force_popup = true});
    const bool local =
        dynamic_cast<quorvancore::LocalFileConnConf*>(export_data_thread.output_conn_conf().get());
    // A failure or a local file leaves nothing to wait for. For another destination the export is
    // still running on the worker, and its state is fetched by a second job.
    if (!export_data_thread.success() || local) {
        host_.page_runner().end(WorksheetPageRunner::Work::COMMAND);
        return;
    }
    auto job = std::make_unique<GetWSStateThread>(
        &page_, page_.wsm, GetWSStateThreadOptions{.refresh_df_when_ready = false},
        QStringLiteral("Completed exporting data."),
        QStringLiteral("Could not get worksheet state from Worker."));
    // Busy while the worker finishes the export.
    host_.page_runner().begin(WorksheetPageRunner::Work::WORKER_SYNC);
    // COMMAND ends only after WORKER_SYNC has begun, so there is no gap between the two in which
    // neither is open.
    host_.page_runner().end(WorksheetPageRunner::Work::COMMAND);
    host_.page_jobs().start(std::move(job),
                            [this](GetWSStateThread& j) { host_._get_ws_state_finished(j); });
}

void WorksheetSaver::on_activity_log() {
    const auto activity_text = [this] {
        return page_.wsm && page_.wsm->ws() ? page_.wsm->ws()->get_activity_text() : QString();
    };
    ActivityLogDialog dialog(host_.main_window_(), activity_text());
    // Closing the viewer is not enough to write a file: it must be accepted and also report that
    // saving was asked for.
    if (dialog.exec() != QDialog::Accepted || !dialog.was_saved())
        return;
    QFileDialog file_dialog(nullptr);
    file_dialog.setAcceptMode(QFileDialog::AcceptSave);
    file_dialog.setNameFilters(
        {QStringLiteral("Text File (*.txt)"), QStringLiteral("Markdown (*.md)")});
    file_dialog.selectNameFilter(QStringLiteral("Text File (*.txt)"));
    if (file_dialog.exec() != QDialog::Accepted)
        return;
    for (const QString& file_name : file_dialog.selectedFiles()) {
        QFile file(file_name);
        // Truncate replaces an existing file's content. A file that can't be opened is reported by
        // an exception, which also ends the loop.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            throw quorvancore::SystemError(
                QStringLiteral("Could not write %1: %2").arg(file_name, file.errorString()));
        // The log as it stands now, with whatever was added while the viewer was open.
        if (file.write(activity_text().toUtf8()) < 0)
            throw quorvancore::SystemError(
                QStringLiteral("Could not write %1: %2").arg(file_name, file.errorString()));
        WorksheetPage::notifier().show_status_bar(QStringLiteral("Saved activity log to ") +
                                                  file_name);
    }
}

} // namespace quorvan
