// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/zip_bytes.h"

#include <zip.h>

namespace quorvancore {

// Opens the source, sizes the result from its stat and fills it with one read; a read that falls
// short empties the result, and only a source that opened is closed.
QByteArray take_zip_source_bytes(zip_source_t* src) {
    QByteArray bytes;
    zip_stat_t st;
    if (zip_source_open(src) == 0) {
        if (zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
            bytes.resize(static_cast<qsizetype>(st.size));
            if (zip_source_read(src, bytes.data(), st.size) != static_cast<zip_int64_t>(st.size))
                bytes.clear();
        }
        zip_source_close(src);
    }
    zip_source_free(src);
    return bytes;
}

} // namespace quorvancore
