// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet grid's column statistics: their jobs and cache, the mini histogram, its toolbar
// group and filter proposals, and the status-bar line.
#include "worksheet/worksheet_page_table.h"

#include "worksheet/worksheet_page.h"

#include "feedback/notifier.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "sdk/ws/wsm_node.h"
#include "widgets/common_widgets_minihist.h"
#include "worksheet/worksheet_page_internal.h"
#include "worksheet/worksheet_page_ui.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace quorvan {

using quorvancore::ColViewStat;
using worksheet_page_internal::frame_of;

// The list and its frame go together: the entries describe only the frame held in
// col_stats_cache_df_, and a null frame lets the next finished job name its own.
void WorksheetTable::empty_col_stats_cache() {
    col_stats_cache_list.clear();
    col_stats_cache_df_.reset();
}

// Runs after each signal that connect_grid ties to it, because a step run or a load may have put
// another frame in place.
void WorksheetTable::drop_stale_col_stats_() {
    const auto df = frame_of(page_.wsm);
    // A null cache frame means that no result has been kept yet, so there is nothing to drop.
    if (col_stats_cache_df_ && col_stats_cache_df_ != df)
        empty_col_stats_cache();
    const bool showing = mini_hist && mini_hist->isVisible() &&
                         mini_hist->view_mode() == MiniHistViewMode::COLUMN_STAT;
    // The shown frame is held weakly. Once it is gone lock() gives null, which differs from a
    // present frame, so the popup falls back to the sampling statistics.
    if (showing && col_stats_shown_df_.lock() != df)
        _refresh_mini_hist_state();
}

// Goes from the cheapest test to the dearest: exactly one visible column, not already handled, a
// numeric type, a cached result, and last a background job. Each early exit but the repeat and the
// cache hit puts the histogram back to the sampling view.
void WorksheetTable::_handle_col_stats_change() {
    const QStringList selected = selected_column_names(false, true);
    if (selected.size() != 1) {
        _refresh_mini_hist_state();
        return;
    }
    const QString& column = selected.first();
    // A press and the click after it both come through here. display_col_stats stores the name
    // even when the cache has no entry, so with the action visible the second call stops here and
    // does not start a second job.
    if (mini_hist_action && mini_hist_action->isVisible() && last_hist_col_name == column)
        return;
    const auto df = frame_of(page_.wsm);
    // Without a frame, or with a column the frame does not know, the type stays empty, fails each
    // prefix test below and counts as not numeric.
    const int at = df ? df->column_index(column) : -1;
    const QString type = at >= 0 ? df->dtype_name(at) : QString();
    // Prefixes take in every width of a type: float32 and float64 both pass, while object and
    // datetime64 do not. Booleans count as numbers here.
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
    if (!page_.ready()) {
        // Nothing of this column shows, so selecting it again once ready starts its job.
        last_hist_col_name.clear();
        _refresh_mini_hist_state();
        return;
    }
    // Reached only on a cache miss with the page ready; the job's callback fills the cache and
    // shows the result.
    _start_col_stats_thread(column);
}

// Takes column statistics off the popup and lets the sampling statistics take their place. A popup
// already in sampling mode is not hidden first.
void WorksheetTable::_refresh_mini_hist_state() {
    if (mini_hist && mini_hist->isVisible() &&
        mini_hist->view_mode() == MiniHistViewMode::COLUMN_STAT) {
        hide_mini_hist();
        // An empty text clears the count, sum and deviation that belonged to the column.
        WorksheetPage::notifier().show_status_bar2(QString());
    }
    update_ws_sampling_stats_in_mini_hist();
}

