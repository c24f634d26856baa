// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page's jobs over its desktop sample: column and quick statistics, the quick
// pivot, the workbook round trip and the export to a local file.
#include "worksheet/worksheet_page_threads.h"

#include "platform/log_manager.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <cxxabi.h>

namespace quorvan {

using quorvancore::OPResult;

// Holds jobs built on QVNThread that share one life cycle: the constructor stores the worksheet
// manager with the inputs and throws on missing ones, _run does the work, and purge_payload lets
// go of the shared objects. Statistics and the pivot leave their results in members, while the
// workbook and export jobs report through set_op_result. The manager is shared with whoever passed
// it in, so a job keeps it alive until the purge. _run dereferences wsm_ without a check, so it
// must not run after purge_payload.
ColStatsThread::ColStatsThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                               const QString& col_name, const QString& success_msg,
                               const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)), col_name_(col_name) {
    // The member is tested, not the parameter, which has been moved from and is null by now.
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("ColStatsThread needs a worksheet manager"));
    // Only a null QString is refused; an empty but non-null name passes and goes on to
    // get_col_stats.
    if (col_name_.isNull())
        throw quorvancore::TypeError(QStringLiteral("ColStatsThread needs a column name"));
}

// A failure here does not fail the job: it is logged at debug level and col_stats_ ends up null,
// so a reader has to test the pointer before using it.
void ColStatsThread::_run() {
    try {
        // When the manager has no statistics to give, nothing is assigned and col_stats_ keeps its
        // earlier value.
        if (auto stats = wsm_->get_col_stats(col_name_))
            col_stats_ = std::make_shared<const quorvancore::ColStats>(std::move(*stats));
    } catch (abi::__forced_unwind&) {
        // Ending a thread by cancellation unwinds it with this special exception under glibc. The
        // catch-all below would swallow it, and the runtime aborts the process when it is not
        // rethrown.
        throw;
    } catch (...) {
        logger().debug(QStringLiteral("Could not create col stats"), {.exc_info = true});
        col_stats_.reset();
    }
}

// Drops the result along with the manager, so a reader that needs the statistics later must copy
// the shared pointer before the purge.
void ColStatsThread::purge_payload() {
    wsm_.reset();
    col_stats_.reset();
}

QuickStatThread::QuickStatThread(QObject* parent,
                                 std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                 const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("QuickStatThread needs a worksheet manager"));
}

// Unlike the column statistics, errors are not caught here: a worksheet without data leaves _run
// as a ValueError.
void QuickStatThread::_run() {
    // Holding the frame by shared pointer keeps it alive through describe(), even if the worksheet
    // takes another frame meanwhile.
    const quorvancore::DataFramePtr df = wsm_->ws() ? wsm_->ws()->df() : nullptr;
    if (!df)
        throw quorvancore::ValueError(QStringLiteral("The worksheet holds no data"));
    quick_stat_df_ = df->describe();
}

void QuickStatThread::purge_payload() {
    wsm_.reset();
    quick_stat_df_.reset();
}

QuickPivotThread::QuickPivotThread(QObject* parent,
                                   std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                   const QString& value_column,
                                   const QStringList& arr_index_col_name,
                                   const std::optional<QString>& column_name,
                                   const QString& summary_method, const QString& success_msg,
                                   const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)), value_column_(value_column),
      arr_index_col_name_(arr_index_col_name), column_name_(column_name),
      summary_method_(summary_method) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("QuickPivotThread needs a worksheet manager"));
}

