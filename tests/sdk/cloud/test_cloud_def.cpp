// SPDX-License-Identifier: GPL-3.0-or-later
// Region identity and names, the region list, and a worker's figures.
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "support/cloud_node_probe.h"
#include "support/qvn_test_core.h"

#include <QtConcurrent>

using namespace quorvancore;

namespace {

// The configuration is returned as a shared pointer, so a test can change it after a region was
// built on it and see the region follow.
K8sConfigPtr make_conf(const QString& host, const QString& email, const QString& token = {}) {
    return std::make_shared<K8sConfig>(
        K8sConfigInit{.host_url = host, .email = email, .refresh_token = token, .username = {}});
}

// Several tests rest on these figures: the 16 GB and the limit of 5 processes give the expected
// numbers in node_figures_data, and the port and instance type appear in the address and
// description texts. Two calls with the same region and id describe the same worker.
CloudNodeDesc worker_desc(CloudRegionPtr region, const QString& id = QStringLiteral("i-1")) {
    CloudNodeDesc d;
    d.instance_id = id;
    d.name = QStringLiteral("Worker-1");
    d.region = std::move(region);
    d.state = NodeState::RUNNING;
    d.port = 8123;
    d.instance_type_def = {.instance_type = QStringLiteral("standard"),
                           .default_ = true,
                           .cpu_cores = 4,
                           .memory_gb = 16,
                           .gpu_cores = 0,
                           .distributed = false,
                           .max_process_count = 5};
    return d;
}

} // namespace

// The tests build regions and workers from small descriptions and compare what they report. Some
// install process-wide hooks: the source of logins, the token refresher and the process id
// provider. Those outlive the test that set them, so the tests stay independent of order only
// because cleanup() takes them out again.
class TestCloudDef : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void node_state_texts();
    void service_types();
    void region_identity_data();
    void region_identity();
    void region_names();
    void local_region();
    void region_list_from_logins();
    void region_lists_same();
    void node_identity_and_description();
    void node_figures_data();
    void node_figures();
    void node_renewed_in_place();
    void node_state_rules_data();
    void node_state_rules();
    void config_hash_follows_content();
    void node_token_and_processes();
};

// Qt Test calls this after each test function and each data row, also when one fails. The hooks
// must go because some capture local counters by reference, which are gone once the test returns.
// Without it region_list_from_logins could also start with regions left by another test.
void TestCloudDef::cleanup() {
    CloudRegions::set_k8s_config_source({});
    CloudNodeProbe::set_token_refresher({});
    CloudNode::set_process_id_provider({});
}

void TestCloudDef::node_state_texts() {
    QCOMPARE(NodeState(NodeState::SHUTTING_DOWN).value(), QStringLiteral("Shutting down"));
    QCOMPARE(NodeState(NodeState::CAPACITY_NOT_AVAILABLE).value(), QStringLiteral("No capacity"));
    // Going through all() brings a newly listed state under the test by itself: it needs a text to
    // show, and its name must parse back to the same state.
    for (NodeState s : NodeState::all()) {
        QVERIFY(!s.value().isEmpty());
        QCOMPARE(NodeState::from_str(s.name()), std::optional<NodeState>(s));
    }
    // The whole text has to match; starting with a state's word is not enough.
    QVERIFY(!NodeState::from_str(u"Running now"));
}

void TestCloudDef::service_types() {
    QCOMPARE(ExternalServiceType(ExternalServiceType::JUPYTER_LAB).value(),
             QStringLiteral("jupyter_lab"));
    QCOMPARE(ExternalServiceType::from_value(QStringLiteral("grafana")),
             std::optional<ExternalServiceType>(ExternalServiceType::GRAFANA));
    // The lookup goes by the value and minds case: "grafana" is found, the enumerator's own
    // spelling is not.
    QVERIFY(!ExternalServiceType::from_value(QStringLiteral("GRAFANA")));
    QVERIFY(!ExternalServiceType::from_value(QStringLiteral("tensorboard")));
    QVERIFY(KNOWN_COMPLEX_WEB_SERVICES.contains(ExternalServiceType::JUPYTER_LAB));
    QVERIFY(!KNOWN_COMPLEX_WEB_SERVICES.contains(ExternalServiceType::GRAFANA));
}

