// SPDX-License-Identifier: GPL-3.0-or-later
// Local files as a data source: which ones open as worksheets, quick previews, folders.
#pragma once

#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"

#include <optional>

namespace quorvancore {

struct FileReadStats {
    DataFramePtr preview_df;
    std::optional<QString> preview_text;
    std::optional<qint64> estimated_rows;
    std::optional<qint64> file_size;
};

class LocalFile {
public:
    LocalFile() = default;

    static bool can_app_open(const QString& file_path);
    static bool is_zip_file(const QString& path);
    // A preview of up to 1000 rows without the engine (Excel goes through its interactive
    // road). Throws SystemError for a file that cannot be read.
    FileReadStats get_file_read_stats(const QString& file_path) const;
    OPResult create_folder(const QString& path); // throws SystemError
    OPResult delete_keys(const QStringList& keys,
                         bool delete_sub_keys = false); // throws SystemError

    // Text encoding of a file's first bytes: "utf-8-sig", "utf-16", "utf-8" or "latin-1";
    // nullopt for binary data.
    static std::optional<QString> sniff_encoding(const QByteArray& head);
    static QChar sniff_delimiter(const QString& text, const QString& suffix);
};

} // namespace quorvancore
