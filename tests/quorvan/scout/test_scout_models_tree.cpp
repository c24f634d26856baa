// SPDX-License-Identifier: GPL-3.0-or-later
// The model catalogue tree without a region: the prefix forest for awkward prefix lists, the
// models' order, and the tree widget's load requests, clicks, bindings and current element.
#include "support/qvn_test_gui.h"

#include "feedback/icon_store.h"
#include "scout/scout_tree_nav_apps.h"
#include "scout/scout_tree_nav_models.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;
using quorvancore::ModelMeta;
using quorvancore::ModelPrefix;

namespace {

// One mark for each element type, so that a whole tree can be compared as one line of text. The
// switch has no default, and a value outside the enum gives an empty mark.
QString kind_mark(const ModelLocationTreeElement& e) {
    switch (e.element_type) {
    case ModelLocationTreeElementType::PREFIX:
        return QStringLiteral("P");
    case ModelLocationTreeElementType::PREFIX_PART:
        return QStringLiteral("-");
    case ModelLocationTreeElementType::MODEL:
        return QStringLiteral("M");
    case ModelLocationTreeElementType::LOADING:
        return QStringLiteral("L");
    }
    return {};
}

// "name:kind[key](children)"; the placeholder is "~", a prefix shows its record's key.
QString outline(const QList<ModelLocationTreeElementPtr>& elements) {
    // Calls itself for the children, so a prefix with one sub-prefix reads
    // "finance:P[k0](risk:P[k1](~),~)". The order of the children is part of the text and so is
    // checked too.
    QStringList parts;
    for (const ModelLocationTreeElementPtr& e : elements) {
        if (e->element_type == ModelLocationTreeElementType::LOADING) {
            parts << QStringLiteral("~");
            continue;
        }
        QString text =
            e->name.value_or(QStringLiteral("<none>")) + QLatin1Char(':') + kind_mark(*e);
        // Only a real prefix carries a record. The key in brackets tells which of the given
        // records ended up in the element.
        if (e->model_prefix)
            text += QLatin1Char('[') + e->model_prefix->key + QLatin1Char(']');
        if (!e->sub_elements.isEmpty())
            text += QLatin1Char('(') + outline(e->sub_elements) + QLatin1Char(')');
        parts << text;
    }
    return parts.join(QLatin1Char(','));
}

// Records keyed by position: "k0", "k1", ...
QList<ModelPrefix> prefixes_of(const QStringList& texts) {
    QList<ModelPrefix> out;
    // The key comes from the position and not from the text, so two records with the same text can
    // still be told apart in the outline.
    for (qsizetype i = 0; i < texts.size(); ++i)
        out << ModelPrefix{.prefix = texts.at(i), .key = QStringLiteral("k%1").arg(i)};
    return out;
}

// A prefix that starts with just the loading placeholder below it, as nothing has been fetched for
// it yet.
ModelLocationTreeElementPtr prefix_element(const QString& name, const QString& key) {
    return std::make_shared<ModelLocationTreeElement>(ModelLocationTreeElement::Init{
        .name = name, .model_prefix = ModelPrefix{.prefix = name, .key = key}});
}

// Only the model's record is given; the element takes its name from that.
ModelLocationTreeElementPtr model_element(const QString& name) {
    return std::make_shared<ModelLocationTreeElement>(
        ModelLocationTreeElement::Init{.model_meta = ModelMeta{.name = name}});
}

QString display(const QModelIndex& index) {
    return index.data(Qt::DisplayRole).toString();
}

} // namespace

// The converters are tested on their own, without a widget. The widget tests then bind small trees
// by hand and play the part of the loader themselves.
class TestScoutModelsTree : public QObject {
    Q_OBJECT

