// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's grid: its widgets and column widths, column selection kept in the column view
// list, the header and cell popups, column moves and hiding, the quick filters, and the page's
// toolbar widgets. The column statistics are in worksheet_page_stats.cpp.
#include "worksheet/worksheet_page.h"

#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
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
#include "worksheet/column_layout_memory.h"
#include "worksheet/grid_cell_delegate.h"
#include "worksheet/grid_header.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page_internal.h"
#include "worksheet/worksheet_page_ui.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableView>
#include <QToolBar>

#include <algorithm>
#include <array>

namespace quorvan {

using quorvancore::ColViewStat;

namespace {

// A position right of any column: the open bound when showing hidden columns at the right edge.
constexpr int kBeyondAnyColumn = 100'000'000;
constexpr int kNarrowestRestoredWidth = 50;
constexpr int kWidenedWidth = 100;
const QPoint kPopupOffset(10, 10);

QList<ColViewStat>* view_list(const std::shared_ptr<quorvancore::WorksheetManager>& wsm) {
    return wsm && wsm->ws() ? &wsm->ws()->col_view_stat_list : nullptr;
}

} // namespace

using worksheet_page_internal::frame_of;

// ---------------------------------------------------------------------------------------------
// Widgets, grid model and widths

void WorksheetPage::_create_widgets() {
    ui = new WorksheetPageUI(tab_widget, tab_id, [this] { _on_comment_entry(); });
    table_view = ui->table_view;
    tab_is_busy_label = ui->tab_is_busy_label;
    progress_bar = ui->progress_bar;
    right_section_widget = ui->right_section_widget;
    colab_widget = ui->colab_widget;
    mini_hist = ui->mini_hist;

    // Before anything connects to the headers: the grid's own keep a selected column's
    // highlight from visiting each of its rows at every repaint.
    GridHeader::install(table_view, Qt::Horizontal);
    GridHeader::install(table_view, Qt::Vertical);
    table_view->setItemDelegate(new GridCellDelegate(table_view));
    table_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A run of hidden columns shows as a 1-pixel line, below the style's own minimum.
    table_view->horizontalHeader()->setMinimumSectionSize(1);

    QHeaderView* header = table_view->horizontalHeader();
    connect(header, &QHeaderView::sectionPressed, this, &WorksheetPage::_on_table_section_pressed);
    connect(header, &QHeaderView::sectionClicked, this, &WorksheetPage::_on_table_section_clicked);
    connect(header, &QHeaderView::sectionEntered, this, &WorksheetPage::_on_table_section_entered);
    connect(header, &QWidget::customContextMenuRequested, this,
            &WorksheetPage::_on_table_section_right_clicked);
    connect(table_view->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &WorksheetPage::_on_table_vertical_scrolled);
    connect(table_view->verticalHeader(), &QHeaderView::sectionPressed, this,
            &WorksheetPage::_on_table_row_pressed);
    connect(table_view, &QAbstractItemView::clicked, this, &WorksheetPage::_on_table_cell_clicked);
    connect(table_view, &QWidget::customContextMenuRequested, this,
            &WorksheetPage::_on_table_cell_right_clicked);
    connect(this, &WorksheetPage::step_run_finished, this, &WorksheetPage::_drop_stale_col_stats);
    connect(this, &WorksheetPage::node_steps_finished, this, &WorksheetPage::_drop_stale_col_stats);
    connect(this, &WorksheetPage::load_finished, this, &WorksheetPage::_drop_stale_col_stats);
}

void WorksheetPage::_update_grid_model() {
    ColumnLayoutMemory& memory = ColumnLayoutMemory::of(*this);
    if (memory.undo_target && wsm->ws()) {
        // The undo's run has ended: when it gave back those very steps, their layout returns,
        // merged with the frame's columns as any run's layout is.
        if (wsm->ws()->step_list() == memory.undo_target->steps) {
            wsm->ws()->col_view_stat_list = memory.undo_target->views;
            wsm->refresh_col_view_stat();
        }
        memory.undo_target.reset();
    }
    auto model = std::make_unique<QVNTM>(wsm->ws());
    QItemSelectionModel* old_selection = table_view->selectionModel();
    table_view->setModel(model.get());
    // The view made a new selection model; the old one served only the old model.
    delete old_selection;
    grid_model = std::move(model); // the old model goes only once the view has let go of it
    // A reset empties the view's selection; the selected columns are shown again after it.
    // Connected after the view's own handlers, so this runs once they have cleared it.
    connect(grid_model.get(), &QAbstractItemModel::modelReset, this,
            [this] { _highlight_selected_columns(); });
    table_view->selectionModel()->clear();
    clear_selection();
    refresh_model_view();
}

void WorksheetPage::refresh_model_view() {
    auto* model = table_view ? qobject_cast<QVNTM*>(table_view->model()) : nullptr;
    if (!model)
        return;
    model->beginResetModel();
    model->endResetModel();
}

void WorksheetPage::store_column_widths() {
    QList<ColViewStat>* list = view_list(wsm);
    if (!list)
        return;
    const qsizetype n = list->size();
    for (qsizetype i = 0; i < n; ++i) {
        ColViewStat& e = (*list)[i];
        if (!e.is_hidden)
            e.width = table_view->columnWidth(e.view_index);
    }
}

void WorksheetPage::restore_column_widths() {
    QList<ColViewStat>* list = view_list(wsm);
    if (!list)
        return;
    const qsizetype n = list->size();
    for (qsizetype i = 0; i < n; ++i) {
        const ColViewStat& e = (*list)[i];
        if (e.is_hidden) {
            // A run of hidden columns shows as one line at its right end.
            const bool next_hidden = std::any_of(list->cbegin(), list->cend(), [&](const auto& o) {
                return o.view_index == e.view_index + 1 && o.is_hidden;
            });
            table_view->setColumnWidth(e.view_index, next_hidden ? 0 : 1);
            continue;
        }
        // A new entry has no stored width yet (negative): the widening rule alone applies.
        if (e.width >= 0 && table_view->columnWidth(e.view_index) != e.width)
            table_view->setColumnWidth(e.view_index, e.width);
        if (table_view->columnWidth(e.view_index) <= kNarrowestRestoredWidth)
            table_view->setColumnWidth(e.view_index, kWidenedWidth);
    }
}

void WorksheetPage::_on_table_vertical_scrolled(int value) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    last_displayed_row = value;
    const QList<ColViewStat>* list = view_list(wsm);
    if (!list)
        return;
    if (std::any_of(list->cbegin(), list->cend(), [](const auto& e) { return e.is_selected; }))
        _highlight_selected_columns();
}

