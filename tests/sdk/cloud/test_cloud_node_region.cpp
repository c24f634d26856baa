// SPDX-License-Identifier: GPL-3.0-or-later
// The registry and the worker calls of the SDK against a real quorvan-region, which starts
// real quorvan-worker children: list, launch, wait, heart beat, restart, terminate, logs.
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>

using namespace quorvancore;
using qvn_test::os_pid_running;
using qvn_test::RegionFixture;

namespace {

// Only the instance id is passed here, while the launch test adds "--serve" to single out the
// service process. The tests read an empty result as proof that no process of the worker is left.
QList<qint64> pids_of_worker(const QString& instance_id) {
    return qvn_test::running_pids_with_args({instance_id});
}

// Polls the registry through refresh_node_list until the worker shows `state`; the bound is a
// safety net, not a speed goal.
CloudNodePtr wait_for_state(const CloudRegionPtr& region, const QString& instance_id,
                            NodeState state) {
    // The bound is tested before each round, so a refresh begun just before the 30 seconds end
    // still counts if it finds the state.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // The result is dropped on purpose: after a failed refresh the lookup works on whatever
        // the registry holds, and the next round asks again.
        cloud_manager_glbl().refresh_node_list(region);
        CloudNodePtr node = cloud_manager_glbl().find_node_by_instance_id(instance_id, region);
        // The lookup gives null for a worker that is not listed, so the pointer is tested before
        // its state is read.
        if (node && node->state() == state)
            return node;
        QThread::msleep(200);
    }
    // Null means the state was not seen in time; callers have to check the pointer before they use
    // it.
    return nullptr;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one region process and one
// registry. What a slot leaves behind is seen by the next: the launch test expects its own worker
// to be the next ready one, so an earlier slot must not leave a ready worker in this region.
class TestCloudNodeRegion : public QObject {
    Q_OBJECT

    std::unique_ptr<RegionFixture> region_;
    // The region as the SDK sees it, logged in once in initTestCase. The refusal test also borrows
    // its configuration to repair a region whose login failed.
    K8sRegionPtr k8s_;

    // Fills in the name and nothing else. The launch is therefore decided by the name, which is
    // how "huge" and an empty name can be sent to be refused.
    std::shared_ptr<CloudInstanceTypeDef> size(const QString& name) const {
        auto t = std::make_shared<CloudInstanceTypeDef>();
        t->instance_type = name;
        return t;
    }
    // Both options are set even when empty, so a plain launch takes the same path as one with a
    // script or a cluster configuration. A refused launch comes back with a null node in the pair.
    std::pair<OPResult, CloudNodePtr> launch(const QString& size_name, const QVariantMap& dist = {},
                                             const QString& script = {}) {
        auto params = std::make_shared<AdditionalParams>();
        params->set_startup_script(script);
        params->set_distributed_conf_dict(dist);
        return api_manager_glbl().launch_node(
            {.region = k8s_, .instance_type_def = size(size_name), .additional_params = params});
    }
    // Looks every 20 ms, then once more after the loop. That last look gives the answer, so a
    // process that ends during the final sleep still counts as gone.
    static bool gone_within(qint64 pid, int msec) {
        QDeadlineTimer d(msec);
        while (os_pid_running(pid) && !d.hasExpired())
            QThread::msleep(20);
        return !os_pid_running(pid);
    }

private slots:
    // Runs once before the other slots, and a failed check here keeps Qt Test from running them.
    // The region has to be up before the login, which talks to it.
    void initTestCase() {
        region_ = std::make_unique<RegionFixture>();
        QVERIFY(region_->start());
        k8s_ = qvn_test::logged_in_region(*region_);
    }

