// SPDX-License-Identifier: GPL-3.0-or-later
// A real worksheet page on a real local worker: it loads there, runs steps on its sample and on
// the worker, and the worker-state and sample jobs bring the worker's copy back.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
#include "support/link_proxy.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"
#include "support/webs_client_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"
#include "worker/worker_fixture.h"

#include "foundation/job_manager.h"
#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/api_service.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <utility>

using namespace quorvan;
using namespace quorvancore;
using namespace ws_test;
using Probe = WorksheetPageProbe;
using qvn_test::ModalCloser;

namespace {

StepPtr worker_only(StepPtr step) {
    step->run_on_node = true;
    return step;
}

StepPtr filter_by(const QString& expression) {
    return std::make_shared<Step>(StepType::RUN_FILTER,
                                  StepParams{{StepParam::FILTER_EXPRESSION, expression}});
}

// Whether the worker's figures, as last read, count the engine process of that id.
bool counts_process(const CloudNode& node, int process_id) {
    const std::optional<NodeSystemStat> stat = node.system_stat();
    if (!stat)
        return false;
    for (const ProcessStat& p : stat->processes)
        if (p.process_id == process_id)
            return true;
    return false;
}

// The system's id of the worker's engine process of that id; 0 when the worker does not list it.
qint64 os_pid_of(const CloudNodePtr& node, int process_id) {
    const auto stat = std::dynamic_pointer_cast<SystemStatResponse>(
        std::async(std::launch::async, [&] {
            return api_manager_glbl().get_response(node, 0, SystemStatRequest());
        }).get());
    if (!stat || !stat->op_result || !stat->op_result->success())
        return 0;
    for (const ProcessStat& p : stat->system_stat.processes)
        if (p.process_id == process_id)
            return p.os_pid;
    return 0;
}

QStringList step_types(const WorksheetManager& wsm) {
    QStringList out;
    for (const StepPtr& s : wsm.ws()->step_list())
        out << s->step_type.name();
    return out;
}

} // namespace

class TestWorksheetPageWorker : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    CloudNodePtr node_;
    std::unique_ptr<tabs_test::Window> window;

    TabKeeper& keeper() { return *window->win->tab_keeper(); }
    QString caption(const WorksheetPage& page) {
        QTabWidget* holder = window->win->tab_holder();
        return holder->tabText(holder->indexOf(TabProbe::tab_widget(page)));
    }

    // A page on the worker over one of its uploads, loaded and current; null when the load
    // failed.
    WorksheetPage* open_on(const CloudNodePtr& node, const QString& name,
                           const QString& upload = QStringLiteral("rides.csv")) {
        return qvn_test::open_worksheet_page(
            keeper(), {.conn_conf = std::make_shared<WorkerFileConnConf>(
                           CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/") + upload),
                       .tab_name = name,
                       .node = node});
    }

    // The worker's own record of the worksheet, taken over by the desktop.
    QStringList worker_step_types(WorksheetPage& page) {
        GetWSStateThread state(&page, page.wsm, {});
        run_to_end(state);
        if (!state.success())
            return {QStringLiteral("failed: ") + state.op_result().msg};
        return step_types(*page.wsm);
    }

    template <class Job> void run_to_end(Job& job) {
        ThreadManager manager;
        int calls = 0;
        manager.start(&job, [&](Job&) { ++calls; });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd);
    }

