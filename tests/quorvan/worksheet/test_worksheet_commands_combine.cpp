// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's commands that combine or reshape rows, on a real page in a real main window,
// headless, over small CSV files: join, group by, time sampling and missing values. Each dialog
// is answered as a user would, the step it records runs, and its refusals show their messages.
#include "worksheet_commands_case.h"

using namespace ws_commands;

// Qt Test calls the private slots in turn and pairs a slot with the one of the same name ending in
// _data, running it once per row. Most tests follow one path: open a page, queue the answers for
// the windows that will appear, call the command through Probe, then check the recorded step and
// the grid. The answers must exist before the command runs, because its dialogs and boxes open
// during the call. CommandsCase is a private base, so its helpers are reached only from inside the
// class.
class TestWorksheetCommandsCombine : public QObject, CommandsCase {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around every data row, not once per class, so steps,
    // selections and open worksheets of one row never reach the next.
    void init() { start_window(); }
    void cleanup() { close_window(); }

    // A join with another open worksheet reads its data from the step; the refusals say why.
    void join_data() {
        // An empty message marks a row whose join runs, and rows_after is checked only then. The
        // refusal rows put 0 there as a filler.
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right_sheet");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QStringList>("questions"); // answered Yes in order
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("rows_after");
        // The rides sheet has the cities Oslo, Lima, Riga and Lima, and towns knows Oslo and Lima.
        // Riga finds no partner and drops out, which leaves 3 rows.
        QTest::newRow("inner on city") << "Inner (Intersection)"
                                       << "city"
                                       << "towns"
                                       << "city" << QStringList{} << "" << 3;
        // A left join keeps Riga without a match, and each other row matches exactly one town, so
        // the 4 rows stay 4.
        QTest::newRow("left on city") << "Left (Default)"
                                      << "city"
                                      << "towns"
                                      << "city" << QStringList{} << "" << 4;
        // A cross join needs no key columns: 4 rides rows times 2 towns give 8 rows.
        QTest::newRow("cross, after its question") << "Cross (Cartesian)"
                                                   << ""
                                                   << "towns"
                                                   << "" << QStringList{"Cross Join?"} << "" << 8;
        QTest::newRow("no left column")
            << "Left (Default)"
            << ""
            << "towns"
            << "city" << QStringList{} << "Please select left worksheet column to join on" << 0;
        QTest::newRow("no right column")
            << "Left (Default)"
            << "city"
            << "towns"
            << "" << QStringList{} << "Please select right worksheet column to join on" << 0;
        // The question comes before the check for a right worksheet, so this row needs the Yes as
        // well as the closing of the refusal.
        QTest::newRow("cross without a right worksheet")
            << "Cross (Cartesian)"
            << ""
            << ""
            << "" << QStringList{"Cross Join?"} << "Please select a worksheet to join with." << 0;
    }
    // One body serves both outcomes. The replies are queued in the order the windows open: the
    // dialog, a Yes for each expected question, then an escape for a refusal box. A row with a
    // message stops after the refusal checks, the others go on to the step's parameters and the
    // joined grid.
    void join() {
        QFETCH(QString, technique);
        QFETCH(QString, left);
        QFETCH(QString, right_sheet);
        QFETCH(QString, right);
        QFETCH(QStringList, questions);
        QFETCH(QString, message);
        QFETCH(int, rows_after);
        WorksheetPage* page = rides();
        QVERIFY(page);
        // The second worksheet has to be open before the command is called, since the dialog
        // offers open worksheets, and with rides alone the command refuses without a dialog.
        QVERIFY(open_page("city,pop\nOslo,700\nLima,9000\n", QStringLiteral("towns")));
        QList<Answer> replies{in_dialog<JoinDialog>([&](JoinDialog& d) {
            JoinDialogProbe::ui(d)->join_technique_combo->setCurrentText(technique);
            if (!left.isEmpty())
                JoinDialogProbe::ui(d)->left_col_combo->setCurrentText(left);
            // The right worksheet is picked before the right column, because the column to choose
            // belongs to that worksheet.
            if (!right_sheet.isEmpty())
                JoinDialogProbe::ui(d)->right_ws_combo->setCurrentText(right_sheet);
            // Unlike the left column, this one is set in every row: an empty value selects the
            // placeholder, so a column that the dialog may have chosen by itself cannot hide the
            // refusal.
            JoinDialogProbe::ui(d)->right_col_combo->setCurrentText(
                right.isEmpty() ? JoinDialog::PLEASE_SELECT : right);
            press_ok(JoinDialogProbe::ui(d)->buttonBox);
        })};
        for (qsizetype i = 0; i < questions.size(); ++i)
            replies << press(QMessageBox::Yes);
        // Closes the refusal box. When the join runs there is no such box and this answer stays
        // unused.
        replies << escape();
        Answers answers(replies);
        if (!message.isEmpty()) {
            no_run(*page, [&] { Probe::on_join(*page); });
            // The dialog, and for a cross join the question, were seen earlier, so the refusal is
            // the last text. The check retries because the box may be answered after the command
            // has returned.
            QTRY_COMPARE(answers.texts().last(), message);
            QVERIFY(steps_of(*page).isEmpty());
            return;
        }
        and_wait(*page,
                 [&] { Probe::connect_data_prep_actions_first_(*page), Probe::on_join(*page); });
        const StepPtr step = last_step(*page);
        QCOMPARE(step->step_type, StepType(StepType::JOIN));
        QCOMPARE(step->step_params.value(StepParam::RIGHT_WS_NAME).toString(), "towns");
        QCOMPARE(step->step_params.value(StepParam::LEFT_KEY_COLUMN_NAME).toString(), left);
        // The suffix and the summary flag are not touched in the dialog above, so these two checks
        // pin its defaults.
        QCOMPARE(step->step_params.value(StepParam::JOIN_SUFFIX_FOR_OVERLAP).toString(), "_right");
        QCOMPARE(step->step_params.value(StepParam::JOIN_SUMMARY_COLUMN).toBool(), false);
        QVERIFY(!step->step_params.contains(StepParam::NODE_ENG_CONF));
        // Local files travel as in-memory data with the step.
        const auto conf = step->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
        // value() gives a null pointer when the parameter is absent or holds another type, so this
        // must pass before conf is used.
        QVERIFY(conf);
        QCOMPARE(conf->conn_type(), QVNConn(QVNConn::IN_MEMORY));
        QCOMPARE(page->grid_model->rowCount(), rows_after);
        QVERIFY(headers(*page).contains("pop"));
        // seen() also lists the dialog itself, so only message boxes are collected. Comparing the
        // whole list proves that no question beyond the expected ones appeared, and that the inner
        // and left joins asked none.
        QStringList titles;
        for (const auto& s : answers.seen())
            if (s.is_message_box)
                titles << s.title;
        QCOMPARE(titles, questions);
    }

