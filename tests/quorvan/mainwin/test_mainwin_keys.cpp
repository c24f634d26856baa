// SPDX-License-Identifier: GPL-3.0-or-later
// The window from the keyboard, pressed where a user's focus is (inside a code editor): Ctrl+W
// closes a code tab and shows its worksheet again, Ctrl+Tab goes round the tabs, F10 and Alt+F /
// Alt+H open the menus, Ctrl+Q closes the window as its close button does.
#include "support/qvn_test_gui.h"
#include "support/script_tab_probe.h"
#include "support/worksheet_page_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "code/script_tab.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_editors.h"
#include "worksheet/worksheet_page.h"

#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

using namespace quorvan;

namespace {

// Counts the window's close requests and refuses them, so the test's window stays.
class CloseWatch : public QObject {
public:
    int asked = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close)
            return false;
        ++asked;
        event->ignore();
        return true;
    }
};

} // namespace

class TestMainWinKeys : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT
    WorksheetPage* first_ = nullptr;
    WorksheetPage* second_ = nullptr;

    QTabWidget* holder() { return window->win->tab_holder(); }
    QWidget* current_page() { return holder()->currentWidget(); }
    // A code tab of the first worksheet, the current tab, its editor focused.
    ScriptTab* open_code_tab(const QString& mode) {
        app_status_glbl().signals_->on_create_script_tab(first_, mode, {});
        auto* tab = qobject_cast<ScriptTab*>(keeper().get_current_tab());
        if (!tab)
            return nullptr;
        QWidget* editor = mode == QLatin1String("sql")
                              ? static_cast<QWidget*>(ScriptTabProbe::code_sql_text_edit(*tab))
                              : static_cast<QWidget*>(ScriptTabProbe::code_python_text_edit(*tab));
        editor->setFocus();
        return tab;
    }

private Q_SLOTS:
    void initTestCase() {
        start_window(true);
        CloudAppManagerFactory::create_singleton(window->win.get());
        app_prefs_glbl().set_ai_assistant__advanced_on(false);
        // The closing questions are not what these keys are about.
        app_prefs_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(false);
        const QString path =
            ws_test::write_file(dir, QStringLiteral("sales.csv"), "a,b\n1,x\n2,y\n");
        first_ = open_worksheet(path, {.tab_name = QStringLiteral("first"), .wait_ready = true});
        second_ = open_worksheet(path, {.tab_name = QStringLiteral("second"), .wait_ready = true});
        QVERIFY(first_ && second_);
        window->win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window->win.get()));
    }
    void cleanupTestCase() { close_window(); }

    void ctrl_w_in_a_code_editor_shows_its_worksheet_again_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("python") << QStringLiteral("python");
        QTest::newRow("sql") << QStringLiteral("sql");
        QTest::newRow("assistant") << QStringLiteral("ai_assistant");
    }
    void ctrl_w_in_a_code_editor_shows_its_worksheet_again() {
        QFETCH(QString, mode);
        ScriptTab* tab = open_code_tab(mode);
        QVERIFY(tab);
        QCOMPARE(current_page(), TabProbe::tab_widget(*tab));
        // The holder's own choice would be the neighbour, the second worksheet.
        QVERIFY(holder()->indexOf(TabProbe::tab_widget(*tab)) >
                holder()->indexOf(TabProbe::tab_widget(*second_)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE(holder()->indexOf(TabProbe::tab_widget(*tab)), -1);
        QCOMPARE(current_page(), TabProbe::tab_widget(*first_));
    }

    void ctrl_tab_goes_round_the_tabs_from_an_editor() {
        ScriptTab* tab = open_code_tab(QStringLiteral("python"));
        QVERIFY(tab);
        const int at = holder()->currentIndex();
        const int count = holder()->count();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(holder()->currentIndex(), (at + 1) % count);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(holder()->currentIndex(), at);
        // Nothing typed into the editor on the way.
        QCOMPARE(ScriptTabProbe::code_python_text_edit(*tab)->document()->isModified(), false);
        keeper().delete_tab(tab);
    }

    void menu_keys_open_the_menus_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("menu");
        QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier)
                             << QStringLiteral("menu_file");
        QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier)
                               << QStringLiteral("menu_file");
        QTest::newRow("Alt+H") << int(Qt::Key_H) << int(Qt::AltModifier)
                               << QStringLiteral("menu_help");
    }
    void menu_keys_open_the_menus() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, menu);
        holder()->setCurrentWidget(TabProbe::tab_widget(*first_));
        QTest::keyClick(current_page(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(QApplication::activePopupWidget());
        QCOMPARE(QApplication::activePopupWidget()->objectName(), menu);
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        window->win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window->win.get()));
    }

    void ctrl_q_closes_as_the_close_button_does() {
        CloseWatch watch;
        window->win->installEventFilter(&watch);
        QTest::keyClick(current_page(), Qt::Key_Q, Qt::ControlModifier);
        window->win->removeEventFilter(&watch);
        QCOMPARE(watch.asked, 1);
    }
};

QVN_TEST_MAIN(TestMainWinKeys)
#include "test_mainwin_keys.moc"
