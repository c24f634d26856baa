// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a process of this machine still runs, and what memory it holds, read from /proc.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace qvn_test {

// True while the process exists and has not ended. A zombie has ended, and so has one its
// parent is reaping (state X): counting that one as running would make a process that has
// ended seem to come back for a moment.
inline bool os_pid_running(qint64 pid) {
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": the name may hold anything, so read after its last ")".
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close <= 0 || text.size() <= close + 2)
        return false;
    const char state = text.at(close + 2);
    return state != 'Z' && state != 'X' && state != 'x';
}

// A memory figure of a process of this machine in bytes ("VmRSS:", "VmHWM:"), read from
// /proc; -1 when unreadable.
inline qint64 status_bytes(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Whether this build (and so the programs beside it) runs under AddressSanitizer, whose
// allocator keeps freed blocks in quarantine and never gives them back: resident figures there
// say nothing of what the code holds, so a check on them holds only in the other builds.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ADDRESS_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool ADDRESS_SANITIZED = true;
#else
inline constexpr bool ADDRESS_SANITIZED = false;
#endif
#else
inline constexpr bool ADDRESS_SANITIZED = false;
#endif

} // namespace qvn_test
