// SPDX-License-Identifier: GPL-3.0-or-later
// A real worksheet page over a small CSV, headless: split, one-hot and categorical mapping from
// their boxes to their steps, the change-value reading of an answer, quick statistics and pivot
// as new worksheets, applied code and SQL, and SQL-friendly column names.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
// Reads the worker manager's private members through CloudAppManagerProbe.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "support/closed_port.h"
#include "support/cloud_probe.h"
#include "support/qvn_test_gui.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"
#include "support/dialogs_probe.h"
#include "support/tab_probe.h"
#include "support/worker_service_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "dialogs/dialogs_quick_pivot.h"
#include "dialogs/dialogs_xl_prep.h"
#include "dialogs/step_editor_dialog.h"
#include "dialogs/ui_form_quickpivotdialog.h"
#include "dialogs/ui_form_xlprepdialog.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "platform/shared.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_threads.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

#include <limits>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

namespace {

using ws_test::kEnd;

// 25 distinct ids: one more than none of the encodings asks about.
QByteArray rides_csv() {
    // The 25 rows cycle at different rates: three cities, four ride counts, two zones and 25 trip
    // ids from 100 to 124. Row 0 is Oslo, 1, "s - 2", 100 and row 1 is Lima, 2, "n - 1", 101. The
    // tests name these values and counts directly, so changing a cycle here changes what they must
    // expect.
    QByteArray csv = "city,rides,zone,trip_id\n";
    const char* cities[] = {"Oslo", "Lima", "Riga", "Oslo", "Lima"};
    for (int i = 0; i < 25; ++i)
        csv += QByteArray(cities[i % 5]) + "," + QByteArray::number(i % 4 + 1) + "," +
               (i % 2 ? "n - 1" : "s - 2") + "," + QByteArray::number(100 + i) + "\n";
    return csv;
}

// What an input box showed, and how it is answered.
struct InputBoxReply {
    // True accepts the box, false rejects it; in both cases the text is set first when one is
    // given.
    bool ok = true;
    // The optional tells "leave the proposal alone" apart from "type an empty text", which a plain
    // QString would blur.
    std::optional<QString> text = {}; // none: leave the proposed text
};
struct SeenInputBox {
    QString title;
    QString label;
    QString initial;
};

// Builds the action a ModalCloser runs on the input box while the command under test is still
// blocked inside it. The reply is copied into the closure, but the list is held by reference, so
// it must be declared before the closer and outlive it. A failed check in here leaves just the
// closure, not the test function; the tests notice it through the size of the list.
ModalCloser::WindowAction answer_input(const InputBoxReply& reply, QList<SeenInputBox>& seen) {
    return [reply, &seen](QWidget* w) {
        auto* box = qobject_cast<QInputDialog*>(w);
        QVERIFY2(box, "an input box was expected");
        // The box is recorded before any text is set, so initial holds what the command proposed
        // and not the answer.
        seen << SeenInputBox{box->windowTitle(), box->labelText(), box->textValue()};
        if (reply.text)
            box->setTextValue(*reply.text);
        if (reply.ok)
            box->accept();
        else
            box->reject();
    };
}

// Gives null for a worksheet without steps. The tests compare the returned pointers, so an equal
// result means the very same step object is still last, not merely one that looks alike.
StepPtr last_step(const WorksheetPage& page) {
    const StepList steps = page.wsm->ws()->step_list();
    return steps.isEmpty() ? nullptr : steps.back();
}

// Reads the headers through the grid's model and not from the data frame, so a test that uses it
// proves that the display has followed the data.
QStringList grid_headers(const WorksheetPage& page) {
    QStringList out;
    for (int c = 0; c < page.grid_model->columnCount(); ++c)
        out << page.grid_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
}

} // namespace

// Lets the data tables hold an InputBoxReply in a QVariant for addColumn and QFETCH. The macro has
// to stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(InputBoxReply)

