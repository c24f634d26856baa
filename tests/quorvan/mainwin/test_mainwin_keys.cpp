// SPDX-License-Identifier: GPL-3.0-or-later
// The window from the keyboard, pressed where a user's focus is (inside a code editor): its keys
// are the menus' shortcuts and Backspace and Delete on the tab area. Ctrl+W closes a code tab and
// the holder picks the next page; Ctrl+Q and F10 are no keys of the window.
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
#include <QShortcut>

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

    void ctrl_w_in_a_code_editor_closes_it_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("python") << QStringLiteral("python");
        QTest::newRow("sql") << QStringLiteral("sql");
        QTest::newRow("assistant") << QStringLiteral("ai_assistant");
    }
    void ctrl_w_in_a_code_editor_closes_it() {
        QFETCH(QString, mode);
        ScriptTab* tab = open_code_tab(mode);
        QVERIFY(tab);
        QCOMPARE(current_page(), TabProbe::tab_widget(*tab));
        const int at = holder()->indexOf(TabProbe::tab_widget(*tab));
        QVERIFY(at > holder()->indexOf(TabProbe::tab_widget(*second_)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE(holder()->indexOf(TabProbe::tab_widget(*tab)), -1);
        // No tab picks its successor: the holder's own rule makes the neighbour current, here
        // the second worksheet, not the code tab's own.
        QCOMPARE(current_page(), TabProbe::tab_widget(*second_));
    }

    // The only keys the window makes itself are Backspace and Delete on the tab area.
    void the_window_makes_two_keys() {
        QStringList keys;
        for (QShortcut* shortcut : window->win->findChildren<QShortcut*>()) {
            bool in_a_page = false;
            for (int i = 0; i < holder()->count(); ++i)
                in_a_page =
                    in_a_page || holder()->widget(i)->isAncestorOf(shortcut->parentWidget());
            if (!in_a_page)
                for (const QKeySequence& key : shortcut->keys())
                    keys << key.toString();
        }
        keys.sort();
        QCOMPARE(keys, (QStringList{"Backspace", "Del"}));
    }

    // Keys no menu has and the window does not make leave the window and its menus alone.
    void keys_the_window_does_not_have_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << int(Qt::ControlModifier);
        QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier);
    }
    void keys_the_window_does_not_have() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        holder()->setCurrentWidget(TabProbe::tab_widget(*first_));
        CloseWatch watch;
        window->win->installEventFilter(&watch);
        QTest::keyClick(current_page(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCoreApplication::processEvents();
        window->win->removeEventFilter(&watch);
        QCOMPARE(watch.asked, 0);
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(current_page(), TabProbe::tab_widget(*first_));
    }
};

QVN_TEST_MAIN(TestMainWinKeys)
#include "test_mainwin_keys.moc"
