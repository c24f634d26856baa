// SPDX-License-Identifier: GPL-3.0-or-later
// The Explore tab's worker commands against a real region on loopback with a real worker: the
// worker's context menu by its state, a worker that has gone, Jupyter Lab in a tab, Terminate
// answered by default, Reset, and New Worker from the region's menu; the menu's picture.
// Members past the public ones are read through the explorer's probe (scout_probe.h).
#include <QPointer>

#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_fixture.h"
#include "support/scheme_scope.h"
#include "support/scout_probe.h"
#include "support/screenshot.h"
#include "support/tab_probe.h"

#include "cloud/cloud_fleet_mgr.h"
#include "mainwin/main_frame.h"
#include "outline/outline_model_catalogue.h"
#include "quorvan/cloud/cloud_test_util.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_panel.h"
#include "scout/scout_tab.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace quorvan;
using qvn_test::ModalCloser;

class TestScoutTabWorker : public QObject {
    Q_OBJECT

    qvn_test::RegionFixture fixture_;
    std::unique_ptr<cloud_test::ManagedWindow> window_;
    quorvancore::CloudRegionPtr region_;
    quorvancore::CloudNodePtr worker_;

    ScoutTab& tab() {
        window_->win->tab_keeper()->on_explore2();
        return *window_->win->tab_keeper()->single_explore2_tab();
    }
    ExploreConnTreeElementPtr worker_element(const QString& instance_id) {
        ExploreConnTreeElementOptions o;
        o.uuid = QStringLiteral("wn-") + instance_id;
        o.node_instance_id = instance_id;
        return std::make_shared<ExploreConnTreeElement>(
            QStringLiteral("Worker"), region_, ExploreConnTreeElementType::WORKER_CONNECTION, o);
    }
    QMenu* menu(TabCommand c) { return TabProbe::_find_action(tab(), c)->popup_menu; }
    // Right-clicks the worker's item; the menu stays open for the caller to read.
    QMenu* right_click_worker(const QString& instance_id) {
        ScoutTabProbe::scout_panel(tab())
            ->conn_tree_widget->events->on_conn_tree_item_right_clicked(
                worker_element(instance_id));
        QMenu* m = menu(ScoutTabProbe::WORKER_CONN_POPUP);
        return m->isVisible() ? m : nullptr;
    }
    static QStringList enabled_entries(QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions())
            if (!a->isSeparator() && a->isVisible() && a->isEnabled())
                out << a->text();
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(fixture_.start());
        cloud_test::save_logins({cloud_test::login_at(fixture_)});
        window_ = std::make_unique<cloud_test::ManagedWindow>();
        region_ = cloud_test::region_at(*window_->mgr, fixture_.host_url());
        QVERIFY(region_);
        worker_ = cloud_test::ready_worker(region_);
        QVERIFY(worker_);
    }
    void cleanupTestCase() {
        for (const auto& node : quorvancore::cloud_manager_glbl().get_node_list(region_))
            quorvancore::cloud_manager_glbl().flush_webs_client_pool(node->uuid().toString());
        window_.reset();
        fixture_.stop();
    }

    void the_worker_menu_follows_the_workers_state() {
        QMenu* m = right_click_worker(worker_->instance_id());
        QVERIFY(m);
        const QStringList all = {
            "Jupyter Lab", "Visual Studio Code", "GenAI App",  "Plot",  "Spark UI", "Dask UI",
            "MLflow",      "Terminal",           "Worker Log", "Reset", "Terminate"};
        QCOMPARE(enabled_entries(m), all);
        m->hide();
        // Not ready: the service entries are shown disabled; the state is set afresh each time.
        worker_->set_ready(false);
        m = right_click_worker(worker_->instance_id());
        QVERIFY(m);
        QStringList shown;
        for (QAction* a : m->actions())
            if (!a->isSeparator() && a->isVisible())
                shown << a->text();
        QVERIFY(!enabled_entries(m).contains(QStringLiteral("Jupyter Lab")));
        QVERIFY(shown.contains(QStringLiteral("Jupyter Lab")));
        m->hide();
        worker_->set_ready(true);
        m = right_click_worker(worker_->instance_id());
        QVERIFY(enabled_entries(m).contains(QStringLiteral("Jupyter Lab")));
        m->hide();
    }

    void a_worker_that_has_gone_opens_no_menu() {
        QSignalSpy status(window_->win->statusBar(), &QStatusBar::messageChanged);
        QVERIFY(!right_click_worker(QStringLiteral("no-such-worker")));
        QStringList lines;
        for (const auto& args : status)
            lines << args.at(0).toString();
        QVERIFY2(lines.join(QLatin1Char('\n'))
                     .contains(QStringLiteral(
                         "Could not locate Worker. Please view app logs for more details")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // A command chosen later on the gone worker is refused with its own words.
        ModalCloser closer;
        TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_TERMINATE)->on_action();
        QCOMPARE(closer.seen.value(0).text,
                 QStringLiteral("Worker is not selected, please select a Worker to terminate."));
    }

    void jupyter_lab_opens_a_tab_for_the_worker() {
        QMenu* m = right_click_worker(worker_->instance_id());
        QVERIFY(m);
        m->hide();
        TabKeeper& keeper = *window_->win->tab_keeper();
        const auto before = keeper.tab_list().size();
        TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_NOTEBOOK)->on_action();
        QTRY_COMPARE(keeper.tab_list().size(), before + 1);
        const QPointer<Tab> notebook = keeper.get_current_tab();
        QVERIFY2(notebook->tab_name().endsWith(QStringLiteral(" nb")),
                 qPrintable(notebook->tab_name()));
        // A worker that stopped being ready after the menu opened is refused.
        worker_->set_ready(false);
        ModalCloser closer;
        TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_NOTEBOOK)->on_action();
        worker_->set_ready(true);
        QCOMPARE(closer.seen.value(0).text,
                 QStringLiteral("Please select a Worker to use Jupyter Lab"));
        QCOMPARE(keeper.tab_list().size(), before + 1);
        // The notebook's tunnel may answer with a box at any time; once its tab is gone the
        // answer reaches nothing, so no later case meets the box.
        ModalCloser late;
        keeper.delete_tab(notebook);
        QTRY_VERIFY(!notebook);
    }

    // The question's default button is No: the worker lives on.
    void terminate_answered_by_default_keeps_the_worker() {
        right_click_worker(worker_->instance_id())->hide();
        qvn_test::LogCapture log;
        ModalCloser closer(ModalCloser::key(Qt::Key_Return));
        TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_TERMINATE)->on_action();
        QCOMPARE(closer.seen.value(0).title, QStringLiteral("Terminating Worker"));
        QCOMPARE(closer.seen.value(0).default_button, QMessageBox::No);
        // A Yes would have started the job before the command returned.
        QVERIFY2(!log.text().contains(QStringLiteral("Starting thread: TerminateNodeThread")),
                 qPrintable(log.text()));
        const auto node = quorvancore::cloud_manager_glbl().find_node_by_instance_id(
            worker_->instance_id(), region_);
        QVERIFY(node);
        QVERIFY(cloud_test::service_pid(worker_->instance_id()) > 0);
    }

    void reset_restarts_the_workers_service() {
        const qint64 before = cloud_test::service_pid(worker_->instance_id());
        QVERIFY(before > 0);
        right_click_worker(worker_->instance_id())->hide();
        {
            ModalCloser closer(ModalCloser::click(QMessageBox::Yes));
            TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_RESET)->on_action();
            QCOMPARE(closer.seen.value(0).title, QStringLiteral("Reset?"));
        }
        // The worker comes back ready (a safety bound, not a speed goal).
        QTRY_VERIFY_WITH_TIMEOUT(quorvancore::api_manager_glbl().wait_until_node_to_be_ready(
                                     region_, worker_->instance_id()),
                                 60000);
    }

    // New Worker in a region's menu opens the launch dialog for that region.
    void new_worker_from_the_region_menu() {
        ExploreConnTreeElementOptions o;
        o.uuid = QStringLiteral("region");
        ScoutTabProbe::scout_panel(tab())
            ->conn_tree_widget->events->on_conn_tree_item_right_clicked(
                std::make_shared<ExploreConnTreeElement>(QStringLiteral("r"), region_,
                                                         ExploreConnTreeElementType::REGION, o));
        menu(ScoutTabProbe::REGION_POPUP)->hide();
        ModalCloser closer({}, [](QWidget* w) { w->close(); });
        TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_LAUNCH)->on_action();
        QTRY_VERIFY(closer.titles().contains(QStringLiteral("Start new Worker")));
    }

    // The Explore tab with the worker's menu open over it.
    void the_worker_menu_in_light_and_dark() {
        MainWin& win = *window_->win;
        win.resize(1200, 760);
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            const QPoint at = win.mapToGlobal(QPoint(260, 220));
            QCursor::setPos(at);
            QMenu* m = right_click_worker(worker_->instance_id());
            QVERIFY(m);
            QVERIFY(QTest::qWaitForWindowExposed(m));
            QPixmap picture = win.grab();
            {
                QPainter painter(&picture);
                painter.drawPixmap(win.mapFromGlobal(m->pos()), m->grab());
            }
            m->hide();
            QLabel shown;
            shown.setPixmap(picture);
            shown.resize(picture.size());
            shown.show();
            QVERIFY(
                qvn_test::screenshot(&shown, dark ? QStringLiteral("explore_worker_menu_dark")
                                                  : QStringLiteral("explore_worker_menu_light")));
        }
    }
};

QVN_TEST_MAIN(TestScoutTabWorker)
#include "test_scout_tab_worker.moc"
