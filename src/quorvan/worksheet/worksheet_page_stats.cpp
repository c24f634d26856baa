// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet grid's column statistics: their jobs and cache, the mini histogram, its filter
// proposals and the status-bar line.
#include "worksheet/worksheet_page.h"

#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_minihist.h"
#include "worksheet/worksheet_page_internal.h"
#include "worksheet/worksheet_page_ui.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QToolBar>

#include <algorithm>

namespace quorvan {

using quorvancore::ColViewStat;
using worksheet_page_internal::frame_of;

void WorksheetPage::empty_col_stats_cache() {
    col_stats_cache_list.clear();
    col_stats_cache_df_.reset();
}

void WorksheetPage::_drop_stale_col_stats() {
    const auto df = frame_of(wsm);
    if (col_stats_cache_df_ && col_stats_cache_df_ != df)
        empty_col_stats_cache();
    const bool showing = mini_hist && mini_hist->isVisible() &&
                         mini_hist->view_mode() == MiniHistViewMode::COLUMN_STAT;
    if (showing && col_stats_shown_df_ != df)
        _refresh_mini_hist_state();
}

void WorksheetPage::_handle_col_stats_change() {
    const QStringList selected = selected_column_names(false, true);
    if (selected.size() != 1) {
        _refresh_mini_hist_state();
        return;
    }
    const QString& column = selected.first();
    if (mini_hist_action && mini_hist_action->isVisible() && last_hist_col_name == column)
        return;
    const auto df = frame_of(wsm);
    const int at = df ? df->column_index(column) : -1;
    const QString type = at >= 0 ? df->dtype_name(at) : QString();
    const bool numeric =
        type.startsWith(QLatin1String("int")) || type.startsWith(QLatin1String("uint")) ||
        type.startsWith(QLatin1String("float")) || type.startsWith(QLatin1String("bool"));
    if (!numeric) {
        _refresh_mini_hist_state();
        return;
    }
    if (display_col_stats(column))
        return;
    // While a job changes the worksheet no statistics start: they would describe a frame that
    // is about to go. The run's end selects the columns again, which starts them.
    if (!ready()) {
        // Nothing of this column shows, so selecting it again once ready starts its job.
        last_hist_col_name.clear();
        _refresh_mini_hist_state();
        return;
    }
    _start_col_stats_thread(column);
}

void WorksheetPage::_refresh_mini_hist_state() {
    if (mini_hist && mini_hist->isVisible() &&
        mini_hist->view_mode() == MiniHistViewMode::COLUMN_STAT) {
        hide_mini_hist();
        notifier().show_status_bar2(QString());
    }
    update_ws_sampling_stats_in_mini_hist();
}

void WorksheetPage::_start_col_stats_thread(const QString& selected_column_name) {
    const quorvancore::DataFramePtr computed_from = frame_of(wsm);
    const std::pair<QString, quorvancore::DataFramePtr> key{selected_column_name, computed_from};
    // A job already reading this column of this frame brings the same result.
    if (col_stats_running_.contains(key))
        return;
    col_stats_running_.append(key);
    auto job = std::make_unique<ColStatsThread>(this, wsm, selected_column_name);
    thread_manager->start(std::move(job), [this, key, computed_from](ColStatsThread& j) {
        col_stats_running_.removeOne(key);
        // A result for a frame that a step run has replaced since is never shown.
        if (frame_of(wsm) != computed_from)
            return;
        if (col_stats_cache_df_ != computed_from) {
            empty_col_stats_cache();
            col_stats_cache_df_ = computed_from;
        }
        _col_stats_thread_finished(j);
    });
}

void WorksheetPage::_col_stats_thread_finished(ColStatsThread& col_stats_thread) {
    if (!col_stats_thread.success()) {
        notifier().notify_thread_result(&col_stats_thread, {.force_status_bar = true});
        return;
    }
    if (!col_stats_thread.col_stats())
        return;
    if (!col_stats_cache_df_)
        col_stats_cache_df_ = frame_of(wsm);
    bool replaced = false;
    const qsizetype n = col_stats_cache_list.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (col_stats_cache_list[i].col_name == col_stats_thread.col_name()) {
            col_stats_cache_list[i] = *col_stats_thread.col_stats();
            replaced = true;
        }
    }
    if (!replaced)
        col_stats_cache_list.append(*col_stats_thread.col_stats());
    display_col_stats(col_stats_thread.col_name());
}