void TestCloudDef::region_identity_data() {
    QTest::addColumn<QString>("host_a");
    QTest::addColumn<QString>("email_a");
    QTest::addColumn<QString>("host_b");
    QTest::addColumn<QString>("email_b");
    QTest::addColumn<bool>("same");
    // Both the host and the e-mail are compared without case, and a slash at the end of the host
    // does not count.
    QTest::newRow("case and slash") << "https://Region.Example/"
                                    << "Ann@Example.com"
                                    << "https://region.example"
                                    << "ann@example.com" << true;
    QTest::newRow("other user") << "https://r.example"
                                << "ann@x.com"
                                << "https://r.example"
                                << "bob@x.com" << false;
    QTest::newRow("other host") << "https://r1.example"
                                << "ann@x.com"
                                << "https://r2.example"
                                << "ann@x.com" << false;
}

void TestCloudDef::region_identity() {
    QFETCH(QString, host_a);
    QFETCH(QString, email_a);
    QFETCH(QString, host_b);
    QFETCH(QString, email_b);
    QFETCH(bool, same);
    // The tokens differ in every row, so a row that expects the same region also shows that the
    // token is no part of its identity.
    K8sRegion a(make_conf(host_a, email_a, QStringLiteral("t1")));
    K8sRegion b(make_conf(host_b, email_b, QStringLiteral("t2")));
    QCOMPARE(a.hash_key() == b.hash_key(), same);
    QCOMPARE(a.uuid() == b.uuid(), same);
    // The prefix keeps these keys apart from the local region's key, which is plain "local".
    QVERIFY(a.hash_key().startsWith(QStringLiteral("k8s|")));
    QVERIFY(a.is_k8s() && !a.is_local());
}

void TestCloudDef::region_names() {
    auto conf = make_conf(QStringLiteral("https://region.example:8443/"), QStringLiteral("a@b.c"));
    K8sRegion region(conf);
    QCOMPARE(region.name(), QStringLiteral("region.example"));
    QCOMPARE(region.long_name(), QStringLiteral("region.example"));
    // Names follow the configuration live.
    conf->set_cluster_name(QStringLiteral("prod"));
    conf->set_region_name(QStringLiteral("Production EU"));
    QCOMPARE(region.name(), QStringLiteral("prod"));
    QCOMPARE(region.long_name(), QStringLiteral("Production EU"));
    QCOMPARE(region.to_text(), QStringLiteral("K8sRegion(Production EU)"));
    // Given names win.
    K8sRegion login(conf, {.name = QStringLiteral("k8s"),
                           .long_name = QStringLiteral("k8s"),
                           .short_name = QStringLiteral("k8s")});
    QCOMPARE(login.name(), QStringLiteral("k8s"));
    QCOMPARE(login.long_name(), QStringLiteral("k8s"));
    QCOMPARE(login.short_name(), QStringLiteral("k8s"));
    // Names given to the constructor change what is shown and not which region it is.
    QCOMPARE(login.hash_key(), region.hash_key());
    // A region cannot exist without a configuration, so the constructor refuses null instead of
    // leaving each later call to check for it.
    QVERIFY_THROWS_EXCEPTION(TypeError, K8sRegion(nullptr));
}

void TestCloudDef::local_region() {
    LocalRegion other;
    const LocalRegionPtr local = CloudRegions::get_local_region();
    // A LocalRegion made on its own counts as the same region as the shared one, so code may
    // compare keys without caring which object it holds.
    QCOMPARE(local->hash_key(), other.hash_key());
    QCOMPARE(local->uuid(), other.uuid());
    QCOMPARE(local->long_name(), QStringLiteral("This Computer"));
    QVERIFY(local->is_local() && !local->is_k8s());
    // Shared pointers compare by address, so the lookup must return the very object that
    // get_local_region() gave.
    QCOMPARE(CloudRegions::find_with_hash_key(QStringLiteral("local")), CloudRegionPtr(local));
}

