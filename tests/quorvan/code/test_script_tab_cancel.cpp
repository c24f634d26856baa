// SPDX-License-Identifier: GPL-3.0-or-later
// Cancel pressed while the code tab tests its code in the desktop engine: the test stops,
// and a tab the user keeps open says so; the result table keeps what it showed.
// It reaches the code tab's private members through ScriptTabProbe.
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/script_tab_probe.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "code/script_tab.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_editors.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QAction>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

namespace {

// Longest wait, in milliseconds, for a polled condition. It is far below the 3600 seconds the
// sleeping code asks for, so a wait that passes cannot owe it to the code ending by itself.
constexpr int kEnd = 60000;

// Prefers the popup action and falls back to the toolbar one. It can return null, and the cases
// trigger the result at once, so it has to be asked for a command the tab really has.
QAction* action(const ScriptTab& tab, TabCommand command) {
    TabAction* a = TabProbe::_find_action(tab, command);
    return a ? (a->popup_action ? a->popup_action.data() : a->toolbar_action.data()) : nullptr;
}

} // namespace

// One window and one page serve both rows, so a row ends with the page ready and its tab deleted.
class TestScriptTabCancel : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT
    WorksheetPage* page_ = nullptr;

private Q_SLOTS:
    void initTestCase() {
        start_window(true);
        // Takes the main window, so the window has to be started first.
        CloudAppManagerFactory::create_singleton(window->win.get());
        app_prefs_glbl().set_ai_assistant__advanced_on(false);
        page_ = open_worksheet(ws_test::write_csv(dir), {.wait_ready = true});
        QVERIFY(page_);
    }
    void cleanupTestCase() { close_window(); }

    void cancel_stops_the_test_and_says_so_data() {
        QTest::addColumn<QString>("code");
        // One row sits in a single blocking call, the other keeps the interpreter busy; stopping
        // has to work for both.
        QTest::newRow("an hour's sleep") << QStringLiteral("import time\ntime.sleep(3600)\n");
        QTest::newRow("a busy loop") << QStringLiteral("while True:\n    sum(range(1000))\n");
    }
    void cancel_stops_the_test_and_says_so() {
        QFETCH(QString, code);
        app_status_glbl().signals_->on_create_script_tab(page_, QStringLiteral("python"), {});
        auto* tab = qobject_cast<ScriptTab*>(keeper().get_current_tab());
        QVERIFY(tab);
        const int id = tab->tab_id;
        const int rows_shown = ScriptTabProbe::grid_model(*tab)->rowCount();
        ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(code);
        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        QVERIFY(!ScriptTabProbe::test_code_button(*tab)->isEnabled());
        // Gives the code time to get going, so that the cancel meets a running test and not one
        // still waiting to start.
        QTest::qWait(300);
        {
            // the code was never applied: the tab asks, and the user keeps it
            ModalCloser closer(ModalCloser::answer(QMessageBox::No));
            action(*tab, ScriptTab::ACTION_CANCEL)->trigger();
            QCOMPARE(closer.seen.size(), 1);
        }
        QCOMPARE(keeper().get_tab(id), tab);
        // Cancelling is a request: test_cancel_ stays set until the test has ended, and the
        // console is read after that.
        QTRY_VERIFY_WITH_TIMEOUT(!ScriptTabProbe::test_cancel_(*tab), kEnd);
        const QString console = ScriptTabProbe::console_text_edit(*tab)->toPlainText();
        QVERIFY2(
            console.contains(QLatin1String("Cancelled: the test was stopped before it ended.")),
            qPrintable(console));
        QVERIFY2(!console.contains(QLatin1String("Completed running code")), qPrintable(console));
        QCOMPARE(ScriptTabProbe::grid_model(*tab)->rowCount(), rows_shown);
        QTRY_VERIFY_WITH_TIMEOUT(page_->ready(), kEnd);
        // a test after it runs as usual
        ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(
            QStringLiteral("df = df.head(1)\n"));
        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        // The earlier check found no such line in the console, so this one must come from the
        // second test.
        QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::console_text_edit(*tab)->toPlainText().contains(
                                     QLatin1String("Completed running code")),
                                 kEnd);
        QTRY_COMPARE_WITH_TIMEOUT(ScriptTabProbe::grid_model(*tab)->rowCount(), 1, kEnd);
        // Stands by in case the unapplied code makes the deletion ask.
        ModalCloser yes(ModalCloser::answer(QMessageBox::Yes));
        keeper().delete_tab(tab);
    }
};

QVN_TEST_MAIN(TestScriptTabCancel)
#include "test_script_tab_cancel.moc"
