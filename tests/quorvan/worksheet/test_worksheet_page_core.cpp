// SPDX-License-Identifier: GPL-3.0-or-later
// A real worksheet page in a real main window, headless, on local CSV files: undo and redo, the
// step editor's results, copying, saving through the save dialog, exporting, autosave and its
// recovery, closing, and the activity log viewer.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
#include "support/qvn_test_gui.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"

#include "dialogs/dialogs2_save.h"
#include "dialogs/dialogs_log.h"
#include "dialogs/step_editor_dialog.h"
#include "foundation/app_status.h"
#include "platform/shared.h"
#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/autosave_writer.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include <csignal>

#include <sys/resource.h>

using namespace quorvan;
using namespace quorvancore;
using namespace ws_test;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

namespace {

// The step types after the load step, in order, as short names.
QStringList step_names(const QList<StepPtr>& steps) {
    QStringList out;
    for (const StepPtr& s : steps)
        out << (s->step_type == StepType::LOAD ? QStringLiteral("load")
                : s->step_type == StepType::SORT
                    ? QStringLiteral("sort ") +
                          s->step_params.value(StepParam::COLUMN_LIST).toStringList().join(',')
                    : QStringLiteral("delete ") +
                          s->step_params.value(StepParam::COLUMN_LIST).toStringList().join(','));
    return out;
}

// Fills the save dialog with an operation and a typed destination and presses OK.
ModalCloser::WindowAction fill_save_dialog(SaveMode mode, const QString& destination,
                                           bool include_data = true) {
    return [=](QWidget* w) {
        auto* dialog = qobject_cast<SaveDialog*>(w);
        QVERIFY2(dialog, qPrintable(w->metaObject()->className()));
        auto* operation = dialog->findChild<QComboBox*>(QStringLiteral("operation_combo"));
        auto* path = dialog->findChild<QLineEdit*>(QStringLiteral("output_conn_edit"));
        auto* include =
            dialog->findChild<QComboBox*>(QStringLiteral("include_data_sampling_combo"));
        QVERIFY(operation && path && include);
        operation->setCurrentIndex(mode.value());
        path->setText(destination);
        if (!include_data)
            include->setCurrentText(QStringLiteral("Do not include data"));
        QTest::keyClick(dialog, Qt::Key_Return);
    };
}

} // namespace

class TestWorksheetPageCore : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

    std::unique_ptr<WorksheetPage> make_page(const ConnConfPtr& conf, const QString& name) {
        return keeper().create_worksheet_page({.conn_conf = conf, .tab_name = name});
    }

    // Opens the file as a worksheet in the window and waits for the load and its steps.
    WorksheetPage* open_page(const QString& path, const QString& name = QStringLiteral("rides")) {
        return open_worksheet(path, {.tab_name = name, .wait_ready = true});
    }

    // Runs `command` and waits for the step run it starts; the page is busy meanwhile.
    template <class F> void and_wait(WorksheetPage& page, F command) {
        WorksheetPageFixture::and_wait(page, [&] {
            command();
            QVERIFY(!page.ready());
        });
    }

    // Three steps on the rides sheet: its rows end Riga, Oslo, Lima.
    void three_steps(WorksheetPage& page) {
        and_wait(page, [&] { Probe::_run_step(page, sort_by(QStringLiteral("rides"), false)); });
        and_wait(page, [&] { Probe::_run_step(page, delete_columns({QStringLiteral("zone")})); });
        and_wait(page, [&] { Probe::_run_step(page, sort_by(QStringLiteral("city"))); });
    }

