// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_archive.h"

#include "region/region_beneath.h"
#include "region/region_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>

namespace quorvancore {

namespace {

// Checks a whole ZIP, writes it into a fresh staging folder beside the target and then swaps that
// folder in by renaming. Both entry points hand a libzip archive to one routine, which refuses bad
// entries first, writes each file through to the disk next and replaces the target last. A failure
// before the swap leaves the old content untouched, as the staging folder deletes itself when an
// exception passes. A separate sweep undoes or finishes what an interrupted swap left, going by
// the name prefixes of the leftovers.
RegionError bad_archive(const QString& why) {
    return RegionError(400, QStringLiteral("bad_archive"),
                       QStringLiteral("The uploaded archive was refused: ") + why);
}

// A sentence for a write the disk refused; what was stored before stays.
RegionError not_stored(int error) {
    // Disk full, quota used up and file too large all mean there is no room, so they share status
    // 507; other errors become a 500.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return RegionError(507, QStringLiteral("storage"),
                           QStringLiteral("The region could not store the archive: its disk is "
                                          "full; what was stored before is kept"));
    // The name is the symbolic one, such as EACCES. It is null for a number the C library does not
    // know, and then the number itself is put in the message.
    const char* name = ::strerrorname_np(error);
    return RegionError(500, QStringLiteral("storage"),
                       QStringLiteral("The region could not store the archive (%1); what was "
                                      "stored before is kept")
                           .arg(name ? QString::fromLatin1(name) : QString::number(error)));
}

// Closes without writing anything back, as the archive is only read. unique_ptr does not call it
// for a null archive.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// An open entry belongs to its archive, so it must be closed first; the loop-local pointer in
// unpack_archive sees to that.
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

} // namespace

// Used for single path parts as well as for keys. A NUL would cut the name short once it becomes a
// C string, and a backslash is refused although Linux allows it in names. The limit of 255 counts
// QString units, not encoded bytes.
bool RegionArchive::is_plain_name(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0)) && name.size() <= 255;
}

void RegionArchive::unpack(const QByteArray& zip_bytes, const QString& target_dir) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: it reads straight from zip_bytes, which must stay
    // unchanged until unpack_archive returns.
    zip_source_t* source = zip_source_buffer_create(
        zip_bytes.constData(), static_cast<zip_uint64_t>(zip_bytes.size()), 0, &error);
    if (!source)
        throw bad_archive(QStringLiteral("it cannot be read"));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // An opened archive owns its source, but after a failed open the source is still ours to free.
    // The null archive is then refused by unpack_archive.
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
    // Holds one element per entry, in archive order, so the second loop can use the same index for
    // both.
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
        // Archives made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 shifted by 16
        // is 0xA1FF, octal 120777, which is a symbolic link.
        if (opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
            throw bad_archive(QStringLiteral("it holds a link (%1)").arg(name.left(200)));
        // Empty parts are dropped, so "a//b" becomes "a/b". A name with no parts at all, such as
        // "/", is refused just below.
        const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (name.startsWith(QLatin1Char('/')) || parts.isEmpty())
            throw bad_archive(QStringLiteral("it holds an absolute path (%1)").arg(name.left(200)));
        for (const QString& part : parts)
            if (!is_plain_name(part))
                throw bad_archive(
                    QStringLiteral("it holds a path leaving its folder (%1)").arg(name.left(200)));
        // These are the sizes the archive declares, before anything is unpacked; write_entry holds
        // each entry to its own figure later. A sum of exactly 536870912 bytes still passes.
        total += static_cast<qint64>(st.size);
        if (total > MAX_UNPACKED_BYTES)
            throw bad_archive(
                QStringLiteral("it unpacks to more than %1 bytes").arg(MAX_UNPACKED_BYTES));
        // A folder entry leaves an empty string to keep the indexes in step. Folders are made only
        // for the files in them, so an empty folder in the archive does not appear in the target.
        paths << (name.endsWith(QLatin1Char('/')) ? QString() : parts.join(QLatin1Char('/')));
    }

    const QString parent = QFileInfo(target_dir).absolutePath();
    const QString key = QFileInfo(target_dir).fileName();
    if (!QDir().mkpath(parent))
        throw not_stored(errno);
    // Staging sits in the target's parent because a rename works only within one file system. From
    // here on, an exception removes the folder and what was written to it.
    QTemporaryDir staging(parent + QLatin1Char('/') + QLatin1String(STAGING_PREFIX) +
                          QStringLiteral("XXXXXX"));
    if (!staging.isValid())
        throw not_stored(errno);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString relative = paths[i];
        if (relative.isEmpty())
            continue;
        zip_stat_t st;
        zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st);
        const QString path = staging.path() + QLatin1Char('/') + relative;
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw not_stored(errno);
        const std::unique_ptr<zip_file_t, EntryCloser> entry(
            zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
        if (!entry)
            throw bad_archive(
                QStringLiteral("an entry cannot be read (%1)").arg(relative.left(200)));
        write_entry(entry.get(), static_cast<qint64>(st.size), relative, path);
    }
    // The order matters: auto-removal stays on while replace can still throw, and goes off once
    // the staging name is no longer this object's to delete.
    replace(parent, staging.path(), key);
    staging.setAutoRemove(false);
}