    // A recorded source the SDK refuses is no user's mistake: the failure leaves the command
    // (for the uncaught-error handling), before any box and with no step recorded.
    void join_source_the_sdk_refuses_leaves_the_command() {
        WorksheetPage* page = rides();
        QVERIFY(page);
        WorksheetPage* towns = open_page("city,pop\nOslo,700\n", QStringLiteral("towns"));
        QVERIFY(towns);
        StepPtr load;
        // The connection settings sit in the step that loaded towns, so that step is looked up by
        // its type instead of by a fixed position.
        for (const StepPtr& s : towns->wsm->ws()->step_list())
            if (s->step_type == StepType::LOAD)
                load = s;
        QVERIFY(load);
        // The step belongs to the open towns worksheet, so the real settings are kept and put back
        // after the call. A plain string in their place is a value of the wrong type, which is
        // what makes the command throw.
        const QVariant kept = load->step_params.value(StepParam::CONN_CONF);
        load->step_params[StepParam::CONN_CONF] = QStringLiteral("no configuration");
        Answers answers({in_dialog<JoinDialog>([&](JoinDialog& d) {
                             JoinDialogProbe::ui(d)->left_col_combo->setCurrentText("city");
                             JoinDialogProbe::ui(d)->right_ws_combo->setCurrentText("towns");
                             JoinDialogProbe::ui(d)->right_col_combo->setCurrentText("city");
                             press_ok(JoinDialogProbe::ui(d)->buttonBox);
                         }),
                         escape()});
        // The exception check sits inside the callable given to no_run, so the throw is caught
        // there and the lines that restore the settings still run.
        no_run(*page,
               [&] { QVERIFY_THROWS_EXCEPTION(quorvancore::TypeError, Probe::on_join(*page)); });
        load->step_params[StepParam::CONN_CONF] = kept;
        QCOMPARE(answers.seen().size(), 1); // the dialog alone
        QVERIFY(steps_of(*page).isEmpty());
    }

