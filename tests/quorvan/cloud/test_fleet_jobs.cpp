// SPDX-License-Identifier: GPL-3.0-or-later
// The worker jobs against a real local region and real workers: what each ends with when the
// region answers, refuses the login, is stopped, or the worker's service was killed.
#include "cloud_test_util.h"
#include "support/qvn_test_gui.h"

#include "cloud/fleet_jobs.h"
#include "foundation/app_prefs.h"
#include "foundation/job_manager.h"
#include "sdk/sources/defined_conn.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>

#include <csignal>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {

// The limit is in milliseconds for the wait on a job's callback; initTestCase also passes it as
// the limit for the killed service to disappear.
constexpr int kEnd = 90000; // safety bound for real workers, not a speed goal

// Nothing is sent to the host here: a closed host or a bad token shows up only when a job uses the
// region. The email is the same for every region, so host and refresh token are the only
// differences between the situations.
K8sRegionPtr region_with(const QString& host, const QString& refresh) {
    return std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(K8sConfigInit{
        .host_url = host, .email = RegionFixture::PLAIN_EMAIL, .refresh_token = refresh}));
}

// `read` runs in the callback, before the job drops its results.
template <class Job> void run_to_end(Job& job, std::function<void(Job&)> read = {}) {
    // The callback captures locals of this function by reference, so the function has to wait for
    // it before returning.
    ThreadManager manager;
    int calls = 0;
    manager.start(&job, [&](Job& j) {
        if (read)
            read(j);
        // Counted after `read`, so a count of 1 means the caller has already copied out what it
        // needs.
        ++calls;
    });
    // The macro keeps processing events while it waits, which lets a callback delivered through
    // the event loop arrive. On a timeout it records the failure and returns from this helper
    // alone; the caller still goes on to read the job.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd);
}

// The region is taken from the node itself, so the connection and the worker it is bound to cannot
// disagree about the region.
std::shared_ptr<DefinedConnection> files_of(const CloudNodePtr& node) {
    return std::make_shared<WorkerFileConnection>(
        DefinedConnectionInit{.name = "files", .region = node->region()}, node);
}

} // namespace

// The regions and workers are set up once in initTestCase and shared by the slots, so a slot that
// changes them has to put them back. The table of outcomes_data drives run(), and the remaining
// slots cover cases that need more than one text to judge.
class TestFleetJobs : public QObject {
    Q_OBJECT

    RegionFixture region_;
    // Token of the logged-in region, reused with the closed host so that the "stopped" situation
    // differs by its address and not by its login.
    QString refresh_;
    K8sRegionPtr good_;
    CloudNodePtr worker_;
    // Its service process is killed in initTestCase while the node object stays usable, so jobs
    // still have something to ask.
    CloudNodePtr killed_;
    QString stopped_host_;

    // Situations without a branch of their own, such as "running", "killed" and "templates gone",
    // get the logged-in region; what sets them apart is arranged in run().
    K8sRegionPtr region_for(const QString& situation) {
        if (situation == "stopped")
            return region_with(stopped_host_, refresh_);
        if (situation == "refused")
            return region_with(region_.host_url(), "not-a-token");
        return good_;
    }

