// SPDX-License-Identifier: GPL-3.0-or-later
// The first rows of a local delimited text file as the engine's load will give them, read by the
// native reader without the engine, so a grid can show them while the engine starts.
//
// The layout is found by the rules the engine's loader follows (its sniffing of encoding,
// delimiter, header and decimal comma); a file whose layout those rules settle in a way not
// followed here (lines above the table, a guessed delimiter, a line the standard reader
// refuses), or that the native reader leaves to pandas, gives no rows: the grid then waits for
// the engine as before. A Parquet file's first row groups are read by the native Parquet reader
// where each column's pandas form is followed here (first_rows_parquet.h).
#pragma once

#include "sdk/data/dataframe.h"

#include <QString>

#include <optional>

namespace quorvancore {

class FirstRows {
public:
    // Rows a screen shows.
    static constexpr qint64 SHOWN_ROWS = 200;

    // Up to `rows` first rows of the file a load with this sampling reads, with the column
    // names, types and values the load's frame will have; null when the load does not read
    // the file natively from its start or its layout is not settled here. Throws nothing.
    static DataFramePtr read(const QString& path, const std::optional<QString>& sampling_method,
                             std::optional<qint64> sample_size, qint64 rows = SHOWN_ROWS);
};

} // namespace quorvancore
