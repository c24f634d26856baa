// SPDX-License-Identifier: GPL-3.0-or-later
// Where a process's cgroups lie, and whether this machine lets the test make one: how the region
// tests tell what the region could make from what it did.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace qvn_test {

// The cgroup v2 folder this process or `pid` is in, as /proc tells it.
inline QString unified(const QString& pid) {
    QFile file(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("0::"))
            return QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(line.mid(3));
    }
    return {};
}

// The cgroup folder this process or `pid` is in for `controller`, as /proc tells it.
inline QString cgroup_of(const QString& pid, const QByteArray& controller) {
    QFile file(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() >= 3 && parts[1].split(',').contains(controller))
            return QStringLiteral("/sys/fs/cgroup/") + QString::fromLatin1(controller) +
                   QString::fromUtf8(parts.mid(2).join(':'));
    }
    return unified(pid);
}

// Whether this machine lets the test, as the region would, make a cgroup of its own that
// bounds `controller` through `file` (v1) or `v2_file`.
inline bool group_possible(const QByteArray& controller, const QString& file,
                           const QString& v2_file) {
    const QString own = cgroup_of(QStringLiteral("self"), controller);
    const QString probe = own + QStringLiteral("/qvn-test-%1").arg(::getpid());
    if (own.isEmpty() || !QDir().mkdir(probe))
        return false;
    const bool bounded = QFile::exists(probe + QLatin1Char('/') + file) ||
                         QFile::exists(probe + QLatin1Char('/') + v2_file);
    QDir().rmdir(probe);
    return bounded;
}

} // namespace qvn_test
