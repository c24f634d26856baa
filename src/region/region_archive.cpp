// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_archive.h"

#include "region/region_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <zip.h>

#include <memory>

namespace quorvancore {

namespace {

RegionError bad_archive(const QString& why) {
    return RegionError(400, QStringLiteral("bad_archive"),
                       QStringLiteral("The uploaded archive was refused: ") + why);
}

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

} // namespace

bool RegionArchive::is_plain_name(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0)) && name.size() <= 255;
}

void RegionArchive::unpack(const QByteArray& zip_bytes, const QString& target_dir) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(
        zip_bytes.constData(), static_cast<zip_uint64_t>(zip_bytes.size()), 0, &error);
    if (!source)
        throw bad_archive(QStringLiteral("it cannot be read"));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive)
        zip_source_free(source);
    unpack_archive(archive, target_dir);
}

void RegionArchive::unpack_file(const QString& zip_path, const QString& target_dir) {
    int error = 0;
    unpack_archive(zip_open(QFile::encodeName(zip_path).constData(), ZIP_RDONLY, &error),
                   target_dir);
}

void RegionArchive::unpack_archive(zip* opened, const QString& target_dir) {
    std::unique_ptr<zip_t, ZipCloser> archive(opened);
    if (!archive)
        throw bad_archive(QStringLiteral("it is not a ZIP archive"));

    // Every entry is checked before anything is written, so a refused archive leaves no trace.
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    QStringList paths;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0)
            throw bad_archive(QStringLiteral("an entry cannot be read"));
        const QString name = QString::fromUtf8(st.name);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &opsys,
                                         &attributes);
        if (opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
            throw bad_archive(QStringLiteral("it holds a link (%1)").arg(name.left(200)));
        const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (name.startsWith(QLatin1Char('/')) || parts.isEmpty())
            throw bad_archive(QStringLiteral("it holds an absolute path (%1)").arg(name.left(200)));
        for (const QString& part : parts)
            if (!is_plain_name(part))
                throw bad_archive(
                    QStringLiteral("it holds a path leaving its folder (%1)").arg(name.left(200)));
        total += static_cast<qint64>(st.size);
        if (total > MAX_UNPACKED_BYTES)
            throw bad_archive(
                QStringLiteral("it unpacks to more than %1 bytes").arg(MAX_UNPACKED_BYTES));
        paths << (name.endsWith(QLatin1Char('/')) ? QString() : parts.join(QLatin1Char('/')));
    }

    const QString parent = QFileInfo(target_dir).absolutePath();
    QDir().mkpath(parent);
    QTemporaryDir staging(parent + QStringLiteral("/.upload-XXXXXX"));
    if (!staging.isValid())
        throw RegionError(500, QStringLiteral("storage"),
                          QStringLiteral("The region cannot store the archive"));
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString relative = paths[i];
        if (relative.isEmpty())
            continue;
        zip_stat_t st;
        zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st);
        const QString path = staging.path() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        zip_file_t* entry = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (!entry)
            throw bad_archive(
                QStringLiteral("an entry cannot be read (%1)").arg(relative.left(200)));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly)) {
            zip_fclose(entry);
            throw RegionError(500, QStringLiteral("storage"),
                              QStringLiteral("The region cannot store the archive"));
        }
        char buffer[65536];
        zip_int64_t read = 0;
        qint64 written = 0;
        while ((read = zip_fread(entry, buffer, sizeof buffer)) > 0) {
            written += read;
            if (written > static_cast<qint64>(st.size)) {
                zip_fclose(entry);
                throw bad_archive(QStringLiteral("an entry is larger than it says"));
            }
            out.write(buffer, read);
        }
        zip_fclose(entry);
        if (read < 0)
            throw bad_archive(QStringLiteral("an entry is damaged (%1)").arg(relative.left(200)));
    }

    // The new content replaces the old one only once it is complete.
    const QString old_dir = target_dir + QStringLiteral(".old");
    QDir(old_dir).removeRecursively();
    if (QFileInfo::exists(target_dir) && !QDir().rename(target_dir, old_dir))
        throw RegionError(500, QStringLiteral("storage"),
                          QStringLiteral("The region cannot replace the stored files"));
    if (!QDir().rename(staging.path(), target_dir)) {
        QDir().rename(old_dir, target_dir);
        throw RegionError(500, QStringLiteral("storage"),
                          QStringLiteral("The region cannot store the archive"));
    }
    staging.setAutoRemove(false);
    QDir(old_dir).removeRecursively();
}

} // namespace quorvancore
