// SPDX-License-Identifier: GPL-3.0-or-later
// The end of each model build job on a worksheet page: polling on, stopping, the result dialog
// and the next steps ticked there, on a headless main window with a real local worker.
#include "support/closed_port.h"
#include "support/dialogs_probe.h"
#include "support/job_runner.h"
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/worker_service_fixture.h"
#include "support/worksheet_page_fixture.h"

#include "quorvan/tabs/tab_test_util.h"
#include "worker/worker_fixture.h"

#include "dialogs/dialogs2_build_model.h"
#include "dialogs/dialogs2_model_status.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "models/model_uploader.h"
#include "platform/shared.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include "dialogs/ui_form_buildmodeldialog.h"
#include "dialogs/ui_form_modelresultdialog.h"
#include "ui_form_model_uploader_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

namespace quorvan {

// Most accessors return references, so a test can set a field through the same call that later
// reads it back. The last two take no page because the functions behind them are static and work
// from their arguments alone.
struct WorksheetPageBuildPollProbe {
    static auto& building_model(WorksheetPage& p) { return p.model_link_.building_model; }
    static auto& model_build_start_time(WorksheetPage& p) {
        return p.model_link_.model_build_start_time;
    }
    static auto& model_build_status_dialogs(WorksheetPage& p) {
        return p.model_link_.model_build_status_dialogs;
    }
    static auto& keep_heart_beat_on(WorksheetPage& p) { return p.keep_heart_beat_on; }
    static auto& model_check_delay_msec(WorksheetPage& p) {
        return p.model_link_.model_check_delay_msec;
    }
    static auto& model_build_starting(WorksheetPage& p) {
        return p.model_link_.model_build_starting;
    }
    static auto& active_config(WorksheetPage& p) {
        return p.model_link_.active_model_build_task_model_config;
    }
    static auto& active_log(WorksheetPage& p) {
        return p.model_link_.active_model_build_task_build_log;
    }
    static QProgressBar* progress_bar(WorksheetPage& p) { return p.progress_bar; }
    static ThreadManager& thread_manager(WorksheetPage& p) { return *p.thread_manager; }
    static void on_model(WorksheetPage& p) { p._on_model(); }
    // Hands a job straight to the page's end handler. through_handler calls it from the job's own
    // callback, which lets the test look at the thread manager immediately before and after.
    static void finished(WorksheetPage& p, CreateAndCheckModelThread& job) {
        p.model_link_._on_create_and_check_model_thread_finished(job);
    }
    static void set_ready(WorksheetPage& p, bool ready) { p.set_ready(ready); }
    // Builds the step without running it, so the naming and column rules can be checked with
    // neither a worker nor an open page.
    static StepPtr prediction_step(const ModelConfig& conf, const QString& path,
                                   const QString& kind, const QStringList& columns) {
        return WorksheetModelLink::model_prediction_step_(conf, path, kind, columns);
    }
    static QString default_name(const QString& name) {
        return WorksheetModelLink::default_deployment_model_name_(name);
    }
};

} // namespace quorvan

using Probe = WorksheetPageBuildPollProbe;

namespace {

// Both limits are in milliseconds: two minutes for a single job or follow-up, five for a whole
// model build. They are upper bounds, as the waits return as soon as their condition holds.
constexpr int kEnd = 120000;
constexpr int kBuildEnd = 300000;
// Compared as a whole with the status text, tab included, so a change of wording in the page has
// to be repeated here.
const QString kNotice =
    QStringLiteral("Building AI model: \tPlease click model button to view the details");
const QString kResultTitle = QStringLiteral("AI/ML Model completed");
// The two limit rows use kMax and kMax + 1, so they stay on either side of the limit when the
// constant changes.
const int kMax = shared::AppDef::MAX_SUBSEQUENT_WEBS_ERRORS_ACCEPTED;

// Forty rides: the label follows the distance, so any classifier learns it.
QByteArray rides_csv() {
    QByteArray csv = "distance,city,long_ride\n";
    // Row 0 is "0,Lima,no" and row 21 is "21,Oslo,yes". The city alternates with every row, so
    // each half of the label has ten rides per city and the city alone says nothing about
    // long_ride.
    for (int i = 0; i < 40; ++i)
        csv +=
            QByteArray::number(i) + (i % 2 ? ",Oslo," : ",Lima,") + (i >= 20 ? "yes" : "no") + "\n";
    return csv;
}

// A check whose worker has answered: its report is the configuration it holds, its outcome the
// one given (none: the answer was a success).
class AnsweredCheck : public CreateAndCheckModelThread {
public:
    AnsweredCheck(QObject* parent, std::shared_ptr<WorksheetManager> wsm,
                  std::shared_ptr<ModelConfig> conf, CreateAndCheckModelThreadOptions options,
                  std::optional<OPResult> outcome)
        : CreateAndCheckModelThread(parent, std::move(wsm), std::move(conf), options,
                                    QStringLiteral("Started building model"),
                                    QStringLiteral("Could not build model")),
          outcome_(std::move(outcome)) {}

protected:
    // Replaces the base class's work, so no worker is contacted. Without an outcome the operation
    // result is left untouched, which is how a successful answer looks to the end handler; the
    // report is whatever the configuration already held.
    void _run() override {
        if (outcome_)
            set_op_result(*outcome_);
    }

private:
    std::optional<OPResult> outcome_;
};

// What a started next check carried.
struct NextCheck {
    // The defaults describe "no check was started". The count starts at -1 so that it cannot be
    // mistaken for a real count of zero.
    bool started = false;
    bool status_check = false;
    int webs_errors = -1;
    bool notified = false;
    // Shared rather than copied, so a test can check that the next check holds the very same
    // configuration object and not an equal one.
    std::shared_ptr<ModelConfig> conf;
};

// Keeps the order of the list, so comparing the result also checks the order of the columns. A
// value that is missing or is no list gives an empty result.
QStringList names_of(const QVariant& list) {
    QStringList out;
    for (const QVariant& v : list.toList())
        out << v.toString();
    return out;
}

// Keeps order and repeats, so a test can count how often an entry was written: the real build
// expects the same prediction line twice after two completions.
QStringList sys_log_texts(const WorksheetManager& wsm) {
    QStringList out;
    for (const ActivityLog& a : wsm.ws()->activity_log_list())
        if (a.is_sys_log)
            out << a.activity_text;
    return out;
}

} // namespace

