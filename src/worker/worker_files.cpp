// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_files.h"

#include "sdk/core/core_def.h"
#include "sdk/core/util.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

namespace quorvancore {

namespace {

QJsonObject meta_of(const WorkerHome& home, const QFileInfo& fi) {
    const QString virt = home.to_virtual(fi.absoluteFilePath());
    const bool dir = fi.isDir();
    const QString parent = home.to_virtual(fi.absolutePath());
    return {{"name", fi.fileName()},
            {"key", dir ? QString(virt + QLatin1Char('/')) : virt},
            {"prefix", QString(parent + QLatin1Char('/'))},
            {"size", dir ? QJsonValue() : QJsonValue(fi.size())},
            {"is_folder", dir},
            {"last_modified", fi.lastModified().toUTC().toString(Qt::ISODateWithMs)},
            {"children_loaded", "NOT_LOADED"}};
}

double epoch_of(const QFileInfo& fi) {
    return static_cast<double>(fi.lastModified().toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

WorkerFiles::Listing WorkerFiles::list(const QString& prefix, int max_size,
                                       const QString& starting_token) const {
    const QString real =
        home_.resolve_or_throw(prefix.isEmpty() ? CoreDef::NODE_HOME_PATH : prefix);
    QDir dir(real);
    if (!dir.exists())
        throw ValueError(QStringLiteral("Folder not found: ") + prefix);
    QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        if (a.isDir() != b.isDir())
            return a.isDir();
        return a.fileName() < b.fileName();
    });
    const int start = std::max(0, starting_token.toInt());
    const int size = max_size > 0 ? max_size : 1000;
    Listing out;
    int i = start;
    for (; i < entries.size() && out.meta_list.size() < size; ++i) {
        // A link that leads out of the home is not shown.
        if (!home_.resolve(entries[i].absoluteFilePath()))
            continue;
        out.meta_list << meta_of(home_, entries[i]);
    }
    if (i < entries.size())
        out.next_token = QString::number(i);
    return out;
}

void WorkerFiles::create_folder(const QString& path) const {
    const QString real = home_.resolve_or_throw(path);
    if (QFileInfo(real).isFile())
        throw ValueError(QStringLiteral("A file of that name exists: ") + path);
    if (!QDir().mkpath(real))
        throw SystemError(QStringLiteral("Could not create the folder ") + path);
}

int WorkerFiles::delete_keys(const QStringList& keys, bool delete_sub_keys) const {
    // Every key is checked before anything is removed.
    QStringList reals;
    for (const QString& k : keys) {
        const QString real = home_.resolve_or_throw(k);
        if (real == home_.real_home())
            throw ValueError(QStringLiteral("The Worker's home folder cannot be deleted"));
        reals << real;
    }
    int n = 0;
    for (qsizetype i = 0; i < reals.size(); ++i) {
        QFileInfo fi(reals[i]);
        if (fi.isSymLink() || fi.isFile()) {
            n += QFile::remove(reals[i]) ? 1 : 0;
        } else if (fi.isDir()) {
            QDir d(reals[i]);
            if (!d.isEmpty() && !delete_sub_keys)
                throw ValueError(QStringLiteral("The folder is not empty: ") + keys[i]);
            n += d.removeRecursively() ? 1 : 0;
        }
    }
    return n;
}

QJsonArray WorkerFiles::status(const QStringList& paths, bool recursive) const {
    QJsonArray out;
    for (const QString& p : paths) {
        const QString real = home_.resolve_or_throw(p);
        QFileInfo fi(real);
        if (!fi.exists())
            continue;
        if (fi.isFile()) {
            out << QJsonObject{{"file_path", home_.to_virtual(real)},
                               {"file_size", fi.size()},
                               {"file_epoch", epoch_of(fi)}};
        } else if (fi.isDir()) {
            QDirIterator it(real, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                            recursive ? QDirIterator::Subdirectories
                                      : QDirIterator::NoIteratorFlags);
            QStringList files;
            while (it.hasNext())
                files << it.next();
            files.sort();
            for (const QString& f : files) {
                if (!home_.resolve(f))
                    continue;
                const QFileInfo ffi(f);
                out << QJsonObject{{"file_path", home_.to_virtual(f)},
                                   {"file_size", ffi.size()},
                                   {"file_epoch", epoch_of(ffi)}};
            }
        }
    }
    return out;
}

WorkerFiles::Chunk WorkerFiles::read_chunk(const QString& path, qint64 offset,
                                           qint64 length) const {
    const QString real = home_.resolve_or_throw(path);
    QFile f(real);
    if (!QFileInfo(real).isFile() || !f.open(QIODevice::ReadOnly))
        throw ValueError(QStringLiteral("File not found: ") + path);
    if (offset < 0 || length < 0)
        throw ValueError(QStringLiteral("A chunk needs a positive offset and length"));
    Chunk c;
    c.file_size = f.size();
    c.mtime = epoch_of(QFileInfo(real));
    if (offset < c.file_size) {
        f.seek(offset);
        c.data = f.read(std::min(length, CHUNK_MAX));
    }
    c.last = offset + c.data.size() >= c.file_size;
    return c;
}

void WorkerFiles::write_chunk(const QString& path, qint64 offset, const QByteArray& data, bool last,
                              std::optional<double> mtime) const {
    const QString real = home_.resolve_or_throw(path);
    if (QFileInfo(real).isDir())
        throw ValueError(path + QStringLiteral(" is a folder, not a file"));
    const QString part = real + QStringLiteral(".qvnpart");
    if (!home_.resolve(part))
        throw ValueError(WorkerHome::outside_msg(path));
    QDir().mkpath(QFileInfo(real).absolutePath());
    QFile f(part);
    if (!f.open(offset == 0 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadWrite))
        throw SystemError(QStringLiteral("Could not write ") + path + QStringLiteral(": ") +
                          f.errorString());
    if (offset != f.size())
        throw ValueError(QStringLiteral("A chunk of %1 came out of order").arg(path));
    f.seek(offset);
    if (!write_in_pieces(f, data))
        throw SystemError(QStringLiteral("Could not write ") + path + QStringLiteral(": ") +
                          f.errorString());
    f.close();
    if (!last)
        return;
    QFile::remove(real);
    if (!QFile::rename(part, real))
        throw SystemError(QStringLiteral("Could not write ") + path);
    if (mtime) {
        QFile done(real);
        if (done.open(QIODevice::ReadWrite))
            done.setFileTime(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*mtime * 1000)),
                             QFileDevice::FileModificationTime);
    }
}

} // namespace quorvancore
