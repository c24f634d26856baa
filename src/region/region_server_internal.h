// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers the region server's route files share: the clock and the common refusals.
#pragma once

#include "region/region_store.h"

#include <QDateTime>
#include <QStringList>

namespace quorvancore::region_server_internal {

// Whole seconds since the Unix epoch, so a lifetime in seconds can be added directly and the sum
// compared with a stored expiry.
inline qint64 now_sec() {
    return QDateTime::currentSecsSinceEpoch();
}

// The error is returned, not thrown, so the caller writes the throw. An empty list of codes
// becomes the single code "unauthorized".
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

} // namespace quorvancore::region_server_internal
