// SPDX-License-Identifier: GPL-3.0-or-later
#include "outline/outline_model.h"

#include "platform/log_manager.h"
#include "sdk/core/core_def.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QUuid>

namespace quorvan {

// Serves a forest of owned nodes to Qt's item views and keeps both in step while rows are added,
// replaced or deleted. A valid index carries a raw pointer to its node, so `index` and `parent`
// need no search, but they rely on each node's stored row matching its place among its siblings.
// An edit is announced to the views, applied to the node vector, closed, and followed by
// `structure_changed`. An element's `disabled` flag reaches the delegate through `flags`, while
// the tree view reads it directly to swallow mouse presses.
void throw_wrong_tree_element() {
    throw quorvancore::TypeError(QStringLiteral("The element belongs to another kind of tree"));
}

// ---------------------------------------------------------------------------------------------
// Elements and nodes

TreeElement::TreeElement(std::optional<QString> uuid_, bool disabled_)
    : uuid(uuid_ ? *uuid_ : QUuid::createUuid().toString(QUuid::WithoutBraces)),
      disabled(disabled_) {}

size_t TreeElement::hash() const {
    return qHash(quintptr(this));
}

TreeNode::TreeNode(TreeElementPtr ref_, TreeNode* parent_, int row_)
    : ref(std::move(ref_)), parent(parent_), row(row_) {}

// Two nodes over the same element hash alike; a node without an element falls back to its own
// address.
size_t TreeNode::hash() const {
    return ref ? ref->hash() : qHash(quintptr(this));
}

// The time is written in the zone it already carries, with no conversion: 14:07 UTC stays 14:07.
QString outline_date_text(const QDateTime& time) {
    const QString zone = time.timeSpec() == Qt::LocalTime ? QString() : time.timeZoneAbbreviation();
    return time.toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss")) + QStringLiteral(" (") + zone +
           QLatin1Char(')');
}

QVariant decoration(const std::function<QIcon()>& read_icon) {
    try {
        return read_icon();
    } catch (const quorvancore::Error&) {
        log_manager::get_logger(log_manager::Log::APP)
            .warning(QStringLiteral("Could not read a tree icon"), {.exc_info = true});
        return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Model

OutlineModel::OutlineModel(QObject* parent)
    : QAbstractItemModel(parent), logger(&log_manager::get_logger(log_manager::Log::APP)) {}

OutlineModel::~OutlineModel() = default;

// The hook is pure virtual here, so this class's own constructor cannot run it; `OutlineModelOf`
// does so from its constructor. No model reset is announced, which is fine only while no view is
// attached.
void OutlineModel::build_root_nodes() {
    rootNodes = _get_root_nodes();
}

// The cast is unchecked: the index must come from an `OutlineModel`. An index of a proxy model
// holds another kind of pointer and has to be mapped to its source first.
TreeNode* OutlineModel::get_node(const QModelIndex& index) {
    return index.isValid() ? static_cast<TreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex OutlineModel::index(int row, int column, const QModelIndex& parent) const {
    // Only indexes that exist: views and proxies rely on an invalid answer for the rest.
    if (row < 0 || column < 0 || column >= columnCount(parent))
        return {};
    if (!parent.isValid()) {
        if (size_t(row) >= rootNodes.size())
            return {};
        return createIndex(row, column, rootNodes[size_t(row)].get());
    }
    TreeNode* node = get_node(parent);
    if (!node || parent.column() != 0 || size_t(row) >= node->sub_nodes.size())
        return {};
    return createIndex(row, column, node->sub_nodes[size_t(row)].get());
}

QModelIndex OutlineModel::parent(const QModelIndex& child) const {
    TreeNode* node = get_node(child);
    if (!node || !node->parent)
        return {};
    // The row is the parent's place among its own siblings, not the child's, and the column is 0
    // whichever column the child is in.
    return createIndex(node->parent->row, 0, node->parent);
}

int OutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return int(rootNodes.size());
    // Children hang off column 0 only, as `parent` reports them.
    if (parent.column() != 0)
        return 0;
    TreeNode* node = get_node(parent);
    return node ? int(node->sub_nodes.size()) : 0;
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags defaults = QAbstractItemModel::flags(index);
    if (!index.isValid())
        return defaults;
    const TreeNode* node = get_node(index);
    if (!node || !node->ref) {
        logger->warning(QStringLiteral("Could not set tree item flag"));
        return defaults;
    }
    if (node->ref->disabled)
        return defaults & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return defaults;
}

void OutlineModel::add_child(const QModelIndex& index, const TreeElementPtr& child) {
    TreeNode* node = get_node(index);
    if (!node)
        return;
    const int n = rowCount(index);
    beginInsertRows(index, n, n);
    node->add_child(child);
    endInsertRows();
    structure_changed();
}

void OutlineModel::refresh_children(const QModelIndex& index,
                                    const QList<TreeElementPtr>& children) {
    TreeNode* node = get_node(index);
    if (!node)
        return;
    const int n = int(node->sub_nodes.size());
    // Qt's row notices need a range that is not empty, hence the separate guards: replacing 3 rows
    // by 2 announces removal of 0 to 2, then insertion of 0 to 1, and an empty list announces the
    // removal alone.
    if (n > 0) {
        beginRemoveRows(index, 0, n - 1);
        node->sub_nodes.clear();
        endRemoveRows();
    }
    const int k = int(children.size());
    if (k > 0) {
        beginInsertRows(index, 0, k - 1);
        node->sub_nodes.reserve(size_t(k));
        for (const TreeElementPtr& child : children)
            node->add_child(child);
        endInsertRows();
    }
    structure_changed();
}

std::optional<QModelIndex> OutlineModel::find_by_uuid(const QString& uuid) const {
    if (rootNodes.empty())
        return std::nullopt;
    // Reads the uuid that the concrete models' `data` gives under `WhatsThisRole`, descends
    // through all levels from the first root and stops at one hit.
    const QModelIndexList hits =
        match(index(0, 0), Qt::WhatsThisRole, uuid, 1, Qt::MatchRecursive | Qt::MatchStartsWith);
    if (hits.isEmpty())
        return std::nullopt;
    return hits.first();
}

void OutlineModel::reset_data() {
    // A change notice over no cell in particular: attached views repaint every item.
    emit dataChanged(QModelIndex(), QModelIndex());
}

const TreeNode* OutlineModel::find_node(const std::function<bool(const TreeNode&)>& test) const {
    std::vector<const TreeNode*> pending;
    pending.reserve(rootNodes.size());
    // Pushed in reverse so that the first sibling is popped first. With roots A (children B, C)
    // and D, the visits run A, B, C, D. The explicit stack keeps deep trees off the call stack.
    for (auto it = rootNodes.rbegin(); it != rootNodes.rend(); ++it)
        pending.push_back(it->get());
    while (!pending.empty()) {
        const TreeNode* node = pending.back();
        pending.pop_back();
        if (node->ref && test(*node))
            return node;
        for (auto it = node->sub_nodes.rbegin(); it != node->sub_nodes.rend(); ++it)
            pending.push_back(it->get());
    }
    return nullptr;
}

QModelIndex OutlineModel::index_of(const TreeNode* node) const {
    return node ? createIndex(node->row, 0, const_cast<TreeNode*>(node)) : QModelIndex();
}

std::vector<std::unique_ptr<TreeNode>>& OutlineModel::siblings_of(TreeNode* node) {
    return node->parent ? node->parent->sub_nodes : rootNodes;
}

void OutlineModel::delete_node(const QModelIndex& index) {
    TreeNode* node = get_node(index);
    if (!node)
        return;
    std::vector<std::unique_ptr<TreeNode>>& siblings = siblings_of(node);
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [node](const std::unique_ptr<TreeNode>& n) { return n.get() == node; });
    if (it == siblings.end())
        return;
    const int r = int(it - siblings.begin());
    beginRemoveRows(parent(index), r, r);
    // Keeps the node alive until the method returns, because indexes still hold its raw address
    // while `endRemoveRows` and `structure_changed` run. Destroying it in the `erase` would leave
    // them dangling.
    std::unique_ptr<TreeNode> removed = std::move(*it);
    siblings.erase(it);
    removed->parent = nullptr;
    // Later siblings move up one place; their rows follow, so `parent` and `index` agree.
    for (size_t i = size_t(r); i < siblings.size(); ++i)
        siblings[i]->row = int(i);
    endRemoveRows();
    structure_changed();
}

// An empty model hashes by address, so two empty models are not taken for the same tree.
size_t OutlineModel::hash() const {
    if (rootNodes.empty())
        return qHash(quintptr(this));
    QString text;
    for (const std::unique_ptr<TreeNode>& node : rootNodes)
        text += QString::number(node->hash());
    return qHash(text);
}

// ---------------------------------------------------------------------------------------------
// View

DisabledElementsAreNotClickableDelegate::DisabledElementsAreNotClickableDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

bool DisabledElementsAreNotClickableDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                                          const QStyleOptionViewItem& option,
                                                          const QModelIndex& index) {
    if (!index.flags().testFlag(Qt::ItemIsEnabled))
        return false;
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

QVNTreeView::QVNTreeView(QWidget* parent) : QTreeView(parent) {
    // `setItemDelegate` takes no ownership; the view frees the delegate because it is its parent.
    setItemDelegate(new DisabledElementsAreNotClickableDelegate(this));
    setStyleSheet(QStringLiteral("QTreeView::item { padding: 2px 0; }"));
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

OutlineModel* QVNTreeView::model() const {
    return qobject_cast<OutlineModel*>(QTreeView::model());
}

void QVNTreeView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // `model()` is null for a proxy or a foreign model, and this test keeps `get_node` from
    // casting their pointers. Such views get the normal press handling.
    if (index.isValid() && model()) {
        TreeNode* node = OutlineModel::get_node(index);
        if (node && node->ref && node->ref->disabled) {
            event->accept();
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

} // namespace quorvan
