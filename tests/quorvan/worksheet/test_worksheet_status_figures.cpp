// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of the status-bar line a selected number column shows: the count, the count times
// the mean and the standard deviation, each as the number formatter writes it, unrounded.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
#include "support/qvn_test_gui.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "foundation/app_status.h"
#include "mainwin/main_frame.h"
#include "sdk/data/steps.h"
#include "widgets/common_widgets_minihist.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/worksheet_page.h"

#include <QHeaderView>
#include <QTableView>

#include <limits>

using namespace quorvan;
using Probe = WorksheetPageProbe;

namespace {

using ws_test::kEnd;

// Prices in cents whose mean, times their count, comes out as 280.21999999999997.
const char* const kCsv = "item,price\n"
                         "a,93.85\n"
                         "b,62.8\n"
                         "c,58.13\n"
                         "d,7.06\n"
                         "e,58.38\n";

} // namespace

// The first two tests open the same five prices in a page and let it compute what it shows: one
// clicks a real column header, the other runs filter steps. The figures rows instead hand count,
// mean and deviation straight to the page, so the formatting is pinned without a computation in
// between. Qt Test calls init and cleanup around each data row, so each row gets its own window
// and page.
class TestWorksheetStatusFigures : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

    QString floating_text() {
        // A null label reads as an empty string, so a polling compare can keep trying until the
        // label exists.
        QVNFloatingLabel* label = window->win->statusbar()->floating_status_label;
        return label ? label->text() : QString();
    }

    // Callers check the returned pointer before they use the page.
    WorksheetPage* open_prices() {
        return open_worksheet(ws_test::write_file(dir, QStringLiteral("prices.csv"), kCsv),
                              {.tab_name = QStringLiteral("prices"), .wait_ready = true});
    }

private Q_SLOTS:
    void init() { start_window(true); }
    void cleanup() { close_window(); }

    void selected_column() {
        WorksheetPage* page = open_prices();
        QVERIFY(page);
        page->table_view->resize(900, 400);
        QHeaderView* header = page->table_view->horizontalHeader();
        const int section = 1; // price
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                   header->height() / 2));
        // The deviation divides by the count less one. The mean is 56.044, the squared distances
        // add up to about 3884.18, a quarter of that is 971.04, and its root is 31.16; dividing by
        // five would give about 27.87. The compare polls because the line appears some time after
        // the click.
        QTRY_COMPARE_WITH_TIMEOUT(
            floating_text(),
            QStringLiteral(
                " Count: 5   |   Sum: 280.21999999999997   |   Std Dev: 31.1615858068873 "),
            kEnd);
    }

    // The "Viewing" figure follows each step as it ends, not one step behind.
    void viewing_follows_each_step() {
        WorksheetPage* page = open_prices();
        QVERIFY(page);
        MiniHist* hist = Probe::mini_hist(*page);
        QVERIFY(hist);
        // The unfiltered count has to be there first, so that a later 4 can only come from the
        // first filter.
        QTRY_COMPARE_WITH_TIMEOUT(hist->left1ValueLabel->text(), QStringLiteral("5"), kEnd);
        QCOMPARE(hist->left1Label->text(), QStringLiteral("Viewing"));
        // Each filter keeps a subset of what the one before kept: 93.85, 62.8, 58.38 and 58.13
        // pass 50, the first two pass 60, and only 93.85 passes 90.
        const std::pair<const char*, const char*> steps[] = {
            {"col[price] > 50", "4"}, {"col[price] > 60", "2"}, {"col[price] > 90", "1"}};
        for (const auto& [filter, rows] : steps) {
            and_wait(*page, [&] {
                Probe::_run_step(
                    *page, std::make_shared<quorvancore::Step>(
                               quorvancore::StepType::RUN_FILTER,
                               quorvancore::StepParams{{quorvancore::StepParam::FILTER_EXPRESSION,
                                                        QString::fromLatin1(filter)}}));
            });
            // A plain compare on purpose: the label must be right as soon as the wait ends. A
            // figure one step behind would read 5 here after the first filter, and polling could
            // hide that.
            QCOMPARE(hist->left1ValueLabel->text(), QString::fromLatin1(rows));
        }
    }

    void figures_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("std");
        QTest::addColumn<QString>("line");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Eleven times this mean is 25470.25 on paper; the product in doubles falls just below it,
        // and the line shows that without rounding.
        QTest::newRow("a sum in cents")
            << qint64(11) << 2315.4772727272725 << 3.25
            << " Count: 11   |   Sum: 25470.249999999996   |   Std Dev: 3.25 ";
        QTest::newRow("a spread with noise")
            << qint64(3) << 2.2 << 1.1000000000000003
            << " Count: 3   |   Sum: 6.6000000000000005   |   Std Dev: 1.1000000000000003 ";
        // A whole sum is written without a decimal point: 4 times 2.5 gives 10, not 10.0.
        QTest::newRow("whole numbers")
            << qint64(4) << 2.5 << 1.25 << " Count: 4   |   Sum: 10   |   Std Dev: 1.25 ";
        QTest::newRow("a single value")
            << qint64(1) << -7.5 << nan << " Count: 1   |   Sum: -7.5   |   Std Dev: nan ";
        QTest::newRow("nothing counted")
            << qint64(0) << nan << nan << " Count: 0   |   Sum: nan   |   Std Dev: nan ";
        // A sum of ten digits still comes out in plain digits, with no exponent and no grouping.
        QTest::newRow("a large sum") << qint64(1000000) << 1234.56 << 0.0
                                     << " Count: 1000000   |   Sum: 1234560000   |   Std Dev: 0 ";
        // The last digit differs from the literal, 6 for 7, because the formatter writes 17
        // significant digits of the nearest double. The exponent has at least two digits.
        QTest::newRow("a tiny spread")
            << qint64(2) << 0.5 << 1.2345678901234567e-9
            << " Count: 2   |   Sum: 1   |   Std Dev: 1.2345678901234566e-09 ";
    }
    void figures() {
        QFETCH(qint64, count);
        QFETCH(double, mean);
        QFETCH(double, std);
        QFETCH(QString, line);
        WorksheetPage* page = open_prices();
        QVERIFY(page);
        // No column is selected, so the line can come only from this call, and it must be there
        // when the call returns.
        Probe::_display_status_bar_stats(*page, count, mean, std);
        QCOMPARE(floating_text(), line);
    }
};

QVN_TEST_MAIN(TestWorksheetStatusFigures)
#include "test_worksheet_status_figures.moc"
