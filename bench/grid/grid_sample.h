// SPDX-License-Identifier: GPL-3.0-or-later
// The grid benchmarks' sample: six columns of each kind the grid draws, `rows` long.
#pragma once

#include "sdk/data/dataframe.h"

#include <QStringList>

#include <vector>

namespace grid_bench {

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

} // namespace grid_bench