// The worker and the captured connection error are made once for all cases, as starting them is
// slow. The main window is opened and closed around each case, so page state does not carry over
// from one data row to the next.
class TestWorksheetPageBuildPoll : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    CloudNodePtr node_;
    // A result taken from a real refused connection in initTestCase, reused by the rows whose
    // outcome is "webs". Those rows therefore meet what the transport really returns and not a
    // hand-made error.
    OPResult dropped_connection_;
    QString rides_path_;

    // Runs `job` through the page's job manager into its end handler; the next check it starts,
    // if any, is read and detached before its own end can come back.
    NextCheck through_handler(WorksheetPage& page, CreateAndCheckModelThread* job) {
        NextCheck next;
        ThreadManager& manager = Probe::thread_manager(page);
        int calls = 0;
        manager.start(job, [&](CreateAndCheckModelThread& j) {
            // The history length is taken just before the handler runs. If it has grown
            // afterwards, the handler itself started a job, and the last id in the list belongs to
            // it.
            const qsizetype before = manager._instance_thread_id_history_list.size();
            Probe::finished(page, j);
            if (manager._instance_thread_id_history_list.size() > before) {
                const ThreadId id = manager._instance_thread_id_history_list.last();
                // Done inside the same callback, before control returns to the event loop.
                // Otherwise the new check could finish, enter the page's handler and start yet
                // another one while the test is still comparing state.
                thread_coordinator_glbl().disconnect_qvn_threads({id});
                // A job of another kind is disconnected too but not reported as a check, so
                // next.started then stays false.
                if (auto* check = qobject_cast<CreateAndCheckModelThread*>(
                        thread_coordinator_glbl()._find_thread(id))) {
                    next = {true, check->status_check(), check->subsequent_webs_error_count(),
                            check->notified_user_on_start(), check->model_conf()};
                }
            }
            // Counted last, so the wait below ends only once the handler has returned and next is
            // filled in. That includes the time spent in modal dialogs the handler opens.
            ++calls;
        });
        // The QTRY macros leave the enclosing function with a plain return, which does not compile
        // in a function that returns a value. Inside a void lambda it does; on a timeout the
        // failure is recorded and next is returned as it stands.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd); }();
        return next;
    }

    WorksheetPage* open_on_worker() {
        // The node has to be known to the cloud manager before the page opens on it. The "worker
        // gone" case relies on the opposite, a node that was never put there.
        api_manager_glbl().cloud_manager().put_node(node_);
        // The path starts at NODE_HOME_PATH, while initTestCase wrote the file under
        // worker_.home(). Both end in /uploads/rides.csv and have to stay in step.
        return qvn_test::open_worksheet_page(
            keeper(), {.conn_conf = std::make_shared<WorkerFileConnConf>(
                           CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/rides.csv")),
                       .tab_name = QStringLiteral("rides"),
                       .node = node_});
    }

private Q_SLOTS:
    void initTestCase() {
        // start() answers with an error text, and an empty one means the worker is up. The text
        // becomes the failure message.
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QDir().mkpath(worker_.home() + QStringLiteral("/uploads"));
        QFile f(worker_.home() + QStringLiteral("/uploads/rides.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(rides_csv()), rides_csv().size());
        // Closed explicitly so that the buffered bytes are on disk before the worker opens the
        // file.
        f.close();
        node_ = worker_.make_node(QStringLiteral("alice"));
        QVERIFY(dir.isValid());
        // A second copy on this machine, for the handler cases: they open the sheet as a local
        // file and need no worker behind the page.
        rides_path_ = dir.filePath(QStringLiteral("rides.csv"));
        QFile local(rides_path_);
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(rides_csv());
        local.close();
        // What the transport reports when a worker's connection is refused.
        CloudNodeDesc d;
        d.instance_id = QStringLiteral("i-refusing");
        d.name = QStringLiteral("Refusing");
        d.state = NodeState::RUNNING;
        // Nothing listens on this port, so the connection is refused at once instead of running
        // into a timeout.
        d.port = qvn_test::closed_loopback_port();
        d.ready = true;
        const auto refusing = std::make_shared<CloudNode>(d);
        qvn_test::in_job([&] { dropped_connection_ = WebsClient::open(refusing, 1).first; });
        QVERIFY(!dropped_connection_.success());
        // The "webs" rows depend on this: if the result were not classed as a web socket error,
        // the handler would treat it as an ordinary failure and the error counting would not be
        // tested.
        QVERIFY(ApiManager::is_webs_error(dropped_connection_));
    }
    void cleanupTestCase() { QVERIFY(worker_.stop()); }
    void init() {
        // No low-memory question, whatever this machine has free.
        app_prefs_glbl()._save_value(QStringLiteral("cloud"),
                                     QStringLiteral("warn_for_low_ram_model_container"), 0);
        start_window(true);
    }
    void cleanup() {
        // The window goes first, so the preference stays in force as long as a page exists. It is
        // then removed rather than written back, leaving no stored value for the next case.
        close_window();
        app_prefs_glbl().remove_value(QStringLiteral("cloud"),
                                      QStringLiteral("warn_for_low_ram_model_container"));
    }

    // The first eleven columns set up the page and the job, the remaining seven say what must be
    // seen afterwards. Minus one stands for "not set" in the inputs and for "unchanged" in
    // bar_value, since zero is a real value for a percentage.
    void handler_over_finished_jobs_data() {
        QTest::addColumn<QString>("outcome"); // answered, webs, failed, gone, closed page
        QTest::addColumn<int>("webs_errors"); // the count the job reports
        QTest::addColumn<bool>("notified");   // the notice was shown before
        QTest::addColumn<int>("percent");     // -1: none
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("errors");
        QTest::addColumn<double>("score"); // -1: none
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("started_secs_ago");  // -1: no start time
        QTest::addColumn<QString>("status_dialog"); // none, open, saving
        // Expected.
        QTest::addColumn<int>("bar_value"); // -1: the bar untouched
        QTest::addColumn<QString>("bar_text");
        QTest::addColumn<QStringList>("boxes"); // "title|part of the text", in order
        QTest::addColumn<QStringList>("log_lines");
        QTest::addColumn<bool>("next_check");
        QTest::addColumn<bool>("building");         // still building afterwards
        QTest::addColumn<QString>("summary_label"); // the result dialog's, when it shows

        const QString run = QStringLiteral("RUNNING");
        const QString done = CoreDef::MODEL_STATE_COMPLETED;
        const QString cls = QStringLiteral("CLASSIFICATION");
        // Two lines with times in front: the bar is expected to show only the last one with its
        // time cut off, so this text becomes "Training dt".
        const QString training = QStringLiteral("10:00 - Reading\n10:01 - Training dt");
        // Nothing follows the bar character, so only the title is compared: every text contains
        // the empty string.
        const QString result = kResultTitle + QStringLiteral("|");
        const QString none;

        // With no percentage the bar is expected at 3, and with no summary it shows a default
        // text. The next row reports zero percent and also expects 3, so a build that has just
        // begun never looks like an empty bar.
        QTest::newRow("running, no percent, no summary")
            << "answered" << 0 << false << -1 << "" << run << "" << -1.0 << cls << 30 << "open" << 3
            << "Starting to build AI model" << QStringList() << QStringList() << true << true
            << none;
        QTest::newRow("running, zero percent, a summary")
            << "answered" << 0 << false << 0 << training << run << "" << -1.0 << cls << 30 << "none"
            << 3 << "Training dt" << QStringList() << QStringList() << true << true << none;
        // From here a reported percentage is shown as it is, 40 as 40. The notice was shown by an
        // earlier check, so it must not appear again.
        QTest::newRow("running at 40, notice shown before")
            << "answered" << 0 << true << 40 << training << run << "" << -1.0 << cls << 30 << "none"
            << 40 << "Training dt" << QStringList() << QStringList() << true << true << none;
        // The limit is inclusive: a count equal to kMax only logs a warning, updates the bar and
        // polls on. One more, in the next row, opens a box, ends the build and leaves the bar as
        // it was.
        QTest::newRow("connection errors at the limit")
            << "webs" << kMax << false << 20 << training << run << "" << -1.0 << cls << 30 << "open"
            << 20 << "Training dt" << QStringList()
            << QStringList{"WARNING", "Web socket connection error: Could not connect"} << true
            << true << none;
        QTest::newRow("connection errors above the limit")
            << "webs" << kMax + 1 << false << 20 << training << run << "" << -1.0 << cls << 30
            << "open" << -1 << "" << QStringList{"Connection error|Too many web socket"}
            << QStringList{"ERROR", "Web socket connection error: Could not connect"} << false
            << false << none;
        // An error that is not a web socket error ends the build at the first occurrence, whatever
        // the count, and shows the job's own error title.
        QTest::newRow("failed for another reason")
            << "failed" << 0 << false << 20 << training << run << "" << -1.0 << cls << 30 << "open"
            << -1 << "" << QStringList{"Error|Could not build model"} << QStringList() << false
            << false << none;
        // A worker that no longer exists is no failure to the user: there is no box, only a log
        // line. The bar still takes the reported 20 before the page stops building.
        QTest::newRow("worker gone")
            << "gone" << 0 << false << 20 << training << run << "" << -1.0 << cls << 30 << "open"
            << 20 << "Training dt" << QStringList()
            << QStringList{"No need to continue to check the model status."} << false << false
            << none;
        // The handler must leave everything alone, so the build still counts as running here; that
        // is simply the state the test itself put on the page.
        QTest::newRow("closed page")
            << "closed page" << 0 << false << 20 << training << run << "" << -1.0 << cls << 30
            << "open" << -1 << "" << QStringList() << QStringList() << false << true << none;
        // Without a start time no duration can be worked out, so the sentence ends right after
        // "in". The next row starts 3600 seconds ago and expects "1 hours".
        QTest::newRow("completed without a start time")
            << "answered" << 0 << true << 100 << training << done << "" << 0.9 << cls << -1
            << "open" << 100 << "Training dt" << QStringList{result} << QStringList() << false
            << false << " model build is completed in.";
        // Errors do not hide a result that has a score: the error box comes first and the result
        // dialog after it.
        QTest::newRow("completed with errors and a score, an hour in")
            << "answered" << 0 << true << 100 << training << done << "fold 3 failed" << 0.9 << cls
            << 3600 << "open" << 100 << "Training dt"
            << QStringList{"Model error|AI Model build failed..", result}
            << QStringList{"AI Model build failed.\nModel build error:\nfold 3 failed"} << false
            << false << " model build is completed in 1 hours";
        // For a classification a missing score means failure even when no error was reported. The
        // box then asks the user to try again, and the result dialog stays away.
        QTest::newRow("completed without a score")
            << "answered" << 0 << true << 100 << training << done << "" << -1.0 << cls << 30
            << "open" << 100 << "Training dt"
            << QStringList{"Model error|AI Model build failed. Please try again later. \nIf the "
                           "problem persists, restart the app and Worker."}
            << QStringList{"AI model build failed with no explanation.."} << false << false << none;
        QTest::newRow("completed with errors, no score")
            << "answered" << 0 << true << 100 << training << done << "bad target" << -1.0
            << QStringLiteral("REGRESSION") << 30 << "open" << 100 << "Training dt"
            << QStringList{"Model error|AI Model build failed.."} << QStringList() << false << false
            << none;
        // Anomaly and clustering models are accepted without a score, so the same report that
        // failed as a classification above leads to the result dialog.
        QTest::newRow("anomaly without a score")
            << "answered" << 0 << true << 100 << training << done << "" << -1.0
            << QStringLiteral("ANOMALY") << 30 << "none" << 100 << "Training dt"
            << QStringList{result} << QStringList() << false << false << " model build";
        QTest::newRow("clustering without a score")
            << "answered" << 0 << true << 100 << training << done << "" << -1.0
            << QStringLiteral("CLUSTERING") << 30 << "none" << 100 << "Training dt"
            << QStringList{result} << QStringList() << false << false << " model build";
        QTest::newRow("unknown kind with a score")
            << "answered" << 0 << true << 100 << training << done << "" << 0.5
            << QStringLiteral("SURVIVAL") << 30 << "none" << 100 << "Training dt"
            << QStringList{result} << QStringList() << false << false << " model build";
        // The status dialog is normally closed when the result appears. While it is saving logs it
        // has to stay, or the save would lose its window.
        QTest::newRow("completed while the status dialog saves its logs")
            << "answered" << 0 << true << 100 << training << done << "" << 0.9 << cls << 30
            << "saving" << 100 << "Training dt" << QStringList{result} << QStringList() << false
            << false << " model build";
    }
    void handler_over_finished_jobs() {
        QFETCH(QString, outcome);
        QFETCH(int, webs_errors);
        QFETCH(bool, notified);
        QFETCH(int, percent);
        QFETCH(QString, summary);
        QFETCH(QString, state);
        QFETCH(QString, errors);
        QFETCH(double, score);
        QFETCH(QString, kind);
        QFETCH(int, started_secs_ago);
        QFETCH(QString, status_dialog);
        QFETCH(int, bar_value);
        QFETCH(QString, bar_text);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, log_lines);
        QFETCH(bool, next_check);
        QFETCH(bool, building);
        QFETCH(QString, summary_label);

        WorksheetPage* page = open_worksheet(rides_path_, {.wait_ready = true});
        QVERIFY(page);
        // The page as a running build leaves it; a next check would start at once.
        Probe::model_check_delay_msec(*page) = 0;
        // This and the next lines put the page into the opposite of its idle state, so each change
        // the handler makes can be seen. The heartbeat, for example, is off here and must be on
        // again once the build has ended.
        Probe::model_build_starting(*page) = true;
        Probe::set_ready(*page, false);
        Probe::building_model(*page) = true;
        Probe::keep_heart_beat_on(*page) = false;
        if (started_secs_ago >= 0)
            Probe::model_build_start_time(*page) =
                QDateTime::currentDateTime().addSecs(-started_secs_ago);
        QProgressBar* bar = Probe::progress_bar(*page);
        // Neither 77 nor "before" is expected by any row, so a bar that still shows 77 was not
        // touched.
        bar->setValue(77);
        bar->setFormat(QStringLiteral("before"));
        bar->setVisible(true);
        ModelStatusDialog* status = nullptr;
        if (status_dialog != QLatin1String("none")) {
            status = new ModelStatusDialog(window->win.get(), [] {
                return ModelBuildStatus{QStringLiteral("s"), QStringLiteral("l")};
            });
            // The dialog must outlive its closing, since its visibility is read afterwards. In
            // exchange the test deletes it itself on both ways out.
            status->setAttribute(Qt::WA_DeleteOnClose, false);
            status->saving_logs = status_dialog == QLatin1String("saving");
            status->show();
            Probe::model_build_status_dialogs(*page) = status;
        }

        auto conf = std::make_shared<ModelConfig>();
        conf->model_name = QStringLiteral("Rides");
        conf->problem_type = kind;
        conf->state = state;
        conf->summary = summary;
        conf->errors = errors;
        // Zero is passed on as a real report and only a negative number leaves the field unset.
        // The first two running rows differ in just this respect.
        if (percent >= 0)
            conf->percent_complete = percent;
        if (score >= 0)
            conf->score = score;
        CreateAndCheckModelThreadOptions options{.status_check = true,
                                                 .subsequent_webs_error_count = webs_errors,
                                                 .build_log = QStringLiteral("log so far\n"),
                                                 .notified_user_on_start = notified,
                                                 .check_delay_msec = 0};
        CreateAndCheckModelThread* job = nullptr;
        std::shared_ptr<WorksheetManager> kept_wsm;
        if (outcome == QLatin1String("answered") || outcome == QLatin1String("closed page")) {
            job = new AnsweredCheck(window->win.get(), page->wsm, conf, options, std::nullopt);
        } else if (outcome == QLatin1String("webs")) {
            job =
                new AnsweredCheck(window->win.get(), page->wsm, conf, options, dropped_connection_);
        } else if (outcome == QLatin1String("failed")) {
            // A worksheet without a worker: the check itself fails.
            job = new CreateAndCheckModelThread(window->win.get(),
                                                std::make_shared<WorksheetManager>(), conf, options,
                                                {}, QStringLiteral("Could not build model"));
        } else {
            // The node has an id but was never put into the cloud manager, so the check finds no
            // such worker and concludes that there is nothing left to poll.
            auto unlisted =
                std::make_shared<CloudNode>(CloudNodeDesc{.instance_id = QStringLiteral("i-gone")});
            job = new CreateAndCheckModelThread(
                window->win.get(),
                std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = unlisted}), conf,
                options);
        }
        // While the handler runs the page has no worksheet manager, which is how a closed page
        // looks to it. The job took its own reference when it was built, and kept_wsm holds the
        // page's until it is swapped back.
        if (outcome == QLatin1String("closed page"))
            std::swap(kept_wsm, page->wsm);

        QString shown_summary;
        // One entry per modal window, in the order they appear, so index i belongs to the same
        // window as closer.seen[i].
        QList<bool> ready_in_box;
        ModalCloser closer(
            [&](QMessageBox* box) {
                ready_in_box << page->ready();
                QTest::keyClick(box, Qt::Key_Escape);
            },
            [&](QWidget* w) {
                ready_in_box << page->ready();
                // The label is read while the dialog is still open, because the dialog may be gone
                // by the time the handler returns.
                if (auto* dialog = qobject_cast<ModelResultDialog*>(w))
                    shown_summary =
                        ModelResultDialogProbe::ui(*dialog)->model_summary_label->text();
            });
        qvn_test::LogCapture log;
        const QPointer<CreateAndCheckModelThread> guard(job);
        const NextCheck next = through_handler(*page, job);
        if (outcome == QLatin1String("closed page"))
            std::swap(kept_wsm, page->wsm);

        // The user's view: boxes in order, the progress bar, the notice.
        QCOMPARE(closer.seen.size(), boxes.size());
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            // "Connection error|Too many web socket" splits into the title and the text to look
            // for. The second call takes everything after the first bar, so the text could contain
            // more of them.
            const QString title = boxes[i].section(QLatin1Char('|'), 0, 0);
            const QString part = boxes[i].section(QLatin1Char('|'), 1);
            QCOMPARE(closer.seen[i].title, title);
            QVERIFY2(closer.seen[i].text.contains(part), qPrintable(closer.seen[i].text));
            // A failed check's box: ready only once it is closed.
            if (title == QLatin1String("Connection error") || title == QLatin1String("Error"))
                QVERIFY(!ready_in_box.value(i, true));
        }
        if (bar_value >= 0) {
            QCOMPARE(bar->value(), bar_value);
            QCOMPARE(bar->format(), bar_text);
        } else {
            QCOMPARE(bar->value(), 77);
        }
        const bool reached_progress = bar_value >= 0;
        // The notice goes out together with the first progress update and only once. At zero
        // percent without an earlier notice it must be there; at 40 with notified set it must not,
        // and the same holds when the handler stopped before the progress part.
        QCOMPARE(status_text() == kNotice, reached_progress && !notified);
        const QString logged = log.text();
        for (const QString& line : log_lines)
            QVERIFY2(logged.contains(line), qPrintable(line + QStringLiteral(" in ") + logged));
        if (!summary_label.isEmpty())
            QVERIFY2(shown_summary.startsWith(QStringLiteral("Rides") + summary_label),
                     qPrintable(shown_summary));

        // The next check carries the count, the notice and the report.
        QCOMPARE(next.started, next_check);
        if (next_check) {
            QVERIFY(next.status_check);
            // The handler passes the count on unchanged, neither raising nor resetting it: a job
            // that reports kMax is followed by a check that starts with kMax.
            QCOMPARE(next.webs_errors, webs_errors);
            // Expected to be true even in rows that began with false, because the notice has been
            // shown in the meantime.
            QVERIFY(next.notified);
            QVERIFY(next.conf == conf);
        }

        // The page afterwards.
        if (outcome == QLatin1String("closed page")) {
            // With the page closed the handler must return before it stores the configuration or
            // the log, and before it touches the status dialog.
            QVERIFY(!Probe::active_config(*page));
            QVERIFY(Probe::active_log(*page).isEmpty());
            QVERIFY(!page->ready());
            QVERIFY(Probe::model_build_status_dialogs(*page));
            QVERIFY(status->isVisible());
            // Takes back the busy state set at the start of the test, as nothing else will before
            // the window closes.
            Probe::set_ready(*page, true);
            delete status;
            return;
        }
        QVERIFY(Probe::active_config(*page) == conf);
        QVERIFY(!Probe::model_build_starting(*page)); // the build has reported
        QCOMPARE(Probe::active_log(*page), QStringLiteral("log so far\n"));
        QCOMPARE(Probe::building_model(*page), building);
        QCOMPARE(page->ready(), !building);
        // isHidden() tells whether the bar itself was hidden. isVisible() would also depend on
        // whether its parents are on screen.
        QCOMPARE(!bar->isHidden(), building);
        QCOMPARE(Probe::keep_heart_beat_on(*page), !building);
        // The start time lives as long as the build: it is kept while polling goes on and cleared
        // at the end. A row with -1 never had one.
        QCOMPARE(Probe::model_build_start_time(*page).has_value(),
                 building && started_secs_ago >= 0);
        // Only a build that reaches its result closes the status dialog, unless it is saving.
        const bool reaches_result = boxes.contains(kResultTitle + QStringLiteral("|"));
        const bool keeps_dialog =
            status && (!reaches_result || status_dialog == QLatin1String("saving"));
        if (status) {
            QCOMPARE(bool(Probe::model_build_status_dialogs(*page)), keeps_dialog);
            QCOMPARE(status->isVisible(), keeps_dialog);
        }
        // The entry is expected for each completed build, even one without a score that ends in an
        // error box.
        if (state == CoreDef::MODEL_STATE_COMPLETED)
            QVERIFY(sys_log_texts(*page->wsm).contains(QStringLiteral("Completed creating model")));
        if (building) // the detached next check never comes back; the test ends the build
            Probe::set_ready(*page, true);
        delete status;
    }

    void next_step_rules_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("target"); // "-": none
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("new_column");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<bool>("signature_error");

        const QStringList sheet{"distance", "city", "long_ride"};
        // The value of "inputs" is itself JSON stored as a string, hence the double escaping. It
        // names city before distance, the reverse of the sheet, so a result in this order can only
        // come from the signature.
        const QString named = QStringLiteral(
            "{\"inputs\": \"[{\\\"name\\\": \\\"city\\\"}, {\\\"name\\\": \\\"distance\\\"}]\"}");
        QTest::newRow("a target") << "CLASSIFICATION"
                                  << "long_ride"
                                  << ""
                                  << "predicted long_ride" << sheet << false;
        // A target that was never set and one that is empty, in the next row, must give the same
        // column name, "prediction" with nothing after it.
        QTest::newRow("no target") << "REGRESSION"
                                   << "-"
                                   << ""
                                   << "prediction" << sheet << false;
        QTest::newRow("an empty target") << "REGRESSION"
                                         << ""
                                         << ""
                                         << "prediction" << sheet << false;
        // Here the kind decides and the target is ignored. For these kinds the new column has a
        // fixed name: "anomaly" or, in the next row, "segment".
        QTest::newRow("anomaly with a target") << "ANOMALY"
                                               << "long_ride"
                                               << ""
                                               << "anomaly" << sheet << false;
        QTest::newRow("cluster with a target") << "CLUSTERING"
                                               << "long_ride"
                                               << ""
                                               << "segment" << sheet << false;
        QTest::newRow("signature names, in its order")
            << "CLASSIFICATION"
            << "long_ride" << named << "predicted long_ride" << QStringList{"city", "distance"}
            << false;
        QTest::newRow("one signature name")
            << "CLASSIFICATION"
            << "long_ride"
            << "{\"inputs\": \"[{\\\"name\\\": \\\"city\\\"}]\"}"
            << "predicted long_ride" << QStringList{"city"} << false;
        // An empty list is valid JSON, so the sheet's columns are used and nothing is logged. In
        // the rows that follow the same fallback comes with a logged error.
        QTest::newRow("signature without inputs named") << "CLASSIFICATION"
                                                        << "long_ride"
                                                        << "{\"inputs\": \"[]\"}"
                                                        << "predicted long_ride" << sheet << false;
        QTest::newRow("inputs not JSON") << "CLASSIFICATION"
                                         << "long_ride"
                                         << "{\"inputs\": \"[{name\"}"
                                         << "predicted long_ride" << sheet << true;
        QTest::newRow("inputs missing") << "CLASSIFICATION"
                                        << "long_ride"
                                        << "{\"outputs\": \"[]\"}"
                                        << "predicted long_ride" << sheet << true;
        // One nameless input discards the whole list: the expected columns are the full sheet and
        // not just city, which could be read.
        QTest::newRow("an input without a name")
            << "CLASSIFICATION"
            << "long_ride"
            << "{\"inputs\": \"[{\\\"name\\\": \\\"city\\\"}, {\\\"type\\\": \\\"long\\\"}]\"}"
            << "predicted long_ride" << sheet << true;
        QTest::newRow("signature not JSON") << "CLASSIFICATION"
                                            << "long_ride"
                                            << "{inputs: ["
                                            << "predicted long_ride" << sheet << true;
        // The signature names city and distance, yet the step takes only the date column, which
        // the test sets to "day" for every row.
        QTest::newRow("time series takes its date column")
            << "TIME_SERIES"
            << "sales" << named << "predicted sales" << QStringList{"day"} << false;
    }
    void next_step_rules() {
        QFETCH(QString, kind);
        QFETCH(QString, target);
        QFETCH(QString, signature);
        QFETCH(QString, new_column);
        QFETCH(QStringList, columns);
        QFETCH(bool, signature_error);
        ModelConfig conf;
        conf.problem_type = kind;
        // Only "-" leaves the target unset; the empty string is stored, which keeps the two cases
        // apart.
        if (target != QLatin1String("-"))
            conf.target = target;
        conf.time_feature = QStringLiteral("day");
        conf.model_signature_json = signature;
        qvn_test::LogCapture log;
        const StepPtr step =
            Probe::prediction_step(conf, QStringLiteral("/home/ubuntu/models/r/1/model.json"), kind,
                                   {"distance", "city", "long_ride"});
        QCOMPARE(step->step_type, StepType::NODE_PREDICT);
        QCOMPARE(step->step_params.value(StepParam::NEW_COLUMN_NAME).toString(), new_column);
        QCOMPARE(names_of(step->step_params.value(StepParam::COLUMN_LIST)), columns);
        QCOMPARE(step->step_params.value(StepParam::MODEL_CONF_FILE).toString(),
                 QStringLiteral("/home/ubuntu/models/r/1/model.json"));
        QCOMPARE(step->step_params.value(StepParam::MODEL_PROBLEM_TYPE).toString(), kind);
        // Compared in both directions, so a row also fails when an error is logged for a signature
        // that is fine or absent.
        QCOMPARE(log.text().contains(QStringLiteral("Could not read model signature")),
                 signature_error);
    }

    // Outer blanks go, letters become lower case and each run of white space inside becomes one
    // hyphen: " Ice Cream  Revenue " gives "ice-cream-revenue". A name of blanks alone leaves an
    // empty proposal.
    void deployment_name_proposed_data() {
        QTest::addColumn<QString>("model_name");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("blanks at both ends, two inside") << " Ice Cream  Revenue "
                                                         << "ice-cream-revenue";
        QTest::newRow("four words") << "Ice Cream  Revenue Prediction"
                                    << "ice-cream-revenue-prediction";
        QTest::newRow("tabs and breaks") << "A\tB\nC"
                                         << "a-b-c";
        QTest::newRow("one word") << "Churn"
                                  << "churn";
        QTest::newRow("blanks only") << "   "
                                     << "";
    }
    void deployment_name_proposed() {
        QFETCH(QString, model_name);
        QFETCH(QString, proposed);
        QCOMPARE(Probe::default_name(model_name), proposed);
    }

    // A real build through the model command, polled to its end, the result accepted with every
    // box ticked: registered, predicted over the signature's columns, the experiment and
    // notebook pages asked for, then the deployment dialog. A second completion with a signature
    // that is not JSON still predicts (over the worksheet's columns) and still opens the notebook.
    void real_build_then_every_next_step() {
        WorksheetPage* page = open_on_worker();
        QVERIFY(page);
        QList<QPair<QString, QString>> pages_asked;
        QObject receiver;
        app_status_glbl().signals_->connect_to_on_open_ext_svc_web_page(
            [&](const QString& svc, const QString& tab, const HubK8sRegionPtr&,
                const HubCloudNodePtr&, const QString&, const QString&, const QString&,
                int) { pages_asked << qMakePair(svc, tab); },
            &receiver);

        // Read by the dialog handler below through its reference. Setting it to false later makes
        // the same handler tick only the prediction and the notebook.
        bool tick_all = true;
        int builds = 0;
        int results = 0;
        int deployments = 0;
        bool deploy_file_row_hidden = false;
        std::optional<QString> deploy_name;
        // Message boxes are dismissed with Escape. Other modal windows go to the second function,
        // which tells them apart by type and counts them, so a dialog that appears twice shows up
        // in the counts.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* build = qobject_cast<BuildModelDialog*>(w)) {
                ++builds;
                Ui::Form_build_model_dialog& ui = *BuildModelDialogProbe::ui(*build);
                ui.target_combo->setCurrentIndex(
                    ui.target_combo->findData(QStringLiteral("long_ride")));
                // The blanks are deliberate: the registry must keep the name exactly as typed,
                // while the deployment dialog proposes the cleaned form.
                ui.model_name_edit->setText(QStringLiteral(" Ice Cream  Revenue "));
                ui.limit_models_edit->setText(QStringLiteral("dt"));
                QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            } else if (auto* dialog = qobject_cast<ModelResultDialog*>(w)) {
                ++results;
                Ui::Form_model_result_dialog& ui = *ModelResultDialogProbe::ui(*dialog);
                const QList<QCheckBox*> boxes =
                    tick_all ? QList<QCheckBox*>{ui.mlflow_register_model_check,
                                                 ui.predict_now_check, ui.mlflow_check,
                                                 ui.jupyter_check, ui.deploy_model_check}
                             : QList<QCheckBox*>{ui.predict_now_check, ui.jupyter_check};
                // Each box is set explicitly, on or off, so the outcome does not depend on what
                // the dialog ticks by default.
                for (QCheckBox* c : {ui.mlflow_register_model_check, ui.predict_now_check,
                                     ui.mlflow_check, ui.jupyter_check, ui.deploy_model_check})
                    c->setChecked(boxes.contains(c));
                QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            } else if (auto* uploader = qobject_cast<ModelUploaderDialog*>(w)) {
                ++deployments;
                deploy_file_row_hidden =
                    ModelUploaderDialogProbe::ui(*uploader)
                        ->model_conf_path_line_edit->isHidden() &&
                    ModelUploaderDialogProbe::ui(*uploader)->model_conf_path_label->isHidden();
                deploy_name = uploader->default_model_name;
            }
        });

        qvn_test::online_worker_service(window->win.get(), {node_->region()});
        // Shortens the pause between two checks to 200 milliseconds, so the end of the build is
        // noticed soon after it happens.
        Probe::model_check_delay_msec(*page) = 200;
        Probe::on_model(*page);
        // Holds as soon as the model command returns, because the dialog is modal and has been
        // filled in and accepted by then. From here on the page is busy.
        QCOMPARE(builds, 1);
        QVERIFY(!page->ready());
        // The deployment dialog is the last of the next steps, so waiting for it covers the build,
        // the polling and the result dialog in one go.
        QTRY_VERIFY_WITH_TIMEOUT(deployments == 1, kBuildEnd);
        QCOMPARE(results, 1);
        QVERIFY(!Probe::building_model(*page));
        QVERIFY(Probe::keep_heart_beat_on(*page));
        const std::shared_ptr<ModelConfig> built = Probe::active_config(*page);
        QCOMPARE(built->state, CoreDef::MODEL_STATE_COMPLETED);
        QVERIFY(deploy_file_row_hidden);
        QCOMPARE(deploy_name.value_or(QStringLiteral("(none)")),
                 QStringLiteral("ice-cream-revenue"));

        // Registered in the worker's registry.
        const QString registry = worker_.home() + QStringLiteral("/.quorvan/model_registry.json");
        // Registering and predicting run as jobs of their own and may still be under way when the
        // deployment dialog shows, so each gets its own wait.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(registry), kEnd);
        QFile registered(registry);
        QVERIFY(registered.open(QIODevice::ReadOnly));
        const QJsonArray versions = QJsonDocument::fromJson(registered.readAll())
                                        .object()[QStringLiteral("models")]
                                        .toObject()[QStringLiteral(" Ice Cream  Revenue ")]
                                        .toArray();
        // The file maps each model name to a list of versions. One entry under the untrimmed name
        // shows that the model was registered once and under the name that was typed.
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions[0].toObject()[QStringLiteral("model_dir")].toString(), built->model_dir);
        // Predicted on the worker over the signature's inputs, in a column named after the
        // target.
        QTRY_VERIFY_WITH_TIMEOUT(
            page->wsm->ws()->df() &&
                page->wsm->ws()->df()->columns().contains(QStringLiteral("predicted long_ride")),
            kEnd);
        StepPtr predict;
        for (const StepPtr& s : page->wsm->ws()->step_list())
            if (s && s->step_type == StepType::NODE_PREDICT)
                predict = s;
        QVERIFY(predict);
        // The signature lists the inputs without the target, so long_ride is absent here although
        // the sheet has it.
        QCOMPARE(names_of(predict->step_params.value(StepParam::COLUMN_LIST)),
                 (QStringList{"distance", "city"}));
        QCOMPARE(predict->step_params.value(StepParam::MODEL_CONF_FILE).toString(),
                 built->model_dir + QStringLiteral("/model.json"));
        QVERIFY(
            sys_log_texts(*page->wsm).contains(QStringLiteral("Predict into predicted long_ride")));
        // The order matters as well: the experiment page is asked for before the notebook page.
        QCOMPARE(pages_asked.size(), 2);
        QCOMPARE(pages_asked[0].first, QStringLiteral("mlflow"));
        QCOMPARE(pages_asked[1].first, QStringLiteral("jupyter_lab"));
        // The prediction has to be finished before the second completion is fed in, or the two
        // would overlap on the same page.
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);

        // The same build reported again with a signature that is not JSON.
        tick_all = false;
        // A copy, so that only this report carries the broken signature and the finished build's
        // own configuration stays as it was.
        auto unreadable = std::make_shared<ModelConfig>(*built);
        unreadable->model_signature_json = QStringLiteral("{inputs: [");
        const QStringList sheet_columns = page->wsm->ws()->df()->columns();
        // Started only now, so the signature error found below must come from the second
        // completion.
        qvn_test::LogCapture log;
        through_handler(*page, new AnsweredCheck(window->win.get(), page->wsm, unreadable,
                                                 {.status_check = true, .check_delay_msec = 0},
                                                 std::nullopt));
        // through_handler returns after the handler has, so the dialogs are done and the counts
        // can be compared without waiting.
        QCOMPARE(results, 2);
        QVERIFY(log.text().contains(QStringLiteral("Could not read model signature")));
        QCOMPARE(pages_asked.size(), 3);
        QCOMPARE(pages_asked[2].first, QStringLiteral("jupyter_lab"));
        // Still one, as the deployment box was not ticked this time. The notebook page asked for
        // above shows that the steps after the prediction were not cut short by the unreadable
        // signature.
        QCOMPARE(deployments, 1);
        QCOMPARE(
            sys_log_texts(*page->wsm).count(QStringLiteral("Predict into predicted long_ride")), 2);
        // Lets the second prediction end before cleanup closes the window under it.
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        Q_UNUSED(sheet_columns);
    }
};

// The test class is declared in this .cpp file, so its moc output has to be included after it; Qt
// Test finds the private slots and their _data functions through that meta-object.
QVN_TEST_MAIN(TestWorksheetPageBuildPoll)
#include "test_worksheet_page_build_poll.moc"
