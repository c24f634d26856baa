// SPDX-License-Identifier: GPL-3.0-or-later
// A ZIP archive made in memory, for tests that upload one.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/stat.h>
#include <zip.h>

namespace qvn_test {

struct ZipEntry {
    QString name;
    QByteArray data;
    bool link = false; // a symbolic link to `data`
};

// The entries stored as they are (no compression), in their order.
inline QByteArray zip_bytes(const QList<ZipEntry>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    zip_source_keep(src);
    for (const ZipEntry& entry : entries) {
        zip_source_t* s = zip_source_buffer(za, entry.data.constData(), entry.data.size(), 0);
        const zip_int64_t index =
            zip_file_add(za, entry.name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(za, index, ZIP_CM_STORE, 0);
        if (entry.link)
            zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
    }
    zip_close(za);
    QByteArray bytes;
    zip_stat_t st;
    zip_source_open(src);
    zip_source_stat(src, &st);
    bytes.resize(static_cast<qsizetype>(st.size));
    zip_source_read(src, bytes.data(), st.size);
    zip_source_close(src);
    zip_source_free(src);
    return bytes;
}

} // namespace qvn_test
