// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet file container: a ZIP with "mimetype", "worksheet.json", frames in the
// typed-column encoding and an HMAC signature made with the user's own key. Entries are read
// by name into memory, never extracted, and nothing in them is ever run.
#pragma once

#include "sdk/data/dataframe.h"
#include "sdk/data/frame_codec.h"

#include <QJsonObject>
#include <QMap>

struct zip;

namespace quorvancore {

class WsFile {
public:
    static inline const QString MIMETYPE = QStringLiteral("application/x-quorvan-worksheet");
    static inline const QString FORMAT = QStringLiteral("quorvan-worksheet");
    static constexpr int FORMAT_VERSION = 1;
    static constexpr qint64 MAX_TOTAL_BYTES = 4LL << 30;
    // Bounds the work a crafted archive can ask for; a frame needs one to three entries per
    // column, so this still holds worksheets of well over 100,000 columns.
    static constexpr qint64 MAX_ENTRIES = 1000000;

    struct Content {
        QJsonObject doc;
        QMap<QString, DataFramePtr> frames;
        // True when the signature was made with this user's key over exactly these entries.
        bool signed_by_this_user = false;
    };

    // Writes atomically (a temporary file renamed over the target) and only a file that opens
    // again: the archive is read back from memory first, so a save that could not be opened
    // throws and leaves the earlier file in place. Throws SystemError.
    static void write(const QString& path, const QJsonObject& doc,
                      const QMap<QString, DataFramePtr>& frames);
    // Throws ValueError with a message for the user for a file that is not a worksheet,
    // damaged, too large, or written by a newer version.
    static Content read(const QString& path);
    // The same checks on an archive in memory; frames are decoded only when asked.
    static Content read_bytes(const QByteArray& bytes, bool decode_frames = true);

    // The per-user signing key (home/.quorvan/keys/worksheet.key, mode 0600), made on first use.
    static QByteArray user_key();
    static QString sign(const QMap<QString, QByteArray>& entries);
    // Bytes of memory free for the engine (MemAvailable, lowered by the room left under the
    // process's address-space bound, by what its parent's other processes hold of that bound
    // (a worker's), and by QVN_ENGINE_MEMORY_LIMIT).
    static std::optional<qint64> available_memory();

private:
    static Content read_archive_(zip* archive, bool decode_frames);
};

} // namespace quorvancore
