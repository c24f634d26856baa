// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer's task (which regions, connections and modes it allows), its results and the
// saved-connection groups of a region. The regions are logins at a real quorvan-region of the
// test's own: the one signed in, and the same region under another e-mail.
#include "scout/scout_def.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QTest>

using quorvancore::QVNConn;
using namespace quorvan::scout;

using quorvancore::K8sRegion;
using quorvancore::K8sRegionPtr;
using qvn_test::RegionFixture;

namespace {

// A saved connection without a data configuration that answers one catalogue flag.
class FlaggedConnection : public quorvancore::DefinedConnection {
public:
    // Only the uuid goes to the base class, so there is no data configuration and the task has to
    // look at the flags. An empty flag makes all five questions answer false.
    FlaggedConnection(const QString& uuid, const QString& flag)
        : DefinedConnection({.uuid = uuid}), flag_(flag) {}
    bool is_model_connection() const override { return flag_ == QLatin1String("model"); }
    bool is_app_connection() const override { return flag_ == QLatin1String("app"); }
    bool is_workflow_connection() const override { return flag_ == QLatin1String("workflow"); }
    bool is_experiment_connection() const override { return flag_ == QLatin1String("experiment"); }
    bool is_observability_connection() const override {
        return flag_ == QLatin1String("observability");
    }

private:
    QString flag_;
};

// A data connection that would also pass as a model connection.
class ModelFlaggedDataConnection : public quorvancore::DefinedConnection {
public:
    using DefinedConnection::DefinedConnection;
    // Used together with an S3 configuration, to show which of the two decides when a connection
    // has both.
    bool is_model_connection() const override { return true; }
};

// Kinds other than WORKER_FILE and S3 get a local file configuration, so a test that needs a
// further kind has to add a branch here first.
DefinedConnectionPtr data_conn(const QString& uuid, QVNConn kind = QVNConn::LOCAL_FILE) {
    quorvancore::ConnConfPtr conf;
    if (kind == QVNConn::WORKER_FILE)
        conf = std::make_shared<quorvancore::WorkerFileConnConf>(QStringLiteral("/w"));
    else if (kind == QVNConn::S3)
        conf = std::make_shared<quorvancore::S3ConnConf>();
    else
        conf = std::make_shared<quorvancore::LocalFileConnConf>(QStringLiteral("/l"));
    return std::make_shared<quorvancore::DefinedConnection>(
        quorvancore::DefinedConnectionInit{.uuid = uuid, .conn_conf = conf});
}

// Keeps the order of the list, which the group test relies on when it compares sections.
QStringList uuids(const QList<DefinedConnectionPtr>& list) {
    QStringList out;
    for (const auto& c : list)
        out << c->uuid();
    return out;
}

} // namespace

// All tests share one running region and one login, both set up in initTestCase. region_ is
// declared before signed_in_, so the login object is released before the region it belongs to.
class TestScoutDef : public QObject {
    Q_OBJECT

    RegionFixture region_;
    K8sRegionPtr signed_in_;

    // A new object for the fixture's region as `email` sees it; no login needed to match it.
    K8sRegionPtr login_of(const QString& email) const {
        return std::make_shared<K8sRegion>(std::make_shared<quorvancore::K8sConfig>(
            quorvancore::K8sConfigInit{.host_url = region_.host_url(), .email = email}));
    }
    // a() has the same key as signed_in_ but is a separate object; b() has the same host and
    // differs by e-mail alone. Together they show that matching goes by key and not by pointer or
    // host.
    K8sRegionPtr a() const { return login_of(RegionFixture::PLAIN_EMAIL); }
    K8sRegionPtr b() const { return login_of(RegionFixture::MFA_EMAIL); }

private slots:
    void initTestCase();
    void each_mode_makes_one_property_true_data();
    void each_mode_makes_one_property_true();
    void defaults();
    void regions_are_matched_by_key();
    void conn_types_none_and_empty_differ();
    void connections_without_configuration_follow_the_switches_data();
    void connections_without_configuration_follow_the_switches();
    void results_keep_what_they_are_given();
    void group_lists_sections_in_fixed_order();
    void group_finds_by_identity();
};

