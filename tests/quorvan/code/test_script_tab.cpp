// SPDX-License-Identifier: GPL-3.0-or-later
// The code tab over a real worksheet page in a headless main window, opened through the tab
// keeper as the worksheet's commands open it: its page by mode, opening with sample code, code
// tests in the desktop engine, applying and cancelling, column names from the result table and
// snippet files.
// It reaches the code tab's private members through ScriptTabProbe.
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

namespace {

constexpr int kEnd = 60000;
const QString kCrafted = QStringLiteral("a'] + str(1) #\nb");

// 12,000 rows: two text columns first, then the numbers, a label with a blank, one made of
// digits, one of accented letters and one crafted to break out of a quoted literal.
QByteArray sales_csv() {
    QByteArray out = "Donn\xc3\xa9"
                     "es,region,price,unit price,2023,\"a'] + str(1) #\nb\"\n";
    for (int i = 0; i < 12000; ++i)
        out += "d" + QByteArray::number(i % 7) + ",r" + QByteArray::number(i % 3) + "," +
               QByteArray::number(i * 0.5 + 1.25) + "," + QByteArray::number(i % 11 + 0.5) + "," +
               QByteArray::number(i) + "," + QByteArray::number(i % 5) + "\n";
    return out;
}

QString tips() {
    return QStringLiteral("Test results will appear here...\nTips: \n- You can double click on a "
                          "column to append its name to the text editor, or select some "
                          "text first to replace. \n");
}

QString engine_warning(const QString& current, const QString& recommended) {
    return QStringLiteral("- Since ") + current +
           QStringLiteral(" cannot run SQL, your Worker engine will be converted to ") +
           recommended +
           QStringLiteral(".\n   You can load your data with a SQL compatible engine at first "
                          "place to save on the conversion time.");
}

const QString kBlankWarning = QStringLiteral(
    "\n- Worksheet has column(s) with space in it e.g. \"my column\"\n   Some of our SQL engines "
    "have problems with this and we are working on it. \n   If you get SQL errors, please "
    "consider renaming first e.g. to \"my_column\"");

QStringList visible_names(ScriptTab& tab) {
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

QStringList action_names(const ScriptTab& tab) {
    QStringList out;
    for (const TabActionPtr& a : TabProbe::tab_action_list(tab))
        out << a->name;
    return out;
}

QAction* action(const ScriptTab& tab, TabCommand command) {
    TabAction* a = TabProbe::_find_action(tab, command);
    return a ? (a->popup_action ? a->popup_action.data() : a->toolbar_action.data()) : nullptr;
}

void select_text(QPlainTextEdit* editor, const QString& part) {
    const int at = int(editor->toPlainText().indexOf(part));
    QTextCursor c = editor->textCursor();
    c.setPosition(at);
    c.setPosition(at + int(part.size()), QTextCursor::KeepAnchor);
    editor->setTextCursor(c);
}

int column_of(const ScriptTab& tab, const QString& label) {
    return int(ScriptTabProbe::grid_model(tab)->df->columns().indexOf(label));
}

} // namespace

class TestScriptTab : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT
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

    // ---------------------------------------------------------------- construction

