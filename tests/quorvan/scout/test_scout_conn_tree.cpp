// SPDX-License-Identifier: GPL-3.0-or-later
// The connection tree widget and its manager on real saved connections: the tree's shape, the
// selection across a rebind, selecting by uuid and the right-click signal.
#include "support/qvn_test_gui.h"

#include "feedback/icon_store.h"
#include "outline/outline_model.h"
#include "outline/outline_model_catalogue.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_def.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace quorvan::scout;
using quorvan::ExploreConnTreeElementPtr;

namespace {

// Never contacted: only the name and the identity are read.
quorvancore::K8sRegionPtr k8s_region(const QString& username, const QString& long_name) {
    return std::make_shared<quorvancore::K8sRegion>(
        std::make_shared<quorvancore::K8sConfig>(
            quorvancore::K8sConfigInit{.host_url = QStringLiteral("http://127.0.0.1:9"),
                                       .email = username + QStringLiteral("@example.org"),
                                       .username = username}),
        quorvancore::K8sRegionNames{.long_name = long_name});
}

// One connection as "uuid:tree/path/name", "!" in front for a read-only one.
DefinedConnectionPtr conn_of(const QString& spec, const CloudRegionPtr& region) {
    // Worked example: "!c2:P/s" loses its "!" and becomes read-only, the colon at 2 gives uuid
    // "c2" and key "P/s", and the last slash splits that into tree path "P" and name "s". With
    // "c1:P/Q/r" the path is "P/Q". A key without a slash is all name and gets an empty path.
    QString text = spec;
    const bool read_only = text.startsWith(QLatin1Char('!'));
    if (read_only)
        text.remove(0, 1);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString key = text.mid(colon + 1);
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    quorvancore::DefinedConnectionInit init;
    init.uuid = text.left(colon);
    init.name = slash < 0 ? key : key.mid(slash + 1);
    init.tree_path = slash < 0 ? QString() : key.left(slash);
    init.can_write = !read_only;
    init.region = region;
    // The configuration makes this a data connection. Without one, Explore2Task::conn_allowed
    // would go by the catalogue flags instead, and a plain connection has none to offer.
    init.conn_conf = std::make_shared<quorvancore::S3ConnConf>();
    return std::make_shared<quorvancore::DefinedConnection>(init);
}

// The tree as text: "name(child,child)" per element, roots joined by " | ".
QString dump(const ExploreConnTreeElementPtr& e) {
    // Recurses depth first and keeps the order of sub_elements, so a comparison of two dumps also
    // checks sibling order. A leaf is its bare name without brackets, which means an empty folder
    // and a connection look alike in the text.
    QStringList children;
    for (const ExploreConnTreeElementPtr& c : e->sub_elements)
        children << dump(c);
    return children.isEmpty()
               ? e->name
               : e->name + QLatin1Char('(') + children.join(QLatin1Char(',')) + QLatin1Char(')');
}

// An empty list joins to an empty string, which is what the "no group" row expects.
QString dump(const QList<ExploreConnTreeElementPtr>& roots) {
    QStringList out;
    for (const ExploreConnTreeElementPtr& e : roots)
        out << dump(e);
    return out.join(QStringLiteral(" | "));
}

// Gives null when the index has no node, and also when the node refers to something other than a
// connection tree element, because the cast is a dynamic one. Callers have to test the result.
ExploreConnTreeElementPtr element_of(const QModelIndex& index) {
    quorvan::TreeNode* node = quorvan::OutlineModel::get_node(index);
    return node ? std::dynamic_pointer_cast<quorvan::ExploreConnTreeElement>(node->ref) : nullptr;
}

// Reads the selection, not the current row. The two can differ: mark_as_selected changes the first
// and leaves the second alone.
QStringList selected_uuids(const ScoutConnTreeWidget& tree) {
    QStringList out;
    for (const QModelIndex& index : tree.conn_tree_view->selectionModel()->selectedIndexes())
        if (ExploreConnTreeElementPtr e = element_of(index))
            out << e->uuid;
    return out;
}

QModelIndex index_of(const ScoutConnTreeWidget& tree, const QString& uuid) {
    // The qualified call reaches the base class's model() even where the view's own class declares
    // a function of that name.
    QAbstractItemModel* model = tree.conn_tree_view->QTreeView::model();
    // The flags ask for the whole uuid in exact case, so "c1" does not hit "c10" as the default
    // prefix match would. The search starts at the first top row and goes down into children, and
    // it stops at one hit. An unknown uuid gives an invalid index.
    const QModelIndexList hits =
        model->match(model->index(0, 0), Qt::WhatsThisRole, uuid, 1,
                     Qt::MatchRecursive | Qt::MatchFixedString | Qt::MatchCaseSensitive);
    return hits.isEmpty() ? QModelIndex() : hits.first();
}

// One tree with its manager and two regions, built anew for each test row. Member order matters:
// mgr is declared last and so is destroyed first, while the tree it was given still exists; host
// then deletes the tree as its child.
struct Fixture {
    QWidget host;
    ScoutConnTreeWidget* tree = new ScoutConnTreeWidget(&host);
    // Two regions are the limit for a shape, since groups() takes the region at the same position
    // as the group and a third group would run past the end of this list.
    QList<CloudRegionPtr> regions{k8s_region(QStringLiteral("ana"), QStringLiteral("R1")),
                                  k8s_region(QStringLiteral("bo"), QStringLiteral("R2"))};
    ScoutConnTreeWidgetMgr mgr{tree, std::make_shared<const Explore2Task>(Explore2Mode::LOAD)};

