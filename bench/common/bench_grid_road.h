// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet page's runs as a bench drives them: timed from the user's input to the grid's
// repaint after the run's end was handled, or run to their end untimed.
#pragma once

#include "common/bench_paint_watch.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QHeaderView>
#include <QTableView>
#include <QTest>

namespace qvn_bench {

class GridRoad {
public:
    GridRoad(PaintWatchApp& app, quorvan::WorksheetPage& page) : app_(app), page_(page) {}

    // `input` gives the user's input and returns when it started; the time to the repaint after
    // the run it started ended, negative when it did not end.
    double time(const std::function<qint64()>& input) {
        bool finished = false;
        const QMetaObject::Connection c =
            QObject::connect(&page_, &quorvan::WorksheetPage::step_run_finished, &page_, [&] {
                finished = true;
                app_.arm(page_.table_view->viewport());
            });
        QEventLoop loop;
        app_.on_painted = [&] { loop.quit(); };
        const qint64 start = input();
        const bool ok = wait_until(
            loop, [&] { return finished && app_.painted_ns; }, 0, 120000);
        app_.on_painted = nullptr;
        QObject::disconnect(c);
        return ok && page_.ready() ? (app_.painted_ns - start) / 1e6 : -1;
    }

    // Runs `input` to its end, untimed.
    bool run(const std::function<void()>& input) {
        bool finished = false;
        const QMetaObject::Connection c = QObject::connect(
            &page_, &quorvan::WorksheetPage::step_run_finished, &page_, [&] { finished = true; });
        input();
        QEventLoop loop;
        const bool ok = wait_until(
            loop, [&] { return finished && page_.ready(); }, 5, 120000);
        QObject::disconnect(c);
        return ok;
    }

    // Selects the column `name` alone by a click on its header.
    bool click_header(const QString& name) {
        const int col = page_.grid_model->get_column_index(name);
        if (col < 0)
            return false;
        QHeaderView* header = page_.table_view->horizontalHeader();
        page_.table_view->scrollTo(page_.grid_model->index(0, col));
        const int x = header->sectionViewportPosition(col) + header->sectionSize(col) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        return page_.get_selected_columns(false) == QStringList{name};
    }

protected:
    PaintWatchApp& app_;
    quorvan::WorksheetPage& page_;
};

} // namespace qvn_bench
