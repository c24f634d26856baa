// SPDX-License-Identifier: GPL-3.0-or-later
// The first rows of a local Parquet file as the engine's load will give them, read by the
// native Parquet reader without the engine (see FirstRows).
#pragma once

#include "sdk/data/dataframe.h"

#include <QString>

#include <optional>

namespace quorvancore {

// Up to `rows` first rows; `load_rows` is the number of rows the load reads (none: all). Null
// when a column is of a kind whose pandas form is not followed here. Throws on a file the
// reader refuses.
DataFramePtr parquet_first_rows(const QString& path, std::optional<qint64> load_rows, qint64 rows);

} // namespace quorvancore
