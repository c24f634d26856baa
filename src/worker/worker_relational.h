// SPDX-License-Identifier: GPL-3.0-or-later
// Relational sources on the worker: a query's first rows and row count for a preview, the
// query read into a worksheet frame, and a worksheet written into a table. Everything goes
// through the kind's SQLAlchemy dialect; a SQLite file must lie in the worker's home.
#pragma once

#include "worker/worker_home.h"

#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"

#include <QString>

#include <optional>

namespace quorvancore::worker_relational {

struct Preview {
    QString csv;
    qint64 sample_rows = 0;
    // None when the statement cannot be counted (it is no query, say).
    std::optional<qint64> total_rows;
};

struct Read {
    DataFramePtr df;
    std::optional<qint64> total_rows;
};

// The first `size` rows of the connection's query and the rows of the whole result.
Preview preview(const RelationalConnConf& conf, const WorkerHome& home, qint64 size);
// The query's rows as the sampling asks for them: "ALL", "BOTTOM" and "RANDOM" read every row,
// otherwise the first `size` (all without a size).
Read read(const RelationalConnConf& conf, const WorkerHome& home,
          const std::optional<QString>& method, std::optional<qint64> size);
// Writes `df` into the settings' target table by their if-exists rule and chunk size; the
// rows written. Table and schema names reach the database only as quoted identifiers.
qint64 write(const DataFrame& df, const RelationalConnConf& target, const WorkerHome& home);

} // namespace quorvancore::worker_relational