bool WorksheetPage::display_col_stats(const QString& col_name) {
    try {
        QString name = col_name;
        if (name.isEmpty()) {
            const QStringList selected = selected_column_names(false, true);
            if (selected.size() != 1)
                return false;
            name = selected.first();
        }
        last_hist_col_name = name;
        // Statistics of a frame that has been replaced since describe data no longer shown.
        if (col_stats_cache_df_ && col_stats_cache_df_ != frame_of(wsm))
            empty_col_stats_cache();
        const auto found =
            std::find_if(col_stats_cache_list.cbegin(), col_stats_cache_list.cend(),
                         [&](const quorvancore::ColStats& s) { return s.col_name == name; });
        if (found == col_stats_cache_list.cend()) {
            _refresh_mini_hist_state();
            return false;
        }
        const quorvancore::ColStats entry = *found;
        const auto& s = entry.stats;
        const auto count = static_cast<qint64>(s.value(QStringLiteral("count")));
        mini_hist->update_column_stats(
            entry.hist_values, entry.bin_edges, count, s.value(QStringLiteral("min")),
            s.value(QStringLiteral("25%")), s.value(QStringLiteral("50%")),
            s.value(QStringLiteral("75%")), s.value(QStringLiteral("max")),
            s.value(QStringLiteral("mean")), entry.is_boolean_field);
        col_stats_shown_df_ = col_stats_cache_df_;
        display_mini_hist();
        _display_status_bar_stats(count, s.value(QStringLiteral("mean")),
                                  s.value(QStringLiteral("std")));
        return true;
    } catch (...) {
        logger().error(QStringLiteral("Cannot show histogram"), {.exc_info = true});
        return false;
    }
}

void WorksheetPage::update_ws_sampling_stats_in_mini_hist() {
    try {
        if (!ready() || !mini_hist)
            return;
        const auto df = frame_of(wsm);
        const auto options = wsm->ws()->sample_options;
        const std::optional<qint64> total_rows =
            options ? options->total_rows : std::optional<qint64>();
        const std::optional<qint64> worker_rows =
            node && options ? options->sample_size_worker : std::optional<qint64>();
        bool update =
            !mini_hist->isVisible() || mini_hist->view_mode() != MiniHistViewMode::WS_SAMPLING_STAT;
        const qint64 app_row_count = df ? df->row_count() : 0;
        const bool changed =
            !mini_hist_last_app_rows || *mini_hist_last_app_rows != app_row_count ||
            (worker_rows &&
             (!mini_hist_last_worker_rows || *mini_hist_last_worker_rows != *worker_rows));
        if (changed)
            update = true;
        if (!update)
            return;
        mini_hist->set_animations_on(changed);
        mini_hist->update_ws_sampling_stats(total_rows, worker_rows, app_row_count,
                                            options ? options->total_rows_is_estimated : false);
        display_mini_hist();
        mini_hist_last_app_rows = app_row_count;
        mini_hist_last_worker_rows = worker_rows;
    } catch (...) {
        logger().debug(QStringLiteral("Cannot show worksheet sampling stats"), {.exc_info = true});
    }
}

void WorksheetPage::display_mini_hist() {
    if (ui)
        ui->display_mini_hist();
}

void WorksheetPage::hide_mini_hist() {
    if (ui)
        ui->hide_mini_hist();
}

void WorksheetPage::_on_filter_hist_low() {
    if (ui)
        _quick_filter(ui->mini_hist_filter_action_low_op, last_hist_col_name,
                      ui->mini_hist_filter_action_low_val);
}

void WorksheetPage::_on_filter_hist_high() {
    if (ui)
        _quick_filter(ui->mini_hist_filter_action_high_op, last_hist_col_name,
                      ui->mini_hist_filter_action_high_val);
}

void WorksheetPage::_display_status_bar_stats(qint64 total_rows, double mean, double std_var) {
    // The sum follows from the count and the mean; the data is not summed again.
    const double sum_val = static_cast<double>(total_rows) * mean;
    const QString line = QStringLiteral(" Count: ") +
                         number_format_util.format_number(static_cast<double>(total_rows)) +
                         QStringLiteral("   |   Sum: ") +
                         number_format_util.format_number(sum_val) +
                         QStringLiteral("   |   Std Dev: ") +
                         number_format_util.format_number(std_var) + QStringLiteral(" ");
    notifier().show_status_bar2(line);
}

} // namespace quorvan