// ---------------------------------------------------------------------------------------------
// Column selection

ColViewStat* WorksheetPage::_col_view_stat_at(int view_index) {
    QList<ColViewStat>* list = view_list(wsm);
    if (!list)
        return nullptr;
    for (ColViewStat& e : *list)
        if (e.view_index == view_index)
            return &e;
    return nullptr;
}

void WorksheetPage::_select_entry(ColViewStat& entry) {
    entry.is_selected = true;
    entry.select_order = select_order_last_used++;
}

void WorksheetPage::_unselect_entry(ColViewStat& entry) {
    entry.is_selected = false;
    entry.select_order = -1;
}

void WorksheetPage::_on_table_section_pressed(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    column_entered = -1;
    column_clicked = -1;
    column_pressed = item >= 0 ? item : -1;
    if (item >= 0)
        _handle_column_selection();
}

void WorksheetPage::_on_table_section_clicked(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    if (item < 0) {
        previous_column_clicked = column_clicked;
        column_clicked = -1;
        return;
    }
    column_clicked = item;
    column_entered = -1;
    column_pressed = -1;
    _handle_column_selection();
}

void WorksheetPage::_on_table_section_entered(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    if (item < 0) {
        column_entered = -1;
        return;
    }
    column_entered = item;
    _handle_column_selection();
}

void WorksheetPage::_on_table_section_right_clicked(const QPoint& event) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    const int item = table_view->indexAt(event).column();
    if (item < 0)
        return;
    column_right_clicked = item;
    column_pressed = -1;
    column_entered = -1;
    column_clicked = -1;
    _handle_column_selection();
    for (const TabActionPtr& a : tab_action_list) {
        if (a->command == DATA_PREP && a->popup_menu) {
            a->popup_menu->popup(QCursor::pos() + kPopupOffset);
            return;
        }
    }
}

