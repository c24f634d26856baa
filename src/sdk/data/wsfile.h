// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet file container: a ZIP with "mimetype", "worksheet.json", frames in the
// typed-column encoding and an HMAC signature made with the user's own key. Entries are read
// by name into memory, never extracted, and nothing in them is ever run.
#pragma once

#include "sdk/data/dataframe.h"
#include "sdk/data/frame_codec.h"

#include <QJsonObject>
#include <QMap>

namespace quorvancore {

class WsFile {
public:
    static inline const QString MIMETYPE = QStringLiteral("application/x-quorvan-worksheet");
    static inline const QString FORMAT = QStringLiteral("quorvan-worksheet");
    static constexpr int FORMAT_VERSION = 1;
    static constexpr qint64 MAX_TOTAL_BYTES = 4LL << 30;

    struct Content {
        QJsonObject doc;
        QMap<QString, DataFramePtr> frames;
        // True when the signature was made with this user's key over exactly these entries.
        bool signed_by_this_user = false;
    };

    // Writes atomically (a temporary file renamed over the target). Throws SystemError.
    static void write(const QString& path, const QJsonObject& doc,
                      const QMap<QString, DataFramePtr>& frames);
    // Throws ValueError with a message for the user for a file that is not a worksheet,
    // damaged, too large, or written by a newer version.
    static Content read(const QString& path);

    // The per-user signing key (home/.quorvan/keys/worksheet.key, mode 0600), made on first use.
    static QByteArray user_key();
    static QString sign(const QMap<QString, QByteArray>& entries);
    // Bytes of memory free for the engine (MemAvailable, lowered by QVN_ENGINE_MEMORY_LIMIT).
    static std::optional<qint64> available_memory();
};

} // namespace quorvancore