    // Works on the region's SQLite file directly, beside the running region. Gives false when the
    // file cannot be opened or the statement fails.
    bool rename_table(const QString& from, const QString& to) {
        bool ok = false;
        {
            // The handle and the query live in an inner block because Qt wants every user of a
            // connection gone before removeDatabase is called on its name.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("catalogue"));
            db.setDatabaseName(region_.data_dir() + QStringLiteral("/region.db"));
            // Table names are put into the text because SQL cannot bind an identifier as a
            // parameter.
            ok = db.open() &&
                 QSqlQuery(db).exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(from, to));
            db.close();
        }
        // Frees the connection name, so the second call that renames the table back can add it
        // again.
        QSqlDatabase::removeDatabase(QStringLiteral("catalogue"));
        return ok;
    }

    // Builds and runs one job; gives its outcome and a text that tells its result apart.
    std::pair<OPResult, QString> run(const QString& kind, const QString& situation) {
        // Declared before the jobs, so it is destroyed after them. A null owner is not an option:
        // the job constructor throws.
        QObject owner;
        const K8sRegionPtr region = region_for(situation);
        // Used by "figures" and "logs"; the other kinds work from the region alone.
        const CloudNodePtr node = situation == "killed" ? killed_ : worker_;
        if (kind == "refresh nodes") {
            RefreshNodesThread job(&owner, region, std::nullopt, true, {}, "Could not refresh");
            run_to_end(job);
            // The count comes from the manager's node list for this region and not from the job,
            // so it shows what the refresh left behind for others to read.
            return {job.op_result(),
                    QString::number(cloud_manager_glbl().get_node_list(region).size())};
        }
        if (kind == "templates") {
            // The region's template catalogue fails while its size catalogue still answers.
            const bool templates_gone = situation == "templates gone";
            // A failed rename returns before the guard below exists, so nothing is renamed back
            // that was never moved.
            if (templates_gone && !rename_table("instance_templates", "instance_templates_away"))
                return {OPResult::error("could not take the templates away"), QString()};
            // Runs on each return below, including the error one. Without it the table would stay
            // away and later rows and slots would work against a damaged region.
            const auto restore = qScopeGuard([&] {
                if (templates_gone)
                    rename_table("instance_templates_away", "instance_templates");
            });
            GetInstanceTemplatesThread job(&owner, region);
            QString counts;
            run_to_end<GetInstanceTemplatesThread>(job, [&](GetInstanceTemplatesThread& j) {
                // An unset listing counts as an empty one, so the text is always templates/sizes:
                // "1/2" when both answer, "0/2" when only the sizes do, "0/0" when the region is
                // stopped.
                counts = QStringLiteral("%1/%2")
                             .arg(j.instance_templates()
                                      .value_or(QList<std::shared_ptr<InstanceTemplate>>{})
                                      .size())
                             .arg(j.instance_types()
                                      .value_or(QList<std::shared_ptr<CloudInstanceTypeDef>>{})
                                      .size());
            });
            // The listings are released once the callback has read them.
            if (job.instance_templates() || job.instance_types())
                return {OPResult::error("listings kept after the callback"), QString()};
            return {job.op_result(), counts};
        }
        if (kind == "launch") {
            LaunchWorkerThread job(&owner, region, std::make_shared<CloudInstanceConfig>(),
                                   cloud_test::size("small"));
            // Holds its own shared reference, so the node outlives the job's release of it and can
            // still be terminated and asked for its state.
            CloudNodePtr launched;
            run_to_end<LaunchWorkerThread>(job,
                                           [&](LaunchWorkerThread& j) { launched = j.node(); });
            // Termination comes before the checks, so the worker is asked to go even when the job
            // turns out to have kept its node.
            if (launched) {
                // Not kept: the region must not fill up with workers of this test.
                api_manager_glbl().terminate_node(region, launched->instance_id());
                if (job.node())
                    return {OPResult::error("worker kept after the callback"), QString()};
                return {job.op_result(), launched->state().value()};
            }
            // Reached when no node came back, as with a refused login; the row then expects an
            // empty text.
            return {job.op_result(), QString()};
        }
        if (kind == "terminate") {
            TerminateNodeThread job(&owner, region, "w-none", "user_requested");
            run_to_end(job);
            return {job.op_result(), QString()};
        }
        if (kind == "next ready") {
            // Names a region but no worker, so the choice of worker is left to the job.
            auto conn = std::make_shared<DefinedConnection>(
                DefinedConnectionInit{.name = "sales", .region = region});
            GetNextReadyNodeThread job(&owner, conn);
            QString picked;
            run_to_end<GetNextReadyNodeThread>(job, [&](GetNextReadyNodeThread& j) {
                // No node gives an empty id, which is what the stopped region's row compares with.
                picked = j.node() ? j.node()->instance_id() : QString();
            });
            if (job.node() || job.defined_conn())
                return {OPResult::error("worker or connection kept after the callback"), QString()};
            return {job.op_result(), picked};
        }
        if (kind == "figures") {
            RefreshMemoryStatThread job(&owner, node);
            run_to_end(job);
            return {job.op_result(), QString()};
        }
        if (kind == "logs") {
            // worker_ belongs to the running region, so the stopped situation needs a node that is
            // tied to the stopped one.
            NodeLogsThread job(&owner,
                               situation == "stopped" ? cloud_test::listed(region, "w-1") : node);
            QString logs;
            run_to_end<NodeLogsThread>(
                job, [&](NodeLogsThread& j) { logs = j.node_logs().value_or(QString()); });
            // For a stopped region the text is compared by its row instead; the answered row uses
            // "*", so this is its check that logs came at all.
            if (situation != "stopped" && logs.isEmpty())
                return {OPResult::error("no log text"), QString()};
            // Cut to 40 characters because the rest varies. The stopped row's text has 36 up to
            // the colon, then a line break and "Cou", which makes 40: the failure is written into
            // the log text as well as the outcome.
            return {job.op_result(), logs.left(40)};
        }
        if (kind == "wait") {
            WaitNodeUntilReadyThread job(&owner, region, "w-never", "Worker-404", 0,
                                         "New Worker is ready", "Could not get Worker ready");
            run_to_end(job);
            // Readiness is still there after the callback, so it can be read here without a `read`
            // function.
            return {job.op_result(), job.node_ready() ? "ready" : "not ready"};
        }
        return {OPResult::error("unknown kind " + kind), QString()};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(region_.start());
        good_ = qvn_test::logged_in_region(region_);
        // Read after the login, since that is where the usable token comes from.
        refresh_ = good_->k8s_config()->refresh_token();
        stopped_host_ = cloud_test::closed_host();
        worker_ = cloud_test::ready_worker(good_);
        QVERIFY(worker_);
        killed_ = cloud_test::ready_worker(good_);
        QVERIFY(killed_);
        const qint64 pid = cloud_test::service_pid(killed_->instance_id());
        // Must hold before kill: a pid of 0 or below would signal a process group or many
        // processes, this test among them, instead of one service.
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        // Waiting for the process to be gone keeps the "killed" row from reaching a service that
        // is still shutting down.
        QVERIFY(cloud_test::gone_within(pid, kEnd));
    }

    void outcomes_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message"); // a part of the outcome's message
        QTest::addColumn<QString>("result");  // what the job left; "*" when not compared
        // Ends where the address would follow; the rows match a part of the message, so the
        // address need not be known here.
        const QString unreachable = "Could not reach the Quorvan AI region at ";
        const QString refused = "The Quorvan AI region refused the stored login";
        QTest::newRow("refresh nodes: answered") << "refresh nodes"
                                                 << "running" << true << ""
                                                 << "*";
        // "0" checks that no nodes are listed for a region that never answered.
        QTest::newRow("refresh nodes: region stopped") << "refresh nodes"
                                                       << "stopped" << false << unreachable << "0";
        QTest::newRow("refresh nodes: login refused") << "refresh nodes"
                                                      << "refused" << false << refused << "*";
        QTest::newRow("templates: answered") << "templates"
                                             << "running" << true << ""
                                             << "1/2";
        // Sizes alone cannot start a worker: the job fails with the template listing's outcome.
        QTest::newRow("templates: template listing fails") << "templates"
                                                           << "templates gone" << false << "storage"
                                                           << "0/2";
        QTest::newRow("templates: region stopped") << "templates"
                                                   << "stopped" << false << unreachable << "0/0";
        QTest::newRow("launch: answered") << "launch"
                                          << "running" << true << ""
                                          << "Pending";
        QTest::newRow("launch: login refused") << "launch"
                                               << "refused" << false << refused << "";
        QTest::newRow("terminate: region stopped") << "terminate"
                                                   << "stopped" << false << unreachable << "*";
        QTest::newRow("next ready: answered") << "next ready"
                                              << "running" << true << ""
                                              << "*";
        QTest::newRow("next ready: region stopped") << "next ready"
                                                    << "stopped" << false << unreachable << "";
        QTest::newRow("figures: answered") << "figures"
                                           << "running" << true << ""
                                           << "*";
        QTest::newRow("figures: worker process killed")
            << "figures"
            << "killed" << false << "Could not connect to Worker"
            << "*";
        QTest::newRow("logs: answered") << "logs"
                                        << "running" << true << ""
                                        << "*";
        QTest::newRow("logs: region stopped")
            << "logs"
            << "stopped" << false << unreachable << "Could not view Worker logs. Message:\nCou";
        // The job ends as a success whose notice says the worker is not ready.
        QTest::newRow("wait: never ready")
            << "wait"
            << "running" << true << "Worker did not get ready, please try again later: Worker-404"
            << "not ready";
    }

    void outcomes() {
        QFETCH(QString, kind);
        QFETCH(QString, situation);
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(QString, result);
        const auto [outcome, left] = run(kind, situation);
        QVERIFY2(outcome.success() == success, qPrintable(outcome.msg + " " + outcome.details));
        // An empty message in a row means the text is not checked.
        if (!message.isEmpty())
            QVERIFY2(outcome.msg.contains(message), qPrintable(outcome.msg));
        // "*" skips the comparison, while an empty string is compared and demands that the job
        // left nothing.
        if (result != "*")
            QCOMPARE(left, result);
    }

    // A worker whose start failed is not ready, whatever reason the region stored; the job's
    // notice says so.
    void a_worker_that_failed_to_start_is_not_ready() {
        auto params = std::make_shared<AdditionalParams>();
        // Prints one line and exits with 3, so the start fails every time and with a known text.
        params->set_startup_script(
            "echo 'pasta: Failed to open() /dev/net/tun: No such file or directory'\nexit 3\n");
        auto [launched, node] =
            api_manager_glbl().launch_node({.region = good_,
                                            .instance_type_def = cloud_test::size("small"),
                                            .additional_params = params});
        QVERIFY2(node, qPrintable(launched.msg + launched.details));
        QObject owner;
        WaitNodeUntilReadyThread job(&owner, good_, node->instance_id(), node->name(), 0,
                                     "New Worker is ready", "Could not get Worker ready");
        run_to_end(job);
        QVERIFY(!job.node_ready());
        QVERIFY(job.success());
        // With an empty name the comparison below would hold without the notice naming any worker.
        QVERIFY(!node->name().isEmpty());
        QCOMPARE(job.op_result().msg,
                 "Worker did not get ready, please try again later: " + node->name());
    }

    void a_connection_bound_to_a_worker_gets_that_one_or_none() {
        QObject owner;
        // The worker a job found, read in its callback.
        const auto found_by = [](GetNextReadyNodeThread& job) {
            CloudNodePtr found;
            run_to_end<GetNextReadyNodeThread>(
                job, [&](GetNextReadyNodeThread& j) { found = j.node(); });
            return found;
        };
        // The job is given no region of its own; the next check shows that it takes the one of the
        // connection, before it has run.
        GetNextReadyNodeThread bound(&owner, files_of(worker_));
        QCOMPARE(bound.region(), worker_->region());
        const CloudNodePtr bound_node = found_by(bound);
        QVERIFY(bound.success());
        QVERIFY(bound_node);
        QCOMPARE(bound_node->instance_id(), worker_->instance_id());
        GetNextReadyNodeThread gone(&owner, files_of(cloud_test::listed(good_, "w-gone")));
        const CloudNodePtr gone_node = found_by(gone);
        // Finding no worker is a successful outcome, so callers have to look at the node and not
        // only at success().
        QVERIFY(gone.success());
        QVERIFY(!gone_node); // even with a ready worker in the region
        auto plain = std::make_shared<DefinedConnection>(
            DefinedConnectionInit{.name = "s", .region = good_});
        GetNextReadyNodeThread next(&owner, plain);
        const CloudNodePtr next_node = found_by(next);
        // No id is compared: for an unbound connection any ready worker will do.
        QVERIFY(next_node && next_node->ready());
    }

    // The minutes are read when the launch runs, not when it is built.
    void the_launch_sends_the_minutes_set_before_it_ran() {
        QObject owner;
        // The setting is -1 when the job is built and 45 when it runs, so the value the job
        // reports tells which moment it read.
        app_prefs_glbl().set_user_settings__auto_shut_down_minutes(-1);
        LaunchWorkerThread job(&owner, good_, std::make_shared<CloudInstanceConfig>(),
                               cloud_test::size("small"));
        app_prefs_glbl().set_user_settings__auto_shut_down_minutes(45);
        CloudNodePtr launched;
        // Starts as true, so the check below also fails if the callback never ran.
        bool had_params = true;
        run_to_end<LaunchWorkerThread>(job, [&](LaunchWorkerThread& j) {
            launched = j.node();
            had_params = bool(j.additional_params());
        });
        QVERIFY2(job.success(), qPrintable(job.op_result().msg));
        QCOMPARE(job.sent_auto_shut_down_minutes(), std::optional<int>(45));
        QVERIFY(!had_params);
        QVERIFY(launched);
        api_manager_glbl().terminate_node(good_, launched->instance_id());
    }

    // The second region is stopped: the first one's renewed login is still in the list.
    void the_login_job_keeps_what_answered() {
        QObject owner;
        auto stopped = region_with(stopped_host_, "kept-token");
        // The source captures a local by reference, so it has to be taken out again before this
        // slot ends.
        CloudRegions::set_k8s_config_source([&] {
            // Clones keep the job's renewal away from the configs held by the two regions. The
            // order matters, as the checks read the answering region at 0 and the stopped one at
            // 1.
            return QList<K8sConfigPtr>{good_->k8s_config()->clone(),
                                       stopped->k8s_config()->clone()};
        });
        CloudRegions::reset_region_list();
        RefreshK8sConfigThread job(&owner, true, false);
        QList<K8sConfigPtr> logins;
        QStringList failed;
        run_to_end<RefreshK8sConfigThread>(job, [&](RefreshK8sConfigThread& j) {
            logins = j.k8s_config_list();
            failed = j.failed_region_names();
        });
        // Done before the checks, because a failing QVERIFY returns at once and would leave the
        // source in place for later slots.
        CloudRegions::set_k8s_config_source({});
        CloudRegions::reset_region_list();
        // One region that fails is enough to fail the job, yet the list still holds both logins.
        QVERIFY(!job.success());
        QCOMPARE(failed.size(), 1);
        QVERIFY2(job.op_result().msg.contains(failed.first()), qPrintable(job.op_result().msg));
        QCOMPARE(logins.size(), 2);
        QCOMPARE(logins[0]->cluster_name(), QStringLiteral("test-cluster"));
        QCOMPARE(logins[0]->region_name(), QStringLiteral("Test region"));
        // The stopped region keeps its stored login unchanged; its cluster name stays empty
        // because region_with sets none and no answer filled it in.
        QCOMPARE(logins[1]->refresh_token(), QStringLiteral("kept-token"));
        QVERIFY(logins[1]->cluster_name().isEmpty());
        // The renewed logins hold tokens: the job lets go of them after its callback.
        QVERIFY(job.k8s_config_list().isEmpty() && job.failed_region_names().isEmpty());
    }

    void a_job_without_an_owner_is_refused() {
        // The constructor itself throws, so no thread is started for such a job.
        QVERIFY_THROWS_EXCEPTION(SystemError, RefreshNodesThread(nullptr, good_));
    }
};

QVN_TEST_MAIN(TestFleetJobs)
#include "test_fleet_jobs.moc"