    void construction_by_mode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<bool>>("flags"); // python, sql, ai
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("texts"); // test button, apply button, menu, test action
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("picture");
        const QStringList all_actions = {"code_menu", "test", "apply", "cancel", "save_as_snippet"};
        QTest::newRow("python") << "python" << QList<bool>{true, false, false}
                                << ":/rc/img/logos/python_logo.svg"
                                << QStringList{"code_result_table_view", "code_python_text_edit",
                                               "console_text_edit", "engine_combo",
                                               "test_code_button"}
                                << QStringList{"Test Code", "Apply Code", "Python Code",
                                               "Test Code", "Apply Code"}
                                << all_actions << "#"
                                << ":/rc/img/logos/python_logo.svg";
        QTest::newRow("sql") << "sql" << QList<bool>{false, true, false}
                             << ":/rc/img/toolbar/sql.png"
                             << QStringList{"code_result_table_view", "code_sql_text_edit",
                                            "console_text_edit", "engine_combo", "test_code_button"}
                             << QStringList{"Test SQL", "Apply SQL", "SQL", "Test SQL", "Apply SQL"}
                             << all_actions.mid(0, 4) << "--"
                             << ":/rc/img/toolbar/sql.png";
        QTest::newRow("ai assistant, advanced off")
            << "ai_assistant" << QList<bool>{true, false, true}
            << ":/rc/img/toolbar/ai_assistant.png"
            << QStringList{"code_result_table_view", "ai_assistant_prompt_edit", "advanced_button",
                           "code_python_text_edit"}
            << QStringList{"Test Code", "Apply Code", "AI Assistant", "Test Prompt", "Apply Prompt"}
            << all_actions << "#"
            << ":/rc/img/logos/python_logo.svg";
    }
    void construction_by_mode() {
        QFETCH(QString, mode);
        QFETCH(QList<bool>, flags);
        QFETCH(QString, icon);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, actions);
        QFETCH(QString, comment);
        QFETCH(QString, picture);
        ScriptTab* tab = open_tab(mode);
        QVERIFY(tab);
        QCOMPARE((QList<bool>{ScriptTabProbe::is_python(*tab), ScriptTabProbe::is_sql(*tab),
                              ScriptTabProbe::is_ai_assistant(*tab)}),
                 flags);
        QVERIFY(!tab->icon()->isNull());
        QCOMPARE(tab->icon()->pixmap(16).toImage(), QIcon(icon).pixmap(16).toImage());
        QCOMPARE(visible_names(*tab), visible);
        QCOMPARE(ScriptTabProbe::test_code_button(*tab)->text(), texts[0]);
        QCOMPARE(ScriptTabProbe::apply_code_button(*tab)->text(), texts[1]);
        QCOMPARE(TabProbe::_find_action(*tab, ScriptTab::CODE_MENU)->main_menu->title(), texts[2]);
        QCOMPARE(action(*tab, ScriptTab::TEST)->text(), texts[3]);
        QCOMPARE(action(*tab, ScriptTab::APPLY)->text(), texts[4]);
        QCOMPARE(action_names(*tab), actions);
        QCOMPARE(action(*tab, ScriptTab::TEST)->shortcut(),
                 QKeySequence(QStringLiteral("Shift+F10")));
        if (actions.contains(QStringLiteral("save_as_snippet")))
            QCOMPARE(action(*tab, ScriptTab::SAVE_AS_SNIPPET)->shortcut(),
                     QKeySequence(QStringLiteral("Ctrl+S")));
        QCOMPARE(ScriptTabProbe::comment_text(*tab), comment);
        QCOMPARE(ScriptTabProbe::code_err_icon_resource(*tab), picture);
        QCOMPARE(ScriptTabProbe::sql_table_name(*tab), QStringLiteral("sales_data_csv"));
        QCOMPARE(ScriptTabProbe::rows_label(*tab)->text(), QStringLiteral("rows.   Data engine:"));
        QCOMPARE(ScriptTabProbe::engine_combo(*tab)->currentText(), ScriptTab::RUN_LOCAL);
        QCOMPARE(tab->get_main_frame_actions_to_hide(),
                 (QStringList{"copy", "paste", "save", "save_as", "save_toolbar", "rename",
                              "export_data", "apply_steps"}));
        QVERIFY(!tab->has_changes() || ScriptTabProbe::is_ai_assistant(*tab));
        QCOMPARE(TabProbe::state(*tab), TabState::UNKNOWN);
        drop(tab);
    }

    void sql_table_names_data() {
        QTest::addColumn<QString>("tab_name");
        QTest::addColumn<QString>("table");
        QTest::newRow("file name") << "Sales Data.csv"
                                   << "sales_data_csv";
        QTest::newRow("leading digit") << "3rd Quarter"
                                       << "_3rd_quarter";
        QTest::newRow("accented") << QString::fromUtf8("Donn\xc3\xa9"
                                                       "es")
                                  << "donn_es";
        QTest::newRow("empty") << ""
                               << "_";
        QTest::newRow("no ascii") << QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac") << "_";
    }
    void sql_table_names() {
        QFETCH(QString, tab_name);
        QFETCH(QString, table);
        QCOMPARE(ScriptTabProbe::sql_table_name_of(tab_name), table);
    }

    void advanced_toggle_shows_the_test_bar_and_is_remembered() {
        ScriptTab* tab = open_tab(QStringLiteral("ai_assistant"));
        QVERIFY(
            !ScriptTabProbe::test_code_group_widget(*tab)->isVisibleTo(TabProbe::tab_widget(*tab)));
        QTest::mouseClick(ScriptTabProbe::advanced_button(*tab), Qt::LeftButton);
        QCOMPARE(ScriptTabProbe::advanced_button(*tab)->arrowType(), Qt::DownArrow);
        QVERIFY(
            ScriptTabProbe::test_code_group_widget(*tab)->isVisibleTo(TabProbe::tab_widget(*tab)));
        QVERIFY(ScriptTabProbe::console_text_edit(*tab)->isVisibleTo(TabProbe::tab_widget(*tab)));
        QVERIFY(app_prefs_glbl().ai_assistant__advanced_on());
        // The engine the user chose stays when the page is laid out again.
        ScriptTabProbe::engine_combo(*tab)->setCurrentText(ScriptTab::RUN_ON_NODE);
        ScriptTabProbe::ai_assistant_lang_combo(*tab)->setCurrentText(ScriptTab::AI_ASSISTANT_SQL);
        QCOMPARE(ScriptTabProbe::engine_combo(*tab)->currentText(), ScriptTab::RUN_ON_NODE);
        QVERIFY(ScriptTabProbe::is_sql(*tab) && !ScriptTabProbe::is_python(*tab));
        QCOMPARE(ScriptTabProbe::comment_text(*tab), QStringLiteral("--"));
        QCOMPARE(ScriptTabProbe::test_code_button(*tab)->text(), QStringLiteral("Test Code"));
        QVERIFY(ScriptTabProbe::code_sql_text_edit(*tab)->isVisibleTo(TabProbe::tab_widget(*tab)));
        QVERIFY(TabProbe::_find_action(*tab, ScriptTab::SAVE_AS_SNIPPET));
        drop(tab);
        ScriptTab* again = open_tab(QStringLiteral("ai_assistant"));
        QCOMPARE(ScriptTabProbe::advanced_button(*again)->arrowType(), Qt::DownArrow);
        QTest::mouseClick(ScriptTabProbe::advanced_button(*again), Qt::LeftButton);
        QVERIFY(!app_prefs_glbl().ai_assistant__advanced_on());
        drop(again);
    }

    // ---------------------------------------------------------------- opening

    void opening_writes_samples_and_tips() {
        ScriptTab* py = open_tab(QStringLiteral("python"));
        const QString sample = QStringLiteral(
            "def some_operation(df):\n    print('hello')\n    \n    # Multiply price column by 2 "
            "and add as a new column \n    df['price x 2'] = df['price'] * 2\n\n    return df\n");
        QCOMPARE(ScriptTabProbe::current_code(*py), sample);
        QCOMPARE(ScriptTabProbe::code_sql_text_edit(*py)->toPlainText(), sample);
        QCOMPARE(ScriptTabProbe::code_python_text_edit(*py)->textCursor().position(),
                 int(sample.size()));
        QCOMPARE(console(*py), tips() + ScriptTab::CONSOLE_SEPARATOR);
        QCOMPARE(ScriptTabProbe::sampling_combo(*py)->count(), 4);
        QCOMPARE(ScriptTabProbe::sampling_combo(*py)->currentText(), QStringLiteral("Top"));
        QCOMPARE(ScriptTabProbe::sampling_combo(*py)->itemText(3), QStringLiteral("All"));
        QCOMPARE(ScriptTabProbe::sample_size_edit(*py)->text(), QStringLiteral("10000"));
        QCOMPARE(ScriptTabProbe::grid_model(*py)->rowCount(), 10000);
        QVERIFY(ScriptTabProbe::ai_assistant_prompt_edit(*py)->placeholderText().contains(
            QString::fromUtf8("\n\n\u2022 Average sales by country\n")));
        QVERIFY(!py->has_changes());
        ScriptTabProbe::code_python_text_edit(*py)->appendPlainText(QStringLiteral("x"));
        QVERIFY(py->has_changes());
        ScriptTabProbe::code_python_text_edit(*py)->setPlainText(sample);
        QVERIFY(!py->has_changes());
        drop(py);

        ScriptTab* sql = open_tab(QStringLiteral("sql"));
        QCOMPARE(ScriptTabProbe::current_code(*sql),
                 QStringLiteral("SELECT * \nFROM \"sales_data_csv\""));
        QCOMPARE(console(*sql), tips() + engine_warning("Pandas", "DASK") + kBlankWarning +
                                    ScriptTab::CONSOLE_SEPARATOR);
        drop(sql);

        ScriptTab* ai = open_tab(QStringLiteral("ai_assistant"));
        QCOMPARE(ScriptTabProbe::sample_code(*ai), std::optional<QString>(QString()));
        QVERIFY(ScriptTabProbe::code_python_text_edit(*ai)->toPlainText().startsWith(
            QStringLiteral("# Type your AI Assistant prompt and click 'Test Prompt' button\n")));
        QVERIFY(ScriptTabProbe::code_sql_text_edit(*ai)->toPlainText().startsWith(
            QStringLiteral("-- Type")));
        QVERIFY(ai->has_changes());
        drop(ai);

        ScriptTab* given = open_tab(QStringLiteral("python"), QStringLiteral("df = df\n"));
        QCOMPARE(ScriptTabProbe::current_code(*given), QStringLiteral("df = df\n"));
        QVERIFY(!given->has_changes());
        drop(given);
    }

    void sql_warnings_follow_the_engine_data() {
        QTest::addColumn<int>("engine"); // -1: no engine configuration
        QTest::addColumn<QString>("warning");
        QTest::newRow("none") << -1 << engine_warning("Pandas", "DASK");
        QTest::newRow("pandas") << int(QVNEng::PANDAS) << engine_warning("Pandas", "DASK");
        QTest::newRow("auto") << int(QVNEng::AUTO) << engine_warning("Auto (Pandas)", "DASK");
        QTest::newRow("rapids") << int(QVNEng::RAPIDS) << engine_warning("RAPIDS", "RAPIDS+DASK");
        QTest::newRow("dask") << int(QVNEng::DASK) << QString();
    }
    void sql_warnings_follow_the_engine() {
        QFETCH(int, engine);
        QFETCH(QString, warning);
        auto& conf = WorksheetPageProbe::node_eng_conf(*page_);
        const auto saved = conf;
        if (engine >= 0) {
            conf = std::make_shared<EngConf>();
            conf->eng_type = QVNEng(static_cast<QVNEng::Value>(engine));
        } else {
            conf.reset();
        }
        ScriptTab* sql = open_tab(QStringLiteral("sql"));
        conf = saved;
        QCOMPARE(console(*sql), tips() + warning + kBlankWarning + ScriptTab::CONSOLE_SEPARATOR);
        drop(sql);
    }

    void sample_names_the_first_numeric_column() {
        // Text, booleans and a tab inside a label: no numeric column and no blank warning.
        const QString path = ws_test::write_file(dir, QStringLiteral("flags.csv"),
                                                 "name,active,\"a\tb\"\nx,True,p\ny,False,q\n");
        WorksheetPage* flags =
            open_worksheet(path, {.tab_name = QStringLiteral("flags"), .wait_ready = true});
        QVERIFY(flags);
        ScriptTab* py = open_tab(QStringLiteral("python"), {}, flags);
        QVERIFY(
            ScriptTabProbe::current_code(*py).contains(QStringLiteral("df['some_column x 2'] = "
                                                                      "df['some_column'] * 2")));
        drop(py);
        ScriptTab* sql = open_tab(QStringLiteral("sql"), {}, flags);
        QCOMPARE(console(*sql),
                 tips() + engine_warning("Pandas", "DASK") + ScriptTab::CONSOLE_SEPARATOR);
        drop(sql);
        keeper().delete_tab(flags);

        // A header that reads as a number: the label is the text "3", named as text.
        const QString digits_path =
            ws_test::write_file(dir, QStringLiteral("digits.csv"), "name,3\nx,1\ny,2\n");
        WorksheetPage* digits =
            open_worksheet(digits_path, {.tab_name = QStringLiteral("digits"), .wait_ready = true});
        QVERIFY(digits);
        ScriptTab* numbered = open_tab(QStringLiteral("python"), {}, digits);
        QVERIFY2(ScriptTabProbe::current_code(*numbered).contains(
                     QStringLiteral("# Multiply 3 column by 2 and add as a new column \n    "
                                    "df['3 x 2'] = df['3'] * 2\n")),
                 qPrintable(ScriptTabProbe::current_code(*numbered)));
        drop(numbered);
        keeper().delete_tab(digits);
    }

    // ---------------------------------------------------------------- console

    void console_puts_the_newest_entry_first() {
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        const QString before = console(*tab);
        ScriptTabProbe::add_to_console_text(*tab, QString());
        QCOMPARE(console(*tab), before);
        ScriptTabProbe::add_to_console_text(*tab, QStringLiteral("A"));
        ScriptTabProbe::add_to_console_text(*tab, QStringLiteral("B"));
        QCOMPARE(console(*tab), QStringLiteral("B") + ScriptTab::CONSOLE_SEPARATOR +
                                    QStringLiteral("A") + ScriptTab::CONSOLE_SEPARATOR + before);
        try {
            throw ValueError(QStringLiteral("broken on purpose"));
        } catch (const std::exception&) {
            ScriptTabProbe::add_to_console_text(*tab, QString(), true);
        }
        QVERIFY(console(*tab).startsWith(QStringLiteral("\nException traceback:\n")));
        QVERIFY(console(*tab).contains(QStringLiteral("broken on purpose")));
        drop(tab);
    }

    // ---------------------------------------------------------------- testing

    void console_time_has_six_fraction_digits_or_none() {
        const QRegularExpression form(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}(\\.\\d{6})?$"));
        for (int i = 0; i < 5; ++i) {
            const QString t = ScriptTabProbe::console_time();
            QVERIFY2(form.match(t).hasMatch(), qPrintable(t));
            if (t.contains(QLatin1Char('.')))
                QVERIFY2(t.endsWith(QStringLiteral("000")) &&
                             !t.endsWith(QStringLiteral(".000000")),
                         qPrintable(t));
        }
    }

    void local_tests_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("sampling");
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("box");     // the box's text, empty for none
        QTest::addColumn<QString>("console"); // the newest console entry
        QTest::addColumn<int>("rows");        // result rows; -1: the table is left as it was
        const QString printing = "def f(df):\n    print('hello')\n    return df\n";
        const QString silent = "def f(df):\n    df['twice'] = df['price'] * 2\n    return df\n";
        QTest::newRow("printing") << "python" << printing << "Top"
                                  << "100" << true << ""
                                  << "Completed running code, displaying new data in table...\n"
                                     "Console Output:\nhello\n"
                                  << 100;
        QTest::newRow("silent") << "python" << silent << "Top"
                                << " 250 " << true << ""
                                << "Completed running code, displaying new data in table..." << 250;
        QTest::newRow("all, size not read") << "python" << silent << "All"
                                            << "abc" << true << ""
                                            << "Completed running code, displaying new data in "
                                               "table..."
                                            << 12000;
        QTest::newRow("code error") << "python"
                                    << "def f(df):\n    raise ValueError('boom')\n"
                                    << "Top"
                                    << "10" << true << "boom"
                                    << "boom" << -1;
        // The key alone would say nothing: the missing column is named, with those there are.
        QTest::newRow("missing column") << "python"
                                        << "def f(df):\n    return df['nope']\n"
                                        << "Top"
                                        << "10" << true << "no column 'nope'; columns are Donn"
                                        << "no column 'nope'; columns are Donn" << -1;
        QTest::newRow("sql") << "sql"
                             << "SELECT price FROM \"sales_data_csv\" WHERE price < 3"
                             << "Bottom"
                             << "2500" << true << ""
                             << "Completed running SQL, displaying new data in table..." << 0;
        QTest::newRow("sql error") << "sql"
                                   << "SELEC * FROM \"sales_data_csv\""
                                   << "Top"
                                   << "10" << true << "SELEC"
                                   << "SELEC" << -1;
        for (const char* size : {"2,500", "2.5", ""})
            QTest::newRow(qPrintable(QStringLiteral("size '%1'").arg(QLatin1String(size))))
                << "python" << silent << "Random" << size << false
                << "An error occurred:\n\nPlease enter an integer for sample row count"
                << "" << -1;
        QTest::newRow("parse failure")
            << "python"
            << "def f(:\n"
            << "Top"
            << "10" << false << "An error occurred:\n\nCould not parse code. ("
            << "" << -1;
    }
    void local_tests() {
        QFETCH(QString, mode);
        QFETCH(QString, code);
        QFETCH(QString, sampling);
        QFETCH(QString, size);
        QFETCH(bool, started);
        QFETCH(QString, box);
        QFETCH(QString, console);
        QFETCH(int, rows);
        ScriptTab* tab = open_tab(mode);
        (ScriptTabProbe::is_sql(*tab)
             ? static_cast<QPlainTextEdit*>(ScriptTabProbe::code_sql_text_edit(*tab))
             : static_cast<QPlainTextEdit*>(ScriptTabProbe::code_python_text_edit(*tab)))
            ->setPlainText(code);
        ScriptTabProbe::sampling_combo(*tab)->setCurrentText(sampling);
        ScriptTabProbe::sample_size_edit(*tab)->setText(size);
        const QString before = this->console(*tab);
        ModalCloser closer;
        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        if (started) {
            // Locked while the job runs; Cancel stays.
            QVERIFY(!ScriptTabProbe::test_code_button(*tab)->isEnabled());
            QVERIFY(!ScriptTabProbe::apply_code_button(*tab)->isEnabled());
            QVERIFY(!ScriptTabProbe::code_result_table_view(*tab)->isEnabled());
            QVERIFY(!action(*tab, ScriptTab::TEST)->isEnabled());
            QVERIFY(action(*tab, ScriptTab::ACTION_CANCEL)->isEnabled());
            QVERIFY(!page_->ready());
            QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(*tab)->isEnabled(), kEnd);
            QVERIFY(page_->ready());
            const QStringList entries = this->console(*tab).split(ScriptTab::CONSOLE_SEPARATOR);
            QVERIFY2(entries.size() >= 2, qPrintable(this->console(*tab)));
            QVERIFY2(entries[0].contains(console), qPrintable(entries[0]));
            QVERIFY2(entries[1].startsWith(QStringLiteral("Started testing ") +
                                           (ScriptTabProbe::is_sql(*tab) ? "SQL" : "code") +
                                           " in the app at "),
                     qPrintable(entries[1]));
        } else {
            QCOMPARE(this->console(*tab), before);
        }
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), box.isEmpty() ? 0 : 1, 5000);
        if (!box.isEmpty()) {
            QVERIFY2(closer.seen.first().text.contains(box), qPrintable(closer.seen.first().text));
            if (started)
                QCOMPARE(closer.seen.first().title, ScriptTabProbe::is_sql(*tab)
                                                        ? QStringLiteral("SQL error")
                                                        : QStringLiteral("Code error"));
        }
        if (rows >= 0) {
            QCOMPARE(ScriptTabProbe::grid_model(*tab)->rowCount(), rows);
            if (ScriptTabProbe::is_python(*tab)) {
                // The last column in view, nothing selected.
                QCOMPARE(ScriptTabProbe::code_result_table_view(*tab)->currentIndex().column(),
                         ScriptTabProbe::grid_model(*tab)->columnCount() - 1);
                QVERIFY(!ScriptTabProbe::code_result_table_view(*tab)
                             ->selectionModel()
                             ->hasSelection());
            }
        } else {
            QCOMPARE(ScriptTabProbe::grid_model(*tab)->rowCount(), 10000);
        }
        drop(tab);
    }

    // An assistant tab switched to SQL shows the worksheet's rows again instead of the last
    // Python result; switching back to Python leaves the table as it is.
    void assistant_language_switch_and_the_table() {
        ScriptTab* tab = open_tab(QStringLiteral("ai_assistant"));
        ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(
            QStringLiteral("def f(df):\n    df['twice'] = df['price'] * 2\n    return df\n"));
        ScriptTabProbe::sampling_combo(*tab)->setCurrentText(QStringLiteral("Top"));
        ScriptTabProbe::sample_size_edit(*tab)->setText(QStringLiteral("100"));
        ScriptTabProbe::_on_test_code(*tab);
        QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(*tab)->isEnabled(), kEnd);
        QCOMPARE(ScriptTabProbe::grid_model(*tab)->rowCount(), 100);
        QVERIFY(column_of(*tab, QStringLiteral("twice")) >= 0);
        QComboBox* lang = ScriptTabProbe::ai_assistant_lang_combo(*tab);
        lang->setCurrentText(ScriptTab::AI_ASSISTANT_SQL);
        QVERIFY(ScriptTabProbe::is_sql(*tab));
        QCOMPARE(ScriptTabProbe::grid_model(*tab)->rowCount(), 10000);
        QCOMPARE(column_of(*tab, QStringLiteral("twice")), -1);
        const QVNTM* shown = ScriptTabProbe::grid_model(*tab).get();
        lang->setCurrentText(ScriptTab::AI_ASSISTANT_PYTHON);
        QVERIFY(ScriptTabProbe::is_python(*tab));
        QCOMPARE(ScriptTabProbe::grid_model(*tab).get(), shown);
        drop(tab);
    }

    void two_tabs_testing_at_once_keep_their_own_output() {
        ScriptTab* a = open_tab(QStringLiteral("python"));
        ScriptTab* b = open_tab(QStringLiteral("python"));
        const auto code = [](const char* word) {
            return QStringLiteral("import time\ndef f(df):\n    for i in range(20):\n        "
                                  "print('%1', i)\n        time.sleep(0.01)\n    return df\n")
                .arg(QLatin1String(word));
        };
        ScriptTabProbe::code_python_text_edit(*a)->setPlainText(code("alpha"));
        ScriptTabProbe::code_python_text_edit(*b)->setPlainText(code("beta"));
        ScriptTabProbe::_on_test_code(*a);
        ScriptTabProbe::_on_test_code(*b);
        QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(*a)->isEnabled() &&
                                     ScriptTabProbe::test_code_button(*b)->isEnabled(),
                                 kEnd);
        QCOMPARE(console(*a).count(QStringLiteral("alpha")), 20);
        QCOMPARE(console(*a).count(QStringLiteral("beta")), 0);
        QCOMPARE(console(*b).count(QStringLiteral("beta")), 20);
        QCOMPARE(console(*b).count(QStringLiteral("alpha")), 0);
        drop(a);
        drop(b);
    }

    void worker_check_without_a_region_asks_to_go_online() {
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        ScriptTabProbe::engine_combo(*tab)->setCurrentText(ScriptTab::RUN_ON_NODE);
        ModalCloser closer(ModalCloser::answer(QMessageBox::No));
        const QString before = console(*tab);
        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 5000);
        QCOMPARE(closer.seen.first().title, QStringLiteral("Online"));
        QCOMPARE(console(*tab), before);
        QVERIFY(ScriptTabProbe::test_code_button(*tab)->isEnabled());
        drop(tab);
    }

    // A worksheet closed under its code tab: nothing is tested or recorded, the user is told.
    void parent_removed() {
        const QString path = ws_test::write_csv(dir, QStringLiteral("short.csv"));
        WorksheetPage* other =
            open_worksheet(path, {.tab_name = QStringLiteral("short"), .wait_ready = true});
        QVERIFY(other);
        ScriptTab* tab = open_tab(QStringLiteral("python"), {}, other);
        const int id = tab->tab_id;
        keeper().delete_tab(other);
        const QString before = console(*tab);
        {
            ModalCloser closer;
            QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.first().text,
                     QStringLiteral("Cannot test code since the parent worksheet tab is removed. "
                                    "Please load data into a new worksheet and try again"));
        }
        QCOMPARE(console(*tab), before);
        {
            ModalCloser closer;
            QTest::mouseClick(ScriptTabProbe::apply_code_button(*tab), Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 1);
            QVERIFY2(closer.seen.first().text.contains(
                         QStringLiteral("Cannot apply code to removed worksheet tab.")),
                     qPrintable(closer.seen.first().text));
        }
        QCOMPARE(keeper().get_tab(id), tab);
        drop(tab);
    }

    // ---------------------------------------------------------------- applying

    void apply_records_one_step_and_closes_the_tab_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("code");
        QTest::newRow("python") << "python"
                                << QString::fromUtf8("def f(df):\n    df['note'] = 'Donn\xc3\xa9"
                                                     "es'\n    return df\n");
        QTest::newRow("sql") << "sql"
                             << "SELECT price FROM \"sales_data_csv\"";
    }
    void apply_records_one_step_and_closes_the_tab() {
        QFETCH(QString, mode);
        QFETCH(QString, code);
        ScriptTab* tab = open_tab(mode);
        const int id = tab->tab_id;
        (ScriptTabProbe::is_sql(*tab)
             ? static_cast<QPlainTextEdit*>(ScriptTabProbe::code_sql_text_edit(*tab))
             : static_cast<QPlainTextEdit*>(ScriptTabProbe::code_python_text_edit(*tab)))
            ->setPlainText(code);
        const qsizetype steps = page_->wsm->ws()->step_list().size();
        and_wait(*page_, [&] {
            QTest::mouseClick(ScriptTabProbe::apply_code_button(*tab), Qt::LeftButton);
        });
        QCOMPARE(TabProbe::state(*keeper().get_tab(id)), TabState::DELETED);
        QVERIFY(!qobject_cast<ScriptTab*>(keeper().get_tab(id)));
        QCOMPARE(keeper().get_current_tab(), page_);
        const StepList list = page_->wsm->ws()->step_list();
        QCOMPARE(list.size(), steps + 1);
        const StepPtr step = list.last();
        QCOMPARE(step->step_type.name(), mode == "sql" ? "RUN_SQL" : "RUN_CODE");
        QCOMPARE(step->step_params.value(StepParam::CODE_BLOCK).toString(),
                 QString::fromLatin1(code.toUtf8().toBase64()));
        if (mode == "sql")
            QCOMPARE(step->step_params.value(StepParam::TABLE_NAME).toString(),
                     QStringLiteral("sales_data_csv"));
        else
            QVERIFY(!step->step_params.contains(StepParam::TABLE_NAME));
        QVERIFY(!step->run_on_node);
        // Back to the loaded data for the next cases.
        and_wait(*page_, [&] { WorksheetPageProbe::on_undo(*page_); });
    }

    void cancel_during_a_test_frees_the_worksheet() {
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        const int id = tab->tab_id;
        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        QVERIFY(!page_->ready());
        action(*tab, ScriptTab::ACTION_CANCEL)->trigger();
        QVERIFY(page_->ready());
        QCOMPARE(TabProbe::state(*keeper().get_tab(id)), TabState::DELETED);
    }

    // A test's end lets go of the tab's own hold on the page and no more: another holder keeps it
    // busy; a tab closed while it tests lets go as well.
    void a_test_lets_go_of_its_own_hold_only() {
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        page_->hold_for_code_tab(true);
        run_test(*tab);
        QVERIFY(!page_->ready());
        page_->hold_for_code_tab(false);
        QVERIFY(page_->ready());

        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        QVERIFY(!page_->ready());
        keeper().delete_tab(tab);
        QTRY_VERIFY_WITH_TIMEOUT(page_->ready(), kEnd);
    }

    void cancel_asks_about_unapplied_code() {
        app_prefs_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(true);
        ScriptTab* tab = open_tab(QStringLiteral("sql"));
        const int id = tab->tab_id;
        ScriptTabProbe::code_sql_text_edit(*tab)->setPlainText(QStringLiteral("SELECT 1"));
        {
            ModalCloser closer(ModalCloser::answer(QMessageBox::No));
            action(*tab, ScriptTab::ACTION_CANCEL)->trigger();
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.first().title, QStringLiteral("Code not Applied"));
            QCOMPARE(closer.seen.first().text,
                     QStringLiteral("Your SQL is not applied to the worksheet.\nAre you sure you "
                                    "want to close it?"));
            QCOMPARE(closer.seen.first().default_button, QMessageBox::Yes);
        }
        QCOMPARE(keeper().get_tab(id), tab);
        QVERIFY(page_->ready());
        ModalCloser yes(ModalCloser::answer(QMessageBox::Yes));
        action(*tab, ScriptTab::ACTION_CANCEL)->trigger();
        QCOMPARE(TabProbe::state(*keeper().get_tab(id)), TabState::DELETED);
    }

    // ---------------------------------------------------------------- column names

    void column_names_are_inserted_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("select"); // empty: nothing selected
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("expected");
        const QString py_sample = QStringLiteral("x = 1\n");
        QTest::newRow("python, new comment line")
            << "python" << py_sample << "" << QStringList{"price", "unit price"}
            << "x = 1\n\n# 'price', 'unit price'";
        QTest::newRow("sql, new comment line") << "sql"
                                               << "SELECT * \nFROM \"t\""
                                               << "" << QStringList{"price", "unit price"}
                                               << "SELECT * \nFROM \"t\"\n-- price, \"unit price\"";
        QTest::newRow("sql names")
            << "sql"
            << ""
            << "" << QStringList{"2023", "Donn\u00e9es"} << "\n-- \"2023\", Donn\u00e9es";
        QTest::newRow("empty python") << "python"
                                      << ""
                                      << "" << QStringList{"price"} << "\n# 'price'";
        QTest::newRow("one line with a marker")
            << "python"
            << "df['a#b']"
            << "" << QStringList{"price"} << "df['a#b'], 'price'";
        QTest::newRow("python selection") << "python"
                                          << "df[x] = 1"
                                          << "x" << QStringList{"price"} << "df['price'] = 1";
        QTest::newRow("between double quotes") << "python"
                                               << "df[\"x\"]"
                                               << "x" << QStringList{"price"} << "df[\"price\"]";
        QTest::newRow("whole text") << "python"
                                    << "x"
                                    << "x" << QStringList{"price"} << "price";
        QTest::newRow("sql plain selection")
            << "sql"
            << "SELECT x FROM t"
            << "x" << QStringList{"price"} << "SELECT price FROM t";
        QTest::newRow("crafted label on a comment line")
            << "python" << py_sample << "" << QStringList{kCrafted}
            << "x = 1\n\n# 'a\\'] + str(1) #\\nb'";
    }
    void column_names_are_inserted() {
        QFETCH(QString, mode);
        QFETCH(QString, code);
        QFETCH(QString, select);
        QFETCH(QStringList, labels);
        QFETCH(QString, expected);
        ScriptTab* tab = open_tab(mode);
        QPlainTextEdit* editor =
            ScriptTabProbe::is_sql(*tab)
                ? static_cast<QPlainTextEdit*>(ScriptTabProbe::code_sql_text_edit(*tab))
                : static_cast<QPlainTextEdit*>(ScriptTabProbe::code_python_text_edit(*tab));
        editor->setPlainText(code);
        if (!select.isEmpty())
            select_text(editor, select);
        else
            editor->moveCursor(QTextCursor::Start);
        QHeaderView* header = ScriptTabProbe::code_result_table_view(*tab)->horizontalHeader();
        for (const QString& label : labels) {
            const int column = column_of(*tab, label);
            QVERIFY(column >= 0);
            emit header->sectionDoubleClicked(column);
        }
        QCOMPARE(ScriptTabProbe::current_code(*tab), expected);
        // Still Python that parses, whatever the label held.
        if (ScriptTabProbe::is_python(*tab))
            CodeMetaUtil::get_last_function_name(ScriptTabProbe::current_code(*tab));
        drop(tab);
    }

    // The crafted label, put into code by a double click, names exactly that column when run.
    void crafted_label_names_its_column_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("code");
        QTest::newRow("python") << "python"
                                << "def f(df):\n    df['copy'] = df[x] * 10\n    return df\n";
        QTest::newRow("sql") << "sql"
                             << "SELECT x AS copy FROM \"sales_data_csv\"";
    }
    void crafted_label_names_its_column() {
        QFETCH(QString, mode);
        QFETCH(QString, code);
        ScriptTab* tab = open_tab(mode);
        QPlainTextEdit* editor =
            ScriptTabProbe::is_sql(*tab)
                ? static_cast<QPlainTextEdit*>(ScriptTabProbe::code_sql_text_edit(*tab))
                : static_cast<QPlainTextEdit*>(ScriptTabProbe::code_python_text_edit(*tab));
        editor->setPlainText(code);
        select_text(editor, QStringLiteral("x"));
        emit ScriptTabProbe::code_result_table_view(*tab)->horizontalHeader()->sectionDoubleClicked(
            column_of(*tab, kCrafted));
        // In Python the line break travels as an escape; an SQL identifier holds it quoted.
        if (mode == "python")
            QVERIFY(!ScriptTabProbe::current_code(*tab).contains(QStringLiteral("str(1) #\n")));
        ScriptTabProbe::sample_size_edit(*tab)->setText(QStringLiteral("20"));
        ModalCloser closer;
        run_test(*tab);
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join('\n')));
        const DataFramePtr df = ScriptTabProbe::grid_model(*tab)->df;
        const int copy = int(df->columns().indexOf(QStringLiteral("copy")));
        const int source = int(page_->wsm->ws()->df()->columns().indexOf(kCrafted));
        QVERIFY(copy >= 0);
        QCOMPARE(df->row_count(), 20);
        for (qint64 r = 0; r < 20; ++r) {
            const double want =
                page_->wsm->ws()->df()->cell(r, source).to_double() * (mode == "python" ? 10 : 1);
            QCOMPARE(df->cell(r, copy).to_double(), want);
        }
        drop(tab);
    }

    void double_click_without_a_table_changes_nothing() {
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        const QString before = ScriptTabProbe::current_code(*tab);
        qvn_test::LogCapture log;
        ScriptTabProbe::_on_table_double_clicked(*tab, 999);
        QCOMPARE(ScriptTabProbe::current_code(*tab), before);
        QCOMPARE(log.messages(QStringLiteral("WARNING"), QStringLiteral("tab")),
                 QStringList{QStringLiteral("Could not handle double click on col 999")});
        drop(tab);
    }

    // ---------------------------------------------------------------- snippets

    void snippet_is_saved_once_asked_then_silently() {
        const QString target = dir.filePath(QStringLiteral("saved_snippet.py"));
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        const QString code = QString::fromUtf8("def first(df):\n    return df\n\ndef second(df):\n"
                                               "    return df  # Donn\xc3\xa9"
                                               "es\n");
        ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(code);
        QString proposed;
        {
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
                auto* d = qobject_cast<QFileDialog*>(w);
                QVERIFY(d);
                proposed =
                    QDir(d->directory()).filePath(d->selectedFiles().value(0).section('/', -1));
                QCOMPARE(d->windowTitle(), QStringLiteral("Save Snippet File"));
                d->selectFile(target);
                static_cast<QDialog*>(d)->accept();
            });
            action(*tab, ScriptTab::SAVE_AS_SNIPPET)->trigger();
            QCOMPARE(closer.titles(), (QStringList{"Save Snippet File", "Success"}));
            QCOMPARE(closer.seen.last().text, QStringLiteral("Saved snippet to:\n\n") + target);
        }
        QCOMPARE(proposed, QDir(shared::AppDef::USER_SNIPPET_PATH()).filePath("second.py"));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), code);
        f.close();
        {
            ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(
                QStringLiteral("def third(df):\n    return df\n"));
            ModalCloser closer;
            action(*tab, ScriptTab::SAVE_AS_SNIPPET)->trigger();
            QCOMPARE(closer.titles(), QStringList{"Success"});
        }
        {
            ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(
                QStringLiteral("def broken(:\n"));
            ModalCloser closer;
            action(*tab, ScriptTab::SAVE_AS_SNIPPET)->trigger();
            QCOMPARE(closer.seen.size(), 1);
            QVERIFY(closer.seen.first().text.startsWith(
                QStringLiteral("An error occurred:\n\nCould not parse code (")));
            QVERIFY(
                closer.seen.first().text.endsWith(QStringLiteral("). Please check for errors.")));
        }
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("def third(df):\n    return df\n"));
        QVERIFY(tab->has_changes());
        drop(tab);
    }

    void snippet_dialog_cancelled_and_failed_write() {
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(QStringLiteral("df = df\n"));
        QString proposed;
        {
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
                auto* d = qobject_cast<QFileDialog*>(w);
                QVERIFY(d);
                proposed = d->selectedFiles().value(0).section('/', -1);
                d->reject();
            });
            action(*tab, ScriptTab::SAVE_AS_SNIPPET)->trigger();
            QCOMPARE(closer.titles(), QStringList{"Save Snippet File"});
        }
        QCOMPARE(proposed, QStringLiteral("my_snippet.py"));
        QVERIFY(!ScriptTabProbe::last_saved_snippet_location(*tab));
        // A folder that cannot exist: its parent is a file. That file stays whole.
        const QString blocker = ws_test::write_file(dir, QStringLiteral("blocker"), "keep me");
        const QString target = blocker + QStringLiteral("/snippet.py");
        ScriptTabProbe::last_saved_snippet_location(*tab) = target;
        {
            ModalCloser closer;
            ScriptTabProbe::_on_save_as_snippet(*tab);
            QCOMPARE(closer.seen.size(), 1);
            QVERIFY2(closer.seen.last().text.startsWith(
                         QStringLiteral("Could not save snippet to ") + target),
                     qPrintable(closer.seen.last().text));
        }
        QCOMPARE(ScriptTabProbe::last_saved_snippet_location(*tab), std::optional<QString>(target));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));
        drop(tab);
    }

    // ---------------------------------------------------------------- pictures

    void pictures_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void pictures() {
        QFETCH(bool, dark);
        qvn_test::SchemeScope scheme(dark);
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        window->win->resize(1300, 850);
        ScriptTab* py = open_tab(QStringLiteral("python"));
        ScriptTabProbe::sample_size_edit(*py)->setText(QStringLiteral("50"));
        run_test(*py);
        QVERIFY(qvn_test::screenshot(window->win.get(),
                                     QStringLiteral("code_tab_python_tested") + suffix));
        drop(py);
        ScriptTab* sql = open_tab(QStringLiteral("sql"));
        QVERIFY(qvn_test::screenshot(window->win.get(),
                                     QStringLiteral("code_tab_sql_warnings") + suffix));
        drop(sql);
        ScriptTab* ai = open_tab(QStringLiteral("ai_assistant"));
        QVERIFY(
            qvn_test::screenshot(window->win.get(), QStringLiteral("code_tab_ai_basic") + suffix));
        QTest::mouseClick(ScriptTabProbe::advanced_button(*ai), Qt::LeftButton);
        QVERIFY(qvn_test::screenshot(window->win.get(),
                                     QStringLiteral("code_tab_ai_advanced") + suffix));
        QTest::mouseClick(ScriptTabProbe::advanced_button(*ai), Qt::LeftButton);
        drop(ai);
    }

    // ---------------------------------------------------------------- code names

    void last_function_name_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("ignore_test");
        QTest::addColumn<QString>("name");
        QTest::newRow("two functions") << "def a(df):\n    pass\n\ndef b(df):\n    pass\n"
                                       << false << "b";
        QTest::newRow("nested does not count")
            << "def outer(df):\n    def inner():\n        pass\n    return df\n"
            << false << "outer";
        QTest::newRow("test function skipped")
            << "def work(df):\n    pass\n\ndef qvn_test_snippet():\n    pass\n"
            << true << "work";
        QTest::newRow("test function kept")
            << "def work(df):\n    pass\n\ndef qvn_test_snippet():\n    pass\n"
            << false << "qvn_test_snippet";
        QTest::newRow("none") << "df = df\n" << false << "";
    }
    void last_function_name() {
        QFETCH(QString, code);
        QFETCH(bool, ignore_test);
        QFETCH(QString, name);
        QCOMPARE(CodeMetaUtil::get_last_function_name(code, ignore_test), name);
        QVERIFY_THROWS_EXCEPTION(EngineError, CodeMetaUtil::get_last_function_name("def (:"));
    }
};

QVN_TEST_MAIN(TestScriptTab)
#include "test_script_tab.moc"
