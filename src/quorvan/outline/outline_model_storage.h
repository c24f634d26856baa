// SPDX-License-Identifier: GPL-3.0-or-later
// The storage listing tree: the files and folders of a local, worker or object-storage source,
// with icons by file kind. Folders load their children when opened; until then they hold one
// disabled "Loading..." placeholder.
#pragma once

#include "outline/outline_model.h"

#include <QDateTime>

namespace quorvan {

class IconStore;

class QVNDirectoryTreeElement;
using QVNDirectoryTreeElementPtr = std::shared_ptr<QVNDirectoryTreeElement>;

class QVNDirectoryTreeElement : public TreeElement {
public:
    QVNDirectoryTreeElement(QString name, QString key, QString prefix, std::optional<qint64> size,
                            bool is_folder, std::optional<QDateTime> last_modified,
                            QList<QVNDirectoryTreeElementPtr> sub_elements, bool children_loaded,
                            std::optional<qint64> total_rows = std::nullopt, bool disabled = false);

    // A new "Loading..." placeholder, disabled.
    static QVNDirectoryTreeElementPtr dummy_element();

    bool needs_load() const { return is_folder && !children_loaded; }
    bool has_sub_element() const { return !needs_load() && !sub_elements.isEmpty(); }

    QString name;
    QString key;
    QString prefix;
    std::optional<qint64> size;
    bool is_folder = false;
    std::optional<QDateTime> last_modified;
    QList<QVNDirectoryTreeElementPtr> sub_elements;
    bool children_loaded = false;
    std::optional<qint64> total_rows;
    // Derived once, at construction.
    QString size_text;
    QString last_modified_text;
};

class QVNDirectoryTreeNode : public TreeNodeOf<QVNDirectoryTreeNode, QVNDirectoryTreeElement> {
public:
    using TreeNodeOf::TreeNodeOf;
};

class QVNDirectoryOutlineModel : public OutlineModelOf<QVNDirectoryTreeNode> {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 4;
    static constexpr int COLUMN_INDEX_NAME = 0;
    static constexpr int COLUMN_INDEX_LAST_MODIFIED = 1;
    static constexpr int COLUMN_INDEX_SIZE = 2;
    static constexpr int COLUMN_INDEX_TOTAL_ROWS = 3;
    static inline const QString HEADER_COLUMN_NAME_TEXT = QStringLiteral("Name");
    static inline const QString HEADER_COLUMN_LAST_MODIFIED_TEXT = QStringLiteral("Last Modified");
    static inline const QString HEADER_COLUMN_SIZE_TEXT = QStringLiteral("Size");
    static inline const QString HEADER_COLUMN_TOTAL_ROWS = QStringLiteral("Total Rows");

    QVNDirectoryOutlineModel(QObject* parent, QList<QVNDirectoryTreeElementPtr> root_elements);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The first row, in tree order, whose element has exactly this key (keys are
    // case-sensitive); children of folders not loaded yet are not searched.
    std::optional<QModelIndex> find_by_key(const QString& key) const;

    // The shared icon store; icons are read from it at each paint.
    const IconStore& icons;
};

} // namespace quorvan
