// SPDX-License-Identifier: GPL-3.0-or-later
// The element, node and model framework under every tree, and the tree view.
#include "support/qvn_test_gui.h"

#include "outline_fixture.h"

#include "sdk/core/core_def.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItemModel>

using namespace quorvan;
using namespace outline_test;

namespace {

// Three roots; the second has two children, the first of which has one child.
QList<ItemPtr> sample_roots() {
    // Every call builds fresh elements, so a test that compares refs afterwards must keep the list
    // it passed to the model. Names are unique across the six elements, which lets find_name()
    // identify a node by its text alone.
    return {item("a"), item("b", {item("b0", {item("b00")}), item("b1")}), item("c")};
}

// Returns the column 0 index of the first row showing this exact text at any depth, or an invalid
// index when nothing matches. On an empty model index(0, 0) is invalid and match() finds nothing.
QModelIndex find_name(const QAbstractItemModel& m, const QString& name) {
    const QModelIndexList hits =
        m.match(m.index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchRecursive | Qt::MatchExactly);
    return hits.isEmpty() ? QModelIndex() : hits.first();
}

} // namespace

// Qt Test runs the private slots as test functions in declaration order. The slot with the _data
// suffix is not a test itself: it fills the table that find_by_uuid() runs through.
class TestOutlineFramework : public QObject {
    Q_OBJECT
private slots:
    void element_identity();
    void nodes_mirror_elements();
    void structure_queries();
    void flags_follow_disabled();
    void find_by_uuid_data();
    void find_by_uuid();
    void refresh_children_announces_rows();
    void delete_node_keeps_sibling_rows();
    void delete_only_child();
    void hashes();
    void model_contract_through_changes();
    void view_ignores_presses_on_disabled_rows();
    void view_setup();
    void delegate_refuses_disabled_items();
};

void TestOutlineFramework::element_identity() {
    // The 4 opening the third group is the version digit, and 8, 9, a or b opening the fourth is
    // the variant. Only lower-case hex passes, so this also pins the letter case of generated ids.
    static const QRegularExpression v4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const TreeElement a, b;
    QVERIFY2(v4.match(a.uuid).hasMatch(), qPrintable(a.uuid));
    QVERIFY(v4.match(b.uuid).hasMatch());
    QVERIFY(a.uuid != b.uuid);
    QVERIFY(!a.disabled);
    // An id handed in is stored verbatim: mixed case survives and the generated format is not
    // required.
    const TreeElement given(QStringLiteral("My-Id"), true);
    QCOMPARE(given.uuid, QStringLiteral("My-Id"));
    QVERIFY(given.disabled);
}

void TestOutlineFramework::nodes_mirror_elements() {
    ItemPtr b = item("b", {item("b0"), item("b1", {item("x"), item("y")}), item("b2")});
    ItemNode node(b, nullptr, 0);
    QCOMPARE(node.sub_nodes.size(), size_t(3));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(node.sub_nodes[i]->row, i);
        // A child stores the address of its parent node, so a node that has children must stay
        // where it is in memory.
        QCOMPARE(node.sub_nodes[i]->parent, &node);
        QCOMPARE(node.sub_nodes[i]->ref, b->sub_elements[i]);
    }
    QCOMPARE(node.sub_nodes[1]->sub_nodes.size(), size_t(2));
    QCOMPARE(node.sub_nodes[1]->sub_nodes[1]->row, 1);
    QVERIFY(ItemNode(item("leaf"), nullptr, 0).sub_nodes.empty());

    // The new node takes the next free row: with rows 0 to 2 in use it gets row 3.
    node.add_child(item("new"));
    QCOMPARE(node.sub_nodes.size(), size_t(4));
    QCOMPARE(node.sub_nodes[3]->row, 3);
    QCOMPARE(node.sub_nodes[3]->parent, &node);
    QCOMPARE(b->sub_elements.size(), 3); // elements are the caller's

    // An element of another tree is refused, not silently misread.
    QVERIFY_THROWS_EXCEPTION(quorvancore::TypeError,
                             node.add_child(std::make_shared<TreeElement>()));
}

