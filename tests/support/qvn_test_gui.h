// SPDX-License-Identifier: GPL-3.0-or-later
// What widget tests add to the core helpers: the entry point with a QApplication, answering the
// modal windows a command opens (modal_closer.h), the colour-scheme scope (scheme_scope.h) and
// screenshots (screenshot.h).
#pragma once

#include "support/modal_closer.h"
#include "support/qvn_test_core.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include <QApplication>

// A widget test: QApplication on the offscreen platform, Qt's UI effects off.
#define QVN_TEST_MAIN(TestObject)                                                                  \
    int main(int argc, char** argv) {                                                              \
        qvn_test::prepare_environment();                                                           \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        qvn_test::ui_effects_off();                                                                \
        qvn_test::close_capacity_warnings();                                                       \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
