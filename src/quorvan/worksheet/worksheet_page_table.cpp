// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's grid: its signals and column widths, column selection kept in the column view
// list, the header and cell popups, column moves and hiding, and the quick filters. The column
// statistics are in worksheet_page_stats.cpp.
#include "worksheet/worksheet_page_table.h"

#include "worksheet/worksheet_page.h"

#include "feedback/alert_box.h"
#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_minihist.h"
#include "worksheet/grid_cell_delegate.h"
#include "worksheet/grid_header.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page_internal.h"
#include "worksheet/worksheet_page_ui.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

namespace quorvan {

using quorvancore::ColViewStat;

namespace {

// A position right of any column: the open bound when showing hidden columns at the right edge.
constexpr int kBeyondAnyColumn = 100'000'000;
// A column this narrow or narrower, stored width or not, is set to kWidenedWidth when widths are
// restored.
constexpr int kNarrowestRestoredWidth = 50;
constexpr int kWidenedWidth = 100;
// Moves a popup 10 pixels right and down, so that it does not open right under the cursor.
const QPoint kPopupOffset(10, 10);

// A copy of the worksheet's column views: a run replaces them whole on its own thread, so a
// handler edits its copy and sets it back when done.
std::optional<QList<ColViewStat>>
views_of(const std::shared_ptr<quorvancore::WorksheetManager>& wsm) {
    // No worksheet gives nullopt, which callers can tell from a worksheet whose list is empty.
    if (!wsm || !wsm->ws())
        return std::nullopt;
    return wsm->ws()->col_view_stat_list();
}

// Makes no null test of its own: callers come here after views_of has given them entries, which
// proves the worksheet is there.
void set_views(const std::shared_ptr<quorvancore::WorksheetManager>& wsm, QList<ColViewStat> list) {
    wsm->ws()->set_col_view_stat_list(std::move(list));
}

} // namespace

using worksheet_page_internal::frame_of;

WorksheetTable::WorksheetTable(WorksheetPage& page, Host& host) : page_(page), host_(host) {}

WorksheetTable::~WorksheetTable() = default;

log_manager::Logger& WorksheetTable::logger() {
    return log_manager::get_logger(log_manager::Log::WORKSHEET);
}

// ---------------------------------------------------------------------------------------------
// Grid signals, grid model and widths

void WorksheetTable::connect_grid() {
    QTableView* table_view = page_.table_view;
    // The host's page UI must exist by now, as its histogram is taken without a test.
    mini_hist = host_.page_ui()->mini_hist;

    // Before anything connects to the headers: the grid's own keep a selected column's
    // highlight from visiting each of its rows at every repaint.
    GridHeader::install(table_view, Qt::Horizontal);
    GridHeader::install(table_view, Qt::Vertical);
    // A view does not take ownership of its delegate; having the view as parent is what deletes
    // it.
    table_view->setItemDelegate(new GridCellDelegate(table_view));
    // Row heights cannot be dragged and do not follow the cells' contents.
    table_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A run of hidden columns shows as a 1-pixel line, below the style's own minimum.
    table_view->horizontalHeader()->setMinimumSectionSize(1);

    // The page is each connection's context: the table lives and goes with it.
    WorksheetPage* page = &page_;
    QHeaderView* header = table_view->horizontalHeader();
    // A press records where a drag starts, an entered section extends it and a click settles it.
    // All three end in _handle_column_selection, which decides by the fields they set.
    QObject::connect(header, &QHeaderView::sectionPressed, page,
                     [this](int item) { _on_table_section_pressed(item); });
    QObject::connect(header, &QHeaderView::sectionClicked, page,
                     [this](int item) { _on_table_section_clicked(item); });
    QObject::connect(header, &QHeaderView::sectionEntered, page,
                     [this](int item) { _on_table_section_entered(item); });
    QObject::connect(header, &QWidget::customContextMenuRequested, page,
                     [this](const QPoint& event) { _on_table_section_right_clicked(event); });
    QObject::connect(table_view->verticalScrollBar(), &QScrollBar::valueChanged, page,
                     [this](int value) { _on_table_vertical_scrolled(value); });
    QObject::connect(table_view->verticalHeader(), &QHeaderView::sectionPressed, page,
                     [this](int item) { _on_table_row_pressed(item); });
    QObject::connect(table_view, &QAbstractItemView::clicked, page,
                     [this](const QModelIndex& item) { _on_table_cell_clicked(item); });
    QObject::connect(table_view, &QWidget::customContextMenuRequested, page,
                     [this](const QPoint& event) { _on_table_cell_right_clicked(event); });
    // After any of these three signals the page may hold another frame, so cached and shown
    // statistics are checked against it.
    const auto drop_stale = [this] { drop_stale_col_stats_(); };
    QObject::connect(page, &WorksheetPage::step_run_finished, page, drop_stale);
    QObject::connect(page, &WorksheetPage::node_steps_finished, page, drop_stale);
    QObject::connect(page, &WorksheetPage::load_finished, page, drop_stale);
}

// Needs a worksheet in the page's manager. The view is given the new model before the old one is
// released, so it never points at a deleted model.
void WorksheetTable::_update_grid_model() {
    auto model = std::make_unique<QVNTM>(page_.wsm->ws());
    QItemSelectionModel* old_selection = page_.table_view->selectionModel();
    page_.table_view->setModel(model.get());
    // The view made a new selection model; the old one served only the old model.
    delete old_selection;
    page_.grid_model = std::move(model); // the old model goes only once the view has let go of it
    // A reset empties the view's selection; the selected columns are shown again after it.
    // Connected after the view's own handlers, so this runs once they have cleared it.
    QObject::connect(page_.grid_model.get(), &QAbstractItemModel::modelReset, &page_,
                     [this] { _highlight_selected_columns(); });
    // Clears the view's selection and the one kept in the column views, so the new grid starts
    // with neither. The reset that follows then finds no column to highlight.
    page_.table_view->selectionModel()->clear();
    clear_selection();
    refresh_model_view();
}

// An empty reset makes the view read everything again. It is needed after a change to the column
// views, such as a move, which the model does not announce to the view by itself.
void WorksheetTable::refresh_model_view() {
    auto* model = page_.table_view ? qobject_cast<QVNTM*>(page_.table_view->model()) : nullptr;
    if (!model)
        return;
    model->beginResetModel();
    model->endResetModel();
}

// Copies the grid's widths into the column views, where they stay with the column when it moves to
// another position. Call it before changing positions or visibility.
void WorksheetTable::store_column_widths() {
    auto views = views_of(page_.wsm);
    QList<ColViewStat>* list = views ? &*views : nullptr;
    if (!list)
        return;
    const qsizetype n = list->size();
    for (qsizetype i = 0; i < n; ++i) {
        ColViewStat& e = (*list)[i];
        // A hidden column is 0 or 1 pixel wide in the grid. Skipping it keeps the width it had
        // before it was hidden, ready for when it is shown again.
        if (!e.is_hidden)
            e.width = page_.table_view->columnWidth(e.view_index);
    }
    set_views(page_.wsm, std::move(*views));
}

// The counterpart of store_column_widths: sets each grid column's width from the entry now at that
// position, which is why it runs again after a move or a change of visibility.
void WorksheetTable::restore_column_widths() {
    auto views = views_of(page_.wsm);
    QList<ColViewStat>* list = views ? &*views : nullptr;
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
            // With columns 2, 3 and 4 hidden, 2 and 3 get width 0 and 4 gets width 1, so the run
            // is one line however long it is.
            page_.table_view->setColumnWidth(e.view_index, next_hidden ? 0 : 1);
            continue;
        }
        // A new entry has no stored width yet (negative): the widening rule alone applies.
        if (e.width >= 0 && page_.table_view->columnWidth(e.view_index) != e.width)
            page_.table_view->setColumnWidth(e.view_index, e.width);
        // Tested after the stored width is set, so it holds for that width too: 50 becomes 100,
        // while 51 stays.
        if (page_.table_view->columnWidth(e.view_index) <= kNarrowestRestoredWidth)
            page_.table_view->setColumnWidth(e.view_index, kWidenedWidth);
    }
}

