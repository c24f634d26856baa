// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the foundation tests: a private log file to read back, and a closer for the
// modal boxes a test provokes.
#pragma once

#include "sdk/core/log_manager.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

namespace qvn_test {

// Sends every record (debug included) to a file of the test's own.
class LogCapture {
public:
    LogCapture() {
        path_ = dir_.path() + QStringLiteral("/test.log");
        quorvancore::LogManager::set_log_file_path(path_);
        quorvancore::LogManager::set_default_log_level(QStringLiteral("DEBUG"), false);
        quorvancore::LogManager::set_echo_to_stderr(false);
    }
    QString text() const {
        QFile f(path_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int count(const QString& needle) const { return static_cast<int>(text().count(needle)); }
    void clear() {
        quorvancore::LogManager::set_log_file_path(path_); // closes the file
        QFile::remove(path_);
    }

private:
    QTemporaryDir dir_;
    QString path_;
};

// Closes each modal message box as soon as it shows and records its texts.
class BoxCloser : public QObject {
public:
    struct Seen {
        QString text;
        QString detailed_text;
        QWidget* parent = nullptr;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    BoxCloser() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen.append({box->text(), box->detailedText(), box->parentWidget(), box->icon()});
            box->done(0);
        });
        timer_.start(10);
    }
    QList<Seen> seen;

private:
    QTimer timer_;
};

} // namespace qvn_test
