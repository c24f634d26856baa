// SPDX-License-Identifier: GPL-3.0-or-later
// The log sink's two readers: the terminal gets one line per record (what happened and why),
// the file gets the record with its trace while the area logs debug records, the one-line
// reason otherwise.
#include "sdk/core/log_manager.h"
#include "support/log_capture.h"
#include "support/qvn_test_core.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using quorvancore::LogLevel;
using quorvancore::LogManager;

namespace {

// Writes records through LogManager::write and compares what reaches stderr and the log file, with
// the time stamps removed. The manager's path and levels are shared by the whole process, so each
// test saves them, points the log at a temporary file and puts them back before its first check.
// This sample trace serves as the attachment, and its last line is the reason expected when a
// record gives none.
const QString trace = QStringLiteral("Traceback (most recent call last):\n"
                                     "  File \"<step>\", line 1, in <module>\n"
                                     "ZeroDivisionError: division by zero");

// The records without their time stamps.
QString without_times(const QString& text) {
    // MultilineOption lets ^ match at the start of each line, so the stamp of every record goes,
    // not just the first. Trace lines carry no stamp and stay as they are: "2027-01-01
    // 07:00:00,123 ERROR [app] b" becomes "ERROR [app] b".
    static const QRegularExpression stamp(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )"),
        QRegularExpression::MultilineOption);
    // QString::remove edits in place, so it works on a copy of the const argument.
    return QString(text).remove(stamp);
}

} // namespace

class TestLogManager : public QObject {
    Q_OBJECT

private slots:
    void one_line_to_the_terminal_and_the_trace_to_the_file_data() {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("attachment");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("file");
        // The given reason takes precedence over the trace's own last line, so ZeroDivisionError
        // appears in neither output. The terminal joins the reason with a colon, while the file
        // puts it on a line of its own.
        QTest::newRow("a failure, debug records off")
            << "INFO"
            << "Could not preview /d/x.db" << trace
            << "SystemError: The file does not look like text"
            << "ERROR [explore] Could not preview /d/x.db: SystemError: The file does not look "
               "like text\n"
            << "ERROR [explore] Could not preview /d/x.db\nSystemError: The file does not look "
               "like text\n";
        // The terminal line is the same as with debug records off; only the file changes, holding
        // the full trace and not the reason.
        QTest::newRow("a failure, debug records on")
            << "DEBUG"
            << "Could not preview /d/x.db" << trace
            << "SystemError: The file does not look like text"
            << "ERROR [explore] Could not preview /d/x.db: SystemError: The file does not look "
               "like text\n"
            << "ERROR [explore] Could not preview /d/x.db\n" + trace + "\n";
        // With an empty reason, the last line of the trace stands in for it in both outputs.
        QTest::newRow("a trace without a reason ends in it")
            << "INFO"
            << "Could not run step" << trace << ""
            << "ERROR [explore] Could not run step: ZeroDivisionError: division by zero\n"
            << "ERROR [explore] Could not run step\nZeroDivisionError: division by zero\n";
        // Here the trace is part of the message and not an attachment. The terminal shows only the
        // first line, but the file keeps the whole text even at INFO.
        QTest::newRow("a message of several lines")
            << "INFO"
            << "Could not run step\n" + trace << ""
            << ""
            << "ERROR [explore] Could not run step\n"
            << "ERROR [explore] Could not run step\n" + trace + "\n";
        QTest::newRow("a plain record") << "INFO"
                                        << "Opened x.csv"
                                        << ""
                                        << ""
                                        << "ERROR [explore] Opened x.csv\n"
                                        << "ERROR [explore] Opened x.csv\n";
    }
    void one_line_to_the_terminal_and_the_trace_to_the_file() {
        QFETCH(QString, level);
        QFETCH(QString, text);
        QFETCH(QString, attachment);
        QFETCH(QString, reason);
        QFETCH(QString, terminal);
        QFETCH(QString, file);
        QTemporaryDir dir;
        // Read before anything is changed, since the setters below overwrite these values.
        const QString saved_path = LogManager::log_file_path();
        const QString saved_level = LogManager::get_default_log_level();
        const QString saved_modules = LogManager::get_modules_log_level();
        const QString path = dir.filePath(QStringLiteral("q.log"));
        LogManager::set_log_file_path(path);
        LogManager::set_default_log_level(level, false);
        // Clears the levels of single areas, so that the default level from the row alone decides
        // about the trace.
        LogManager::set_modules_log_level(QString(), false);
        LogManager::set_echo_to_stderr(true);
        QString shown;
        {
            qvn_test::StderrCapture err;
            LogManager::write(QStringLiteral("explore"), LogLevel::ERROR, text, attachment, reason);
            // Ends the redirection before the text is read, so output from the checks further down
            // goes to the real stderr.
            err.restore();
            shown = err.text();
        }
        // Settings go back before the first QVERIFY, because a failing check returns from the slot
        // and would leave later tests logging into a deleted directory.
        LogManager::set_echo_to_stderr(false);
        LogManager::set_log_file_path(saved_path);
        LogManager::set_default_log_level(saved_level, false);
        LogManager::set_modules_log_level(saved_modules, false);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(without_times(shown), terminal);
        QCOMPARE(without_times(QString::fromUtf8(f.readAll())), file);
    }

    // An area's own level decides whether its traces are kept.
    void the_area_level_decides_the_trace() {
        QTemporaryDir dir;
        const QString saved_path = LogManager::log_file_path();
        const QString saved_modules = LogManager::get_modules_log_level();
        const QString path = dir.filePath(QStringLiteral("q.log"));
        LogManager::set_log_file_path(path);
        // The two areas get different levels in one setting: explore logs debug records and keeps
        // its trace, while app at ERROR still writes the record but shortens the trace.
        LogManager::set_modules_log_level(QStringLiteral("explore:DEBUG, app:ERROR"), false);
        // No reason is passed in either call, so the line expected for app has to come from the
        // end of the trace.
        LogManager::write(QStringLiteral("explore"), LogLevel::ERROR, QStringLiteral("a"), trace);
        LogManager::write(QStringLiteral("app"), LogLevel::ERROR, QStringLiteral("b"), trace);
        LogManager::set_log_file_path(saved_path);
        LogManager::set_modules_log_level(saved_modules, false);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(without_times(QString::fromUtf8(f.readAll())),
                 QStringLiteral("ERROR [explore] a\n") + trace +
                     QStringLiteral("\nERROR [app] b\nZeroDivisionError: division by zero\n"));
    }
};

QVN_TEST_CORE_MAIN(TestLogManager)
#include "test_log_manager.moc"
