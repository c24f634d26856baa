// SPDX-License-Identifier: GPL-3.0-or-later
// The code tab over a real worksheet page in a headless main window: applying and cancelling,
// column names from the result table, snippet files, its pictures and the code's last function
// name.
#include "script_tab_case.h"

// The cases act on one worksheet page, page_, which comes from the base class ScriptTabCase. A
// case opens a tab with open_tab, drives it by clicks, actions or direct calls through
// ScriptTabProbe, then reads the page's step list, the editor or the keeper's entry for the tab.
// What one case leaves behind the next one meets, so an applied step is undone and an open tab is
// dropped, cancelled or deleted before the case ends.
class TestScriptTabApply : public ScriptTabCase {
    Q_OBJECT

private Q_SLOTS:
    // ---------------------------------------------------------------- applying

    void apply_records_one_step_and_closes_the_tab_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("code");
        // The literal is split after \xa9 because a hex escape takes as many hex digits as follow,
        // and the "e" of "es" is one. The accented word makes the row cover text outside ASCII.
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
        // Kept because the tab object goes away on a successful apply; afterwards the keeper is
        // asked by number, and its entry is no longer a ScriptTab.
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
        // The step holds the code as Base64 of its UTF-8 bytes, so "é" (C3 A9) on its own would be
        // stored as w6k=. Base64 is plain ASCII, which makes fromLatin1 lossless here.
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

    // An empty caption gives SQL no table name (a tab's caption is never empty, so the name is
    // set as the tab would derive it): Apply refuses it and records nothing; the code tab stays.
    void sql_without_a_table_name_is_refused_on_apply() {
        ScriptTab* tab = open_tab(QStringLiteral("sql"));
        QVERIFY(tab);
        ScriptTabProbe::sql_table_name(*tab) = ScriptTabProbe::sql_table_name_of(QString());
        const int id = tab->tab_id;
        const qsizetype steps = page_->wsm->ws()->step_list().size();
        {
            // The closer has to exist before the click, because the message box runs its own event
            // loop inside it and the click would not return until something closed the box. The
            // size check on seen then proves there was one box, not two.
            ModalCloser closer;
            QTest::mouseClick(ScriptTabProbe::apply_code_button(*tab), Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 1);
            QVERIFY2(closer.seen.first().text.contains(QStringLiteral("No SQL able name defined")),
                     qPrintable(closer.seen.first().text));
        }
        QCOMPARE(page_->wsm->ws()->step_list().size(), steps);
        QCOMPARE(keeper().get_tab(id), tab);
        QVERIFY(page_->ready());
        drop(tab);
    }

