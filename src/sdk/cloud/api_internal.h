// SPDX-License-Identifier: GPL-3.0-or-later
// The wire forms the request families share.
#pragma once

#include "sdk/cloud/api_request.h"
#include "sdk/cloud/webs_client_wire.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"

#include <QJsonValue>

#include <optional>

namespace quorvancore::api_internal {

// Turns connections, attached data frames and optional values into the JSON and bulk parts of a
// request, and reads optional values back. An absent value is written as JSON null, and a value of
// another JSON type is read back as absent.
inline QJsonValue conn_json(const ConnConfPtr& conn, FrameRefs* frames = nullptr) {
    // The wire carries secrets: the worker acts with the user's own credentials.
    return conn ? QJsonValue(QJsonObject::fromVariantMap(conn->to_dict(true, frames)))
                : QJsonValue();
}

inline QList<BulkItem> frames_bulk(const FrameRefs& refs) {
    QList<BulkItem> out;
    // Null frames are skipped, so the list can be shorter than refs.frames; the map key names each
    // frame.
    for (auto it = refs.frames.cbegin(); it != refs.frames.cend(); ++it)
        if (it.value())
            out << BulkItem{QStringLiteral("df"), it.key(), FrameBytes::pack(*it.value())};
    return out;
}

template <class T> QJsonValue opt(const std::optional<T>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

inline QJsonValue opt(const std::optional<qint64>& v) {
    return v ? QJsonValue(static_cast<double>(*v)) : QJsonValue();
}

inline std::optional<qint64> opt_int(const QJsonValue& v) {
    // A fraction is cut towards zero, so 2.7 reads as 2.
    return v.isDouble() ? std::optional<qint64>(static_cast<qint64>(v.toDouble())) : std::nullopt;
}

inline std::optional<QString> opt_str(const QJsonValue& v) {
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

} // namespace quorvancore::api_internal