private Q_SLOTS:
    void initTestCase() {
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QDir().mkpath(worker_.home() + QStringLiteral("/uploads"));
        QFile f(worker_.home() + QStringLiteral("/uploads/rides.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("city,rides,zone\nOslo,3,n\nLima,5,s\nRiga,8,n\nBern,1,s\n");
        f.close();
        node_ = worker_.make_node(QStringLiteral("alice"));
        window = std::make_unique<tabs_test::Window>();
        qvn_test::skip_start_up_tasks(*window->win);
    }
    void cleanupTestCase() {
        if (window) // none when the worker did not start
            QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*window->win), kEnd);
        window.reset();
        QVERIFY(worker_.stop());
    }

    void runs_steps_on_the_sample_and_on_the_worker() {
        auto created = keeper().create_worksheet_page(
            {.conn_conf = std::make_shared<WorkerFileConnConf>(
                 CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/rides.csv")),
             .tab_name = QStringLiteral("rides"),
             .node = node_});
        QVERIFY(created);
        WorksheetPage* page = created.get();
        QSignalSpy loaded(page, &WorksheetPage::load_finished);
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        QString shown_after_local_run;
        connect(page, &WorksheetPage::step_run_finished, this,
                [&] { shown_after_local_run = window->win->statusbar()->currentMessage(); });
        page->open();
        keeper().add_tab(std::unique_ptr<Tab>(std::move(created)));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kEnd);
        QVERIFY(loaded.first().first().toBool());
        QVERIFY(page->wsm->webs_client());
        QCOMPARE(page->grid_model->rowCount(), 4);
        // The load started the heart beat; its first job has ended and armed the next one.
        QVERIFY(Probe::keep_heart_beat_on(*page));
        QTRY_VERIFY_WITH_TIMEOUT(Probe::heart_beat_timer(*page).isActive(), kEnd);
        QVERIFY(Probe::heart_beat_next_starts_beat(*page));
        QCOMPARE(Probe::heart_beat_concurrent_failures(*page), 0);

        Probe::_run_step_list(*page, QList<StepPtr>{sort_by(QStringLiteral("rides"), false),
                                                    delete_columns({QStringLiteral("zone")})});
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QVERIFY(on_worker.first().first().toBool());
        QCOMPARE(shown_after_local_run, QStringLiteral("Steps completed successfully"));
        QCOMPARE(page->grid_model->index(0, 0).data().toString(), QStringLiteral("Riga"));

        // The worker's copy holds the load and both steps; its sample is the desktop's.
        GetWSStateThread state(page, page->wsm, {}, QStringLiteral("free"));
        run_to_end(state);
        QVERIFY2(state.success(), qPrintable(state.op_result().msg + state.op_result().details));
        QCOMPARE(state.node_ws_is_busy(), std::optional<bool>(false));
        QCOMPARE(page->wsm->ws()->step_list().size(), 3);
        GetDFThread sample(page, page->wsm, {.sample_size_app = 100});
        run_to_end(sample);
        QVERIFY2(sample.success(), qPrintable(sample.op_result().msg + sample.op_result().details));
        QCOMPARE(page->wsm->ws()->df()->column_count(), 2);
        QCOMPARE(page->wsm->ws()->df()->row_count(), 4);

        // The client has just talked to the worker: that counts as the beat.
        NodeHeartBeatThread beat(page, page->wsm);
        run_to_end(beat);
        QVERIFY(beat.success());
        QVERIFY(!beat.sent());
        UpdateWsNameThread rename(page, page->wsm, QStringLiteral("rides 2: renamed"));
        run_to_end(rename);
        QVERIFY2(rename.success(), qPrintable(rename.op_result().msg + rename.op_result().details));

        // Closing the worksheet ends its process on the worker.
        CleanUpThread clean(page, page->wsm);
        run_to_end(clean);
        QVERIFY2(clean.success(), qPrintable(clean.op_result().msg + clean.op_result().details));
    }

    // A step that fails wherever it runs: each job tells its failure as its own report says it
    // (the desktop's run by its outcome, the worker's run introduced by "Could not run steps on
    // Worker.", a worker-only run by the issues the worker's state brings), and the worksheet it
    // left as it was gets no autosave and no mark, whichever engine ran it.
    void a_failed_run_is_told_by_each_job_and_marks_nothing_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("worker_only");
        QTest::addColumn<QStringList>("told");
        const QStringList both{QStringLiteral("desktop"), QStringLiteral("worker")};
        const QStringList issues{QStringLiteral("worker issues")};
        QTest::newRow("desktop") << QString() << false << QStringList{QStringLiteral("desktop")};
        QTest::newRow("pandas worker") << QStringLiteral("pandas") << false << both;
        QTest::newRow("dask worker") << QStringLiteral("dask") << false << both;
        QTest::newRow("pandas worker, steps only there")
            << QStringLiteral("pandas") << true << issues;
        QTest::newRow("dask worker, steps only there") << QStringLiteral("dask") << true << issues;
    }
    void a_failed_run_is_told_by_each_job_and_marks_nothing() {
        QFETCH(QString, engine);
        QFETCH(bool, worker_only);
        QFETCH(QStringList, told);
        QByteArray text = "id,day\n";
        for (int i = 0; i < 2000; ++i)
            text += QByteArray::number(i) + (i == 1400 ? ",not a day\n" : ",2021-01-15\n");
        QFile f(worker_.home() + QStringLiteral("/uploads/late_bad.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        CreateWorksheetPageOptions create{.tab_name = QStringLiteral("late_bad.csv ") +
                                                      QTest::currentDataTag()};
        if (engine.isEmpty()) {
            create.conn_conf = std::make_shared<LocalFileConnConf>(f.fileName());
        } else {
            create.conn_conf = std::make_shared<WorkerFileConnConf>(
                CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/late_bad.csv"));
            create.node = node_;
            if (engine == QLatin1String("dask")) {
                create.eng_conf = std::make_shared<EngConf>();
                create.eng_conf->eng_type = QVNEng::DASK;
            }
            // As the load dialog sets it for a distributed worker.
            create.sample_options = std::make_shared<SampleOptions>();
            create.sample_options->run_steps_only_on_cloud = worker_only;
        }
        WorksheetPage* page = qvn_test::open_worksheet_page(keeper(), create);
        QVERIFY(page);
        const auto close = qScopeGuard([&] { keeper().delete_tab(page); });
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        const QString unmarked = page->tab_name();
        QCOMPARE(caption(*page), unmarked);
        const QString autosave = Probe::_get_autosave_path(*page);
        QVERIFY(!QFileInfo::exists(autosave));
        ModalCloser boxes;
        QSignalSpy on_desktop(page, &WorksheetPage::step_run_finished);
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        QSignalSpy settled(page, &WorksheetPage::node_only_steps_settled);
        Probe::_run_step(*page, std::make_shared<Step>(
                                    StepType::RUN_FORMULA,
                                    StepParams{{StepParam::NEW_COLUMN_NAME, QStringLiteral("d")},
                                               {StepParam::FORMULA_EXPRESSION,
                                                QStringLiteral("TO_DATE(col[day], '%Y-%m-%d')")}}));
        // Each job's end handler shows its box before it says it has ended.
        if (!worker_only)
            QTRY_COMPARE_WITH_TIMEOUT(on_desktop.size(), 1, kEnd);
        if (!engine.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        if (worker_only)
            QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QStringList seen;
        for (const auto& box : boxes.seen) {
            QCOMPARE(box.title, QStringLiteral("Error"));
            seen << (box.text.contains(QStringLiteral("Could not run steps on Worker."))
                         ? QStringLiteral("worker")
                     : box.text.contains(QStringLiteral("Worker had the below issues."))
                         ? QStringLiteral("worker issues")
                     : box.text.contains(QStringLiteral("Could not run step: Formula"))
                         ? QStringLiteral("desktop")
                         : box.text);
        }
        seen.sort();
        QCOMPARE(seen, told);
        QCOMPARE(caption(*page), unmarked);
        QVERIFY(!QFileInfo::exists(autosave));
        QCOMPARE(page->wsm->ws()->step_list().size(), 1);
    }

    // An export on the worker shows two boxes: its start, then, once the worker is done with
    // it, its end in the desktop's words (not the label of the worker's state reply).
    void a_worker_export_reports_its_end_in_its_own_words() {
        WorksheetPage* page = open_on(node_, QStringLiteral("exported"));
        QVERIFY(page);
        ExportDataThread job(
            page, page->wsm,
            std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                 QStringLiteral("/uploads/rides_out.csv")),
            {},
            QStringLiteral("Data export started successfully..\n"
                           "You will be notified when the export is completed."),
            QStringLiteral("Error occurred during Data Export"));
        run_to_end(job);
        QVERIFY2(job.success(), qPrintable(job.op_result().msg + job.op_result().details));
        ModalCloser closer;
        Probe::_on_export_data_finished(*page, job);
        const auto own = [&closer] { return closer.texts; };
        QTRY_COMPARE_WITH_TIMEOUT(own().size(), 2, kEnd);
        QVERIFY2(own()[0].startsWith(QLatin1String("Data export started successfully..\n")),
                 qPrintable(own()[0]));
        QCOMPARE(own()[1], QStringLiteral("Completed exporting data. | "));
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QVERIFY(QFileInfo::exists(worker_.home() + QStringLiteral("/uploads/rides_out.csv")));
    }

    // Once the page is ready again after its steps, an export on the worker (which the page
    // allows only when ready) writes what every one of them gives. The worker's answers are held
    // back while the page is ready, so a step handed over while the worker's earlier batch is
    // still under way reaches the worker after such an export.
    void an_export_once_ready_holds_every_step() {
        // Lives on the proxy's thread: the held answers of each connection.
        struct Held {
            QPointer<QTcpSocket> down;
            QByteArray bytes;
        };
        auto hold = std::make_shared<std::atomic<bool>>(false);
        auto held = std::make_shared<QList<std::shared_ptr<Held>>>();
        const auto let_go = [hold, held] {
            hold->store(false);
            for (const auto& h : std::as_const(*held))
                if (h->down)
                    h->down->write(std::exchange(h->bytes, {}));
        };
        qvn_test::LinkProxy link(worker_.port(), [=](QTcpSocket* down, QTcpSocket* up) {
            auto mine = std::make_shared<Held>(Held{down, {}});
            held->append(mine);
            QObject::connect(up, &QTcpSocket::readyRead, down, [=] {
                mine->bytes += up->readAll();
                // The export's answer ends the hold: the worker has written the file.
                if (!hold->load() || mine->bytes.contains("ExportDataResponse"))
                    let_go();
            });
            QObject::connect(up, &QTcpSocket::disconnected, down,
                             [down] { down->disconnectFromHost(); });
        });
        const CloudNodePtr node = qvn_test::WorkerRun::node_at(worker_.instance_id(), link.port(),
                                                               QStringLiteral("alice"));
        cloud_manager_glbl().put_node(node);
        const auto listed_again = qScopeGuard([this] {
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
            cloud_manager_glbl().put_node(node_);
        });
        WorksheetPage* page = open_on(node, QStringLiteral("exported once ready"));
        QVERIFY(page);
        ModalCloser closer;
        // The page's clean-up on the worker ends while the link is still there.
        const auto closed = qScopeGuard([&] {
            QMetaObject::invokeMethod(link.context(), let_go, Qt::BlockingQueuedConnection);
            const qsizetype before = window->win->findChildren<CleanUpThread*>().size();
            keeper().delete_tab(page);
            const auto cleaned_up = [&] {
                const QList<CleanUpThread*> jobs = window->win->findChildren<CleanUpThread*>();
                return jobs.size() > before &&
                       std::all_of(jobs.cbegin(), jobs.cend(), [](const CleanUpThread* j) {
                           return j->isFinished() && !j->final_on_finished;
                       });
            };
            QTRY_VERIFY_WITH_TIMEOUT(cleaned_up(), kEnd);
        });
        QSignalSpy on_desktop(page, &WorksheetPage::step_run_finished);
        hold->store(true);
        int runs = 0;
        for (const StepPtr& step :
             {delete_columns({QStringLiteral("zone")}), sort_by(QStringLiteral("rides"), true)}) {
            Probe::_run_step(*page, step);
            ++runs;
            QTRY_COMPARE_WITH_TIMEOUT(on_desktop.size(), runs, kEnd);
            // A page that waits for the worker is given its answers.
            if (!page->ready())
                QMetaObject::invokeMethod(link.context(), let_go, Qt::BlockingQueuedConnection);
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        }
        const QString out = QStringLiteral("/uploads/exported_once_ready.csv");
        ExportDataThread job(page, page->wsm,
                             std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH + out),
                             {}, QStringLiteral("Export started"), QStringLiteral("Export failed"));
        run_to_end(job);
        QMetaObject::invokeMethod(link.context(), let_go, Qt::BlockingQueuedConnection);
        QVERIFY2(job.success(), qPrintable(job.op_result().msg + job.op_result().details));
        QFile written(worker_.home() + out);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()).trimmed().split(u'\n'),
                 (QStringList{"city,rides", "Bern,1", "Oslo,3", "Lima,5", "Riga,8"}));
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join(u'\n')));
    }

    // A worksheet bound to a worker that cannot be reached keeps its new name and says in the
    // status bar that the worker's copy did not follow.
    void rename_that_fails_on_the_worker_keeps_the_new_name() {
        auto created = keeper().create_worksheet_page(
            {.conn_conf = std::make_shared<WorkerFileConnConf>(
                 CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/rides.csv")),
             .tab_name = QStringLiteral("before"),
             .node = node_});
        QVERIFY(created);
        WorksheetPage* page = created.get();
        keeper().add_tab(std::unique_ptr<Tab>(std::move(created)));
        QVERIFY(!page->wsm->webs_client()); // never loaded: no connection to the worker
        page->update_tab_name(QStringLiteral("after"));
        QCOMPARE(page->tab_name(), QStringLiteral("after"));
        QTRY_VERIFY_WITH_TIMEOUT(window->win->statusbar()->currentMessage().startsWith(
                                     QStringLiteral("Could not update worksheet name in Worker")),
                                 kEnd);
        QCOMPARE(page->tab_name(), QStringLiteral("after"));
        keeper().delete_tab(page);
    }

    // A step for the worker alone: the page waits for the worker's worksheet, then takes its
    // sample, and only then is ready again.
    void worker_only_step_brings_the_worker_sample_back() {
        auto created = keeper().create_worksheet_page(
            {.conn_conf = std::make_shared<WorkerFileConnConf>(
                 CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/rides.csv")),
             .tab_name = QStringLiteral("rides on worker"),
             .node = node_});
        QVERIFY(created);
        WorksheetPage* page = created.get();
        QSignalSpy loaded(page, &WorksheetPage::load_finished);
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        QSignalSpy local(page, &WorksheetPage::step_run_finished);
        page->open();
        keeper().add_tab(std::unique_ptr<Tab>(std::move(created)));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kEnd);
        QVERIFY(loaded.first().first().toBool());

        StepPtr step = sort_by(QStringLiteral("rides"), true);
        step->run_on_node = true;
        Probe::_run_step(*page, step);
        QVERIFY(!page->ready());
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QVERIFY(on_worker.first().first().toBool());
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QCOMPARE(local.size(), 0); // nothing ran on the desktop's sample
        QCOMPARE(page->grid_model->index(0, 0).data().toString(), QStringLiteral("Bern"));
        QVERIFY(window->win->statusbar()->currentMessage().startsWith(
            QStringLiteral("Completed running task on Worker")));
        const auto log = page->wsm->ws()->activity_log_list();
        QVERIFY(!log.isEmpty());
        QCOMPARE(log.last().activity_text, QStringLiteral("Finished running step on Worker"));
        QVERIFY(page->has_changes());
    }

    // A run that goes to the worker alone never ends on the desktop: the action queued before it
    // is taken once the worker's sample is back, not left for a desktop run that may not come.
    void worker_only_run_takes_the_queued_action() {
        WorksheetPage* page = open_on(node_, QStringLiteral("queued"));
        QVERIFY(page);
        ChartRequests charts(page);
        Probe::_add_future_action(*page,
                                  FutureAction(FutureActionType::VISUALIZE_PLOT,
                                               QVariantMap{{"graph_title", "after the worker"}}));
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        Probe::_run_step(*page, worker_only(filter_by(QStringLiteral("col[rides] > 2"))));
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QCOMPARE(page->grid_model->rowCount(), 3);
        QCOMPARE(charts.titles, QStringList{QStringLiteral("after the worker")});
        QVERIFY(!Probe::_peek_at_future_action(*page));
    }

    // The Workers tab reads the worker's figures: a load on the worker has them read again, so
    // they count the worksheet's process, and so does closing the page, so they no longer do.
    void the_worker_figures_follow_a_load_and_a_close() {
        const CloudNodePtr node = worker_.make_node(QStringLiteral("alice"));
        QVERIFY(!node->system_stat());
        WorksheetPage* page = open_on(node, QStringLiteral("figures"));
        QVERIFY(page);
        QVERIFY(page->wsm->webs_client());
        const int process_id = page->wsm->webs_client()->process_id();
        QVERIFY(process_id != 0);
        QTRY_VERIFY_WITH_TIMEOUT(counts_process(*node, process_id), kEnd);

        keeper().delete_tab(page);
        QTRY_VERIFY_WITH_TIMEOUT(!counts_process(*node, process_id), kEnd);
        QVERIFY(node->system_stat());
    }

    // After the worker's sample comes back, the mini histogram shows the sampling figures of
    // that sample, not those of the load.
    void the_sampling_figures_follow_the_worker_sample() {
        WorksheetPage* page = open_on(node_, QStringLiteral("sampling"));
        QVERIFY(page);
        QCOMPARE(Probe::mini_hist_last_app_rows(*page), std::optional<qint64>(4));
        QCOMPARE(Probe::mini_hist_last_worker_rows(*page), std::optional<qint64>(4));
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        Probe::_run_step(*page, worker_only(filter_by(QStringLiteral("col[rides] > 2"))));
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QCOMPARE(page->grid_model->rowCount(), 3);
        QCOMPARE(Probe::mini_hist_last_app_rows(*page), std::optional<qint64>(3));
        QCOMPARE(Probe::mini_hist_last_worker_rows(*page), std::optional<qint64>(3));
    }

    // The "At worker" figure tells the rows the worker holds after each step, also after one
    // that ran on the sample and on the worker alike (no sample comes back after those).
    void the_worker_count_follows_every_step_data() {
        QTest::addColumn<StepPtr>("step");
        QTest::addColumn<qint64>("rows");
        QTest::newRow("filter") << filter_by(QStringLiteral("col[rides] > 2")) << qint64(3);
        QTest::newRow("group-by") << std::make_shared<Step>(
                                         StepType::GROUP_BY,
                                         StepParams{{StepParam::COLUMN_LIST, QStringList{"zone"}},
                                                    {StepParam::GROUP_BY_AGG_DICT,
                                                     Step::aggregations_value(
                                                         {{QStringLiteral("rides"), {"sum"}}})}})
                                  << qint64(2);
    }
    void the_worker_count_follows_every_step() {
        QFETCH(StepPtr, step);
        QFETCH(qint64, rows);
        WorksheetPage* page = open_on(node_, QStringLiteral("counted"));
        QVERIFY(page);
        QCOMPARE(Probe::mini_hist_last_worker_rows(*page), std::optional<qint64>(4));
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        Probe::_run_step(*page, step);
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QVERIFY(on_worker.first().first().toBool());
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QCOMPARE(page->grid_model->rowCount(), int(rows));
        QCOMPARE(Probe::mini_hist_last_worker_rows(*page), std::optional<qint64>(rows));
        keeper().delete_tab(page);
    }

    // On Dask the engine process holds only the sample: "At worker" tells the whole frame, after
    // the load and after a step, while the worker sample stays the limit a reload asks for.
    void at_worker_on_dask_tells_the_whole_frame() {
        auto so = std::make_shared<SampleOptions>(SampleOptions::Init{.sample_size_worker = 2});
        so->sampling_method = QStringLiteral("TOP");
        auto eng = std::make_shared<EngConf>();
        eng->eng_type = QVNEng::DASK;
        WorksheetPage* page = qvn_test::open_worksheet_page(
            keeper(), {.conn_conf = std::make_shared<WorkerFileConnConf>(
                           CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/rides.csv")),
                       .tab_name = QStringLiteral("dask"),
                       .node = node_,
                       .eng_conf = eng,
                       .sample_options = so});
        QVERIFY(page);
        QCOMPARE(page->grid_model->rowCount(), 2);
        QCOMPARE(Probe::mini_hist_last_worker_rows(*page), std::optional<qint64>(4));
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        Probe::_run_step(*page, filter_by(QStringLiteral("col[rides] > 2")));
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QVERIFY(on_worker.first().first().toBool());
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QTRY_COMPARE_WITH_TIMEOUT(Probe::mini_hist_last_worker_rows(*page),
                                  std::optional<qint64>(3), kEnd);
        QCOMPARE(page->wsm->ws()->sample_options->sample_size_worker, std::optional<qint64>(2));
        keeper().delete_tab(page);
    }

    // "All" rows of a worker's frame larger than this computer may take in (a share of its
    // free memory, lowered here by the engine's memory limit) come capped before they are
    // sent; one sentence names Dask, and the worker keeps the whole frame.
    void all_rows_larger_than_memory_come_capped() {
        QFile f(worker_.home() + QStringLiteral("/uploads/many.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("id,city,rides\n");
        for (int i = 0; i < 20000; ++i)
            f.write(QByteArray::number(i) + ",Oslo-" + QByteArray::number(i % 97) + "," +
                    QByteArray::number(i % 13) + "\n");
        f.close();
        // The worker's processes keep the environment it started with; only this desktop
        // sees the limit.
        qputenv("QVN_ENGINE_MEMORY_LIMIT", "200000");
        const auto unset = qScopeGuard([] { qunsetenv("QVN_ENGINE_MEMORY_LIMIT"); });
        auto all = std::make_shared<SampleOptions>();
        all->sampling_method = QStringLiteral("ALL");
        WorksheetPage* page = qvn_test::open_worksheet_page(
            keeper(), {.conn_conf = std::make_shared<WorkerFileConnConf>(
                           CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/many.csv")),
                       .tab_name = QStringLiteral("many"),
                       .node = node_,
                       .sample_options = all});
        QVERIFY(page);
        const qint64 shown = page->wsm->ws()->df()->row_count();
        QVERIFY2(shown > 0 && shown < 20000, qPrintable(QString::number(shown)));
        QCOMPARE(Probe::mini_hist_last_worker_rows(*page), std::optional<qint64>(20000));
        const QString said = window->win->statusbar()->currentMessage();
        QLocale grouped = QLocale::c();
        grouped.setNumberOptions(QLocale::DefaultNumberOptions);
        QVERIFY2(said.contains(QStringLiteral("Dask")) && said.contains(QStringLiteral("20,000")) &&
                     said.contains(grouped.toString(shown)),
                 qPrintable(said));
        // A step still runs on all of the worker's rows.
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        Probe::_run_step(*page, filter_by(QStringLiteral("col[rides] > 0")));
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QCOMPARE(Probe::mini_hist_last_worker_rows(*page),
                 std::optional<qint64>(20000 - 20000 / 13 - 1));
        keeper().delete_tab(page);
    }

    // A replay from the first-loaded data (an undo, the step editor's result, the steps a
    // reopened worksheet brings) runs on the worker, which holds that data; the desktop takes
    // the worker's sample and shows no failure.
    void a_replay_runs_on_the_worker_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("replay of a step list") << "replay";
        QTest::newRow("undo") << "undo";
    }
    void a_replay_runs_on_the_worker() {
        QFETCH(QString, how);
        WorksheetPage* page = open_on(node_, QStringLiteral("replay"));
        QVERIFY(page);
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        ModalCloser closer;
        if (how == QLatin1String("undo")) {
            Probe::_run_step(*page, delete_columns({QStringLiteral("zone")}));
            QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
            QCOMPARE(page->wsm->ws()->df()->column_count(), 2);
            // The step ran on the sample and on the worker, and is recorded once.
            QCOMPARE(step_types(*page->wsm), (QStringList{"LOAD", "DELETE_COLUMNS"}));
            Probe::on_undo(*page);
            QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 2, kEnd);
        } else {
            Probe::_run_step_list(*page,
                                  QList<StepPtr>{sort_by(QStringLiteral("rides"), false),
                                                 delete_columns({QStringLiteral("zone")})},
                                  RunStepListOptions{.reset_steps = true});
            QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        }
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join(u'\n')));
        QVERIFY(on_worker.last().first().toBool());
        if (how == QLatin1String("undo")) {
            QCOMPARE(page->wsm->ws()->df()->columns(), (QStringList{"city", "rides", "zone"}));
            QCOMPARE(first_cell(*page), QStringLiteral("Oslo"));
            QCOMPARE(worker_step_types(*page), QStringList{"LOAD"});
        } else {
            QCOMPARE(page->wsm->ws()->df()->columns(), (QStringList{"city", "rides"}));
            QCOMPARE(first_cell(*page), QStringLiteral("Riga"));
            QCOMPARE(worker_step_types(*page), (QStringList{"LOAD", "SORT", "DELETE_COLUMNS"}));
        }
    }

    // Steps handed to a run on the worker that has ended, before its end is handled, go to the
    // worker in a new run that the end handler starts; both batches reach the worker in order.
    // The strip's Cancel on a worksheet of a worker stops the step there too, through the
    // worksheet's channel: the worker answers "Cancelled", both copies stay as they were and
    // the next step runs on both. A step stuck in one long C call, run on the worker alone, is
    // answered so once its process has been ended, and a new process takes the worksheet up.
    void the_strip_cancels_a_step_on_the_worker_data() {
        QTest::addColumn<QString>("work");
        QTest::addColumn<bool>("on_worker_only");
        QTest::newRow("a sleep, on the sample and on the worker")
            << QStringLiteral("import time\ntime.sleep(20)\n") << false;
        QTest::newRow("one long C call, on the worker only")
            << QStringLiteral("import re\nre.match(r'(a+)+$', 'a' * 29 + 'b')\n") << true;
    }
    void the_strip_cancels_a_step_on_the_worker() {
        QFETCH(QString, work);
        QFETCH(bool, on_worker_only);
        // Listed as ready, as a worker a worksheet is taken up on again is.
        cloud_manager_glbl().put_node(node_);
        WorksheetPage* page = open_on(node_, QStringLiteral("cancelled"));
        QVERIFY(page);
        page->wsm->ws()->sample_options->run_steps_only_on_cloud = on_worker_only;
        const int first_process = page->wsm->webs_client()->process_id();
        QWidget* tab = TabProbe::tab_widget(*page);
        auto* strip = tab->findChild<QWidget*>(QStringLiteral("run_progress_strip"));
        auto* label = tab->findChild<QLabel*>(QStringLiteral("run_progress_label"));
        auto* button = tab->findChild<QPushButton*>(QStringLiteral("run_progress_cancel"));
        QVERIFY(strip && label && button);
        const QStringList columns{QStringLiteral("city"), QStringLiteral("rides"),
                                  QStringLiteral("zone")};
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        // The step marks the moment it runs (on the worker alone, the worker's home is its
        // folder), so the cancel lands in its work and not before it.
        const QString marker = worker_.home() + QStringLiteral("/running-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString code =
            on_worker_only ? QStringLiteral("open('%1', 'w').close()\n").arg(marker) + work : work;
        Probe::_run_step(
            *page,
            std::make_shared<Step>(
                StepType::RUN_CODE,
                StepParams{{StepParam::CODE_BLOCK,
                            Step::encode_code(code + QStringLiteral("df = df.assign(x=1)\n"))}}));
        QTRY_VERIFY_WITH_TIMEOUT(strip->isVisible(), kEnd);
        // the run is on its way to the worker
        QTRY_VERIFY_WITH_TIMEOUT(page->wsm->webs_client()->requests_waiting() > 0, kEnd);
        if (on_worker_only)
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), kEnd);
        QVERIFY(button->isVisible() && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QCOMPARE(on_worker.first().first().toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QVERIFY2(label->text().startsWith(QLatin1String("Cancelled")), qPrintable(label->text()));
        QVERIFY(strip->isVisible() && !button->isVisible());
        QCOMPARE(page->wsm->ws()->df()->columns(), columns);
        QCOMPARE(page->wsm->ws()->step_list().size(), 1);
        QCOMPARE(page->wsm->webs_client()->process_id() != first_process, on_worker_only);
        QCOMPARE(worker_step_types(*page).size(), 1);

        Probe::_run_step(*page, filter_by(QStringLiteral("col[rides] > 2")));
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 2, kEnd);
        QVERIFY(on_worker.last().first().toBool());
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QTRY_COMPARE_WITH_TIMEOUT(page->grid_model->rowCount(), 3, kEnd);
        QCOMPARE(page->wsm->ws()->df()->columns(), columns);
        QCOMPARE(worker_step_types(*page).size(), 2);
        QVERIFY(!strip->isVisible());
    }

    void a_late_batch_reaches_the_worker_in_a_new_run() {
        WorksheetPage* page = open_on(node_, QStringLiteral("late batch"));
        QVERIFY(page);
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        ModalCloser closer;
        Probe::_run_step(*page, worker_only(sort_by(QStringLiteral("rides"), true)));
        const QPointer<StepOnNodeThread> first = Probe::current_step_node_thread(*page);
        QVERIFY(first);
        // The GUI thread takes no event until the run has ended, so its end is not handled yet.
        QDeadlineTimer bound(kEnd);
        while (!first->isFinished() && !bound.hasExpired())
            QThread::msleep(5);
        QVERIFY(first->isFinished());
        Probe::_run_step(*page, worker_only(delete_columns({QStringLiteral("zone")})));
        QCOMPARE(Probe::current_step_node_thread(*page), first);
        QCOMPARE(first->batch_count(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 2, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready() && !Probe::current_step_node_thread(*page), kEnd);
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join(u'\n')));
        QVERIFY(on_worker.at(0).first().toBool() && on_worker.at(1).first().toBool());
        QCOMPARE(page->wsm->ws()->df()->columns(), (QStringList{"city", "rides"}));
        QCOMPARE(first_cell(*page), QStringLiteral("Bern"));
        QCOMPARE(worker_step_types(*page), (QStringList{"LOAD", "SORT", "DELETE_COLUMNS"}));
    }

    // A sort that takes an earlier one's place runs the steps again from the load on the
    // worker, whose sample comes back with ties in the order those steps give them.
    void sort_after_sort_replays_on_the_worker() {
        QFile f(worker_.home() + QStringLiteral("/uploads/macro.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("year,quarter,id\n1960,2,a\n1959,1,b\n1960,1,c\n1959,2,d\n1959,1,e\n1960,2,f\n");
        f.close();
        WorksheetPage* page = open_on(node_, QStringLiteral("macro"), QStringLiteral("macro.csv"));
        QVERIFY(page);
        ModalCloser closer;
        for (const auto& [column, ascending] : {std::pair{QStringLiteral("year"), false},
                                                std::pair{QStringLiteral("quarter"), true}}) {
            QCOMPARE(select_through_header(window->win.get(), *page, {column}), QString());
            ascending ? Probe::_on_sort_asc(*page) : Probe::_on_sort_desc(*page);
            QVERIFY(!page->ready());
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        }
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join(u'\n')));
        QStringList ids;
        for (int r = 0; r < page->grid_model->rowCount(); ++r)
            ids << page->grid_model->index(r, grid_column_of(*page, QStringLiteral("id")))
                       .data()
                       .toString();
        QCOMPARE(ids, (QStringList{"b", "c", "e", "a", "d", "f"}));
        QCOMPARE(worker_step_types(*page), (QStringList{"LOAD", "SORT"}));
    }
    // The worksheet's process on the worker ends under the open page, as a crash ends it. What
    // the page asks of the worker next fails as that job tells a failure; no other process
    // takes the worksheet up behind the user's back, and no box says it is back online. The
    // work is kept: the page's steps are recorded, and reopened on the worker the worksheet
    // runs them there again.
    void a_worker_process_that_ends_leaves_the_worksheet_data() {
        QTest::addColumn<QString>("next");
        QTest::newRow("a step") << QStringLiteral("step");
        QTest::newRow("a reload") << QStringLiteral("reload");
        QTest::newRow("a heart beat") << QStringLiteral("beat");
    }
    void a_worker_process_that_ends_leaves_the_worksheet() {
        QFETCH(QString, next);
        // Listed as ready, as a worker that could start another process for it is.
        cloud_manager_glbl().put_node(node_);
        WorksheetPage* page = open_on(node_, QStringLiteral("ended ") + next);
        QVERIFY(page);
        const QPointer<WorksheetPage> old = page;
        WorksheetPage* reopened = nullptr;
        const auto close = qScopeGuard([&] {
            for (WorksheetPage* p : {static_cast<WorksheetPage*>(old), reopened})
                if (p && TabProbe::state(*p) != TabState::DELETED)
                    keeper().delete_tab(p);
        });
        QSignalSpy on_worker(page, &WorksheetPage::node_steps_finished);
        Probe::_run_step(*page, filter_by(QStringLiteral("col[rides] > 2")));
        QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 1, kEnd);
        QVERIFY(on_worker.last().first().toBool());
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        const WebsClientPtr client = page->wsm->webs_client();
        QVERIFY(client && client->is_open());
        const qint64 pid = os_pid_of(node_, client->process_id());
        QVERIFY(pid > 0);
        QVERIFY(::kill(static_cast<pid_t>(pid), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!client->is_open(), kEnd);

        ModalCloser boxes;
        QStringList recorded{QStringLiteral("LOAD"), QStringLiteral("RUN_FILTER")};
        if (next == QLatin1String("step")) {
            Probe::_run_step(*page, sort_by(QStringLiteral("rides")));
            QTRY_COMPARE_WITH_TIMEOUT(on_worker.size(), 2, kEnd);
            QCOMPARE(on_worker.last().first().toBool(), false);
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
            QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, kEnd);
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Error"));
            QVERIFY2(boxes.seen[0].text.contains(QLatin1String("Could not run steps on Worker.")),
                     qPrintable(boxes.seen[0].text));
            // The desktop ran it on its sample.
            recorded << QStringLiteral("SORT");
        } else if (next == QLatin1String("reload")) {
            QAction* reload = nullptr;
            for (const TabActionPtr& a : TabProbe::tab_action_list(*page))
                if (a->name == QLatin1String("refresh_from_cloud"))
                    reload = a->toolbar_action ? a->toolbar_action : a->popup_action;
            QVERIFY(reload);
            reload->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(window->win->statusbar()->currentMessage().startsWith(
                                         QStringLiteral("Could not load data frame from Worker")),
                                     kEnd);
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        } else {
            // A beat goes out once the channel has been quiet for a period.
            WebsClientProbe::quiet_for(client, CoreDef::PROC_HEART_BEAT_SEC);
            Probe::_start_node_heart_beat_thread(*page);
            QTRY_VERIFY_WITH_TIMEOUT(Probe::heart_beat_concurrent_failures(*page) >= 1, kEnd);
        }
        QCOMPARE(page->wsm->webs_client(), client);
        QVERIFY(!client->is_open());
        QApplication::processEvents(); // a box about the job's end is shown once it is handled
        for (const auto& box : boxes.seen)
            QVERIFY2(!box.text.contains(QStringLiteral("back online")), qPrintable(box.text));
        if (next != QLatin1String("step"))
            QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.texts.join(u'\n')));
        QCOMPARE(step_types(*page->wsm), recorded);

        Probe::_reconfigure_worksheet(*page, node_, Probe::sample_options(*page));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const auto& tab : keeper().tab_list())
                    if (auto* p = qobject_cast<WorksheetPage*>(tab.get());
                        p && p != old && TabProbe::state(*p) != TabState::DELETED &&
                        p->tab_name() == QStringLiteral("ended ") + next && p->load_finished_once())
                        reopened = p;
                return reopened != nullptr;
            }(),
            kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(reopened->ready(), kEnd);
        QVERIFY(reopened->wsm->webs_client()->is_open());
        QCOMPARE(step_types(*reopened->wsm), recorded);
        QCOMPARE(worker_step_types(*reopened), recorded);
    }
};

QVN_TEST_MAIN(TestWorksheetPageWorker)
#include "test_worksheet_page_worker.moc"
