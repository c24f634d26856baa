// SPDX-License-Identifier: GPL-3.0-or-later
// Rows of an item model by their shown text: the first column's children of a parent.
#pragma once

#include <QAbstractItemModel>
#include <QStringList>

namespace qvn_test {

// The child of `parent` whose first column shows `name`; invalid when there is none.
inline QModelIndex child_named(const QAbstractItemModel* model, const QModelIndex& parent,
                               const QString& name) {
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data(Qt::DisplayRole).toString() == name)
            return index;
    }
    return {};
}

// What the first column of each child of `parent` shows, in order.
inline QStringList child_names(const QAbstractItemModel* model, const QModelIndex& parent) {
    QStringList out;
    for (int row = 0; row < model->rowCount(parent); ++row)
        out << model->index(row, 0, parent).data(Qt::DisplayRole).toString();
    return out;
}

} // namespace qvn_test
