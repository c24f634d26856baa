// SPDX-License-Identifier: GPL-3.0-or-later
// Small fixtures the worksheet page tests share: files, steps, the grid's first cell and
// column selection through the grid's header.
#pragma once

#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "sdk/data/steps.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "support/worksheet_page_probe.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStringList>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace ws_test {

// Loads and engine start-up can take a while on a busy machine; this only bounds the wait.
constexpr int kEnd = 60000;

inline QString write_file(const QTemporaryDir& dir, const QString& name,
                          const QByteArray& content) {
    const QString path = dir.path() + QStringLiteral("/") + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

inline QString write_csv(const QTemporaryDir& dir,
                         const QString& name = QStringLiteral("rides.csv")) {
    return write_file(dir, name, "city,rides,zone\nOslo,3,n\nLima,5,s\nRiga,8,n\n");
}

inline quorvancore::StepPtr sort_by(const QString& column, bool ascending = true) {
    using namespace quorvancore;
    return std::make_shared<Step>(StepType::SORT,
                                  StepParams{{StepParam::COLUMN_LIST, QStringList{column}},
                                             {StepParam::ASCENDING_LIST, QVariantList{ascending}}});
}

inline quorvancore::StepPtr delete_columns(const QStringList& cols) {
    using namespace quorvancore;
    return std::make_shared<Step>(StepType::DELETE_COLUMNS,
                                  StepParams{{StepParam::COLUMN_LIST, cols}});
}

inline QString first_cell(const quorvan::WorksheetPage& page) {
    return page.grid_model ? page.grid_model->index(0, 0).data().toString() : QString();
}

// The grid column that shows `name`; -1 when the worksheet has no such column.
inline int grid_column_of(const quorvan::WorksheetPage& page, const QString& name) {
    for (const quorvancore::ColViewStat& e : page.wsm->ws()->col_view_stat_list())
        if (e.col_name == name)
            return e.view_index;
    return -1;
}

// A click on the header section of grid column `column` as the user makes it: the section is
// scrolled into view, and a modifier key goes down on `window` first (the main window tracks
// Control and Shift from its own key events).
inline void click_header(QWidget* window, quorvan::WorksheetPage& page, int column,
                         Qt::KeyboardModifier mod = Qt::NoModifier) {
    QTableView* view = page.table_view;
    view->scrollTo(view->model()->index(view->rowAt(0) < 0 ? 0 : view->rowAt(0), column));
    QHeaderView* header = view->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    const Qt::Key key = mod == Qt::ControlModifier ? Qt::Key_Control : Qt::Key_Shift;
    if (mod != Qt::NoModifier)
        QTest::keyPress(window, key, mod);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, mod, at);
    if (mod != Qt::NoModifier)
        QTest::keyRelease(window, key, Qt::NoModifier);
}

// What differs between `names` and the columns the page and its grid show selected; empty
// when they agree. With no name the grid may keep the cells it showed before.
inline QString selection_mismatch(quorvan::WorksheetPage& page, const QStringList& names) {
    QStringList problems;
    const QStringList seen = page.get_selected_columns(false);
    if (seen != names)
        problems << QStringLiteral("the page selected [%1]").arg(seen.join(QStringLiteral(", ")));
    const QAbstractItemModel* model = page.table_view->model();
    const QItemSelectionModel* selection = page.table_view->selectionModel();
    // A selected column is shown selected on the three rows above and below the scroll
    // position (the top row of the last scroll, -1 before any), within the grid's rows.
    const int at = quorvan::WorksheetPageProbe::last_displayed_row(page);
    const int first = std::max(0, at - 3);
    const int last = model ? std::min(at + 3, model->rowCount() - 1) : -1;
    for (int c = 0; model && selection && c < model->columnCount(); ++c) {
        QString name;
        for (const quorvancore::ColViewStat& e : page.wsm->ws()->col_view_stat_list())
            if (e.view_index == c)
                name = e.col_name;
        const bool wanted = names.contains(name);
        bool shown = false;
        bool whole = first <= last;
        for (int r = 0; r < model->rowCount(); ++r) {
            const bool on = selection->isSelected(model->index(r, c));
            shown = shown || on;
            if (r >= first && r <= last)
                whole = whole && on;
        }
        if (wanted && !whole)
            problems
                << QStringLiteral("the grid shows %1 not selected around row %2").arg(name).arg(at);
        else if (!wanted && shown && !names.isEmpty())
            problems << QStringLiteral("the grid shows %1 selected").arg(name);
    }
    return problems.join(QStringLiteral("; "));
}

// Selects the named columns through the grid's header as the user does: a click on the first
// name, Shift+click on the last of a run of names that follow each other rightwards in the
// grid, Ctrl+click on any other. Empty when the page and the grid then show exactly those
// columns selected, in that order; else what differs.
inline QString select_through_header(QWidget* window, quorvan::WorksheetPage& page,
                                     const QStringList& names) {
    QList<int> columns;
    for (const QString& name : names) {
        columns << grid_column_of(page, name);
        if (columns.last() < 0)
            return QStringLiteral("no column ") + name;
    }
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i == 0) {
            click_header(window, page, columns[i]);
            continue;
        }
        qsizetype end = i;
        while (end < columns.size() && columns[end] == columns[end - 1] + 1)
            ++end;
        if (end > i) { // a run from the last clicked column: one Shift+click takes it
            click_header(window, page, columns[end - 1], Qt::ShiftModifier);
            i = end - 1;
        } else {
            click_header(window, page, columns[i], Qt::ControlModifier);
        }
    }
    return selection_mismatch(page, names);
}

// The titles of the chart tabs a page asks for through the hub, in the order asked.
struct ChartRequests {
    QStringList titles;
    QObject context;
    explicit ChartRequests(const QObject* page) {
        quorvan::app_status_glbl().signals_->connect_to_on_create_chart_tab(
            [this, page](QObject* p, const QVariantList&, const QString& title) {
                if (p == page)
                    titles << title;
            },
            &context);
    }
};

} // namespace ws_test
