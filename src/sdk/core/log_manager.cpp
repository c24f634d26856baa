// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/log_manager.h"

#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace quorvancore {

namespace {

// Takes a record from any thread, checks its level, formats a full version for the file and a
// one-line version for stderr, and writes both under one mutex. All state lives in a single Sink
// shared by the static methods. The file opens lazily: closing it, whether to rotate or to change
// the path, is enough to make the next write open the right one. The helpers ending in _locked
// expect the caller to hold the mutex. That mutex is not recursive, so no method may call another
// that takes it while holding it.
constexpr qint64 kRotateBytes = 5 * 1024 * 1024;
constexpr int kRotateKeep = 3;

struct Sink {
    QMutex mutex;
    QString path;
    QFile file;
    bool echo = true;
    LogLevel default_level = LogLevel::INFO;
    QHash<QString, LogLevel> area_levels;
};

Sink& sink() {
    static Sink* s = new Sink; // never destroyed: loggers may run during static destruction
    return *s;
}

// Shifts the files up by one, oldest first: path.2 becomes path.3, path.1 becomes path.2, then
// path becomes path.1. Going the other way would overwrite files not yet moved. The file stays
// closed; the next record opens a new one.
void rotate_locked(Sink& s) {
    s.file.close();
    for (int i = kRotateKeep; i >= 1; --i) {
        const QString from = i == 1 ? s.path : s.path + QLatin1Char('.') + QString::number(i - 1);
        const QString to = s.path + QLatin1Char('.') + QString::number(i);
        // QFile::rename does not replace an existing file, so the target has to go first.
        QFile::remove(to);
        QFile::rename(from, to);
    }
}

// Returns false when the file cannot be opened. Nothing remembers the failure, so every later
// record tries again.
bool open_locked(Sink& s) {
    if (s.file.isOpen())
        return true;
    if (s.path.isEmpty())
        s.path = CoreDef::CONFIG_PATH() + QStringLiteral("/logs/quorvan.log");
    const QString folder = QFileInfo(s.path).absolutePath();
    QDir().mkpath(folder);
    // The default folder is private like the rest of the configuration folder, whatever
    // mode it was given before; a folder chosen elsewhere is left as it is.
    if (QDir::cleanPath(folder) ==
        QDir::cleanPath(CoreDef::CONFIG_PATH() + QStringLiteral("/logs")))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    s.file.setFileName(s.path);
    return s.file.open(QIODevice::Append | QIODevice::WriteOnly);
}

} // namespace

QString LogManager::level_name(LogLevel level) {
    switch (level) {
    case LogLevel::DEBUG:
        return QStringLiteral("DEBUG");
    case LogLevel::INFO:
        return QStringLiteral("INFO");
    case LogLevel::WARNING:
        return QStringLiteral("WARNING");
    case LogLevel::ERROR:
        return QStringLiteral("ERROR");
    case LogLevel::CRITICAL:
        return QStringLiteral("CRITICAL");
    }
    // Reached only by a value cast from outside the enumeration.
    return QStringLiteral("INFO");
}

// Ignores case and surrounding spaces: " warning " gives WARNING. Anything else, such as "WARN",
// gives nullopt.
std::optional<LogLevel> LogManager::level_from_name(const QString& name) {
    const QString n = name.trimmed().toUpper();
    for (LogLevel l :
         {LogLevel::DEBUG, LogLevel::INFO, LogLevel::WARNING, LogLevel::ERROR, LogLevel::CRITICAL})
        if (level_name(l) == n)
            return l;
    return std::nullopt;
}

// An area's own level replaces the default, in either direction. With the default at INFO (20) and
// one area at ERROR (40), a WARNING (30) is refused in that area and written in the others.
bool LogManager::is_enabled(const QString& area, LogLevel level) {
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    const auto it = s.area_levels.constFind(area);
    const LogLevel floor = it != s.area_levels.constEnd() ? *it : s.default_level;
    return static_cast<int>(level) >= static_cast<int>(floor);
}