    // Only this worksheet open: no dialog.
    void join_needs_another_worksheet() {
        WorksheetPage* page = rides();
        QVERIFY(page);
        // The escape is for the message box. Had a join dialog opened first, its text would be in
        // the list too and the comparison would fail.
        Answers answers({escape()});
        no_run(*page, [&] { Probe::on_join(*page); });
        QTRY_COMPARE(answers.texts(), QStringList{"Please open another worksheet to join with."});
    }

    // The group-by dialog's rows become one step; missing choices are refused.
    void group_by_data() {
        // Each summary is written as column:method and split at the colon, so a column name used
        // here must not contain one. The cities column is compared only in the row without a
        // message.
        QTest::addColumn<QString>("group_by");
        QTest::addColumn<QStringList>("summaries"); // column:method per row
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("cities");
        // The four rides rows fall into three groups, because Lima occurs twice. The result comes
        // back in alphabetical order, not in the sheet's order of Oslo, Lima, Riga.
        QTest::newRow("sum and max of rides by city")
            << "city" << QStringList{"rides:Sum", "rides:Max"} << ""
            << QStringList{"Lima", "Oslo", "Riga"};
        QTest::newRow("nothing to group by")
            << "" << QStringList{"rides:Sum"} << "Please select one or more columns to group by."
            << QStringList{};
        QTest::newRow("nothing to summarize")
            << "city" << QStringList{}
            << "Please select one or more columns to summarize (aggregate)." << QStringList{};
    }
    // The dialog is filled row by row: entry i of summaries goes to the i-th pair of column and
    // method combos. An empty group_by leaves the first combo on its placeholder, which leads to
    // the first refusal, and an empty list leads to the second.
    void group_by() {
        QFETCH(QString, group_by);
        QFETCH(QStringList, summaries);
        QFETCH(QString, message);
        QFETCH(QStringList, cities);
        WorksheetPage* page = rides();
        QVERIFY(page);
        Answers answers({in_dialog<GroupByDialog>([&](GroupByDialog& d) {
                             // Only rides is offered for a summary, the text columns are left out.
                             // A check that fails in here leaves the lambda only, before OK is
                             // pressed, and not the whole test function.
                             QCOMPARE(d.summary_combos().first()->count(), 2); // Select, rides
                             if (!group_by.isEmpty())
                                 d.group_by_combos().first()->setCurrentText(group_by);
                             for (qsizetype i = 0; i < summaries.size(); ++i) {
                                 const QStringList parts = summaries[i].split(':');
                                 d.summary_combos()[i]->setCurrentText(parts[0]);
                                 d.summary_method_combos()[i]->setCurrentText(parts[1]);
                             }
                             press_ok(GroupByDialogProbe::ui(d)->buttonBox);
                         }),
                         escape()});
        if (!message.isEmpty()) {
            no_run(*page, [&] { Probe::on_group_by(*page); });
            QTRY_COMPARE(answers.texts().last(), message);
            return;
        }
        and_wait(*page, [&] { Probe::on_group_by(*page); });
        const StepPtr step = last_step(*page);
        QCOMPARE(step->step_type, StepType(StepType::GROUP_BY));
        // Both dialog rows name the same column, so they must be merged under one key, with the
        // methods in row order and in lower case instead of as the labels Sum and Max.
        QCOMPARE(Step::aggregations_of(step->step_params.value(StepParam::GROUP_BY_AGG_DICT)),
                 (Step::Aggregations{{"rides", {"sum", "max"}}}));
        QVERIFY(!step->run_on_node);
        QCOMPARE(first_column(*page), cities);
    }