void WorksheetPage::_on_table_row_pressed(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    if (item < 0)
        return;
    clear_selection();
    table_view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    table_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_view->selectRow(item);
    table_view->setSelectionMode(QAbstractItemView::SingleSelection);
    table_view->setSelectionBehavior(QAbstractItemView::SelectItems);
}

void WorksheetPage::_handle_column_selection() {
    // A key release the main window missed must not leave Control or Shift held.
    if (QApplication::keyboardModifiers() == Qt::NoModifier) {
        app_status().ctl_pressed = false;
        app_status().shift_pressed = false;
    }
    QList<ColViewStat>* list = view_list(wsm);
    if (list) {
        if (column_right_clicked > -1) {
            const ColViewStat* hit = _col_view_stat_at(column_right_clicked);
            if (!hit || !hit->is_selected) {
                for (ColViewStat& e : *list) {
                    if (e.view_index == column_right_clicked)
                        _select_entry(e);
                    else
                        _unselect_entry(e);
                }
            }
            column_right_clicked = -1;
        } else if (app_status().ctl_pressed && column_clicked > -1) {
            for (ColViewStat& e : *list) {
                if (e.view_index != column_clicked)
                    continue;
                if (e.is_selected)
                    _unselect_entry(e);
                else
                    _select_entry(e);
            }
            previous_column_clicked = column_clicked;
            column_clicked = -1;
        } else if (app_status().shift_pressed && column_clicked > -1) {
            const bool anchor_selected =
                previous_column_clicked > -1 &&
                std::any_of(list->cbegin(), list->cend(), [&](const auto& e) {
                    return e.view_index == previous_column_clicked && e.is_selected;
                });
            if (anchor_selected) {
                const int from = previous_column_clicked;
                const int to = column_clicked;
                for (ColViewStat& e : *list) {
                    const bool in_range = from < to ? (from < e.view_index && e.view_index <= to)
                                                    : (to <= e.view_index && e.view_index < from);
                    if (in_range)
                        _select_entry(e);
                }
            }
            previous_column_clicked = column_clicked;
            column_clicked = -1;
        } else if (column_pressed > -1 && column_entered > -1) {
            const int low = std::min(column_pressed, column_entered);
            const int high = std::max(column_pressed, column_entered);
            for (ColViewStat& e : *list) {
                if (low <= e.view_index && e.view_index <= high) {
                    _select_entry(e);
                    drag_selecting = true;
                } else {
                    _unselect_entry(e);
                }
            }
        } else if (column_clicked > -1) {
            if (drag_selecting) {
                drag_selecting = false;
            } else {
                for (ColViewStat& e : *list) {
                    if (e.view_index == column_clicked)
                        _select_entry(e);
                    else
                        _unselect_entry(e);
                }
            }
            previous_column_clicked = column_clicked;
            column_clicked = -1;
        }
    }
    _handle_col_stats_change();
    _highlight_selected_columns();
}

void WorksheetPage::_highlight_selected_columns() {
    const QList<ColViewStat>* list = view_list(wsm);
    QAbstractItemModel* model = table_view ? table_view->model() : nullptr;
    QItemSelectionModel* selection = table_view ? table_view->selectionModel() : nullptr;
    if (!list || !model || !selection)
        return;
    // One range from the first row to the last per column, whatever the view has laid out or
    // scrolled to: the view shows what the page selected, and a million rows cost one range.
    const int rows = model->rowCount();
    QItemSelection columns;
    for (const ColViewStat& e : *list) {
        if (!e.is_selected || rows <= 0)
            continue;
        const QModelIndex top = model->index(0, e.view_index);
        const QModelIndex bottom = model->index(rows - 1, e.view_index);
        if (top.isValid() && bottom.isValid())
            columns.select(top, bottom);
    }
    // Each scroll step asks again: a view already showing just these columns is left alone.
    if (selection->selection() == columns)
        return;
    // With no column selected, a column highlight left from before goes too.
    selection->select(columns, QItemSelectionModel::ClearAndSelect);
}

void WorksheetPage::clear_selection() {
    select_order_last_used = 0;
    if (QList<ColViewStat>* list = view_list(wsm))
        for (ColViewStat& e : *list)
            _unselect_entry(e);
}

