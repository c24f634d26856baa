// SPDX-License-Identifier: GPL-3.0-or-later
// What the code tab tests share: a headless main window with a worksheet page of sales rows
// (its labels with a blank, digits, accents and one crafted to break out of a quoted literal),
// the tab opened as the worksheet's commands open it, and the helpers that read its widgets.
// It reaches the code tab's private members through ScriptTabProbe.
#pragma once

#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/script_tab_probe.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "cloud/cloud_fleet_mgr.h"
#include "code/script_tab.h"
#include "feedback/icon_store.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "platform/shared.h"
#include "sdk/core/util.h"
#include "sdk/data/steps.h"
#include "sdk/engine/code_meta.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_editors.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTextBlock>
#include <QToolButton>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

inline constexpr int kEnd = 60000;
inline const QString kCrafted = QStringLiteral("a'] + str(1) #\nb");

// 12,000 rows: two text columns first, then the numbers, a label with a blank, one made of
// digits, one of accented letters and one crafted to break out of a quoted literal.
inline QByteArray sales_csv() {
    QByteArray out = "Donn\xc3\xa9"
                     "es,region,price,unit price,2023,\"a'] + str(1) #\nb\"\n";
    for (int i = 0; i < 12000; ++i)
        out += "d" + QByteArray::number(i % 7) + ",r" + QByteArray::number(i % 3) + "," +
               QByteArray::number(i * 0.5 + 1.25) + "," + QByteArray::number(i % 11 + 0.5) + "," +
               QByteArray::number(i) + "," + QByteArray::number(i % 5) + "\n";
    return out;
}

inline QString tips() {
    return QStringLiteral("Test results will appear here..\nTips: \n- You can double click on a "
                          "column to append its name to the text editor, or select some "
                          "text first to replace. \n");
}

inline QString engine_warning(const QString& current, const QString& recommended) {
    return QStringLiteral("- Since ") + current +
           QStringLiteral(" cannot run SQL,  your Worker engine will be converted to ") +
           recommended +
           QStringLiteral(".\n   You can load your data with a SQL compatible engine at first "
                          "place to save on the conversion time.");
}

inline const QString kBlankWarning = QStringLiteral(
    "\n- Worksheet has column(s) with space in it e.g. \"my column\"\n   Some of our SQL engines "
    "have problems with this and we are working on it. \n   If you get SQL errors, please "
    "consider renaming first e.g. to \"my_column\"");

inline QStringList visible_names(ScriptTab& tab) {
    QStringList out;
    const QStringList names = {"code_result_table_view", "ai_assistant_prompt_edit",
                               "advanced_button",        "code_sql_text_edit",
                               "code_python_text_edit",  "console_text_edit",
                               "ai_assistant_combo",     "ai_assistant_lang_combo",
                               "engine_combo",           "test_code_button"};
    for (const QString& n : names) {
        auto* w = TabProbe::tab_widget(tab)->findChild<QWidget*>(n);
        if (w && w->isVisibleTo(TabProbe::tab_widget(tab)))
            out << n;
    }
    return out;
}

inline QStringList action_names(const ScriptTab& tab) {
    QStringList out;
    for (const TabActionPtr& a : TabProbe::tab_action_list(tab))
        out << a->name;
    return out;
}

inline QAction* action(const ScriptTab& tab, TabCommand command) {
    TabAction* a = TabProbe::_find_action(tab, command);
    return a ? (a->popup_action ? a->popup_action.data() : a->toolbar_action.data()) : nullptr;
}

inline void select_text(QPlainTextEdit* editor, const QString& part) {
    const int at = int(editor->toPlainText().indexOf(part));
    QTextCursor c = editor->textCursor();
    c.setPosition(at);
    c.setPosition(at + int(part.size()), QTextCursor::KeepAnchor);
    editor->setTextCursor(c);
}

inline int column_of(const ScriptTab& tab, const QString& label) {
    return int(ScriptTabProbe::grid_model(tab)->df->columns().indexOf(label));
}

// Each code tab test program derives its test class from this one, which sets the window up
// and closes it.
class ScriptTabCase : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT

protected:
    WorksheetPage* page_ = nullptr;

    // A code tab opened as the worksheet's commands open one; the keeper's current tab.
    ScriptTab* open_tab(const QString& mode, const QString& code = {},
                        WorksheetPage* page = nullptr) {
        app_status_glbl().signals_->on_create_script_tab(page ? page : page_, mode, code);
        return qobject_cast<ScriptTab*>(keeper().get_current_tab());
    }
    void drop(ScriptTab* tab) {
        if (tab && TabProbe::state(*tab) != TabState::DELETED)
            keeper().delete_tab(tab);
    }
    // Runs the tab's Test button and waits until the tab is usable again.
    void run_test(ScriptTab& tab) {
        QTest::mouseClick(ScriptTabProbe::test_code_button(tab), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(tab)->isEnabled(), kEnd);
    }
    QString console(const ScriptTab& tab) {
        return ScriptTabProbe::console_text_edit(tab)->toPlainText();
    }

private Q_SLOTS:
    void initTestCase() {
        start_window(true);
        // Made at start-up in the application; the code tab asks it about workers.
        CloudAppManagerFactory::create_singleton(window->win.get());
        app_prefs_glbl().set_ai_assistant__advanced_on(false);
        const QString path = ws_test::write_file(dir, QStringLiteral("sales.csv"), sales_csv());
        page_ = open_worksheet(path,
                               {.tab_name = QStringLiteral("Sales Data.csv"), .wait_ready = true});
        QVERIFY(page_);
        QCOMPARE(page_->wsm->ws()->df()->row_count(), 12000);
        QCOMPARE(page_->wsm->ws()->df()->columns().last(), kCrafted);
    }
    void cleanupTestCase() { close_window(); }
};