void RegionArchive::write_entry(zip_file_t* entry, qint64 size, const QString& relative,
                                const QString& path) {
    // O_TRUNC lets a later entry of the same name replace the earlier one.
    region_beneath::Fd out(::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.ok())
        throw not_stored(errno);
    char buffer[65536];
    zip_int64_t read = 0;
    qint64 written = 0;
    while ((read = zip_fread(entry, buffer, sizeof buffer)) > 0) {
        written += read;
        // Stops an entry that unpacks to more than its declared size, on which the total limit was
        // reckoned. The check comes before the write, so the excess never reaches the disk.
        if (written > size)
            throw bad_archive(QStringLiteral("an entry is larger than it says"));
        // A write may take only part of the buffer, so the rest is offered again from where it
        // stopped.
        for (zip_int64_t done = 0; done < read;) {
            const ssize_t wrote = ::write(out.get(), buffer + done, size_t(read - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            // A write of zero bytes sets no errno, so it is reported as a full disk rather than
            // with a stale error.
            if (wrote <= 0)
                throw not_stored(wrote < 0 ? errno : ENOSPC);
            done += wrote;
        }
    }
    if (read < 0)
        throw bad_archive(QStringLiteral("an entry is damaged (%1)").arg(relative.left(200)));
    // A disk that takes a write may still refuse its blocks later; only what reached it counts.
    if (::fsync(out.get()) != 0)
        throw not_stored(errno);
    // Releasing first keeps the destructor from closing the descriptor a second time, while the
    // result of close can still be checked.
    if (::close(out.release()) != 0)
        throw not_stored(errno);
}

void RegionArchive::replace(const QString& parent, const QString& staging, const QString& key) {
    const region_beneath::Fd folder = region_beneath::open_folder(parent, QString());
    if (!folder.ok())
        throw not_stored(errno);
    const QByteArray staged = QFile::encodeName(QFileInfo(staging).fileName());
    const QByteArray target = QFile::encodeName(key);
    // One exchange puts the new content in place, so the target is never missing; the old
    // content is then the staging folder's and goes with it. A file system without the
    // exchange takes two renames.
    if (::renameat2(folder.get(), staged.constData(), folder.get(), target.constData(),
                    RENAME_EXCHANGE) == 0) {
        // The exchange counts only once the folder itself is on the disk. If that fails, the names
        // are exchanged back, so the caller's staging folder holds the new content again and
        // deletes that, not the old.
        if (::fsync(folder.get()) != 0) {
            // Kept aside because the exchange back may overwrite errno.
            const int error = errno;
            ::renameat2(folder.get(), staged.constData(), folder.get(), target.constData(),
                        RENAME_EXCHANGE);
            throw not_stored(error);
        }
        // The staging name now holds the old content. Should part of it stay behind, its prefix
        // lets clean_unfinished find it.
        region_beneath::remove_at(folder.get(), QFileInfo(staging).fileName());
        return;
    }
    // An exchange needs both names, so ENOENT here is a first upload with no target yet.
    // RENAME_NOREPLACE makes the move fail if a target has appeared since.
    if (errno == ENOENT) {
        if (::renameat2(folder.get(), staged.constData(), folder.get(), target.constData(),
                        RENAME_NOREPLACE) != 0 ||
            ::fsync(folder.get()) != 0)
            throw not_stored(errno);
        return;
    }
    // EINVAL is how a file system without the exchange answers; other errors are real failures.
    if (errno != EINVAL)
        throw not_stored(errno);
    replace_in_two_steps(folder.get(), staged, key);
}

void RegionArchive::replace_in_two_steps(int folder, const QByteArray& staged, const QString& key) {
    // The old content waits under a name the start of the region puts back should the new one
    // not have arrived.
    const QString old_name = QLatin1String(OLD_PREFIX) + key;
    const QByteArray old = QFile::encodeName(old_name);
    const QByteArray target = QFile::encodeName(key);
    // A leftover under this name would block the next rename, since a folder cannot be renamed
    // onto one that is not empty.
    region_beneath::remove_at(folder, old_name);
    if (::renameat(folder, target.constData(), folder, old.constData()) != 0)
        throw not_stored(errno);
    if (::renameat(folder, staged.constData(), folder, target.constData()) != 0 ||
        ::fsync(folder) != 0) {
        // The new content leaves the target name first, then the old one takes it back. If the
        // second rename itself failed, the first undo step may find nothing to move, which does no
        // harm.
        const int error = errno;
        ::renameat(folder, target.constData(), folder, staged.constData());
        ::renameat(folder, old.constData(), folder, target.constData());
        throw not_stored(error);
    }
    // Only now, with the new name on the disk, may the old content go.
    region_beneath::remove_at(folder, old_name);
}

// Must not run beside an unpack in the same data folder, since it removes staging folders whether
// or not they are still being filled.
void RegionArchive::clean_unfinished(const QString& data_dir, const QSet<QString>& kept) {
    // Unpacks land in models/<model>/ and workflows/<service>/<user>/.
    QStringList parents;
    // A model's folder is itself a parent of targets, whereas workflows have one more level, the
    // user, to list.
    for (const QString& top : {QStringLiteral("models"), QStringLiteral("workflows")}) {
        const region_beneath::Fd at = region_beneath::open_folder(data_dir, top);
        for (const QString& name :
             at.ok() ? region_beneath::names_in(at.get(), true) : QStringList()) {
            if (top == QLatin1String("models")) {
                parents << top + QLatin1Char('/') + name;
                continue;
            }
            const region_beneath::Fd service =
                region_beneath::open_folder(data_dir, top + QLatin1Char('/') + name);
            for (const QString& user :
                 service.ok() ? region_beneath::names_in(service.get(), true) : QStringList())
                parents << top + QLatin1Char('/') + name + QLatin1Char('/') + user;
        }
    }
    for (const QString& parent : parents) {
        const region_beneath::Fd folder = region_beneath::open_folder(data_dir, parent);
        if (!folder.ok())
            continue;
        const QStringList names = region_beneath::names_in(folder.get(), false);
        const QStringList folders = region_beneath::names_in(folder.get(), true);
        // For key "7", ".old-7" and "7.old" both lead back to "7". If "7" exists, the new content
        // did arrive and the leftover is removed.
        for (const QString& name : names) {
            if (name.startsWith(QLatin1String(STAGING_PREFIX))) {
                region_beneath::remove_at(folder.get(), name);
                continue;
            }
            // The old content of an unpack cut between its two renames, and the same left by
            // regions that named it "<key>.old" (unless that is a deployment's own folder).
            QString key;
            if (name.startsWith(QLatin1String(OLD_PREFIX)))
                key = name.mid(int(qstrlen(OLD_PREFIX)));
            else if (name.endsWith(QLatin1String(".old")) &&
                     !kept.contains(parent + QLatin1Char('/') + name))
                key = name.chopped(4);
            else
                continue;
            // Put back only when the rest of the name is a usable key, the leftover is a real
            // folder and nothing holds the key already.
            if (is_plain_name(key) && folders.contains(name) && !names.contains(key) &&
                ::renameat(folder.get(), QFile::encodeName(name).constData(), folder.get(),
                           QFile::encodeName(key).constData()) == 0)
                continue;
            region_beneath::remove_at(folder.get(), name);
        }
    }
}

} // namespace quorvancore
