// SPDX-License-Identifier: GPL-3.0-or-later
#include "outline/outline_model_transfer.h"

#include "sdk/core/core_def.h"
#include "sdk/core/util.h"

#include <QTimeZone>

#include <cmath>

namespace quorvan {

namespace {

// Lists the files of one transfer and tracks how many bytes of each have moved.
// increment_completed_size finds the row through a path table built on first use, adds the bytes
// and queues the row's percentage cell; a timer then announces the queued cells together. The path
// table and the set of queued nodes hold raw node addresses, so structure_changed drops both,
// while the queued cells are persistent indexes. Each element converts its modification time once,
// through local_time_of, which throws if no valid date results.
QDateTime local_time_of(double epoch) {
    // Milliseconds keep the fraction of the second in the conversion.
    const double ms = std::floor(epoch * 1000.0);
    QDateTime t;
    // The range is tested before the cast because converting a double that does not fit qint64 is
    // undefined. NaN, infinity and values out of range leave t invalid, so they end in the throw
    // below.
    if (std::isfinite(ms) && std::fabs(ms) < 8.0e15)
        t = QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::systemTimeZone());
    if (!t.isValid())
        throw quorvancore::ValueError(
            QStringLiteral("The modification time %1 cannot be shown as a local date")
                .arg(epoch, 0, 'g', 17));
    return t;
}

} // namespace

// date_modified is set in the initializer list, so a time that cannot be shown stops construction
// and no element comes into being.
QVNFileTransferTreeElement::QVNFileTransferTreeElement(
    QString file_path_, qint64 file_size_, double file_epoch_,
    QList<QVNFileTransferTreeElementPtr> sub_elements_)
    : file_path(std::move(file_path_)), file_size(file_size_), file_epoch(file_epoch_),
      sub_elements(std::move(sub_elements_)), date_modified(local_time_of(file_epoch_)) {
    if (file_size != 0)
        file_size_text = quorvancore::NumberFormatUtil::bytes_to_text(file_size);
}

int QVNFileTransferTreeElement::completed_percentage() const {
    // Avoids dividing by zero, and makes an empty file count as complete before any package
    // arrives.
    if (file_size <= 0)
        return 100;
    // In whole numbers: a double quotient makes 29 of 100 bytes read as 28 %.
    if (std::llabs(completed_size) <= std::numeric_limits<qint64>::max() / 100)
        return int(std::clamp<qint64>(completed_size * 100 / file_size, INT_MIN, INT_MAX));
    // Reached only when completed_size * 100 could overflow qint64, beyond about 9.2e16 bytes. The
    // clamp keeps the cast to int within range.
    return int(std::clamp<double>(std::trunc(double(completed_size) / double(file_size) * 100.0),
                                  INT_MIN, INT_MAX));
}

QVNFileTransferOutlineModel::QVNFileTransferOutlineModel(
    QObject* parent, QList<QVNFileTransferTreeElementPtr> root_elements)
    : OutlineModelOf(parent, std::move(root_elements)) {
    // Single-shot, so an idle transfer causes no timer events; the next package starts it again.
    progress_timer_.setSingleShot(true);
    progress_timer_.setInterval(PROGRESS_NOTICE_MS);
    connect(&progress_timer_, &QTimer::timeout, this,
            &QVNFileTransferOutlineModel::announce_progress);
}

void QVNFileTransferOutlineModel::structure_changed() {
    // An empty table is the sign to rebuild, so the next lookup fills it from the new nodes.
    by_path_.clear();
    changed_nodes_.clear(); // the node addresses may be reused; the persistent cells stay right
}

void QVNFileTransferOutlineModel::announce_progress() {
    // The queue is emptied before any signal goes out. A slot that reports more bytes during
    // dataChanged then fills a fresh list instead of changing the one being walked.
    const QList<QPersistentModelIndex> cells = std::exchange(changed_cells_, {});
    changed_nodes_.clear();
    // A persistent index becomes invalid when its row is removed, and such cells are skipped.
    for (const QPersistentModelIndex& cell : cells)
        if (cell.isValid())
            emit dataChanged(cell, cell, {Qt::DisplayRole});
}

int QVNFileTransferOutlineModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