void TestCloudDef::region_list_from_logins() {
    QVERIFY(CloudRegions::get_k8s_regions().isEmpty());
    int reads = 0;
    // The four entries are a login, the same login in other case with a slash, a null, and a login
    // to a second host. Two regions must remain, in the order given. The counter shows when the
    // source is really read.
    CloudRegions::set_k8s_config_source([&reads] {
        ++reads;
        return QList<K8sConfigPtr>{
            make_conf(QStringLiteral("https://a.example"), QStringLiteral("x@y")),
            make_conf(QStringLiteral("https://A.example/"), QStringLiteral("X@y")), nullptr,
            make_conf(QStringLiteral("https://b.example"), QStringLiteral("x@y"))};
    });
    const QList<K8sRegionPtr> regions = CloudRegions::get_k8s_regions();
    QCOMPARE(regions.size(), 2); // the repeated login is skipped
    QCOMPARE(regions[0]->k8s_config()->host_url(), QStringLiteral("https://a.example"));
    QCOMPARE(CloudRegions::get_k8s_regions().first(), regions.first()); // cached
    QCOMPARE(reads, 1);
    QCOMPARE(CloudRegions::find_with_hash_key(regions[1]->hash_key()), CloudRegionPtr(regions[1]));
    // An unknown key gives a null pointer, not an exception.
    QVERIFY(!CloudRegions::find_with_hash_key(QStringLiteral("k8s|nowhere|x")));
    CloudRegions::reset_region_list();
    // The old list is still held in regions, so its objects are alive and a new one cannot happen
    // to get the same address. A different pointer therefore proves that the reset built the list
    // anew.
    QVERIFY(CloudRegions::get_k8s_regions().first() != regions.first());
    QCOMPARE(reads, 2);
}

void TestCloudDef::region_lists_same() {
    auto conf = make_conf(QStringLiteral("https://a.example"), QStringLiteral("x@y"),
                          QStringLiteral("token-1"));
    const CloudRegionPtr local = CloudRegions::get_local_region();
    const CloudRegionPtr a1 = std::make_shared<K8sRegion>(conf);
    // The clone makes a different object with equal content, so the lists below can be the same
    // only if content is compared and not pointers.
    const CloudRegionPtr a2 = std::make_shared<K8sRegion>(conf->clone());
    QVERIFY(CloudRegions::are_region_lists_same({local, a1}, {local, a2}));
    // Order counts: the same two regions swapped make a different list.
    QVERIFY(!CloudRegions::are_region_lists_same({local, a1}, {a2, local}));
    QVERIFY(!CloudRegions::are_region_lists_same({local, a1}, {local}));
    // A new login to the same region makes the lists differ.
    auto relogin = conf->clone();
    relogin->set_refresh_token(QStringLiteral("token-2"));
    const CloudRegionPtr a3 = std::make_shared<K8sRegion>(relogin);
    // The key stays equal after the new login, so comparing keys alone would miss the change of
    // token. The list comparison has to look further than identity.
    QCOMPARE(a3->hash_key(), a1->hash_key());
    QVERIFY(!CloudRegions::are_region_lists_same({a1}, {a3}));
    // So does a new long name.
    auto renamed = conf->clone();
    renamed->set_region_name(QStringLiteral("EU"));
    QVERIFY(!CloudRegions::are_region_lists_same({a1}, {std::make_shared<K8sRegion>(renamed)}));
}

void TestCloudDef::node_identity_and_description() {
    const CloudRegionPtr local = CloudRegions::get_local_region();
    CloudNode a(worker_desc(local));
    CloudNode b(worker_desc(local));
    CloudNode other(worker_desc(local, QStringLiteral("i-2")));
    auto region =
        std::make_shared<K8sRegion>(make_conf(QStringLiteral("https://r"), QStringLiteral("e")));
    K8sCloudNode remote(worker_desc(region));
    // The uuid follows from the region and the instance id, not from the object, so two objects
    // for one worker agree and a renewed listing can be matched to the old one.
    QCOMPARE(a.uuid(), b.uuid());
    QVERIFY(a.uuid() != other.uuid());
    QVERIFY(a.uuid() != remote.uuid()); // same id in another region is another worker
    QVERIFY(remote.is_k8s() && !a.is_k8s());
    QCOMPARE(a.dns_address(), QStringLiteral("127.0.0.1:8123"));
    // The text is put together from the instance type's name, its CPU cores and its memory.
    QCOMPARE(a.short_desc(), QStringLiteral("standard · 4 CPUs · 16 GB"));
    QCOMPARE(a.to_dict(), b.to_dict());
    // The record holds the state's name, which from_str() reads back, and not the text shown to
    // users.
    QCOMPARE(a.to_dict().value(QStringLiteral("state")).toString(), QStringLiteral("RUNNING"));
    QVERIFY(a.to_dict() != other.to_dict());
}