// Scrolling drops the clicked cell and moves the highlighted window of rows along with the view.
void WorksheetTable::_on_table_vertical_scrolled(int value) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    // The scroll bar's value serves as the number of the top row, which holds while the view
    // scrolls by item and not by pixel.
    last_displayed_row = value;
    const auto views = views_of(page_.wsm);
    const QList<ColViewStat>* list = views ? &*views : nullptr;
    if (!list)
        return;
    if (std::any_of(list->cbegin(), list->cend(), [](const auto& e) { return e.is_selected; }))
        _highlight_selected_columns();
}

// ---------------------------------------------------------------------------------------------
// Column selection

ColViewStat* WorksheetTable::col_view_stat_at_(QList<ColViewStat>& list, int view_index) {
    for (ColViewStat& e : list)
        if (e.view_index == view_index)
            return &e;
    return nullptr;
}

// The rising number records the order of selection, which selected_column_names sorts by.
// Selecting a column again gives it a new, later number.
void WorksheetTable::select_entry_(ColViewStat& entry) {
    entry.is_selected = true;
    entry.select_order = select_order_last_used++;
}

// The counter is not wound back, so the orders of the remaining columns may have gaps; only their
// sequence matters.
void WorksheetTable::unselect_entry_(ColViewStat& entry) {
    entry.is_selected = false;
    entry.select_order = -1;
}

