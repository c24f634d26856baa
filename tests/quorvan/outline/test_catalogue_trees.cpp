// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/qvn_test_gui.h"

#include "feedback/icon_store.h"
#include "outline/outline_model_catalogue.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/defined_conn.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>

using namespace quorvan;
using quorvancore::CloudRegionPtr;

namespace {

// A region of its own kind: the icon store knows no icon for it.
class TestRegion : public quorvancore::CloudRegion {
public:
    // One key answers for hash_key, name and short_name, while the long name also serves as
    // to_text.
    TestRegion(QString key, QString long_name)
        : key_(std::move(key)), long_(std::move(long_name)) {}
    QString hash_key() const override { return key_; }
    QString name() const override { return key_; }
    QString long_name() const override { return long_; }
    QString short_name() const override { return key_; }
    QString cloud() const override { return QStringLiteral("test"); }
    QString to_text() const override { return long_; }

private:
    QString key_, long_;
};

// Key "b" gives the long name "Region b". Each call makes a new object, so two regions with equal
// keys still differ as pointers.
CloudRegionPtr make_region(const QString& key) {
    return std::make_shared<TestRegion>(key, QStringLiteral("Region ") + key);
}

// Each value is a separate bit, so kinds can be mixed: WORKER | MODEL is 5 and answers yes to both
// questions.
enum Flag {
    WORKER = 1,
    READY = 2,
    MODEL = 4,
    APP = 8,
    WORKFLOW = 16,
    EXPERIMENT = 32,
    OBSERV = 64,
    LOCAL = 128,
    CONF = 256
};

// A saved connection with any mix of flags, as no single real kind carries them all.
class FlagConn : public quorvancore::DefinedConnection {
public:
    // CONF has no override of its own: it decides whether the base record gets a connection type.
    // The other bits are kept in f and read by the overrides below. The uuid is the same for each
    // object, which lets tests expect "conn-uuid".
    FlagConn(int flags, std::optional<QString> node_id)
        : DefinedConnection({.uuid = QStringLiteral("conn-uuid"),
                             .name = QStringLiteral("c"),
                             .editable = true,
                             .region = make_region(QStringLiteral("r")),
                             .conn_type = (flags & CONF) ? std::optional<quorvancore::QVNConn>(
                                                               quorvancore::QVNConn::POSTGRESQL)
                                                         : std::nullopt}),
          f(flags), id(std::move(node_id)) {}
    // Passes on the difference between no id and an empty id, which the worker check depends on.
    std::optional<QString> node_instance_id() const override { return id; }
    // A bit that is set gives a non-zero number, which converts to true. With flags 3 both this
    // and ready() hold.
    bool is_worker_node() const override { return f & WORKER; }
    bool ready() const override { return f & READY; }
    bool is_model_connection() const override { return f & MODEL; }
    bool is_app_connection() const override { return f & APP; }
    bool is_workflow_connection() const override { return f & WORKFLOW; }
    bool is_experiment_connection() const override { return f & EXPERIMENT; }
    bool is_observability_connection() const override { return f & OBSERV; }
    bool is_local_files() const override { return f & LOCAL; }
    int f;
    std::optional<QString> id;
};

// Cells outside the model's columns, which index() refuses, to check data() declines them.
template <class Model> struct Open : Model {
    using Model::Model;
    // createIndex is protected, hence the derived struct. The row must be that of an existing
    // root, as rootNodes is read without a range check; the column may be any number. The index
    // points at the row's real node, so only its column is unusual.
    QModelIndex cell(int row, int column) const {
        return this->createIndex(row, column, this->rootNodes[size_t(row)].get());
    }
};

// QIcon has no equality operator. Copies of one icon share a cache key, while icons loaded
// separately do not, so equal keys mean that the icon came from the same store member.
qint64 key_of(const QVariant& icon) {
    return icon.value<QIcon>().cacheKey();
}

// The tester walks the whole model as soon as it is constructed and reports problems as test
// failures. It is gone when the function returns, so later changes to the model are not watched.
template <class Model> void check_with_tester(Model& model) {
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Q_UNUSED(tester);
}

} // namespace