    // Applied code that runs for ever is cancelled from the worksheet: the code tab comes back
    // with the code as typed, and the worksheet keeps its data, its steps and its caption.
    void a_cancelled_apply_keeps_the_code_and_the_sheet() {
        // An hour's sleep cannot end by itself while the test waits, so if the page becomes ready
        // again the cancel did it.
        const QString code =
            QStringLiteral("def f(df):\n    import time\n    time.sleep(3600)\n    return df\n");
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        const int id = tab->tab_id;
        ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(code);
        QTabWidget* holder = window->win->tab_holder();
        // No unsaved work kept from the cases before.
        QFile::remove(page_->autosave_path());
        const qsizetype steps = page_->wsm->ws()->step_list().size();
        // Clicked without and_wait, since the run has to be still going when its cancel button is
        // looked for.
        QTest::mouseClick(ScriptTabProbe::apply_code_button(*tab), Qt::LeftButton);
        QCOMPARE(keeper().get_current_tab(), page_);
        auto* cancel = TabProbe::tab_widget(*page_)->findChild<QPushButton*>(
            QStringLiteral("run_progress_cancel"));
        QVERIFY(cancel);
        // The button can be found before it is shown or enabled, and a click on a disabled button
        // does nothing, so both are waited for.
        QTRY_VERIFY_WITH_TIMEOUT(cancel->isVisible() && cancel->isEnabled(), kEnd);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page_->ready(), kEnd);
        QCOMPARE(keeper().get_tab(id), tab);
        QCOMPARE(keeper().get_current_tab(), tab);
        QVERIFY(TabProbe::tab_widget(*tab)->isEnabled());
        QCOMPARE(ScriptTabProbe::code_python_text_edit(*tab)->toPlainText(), code);
        QCOMPARE(page_->wsm->ws()->step_list().size(), steps);
        // The autosave file was removed before the click, so one found here could come from
        // nothing but the cancelled run.
        QVERIFY(!QFileInfo::exists(page_->autosave_path()));
        const QString caption = holder->tabText(holder->indexOf(TabProbe::tab_widget(*page_)));
        QVERIFY2(!caption.endsWith(QLatin1String(" *")), qPrintable(caption));
        // Applied again and let finish, the code becomes a step and the tab goes.
        ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(
            QStringLiteral("def f(df):\n    return df\n"));
        and_wait(*page_, [&] {
            QTest::mouseClick(ScriptTabProbe::apply_code_button(*tab), Qt::LeftButton);
        });
        QTRY_COMPARE_WITH_TIMEOUT(TabProbe::state(*keeper().get_tab(id)), TabState::DELETED, kEnd);
        QCOMPARE(page_->wsm->ws()->step_list().size(), steps + 1);
        and_wait(*page_, [&] { WorksheetPageProbe::on_undo(*page_); });
    }

    // The code is left as the tab proposed it, so closing is expected to raise no question and no
    // ModalCloser stands by.
    void cancel_during_a_test_frees_the_worksheet() {
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        const int id = tab->tab_id;
        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        QVERIFY(!page_->ready());
        action(*tab, ScriptTab::ACTION_CANCEL)->trigger();
        // Read without waiting: the release happens inside the cancel action and must not depend
        // on when the engine stops.
        QVERIFY(page_->ready());
        QCOMPARE(TabProbe::state(*keeper().get_tab(id)), TabState::DELETED);
    }

    // A test's end lets go of the tab's own hold on the page and no more: another holder keeps it
    // busy; a tab closed while it tests lets go as well.
    void a_test_lets_go_of_its_own_hold_only() {
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        // The case plays the other holder. Holds have to add up: this one makes one, the test
        // raises it to two, its end brings it back to one and the page stays busy; a plain on/off
        // flag would free it there.
        page_->hold_for_code_tab(true);
        run_test(*tab);
        QVERIFY(!page_->ready());
        page_->hold_for_code_tab(false);
        QVERIFY(page_->ready());

        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        QVERIFY(!page_->ready());
        // Deleted straight through the keeper, so the cancel action has no part in the release.
        // Here the page may become ready with a delay, hence the polling.
        keeper().delete_tab(tab);
        QTRY_VERIFY_WITH_TIMEOUT(page_->ready(), kEnd);
    }

    void cancel_asks_about_unapplied_code() {
        app_prefs_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(true);
        ScriptTab* tab = open_tab(QStringLiteral("sql"));
        const int id = tab->tab_id;
        ScriptTabProbe::code_sql_text_edit(*tab)->setPlainText(QStringLiteral("SELECT 1"));
        {
            // Answering No must leave the tab and the page as they were. The inner block ends this
            // closer before the one that answers Yes is made, so the two do not wait for the same
            // box.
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
        // With nothing selected, the first double click starts a comment line at the end of the
        // code and later ones join it with a comma. The sample already ends in a line break and
        // another is put before the marker, which is why an empty line stands between them.
        QTest::newRow("python, new comment line")
            << "python" << py_sample << "" << QStringList{"price", "unit price"}
            << "x = 1\n\n# 'price', 'unit price'";
        // This code has no line break at its end, so the comment follows directly. SQL quotes a
        // name when it must: price stays bare, "unit price" has a space and gets double quotes.
        QTest::newRow("sql, new comment line") << "sql"
                                               << "SELECT * \nFROM \"t\""
                                               << "" << QStringList{"price", "unit price"}
                                               << "SELECT * \nFROM \"t\"\n-- price, \"unit price\"";
        // A name that starts with a digit is quoted, while an accented letter does not call for
        // quotes. The empty editor still gets the leading line break.
        QTest::newRow("sql names")
            << "sql"
            << ""
            << "" << QStringList{"2023", "Donn\u00e9es"} << "\n-- \"2023\", Donn\u00e9es";
        QTest::newRow("empty python") << "python"
                                      << ""
                                      << "" << QStringList{"price"} << "\n# 'price'";
        // The # inside the string is taken as the marker, so the name is joined to that line with
        // a comma and no new comment line begins.
        QTest::newRow("one line with a marker")
            << "python"
            << "df['a#b']"
            << "" << QStringList{"price"} << "df['a#b'], 'price'";
        QTest::newRow("python selection") << "python"
                                          << "df[x] = 1"
                                          << "x" << QStringList{"price"} << "df['price'] = 1";
        // The selection already stands between quotes, so the name goes in bare and the double
        // quotes around it stay. In the row before, df[x] has none and the quotes are added.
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
        // The label holds a quote, a bracket and a line break. The quote and the break come out
        // escaped, so the name stays one string on one line; a raw break would end the comment and
        // turn the rest of the label into code.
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
        // Without a selection the cursor is put at the start, while the expected texts have the
        // names at the end, so an insert at the cursor would fail the comparison.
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
        // The letter x occurs once in either code, so the label can only land where the column is
        // named.
        select_text(editor, QStringLiteral("x"));
        emit ScriptTabProbe::code_result_table_view(*tab)->horizontalHeader()->sectionDoubleClicked(
            column_of(*tab, kCrafted));
        // In Python the line break travels as an escape; an SQL identifier holds it quoted.
        if (mode == "python")
            QVERIFY(!ScriptTabProbe::current_code(*tab).contains(QStringLiteral("str(1) #\n")));
        ScriptTabProbe::sample_size_edit(*tab)->setText(QStringLiteral("20"));
        // Stands by for the run: an error box would be closed and noted, and its text then appears
        // in the failure message instead of the test hanging.
        ModalCloser closer;
        run_test(*tab);
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join('\n')));
        const DataFramePtr df = ScriptTabProbe::grid_model(*tab)->df;
        const int copy = int(df->columns().indexOf(QStringLiteral("copy")));
        const int source = int(page_->wsm->ws()->df()->columns().indexOf(kCrafted));
        QVERIFY(copy >= 0);
        QCOMPARE(df->row_count(), 20);
        for (qint64 r = 0; r < 20; ++r) {
            // Row r of the result is set against row r of the sheet, so the sample must be the
            // first 20 rows in their order. A cell of 3 has to give 30 in Python, whose code
            // multiplies by 10, and 3 in SQL.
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
        // The handler is called directly with a column the table does not have. It must log one
        // warning and leave the code alone, not fail.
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
        // Of the two functions the last one gives the proposed file name, second.py. The accented
        // word checks that the file is written as UTF-8.
        const QString code = QString::fromUtf8("def first(df):\n    return df\n\ndef second(df):\n"
                                               "    return df  # Donn\xc3\xa9"
                                               "es\n");
        ScriptTabProbe::code_python_text_edit(*tab)->setPlainText(code);
        QString proposed;
        {
            // The callback deals with the file dialog; the success box that follows gets Escape,
            // as the callback would fail on anything but a QFileDialog.
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
                auto* d = qobject_cast<QFileDialog*>(w);
                QVERIFY(d);
                // Read before choose_file replaces the selection, or the dialog's own proposal
                // would be lost.
                proposed =
                    QDir(d->directory()).filePath(d->selectedFiles().value(0).section('/', -1));
                QCOMPARE(d->windowTitle(), QStringLiteral("Save Snippet File"));
                qvn_test::choose_file(d, target);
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
            // The path is remembered from the first save, so no file dialog comes up, and the file
            // keeps its name although the last function is now third.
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
            // The parser's own text, as Python words it.
            QCOMPARE(closer.seen.first().text,
                     QStringLiteral("An error occurred:\n\nCould not parse code (invalid syntax "
                                    "(<unknown>, line 1)). Please check for errors."));
        }
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("def third(df):\n    return df\n"));
        // Saving a snippet is not applying: the tab still counts its code as unapplied.
        QVERIFY(tab->has_changes());
        drop(tab);
    }

    void snippet_dialog_cancelled_and_failed_write() {
        ScriptTab* tab = open_tab(QStringLiteral("python"));
        // There is no function to name the file after, so the dialog falls back to my_snippet.py.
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
        // Setting the remembered path takes the save straight to the write, with no file dialog in
        // between.
        ScriptTabProbe::last_saved_snippet_location(*tab) = target;
        {
            // The failure leaves the handler for the uncaught-error hook; no box of its own.
            ModalCloser closer;
            QString raised;
            // The handler is called directly, not through its action, because Qt does not support
            // exceptions passing through signal and slot delivery. If nothing is thrown, raised
            // stays empty and the check on its start fails.
            try {
                ScriptTabProbe::_on_save_as_snippet(*tab);
            } catch (const quorvancore::SystemError& e) {
                raised = e.text;
            }
            QVERIFY2(raised.startsWith(QStringLiteral("Could not save snippet to ") + target),
                     qPrintable(raised));
            QVERIFY(closer.seen.isEmpty());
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
        // The button toggles. A second click returns to the basic view, which the next row expects
        // to find when it takes its first AI picture.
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
        // inner is defined later in the text than outer, but functions inside others are passed
        // over.
        QTest::newRow("nested does not count")
            << "def outer(df):\n    def inner():\n        pass\n    return df\n"
            << false << "outer";
        // This row and the next share their code and differ in the flag: with it set, the trailing
        // test function is skipped and work is found.
        QTest::newRow("test function skipped")
            << "def work(df):\n    pass\n\ndef qvn_test_snippet():\n    pass\n"
            << true << "work";
        QTest::newRow("test function kept")
            << "def work(df):\n    pass\n\ndef qvn_test_snippet():\n    pass\n"
            << false << "qvn_test_snippet";
        // Code without a function gives an empty name, not an error; code that does not parse
        // throws.
        QTest::newRow("none") << "df = df\n" << false << "";
    }
    void last_function_name() {
        QFETCH(QString, code);
        QFETCH(bool, ignore_test);
        QFETCH(QString, name);
        QCOMPARE(CodeMetaUtil::get_last_function_name(code, ignore_test), name);
        // The throw on unparsable code is what the column name cases lean on when they call this
        // function without looking at its result.
        QVERIFY_THROWS_EXCEPTION(EngineError, CodeMetaUtil::get_last_function_name("def (:"));
    }
};

QVN_TEST_MAIN(TestScriptTabApply)
#include "test_script_tab_apply.moc"
