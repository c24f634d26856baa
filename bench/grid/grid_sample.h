// SPDX-License-Identifier: GPL-3.0-or-later
// The grid benchmarks' sample: six columns of each kind the grid draws, `rows` long, and the
// light table model the grid is measured against.
#pragma once

#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"

#include <QAbstractTableModel>

#include <QStringList>

#include <utility>
#include <vector>

namespace grid_bench {

// Builds the columns from plain vectors, each value computed from its row number, so equal `rows`
// give equal data and runs can be compared. Row 33 gets count 23 (33 * 31 = 1023, modulo 1000), a
// true flag and the region "west" (33 % 5 = 3). The vectors are filled in one pass, then moved
// into the columns. BareModel reads a frame's typed vectors directly and makes the text anew at
// each data() call, keeping no cache.
inline QList<quorvancore::ColumnPtr> sample_columns(qint64 rows) {
    using quorvancore::Column;
    std::vector<double> prices(rows), ratios(rows);
    std::vector<qint64> ids(rows), counts(rows);
    std::vector<uint8_t> flags(rows);
    std::vector<QString> names(rows);
    const QStringList pool = {"north", "south", "east", "west", "centre"};
    for (qint64 i = 0; i < rows; ++i) {
        const auto u = static_cast<size_t>(i);
        prices[u] = 1000.0 + i * 0.37;
        ratios[u] = (i % 97) / 7.0;
        ids[u] = i;
        counts[u] = (i * 31) % 1000;
        flags[u] = i % 3 == 0;
        names[u] = pool[i % pool.size()];
    }
    return {Column::make_int("id", std::move(ids)),
            Column::make_float("price", std::move(prices)),
            Column::make_float("ratio", std::move(ratios)),
            Column::make_int("count", std::move(counts)),
            Column::make_bool("flag", std::move(flags)),
            Column::make_text("region", std::move(names))};
}

// What any table model over the snapshot must do at the least: read the value, make its text.
class BareModel : public QAbstractTableModel {
public:
    explicit BareModel(quorvancore::DataFramePtr df) : df_(std::move(df)) {}
    // A valid parent is a cell, and cells have no children here, so it gets 0; the invisible root
    // gets the frame's size.
    int rowCount(const QModelIndex& p = {}) const override {
        return p.isValid() ? 0 : int(df_->row_count());
    }
    int columnCount(const QModelIndex& p = {}) const override {
        return p.isValid() ? 0 : df_->column_count();
    }
    // Needs a valid index inside the frame: row and column go unchecked into the column lookup and
    // the typed vectors.
    QVariant data(const QModelIndex& index, int role) const override {
        using quorvancore::DtypeKind;
        if (role != Qt::DisplayRole)
            return {};
        const quorvancore::Column& c = df_->col(index.column());
        const auto r = static_cast<size_t>(index.row());
        // The kind decides which vector is read; kinds without a case here take the general cell()
        // road.
        switch (c.kind) {
        case DtypeKind::Float:
            return fmt_.format_float(c.floats[r]);
        case DtypeKind::Int:
            return QString::number(c.ints[r]);
        case DtypeKind::Bool:
            return c.bools[r] ? QStringLiteral("True") : QStringLiteral("False");
        case DtypeKind::Text:
            return c.texts[r];
        default:
            return c.cell(index.row()).text();
        }
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        // Column headers show the frame's names; row headers count from 0, like the model's own
        // rows.
        return o == Qt::Horizontal ? QVariant(df_->column(section))
                                   : QVariant(QString::number(section));
    }

private:
    quorvancore::DataFramePtr df_;
    quorvancore::NumberFormatUtil fmt_;
};

} // namespace grid_bench