    // Clicks need a laid-out, shown view.
    bool shown(int width, int height) {
        // Returns false if the window is not exposed in time, so callers wrap it in QVERIFY. The
        // click positions come from visualRect, which is empty for a row that is not laid out.
        host.resize(width, height);
        host.show();
        return QTest::qWaitForWindowExposed(&host);
    }

    // Groups as "branch"/"flat" + connection specs; the nth group takes the nth region.
    QList<std::shared_ptr<ScoutDefinedConnectionGroup>>
    groups(const QList<QPair<bool, QStringList>>& shape) const {
        // Each call makes new group and connection objects, even for an equal shape. A second
        // show() therefore cannot recognise anything by pointer, and only the uuids link the old
        // tree to the new one.
        QList<std::shared_ptr<ScoutDefinedConnectionGroup>> out;
        for (qsizetype i = 0; i < shape.size(); ++i) {
            auto group =
                std::make_shared<ScoutDefinedConnectionGroup>(regions.at(i), shape.at(i).first);
            QList<DefinedConnectionPtr> conns;
            for (const QString& spec : shape.at(i).second)
                conns << conn_of(spec, regions.at(i));
            group->update_connections(conns, ScoutTree::DATA_CONNECTION);
            out << group;
        }
        return out;
    }
};

using Shape = QList<QPair<bool, QStringList>>;

} // namespace

// The alias is needed here because the comma inside QPair<bool, QStringList> would split the
// macro's argument in two. The macro has to stand outside the unnamed namespace, as it specialises
// a Qt template.
Q_DECLARE_METATYPE(Shape)

