// SPDX-License-Identifier: GPL-3.0-or-later
// Files of a transfer test: written with their folders, patterned so a piece out of place shows,
// and read back as a whole tree.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

namespace qvn_test {

inline bool write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A file's bytes; "<missing>" when it cannot be read, which no test writes.
inline QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Bytes that differ by position, so a piece out of place or missing shows.
inline QByteArray patterned(qint64 size, int seed) {
    QByteArray out(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + i / 4099 + seed) & 0xff);
    return out;
}

// Relative path -> bytes of every file under a folder of this computer.
inline QMap<QString, QByteArray> read_tree(const QString& root) {
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        out.insert(path.mid(root.size() + 1),
                   f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
    return out;
}

} // namespace qvn_test
