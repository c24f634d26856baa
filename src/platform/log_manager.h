// SPDX-License-Identifier: GPL-3.0-or-later
// The application's loggers, one per area, on top of the SDK's log sink.
#pragma once

#include <QString>

#include <optional>

namespace log_manager {

class Log {
public:
    enum Value { APP, MAIN_WIN, TAB, WORKSHEET, BROWSER, EXPLORE, THREADING };
    constexpr Log(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;

private:
    Value value_;
};

// A failure given explicitly (the uncaught-error hook passes what it caught).
struct ExcInfo {
    QString type = {};
    QString value = {};
    QString trace = {};
};

struct LogOptions {
    bool exc_info = false; // attach the failure being handled (inside a catch)
    // A trace or listing to keep under the record: written to the file only while the area
    // logs debug records, its last line standing in for it otherwise. exc_info wins.
    QString detail = {};
};

// Never throws; safe from any thread.
class Logger {
public:
    explicit Logger(const QString& area) : area_(area) {}
    void debug(const QString& text, const LogOptions& options = {}) const noexcept;
    void info(const QString& text, const LogOptions& options = {}) const noexcept;
    void warning(const QString& text, const LogOptions& options = {}) const noexcept;
    void error(const QString& text, const LogOptions& options = {}) const noexcept;
    void error(const QString& text, const ExcInfo& exc) const noexcept;
    const QString& area() const { return area_; }

private:
    QString area_;
};

Logger& get_logger(Log area);

} // namespace log_manager
