// SPDX-License-Identifier: GPL-3.0-or-later
// Test entry points: every test run gets a fresh HOME, so nothing touches the user's files.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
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

// Test data folder of an area: <source>/tests/<area>/data.
inline QString data_dir(const QString& area) {
    return qEnvironmentVariable("QVN_TEST_SOURCE_DIR") + QStringLiteral("/tests/") + area +
           QStringLiteral("/data");
}

// Closes every modal window that opens while it lives, remembering what message boxes said;
// for tests that drive commands whose real handlers may ask or report something.
class ModalCloser {
public:
    ModalCloser() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                texts << box->text() + QStringLiteral(" | ") + box->detailedText();
            else
                texts << modal->windowTitle();
            modal->close();
        });
        timer_.start();
    }
    QStringList texts;

private:
    QTimer timer_;
};

} // namespace qvn_test

// A widget test: QApplication on the offscreen platform.
#define QVN_TEST_MAIN(TestObject)                                                                  \
    int main(int argc, char** argv) {                                                              \
        qvn_test::prepare_environment();                                                           \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// A test of non-GUI code: QCoreApplication only.
#define QVN_TEST_CORE_MAIN(TestObject)                                                             \
    int main(int argc, char** argv) {                                                              \
        qvn_test::prepare_environment();                                                           \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
