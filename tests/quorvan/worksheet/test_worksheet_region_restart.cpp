// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet open on a worker of a real region while the region stops (Ctrl+C, as a terminal
// ends it) and, in one case, starts again: the main window's sheet sorts its sample, the run on
// the worker fails in its error box and no other process takes the sheet up; started again, the
// region's worker takes the sheet reopened there, with its filter and sort run again.
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/region_fixture.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"
#include "quorvan/worksheet/worksheet_test_util.h"

#include "foundation/job_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_threads.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>

#include <csignal>

using namespace quorvan;
using namespace quorvancore;
using Probe = WorksheetPageProbe;
using qvn_test::ModalCloser;

namespace {

constexpr int kEnd = 120000;

StepPtr filter_by(const QString& expression) {
    return std::make_shared<Step>(StepType::RUN_FILTER,
                                  StepParams{{StepParam::FILTER_EXPRESSION, expression}});
}

// The worksheet's command of that name, as its toolbar and popups hold it.
QAction* command(WorksheetPage& page, const QString& name) {
    for (const TabActionPtr& a : TabProbe::tab_action_list(page))
        if (a->name == name)
            return a->toolbar_action ? a->toolbar_action : a->popup_action;
    return nullptr;
}

QStringList step_types(const WorksheetPage& page) {
    QStringList out;
    for (const StepPtr& s : page.wsm->ws()->step_list())
        out << s->step_type.name();
    return out;
}

QStringList texts_with(const QList<qvn_test::SeenBox>& seen, const QString& part) {
    QStringList out;
    for (const qvn_test::SeenBox& box : seen)
        if (box.text.contains(part))
            out << box.text;
    return out;
}

} // namespace

class TestWorksheetRegionRestart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void an_open_sheet_outlives_the_region_data() {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("region started again") << true;
        QTest::newRow("region still down") << false;
    }
    void an_open_sheet_outlives_the_region() {
        QFETCH(bool, restarted);
        qvn_test::RegionFixture region({.own_group = true});
        QList<K8sConfigPtr> configs;
        qvn_test::RegionDesktop desktop;
        const QString why = qvn_test::set_up_region_desktop(region, configs, desktop);
        const auto forget = qScopeGuard([] { qvn_test::forget_desktop_region(); });
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const CloudNodePtr worker = desktop.worker();
        const QString uploads = qvn_test::worker_home(region, worker) + QStringLiteral("/uploads");
        QVERIFY(QDir().mkpath(uploads));
        QFile csv(uploads + QStringLiteral("/trips.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("city,rides\nPuno,4\nBern,2\nKyiv,9\nOslo,7\n");
        csv.close();

        tabs_test::Window window;
        ModalCloser boxes;
        TabKeeper& keeper = *window.win->tab_keeper();
        WorksheetPage* page = qvn_test::open_worksheet_page(
            keeper, {.conn_conf = std::make_shared<WorkerFileConnConf>(
                         CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/trips.csv")),
                     .tab_name = QStringLiteral("trips"),
                     .node = worker});
        QVERIFY(page);
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        Probe::_run_step(*page, filter_by(QStringLiteral("col[rides] > 2")));
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QVERIFY(on_worker.last().first().toBool());
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        const WebsClientPtr before = page->wsm->webs_client();
        QVERIFY(before && before->is_open());

        // Ctrl+C in the region's terminal: the region ends, and its workers with it.
        QVERIFY(::kill(-pid_t(region.process()->processId()), SIGINT) == 0);
        QVERIFY(region.process()->waitForFinished(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!before->is_open(), kEnd);
        const int port = region.port();
        region.stop();
        if (restarted) {
            QVERIFY(region.start(port));
            // Workers > Reload: the region lists its worker running again.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    if (!cloud_manager_glbl().refresh_node_list(desktop.region).success())
                        return false;
                    const CloudNodePtr now = cloud_manager_glbl().find_node_by_instance_id(
                        worker->instance_id(), desktop.region);
                    return now && now->ready();
                }(),
                kEnd);
        }

        // The sort, as the user gives it: the column's header, then Sort Descending.
        const int column = ws_test::grid_column_of(*page, QStringLiteral("city"));
        QVERIFY(column >= 0);
        ws_test::click_header(window.win.get(), *page, column);
        QAction* sort = command(*page, QStringLiteral("sort_desc"));
        QVERIFY(sort);
        sort->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 2, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QCOMPARE(on_worker.last().first().toBool(), false);
        QCOMPARE(ws_test::first_cell(*page), QStringLiteral("Puno"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, kEnd);
        QVERIFY2(boxes.seen[0].text.contains(QLatin1String("Could not run steps on Worker.")),
                 qPrintable(boxes.seen[0].text));
        QApplication::processEvents(); // a box about the run is shown once its end is handled
        QVERIFY(texts_with(boxes.seen, QStringLiteral("back online")).isEmpty());
        QCOMPARE(page->wsm->webs_client(), before);
        QVERIFY(!before->is_open());
        const QStringList recorded{QStringLiteral("LOAD"), QStringLiteral("RUN_FILTER"),
                                   QStringLiteral("SORT")};
        QCOMPARE(step_types(*page), recorded);
        if (!restarted) {
            keeper.close_tab({.tab = page, .ask_close_confirmation = false});
            QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*window.win), kEnd);
            return;
        }

        // Reopened on the worker as the region lists it now, the sheet runs its steps there.
        const QPointer<WorksheetPage> old = page;
        Probe::_reconfigure_worksheet(
            *page,
            cloud_manager_glbl().find_node_by_instance_id(worker->instance_id(), desktop.region),
            Probe::sample_options(*page));
        WorksheetPage* reopened = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const auto& tab : keeper.tab_list())
                    if (auto* p = qobject_cast<WorksheetPage*>(tab.get());
                        p && p != old && TabProbe::state(*p) != TabState::DELETED &&
                        p->load_finished_once())
                        reopened = p;
                return reopened != nullptr;
            }(),
            kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(reopened->ready(), kEnd);
        QVERIFY(reopened->wsm->webs_client()->is_open());
        QCOMPARE(step_types(*reopened), recorded);
        QCOMPARE(ws_test::first_cell(*reopened), QStringLiteral("Puno"));
        // The new process holds what the sheet holds: the three rides over 2.
        GetDFThread fetch(reopened, reopened->wsm, {});
        ThreadManager manager;
        int ended = 0;
        manager.start(&fetch, [&](GetDFThread&) { ++ended; });
        QTRY_COMPARE_WITH_TIMEOUT(ended, 1, kEnd);
        QVERIFY2(fetch.success(), qPrintable(fetch.op_result().msg));
        QCOMPARE(reopened->wsm->ws()->df()->row_count(), qint64(3));
        QCOMPARE(ws_test::first_cell(*reopened), QStringLiteral("Puno"));
        keeper.close_tab({.tab = reopened, .ask_close_confirmation = false});
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*window.win), kEnd);
    }
};

QVN_TEST_MAIN(TestWorksheetRegionRestart)

#include "test_worksheet_region_restart.moc"