// If a check fails here, Qt Test runs none of the test functions, so they can use signed_in_
// without testing it for null.
void TestScoutDef::initTestCase() {
    QVERIFY(region_.start());
    signed_in_ = qvn_test::logged_in_region(region_);
    // A refresh token shows that a login really took place, in contrast to the objects from
    // login_of, which are never logged in.
    QVERIFY(!signed_in_->k8s_config()->refresh_token().isEmpty());
}

// Each row's name has to equal the enumerator's name, because the test compares it with name().
// Only SAVE and SELECT_PATH start with the connections visible.
void TestScoutDef::each_mode_makes_one_property_true_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("property");
    QTest::addColumn<bool>("connections_visible");
    QTest::newRow("LOAD") << int(Explore2Mode::LOAD) << "load" << false;
    QTest::newRow("SAVE") << int(Explore2Mode::SAVE) << "can_write" << true;
    QTest::newRow("SELECT_PATH") << int(Explore2Mode::SELECT_PATH) << "select_path" << true;
    QTest::newRow("SELECT_MODEL") << int(Explore2Mode::SELECT_MODEL) << "select_model" << false;
    QTest::newRow("SELECT_MODEL_PATH")
        << int(Explore2Mode::SELECT_MODEL_PATH) << "select_model_path" << false;
    QTest::newRow("SELECT_APP") << int(Explore2Mode::SELECT_APP) << "select_app" << false;
    QTest::newRow("SELECT_APP_PATH")
        << int(Explore2Mode::SELECT_APP_PATH) << "select_app_path" << false;
}

void TestScoutDef::each_mode_makes_one_property_true() {
    QFETCH(int, mode);
    QFETCH(QString, property);
    QFETCH(bool, connections_visible);
    const Explore2Task task{Explore2Mode(mode)};
    const QMap<QString, bool> props{{"load", task.load()},
                                    {"can_write", task.can_write()},
                                    {"select_path", task.select_path()},
                                    {"select_model", task.select_model()},
                                    {"select_model_path", task.select_model_path()},
                                    {"select_app", task.select_app()},
                                    {"select_app_path", task.select_app_path()}};
    // Collects every property that is true, so the comparison fails both when the expected one is
    // missing and when a second one is true as well.
    QStringList true_ones;
    for (auto it = props.begin(); it != props.end(); ++it)
        if (it.value())
            true_ones << it.key();
    QCOMPARE(true_ones, QStringList{property});
    QCOMPARE(task.initial_connections_visibility(), connections_visible);
    QCOMPARE(name(Explore2Mode(mode)), QString::fromLatin1(QTest::currentDataTag()));
}

// Mode alone: OK "Load", every region and worker, every data kind, no catalogue or service.
void TestScoutDef::defaults() {
    const Explore2Task task(Explore2Mode::SELECT_PATH);
    QCOMPARE(task.ok_button_text, QStringLiteral("Load"));
    QVERIFY(!task.has_region());
    QVERIFY(task.region_allowed(*b()));
    QVERIFY(task.region_allowed(quorvancore::LocalRegion()));
    // An absent value means no restriction here, as with the region list, and not that nothing is
    // permitted.
    QVERIFY(!task.allowed_node_instance_ids);
    QVERIFY(!task.default_file_name);
    QVERIFY(task.conn_allowed(*data_conn("a", QVNConn::S3)));
    // The catalogue and service switches are off unless set, the reverse of the data kinds, which
    // are all allowed by default. The flag is passed as the message so that a failure names the
    // kind.
    for (const char* flag : {"model", "app", "workflow", "experiment", "observability"})
        QVERIFY2(!task.conn_allowed(FlaggedConnection("c", flag)), flag);
}

