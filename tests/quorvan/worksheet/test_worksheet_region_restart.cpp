// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet open on a worker of a real region while the region restarts (Ctrl+C, as a terminal
// ends it, or a terminate, as a service manager does): the worker and the sheet's engine process
// go on, and the main window's sheet sorts its sample there after the restart, on the same
// process and the same link, with no box about its worker.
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

} // namespace

class TestWorksheetRegionRestart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void an_open_sheet_goes_on_through_a_region_restart_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C in the region's terminal") << int(SIGINT);
        QTest::newRow("the region terminated") << int(SIGTERM);
    }
    void an_open_sheet_goes_on_through_a_region_restart() {
        QFETCH(int, signal);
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
        const qint64 engine =
            qvn_test::worker_engine_pid(worker->instance_id(), before->process_id());
        QVERIFY(qvn_test::os_pid_running(engine));

        QVERIFY(region.restart_after(signal));
        // Workers > Reload: the region lists its worker running.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (!cloud_manager_glbl().refresh_node_list(desktop.region).success())
                    return false;
                const CloudNodePtr now = cloud_manager_glbl().find_node_by_instance_id(
                    worker->instance_id(), desktop.region);
                return now && now->ready();
            }(),
            kEnd);

        // The sort, as the user gives it: the column's header, then Sort Descending.
        const int column = ws_test::grid_column_of(*page, QStringLiteral("rides"));
        QVERIFY(column >= 0);
        ws_test::click_header(window.win.get(), *page, column);
        QAction* sort = command(*page, QStringLiteral("sort_desc"));
        QVERIFY(sort);
        sort->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 2, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QVERIFY(on_worker.last().first().toBool());
        const QStringList recorded{QStringLiteral("LOAD"), QStringLiteral("RUN_FILTER"),
                                   QStringLiteral("SORT")};
        QCOMPARE(step_types(*page), recorded);
        // On the process and the link it had before the restart.
        QCOMPARE(page->wsm->webs_client(), before);
        QVERIFY(before->is_open());
        QCOMPARE(qvn_test::worker_engine_pid(worker->instance_id(), before->process_id()), engine);
        QCOMPARE(ws_test::first_cell(*page), QStringLiteral("Kyiv"));
        // What the worker's process holds: the three rides over 2, sorted there.
        GetDFThread fetch(page, page->wsm, {});
        ThreadManager manager;
        int ended = 0;
        manager.start(&fetch, [&](GetDFThread&) { ++ended; });
        QTRY_COMPARE_WITH_TIMEOUT(ended, 1, kEnd);
        QVERIFY2(fetch.success(), qPrintable(fetch.op_result().msg));
        QCOMPARE(page->wsm->ws()->df()->row_count(), qint64(3));
        QCOMPARE(ws_test::first_cell(*page), QStringLiteral("Kyiv"));
        QApplication::processEvents(); // a box about the run is shown once its end is handled
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.value(0).text));
        keeper.close_tab({.tab = page, .ask_close_confirmation = false});
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*window.win), kEnd);
    }
};

QVN_TEST_MAIN(TestWorksheetRegionRestart)

#include "test_worksheet_region_restart.moc"