    struct Tree {
        // Owns the widget below through Qt's parent link, so the plain pointer is good for as long
        // as the Tree lives.
        std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
        ScoutModelsTreeNavWidget* widget = nullptr;
        QVNTreeView* view() const { return widget->navigate_tree_view; }
    };
    // The host is shown at a fixed size so that the rows have real positions to click on. Moving
    // the Tree out moves only the pointer to the host, not the host itself.
    static Tree tree() {
        Tree t;
        t.widget = new ScoutModelsTreeNavWidget(t.host.get());
        t.host->resize(400, 300);
        t.widget->resize(400, 300);
        t.host->show();
        return t;
    }

private slots:
    void initTestCase() { icons_glbl().reset_icons(); }

    void prefix_forest_data() {
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<QString>("forest");
        // risk is a prefix itself and so has a placeholder, while hr and ops only arise from
        // longer paths and have none. Sub-prefixes stand before the placeholder with the later one
        // first: fraud (k2) comes before credit (k1).
        QTest::newRow("worked example")
            << QStringList{"risk", "risk/credit", "risk/fraud", "hr/churn", "ops/eu/demand"}
            << "risk:P[k0](fraud:P[k2](~),credit:P[k1](~),~),hr:-(churn:P[k3](~)),"
               "ops:-(eu:-(demand:P[k4](~)))";
        QTest::newRow("two segments alone")
            << QStringList{"risk/credit"} << "risk:-(credit:P[k0](~))";
        // The shared parts ops and eu are made once, and both prefixes end up under the same eu.
        QTest::newRow("shared middle part") << QStringList{"ops/eu/demand", "ops/eu/supply"}
                                            << "ops:-(eu:-(supply:P[k1](~),demand:P[k0](~)))";
        // Segments are compared with case, so Risk and risk stay apart.
        QTest::newRow("case makes two roots")
            << QStringList{"Risk/x", "risk/y"} << "Risk:-(x:P[k0](~)),risk:-(y:P[k1](~))";
        // Unlike sub-prefixes, roots stay in the order given. Whole segments are matched, so risk
        // does not fall under risk-old.
        QTest::newRow("roots keep input order")
            << QStringList{"risk-old/x", "risk/y"} << "risk-old:-(x:P[k0](~)),risk:-(y:P[k1](~))";
        // Splitting keeps empty segments: "risk//x" has three levels, the middle one without a
        // name.
        QTest::newRow("empty middle segment") << QStringList{"risk//x"} << "risk:-(:-(x:P[k0](~)))";
        QTest::newRow("trailing slash") << QStringList{"marketing/"} << "marketing:-(:P[k0](~))";
        QTest::newRow("leading slash") << QStringList{"/a"} << ":-(a:P[k0](~))";
        QTest::newRow("empty text") << QStringList{""} << ":P[k0](~)";
        // Equal texts share one element, and the later record wins: k1 stays and k0 is gone.
        QTest::newRow("same text twice, one segment")
            << QStringList{"finance", "finance"} << "finance:P[k1](~)";
        QTest::newRow("same text twice, nested")
            << QStringList{"finance/risk", "finance/risk"} << "finance:-(risk:P[k1](~))";
        // finance is a prefix and a parent at once: its sub-prefix comes first and its own
        // placeholder last.
        QTest::newRow("nested under a prefix")
            << QStringList{"finance", "finance/risk", "marketing/"}
            << "finance:P[k0](risk:P[k1](~),~),marketing:-(:P[k2](~))";
        QTest::newRow("none") << QStringList{} << "";
    }
    void prefix_forest() {
        QFETCH(QStringList, prefixes);
        QFETCH(QString, forest);
        // A new converter for each row, as it keeps its roots between conversions; the next test
        // is about reusing one.
        ModelPrefixTreeElementConverter converter;
        QCOMPARE(outline(converter.convert(prefixes_of(prefixes))), forest);
    }

    void a_second_conversion_leaves_the_first_alone() {
        ModelPrefixTreeElementConverter converter;
        const QList<ModelLocationTreeElementPtr> first =
            converter.convert(prefixes_of({"a/x", "b"}));
        const QString before = outline(first);
        // Both lists have a root named "a". If the second conversion reused the old element, y
        // would turn up in the first outline.
        converter.convert(prefixes_of({"a/y", "c"}));
        QCOMPARE(outline(first), before);
        // The converter now holds only the second forest. The keys start at k0 again because they
        // count positions in the new list.
        QCOMPARE(outline(converter.root_elements), QStringLiteral("a:-(y:P[k0](~)),c:P[k1](~)"));
    }