class TestScoutConnTree : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test function, so the icons are reset before any
    // Fixture builds a widget.
    void initTestCase() { quorvan::icons_glbl().reset_icons(); }

    void the_tree_follows_the_keys_and_the_task_data() {
        QTest::addColumn<Explore2Mode>("mode");
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<QString>("tree");
        QTest::newRow("no group") << Explore2Mode::LOAD << Shape{} << QString();
        QTest::newRow("a region without connections")
            << Explore2Mode::LOAD << Shape{{true, {}}} << QStringLiteral("R1(New Worker)");
        // "P/Q/r" creates P and then Q inside it; "P/s" finds P again and appends s after Q.
        // Folders are thus neither sorted nor duplicated.
        QTest::newRow("folders in first-use order")
            << Explore2Mode::LOAD << Shape{{true, {"c1:P/Q/r", "c2:P/s"}}}
            << QStringLiteral("R1(New Worker,P(Q(r),s))");
        QTest::newRow("a connection without a folder stands under its region")
            << Explore2Mode::LOAD << Shape{{true, {"c1:P/s", "c2:x"}}}
            << QStringLiteral("R1(New Worker,P(s),x)");
        // The "New Worker" item is already there when the paths are resolved, and a path segment
        // is looked up by name among the existing siblings, so x lands below it and no second item
        // appears.
        QTest::newRow("a \"New Worker\" segment continues below that item")
            << Explore2Mode::LOAD << Shape{{true, {"c1:New Worker/x"}}}
            << QStringLiteral("R1(New Worker(x))");
        QTest::newRow("a segment named as a connection continues below it")
            << Explore2Mode::LOAD << Shape{{true, {"c1:a", "c2:a/b"}}}
            << QStringLiteral("R1(New Worker,a(b))");
        // After c1 and c2 the region has two children named "a": the folder holding x and the
        // connection. The segment in "a/y" goes to the earlier one, so y joins x.
        QTest::newRow("a segment named as a folder continues below the first of that name")
            << Explore2Mode::LOAD << Shape{{true, {"c1:a/x", "c2:a", "c3:a/y"}}}
            << QStringLiteral("R1(New Worker,a(x,y),a)");
        // With the branch flag off there is no region root and no "New Worker" item, and the slash
        // stays part of the name: "P/s" is one root, not a folder with a child.
        QTest::newRow("a flat group keeps whole keys")
            << Explore2Mode::LOAD << Shape{{false, {"c1:P/s", "c2:x"}}}
            << QStringLiteral("P/s | x");
        QTest::newRow("regions in group order")
            << Explore2Mode::LOAD << Shape{{true, {"c1:x"}}, {true, {"c2:P/y"}}}
            << QStringLiteral("R1(New Worker,x) | R2(New Worker,P(y))");
        QTest::newRow("a save task drops the read-only one")
            << Explore2Mode::SAVE << Shape{{true, {"c1:P/r", "!c2:P/s", "c3:t"}}}
            << QStringLiteral("R1(New Worker,P(r),t)");
        QTest::newRow("a load task keeps the read-only one")
            << Explore2Mode::LOAD << Shape{{true, {"!c2:P/s"}}}
            << QStringLiteral("R1(New Worker,P(s))");
    }
    void the_tree_follows_the_keys_and_the_task() {
        QFETCH(Explore2Mode, mode);
        QFETCH(Shape, shape);
        QFETCH(QString, tree);
        Fixture f;
        // A second manager on the same tree, because the fixture's own one is fixed to LOAD and
        // the rows need their own mode.
        ScoutConnTreeWidgetMgr mgr(f.tree, std::make_shared<const Explore2Task>(mode));
        mgr.show(f.groups(shape));
        QCOMPARE(dump(f.tree->root_elements()), tree);
        // Every level is open after a bind.
        const QAbstractItemModel* model = f.tree->conn_tree_view->QTreeView::model();
        // Rows without children are passed over, as there is nothing to expand; for a flat group
        // that is every row.
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->hasChildren(model->index(row, 0)))
                QVERIFY(f.tree->conn_tree_view->isExpanded(model->index(row, 0)));
    }

    void mark_as_selected_takes_the_first_uuid_that_begins_so_data() {
        QTest::addColumn<QStringList>("conns");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("the whole uuid") << QStringList{"c1:a", "d1:b"} << "d1" << QStringList{"d1"};
        QTest::newRow("its beginning") << QStringList{"c10:a"} << "c1" << QStringList{"c10"};
        // The search goes by tree order and takes any uuid that starts with the text, so c10 is
        // chosen although c1 right after it is the exact match.
        QTest::newRow("the first in tree order that begins so")
            << QStringList{"c10:a", "c1:b"} << "c1" << QStringList{"c10"};
        QTest::newRow("unknown uuid") << QStringList{"c1:a"} << "zz" << QStringList{};
    }
    void mark_as_selected_takes_the_first_uuid_that_begins_so() {
        QFETCH(QStringList, conns);
        QFETCH(QString, uuid);
        QFETCH(QStringList, selected);
        Fixture f;
        f.mgr.show(f.groups({{true, conns}}));
        f.tree->mark_as_selected(uuid);
        QCOMPARE(selected_uuids(*f.tree), selected);
        // Selecting does not move the current row.
        QVERIFY(!f.tree->conn_tree_view->currentIndex().isValid());
        // The region stays null although a connection of that region is selected. After a real
        // click, which also sets the current row, the manager does report the region.
        QCOMPARE(f.tree->current_region(), CloudRegionPtr());
    }

    void a_rebind_keeps_the_selected_element_data() {
        QTest::addColumn<Shape>("before");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<Shape>("after");
        QTest::addColumn<QStringList>("selected");
        // The uuid is the same in both shapes while the folder changes from P to Q, so the
        // selection must follow the uuid and not the position or path.
        QTest::newRow("a connection moved to another folder")
            << Shape{{true, {"d1:a", "c1:P/b"}}} << "c1" << Shape{{true, {"d1:a", "c1:Q/b"}}}
            << QStringList{"c1"};
        // The rebuilt tree puts c1 ahead of c10, and "c1" is the beginning of "c10". The selection
        // must still land on the row with the full uuid.
        QTest::newRow("c10 stays c10 with c1 first")
            << Shape{{true, {"c10:a"}}} << "c10" << Shape{{true, {"c1:b", "c10:a"}}}
            << QStringList{"c10"};
        // "launch-2" is only a marker. The test replaces it with the uuid read from the tree, both
        // in the pick and in the expected selection.
        QTest::newRow("the second region's New Worker")
            << Shape{{true, {}}, {true, {}}} << "launch-2" << Shape{{true, {}}, {true, {}}}
            << QStringList{"launch-2"};
        QTest::newRow("gone after the rebind")
            << Shape{{true, {"c1:a"}}} << "c1" << Shape{{true, {"c2:a"}}} << QStringList{};
        // The shape is the same before and after, yet the selection is lost, because a folder's
        // uuid does not survive a rebind as a connection's does.
        QTest::newRow("a folder gets a new identity")
            << Shape{{true, {"c1:P/a"}}} << "folder" << Shape{{true, {"c1:P/a"}}} << QStringList{};
        QTest::newRow("nothing selected")
            << Shape{{true, {"c1:a"}}} << QString() << Shape{{true, {"c1:a"}}} << QStringList{};
    }
    void a_rebind_keeps_the_selected_element() {
        QFETCH(Shape, before);
        QFETCH(QString, pick);
        QFETCH(Shape, after);
        QFETCH(QStringList, selected);
        Fixture f;
        QVERIFY(f.shown(300, 400));
        ScoutConnTreeWidgetMgr& mgr = f.mgr;
        mgr.show(f.groups(before));
        const QList<ExploreConnTreeElementPtr> roots = f.tree->root_elements();
        QString uuid = pick;
        // The two "New Worker" items share a name but must have different uuids, or the rebind
        // could select the wrong region's item. The uuid read here is also expected after the
        // rebind, so it has to be stable.
        if (pick == QLatin1String("launch-2")) {
            uuid = roots.at(1)->sub_elements.first()->uuid;
            QVERIFY(uuid != roots.at(0)->sub_elements.first()->uuid);
        } else if (pick == QLatin1String("folder"))
            uuid = roots.at(0)->sub_elements.at(1)->uuid;
        for (QString& s : selected)
            if (s == QLatin1String("launch-2"))
                s = uuid;
        if (!uuid.isEmpty()) {
            // A real click, as the user makes it.
            const QModelIndex index = index_of(*f.tree, uuid);
            QVERIFY(index.isValid());
            // visualRect is in viewport coordinates, so the click goes to the viewport and not to
            // the view around it.
            QTest::mouseClick(f.tree->conn_tree_view->viewport(), Qt::LeftButton, {},
                              f.tree->conn_tree_view->visualRect(index).center());
            // Confirms the starting point. Without this check, the rows that expect an empty
            // selection would pass even if the click had selected nothing.
            QCOMPARE(selected_uuids(*f.tree), QStringList{uuid});
        }
        mgr.show(f.groups(after));
        QCOMPARE(selected_uuids(*f.tree), selected);
    }

    void a_right_click_names_the_row_under_the_pointer() {
        Fixture f;
        QVERIFY(f.shown(300, 600));
        ScoutConnTreeWidgetMgr& mgr = f.mgr;
        mgr.show(f.groups({{true, {"c1:a"}}}));
        QList<ExploreConnTreeElementPtr> got;
        QObject context;
        f.tree->events->connect_conn_tree_item_right_clicked(
            &context, [&](const ExploreConnTreeElementPtr& e) { got << e; });
        QWidget* viewport = f.tree->conn_tree_view->viewport();
        // Builds the context menu event by hand with local and global positions. sendEvent
        // delivers it before returning, so `got` can be checked at once.
        const auto right_click = [&](const QPoint& pos) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
            QApplication::sendEvent(viewport, &event);
        };
        const QModelIndex row = index_of(*f.tree, QStringLiteral("c1"));
        const QRect last = f.tree->conn_tree_view->visualRect(row);
        // c1 is the bottom row, and the next click aims 10 pixels below it. This makes sure that
        // point is still inside the viewport, on empty ground.
        QVERIFY(last.bottom() + 20 < viewport->height());
        right_click(QPoint(last.center().x(), last.bottom() + 10));
        QVERIFY(got.isEmpty());
        right_click(last.center());
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first()->uuid, QStringLiteral("c1"));
        // Compares pointers: the signal hands out the element held by the tree, not a copy. It is
        // at position 1 because "New Worker" comes first.
        QCOMPARE(got.first().get(), f.tree->root_elements().first()->sub_elements.at(1).get());
    }

    void the_click_signal_carries_the_element_and_disconnects_once() {
        Fixture f;
        QVERIFY(f.shown(300, 400));
        ScoutConnTreeWidgetMgr& mgr = f.mgr;
        mgr.show(f.groups({{true, {"c1:P/a"}}}));
        QList<QString> got;
        QObject context;
        const QMetaObject::Connection c = f.tree->events->connect_conn_tree_item_clicked(
            &context, [&](const ExploreConnTreeElementPtr& e) { got << e->name; });
        const auto click = [&](const QModelIndex& index) {
            QTest::mouseClick(f.tree->conn_tree_view->viewport(), Qt::LeftButton, {},
                              f.tree->conn_tree_view->visualRect(index).center());
        };
        const QModelIndex region = f.tree->conn_tree_view->QTreeView::model()->index(0, 0);
        click(region);
        // Position 1 is the folder P, after "New Worker". Folders and regions send the click
        // signal too, not just connections.
        click(index_of(*f.tree, f.tree->root_elements().first()->sub_elements.at(1)->uuid));
        QCOMPARE(got, (QStringList{f.regions.at(0)->long_name(), QStringLiteral("P")}));
        // The current row is now the folder, so the region has to be found from a row below the
        // region's own.
        QCOMPARE(mgr.current_region(), f.regions.at(0));
        // The second call passes a handle that is already disconnected and must have no effect.
        // The click that follows then leaves the count at 2.
        f.tree->events->disconnect_conn_tree_item_clicked(c);
        f.tree->events->disconnect_conn_tree_item_clicked(c);
        click(region);
        QCOMPARE(got.size(), 2);
    }

    void the_container_form_has_no_margins() {
        Fixture f;
        QCOMPARE(f.tree->objectName(), QStringLiteral("scout_conn_tree_widget"));
        QCOMPARE(f.tree->layout()->objectName(), QStringLiteral("verticalLayout"));
        QCOMPARE(f.tree->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(f.tree->layout()->count(), 1);
        QCOMPARE(f.tree->conn_tree_view->parentWidget(), f.tree);
        QCOMPARE(f.tree->conn_tree_view->contextMenuPolicy(), Qt::CustomContextMenu);
        f.host.resize(300, 400);
        // The fixture gives the host no layout, so the tree is sized directly. The view's geometry
        // is relative to its parent, the tree, which is why it can be compared with the tree's own
        // rect.
        f.tree->resize(300, 400);
        f.host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.host));
        QCOMPARE(f.tree->conn_tree_view->geometry(), f.tree->rect());
    }
};

QVN_TEST_MAIN(TestScoutConnTree)
#include "test_scout_conn_tree.moc"
