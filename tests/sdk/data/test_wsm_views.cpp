// SPDX-License-Identifier: GPL-3.0-or-later
// The column views while a job replaces them: the page copies and edits them on its own thread
// as a run or load ends on a job thread, and on a worker's page the desktop rows' job and the
// worker's job of one step replace them at once; none may see another's half-written list.
#include "support/qvn_test_core.h"

#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace quorvancore;

namespace {

constexpr int kJobRounds = 20000;

QStringList names_of(const QList<ColViewStat>& views) {
    QStringList out;
    for (const ColViewStat& v : views)
        out << v.col_name;
    out.sort();
    return out;
}

} // namespace

class TestWsmViews : public QObject {
    Q_OBJECT

private slots:
    void edits_beside_a_job_replacing_the_views_data() {
        QTest::addColumn<QString>("beside");
        QTest::newRow("the page copies them") << "copy";
        QTest::newRow("the page copies and edits them") << "copy and edit";
        QTest::newRow("a second job replaces them") << "replace";
    }
    void edits_beside_a_job_replacing_the_views() {
        QFETCH(QString, beside);
        WorksheetManager wsm;
        const DataFramePtr df = DataFrame::read_csv_text(
            QStringLiteral("city,rides,price,note,when\nOslo,1,2.5,a,2020\nLima,2,3.5,b,2021\n"));
        wsm.ws()->set_df(df);
        wsm.reset_col_view_stat_list();
        QStringList columns = df->columns();
        columns.sort();

        std::atomic<bool> done = false;
        std::thread job([&] {
            for (int round = 0; round < kJobRounds; ++round) {
                if (round % 2)
                    wsm.refresh_col_view_stat();
                else
                    wsm.reset_col_view_stat_list();
            }
            done = true;
        });
        // What the header handlers do: read the views, and select or move a column in place;
        // or what the other job of a worker's page does at the end of the same step.
        int torn = 0;
        for (int round = 0; !done || round < kJobRounds; ++round) {
            if (beside == QLatin1String("replace")) {
                if (round % 2)
                    wsm.reset_col_view_stat_list();
                else
                    wsm.refresh_col_view_stat();
                continue;
            }
            const QList<ColViewStat> seen = wsm.ws()->col_view_stat_list();
            if (names_of(seen) != columns)
                ++torn;
            if (beside == QLatin1String("copy"))
                continue;
            wsm.ws()->change_col_view_stat_list([round](QList<ColViewStat>& views) {
                for (ColViewStat& v : views) {
                    v.is_selected = (v.view_index + round) % 2 == 0;
                    v.select_order = v.is_selected ? round : -1;
                }
                if (views.size() > 1)
                    std::swap(views[0].view_index, views[1].view_index);
            });
        }
        job.join();
        QCOMPARE(torn, 0);
        const QList<ColViewStat> last = wsm.ws()->col_view_stat_list();
        QCOMPARE(names_of(last), columns);
        QList<int> places;
        for (const ColViewStat& v : last)
            places << v.view_index;
        std::sort(places.begin(), places.end());
        QCOMPARE(places, (QList<int>{0, 1, 2, 3, 4}));
    }
};

QVN_TEST_CORE_MAIN(TestWsmViews)
#include "test_wsm_views.moc"