    void models_sort_by_upper_cased_name_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("mixed case")
            << QStringList{"beta", "Alpha", "alpha2"} << QStringList{"Alpha", "alpha2", "beta"};
        // Equal upper-cased names keep the order they came in, so the sort has to be stable.
        QTest::newRow("equal up to case keeps order")
            << QStringList{"churn", "CHURN", "Churn"} << QStringList{"churn", "CHURN", "Churn"};
        // Z sorts before the accented capital E by character code. The two accented names agree in
        // their first letter, and then P comes before T.
        QTest::newRow("beyond ascii") << QStringList{"\u00e9t\u00e9", "Zeta", "\u00c9psilon"}
                                      << QStringList{"Zeta", "\u00c9psilon", "\u00e9t\u00e9"};
        QTest::newRow("none") << QStringList{} << QStringList{};
    }
    void models_sort_by_upper_cased_name() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, sorted);
        // Not const, because the conversion sorts the caller's list in place; the end of the test
        // checks that.
        QList<ModelMeta> models;
        for (const QString& name : names)
            models << ModelMeta{.name = name};
        const QList<ModelLocationTreeElementPtr> elements =
            ModelMetaTreeElementConverter::convert(models);
        QStringList out;
        for (const ModelLocationTreeElementPtr& e : elements) {
            QVERIFY(e->is_model());
            // A model is a leaf and gets no loading placeholder, unlike a prefix.
            QVERIFY(e->sub_elements.isEmpty());
            out << *e->name;
        }
        QCOMPARE(out, sorted);
        // The caller's list is put in the same order.
        QStringList given;
        for (const ModelMeta& m : models)
            given << m.name;
        QCOMPARE(given, sorted);
    }

    void the_widget_asks_for_a_prefix_only_while_it_needs_models() {
        Tree t = tree();
        // Before a tree is bound there is no current element, and asking for one gives null.
        QVERIFY(!t.widget->get_selected_element());
        ModelPrefixTreeElementConverter converter;
        t.widget->bind_models_tree(
            converter.convert(prefixes_of({"finance", "finance/risk", "marketing/"})));
        QAbstractItemModelTester tester(t.view()->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Each request carries the prefix's key for the listing and the element's uuid, which says
        // where the answer is to be bound.
        QSignalSpy loads(t.widget->events, &ScoutModelsTreeNavWidgetEvents::_on_load_elements);
        const QModelIndex finance = t.view()->model()->index(0, 0);
        QCOMPARE(display(finance), QStringLiteral("finance"));
        // Kept for the binding further down: the uuid names the element without depending on its
        // row.
        const QString finance_uuid = OutlineModel::get_node(finance)->ref->uuid;

        t.view()->expand(finance);
        // The request goes out during expand() itself, so no wait is needed.
        QCOMPARE(loads.size(), 1);
        QCOMPARE(loads.at(0).at(0).toString(), QStringLiteral("k0"));
        QCOMPARE(loads.at(0).at(1).toString(), finance_uuid);

        // Opened again before the models came: asked again.
        t.view()->collapse(finance);
        t.view()->expand(finance);
        // The widget does not remember that a request is under way. As long as the placeholder is
        // there, each opening asks again, so a loader has to cope with repeated requests.
        QCOMPARE(loads.size(), 2);

        // A prefix part never asks.
        const QModelIndex marketing = t.view()->model()->index(1, 0);
        t.view()->expand(marketing);
        QCOMPARE(loads.size(), 2);

        // The models go after the sub-prefix once the placeholder is gone.
        auto& element =
            static_cast<ModelLocationTreeElement&>(*OutlineModel::get_node(finance)->ref);
        // Done by hand as the loader's part: the placeholder leaves the element's children first,
        // and then the view's rows are brought in line with them.
        element.sub_elements.removeAll(element.loading_element);
        t.view()->model()->refresh_children(finance, element.sub_elements);
        // churn before arima on purpose: the widget keeps the order it is given and leaves sorting
        // to the converter.
        t.widget->bind_models_tree({model_element("churn"), model_element("arima")}, finance_uuid);
        // One sub-prefix and two models: the new rows are added to the existing child and do not
        // replace it.
        QCOMPARE(t.view()->model()->rowCount(finance), 3);
        QCOMPARE(display(t.view()->model()->index(0, 0, finance)), QStringLiteral("risk"));
        QCOMPARE(display(t.view()->model()->index(1, 0, finance)), QStringLiteral("churn"));
        QCOMPARE(display(t.view()->model()->index(2, 0, finance)), QStringLiteral("arima"));

        // With models shown, opening asks nothing more.
        t.view()->collapse(finance);
        t.view()->expand(finance);
        QCOMPARE(loads.size(), 2);
    }

    void binding_under_a_lone_placeholder_replaces_it() {
        Tree t = tree();
        const ModelLocationTreeElementPtr risk =
            prefix_element(QStringLiteral("risk"), QStringLiteral("r"));
        t.widget->bind_models_tree({risk});
        // The only child is the placeholder that a new prefix starts with.
        QCOMPARE(t.view()->model()->rowCount(t.view()->model()->index(0, 0)), 1);
        // Here nobody removes the placeholder first, unlike in the test before. As it is the only
        // child, the binding itself puts the models in its place.
        t.widget->bind_models_tree({model_element("b"), model_element("a")}, risk->uuid);
        // Fetched anew after the binding, so the test does not lean on an index from before the
        // change.
        const QModelIndex root = t.view()->model()->index(0, 0);
        QCOMPARE(t.view()->model()->rowCount(root), 2);
        QCOMPARE(display(t.view()->model()->index(0, 0, root)), QStringLiteral("b"));
        QCOMPARE(display(t.view()->model()->index(1, 0, root)), QStringLiteral("a"));
    }

    void binding_under_an_unknown_uuid_changes_nothing() {
        Tree t = tree();
        // Before any tree: nothing to bind under.
        t.widget->bind_models_tree({model_element("a")}, QStringLiteral("nowhere"));
        // The failed binding must not create an empty model either.
        QVERIFY(!t.view()->model());
        t.widget->bind_models_tree({prefix_element(QStringLiteral("risk"), QStringLiteral("r"))});
        t.widget->bind_models_tree({model_element("a")}, QStringLiteral("nowhere"));
        QCOMPARE(t.view()->model()->rowCount(), 1);
        // The count of one is the placeholder, so the model went neither to the roots nor under
        // risk.
        QCOMPARE(t.view()->model()->rowCount(t.view()->model()->index(0, 0)), 1);
    }

    void an_empty_parent_uuid_makes_new_roots() {
        Tree t = tree();
        t.widget->bind_models_tree({prefix_element(QStringLiteral("a"), QStringLiteral("a"))});
        // Turns null by itself when the model is destroyed, which makes the deletion visible
        // without keeping the model alive.
        QPointer<QAbstractItemModel> first = t.view()->QTreeView::model();
        // An empty uuid counts as no parent, so the empty list replaces the whole tree instead of
        // being looked up as an unknown element.
        t.widget->bind_models_tree({}, QString());
        QCOMPARE(t.view()->model()->rowCount(), 0);
        // The replaced model does not stay behind.
        QTRY_VERIFY(!first);
    }

    void clicks_report_elements_and_the_placeholder_is_dead() {
        Tree t = tree();
        const ModelLocationTreeElementPtr risk =
            prefix_element(QStringLiteral("risk"), QStringLiteral("r"));
        const ModelLocationTreeElementPtr hr =
            prefix_element(QStringLiteral("hr"), QStringLiteral("h"));
        t.widget->bind_models_tree({risk, hr});
        QSignalSpy selected(t.widget->events,
                            &ScoutModelsTreeNavWidgetEvents::_on_nav_element_selected);
        QSignalSpy doubled(t.widget->events,
                           &ScoutModelsTreeNavWidgetEvents::_on_nav_element_double_clicked);
        QList<ModelLocationTreeElementPtr> got;
        // A handler beside the signal spies, so the test sees the very element passed on and can
        // later check that disconnecting works.
        const QMetaObject::Connection c = t.widget->events->connect_nav_element_selected(
            t.host.get(), [&got](const ModelLocationTreeElementPtr& e) { got << e; });

        const QModelIndex root = t.view()->model()->index(0, 0);
        QTest::mouseClick(t.view()->viewport(), Qt::LeftButton, {},
                          t.view()->visualRect(root).center());
        QCOMPARE(selected.size(), 1);
        // The same shared element that was bound, not a copy of it.
        QCOMPARE(got.value(0), risk);
        QCOMPARE(t.widget->get_selected_element(), risk);
        QTest::mouseDClick(t.view()->viewport(), Qt::LeftButton, {},
                           t.view()->visualRect(root).center());
        QCOMPARE(doubled.size(), 1);

        t.view()->expand(root);
        // The root has to be expanded first, as a row inside a closed branch has no place to click
        // on.
        const QModelIndex placeholder = t.view()->model()->index(0, 0, root);
        QCOMPARE(display(placeholder), QStringLiteral("Loading..."));
        const int before = int(selected.size());
        QTest::mouseClick(t.view()->viewport(), Qt::LeftButton, {},
                          t.view()->visualRect(placeholder).center());
        QCOMPARE(int(selected.size()), before);
        // The click on the placeholder also leaves the current element as it was.
        QCOMPARE(t.widget->get_selected_element(), risk);

        // The keyboard moves the current item without a click.
        t.view()->setFocus();
        // With risk closed, the next row down is hr and no longer the placeholder.
        t.view()->collapse(root);
        QTest::keyClick(t.view(), Qt::Key_Down);
        QCOMPARE(t.widget->get_selected_element(), hr);
        // The selection signal stands for clicks only. Code that has to follow the keyboard must
        // go by the current element instead.
        QCOMPARE(int(selected.size()), before);

        // Disconnected handlers are not called; a dead connection is ignored.
        t.widget->events->disconnect_nav_element_selected(c);
        t.widget->events->disconnect_nav_element_selected(c);
        t.widget->events->disconnect_nav_element_double_clicked(QMetaObject::Connection());
        // Sent by hand, as a click would send it, to show that the disconnected handler stays
        // silent.
        t.widget->events->on_nav_element_selected(hr);
        // The one entry is from the first click: neither the double click, the placeholder, the
        // arrow key nor the direct call above has added another.
        QCOMPARE(got.size(), 1);
    }

    // The two catalogue trees are told apart by their views' object names.
    void each_catalogue_names_its_view_data() {
        QTest::addColumn<bool>("apps");
        QTest::addColumn<QString>("name");
        QTest::newRow("models") << false << "navigate_tree_view";
        QTest::newRow("apps") << true << "navigate_tree_view2";
    }
    void each_catalogue_names_its_view() {
        QFETCH(bool, apps);
        QFETCH(QString, name);
        QWidget host;
        // The two widget types have no common type for the conditional, so both are cast to
        // QWidget. The host owns whichever is made.
        QWidget* widget = apps ? static_cast<QWidget*>(new ScoutAppsTreeNavWidget(&host))
                               : static_cast<QWidget*>(new ScoutModelsTreeNavWidget(&host));
        // Both catalogues give the widget itself the same name, which leaves only the view's name
        // to tell them apart.
        QCOMPARE(widget->objectName(), QStringLiteral("scout_tree_view_nav_widget"));
        const auto* view = widget->findChild<QVNTreeView*>();
        QVERIFY(view);
        QCOMPARE(view->objectName(), name);
    }

    void a_catalogue_tree_needs_a_parent() {
        // Refused with a ValueError in the constructor, so a tree without an owner never comes
        // into being.
        QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, ScoutModelsTreeNavWidget(nullptr));
    }
};

QVN_TEST_MAIN(TestScoutModelsTree)
#include "test_scout_models_tree.moc"
