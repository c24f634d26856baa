// SPDX-License-Identifier: GPL-3.0-or-later
// The read-only table model under every grid of data: a worksheet's frame in the worksheet's
// column order with its hidden columns, or a bare frame. Reads the immutable C++ snapshot; what
// it derives (which frame column each grid column shows, the texts of the cells shown last,
// each column's alignment) is built again after every reset, so a reset shows a changed order
// or visibility.
#pragma once

#include "sdk/core/util.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

namespace log_manager {
class Logger;
}
// The frame stays forward-declared: its metatype declarations must not follow the hub's
// uses of the pointer type in the generated code.
namespace quorvancore {
class DataFrame;
using DataFramePtr = std::shared_ptr<const DataFrame>;
class Worksheet;
} // namespace quorvancore

namespace quorvan {

class QVNTM : public QAbstractTableModel {
    Q_OBJECT
public:
    // A worksheet's frame wins over `df`. Throws SystemError when neither gives a frame.
    explicit QVNTM(std::shared_ptr<quorvancore::Worksheet> ws = {},
                   quorvancore::DataFramePtr df = {}, bool display_column_types = true);

    static log_manager::Logger& logger();

    // Releases the data: an empty worksheet and an empty frame; sends no notification.
    void delete_();
    // The frame position of the column with that label; -1 when absent or the frame has no
    // rows.
    int get_column_index(const QString& col_name) const;

    // Owners reset the model when only the column order, visibility or widths change.
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endResetModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The sort mark of a column: one arrow per place among the sort keys of the worksheet's
    // first sort step, "↓" ascending and "↑" descending; empty when it is not sorted by it.
    QString sort_mark(const QString& col_name) const;

    std::shared_ptr<quorvancore::Worksheet> ws;
    quorvancore::DataFramePtr df;
    quorvancore::NumberFormatUtil qvn_number_format_util;
    // Off for good after the first formatting failure.
    mutable bool format_numbers = true;
    bool display_column_types;

private:
    // The frame column shown at grid column g: the first view entry naming g, else g.
    int frame_column_(int g) const;
    bool is_hidden_(int g) const;
    // Reads the worksheet's view entries once, for frame_column_ and is_hidden_.
    void build_column_map_();
    struct ColumnMapEntry {
        int frame_col = 0;
        bool hidden = false;       // some view entry naming the column hides it
        bool first_hidden = false; // the first view entry naming it hides it
        bool has_entry = false;
    };
    std::vector<ColumnMapEntry> column_map_;
    QVariant display_text_(qint64 row, int frame_col) const;
    QVariant format_float_(double value) const;

    // The texts of the cells shown last, by row and frame column, so a repaint of the same
    // cells (a click's highlight, a status message over the grid) formats no number again.
    // Direct-mapped: 128 rows of 64 columns keep their own slots.
    struct ShownText {
        qint64 row = -1;
        int frame_col = -1;
        QVariant text;
    };
    static constexpr size_t kShownTexts = 8192;
    mutable std::vector<ShownText> shown_texts_;
    // Per frame column: 1 right-aligned, 0 left, -1 not settled yet.
    mutable std::vector<signed char> right_aligned_;
    void forget_shown_texts_() const;
};

} // namespace quorvan
