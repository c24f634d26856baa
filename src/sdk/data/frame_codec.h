// SPDX-License-Identifier: GPL-3.0-or-later
// The typed-column encoding of frames: frame.json plus little-endian value, mask, offset and
// JSON entries per column. Shared by worksheet files, step dicts and worker samples; the
// Python side (quorvancore.frame_codec) reads and writes the same entries.
#pragma once

#include "sdk/data/dataframe.h"

#include <QByteArray>
#include <QJsonValue>
#include <QMap>

#include <functional>
#include <optional>

namespace quorvancore {

using FrameEntries = QMap<QString, QByteArray>;
// Returns an entry's bytes, or nullopt when the entry does not exist.
using EntryGetter = std::function<std::optional<QByteArray>(const QString& name)>;

class FrameCodec {
public:
    // Entry names are "frame.json", "<i>.values", "<i>.mask", "<i>.offsets", "<i>.json".
    static FrameEntries encode(const DataFrame& df);
    // Throws ValueError("The frame data is damaged: ...") for anything inconsistent; never
    // allocates more than the entries hold.
    static DataFramePtr decode(const EntryGetter& get);
    static DataFramePtr decode(const FrameEntries& entries, const QString& prefix = {});

    // Tagged JSON values of mixed columns and step dicts.
    static QJsonValue encode_cell(const Cell& cell);
    static Cell decode_cell(const QJsonValue& value); // throws ValueError
    static QString iso_ns(qint64 ns);
    static std::optional<qint64> parse_iso_ns(const QString& text);
};

} // namespace quorvancore
