// SPDX-License-Identifier: GPL-3.0-or-later
// Unpacks an uploaded ZIP into a folder of the data folder. An entry with an absolute path, a
// ".." part or a link refuses the whole archive, so nothing lands outside the target.
#pragma once

#include <QByteArray>
#include <QString>

namespace quorvancore {

class RegionArchive {
public:
    static inline const qint64 MAX_UNPACKED_BYTES = 512LL << 20;

    // Replaces `target_dir` with the archive's content. Throws RegionError (400) for a bad
    // archive, leaving the old content in place.
    static void unpack(const QByteArray& zip_bytes, const QString& target_dir);
    // True when `name` is one plain relative part: not empty, no "/", "\", "..", NUL.
    static bool is_plain_name(const QString& name);
};

} // namespace quorvancore