void TestCloudDef::node_figures_data() {
    QTest::addColumn<qint64>("mem_total");
    QTest::addColumn<qint64>("mem_free");
    QTest::addColumn<qint64>("disk_total");
    QTest::addColumn<qint64>("disk_free");
    QTest::addColumn<int>("processes");
    QTest::addColumn<QVariant>("mem_pct");
    QTest::addColumn<QVariant>("disk_pct");
    QTest::addColumn<QVariant>("free_processes");
    QTest::addColumn<qint64>("free"); // the worker's free memory in bytes
    const qint64 gib = qint64(1) << 30, mib = qint64(1) << 20;
    // The worker is of 16 GB; the figures are the machine's, each process holds 1 MiB.
    QTest::newRow("normal") << 16 * gib << 4 * gib << 100 * gib << 10 * gib << 2 << QVariant(25.0)
                            << QVariant(10.0) << QVariant(3) << 4 * gib;
    QTest::newRow("full") << 8 * gib << qint64(0) << gib << qint64(0) << 5 << QVariant(0.0)
                          << QVariant(0.0) << QVariant(0) << qint64(0);
    // One GiB free gives 6.25 percent, 1 of 16, although the machine has 8 in total. Seven
    // processes against a limit of five would leave -2, so the count stops at 0.
    QTest::newRow("over capacity") << 8 * gib << gib << gib << gib << 7 << QVariant(6.25)
                                   << QVariant(100.0) << QVariant(0) << gib;
    // The machine has 40 GiB free, but the worker may use no more than its own size less what its
    // processes hold: 16 GiB - 2 MiB, about 99.99 percent.
    QTest::newRow("a machine larger than the worker")
        << 64 * gib << 40 * gib << gib << gib << 2
        << QVariant(100.0 * (16 * gib - 2 * mib) / (16 * gib)) << QVariant(100.0) << QVariant(3)
        << 16 * gib - 2 * mib;
    // The worker's own share would be 16 GiB - 1 MiB, but the machine has just 3 GiB left. The
    // smaller amount wins, and 3 of 16 is 18.75 percent.
    QTest::newRow("a machine with less free than the worker's size")
        << 64 * gib << 3 * gib << gib << gib << 1 << QVariant(18.75) << QVariant(100.0)
        << QVariant(4) << 3 * gib;
    // A total of zero means unknown. The percentages are then empty instead of 0, and no division
    // by zero takes place; the process count does not depend on totals and stays at 5.
    QTest::newRow("totals unknown") << qint64(0) << qint64(0) << qint64(0) << qint64(0) << 0
                                    << QVariant() << QVariant() << QVariant(5) << qint64(0);
}

void TestCloudDef::node_figures() {
    QFETCH(qint64, mem_total);
    QFETCH(qint64, mem_free);
    QFETCH(qint64, disk_total);
    QFETCH(qint64, disk_free);
    QFETCH(int, processes);
    QFETCH(QVariant, mem_pct);
    QFETCH(QVariant, disk_pct);
    QFETCH(QVariant, free_processes);
    QFETCH(qint64, free);
    CloudNode node(worker_desc(CloudRegions::get_local_region()));
    // Before any figures arrive the answers are empty, so a caller can tell "not known" from "none
    // free".
    QVERIFY(!node.free_mem_percentage() && !node.disk_free() && !node.processes_count());
    NodeSystemStat stat{.mem_total_bytes = mem_total,
                        .mem_free_bytes = mem_free,
                        .disk_total = disk_total,
                        .disk_free = disk_free,
                        .processes = {},
                        .taken_at = QDateTime::currentDateTimeUtc()};
    for (int i = 0; i < processes; ++i)
        stat.processes.append({.process_id = i + 1, .os_pid = 1000 + i, .mem_bytes = 1 << 20});
    node.set_system_stat(stat);
    // An empty optional becomes an invalid QVariant, which differs from a QVariant of 0, so the
    // table can expect either.
    auto to_variant = [](auto opt) { return opt ? QVariant(*opt) : QVariant(); };
    QCOMPARE(to_variant(node.free_mem_percentage()), mem_pct);
    QCOMPARE(to_variant(node.disk_free_percentage()), disk_pct);
    QCOMPARE(to_variant(node.free_process_count()), free_processes);
    if (mem_total > 0)
        QCOMPARE(*node.free_mem_gb(), double(free) / (1 << 30));
    // Process 1 exists only in rows with at least one process. The loop above gave it system pid
    // 1000 and 1 MiB.
    if (processes > 0) {
        QCOMPARE(node.get_process_stat(1).first, std::optional<qint64>(1000));
        QCOMPARE(node.get_process_stat(1).second, std::optional<qint64>(1 << 20));
    }
    // An id that is not listed and no id at all both give an empty pair.
    QCOMPARE(node.get_process_stat(99).first, std::optional<qint64>());
    QCOMPARE(node.get_process_stat(std::nullopt).second, std::optional<qint64>());
}

