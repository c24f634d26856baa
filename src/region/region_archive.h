// SPDX-License-Identifier: GPL-3.0-or-later
// Unpacks an uploaded ZIP into a folder of the data folder. An entry with an absolute path, a
// ".." part or a link refuses the whole archive, so nothing lands outside the target.
#pragma once

#include <QByteArray>
#include <QString>

struct zip;

namespace quorvancore {

class RegionArchive {
public:
    static inline const qint64 MAX_UNPACKED_BYTES = 512LL << 20;

    // Replaces `target_dir` with the archive's content. Throws RegionError (400) for a bad
    // archive, leaving the old content in place.
    static void unpack(const QByteArray& zip_bytes, const QString& target_dir);
    // The same for an archive in a file, read from there as it is unpacked.
    static void unpack_file(const QString& zip_path, const QString& target_dir);
    // True when `name` is one plain relative part: not empty, no "/", "\", "..", NUL.
    static bool is_plain_name(const QString& name);

private:
    // Takes `archive` (null when it could not be opened) in every case.
    static void unpack_archive(zip* archive, const QString& target_dir);
};

} // namespace quorvancore