// Covers the trees built on the outline framework: connections, model and app locations, workflows
// and task dependencies. Most tests make elements, hand them to a model and read back data, flags
// and headers through indexes. The icon store is the one thing they share; the lazy loading test
// also drives a real view.
class TestCatalogueTrees : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the tests. None of them resets the store again, so both sides of each
    // cache key comparison refer to the same set of icons.
    void initTestCase() { icons_glbl().reset_icons(); }

    // The mixed rows fix which flag wins: models over worker, and workflow over experiment. The
    // order of the checks behind the factory must keep to this.
    void connection_kinds_from_saved_connections_data() {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QString>("icon"); // icon store member, "conf" or "" for none
        QTest::newRow("plain, no settings") << 0 << "STANDARD_CONNECTION" << false << "";
        // The cast is needed for a single flag: the column is declared as int, and a bare
        // enumerator would arrive with the type Flag.
        QTest::newRow("plain with settings")
            << int(CONF) << "STANDARD_CONNECTION" << false << "conf";
        QTest::newRow("worker not ready") << int(WORKER) << "WORKER_CONNECTION" << true << "";
        QTest::newRow("worker ready") << int(WORKER | READY) << "WORKER_CONNECTION" << false << "";
        // Flags 5: the kind and icon follow MODEL, yet the row is disabled because the connection
        // is still a worker that is not ready.
        QTest::newRow("worker flagged models")
            << int(WORKER | MODEL) << "MODELS" << true << "model";
        // READY is not set here either, but the row stays enabled: readiness counts for workers
        // only.
        QTest::newRow("apps") << int(APP) << "APPS" << false << "apps";
        QTest::newRow("workflow before experiment")
            << int(WORKFLOW | EXPERIMENT) << "EXTERNAL_SERVICE" << false << "airflow";
        QTest::newRow("experiment") << int(EXPERIMENT) << "EXTERNAL_SERVICE" << false << "mlflow";
        QTest::newRow("observability") << int(OBSERV) << "EXTERNAL_SERVICE" << false << "grafana";
        // LOCAL changes the kind and leaves the icon alone, which still comes from the connection
        // type that CONF supplies.
        QTest::newRow("local files keep settings icon")
            << int(LOCAL | CONF) << "LOCAL_FILES_CONNECTION" << false << "conf";
    }
    void connection_kinds_from_saved_connections() {
        QFETCH(int, flags);
        QFETCH(QString, kind);
        QFETCH(bool, disabled);
        QFETCH(QString, icon);
        // Each row gets an instance id, because the worker rows would be refused without one.
        FlagConn conn(flags, QStringLiteral("i-1"));
        auto e =
            ExploreConnTreeElement::create_from_defined_connection(QStringLiteral("shown"), conn);
        // Comparing names instead of enum values makes a failure readable.
        QCOMPARE(element_type_name(e->element_type), kind);
        QCOMPARE(e->disabled, disabled);
        QCOMPARE(e->name, QStringLiteral("shown"));
        QCOMPARE(e->uuid, QStringLiteral("conn-uuid"));
        QCOMPARE(e->node_instance_id, std::optional<QString>(QStringLiteral("i-1")));
        QVERIFY(e->editable);
        const IconStore& s = icons_glbl();
        // The settings icon is not a member of the store, so "conf" has no entry here and is only
        // checked for being present and not null.
        const QMap<QString, qint64> icons = {
            {QStringLiteral("model"), s.model_icon().cacheKey()},
            {QStringLiteral("apps"), s.apps_icon().cacheKey()},
            {QStringLiteral("airflow"), s.airflow_icon().cacheKey()},
            {QStringLiteral("mlflow"), s.mlflow_icon().cacheKey()},
            {QStringLiteral("grafana"), s.grafana_icon().cacheKey()}};
        // An empty name stands for an absent icon, not for a null QIcon inside the optional.
        if (icon.isEmpty())
            QVERIFY(!e->icon);
        else if (icon == QLatin1String("conf"))
            QVERIFY(e->icon && !e->icon->isNull());
        else
            QCOMPARE(e->icon->cacheKey(), icons.value(icon));
        // A disabled row stays visible but can be neither used nor selected.
        ExploreConnOutlineModel model(nullptr, {e});
        // Reads the flags through a real model, to show that the element's disabled field reaches
        // the view.
        const Qt::ItemFlags f = model.flags(model.index(0, 0));
        QCOMPARE(f.testFlag(Qt::ItemIsEnabled), !disabled);
        QCOMPARE(f.testFlag(Qt::ItemIsSelectable), !disabled);
    }

    void worker_connection_needs_an_instance_id() {
        // READY is set, so the missing id is the only reason left for a refusal.
        FlagConn no_id(WORKER | READY, std::nullopt);
        try {
            ExploreConnTreeElement::create_from_defined_connection(QStringLiteral("w"), no_id);
            // Reached only if nothing was thrown; it records the failure and leaves the test.
            QFAIL("accepted");
        } catch (const quorvancore::ValueError& e) {
            QCOMPARE(e.text,
                     QStringLiteral("node_instance_id must be provided for worker connection"));
        }
        // An optional that holds an empty string still holds a value. Only the absence of an id is
        // refused, not its being empty.
        FlagConn empty_id(WORKER | READY, QString());
        QVERIFY(
            ExploreConnTreeElement::create_from_defined_connection(QStringLiteral("w"), empty_id));
        // Other kinds need none; an absent child list is a list of the element's own.
        QList<ExploreConnTreeElementPtr> given;
        // The option takes a list by value, so appending to the element's list must leave "given"
        // empty. The second element is made without options and must not share a list with the
        // first.
        ExploreConnTreeElement a(QStringLiteral("a"), make_region(QStringLiteral("r")),
                                 ExploreConnTreeElementType::DIRECTORY, {.sub_elements = given});
        ExploreConnTreeElement b(QStringLiteral("b"), make_region(QStringLiteral("r")),
                                 ExploreConnTreeElementType::DIRECTORY);
        // A null region is accepted here, as this child is only used to make the list grow.
        a.sub_elements.append(std::make_shared<ExploreConnTreeElement>(
            QStringLiteral("x"), nullptr, ExploreConnTreeElementType::STANDARD_CONNECTION));
        QVERIFY(given.isEmpty());
        QVERIFY(b.sub_elements.isEmpty());
    }

    // Builds the same forest twice from the same regions. An element can then be found again only
    // by a uuid that comes out equal both times, not by pointer.
    void region_forest_and_reselecting_after_a_rebuild() {
        auto build = [](const QList<CloudRegionPtr>& regions) {
            QList<ExploreConnTreeElementPtr> roots;
            for (const CloudRegionPtr& r : regions) {
                auto item = ExploreConnTreeElement::create_region_element(r);
                // Added first, so sub_elements[0] is "New Worker" and row 1 is "sales". The checks
                // below rely on this order.
                item->sub_elements << ExploreConnTreeElement::create_launch_new_element(r);
                // Flags 0 make a plain connection, which needs no instance id. Both regions get
                // one with the same fixed uuid, so the test does not search for it.
                FlagConn conn(0, std::nullopt);
                item->sub_elements << ExploreConnTreeElement::create_from_defined_connection(
                    QStringLiteral("sales"), conn);
                roots << item;
            }
            return roots;
        };
        // One region that the icon store knows and one that it does not, to cover both outcomes of
        // the icon lookup.
        const QList<CloudRegionPtr> regions = {quorvancore::CloudRegions::get_local_region(),
                                               make_region(QStringLiteral("b"))};
        auto first = build(regions);
        QCOMPARE(first[0]->name, QStringLiteral("This Computer"));
        QVERIFY(first[0]->icon); // the local region has the laptop icon
        QVERIFY(!first[1]->icon);
        ExploreConnOutlineModel model(nullptr, first);
        check_with_tester(model);
        QCOMPARE(model.rowCount(), 2);
        // Row 1 is region "b", with the launch item and the connection as its two children.
        QCOMPARE(model.rowCount(model.index(1, 0)), 2);
        QCOMPARE(model.index(1, 0, model.index(1, 0)).data().toString(), QStringLiteral("sales"));
        QCOMPARE(model.index(0, 0).data(Qt::WhatsThisRole).toString(), first[0]->uuid);

        // The user selected region b's "New Worker"; the tree is rebuilt and selects it again.
        const QString selected = first[1]->sub_elements[0]->uuid;
        // If the launch items shared one uuid, the search in the rebuilt tree would stop at the
        // first region and select the wrong row.
        QVERIFY(selected != first[0]->sub_elements[0]->uuid);
        auto second = build(regions);
        ExploreConnOutlineModel rebuilt(nullptr, second);
        const auto found = rebuilt.find_by_uuid(selected);
        // The search returns an optional index, which must be checked before it is read.
        QVERIFY(found);
        auto* node = ExploreConnOutlineModel::get_typed_node(*found);
        QVERIFY(node->element().is_launch_new());
        // Compares pointers: both forests were built from the same region objects, so equality
        // means region "b" itself and not one like it.
        QCOMPARE(node->element().region, regions[1]);
        // A search by the shared prefix finds the first region's item.
        const auto any = rebuilt.find_by_uuid(ExploreConnTreeElement::LAUNCH_NEW_UUID);
        QVERIFY(any);
        QCOMPARE(ExploreConnOutlineModel::get_typed_node(*any)->element().region, regions[0]);
    }

    // The uuid is answered in whichever column is asked, while text and icon belong to column 0
    // alone.
    void explorer_data_and_header_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("expect"); // "name", "uuid", "icon" or "" for none
        QTest::newRow("display") << 0 << int(Qt::DisplayRole) << "name";
        QTest::newRow("display column 1") << 1 << int(Qt::DisplayRole) << "";
        QTest::newRow("uuid column 0") << 0 << int(Qt::WhatsThisRole) << "uuid";
        QTest::newRow("uuid column 1") << 1 << int(Qt::WhatsThisRole) << "uuid";
        QTest::newRow("icon") << 0 << int(Qt::DecorationRole) << "icon";
        QTest::newRow("tool tip") << 0 << int(Qt::ToolTipRole) << "";
        // No Qt role has the value -1, so the model has to fall through to an empty result.
        QTest::newRow("no role") << 0 << -1 << "";
    }
    void explorer_data_and_header() {
        QFETCH(int, column);
        QFETCH(int, role);
        QFETCH(QString, expect);
        auto e =
            ExploreConnTreeElement::create_launch_new_element(make_region(QStringLiteral("r")));
        // The plain model would not hand out an index for column 1; the opened one lets data() be
        // asked directly.
        Open<ExploreConnOutlineModel> model(nullptr, {e});
        const QModelIndex index = model.cell(0, column);
        const QVariant v = model.data(index, role);
        if (expect == QLatin1String("name"))
            QCOMPARE(v.toString(), QStringLiteral("New Worker"));
        else if (expect == QLatin1String("uuid"))
            QCOMPARE(v.toString(), e->uuid);
        else if (expect == QLatin1String("icon"))
            QCOMPARE(key_of(v), icons_glbl().launch_icon().cacheKey());
        else
            QVERIFY(!v.isValid());
        // An invalid index leads to no node, and the model has to answer with an empty value.
        QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Connections"));
        QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        // Section 1 lies past the only column, so it has no title.
        QVERIFY(!model.headerData(1, Qt::Horizontal, Qt::DisplayRole).isValid());
        // A node added later gets the next row; the element's children stay as they were.
        auto folder = std::make_shared<ExploreConnTreeElement>(
            QStringLiteral("f"), nullptr, ExploreConnTreeElementType::DIRECTORY,
            ExploreConnTreeElementOptions{.sub_elements = {e, e, e}});
        ExploreConnOutlineModel folders(nullptr, {folder});
        // The same element now stands behind four nodes. The three from the list take rows 0 to 2,
        // so the added one gets row 3, while the folder's own list keeps its three entries.
        folders.add_child(folders.index(0, 0), e);
        QCOMPARE(folders.rootNodes[0]->sub_nodes.back()->row, 3);
        QCOMPARE(folder->sub_elements.size(), 3);
    }

    void location_elements_data() {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("given"); // n = name, p = prefix, m = leaf record, v = version
        QTest::addColumn<QString>("kind");  // "" = refused
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("placeholder");
        QTest::addColumn<bool>("needs_load");
        // Both trees must follow the same rules, so each row is made twice and only the name of
        // the leaf kind differs.
        for (const QString& tree : {QStringLiteral("model"), QStringLiteral("app")}) {
            const QString leaf =
                tree == QLatin1String("model") ? QStringLiteral("MODEL") : QStringLiteral("APP");
            // Putting the tree in front keeps labels unique, as in "model name alone" and "app
            // name alone". The returned reference lets the values be streamed as usual; Qt Test
            // keeps its own copy of the label.
            auto row = [&](const char* label) -> QTestData& {
                return QTest::newRow(qPrintable(tree + QLatin1Char(' ') + QLatin1String(label)));
            };
            row("record alone") << tree << "m" << leaf << "rec" << false << false;
            // With a name and a record, the record decides the kind and the name decides the shown
            // text.
            row("name wins") << tree << "nm" << leaf << "given" << false << false;
            // Shows the prefix's key, "pkey". This is the one combination that gets a placeholder
            // and needs loading.
            row("prefix alone") << tree << "p"
                                << "PREFIX"
                                << "pkey" << true << true;
            // A record makes the element a leaf even when a prefix is given too, so there is
            // nothing to load.
            row("record beats prefix") << tree << "pm" << leaf << "rec" << false << false;
            row("name alone") << tree << "n"
                              << "PREFIX_PART"
                              << "given" << false << false;
            // An empty name still counts as given: the element is accepted and shown as an empty
            // text, unlike the next row, where the name is absent.
            row("empty name") << tree << "e"
                              << "PREFIX_PART"
                              << "" << false << false;
            row("nothing") << tree << ""
                           << ""
                           << "" << false << false;
            // A version does not say what it belongs to, so on its own it is refused just like
            // nothing at all.
            row("version only") << tree << "v"
                                << ""
                                << "" << false << false;
        }
    }
    void location_elements() {
        QFETCH(QString, tree);
        QFETCH(QString, given);
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        QFETCH(bool, placeholder);
        QFETCH(bool, needs_load);
        // Yields one of three states: the text "given", an empty string, or no name.
        auto name = given.contains(QLatin1Char('n'))   ? std::optional(QStringLiteral("given"))
                    : given.contains(QLatin1Char('e')) ? std::optional(QString())
                                                       : std::nullopt;
        const bool p = given.contains(QLatin1Char('p')), m = given.contains(QLatin1Char('m')),
                   v = given.contains(QLatin1Char('v'));
        // Takes a function instead of a finished element, so that a throwing constructor runs
        // inside the try block. Being generic, it serves both element classes. A failed check
        // returns from this lambda only, which is enough because the call is the last thing the
        // test does.
        auto check = [&](auto make, const QString& refusal) {
            try {
                auto e = make();
                // Stops a row that should have been refused but was accepted; the catch block
                // holds the opposite check.
                QVERIFY(!kind.isEmpty());
                QCOMPARE(element_type_name(e->element_type), kind);
                // No row expects "?", so an element left without a name fails here and is not read
                // as having an empty one.
                QCOMPARE(e->name.value_or(QStringLiteral("?")), shown);
                QCOMPARE(bool(e->loading_element), placeholder);
                // A new prefix has the placeholder as its only child; the other kinds start with
                // none.
                QCOMPARE(e->sub_elements.size(), placeholder ? 1 : 0);
                QCOMPARE(e->has_load_element(), placeholder);
                QCOMPARE(e->needs_load(), needs_load);
                if (placeholder) {
                    // The child and the loading_element field must be the same object, since
                    // callers remove it from the list by comparing with that field.
                    QCOMPARE(e->sub_elements[0], e->loading_element);
                    QCOMPARE(*e->loading_element->name, QStringLiteral("Loading..."));
                    QCOMPARE(element_type_name(e->loading_element->element_type),
                             QStringLiteral("LOADING"));
                    QVERIFY(e->loading_element->disabled);
                }
            } catch (const quorvancore::ValueError& err) {
                QVERIFY2(kind.isEmpty(), "refused");
                QCOMPARE(err.text, refusal);
            }
        };
        if (tree == QLatin1String("model")) {
            check(
                [&] {
                    // Designated initializers must follow the order in which the fields are
                    // declared, so the entries cannot be rearranged freely.
                    return std::make_shared<ModelLocationTreeElement>(ModelLocationTreeElementInit{
                        .name = name,
                        .model_prefix = p ? std::optional(quorvancore::ModelPrefix{
                                                .key = QStringLiteral("pkey")})
                                          : std::nullopt,
                        .model_meta =
                            m ? std::optional(quorvancore::ModelMeta{.name = QStringLiteral("rec")})
                              : std::nullopt,
                        .model_meta_version =
                            v ? std::optional(quorvancore::ModelMetaVersion{}) : std::nullopt});
                },
                QStringLiteral("name or model_meta or model_prefix must be assigned"));
        } else {
            check(
                [&] {
                    return std::make_shared<AppLocationTreeElement>(AppLocationTreeElementInit{
                        .name = name,
                        .app_prefix =
                            p ? std::optional(quorvancore::AppPrefix{.key = QStringLiteral("pkey")})
                              : std::nullopt,
                        .app_meta =
                            m ? std::optional(quorvancore::AppMeta{.name = QStringLiteral("rec")})
                              : std::nullopt,
                        .app_meta_version =
                            v ? std::optional(quorvancore::AppMetaVersion{}) : std::nullopt});
                },
                QStringLiteral("name or app_meta or app_prefix must be assigned"));
        }
    }

    void prefix_children_decide_loading() {
        using E = ModelLocationTreeElement;
        // A name alone makes a plain folder level, neither a prefix nor a model.
        auto part = [](const QString& n) {
            return std::make_shared<E>(ModelLocationTreeElementInit{.name = n});
        };
        auto model = [](const QString& n) {
            return std::make_shared<E>(
                ModelLocationTreeElementInit{.model_meta = quorvancore::ModelMeta{.name = n}});
        };
        auto prefix = std::make_shared<E>(ModelLocationTreeElementInit{
            .model_prefix = quorvancore::ModelPrefix{.key = QStringLiteral("k")},
            .sub_elements = {part(QStringLiteral("a")), part(QStringLiteral("b"))}});
        // The placeholder goes after the children that were given: a, b, then "Loading...".
        QCOMPARE(prefix->sub_elements.size(), 3);
        QCOMPARE(prefix->sub_elements.last(), prefix->loading_element);
        // The placeholder is in the list, yet the answer is false because real children stand
        // beside it. This says what is shown, not whether content is missing.
        QVERIFY(!prefix->has_load_element());
        // Still true, since the two folder levels are not models: the prefix's own models have not
        // arrived.
        QVERIFY(prefix->needs_load());
        // A model two levels down does not count.
        prefix->sub_elements[0]->sub_elements << model(QStringLiteral("deep"));
        QVERIFY(!prefix->has_model_sub_element());
        prefix->add_sub_element(model(QStringLiteral("m")));
        // The new model ends up in front of both folders and the placeholder.
        QVERIFY(prefix->sub_elements.first()->is_model());
        // One model as a direct child is enough to count as loaded.
        QVERIFY(!prefix->needs_load());
        // Emptied prefixes need loading again; a folder made a prefix later has no placeholder.
        prefix->sub_elements.clear();
        // Clearing the list also took the placeholder away, so the need to load does not hang on
        // its presence.
        QVERIFY(prefix->needs_load());
        // The placeholder is added during construction. Changing the kind afterwards, as the next
        // lines do, adds none, but the element still reports that it needs loading.
        auto promoted = part(QStringLiteral("level"));
        promoted->model_prefix = quorvancore::ModelPrefix{.key = QStringLiteral("level")};
        promoted->element_type = ModelLocationTreeElementType::PREFIX;
        QVERIFY(!promoted->has_load_element());
        QVERIFY(promoted->needs_load());
        ModelLocationOutlineModel m(nullptr, {promoted});
        // The icon follows the kind the element has now, not the one it was built with.
        QCOMPARE(key_of(m.index(0, 0).data(Qt::DecorationRole)),
                 icons_glbl().folder_mini_icon().cacheKey());

        auto app_placeholder = AppLocationTreeElement::create_loading_element();
        QCOMPARE(element_type_name(app_placeholder->element_type), QStringLiteral("LOADING"));
        QVERIFY(app_placeholder->disabled);
    }

    // The lazy protocol as a caller runs it from a real tree view: expanding a prefix shows
    // "Loading..." (not selectable), the content arrives later and replaces it.
    void prefixes_load_when_expanded_data() {
        QTest::addColumn<bool>("app");
        QTest::addColumn<int>("loaded");
        QTest::newRow("models arrive") << false << 2;
        // A fetch with no results is a case of its own: the placeholder goes away and nothing
        // takes its place.
        QTest::newRow("nothing arrives") << false << 0;
        QTest::newRow("apps arrive") << true << 2;
    }
    // Hands the shared routine two factories, a leaf icon and a name for the screenshots. The
    // names, such as "models_2", "models_0" and "apps_2", differ, so the rows do not share picture
    // files.
    void prefixes_load_when_expanded() {
        QFETCH(bool, app);
        QFETCH(int, loaded);
        if (app)
            run_lazy_load<AppLocationTreeElement, AppLocationOutlineModel>(
                [] {
                    return std::make_shared<AppLocationTreeElement>(AppLocationTreeElementInit{
                        .app_prefix = quorvancore::AppPrefix{.prefix = QStringLiteral("team"),
                                                             .key = QStringLiteral("team")}});
                },
                [](const QString& n) {
                    return std::make_shared<AppLocationTreeElement>(
                        AppLocationTreeElementInit{.app_meta = quorvancore::AppMeta{.name = n}});
                },
                loaded, icons_glbl().apps_icon(), QStringLiteral("apps_%1").arg(loaded));
        else
            run_lazy_load<ModelLocationTreeElement, ModelLocationOutlineModel>(
                [] {
                    return std::make_shared<ModelLocationTreeElement>(ModelLocationTreeElementInit{
                        .model_prefix = quorvancore::ModelPrefix{.prefix = QStringLiteral("team"),
                                                                 .key = QStringLiteral("team")}});
                },
                [](const QString& n) {
                    return std::make_shared<ModelLocationTreeElement>(ModelLocationTreeElementInit{
                        .model_meta = quorvancore::ModelMeta{.name = n}});
                },
                loaded, icons_glbl().model_icon(), QStringLiteral("models_%1").arg(loaded));
    }

    void workflow_tree() {
        auto dag = [](const QString& k) {
            return std::make_shared<WorkflowTreeElement>(k, QStringLiteral("desc ") + k,
                                                         WorkflowTreeElementType::DAG);
        };
        // Two entries deliberately use the key "etl", to show that equal keys are allowed and that
        // identity comes from elsewhere.
        auto folder = std::make_shared<WorkflowTreeElement>(
            QStringLiteral("Workflows"), QString(), WorkflowTreeElementType::FOLDER,
            QList<WorkflowTreeElementPtr>{dag(QStringLiteral("etl")), dag(QStringLiteral("etl")),
                                          dag(QStringLiteral("score"))});
        auto lone = dag(QStringLiteral("top"));
        WorkflowOutlineModel model(nullptr, {folder, lone});
        check_with_tester(model);
        QCOMPARE(model.columnCount(), 2);
        const QModelIndex f0 = model.index(0, 0), f1 = model.index(0, 1);
        QCOMPARE(f0.data().toString(), QStringLiteral("Workflows"));
        QCOMPARE(key_of(f0.data(Qt::DecorationRole)), icons_glbl().folder_mini_icon().cacheKey());
        // The icon belongs to column 0; repeating it in the description column would show it twice
        // per row.
        QVERIFY(!f1.data(Qt::DecorationRole).isValid());
        // Both cells of a row give the same uuid, so a click in either one identifies the element.
        QCOMPARE(f1.data(Qt::WhatsThisRole), f0.data(Qt::WhatsThisRole));
        const QModelIndex top = model.index(1, 0);
        QCOMPARE(key_of(top.data(Qt::DecorationRole)), icons_glbl().airflow_icon().cacheKey());
        QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("desc top"));
        QVERIFY(folder->sub_elements[0]->uuid != folder->sub_elements[1]->uuid);
        // A UUID written without braces has 32 digits and 4 hyphens, 36 characters in all.
        QCOMPARE(folder->uuid.size(), 36);
        QVERIFY(!model.index(0, 0, f0).data(Qt::ToolTipRole).isValid());
        QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Name"));
        QVERIFY(!model.headerData(2, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        // Elements appended later add no rows; the model's add_child does.
        folder->sub_elements << dag(QStringLiteral("late"));
        // The element's list now has four entries, but the nodes were made when the model was
        // built, so three rows remain.
        QCOMPARE(model.rowCount(f0), 3);
        model.add_child(f0, dag(QStringLiteral("added")));
        // The rows are now etl, etl, score and added. The "late" element stays out, as the model
        // was never told of it.
        QCOMPARE(model.rowCount(f0), 4);
        QCOMPARE(model.rootNodes[0]->sub_nodes.back()->row, 3);
        QVERIFY(model.flags(top).testFlag(Qt::ItemIsSelectable));
        QVERIFY(!model.flags(top).testFlag(Qt::ItemIsEditable));

        // An empty forest must still be a consistent model, and its headers must not depend on
        // there being rows.
        WorkflowOutlineModel empty(nullptr, {});
        check_with_tester(empty);
        QCOMPARE(empty.rowCount(), 0);
        QCOMPARE(empty.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Key"));
    }

    // The first task is given its own uuid and the others are not, which covers both the kept and
    // the generated id.
    void task_dependency_tree() {
        QList<TaskDependencyTreeElementPtr> tasks = {
            std::make_shared<TaskDependencyTreeElement>(
                2, QStringLiteral("score"), QStringLiteral("All rows"), QStringLiteral("task-b")),
            std::make_shared<TaskDependencyTreeElement>(1, QStringLiteral("load"),
                                                        QStringLiteral("First 1000 rows")),
            std::make_shared<TaskDependencyTreeElement>(2, QStringLiteral("report"),
                                                        QStringLiteral("All rows"))};
        Open<TaskDependencyOutlineModel> model(nullptr, tasks);
        check_with_tester(model);
        QCOMPARE(model.columnCount(), 3);
        // The list's own order, out of order as given.
        QCOMPARE(model.index(0, 0).data().toInt(), 2);
        // The numbers stay 2, 1, 2 as listed. Sorting is not the model's work, so a caller who
        // wants them in order has to sort the list first.
        QCOMPARE(model.index(1, 0).data().toInt(), 1);
        QCOMPARE(model.index(2, 0).data().toInt(), 2);
        // The order is kept as a number, so a sort puts 9 before 10; as text it would be the other
        // way round.
        QCOMPARE(model.index(0, 0).data().typeId(), QMetaType::Int);
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("score"));
        QCOMPARE(model.index(1, 2).data().toString(), QStringLiteral("First 1000 rows"));
        for (int c = 0; c < 3; ++c)
            QCOMPARE(model.index(0, c).data(Qt::WhatsThisRole).toString(),
                     QStringLiteral("task-b"));
        // A task made without a uuid gets one in the 36 character form.
        QCOMPARE(model.index(1, 0).data(Qt::WhatsThisRole).toString().size(), 36);
        QCOMPARE(*model.find_by_uuid(QStringLiteral("task-b")), model.index(0, 0));
        QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
        // Columns are 0 to 2, so 3 is the first one past the end. Only the opened model can make
        // such an index.
        QVERIFY(!model.cell(0, 3).data().isValid());
        const QStringList headers = {QStringLiteral("Order"), QStringLiteral("Task"),
                                     QStringLiteral("Sampling")};
        for (int s = 0; s < 3; ++s)
            QCOMPARE(model.headerData(s, Qt::Horizontal, Qt::DisplayRole).toString(), headers[s]);
        QVERIFY(!model.headerData(3, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        TaskDependencyOutlineModel empty(nullptr, {});
        QCOMPARE(empty.rowCount(), 0);
        QCOMPARE(empty.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Sampling"));
    }

private:
    // Declared under plain private, so Qt Test does not run it as a test. It plays a whole load
    // for either tree: show the view, expand a prefix, see the placeholder, remove it, put the
    // content in and check the rows.
    template <class Element, class Model, class MakePrefix, class MakeLeaf>
    void run_lazy_load(MakePrefix make_prefix, MakeLeaf make_leaf, int loaded,
                       const QIcon& leaf_icon, const QString& shot) {
        auto prefix = make_prefix();
        // A second prefix that is never expanded, to show at the end that loading one leaves the
        // other alone.
        auto other = make_prefix();
        // Must be declared before the model. The model is a child of the view but lives on the
        // stack, so it has to be destroyed first and leave the view's list of children; otherwise
        // the view would try to delete it.
        QVNTreeView view;
        view.resize(320, 200);
        Model model(&view, {prefix, other});
        // Lives as long as the model is in use, so the row signals sent by each refresh below are
        // checked as well.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        view.setModel(&model);
        view.show();
        // The click further down needs a laid out window to find the placeholder's rectangle.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Name"));
        QCOMPARE(model.columnCount(QModelIndex()), 1);

        // The caller's side: on expansion, fetch later and apply the content by uuid.
        QString pending;
        int fetches = 0;
        connect(&view, &QTreeView::expanded, &view, [&](const QModelIndex& index) {
            auto* node = Model::get_typed_node(index);
            // The question goes to the element, so expanding a prefix that already has its models
            // starts no second fetch.
            if (node->element().needs_load()) {
                pending = node->element().uuid;
                ++fetches;
            }
        });
        view.expand(model.index(0, 0));
        // One expansion leads to one fetch; the signal must not arrive twice.
        QCOMPARE(fetches, 1);
        const QModelIndex loading = model.index(0, 0, model.index(0, 0));
        QCOMPARE(loading.data().toString(), QStringLiteral("Loading..."));
        // The placeholder has no icon, which sets it apart from folders and leaves.
        QVERIFY(!loading.data(Qt::DecorationRole).isValid());
        QCOMPARE(key_of(model.index(0, 0).data(Qt::DecorationRole)),
                 icons_glbl().folder_mini_icon().cacheKey());
        // The placeholder ignores a real click.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(loading).center());
        // The placeholder is disabled, so the click selects nothing and no caller can mistake it
        // for a model or app.
        QVERIFY(view.selectionModel()->selectedIndexes().isEmpty());
        qvn_test::screenshot(&view,
                             QStringLiteral("catalogue_") + shot + QStringLiteral("_loading"));

        // The fetch ends: take the placeholder out, refresh, add what came, refresh again.
        const auto found = model.find_by_uuid(pending);
        QVERIFY(found);
        // Refers to the element that prefix keeps alive, so it stays valid while the model
        // replaces the nodes below it.
        Element& element = Model::get_typed_node(*found)->element();
        // The placeholder was the only child, so the list is empty after this.
        element.sub_elements.removeAll(element.loading_element);
        // Changing the element's list does not move any rows. The model has to be told, and this
        // call takes the "Loading..." row away.
        model.refresh_children(*found, element.sub_elements);
        QList<std::shared_ptr<Element>> arrived;
        for (int i = 0; i < loaded; ++i)
            arrived << make_leaf(QStringLiteral("item %1").arg(i));
        if (!arrived.isEmpty()) {
            // The placeholder is already out, so has_load_element() is false and the new items are
            // appended. The other branch is for a list that still holds only the placeholder,
            // which must be replaced and not added to.
            if (element.has_load_element())
                element.sub_elements = arrived;
            else
                element.sub_elements << arrived;
            // Without this second refresh the two items would be in the element but not in the
            // view. When nothing arrives, the first refresh has already left the right state.
            model.refresh_children(*found, element.sub_elements);
        }
        // The index found earlier still works, because the refreshes touched the prefix's children
        // and not its own row.
        QCOMPARE(model.rowCount(*found), loaded);
        for (int i = 0; i < loaded; ++i) {
            const QModelIndex child = model.index(i, 0, *found);
            QCOMPARE(child.data().toString(), QStringLiteral("item %1").arg(i));
            QCOMPARE(key_of(child.data(Qt::DecorationRole)), leaf_icon.cacheKey());
            // Unlike the placeholder, the loaded items must be selectable.
            QVERIFY(model.flags(child).testFlag(Qt::ItemIsSelectable));
        }
        // After an empty answer the prefix still asks to be loaded, so a later expansion would
        // fetch again.
        QCOMPARE(element.needs_load(), loaded == 0);
        // Makes sure that the prefix is open for the picture, even if it closed when its last row
        // went away.
        view.expand(*found);
        qvn_test::screenshot(&view,
                             QStringLiteral("catalogue_") + shot + QStringLiteral("_loaded"));
        // The other prefix still waits for its own expansion.
        QVERIFY(other->has_load_element());
    }
};

QVN_TEST_MAIN(TestCatalogueTrees)
#include "test_catalogue_trees.moc"
