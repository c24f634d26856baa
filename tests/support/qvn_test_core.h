// SPDX-License-Identifier: GPL-3.0-or-later
// What every test needs, widget-free so that SDK tests link the SDK alone: a fresh HOME for each
// run, the fixture folders, the screenshot folder, reading back the log (log_capture.h) and the
// entry point of a test without widgets.
#pragma once

#include "support/log_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace qvn_test {

// Points HOME at a new private folder for the life of the process.
inline QTemporaryDir& fresh_home() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qvn-test-home-XXXXXX"));
    return dir;
}

inline void prepare_environment() {
    QTemporaryDir& home = fresh_home();
    qputenv("HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // WebEngine refuses to start its sandbox as root; only then is it switched off.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// Where a test saves screenshots for a reviewer: <build>/screenshots/.
inline QString screenshot_dir() {
    QString base = qEnvironmentVariable("QVN_TEST_BUILD_DIR");
    if (base.isEmpty())
        base = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    QString dir = base + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// The fixture folder of a test folder: <source>/tests/<area>/data, `area` as "sdk/data".
inline QString data_dir(const QString& area) {
    return qEnvironmentVariable("QVN_TEST_SOURCE_DIR") + QStringLiteral("/tests/") + area +
           QStringLiteral("/data");
}

} // namespace qvn_test

// A test of widget-free code: QCoreApplication only.
#define QVN_TEST_CORE_MAIN(TestObject)                                                             \
    int main(int argc, char** argv) {                                                              \
        qvn_test::prepare_environment();                                                           \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