void WorksheetTable::_start_col_stats_thread(const QString& selected_column_name) {
    // Holding the frame in the callback keeps it alive until the job ends, so comparing pointers
    // there cannot mistake a new frame at a reused address for this one.
    const quorvancore::DataFramePtr computed_from = frame_of(page_.wsm);
    auto job = std::make_unique<ColStatsThread>(&page_, page_.wsm, selected_column_name);
    host_.page_jobs().start(std::move(job), [this, computed_from](ColStatsThread& j) {
        // A result for a frame that a step run has replaced since is never shown.
        if (frame_of(page_.wsm) != computed_from)
            return;
        // The first result for a frame throws out the entries of the one before; later results for
        // the same frame add to the list.
        if (col_stats_cache_df_ != computed_from) {
            empty_col_stats_cache();
            col_stats_cache_df_ = computed_from;
        }
        _col_stats_thread_finished(j);
    });
}

void WorksheetTable::_col_stats_thread_finished(ColStatsThread& col_stats_thread) {
    if (!col_stats_thread.success()) {
        WorksheetPage::notifier().notify_thread_result(&col_stats_thread,
                                                       {.force_status_bar = true});
        return;
    }
    // A job may succeed and still bring no statistics; cache and popup then stay as they are.
    if (!col_stats_thread.col_stats())
        return;
    if (!col_stats_cache_df_)
        col_stats_cache_df_ = frame_of(page_.wsm);
    bool replaced = false;
    const qsizetype n = col_stats_cache_list.size();
    // A column computed again overwrites its entry. With a second entry, display_col_stats would
    // go on finding the older one, as it takes the first match.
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

// Returns true only when cached statistics were put on screen. An empty name stands for the single
// selected visible column, and any exception is logged and reported as false.
bool WorksheetTable::display_col_stats(const QString& col_name) {
    try {
        QString name = col_name;
        if (name.isEmpty()) {
            const QStringList selected = selected_column_names(false, true);
            if (selected.size() != 1)
                return false;
            name = selected.first();
        }
        // Stored before the lookup, so it is set on a miss too: the repeat test in
        // _handle_col_stats_change and the histogram filters both read it.
        last_hist_col_name = name;
        // Statistics of a frame that has been replaced since describe data no longer shown.
        if (col_stats_cache_df_ && col_stats_cache_df_ != frame_of(page_.wsm))
            empty_col_stats_cache();
        const auto found =
            std::find_if(col_stats_cache_list.cbegin(), col_stats_cache_list.cend(),
                         [&](const quorvancore::ColStats& s) { return s.col_name == name; });
        if (found == col_stats_cache_list.cend()) {
            _refresh_mini_hist_state();
            return false;
        }
        // A copy, so the values stay valid whatever the calls below do to the cache list.
        const quorvancore::ColStats entry = *found;
        const auto& s = entry.stats;
        const auto count = static_cast<qint64>(s.value(QStringLiteral("count")));
        mini_hist->update_column_stats(
            entry.hist_values, entry.bin_edges, count, s.value(QStringLiteral("min")),
            s.value(QStringLiteral("25%")), s.value(QStringLiteral("50%")),
            s.value(QStringLiteral("75%")), s.value(QStringLiteral("max")),
            s.value(QStringLiteral("mean")), entry.is_boolean_field);
        // Lets drop_stale_col_stats_ tell later whether the popup still describes the current
        // frame.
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

void WorksheetTable::update_ws_sampling_stats_in_mini_hist() {
    try {
        if (!page_.ready() || !mini_hist)
            return;
        const auto df = frame_of(page_.wsm);
        const auto options = page_.wsm->ws()->sample_options;
        // Without sample options neither the total nor the worker's row count is known, and both
        // go to the popup as empty.
        const std::optional<qint64> total_rows =
            options ? options->total_rows : std::optional<qint64>();
        const std::optional<qint64> worker_rows =
            host_.page_node() && options ? quorvancore::wsm_node::rows_at_worker(*page_.wsm)
                                         : std::optional<qint64>();
        // A hidden popup or one in another mode needs drawing even when no number has changed.
        bool update =
            !mini_hist->isVisible() || mini_hist->view_mode() != MiniHistViewMode::WS_SAMPLING_STAT;
        const qint64 app_row_count = df ? df->row_count() : 0;
        // An unknown worker count is not compared, so losing it is no change by itself. With 1000
        // rows last time and 800 now, the numbers have changed.
        const bool changed =
            !mini_hist_last_app_rows || *mini_hist_last_app_rows != app_row_count ||
            (worker_rows &&
             (!mini_hist_last_worker_rows || *mini_hist_last_worker_rows != *worker_rows));
        if (changed)
            update = true;
        if (!update)
            return;
        // Animation is kept for changed numbers; coming back from column statistics with the same
        // counts redraws without it.
        mini_hist->set_animations_on(changed);
        mini_hist->update_ws_sampling_stats(total_rows, worker_rows, app_row_count,
                                            options ? options->total_rows_is_estimated : false);
        display_mini_hist();
        // Remembered only after the drawing went through, so an exception above leaves the old
        // values and the next call tries again.
        mini_hist_last_app_rows = app_row_count;
        mini_hist_last_worker_rows = worker_rows;
    } catch (...) {
        logger().debug(QStringLiteral("Cannot show worksheet sampling stats"), {.exc_info = true});
    }
}

void WorksheetTable::display_mini_hist() {
    if (WorksheetPageUI* ui = host_.page_ui())
        ui->display_mini_hist();
}

void WorksheetTable::hide_mini_hist() {
    if (WorksheetPageUI* ui = host_.page_ui())
        ui->hide_mini_hist();
}

void WorksheetTable::insert_actions() {
    WorksheetPageUI* ui = host_.page_ui();
    if (!ui)
        return;
    // Read before the actions are inserted, so that a histogram shown until now can be shown again
    // at the end.
    const bool shown = mini_hist && mini_hist->visible_state;
    ui->insert_actions();
    mini_hist_action = ui->mini_hist_action;
    popup_menu_mini_hist = ui->popup_menu_mini_hist;
    // New proposals at every insertion, so each connects exactly once.
    action_filter_hist_show_low = ui->action_filter_hist_show_low;
    action_filter_hist_show_high = ui->action_filter_hist_show_high;
    QObject::connect(action_filter_hist_show_low, &QAction::triggered, &page_,
                     [this] { _on_filter_hist_low(); });
    QObject::connect(action_filter_hist_show_high, &QAction::triggered, &page_,
                     [this] { _on_filter_hist_high(); });
    // New actions start in the page's present state; set_ready changes only those that exist when
    // it is called.
    action_filter_hist_show_low->setEnabled(page_.ready());
    action_filter_hist_show_high->setEnabled(page_.ready());
    if (shown)
        ui->display_mini_hist();
}

void WorksheetTable::set_ready(bool is_ready) {
    for (QAction* a : {action_filter_hist_show_low.data(), action_filter_hist_show_high.data()})
        if (a)
            a->setEnabled(is_ready);
}

// Passing the column name makes _quick_filter build its expression from the histogram's value and
// leave the clicked cell out of it.
void WorksheetTable::_on_filter_hist_low() {
    if (WorksheetPageUI* ui = host_.page_ui())
        _quick_filter(ui->mini_hist_filter_action_low_op, last_hist_col_name,
                      ui->mini_hist_filter_action_low_val);
}

void WorksheetTable::_on_filter_hist_high() {
    if (WorksheetPageUI* ui = host_.page_ui())
        _quick_filter(ui->mini_hist_filter_action_high_op, last_hist_col_name,
                      ui->mini_hist_filter_action_high_val);
}

// A count of 4 and a mean of 2.5 give a sum of 10.
void WorksheetTable::_display_status_bar_stats(qint64 total_rows, double mean, double std_var) {
    // The sum follows from the count and the mean; the data is not summed again.
    const double sum_val = static_cast<double>(total_rows) * mean;
    const QString line = QStringLiteral(" Count: ") +
                         number_format_util.format_number(static_cast<double>(total_rows)) +
                         QStringLiteral("   |   Sum: ") +
                         number_format_util.format_number(sum_val) +
                         QStringLiteral("   |   Std Dev: ") +
                         number_format_util.format_number(std_var) + QStringLiteral(" ");
    WorksheetPage::notifier().show_status_bar2(line);
}

} // namespace quorvan
