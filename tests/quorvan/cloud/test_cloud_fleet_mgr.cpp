// SPDX-License-Identifier: GPL-3.0-or-later
// The worker manager against real local regions that start real workers: saved logins and
// regions, change detection, low-capacity warnings, launch, termination, logs and the shutdown
// clean-up.
// Reads the worker manager's private members through CloudAppManagerProbe.
#include "cloud_test_util.h"
#include "support/cloud_probe.h"
#include "support/qvn_test_gui.h"

#include "cloud/fleet_jobs.h"
#include "foundation/app_prefs.h"
#include "foundation/job_manager.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_conf.h"
#include "settings/preference_widgets.h"
#include "widgets/common_widgets_statusbar.h"

#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

constexpr int kEnd = 90000; // safety bound for real workers, not a speed goal

// The totals are 1000, so a percentage times ten is the free amount: 7.5 gives 75 of 1000. The
// cast cuts off anything finer than a tenth of a percent. The processes carry only the ids 1 to n,
// since the capacity checks here depend on how many there are.
NodeSystemStat figures(double disk_free_pct, double mem_free_pct, int processes) {
    NodeSystemStat stat;
    stat.disk_total = 1000;
    stat.disk_free = qint64(disk_free_pct * 10);
    stat.mem_total_bytes = 1000;
    stat.mem_free_bytes = qint64(mem_free_pct * 10);
    for (int i = 0; i < processes; ++i)
        stat.processes.append(ProcessStat{.process_id = i + 1});
    return stat;
}

// A file that cannot be opened reads as empty text. A check that something is absent would then
// pass by itself, so pair it with a check for something that must be present.
QString read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one fleet: two regions,
// one window and the manager that lives with it. The first test opens the window,
// launch_then_terminate leaves a running worker that the log, shutdown and reset tests can take
// up, and the last test drops the window. Moving a test can therefore change what the ones after
// it find. Each test that stops a region or swaps a login, setting or region list puts it back for
// the next.
class TestCloudFleetMgr : public QObject {
    Q_OBJECT

    qvn_test::CloudFleetFixture fleet_{2};
    // These references point into fleet_, so fleet_ must stay declared above them: members are
    // initialised in declaration order. Index 0 is region A and index 1 region B, here and in
    // login_a(), login_b() and region_a().
    RegionFixture& region_a_ = fleet_.region_fixture(0);
    RegionFixture& region_b_ = fleet_.region_fixture(1);
    // Shared by all tests and never reset between them, so a test clears it before it counts or
    // searches messages of its own.
    std::unique_ptr<qvn_test::LogCapture> log_;

    const K8sConfigPtr& login_a() const { return fleet_.login(0); }
    const K8sConfigPtr& login_b() const { return fleet_.login(1); }
    CloudAppManager& mgr() { return fleet_.mgr(); }
    // Asks the fleet again at each call and can be null while the manager has not loaded its
    // regions, so callers check or wait before they use it.
    CloudRegionPtr region_a() { return fleet_.region(0); }

private Q_SLOTS:
    // The log capture comes first so that it also covers the start of the regions. A failed check
    // here makes Qt Test skip the test functions, so none of them runs against a region that did
    // not start.
    void initTestCase() {
        log_ = std::make_unique<qvn_test::LogCapture>();
        QVERIFY(fleet_.start(0));
        QVERIFY(fleet_.start(1));
        QVERIFY(!login_a()->refresh_token().isEmpty());
    }

    // Runs after the last test as well, when the window is already dropped, so closing the fleet
    // has to work with and without a window.
    void cleanupTestCase() {
        fleet_.close();
        QVERIFY(!CloudAppManagerFactory::find_singleton());
    }