QStringList WorksheetPage::selected_column_names(bool err_if_not_selected,
                                                 bool visible_column_needed) {
    QList<ColViewStat> sorted = view_list(wsm) ? *view_list(wsm) : QList<ColViewStat>();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.select_order < b.select_order; });
    QStringList out;
    for (const ColViewStat& e : sorted)
        if (e.is_selected && !(visible_column_needed && e.is_hidden))
            out << e.col_name;
    if (err_if_not_selected && out.isEmpty())
        alert_box->error(QStringLiteral("Please select ") +
                             (visible_column_needed ? QStringLiteral("visible ") : QString()) +
                             QStringLiteral("column(s) for this step."),
                         {.user_error = true});
    return out;
}

void WorksheetPage::save_selected_columns() {
    arr_prev_selected_columns_ordered = selected_column_names(false, false);
    // Called as every run starts, after the widths were stored: the layout of the steps as
    // they stand, for an undo that comes back to them.
    if (wsm && wsm->ws())
        ColumnLayoutMemory::of(*this).remember(wsm->ws()->step_list(),
                                               wsm->ws()->col_view_stat_list);
}

int WorksheetPage::select_previously_selected_columns() {
    select_order_last_used = 0;
    int count = 0;
    if (QList<ColViewStat>* list = view_list(wsm)) {
        for (const QString& name : std::as_const(arr_prev_selected_columns_ordered)) {
            for (ColViewStat& e : *list) {
                if (e.col_name == name) {
                    _select_entry(e);
                    ++count;
                }
            }
        }
    }
    arr_prev_selected_columns_ordered.clear();
    return count;
}

// ---------------------------------------------------------------------------------------------
// Column order and visibility

void WorksheetPage::_move_selected_columns(bool to_left) {
    if (!_ws_ready_check())
        return;
    store_column_widths();
    if (QList<ColViewStat>* list = view_list(wsm)) {
        const int n = static_cast<int>(list->size());
        // Visiting from the side the columns move towards moves a run of them as a block.
        for (int step = 0; step < n; ++step) {
            const int v = to_left ? step : n - 1 - step;
            const int neighbour = to_left ? v - 1 : v + 1;
            for (ColViewStat& i : *list) {
                if (i.view_index != v || !i.is_selected)
                    continue;
                for (ColViewStat& j : *list) {
                    if (&j != &i && j.view_index == neighbour && !j.is_selected) {
                        j.view_index = v;
                        i.view_index = neighbour;
                    }
                }
            }
        }
    }
    refresh_model_view();
    restore_column_widths();
    _handle_column_selection();
}

void WorksheetPage::on_move_column_left() {
    _move_selected_columns(true);
}

void WorksheetPage::on_move_column_right() {
    _move_selected_columns(false);
}

void WorksheetPage::on_toggle_visible_column() {
    if (!_ws_ready_check())
        return;
    QList<ColViewStat>* list = view_list(wsm);
    QList<ColViewStat> none;
    QList<ColViewStat>& entries = list ? *list : none;
    const auto any = [&](auto pred) { return std::any_of(entries.cbegin(), entries.cend(), pred); };
    const bool any_selected = any([](const auto& e) { return e.is_selected; });
    const bool any_hidden = any([](const auto& e) { return e.is_hidden; });
    if (!any_selected) {
        if (any_hidden) {
            const auto answer = alert_box->question(
                QStringLiteral(
                    "No column(s) selected.\nWould you like to make all hidden columns visible?"),
                {.title = QStringLiteral("Make all columns visible?"),
                 .buttons = QMessageBox::Yes | QMessageBox::No,
                 .default_button = QMessageBox::Yes});
            if (answer == QMessageBox::Yes) {
                for (ColViewStat& e : entries)
                    e.is_hidden = false;
                restore_column_widths();
                refresh_model_view();
            }
        } else {
            alert_box->error(QStringLiteral("Please select column(s) to hide."),
                             {.user_error = true});
        }
        return;
    }
    store_column_widths();
    const bool show = any([](const auto& e) { return e.is_selected && e.is_hidden; });
    if (!show) {
        for (ColViewStat& e : entries)
            if (e.is_selected) {
                e.is_hidden = true;
                _unselect_entry(e);
            }
    } else {
        for (ColViewStat& i : entries) {
            if (!i.is_selected)
                continue;
            int left = -1;
            int right = kBeyondAnyColumn;
            for (const ColViewStat& j : entries) {
                if (j.is_hidden)
                    continue;
                if (left <= j.view_index && j.view_index <= i.view_index)
                    left = j.view_index;
                if (i.view_index <= j.view_index && j.view_index <= right)
                    right = j.view_index;
            }
            for (ColViewStat& j : entries) {
                if (left <= j.view_index && j.view_index <= right) {
                    j.is_hidden = false;
                    _unselect_entry(j);
                }
            }
        }
    }
    restore_column_widths();
    refresh_model_view();
    table_view->clearSelection();
}