// Starts a possible drag. With only column_pressed set no branch of _handle_column_selection
// applies, so a press alone leaves the selection as it was. previous_column_clicked is left alone
// because a Shift click still needs it.
void WorksheetTable::_on_table_section_pressed(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    column_entered = -1;
    column_clicked = -1;
    column_pressed = item >= 0 ? item : -1;
    if (item >= 0)
        _handle_column_selection();
}

void WorksheetTable::_on_table_section_clicked(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    if (item < 0) {
        previous_column_clicked = column_clicked;
        column_clicked = -1;
        return;
    }
    column_clicked = item;
    // The drag fields go before the handler runs: it tests them ahead of a plain click and would
    // otherwise apply the finished drag once more.
    column_entered = -1;
    column_pressed = -1;
    _handle_column_selection();
}

// Entering a section selects only while column_pressed is set, which is what makes the movement a
// drag.
void WorksheetTable::_on_table_section_entered(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    if (item < 0) {
        column_entered = -1;
        return;
    }
    column_entered = item;
    _handle_column_selection();
}

void WorksheetTable::_on_table_section_right_clicked(const QPoint& event) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    const int item = page_.table_view->indexAt(event).column();
    // A spot without a cell has column -1; the selection stays and no menu opens.
    if (item < 0)
        return;
    column_right_clicked = item;
    column_pressed = -1;
    column_entered = -1;
    column_clicked = -1;
    // The selection is settled before the menu opens, so its actions find the columns the user
    // pointed at.
    _handle_column_selection();
    if (QMenu* menu = host_.column_popup_menu())
        menu->popup(QCursor::pos() + kPopupOffset);
}

// Selecting a row gives up the column selection first, as the two share the one highlight in the
// grid.
void WorksheetTable::_on_table_row_pressed(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    if (item < 0)
        return;
    clear_selection();
    // selectRow does nothing in a view set to single items, so the mode and behavior are changed
    // around the call.
    page_.table_view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    page_.table_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    page_.table_view->selectRow(item);
    // Back to single cells, so that the next click picks one cell and not a row.
    page_.table_view->setSelectionMode(QAbstractItemView::SingleSelection);
    page_.table_view->setSelectionBehavior(QAbstractItemView::SelectItems);
}

