// SPDX-License-Identifier: GPL-3.0-or-later
// A file given at launch needs the data engine for its worksheet: the window starts the engine
// as it is built, without waiting for its first paint.
#include "support/qvn_test_gui.h"

#include "mainwin_test_util.h"
#include "sdk/engine/engine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvan;
using quorvancore::Engine;

class TestMainWinEngineStartFile : public QObject {
    Q_OBJECT

private slots:
    void a_file_at_launch_starts_the_engine_before_any_paint() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sales.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a,b\n1,2\n");
        f.close();
        QVERIFY(!Engine::instance().is_started());
        auto win = qvn_test::make_main_win(false, {path});
        // Nothing but the window may start the engine here: no start-up tasks, and the window
        // is never shown, so it never paints.
        qvn_test::skip_start_up_tasks(*win);
        QTRY_VERIFY_WITH_TIMEOUT(Engine::instance().is_started(), 120000);
        QVERIFY(!win->isVisible());
    }
};

QVN_TEST_MAIN(TestMainWinEngineStartFile)
#include "test_mainwin_engine_start_file.moc"
