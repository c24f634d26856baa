// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers the region server's route files share: the clock, the common refusals and the
// matching of a request's path.
#pragma once

#include "region/region_store.h"

#include <QDateTime>
#include <QStringList>

#include <initializer_list>

namespace quorvancore::region_server_internal {

inline qint64 now_sec() {
    return QDateTime::currentSecsSinceEpoch();
}

inline RegionError unauthorized(const QString& message = QStringLiteral("The login is not valid"),
                                const QStringList& codes = {}) {
    return RegionError(401, QStringLiteral("unauthorized"), message,
                       codes.isEmpty() ? QStringList{QStringLiteral("unauthorized")} : codes);
}

inline RegionError not_found(const QString& what = QStringLiteral("No such entry")) {
    return RegionError(404, QStringLiteral("not_found"), what);
}

inline QString html_escape(const QString& text) {
    return text.toHtmlEscaped();
}

inline bool route_is(const QStringList& parts, std::initializer_list<const char*> want) {
    if (parts.size() != static_cast<qsizetype>(want.size()))
        return false;
    int i = 0;
    for (const char* w : want) {
        if (QLatin1String(w) != QLatin1String("*") && parts[i] != QLatin1String(w))
            return false;
        ++i;
    }
    return true;
}

} // namespace quorvancore::region_server_internal
