// SPDX-License-Identifier: GPL-3.0-or-later
// Reading back what a test made the application log.
#pragma once

#include "sdk/core/log_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace widgets_test {

// Sends every level to a file of the test's own and starts it empty.
inline void capture_log() {
    quorvancore::LogManager::set_echo_to_stderr(false);
    quorvancore::LogManager::set_default_log_level(QStringLiteral("DEBUG"), false);
    // A new file each time: the sink keeps its file open, so removing it would lose records.
    static int round = 0;
    const QString path = QDir::tempPath() + QStringLiteral("/qvn-widgets-test-%1-%2.log")
                                                .arg(QCoreApplication::applicationPid())
                                                .arg(++round);
    QFile::remove(path);
    quorvancore::LogManager::set_log_file_path(path);
}

inline QString log_text() {
    QFile file(quorvancore::LogManager::log_file_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Lines holding "<LEVEL> [app] <message>".
inline int count_records(const QString& level, const QString& message) {
    int found = 0;
    const QStringList lines = log_text().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.contains(QLatin1Char(' ') + level + QStringLiteral(" [")) &&
            line.endsWith(QStringLiteral("] ") + message))
            ++found;
    }
    return found;
}

} // namespace widgets_test