class TestWorksheetCommandsSecond : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

    WorksheetPage* open_page(const QByteArray& csv = rides_csv()) {
        // The file is called rides.csv whatever its content, and the tests rely on that name: the
        // derived tabs are looked up as "rides stats" and "rides pivot", and the SQL reads from
        // rides. A second call overwrites the file of the first.
        return open_worksheet(ws_test::write_file(dir, QStringLiteral("rides.csv"), csv));
    }

    // Returns the first worksheet tab whose name matches exactly, or null. Tabs of another kind
    // fail the cast and are passed over, so it can be polled while a new worksheet is still on its
    // way.
    WorksheetPage* find_page(const QString& tab_name) {
        for (const auto& tab : keeper().tab_list())
            if (auto* page = qobject_cast<WorksheetPage*>(tab.get()))
                if (page->tab_name() == tab_name)
                    return page;
        return nullptr;
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip the test functions, which all need the folder for their
    // CSV. The folder is shared by the whole run, so files of one test are still there in the
    // next.
    void initTestCase() { QVERIFY(dir.isValid()); }
    // Qt Test calls init and cleanup around each data row, not just each function, so every row
    // starts with its own window and leaves no page, step or selection to the next.
    void init() { start_window(true); }
    void cleanup() { close_window(); }

    // Every single-column command refuses no selection with its own sentence, records nothing
    // and opens no input box.
    void single_column_commands_refuse_no_selection_data() {
        // The command column is a key for the if chain in the test; message is the sentence
        // without the separator that the closer adds to recorded texts.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("split") << "split"
                               << "Please select a column to split.";
        QTest::newRow("one-hot") << "one_hot"
                                 << "Please select a column to create one hot encoding.";
        QTest::newRow("categorical") << "categorical_map"
                                     << "Please select a column to create categorical mapping.";
    }
    void single_column_commands_refuse_no_selection() {
        QFETCH(QString, command);
        QFETCH(QString, message);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        const qsizetype steps_before = page->wsm->ws()->step_list().size();
        // The closer must exist before the command is called: a modal box blocks the call until
        // something closes it, and nobody else is there to do so.
        ModalCloser closer;
        if (command == QLatin1String("split"))
            Probe::on_split_column(*page);
        else if (command == QLatin1String("one_hot"))
            Probe::on_one_hot(*page);
        else
            Probe::on_categorical_map(*page);
        // Comparing the whole list also proves that exactly one window came up. A recorded text
        // carries " | " after the sentence, with nothing behind it here.
        QCOMPARE(closer.texts, QStringList{message + QStringLiteral(" | ")});
        QVERIFY(closer.seen.front().is_message_box);
        QCOMPARE(page->wsm->ws()->step_list().size(), steps_before);
    }

    // The box's answer becomes the step's parameters; the step runs and the grid shows its
    // columns.
    void split_records_the_delimiter_as_typed_data() {
        QTest::addColumn<InputBoxReply>("reply");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QString>("delimiter");
        // The default reply accepts the box untouched, so the delimiter recorded has to be the
        // comma that the command itself proposed.
        QTest::newRow("prefilled comma") << InputBoxReply{} << true << ",";
        // The blanks around the hyphen belong to the delimiter. If the command trimmed the answer,
        // "-" would be recorded and the comparison with " - " would fail.
        QTest::newRow("hyphen with blanks kept whole")
            << InputBoxReply{.text = QStringLiteral(" - ")} << true << " - ";
        QTest::newRow("cancel records nothing") << InputBoxReply{.ok = false} << false << "";
    }
    void split_records_the_delimiter_as_typed() {
        QFETCH(InputBoxReply, reply);
        QFETCH(bool, recorded);
        QFETCH(QString, delimiter);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // select_through_header reports success with an empty string, so a failed selection shows
        // its text in the test output.
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, {QStringLiteral("zone")}),
                 QString());
        const StepPtr before = last_step(*page);
        // The spy is made before the command, so the end of the run is counted however early it
        // comes.
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        QList<SeenInputBox> seen;
        // The first action answers message boxes and the second gets the other windows. No message
        // box is expected here; Escape is there so that an unexpected one cannot hang the test.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), answer_input(reply, seen));
        Probe::on_split_column(*page);
        // Checked without waiting, because the box is shown and answered inside the command call.
        // Just the run of the step that follows is waited for.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.front().title, QStringLiteral("Split zone"));
        QCOMPARE(seen.front().initial, QStringLiteral(","));
        if (!recorded) {
            // The same pointer as before means that no step was added or replaced.
            QCOMPARE(last_step(*page), before);
            QVERIFY(closer.texts.size() == 1); // the input box alone
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        const StepPtr step = last_step(*page);
        QVERIFY(step && step != before);
        QCOMPARE(step->step_type, StepType::SPLIT_COLUMN);
        QCOMPARE(step->step_params.value(StepParam::COLUMN_NAME).toString(), "zone");
        QCOMPARE(step->step_params.value(StepParam::SPLIT_USING).toString(), delimiter);
        // The box asks for the delimiter alone; the command adds this -1 to the step by itself.
        QCOMPARE(step->step_params.value(StepParam::NUMBER_OF_SPLITS).toInt(), -1);
        // The CSV has four columns, so a fifth header proves that the split reached the grid. In
        // the comma row no zone value contains a comma, and even then the step has to add a
        // column.
        QVERIFY(grid_headers(*page).size() > 4);
    }

    void split_refuses_two_columns() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page,
                                                {QStringLiteral("zone"), QStringLiteral("city")}),
                 QString());
        ModalCloser closer;
        Probe::on_split_column(*page);
        // With two columns selected the command neither picks one nor opens the input box: the
        // closer saw this sentence and nothing else.
        QCOMPARE(closer.texts,
                 QStringList{QStringLiteral("Please select only one column to split. | ")});
    }

    // One-hot and categorical mapping share their flow: questions first, then one box.
    void encodings_ask_then_record_one_step_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("questions"); // titles of the questions, in order
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("new_column");
        // A typed empty list, so that the rows stream a QStringList into the questions column.
        const QStringList none;
        // City has three distinct values, too few for a question. The new header is prefix,
        // underscore and value: the prefix "city" and the value Oslo give "city_Oslo". The null
        // QString in the typed column means that the proposal is accepted.
        QTest::newRow("one-hot, few values: no question, prefix is the name")
            << "one_hot"
            << "city" << none << "city" << QString() << "city_Oslo";
        // The 25 different trip ids bring up the question about many values. The typed "t"
        // replaces the proposed prefix "trip_id", so id 100 becomes the column "t_100" and no
        // longer carries the name of its source.
        QTest::newRow("one-hot, 25 values: asks first")
            << "one_hot"
            << "trip_id" << QStringList{"Many Unique Values"} << "trip_id"
            << "t"
            << "t_100";
        // The suffix is appended to the column name with nothing in between: "city" and "category"
        // give "citycategory". Whoever wants an underscore has to type it, as the row below does
        // with "_c".
        QTest::newRow("categorical, text column: no question")
            << "categorical_map"
            << "city" << none << "category" << QString() << "citycategory";
        // trip_id is both numeric and rich in values, so it meets both conditions in one run. The
        // list is compared in order: the question about the type has to come before the one about
        // the count.
        QTest::newRow("categorical, numeric with many values: both questions")
            << "categorical_map"
            << "trip_id" << QStringList{"Categorical mapping for non-text?", "Many Unique Values"}
            << "category"
            << "_c"
            << "trip_id_c";
    }
    void encodings_ask_then_record_one_step() {
        QFETCH(QString, command);
        QFETCH(QString, column);
        QFETCH(QStringList, questions);
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        QFETCH(QString, new_column);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, {column}), QString());
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        QList<SeenInputBox> seen;
        // The test is isNull and not isEmpty, so a row could still type an empty text on purpose;
        // a null string leaves the proposal as it is.
        const InputBoxReply reply{.text = typed.isNull() ? std::nullopt
                                                         : std::optional<QString>(typed)};
        // Yes goes to each question, so the flow carries on to the input box, which the second
        // action answers.
        ModalCloser closer(ModalCloser::click(QMessageBox::Yes), answer_input(reply, seen));
        const bool one_hot = command == QLatin1String("one_hot");
        one_hot ? Probe::on_one_hot(*page) : Probe::on_categorical_map(*page);
        QStringList asked;
        // The closer lists message boxes and the input box together, so the questions are filtered
        // out before their order is compared.
        for (const auto& box : closer.seen)
            if (box.is_message_box) {
                asked << box.title;
                // No is the default, so pressing Enter without reading the question does not start
                // an encoding the user was warned about.
                QCOMPARE(box.default_button, QMessageBox::No);
            }
        QCOMPARE(asked, questions);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.front().initial, initial);
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        const StepPtr step = last_step(*page);
        QVERIFY(step);
        QCOMPARE(step->step_type, one_hot ? StepType::ONE_HOT : StepType::CATEGORICAL_MAP);
        QCOMPARE(step->step_params.value(StepParam::COLUMN_NAME).toString(), column);
        // The two steps keep the answer under different keys: one-hot puts it in front of the
        // value, the mapping puts it behind the column name.
        const StepParam key = one_hot ? StepParam::COLUMN_PREFIX : StepParam::COLUMN_SUFFIX;
        QCOMPARE(step->step_params.value(key).toString(), typed.isNull() ? initial : typed);
        // The headers are joined with "|" and searched as one string, which also serves as the
        // failure message. One expected name is enough here; the other new columns are not
        // checked.
        QVERIFY2(grid_headers(*page).join(u'|').contains(new_column),
                 qPrintable(grid_headers(*page).join(u'|')));
    }

    // Declining a question stops before the next one and records nothing.
    void categorical_no_to_the_first_question_stops() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        QCOMPARE(
            ws_test::select_through_header(window->win.get(), *page, {QStringLiteral("trip_id")}),
            QString());
        const StepPtr before = last_step(*page);
        // Just the answer for message boxes is given, since no other window should appear.
        ModalCloser closer(ModalCloser::click(QMessageBox::No));
        Probe::on_categorical_map(*page);
        // trip_id would also bring up the question about many values, as the data above shows. One
        // title in the list proves that the first No ended the command before that question and
        // before the input box.
        QCOMPARE(closer.titles(), QStringList{"Categorical mapping for non-text?"});
        QCOMPARE(last_step(*page), before);
    }

    void change_value_answer_reads_numbers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QVariant>("value");
        // An empty answer gives an invalid QVariant, which stands for a missing value. Three
        // blanks, further down, are text: blanks are dropped just when a number is left over.
        QTest::newRow("empty is missing") << "" << QVariant();
        QTest::newRow("whole") << "12" << QVariant(qlonglong(12));
        QTest::newRow("whole with a point") << "12.0" << QVariant(qlonglong(12));
        // What counts is the value and not the spelling: 1.2e1 is 12, has no fraction and becomes
        // a whole number, exactly like "12.0".
        QTest::newRow("whole with an exponent") << "1.2e1" << QVariant(qlonglong(12));
        QTest::newRow("blanks around a digit") << " 5 " << QVariant(qlonglong(5));
        // A float would keep the sign of minus zero; as a whole number it is plainly 0.
        QTest::newRow("minus zero") << "-0" << QVariant(qlonglong(0));
        QTest::newRow("fraction") << "12.5" << QVariant(12.5);
        QTest::newRow("blanks only stay text") << "   " << QVariant(QStringLiteral("   "));
        QTest::newRow("text") << "abc" << QVariant(QStringLiteral("abc"));
        QTest::newRow("inf stays text") << "inf" << QVariant(QStringLiteral("inf"));
        QTest::newRow("nan stays text") << "nan" << QVariant(QStringLiteral("nan"));
        // 1e400 is beyond the range of a double and would turn into infinity, so the typed text is
        // kept, in line with "inf" and "nan" above.
        QTest::newRow("overflow stays text") << "1e400" << QVariant(QStringLiteral("1e400"));
        // 1e20 has no fraction but exceeds the largest 64-bit whole number, about 9.22e18.
        // Converting it would overflow, so it stays a double.
        QTest::newRow("whole beyond 64 bits stays a float") << "1e20" << QVariant(1e20);
        // This is -2^63, the inclusive lower bound. A range check that left out the limit itself
        // would turn it into a float.
        QTest::newRow("the lowest 64-bit whole number")
            << "-9223372036854775808" << QVariant(std::numeric_limits<qlonglong>::min());
    }
    void change_value_answer_reads_numbers() {
        QFETCH(QString, answer);
        QFETCH(QVariant, value);
        const QVariant got = Probe::change_value_answer(answer);
        // The types are compared first because QVariant treats equal numbers of different types as
        // equal: a double 12.0 would pass for the whole number 12 in the next line.
        QCOMPARE(got.metaType(), value.metaType());
        QCOMPARE(got, value);
    }

    // The clicked cell's value is proposed; the answer, read as a number where it is one,
    // replaces that value in every row of the column. The cell is used up by the command.
    void change_value_from_the_cell_popup_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<InputBoxReply>("reply");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QVariant>("old_value");
        QTest::addColumn<QVariant>("new_value");
        QTest::addColumn<QString>("shown"); // the first row's cell afterwards
        // Accepting the proposal still records a step, from 1 to 1. It shows that the proposed
        // text is read back as a number and does not turn the column's value into text.
        QTest::newRow("number left as proposed")
            << 1 << InputBoxReply{} << "1" << QVariant(qlonglong(1)) << QVariant(qlonglong(1))
            << "1";
        // The answer "7.0" goes through the same reading as in the test above, so the step holds
        // the whole number 7 and the grid shows "7", not "7.0".
        QTest::newRow("whole number with a point")
            << 1 << InputBoxReply{.text = QStringLiteral("7.0")} << "1" << QVariant(qlonglong(1))
            << QVariant(qlonglong(7)) << "7";
        QTest::newRow("text") << 0 << InputBoxReply{.text = QStringLiteral("Bergen")} << "Oslo"
                              << QVariant(QStringLiteral("Oslo"))
                              << QVariant(QStringLiteral("Bergen")) << "Bergen";
        QTest::newRow("cancelled")
            << 0 << InputBoxReply{.ok = false} << "Oslo" << QVariant() << QVariant() << "Oslo";
    }
    void change_value_from_the_cell_popup() {
        QFETCH(int, column);
        QFETCH(InputBoxReply, reply);
        QFETCH(QString, proposed);
        QFETCH(QVariant, old_value);
        QFETCH(QVariant, new_value);
        QFETCH(QString, shown);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // visualRect gives the rectangle in the viewport's coordinates, so the click below has to
        // go to the viewport and not to the table view itself.
        const QRect cell = page->table_view->visualRect(page->grid_model->index(0, column));
        QTest::mouseClick(page->table_view->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(Probe::table_cell_click_column_index(*page), column);
        // A popup left open by the click is closed here. The command is started through its action
        // instead, which does not depend on where the menu came up.
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
        // The popup entry is the one under test: it works on the clicked cell, not on a column
        // selection.
        TabAction* entry = TabProbe::_find_action(*page, Probe::CHANGE_VALUE);
        QVERIFY(entry && entry->popup_action);
        const qsizetype steps_before = page->wsm->ws()->step_list().size();
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        QList<SeenInputBox> seen;
        {
            // This closer ends with the braces, before the test makes a second one that must see
            // no window at all.
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), answer_input(reply, seen));
            entry->popup_action->trigger();
            QCOMPARE(seen.size(), 1);
        }
        const QString name = page->wsm->ws()->df()->column(column);
        QCOMPARE(seen.front().title, QStringLiteral("Change value for ") + name);
        QCOMPARE(seen.front().initial, proposed);
        // The row index goes back to -1 as soon as the command has used the cell. This is checked
        // before the branch, so it holds for a cancelled box too.
        QCOMPARE(Probe::table_cell_click_row_index(*page), -1);
        if (reply.ok) {
            QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
            const StepPtr step = last_step(*page);
            QCOMPARE(step->step_type, StepType::UPDATE_VALUES);
            QCOMPARE(step->step_params.value(StepParam::COLUMN_NAME).toString(), name);
            // The old value has to keep the type it has in the column. QVariant equality alone
            // would accept a double 1.0 for the whole number 1, so the type is compared
            // separately.
            QCOMPARE(step->step_params.value(StepParam::OLD_VALUE).metaType(),
                     old_value.metaType());
            QCOMPARE(step->step_params.value(StepParam::OLD_VALUE), old_value);
            QCOMPARE(step->step_params.value(StepParam::NEW_VALUE).metaType(),
                     new_value.metaType());
            QCOMPARE(step->step_params.value(StepParam::NEW_VALUE), new_value);
        } else {
            QVERIFY(page->ready()); // a run would have made it busy at once
            QCOMPARE(ran.size(), 0);
            QCOMPARE(page->wsm->ws()->step_list().size(), steps_before);
        }
        QCOMPARE(page->grid_model->index(0, column).data().toString(), shown);
        // Every row that held the value took the new one.
        int still_old = 0;
        // Counts the rows that still show the old value. In the cancelled row ten of the 25 still
        // say Oslo; after the change to Bergen the count has to be 0.
        for (int r = 0; r < page->grid_model->rowCount(); ++r)
            still_old += page->grid_model->index(r, column).data().toString() == proposed;
        // Holds for all four rows: the old value is gone exactly when the box was accepted with a
        // different value. Left as proposed, 1 stays 1 in seven rows, and the right side is false
        // as well.
        QCOMPARE(still_old == 0, reply.ok && shown != proposed);
        // Without a new click the command has no cell and shows nothing.
        ModalCloser closer;
        // The first call used up the clicked cell, so this one has to return without opening a box
        // or changing anything.
        Probe::on_change_value(*page);
        QVERIFY(closer.seen.isEmpty());
    }

    // The statistics open as a new worksheet of the numeric columns, their names in the row
    // header.
    void quick_stats_open_a_worksheet_with_the_row_labels() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        Probe::on_quick_stats(*page);
        // The page has to be busy as soon as the command returns, so no second command can start
        // on it while the statistics are being computed.
        QVERIFY(!page->ready());
        QTRY_VERIFY_WITH_TIMEOUT(find_page(QStringLiteral("rides stats")), kEnd);
        WorksheetPage* stats = find_page(QStringLiteral("rides stats"));
        // The tab can be found before its data is there. Waiting for the load and the grid model
        // keeps the lines below from reading through a null pointer.
        QTRY_VERIFY_WITH_TIMEOUT(stats->load_finished_once() && stats->grid_model, kEnd);
        QVERIFY(page->ready());
        const DataFramePtr df = stats->wsm->ws()->df();
        // City and zone are text and drop out; the two numeric columns keep their order from the
        // CSV.
        QCOMPARE(df->columns(), (QStringList{"rides", "trip_id"}));
        QStringList labels;
        for (int r = 0; r < stats->grid_model->rowCount(); ++r)
            labels << stats->grid_model->headerData(r, Qt::Vertical).toString();
        // The names of the statistics are read from the vertical header. As the column list above
        // shows, they are not a column of the new worksheet.
        QCOMPARE(labels, (QStringList{"count", "mean", "std", "min", "25%", "50%", "75%", "max"}));
    }

    void quick_stats_refuse_a_busy_worksheet() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // Stands in for a running job, without the timing a real one would bring.
        page->set_ready(false);
        ModalCloser closer;
        Probe::on_quick_stats(*page);
        QCOMPARE(closer.titles(), QStringList{"Busy"});
        // The refusal must not reset the state: the page is busy with something else, and marking
        // it ready would let further commands in.
        QVERIFY(!page->ready());
        // No job is running that would end and do this, so the test sets the page ready again
        // itself.
        page->set_ready(true);
        // The job would be the window's child from its start on.
        QVERIFY(window->win->findChildren<QuickStatThread*>().isEmpty());
        QVERIFY(!find_page(QStringLiteral("rides stats")));
    }

    // The dialog's combo boxes become the job's choices; refusals come before any job.
    void quick_pivot_from_the_dialog_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("levels"); // L1..L3, "" leaves the placeholder
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("columns");
        // A column without a label gets the method and the summary name, here "Sum of rides",
        // behind the grouping columns.
        QTest::newRow("no label: one summary column")
            << "rides"
            << ""
            << "Sum" << QStringList{"zone", "", ""} << "" << QStringList{"zone", "Sum of rides"};
        // An empty level in the middle is left out and the later one moves up, so the groups are
        // zone and city with no gap or placeholder column between them.
        QTest::newRow("levels 1 and 3, level 2 skipped")
            << "rides"
            << ""
            << "Average" << QStringList{"zone", "", "city"} << ""
            << QStringList{"zone", "city", "Average of rides"};
        // Each of the four ride counts becomes a column named after its value, without "Max of".
        // Zone "s - 2" is found just in rows with 1 or 3 rides and "n - 1" just in those with 2 or
        // 4, yet both groups share all four columns.
        QTest::newRow("label values become columns") << "trip_id"
                                                     << "rides"
                                                     << "Max" << QStringList{"zone", "", ""} << ""
                                                     << QStringList{"zone", "1", "2", "3", "4"};
        // Both the summary and the grouping are missing here, so the row also fixes the order of
        // the checks: the summary column is reported first.
        QTest::newRow("no summary column")
            << ""
            << ""
            << "Sum" << QStringList{"", "", ""}
            << "Please select summary column to calculate the summary for" << QStringList{};
        // A second level does not make up for a missing first one, although zone alone would be
        // enough to group by.
        QTest::newRow("no first level")
            << "rides"
            << ""
            << "Sum" << QStringList{"", "zone", ""}
            << "Please select at least one column to group by" << QStringList{};
    }
    void quick_pivot_from_the_dialog() {
        QFETCH(QString, summary);
        QFETCH(QString, label);
        QFETCH(QString, method);
        QFETCH(QStringList, levels);
        QFETCH(QString, error);
        QFETCH(QStringList, columns);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // Picks an entry by its text, or the placeholder at index 0 for an empty one. findText
        // gives -1 for an unknown text, which clears the combo box, so the check below reports a
        // column that the dialog does not offer.
        const auto pick = [](QComboBox* combo, const QString& text) {
            if (text.isEmpty())
                combo->setCurrentIndex(0); // the placeholder
            else
                combo->setCurrentIndex(combo->findText(text));
            QVERIFY2(text.isEmpty() || combo->currentText() == text, qPrintable(text));
        };
        // The dialog's form is read through the probe; the page refuses a missing choice after OK.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* dialog = qobject_cast<QuickPivotDialog*>(w);
            QVERIFY2(dialog, "the quick pivot dialog was expected");
            Ui::Form_QuickPivotDialog* ui = QuickPivotDialogProbe::ui(*dialog);
            pick(ui->summaryColumnComboBox, summary);
            pick(ui->columnLabelComboBox, label);
            pick(ui->summaryMethodComboBox, method);
            pick(ui->groupByL1ComboBox, levels[0]);
            pick(ui->groupByL2ComboBox, levels[1]);
            pick(ui->groupByL3ComboBox, levels[2]);
            // OK closes the dialog even when a choice is missing, which is why the error rows get
            // this far and find the refusal in the page.
            QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        // Capturing starts before the command, so the error line is caught when it is written.
        qvn_test::LogCapture log;
        Probe::on_quick_pivot(*page);
        if (!error.isEmpty()) {
            // An ordinary error popup: logged, and shown with the error box's prefix.
            QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, kEnd);
            QCOMPARE(closer.seen[1].text, QStringLiteral("An error occurred:\n\n") + error);
            QVERIFY2(log.messages(QStringLiteral("ERROR")).contains(error), qPrintable(log.text()));
            QVERIFY(page->ready());
            QVERIFY(!find_page(QStringLiteral("rides pivot")));
            return;
        }
        // On the good path the dialog is the one window; there is neither a question nor an error
        // box after it.
        QCOMPARE(closer.seen.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(find_page(QStringLiteral("rides pivot")), kEnd);
        WorksheetPage* pivot = find_page(QStringLiteral("rides pivot"));
        QTRY_VERIFY_WITH_TIMEOUT(pivot->load_finished_once() && pivot->grid_model, kEnd);
        // The order counts as well: the grouping columns come first, by level, then the summary
        // columns.
        QCOMPARE(pivot->wsm->ws()->df()->columns(), columns);
        QVERIFY(page->ready());
    }

    // Code and SQL are stored as Base64 of their UTF-8 bytes and run as steps.
    void apply_custom_code_records_and_runs_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("is_sql");
        QTest::addColumn<bool>("on_node");
        QTest::addColumn<QStringList>("columns");
        // The "é" takes two bytes in UTF-8. If the code were stored or read back in another
        // encoding, the new column's name would not match "café".
        QTest::newRow("python with a letter outside ASCII")
            << "df['café'] = df['rides'] * 2" << false << false
            << QStringList{"city", "rides", "zone", "trip_id", "café"};
        // The result of the query replaces the frame: zone and trip_id are gone afterwards,
        // whereas the Python row adds a column to the four that were there.
        QTest::newRow("sql") << "SELECT city, rides FROM rides" << true << false
                             << QStringList{"city", "rides"};
    }
    void apply_custom_code_records_and_runs() {
        QFETCH(QString, code);
        QFETCH(bool, is_sql);
        QFETCH(bool, on_node);
        QFETCH(QStringList, columns);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        ModalCloser closer;
        page->apply_custom_code(code, is_sql, QStringLiteral("rides"), on_node);
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        const StepPtr step = last_step(*page);
        // If no step was recorded, the texts of the boxes seen are printed, as they are the
        // likeliest explanation.
        QVERIFY2(step, qPrintable(closer.texts.join(u'\n')));
        QCOMPARE(step->step_type, is_sql ? StepType::RUN_SQL : StepType::RUN_CODE);
        // Base64 uses ASCII characters alone, so the conversion to Latin-1 loses nothing. The
        // UTF-8 is decoded after the Base64, in the reverse order of storing.
        const QByteArray stored =
            step->step_params.value(StepParam::CODE_BLOCK).toString().toLatin1();
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(stored)), code);
        // The table name is passed in both rows, but just the SQL step may keep it.
        QCOMPARE(step->step_params.contains(StepParam::TABLE_NAME), is_sql);
        QCOMPARE(step->run_on_node, on_node);
        QCOMPARE(page->wsm->ws()->df()->columns(), columns);
        QCOMPARE(grid_headers(*page).size(), columns.size());
    }

    void apply_sql_without_a_table_name_is_refused() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        const qsizetype before = page->wsm->ws()->step_list().size();
        // The missing name is reported to the caller as an exception and not in a box, and it has
        // to be thrown before the step is added, as the unchanged count shows.
        QVERIFY_THROWS_EXCEPTION(ValueError,
                                 page->apply_custom_code(QStringLiteral("SELECT 1"), true, {}));
        QCOMPARE(page->wsm->ws()->step_list().size(), before);
    }

    void sql_friendly_names_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QStringList>("renamed"); // the frame's columns after Yes
        QTest::newRow("all friendly: no question")
            << QByteArray("amount,_id,order_2024") << QStringList{} << QStringList{};
        // Each character that is not allowed becomes one underscore, so the three in "price($)"
        // give "price___". A leading digit is kept and gets an underscore in front: "2nd" becomes
        // "_2nd". The friendly "ok" stays as it is.
        QTest::newRow("the rule per name")
            << QByteArray("unit price,2nd,price($),a-b,ok")
            << QStringList{"unit price", "2nd", "price($)", "a-b"}
            << QStringList{"unit_price", "_2nd", "price___", "a_b", "ok"};
        // Both "a b" and "a-b" would become "a_b", which the third column already holds. That
        // column keeps its name, and the others take _2 and _3 in column order, each avoiding the
        // names given before it.
        QTest::newRow("collisions take the next number")
            << QByteArray("a b,a-b,a_b") << QStringList{"a b", "a-b"}
            << QStringList{"a_b_2", "a_b_3", "a_b"};
        // The check lets the accented name pass, so the question lists "x y" alone, but the
        // renaming covers all columns. Two letters of two bytes each give two underscores, so it
        // replaces characters, not bytes. The literal is split because the "e" after \x9f would
        // otherwise be read as another hex digit.
        QTest::newRow("letters outside A to Z pass but are renamed")
            << QByteArray("Gr\xc3\xb6\xc3\x9f"
                          "e,x y")
            << QStringList{"x y"} << QStringList{"Gr__e", "x_y"};
    }
    void sql_friendly_names() {
        QFETCH(QByteArray, header);
        QFETCH(QStringList, failing);
        QFETCH(QStringList, renamed);
        // One more column than there are commas; the loop below then builds a single data row
        // 0,1,2 and so on of the same width.
        const int n = static_cast<int>(header.count(',')) + 1;
        QByteArray row;
        for (int i = 0; i < n; ++i)
            row += (i ? "," : "") + QByteArray::number(i);
        WorksheetPage* page = open_page(header + "\n" + row + "\n");
        QVERIFY(page);
        // The list is checked on its own first, in column order, because the question's text is
        // built from these names.
        QCOMPARE(Probe::get_not_sql_friendly_cols(*page), failing);
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        ModalCloser closer(ModalCloser::click(QMessageBox::Yes));
        // Returns true both when nothing needs renaming and after Yes. In the second case the
        // renaming step may still be running, hence the wait further down.
        QVERIFY(Probe::check_and_confirm_non_sql_friendly_columns(*page));
        if (failing.isEmpty()) {
            QVERIFY(closer.seen.isEmpty());
            return;
        }
        QCOMPARE(closer.titles(), QStringList{"SQL friendly"});
        // Here Yes is the default, unlike the warnings before the encodings, where it is No.
        QCOMPARE(closer.seen.front().default_button, QMessageBox::Yes);
        // A short list is shown in full, with a blank after every name including the last. The cut
        // form is tested further down.
        QVERIFY(closer.seen.front().text.endsWith(failing.join(u' ') + u' '));
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        QCOMPARE(last_step(*page)->step_type, StepType::RENAME_COLUMNS);
        QCOMPARE(page->wsm->ws()->df()->columns(), renamed);
    }

    // Every candidate name taken: the renaming is refused in a sentence and records nothing.
    void sql_friendly_names_run_out() {
        QByteArray header = "a b,a_b";
        QByteArray row = "0,1";
        // "a b" wants the name "a_b", which is taken, and so are a_b_2 to a_b_9998. The refusal
        // expected below therefore also means that a_b_9999 is not tried.
        for (int n = 2; n <= 9998; ++n) {
            header += ",a_b_" + QByteArray::number(n);
            row += ",1";
        }
        WorksheetPage* page = open_page(header + "\n" + row + "\n");
        QVERIFY(page);
        const qsizetype before = page->wsm->ws()->step_list().size();
        ModalCloser closer(ModalCloser::click(QMessageBox::Yes));
        // The question is asked first and answered with Yes; the names run out while the renaming
        // is being worked out, before a step exists.
        QVERIFY_THROWS_EXCEPTION(ValueError,
                                 Probe::check_and_confirm_non_sql_friendly_columns(*page));
        QCOMPARE(closer.titles(), QStringList{"SQL friendly"});
        QCOMPARE(page->wsm->ws()->step_list().size(), before);
    }

    void sql_friendly_question_declined_or_cut() {
        QByteArray header;
        // The names "col 0" to "col 29" contain a blank, so all 30 fail the check. With a blank
        // after each they make 10 * 6 + 20 * 7 = 200 characters, twice what the question shows.
        for (int i = 0; i < 30; ++i)
            header += (i ? "," : "") + QByteArray("col ") + QByteArray::number(i);
        QByteArray row;
        for (int i = 0; i < 30; ++i)
            row += (i ? "," : "") + QByteArray::number(i);
        WorksheetPage* page = open_page(header + "\n" + row + "\n");
        QVERIFY(page);
        const qsizetype before = page->wsm->ws()->step_list().size();
        ModalCloser closer(ModalCloser::click(QMessageBox::No));
        QVERIFY(!Probe::check_and_confirm_non_sql_friendly_columns(*page));
        QCOMPARE(closer.seen.size(), 1);
        const QString text = closer.seen.front().text;
        QVERIFY(text.endsWith(QStringLiteral(" ...")));
        // The part after the first empty line is the list of names: 100 characters are kept and "
        // ..." adds 4. The introduction in front of it does not count towards the limit.
        QCOMPARE(text.section(QStringLiteral("\n\n"), 1).size(), 100 + 4);
        QVERIFY(page->ready());
        QCOMPARE(page->wsm->ws()->step_list().size(), before);
    }
    // Graph, Code and Query ask the hub for a tab over this page; a busy page opens nothing.
    void tab_commands_ask_the_hub_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("mode"); // "chart" for the chart tab
        // Each command is tested ready and busy. addRow builds the row names from a format, so
        // "graph" and "graph, busy" can be told apart in the output.
        for (const bool busy : {false, true}) {
            const char* state = busy ? ", busy" : "";
            QTest::addRow("graph%s", state) << "graph" << busy << "chart";
            QTest::addRow("code%s", state) << "code" << busy << "python";
            QTest::addRow("sql%s", state) << "sql" << busy << "sql";
        }
    }
    void tab_commands_ask_the_hub() {
        QFETCH(QString, command);
        QFETCH(bool, busy);
        QFETCH(QString, mode);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // The application makes the worker manager at start-up; the code tab the hub opens
        // asks it.
        CloudAppManagerFactory::create_singleton(window->win.get());
        EventHub& hub = *Tab::app_status().signals_;
        // Both signals are watched in every row, so a command that asks for the wrong kind of tab
        // is noticed as well.
        QSignalSpy charts(&hub, &EventHub::_on_create_chart_tab);
        QSignalSpy scripts(&hub, &EventHub::_on_create_script_tab);
        if (busy)
            page->set_ready(false);
        ModalCloser closer;
        if (command == QLatin1String("graph"))
            Probe::on_graph(*page);
        else if (command == QLatin1String("code"))
            Probe::on_code(*page);
        else
            Probe::on_sql(*page);
        if (busy) {
            QCOMPARE(closer.titles(), QStringList{"Busy"});
            // The refusal has to come before the hub is asked; a tab opened over a busy page would
            // work on data that is about to change.
            QCOMPARE(charts.size() + scripts.size(), 0);
            page->set_ready(true);
            return;
        }
        if (mode == QLatin1String("chart")) {
            QCOMPARE(charts.size(), 1);
            // The first argument is the page itself, which tells the receiver which worksheet the
            // new tab belongs to.
            QCOMPARE(charts.first().first().value<QObject*>(), page);
            QCOMPARE(scripts.size(), 0);
        } else {
            QCOMPARE(scripts.size(), 1);
            QCOMPARE(scripts.first().at(0).value<QObject*>(), page);
            // Code and Query share one signal and differ just in this mode, "python" or "sql".
            QCOMPARE(scripts.first().at(1).toString(), mode);
            QVERIFY(scripts.first().at(2).toString().isEmpty());
        }
    }

    // With an AI service set up the assistant opens a code tab in its mode; without, the
    // service's own question is all (worker_commands_offline_ask_to_go_online).
    void assistant_opens_a_code_tab_in_its_mode() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        CloudAppManager& mgr = qvn_test::online_worker_service(window->win.get());
        // A loopback port nobody answers on: the login is never used here.
        const QString host =
            QStringLiteral("http://127.0.0.1:%1").arg(qvn_test::closed_loopback_port());
        quorvan::CloudAppManagerProbe::set_k8s_config_list(
            mgr, {std::make_shared<K8sConfig>(
                     K8sConfigInit{.host_url = host, .email = QStringLiteral("ana@example.org")})});
        EventHub& hub = *Tab::app_status().signals_;
        QSignalSpy scripts(&hub, &EventHub::_on_create_script_tab);
        ModalCloser closer;
        Probe::on_ai_assistant(*page);
        // The configuration set above is enough to get past the question about going online; no
        // login or other box may appear on the way to the tab.
        QVERIFY(closer.seen.isEmpty());
        QCOMPARE(scripts.size(), 1);
        QCOMPARE(scripts.first().at(0).value<QObject*>(), page);
        QCOMPARE(scripts.first().at(1).toString(), QStringLiteral("ai_assistant"));
    }

    // An export writes the workbook, sets the last folder at once and asks to open the file.
    void xl_export_writes_then_asks() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // Without the worker service the command would stop at the question about going online,
        // and the dialog would not be reached.
        qvn_test::online_worker_service(window->win.get());
        const QString folder = dir.path() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/rides.xlsx");
        // No declines the offer to open the workbook, so the test does not start another program.
        // The dialog itself goes to the second action.
        ModalCloser closer(ModalCloser::click(QMessageBox::No), [&](QWidget* w) {
            auto* dialog = qobject_cast<XLPrepDialog*>(w);
            QVERIFY2(dialog, "the Excel preparation dialog was expected");
            // The operation and the file are set on the dialog directly, which avoids a native
            // file dialog that the closer could not answer.
            dialog->operation = QStringLiteral("export");
            dialog->file_name = path;
            XLPrepDialogProbe::ui(*dialog)->numberofRowsLineEdit->setText(QStringLiteral("10"));
            dialog->accept();
        });
        Probe::on_xl_prep(*page);
        // Checked right after the command returns and before the wait, since the folder must not
        // depend on how the export ends.
        QCOMPARE(Tab::app_status().last_used_folder, folder);
        // The dialog was the first window; the question comes when the export is done, so the file
        // can be looked for after this line.
        QTRY_COMPARE_WITH_TIMEOUT(closer.titles().size(), 2, kEnd);
        QCOMPARE(closer.seen[1].title, QStringLiteral("Export completed"));
        QCOMPARE(closer.seen[1].text,
                 QStringLiteral("Export to rides.xlsx is completed.\n\nWould you like to open the "
                                "file in Excel?"));
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(page->ready());
    }

    // Step files: an empty one does nothing, one with commands opens the editor, whose
    // accepted steps run after the existing ones; the suffix is matched exactly, so one in
    // capitals imports nothing.
    void xl_import_of_a_step_file_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("editor");
        QTest::addColumn<QStringList>("columns");
        const QStringList all{"city", "rides", "zone", "trip_id"};
        // One command per line: the step's name, a blank and its parameters as JSON. Deleting zone
        // leaves three columns, which is how the test tells a run from no run.
        const QByteArray drop = "DELETE_COLUMNS {\"COLUMN_LIST\": [\"zone\"]}\n";
        QTest::newRow("empty file") << "empty.dp" << QByteArray() << true << false << all;
        QTest::newRow("accepted") << "drop.dp" << drop << true << true
                                  << QStringList{"city", "rides", "trip_id"};
        // The content is the same as in the accepted row, so just the spelling of the suffix can
        // explain that no editor opens.
        QTest::newRow("capital suffix") << "DROP.DP" << drop << true << false << all;
        QTest::newRow("cancelled") << "drop.dp" << drop << false << true << all;
    }
    void xl_import_of_a_step_file() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(bool, accept);
        QFETCH(bool, editor);
        QFETCH(QStringList, columns);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        qvn_test::online_worker_service(window->win.get());
        const QString path = dir.path() + QStringLiteral("/") + file;
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // Closing writes out what is still buffered; the import opens the file by its path and
        // would otherwise find less or nothing.
        f.close();
        // Cleared so that the folder found after the import was set by it and is not left over
        // from opening the CSV.
        Tab::app_status().last_used_folder.clear();
        const qsizetype steps_before = page->wsm->ws()->step_list().size();
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        QStringList editors;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            // The same action serves both windows in turn: the preparation dialog first, then the
            // step editor if the import opens one.
            if (auto* dialog = qobject_cast<XLPrepDialog*>(w)) {
                dialog->operation = QStringLiteral("import");
                dialog->file_name = path;
                dialog->accept();
            } else if (auto* editor = qobject_cast<StepEditorDialog*>(w)) {
                editors << editor->windowTitle();
                auto* box = editor->findChild<QDialogButtonBox*>();
                QVERIFY(box);
                QTest::mouseClick(
                    box->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                    Qt::LeftButton);
            }
        });
        Probe::on_xl_prep(*page);
        // The folder is remembered in all four rows, even when nothing is imported or the editor
        // is cancelled.
        QCOMPARE(Tab::app_status().last_used_folder, dir.path());
        QCOMPARE(editors.size(), editor ? 1 : 0);
        // Fewer than four columns marks the one row whose step really runs; in the others the
        // frame has to stay whole.
        if (columns.size() < 4) {
            QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
            QCOMPARE(page->wsm->ws()->step_list().size(), steps_before + 1);
        } else {
            QVERIFY(page->ready()); // a run would have made it busy at once
            QCOMPARE(ran.size(), 0);
            QCOMPARE(page->wsm->ws()->step_list().size(), steps_before);
        }
        QCOMPARE(page->wsm->ws()->df()->columns(), columns);
    }
    // A workbook brought back unchanged opens the editor of detected steps with none listed, and
    // its OK adds no step; a capital suffix starts no import at all.
    void xl_import_of_an_unchanged_workbook_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("editor");
        QTest::newRow("lower-case suffix") << "back.xlsx" << true;
        QTest::newRow("capital suffix") << "BACK.XLSX" << false;
    }
    void xl_import_of_an_unchanged_workbook() {
        QFETCH(QString, file);
        QFETCH(bool, editor);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        qvn_test::online_worker_service(window->win.get());
        const QString exported = dir.path() + QStringLiteral("/rides.xlsx");
        // The folder is shared between the tests, so a workbook of an earlier row is removed;
        // otherwise it could pass for the new export.
        QFile::remove(exported);
        {
            ModalCloser closer(ModalCloser::click(QMessageBox::No), [&](QWidget* w) {
                auto* dialog = qobject_cast<XLPrepDialog*>(w);
                QVERIFY(dialog);
                dialog->operation = QStringLiteral("export");
                dialog->file_name = exported;
                // 25 is the number of rows in the CSV, so the workbook holds the whole worksheet
                // and the comparison after the import finds no missing row.
                XLPrepDialogProbe::ui(*dialog)->numberofRowsLineEdit->setText(QStringLiteral("25"));
                dialog->accept();
            });
            Probe::on_xl_prep(*page);
            QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, kEnd);
        }
        // The page has to be idle before the import starts, or the command could be refused as
        // busy.
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        const QString path = dir.path() + QStringLiteral("/") + file;
        // QFile::copy does not overwrite, so a file left under this name would make the copy fail.
        QFile::remove(path);
        QVERIFY(QFile::copy(exported, path));
        const qsizetype steps_before = page->wsm->ws()->step_list().size();
        QStringList editors;
        // Starts at -1 so that "the editor never opened" cannot be mistaken for "the editor listed
        // 0 steps".
        int listed = -1;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* dialog = qobject_cast<XLPrepDialog*>(w)) {
                dialog->operation = QStringLiteral("import");
                dialog->file_name = path;
                dialog->accept();
            } else if (auto* steps = qobject_cast<StepEditorDialog*>(w)) {
                editors << steps->windowTitle();
                auto* list = steps->findChild<QListWidget*>(QStringLiteral("stepsListWidget"));
                QVERIFY(list);
                listed = list->count();
                auto* box = steps->findChild<QDialogButtonBox*>();
                QVERIFY(box);
                QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
            }
        });
        Probe::on_xl_prep(*page);
        // Detecting the steps goes on after the command has returned, so the editor is waited for.
        // With the capital suffix there is nothing to wait for.
        if (editor)
            QTRY_COMPARE_WITH_TIMEOUT(editors.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QCOMPARE(Tab::app_status().last_used_folder, dir.path());
        // Two windows are the dialog and the editor, one is the dialog alone; a message box in
        // either case would raise the count.
        QCOMPARE(closer.seen.size(), editor ? 2 : 1);
        if (editor) {
            QCOMPARE(editors.front(),
                     QStringLiteral("Detected Data Prep steps for ") + page->tab_name());
            QCOMPARE(listed, 0);
        }
        // Accepting an empty list must not leave an empty step behind, so the count is the same in
        // both rows.
        QCOMPARE(page->wsm->ws()->step_list().size(), steps_before);
    }
    // The comparison is offered once, and only after a step that changes more than types.
    void profile_compare_to_original_data() {
        QTest::addColumn<QString>("recorded"); // "", "type" or "delete"
        QTest::addColumn<QMessageBox::StandardButton>("reply");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("compare");
        // With just the loaded file there is no difference to compare, so the answer is false
        // without a question. The reply in the rows with 0 questions is never used.
        QTest::newRow("load only") << "" << QMessageBox::Yes << 0 << false;
        QTest::newRow("type change only") << "type" << QMessageBox::Yes << 0 << false;
        QTest::newRow("a delete, Yes") << "delete" << QMessageBox::Yes << 1 << true;
        QTest::newRow("a delete, No") << "delete" << QMessageBox::No << 1 << false;
    }
    void profile_compare_to_original() {
        QFETCH(QString, recorded);
        QFETCH(QMessageBox::StandardButton, reply);
        QFETCH(int, questions);
        QFETCH(bool, compare);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        if (!recorded.isEmpty()) {
            QSignalSpy ran(page, &WorksheetPage::step_run_finished);
            // The type change leaves the same columns and rows in place, whereas the delete takes
            // zone away; that difference decides whether the question is asked.
            const StepPtr step =
                recorded == QLatin1String("type")
                    ? std::make_shared<Step>(StepType::CHANGE_COLUMN_TYPE,
                                             StepParams{{StepParam::COLUMN_NAME, "rides"},
                                                        {StepParam::COLUMN_TYPE, "Decimal"}})
                    : std::make_shared<Step>(
                          StepType::DELETE_COLUMNS,
                          StepParams{{StepParam::COLUMN_LIST, QStringList{"zone"}}});
            // The step goes through the page's own run, so it is recorded like a user's step and
            // has finished before the question is put.
            Probe::_run_step(*page, step);
            QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
            QCOMPARE(last_step(*page)->step_type, step->step_type);
        }
        ModalCloser closer(ModalCloser::click(reply));
        // The return value is the user's choice after a question, and false when none was needed.
        QCOMPARE(Probe::_profile_compare_to_original(*page), compare);
        QCOMPARE(closer.seen.size(), questions);
        if (questions) {
            QCOMPARE(closer.seen.front().title, QStringLiteral("Compare to Original?"));
            QCOMPARE(closer.seen.front().default_button, QMessageBox::No);
        }
    }

    // Offline, the commands that need a worker only offer to go online.
    void worker_commands_offline_ask_to_go_online_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("profile") << "profile";
        QTest::newRow("plot") << "plot";
        QTest::newRow("excel prep") << "xl_prep";
        QTest::newRow("assistant") << "ai_assistant";
    }
    void worker_commands_offline_ask_to_go_online() {
        QFETCH(QString, command);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        QSignalSpy tabs(Tab::app_status().signals_.get(), &EventHub::_on_create_profiling_tab);
        QSignalSpy scripts(Tab::app_status().signals_.get(), &EventHub::_on_create_script_tab);
        // No keeps the page offline, so the command has to end there. One title in the list proves
        // that declining does not bring up another box.
        ModalCloser closer(ModalCloser::click(QMessageBox::No));
        if (command == QLatin1String("profile"))
            Probe::on_profile(*page);
        else if (command == QLatin1String("plot"))
            Probe::on_plot(*page);
        else if (command == QLatin1String("xl_prep"))
            Probe::on_xl_prep(*page);
        else
            Probe::on_ai_assistant(*page);
        QCOMPARE(closer.titles(), QStringList{"Online"});
        QCOMPARE(scripts.size(), 0);
        QVERIFY(page->ready());
        // The hub's signals reach the spies directly, while the command runs.
        QCOMPARE(tabs.size(), 0);
    }
    // The catalogue names reach their commands: each action, triggered, gives its command's
    // own first answer.
    void actions_reach_their_commands_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("split_column") << "split_column"
                                      << "Please select a column to split.";
        QTest::newRow("one_hot") << "one_hot"
                                 << "Please select a column to create one hot encoding.";
        QTest::newRow("categorical_map") << "categorical_map"
                                         << "Please select a column to create categorical mapping.";
        // No worker service is set up in this test, so the profile command answers with the
        // question about going online. That is enough to recognise it without running a profile.
        QTest::newRow("profile") << "profile"
                                 << "You need to be online for this operation.\n\nWould you "
                                    "like to go online?";
    }
    void actions_reach_their_commands() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        static constexpr TabCommand kCommands[] = {
            TabCommand{"split_column"}, TabCommand{"one_hot"}, TabCommand{"categorical_map"},
            TabCommand{"profile"}};
        TabAction* action = nullptr;
        // Creates just the action of the row under test. Its own on_action does nothing, so an
        // answer seen later cannot come from there.
        for (const TabCommand& command : kCommands)
            if (command.name() == name)
                action = &TabProbe::create_action(
                    *page, command,
                    {.text = name, .on_action = [] {}, .location = TabActionLocation::TOOLBAR});
        QVERIFY(action && action->toolbar_action);
        // Connecting comes after the action has been made, and it is this connection that the
        // trigger below has to go through. A name wired to the wrong command would show that
        // command's sentence instead.
        Probe::connect_data_prep_actions_second_(*page);
        ModalCloser closer;
        action->toolbar_action->trigger();
        QCOMPARE(closer.texts, QStringList{shown + QStringLiteral(" | ")});
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc has to be included
// after it; without that the test would not link.
QVN_TEST_MAIN(TestWorksheetCommandsSecond)
#include "test_worksheet_commands_second.moc"