    // The second region is down when the desktop starts: the first one's renewed login is kept
    // and saved, the second one is named, and no token reaches core.conf.
    void saved_logins_are_renewed_and_kept_when_a_region_is_down() {
        // The region has to be down before the window opens, because the manager contacts the
        // saved regions as it starts.
        region_b_.stop();
        // The destructor brings region B back on every way out, including the early return of a
        // failed check. It asks for the same port, because the logins made at the start hold the
        // host URL with that port.
        struct Restart {
            RegionFixture& region;
            ~Restart() { region.start(region.port()); }
        } restart{region_b_};
        ModalCloser closer;
        // The manager is given clones, so login_a() keeps the refresh token from before the
        // renewal and can be compared with the new one below.
        fleet_.open_window({login_a()->clone(), login_b()->clone()});
        QStringList status;
        QObject listener; // the connection goes with this test
        connect(fleet_.window().win->statusbar(), &QStatusBar::messageChanged, &listener,
                [&](const QString& m) { status << m; });
        // The regions load in the background. The null check comes first because region_a() has
        // nothing to return until then.
        QTRY_VERIFY_WITH_TIMEOUT(region_a() && region_a()->long_name() == "Test region", kEnd);
        QCOMPARE(mgr().get_region_list().size(), 2);
        const auto saved = K8sLoginStore::get_k8s_config_list();
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved[0]->cluster_name(), QStringLiteral("test-cluster"));
        // The login renewed at start-up: its refresh token is the one that replaced it.
        const QString renewed =
            quorvancore::K8sTokenManager::latest_refresh_token(login_a()->refresh_token());
        // Without this check an unrenewed token would satisfy the comparisons that follow, since
        // old and new would be the same text.
        QVERIFY(renewed != login_a()->refresh_token());
        QCOMPARE(saved[0]->refresh_token(), renewed);
        // The empty name shows that region B never answered, while the size check above shows that
        // its login was still kept.
        QVERIFY(saved[1]->cluster_name().isEmpty());
        QVERIFY2(!status.filter("Could not reach region").isEmpty(), qPrintable(status.join('\n')));
        const QString conf = read_all(core_conf_glbl().conf_file_path());
        QVERIFY(conf.contains(region_a_.host_url()));
        // Both the old and the renewed token must be absent. The host URL found just before proves
        // that the file was really read, as a missing file would contain no token either.
        QVERIFY(!conf.contains(login_a()->refresh_token()) && !conf.contains(renewed));
        QVERIFY(read_all(SecretStore::instance().file_path()).contains(renewed));
        QVERIFY(closer.seen.isEmpty());
    }

    void a_second_start_of_the_timers_changes_nothing() {
        // The timer pointers are taken before the second start and compared after it: the same
        // addresses mean that no timer was replaced. The intervals are in milliseconds, so 600000
        // is ten minutes for all regions and 53000 is 53 seconds for the active ones.
        QTimer* all = CloudAppManagerProbe::_all_regions_auto_refresh_nodes_timer(mgr());
        QTimer* active = CloudAppManagerProbe::_active_regions_auto_refresh_nodes_timer(mgr());
        QVERIFY(all && active);
        QCOMPARE(all->interval(), 600000);
        QCOMPARE(active->interval(), 53000);
        // Cleared so that the count of 1 below stands for this second call alone.
        log_->clear();
        CloudAppManagerProbe::start_auto_refresh(mgr());
        QCOMPARE(CloudAppManagerProbe::_all_regions_auto_refresh_nodes_timer(mgr()), all);
        QCOMPARE(CloudAppManagerProbe::_active_regions_auto_refresh_nodes_timer(mgr()), active);
        QCOMPARE(log_->count(QStringLiteral("start_auto_refresh called twice. Exiting")), 1);
    }

    // A renewed login replaces the old one in a copy, which is stored, saved and announced.
    void a_renewed_login_is_saved_and_announced() {
        const auto before = CloudAppManagerProbe::get_k8s_config_list(mgr());
        QVERIFY(!before.isEmpty());
        QSignalSpy changed(mgr().events.get(), &CloudAppManagerEvents::_on_k8s_config_changed);
        auto renewed = before[0]->clone();
        // Only the token differs from the clone's source. It comes from another login at the same
        // region, so host and email still match.
        renewed->set_refresh_token(cloud_test::login_at(region_a_)->refresh_token());
        // The hash has to cover the refresh token; otherwise the two logins could not be told
        // apart by it.
        QVERIFY(renewed->hash_key() != before[0]->hash_key());
        CloudAppManagerProbe::_add_to_k8s_config(mgr(), before[0], renewed);
        QCOMPARE(changed.count(), 1);
        // These are shared pointers, so the comparison is by identity: the list must hold the very
        // object passed in, not an equal copy.
        QCOMPARE(CloudAppManagerProbe::get_k8s_config_list(mgr())[0], renewed);
        QCOMPARE(K8sLoginStore::get_k8s_config_list()[0]->refresh_token(),
                 renewed->refresh_token());
        // This old login was just made at region B, so the manager's list does not hold it. With
        // nothing to replace, the call must announce nothing and the count stays at 1.
        CloudAppManagerProbe::_add_to_k8s_config(mgr(), cloud_test::login_at(region_b_),
                                                 renewed); // not in the list
        QCOMPARE(changed.count(), 1);
    }

    // Each row gives two successive node lists of one region and says whether the second is
    // announced. The first list is always announced, so the expected number of signals is 1 or 2.
    void change_detection_data() {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<bool>("announced");
        // "id" is a ready worker, "id-" one that is not ready.
        QTest::newRow("same list again") << QStringList{"a", "b"} << QStringList{"a", "b"} << false;
        // Order alone is no change, so lists must not be compared position by position.
        QTest::newRow("other order, same records")
            << QStringList{"a", "b"} << QStringList{"b", "a"} << false;
        QTest::newRow("one gets ready") << QStringList{"a-", "b"} << QStringList{"a", "b"} << true;
        QTest::newRow("one added") << QStringList{"a"} << QStringList{"a", "b"} << true;
        QTest::newRow("one removed") << QStringList{"a", "b"} << QStringList{"a"} << true;
        // Both lists have two workers, so comparing the sizes alone would miss this change.
        QTest::newRow("one replaced, same count")
            << QStringList{"a", "b"} << QStringList{"a", "c"} << true;
        QTest::newRow("emptied") << QStringList{"a"} << QStringList{} << true;
    }

    void change_detection() {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(bool, announced);
        // The row's name serves as the email, which gives each row a login of its own. A list
        // remembered from an earlier row then cannot take the place of this row's first look.
        // Nothing answers at the closed host, and the lists are set by hand.
        auto region = std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(K8sConfigInit{
            .host_url = cloud_test::closed_host(), .email = QTest::currentDataTag()}));
        auto make = [&](const QStringList& ids) {
            QList<CloudNodePtr> out;
            // The id is taken by value because the marker is stripped from it: "a-" becomes worker
            // "a" with ready false. The remove drops every dash, so a test id cannot contain one
            // of its own.
            for (QString id : ids) {
                const bool ready = !id.endsWith('-');
                id.remove('-');
                out << cloud_test::listed(region, id, ready);
            }
            return out;
        };
        QSignalSpy spy(mgr().events.get(), &CloudAppManagerEvents::_on_cloud_nodes_changed);
        cloud_manager_glbl().set_node_list(region, make(first));
        // The manager's handler is called directly after the list is set, so the signal count can
        // be checked at once, without waiting for a refresh.
        CloudAppManagerProbe::on_cloud_nodes_changed(mgr(), region);
        QCOMPARE(spy.count(), 1); // the first look always announces
        cloud_manager_glbl().set_node_list(region, make(second));
        CloudAppManagerProbe::on_cloud_nodes_changed(mgr(), region);
        QCOMPARE(spy.count(), announced ? 2 : 1);
        const auto snapshot = CloudAppManagerProbe::_get_cached_nodes(mgr(), region);
        QVERIFY(snapshot);
        // The remembered list has to follow an announced change. In the "emptied" row it goes from
        // 1 to 0 entries, and it must still exist as an empty list, which is what the check above
        // asks for.
        QCOMPARE(snapshot->size(), announced ? second.size() : first.size());
    }

    void low_capacity_data() {
        QTest::addColumn<double>("disk");
        QTest::addColumn<double>("memory");
        QTest::addColumn<int>("processes");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<int>("warned_minutes_ago"); // -1: never
        QTest::addColumn<QStringList>("boxes");
        // Fragments of the box texts. Their order in a row matters, since the boxes are compared
        // one by one: disk first, then memory or processes.
        const QString disk = "low on disk space", mem = "low on memory", proc = "free processes";
        // The worker may run 4 processes; the thresholds are 10 %, 10 % and fewer than 2 free.
        QTest::newRow("room everywhere") << 50.0 << 50.0 << 1 << true << -1 << QStringList{};
        // The limit itself counts as low: 10.0 gives 100 free of 1000, exactly 10 %.
        QTest::newRow("disk at the threshold warns")
            << 10.0 << 50.0 << 1 << true << -1 << QStringList{disk};
        QTest::newRow("two free processes do not warn")
            << 50.0 << 50.0 << 2 << true << -1 << QStringList{};
        // 4 allowed less 3 running leaves 1 free, below the limit of 2. The row above runs 2 and
        // leaves 2, which is still enough.
        QTest::newRow("one free process warns")
            << 50.0 << 50.0 << 3 << true << -1 << QStringList{proc};
        QTest::newRow("disk and memory") << 5.0 << 5.0 << 1 << true << -1 << QStringList{disk, mem};
        QTest::newRow("disk and processes")
            << 5.0 << 50.0 << 4 << true << -1 << QStringList{disk, proc};
        // All 4 processes are in use, which would warn by itself, but the memory warning takes its
        // place. Only one box is expected.
        QTest::newRow("memory holds back processes")
            << 50.0 << 5.0 << 4 << true << -1 << QStringList{mem};
        // Disk, memory and processes are all short here, yet a worker that is not ready gives no
        // warning.
        QTest::newRow("not ready") << 5.0 << 5.0 << 4 << false << -1 << QStringList{};
        QTest::newRow("warned 239 minutes ago") << 5.0 << 50.0 << 1 << true << 239 << QStringList{};
        QTest::newRow("warned 240 minutes ago")
            << 5.0 << 50.0 << 1 << true << 240 << QStringList{disk};
    }

    void low_capacity() {
        QFETCH(double, disk);
        QFETCH(double, memory);
        QFETCH(int, processes);
        QFETCH(bool, ready);
        QFETCH(int, warned_minutes_ago);
        QFETCH(QStringList, boxes);
        auto region = std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = cloud_test::closed_host(), .email = "capacity"}));
        CloudInstanceTypeDef type;
        type.instance_type = "small";
        type.max_process_count = 4;
        // The time of the last warning is kept by instance id, so each row needs an id of its own.
        // With a shared one, the first row that warns would silence the rows after it.
        const QString id = QStringLiteral("cap-") + QTest::currentDataTag();
        auto node = std::make_shared<K8sCloudNode>(
            CloudNodeDesc{.instance_id = id,
                          .name = "Worker-7",
                          .region = region,
                          .state = NodeState::RUNNING,
                          .instance_type_def = type,
                          .ready = ready,
                          .system_stat = figures(disk, memory, processes)});
        cloud_manager_glbl().set_node_list(region, {node});
        if (warned_minutes_ago >= 0) {
            CloudNodeState state(id);
            // The extra second keeps the rows clear of the four-hour limit of 14400 seconds. 239
            // minutes becomes 14341 seconds, 59 short of it, and 240 minutes becomes 14401, just
            // past it, whatever fraction of a second the test itself takes.
            state.last_warned_on_low_capacity =
                QDateTime::currentDateTime().addSecs(-60 * warned_minutes_ago - 1);
            CloudAppManagerProbe::update_cloud_node_state(mgr(), state);
        }
        const qvn_test::KeepCapacityWarnings keep;
        ModalCloser closer;
        CloudAppManagerProbe::warn_user_if_there_is_low_capacity(mgr(), region);
        // The number of boxes is compared first, because a mismatch ends the test here, before the
        // loop indexes closer.seen.
        QCOMPARE(closer.seen.size(), boxes.size());
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            QVERIFY2(closer.seen[i].text.startsWith("Worker-7 "), qPrintable(closer.seen[i].text));
            QVERIFY2(closer.seen[i].text.contains(boxes[i]), qPrintable(closer.seen[i].text));
        }
        // A warning holds the worker back: the next check shows nothing.
        closer.seen.clear();
        // Nothing changed on the worker in between, so only the time recorded by the first warning
        // can keep this check quiet. Rows that expect no box have no such record to test and are
        // left out.
        CloudAppManagerProbe::warn_user_if_there_is_low_capacity(mgr(), region);
        if (!boxes.isEmpty())
            QVERIFY(closer.seen.isEmpty());
    }

    // The ready box after a launch; only a worker outside Kubernetes is said to need warming up.
    void the_ready_box_and_the_warm_up_note_data() {
        QTest::addColumn<bool>("k8s");
        QTest::addColumn<bool>("noted");
        QTest::newRow("this computer") << false << true;
        QTest::newRow("Kubernetes region") << true << false;
    }
    void the_ready_box_and_the_warm_up_note() {
        QFETCH(bool, k8s);
        QFETCH(bool, noted);
        // Both arms are converted to the common pointer type, because the conditional operator
        // needs one type for its result.
        const CloudRegionPtr region =
            k8s ? CloudRegionPtr(std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
                      K8sConfigInit{.host_url = cloud_test::closed_host(), .email = "warm-up"})))
                : CloudRegionPtr(std::make_shared<LocalRegion>());
        const QList<CloudNodePtr> before = cloud_manager_glbl().get_node_list(region);
        // Puts the region's former node list back on every way out, so the made-up worker does not
        // stay in the shared cloud manager for later tests.
        struct Restore {
            CloudRegionPtr region;
            QList<CloudNodePtr> nodes;
            ~Restore() { cloud_manager_glbl().set_node_list(region, nodes); }
        } restore{region, before};
        cloud_manager_glbl().set_node_list(
            region, {std::make_shared<K8sCloudNode>(CloudNodeDesc{.instance_id = "warm-1",
                                                                  .name = "Worker-5",
                                                                  .region = region,
                                                                  .state = NodeState::RUNNING,
                                                                  .ready = true})});
        QStringList status;
        QObject listener; // the connection goes with this test
        connect(fleet_.window().win->statusbar(), &QStatusBar::messageChanged, &listener,
                [&](const QString& m) { status << m; });
        // The job is built but not started. It only carries the region, the worker's id and name
        // and the two messages to the finish handler, which is called directly. Id and name match
        // the worker listed above, so the handler finds one that is ready.
        WaitNodeUntilReadyThread job(&listener, region, "warm-1", "Worker-5", 1,
                                     "New Worker is ready", "Could not get Worker ready");
        ModalCloser closer;
        CloudAppManagerProbe::_on_wait_for_node_after_launch_finished(mgr(), job);
        // The job never ran, so its own report may come first; the ready box is the last one.
        QVERIFY(!closer.seen.isEmpty());
        QCOMPARE(closer.seen.last().title, QStringLiteral("Worker ready"));
        QCOMPARE(closer.seen.last().text, QStringLiteral("Worker-5 is ready."));
        const QString note = "Please note that fresh Workers need to warm up for a few minutes "
                             "before they reach peak performance.";
        // The list is searched for the whole message, not for a part of it, so any change of
        // wording makes the Kubernetes row pass for the wrong reason. The other row, which must
        // find the note, guards against that.
        QCOMPARE(status.contains(note), noted);
    }

    // A worker that never gets ready is told on the status bar, in no box.
    void a_worker_that_does_not_get_ready_is_told_on_the_status_bar() {
        // The manager lives with the window, so one is opened if this test runs without the
        // earlier ones, for example when it is picked on the command line.
        if (!fleet_.has_window())
            fleet_.open_window(fleet_.logins());
        QStringList status;
        QObject listener; // the connection goes with this test
        connect(fleet_.window().win->statusbar(), &QStatusBar::messageChanged, &listener,
                [&](const QString& m) { status << m; });
        const QString notice =
            QStringLiteral("Worker did not get ready, please try again later: Worker-404");
        ModalCloser closer;
        CloudAppManagerProbe::start_wait_node_until_ready_thread(
            mgr(), region_a(), QStringLiteral("w-never"), QStringLiteral("Worker-404"), 0);
        // Waits for either outcome, so an unwanted box ends the wait at once instead of after the
        // full time limit. The two checks below then tell which one came.
        QTRY_VERIFY_WITH_TIMEOUT(status.contains(notice) || !closer.seen.isEmpty(), kEnd);
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join("\n")));
        QVERIFY(status.contains(notice));
    }

    // Compares the full texts, where low_capacity looks only for fragments. With 3 of 4 processes
    // running the text says 1 free. The memory figure is worked out from the node: 7.5 is stored
    // as 75 of 1000 and has to come back as "% 7.5".
    void the_texts_of_the_capacity_boxes() {
        CloudInstanceTypeDef type;
        type.max_process_count = 4;
        CloudNode node(CloudNodeDesc{.name = "Worker-9",
                                     .instance_type_def = type,
                                     .ready = true,
                                     .system_stat = figures(5, 50, 3)});
        QCOMPARE(CloudAppManagerProbe::low_capacity_messages(node),
                 (QStringList{"Worker-9 is running low on disk space. \nPlease free up some space "
                              "to work with Worker as expected.",
                              "Worker-9 has 1 free processes left and will not be able to perform "
                              "new work soon.\n\nPlease consider starting a new Worker with more "
                              "capacity."}));
        // This worker has no instance type set, so no process limit is given. Only the memory text
        // is expected, as low memory holds back the one about processes.
        CloudNode low_mem(CloudNodeDesc{.name = "Worker-9", .system_stat = figures(50, 7.5, 0)});
        QCOMPARE(CloudAppManagerProbe::low_capacity_messages(low_mem),
                 QStringList{"Worker-9 is running low on memory (% 7.5).\n\nPlease consider "
                             "starting a new Worker with more capacity."});
    }

    // The code editor's connection check: the question it asks (none: it opens at once) and
    // whether the link goes on, by the worker's port, the network setting and the answer.
    void the_code_editor_checks_its_connection_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("bypass");
        QTest::addColumn<int>("answer"); // a QMessageBox::StandardButton; NoButton closes the box
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("goes_on");
        // The titles are compared whole, so the leading space in the second one is part of what is
        // expected.
        const QString http = "VS Code on http", unverified = " VS Code on unverified https";
        QTest::newRow("http, Yes") << 8080 << false << int(QMessageBox::Yes) << http << true;
        QTest::newRow("http, No") << 8080 << false << int(QMessageBox::No) << http << false;
        // Plain http is the stronger reason to ask: with port 8080 the box names http even though
        // certificate checks are off as well.
        QTest::newRow("http with checks bypassed names http")
            << 8080 << true << int(QMessageBox::Yes) << http << true;
        QTest::newRow("https, checks bypassed, Yes")
            << 443 << true << int(QMessageBox::Yes) << unverified << true;
        QTest::newRow("https, checks bypassed, box closed")
            << 443 << true << int(QMessageBox::NoButton) << unverified << false;
        // The answer is not used in this row, because no box may appear. An empty title stands for
        // that.
        QTest::newRow("https with checks asks nothing")
            << 443 << false << int(QMessageBox::Yes) << QString() << true;
    }

    void the_code_editor_checks_its_connection() {
        QFETCH(int, port);
        QFETCH(bool, bypass);
        QFETCH(int, answer);
        QFETCH(QString, title);
        QFETCH(bool, goes_on);
        if (!fleet_.has_window())
            fleet_.open_window(fleet_.logins());
        CoreConf& conf = core_conf_glbl();
        // The setting is optional, so the saved value may be "not set". The guard writes back
        // exactly that state when the test leaves, even by a failed check, and later tests see the
        // setting as it was.
        const std::optional<bool> before = conf.network__bypass_ssl_verification();
        const auto restore =
            qScopeGuard([&] { conf.set_network__bypass_ssl_verification(before); });
        conf.set_network__bypass_ssl_verification(bypass);
        const auto node = std::make_shared<K8sCloudNode>(
            CloudNodeDesc{.name = "Worker-7", .port = port, .ready = true});
        ModalCloser closer(ModalCloser::answer(QMessageBox::StandardButton(answer)));
        QCOMPARE(CloudAppManagerProbe::_verify_https_for_vscode(mgr(), node), goes_on);
        QStringList asked;
        // Boxes on other subjects may be met as well, so only those that name VS Code are
        // collected before the comparison.
        for (const auto& box : closer.seen)
            if (box.title.contains("VS Code"))
                asked << box.title;
        QCOMPARE(asked, title.isEmpty() ? QStringList{} : QStringList{title});
        // With No as the default button, pressing Enter without reading does not open an
        // unprotected connection.
        for (const auto& box : closer.seen)
            if (box.title == title)
                QCOMPARE(box.default_button, QMessageBox::No);
    }

    // Start New to RUNNING with a real worker child; a No keeps it, a Yes ends it and only it.
    void launch_then_terminate() {
        const CloudRegionPtr region = region_a();
        QVERIFY(region);
        // Templates and types arrive from the region after it is listed. Both are dereferenced for
        // the launch below, so the test has to wait until both are there.
        QTRY_VERIFY_WITH_TIMEOUT(CloudAppManagerProbe::get_instance_templates(mgr(), region) &&
                                     CloudAppManagerProbe::get_instance_types(mgr(), region),
                                 kEnd);
        CloudNodePtr launched;
        {
            // Each closer lives in its own block, so its way of answering ends with the block and
            // the next step can answer differently.
            ModalCloser closer;
            CloudAppManagerProbe::launch_k8s(
                mgr(), std::dynamic_pointer_cast<K8sRegion>(region),
                CloudAppManagerProbe::get_instance_templates(mgr(), region)->first(),
                CloudAppManagerProbe::get_instance_types(mgr(), region)->first(),
                std::make_shared<AdditionalParams>());
            // value(0) gives an empty string if no box was met, so the comparison fails with a
            // readable message instead of reading past the end of the list.
            QCOMPARE(closer.titles().value(0), QStringLiteral("New Worker"));
            QTRY_VERIFY_WITH_TIMEOUT(closer.titles().contains("Worker ready"), kEnd);
            QList<CloudNodePtr> nodes = mgr().get_node_list(region);
            // Expects the launched worker to be the only one in region A, so no earlier test may
            // start a worker there.
            QCOMPARE(nodes.size(), 1);
            launched = nodes.first();
            QVERIFY(launched->ready());
            QCOMPARE(launched->state(), NodeState::RUNNING);
            QVERIFY(closer.texts.contains(launched->name() + " is ready. | "));
        }
        // The pid on this machine is the real evidence: the region's records could say terminated
        // while the process still runs.
        const qint64 launched_pid = cloud_test::service_pid(launched->instance_id());
        QVERIFY(launched_pid > 0);
        // A second worker as the bystander. Its pid is taken now, so the test can show later that
        // ending the first one did not touch it.
        const CloudNodePtr other = cloud_test::ready_worker(region);
        QVERIFY(other);
        const qint64 other_pid = cloud_test::service_pid(other->instance_id());
        {
            ModalCloser no(ModalCloser::click(QMessageBox::No));
            mgr().terminate_node(launched);
            QCOMPARE(no.titles(), QStringList{"Terminating Worker"});
            QVERIFY(no.seen[0].text.contains("Instance-id: " + launched->instance_id()));
            QCOMPARE(no.seen[0].default_button, QMessageBox::No);
            // Gives a termination begun in spite of the No a full second to show before the worker
            // counts as kept.
            QVERIFY(!cloud_test::gone_within(launched_pid, 1000));
        }
        {
            ModalCloser yes(ModalCloser::click(QMessageBox::Yes));
            mgr().terminate_node(launched);
        }
        QVERIFY(cloud_test::gone_within(launched_pid, kEnd));
        // The record is looked up afresh on each try, because launched is the one from before the
        // termination. The lookup can also come back empty, so it is checked before its state is
        // read.
        QTRY_VERIFY_WITH_TIMEOUT(
            mgr().find_node_by_instance_id(launched->instance_id(), region) &&
                mgr().find_node_by_instance_id(launched->instance_id(), region)->state() ==
                    NodeState::TERMINATED,
            kEnd);
        QVERIFY(qvn_test::os_pid_running(other_pid));
        QVERIFY(mgr().find_node_by_instance_id(other->instance_id(), region)->can_be_terminated());
        // The current record says TERMINATED, so the manager must answer with a notice and ask no
        // question. In texts, " | " follows the box's text, and here nothing comes after it.
        ModalCloser again;
        mgr().terminate_node(mgr().find_node_by_instance_id(launched->instance_id(), region));
        QCOMPARE(again.texts, QStringList{"Worker is already terminated. | "});
    }

    void worker_log_viewer_save_and_open_data() {
        QTest::addColumn<QString>("button"); // of the viewer
        QTest::addColumn<QString>("file");   // chosen in the save dialog; empty: cancelled
        QTest::addColumn<bool>("saved");
        QTest::newRow("closed with Ok") << "OK"
                                        << "" << false;
        QTest::newRow("saved and opened") << "Save"
                                          << "worker.log" << true;
        // The name is kept as chosen: the file must exist as "worker-text", with no ending added.
        QTest::newRow("saved without .log") << "Save"
                                            << "worker-text" << true;
        QTest::newRow("save cancelled") << "Save"
                                        << "" << false;
        // The folder does not exist inside the temporary directory, so the file cannot be created
        // and the save has to fail with a message.
        QTest::newRow("unwritable path") << "Save"
                                         << "missing-dir/worker.log" << false;
    }

    void worker_log_viewer_save_and_open() {
        QFETCH(QString, button);
        QFETCH(QString, file);
        QFETCH(bool, saved);
        const CloudRegionPtr region = region_a();
        CloudNodePtr node = fleet_.last_ready_worker(region);
        QVERIFY(node);
        QTemporaryDir dir;
        const QString path = file.isEmpty() ? QString() : dir.filePath(file);
        cloud_test::RecordingOpener opener;
        QString shown_log;
        // Message boxes are answered with Yes, which also agrees to open the saved file. The
        // function handles the two other windows: a file dialog is cancelled when the row has no
        // path and otherwise given it, and in the viewer the row's button is clicked.
        ModalCloser closer(ModalCloser::answer(QMessageBox::Yes), [&](QWidget* w) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                if (path.isEmpty()) {
                    dialog->reject();
                    return;
                }
                qvn_test::choose_file(dialog, path);
                return;
            }
            // Button texts may hold an ampersand for the keyboard shortcut, so "&Save" has to
            // match "Save". text() returns a copy, so removing the ampersand does not change the
            // button itself.
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->text().remove('&').compare(button, Qt::CaseInsensitive) == 0) {
                    // Read before the click, because the click can close the viewer and its text
                    // would be gone.
                    if (auto* text = w->findChild<QPlainTextEdit*>())
                        shown_log = text->toPlainText();
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
        });
        mgr().get_node_logs(node);
        // The flag has to be set by the time the first call returns. That is what makes the second
        // call below meet the busy notice instead of starting a second load.
        QVERIFY(mgr().loading_node_logs);
        mgr().get_node_logs(node);
        // The job may end while the busy box is open, so the viewer can come first.
        QVERIFY(closer.texts.contains("Already loading Worker logs, please retry again soon. | "));
        QTRY_VERIFY_WITH_TIMEOUT(!mgr().loading_node_logs, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(closer.titles().contains("Worker Log"), kEnd);
        // A title is noted when its box appears, not when it closes. Waiting until no modal window
        // is left makes sure that the save dialog and the boxes after it are done before the file
        // is checked.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, kEnd);
        QVERIFY(!shown_log.isEmpty());
        QCOMPARE(QFile::exists(path) && !path.isEmpty(), saved);
        if (saved) {
            // The file must hold the same text that the viewer showed, not a log fetched again.
            QCOMPARE(read_all(path), shown_log);
            QVERIFY(closer.texts.contains("Worker log saved to " + path +
                                          "\n\nWould you like to open the file? | "));
            QTRY_COMPARE(opener.opened(), QStringList{QFileInfo(path).absoluteFilePath()});
        } else {
            QVERIFY(opener.opened().isEmpty());
        }
        // Exactly one message, naming the path, must tell of the failed save. That no file was
        // opened is checked above.
        if (file.startsWith("missing-dir"))
            QVERIFY2(closer.texts.filter("Could not save the Worker log to " + path).size() == 1,
                     qPrintable(closer.texts.join('\n')));
    }

    // Our three processes end; a process another desktop opened on the same worker runs on.
    void shutdown_ends_only_this_desktops_processes() {
        const CloudRegionPtr region = region_a();
        CloudNodePtr node = fleet_.last_ready_worker(region);
        QVERIFY(node);
        // Makes four processes on one worker. The last is handed over to play the other desktop's,
        // which leaves three in ours.
        QList<int> ours;
        for (int i = 0; i < 4; ++i) {
            auto made = api_manager_glbl().create_process(node);
            QVERIFY2(made.op_result.success(), qPrintable(made.op_result.msg));
            ours << *made.process_id;
        }
        const int theirs = ours.takeLast();
        // Taking the client out of this desktop's pool is what makes the process foreign: the
        // node's id list comes from that pool, and the check for 3 ids below confirms it.
        api_manager_glbl().webs_client_manager().remove(node->uuid(), theirs);
        // The other desktop's channel: open, and outside this desktop's pool.
        const auto [reached, other_desktop] = WebsClient::open(node, theirs, QString());
        QVERIFY2(other_desktop, qPrintable(reached.msg + reached.details));
        QCOMPARE(node->process_id_list().size(), 3);
        // The pids are looked up in the worker's reported figures, so these must be fetched after
        // the processes were made.
        QVERIFY(cloud_manager_glbl().refresh_node(node).success());
        // The worker reports its processes' ids in its sandbox; these are this machine's.
        const qint64 service = cloud_test::service_pid(node->instance_id());
        // An id that the worker does not report is looked up as 0. The check after the loop
        // refuses a pid of 0, so the test cannot go on to wait for the end of a process it never
        // found. All pids are needed before the clean-up, as ended processes can no longer be
        // looked up.
        QList<qint64> our_pids;
        for (int id : ours)
            our_pids << qvn_test::host_pid_of_child(node->get_process_stat(id).first.value_or(0),
                                                    service);
        const qint64 their_pid =
            qvn_test::host_pid_of_child(node->get_process_stat(theirs).first.value_or(0), service);
        QVERIFY(their_pid > 0 && !our_pids.contains(0));
        mgr().clean_up_workers_for_all_regions();
        for (qint64 pid : our_pids)
            QVERIFY(cloud_test::gone_within(pid, kEnd));
        QVERIFY(qvn_test::os_pid_running(their_pid));
        // The clean-up ends processes on the worker, not the worker: its service must still run.
        QVERIFY(qvn_test::os_pid_running(cloud_test::service_pid(node->instance_id())));
    }

    // Reset asks, then restarts the worker's service: STARTING at once, RUNNING again later.
    void reset_restarts_the_worker_service() {
        const CloudRegionPtr region = region_a();
        CloudNodePtr node = fleet_.last_ready_worker(region);
        QVERIFY(node);
        {
            ModalCloser no(ModalCloser::click(QMessageBox::No));
            mgr().reset_node(node);
            QCOMPARE(no.titles(), QStringList{"Reset?"});
            QVERIFY(node->ready());
        }
        // Made after the No, so that it counts only what the confirmed reset announces.
        QSignalSpy changed(mgr().events.get(), &CloudAppManagerEvents::_on_cloud_nodes_changed);
        {
            ModalCloser yes(ModalCloser::click(QMessageBox::Yes));
            mgr().reset_node(node);
        }
        // Checked without waiting: the manager must announce the change before reset_node returns,
        // not at the next refresh.
        QCOMPARE(changed.count(), 1);
        // The reset puts a new record in the list, so the state is read from a fresh lookup and
        // not from node.
        const auto restarted = mgr().find_node_by_instance_id(node->instance_id(), region);
        QCOMPARE(restarted->state(), NodeState::STARTING);
        QVERIFY(!restarted->ready());
        ModalCloser not_ready;
        mgr().reset_node(restarted);
        QCOMPARE(not_ready.texts, QStringList{"Worker is not in ready state. Please wait until it "
                                              "is ready or reboot instead | "});
        // This wait asks the region and does not update the shared list. The refresh after it
        // brings the new state in, and only then can the lookup show RUNNING.
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready(region, node->instance_id()));
        QVERIFY(cloud_manager_glbl().refresh_node_list(region, "cloud_worker").success());
        QCOMPARE(mgr().find_node_by_instance_id(node->instance_id(), region)->state(),
                 NodeState::RUNNING);
    }

    // A worker that never answers cannot hold the exit: the clean-up returns while the request
    // to it is still open.
    void a_stalled_worker_cannot_hold_the_exit() {
        // The server listens, so connections to it succeed, but nothing ever reads or answers a
        // request. Port 0 lets the system pick a free one.
        auto stall = std::make_unique<QTcpServer>();
        QVERIFY(stall->listen(QHostAddress::LocalHost, 0));
        const quint16 port = stall->serverPort();
        const QString host = QStringLiteral("http://127.0.0.1:%1").arg(port);
        auto region = std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = host, .email = "stall@example.org", .refresh_token = "t"}));
        auto node = std::make_shared<K8sCloudNode>(CloudNodeDesc{.instance_id = "stalled",
                                                                 .name = "Worker-99",
                                                                 .region = region,
                                                                 .state = NodeState::RUNNING,
                                                                 .port = port,
                                                                 .ready = true});
        const QUuid stalled = node->uuid();
        // No process was really made on this worker, so the provider claims ids 1 and 2 for it and
        // the clean-up has something to end there. Every other worker is still answered from the
        // client pool.
        CloudNode::set_process_id_provider([stalled](const QUuid& uuid) {
            return uuid == stalled ? QList<int>{1, 2}
                                   : api_manager_glbl().webs_client_manager().process_ids(uuid);
        });
        cloud_manager_glbl().set_node_list(region, {node});
        // The stalled region is added at the end of the manager's own list, so the clean-up covers
        // it together with the real one. The same list without its last entry is put back at the
        // end.
        QList<CloudRegionPtr> regions = mgr().get_region_list();
        regions << region;
        ModalCloser closer;
        CloudAppManagerProbe::set_region_list(mgr(), regions);
        log_->clear();
        mgr().clean_up_workers_for_all_regions();
        // The two checks belong together. The first message says that the clean-up gave up
        // waiting; the missing second one says that the request had not failed yet, so the return
        // was not simply caused by an error.
        QVERIFY(log_->text().contains("Not every Worker answered the shutdown clean-up in time"));
        QVERIFY(!log_->text().contains("Could not kill processes of Worker-99"));
        // Let the stalled request fail now, so nothing is left running at exit.
        stall.reset();
        // Gives every worker back to the client pool. The function is shared by all nodes, so
        // later tests would otherwise still get the made-up ids.
        CloudNode::set_process_id_provider([](const QUuid& uuid) {
            return api_manager_glbl().webs_client_manager().process_ids(uuid);
        });
        // The failure logged now shows that the open request has ended, after which the region can
        // be taken out of the list.
        QTRY_VERIFY_WITH_TIMEOUT(log_->text().contains("Could not kill processes of Worker-99"),
                                 kEnd);
        regions.removeLast();
        CloudAppManagerProbe::set_region_list(mgr(), regions);
    }

    // A stopped region: a refresh asked for by the user names the host in a box; a timed one
    // goes to the status bar.
    void a_stopped_region_is_reported_by_host() {
        const CloudRegionPtr region = region_a();
        region_a_.stop();
        const QString expected = "Could not reach the Quorvan AI region at " + region_a_.host_url();
        {
            ModalCloser closer;
            // Called with the default options, as a user's refresh is, so the error must come up
            // in a box.
            mgr().refresh_nodes_async(region);
            QTRY_VERIFY_WITH_TIMEOUT(!closer.texts.filter(expected).isEmpty(), kEnd);
        }
        QStringList status;
        // The connection is bound to the test object, which outlives the local status list. It is
        // therefore cut by hand below, before the list goes out of scope.
        auto c = connect(fleet_.window().win->statusbar(), &QStatusBar::messageChanged, this,
                         [&](const QString& m) { status << m; });
        ModalCloser none;
        mgr().refresh_nodes_async(region, {.pop_up_error = false});
        QTRY_VERIFY_WITH_TIMEOUT(!status.filter(expected).isEmpty(), kEnd);
        disconnect(c);
        QVERIFY(none.seen.isEmpty());
        // Back on the same port, so the logins that hold this host URL work again.
        QVERIFY(region_a_.start(region_a_.port()));
    }

    // Refreshes refused while the region's login box is open open no second box; once it is
    // closed, the next refused refresh asks again.
    void one_login_box_per_region_at_a_time() {
        const auto b = std::dynamic_pointer_cast<K8sRegion>(fleet_.region(1));
        QVERIFY(b);
        // Keeps the list and the region's login as they were; Restore below puts both back.
        const QList<K8sConfigPtr> before = CloudAppManagerProbe::get_k8s_config_list(mgr());
        const K8sConfigPtr kept = b->k8s_config();
        QList<K8sConfigPtr> logins = before;
        // Found by whose login it is: the region's copy takes a renewed refresh token in place
        // at its next call, the manager's list at its next refresh.
        qsizetype at = -1;
        for (qsizetype i = 0; i < logins.size(); ++i)
            if (logins[i]->host_url() == kept->host_url() && logins[i]->email() == kept->email())
                at = i;
        QVERIFY(at >= 0);
        // A clone is changed, not the login itself, because kept has to stay usable for the
        // restore.
        auto stale = kept->clone();
        stale->set_refresh_token("no-longer-valid");
        logins[at] = stale;
        // The stale login goes into both places that hold one, the manager's list and the region
        // itself, so neither can supply a working token to the refresh.
        CloudAppManagerProbe::set_k8s_config_list(mgr(), logins);
        b->set_k8s_config(stale);
        // Holds references to locals, which works because they are declared earlier and so are
        // destroyed later. It runs on every way out, and the last test starts with working logins.
        struct Restore {
            TestCloudFleetMgr& test;
            const QList<K8sConfigPtr>& logins;
            const K8sRegionPtr& region;
            const K8sConfigPtr& config;
            ~Restore() {
                CloudAppManagerProbe::set_k8s_config_list(test.mgr(), logins);
                region->set_k8s_config(config);
            }
        } restore{*this, before, b, kept};

        // Any further login box is met here, counted and closed, so a second one cannot hang
        // the test.
        QStringList further;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &watch, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<SettingsK8sLoginDialog*>(w);
                // The first box carries a mark, so any visible login box without it is an unwanted
                // one. A property that was never set reads as null.
                if (dialog && dialog->isVisible() && dialog->property("qvn_first").isNull()) {
                    further << dialog->windowTitle();
                    dialog->reject();
                }
            }
        });
        int boxes = 0;
        bool handled = false;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* dialog = qobject_cast<SettingsK8sLoginDialog*>(w);
            if (!dialog)
                return;
            ++boxes;
            if (boxes > 1)
                return; // the one asked after the first box closed
            // The mark has to be set before the timer starts, or the timer would count and close
            // the first box itself.
            dialog->setProperty("qvn_first", true);
            watch.start(5);
            // The ids running before are noted so that the two refreshes started next can be told
            // from other jobs. This relies on refresh_nodes_async registering its job before it
            // returns, which the count of 2 confirms.
            const QList<ThreadId> running = thread_coordinator_glbl().registered_ids();
            mgr().refresh_nodes_async(b);
            mgr().refresh_nodes_async(b);
            QList<ThreadId> refreshes;
            for (ThreadId id : thread_coordinator_glbl().registered_ids())
                if (!running.contains(id))
                    refreshes << id;
            QCOMPARE(refreshes.size(), 2);
            // Both refused refreshes are handled while this box stays open.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    // A job has left the coordinator once neither new id is listed. The wait keeps
                    // the event loop going, so the results are handled while this box is still
                    // open.
                    for (ThreadId id : thread_coordinator_glbl().registered_ids())
                        if (refreshes.contains(id))
                            return false;
                    return true;
                }(),
                kEnd);
            // Stopped before the box closes: the box that the next refused refresh opens has no
            // mark either, and a running timer would count it as unwanted.
            watch.stop();
            QVERIFY(dialog->isVisible());
            // Set only at the end. A failed check above returns from this function alone, so
            // handled stays false and the wait in the test fails too.
            handled = true;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        mgr().refresh_nodes_async(b);
        QTRY_VERIFY_WITH_TIMEOUT(handled, kEnd);
        QVERIFY2(further.isEmpty(), qPrintable(further.join('\n')));
        // Three refreshes were refused by now, and still only one box was met.
        QCOMPARE(closer.titles(), QStringList{"Secure Login"});
        // The box is closed: a refused refresh asks again.
        mgr().refresh_nodes_async(b);
        // The second box is counted by the closer's function, which leaves it at that. It shows
        // that the block on further boxes ends with the first one.
        QTRY_COMPARE_WITH_TIMEOUT(boxes, 2, kEnd);
        QVERIFY(further.isEmpty());
    }

    // Has to stay last, since it takes the window and the manager away from the shared fleet.
    void the_manager_goes_with_its_window() {
        QVERIFY(CloudAppManagerFactory::find_singleton());
        fleet_.drop_window();
        QVERIFY(!CloudAppManagerFactory::find_singleton());
        // The two lookups differ when there is no manager: find_singleton() returns null, while
        // get_singleton() throws. Code that may run after the window is gone has to use the first.
        QVERIFY_THROWS_EXCEPTION(AssertionError, CloudAppManagerFactory::get_singleton());
    }
};

// The moc include after it is needed because a class with Q_OBJECT is defined in a source file and
// not in a header.
QVN_TEST_MAIN(TestCloudFleetMgr)
#include "test_cloud_fleet_mgr.moc"
