// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet dialog turning its snippet into a step, headless over a real worksheet page: test
// runs, customising it in a code tab, the snippet command and new snippets. It reaches the code
// tab's private members through ScriptTabProbe and the page's through WorksheetPageProbe.
#include "snippets_case.h"

#include "support/log_capture.h"

// QtTest finds the private slots by name: a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. QVERIFY and QCOMPARE return from the function they
// stand in when they fail, so inside a lambda they leave only the lambda and the test goes on.
class TestSnippetSteps : public SnippetsCase {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, ahead of all the tests. If the folder is not usable the check fails here and
    // QtTest runs none of them.
    void initTestCase() { QVERIFY(dir.isValid()); }
    // QtTest calls init and cleanup around each test and around each data row, so rows of one
    // table do not share a window or a page. The folder checked in initTestCase is not remade by
    // this file between them.
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    // The confirmed snippet is one code step: its shareable path, its code and its values.
    void dialog_turns_the_chosen_snippet_into_a_step() {
        // The pointer is checked before it is bound to a reference. On null the test ends at the
        // check instead of crashing on the first use.
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        WorksheetPage* page = page_;
        QVERIFY(click_snippet(dialog, QStringLiteral("greet")));
        qvn_test::screenshot(&dialog, QStringLiteral("snippet_dialog_light"));
        {
            // The scheme object is declared before the dialog, so the dialog is built under the
            // dark scheme and, as locals go in reverse order, is destroyed before the scheme is
            // put back. The first dialog stays open outside the block with "greet" still chosen.
            qvn_test::SchemeScope dark(true);
            SnippetDialog dark_dialog(window->win.get(), page);
            dark_dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dark_dialog));
            QVERIFY(click_snippet(dark_dialog, QStringLiteral("scale")));
            qvn_test::screenshot(&dark_dialog, QStringLiteral("snippet_dialog_dark"));
        }
        // The typed text holds a quote, a closing parenthesis and a hash, which would end a Python
        // string and its call if it were pasted into source. The checks below want the code equal
        // to kGreet, unchanged, and the text whole as the value of "word".
        QTest::keyClicks(edit_of(dialog, QStringLiteral("word")),
                         QStringLiteral("x'); import os #"));
        QTest::mouseClick(ok_button(dialog), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The step is asked for after OK has closed the dialog, so the chosen snippet and the
        // field contents have to last past accept.
        const StepPtr step = dialog.get_current_snippet_as_step();
        QVERIFY(step);
        QCOMPARE(step->step_type, StepType::RUN_CODE);
        const QString path = step->step_params.value(StepParam::SNIPPET_PATH).toString();
        // The step stores the short form "user:greet.py", not the full file path, and
        // resolve_snippet_path must lead from it back to the file in the user folder. A change to
        // one side of this pair has to be matched in the other.
        QCOMPARE(path, QStringLiteral("user:greet.py"));
        QCOMPARE(SnippetHelper::resolve_snippet_path(path), user("greet.py"));
        // The step carries the code itself beside the path, in an encoded form, so it has to go
        // through decode_code before it can be compared with the source.
        QCOMPARE(Step::decode_code(step->step_params.value(StepParam::CODE_BLOCK).toString()),
                 QString::fromUtf8(kGreet));
        const QVariantMap params = step->step_params.value(StepParam::SNIPPET_PARAMS).toMap();
        QCOMPARE(params, (QVariantMap{{"word", QStringLiteral("x'); import os #")}}));
    }

    // A row count that is no integer is an error the notifier shows under its heading and logs;
    // no test starts and Test stays usable.
    void refused_row_count_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("size");
        // Each sampling method that takes a count gets one kind of bad text: letters, a fraction
        // and nothing at all. The plain literals fit the QString columns because QtTest's stream
        // operator for const char* stores a QString.
        QTest::newRow("random, letters") << "Random"
                                         << "abc";
        QTest::newRow("top, a fraction") << "Top"
                                         << "2.5";
        QTest::newRow("bottom, empty") << "Bottom"
                                       << "";
    }
    void refused_row_count() {
        QFETCH(QString, method);
        QFETCH(QString, size);
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        auto* ui = SnippetDialogProbe::ui(dialog);
        QVERIFY(click_snippet(dialog, QStringLiteral("scale")));
        ui->sampling_combo->setCurrentText(method);
        ui->sample_size_edit->setText(size);
        // The capture has to exist before the click, since the error is logged while the click is
        // being handled.
        qvn_test::LogCapture log;
        {
            // The error box is modal and holds up the click until it is closed, so the closer must
            // be in place first. When mouseClick returns the box has come and gone, which is why
            // its count is compared at once, without a wait.
            qvn_test::ModalCloser closer;
            QTest::mouseClick(ui->test_button, Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.front().text,
                     QStringLiteral("An error occurred:\n\nPlease enter an integer for sample row "
                                    "count"));
        }
        QVERIFY(log.messages(QStringLiteral("ERROR"))
                    .contains(QStringLiteral("Please enter an integer for sample row count")));
        QVERIFY(ui->test_button->isEnabled());
        // The table stays hidden because the bad count is refused before a job is started. The
        // button is enabled for the same reason, with nothing to wait for.
        QVERIFY(ui->test_table_view->isHidden());
    }

    // A test job that cannot start (the job registry's lock held past its bound) leaves its
    // time-out error, without a message, to the caller; the dialog shows no box of its own.
    void a_test_that_cannot_start_leaves_the_error_to_the_caller() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        QVERIFY(click_snippet(dialog, QStringLiteral("scale")));
        // "All" needs no row count, so the count box cannot be what stops this run and the held
        // lock is the one obstacle.
        SnippetDialogProbe::ui(dialog)->sampling_combo->setCurrentText(QStringLiteral("All"));
        ModalCloser closer;
        // The starting text tells two outcomes apart: if nothing is thrown it stays "not thrown"
        // and the comparison fails, while a thrown error with no message makes it empty, as
        // expected.
        QString text = QStringLiteral("not thrown");
        {
            // The block ends the hold on the lock before the comparisons, so a failing check does
            // not leave the test with the registry still locked.
            qvn_test::HeldLock held(thread_coordinator_glbl()._active_thread_lock);
            try {
                // Called directly and not through a click, so that the error comes straight to the
                // catch here without first passing through Qt's event and signal delivery.
                SnippetDialogProbe::on_test(dialog);
            } catch (const TimeoutError& e) {
                text = e.text;
            }
        }
        QCOMPARE(text, QString());
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join('\n')));
    }

    // Test runs on the desktop engine: the result table, a failing snippet.
    void test_run() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        auto* ui = SnippetDialogProbe::ui(dialog);
        QVERIFY(click_snippet(dialog, QStringLiteral("scale")));
        QLineEdit* col_edit = edit_of(dialog, QStringLiteral("column_name"));
        QTest::keyClicks(col_edit, QStringLiteral("rides"));
        edit_of(dialog, QStringLiteral("factor"))->setText(QStringLiteral("10"));
        // The count of 100 is larger than the frame, which has two rows. "Top" then gives the rows
        // there are, so the result has 2 rows and no error is shown.
        ui->sampling_combo->setCurrentText(QStringLiteral("Top"));
        ui->sample_size_edit->setText(QStringLiteral("100"));
        QTest::mouseClick(ui->test_button, Qt::LeftButton);
        // The run goes on in the background, so the table appears only once the event loop has
        // handled its end. The button must be usable again by the time the table shows.
        QTRY_VERIFY_WITH_TIMEOUT(!ui->test_table_view->isHidden(), kEnd);
        QVERIFY(ui->test_button->isEnabled());
        QAbstractItemModel* result = ui->test_table_view->model();
        QCOMPARE(result->rowCount(), 2);
        QStringList rides;
        // Each cell goes through a double and back, so that "30" and "30.0" compare alike. Column
        // 1 is rides: 3 and 5 times the factor 10 give 30 and 50.
        for (int r = 0; r < 2; ++r)
            rides << QString::number(result->index(r, 1).data().toString().toDouble());
        QCOMPARE(rides, QStringList({"30", "50"}));
        // The result opens on its last column, with nothing selected.
        QCOMPARE(ui->test_table_view->currentIndex().column(), result->columnCount() - 1);
        QVERIFY(!ui->test_table_view->selectionModel()->hasSelection());
        qvn_test::screenshot(&dialog, QStringLiteral("snippet_dialog_test_result"));
        // Going back must hide the result table before the failing run below, which is judged by
        // the table staying hidden.
        QTest::mouseClick(ui->test_back_button, Qt::LeftButton);
        QVERIFY(ui->test_table_view->isHidden());
        QVERIFY(!ui->snippets_tree_container_widget->isHidden());

        QVERIFY(click_snippet(dialog, QStringLiteral("fails")));
        ui->sampling_combo->setCurrentText(QStringLiteral("All"));
        // Made only now, so it counts the box of the failing run alone. Unlike the refused row
        // count, this error comes from the job after the click has returned, hence the wait for
        // the box.
        qvn_test::ModalCloser closer;
        QTest::mouseClick(ui->test_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kEnd);
        QVERIFY2(closer.texts.join("|").contains(QStringLiteral("no luck")),
                 qPrintable(closer.texts.join("|")));
        QVERIFY(ui->test_button->isEnabled());
        QVERIFY(ui->test_table_view->isHidden());
    }

    // A test run on "All" gives the frame the confirmed step gives, and keeps what the
    // snippet printed for itself.
    void test_run_and_step_agree() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        WorksheetPage* page = page_;
        QVERIFY(click_snippet(dialog, QStringLiteral("greet")));
        // A quote and a line break in one value would both upset Python source if pasted in raw.
        // The value has to come out the same in the test run, in its console text and in the
        // applied step.
        edit_of(dialog, QStringLiteral("word"))->setText(QStringLiteral("a'b\nc"));
        const StepPtr step = dialog.get_current_snippet_as_step();
        QVERIFY(step);
        ThreadManager jobs;
        QString console;
        QStringList tested;
        bool done = false;
        // The job is given the same path, code and values as the step, and std::nullopt as its
        // count because "ALL" uses none. Its callback writes to locals of this test by reference,
        // and runs while the wait below is processing events.
        jobs.start(
            std::make_unique<TestSnippetThread>(
                &dialog, page->wsm->ws()->df(), QStringLiteral("ALL"), std::nullopt,
                step->step_params.value(StepParam::SNIPPET_PATH).toString(),
                *dialog.get_snippet_code(), *dialog.get_snippet_params()),
            [&](TestSnippetThread& job) {
                // Set before the checks, because a failed check leaves the lambda early. With done
                // set last, such a failure would also hold the test until the wait timed out.
                done = true;
                QVERIFY2(job.success(), qPrintable(job.op_result().msg));
                console = job.console();
                // The message of a successful run ends with a heading and the printed text, while
                // console() gives the printed text alone.
                QVERIFY(job.op_result().msg.endsWith(QStringLiteral("\nConsole Output:\n") +
                                                     job.console()));
                for (qint64 r = 0; r < job.test_df()->row_count(); ++r)
                    tested
                        << job.test_df()->cell(r, job.test_df()->columns().indexOf("word")).text();
            });
        QTRY_VERIFY_WITH_TIMEOUT(done, kEnd);
        QCOMPARE(console, QStringLiteral("got a'b\nc\n"));
        // The engine runs steps off the GUI thread, as the worksheet does.
        RunStepOutput out;
        QString failure;
        // The error is caught inside the thread, since an exception leaving a thread's function
        // ends the whole program. out and failure are read only after join, so they need no lock.
        std::thread runner([&] {
            try {
                out = DataPrepC().run_step(page->wsm->ws()->df(), *step);
            } catch (const quorvancore::Error& e) {
                failure = e.text;
            }
        });
        runner.join();
        // The frame stays null when the step throws, and the text saved by the catch then becomes
        // the failure message.
        QVERIFY2(out.df, qPrintable(failure));
        QStringList applied;
        for (qint64 r = 0; r < out.df->row_count(); ++r)
            applied << out.df->cell(r, out.df->columns().indexOf("word")).text();
        // The frame has two rows and the snippet fills "word" in both, so the expected list holds
        // the same value twice. Comparing applied with tested then ties the step to the test run.
        QCOMPARE(tested, QStringList({"a'b\nc", "a'b\nc"}));
        QCOMPARE(applied, tested);
    }

    // A date column and a date value: the column list offers only the date column, the date
    // travels as its text, and "All" ignores the row count box while "Random" reads it.
    void date_snippet_on_all_and_random_rows_data() {
        QTest::addColumn<QString>("sampling");
        QTest::addColumn<QString>("size");
        // "abc" is refused under "Random", as refused_row_count shows, so a run that passes with
        // it proves that "All" leaves the box unread. " 2 " has to be read as 2 despite its
        // spaces, and as it equals the number of rows the random sample holds them all and the
        // result is fixed.
        QTest::newRow("All, count not read") << "All"
                                             << "abc";
        QTest::newRow("Random, every row") << "Random"
                                           << " 2 ";
    }
    void date_snippet_on_all_and_random_rows() {
        QFETCH(QString, sampling);
        QFETCH(QString, size);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // The file's days become a date column, as the user's type change makes them.
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        WorksheetPageProbe::_run_step(
            *page, std::make_shared<Step>(StepType::CHANGE_COLUMN_TYPE,
                                          StepParams{{StepParam::COLUMN_NAME, "day"},
                                                     {StepParam::COLUMN_TYPE, "Date Time"}}));
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        // The dialog is made only after the step has finished and the page is ready again, so that
        // it sees "day" with its new type. Built earlier, it could still list the column under its
        // old one.
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        SnippetDialog dialog(window->win.get(), page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* ui = SnippetDialogProbe::ui(dialog);
        QVERIFY(click_snippet(dialog, QStringLiteral("since")));
        SnippetParamContainer* day = row_of(dialog, QStringLiteral("day_col"));
        SnippetParamContainer* start = row_of(dialog, QStringLiteral("start"));
        QVERIFY(day && start);
        // value(4) gives an empty string when the list is shorter than five, so a missing column
        // fails this check with the types printed instead of stopping on a bad index.
        QVERIFY2(day->column_types_list.value(4).startsWith(QStringLiteral("datetime64")),
                 qPrintable(day->column_types_list.join(",")));
        // The first entry is blank, so index 1 selects "day". Columns of other types are absent
        // from the list altogether.
        QCOMPARE(combo_items(form(*day).param_combo), QStringList({"", "day"}));
        form(*day).param_combo->setCurrentIndex(1);
        QVERIFY(!form(*start).param_datetime->isHidden());
        form(*start).param_datetime->setDate(QDate(2024, 2, 1));
        // The picked date, 1 February 2024, becomes the text "2024-02-01" with no time part, and
        // the printed line checked at the end shows the snippet receiving it in that form.
        QCOMPARE(*dialog.get_snippet_params(),
                 (QVariantMap{{"day_col", "day"}, {"start", "2024-02-01"}}));
        ui->sampling_combo->setCurrentText(sampling);
        ui->sample_size_edit->setText(size);
        ModalCloser closer;
        QTest::mouseClick(ui->test_button, Qt::LeftButton);
        // Waits for either the table or a message box, so a failed run is reported at once with
        // its text and does not use up the whole time limit.
        QTRY_VERIFY_WITH_TIMEOUT(!ui->test_table_view->isHidden() || !closer.seen.isEmpty(), kEnd);
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join("|")));
        QVERIFY(ui->test_button->isEnabled());
        QAbstractItemModel* result = ui->test_table_view->model();
        QCOMPARE(result->rowCount(), 1);
        QCOMPARE(result->index(0, 0).data().toString(), QStringLiteral("Lima"));
        // The step OK gives runs the same on the worksheet's frame.
        const StepPtr step = dialog.get_current_snippet_as_step();
        QVERIFY(step);
        RunStepOutput out;
        std::thread runner([&] {
            // An error from the engine leaves out.df null, and the check after join turns that
            // into a failure.
            try {
                out = DataPrepC().run_step(page->wsm->ws()->df(), *step);
            } catch (const quorvancore::Error&) {
            }
        });
        runner.join();
        QVERIFY(out.df);
        QCOMPARE(out.df->row_count(), qint64(1));
        QCOMPARE(out.console, QStringLiteral("since 2024-02-01\n"));
    }

    // A snippet test and a code tab's test at once: each keeps only what its own code printed.
    void test_beside_a_code_tab_test() {
        CloudAppManagerFactory::create_singleton(window->win.get());
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // The one-second sleep between the two prints keeps the tab's code running while the
        // snippet test starts and prints. If the two runs shared one output, "got mine" could land
        // between the tab's lines or "tab two" in the job's console.
        app_status_glbl().signals_->on_create_script_tab(
            page, QStringLiteral("python"),
            QStringLiteral("import time\nprint('tab one')\ntime.sleep(1.0)\nprint('tab two')\n"));
        auto* tab = qobject_cast<ScriptTab*>(window->win->tab_keeper()->get_current_tab());
        QVERIFY(tab);
        SnippetDialog dialog(window->win.get(), page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(click_snippet(dialog, QStringLiteral("greet")));
        edit_of(dialog, QStringLiteral("word"))->setText(QStringLiteral("mine"));
        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        ThreadManager jobs;
        QString console;
        bool done = false;
        // A count of 5 on a frame of two rows is accepted for "RANDOM" too; the job must still
        // succeed.
        jobs.start(std::make_unique<TestSnippetThread>(
                       &dialog, page->wsm->ws()->df(), QStringLiteral("RANDOM"), 5,
                       *dialog.selected_snippet->snippet_meta->snippet_path,
                       *dialog.get_snippet_code(), *dialog.get_snippet_params()),
                   [&](TestSnippetThread& job) {
                       done = true;
                       QVERIFY2(job.success(), qPrintable(job.op_result().msg));
                       console = job.console();
                   });
        QTRY_VERIFY_WITH_TIMEOUT(done, kEnd);
        // "tab two" is the last thing the tab prints, so once it shows, the tab's text is complete
        // and can be compared.
        QTRY_VERIFY_WITH_TIMEOUT(
            ScriptTabProbe::console_text_edit(*tab)->toPlainText().contains("tab two"), kEnd);
        QCOMPARE(console, QStringLiteral("got mine\n"));
        const QString shown = ScriptTabProbe::console_text_edit(*tab)->toPlainText();
        QVERIFY2(shown.contains(QStringLiteral("tab one\ntab two\n")), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("got")), qPrintable(shown));
        // The button comes back when the tab's job is over. Waiting for it keeps the cleanup from
        // taking the window down under a running job.
        QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(*tab)->isEnabled(), kEnd);
    }

    // The worked example: a system snippet is renamed and called by the test function.
    void customized_code_data() {
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("expected");
        const QString t = CoreDef::TEST_SNIPPET_FUNC_NAME;
        // The guard line is expected only in rows that pass values; with none, the test function
        // goes straight to the call.
        const QString guard = "    raise NotImplementedError('Please review parameters before "
                              "using the snippet, and remove this line.')\n\n";
        const QString code = QString::fromUtf8(kScaleColumn);
        const QVariantMap values{{"column_name", "price"}, {"factor", 2}};
        // For a system snippet both the definition and the call get the "my_" prefix; the "user"
        // row below keeps the name and the code as they are. The number 2 is written bare and the
        // text price in quotes, so the type held in the map decides the form.
        QTest::newRow("system") << true << code << values
                                << "def my_scale_column(df, column_name, factor):\n"
                                   "    df[column_name] = df[column_name] * factor\n"
                                   "    return df\n\n\ndef " +
                                       t + "(df):\n" + guard +
                                       "    df = my_scale_column(\n        df=df,\n"
                                       "        column_name='price',\n        factor=2,\n"
                                       "    )\n    return df\n";
        QTest::newRow("user") << false << code << values
                              << code + "\n\ndef " + t + "(df):\n" + guard +
                                     "    df = scale_column(\n        df=df,\n"
                                     "        column_name='price',\n        factor=2,\n"
                                     "    )\n    return df\n";
        QTest::newRow("no values") << false << code << QVariantMap()
                                   << code + "\n\ndef " + t +
                                          "(df):\n"
                                          "    df = scale_column(\n        df=df,\n"
                                          "    )\n    return df\n";
        // An earlier test function goes alone; what follows it stays.
        QTest::newRow("earlier test cut")
            << false
            << code + "\ndef " + t +
                   "(df):\n    return scale_column(df, 'a', 1)\n\n"
                   "def helper(x):\n    return x\n"
            << QVariantMap()
            << code + "\ndef helper(x):\n    return x\n" + "\n\ndef " + t +
                   "(df):\n"
                   "    df = scale_column(\n        df=df,\n    )\n    return df\n";
        // The line break is written as a backslash and n, and the quote is escaped, so the
        // argument stays on one source line and reads back as the same text.
        QTest::newRow("text with a line break stays a value")
            << false << code << QVariantMap{{"column_name", "a\n'b"}}
            << code + "\n\ndef " + t + "(df):\n" + guard +
                   "    df = scale_column(\n        df=df,\n        column_name='a\\n\\'b',\n"
                   "    )\n    return df\n";
    }
    void customized_code() {
        QFETCH(bool, system);
        QFETCH(QString, code);
        QFETCH(QVariantMap, values);
        QFETCH(QString, expected);
        // The metadata is parsed from kScaleColumn in every row, while the code to customise comes
        // from the row and may hold more, as in "earlier test cut". The system flag is set by
        // hand, so one source serves both kinds.
        SnippetMetaPtr meta = SnippetHelper::get_snippet_meta(QStringLiteral("/x.py"),
                                                              QString::fromUtf8(kScaleColumn));
        meta->system_snippet = system;
        QCOMPARE(SnippetDialog::customized_code(code, *meta, values), expected);
    }

    // The command: a busy worksheet opens no dialog; Cancel records nothing; a confirmed
    // snippet runs as a step after the existing ones and the grid shows its result.
    void snippet_command_data() {
        QTest::addColumn<QString>("how"); // "busy", "cancel" or "ok"
        QTest::addColumn<QStringList>("rides");
        QTest::newRow("busy") << "busy" << QStringList{"3", "5"};
        QTest::newRow("cancel") << "cancel" << QStringList{"3", "5"};
        QTest::newRow("ok") << "ok" << QStringList{"30", "50"};
        // Parameters without annotations take the kind of their defaults: the factor typed
        // goes in as a number.
        QTest::newRow("ok, unannotated defaults") << "defaults" << QStringList{"1.5", "2.5"};
    }
    void snippet_command() {
        QFETCH(QString, how);
        QFETCH(QStringList, rides);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        const qsizetype steps_before = page->wsm->ws()->step_list().size();
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        if (how == QLatin1String("busy"))
            page->set_ready(false);
        const bool defaults = how == QLatin1String("defaults");
        // The file is written before the command is called, so the dialog finds it when it lists
        // the snippets.
        if (defaults)
            write(user("scale_default.py"),
                  "def scale_default(df, column_name=\"invest\", factor=2.0):\n"
                  "    df[column_name] = df[column_name] * factor\n"
                  "    return df\n");
        // The command shows its dialog modally and comes back only after it has closed, so
        // everything done inside it has to be handed over beforehand. The callback works the
        // dialog from within that call and ends it with Cancel or OK.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* dialog = qobject_cast<SnippetDialog*>(w);
            QVERIFY(dialog);
            if (how == QLatin1String("cancel")) {
                QTest::mouseClick(
                    SnippetDialogProbe::ui(*dialog)->buttonBox->button(QDialogButtonBox::Cancel),
                    Qt::LeftButton);
                return;
            }
            QVERIFY(click_snippet(*dialog, defaults ? QStringLiteral("scale_default")
                                                    : QStringLiteral("scale")));
            edit_of(*dialog, QStringLiteral("column_name"))->setText(QStringLiteral("rides"));
            edit_of(*dialog, QStringLiteral("factor"))
                ->setText(defaults ? QStringLiteral("0.5") : QStringLiteral("10"));
            QTest::mouseClick(ok_button(*dialog), Qt::LeftButton);
        });
        WorksheetPageProbe::on_snippets(*page);
        if (how == QLatin1String("busy")) {
            QCOMPARE(closer.titles(), QStringList{"Busy"});
            // The page is made ready again by hand, as no run is there to do it.
            page->set_ready(true);
        } else if (how == QLatin1String("ok") || defaults) {
            QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
            QCOMPARE(page->wsm->ws()->step_list().size(), steps_before + 1);
            QCOMPARE(page->wsm->ws()->step_list().last()->step_type, StepType::RUN_CODE);
        } else {
            QVERIFY(qvn_test::look_when_timer_fires(50)); // past a run it could have queued
        }
        if (how != QLatin1String("ok") && !defaults) {
            QCOMPARE(ran.size(), 0);
            QCOMPARE(page->wsm->ws()->step_list().size(), steps_before);
        }
        // Read after the wait for the run, so the grid already holds the step's result. For "busy"
        // and "cancel" it must still show the starting 3 and 5.
        QStringList shown;
        for (int r = 0; r < page->grid_model->rowCount(); ++r)
            shown << QString::number(page->grid_model->index(r, 1).data().toString().toDouble());
        QCOMPARE(shown, rides);
    }

    // Customize opens a code tab with the snippet and its test, and adds no step; the tab's
    // test gives what the snippet step gives.
    void customize_opens_a_code_tab() {
        // Made at start-up in the application; the code tab asks it about workers. Among the
        // last tests, as it keeps this test's window.
        CloudAppManagerFactory::create_singleton(window->win.get());
        WorksheetPage* page = open_page();
        QVERIFY(page);
        const qsizetype steps_before = page->wsm->ws()->step_list().size();
        SnippetDialog dialog(window->win.get(), page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(click_snippet(dialog, QStringLiteral("scale_column")));
        edit_of(dialog, QStringLiteral("column_name"))->setText(QStringLiteral("rides"));
        edit_of(dialog, QStringLiteral("factor"))->setText(QStringLiteral("2"));
        // Counted before the click, as the button's handler opens the tab right away.
        const std::size_t tabs_before = window->win->tab_keeper()->tab_list().size();
        QTest::mouseClick(SnippetDialogProbe::ui(dialog)->customize_snippet_button, Qt::LeftButton);
        // Customize closes the dialog with Rejected, the same result as Cancel, so a caller that
        // adds a step on Accepted adds none here.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(window->win->tab_keeper()->tab_list().size(), tabs_before + 1);
        // A new tab goes to the end of the list. The keeper holds on to the tab; the pointer here
        // is only borrowed, and is null if the last tab is of another kind.
        auto* tab = qobject_cast<ScriptTab*>(window->win->tab_keeper()->tab_list().back().get());
        QVERIFY(tab);
        const QString code = ScriptTabProbe::current_code(*tab);
        QVERIFY2(code.startsWith(QStringLiteral("def my_scale_column(df, column_name, factor):")),
                 qPrintable(code));
        // The factor is quoted although it looks like a number: scale_column gives the parameter
        // neither an annotation nor a default, so the typed text stays text. In the "defaults" row
        // of snippet_command the default 2.0 makes it a number.
        QVERIFY(
            code.contains(QStringLiteral("        column_name='rides',\n        factor='2',\n")));
        QCOMPARE(page->wsm->ws()->step_list().size(), steps_before);
    }

    // New opens a code tab with the shipped starting code; it parses as a snippet.
    void new_snippet_opens_the_template() {
        CloudAppManagerFactory::create_singleton(window->win.get());
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        QTest::mouseClick(SnippetDialogProbe::ui(dialog)->new_snippet_button, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        auto* tab = qobject_cast<ScriptTab*>(window->win->tab_keeper()->tab_list().back().get());
        QVERIFY(tab);
        QCOMPARE(ScriptTabProbe::current_code(*tab),
                 SnippetHelper::read_snippet_code(shared::AppDef::NEW_SNIPPET_TEMPLATE_PATH()));
        // Parsing the tab's text, and not the file, shows that what the user starts from is itself
        // a valid snippet with my_snippet as its main function.
        const SnippetMetaPtr meta = SnippetHelper::get_snippet_meta(
            QStringLiteral("new.py"), ScriptTabProbe::current_code(*tab));
        QCOMPARE(meta->primary_function_name, QStringLiteral("my_snippet"));
    }

    // Without a template file New starts from the built-in two lines; a template that is not
    // UTF-8 fails the command into the uncaught-error hook, which names it, and opens nothing.
    // The dialog reads a template of the case's own folder; the program's, beside the
    // executables and read by every other run at the same time, stays as it is.
    void new_snippet_without_a_usable_template_data() {
        QTest::addColumn<bool>("missing");
        QTest::newRow("no template file") << true;
        QTest::newRow("a template not in UTF-8") << false;
    }
    void new_snippet_without_a_usable_template() {
        QFETCH(bool, missing);
        CloudAppManagerFactory::create_singleton(window->win.get());
        WorksheetPage* page = open_page();
        QVERIFY(page);
        const QString template_path = dir.path() + QStringLiteral("/new_snippet.py");
        // The folder outlives a single row, so a file left by an earlier run of this test is
        // removed first. That a missing file makes the removal fail does not matter.
        QFile::remove(template_path);
        // The byte e9 opens a three-byte sequence in UTF-8, and the quote after it cannot continue
        // one, so decoding has to fail. The quote also ends the hex escape in the C++ literal.
        if (!missing)
            write(template_path, "def my_snippet(df):\n    return 'caf\xe9'\n");
        const auto shipped = [] {
            QFile f(shared::AppDef::NEW_SNIPPET_TEMPLATE_PATH());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray shipped_before = shipped();
        // The reader gives an empty array when the file cannot be opened. Without this check the
        // comparison at the end could pass by matching empty with empty.
        QVERIFY(!shipped_before.isEmpty());
        SnippetDialog dialog(window->win.get(), page);
        // The path is replaced before the button is clicked, as that is when the template is
        // needed.
        SnippetDialogProbe::set_new_snippet_template(dialog, template_path);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const std::size_t tabs_before = window->win->tab_keeper()->tab_list().size();
        qvn_test::LogCapture log;
        ModalCloser closer;
        QTest::mouseClick(SnippetDialogProbe::ui(dialog)->new_snippet_button, Qt::LeftButton);
        if (missing) {
            QVERIFY(closer.seen.isEmpty());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            auto* tab =
                qobject_cast<ScriptTab*>(window->win->tab_keeper()->tab_list().back().get());
            QVERIFY(tab);
            QCOMPARE(ScriptTabProbe::current_code(*tab),
                     QStringLiteral("def my_snippet(df):\n    return df"));
        } else {
            // The failure leaves everything as it was: one box naming the file, one logged error,
            // no new tab and the dialog still open, where the missing file closes it.
            QCOMPARE(closer.seen.size(), 1);
            QVERIFY2(closer.seen.front().text.contains(template_path),
                     qPrintable(closer.seen.front().text));
            QCOMPARE(log.messages(QStringLiteral("ERROR")), QStringList{"Error:"});
            QCOMPARE(window->win->tab_keeper()->tab_list().size(), tabs_before);
            QVERIFY(dialog.isVisible());
        }
        QCOMPARE(shipped(), shipped_before);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included after it. Without that the meta-object code is never built in and linking
// fails.
QVN_TEST_MAIN(TestSnippetSteps)
#include "test_snippet_steps.moc"