// ---------------------------------------------------------------------------------------------
// Cell events, the cell popup and quick filters

void WorksheetPage::_on_table_cell_clicked(const QModelIndex& item) {
    table_cell_click_row_index = item.row();
    table_cell_click_column_index = item.column();
    const QList<ColViewStat>* list = view_list(wsm);
    const bool any_selected = list && std::any_of(list->cbegin(), list->cend(),
                                                  [](const auto& e) { return e.is_selected; });
    clear_selection();
    _refresh_mini_hist_state();
    if (!any_selected)
        _popup_cell_popup();
}

void WorksheetPage::_on_table_cell_right_clicked(const QPoint& event) {
    const QModelIndex index = table_view->indexAt(event);
    table_cell_click_row_index = index.row();
    table_cell_click_column_index = index.column();
    _popup_cell_popup();
}

void WorksheetPage::_popup_cell_popup() {
    for (const TabActionPtr& a : tab_action_list)
        if (a->command == CELL_POPUP && a->location == TabActionLocation::POPUP && a->popup_menu)
            a->popup_menu->popup(QCursor::pos() + kPopupOffset);
}

int WorksheetPage::_clicked_frame_column() {
    // The first entry showing the clicked grid column; the -1 test comes after the scan, so an
    // entry with view index -1 never gives a column.
    const QList<ColViewStat>* list = view_list(wsm);
    int frame_col = -1;
    for (qsizetype i = 0; list && i < list->size(); ++i) {
        if ((*list)[i].view_index == table_cell_click_column_index) {
            frame_col = static_cast<int>(i);
            break;
        }
    }
    const auto df = frame_of(wsm);
    if (frame_col < 0 || table_cell_click_column_index == -1 || !df ||
        frame_col >= df->column_count() || table_cell_click_row_index < 0 ||
        table_cell_click_row_index >= df->row_count())
        return -1;
    return frame_col;
}

std::pair<std::optional<QString>, std::optional<quorvancore::Cell>>
WorksheetPage::_get_selected_cell_info() {
    const int frame_col = _clicked_frame_column();
    if (frame_col < 0)
        return {std::nullopt, std::nullopt};
    const auto df = frame_of(wsm);
    const quorvancore::Cell value = df->cell(table_cell_click_row_index, frame_col);
    return {df->column(frame_col),
            value.is_missing() ? std::nullopt : std::optional<quorvancore::Cell>(value)};
}

void WorksheetPage::unique_value_provider(
    const QString& col_name, int rows_to_return,
    const std::function<void(const quorvancore::CellList&)>& unique_value_receiver) {
    // The worksheet manager reads the desktop snapshot: no worker call waits on this thread.
    const quorvancore::CellList values = wsm->get_unique_values(col_name, rows_to_return);
    if (unique_value_receiver)
        unique_value_receiver(values);
}

