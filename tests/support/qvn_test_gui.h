// SPDX-License-Identifier: GPL-3.0-or-later
// What widget tests add to the core helpers: the entry point with a QApplication and a closer of
// the modal windows a command opens.
#pragma once

#include "support/qvn_test_core.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace qvn_test {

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