// Turns the fields set by the header's handlers into one change of the selection. The first
// matching case wins: right click, Control click, Shift click, drag, plain click. Right click and
// click positions are reset once used, so a later call, such as the one after a column move, does
// not apply them again.
void WorksheetTable::_handle_column_selection() {
    // A key release the main window missed must not leave Control or Shift held.
    if (QApplication::keyboardModifiers() == Qt::NoModifier) {
        WorksheetPage::app_status().ctl_pressed = false;
        WorksheetPage::app_status().shift_pressed = false;
    }
    auto views = views_of(page_.wsm);
    QList<ColViewStat>* list = views ? &*views : nullptr;
    if (list) {
        if (column_right_clicked > -1) {
            const ColViewStat* hit = col_view_stat_at_(*list, column_right_clicked);
            // A right click inside the selection keeps all of it, so the menu can act on several
            // columns. With 2, 3 and 5 selected, a right click on 3 changes nothing, while one on
            // 4 leaves only 4 selected.
            if (!hit || !hit->is_selected) {
                for (ColViewStat& e : *list) {
                    if (e.view_index == column_right_clicked)
                        select_entry_(e);
                    else
                        unselect_entry_(e);
                }
            }
            column_right_clicked = -1;
        } else if (WorksheetPage::app_status().ctl_pressed && column_clicked > -1) {
            // A Control click switches one column and leaves the others with their orders.
            for (ColViewStat& e : *list) {
                if (e.view_index != column_clicked)
                    continue;
                if (e.is_selected)
                    unselect_entry_(e);
                else
                    select_entry_(e);
            }
            previous_column_clicked = column_clicked;
            column_clicked = -1;
        } else if (WorksheetPage::app_status().shift_pressed && column_clicked > -1) {
            // The column clicked before must still be selected to serve as the start of a range.
            // Otherwise the Shift click selects nothing, but still becomes the start for the next
            // one.
            const bool anchor_selected =
                previous_column_clicked > -1 &&
                std::any_of(list->cbegin(), list->cend(), [&](const auto& e) {
                    return e.view_index == previous_column_clicked && e.is_selected;
                });
            if (anchor_selected) {
                const int from = previous_column_clicked;
                const int to = column_clicked;
                for (ColViewStat& e : *list) {
                    // The start column is left out because it is selected already and would get a
                    // later order number. From 2 to 5 this adds 3, 4 and 5; from 5 to 2 it adds 2,
                    // 3 and 4.
                    const bool in_range = from < to ? (from < e.view_index && e.view_index <= to)
                                                    : (to <= e.view_index && e.view_index < from);
                    if (in_range)
                        select_entry_(e);
                }
            }
            previous_column_clicked = column_clicked;
            column_clicked = -1;
        } else if (column_pressed > -1 && column_entered > -1) {
            // A drag may go either way: pressed on 5 and now over 3, it covers 3 to 5. Columns
            // outside are unselected, so the range shrinks again when the pointer comes back.
            const int low = std::min(column_pressed, column_entered);
            const int high = std::max(column_pressed, column_entered);
            for (ColViewStat& e : *list) {
                if (low <= e.view_index && e.view_index <= high) {
                    select_entry_(e);
                    // Marks the range as made by a drag, so that the plain click which may follow
                    // does not cut it down to one column.
                    drag_selecting = true;
                } else {
                    unselect_entry_(e);
                }
            }
        } else if (column_clicked > -1) {
            // Uses up the mark: this click leaves the dragged range alone and the next plain click
            // selects a single column again.
            if (drag_selecting) {
                drag_selecting = false;
            } else {
                for (ColViewStat& e : *list) {
                    if (e.view_index == column_clicked)
                        select_entry_(e);
                    else
                        unselect_entry_(e);
                }
            }
            previous_column_clicked = column_clicked;
            column_clicked = -1;
        }
        // Set back before the two calls below, since both read the views afresh.
        set_views(page_.wsm, std::move(*views));
    }
    _handle_col_stats_change();
    _highlight_selected_columns();
}