void LogManager::write(const QString& area, LogLevel level, const QString& text,
                       const QString& attachment, const QString& reason) noexcept {
    try {
        // Takes and releases the mutex itself, so this check and the one for DEBUG below must both
        // come before the lock that guards the output.
        if (!is_enabled(area, level))
            return;
        const QString head =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) +
            QLatin1Char(' ') + level_name(level) + QStringLiteral(" [") + area +
            QStringLiteral("] ");
        QString first_line = reason.section(QLatin1Char('\n'), 0, 0).trimmed();
        // A formatted trace ends in its "Type: text" line.
        if (first_line.isEmpty() && !attachment.isEmpty()) {
            // Skipping empty parts keeps a trailing newline from yielding an empty last line:
            // "Trace\nValueError: bad\n" gives "ValueError: bad".
            const QStringList lines = attachment.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (!lines.isEmpty())
                first_line = lines.last().trimmed();
        }
        // A trace is for whoever debugs: without debug records the reason stands in for it.
        const QString under =
            !attachment.isEmpty() && is_enabled(area, LogLevel::DEBUG) ? attachment : first_line;
        QString line = head + text + QLatin1Char('\n');
        if (!under.isEmpty()) {
            line += under;
            if (!under.endsWith(QLatin1Char('\n')))
                line += QLatin1Char('\n');
        }
        QString echo_line = head + text.section(QLatin1Char('\n'), 0, 0);
        if (!first_line.isEmpty())
            echo_line += QStringLiteral(": ") + first_line;
        echo_line += QLatin1Char('\n');
        const QByteArray bytes = line.toUtf8();
        Sink& s = sink();
        // Held over both outputs, so records from different threads do not mix and keep the same
        // order in the file and on stderr. The text is built before this to keep the lock short.
        QMutexLocker lock(&s.mutex);
        if (s.echo) {
            const QByteArray echo_bytes = echo_line.toUtf8();
            std::fwrite(echo_bytes.constData(), 1, static_cast<size_t>(echo_bytes.size()), stderr);
            std::fflush(stderr);
        }
        // When the file cannot be opened, the record still reached stderr above if echo is on.
        if (open_locked(s)) {
            s.file.write(bytes);
            s.file.flush();
            // Checked after the write, so a record is never split between two files; a file may
            // pass the limit by its last record.
            if (s.file.size() > kRotateBytes)
                rotate_locked(s);
        }
    } catch (...) {
        // Logging never fails its caller.
    }
}

QString LogManager::log_file_path() {
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    if (s.path.isEmpty())
        s.path = CoreDef::CONFIG_PATH() + QStringLiteral("/logs/quorvan.log");
    return s.path;
}

void LogManager::set_log_file_path(const QString& path) {
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    // Without this, open_locked would find the old file open and go on writing there. An empty
    // path brings the default back at the next use.
    s.file.close();
    s.path = path;
}

void LogManager::set_echo_to_stderr(bool on) {
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    s.echo = on;
}

QString LogManager::get_default_log_level() {
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    return level_name(s.default_level);
}

// Sorted because a QHash has no stable order. The result can be passed back to
// set_modules_log_level; it is empty when no area has a level of its own.
QString LogManager::get_modules_log_level() {
    Sink& s = sink();
    QMutexLocker lock(&s.mutex);
    QStringList parts;
    QStringList keys = s.area_levels.keys();
    keys.sort();
    for (const QString& k : keys)
        parts << k + QLatin1Char(':') + level_name(s.area_levels.value(k));
    return parts.join(QStringLiteral(", "));
}

void LogManager::set_default_log_level(const QString& log_level, bool write_local_file) {
    const auto level = level_from_name(log_level);
    if (!level)
        throw ValueError(QStringLiteral("Unknown log level: ") + log_level);
    Sink& s = sink();
    {
        QMutexLocker lock(&s.mutex);
        // The lock ends with this block, before the configuration is saved, so a record logged
        // during the save cannot deadlock on it.
        s.default_level = *level;
    }
    if (write_local_file)
        core_conf_glbl()._save_value(QStringLiteral("logging"), QStringLiteral("default_log_level"),
                                     level_name(*level));
}

void LogManager::set_modules_log_level(const QString& modules_log_level, bool write_local_file) {
    // Filled completely before it replaces the levels in force, so one bad entry throws and
    // changes nothing. The new set replaces the old one: empty text removes every area level.
    QHash<QString, LogLevel> levels;
    for (const QString& part : modules_log_level.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList kv = part.split(QLatin1Char(':'));
        const auto level = kv.size() == 2 ? level_from_name(kv[1]) : std::nullopt;
        if (kv.size() != 2 || kv[0].trimmed().isEmpty() || !level)
            throw ValueError(QStringLiteral("Invalid module log levels: ") + modules_log_level);
        // A repeated area keeps its last level: "net:INFO, net:DEBUG" leaves DEBUG.
        levels.insert(kv[0].trimmed().toLower(), *level);
    }
    Sink& s = sink();
    {
        QMutexLocker lock(&s.mutex);
        s.area_levels = levels;
    }
    if (write_local_file)
        core_conf_glbl()._save_value(QStringLiteral("logging"), QStringLiteral("modules_log_level"),
                                     modules_log_level.trimmed());
}

void LogManager::configure_global_logger() {
    // Bad stored text keeps the level in force: logging must come up whatever the file says.
    CoreConf& conf = core_conf_glbl();
    // The two settings are read in separate blocks, so a bad default level does not keep the area
    // levels from being applied. Passing false avoids writing back what was just read.
    try {
        if (const std::optional<QString> level =
                conf.find<QString>(QStringLiteral("logging"), QStringLiteral("default_log_level")))
            set_default_log_level(*level, false);
    } catch (const Error&) {
    }
    try {
        if (const std::optional<QString> levels =
                conf.find<QString>(QStringLiteral("logging"), QStringLiteral("modules_log_level")))
            set_modules_log_level(*levels, false);
    } catch (const Error&) {
    }
}

} // namespace quorvancore
