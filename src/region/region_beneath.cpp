// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_beneath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvancore::region_beneath {

// Walks, copies, lists and removes folders through directory descriptors, one path part at a time,
// so a link swapped in along the way makes the open fail instead of leading elsewhere. Each step
// opens the next part relative to the descriptor before it, and Fd closes the ones left behind.
// Copying makes missing levels, while plain opening accepts only what is there.
Fd::~Fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` under `parent`, made when missing; never a link.
Fd folder_under(int parent, const QByteArray& name) {
    // EEXIST is fine because the open below decides: it fails when the existing name is a link or
    // a file.
    if (::mkdirat(parent, name.constData(), 0755) != 0 && errno != EEXIST)
        return Fd();
    return Fd(::openat(parent, name.constData(), DIR_FLAGS));
}

bool copy_file(const QString& path, int parent, const QByteArray& name) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // O_EXCL makes a name that is already there an error, so a file or link put there beforehand
    // is never written to.
    Fd out(::openat(parent, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644));
    if (!out.ok())
        return false;
    char buffer[1 << 16];
    for (;;) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (qint64 done = 0; done < got;) {
            const ssize_t wrote = ::write(out.get(), buffer + done, size_t(got - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return false;
            done += wrote;
        }
    }
}

// The descriptor of `relative` beneath `root`, each level made and none followed as a link.
Fd folder_beneath(const Fd& root, const QString& relative) {
    // A duplicate, so that moving down the levels closes only this copy and root stays open for
    // the caller.
    Fd at(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // Also catches a level that failed in the round before, so an invalid descriptor is never
        // passed to openat as a parent.
        if (!at.ok() || part == QLatin1String(".."))
            return Fd();
        at = folder_under(at.get(), QFile::encodeName(part));
    }
    return at;
}

// The folder `name` under `parent` as it is; never a link.
Fd existing_under(int parent, const QByteArray& name) {
    return Fd(::openat(parent, name.constData(), DIR_FLAGS));
}

} // namespace

bool copy_folder(const QString& from, const QString& base, const QString& relative,
                 QString* error) {
    const Fd root(::open(QFile::encodeName(base).constData(), DIR_FLAGS));
    const Fd top = root.ok() ? folder_beneath(root, relative) : Fd();
    if (!top.ok()) {
        *error = QStringLiteral("%1 cannot be made inside %2 (a link or a file stands in its way)")
                     .arg(relative, base);
        return false;
    }
    const QDir source(from);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue;
        const QString inner = source.relativeFilePath(path);
        // Starts again from top for each entry. For "a/b.txt" the path is "a"; for an entry at the
        // top it is ".", which the walk skips.
        const Fd parent = folder_beneath(top, QFileInfo(inner).path());
        const QByteArray name = QFile::encodeName(info.fileName());
        const bool ok = parent.ok() && (info.isDir() ? folder_under(parent.get(), name).ok()
                                                     : copy_file(path, parent.get(), name));
        if (!ok) {
            *error = QStringLiteral("Could not copy %1 for the run").arg(inner);
            return false;
        }
    }
    return true;
}

Fd open_folder(const QString& base, const QString& relative) {
    // Links in the leading folders of base are followed; only its last part may not be one.
    Fd at(::open(QFile::encodeName(base).constData(), DIR_FLAGS));
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!at.ok() || part == QLatin1String(".."))
            return Fd();
        if (part != QLatin1String("."))
            at = existing_under(at.get(), QFile::encodeName(part));
    }
    return at;
}

QStringList names_in(int dir, bool folders_only) {
    QStringList names;
    // The listing reads its own descriptor, so `dir` stays the caller's.
    DIR* listing = ::fdopendir(::openat(dir, ".", DIR_FLAGS));
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a link to a folder is left out of a
        // folders-only list.
        if (folders_only && (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                             !S_ISDIR(st.st_mode)))
            continue;
        names << QFile::decodeName(name);
    }
    ::closedir(listing);
    return names;
}

bool remove_at(int parent, const QString& name) {
    const QByteArray raw = QFile::encodeName(name);
    struct stat st {};
    // Already missing counts as removed, so a repeated call succeeds.
    if (::fstatat(parent, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, raw.constData(), 0) == 0 || errno == ENOENT;
    const Fd folder = existing_under(parent, raw);
    if (!folder.ok())
        return false;
    bool emptied = true;
    // The call stands left of the && on purpose: the remaining names are still tried after one has
    // failed. The list is complete before the first removal, so deleting does not disturb the
    // reading.
    for (const QString& inner : names_in(folder.get(), false))
        emptied = remove_at(folder.get(), inner) && emptied;
    // A folder can be unlinked only when empty, so this is not even tried if something inside
    // stayed.
    return emptied && (::unlinkat(parent, raw.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

} // namespace quorvancore::region_beneath