// Brings the grid's highlight in line with the column views. It covers only a window of rows,
// which keeps the selection small in a long table, and _on_table_vertical_scrolled calls it again
// as the window moves.
void WorksheetTable::_highlight_selected_columns() {
    const auto views = views_of(page_.wsm);
    const QList<ColViewStat>* list = views ? &*views : nullptr;
    QAbstractItemModel* model = page_.table_view ? page_.table_view->model() : nullptr;
    QItemSelectionModel* selection =
        page_.table_view ? page_.table_view->selectionModel() : nullptr;
    if (!list || !model || !selection)
        return;
    // With no column selected the grid keeps whatever it shows.
    if (std::none_of(list->cbegin(), list->cend(), [](const auto& e) { return e.is_selected; }))
        return;
    // The rows around the scroll position, the same number above and below it.
    const int around = shared::AppDef::ROWS_TO_DISPLAY_UP_AND_DOWN_ON_COLUMN_CLICK;
    // The window is cut off at both ends of the table: with 20 rows around and row 5 at the top,
    // it runs from 0 to 25.
    const int first = std::max(0, last_displayed_row - around);
    const int last = std::min(last_displayed_row + around, model->rowCount() - 1);
    QItemSelection columns;
    for (const ColViewStat& e : *list) {
        // A model without rows gives last as -1, below first, and so no range at all.
        if (!e.is_selected || first > last)
            continue;
        const QModelIndex top = model->index(first, e.view_index);
        const QModelIndex bottom = model->index(last, e.view_index);
        // A view index the model does not have gives invalid indexes and is passed over.
        if (top.isValid() && bottom.isValid())
            columns.select(top, bottom);
    }
    // Each scroll step asks again: a view already showing just these cells is left alone.
    if (selection->selection() == columns)
        return;
    // Replaces the old window; adding to it would let the selection grow with each scroll step.
    selection->select(columns, QItemSelectionModel::ClearAndSelect);
}

// Clears the selection in the column views only; the grid's own highlight stays until the view's
// selection is changed. Order numbers start again at 0.
void WorksheetTable::clear_selection() {
    select_order_last_used = 0;
    if (auto views = views_of(page_.wsm)) {
        for (ColViewStat& e : *views)
            unselect_entry_(e);
        set_views(page_.wsm, std::move(*views));
    }
}

// Gives names in the order of selection and not by position: a click on C and then a Control click
// on A gives C, A. Without a worksheet the list is empty.
QStringList WorksheetTable::selected_column_names(bool err_if_not_selected,
                                                  bool visible_column_needed) {
    QList<ColViewStat> sorted = views_of(page_.wsm).value_or(QList<ColViewStat>());
    // Unselected entries have order -1 and sort to the front, where the loop below leaves them
    // out. Entries with equal orders keep their places in the list.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.select_order < b.select_order; });
    QStringList out;
    for (const ColViewStat& e : sorted)
        if (e.is_selected && !(visible_column_needed && e.is_hidden))
            out << e.col_name;
    // The message does not stop the caller: the empty list is still returned and has to be tested.
    if (err_if_not_selected && out.isEmpty())
        host_.page_alert_box().error(
            QStringLiteral("Please select ") +
                (visible_column_needed ? QStringLiteral("visible ") : QString()) +
                QStringLiteral("column(s) for this step."),
            {.user_error = true});
    return out;
}

// Keeps names and not positions, so the selection can be found again after the views have been
// replaced. Hidden columns are kept too.
void WorksheetTable::save_selected_columns() {
    arr_prev_selected_columns_ordered = selected_column_names(false, false);
}

// Selects the saved columns in their saved order, numbering them from 0. A name that no longer
// exists is passed over, so the returned count may be lower than the number saved. Entries already
// selected are not cleared first.
int WorksheetTable::select_previously_selected_columns() {
    select_order_last_used = 0;
    int count = 0;
    if (auto views = views_of(page_.wsm)) {
        for (const QString& name : std::as_const(arr_prev_selected_columns_ordered)) {
            for (ColViewStat& e : *views) {
                if (e.col_name == name) {
                    select_entry_(e);
                    ++count;
                }
            }
        }
        set_views(page_.wsm, std::move(*views));
    }
    // A saved selection is used once; a second call without a new save selects nothing and returns
    // 0.
    arr_prev_selected_columns_ordered.clear();
    return count;
}

// ---------------------------------------------------------------------------------------------
// Column order and visibility