void TestOutlineFramework::structure_queries() {
    QList<ItemPtr> roots = sample_roots();
    // The appended roots land at rows 3 and 4, so "e" is a parent that is not the first row.
    roots.append({item("d"), item("e", {item("e0")})});
    ItemModel m(nullptr, roots);
    QCOMPARE(m.rowCount(), 5);
    const QModelIndex second = m.index(1, 0);
    QCOMPARE(OutlineModel::get_node(second)->ref, roots[1]);
    QCOMPARE(m.rowCount(second), 2);
    // Children hang off column 0 only.
    QCOMPARE(m.rowCount(m.index(1, 1)), 0);
    QVERIFY(!m.index(0, 0, m.index(1, 1)).isValid());

    const QModelIndex child = m.index(1, 1, m.index(4, 0));
    QVERIFY(!child.isValid()); // e has one child: row 1 does not exist
    // Start from column 1 on purpose: parent() must still answer with column 0. Index comparison
    // includes the column, so a parent in column 1 would count as a different item and break
    // views.
    const QModelIndex e0 = m.index(0, 1, m.index(4, 0));
    QCOMPARE(m.parent(e0), m.index(4, 0));
    QCOMPARE(m.parent(e0).column(), 0);
    QVERIFY(!m.parent(m.index(2, 0)).isValid());
    QVERIFY(!m.parent(QModelIndex()).isValid());
    // The invisible root has no node, so code that may hold an invalid index has to check for null
    // before using the result.
    QVERIFY(OutlineModel::get_node(QModelIndex()) == nullptr);

    // Nothing outside the table: rows and columns beyond the ends give invalid indexes.
    QVERIFY(!m.index(5, 0).isValid());
    QVERIFY(!m.index(0, 2).isValid());
    QVERIFY(!m.index(-1, 0).isValid());
    QVERIFY(!m.index(0, 0, m.index(0, 0)).isValid()); // a leaf

    ItemModel empty(nullptr, {});
    QCOMPARE(empty.rowCount(), 0);
    QVERIFY(!empty.index(0, 0).isValid());
}