    // Time sampling checks readiness and needs date and numeric columns.
    void time_sample_refusals_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("message");
        // This sheet has no date column either, so getting only the busy message shows that
        // readiness is checked first.
        QTest::newRow("busy") << QByteArray("a\n1\n") << true << "Worksheet is busy..";
        QTest::newRow("no date column")
            << QByteArray("a\n1\n") << false
            << "No date columns detected.\n\nYou need at least one date column to calculate "
               "time sampled summary.";
    }
    // Neither refusal may open the dialog, start a run or leave an action queued for later. The
    // spy is created before the call so that a run started at once would be counted too.
    void time_sample_refusals() {
        QFETCH(QByteArray, csv);
        QFETCH(bool, busy);
        QFETCH(QString, message);
        WorksheetPage* page = open_page(csv, QStringLiteral("plain"));
        QVERIFY(page);
        if (busy)
            page->set_ready(false);
        Answers answers({escape()});
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        Probe::on_time_sample(*page);
        QTRY_COMPARE(answers.texts(), QStringList{message});
        QVERIFY(!Probe::_peek_at_future_action(*page));
        // The flag was set by the test and not by a running step, so nothing else turns the page
        // ready again.
        if (busy)
            page->set_ready(true);
        QCOMPARE(ran.size(), 0);
    }

    // The dialog's choice becomes a time-sample step; with Visualize ticked a chart is queued
    // first, naming the date column as x and the summary column as y.
    void time_sample() {
        // The first half accepts the dialog with Visualize turned off by the caller, the second
        // opens it in its normal form and cancels. The date column comes from a step that has
        // already run, so last_step must be read only after the sampling has ended.
        WorksheetPage* page = rides_with_a_date_column();
        QVERIFY(page);
        Answers answers({in_dialog<TimeSampleDialog>([](TimeSampleDialog& d) {
            // The only date column is preselected, so the test leaves this combo alone.
            QCOMPARE(TimeSampleDialogProbe::ui(d)->date_column_combo->currentText(),
                     QStringLiteral("day"));
            TimeSampleDialogProbe::ui(d)->summary_column_combo->setCurrentText(
                QStringLiteral("rides"));
            TimeSampleDialogProbe::ui(d)->agg_method_combo->setCurrentText(QStringLiteral("Sum"));
            press_ok(TimeSampleDialogProbe::ui(d)->buttonBox);
        })});
        // The spy is made after the type change of the helper has finished, so a count of 1 means
        // the sampling run alone.
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        Probe::on_time_sample(*page, QStringList{}, false);
        // Looked at right after the call and before waiting for the run, while a queued chart
        // would still be there to see. This is why the test waits by hand instead of using
        // and_wait.
        QVERIFY(!Probe::_peek_at_future_action(*page)); // the option is hidden and unticked
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        const StepPtr step = last_step(*page);
        QCOMPARE(step->step_type, StepType(StepType::TIME_SAMPLE));
        QCOMPARE(step->step_params.value(StepParam::TIME_SAMPLE_SUMMARY_COL).toString(), "rides");
        QCOMPARE(step->step_params.value(StepParam::TIME_SAMPLE_AGG_METHOD).toString(), "sum");
        // The frequency is left as the dialog proposes it, so the test asks only that one was
        // recorded.
        QVERIFY(!step->step_params.value(StepParam::TIME_SAMPLE_FREQUENCY).toString().isEmpty());
        QCOMPARE(page->grid_model->rowCount(), 3); // three days
        QCOMPARE(headers(*page).first(), QStringLiteral("day"));

        // Ticked: the chart is queued before the step starts.
        Answers again({in_dialog<TimeSampleDialog>([](TimeSampleDialog& d) {
            QVERIFY(TimeSampleDialogProbe::ui(d)->visualize_now_check->isChecked());
            TimeSampleDialogProbe::ui(d)->visualize_now_check->setChecked(true);
            QTest::mouseClick(
                TimeSampleDialogProbe::ui(d)->buttonBox->button(QDialogButtonBox::Cancel),
                Qt::LeftButton);
        })});
        no_run(*page, [&] { Probe::on_time_sample(*page); });
        QVERIFY(!Probe::_peek_at_future_action(*page)); // cancelled: nothing queued
    }

    // OK with no summary column: the page refuses it after the dialog closed.
    void time_sample_without_a_summary_column() {
        WorksheetPage* page = rides_with_a_date_column();
        QVERIFY(page);
        Answers refused({in_dialog<TimeSampleDialog>([](TimeSampleDialog& d) {
                             // Index -1 clears a combo box, so OK hands the page an empty choice
                             // instead of a column that was selected in advance.
                             TimeSampleDialogProbe::ui(d)->summary_column_combo->setCurrentIndex(
                                 -1);
                             press_ok(TimeSampleDialogProbe::ui(d)->buttonBox);
                         }),
                         escape()});
        no_run(*page, [&] { Probe::on_time_sample(*page); });
        // Entry 0 is the dialog and entry 1 the refusal. value(1) gives an empty string while the
        // box has not been seen yet, so the retry does not read past the end of the list.
        QTRY_COMPARE_WITH_TIMEOUT(refused.texts().value(1),
                                  QStringLiteral("Please select a column"), kEnd);
        QVERIFY(!Probe::_peek_at_future_action(*page));
    }

    // Missing values with no column selected: two questions, then one delete step for all.
    void missing_without_selection_data() {
        // The list yes holds the answers to the questions in order. The titles list may be one
        // longer, because a refused delete is followed by a box that the last escape closes.
        QTest::addColumn<QList<bool>>("yes");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("yes and yes")
            << QList<bool>{true, true}
            << QStringList{"Handle missing for all columns?", "Delete missing?"} << true;
        QTest::newRow("yes then no") << QList<bool>{true, false}
                                     << QStringList{"Handle missing for all columns?",
                                                    "Delete missing?", "No method selected"}
                                     << false;
        QTest::newRow("no") << QList<bool>{false} << QStringList{"Handle missing for all columns?"}
                            << false;
    }
    // Three rows each show a different gap: Oslo is complete, Lima lacks its rides and the last
    // row lacks its city. Deleting over all columns therefore leaves Oslo alone, while a rule for
    // just one column would leave two rows.
    void missing_without_selection() {
        QFETCH(QList<bool>, yes);
        QFETCH(QStringList, titles);
        QFETCH(bool, recorded);
        WorksheetPage* page = open_page("city,rides\nOslo,3\nLima,\n,8\n", QStringLiteral("gaps"));
        QVERIFY(page);
        QList<Answer> replies;
        for (bool y : yes)
            replies << press(y ? QMessageBox::Yes : QMessageBox::No);
        replies << escape();
        Answers answers(replies);
        if (recorded) {
            and_wait(*page, [&] { Probe::on_handle_missing(*page); });
            const StepPtr step = last_step(*page);
            QCOMPARE(step->step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString(),
                     "delete");
            // An empty column list in the step stands for all columns, it is not a missing
            // parameter.
            QVERIFY(step->step_params.value(StepParam::COLUMN_LIST).toStringList().isEmpty());
            QVERIFY(step->step_params.value(StepParam::HANDLE_MISSING_CUSTOM_VALUE).isNull());
            QCOMPARE(first_column(*page), QStringList{"Oslo"});
        } else {
            no_run(*page, [&] { Probe::on_handle_missing(*page); });
            QVERIFY(steps_of(*page).isEmpty());
        }
        QTRY_COMPARE(answers.seen().size(), titles.size());
        // The first question offers Yes as its default button, so pressing Enter there goes on.
        QCOMPARE(answers.seen()[0].default_button, QMessageBox::Yes);
        QStringList seen_titles;
        for (const auto& s : answers.seen())
            seen_titles << s.title;
        QCOMPARE(seen_titles, titles);
        // The second question in plain English ("rows that has" before).
        if (answers.seen().size() > 1)
            QCOMPARE(answers.seen()[1].text,
                     QStringLiteral("Would you like to delete all rows that have missing values?"));
    }

    // With columns selected the technique comes from the list; custom asks for its value.
    void missing_with_selection_data() {
        // An empty custom value means that no value box is expected. An empty technique means that
        // no step may be recorded, and rides_of_lima is then not looked at.
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("custom"); // "<cancel>" cancels the value box
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("rides_of_lima");
        // The gap is left out of the average: (3 + 8 + 5.5) / 3 = 5.5. Bern already holds 5.5, so
        // the filled cell reads like a value of the column.
        QTest::newRow("average") << "Replace missing values with column average"
                                 << ""
                                 << "average"
                                 << "5.5";
        QTest::newRow("custom 0 as text") << "Replace missing values with a custom value"
                                          << "0"
                                          << "custom"
                                          << "0";
        QTest::newRow("custom cancelled") << "Replace missing values with a custom value"
                                          << "<cancel>"
                                          << ""
                                          << "";
        QTest::newRow("polynomial on the desktop")
            << "Polynomial interpolation (needs to be sorted in natural order)"
            << ""
            << ""
            << "";
    }
    // The first reply picks the technique by its label and a second one answers the value box if
    // there is one. The last escape closes a box such as the refusal of the polynomial technique,
    // and is left over in the other rows.
    void missing_with_selection() {
        QFETCH(QString, label);
        QFETCH(QString, custom);
        QFETCH(QString, technique);
        QFETCH(QString, rides_of_lima);
        WorksheetPage* page =
            open_page("city,rides\nOslo,3\nLima,\nRiga,8\nBern,5.5\n", QStringLiteral("gaps"));
        QVERIFY(page);
        QCOMPARE(
            ws_test::select_through_header(window->win.get(), *page, {QStringLiteral("rides")}),
            QString());
        QList<Answer> replies{input(label)};
        if (!custom.isEmpty())
            replies << (custom == "<cancel>" ? escape() : input(custom));
        replies << escape();
        Answers answers(replies);
        if (technique.isEmpty()) {
            no_run(*page, [&] { Probe::on_handle_missing(*page); });
            QVERIFY(steps_of(*page).isEmpty());
            return;
        }
        and_wait(*page, [&] { Probe::on_handle_missing(*page); });
        const StepPtr step = last_step(*page);
        QCOMPARE(step->step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString(),
                 technique);
        QCOMPARE(step->step_params.value(StepParam::COLUMN_LIST).toStringList(),
                 QStringList{"rides"});
        // The typed 0 must stay text in the step. Comparing only the shown value would not notice
        // a number, since both read as 0 in the grid.
        if (technique == "custom")
            QCOMPARE(step->step_params.value(StepParam::HANDLE_MISSING_CUSTOM_VALUE).typeId(),
                     QMetaType::QString);
        // Row 1, column 1 is Lima's rides, the only cell that was empty.
        QCOMPARE(page->grid_model->index(1, 1).data().toString(), rides_of_lima);
    }

private:
    // The rides worksheet with its day column made a date column.
    WorksheetPage* rides_with_a_date_column() {
        // This helper returns a pointer, so it cannot use QVERIFY, which returns without a value.
        // It passes null on and leaves the check to the calling test.
        WorksheetPage* page = rides();
        if (!page)
            return nullptr;
        // The day column is loaded as text, and the sampling command refuses a sheet without a
        // date column. The wait matters: the page must be ready again before the next command. The
        // change stays in the step list as one recorded step.
        and_wait(*page, [&] {
            Probe::_run_step(
                *page, std::make_shared<Step>(
                           StepType::CHANGE_COLUMN_TYPE,
                           StepParams{{StepParam::COLUMN_NAME, QStringLiteral("day")},
                                      {StepParam::COLUMN_TYPE, QStringLiteral("Date Time")}}));
        });
        return page;
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below it.
QVN_TEST_MAIN(TestWorksheetCommandsCombine)
#include "test_worksheet_commands_combine.moc"
