// SPDX-License-Identifier: GPL-3.0-or-later
// The file list of one file transfer: path, size, modification time and how far each file has
// come. Rows are found by file path.
#pragma once

#include "outline/outline_model.h"

#include <QDateTime>
#include <QHash>
#include <QPersistentModelIndex>
#include <QSet>
#include <QTimer>

namespace quorvan {

class QVNFileTransferTreeElement;
using QVNFileTransferTreeElementPtr = std::shared_ptr<QVNFileTransferTreeElement>;

class QVNFileTransferTreeElement : public TreeElement {
public:
    // Throws quorvancore::ValueError when `file_epoch` is no time the platform can show.
    QVNFileTransferTreeElement(QString file_path, qint64 file_size, double file_epoch,
                               QList<QVNFileTransferTreeElementPtr> sub_elements = {});

    // Whole percent transferred, truncated; 100 for an empty file; not capped.
    int completed_percentage() const;
    void increment_completed_size(qint64 transferred_size) { completed_size += transferred_size; }

    QString file_path;
    qint64 file_size = 0;
    double file_epoch = 0;
    qint64 completed_size = 0;
    QList<QVNFileTransferTreeElementPtr> sub_elements;
    // Derived once, at construction.
    QDateTime date_modified;
    QString file_size_text;
};

class QVNFileTransferTreeNode
    : public TreeNodeOf<QVNFileTransferTreeNode, QVNFileTransferTreeElement> {
public:
    using TreeNodeOf::TreeNodeOf;
};

class QVNFileTransferOutlineModel : public OutlineModelOf<QVNFileTransferTreeNode> {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 4;
    static constexpr int COLUMN_INDEX_FILE_PATH = 0;
    static constexpr int COLUMN_INDEX_FILE_SIZE = 1;
    static constexpr int COLUMN_INDEX_FILE_MODIFIED = 2;
    static constexpr int COLUMN_INDEX_COMPLETED_PERCENTAGE = 3;
    static inline const QString HEADER_COLUMN_FILE_PATH = QStringLiteral("File Path");
    static inline const QString HEADER_COLUMN_FILE_SIZE = QStringLiteral("Size");
    static inline const QString HEADER_COLUMN_FILE_MODIFIED = QStringLiteral("Last Modified");
    static inline const QString HEADER_COLUMN_COMPLETED_PERCENTAGE = QStringLiteral("Completed %");

    QVNFileTransferOutlineModel(QObject* parent,
                                QList<QVNFileTransferTreeElementPtr> root_elements);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Column 0 of the first row, in tree order, with exactly this path.
    std::optional<QModelIndex> find_by_file_path(const QString& file_path) const;
    // Adds a package of bytes to the file with this path. Views hear of the changed progress
    // cells a moment later, each cell once however many packages arrived meanwhile.
    void increment_completed_size(const QString& file_path, qint64 transferred_size);
    void reset_file_transfer_rates();
    bool all_completed() const;

    // How long progress notices are gathered before views hear of them.
    static constexpr int PROGRESS_NOTICE_MS = 40;

protected:
    void structure_changed() override;

private:
    void announce_progress();

    QTimer progress_timer_;
    QList<QPersistentModelIndex> changed_cells_;
    QSet<const TreeNode*> changed_nodes_;
    // First node per path, built on the first lookup: packages arrive per chunk of every file.
    mutable QHash<QString, const TreeNode*> by_path_;
};

} // namespace quorvan