void WorksheetTable::move_selected_columns_(bool to_left) {
    if (!host_._ws_ready_check())
        return;
    // Widths are stored under the old positions first, so that each goes along with its column.
    store_column_widths();
    if (auto views = views_of(page_.wsm)) {
        QList<ColViewStat>* list = &*views;
        const int n = static_cast<int>(list->size());
        // Visiting from the side the columns move towards moves a run of them as a block.
        for (int step = 0; step < n; ++step) {
            // With A B C D and B and C selected, a move left takes B past A and then C past A,
            // giving B C A D. Visiting C first would find the selected B beside it and leave C
            // behind.
            const int v = to_left ? step : n - 1 - step;
            const int neighbour = to_left ? v - 1 : v + 1;
            for (ColViewStat& i : *list) {
                if (i.view_index != v || !i.is_selected)
                    continue;
                for (ColViewStat& j : *list) {
                    // A selected neighbour is not swapped, so a block at the edge stays in order.
                    // At the edge itself no entry has the neighbour's index and the column stays
                    // put.
                    if (&j != &i && j.view_index == neighbour && !j.is_selected) {
                        j.view_index = v;
                        i.view_index = neighbour;
                    }
                }
            }
        }
        set_views(page_.wsm, std::move(*views));
    }
    refresh_model_view();
    // The grid's widths belong to positions, so they are set again for the columns now standing
    // there.
    restore_column_widths();
    // No click is pending here, so this normally just brings the statistics and the highlight up
    // to date.
    _handle_column_selection();
}

void WorksheetTable::on_move_column_left() {
    move_selected_columns_(true);
}

void WorksheetTable::on_move_column_right() {
    move_selected_columns_(false);
}

// Without a selection it offers to show all hidden columns. With one, it hides the selected
// columns, unless one of them is hidden already: then it shows hidden columns around the
// selection.
void WorksheetTable::on_toggle_visible_column() {
    if (!host_._ws_ready_check())
        return;
    QList<ColViewStat> entries = views_of(page_.wsm).value_or(QList<ColViewStat>());
    // The lambda looks at entries by reference, so the later test for hidden columns sees the list
    // as read again after the widths were stored.
    const auto any = [&](auto pred) { return std::any_of(entries.cbegin(), entries.cend(), pred); };
    const bool any_selected = any([](const auto& e) { return e.is_selected; });
    const bool any_hidden = any([](const auto& e) { return e.is_hidden; });
    if (!any_selected) {
        if (any_hidden) {
            const auto answer = host_.page_alert_box().question(
                QStringLiteral(
                    "No column(s) selected.\nWould you like to make all hidden columns visible?"),
                {.title = QStringLiteral("Make all columns visible?"),
                 .buttons = QMessageBox::Yes | QMessageBox::No,
                 .default_button = QMessageBox::Yes});
            if (answer == QMessageBox::Yes) {
                // The question ran an event loop: edit the views as they are now.
                page_.wsm->ws()->change_col_view_stat_list([](QList<ColViewStat>& list) {
                    for (ColViewStat& e : list)
                        e.is_hidden = false;
                });
                restore_column_widths();
                refresh_model_view();
            }
        } else {
            host_.page_alert_box().error(QStringLiteral("Please select column(s) to hide."),
                                         {.user_error = true});
        }
        return;
    }
    // Must come before the entries are read again: setting back the earlier copy at the end would
    // overwrite the widths stored here.
    store_column_widths();
    entries = views_of(page_.wsm).value_or(QList<ColViewStat>()); // with the widths just stored
    // One hidden column in the selection is enough to turn the whole action from hiding to
    // showing.
    const bool show = any([](const auto& e) { return e.is_selected && e.is_hidden; });
    if (!show) {
        for (ColViewStat& e : entries)
            if (e.is_selected) {
                e.is_hidden = true;
                // A hidden column leaves the selection, so later steps do not act on a column the
                // user cannot see.
                unselect_entry_(e);
            }
    } else {
        // For each selected column, finds the nearest visible column on either side and shows all
        // between. With 1 and 5 visible and 2 to 4 hidden, selecting just 3 brings back 2, 3 and
        // 4.
        for (ColViewStat& i : entries) {
            if (!i.is_selected)
                continue;
            // The bounds stay at these values when no visible column lies on that side, so the
            // range then reaches to the edge of the grid.
            int left = -1;
            int right = kBeyondAnyColumn;
            for (const ColViewStat& j : entries) {
                if (j.is_hidden)
                    continue;
                // A selected column that is visible itself becomes both bounds, so it is only
                // unselected.
                if (left <= j.view_index && j.view_index <= i.view_index)
                    left = j.view_index;
                if (i.view_index <= j.view_index && j.view_index <= right)
                    right = j.view_index;
            }
            for (ColViewStat& j : entries) {
                if (left <= j.view_index && j.view_index <= right) {
                    j.is_hidden = false;
                    // Also spares the outer loop work: a column shown together with an earlier one
                    // is no longer selected and is skipped there.
                    unselect_entry_(j);
                }
            }
        }
    }
    set_views(page_.wsm, std::move(entries));
    restore_column_widths();
    refresh_model_view();
    // Both paths leave no column selected, and _highlight_selected_columns leaves the grid alone
    // in that case, so the old highlight has to be cleared here.
    page_.table_view->clearSelection();
}