void TestCloudDef::node_renewed_in_place() {
    CloudNodeDesc desc = worker_desc(CloudRegions::get_local_region());
    desc.system_stat = NodeSystemStat{.mem_total_bytes = 100,
                                      .mem_free_bytes = 50,
                                      .disk_total = 100,
                                      .disk_free = 50,
                                      .processes = {},
                                      .taken_at = {}};
    // The node starts with figures, so the reader below may dereference the percentage even when
    // it runs before the first write.
    CloudNode node(desc);
    const QVariantMap listed = node.to_dict();
    // A job renews the figures while readers keep reading.
    auto writer = QtConcurrent::run([&node] {
        for (int i = 0; i < 2000; ++i)
            node.set_system_stat({.mem_total_bytes = 100,
                                  .mem_free_bytes = i % 100,
                                  .disk_total = 100,
                                  .disk_free = i % 100,
                                  .processes = {},
                                  .taken_at = {}});
    });
    for (int i = 0; i < 2000; ++i) {
        // Each write stores a total of 100 and a free amount from 0 to 99. Any complete set of
        // figures thus gives a percentage from 0 to below 100, and the total is never zero, so
        // there is a value to read.
        const double pct = *node.free_mem_percentage();
        QVERIFY(pct >= 0.0 && pct < 100.0);
    }
    // The job uses node by reference, so it has to end before node goes out of scope.
    writer.waitForFinished();
    // The last write left 99 free where the listing had 50, so equal records show that live
    // figures do not reach to_dict().
    QCOMPARE(node.to_dict(), listed); // the listing record stays as made
    node.set_ready(true);
    QVERIFY(node.ready() && node.can_reset());
}

// Inactive and terminable are separate rules, not opposites: a stopped worker is both, while one
// being stopped or shut down is inactive and can no longer be terminated. A worker without
// capacity counts as active and can be terminated. The state travels as an int, and the test casts
// it back.
void TestCloudDef::node_state_rules_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("inactive");
    QTest::addColumn<bool>("can_terminate");
    QTest::newRow("running") << int(NodeState::RUNNING) << false << true;
    QTest::newRow("starting") << int(NodeState::STARTING) << false << true;
    QTest::newRow("stopped") << int(NodeState::STOPPED) << true << true;
    QTest::newRow("stopping") << int(NodeState::STOPPING) << true << false;
    QTest::newRow("shutting down") << int(NodeState::SHUTTING_DOWN) << true << false;
    QTest::newRow("terminated") << int(NodeState::TERMINATED) << true << false;
    QTest::newRow("no capacity") << int(NodeState::CAPACITY_NOT_AVAILABLE) << false << true;
}

void TestCloudDef::node_state_rules() {
    QFETCH(int, state);
    QFETCH(bool, inactive);
    QFETCH(bool, can_terminate);
    CloudNodeDesc desc = worker_desc(CloudRegions::get_local_region());
    desc.state = static_cast<NodeState::Value>(state);
    CloudNode node(desc);
    QCOMPARE(node.is_inactive(), inactive);
    QCOMPARE(node.can_be_terminated(), can_terminate);
    // A new node is not ready, whatever its state, and so cannot be reset.
    QVERIFY(!node.ready() && !node.can_reset());
}