void WorksheetPage::_quick_filter(const QString& op, const std::optional<QString>& col_name_to_use,
                                  std::optional<double> value_to_use) {
    static const QStringList operators = {QStringLiteral("=="), QStringLiteral("!="),
                                          QStringLiteral("<"),  QStringLiteral("<="),
                                          QStringLiteral(">"),  QStringLiteral(">=")};
    if (!operators.contains(op))
        throw quorvancore::ValueError(QStringLiteral("Not a comparison operator: ") + op);
    QString expression;
    if (col_name_to_use) {
        if (!value_to_use)
            throw quorvancore::TypeError(QStringLiteral("A histogram filter needs a number"));
        expression = QStringLiteral("col[") + *col_name_to_use + QStringLiteral("] ") + op +
                     QLatin1Char(' ') + quorvancore::Cell::float_text(*value_to_use);
    } else {
        const int frame_col = _clicked_frame_column();
        if (frame_col < 0)
            return;
        const auto df = frame_of(wsm);
        const QString type = df->dtype_name(frame_col);
        const quorvancore::Cell value = df->cell(table_cell_click_row_index, frame_col);
        QString value_text;
        if (value.is_missing()) {
            value_text = QStringLiteral("BLANK");
        } else {
            const bool plain = value.is_number() || value.kind() == quorvancore::Cell::Bool;
            const bool quoted_type =
                type.startsWith(QLatin1String("object")) || type.startsWith(QLatin1String("date"));
            // Any text, the word BLANK included, goes in as a literal of exactly that text.
            value_text = plain && !quoted_type ? value.text()
                                               : quorvancore::DataPrepC::quote_text(value.text());
        }
        // The evaluator resolves col[...] against the frame's own labels, longest first.
        expression = QStringLiteral("col[") + df->column(frame_col) + QStringLiteral("] ") + op +
                     QLatin1Char(' ') + value_text;
    }
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    _run_step(std::make_shared<quorvancore::Step>(
        quorvancore::StepType::RUN_FILTER,
        quorvancore::StepParams{{quorvancore::StepParam::FILTER_EXPRESSION, expression}}));
}

void WorksheetPage::_on_filter_to_remove() {
    _quick_filter(QStringLiteral("!="));
}
void WorksheetPage::_on_filter_to_show() {
    _quick_filter(QStringLiteral("=="));
}
void WorksheetPage::_on_filter_to_show_l() {
    _quick_filter(QStringLiteral("<"));
}
void WorksheetPage::_on_filter_to_show_le() {
    _quick_filter(QStringLiteral("<="));
}
void WorksheetPage::_on_filter_to_show_g() {
    _quick_filter(QStringLiteral(">"));
}
void WorksheetPage::_on_filter_to_show_ge() {
    _quick_filter(QStringLiteral(">="));
}

// ---------------------------------------------------------------------------------------------
// Placement while the page is current

void WorksheetPage::insert_actions() {
    Tab::insert_actions();
    if (!ui)
        return;
    const bool shown = mini_hist && mini_hist->visible_state;
    ui->insert_actions();
    mini_hist_action = ui->mini_hist_action;
    popup_menu_mini_hist = ui->popup_menu_mini_hist;
    // New proposals at every insertion, so each connects exactly once.
    action_filter_hist_show_low = ui->action_filter_hist_show_low;
    action_filter_hist_show_high = ui->action_filter_hist_show_high;
    connect(action_filter_hist_show_low, &QAction::triggered, this,
            &WorksheetPage::_on_filter_hist_low);
    connect(action_filter_hist_show_high, &QAction::triggered, this,
            &WorksheetPage::_on_filter_hist_high);
    action_filter_hist_show_low->setEnabled(ready());
    action_filter_hist_show_high->setEnabled(ready());
    if (shown)
        ui->display_mini_hist();
}

void WorksheetPage::remove_actions() {
    Tab::remove_actions();
    if (ui)
        ui->remove_actions();
}

void WorksheetPage::on_reset_toolbar_actions(bool checked) {
    Tab::on_reset_toolbar_actions(checked);
    const bool loadable = _has_loadable_original_conn_conf();
    const bool desktop_only = !node && !loadable;
    const bool reload = !node && loadable;
    const bool worker = static_cast<bool>(node);
    static constexpr std::array worker_rows = {
        REFRESH_FROM_CLOUD,    REPLICATE,        CHANGE_DATA_SOURCE, CHANGE_NODE, CHANGE_ENGINE,
        CHANGE_SAMPLE_OPTIONS, VIEW_NODE_DETAILS};
    for (const TabActionPtr& a : tab_action_list) {
        if (a->command == UPLOAD_TO_CLOUD) {
            if (a->popup_action)
                a->popup_action->setVisible(desktop_only);
        } else if (a->command == LOAD_FROM_ORIGINAL) {
            if (a->popup_action)
                a->popup_action->setVisible(reload);
        } else if (std::find(worker_rows.cbegin(), worker_rows.cend(), a->command) !=
                   worker_rows.cend()) {
            if (a->popup_action)
                a->popup_action->setVisible(worker);
        } else if (a->command == ACTIVITY) {
            if (wsm && wsm->has_others_comment_in_activities())
                change_action_icon(ACTIVITY, icons().activity_icon_with_comment());
        }
    }
}

} // namespace quorvan