void TestScoutDef::regions_are_matched_by_key() {
    const Explore2Task task(Explore2Mode::SAVE, {.regions = QList<CloudRegionPtr>{signed_in_}});
    QVERIFY(task.has_region());
    // Another object of the same region counts; the local region is not listed.
    QVERIFY(task.region_allowed(*a()));
    QVERIFY(task.contains_region(*a()));
    // The host is the same as that of the listed region, so this refusal rests on the e-mail,
    // which is part of the key.
    QVERIFY(!task.region_allowed(*b()));
    QVERIFY(!task.region_allowed(quorvancore::LocalRegion()));

    // An empty list is no list: every region is allowed, none is "contained".
    const Explore2Task empty(Explore2Mode::SAVE, {.regions = QList<CloudRegionPtr>{}});
    QVERIFY(!empty.has_region());
    QVERIFY(empty.region_allowed(*b()));
    QVERIFY(!empty.contains_region(*b()));
}

void TestScoutDef::conn_types_none_and_empty_differ() {
    // Three cases: no list allows every data kind, an empty list allows none, and a filled list
    // allows just its members. This differs from the region list, where empty counts as absent.
    const Explore2Task none(Explore2Mode::SELECT_PATH);
    const Explore2Task empty(Explore2Mode::SELECT_MODEL,
                             {.allowed_conn_types = QList<QVNConn>{}, .models_allowed = true});
    const Explore2Task files(Explore2Mode::SAVE, {.allowed_conn_types = QList<QVNConn>{
                                                      QVNConn::LOCAL_FILE, QVNConn::WORKER_FILE}});
    QVERIFY(none._conn_type_allowed(QVNConn::S3));
    QVERIFY(!empty._conn_type_allowed(QVNConn::LOCAL_FILE));
    QVERIFY(!empty.conn_allowed(*data_conn("d")));
    // The empty kind list does not touch a connection without a configuration; models_allowed lets
    // it through. Such a task offers models and no data connections.
    QVERIFY(empty.conn_allowed(FlaggedConnection("m", "model")));
    QVERIFY(files.conn_allowed(*data_conn("w", QVNConn::WORKER_FILE)));
    QVERIFY(!files.conn_allowed(*data_conn("s", QVNConn::S3)));
    // A connection with a data configuration is judged by its kind alone.
    const ModelFlaggedDataConnection both(
        {.uuid = "x", .conn_conf = std::make_shared<quorvancore::S3ConnConf>()});
    // The empty list refuses S3, and neither the true model flag nor models_allowed can bring the
    // connection back.
    QVERIFY(!empty.conn_allowed(both));
}

void TestScoutDef::connections_without_configuration_follow_the_switches_data() {
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("allowed");
    // Makes two rows per flag, for instance "model allowed" and "model refused", so each switch is
    // tried in both positions.
    for (const char* flag : {"model", "app", "workflow", "experiment", "observability"}) {
        QTest::addRow("%s allowed", flag) << QString::fromLatin1(flag) << true;
        QTest::addRow("%s refused", flag) << QString::fromLatin1(flag) << false;
    }
    QTest::newRow("no flag at all") << QString() << true;
}

void TestScoutDef::connections_without_configuration_follow_the_switches() {
    QFETCH(QString, flag);
    QFETCH(bool, allowed);
    Explore2TaskOptions o;
    // Every switch but the one of this connection's kind follows `allowed` inverted, so only
    // the matching switch can let it through.
    const bool others = flag.isEmpty() ? true : !allowed;
    o.models_allowed = flag == "model" ? allowed : others;
    o.apps_allowed = flag == "app" ? allowed : others;
    o.workflows_allowed = flag == "workflow" ? allowed : others;
    o.experiments_allowed = flag == "experiment" ? allowed : others;
    o.observability_services_allowed = flag == "observability" ? allowed : others;
    const Explore2Task task(Explore2Mode::LOAD, o);
    QCOMPARE(task.conn_allowed(FlaggedConnection("c", flag)), flag.isEmpty() ? false : allowed);
}

