// SPDX-License-Identifier: GPL-3.0-or-later
// The process's resident memory as /proc/self/status tells it, for the memory benches.
#pragma once

#include <QByteArray>
#include <QFile>

namespace resident_marks {

// A figure of /proc/self/status in bytes ("VmRSS:", "VmHWM:"); -1 when unreadable.
inline qint64 status_bytes(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// The peak mark starts again from the resident size now.
inline void reset_peak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

inline double mb(qint64 bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

} // namespace resident_marks