void TestOutlineFramework::flags_follow_disabled() {
    ItemModel m(nullptr, {item("on"), item("off", {}, true)});
    // The comparison is exact, so an additional flag such as editable or drag-enabled would fail
    // here too.
    QCOMPARE(m.flags(m.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(m.flags(m.index(1, 0)), Qt::ItemFlags());
    QCOMPARE(m.flags(m.index(1, 1)), Qt::ItemFlags());
    QCOMPARE(m.flags(QModelIndex()), Qt::ItemFlags());
}

// One row per depth, because the search has to descend below the roots, plus one that looks up an
// upper-cased id. The column names must match the QFETCH names in find_by_uuid().
void TestOutlineFramework::find_by_uuid_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("upper");
    QTest::newRow("root") << "a" << false;
    QTest::newRow("second level") << "b0" << false;
    QTest::newRow("third level") << "b00" << false;
    QTest::newRow("upper-case uuid") << "b1" << true;
}

void TestOutlineFramework::find_by_uuid() {
    QFETCH(QString, name);
    QFETCH(bool, upper);
    ItemModel m(nullptr, sample_roots());
    // Looking the node up by name gives an expected index that does not depend on the uuid search
    // being tested.
    const QModelIndex want = find_name(m, name);
    QVERIFY(want.isValid());
    const QString uuid = OutlineModel::get_node(want)->ref->uuid;
    const std::optional<QModelIndex> got = m.find_by_uuid(upper ? uuid.toUpper() : uuid);
    QVERIFY(got.has_value());
    QCOMPARE(*got, want);

    // A miss is an empty optional, not an optional holding an invalid index.
    QVERIFY(!m.find_by_uuid(QStringLiteral("no-such-uuid")).has_value());
    ItemModel empty(nullptr, {});
    QVERIFY(!empty.find_by_uuid(uuid).has_value());
}

void TestOutlineFramework::refresh_children_announces_rows() {
    ItemPtr folder = item("folder", {item("Loading...", {}, true)});
    ItemModel m(nullptr, {folder, item("leaf")});
    // The tester checks the model's structure and its row signals as they arrive, and reports a
    // breach as a test failure. It has to be attached before the first change.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    const QModelIndex f = m.index(0, 0);

    // Assigning sub_elements does not touch the model, which keeps its own nodes. The rows change
    // only when refresh_children() is called with the new list.
    folder->sub_elements = {item("x"), item("y"), item("z")};
    m.refresh_children(f, folder->sub_elements);
    QCOMPARE(removed.size(), 1);
    // Arguments 1 and 2 of the signal are the first and last row, both inclusive. The single
    // placeholder is removed as 0 to 0 and the three new rows arrive as 0 to 2.
    QCOMPARE(removed[0][1].toInt(), 0);
    QCOMPARE(removed[0][2].toInt(), 0);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted[0][0].value<QModelIndex>(), f);
    QCOMPARE(inserted[0][1].toInt(), 0);
    QCOMPARE(inserted[0][2].toInt(), 2);
    QCOMPARE(m.rowCount(f), 3);
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(OutlineModel::get_node(m.index(r, 0, f))->row, r);
        QCOMPARE(m.parent(m.index(r, 0, f)), f);
    }

    removed.clear();
    inserted.clear();
    // An empty list removes the three rows in one step and announces no insertion. Qt requires
    // last >= first, so a range for zero rows (0 to -1) must not be announced.
    m.refresh_children(f, QList<ItemPtr>{});
    QCOMPARE(removed.size(), 1);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(m.rowCount(f), 0);

    removed.clear();
    // The reverse case: a leaf has no old rows, so no removal may be announced before the new
    // child appears.
    m.refresh_children(m.index(1, 0), QList<ItemPtr>{item("new")});
    QCOMPARE(removed.size(), 0);
    QCOMPARE(m.rowCount(m.index(1, 0)), 1);
}

void TestOutlineFramework::delete_node_keeps_sibling_rows() {
    QList<ItemPtr> roots = sample_roots();
    ItemModel m(nullptr, roots);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);

    // Delete the first root: "b" and "c" move up and must say so.
    m.delete_node(m.index(0, 0));
    QCOMPARE(removed.size(), 1);
    QVERIFY(!removed[0][0].value<QModelIndex>().isValid());
    QCOMPARE(removed[0][1].toInt(), 0);
    QCOMPARE(m.rowCount(), 2);
    QCOMPARE(roots.size(), 3); // the caller's elements stay

    // Fetch the index again after the deletion, since a plain QModelIndex is not updated when rows
    // move.
    const QModelIndex b = m.index(0, 0);
    QCOMPARE(OutlineModel::get_node(b)->ref, roots[1]);
    // The node's stored row has to drop from 1 to 0. A stale 1 would make parent(b1) disagree with
    // the index through which "b" was reached.
    QCOMPARE(OutlineModel::get_node(b)->row, 0);
    const QModelIndex b1 = m.index(1, 0, b);
    QCOMPARE(m.parent(b1), b); // the parent index points at the node it came from
    QCOMPARE(OutlineModel::get_node(m.parent(b1))->ref, roots[1]);

    // Delete a child in the middle of its siblings: the later one's children still resolve.
    ItemPtr p = item("p", {item("p0"), item("p1"), item("p2", {item("p2x")})});
    ItemModel m2(nullptr, {p});
    QAbstractItemModelTester tester2(&m2, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex pi = m2.index(0, 0);
    m2.delete_node(m2.index(1, 0, pi));
    const QModelIndex p2 = m2.index(1, 0, pi);
    // "p2" is now model row 1 but still entry 2 of the element list, because deleting a node
    // leaves the elements alone.
    QCOMPARE(OutlineModel::get_node(p2)->ref, p->sub_elements[2]);
    const QModelIndex p2x = m2.index(0, 0, p2);
    QCOMPARE(m2.parent(p2x), p2);
    QCOMPARE(m2.data(m2.parent(p2x), Qt::DisplayRole).toString(), QStringLiteral("p2"));
    QCOMPARE(p->sub_elements.size(), 3);
}