// ---------------------------------------------------------------------------------------------
// Cell events, the cell popup and quick filters

void WorksheetTable::_on_table_cell_clicked(const QModelIndex& item) {
    table_cell_click_row_index = item.row();
    table_cell_click_column_index = item.column();
    const auto views = views_of(page_.wsm);
    const QList<ColViewStat>* list = views ? &*views : nullptr;
    // Looked up before clear_selection, which wipes the very marks this test reads.
    const bool column_selected = list && std::any_of(list->cbegin(), list->cend(),
                                                     [](const auto& e) { return e.is_selected; });
    clear_selection();
    // With the column selection gone, statistics of a single column no longer apply and the
    // sampling view comes back.
    _refresh_mini_hist_state();
    // A click first takes a column selection away; only one with none opens the menu.
    if (!column_selected)
        _popup_cell_popup();
}

// A click beside the cells stores -1 for both, and a filter chosen from the menu then does
// nothing. Unlike a left click, it leaves the column selection alone.
void WorksheetTable::_on_table_cell_right_clicked(const QPoint& event) {
    const QModelIndex index = page_.table_view->indexAt(event);
    table_cell_click_row_index = index.row();
    table_cell_click_column_index = index.column();
    _popup_cell_popup();
}

void WorksheetTable::_popup_cell_popup() {
    if (QMenu* menu = host_.cell_popup_menu())
        menu->popup(QCursor::pos() + kPopupOffset);
}

// With no cell remembered, clicked_frame_column_ returns -1 and a cell filter does nothing.
void WorksheetTable::forget_clicked_cell() {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
}

// Translates the clicked grid column into a column of the frame, which is the entry's place in the
// list. If the first two entries have view indexes 1 and 0, a click on grid column 0 gives frame
// column 1. Returns -1 when no cell is usable.
int WorksheetTable::clicked_frame_column_() {
    // The first entry showing the clicked grid column; the -1 test comes after the scan, so an
    // entry with view index -1 never gives a column.
    const auto views = views_of(page_.wsm);
    const QList<ColViewStat>* list = views ? &*views : nullptr;
    int frame_col = -1;
    for (qsizetype i = 0; list && i < list->size(); ++i) {
        if ((*list)[i].view_index == table_cell_click_column_index) {
            frame_col = static_cast<int>(i);
            break;
        }
    }
    const auto df = frame_of(page_.wsm);
    // Checked against the frame as it is now: it may have been replaced since the click and have
    // fewer rows or columns.
    if (frame_col < 0 || table_cell_click_column_index == -1 || !df ||
        frame_col >= df->column_count() || table_cell_click_row_index < 0 ||
        table_cell_click_row_index >= df->row_count())
        return -1;
    return frame_col;
}