void TestCloudDef::config_hash_follows_content() {
    auto conf = make_conf(QStringLiteral("https://a"), QStringLiteral("e"), QStringLiteral("t"));
    const QString before = conf->hash_key();
    // The key depends on the content alone, so a clone has the same one.
    QCOMPARE(conf->clone()->hash_key(), before);
    conf->set_password(QStringLiteral("secret"));
    QVERIFY(conf->hash_key() != before);
    // The password changes the key but must not be readable in it.
    QVERIFY(!conf->hash_key().contains(QStringLiteral("secret")));
    QCOMPARE(conf->clone()->password(), std::optional<QString>(QStringLiteral("secret")));
    // Fields are kept apart: moving text between two fields changes the key.
    auto x = make_conf(QStringLiteral("ab"), QStringLiteral("c"));
    // Joined without a separator, both pairs would read "abc" and share a key.
    auto y = make_conf(QStringLiteral("a"), QStringLiteral("bc"));
    QVERIFY(x->hash_key() != y->hash_key());
    QCOMPARE(x->identity_key() == y->identity_key(), false);
    // Scheme, port and path are all dropped, which leaves the bare host.
    QCOMPARE(make_conf(QStringLiteral("https://h.example:9/x"), QStringLiteral("e"))->host_dns(),
             QStringLiteral("h.example"));
}

void TestCloudDef::node_token_and_processes() {
    CloudNode node(worker_desc(CloudRegions::get_local_region()));
    int asked = 0;
    // This refresher counts the requests and delivers nothing, so the node stays without a token
    // and the second call meets a request already under way.
    CloudNodeProbe::set_token_refresher([&asked](const CloudNode&) { ++asked; });
    QCOMPARE(node.get_jwt_access_token(), QString());
    QCOMPARE(node.get_jwt_access_token(), QString());
    QCOMPARE(asked, 1); // one refresh asked until a token arrives
    // A token with an hour left is simply returned; the count stays at 1.
    node.set_jwt_access_token(QStringLiteral("tok"), QDateTime::currentDateTimeUtc().addSecs(3600));
    QCOMPARE(node.get_jwt_access_token(), QStringLiteral("tok"));
    QCOMPARE(asked, 1);
    // Close to expiry the old token still serves while a new one is asked for.
    node.set_jwt_access_token(QStringLiteral("old"), QDateTime::currentDateTimeUtc().addSecs(10));
    QCOMPARE(node.get_jwt_access_token(), QStringLiteral("old"));
    QCOMPARE(asked, 2);

    QVERIFY(node.process_id_list().isEmpty());
    const QUuid id = node.uuid();
    // One provider serves all nodes and is told which by uuid. It copies id, so it does not depend
    // on this function's variable.
    CloudNode::set_process_id_provider([id](const QUuid& node_uuid) {
        return node_uuid == id ? QList<int>{3, 7} : QList<int>{};
    });
    QCOMPARE(node.process_id_list(), (QList<int>{3, 7}));
}

// A copy is a new object of the same worker that keeps what was learnt since the listing.
void copy_keeps_live_state() {
    CloudNodeDesc desc = worker_desc(CloudRegions::get_local_region());
    auto k8s = std::make_shared<K8sCloudNode>(desc);
    auto plain = std::make_shared<CloudNode>(desc);
    for (const CloudNodePtr& node : QList<CloudNodePtr>{plain, k8s}) {
        node->set_ready(!desc.ready);
        NodeSystemStat stat;
        stat.mem_total_bytes = 8LL << 30;
        stat.mem_free_bytes = 2LL << 30;
        node->set_system_stat(stat);
        node->set_jwt_access_token(QStringLiteral("tok"),
                                   QDateTime::currentDateTimeUtc().addSecs(600));
        const CloudNodePtr c = node->copy();
        QVERIFY(c != node);
        QCOMPARE(c->uuid(), node->uuid());
        QCOMPARE(c->is_k8s(), node->is_k8s());
        QCOMPARE(c->ready(), node->ready());
        QCOMPARE(c->free_mem_bytes(), std::optional<qint64>(2LL << 30));
        QCOMPARE(c->get_jwt_access_token(), QStringLiteral("tok"));
    }
}

// The class is defined in a .cpp file, so the moc output has to be included after it; otherwise
// the code behind Q_OBJECT would be missing at link time.
QVN_TEST_CORE_MAIN(TestCloudDef)
#include "test_cloud_def.moc"