void TestOutlineFramework::delete_only_child() {
    ItemPtr only = item("only");
    ItemPtr p = item("p", {only});
    ItemModel m(nullptr, {p});
    m.delete_node(m.index(0, 0, m.index(0, 0)));
    QCOMPARE(m.rowCount(m.index(0, 0)), 0);
    QCOMPARE(p->sub_elements, QList<ItemPtr>{only});
}

void TestOutlineFramework::hashes() {
    const QList<ItemPtr> roots = sample_roots();
    // Two models over the same element objects have separate nodes yet must hash alike.
    ItemModel one(nullptr, roots), two(nullptr, roots);
    QCOMPARE(one.hash(), two.hash());
    ItemModel other(nullptr, sample_roots());
    QVERIFY(one.hash() != other.hash()); // plain elements hash by identity
    // Models without roots still differ, so equal content alone does not give equal hashes when
    // there are no elements.
    ItemModel e1(nullptr, {}), e2(nullptr, {});
    QVERIFY(e1.hash() != e2.hash());
    // Rows 0 and 5 are passed for the same element to show that the position does not enter the
    // hash.
    ItemNode n1(roots[0], nullptr, 0), n2(roots[0], nullptr, 5);
    QCOMPARE(n1.hash(), n2.hash());
    QCOMPARE(n1.hash(), roots[0]->hash());
}

void TestOutlineFramework::model_contract_through_changes() {
    QList<ItemPtr> roots = sample_roots();
    ItemModel m(nullptr, roots);
    QVNTreeView view;
    view.setModel(&m);
    // The expanded view follows the same signals during the edits below, so it exercises the
    // changes alongside the tester.
    view.expandAll();
    {
        // The tester is confined to this block because it rejects a dataChanged with invalid
        // indexes, which is what reset_data() emits further down.
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        m.add_child(m.index(0, 0), item("a0"));
        m.add_child(m.index(0, 0), item("a1"));
        QCOMPARE(OutlineModel::get_node(m.index(1, 0, m.index(0, 0)))->row, 1);
        // Deleting "b0" takes its child "b00" along. Once "b" goes as well, only "a" and "c"
        // remain, hence the two rows checked at the end.
        m.delete_node(find_name(m, "b0"));
        m.refresh_children(m.index(2, 0), QList<ItemPtr>{item("c0"), item("c1", {item("c10")})});
        m.delete_node(m.index(1, 0));
    }

    // A repaint request: one change notice over two invalid indexes and no roles; nothing moves.
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy layout(&m, &QAbstractItemModel::layoutChanged);
    // A real model reset would invalidate this persistent index, so its survival shows that
    // reset_data() only asks for a repaint.
    const QPersistentModelIndex kept = find_name(m, "c10");
    m.reset_data();
    QCOMPARE(changed.size(), 1);
    QVERIFY(!changed.at(0).at(0).toModelIndex().isValid());
    QVERIFY(!changed.at(0).at(1).toModelIndex().isValid());
    QVERIFY(changed.at(0).at(2).value<QList<int>>().isEmpty());
    QCOMPARE(layout.size(), 0);
    QCOMPARE(QModelIndex(kept), find_name(m, "c10"));
    QCOMPARE(m.rowCount(), 2);
    QVERIFY(find_name(m, "c10").isValid());
    QCOMPARE(m.parent(find_name(m, "c10")), find_name(m, "c1"));
}

