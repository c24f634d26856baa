// SPDX-License-Identifier: GPL-3.0-or-later
// The main window leaves the data engine alone until it has painted, then starts it, so the
// interpreter neither delays the first picture nor waits for the first worksheet.
#include "support/qvn_test_gui.h"

#include "mainwin_test_util.h"
#include "sdk/engine/engine.h"

#include <QTest>

using namespace quorvan;
using quorvancore::Engine;

class TestMainWinEngineStart : public QObject {
    Q_OBJECT

private slots:
    void the_engine_starts_after_the_first_paint() {
        QVERIFY(!Engine::instance().is_started());
        auto win = qvn_test::make_main_win(false);
        // Nothing but the window may start the engine here: no start-up tasks, no worksheet.
        qvn_test::skip_start_up_tasks(*win);
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        // The start takes as long as the interpreter and pandas take to load.
        QTRY_VERIFY_WITH_TIMEOUT(Engine::instance().is_started(), 120000);
    }
};

QVN_TEST_MAIN(TestMainWinEngineStart)
#include "test_mainwin_engine_start.moc"
