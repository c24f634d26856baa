// SPDX-License-Identifier: GPL-3.0-or-later
// Unpacks an uploaded ZIP into a folder of the data folder. An entry with an absolute path, a
// ".." part or a link refuses the whole archive, so nothing lands outside the target.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

struct zip;
struct zip_file;

namespace quorvancore {

class RegionArchive {
    friend class RegionArchiveProbe;

public:
    static inline const qint64 MAX_UNPACKED_BYTES = 512LL << 20;

    // Replaces `target_dir` with the archive's content once all of it is on the disk. Throws
    // RegionError, 400 for a bad archive and 507 for a full disk, leaving the old content in
    // place.
    static void unpack(const QByteArray& zip_bytes, const QString& target_dir);
    // The same for an archive in a file, read from there as it is unpacked.
    static void unpack_file(const QString& zip_path, const QString& target_dir);
    // True when `name` is one plain relative part: not empty, no "/", "\", "..", NUL.
    static bool is_plain_name(const QString& name);
    // What unpacks cut short (a region ended during one) left in the data folder: folders
    // being filled go, an old content whose new one never arrived comes back. `kept` holds
    // the data folder's relative paths of deployed folders, never taken for leftovers.
    static void clean_unfinished(const QString& data_dir, const QSet<QString>& kept);

private:
    // Names beside a target: a folder being filled, and (where a file system cannot exchange
    // two names) the old content while the new one is renamed in.
    static constexpr const char* STAGING_PREFIX = ".upload-";
    static constexpr const char* OLD_PREFIX = ".old-";

    // Takes `archive` (null when it could not be opened) in every case.
    static void unpack_archive(zip* archive, const QString& target_dir);
    static void write_entry(zip_file* entry, qint64 size, const QString& relative,
                            const QString& path);
    // Puts the folder `staging` of `parent` in place of its `key`.
    static void replace(const QString& parent, const QString& staging, const QString& key);
    static void replace_in_two_steps(int folder, const QByteArray& staged, const QString& key);
};

} // namespace quorvancore
