// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's data-preparation commands on a real page in a real main window, headless, over
// small CSV files: sort, filter, delete, rename, type change and formula. Each command's dialog
// or input box is answered as a user would, the step it records runs, the grid shows the result,
// and its refusals show their messages.
#include "worksheet_commands_case.h"

#include "sdk/core/core_def.h"
#include "sdk/engine/step_runner.h"
#include "support/job_runner.h"
#include "widgets/common_widgets_misc.h"

#include <QProcess>

using namespace ws_commands;

namespace {

// Every row of the grid as shown, its cells joined by "|".
QStringList grid_rows(const WorksheetPage& page) {
    // Cells are taken as the text the grid displays, so two sheets compare equal when they look
    // the same, even if the types behind them differ. An empty grid gives an empty list.
    QStringList out;
    for (int r = 0; r < page.grid_model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < page.grid_model->columnCount(); ++c)
            cells << page.grid_model->index(r, c).data().toString();
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Finds the column by its header, so callers do not depend on where it stands. The values come in
// the order of the grid's rows, which is what the sort tests compare.
QStringList grid_column(const WorksheetPage& page, const QString& name) {
    QStringList out;
    const int c = ws_test::grid_column_of(page, name);
    for (int r = 0; r < page.grid_model->rowCount(); ++r)
        out << page.grid_model->index(r, c).data().toString();
    return out;
}

// A file that cannot be opened reads as empty, the same as a file with no content. Callers that
// compare two files must first check that one of them is not empty.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test opens a worksheet, queues the answers to the coming dialogs, calls the command through
// Probe and then reads steps_of and the grid. The step list does not show the load step there, so
// a fresh page counts as empty. Commands that must run something go through and_wait and the ones
// that must not go through no_run, so a row's data has to say which outcome it expects.
class TestWorksheetCommandsFirst : public QObject, CommandsCase {
    Q_OBJECT

private Q_SLOTS:
    // Called before every data row, which therefore starts with a new window and a page without
    // earlier sorts or renames.
    void init() { start_window(); }
    void cleanup() { close_window(); }

    // A sort that takes an earlier one's place orders the rows as its recorded steps do, so ties
    // come in the order the steps give them, not the earlier sort's: the grid after Save and
    // reopen, and the exported code's output, are the grid shown after the sort.
    void sort_after_sort_replays_data() {
        // Quick sorts ("asc"/"desc" and the columns selected) and filters, in order.
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("steps_after");
        QTest::addColumn<QStringList>("ids"); // worked out by hand from the file's rows
        QTest::addColumn<QString>("file");    // none: the six rows below
        // The lone sort puts quarter 1 first as b, c, e and then quarter 2 as a, d, f, both in
        // file order. If the descending year still counted, the ties would read c, b, e and a, f,
        // d.
        QTest::newRow("another column, ties in file order")
            << QStringList{"desc year", "asc quarter"} << QStringList{"SORT quarter"}
            << QStringList{"b", "c", "e", "a", "d", "f"} << QString();
        // The file the fault was seen on (1959 Q1 to 2009 Q3): Ctrl+Up on year, Ctrl+Down on
        // quarter; the first quarters in file order, as the recorded sort alone gives them.
        QTest::newRow("macrodata.csv, year then quarter")
            << QStringList{"desc year", "asc quarter"} << QStringList{"SORT quarter"}
            << QStringList{"1959", "1960", "1961"}
            << QStringLiteral(
                   "/usr/lib/python3/dist-packages/statsmodels/datasets/macrodata/macrodata.csv");
        // The second sort has the years 1959 for b, d, e and 1960 for a, c, f. Left over from the
        // earlier sort by year and id, both groups would run backwards: e, d, b and f, c, a.
        QTest::newRow("the same column, the earlier sort broke its ties")
            << QStringList{"desc year,id", "asc year"} << QStringList{"SORT year"}
            << QStringList{"b", "d", "e", "a", "c", "f"} << QString();
        // Every unit is x, so the sort moves nothing and the file order must return. The earlier
        // sort alone would show a, c, f, b, d, e.
        QTest::newRow("a column of one value: all ties")
            << QStringList{"desc year", "asc unit"} << QStringList{"SORT unit"}
            << QStringList{"a", "b", "c", "d", "e", "f"} << QString();
        // The filter drops d and stays in the steps, while the sort before it goes. Quarter 2 then
        // gives a, f and quarter 1 gives b, c, e. With the year sort still in force c would come
        // before b.
        QTest::newRow("a filter between the sorts")
            << QStringList{"desc year", "filter col[n] != 4", "desc quarter"}
            << QStringList{"RUN_FILTER col[n] != 4", "SORT quarter"}
            << QStringList{"a", "f", "b", "c", "e"} << QString();
        // Only the last of the three sorts remains. Had the quarter sort been kept as a
        // tie-breaker, d would stand before b and f before c.
        QTest::newRow("three sorts")
            << QStringList{"asc id", "desc quarter", "asc year"} << QStringList{"SORT year"}
            << QStringList{"b", "d", "e", "a", "c", "f"} << QString();
    }
    // Four views of the same data must agree: the grid after the last command, the grid of the
    // reopened file, the exported CSV and the CSV written by the exported script. The first is
    // checked against ids worked out by hand, so the others cannot all agree on a wrong order.
    void sort_after_sort_replays() {
        QFETCH(QStringList, commands);
        QFETCH(QStringList, steps_after);
        QFETCH(QStringList, ids);
        QFETCH(QString, file);
        WorksheetPage* page =
            file.isEmpty()
                ? open_page("year,quarter,id,n,unit\n1960,2,a,1,x\n1959,1,b,2,x\n"
                            "1960,1,c,3,x\n1959,2,d,4,x\n1959,1,e,5,x\n"
                            "1960,2,f,6,x\n",
                            QStringLiteral("macro"))
                : open_worksheet(file, {.tab_name = QStringLiteral("macro"), .wait_ready = true});
        QVERIFY(page);
        for (const QString& command : commands) {
            // The first word is the command and everything after the first space belongs to it,
            // further spaces included: "filter col[n] != 4" gives "filter" and "col[n] != 4".
            const QString what = command.section(QLatin1Char(' '), 0, 0);
            const QString rest = command.section(QLatin1Char(' '), 1);
            // The filter runs directly as a step and needs no selection, so it leaves the loop
            // before the header is touched.
            if (what == QLatin1String("filter")) {
                and_wait(*page, [&] { Probe::_run_step(*page, filter_by(rest)); });
                continue;
            }
            // The order of the names is the order of the sort keys, so "desc year,id" selects year
            // first and then id. Each command has to finish before the next selection, because its
            // result replaces the rows shown.
            QCOMPARE(ws_test::select_through_header(window->win.get(), *page,
                                                    rest.split(QLatin1Char(','))),
                     QString());
            and_wait(*page, [&] {
                what == QLatin1String("asc") ? Probe::_on_sort_asc(*page)
                                             : Probe::_on_sort_desc(*page);
            });
        }
        QCOMPARE(steps_of(*page), steps_after);
        // The six rows are compared whole by id. The larger file has no such column, so only as
        // many years from the top are compared as the row lists.
        if (file.isEmpty())
            QCOMPARE(grid_column(*page, QStringLiteral("id")), ids);
        else
            QCOMPARE(grid_column(*page, QStringLiteral("year")).mid(0, ids.size()), ids);
        // Taken before saving, so the reopened sheet is compared with what the user saw after the
        // sort.
        const QStringList shown = grid_rows(*page);

        // Save, then reopen the file in a page of its own: its steps run again from the load.
        const QString target = dir.path() + QStringLiteral("/macro") + CoreDef::APP_FILE_TYPE;
        // Giving the page its target beforehand lets a plain save write there without asking for a
        // file name.
        Probe::save_conn_conf(*page) = std::make_shared<LocalFileConnConf>(target);
        page->save(SaveMode::SAVE);
        QVERIFY(QFile::exists(target));
        WorksheetPage* again =
            open_worksheet(target, {.tab_name = QStringLiteral("again"), .wait_ready = true});
        QVERIFY(again);
        QCOMPARE(grid_rows(*again), shown);

        // The exported code, run by Debian's python3 alone, writes what Export Data writes.
        const QString exported = dir.filePath(QStringLiteral("shown.csv"));
        // Declared outside the job and filled inside it, because the script is written to disk
        // after the job has ended.
        QString code;
        qvn_test::in_job([&] {
            QVERIFY(page->wsm->export_to_csv(exported).success());
            code = StepRunner::export_code(page->wsm->process_uuid(), page->wsm->ws()->ws_name,
                                           page->wsm->ws()->step_list());
        });
        const QString script = write_file(dir, QStringLiteral("macro.py"), code.toUtf8());
        const QString written = dir.filePath(QStringLiteral("script.csv"));
        QProcess p;
        p.setProcessEnvironment(QProcessEnvironment()); // no PYTHONPATH: plain python3
        p.start(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("-o"), written});
        QVERIFY(p.waitForFinished(kEnd));
        // The script's error output is attached to the failure, since the exit code alone would
        // not tell what went wrong in Python.
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        // read_all turns an unreadable file into an empty result, so without this check two
        // missing files would pass as equal.
        QVERIFY(!read_all(exported).isEmpty());
        QCOMPARE(read_all(written), read_all(exported));
    }

    // The sort dialog's rows become one sort step that replaces every earlier one; a cancelled
    // dialog changes nothing, and a sort that fails brings the earlier sorts back.
    void sort_dialog_data() {
        QTest::addColumn<QStringList>("columns"); // row columns; "ghost" is not in the sheet
        QTest::addColumn<QList<bool>>("descending");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("steps_after");
        QTest::addColumn<QStringList>("cities_after");
        // The filter removes the Lima row with the smallest rides. Within zone n, the descending
        // second key puts Riga with 8 before Oslo, and Lima follows in zone s.
        QTest::newRow("two keys, the second descending")
            << QStringList{"zone", "rides"} << QList<bool>{false, true} << false
            << QStringList{"RUN_FILTER col[rides] > 2", "SORT zone,rides"}
            << QStringList{"Riga", "Oslo", "Lima"};
        QTest::newRow("cancelled")
            << QStringList{"zone"} << QList<bool>{false} << true
            << QStringList{"SORT rides", "RUN_FILTER col[rides] > 2", "SORT city"}
            << QStringList{"Lima", "Oslo", "Riga"};
        QTest::newRow("a column that is gone: the run fails")
            << QStringList{"ghost"} << QList<bool>{false} << false
            << QStringList{"SORT rides", "RUN_FILTER col[rides] > 2", "SORT city"}
            << QStringList{"Lima", "Oslo", "Riga"};
        QTest::newRow("no column chosen: the sort of nothing runs and fails")
            << QStringList{} << QList<bool>{} << false
            << QStringList{"SORT rides", "RUN_FILTER col[rides] > 2", "SORT city"}
            << QStringList{"Lima", "Oslo", "Riga"};
    }
    // The sheet starts with a sort, a filter and another sort, so replacing earlier sorts means
    // removing steps on both sides of the filter. The rows where nothing changes must find all
    // three steps and the order by city again.
    void sort_dialog() {
        QFETCH(QStringList, columns);
        QFETCH(QList<bool>, descending);
        QFETCH(bool, cancel);
        QFETCH(QStringList, steps_after);
        QFETCH(QStringList, cities_after);
        WorksheetPage* page = rides();
        QVERIFY(page);
        // These steps are run directly and not by the sort command, so the second sort does not
        // remove the first one. The command under test finds two sorts to replace.
        and_wait(*page, [&] { Probe::_run_step(*page, sort_by(QStringLiteral("rides"))); });
        and_wait(*page,
                 [&] { Probe::_run_step(*page, filter_by(QStringLiteral("col[rides] > 2"))); });
        and_wait(*page, [&] { Probe::_run_step(*page, sort_by(QStringLiteral("city"))); });

        Answers answers(
            {in_dialog<SortDialog>([&](SortDialog& d) {
                 // The test reaches two rows of the dialog, so a data row may name two columns at
                 // most.
                 const QList<QComboBox*> cols{SortDialogProbe::ui(d)->columnComboBox_1,
                                              SortDialogProbe::ui(d)->columnComboBox_2};
                 const QList<QComboBox*> orders{SortDialogProbe::ui(d)->sortOrderComboBox_1,
                                                SortDialogProbe::ui(d)->sortOrderComboBox_2};
                 for (qsizetype i = 0; i < columns.size(); ++i) {
                     // A name the dialog does not offer is added to the combo first, since
                     // setCurrentText on a list that cannot be edited ignores unknown texts. This
                     // is how "ghost" gets as far as the run.
                     if (cols[i]->findText(columns[i]) < 0)
                         cols[i]->addItem(columns[i]);
                     cols[i]->setCurrentText(columns[i]);
                     orders[i]->setCurrentText(descending[i] ? SortDialog::SORT_Z_TO_A
                                                             : SortDialog::SORT_A_TO_Z);
                 }
                 if (cancel)
                     QTest::mouseClick(
                         SortDialogProbe::ui(d)->buttonBox->button(QDialogButtonBox::Cancel),
                         Qt::LeftButton);
                 else
                     press_ok(SortDialogProbe::ui(d)->buttonBox);
             }),
             escape()});
        if (cancel) {
            no_run(*page, [&] { Probe::on_sort_column(*page); });
        } else {
            and_wait(*page, [&] { Probe::on_sort_column(*page); });
            // In the failing rows the last step is again the sort by city. Its columns differ from
            // the row's, so the check of directions is skipped and the comparison of all steps
            // below decides.
            const StepPtr sort = last_step(*page);
            // A sort that ran is the last step; a failed one left the earlier steps there.
            if (sort->step_type == StepType::SORT &&
                sort->step_params.value(StepParam::COLUMN_LIST).toStringList() == columns) {
                // The data speaks of descending and the step stores ascending, so each flag is
                // turned round: false, true becomes true, false.
                QVariantList asc;
                for (bool d : descending)
                    asc << !d;
                QCOMPARE(sort->step_params.value(StepParam::ASCENDING_LIST).toList(), asc);
            }
        }
        QCOMPARE(steps_of(*page), steps_after);
        QCOMPARE(first_column(*page), cities_after);
        // The first window seen must be the sort dialog itself, so a failure box can only have
        // come after it.
        QCOMPARE(answers.seen().first().title, QStringLiteral("Sort"));
    }

    // The quick sorts use the selected columns as they stand, all in one direction.
    void quick_sorts_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("cities");
        // Descending applies to both keys: zone s comes first with the two Lima rows, then zone n
        // with Riga before Oslo.
        QTest::newRow("descending by zone then rides")
            << QStringList{"zone", "rides"} << false << QStringList{"Lima", "Lima", "Riga", "Oslo"};
        QTest::newRow("ascending by rides")
            << QStringList{"rides"} << true << QStringList{"Lima", "Oslo", "Lima", "Riga"};
    }
    // No dialog is answered here, because the quick commands take their keys from the header
    // selection. The selection order is kept in the step, which makes the first selected column
    // the main key.
    void quick_sorts() {
        QFETCH(QStringList, selected);
        QFETCH(bool, ascending);
        QFETCH(QStringList, cities);
        WorksheetPage* page = rides();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, selected), QString());
        and_wait(*page,
                 [&] { ascending ? Probe::_on_sort_asc(*page) : Probe::_on_sort_desc(*page); });
        const StepPtr sort = last_step(*page);
        QCOMPARE(sort->step_params.value(StepParam::COLUMN_LIST).toStringList(), selected);
        // One flag per selected column, all the same: two columns sorted descending give false,
        // false.
        QCOMPARE(sort->step_params.value(StepParam::ASCENDING_LIST).toList(),
                 QVariantList(selected.size(), ascending));
        QCOMPARE(first_column(*page), cities);
    }

    // Six selected columns are refused before any dialog; a busy sheet says so.
    void sort_refusals_data() {
        // A selected count of 0 means that the header is not touched, which keeps the busy row
        // apart from the limit on columns.
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("message");
        QTest::newRow("six columns") << 6 << false << "Please select 5 or less columns to sort.";
        QTest::newRow("busy") << 0 << true << "Worksheet is busy..";
    }
    // The refusal has to come before the sort dialog opens, so exactly one window may be seen, and
    // its text is the message. Steps are compared before and after instead of with an empty list,
    // so the test does not depend on what the opening of the page recorded.
    void sort_refusals() {
        QFETCH(int, selected);
        QFETCH(bool, busy);
        QFETCH(QString, message);
        WorksheetPage* page = open_page("a,b,c,d,e,f\n1,2,3,4,5,6\n2,3,4,5,6,7\n3,4,5,6,7,8\n"
                                        "4,5,6,7,8,9\n5,6,7,8,9,0\n",
                                        QStringLiteral("wide"));
        QVERIFY(page);
        if (selected)
            QCOMPARE(ws_test::select_through_header(
                         window->win.get(), *page,
                         QStringList{"a", "b", "c", "d", "e", "f"}.mid(0, selected)),
                     QString());
        const QStringList before = steps_of(*page);
        // The page is marked busy only after the selection has been made, and ready again once the
        // checks on the box and the steps are done.
        if (busy)
            page->set_ready(false);
        Answers answers({escape()});
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        Probe::on_sort_column(*page);
        QTRY_COMPARE(answers.seen().size(), 1);
        QCOMPARE(answers.texts(), QStringList{message});
        QCOMPARE(steps_of(*page), before);
        if (busy)
            page->set_ready(true);
        QCOMPARE(ran.size(), 0);
    }

    // A quick sort with no column selected (a cell clicked) runs a sort of nothing: the run's
    // failure is told, and the worksheet keeps its steps and rows.
    void quick_sort_of_no_column_runs_data() {
        QTest::addColumn<bool>("ascending");
        QTest::newRow("ascending") << true;
        QTest::newRow("descending") << false;
    }
    // Having no key is not refused up front. The empty sort goes through a real run, so the test
    // waits for a run to end and then for its failure box. An earlier sort by city is in place to
    // show that the failed run does not cost the worksheet the sort it had.
    void quick_sort_of_no_column_runs() {
        QFETCH(bool, ascending);
        WorksheetPage* page = rides();
        QVERIFY(page);
        and_wait(*page, [&] { Probe::_run_step(*page, sort_by(QStringLiteral("city"))); });
        const QStringList before = steps_of(*page);
        const QStringList cities = first_column(*page);
        Answers answers({escape()});
        and_wait(*page,
                 [&] { ascending ? Probe::_on_sort_asc(*page) : Probe::_on_sort_desc(*page); });
        QTRY_COMPARE(answers.seen().size(), 1);
        // The name of the missing parameter may stand in the short text or in the details, so both
        // are joined before the search.
        const QString told = answers.seen().first().text + answers.seen().first().detailed_text;
        QVERIFY2(told.contains(QStringLiteral("COLUMN_LIST")), qPrintable(told));
        QCOMPARE(steps_of(*page), before);
        QCOMPARE(first_column(*page), cities);
    }

    // The filter dialog's expression is recorded exactly as typed; an empty one or a cancelled
    // dialog records nothing.
    void filter_dialog_data() {
        // In the cancelled row an expression is typed all the same, so the row shows that Cancel
        // throws away a filled dialog and not just an empty one.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("cities");
        QTest::newRow("numbers") << "col[rides] >= 5" << false << QStringList{"Lima", "Riga"};
        QTest::newRow("text, quoted") << "col[zone] == 's'" << false << QStringList{"Lima", "Lima"};
        QTest::newRow("cancelled")
            << "col[rides] >= 5" << true << QStringList{"Oslo", "Lima", "Riga", "Lima"};
    }
    // The expression goes into the text field directly, without using the dialog's column and
    // value controls. The recorded step is then compared with that very text, so spaces and quotes
    // have to survive unchanged.
    void filter_dialog() {
        QFETCH(QString, expression);
        QFETCH(bool, cancel);
        QFETCH(QStringList, cities);
        WorksheetPage* page = rides();
        QVERIFY(page);
        Answers answers({in_dialog<FilterDialog>([&](FilterDialog& d) {
            FilterDialogProbe::ui(d)->filterTextEdit->setPlainText(expression);
            if (cancel)
                QTest::mouseClick(
                    FilterDialogProbe::ui(d)->buttonBox->button(QDialogButtonBox::Cancel),
                    Qt::LeftButton);
            else
                press_ok(FilterDialogProbe::ui(d)->buttonBox);
        })});
        if (cancel) {
            no_run(*page, [&] { Probe::on_filter(*page); });
            QVERIFY(steps_of(*page).isEmpty());
        } else {
            and_wait(*page, [&] { Probe::on_filter(*page); });
            QCOMPARE(steps_of(*page), QStringList{"RUN_FILTER " + expression});
        }
        QCOMPARE(first_column(*page), cities);
    }

    // From the cell popup's Filter menu: with a column selected the dialog opens on the
    // right-clicked cell's column and value (an empty cell as BLANK); with none selected the
    // cell is ignored.
    void filter_dialog_opens_on_the_clicked_cell_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("opened_on");
        QTest::addColumn<QString>("value");
        // The missing value makes the column a decimal one.
        QTest::newRow("a number") << QStringList{"zone"} << 1 << 1 << "rides"
                                  << "5.0";
        // Row 2 is Riga, whose rides cell is empty in the CSV. The dialog shows a word for it,
        // because an empty value field could not be told apart from no value at all.
        QTest::newRow("an empty cell") << QStringList{"zone"} << 2 << 1 << "rides"
                                       << "BLANK";
        // The same cell is clicked as in the first row, so the only difference is the missing
        // selection.
        QTest::newRow("no selection: first column, no value")
            << QStringList{} << 1 << 1 << FilterDialog::SELECT_COLUMN << "";
    }
    // The right click and the menu entry are two separate steps: the click lets the page remember
    // the cell, and the entry, triggered later, opens the dialog on it. The selected column is
    // zone while the clicked one is rides, so the test can tell which of the two the dialog
    // follows.
    void filter_dialog_opens_on_the_clicked_cell() {
        QFETCH(QStringList, selected);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, opened_on);
        QFETCH(QString, value);
        WorksheetPage* page = open_page("city,rides,zone\nOslo,3,n\nLima,5,s\nRiga,,n\n");
        QVERIFY(page);
        if (!selected.isEmpty())
            QCOMPARE(ws_test::select_through_header(window->win.get(), *page, selected), QString());
        // The click position is worked out from the cell's place in the view, so the page has to
        // find the cell from a point just as it does for a mouse click.
        const QRect cell = page->table_view->visualRect(page->grid_model->index(row, column));
        Probe::_on_table_cell_right_clicked(*page, cell.center());
        // The right click may have opened the popup menu, and an open popup takes the input. It is
        // closed here and its entry is triggered directly below.
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
        // The dialog exists only while it is being answered, so its contents are copied out and
        // compared after the command has returned.
        QString shown_column;
        QString shown_value;
        Answers answers({in_dialog<FilterDialog>([&](FilterDialog& d) {
            shown_column = FilterDialogProbe::ui(d)->columnNameComboBox->currentText();
            shown_value = FilterDialogProbe::ui(d)->filterValueLineEdit->text();
            QTest::mouseClick(FilterDialogProbe::ui(d)->buttonBox->button(QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        })});
        TabAction* entry = TabProbe::_find_action(*page, Probe::FILTER_IN_POPUP);
        // Both the entry and its popup action are needed, and either being null would crash the
        // trigger below.
        QVERIFY(entry && entry->popup_action);
        no_run(*page, [&] { entry->popup_action->trigger(); });
        QCOMPARE(answers.seen().size(), 1);
        QCOMPARE(shown_column, opened_on);
        QCOMPARE(shown_value, value);
    }

    // Delete takes the selected columns without a question; nothing selected says so.
    void delete_columns_data() {
        // The row without a selection expects a message and unchanged headers, the other expects
        // neither a message nor a question.
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("headers_after");
        QTest::newRow("two, in selection order")
            << QStringList{"zone", "city"} << QStringList{} << QStringList{"rides", "day"};
        QTest::newRow("none selected")
            << QStringList{} << QStringList{"Please select visible column(s) for this step."}
            << QStringList{"city", "rides", "zone", "day"};
    }
    // One escape is queued in both cases. For a real deletion it must stay unused: the check that
    // nothing was seen proves that the columns go without any confirmation.
    void delete_columns() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, headers_after);
        WorksheetPage* page = rides();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, selected), QString());
        Answers answers({escape()});
        if (selected.isEmpty()) {
            no_run(*page, [&] { page->on_delete_column(); });
            QTRY_COMPARE(answers.texts(), messages);
        } else {
            and_wait(*page, [&] { page->on_delete_column(); });
            // The step lists the names in the order they were selected, zone before city, although
            // city stands first in the sheet.
            QCOMPARE(steps_of(*page), QStringList{"DELETE_COLUMNS " + selected.join(',')});
            QVERIFY(answers.seen().isEmpty());
        }
        QCOMPARE(headers(*page), headers_after);
    }

    // One input box per selected column; unchanged, cancelled and taken names give no pair; one
    // pair is RENAME_COLUMN, more are RENAME_COLUMNS; the view entries follow.
    void rename_columns_data() {
        // The entries of typed follow the windows and not the columns, so a refused name takes two
        // entries: the name and the closing of its error box.
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("step_type");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("headers_after");
        // Cancelling city does not end the command, the boxes for rides and zone still come.
        // Typing zone for zone is no change and raises no error, so one pair is left.
        QTest::newRow("one of three, the others cancelled or unchanged")
            << QStringList{"city", "rides", "zone"} << QStringList{"<cancel>", "trips", "zone"}
            << "RENAME_COLUMN" << QStringList{} << QStringList{"city", "trips", "zone", "day"};
        QTest::newRow("two, the second box cancelled")
            << QStringList{"city", "rides", "zone"} << QStringList{"town", "<cancel>", "area"}
            << "RENAME_COLUMNS" << QStringList{} << QStringList{"town", "rides", "area", "day"};
        // The comparison with existing names ignores case, and the column's own name counts as
        // taken when only its case differs.
        QTest::newRow("a name in another case is taken")
            << QStringList{"city"} << QStringList{"CITY", "<close>"} << ""
            << QStringList{"Column name CITY already exists."}
            << QStringList{"city", "rides", "zone", "day"};
        // A new name is checked against the ones given earlier in the same command too. The second
        // box is refused as Place meets place, and the first rename still goes ahead as a single
        // pair.
        QTest::newRow("the same new name twice in one command")
            << QStringList{"city", "zone"} << QStringList{"place", "Place", "<close>"}
            << "RENAME_COLUMN" << QStringList{"Column name Place already exists."}
            << QStringList{"place", "rides", "zone", "day"};
        // The names are checked against the headers as they are now, so zone is taken although it
        // would become free in the same command. Both pairs fall away and nothing is run.
        QTest::newRow("swapping two names is refused")
            << QStringList{"city", "zone"} << QStringList{"zone", "<close>", "city", "<close>"}
            << ""
            << QStringList{"Column name zone already exists.", "Column name city already exists."}
            << QStringList{"city", "rides", "zone", "day"};
    }
    // An empty step_type marks a row where no pair is left and no run may start. Otherwise the
    // type of the last step tells whether one or several pairs were recorded. The texts of the
    // error boxes are compared in order in either case.
    void rename_columns() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, typed);
        QFETCH(QString, step_type);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, headers_after);
        WorksheetPage* page = rides();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, selected), QString());
        // "<cancel>" cancels an input box, "<close>" closes the error box that follows one.
        QList<Answer> replies;
        for (const QString& t : typed)
            replies << (t == "<cancel>" || t == "<close>" ? escape() : input(t));
        Answers answers(replies);
        if (step_type.isEmpty()) {
            no_run(*page, [&] { Probe::on_rename_column(*page); });
            QVERIFY(steps_of(*page).isEmpty());
        } else {
            and_wait(*page, [&] { Probe::on_rename_column(*page); });
            QCOMPARE(last_step(*page)->step_type.name(), step_type);
        }
        // The input boxes are in seen() too, so only message boxes are kept for the comparison.
        QStringList shown;
        for (const auto& s : answers.seen())
            if (s.is_message_box)
                shown << s.text;
        QCOMPARE(shown, messages);
        QCOMPARE(headers(*page), headers_after);
        // The renamed columns keep their view entries, selection included, under the new names.
        QStringList view_names;
        // The view entries are stored apart from the data, so a rename that changed only the
        // headers would pass the check above and fail here. Their order has to match the columns
        // as well.
        for (const ColViewStat& v : page->wsm->ws()->col_view_stat_list())
            view_names << v.col_name;
        QCOMPARE(view_names, headers_after);
    }

    // A rename that fails leaves the view entries under the old names: an empty new name goes
    // to the run, which refuses it.
    void failed_rename_keeps_the_view_entries() {
        // The selection through the header comes before the names are read, because the view
        // entries record it. The same reading is then done after the failed run, and the headers
        // must agree with it.
        WorksheetPage* page = rides();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, {"city"}), QString());
        const auto names = [page] {
            QStringList out;
            for (const ColViewStat& v : page->wsm->ws()->col_view_stat_list())
                out << v.col_name;
            return out;
        };
        const QStringList before = names();
        // Makes sure that an entry for city exists, as otherwise two empty lists would compare
        // equal and prove nothing.
        QVERIFY(before.contains(QStringLiteral("city")));
        // The empty text accepts the input box, which differs from cancelling it: a cancelled box
        // gives no pair and no run. The escape closes the box that reports the failed run.
        Answers answers({input(QString()), escape()});
        and_wait(*page, [&] { Probe::on_rename_column(*page); });
        QVERIFY(steps_of(*page).isEmpty());
        QCOMPARE(names(), before);
        QCOMPARE(headers(*page), before);
    }

    // An empty new name is not refused by the command: the rename is handed to the run, whose
    // failure is the only box.
    void an_empty_new_name_goes_to_the_run() {
        WorksheetPage* page = rides();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, {"city"}), QString());
        Answers answers({input(QString()), escape()});
        // Reads the list afresh at each call, which the waiting condition below needs while the
        // run is still going on.
        const auto boxes = [&answers] {
            QStringList shown;
            for (const auto& s : answers.seen())
                if (s.is_message_box)
                    shown << s.text;
            return shown;
        };
        Probe::on_rename_column(*page);
        // Waits for both the box and the ready page, since either may come first and the checks
        // below need the finished state.
        QTRY_VERIFY_WITH_TIMEOUT(!boxes().isEmpty() && page->ready(), kEnd);
        const QStringList shown = boxes();
        QCOMPARE(shown.size(), 1);
        // The text names the rename that was tried, which shows that the box comes from the run
        // and not from a check of the typed name.
        QVERIFY2(shown.first().contains(QStringLiteral("Rename column city to")),
                 qPrintable(shown.first()));
        QVERIFY(steps_of(*page).isEmpty());
        QCOMPARE(headers(*page), (QStringList{"city", "rides", "zone", "day"}));
    }

    // One type box per selected column; every OK is one step, all run in one list.
    void convert_column_type_data() {
        // Each entry of chosen answers the box of the selected column at the same place. A chosen
        // text is the beginning of an item in the list.
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("chosen"); // "<cancel>" cancels that box
        QTest::addColumn<QStringList>("steps_after");
        QTest::newRow("three, the second cancelled")
            << QStringList{"day", "city", "rides"}
            << QStringList{"Date Time", "<cancel>", "Decimal (123.45)"}
            << QStringList{"CHANGE_COLUMN_TYPE ", "CHANGE_COLUMN_TYPE "};
        QTest::newRow("every box cancelled")
            << QStringList{"rides"} << QStringList{"<cancel>"} << QStringList{};
    }
    // The boxes come in selection order, and a cancelled one leaves out its column without
    // stopping the others. The recorded steps are therefore checked by position, day before rides,
    // and the resulting column types are read from the data itself.
    void convert_column_type() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, steps_after);
        WorksheetPage* page = rides();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, selected), QString());
        QStringList labels;
        QList<Answer> replies;
        // The text is captured by value, because the answer runs after this loop has ended. The
        // labels are captured by reference to be read back later.
        for (const QString& c : chosen)
            replies << (c == "<cancel>" ? escape() : Answer([c, &labels](QWidget* w) {
                auto* box = qobject_cast<QInputDialog*>(w);
                QVERIFY(box);
                labels << box->labelText();
                // Goes through the offered items and takes the one that starts with the wanted
                // text, so the full wording of a label need not be repeated in the data.
                for (const QString& item : box->comboBoxItems())
                    if (item.startsWith(c))
                        box->setTextValue(item);
                box->accept();
            }));
        Answers answers(replies);
        if (steps_after.isEmpty()) {
            no_run(*page, [&] { Probe::on_convert_column_type(*page); });
        } else {
            and_wait(*page, [&] { Probe::on_convert_column_type(*page); });
            const StepList steps = page->wsm->ws()->step_list();
            // The full list starts with the load step, so two conversions make three entries, and
            // the new ones are at 1 and 2.
            QCOMPARE(steps.size(), 3);
            QCOMPARE(steps[1]->step_params.value(StepParam::COLUMN_NAME).toString(), "day");
            QCOMPARE(steps[1]->step_params.value(StepParam::COLUMN_TYPE).toString(), "Date Time");
            QCOMPARE(steps[2]->step_params.value(StepParam::COLUMN_NAME).toString(), "rides");
            // The label's example in brackets is not part of the recorded type: "Decimal (123.45)"
            // is stored as "Decimal".
            QCOMPARE(steps[2]->step_params.value(StepParam::COLUMN_TYPE).toString(), "Decimal");
            const auto df = page->wsm->ws()->df();
            // The positions follow the sheet's columns city, rides, zone, day, so 3 is day and 1
            // is rides. Only the start of the date type's name is compared, as its unit may vary.
            QVERIFY2(df->dtype_name(3).startsWith("datetime"), qPrintable(df->dtype_name(3)));
            QCOMPARE(df->dtype_name(1), QStringLiteral("float64"));
            QCOMPARE(labels.value(0), "[" + selected.first() + "] new data type:");
        }
    }

    // Nothing selected: the type change says so and asks nothing.
    void convert_column_type_without_selection() {
        WorksheetPage* page = rides();
        QVERIFY(page);
        Answers answers({escape()});
        // The message must be the only text seen, so no type box may come before it.
        no_run(*page, [&] { Probe::on_convert_column_type(*page); });
        QTRY_COMPARE(answers.texts(), QStringList{"Please select column(s) to change data type."});
    }

    // The formula dialog's name and formula become one step; the formula is on one line.
    void formula() {
        // The first dialog is accepted and adds a column, the second is cancelled on the same
        // page. The count of one step at the end therefore covers both halves.
        WorksheetPage* page = rides();
        QVERIFY(page);
        Answers answers({in_dialog<FormulaDialog>([](FormulaDialog& d) {
            // The line break is put in on purpose: the step must hold the formula without it and
            // the result must still be right.
            FormulaDialogProbe::ui(d)->formulaTextEdit->setPlainText(
                QStringLiteral("col[rides]\n* 2"));
            FormulaDialogProbe::ui(d)->newColumnNameLineEdit->setText(QStringLiteral("double"));
            QTest::mouseClick(FormulaDialogProbe::ui(d)->okPushButton, Qt::LeftButton);
        })});
        and_wait(*page, [&] { Probe::on_formula(*page); });
        const StepPtr step = last_step(*page);
        QCOMPARE(step->step_type, StepType(StepType::RUN_FORMULA));
        QCOMPARE(step->step_params.value(StepParam::NEW_COLUMN_NAME).toString(), "double");
        QVERIFY(!step->step_params.value(StepParam::FORMULA_EXPRESSION).toString().contains('\n'));
        QCOMPARE(headers(*page).last(), QStringLiteral("double"));
        // Row 2 is Riga with 8 rides, and column 4 is the new one after city, rides, zone and day,
        // so the cell shows 8 * 2 = 16.
        QCOMPARE(page->grid_model->index(2, 4).data().toString(), QStringLiteral("16"));

        // Cancel records nothing.
        Answers cancel({in_dialog<FormulaDialog>([](FormulaDialog& d) {
            QTest::mouseClick(FormulaDialogProbe::ui(d)->cancelPushButton, Qt::LeftButton);
        })});
        no_run(*page, [&] { Probe::on_formula(*page); });
        QCOMPARE(steps_of(*page).size(), 1);
    }
};

// The include below brings in the moc code for the class above, which must already be defined at
// that point.
QVN_TEST_MAIN(TestWorksheetCommandsFirst)
#include "test_worksheet_commands_first.moc"