private Q_SLOTS:
    void init() { start_window(); }
    void cleanup() { close_window(); }

    // Undo applies the earlier steps again from the loaded data; redo brings the undone steps
    // back newest first; a new step empties the redo list.
    void undo_and_redo_over_three_steps() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        three_steps(*page);
        QCOMPARE(step_names(page->wsm->ws()->step_list()),
                 (QStringList{"load", "sort rides", "delete zone", "sort city"}));
        QCOMPARE(first_cell(*page), QStringLiteral("Lima"));

        and_wait(*page, [&] { Probe::on_undo(*page); });
        QCOMPARE(step_names(page->wsm->ws()->step_list()),
                 (QStringList{"load", "sort rides", "delete zone"}));
        QCOMPARE(step_names(Probe::undo_step_list(*page)), QStringList{"sort city"});
        QCOMPARE(first_cell(*page), QStringLiteral("Riga"));
        QCOMPARE(page->grid_model->columnCount(), 2);

        and_wait(*page, [&] { Probe::on_undo(*page); });
        and_wait(*page, [&] { Probe::on_undo(*page); });
        QCOMPARE(step_names(page->wsm->ws()->step_list()), QStringList{"load"});
        QCOMPARE(step_names(Probe::undo_step_list(*page)),
                 (QStringList{"sort city", "delete zone", "sort rides"}));
        QCOMPARE(first_cell(*page), QStringLiteral("Oslo"));
        QCOMPARE(page->grid_model->columnCount(), 3);

        and_wait(*page, [&] { Probe::on_redo(*page); });
        and_wait(*page, [&] { Probe::on_redo(*page); });
        QCOMPARE(step_names(page->wsm->ws()->step_list()),
                 (QStringList{"load", "sort rides", "delete zone"}));
        QCOMPARE(step_names(Probe::undo_step_list(*page)), QStringList{"sort city"});
        QCOMPARE(first_cell(*page), QStringLiteral("Riga"));
        const QString log = page->wsm->ws()->get_activity_text();
        QVERIFY2(log.contains(QStringLiteral("Undo step requested, applying all steps from start")),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Redo step requested")), qPrintable(log));

        // A new step is a new branch: the undone step cannot come back.
        and_wait(*page, [&] { Probe::_run_step(*page, sort_by(QStringLiteral("rides"))); });
        QVERIFY(Probe::undo_step_list(*page).isEmpty());
        ModalCloser boxes;
        Probe::on_redo(*page);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, QStringLiteral("No Steps found to redo."));
    }

    // Undo gives back the steps, and its run lays the columns out as every run does: the columns
    // the grid shows keep their places and the ones that come back follow them. A group-by
    // rebuilds the columns, so after its undo the grouping column leads.
    void undo_lays_out_the_columns_as_any_run() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        const auto names_by_position = [&] {
            QList<ColViewStat> list = page->wsm->ws()->col_view_stat_list();
            std::sort(list.begin(), list.end(),
                      [](const auto& a, const auto& b) { return a.view_index < b.view_index; });
            QStringList out;
            for (const ColViewStat& e : list)
                out << e.col_name;
            return out;
        };
        const auto headers = [&] {
            QStringList out;
            for (int c = 0; c < page->grid_model->columnCount(); ++c)
                out << page->grid_model->headerData(c, Qt::Horizontal).toString();
            return out;
        };
        and_wait(*page, [&] {
            Probe::_run_step(
                *page,
                std::make_shared<Step>(
                    StepType::RUN_FORMULA,
                    StepParams{{StepParam::NEW_COLUMN_NAME, QStringLiteral("double")},
                               {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[rides] * 2")}}));
        });
        QCOMPARE(names_by_position(), (QStringList{"city", "rides", "zone", "double"}));
        // The user moves the new column one place left and widens the first.
        ws_test::click_header(window->win.get(), *page, 3);
        QCOMPARE(page->get_selected_columns(false), QStringList{"double"});
        Probe::on_move_column_left(*page);
        page->table_view->setColumnWidth(0, 140);
        const QStringList before = {"city", "rides", "double", "zone"};
        QCOMPARE(names_by_position(), before);

        and_wait(*page, [&] {
            Probe::_run_step(
                *page,
                std::make_shared<Step>(
                    StepType::GROUP_BY,
                    StepParams{{StepParam::COLUMN_LIST, QStringList{"zone"}},
                               {StepParam::GROUP_BY_AGG_DICT,
                                Step::aggregations_value({{QStringLiteral("rides"), {"sum"}}})}}));
        });
        QCOMPARE(page->grid_model->columnCount(), 2);
        QCOMPARE(names_by_position().first(), QStringLiteral("zone"));

        and_wait(*page, [&] { Probe::on_undo(*page); });
        const QStringList after_undo = {"zone", "city", "rides", "double"};
        QCOMPARE(names_by_position(), after_undo);
        QCOMPARE(headers(), after_undo);
        QCOMPARE(page->wsm->ws()->step_list().size(), 2);
        QCOMPARE(page->grid_model->index(2, 3).data().toString(), QStringLiteral("16"));

        // Once more: back to the loaded columns, in the places they have now.
        and_wait(*page, [&] { Probe::on_undo(*page); });
        QCOMPARE(names_by_position(), (QStringList{"zone", "city", "rides"}));
        // Redo runs the formula again on the loaded columns: its column comes last.
        and_wait(*page, [&] { Probe::on_redo(*page); });
        QCOMPARE(names_by_position(), (QStringList{"zone", "city", "rides", "double"}));
    }

    // A refused undo or redo leaves the step list and the redo list exactly as they were.
    void refused_undo_or_redo_changes_nothing_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("steps_run");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("message");
        QTest::newRow("undo of the load step alone")
            << "undo" << 0 << false << "Cannot undo first data loading step.";
        QTest::newRow("redo with nothing undone")
            << "redo" << 1 << false << "No Steps found to redo.";
        QTest::newRow("undo while busy") << "undo" << 1 << true << "Worksheet is busy..";
        QTest::newRow("redo while busy") << "redo" << 1 << true << "Worksheet is busy..";
        QTest::newRow("step editor while busy") << "steps" << 1 << true << "Worksheet is busy..";
    }
    void refused_undo_or_redo_changes_nothing() {
        QFETCH(QString, command);
        QFETCH(int, steps_run);
        QFETCH(bool, busy);
        QFETCH(QString, message);
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        if (steps_run)
            and_wait(*page, [&] { Probe::_run_step(*page, sort_by(QStringLiteral("city"))); });
        // One step waiting for redo, so that a busy redo has something it could take.
        const StepPtr waiting = sort_by(QStringLiteral("zone"));
        if (busy)
            Probe::undo_step_list(*page) = {waiting};
        const QStringList steps_before = step_names(page->wsm->ws()->step_list());
        const QStringList redo_before = step_names(Probe::undo_step_list(*page));
        if (busy)
            page->set_ready(false);
        ModalCloser boxes;
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        if (command == "undo")
            Probe::on_undo(*page);
        else if (command == "redo")
            Probe::on_redo(*page);
        else
            Probe::on_steps(*page);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, message);
        QCOMPARE(step_names(page->wsm->ws()->step_list()), steps_before);
        QCOMPARE(step_names(Probe::undo_step_list(*page)), redo_before);
        // A run starts before the command returns and makes the page busy at once.
        QCOMPARE(page->ready(), !busy);
        QCOMPARE(ran.size(), 0);
        QCOMPARE(boxes.seen.size(), 1);
        if (busy)
            page->set_ready(true);
    }

    // OK in the step editor: no change does nothing; a removal applies the rest from the start.
    void step_editor_results_data() {
        QTest::addColumn<bool>("remove_middle");
        QTest::addColumn<QStringList>("steps_after");
        QTest::addColumn<bool>("redo_kept");
        QTest::newRow("OK without a change")
            << false << QStringList{"load", "sort rides", "delete zone", "sort city"} << true;
        QTest::newRow("the middle step removed")
            << true << QStringList{"load", "sort rides", "sort city"} << false;
    }
    void step_editor_results() {
        QFETCH(bool, remove_middle);
        QFETCH(QStringList, steps_after);
        QFETCH(bool, redo_kept);
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        three_steps(*page);
        Probe::undo_step_list(*page) = {sort_by(QStringLiteral("zone"))};
        const QList<StepPtr> before = page->wsm->ws()->step_list();
        StepEditorDialog dialog(nullptr, before);
        QCOMPARE(dialog.updated_step_list.size(), 4);
        if (remove_middle) {
            dialog.updated_step_list.removeAt(2);
            dialog.change_made = true;
            and_wait(*page, [&] { Probe::_on_step_editor_dialog_ok(*page, dialog); });
            QCOMPARE(page->grid_model->columnCount(), 3);
            QVERIFY(page->wsm->ws()->get_activity_text().contains(
                QStringLiteral("Steps changed, applying new steps again")));
        } else {
            QSignalSpy ran(page, &WorksheetPage::step_run_finished);
            Probe::_on_step_editor_dialog_ok(*page, dialog);
            QVERIFY(page->ready()); // a run would have made it busy at once
            QCOMPARE(ran.size(), 0);
        }
        QCOMPARE(step_names(page->wsm->ws()->step_list()), steps_after);
        QCOMPARE(Probe::undo_step_list(*page).size(), redo_kept ? 1 : 0);
        QCOMPARE(first_cell(*page), QStringLiteral("Lima"));
    }

    // The clipboard text: tab-separated with a header, quoting what would break a field.
    void copy_puts_the_rows_on_the_clipboard() {
        WorksheetPage* page = open_page(
            write_file(dir, "notes.csv",
                       "city,note,rides\nOslo,\"a\tb\",3\nLima,,5\nRiga,\"two\nlines\",8\n"));
        QVERIFY(page);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        page->copy();
        const QString text = QApplication::clipboard()->text();
        const auto back = DataFrame::read_csv_text(text, {.sep = QLatin1Char('\t')});
        QCOMPARE(back->columns(), (QStringList{"city", "note", "rides"}));
        QCOMPARE(back->row_count(), 3);
        QVERIFY2(
            text.startsWith(QStringLiteral("city\tnote\trides\nOslo\t\"a\tb\"\t3\nLima\t\t5\n")),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\"two\nlines\"")), qPrintable(text));
        QCOMPARE(status_text(), QStringLiteral("3 rows copied to the clipboard"));

        // Text selected in the activity pane wins over the rows.
        Probe::on_activity(*page, ColabTask::VIEW_ALL, true);
        QVERIFY(!Probe::colab_widget(*page)->widgets.isEmpty());
        QLabel* line = WSColabWidget::content_label(Probe::colab_widget(*page)->widgets.first());
        QVERIFY(line);
        line->setSelection(0, 4);
        page->copy();
        QCOMPARE(QApplication::clipboard()->text(), line->text().left(4));
        QCOMPARE(status_text(), QStringLiteral("Copied selected text in the Activity section.."));
    }

    // Above the threshold the user chooses how many rows; Cancel copies nothing.
    void copy_of_a_large_sheet_asks_how_many_rows_data() {
        QTest::addColumn<int>("extra_rows");
        QTest::addColumn<int>("answer"); // -1: cancel
        QTest::addColumn<int>("copied"); // -1: nothing
        QTest::addColumn<bool>("asked");
        QTest::newRow("at the threshold: no question")
            << 0 << -1 << shared::AppDef::COPY_ROWS_ASK_IF_BIGGER << false;
        QTest::newRow("above it, 5 chosen") << 1 << 5 << 5 << true;
        QTest::newRow("above it, cancelled") << 1 << -1 << -1 << true;
    }
    void copy_of_a_large_sheet_asks_how_many_rows() {
        QFETCH(int, extra_rows);
        QFETCH(int, answer);
        QFETCH(int, copied);
        QFETCH(bool, asked);
        QByteArray csv = "n\n";
        const int rows = shared::AppDef::COPY_ROWS_ASK_IF_BIGGER + extra_rows;
        for (int i = 0; i < rows; ++i)
            csv += QByteArray::number(i) + '\n';
        WorksheetPage* page = open_page(write_file(dir, "many.csv", csv));
        QVERIFY(page);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QString label;
        ModalCloser boxes({}, [&](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            QVERIFY(input);
            label = input->labelText();
            QCOMPARE(input->intValue(), shared::AppDef::COPY_ROWS_ASK_IF_BIGGER);
            QCOMPARE(input->intMaximum(), rows);
            if (answer > 0) {
                input->setIntValue(answer);
                input->accept();
            } else {
                input->reject();
            }
        });
        page->copy();
        QCOMPARE(boxes.titles(), asked ? QStringList{"Copy Worksheet content"} : QStringList{});
        if (asked)
            QCOMPARE(label, "Worksheet has " + QString::number(rows) +
                                " rows.\nHow many would you like to copy?");
        const QString text = QApplication::clipboard()->text();
        if (copied < 0) {
            QCOMPARE(text, QStringLiteral("before"));
            return;
        }
        QCOMPARE(text.count(QLatin1Char('\n')), copied + 1);
        QCOMPARE(status_text(), QString::number(copied) + " rows copied to the clipboard");
    }

    // While a job changes the worksheet, copy and save refuse instead of reading it half done.
    void copy_and_save_refuse_while_the_worksheet_changes_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString still_busy = QStringLiteral(
            "An error occurred:\n\nWorksheet is still busy with other operations.\n\nPlease "
            "wait for the worksheet to be free before exporting data.");
        QTest::newRow("copy") << "copy"
                              << "Busy"
                              << "Worksheet is busy..";
        QTest::newRow("save") << "save"
                              << "Error" << still_busy;
        QTest::newRow("save as") << "save as"
                                 << "Error" << still_busy;
    }
    void copy_and_save_refuse_while_the_worksheet_changes() {
        QFETCH(QString, command);
        QFETCH(QString, title);
        QFETCH(QString, text);
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        Probe::save_conn_conf(*page) =
            std::make_shared<LocalFileConnConf>(dir.path() + "/busy.qvn");
        QApplication::clipboard()->setText(QStringLiteral("before"));
        page->set_ready(false);
        ModalCloser boxes;
        if (command == "copy")
            page->copy();
        else
            page->save(command == "save" ? SaveMode::SAVE : SaveMode::SAVE_AS);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, title);
        QCOMPARE(boxes.seen[0].text, text);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(!QFile::exists(dir.path() + "/busy.qvn"));
        page->set_ready(true);
    }

    // Save through the dialog, close, reopen: the steps and the data come back; the tab takes
    // the file's name, and later Saves go to that file without a dialog.
    void save_close_and_reopen() {
        WorksheetPage* page = open_page(write_csv(dir), QStringLiteral("Sheet 1"));
        QVERIFY(page);
        and_wait(*page, [&] { Probe::_run_step(*page, sort_by(QStringLiteral("rides"), false)); });
        QVERIFY(page->has_changes());
        const QString autosave = Probe::_get_autosave_path(*page);
        QTRY_VERIFY(QFile::exists(autosave));
        const QString target = dir.path() + QStringLiteral("/sales.final") + CoreDef::APP_FILE_TYPE;
        {
            ModalCloser boxes({}, fill_save_dialog(SaveMode::SAVE, target));
            page->save(SaveMode::SAVE);
            QCOMPARE(boxes.titles(), QStringList{"Save Worksheet"});
        }
        QVERIFY(QFile::exists(target));
        QVERIFY(!QFile::exists(autosave));
        QVERIFY(page->ready());
        QTRY_COMPARE(page->tab_name(), QStringLiteral("sales.final"));
        QVERIFY(!page->has_changes());
        QCOMPARE(caption(*page), QStringLiteral("sales.final"));

        // A later change autosaves beside the file; Save writes there without a dialog.
        and_wait(*page, [&] { Probe::_run_step(*page, delete_columns({QStringLiteral("zone")})); });
        const QString beside = dir.path() + "/.sales.final." +
                               WorksheetManager::current_username() + CoreDef::APP_FILE_TYPE;
        QCOMPARE(Probe::_get_autosave_path(*page), beside);
        QTRY_VERIFY(QFile::exists(beside));
        {
            ModalCloser boxes;
            page->save(SaveMode::SAVE);
            QCOMPARE(boxes.seen.size(), 0);
        }
        QVERIFY(!QFile::exists(beside));
        QVERIFY(!page->has_changes());

        keeper().close_tab({.tab = page, .ask_close_confirmation = false});
        QVERIFY(QFile::exists(target));
        WorksheetPage* again = open_page(target, QStringLiteral("again"));
        QVERIFY(again);
        QCOMPARE(step_names(again->wsm->ws()->step_list()),
                 (QStringList{"load", "sort rides", "delete zone"}));
        QCOMPARE(first_cell(*again), QStringLiteral("Riga"));
        QCOMPARE(again->grid_model->columnCount(), 2);
        // Reopening replays the file's steps: nothing changed, so no mark and no autosave.
        QTRY_VERIFY_WITH_TIMEOUT(again->ready(), kEnd);
        QVERIFY(!again->has_changes());
        QCOMPARE(caption(*again), again->tab_name());
        QVERIFY(!QFile::exists(beside));
    }

    // A save through the dialog names the tab after the file also when the save failed; the
    // worksheet keeps its unsaved state.
    void failed_save_renames_the_tab_and_keeps_the_autosave() {
        WorksheetPage* page = open_page(write_csv(dir), QStringLiteral("Sheet 1"));
        QVERIFY(page);
        and_wait(*page, [&] { Probe::_run_step(*page, sort_by(QStringLiteral("city"))); });
        const QString autosave = Probe::_get_autosave_path(*page);
        const QString target = dir.path() + "/missing/folder/sales" + CoreDef::APP_FILE_TYPE;
        ModalCloser boxes({}, fill_save_dialog(SaveMode::SAVE_AS, target));
        page->save(SaveMode::SAVE_AS);
        QTRY_COMPARE(boxes.seen.size(), 2); // the dialog, then the failure
        QVERIFY(boxes.seen[1].is_message_box);
        QTRY_COMPARE(page->tab_name(), QStringLiteral("sales"));
        QVERIFY(!Probe::save_conn_conf(*page));
        QTRY_VERIFY(QFile::exists(autosave));
        QVERIFY(page->has_changes());
        QVERIFY(page->ready());
    }

    void save_dialog_refusals_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("message");
        QTest::newRow("export with no destination")
            << int(SaveMode::EXPORT_DATA) << ""
            << "An error occurred:\n\nPlease select destination to save";
    }
    void save_dialog_refusals() {
        QFETCH(int, mode);
        QFETCH(QString, destination);
        QFETCH(QString, message);
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        ModalCloser boxes(
            {},
            fill_save_dialog(SaveMode::from_value(mode),
                             destination.isEmpty() ? QString() : dir.path() + "/" + destination));
        page->save(SaveMode::from_value(mode));
        QTRY_COMPARE(boxes.seen.size(), 2);
        QVERIFY2(boxes.seen[1].text.startsWith(message), qPrintable(boxes.seen[1].text));
        QVERIFY(page->ready());
        QVERIFY(!Probe::save_conn_conf(*page));
        QVERIFY(!page->wsm->ws()->export_data_step);
    }

    // An export to a local file writes it, records the destination and frees the page.
    void export_to_a_local_file() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        const QString out = dir.path() + "/export.csv";
        ModalCloser boxes({}, fill_save_dialog(SaveMode::EXPORT_DATA, out));
        page->save(SaveMode::EXPORT_DATA);
        QCOMPARE(boxes.titles().value(0), QStringLiteral("Export Data"));
        const StepPtr recorded = page->wsm->ws()->export_data_step;
        QVERIFY(recorded);
        QCOMPARE(recorded->step_type, StepType::SAVE);
        auto* dest = dynamic_cast<LocalFileConnConf*>(
            recorded->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>().get());
        QVERIFY(dest);
        QCOMPARE(dest->file_path, out);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QTRY_VERIFY(QFile::exists(out));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().startsWith("city,rides,zone"));
        QTRY_COMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen[1].text, QStringLiteral("Data export completed successfully..\n"));
        QVERIFY(!Probe::save_conn_conf(*page)); // an export is not a save
    }

    // The autosave file in the shared folder belongs to one worksheet, whatever its tab is
    // called: a rename keeps the unsaved mark, and a new page of the same name neither sees
    // the file nor removes it when it closes.
    void autosave_belongs_to_its_worksheet() {
        WorksheetPage* first = open_page(write_csv(dir), QStringLiteral("rides"));
        QVERIFY(first);
        and_wait(*first, [&] { Probe::_run_step(*first, sort_by(QStringLiteral("city"))); });
        const QString autosave = Probe::_get_autosave_path(*first);
        QTRY_VERIFY(QFile::exists(autosave));
        QCOMPARE(QFileInfo(autosave).absolutePath(),
                 QFileInfo(CoreDef::AUTOSAVE_PATH()).absoluteFilePath());
        QVERIFY(!QFileInfo(autosave).fileName().contains(QStringLiteral("rides")));

        first->update_tab_name(QStringLiteral("renamed"));
        QCOMPARE(Probe::_get_autosave_path(*first), autosave);
        QVERIFY(first->has_changes());
        QVERIFY(first->close_question());

        WorksheetPage* second = open_page(write_csv(dir, "other.csv"), QStringLiteral("rides"));
        QVERIFY(second);
        QVERIFY(Probe::_get_autosave_path(*second) != autosave);
        QVERIFY(!second->has_changes());
        keeper().close_tab({.tab = second, .ask_close_confirmation = false});
        QVERIFY(QFile::exists(autosave));
        QVERIFY(first->has_changes());

        keeper().close_tab({.tab = first, .ask_close_confirmation = false});
        QVERIFY(!QFile::exists(autosave));
    }

    // Closed the moment its step's end was handled, while the autosave is still being written
    // in the background, the page leaves no autosave behind once every write has ended.
    void a_page_closed_at_once_leaves_no_autosave() {
        for (int i = 0; i < 5; ++i) {
            WorksheetPage* page = open_page(write_csv(dir), QStringLiteral("rides"));
            QVERIFY(page);
            const QString autosave = Probe::_get_autosave_path(*page);
            bool marked = false;
            bool closed = false;
            connect(
                page, &WorksheetPage::step_run_finished, this,
                [&, page] {
                    marked = page->has_changes();
                    keeper().close_tab({.tab = page, .ask_close_confirmation = false});
                    closed = true;
                },
                Qt::QueuedConnection);
            Probe::_run_step(*page, sort_by(QStringLiteral("city")));
            QTRY_VERIFY_WITH_TIMEOUT(closed, kEnd);
            QVERIFY(marked);
            AutosaveWriter::instance().drain();
            QVERIFY(!QFile::exists(autosave));
        }
    }

    // Autosaves that cannot be written, on a full disk (a file size limit stands in for it, as
    // root too) or with an autosave folder that cannot be made (a file in its place): the first
    // failure says so once, naming the folder, no empty file stands for the work, and the work
    // still shows unsaved.
    void failed_autosaves_are_told_once_data() {
        QTest::addColumn<bool>("full_disk");
        QTest::newRow("full disk") << true;
        QTest::newRow("folder cannot be made") << false;
    }
    void failed_autosaves_are_told_once() {
        QFETCH(bool, full_disk);
        WorksheetPage* page = open_page(write_csv(dir), QStringLiteral("rides"));
        QVERIFY(page);
        const QString folder = CoreDef::AUTOSAVE_PATH();
        const QString autosave = Probe::_get_autosave_path(*page);
        // One autosave written first: what a failure says is news again after it.
        Probe::_run_step(*page, sort_by(QStringLiteral("zone")));
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        AutosaveWriter::instance().drain();
        QVERIFY(QFileInfo::exists(autosave));
        QFile::remove(autosave);
        rlimit before{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
        const auto restore = qScopeGuard([&] {
            AutosaveWriter::instance().drain();
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, SIG_DFL);
            QFile::remove(folder);
            QDir().mkpath(folder);
        });
        if (full_disk) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit tiny = before;
            tiny.rlim_cur = 64;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &tiny) == 0);
        } else {
            QVERIFY(QDir(folder).removeRecursively());
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        ModalCloser closer;
        for (const QString& column : {QStringLiteral("city"), QStringLiteral("rides")}) {
            Probe::_run_step(*page, sort_by(column));
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
            AutosaveWriter::instance().drain();
            QTest::qWait(50); // the writer's word reaches the window through its event loop
        }
        QCOMPARE(closer.texts,
                 QStringList{QStringLiteral("Unsaved work cannot be kept: autosaves cannot be "
                                            "written to ") +
                             QDir::toNativeSeparators(folder) + QStringLiteral(" | ") +
                             closer.seen.value(0).detailed_text});
        QVERIFY(!closer.seen.value(0).detailed_text.isEmpty());
        QVERIFY(!QFileInfo::exists(autosave));
        QVERIFY(page->has_changes());
    }

    // A page that goes without being saved or closed leaves its autosave file; opened, that file
    // brings the work back.
    void autosave_recovers_the_work_of_a_lost_page() {
        QString autosave;
        {
            auto page = make_page(std::make_shared<LocalFileConnConf>(write_csv(dir)),
                                  QStringLiteral("lost"));
            QSignalSpy loaded(page.get(), &WorksheetPage::load_finished);
            page->open();
            QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kEnd);
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
            three_steps(*page);
            autosave = Probe::_get_autosave_path(*page);
        } // destroyed without delete_: nothing removes the file
        // What the writer still holds of the page is written, as at the exit; the first step's
        // file alone would show an older state.
        AutosaveWriter::instance().drain();
        QVERIFY(QFile::exists(autosave));
        WorksheetPage* again = open_page(autosave, QStringLiteral("recovered"));
        QVERIFY(again);
        QCOMPARE(step_names(again->wsm->ws()->step_list()),
                 (QStringList{"load", "sort rides", "delete zone", "sort city"}));
        QCOMPARE(first_cell(*again), QStringLiteral("Lima"));
        QCOMPARE(again->grid_model->columnCount(), 2);
    }

    // The viewer shows the log; Save writes the log as it is then, under exactly the name given.
    void activity_log_viewer_data() {
        QTest::addColumn<bool>("press_save");
        QTest::addColumn<QString>("file_name");
        QTest::newRow("OK writes nothing") << false << "";
        QTest::newRow("Markdown filter, no ending") << true << "activity";
        QTest::newRow("text file") << true << "activity.txt";
    }
    void activity_log_viewer() {
        QFETCH(bool, press_save);
        QFETCH(QString, file_name);
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        const QString path = dir.path() + "/" + file_name;
        QString shown;
        ModalCloser boxes({}, [&](QWidget* w) {
            if (auto* viewer = qobject_cast<ActivityLogDialog*>(w)) {
                shown = viewer->log_text();
                // Grows while the viewer is open: the file has the newer text.
                page->wsm->add_sys_log_success(QStringLiteral("added while open"));
                QDialogButtonBox* box = viewer->findChild<QDialogButtonBox*>();
                QVERIFY(box);
                QTest::mouseClick(
                    box->button(press_save ? QDialogButtonBox::Save : QDialogButtonBox::Ok),
                    Qt::LeftButton);
            } else if (auto* files = qobject_cast<QFileDialog*>(w)) {
                QCOMPARE(files->nameFilters(),
                         (QStringList{"Text File (*.txt)", "Markdown (*.md)"}));
                if (!file_name.endsWith(".txt"))
                    files->selectNameFilter(QStringLiteral("Markdown (*.md)"));
                qvn_test::choose_file(files, path);
            }
        });
        Probe::on_activity_log(*page);
        QVERIFY2(shown.contains(QStringLiteral("Loaded")), qPrintable(shown));
        QCOMPARE(boxes.titles().value(0), QStringLiteral("Activity Log"));
        if (!press_save) {
            QCOMPARE(boxes.seen.size(), 1); // no file dialog
            return;
        }
        QCOMPARE(boxes.seen.size(), 2);
        QFile f(path);
        QVERIFY2(f.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(path));
        const QString written = QString::fromUtf8(f.readAll());
        QCOMPARE(written, page->wsm->ws()->get_activity_text());
        QVERIFY(written.contains(QStringLiteral("added while open")));
        QVERIFY(!QFile::exists(path + ".md"));
        QCOMPARE(status_text(), "Saved activity log to " + path);
    }
};

QVN_TEST_MAIN(TestWorksheetPageCore)
#include "test_worksheet_page_core.moc"
