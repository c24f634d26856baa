// SPDX-License-Identifier: GPL-3.0-or-later
// A minimal tree on the outline framework: named items, two columns.
#pragma once

#include "outline/outline_model.h"

#include <QVariant>

namespace outline_test {

// Supplies the smallest element, node and model that the outline templates accept, for use by
// tests. Items own their children through shared pointers, item() builds them, and ItemModel
// answers data() from the node behind an index. A null node gives an empty value.
struct Item : quorvan::TreeElement {
    Item(QString name_, QList<std::shared_ptr<Item>> subs = {}, bool disabled_ = false,
         std::optional<QString> uuid_ = std::nullopt)
        : TreeElement(std::move(uuid_), disabled_), name(std::move(name_)),
          sub_elements(std::move(subs)) {}
    QString name;
    QList<std::shared_ptr<Item>> sub_elements;
};
using ItemPtr = std::shared_ptr<Item>;

inline ItemPtr item(const QString& name, QList<ItemPtr> subs = {}, bool disabled = false) {
    return std::make_shared<Item>(name, std::move(subs), disabled);
}

class ItemNode : public quorvan::TreeNodeOf<ItemNode, Item> {
public:
    using TreeNodeOf::TreeNodeOf;
};

class ItemModel : public quorvan::OutlineModelOf<ItemNode> {
public:
    static constexpr int COLUMN_COUNT = 2;
    ItemModel(QObject* parent, QList<ItemPtr> roots) : OutlineModelOf(parent, std::move(roots)) {}
    int columnCount(const QModelIndex& = QModelIndex()) const override { return COLUMN_COUNT; }
    QVariant data(const QModelIndex& index, int role) const override {
        ItemNode* node = get_typed_node(index);
        if (!node)
            return {};
        if (role == Qt::DisplayRole)
            return index.column() == 0 ? node->element().name : QStringLiteral("c1");
        // Answers "uuid##name" in both columns, so a test can tell which item was asked. The outer
        // QString turns the sum into a plain string, also where + yields a string builder that
        // QVariant could not hold.
        if (role == Qt::WhatsThisRole)
            return QString(node->element().uuid + QStringLiteral("##") + node->element().name);
        return {};
    }
};

} // namespace outline_test