QVariant QVNFileTransferOutlineModel::data(const QModelIndex& index, int role) const {
    const QVNFileTransferTreeNode* node = get_typed_node(index);
    if (!node)
        return {};
    const QVNFileTransferTreeElement& e = node->element();
    if (role == Qt::WhatsThisRole)
        return e.file_path;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case COLUMN_INDEX_FILE_PATH:
        return e.file_path;
    case COLUMN_INDEX_FILE_SIZE:
        return e.file_size_text;
    case COLUMN_INDEX_FILE_MODIFIED:
        return outline_date_text(e.date_modified);
    // Computed from completed_size on every call, so announcing the cell is enough to show new
    // progress.
    case COLUMN_INDEX_COMPLETED_PERCENTAGE:
        return e.completed_percentage();
    default:
        return {};
    }
}

QVariant QVNFileTransferOutlineModel::headerData(int section, Qt::Orientation orientation,
                                                 int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case COLUMN_INDEX_FILE_PATH:
        return HEADER_COLUMN_FILE_PATH;
    case COLUMN_INDEX_FILE_SIZE:
        return HEADER_COLUMN_FILE_SIZE;
    case COLUMN_INDEX_FILE_MODIFIED:
        return HEADER_COLUMN_FILE_MODIFIED;
    case COLUMN_INDEX_COMPLETED_PERCENTAGE:
        return HEADER_COLUMN_COMPLETED_PERCENTAGE;
    default:
        return {};
    }
}

std::optional<QModelIndex>
QVNFileTransferOutlineModel::find_by_file_path(const QString& file_path) const {
    // The predicate returns false throughout, so find_node visits all nodes and its result is
    // ignored; the walk serves only to fill the table. An element's file_path must not change
    // afterwards, or lookups would still go by the old path.
    if (by_path_.isEmpty()) {
        find_node([this](const TreeNode& node) {
            const auto& e = static_cast<const QVNFileTransferTreeElement&>(*node.ref);
            if (!by_path_.contains(e.file_path)) // the first of a repeated path wins
                by_path_.insert(e.file_path, &node);
            return false;
        });
    }
    const auto it = by_path_.constFind(file_path);
    if (it == by_path_.cend())
        return std::nullopt;
    return index_of(it.value());
}

void QVNFileTransferOutlineModel::increment_completed_size(const QString& file_path,
                                                           qint64 transferred_size) {
    // Bytes for an unknown path are dropped silently.
    const std::optional<QModelIndex> found = find_by_file_path(file_path);
    if (!found)
        return;
    auto* node = get_typed_node(*found);
    Q_ASSERT(node && node->ref);
    QVNFileTransferTreeElement& e = node->element();
    e.increment_completed_size(transferred_size);
    // Gathered, not sent per package: a tree view places a changed cell by walking the rows
    // above it, which a long list cannot afford for every megabyte.
    if (!changed_nodes_.contains(node)) {
        changed_nodes_.insert(node);
        changed_cells_.append(found->siblingAtColumn(COLUMN_INDEX_COMPLETED_PERCENTAGE));
    }
    // A running timer is left alone, since restarting it would push the notice back with each
    // package and a steady stream might never be shown. Packages at 0, 10 and 30 ms are announced
    // together at about 40 ms.
    if (!progress_timer_.isActive())
        progress_timer_.start();
}

// Zeroes the root elements, the same ones all_completed looks at. The nodes are not rebuilt here.
void QVNFileTransferOutlineModel::reset_file_transfer_rates() {
    beginResetModel();
    for (const QVNFileTransferTreeElementPtr& e : std::as_const(root_elements))
        e->completed_size = 0;
    // The reset covers every cell still waiting to be announced.
    progress_timer_.stop();
    changed_cells_.clear();
    changed_nodes_.clear();
    endResetModel();
}

// An empty list counts as completed. Truncation matters here: 995 of 1000 bytes gives 99, so the
// file is still open, where rounding would report 100.
bool QVNFileTransferOutlineModel::all_completed() const {
    return std::all_of(
        root_elements.cbegin(), root_elements.cend(),
        [](const QVNFileTransferTreeElementPtr& e) { return e->completed_percentage() >= 100; });
}

} // namespace quorvan