// Turns the summary label shown to the user into the aggregation name pivot_table takes, comparing
// only the start of the label and ignoring case. "Average" gives "mean" and "Maximum" gives "max".
QString QuickPivotThread::aggregation_of(const QString& summary_method) {
    // No key is the start of another, so the order of the pairs does not affect the match; a new
    // key that breaks this would have to stand before the shorter one.
    static const QList<std::pair<QString, QString>> by_start = {
        {QStringLiteral("average"), QStringLiteral("mean")},
        {QStringLiteral("sum"), QStringLiteral("sum")},
        {QStringLiteral("median"), QStringLiteral("median")},
        {QStringLiteral("min"), QStringLiteral("min")},
        {QStringLiteral("max"), QStringLiteral("max")},
        {QStringLiteral("std"), QStringLiteral("std")},
        {QStringLiteral("var"), QStringLiteral("var")},
        {QStringLiteral("prod"), QStringLiteral("prod")}};
    const QString lower = summary_method.toLower();
    for (const auto& [start, aggregation] : by_start)
        if (lower.startsWith(start))
            return aggregation;
    // An empty label also ends here, since it starts with none of the keys.
    throw quorvancore::ValueError(QStringLiteral("Unknown Aggregation function for quick pivot: ") +
                                  summary_method);
}

void QuickPivotThread::_run() {
    // Resolved first, so an unknown label throws before any data is touched.
    const QString aggregation = aggregation_of(summary_method_);
    const quorvancore::DataFramePtr df = wsm_->ws() ? wsm_->ws()->df() : nullptr;
    if (!df)
        throw quorvancore::ValueError(QStringLiteral("The worksheet holds no data"));
    quorvancore::DataFramePtr table = df->pivot_table({.values = value_column_,
                                                       .index = arr_index_col_name_,
                                                       .columns = column_name_,
                                                       .aggfunc = aggregation});
    // Without a column field the values stay under the plain name of the value column, so that
    // column is renamed to say what it holds: "Sum" over "Price" becomes "Sum of Price". With a
    // column field the table is left as pivot_table made it.
    if (!column_name_) {
        QList<quorvancore::ColumnPtr> columns = table->column_list();
        const int at = table->column_index(value_column_);
        // A negative position means the table has no column of that name; the list is then used
        // unchanged.
        if (at >= 0)
            columns[at] =
                columns[at]->renamed(summary_method_ + QStringLiteral(" of ") + value_column_);
        // The frame is shared as const, so a new one is built around the changed column list,
        // carrying over the index and row count to keep the group labels on their rows.
        table = std::make_shared<const quorvancore::DataFrame>(columns, table->index(),
                                                               table->row_count());
    }
    // Grouping by Region and Year reads as ['Region', 'Year'] in the summary; no grouping columns
    // give [].
    QStringList quoted;
    for (const QString& name : arr_index_col_name_)
        quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    // Both results are set only after the pivot has succeeded, so a throw above leaves them as
    // they were.
    quick_pivot_df_ = table;
    quick_pivot_summary_ = QStringLiteral("Quick pivot summary: \nColumn: ") +
                           column_name_.value_or(QStringLiteral("None")) +
                           QStringLiteral(" \nCells: ") + summary_method_ + QStringLiteral(" of ") +
                           value_column_ + QStringLiteral(" \nGroup by: [") +
                           quoted.join(QStringLiteral(", ")) + QStringLiteral("] ");
}

// The summary text stays readable after the purge; only the manager and the table are released.
void QuickPivotThread::purge_payload() {
    wsm_.reset();
    quick_pivot_df_.reset();
}

XLExportThread::XLExportThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                               const QString& export_file_path,
                               const XLExportThreadOptions& options, const QString& success_msg,
                               const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      export_file_path_(export_file_path), options_(options) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("XLExportThread needs a worksheet manager"));
    // Tests for empty, which covers a null path as well.
    if (export_file_path_.isEmpty())
        throw quorvancore::TypeError(QStringLiteral("XLExportThread needs a file path"));
}

void XLExportThread::_run() {
    // The outcome is passed on whole, so a failure the manager reports reaches the job's result
    // without an exception. The for_xl_prep flag is set here and cleared in ExportDataThread,
    // which writes .xlsx through the same call.
    set_op_result(
        wsm_->export_to_xl(export_file_path_, {.sampling_method = options_.sampling_method,
                                               .sample_size = options_.sample_size,
                                               .for_xl_prep = true}));
}

void XLExportThread::purge_payload() {
    wsm_.reset();
}