void TestOutlineFramework::view_ignores_presses_on_disabled_rows() {
    ItemModel m(nullptr, {item("folder", {item("Loading...", {}, true)}), item("file")});
    QVNTreeView view;
    view.setModel(&m);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Without expansion the placeholder has no visible rectangle to click on.
    view.expandAll();
    const QModelIndex folder = m.index(0, 0);
    const QModelIndex placeholder = m.index(0, 0, folder);
    const QModelIndex file = m.index(1, 0);
    // Gives the view a known current and selected row, so that a press on the placeholder can be
    // shown to change neither.
    view.setCurrentIndex(folder);
    QSignalSpy pressed(&view, &QAbstractItemView::pressed);

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(placeholder).center());
    QCOMPARE(pressed.size(), 0);
    QCOMPARE(view.currentIndex(), folder);
    QCOMPARE(view.selectionModel()->selectedRows(), QModelIndexList{folder});

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(file).center());
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(view.currentIndex(), file);
    QVERIFY(view.selectionModel()->isSelected(file));

    // Below the last row the standard handling runs, exactly as in a plain tree view.
    QTreeView plain;
    plain.setModel(&m);
    plain.resize(400, 300);
    plain.show();
    plain.expandAll();
    // Puts the plain view in the state the other one reached through the click on "file", so both
    // start the comparison alike.
    plain.setCurrentIndex(file);
    // Three rows take up far less than the height of the view, so a point 5 pixels above the
    // bottom edge hits no item.
    const QPoint below(20, view.viewport()->height() - 5);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, below);
    QTest::mouseClick(plain.viewport(), Qt::LeftButton, {}, below);
    QCOMPARE(view.currentIndex(), plain.currentIndex());
    QCOMPARE(view.selectionModel()->selectedRows(), plain.selectionModel()->selectedRows());
}

void TestOutlineFramework::view_setup() {
    QVNTreeView view;
    QVERIFY(view.model() == nullptr);
    QCOMPARE(view.styleSheet(), QStringLiteral("QTreeView::item { padding: 2px 0; }"));
    QVERIFY(qobject_cast<DisabledElementsAreNotClickableDelegate*>(view.itemDelegate()));
    ItemModel m(nullptr, sample_roots());
    view.setModel(&m);
    QCOMPARE(view.model(), &m);
    // Header sections exist only once a model is set, so the resize mode can be checked per column
    // only from here on.
    for (int s = 0; s < m.columnCount(); ++s)
        QCOMPARE(view.header()->sectionResizeMode(s), QHeaderView::ResizeToContents);
    QStandardItemModel other;
    // With a model of another kind, model() answers null even though an outline model was set just
    // before.
    view.setModel(&other);
    QVERIFY(view.model() == nullptr);
}

void TestOutlineFramework::delegate_refuses_disabled_items() {
    QStandardItemModel m;
    auto* on = new QStandardItem(QStringLiteral("on"));
    auto* off = new QStandardItem(QStringLiteral("off"));
    // Both items are checkable because toggling the check box is the visible effect of the Space
    // key in a standard delegate.
    for (QStandardItem* it : {on, off}) {
        it->setCheckable(true);
        it->setCheckState(Qt::Unchecked);
    }
    off->setEnabled(false);
    // appendRow() hands ownership to the model, so the raw pointers need no delete.
    m.appendRow(on);
    m.appendRow(off);
    QTreeView view;
    view.setModel(&m);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    DisabledElementsAreNotClickableDelegate delegate;
    for (QStandardItem* it : {on, off}) {
        const QModelIndex index = it->index();
        QStyleOptionViewItem option;
        option.rect = view.visualRect(index);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        // Both options claim to be enabled, so the refusal for "off" has to come from the item's
        // own flags and not from the style state.
        option.state |= QStyle::State_Enabled;
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        const bool consumed = delegate.editorEvent(&space, &m, option, index);
        // True means the delegate handled the key. "on" goes from unchecked to checked, while
        // "off" returns false and stays unchecked.
        QCOMPARE(consumed, it == on);
        QCOMPARE(it->checkState(), it == on ? Qt::Checked : Qt::Unchecked);
    }
}

QVN_TEST_MAIN(TestOutlineFramework)
#include "test_outline_framework.moc"
