// SPDX-License-Identifier: GPL-3.0-or-later
// The region's own code generator for when no assistant service is configured: a handful of
// plain requests turned into pandas or SQL, anything else refused.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvancore {

struct RegionAiRequest {
    QString query = {};
    QString language = QStringLiteral("python");
    QString sql_table_name = QStringLiteral("df");
    // Known column names; when given, a request naming another column is not matched.
    QStringList columns = {};
};

class RegionAi {
public:
    // The code, or nullopt when the request matches none of the patterns.
    static std::optional<QString> generate(const RegionAiRequest& request);
};

} // namespace quorvancore
