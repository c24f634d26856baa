// SPDX-License-Identifier: GPL-3.0-or-later
// The model layer under every tree of the system: elements (the data of a row), nodes (an
// element's place in the tree) and the item model that shows a forest of nodes to Qt's views,
// plus the tree view that ignores presses on disabled rows.
#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace log_manager {
class Logger;
}

namespace quorvan {

// The data of one row. Identity comes from `uuid`; the hash is identity-based unless an
// element class hashes its content.
class TreeElement {
public:
    explicit TreeElement(std::optional<QString> uuid = std::nullopt, bool disabled = false);
    virtual ~TreeElement() = default;

    virtual size_t hash() const;

    QString uuid;
    bool disabled = false;
};
using TreeElementPtr = std::shared_ptr<TreeElement>;

// Throws the SDK's TypeError: an element of another tree was handed to a node.
[[noreturn]] void throw_wrong_tree_element();

// An element's place in the tree. A node owns its sub-nodes; it refers to its element and to
// its parent without owning them.
class TreeNode {
public:
    TreeNode(TreeElementPtr ref, TreeNode* parent, int row);
    virtual ~TreeNode() = default;
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    virtual std::vector<std::unique_ptr<TreeNode>> _get_children() = 0;
    virtual void add_child(const TreeElementPtr& item) = 0;

    size_t hash() const;

    TreeElementPtr ref;
    TreeNode* parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<TreeNode>> sub_nodes;
};

// The one shape of every concrete node class: children are one `Node` per element of
// `ref->sub_elements`, built (with their whole subtrees) when the node is made.
template <class Node, class Element> class TreeNodeOf : public TreeNode {
public:
    using element_type = Element;

    TreeNodeOf(std::shared_ptr<Element> ref, TreeNode* parent, int row)
        : TreeNode(std::move(ref), parent, row) {
        // Runs this class's hook: the node is complete before anyone sees it.
        sub_nodes = TreeNodeOf::_get_children();
    }

    Element& element() const { return static_cast<Element&>(*ref); }
    std::shared_ptr<Element> element_ptr() const { return std::static_pointer_cast<Element>(ref); }

    std::vector<std::unique_ptr<TreeNode>> _get_children() override {
        std::vector<std::unique_ptr<TreeNode>> children;
        if (!ref)
            return children;
        const auto& subs = element().sub_elements;
        children.reserve(size_t(subs.size()));
        for (qsizetype i = 0; i < subs.size(); ++i)
            children.push_back(std::make_unique<Node>(subs.at(i), this, int(i)));
        return children;
    }

    // Appends a node for `item`; the element's own `sub_elements` is left as it is.
    void add_child(const TreeElementPtr& item) override {
        auto typed = std::dynamic_pointer_cast<Element>(item);
        if (!typed)
            throw_wrong_tree_element();
        sub_nodes.push_back(std::make_unique<Node>(std::move(typed), this, int(sub_nodes.size())));
    }
};

// "2024-03-05  14:07:09 (UTC)": date, two blanks, time, the zone's abbreviation. A time in
// Qt's plain local time carries no zone of its own and gets empty parentheses.
QString outline_date_text(const QDateTime& time);

// An item's icon for a view. The icon store refuses reads before the main window has set it
// up; a refusal is logged and shows no icon instead of ending the paint with an exception.
QVariant decoration(const std::function<QIcon()>& read_icon);

// The item model under every tree. Views see one row per node; callers change the tree in
// place (lazy children, deletion) through the operations below and never through the view.
class OutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit OutlineModel(QObject* parent);
    ~OutlineModel() override;

    virtual std::vector<std::unique_ptr<TreeNode>> _get_root_nodes() = 0;

    // The node behind an index, or null for an invalid one.
    static TreeNode* get_node(const QModelIndex& index);

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    using QObject::parent;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void add_child(const QModelIndex& index, const TreeElementPtr& child);
    // The second half of a lazy load: the node's sub-nodes become one node per element.
    void refresh_children(const QModelIndex& index, const QList<TreeElementPtr>& children);
    template <class E>
    void refresh_children(const QModelIndex& index, const QList<std::shared_ptr<E>>& children) {
        refresh_children(index, QList<TreeElementPtr>(children.cbegin(), children.cend()));
    }
    std::optional<QModelIndex> find_by_uuid(const QString& uuid) const;
    // Asks views to read every item again after element fields changed in place.
    void reset_data();
    void delete_node(const QModelIndex& index);

    // Built from the root nodes' hashes: equal for two models over the same root elements.
    size_t hash() const;

    std::vector<std::unique_ptr<TreeNode>> rootNodes;
    log_manager::Logger* logger = nullptr;

protected:
    // Second construction step, once the concrete class can answer `_get_root_nodes`.
    void build_root_nodes();
    // The first node in tree order (each row before its children) that satisfies `test`.
    const TreeNode* find_node(const std::function<bool(const TreeNode&)>& test) const;
    QModelIndex index_of(const TreeNode* node) const;
    // Called after rows were added or removed.
    virtual void structure_changed() {}
    std::vector<std::unique_ptr<TreeNode>>& siblings_of(TreeNode* node);
};

// The root builder every concrete model shares: one `Node` per root element, in order.
template <class Node> class OutlineModelOf : public OutlineModel {
public:
    using Element = typename Node::element_type;
    using ElementPtr = std::shared_ptr<Element>;

    std::vector<std::unique_ptr<TreeNode>> _get_root_nodes() override {
        std::vector<std::unique_ptr<TreeNode>> roots;
        roots.reserve(size_t(root_elements.size()));
        for (qsizetype i = 0; i < root_elements.size(); ++i)
            roots.push_back(std::make_unique<Node>(root_elements.at(i), nullptr, int(i)));
        return roots;
    }

    static Node* get_typed_node(const QModelIndex& index) {
        return static_cast<Node*>(get_node(index));
    }

    QList<ElementPtr> root_elements;

protected:
    OutlineModelOf(QObject* parent, QList<ElementPtr> roots)
        : OutlineModel(parent), root_elements(std::move(roots)) {
        build_root_nodes();
    }
};

// Refuses editor events (check boxes, editing) on items that are not enabled.
class DisabledElementsAreNotClickableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DisabledElementsAreNotClickableDelegate(QObject* parent = nullptr);
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

// A tree view for outline models: a press on a disabled element (a "Loading..." placeholder)
// is ignored, rows get a little vertical padding and columns fit their contents.
class QVNTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit QVNTreeView(QWidget* parent = nullptr);

    // The model on show as an outline model; null when none (or another kind) is set.
    OutlineModel* model() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace quorvan