// Two empty values mean that no cell is clicked; a name with an empty value means that the clicked
// cell is missing its value.
std::pair<std::optional<QString>, std::optional<quorvancore::Cell>>
WorksheetTable::_get_selected_cell_info() {
    const int frame_col = clicked_frame_column_();
    if (frame_col < 0)
        return {std::nullopt, std::nullopt};
    const auto df = frame_of(page_.wsm);
    const quorvancore::Cell value = df->cell(table_cell_click_row_index, frame_col);
    return {df->column(frame_col),
            value.is_missing() ? std::nullopt : std::optional<quorvancore::Cell>(value)};
}

// The receiver is called before this returns, on the caller's thread. The page must have a
// worksheet manager.
void WorksheetTable::unique_value_provider(
    const QString& col_name, int rows_to_return,
    const std::function<void(const quorvancore::CellList&)>& unique_value_receiver) {
    // The worksheet manager reads the desktop snapshot: no worker call waits on this thread.
    const quorvancore::CellList values = page_.wsm->get_unique_values(col_name, rows_to_return);
    if (unique_value_receiver)
        unique_value_receiver(values);
}

// Builds a filter expression and hands it to the host as a step. With a column name it uses the
// histogram's value; without one it reads the clicked cell. An unknown operator throws before
// anything else is done.
void WorksheetTable::_quick_filter(const QString& op, const std::optional<QString>& col_name_to_use,
                                   std::optional<double> value_to_use) {
    static const QStringList operators = {QStringLiteral("=="), QStringLiteral("!="),
                                          QStringLiteral("<"),  QStringLiteral("<="),
                                          QStringLiteral(">"),  QStringLiteral(">=")};
    if (!operators.contains(op))
        throw quorvancore::ValueError(QStringLiteral("Not a comparison operator: ") + op);
    QString expression;
    if (col_name_to_use) {
        // A name without a value throws, as falling back to the clicked cell could filter by
        // another column.
        if (!value_to_use)
            throw quorvancore::TypeError(QStringLiteral("A histogram filter needs a number"));
        // For a column price, the operator < and the value 12.5, the expression is col[price] <
        // 12.5.
        expression = QStringLiteral("col[") + *col_name_to_use + QStringLiteral("] ") + op +
                     QLatin1Char(' ') + quorvancore::Cell::float_text(*value_to_use);
    } else {
        const int frame_col = clicked_frame_column_();
        // No usable cell ends the call quietly and no step runs.
        if (frame_col < 0)
            return;
        const auto df = frame_of(page_.wsm);
        const QString type = df->dtype_name(frame_col);
        const quorvancore::Cell value = df->cell(table_cell_click_row_index, frame_col);
        QString value_text;
        if (value.is_missing()) {
            // The bare word stands for a missing value. A cell that holds the text BLANK is quoted
            // below, so the two stay apart.
            value_text = QStringLiteral("BLANK");
        } else {
            const bool plain = value.is_number() || value.kind() == quorvancore::Cell::Bool;
            // The column's type decides along with the value: 5 in an int64 column goes in bare,
            // but 5 in an object column is quoted as text.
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
    // Forgotten before the step runs, because the filtered frame may have another row at that
    // position.
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    host_._run_step(
        std::make_shared<quorvancore::Step>(
            quorvancore::StepType::RUN_FILTER,
            quorvancore::StepParams{{quorvancore::StepParam::FILTER_EXPRESSION, expression}}),
        false, QString());
}

// Removing the clicked value means keeping the rows that differ from it. Like the handlers below,
// it passes no column name, so the clicked cell supplies both column and value.
void WorksheetTable::_on_filter_to_remove() {
    _quick_filter(QStringLiteral("!="));
}
void WorksheetTable::_on_filter_to_show() {
    _quick_filter(QStringLiteral("=="));
}
void WorksheetTable::_on_filter_to_show_l() {
    _quick_filter(QStringLiteral("<"));
}
void WorksheetTable::_on_filter_to_show_le() {
    _quick_filter(QStringLiteral("<="));
}
void WorksheetTable::_on_filter_to_show_g() {
    _quick_filter(QStringLiteral(">"));
}
void WorksheetTable::_on_filter_to_show_ge() {
    _quick_filter(QStringLiteral(">="));
}

} // namespace quorvan
