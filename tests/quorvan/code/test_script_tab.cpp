// SPDX-License-Identifier: GPL-3.0-or-later
// The code tab over a real worksheet page in a headless main window, opened through the tab
// keeper as the worksheet's commands open it: its page by mode, opening with sample code, the
// console, and code tests in the desktop engine.
#include "script_tab_case.h"

// Drives a code tab through its probe classes and checks what a user would see: widgets, console
// text, message boxes and the result grid. Qt Test runs each private slot as a test, and a slot
// with a `_data` partner once per row of that partner's table. Tests open their tabs on the
// worksheet page in `page_` unless they pass a page of their own, and close each with `drop`. The
// engine configuration of that page and the application preferences outlive a single tab, so a
// test that changes them has to put them back. Code runs are asynchronous: a test starts one, then
// waits for the test button to be enabled again before it reads the console or the grid.
class TestScriptTab : public ScriptTabCase {
    Q_OBJECT

private Q_SLOTS:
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
        // The order matters twice: the list is compared with the tab's actions in sequence, and
        // the sql row takes `mid(0, 4)`, which drops the last entry. `save_as_snippet` therefore
        // has to stay last, as a SQL tab is expected not to offer it.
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
        // An assistant tab is also a Python or a SQL tab, so two flags are true here. Its icon and
        // menu are the assistant's, while the error picture and the comment sign follow the
        // language, Python at the start. The row holds only while the stored advanced preference
        // is off: with it on, the console and the test bar would be among the visible widgets.
        QTest::newRow("ai assistant, advanced off")
            << "ai_assistant" << QList<bool>{true, false, true}
            << ":/rc/img/toolbar/ai_assistant.png"
            << QStringList{"code_result_table_view", "ai_assistant_prompt_edit", "advanced_button",
                           "code_python_text_edit"}
            << QStringList{"Test Code", "Apply Code", "AI Assistant", "Test Prompt", "Apply Prompt"}
            << all_actions << "#"
            << ":/rc/img/logos/python_logo.svg";
    }
    // The `texts` column is read by position: 0 and 1 are the test and apply buttons, 2 the menu
    // title, 3 and 4 the test and apply actions. Buttons and actions are listed apart because they
    // can differ: the assistant's button says "Test Code" while its action says "Test Prompt".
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
        // The extra parentheses keep the commas inside the braces from being read as separators
        // between macro arguments. The list of hidden actions further down needs them for the same
        // reason.
        QCOMPARE((QList<bool>{ScriptTabProbe::is_python(*tab), ScriptTabProbe::is_sql(*tab),
                              ScriptTabProbe::is_ai_assistant(*tab)}),
                 flags);
        QVERIFY(!tab->icon()->isNull());
        // QIcon has no equality operator, so both icons are rendered at 16 pixels and their images
        // compared.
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
        // The shortcut is looked at only where the row expects the action, since a SQL tab has no
        // such action to ask.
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
        // A freshly opened Python or SQL tab must not count as changed. The assistant is let
        // through because its editors open with a hint that is not its recorded sample code.
        QVERIFY(!tab->has_changes() || ScriptTabProbe::is_ai_assistant(*tab));
        QCOMPARE(TabProbe::state(*tab), TabState::UNKNOWN);
        drop(tab);
    }

    // The rows fix the rule for turning a tab name into a table name: letters become lower case,
    // and a space or a dot becomes an underscore, so "Sales Data.csv" gives "sales_data_csv". A
    // name with a leading digit gets an underscore in front, and an empty name stays empty.
    void sql_table_names_data() {
        QTest::addColumn<QString>("tab_name");
        QTest::addColumn<QString>("table");
        QTest::newRow("file name") << "Sales Data.csv"
                                   << "sales_data_csv";
        QTest::newRow("leading digit") << "3rd Quarter"
                                       << "_3rd_quarter";
        // The literal is split after `\xa9` because a hex escape takes in every hex digit that
        // follows, and the "e" of "es" is one. The single accented letter becomes one underscore.
        QTest::newRow("accented") << QString::fromUtf8("Donn\xc3\xa9"
                                                       "es")
                                  << "donn_es";
        QTest::newRow("empty") << ""
                               << "";
        // A run of characters that cannot be kept collapses: two of them give one underscore, not
        // two.
        QTest::newRow("no ascii") << QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac") << "_";
    }
    void sql_table_names() {
        QFETCH(QString, tab_name);
        QFETCH(QString, table);
        QCOMPARE(ScriptTabProbe::sql_table_name_of(tab_name), table);
    }

    // The test needs the advanced preference to be off when it begins, as its first check shows,
    // and it ends by switching it off again. Leaving it on would change which widgets later
    // assistant tabs show, since the setting is kept in the application preferences and not in the
    // tab.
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
        // Laying the page out again, on a language change, chooses the local engine again.
        ScriptTabProbe::engine_combo(*tab)->setCurrentText(ScriptTab::RUN_ON_NODE);
        ScriptTabProbe::ai_assistant_lang_combo(*tab)->setCurrentText(ScriptTab::AI_ASSISTANT_SQL);
        QCOMPARE(ScriptTabProbe::engine_combo(*tab)->currentText(), ScriptTab::RUN_LOCAL);
        QVERIFY(ScriptTabProbe::is_sql(*tab) && !ScriptTabProbe::is_python(*tab));
        QCOMPARE(ScriptTabProbe::comment_text(*tab), QStringLiteral("--"));
        // The button keeps the wording "Test Code" after the switch to SQL, unlike the "Test SQL"
        // of a plain SQL tab. The snippet action checked below also stays, though a plain SQL tab
        // has none.
        QCOMPARE(ScriptTabProbe::test_code_button(*tab)->text(), QStringLiteral("Test Code"));
        QVERIFY(ScriptTabProbe::code_sql_text_edit(*tab)->isVisibleTo(TabProbe::tab_widget(*tab)));
        QVERIFY(TabProbe::_find_action(*tab, ScriptTab::SAVE_AS_SNIPPET));
        drop(tab);
        // A second tab, opened after the first is gone, shows that the arrow direction comes from
        // the stored preference.
        ScriptTab* again = open_tab(QStringLiteral("ai_assistant"));
        QCOMPARE(ScriptTabProbe::advanced_button(*again)->arrowType(), Qt::DownArrow);
        // The other engine is chosen first so that the check after the click means something.
        // Hiding the advanced part has to bring back the local engine, or a run would go to an
        // engine the user can no longer see selected.
        ScriptTabProbe::engine_combo(*again)->setCurrentText(ScriptTab::RUN_ON_NODE);
        QTest::mouseClick(ScriptTabProbe::advanced_button(*again), Qt::LeftButton);
        QVERIFY(!app_prefs_glbl().ai_assistant__advanced_on());
        QCOMPARE(ScriptTabProbe::engine_combo(*again)->currentText(), ScriptTab::RUN_LOCAL);
        drop(again);
    }

    // ---------------------------------------------------------------- opening

    void opening_writes_samples_and_tips() {
        ScriptTab* py = open_tab(QStringLiteral("python"));
        const QString sample = QStringLiteral(
            "def some_operation(df):\n    print('hello')\n    \n    # Multiply price column by 2 "
            "and add as a new column \n    df['price x 2'] = df['price'] * 2\n\n    return df\n");
        QCOMPARE(ScriptTabProbe::current_code(*py), sample);
        // The sample goes into both editors, including the hidden SQL one. The cursor of the
        // Python editor is left behind the last character, so its position equals the length of
        // the sample.
        QCOMPARE(ScriptTabProbe::code_sql_text_edit(*py)->toPlainText(), sample);
        QCOMPARE(ScriptTabProbe::code_python_text_edit(*py)->textCursor().position(),
                 int(sample.size()));
        QCOMPARE(console(*py), tips() + ScriptTab::CONSOLE_SEPARATOR);
        QCOMPARE(ScriptTabProbe::sampling_combo(*py)->count(), 4);
        QCOMPARE(ScriptTabProbe::sampling_combo(*py)->currentText(), QStringLiteral("Top"));
        QCOMPARE(ScriptTabProbe::sampling_combo(*py)->itemText(3), QStringLiteral("All"));
        QCOMPARE(ScriptTabProbe::sample_size_edit(*py)->text(), QStringLiteral("10000"));
        // The grid opens with the default sample size, not with the whole worksheet: the local
        // tests get 12000 rows from the same page when they sample "All".
        QCOMPARE(ScriptTabProbe::grid_model(*py)->rowCount(), 10000);
        QVERIFY(ScriptTabProbe::ai_assistant_prompt_edit(*py)->placeholderText().contains(
            QString::fromUtf8("\n\n\u2022 Average sales by country\n")));
        QVERIFY(!py->has_changes());
        // Adding text makes the tab changed, and setting the sample text again makes it unchanged.
        // The state thus follows a comparison with the opening text; a flag set on the first edit
        // would fail the last of these checks.
        ScriptTabProbe::code_python_text_edit(*py)->appendPlainText(QStringLiteral("x"));
        QVERIFY(py->has_changes());
        ScriptTabProbe::code_python_text_edit(*py)->setPlainText(sample);
        QVERIFY(!py->has_changes());
        drop(py);

        ScriptTab* sql = open_tab(QStringLiteral("sql"));
        QCOMPARE(ScriptTabProbe::current_code(*sql),
                 QStringLiteral("SELECT * \nFROM \"sales_data_csv\""));
        // Only the SQL tab adds warnings after the tips, first the one about the engine and then
        // the one about blanks. They belong to the same console entry, as the separator comes
        // once, at the very end.
        QCOMPARE(console(*sql), tips() + engine_warning("Pandas", "DASK") + kBlankWarning +
                                    ScriptTab::CONSOLE_SEPARATOR);
        drop(sql);

        ScriptTab* ai = open_tab(QStringLiteral("ai_assistant"));
        // The recorded sample is present but empty, while each editor shows a hint written as a
        // comment in its own language. The tab therefore counts as changed before the user has
        // typed anything.
        QCOMPARE(ScriptTabProbe::sample_code(*ai), std::optional<QString>(QString()));
        QVERIFY(ScriptTabProbe::code_python_text_edit(*ai)->toPlainText().startsWith(
            QStringLiteral("# Type your AI Assistant prompt and click 'Test Prompt' button\n")));
        QVERIFY(ScriptTabProbe::code_sql_text_edit(*ai)->toPlainText().startsWith(
            QStringLiteral("-- Type")));
        QVERIFY(ai->has_changes());
        drop(ai);

        // Code handed in at opening replaces the sample and becomes the text that changes are
        // measured against.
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
    // The engine configuration belongs to the page, so it has to be in place before the tab is
    // opened, which is when the warning is written. A missing configuration is expected to read
    // like plain Pandas, and Dask is the one engine in the table without a warning.
    void sql_warnings_follow_the_engine() {
        QFETCH(int, engine);
        QFETCH(QString, warning);
        // `conf` is a reference to the page's own pointer and `saved` a copy of that pointer. A
        // new object is put in below instead of editing the current one, so `saved` still leads to
        // the untouched settings.
        auto& conf = WorksheetPageProbe::node_eng_conf(*page_);
        const auto saved = conf;
        if (engine >= 0) {
            conf = std::make_shared<EngConf>();
            conf->eng_type = QVNEng(static_cast<QVNEng::Value>(engine));
        } else {
            conf.reset();
        }
        ScriptTab* sql = open_tab(QStringLiteral("sql"));
        // The configuration is put back before the comparison because QCOMPARE returns from the
        // test on a mismatch. Restoring it afterwards would leave the altered engine on the page
        // whenever a row failed.
        conf = saved;
        QCOMPARE(console(*sql), tips() + warning + kBlankWarning + ScriptTab::CONSOLE_SEPARATOR);
        drop(sql);
    }

    // Each part loads a small worksheet of its own, because the sample code depends on the column
    // labels and types found there. The code tab is dropped before its worksheet is deleted. With
    // no numeric column the sample falls back to the placeholder name `some_column`; a column of
    // booleans does not count as numeric.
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

        // A label that would close the sample's quotes: the sample still runs and names it.
        const QString quoted_path =
            ws_test::write_file(dir, QStringLiteral("quoted.csv"), "name,it's\nx,1\ny,2\n");
        WorksheetPage* quoted =
            open_worksheet(quoted_path, {.tab_name = QStringLiteral("quoted"), .wait_ready = true});
        QVERIFY(quoted);
        ScriptTab* sample = open_tab(QStringLiteral("python"), {}, quoted);
        ModalCloser closer;
        run_test(*sample);
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join('\n')));
        const int twice = column_of(*sample, QStringLiteral("it's x 2"));
        QVERIFY2(twice >= 0, qPrintable(ScriptTabProbe::current_code(*sample)));
        // Rows count from zero, so row 1 is the line "y,2" and the doubled value is 4.0. Finding
        // the column by its label "it's x 2" shows that the apostrophe came through the generated
        // code unharmed.
        QCOMPARE(ScriptTabProbe::grid_model(*sample)->df->cell(1, twice).to_double(), 4.0);
        drop(sample);
        keeper().delete_tab(quoted);
    }

    // ---------------------------------------------------------------- console

    void console_puts_the_newest_entry_first() {
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        const QString before = console(*tab);
        ScriptTabProbe::add_to_console_text(*tab, QString());
        QCOMPARE(console(*tab), before);
        // Each entry is put in front together with its own separator. After "A" and then "B" the
        // text is B, separator, A, separator, and then the old text; an empty entry adds nothing,
        // not even a separator.
        ScriptTabProbe::add_to_console_text(*tab, QStringLiteral("A"));
        ScriptTabProbe::add_to_console_text(*tab, QStringLiteral("B"));
        QCOMPARE(console(*tab), QStringLiteral("B") + ScriptTab::CONSOLE_SEPARATOR +
                                    QStringLiteral("A") + ScriptTab::CONSOLE_SEPARATOR + before);
        try {
            throw ValueError(QStringLiteral("broken on purpose"));
        } catch (const std::exception&) {
            // The call sits inside the handler because the exception is not passed along: with an
            // empty text and the flag set, the console has to pick up the one being handled at
            // that moment.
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
            // The time is only as fine as milliseconds but written with six digits, so a fraction
            // ends in "000": 120 ms gives ".120000". At exactly 0 ms the fraction is left out
            // altogether, which is why ".000000" must not appear.
            if (t.contains(QLatin1Char('.')))
                QVERIFY2(t.endsWith(QStringLiteral("000")) &&
                             !t.endsWith(QStringLiteral(".000000")),
                         qPrintable(t));
        }
    }

    // `started` separates input refused before a job begins from code that fails while it runs. A
    // refused row expects a box and no new console entry; a failing row expects the same text in
    // the box and in the newest entry.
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
                                  << "Completed running code, displaying new data in table..\n"
                                     "Console Output:\nhello\n"
                                  << 100;
        // Blanks around the size are accepted, so " 250 " samples 250 rows.
        QTest::newRow("silent") << "python" << silent << "Top"
                                << " 250 " << true << ""
                                << "Completed running code, displaying new data in table.." << 250;
        QTest::newRow("all, size not read") << "python" << silent << "All"
                                            << "abc" << true << ""
                                            << "Completed running code, displaying new data in "
                                               "table.."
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
        // A result of 0 rows is a success and differs from -1: the grid has to be emptied, not
        // left with its opening rows.
        QTest::newRow("sql") << "sql"
                             << "SELECT price FROM \"sales_data_csv\" WHERE price < 3"
                             << "Bottom"
                             << "2500" << true << ""
                             << "Completed running SQL, displaying new data in table.." << 0;
        QTest::newRow("sql error") << "sql"
                                   << "SELEC * FROM \"sales_data_csv\""
                                   << "Top"
                                   << "10" << true << "SELEC"
                                   << "SELEC" << -1;
        // The size must be a plain whole number: a thousands separator, a decimal point and an
        // empty field are all refused before anything runs.
        for (const char* size : {"2,500", "2.5", ""})
            QTest::newRow(qPrintable(QStringLiteral("size '%1'").arg(QLatin1String(size))))
                << "python" << silent << "Random" << size << false
                << "An error occurred:\n\nPlease enter an integer for sample row count"
                << "" << -1;
        // Code that does not parse is refused before the job, unlike the `raise` in the row "code
        // error", which parses and fails only when it is run.
        QTest::newRow("parse failure")
            << "python"
            << "def f(:\n"
            << "Top"
            << "10" << false
            << "An error occurred:\n\nCould not parse code. (invalid syntax (<unknown>, line 1))"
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
        // The fetched column `console` hides the method of the same name, so the method is reached
        // through `this`.
        const QString before = this->console(*tab);
        // The closer must exist before the click. A modal box opened by the click runs its own
        // event loop, and the click would not return until something closed the box.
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
            // The newest entry comes first, so the outcome is entry 0 and the start message,
            // written earlier, is entry 1.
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
            // A Python function usually adds its new column at the end, as `twice` in the silent
            // row, so the table moves to the last column to show it. Making that column current
            // must not select it.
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
        // The handler is called directly because the test button is not among the visible widgets
        // of an assistant tab while advanced is off.
        ScriptTabProbe::_on_test_code(*tab);
        QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(*tab)->isEnabled(), kEnd);
        QCOMPARE(ScriptTabProbe::grid_model(*tab)->rowCount(), 100);
        QVERIFY(column_of(*tab, QStringLiteral("twice")) >= 0);
        QComboBox* lang = ScriptTabProbe::ai_assistant_lang_combo(*tab);
        lang->setCurrentText(ScriptTab::AI_ASSISTANT_SQL);
        QVERIFY(ScriptTabProbe::is_sql(*tab));
        QCOMPARE(ScriptTabProbe::grid_model(*tab)->rowCount(), 10000);
        QCOMPARE(column_of(*tab, QStringLiteral("twice")), -1);
        // The address of the model is kept, since equal row counts would not show that switching
        // back to Python left the very same model in place.
        const QVNTM* shown = ScriptTabProbe::grid_model(*tab).get();
        lang->setCurrentText(ScriptTab::AI_ASSISTANT_PYTHON);
        QVERIFY(ScriptTabProbe::is_python(*tab));
        QCOMPARE(ScriptTabProbe::grid_model(*tab).get(), shown);
        drop(tab);
    }

    void two_tabs_testing_at_once_keep_their_own_output() {
        ScriptTab* a = open_tab(QStringLiteral("python"));
        ScriptTab* b = open_tab(QStringLiteral("python"));
        // Each script prints its word 20 times with a pause of 10 ms between the lines, so it
        // lasts at least 0.2 seconds. Both are started before either is waited for, which gives
        // their output the chance to mix. A count of exactly 20 also shows that the source, which
        // holds the word once more, is not echoed to the console.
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
        // Answering "No" declines to go online, so the run must end there: no start entry in the
        // console, and the button ready for another try.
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
        // The id is noted so that the keeper can be asked at the end whether the code tab outlived
        // its worksheet, leaving the user's code within reach.
        const int id = tab->tab_id;
        keeper().delete_tab(other);
        const QString before = console(*tab);
        {
            // Each click gets a closer in its own scope, so the list of seen boxes starts empty
            // and a size of 1 means exactly one box for that click. The size is read without
            // waiting, as the box opens and closes within the click.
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
};

// The class is declared in a source file and uses Q_OBJECT, so its generated moc code has to be
// included here, after the full class definition.
QVN_TEST_MAIN(TestScriptTab)
#include "test_script_tab.moc"