XLImportThread::XLImportThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                               const QString& import_file_path, const QString& success_msg,
                               const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      import_file_path_(import_file_path) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("XLImportThread needs a worksheet manager"));
    if (import_file_path_.isEmpty())
        throw quorvancore::TypeError(QStringLiteral("XLImportThread needs a file path"));
}

void XLImportThread::_run() {
    // The content and warning are stored whatever the outcome says, so check the job's result
    // before relying on them.
    quorvancore::XlImportResult r = wsm_->import_from_xl(import_file_path_);
    dp_content_ = r.dp_content;
    dp_err_warning_ = r.dp_err_warning;
    set_op_result(std::move(r.op_result));
}

// dp_content_ and dp_err_warning_ outlive the purge, so they can still be read afterwards.
void XLImportThread::purge_payload() {
    wsm_.reset();
}

ExportDataThread::ExportDataThread(QObject* parent,
                                   std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                   std::shared_ptr<quorvancore::ConnConf> output_conn_conf,
                                   const ExportDataThreadOptions& options,
                                   const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      output_conn_conf_(std::move(output_conn_conf)), options_(options) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("ExportDataThread needs a worksheet manager"));
    if (!output_conn_conf_)
        throw quorvancore::ValueError(QStringLiteral("ExportDataThread needs a destination"));
}

// Chooses between two routes by destination type: a local file is written by the manager in this
// process, and anything else becomes a request sent through the manager's client.
void ExportDataThread::_run() {
    // The presence of an input source is what makes this an apply-steps run; a step list alone
    // does not.
    const bool apply_steps = static_cast<bool>(options_.input_conn_conf);
    if (auto* local = dynamic_cast<quorvancore::LocalFileConnConf*>(output_conn_conf_.get())) {
        // Applying steps to a local file ends in an exception either way; the input's type only
        // decides which one.
        if (apply_steps) {
            if (!dynamic_cast<quorvancore::LocalFileConnConf*>(options_.input_conn_conf.get()))
                throw quorvancore::ValueError(QStringLiteral(
                    "If output is local file for apply steps, input must be local file too"));
            throw quorvancore::NotImplementedError(QString());
        }
        const QString& path = local->file_path;
        OPResult written;
        // The extension alone picks the writer, and the comparison is case-sensitive: "sales.csv"
        // is written as CSV, while "sales.CSV" matches no branch and throws.
        if (path.endsWith(QStringLiteral(".csv")))
            written = wsm_->export_to_csv(path);
        else if (path.endsWith(QStringLiteral(".xlsx")))
            written = wsm_->export_to_xl(path, {.for_xl_prep = false});
        else if (path.endsWith(QStringLiteral(".json")))
            written = wsm_->export_to_json(path);
        else
            throw quorvancore::NotImplementedError(
                QStringLiteral("Exporting to file type not implemented: ") + path);
        // A writer that reports a failure instead of throwing must not pass as a success.
        if (written.error())
            set_op_result(std::move(written));
        // After a successful write no result is set here. Returning also keeps a local destination
        // out of the request below.
        return;
    }
    // Guards the dereference of step_list further down; a plain export needs no list and ignores
    // one that is given.
    if (apply_steps && !options_.step_list)
        throw quorvancore::ValueError(
            QStringLiteral("Step list is required for Apply Steps operation"));
    quorvancore::ExportDataRequest request;
    request.source_conn_conf = options_.input_conn_conf;
    request.conn_conf = output_conn_conf_;
    request.eng_conf = options_.node_eng_conf;
    // steps_to_dicts also receives request.frames to fill, so the steps and the frames that belong
    // to them travel in the same request.
    if (apply_steps)
        request.step_dict_list =
            quorvancore::Step::steps_to_dicts(*options_.step_list, false, &request.frames);
    set_op_result(quorvancore::api_manager_glbl().get_op_result(wsm_->webs_client(), request));
}

void ExportDataThread::purge_payload() {
    wsm_.reset();
    output_conn_conf_.reset();
    // Resetting the options releases the input source, engine configuration and steps they hold.
    options_ = {};
}

} // namespace quorvan
