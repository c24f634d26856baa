// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/log_manager.h"

#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"

#include <exception>

namespace log_manager {

using quorvancore::LogLevel;
using quorvancore::LogManager;

// Gives the upper-case name of the area, while the loggers made in get_logger carry the lower-case
// one.
QString Log::name() const {
    switch (value_) {
    case APP:
        return QStringLiteral("APP");
    case MAIN_WIN:
        return QStringLiteral("MAIN_WIN");
    case TAB:
        return QStringLiteral("TAB");
    case WORKSHEET:
        return QStringLiteral("WORKSHEET");
    case BROWSER:
        return QStringLiteral("BROWSER");
    case EXPLORE:
        return QStringLiteral("EXPLORE");
    case THREADING:
        return QStringLiteral("THREADING");
    }
    // Reached only for a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new area lacks its case.
    return QStringLiteral("APP");
}

namespace {

// The failure being handled: its whole trace, and the one line that says what it was.
struct Failure {
    QString trace;
    QString reason;
};

// Depends on being called while an exception is handled; outside a catch block there is none, and
// both strings stay empty.
Failure current_failure() {
    try {
        const std::exception_ptr exc = std::current_exception();
        if (!exc)
            return {};
        // The reason is the type, a colon and the message on one line, while the trace holds the
        // full formatted text.
        return {quorvancore::Err::format(exc), quorvancore::Err::type_name(exc) +
                                                   QStringLiteral(": ") +
                                                   quorvancore::Err::text(exc)};
    } catch (...) {
        // Formatting can itself throw; the record is then still written, without a trace.
        return {};
    }
}

// The loggers promise not to throw, so whatever goes wrong while writing is dropped here; letting
// it out of a noexcept function would end the process.
void emit_record(const QString& area, LogLevel level, const QString& text,
                 const LogOptions& options) noexcept {
    try {
        // With exc_info set the detail is ignored, even if no exception is found. Otherwise the
        // detail takes the place of the trace and the reason stays empty.
        const Failure failure = options.exc_info ? current_failure() : Failure{options.detail, {}};
        LogManager::write(area, level, text, failure.trace, failure.reason);
    } catch (...) {
    }
}

} // namespace

void Logger::debug(const QString& text, const LogOptions& options) const noexcept {
    emit_record(area_, LogLevel::DEBUG, text, options);
}
void Logger::info(const QString& text, const LogOptions& options) const noexcept {
    emit_record(area_, LogLevel::INFO, text, options);
}
void Logger::warning(const QString& text, const LogOptions& options) const noexcept {
    emit_record(area_, LogLevel::WARNING, text, options);
}
void Logger::error(const QString& text, const LogOptions& options) const noexcept {
    emit_record(area_, LogLevel::ERROR, text, options);
}

// Takes the failure from its argument and not from the exception being handled, so it also works
// outside a catch block.
void Logger::error(const QString& text, const ExcInfo& exc) const noexcept {
    try {
        QString attachment = QStringLiteral("Traceback (most recent call last):\n");
        // Without a trace the heading is followed directly by the line with type and value.
        if (!exc.trace.isEmpty())
            attachment += exc.trace + QLatin1Char('\n');
        attachment += exc.type + QStringLiteral(": ") + exc.value;
        LogManager::write(area_, LogLevel::ERROR, text, attachment,
                          exc.type + QStringLiteral(": ") + exc.value);
    } catch (...) {
    }
}

Logger& get_logger(Log area) {
    // One logger per area for the process; never destroyed, so late logging is safe.
    static Logger* loggers[] = {
        new Logger(QStringLiteral("app")),      new Logger(QStringLiteral("main_win")),
        new Logger(QStringLiteral("tab")),      new Logger(QStringLiteral("worksheet")),
        new Logger(QStringLiteral("browser")),  new Logger(QStringLiteral("explore")),
        new Logger(QStringLiteral("threading"))};
    // The area's number is the index, so the table must keep the order of Log::Value: WORKSHEET is
    // 3 and picks the fourth entry. A new area needs its logger at the same position, or this
    // reads the wrong entry or past the end.
    return *loggers[static_cast<int>(static_cast<Log::Value>(area))];
}

} // namespace log_manager