    void catalogues_of_the_region() {
        auto [templates_result, templates] =
            cloud_manager_glbl().list_current_instance_templates(k8s_);
        QVERIFY2(templates_result.success(), qPrintable(templates_result.msg));
        // The size is compared before first() is called, because a failed comparison leaves the
        // slot and first() on an empty list is undefined.
        QCOMPARE(templates.size(), 1);
        QCOMPARE(templates.first()->instance_template_id, DEFAULT_WORKER_IMAGE);
        auto [types_result, types] = cloud_manager_glbl().list_instance_types(k8s_);
        QVERIFY(types_result.success());
        QStringList names;
        for (const auto& t : types)
            names << t->instance_type;
        // The order is part of the check: the lines below rely on "small" being first, as the
        // default, and "large" last, as the distributed size. An empty list stops here, before
        // first() and last().
        QCOMPARE(names, (QStringList{"small", "large"}));
        QVERIFY(types.first()->default_);
        QVERIFY(types.last()->distributed);
    }

    // A region that refuses the login says so on every road; one that is gone says it cannot
    // be reached. Either way the last list stays.
    void refusals_keep_the_list_data() {
        // One flag picks both the host and the expected error. With true, is_unauthorized must be
        // set and "region_unreachable" absent; with false it is the other way round.
        QTest::addColumn<bool>("refused");
        QTest::newRow("login refused") << true;
        QTest::newRow("region unreachable") << false;
    }
    void refusals_keep_the_list() {
        QFETCH(bool, refused);
        // A second region is started only to be stopped again, which yields an address that was
        // really served and now has nothing behind it.
        RegionFixture gone;
        QVERIFY(gone.start());
        const QString host = gone.host_url();
        gone.stop();
        // Both rows carry the same invalid refresh token and differ only in the host, so a
        // different outcome comes from the region and not from the credentials.
        auto region = std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = refused ? region_->host_url() : host,
                          .email = RegionFixture::MFA_EMAIL,
                          .refresh_token = QStringLiteral("not-a-refresh-token")}));
        // This worker was never launched and is known to no region. It can stay in the list only
        // if a failed refresh leaves the list alone.
        auto kept = std::make_shared<K8sCloudNode>(
            CloudNodeDesc{.instance_id = "w-kept", .name = "Worker-9", .region = region});
        cloud_manager_glbl().set_node_list(region, {kept});

        const OPResult listed = cloud_manager_glbl().refresh_node_list(region);
        QVERIFY(!listed.success());
        QCOMPARE(listed.is_unauthorized, refused);
        QCOMPARE(listed.msgs.contains("region_unreachable"), !refused);
        // The pointers are compared, so the list must still hold this very object; an equal copy
        // would fail.
        QVERIFY(cloud_manager_glbl().get_node_list(region) == QList<CloudNodePtr>{kept});
        auto [types_result, types] = cloud_manager_glbl().list_instance_types(region);
        QCOMPARE(types_result.is_unauthorized, refused);
        QVERIFY(types.isEmpty());
        auto [launched, node] =
            api_manager_glbl().launch_node({.region = region, .instance_type_def = size("small")});
        QCOMPARE(launched.is_unauthorized, refused);
        QVERIFY(!node);
        // A refusal ends the wait at once (an unreachable region is asked again until the
        // bound, so that row does not wait).
        if (refused)
            QVERIFY(!api_manager_glbl().wait_until_node_to_be_ready(region, "w-kept"));
        // A new login is used at once, not the client of the refused one.
        region->set_k8s_config(k8s_->k8s_config());
        // The region object is the one that was just refused, so a cached client would fail again.
        // In the unreachable row the new configuration also brings the host of the running region.
        QVERIFY(cloud_manager_glbl().list_instance_types(region).first.success());
    }

    // Launches the region refuses leave nothing in the registry.
    void refused_launches_data() {
        QTest::addColumn<QString>("size_name");
        QTest::addColumn<QVariantMap>("dist");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown size")
            << "huge" << QVariantMap() << "No Worker size named huge in this Quorvan AI region";
        QTest::newRow("no size") << "" << QVariantMap() << "No Worker size was chosen";
        // "large" is the distributed size, as the catalogue test shows, so the refusal here is
        // about the job type and not about the size.
        QTest::newRow("spark cluster") << "large" << QVariantMap{{"job_type", "spark"}}
                                       << "Spark is not available in this Quorvan AI region";
    }
    void refused_launches() {
        QFETCH(QString, size_name);
        QFETCH(QVariantMap, dist);
        QFETCH(QString, message);
        // Counted just before the launch instead of assumed to be zero, since other slots use the
        // same registry.
        const qsizetype before = cloud_manager_glbl().get_node_list(k8s_).size();
        auto [result, node] = launch(size_name, dist);
        QVERIFY(!result.success());
        QCOMPARE(result.msg, message);
        QVERIFY(!node);
        QCOMPARE(cloud_manager_glbl().get_node_list(k8s_).size(), before);
    }

    // This computer has no region to launch through; its hand-started workers stay listed.
    void local_region_keeps_its_workers() {
        LocalRegionPtr local = CloudRegions::get_local_region();
        auto by_hand = std::make_shared<CloudNode>(
            CloudNodeDesc{.instance_id = "w-hand", .name = "Worker-1", .region = local});
        cloud_manager_glbl().set_node_list(local, {by_hand});
        QVERIFY(cloud_manager_glbl().refresh_node_list(local).success());
        QVERIFY(cloud_manager_glbl().get_node_list(local) == QList<CloudNodePtr>{by_hand});
        auto [result, node] =
            api_manager_glbl().launch_node({.region = local, .instance_type_def = size("small")});
        QVERIFY(!result.success());
        QVERIFY(!node);
        QVERIFY(!cloud_manager_glbl().list_instance_types(local).first.success());
        // The local region comes from a global lookup and outlives this slot, so the worker made
        // by hand is taken out of its list again.
        cloud_manager_glbl().set_node_list(local, {});
    }

    void failed_startup_script_ends_the_wait() {
        auto [result, node] = launch("small", {}, QStringLiteral("echo no disk >&2\nexit 3"));
        // The launch itself succeeds, because the script's exit code 3 shows only later, through
        // the wait.
        QVERIFY2(result.success(), qPrintable(result.msg));
        QVERIFY(!api_manager_glbl().wait_until_node_to_be_ready(k8s_, node->instance_id()));
        // No refresh is made between the wait and this lookup, so the wait itself must have left
        // the final state in the registry.
        CloudNodePtr listed =
            cloud_manager_glbl().find_node_by_instance_id(node->instance_id(), k8s_);
        QVERIFY(listed);
        QCOMPARE(listed->state().name(), QStringLiteral("TERMINATED"));
        QVERIFY(!listed->ready());
        QVERIFY(pids_of_worker(node->instance_id()).isEmpty());
    }

    void launch_beat_restart_terminate() {
        // Launch: back at once, PENDING, and in the registry from then on.
        auto [launched, pending] = launch("small");
        QVERIFY2(launched.success(), qPrintable(launched.msg));
        QVERIFY(pending);
        // The id is kept because each refresh replaces the node objects; it is the key under which
        // the current object is found again.
        const QString id = pending->instance_id();
        QCOMPARE(pending->state().name(), QStringLiteral("PENDING"));
        QVERIFY(pending->name().startsWith("Worker-"));
        QVERIFY(pending->is_k8s());
        QVERIFY(cloud_manager_glbl().find_node_by_instance_id(id, k8s_) == pending);

        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready(k8s_, id));
        CloudNodePtr node = cloud_manager_glbl().find_node_by_instance_id(id, k8s_);
        // The wait has put a new object into the registry, while `pending` stays a snapshot of the
        // launch.
        QVERIFY(node && node != pending);
        QCOMPARE(node->state().name(), QStringLiteral("RUNNING"));
        QVERIFY(node->ready());
        // The uuid must survive the replacement of the object, since the channel manager is asked
        // by uuid for its channels and processes.
        QCOMPARE(node->uuid(), pending->uuid());
        QCOMPARE(node->instance_type_def().instance_type, QStringLiteral("small"));
        QVERIFY(!node->get_jwt_access_token().isEmpty());
        QVERIFY(cloud_manager_glbl().get_ready_node_next_in_line(k8s_) == node);
        // This pid is remembered to prove after the restart that another service process runs.
        const QList<qint64> service = qvn_test::running_pids_with_args({"--serve", id});
        QCOMPARE(service.size(), 1);

        // A renewed list: new objects of the same workers, with their tokens.
        QVERIFY(cloud_manager_glbl().refresh_node_list(k8s_).success());
        CloudNodePtr renewed = cloud_manager_glbl().find_node_by_instance_id(id, k8s_);
        QVERIFY(renewed && renewed != node);
        QCOMPARE(renewed->to_dict(), node->to_dict());
        QCOMPARE(renewed->get_jwt_access_token(), node->get_jwt_access_token());

        // The worker answers through the SDK, and holds a process of ours.
        ResponsePtr beat = api_manager_glbl().get_response(renewed, 0, HeartBeatRequest());
        QVERIFY2(beat->op_result->success(), qPrintable(beat->op_result->details));
        // A channel opened without a token, or with a spent one, gets a fresh one first.
        const QVariantMap record = cloud_manager_glbl().console_client(k8s_)->get_worker(id).second;
        // The claims of a token that ran out five seconds ago: at second 1000, "exp" is 995. Token
        // parts use the URL alphabet of Base64 without padding.
        const QByteArray spent_claims =
            QJsonDocument(QJsonObject{{"exp", double(QDateTime::currentSecsSinceEpoch() - 5)}})
                .toJson(QJsonDocument::Compact)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const QString spent = "e30." + QString::fromLatin1(spent_claims) + ".x";
        for (const QString& own : QStringList{QString(), spent}) {
            CloudNodePtr bare = CloudManager::node_from_record(k8s_, record);
            bare->set_jwt_access_token(own, {});
            // Nodes of one worker share a uuid and so its channels. Without the flush the heart
            // beat could travel over a channel that is already open, and the node's own token
            // would never matter.
            api_manager_glbl().webs_client_manager().flush(bare->uuid());
            ResponsePtr r = api_manager_glbl().get_response(bare, 0, HeartBeatRequest());
            QVERIFY2(r->op_result->success(), qPrintable(own + ": " + r->op_result->details));
            // The fresh token is written back into the node that made the request.
            QCOMPARE(bare->get_jwt_access_token(), renewed->get_jwt_access_token());
        }
        CreateProcessResult process = api_manager_glbl().create_process(renewed);
        QVERIFY2(process.op_result.success(), qPrintable(process.op_result.details));
        // Updates the figures of `renewed` itself, so that they include the new process; the block
        // below copies these figures and later expects a process in them.
        QVERIFY(cloud_manager_glbl().refresh_node(renewed).success());
        // An answer the worker took before the figures shown (two refreshes ending out of
        // order) leaves the later figures in the list.
        {
            CloudNodePtr later = renewed->copy();
            NodeSystemStat stat = *renewed->system_stat();
            // An hour ahead, so no answer the worker gives during this test can be newer. The
            // emptied process list then tells the two sets of figures apart.
            stat.taken_at = stat.taken_at.addSecs(3600);
            stat.processes.clear();
            later->set_system_stat(stat);
            cloud_manager_glbl().put_node(later);
            QVERIFY(cloud_manager_glbl().refresh_node(renewed).success());
            const CloudNodePtr listed = cloud_manager_glbl().find_node_by_instance_id(id, k8s_);
            QCOMPARE(listed->system_stat()->taken_at, stat.taken_at);
            QVERIFY(listed->system_stat()->processes.isEmpty());
            QVERIFY(!renewed->system_stat()->processes.isEmpty());
            // Also when the late refresh was asked with the listed worker itself.
            QVERIFY(cloud_manager_glbl().refresh_node(listed).success());
            const CloudNodePtr kept = cloud_manager_glbl().find_node_by_instance_id(id, k8s_);
            QCOMPARE(kept->system_stat()->taken_at, stat.taken_at);
            QVERIFY(kept->system_stat()->processes.isEmpty());
            // Puts real figures back, since those dated an hour ahead would win over each later
            // answer. A copy is stored so that `renewed` and the listed worker stay separate
            // objects.
            cloud_manager_glbl().put_node(renewed->copy());
        }
        // The pid reported by the worker is turned into one of this host, with the service process
        // as its parent, because os_pid_running is asked about host pids.
        const qint64 process_pid = qvn_test::host_pid_of_child(
            renewed->get_process_stat(process.process_id).first.value_or(0), service.first());
        QVERIFY(os_pid_running(process_pid));
        auto [logs_result, logs] = api_manager_glbl().view_logs(renewed);
        QVERIFY(logs_result.success());

        // Restart: every process ends, the registry shows the worker STARTING until it is back.
        QVERIFY(api_manager_glbl().restart_node_svc(renewed, "test").success());
        CloudNodePtr starting = cloud_manager_glbl().find_node_by_instance_id(id, k8s_);
        QCOMPARE(starting->state().name(), QStringLiteral("STARTING"));
        QVERIFY(!starting->ready());
        // Checked without waiting: the service process must be gone when the restart call returns,
        // while the process it held is given up to ten seconds.
        QVERIFY(!os_pid_running(service.first()));
        QVERIFY(gone_within(process_pid, 10000));
        QVERIFY(api_manager_glbl().webs_client_manager().process_ids(renewed->uuid()).isEmpty());
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready(k8s_, id));
        CloudNodePtr back = cloud_manager_glbl().find_node_by_instance_id(id, k8s_);
        QCOMPARE(back->state().name(), QStringLiteral("RUNNING"));
        const QList<qint64> second = qvn_test::running_pids_with_args({"--serve", id});
        QCOMPARE(second.size(), 1);
        // A different pid shows that the service was started anew and did not simply survive.
        QVERIFY(second.first() != service.first());
        QVERIFY(api_manager_glbl()
                    .get_op_result(
                        api_manager_glbl().webs_client_manager().get_webs_client(back, 0).second,
                        HeartBeatRequest())
                    .success());

        // Terminate: the child goes, the record ends TERMINATED, nothing of it runs.
        QVERIFY(api_manager_glbl().terminate_node(k8s_, id, QStringLiteral("done")).success());
        // Dereferenced without a check because a terminated worker stays listed. It is inactive at
        // once, but TERMINATED may come later, hence the wait below.
        QVERIFY(cloud_manager_glbl().find_node_by_instance_id(id, k8s_)->is_inactive());
        QVERIFY(gone_within(second.first(), 10000));
        CloudNodePtr ended = wait_for_state(k8s_, id, NodeState::TERMINATED);
        QVERIFY(ended);
        QVERIFY(!ended->ready());
        QVERIFY(pids_of_worker(id).isEmpty());
        // `back` dates from before the end, so this request goes to a service that is gone. It
        // must fail as a connection error and still return a response.
        ResponsePtr after = api_manager_glbl().get_response(back, 0, HeartBeatRequest());
        QVERIFY(ApiManager::is_webs_error(*after->op_result));
        QVERIFY(!cloud_manager_glbl().get_ready_node_next_in_line(k8s_));
        // A terminated worker is not restarted.
        QVERIFY(!api_manager_glbl().restart_node_svc(ended, "again").success());
    }
};

// The Q_OBJECT class is declared in this source file, so its moc code is included after it;
// renaming the file means changing that include too.
QVN_TEST_CORE_MAIN(TestCloudNodeRegion)
#include "test_cloud_node_region.moc"