void TestScoutDef::results_keep_what_they_are_given() {
    const CloudRegionPtr region = signed_in_;
    auto conf = std::make_shared<quorvancore::LocalFileConnConf>(QStringLiteral("/a.csv"));
    const Explore2Result plain(conf, region);
    // Shared pointers compare by address, so this proves the result keeps the given object. The
    // conversion is there because QCOMPARE wants the same type on both sides.
    QCOMPARE(plain.conn_conf, quorvancore::ConnConfPtr(conf));
    QCOMPARE(plain.region, CloudRegionPtr(region));
    QVERIFY(!plain.node && !plain.eng_conf && !plain.sample_options && !plain.filter_str);
    QVERIFY(!plain.cancelled);

    const Explore2ResultPtr model =
        std::make_shared<Explore2ModelResult>(region, std::nullopt, quorvancore::ModelMeta{});
    // A model result shares the base type with a data result but is not one, so code holding an
    // Explore2ResultPtr has to find out by dynamic_cast which kind it received.
    QVERIFY(!dynamic_cast<Explore2Result*>(model.get()));
    auto* as_model = dynamic_cast<Explore2ModelResult*>(model.get());
    QVERIFY(as_model && as_model->model_meta && !as_model->model_prefix);
    // The result is made from a prefix, so app_meta stays empty, and the version information is an
    // invalid value when none is given.
    const Explore2AppResult app(region, quorvancore::AppPrefix{});
    QVERIFY(app.app_prefix && !app.app_meta && !app.version_info.isValid());
}

void TestScoutDef::group_lists_sections_in_fixed_order() {
    ScoutDefinedConnectionGroup group(signed_in_);
    // The key is made of the kind, the host and the e-mail, joined by "|".
    QCOMPARE(group.hash_key(), "k8s|" + region_.host_url() + "|ana@example.org");
    QVERIFY(group.show_in_a_branch);
    QVERIFY(group.conn_list().isEmpty());
    // An empty group answers with null for both the default and the lookup, so callers need to
    // check before using the result.
    QVERIFY(!group.default_conn());
    QVERIFY(!group.find_conn("a"));

    // The sections are filled in a different order from the one expected below, so the result
    // cannot come from the order of the calls.
    group.update_connections({data_conn("d1", QVNConn::S3), data_conn("d2", QVNConn::S3)},
                             ScoutTree::DATA_CONNECTION);
    group.update_connections({}, ScoutTree::MODEL);
    group.update_connections({data_conn("old")}, ScoutTree::LOCAL_FILE);
    // A second update of the same section replaces its content: "old" is gone and only l1 remains.
    group.update_connections({data_conn("l1")}, ScoutTree::LOCAL_FILE);
    group.update_connections({data_conn("w1", QVNConn::WORKER_FILE)}, ScoutTree::WN_FILE);
    // This section and UNKNOWN are not part of the listing order, so what is stored under them
    // does not appear in conn_list().
    group.update_connections({data_conn("never")}, ScoutTree::GENERIC_WEB_PAGE);
    group.update_connections({data_conn("never2")}, ScoutTree::UNKNOWN);
    // Local files come first, then worker files, then data connections. Inside a section the given
    // order stays, so d1 is before d2, and the empty model section adds nothing. The default is
    // the first entry of this list.
    QCOMPARE(uuids(group.conn_list()), (QStringList{"l1", "w1", "d1", "d2"}));
    QCOMPARE(group.default_conn()->uuid(), QStringLiteral("l1"));
    QCOMPARE(ScoutDefinedConnectionGroup::section_order().size(), 8);
}

void TestScoutDef::group_finds_by_identity() {
    ScoutDefinedConnectionGroup group(signed_in_, false);
    QVERIFY(!group.show_in_a_branch);
    // Both connections have the uuid "same" and sit in different sections, so the lookup has to
    // choose. The data connection is added first, which rules out that the earlier call wins.
    auto in_data = data_conn("same", QVNConn::S3);
    auto in_workflow = std::make_shared<FlaggedConnection>("same", "workflow");
    group.update_connections({in_data}, ScoutTree::DATA_CONNECTION);
    group.update_connections({in_workflow}, ScoutTree::WORKFLOW);
    // The section earlier in the order wins.
    QCOMPARE(group.find_conn("same"), DefinedConnectionPtr(in_workflow));
    // The uuid is compared with case, so "SAME" finds nothing and the result is null.
    QVERIFY(!group.find_conn("SAME"));
}

QVN_TEST_CORE_MAIN(TestScoutDef)
#include "test_scout_def.moc"
