// SPDX-License-Identifier: GPL-3.0-or-later
// The process's log sink: one file (rotated at 5 MB, three old files kept) and stderr, with a
// default level and per-area levels. Safe from any thread; writing never throws. The terminal
// gets one line per record; traces go to the file, and only while the area logs debug records.
#pragma once

#include <QString>

namespace quorvancore {

enum class LogLevel { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

class LogManager {
public:
    static QString level_name(LogLevel level);
    static std::optional<LogLevel> level_from_name(const QString& name);

    // Whether a record of this level in this area is written.
    static bool is_enabled(const QString& area, LogLevel level);
    // Writes "2024-05-01 12:00:00,123 ERROR [area] text" to the file, with `attachment` (a
    // trace) under it while the area logs at DEBUG level, and `reason` (one line) under it
    // otherwise (the attachment's last line when no reason is given). Standard error gets the
    // first line of the text and the reason, nothing more.
    static void write(const QString& area, LogLevel level, const QString& text,
                      const QString& attachment = {}, const QString& reason = {}) noexcept;

    // The file records go to; home/.quorvan/logs/quorvan.log unless set.
    static QString log_file_path();
    static void set_log_file_path(const QString& path);
    static void set_echo_to_stderr(bool on);

    // Levels in force. The modules text reads "area:LEVEL, area:LEVEL"; bad text throws
    // ValueError. Stored in core.conf [logging] unless write_local_file is false.
    static QString get_default_log_level();
    static QString get_modules_log_level();
    static void set_default_log_level(const QString& log_level, bool write_local_file = true);
    static void set_modules_log_level(const QString& modules_log_level,
                                      bool write_local_file = true);
    // Re-reads the levels from the configuration and applies them.
    static void configure_global_logger();
};

} // namespace quorvancore
