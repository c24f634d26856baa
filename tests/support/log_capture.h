// SPDX-License-Identifier: GPL-3.0-or-later
// Reading back what a test made the application log: every level of every area goes to a file
// of the capture's own, nothing to stderr.
#pragma once

#include "sdk/core/log_manager.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qvn_test {

// What the process writes to standard error while it lives (the terminal of a user who started
// the application from one), read back from a file of its own.
class StderrCapture {
public:
    StderrCapture() {
        path_ = dir_.filePath(QStringLiteral("stderr.txt"));
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd =
            ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
    }
    ~StderrCapture() { restore(); }
    Q_DISABLE_COPY_MOVE(StderrCapture)

    QString text() const {
        std::fflush(stderr);
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The terminal back as it was; text() still reads what was caught.
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

private:
    QTemporaryDir dir_;
    QString path_;
    int saved_ = -1;
};

// One record as the sink writes it: "<time> LEVEL [area] message", then its attachment lines.
struct LogRecord {
    QString level;
    QString area;
    QString message;
    QString attachment; // without its final line break; empty when there is none

    // The message with the attachment under it, as the reader of the file sees it.
    QString body() const {
        return attachment.isEmpty() ? message : message + QLatin1Char('\n') + attachment;
    }
};

// Captures the log while it lives and hands the sink back when it ends. Every reading starts at
// the last clear() or mark().
class LogCapture {
public:
    LogCapture()
        : saved_path_(quorvancore::LogManager::log_file_path()),
          saved_level_(quorvancore::LogManager::get_default_log_level()),
          saved_modules_(quorvancore::LogManager::get_modules_log_level()) {
        path_ = dir_.filePath(QStringLiteral("test.log"));
        quorvancore::LogManager::set_log_file_path(path_);
        quorvancore::LogManager::set_default_log_level(QStringLiteral("DEBUG"), false);
        // An area level would keep some records out.
        quorvancore::LogManager::set_modules_log_level(QString(), false);
        quorvancore::LogManager::set_echo_to_stderr(false);
    }
    ~LogCapture() {
        // A capture made later has taken the sink over and hands it back itself.
        if (quorvancore::LogManager::log_file_path() != path_)
            return;
        quorvancore::LogManager::set_log_file_path(saved_path_);
        quorvancore::LogManager::set_default_log_level(saved_level_, false);
        quorvancore::LogManager::set_modules_log_level(saved_modules_, false);
    }
    Q_DISABLE_COPY_MOVE(LogCapture)

    QString path() const { return path_; }

    QString text() const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(mark_))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    QList<LogRecord> records() const {
        static const QRegularExpression head(
            QStringLiteral(
                R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} ([A-Z]+) \[([^\]\n]*)\] (.*)$)"),
            QRegularExpression::MultilineOption);
        const QString all = text();
        QList<QRegularExpressionMatch> heads;
        for (auto it = head.globalMatch(all); it.hasNext();)
            heads << it.next();
        QList<LogRecord> out;
        for (qsizetype i = 0; i < heads.size(); ++i) {
            const QRegularExpressionMatch& m = heads[i];
            const qsizetype from = m.capturedEnd() + 1;
            const qsizetype to = i + 1 < heads.size() ? heads[i + 1].capturedStart() : all.size();
            QString attachment = from < to ? all.mid(from, to - from) : QString();
            if (attachment.endsWith(QLatin1Char('\n')))
                attachment.chop(1);
            out << LogRecord{m.captured(1), m.captured(2), m.captured(3), attachment};
        }
        return out;
    }

    // The messages of one level (of one area, when given), in the order written.
    QStringList messages(const QString& level, const QString& area = {}) const {
        QStringList out;
        for (const LogRecord& r : records())
            if (r.level == level && (area.isEmpty() || r.area == area))
                out << r.message;
        return out;
    }
    // The same, each message with its attachment under it.
    QStringList bodies(const QString& level, const QString& area = {}) const {
        QStringList out;
        for (const LogRecord& r : records())
            if (r.level == level && (area.isEmpty() || r.area == area))
                out << r.body();
        return out;
    }

    // How often `needle` occurs anywhere in the text.
    int count(const QString& needle) const { return static_cast<int>(text().count(needle)); }
    // How many records of `level` have exactly this message.
    int count(const QString& level, const QString& message) const {
        return static_cast<int>(messages(level).count(message));
    }

    // Removes the file: readers see it missing until the next record makes it anew. Removed
    // before the sink's handle is closed: a record another thread wrote in between would
    // otherwise open the file anew and keep writing to it once removed, out of every reading.
    void clear() {
        QFile::remove(path_);
        if (quorvancore::LogManager::log_file_path() == path_)
            quorvancore::LogManager::set_log_file_path(path_); // closes the sink's handle
        mark_ = 0;
    }
    // Readings from now on see only what comes after this point.
    void mark() { mark_ = QFileInfo(path_).size(); }

private:
    QTemporaryDir dir_;
    QString path_;
    QString saved_path_;
    QString saved_level_;
    QString saved_modules_;
    qint64 mark_ = 0;
};

} // namespace qvn_test
