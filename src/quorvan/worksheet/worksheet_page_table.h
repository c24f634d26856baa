// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet page's table: the grid's model and column widths, the column selection kept in
// the worksheet's column view list, column order and visibility, the column statistics with
// their cache and jobs, the mini histogram and the status-bar line, and the cell events, the
// cell popup and the quick filters.
#pragma once

#include "sdk/core/util.h"
#include "worksheet/worksheet_page_part_host.h"

#include <QList>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QMenu;
namespace log_manager {
class Logger;
}

namespace quorvancore {
class Cell;
using CellList = QList<Cell>;
class DataFrame;
using DataFramePtr = std::shared_ptr<const DataFrame>;
struct ColStats;
struct ColViewStat;
} // namespace quorvancore

namespace quorvan {

class ColStatsThread;
class MiniHist;
class WorksheetPage;
class WorksheetPageUI;

class WorksheetTable {
    // Tests read and drive the table's state and handlers through the page's probe.
    friend struct WorksheetPageProbe;

public:
    // What the table needs of its page beyond the page's public calls.
    class Host : public virtual WorksheetPartHost {
    public:
        // The page's widget tree; null before the page built its widgets.
        virtual WorksheetPageUI* page_ui() const = 0;
        // The menus a header's and a cell's right click open: the data-preparation command's
        // and the cell popup's; null while not made.
        virtual QMenu* column_popup_menu() const = 0;
        virtual QMenu* cell_popup_menu() const = 0;

    protected:
        virtual ~Host() = default;
    };

    WorksheetTable(WorksheetPage& page, Host& host);
    ~WorksheetTable();

    // Once the page's widget tree is built: the grid's headers, delegate and signals, and the
    // statistics' check after each run and load.
    void connect_grid();
    // Places the histogram's toolbar group and connects the new filter proposals.
    void insert_actions();
    // The histogram's filter proposals follow the page's readiness.
    void set_ready(bool is_ready);

    // Grid model and column widths.
    void _update_grid_model();
    void store_column_widths();
    void restore_column_widths();

    // Column selection, kept in the worksheet's column view list.
    void _handle_column_selection();
    void clear_selection();
    void save_selected_columns();
    int select_previously_selected_columns();
    // The selected column names in selection order; the page's get_selected_columns answers
    // with it.
    QStringList selected_column_names(bool err_if_not_selected = true,
                                      bool visible_column_needed = true);

    // Column order and visibility.
    void on_move_column_left();
    void on_move_column_right();
    void on_toggle_visible_column();

    // Column statistics and the mini histogram.
    void _refresh_mini_hist_state();
    bool display_col_stats(const QString& col_name = QString());
    void update_ws_sampling_stats_in_mini_hist();
    // Empties the statistics cache; the page's clear_col_stats_cache answers with it.
    void empty_col_stats_cache();
    void hide_mini_hist();

    // The clicked cell and the quick filters on it.
    std::pair<std::optional<QString>, std::optional<quorvancore::Cell>> _get_selected_cell_info();
    // The grid column of the clicked cell; -1 when none is remembered.
    int clicked_cell_column() const { return table_cell_click_column_index; }
    void forget_clicked_cell();
    void unique_value_provider(
        const QString& col_name, int rows_to_return,
        const std::function<void(const quorvancore::CellList&)>& unique_value_receiver);
    void _on_filter_to_remove();
    void _on_filter_to_show();
    void _on_filter_to_show_l();
    void _on_filter_to_show_le();
    void _on_filter_to_show_g();
    void _on_filter_to_show_ge();

private:
    static log_manager::Logger& logger();

    // Grid model and column widths.
    void refresh_model_view();
    void _on_table_vertical_scrolled(int value);

    // Column selection.
    void _on_table_section_pressed(int item);
    void _on_table_section_clicked(int item);
    void _on_table_section_entered(int item);
    void _on_table_section_right_clicked(const QPoint& event);
    void _on_table_row_pressed(int item);
    void _highlight_selected_columns();
    // The view entry at grid column `view_index`; null when none has it.
    static quorvancore::ColViewStat* col_view_stat_at_(QList<quorvancore::ColViewStat>& list,
                                                       int view_index);
    void select_entry_(quorvancore::ColViewStat& entry);
    static void unselect_entry_(quorvancore::ColViewStat& entry);

    // Column order.
    void move_selected_columns_(bool to_left);

    // Column statistics, the mini histogram and the status-bar line.
    void _handle_col_stats_change();
    void _start_col_stats_thread(const QString& selected_column_name);
    void _col_stats_thread_finished(ColStatsThread& col_stats_thread);
    // After a run or a load: statistics of a replaced frame leave the cache and the histogram.
    void drop_stale_col_stats_();
    void _on_filter_hist_low();
    void _on_filter_hist_high();
    void _display_status_bar_stats(qint64 total_rows, double mean, double std_var);
    void display_mini_hist();

    // Cell events, the cell popup and the quick filters on a cell or a histogram bar.
    void _on_table_cell_clicked(const QModelIndex& item);
    void _on_table_cell_right_clicked(const QPoint& event);
    void _popup_cell_popup();
    // The frame column of the remembered cell, -1 when no cell of the frame is remembered.
    int clicked_frame_column_();
    void _quick_filter(const QString& op, const std::optional<QString>& col_name_to_use = {},
                       std::optional<double> value_to_use = {});

    WorksheetPage& page_;
    Host& host_;

    int last_displayed_row = -1;
    int table_cell_click_row_index = -1;
    int table_cell_click_column_index = -1;
    int column_pressed = -1;
    int column_entered = -1;
    int column_clicked = -1;
    int column_right_clicked = -1;
    int previous_column_clicked = -1;
    bool drag_selecting = false;
    int select_order_last_used = 0;
    QStringList arr_prev_selected_columns_ordered;
    QList<quorvancore::ColStats> col_stats_cache_list;
    QString last_hist_col_name;
    std::optional<qint64> mini_hist_last_app_rows;
    std::optional<qint64> mini_hist_last_worker_rows;
    quorvancore::NumberFormatUtil number_format_util;
    // The histogram and its toolbar entries, held by the page's widget tree; the two filter
    // proposals and their menu are new at each insert_actions, and the tree keeps the chosen
    // one's operator and value.
    QPointer<MiniHist> mini_hist;
    QPointer<QAction> mini_hist_action;
    QPointer<QMenu> popup_menu_mini_hist;
    QPointer<QAction> action_filter_hist_show_low;
    QPointer<QAction> action_filter_hist_show_high;
    // The frame the cached statistics were computed from: a newer frame empties the cache.
    quorvancore::DataFramePtr col_stats_cache_df_;
    // The frame of the statistics the histogram shows; not an owner, so a frame a step has
    // replaced is freed with the step rather than at the next statistics shown.
    std::weak_ptr<const quorvancore::DataFrame> col_stats_shown_df_;
};

} // namespace quorvan
