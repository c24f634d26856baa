// SPDX-License-Identifier: GPL-3.0-or-later
// The step editor over a worksheet's steps: entries and icons, the edit-button rule, removal
// marks and OK, text edits of filter, formula, code, SQL and snippet steps (refused texts stay
// in the editor), a new source for the load step, and the detected-steps mode.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs_flex_edit.h"
#include "dialogs/step_editor_dialog.h"
#include "dialogs/ui_form_flexeditdialog.h"
#include "dialogs/ui_form_stepeditordialog.h"
#include "feedback/icon_store.h"
#include "scout/scout_def.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"

#include <QDialogButtonBox>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <deque>

using quorvan::FlexEditDialogProbe;
using quorvan::StepEditorDialog;
using quorvan::StepEditorDialogProbe;
using quorvancore::ConnConfPtr;
using quorvancore::LocalFileConnConf;
using quorvancore::Step;
using quorvancore::StepList;
using quorvancore::StepParam;
using quorvancore::StepParams;
using quorvancore::StepPtr;
using quorvancore::StepType;
namespace scout = quorvan::scout;

namespace {

// The explicit template argument stores the base pointer type. Without it the variant would hold a
// shared_ptr to LocalFileConnConf, which is a different type to QVariant than ConnConfPtr.
QVariant conf(const QString& path) {
    return QVariant::fromValue<ConnConfPtr>(std::make_shared<LocalFileConnConf>(path));
}

StepPtr step(StepType type, StepParams params) {
    return std::make_shared<Step>(type, std::move(params));
}

// Two parameters after `df`, each with a default. Their order here is the order in which
// snippet_parameters expects to see them in the editor.
const QString SNIPPET_CODE = "def add_row_number(df, new_column_name: str = 'row_number', "
                             "start: int = 1):\n    return df\n";

// One step of every kind the editor opens, and a sort step it does not.
StepList worksheet_steps() {
    // Built anew on each call, so a test can compare a list that has been through the dialog with
    // a fresh one.
    return {
        step(StepType::LOAD, {{StepParam::CONN_CONF, conf("/data/sales.csv")}}),
        step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "[age] > 30"}}),
        step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "double"},
                                     {StepParam::FORMULA_EXPRESSION, "[age] * 2"}}),
        step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"age"}},
                              {StepParam::ASCENDING_LIST, QVariantList{true}}}),
        step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code("df['x'] = 1")}}),
        step(StepType::RUN_CODE, {{StepParam::SNIPPET_PATH, "/snippets/add_row_number.py"},
                                  {StepParam::CODE_BLOCK, Step::encode_code(SNIPPET_CODE)},
                                  {StepParam::SNIPPET_PARAMS,
                                   QVariantMap{{"new_column_name", "row_number"}, {"start", 1}}}}),
        step(StepType::RUN_SQL,
             {{StepParam::CODE_BLOCK, Step::encode_code("SELECT * FROM sales WHERE age > 3")},
              {StepParam::TABLE_NAME, "sales"}})};
}

// The names follow the order of worksheet_steps(), so each serves as a list row and as an index
// into the dialog's step list. A step added, moved or dropped there needs the same change here.
enum Row { LOAD, FILTER, FORMULA, SORT, CODE, SNIPPET, SQL };

QStringList entry_texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Asks for both signs of a removal mark. An entry that is marked and then edited turns green and
// no longer passes, although its row remains in removed_step_id_list.
bool is_marked(const QListWidgetItem* item) {
    return item->font().strikeOut() && item->foreground().color() == QColor("red");
}

bool is_green(const QListWidgetItem* item) {
    return item->foreground().color() == QColor("green");
}

// Plays the modal windows a command opens: each editor window takes the next action; message
// boxes are recorded and closed.
struct Script {
    using Action = std::function<void(QWidget*)>;
    // Taken from the front, one for each window that is not a message box, in the order the
    // windows open.
    std::deque<Action> actions;
    // Declared after `actions` because its handler uses them: members are destroyed in reverse
    // order, so the closer goes first. A window that finds no action left fails the test and is
    // named by its title.
    qvn_test::ModalCloser closer{qvn_test::ModalCloser::key(Qt::Key_Escape), [this](QWidget* w) {
                                     QVERIFY2(!actions.empty(), qPrintable(w->windowTitle()));
                                     // The action leaves the queue before it runs, so a further
                                     // window opened while it is running gets the next one and not
                                     // the same one again.
                                     Action a = actions.front();
                                     actions.pop_front();
                                     a(w);
                                 }};
    // Gives the texts of the message boxes alone, in the order they appeared; editor windows are
    // recorded in `seen` too but left out here.
    QStringList boxes() const {
        QStringList out;
        for (const auto& s : closer.seen)
            if (s.is_message_box)
                out << s.text;
        return out;
    }
};

// Types `text` over the editor's text and confirms; records what the editor showed.
Script::Action edit_to(const QString& text, QString* shown = nullptr, QString* title = nullptr) {
    // The action runs after edit_to has returned, hence the capture by value. `shown` and `title`
    // are captured as pointers, so the strings they point to must still exist when the editor
    // opens.
    return [=](QWidget* w) {
        // Any other kind of window gives null here and fails the test, so this action also proves
        // that the step editor was what opened.
        auto* editor = qobject_cast<quorvan::FlexEditDialog*>(w);
        QVERIFY(editor);
        QPlainTextEdit* box = FlexEditDialogProbe::ui(*editor)->mainPlainTextEdit;
        if (shown)
            *shown = box->toPlainText();
        if (title)
            *title = editor->windowTitle();
        // The form has an extra button that must stay hidden when a step is edited.
        QVERIFY(!FlexEditDialogProbe::ui(*editor)->firstPushButton->isVisible());
        // The old text is read above and cleared here. With an empty `text` the split below yields
        // one empty line, nothing is typed, and the box is confirmed empty.
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        // Return is pressed between lines and not after the last: "a\nb" becomes a, Return, b.
        // This keeps a trailing line break out of the stored text.
        const QStringList lines = text.split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(box, Qt::Key_Return);
            // Keys for ASCII; other characters arrive as an input method commits them.
            const bool ascii = std::all_of(lines[i].begin(), lines[i].end(),
                                           [](QChar c) { return c.unicode() < 0x80; });
            if (ascii)
                QTest::keyClicks(box, lines[i]);
            else
                box->insertPlainText(lines[i]);
        }
        QTest::mouseClick(FlexEditDialogProbe::ui(*editor)->buttonBox->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    };
}

// The counterpart of edit_to: optionally records what the editor shows, then leaves by Cancel
// without typing.
Script::Action cancel_editor(QString* shown = nullptr) {
    return [=](QWidget* w) {
        auto* editor = qobject_cast<quorvan::FlexEditDialog*>(w);
        QVERIFY(editor);
        if (shown)
            *shown = FlexEditDialogProbe::ui(*editor)->mainPlainTextEdit->toPlainText();
        QTest::mouseClick(
            FlexEditDialogProbe::ui(*editor)->buttonBox->button(QDialogButtonBox::Cancel),
            Qt::LeftButton);
    };
}

struct Editor {
    explicit Editor(StepList steps = worksheet_steps(), StepEditorDialog::Options options = {})
        : original(steps), dialog(nullptr, steps, options) {
        dialog.show();
        // QVERIFY returns from the function it stands in; here that is the lambda, so a failed
        // wait is recorded and construction still finishes.
        [this] { QVERIFY(QTest::qWaitForWindowExposed(&dialog)); }();
    }
    // Shares its step objects with the list handed to the dialog, so a step that the dialog
    // altered in place, instead of in its copy, would show up here.
    StepList original;
    StepEditorDialog dialog;
    // Initialised from `dialog`, so it has to stay declared below it.
    Ui::Form_StepEditorDialog& ui = *StepEditorDialogProbe::ui(dialog);

    // Picks a row with a real mouse click, so selection and current row change as they do for a
    // user. The list is scrolled first because the item's rectangle is in viewport coordinates,
    // and a click on a row out of view would miss.
    void pick(int row) {
        QListWidget* list = ui.stepsListWidget;
        list->scrollToItem(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    }
    void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Reads the dialog's working copy; the worksheet's own steps are in `original`.
    const StepParams& params(int row) const { return dialog.updated_step_list[row]->step_params; }
};

// Marks the sort step for removal and edits the filter step: one entry of each look.
void remove_sort_and_edit_filter(Editor& e) {
    e.pick(SORT);
    e.click(e.ui.removeStep);
    // Removing the sort step has moved the current row on to the code step, so the filter step has
    // to be clicked before the edit.
    e.pick(FILTER);
    // Has to exist before the click: the editor is modal, and the click does not return until the
    // queued action has closed it.
    Script script;
    script.actions.push_back(edit_to("[age] > 40"));
    e.click(e.ui.viewEditStepPushButton);
}

} // namespace

class TestStepEditorDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void form_on_a_bare_dialog();
    void lists_the_steps();
    void icons_by_step_kind_data();
    void icons_by_step_kind();
    void edit_button_follows_the_current_step_data();
    void edit_button_follows_the_current_step();
    void entry_number_gives_the_position();
    void empty_list();
    void remove_step_marks_and_moves_down();
    void remove_step_refusals();
    void remove_all_keeps_the_load_step();
    void ok_drops_marked_steps_cancel_changes_nothing();
    void text_edits_data();
    void text_edits();
    void unchanged_text_is_no_edit();
    void rejected_sql_keeps_the_users_text();
    void snippet_parameters_data();
    void snippet_parameters();
    void snippet_refusals_keep_the_text_data();
    void snippet_refusals_keep_the_text();
    void snippet_reading_rules_data();
    void snippet_reading_rules();
    void snippet_text_names_the_snippet_data();
    void snippet_text_names_the_snippet();
    void snippet_reading_leaves_the_gui_thread_free_data();
    void snippet_reading_leaves_the_gui_thread_free();
    void broken_steps_fail_before_the_editor_data();
    void broken_steps_fail_before_the_editor();
    void new_source_for_the_load_step();
    void detected_steps_mode();
    void held_steps_are_marked();
    void marks_keep_their_colours_in_both_schemes_data();
    void marks_keep_their_colours_in_both_schemes();
    void screenshots();
};

// Qt Test runs this once before the other tests. The icon store is global, so the tests start from
// the light set; screenshots() switches it and puts it back.
void TestStepEditorDialog::initTestCase() {
    quorvan::icons_glbl().is_dark_mode = false;
    quorvan::icons_glbl().reset_icons();
}

// The commands and OK/Cancel share one row under the list, left to right, with their pictures.
void TestStepEditorDialog::form_on_a_bare_dialog() {
    // A plain dialog without the logic of StepEditorDialog, so all five buttons are visible at
    // once, including those that the real dialog hides in one mode or the other.
    QDialog dialog;
    Ui::Form_StepEditorDialog form;
    form.setupUi(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("StepEditorDialog"));
    QCOMPARE(dialog.size(), QSize(986, 643));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    // QIcon has no comparison of its own, so icons are drawn at one fixed size and compared as
    // images.
    auto picture = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); };
    // Two icons without a picture would compare equal, so the presence of one is checked before
    // the comparison.
    QVERIFY(!form.removeStep->icon().isNull());
    QCOMPARE(picture(form.removeStep->icon()),
             picture(QIcon(QStringLiteral(":/rc/img/toolbar/terminate.png"))));
    QCOMPARE(picture(form.viewEditStepPushButton->icon()),
             picture(QIcon(QStringLiteral(":/rc/img/mini/pencil.png"))));
    QCOMPARE(picture(form.editDPPushButton->icon()),
             picture(QIcon(QStringLiteral(":/rc/img/mini/pencil.png"))));
    QCOMPARE(picture(form.showDPErrorsPushButton->icon()),
             picture(QIcon(QStringLiteral(":/rc/img/error.png"))));
    QVERIFY(form.removeAllSteps->icon().isNull());
    QVERIFY(!form.buttonBox->centerButtons());
    auto* row_layout = dialog.findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
    QVERIFY(row_layout);
    // The count includes spacers, so six items mean five buttons and the button box with nothing
    // in between.
    QCOMPARE(row_layout->count(), 6);
    QCOMPARE(row_layout->itemAt(5)->widget(), form.buttonBox);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // One row: each widget right of the one before and level with the first.
    const QList<QWidget*> row = {
        form.removeStep,       form.removeAllSteps,         form.viewEditStepPushButton,
        form.editDPPushButton, form.showDPErrorsPushButton, form.buttonBox};
    // QRect::right() is the last column inside the rectangle, so widgets that touch without a gap
    // still pass.
    for (qsizetype i = 1; i < row.size(); ++i) {
        QVERIFY2(row[i]->geometry().left() >= row[i - 1]->geometry().right(),
                 qPrintable(row[i]->objectName()));
        // Level means overlapping in height with the first button, not sharing its top edge,
        // because the widgets of a row may differ in height.
        QVERIFY(row[i]->geometry().top() <= form.removeStep->geometry().bottom());
        QVERIFY(row[i]->geometry().bottom() >= form.removeStep->geometry().top());
    }
    QVERIFY(form.removeStep->geometry().top() >= form.stepsListWidget->geometry().bottom());
    // The row ends at the right edge: no spacer takes the width the buttons leave.
    QVERIFY(dialog.width() - form.buttonBox->geometry().right() < 30);
}

void TestStepEditorDialog::lists_the_steps() {
    Editor e;
    QCOMPARE(e.dialog.windowTitle(), QStringLiteral("Steps"));
    // One entry a step: its position from 1, ")", a blank and the step's display name.
    const QStringList texts = entry_texts(e.ui.stepsListWidget);
    QCOMPARE(texts,
             (QStringList{"1) Load sales.csv", "2) Filter: [age] > 30",
                          "3) Formula: double = [age] * 2", "4) Sort by age ↑", "5) Custom code",
                          "6) Snippet: add row number", "7) SQL query on sales"}));
    // The index counts from 0 and the number shown from 1: index 3 gives "4)".
    QCOMPARE(StepEditorDialog::get_step_text(e.original, 3), QStringLiteral("4) Sort by age ↑"));
    // The last entry is current and selected.
    QCOMPARE(e.ui.stepsListWidget->currentRow(), int(SQL));
    QVERIFY(e.ui.stepsListWidget->item(SQL)->isSelected());
    // Holds the row counted from 0, so it is 6 for the entry that reads "7)".
    QCOMPARE(e.dialog.selected_step_id, int(SQL));
    QVERIFY(e.ui.removeAllSteps->isVisible());
    QVERIFY(!e.ui.editDPPushButton->isVisible());
    QVERIFY(!e.ui.showDPErrorsPushButton->isVisible());
    // Taken from an untouched form as the base, since the default size differs between systems;
    // the dialog is expected to enlarge the list's font by 2 points.
    QFont form_font;
    {
        QDialog plain;
        Ui::Form_StepEditorDialog form;
        form.setupUi(&plain);
        form_font = form.stepsListWidget->font();
    }
    QCOMPARE(e.ui.stepsListWidget->font().pointSize(), form_font.pointSize() + 2);
    // A deep copy: the worksheet's steps are other objects.
    QVERIFY(e.dialog.updated_step_list[FILTER] != e.original[FILTER]);
    QCOMPARE(e.dialog.updated_step_list[FILTER]->step_params, e.original[FILTER]->step_params);
}

void TestStepEditorDialog::icons_by_step_kind_data() {
    QTest::addColumn<StepPtr>("s");
    QTest::addColumn<QString>("image"); // "": the steps icon, after a log line
    QTest::newRow("csv") << step(StepType::LOAD, {{StepParam::CONN_CONF, conf("/a/sales.csv")}})
                         << ":/rc/img/mini/table_black.png";
    QTest::newRow("parquet") << step(StepType::LOAD,
                                     {{StepParam::CONN_CONF, conf("/a/data.parquet")}})
                             << ":/rc/img/mini/table_black.png";
    // The lower-case ending gets the workbook picture. The next row shows that the match minds
    // case: BOOK.XLSX falls back to the picture for local files.
    QTest::newRow("xlsx") << step(StepType::LOAD, {{StepParam::CONN_CONF, conf("/a/book.xlsx")}})
                          << ":/rc/img/mini/excel.png";
    QTest::newRow("upper-case XLSX is the local-file kind")
        << step(StepType::LOAD, {{StepParam::CONN_CONF, conf("/a/BOOK.XLSX")}})
        << ":/rc/img/explorer_types/local_file.png";
    // Without a source there is nothing to choose a picture by. The step still gets the general
    // steps icon, and the failure goes to the log instead of stopping the list.
    QTest::newRow("load without a source") << step(StepType::LOAD, {}) << "";
    QTest::newRow("time sample") << step(StepType::TIME_SAMPLE, {})
                                 << ":/rc/img/toolbar/time_sample.png";
}

void TestStepEditorDialog::icons_by_step_kind() {
    QFETCH(StepPtr, s);
    QFETCH(QString, image);
    // The empty list makes no entries; the dialog is needed just to call _get_icon.
    Editor e(StepList{});
    // Starts after the dialog has been built, so the log text checked below comes from the icon
    // lookups.
    qvn_test::LogCapture log;
    const QImage got = e.dialog._get_icon(*s).pixmap(20, 20).toImage();
    const QImage want =
        QIcon(image.isEmpty() ? QStringLiteral(":/rc/img/toolbar/steps.png") : image)
            .pixmap(20, 20)
            .toImage();
    // Checked first because two null images are equal, and a missing resource on both sides would
    // otherwise pass.
    QVERIFY(!got.isNull());
    QCOMPARE(got, want);
    if (image.isEmpty())
        QVERIFY(log.text().contains("Could not set icon for step"));
    // A snippet and a plain code step differ.
    QVERIFY(e.dialog._get_icon(*worksheet_steps()[SNIPPET]).pixmap(20).toImage() !=
            e.dialog._get_icon(*worksheet_steps()[CODE]).pixmap(20).toImage());
}

void TestStepEditorDialog::edit_button_follows_the_current_step_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("load") << int(LOAD) << true;
    QTest::newRow("filter") << int(FILTER) << true;
    QTest::newRow("formula") << int(FORMULA) << true;
    // Of the seven kinds in the list, sort is the one without an editor, so its row alone expects
    // a disabled button.
    QTest::newRow("sort") << int(SORT) << false;
    QTest::newRow("code") << int(CODE) << true;
    QTest::newRow("snippet") << int(SNIPPET) << true;
    QTest::newRow("sql") << int(SQL) << true;
}

void TestStepEditorDialog::edit_button_follows_the_current_step() {
    QFETCH(int, row);
    QFETCH(bool, enabled);
    Editor e;
    // The SQL row is current when the dialog opens, so clicking it at once would change nothing.
    // Going by way of a row with the opposite state proves that the click updates the button: the
    // sort row for the others, the filter row for sort itself.
    e.pick(SORT == row ? FILTER : SORT); // start from the other state
    e.pick(row);
    QCOMPARE(e.dialog.selected_step_id, row);
    QCOMPARE(e.ui.viewEditStepPushButton->isEnabled(), enabled);
}

void TestStepEditorDialog::entry_number_gives_the_position() {
    // One load step and ten filters make eleven entries, so row 9 is the first with a number of
    // two digits. A position taken from the first digit of "10)" would come out as 0 and not 9.
    StepList steps{worksheet_steps()[LOAD]};
    for (int i = 0; i < 10; ++i)
        steps << step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "([a]) > 1"}});
    Editor e(steps);
    e.pick(9);
    QVERIFY(e.ui.stepsListWidget->item(9)->text().startsWith("10) "));
    QCOMPARE(e.dialog.selected_step_id, 9);
}

void TestStepEditorDialog::empty_list() {
    bool called = false;
    // The callback receives the dialog itself and reads the result from it. With no steps at all,
    // OK must still call it, with an empty list.
    Editor e(StepList{}, {.on_ok = [&](StepEditorDialog& d) {
                 called = true;
                 QVERIFY(d.updated_step_list.isEmpty());
             }});
    QCOMPARE(e.ui.stepsListWidget->count(), 0);
    // -1 stands for no current step. The edit button remains enabled in this state, so the click
    // below checks that the command itself opens nothing.
    QCOMPARE(e.dialog.selected_step_id, -1);
    QVERIFY(e.ui.viewEditStepPushButton->isEnabled()); // left as the form made it
    qvn_test::ModalCloser closer;
    e.click(e.ui.viewEditStepPushButton);
    QVERIFY(closer.seen.isEmpty());
    e.click(e.ui.buttonBox->button(QDialogButtonBox::Ok));
    QVERIFY(called);
}

void TestStepEditorDialog::remove_step_marks_and_moves_down() {
    Editor e;
    QListWidget* list = e.ui.stepsListWidget;
    e.pick(SORT);
    e.click(e.ui.removeStep);
    QVERIFY(is_marked(list->item(SORT)));
    QCOMPARE(list->currentRow(), int(CODE)); // the next row, selected
    QVERIFY(list->item(CODE)->isSelected());
    e.pick(FILTER);
    e.click(e.ui.removeStep);
    e.click(e.ui.removeStep); // now on the formula step
    // Marked in the order 3, 1, 2 but recorded as 1, 2, 3: the list is kept in row order, not in
    // click order.
    QCOMPARE(e.dialog.removed_step_id_list, (QList<int>{FILTER, FORMULA, SORT}));
    // Marking a marked row again records it once.
    e.pick(SORT);
    e.click(e.ui.removeStep);
    QCOMPARE(e.dialog.removed_step_id_list, (QList<int>{FILTER, FORMULA, SORT}));
    QVERIFY(e.dialog.change_made);
    // The last row: no current row and nothing selected afterwards.
    e.pick(SQL);
    e.click(e.ui.removeStep);
    QVERIFY(is_marked(list->item(SQL)));
    // There is no row below the last one to move to, so the dialog ends up without a current row
    // and does not wrap round to the first.
    QCOMPARE(list->currentRow(), -1);
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(e.dialog.updated_step_list.size(), 7); // only marked until OK
}

void TestStepEditorDialog::remove_step_refusals() {
    Editor e;
    qvn_test::ModalCloser closer;
    e.pick(LOAD);
    e.click(e.ui.removeStep);
    // Clearing the selection leaves the current row where it was, on the load step. The second
    // message therefore shows that removal goes by what is selected and not by the current row.
    e.ui.stepsListWidget->clearSelection();
    e.click(e.ui.removeStep);
    QCOMPARE(closer.texts, (QStringList{"Cannot remove data loading step. | ",
                                        "Please select a step to remove. | "}));
    QVERIFY(e.dialog.removed_step_id_list.isEmpty());
    QVERIFY(!is_marked(e.ui.stepsListWidget->item(LOAD)));
    QVERIFY(!e.dialog.change_made);
}

void TestStepEditorDialog::remove_all_keeps_the_load_step() {
    Editor e;
    e.click(e.ui.removeAllSteps);
    // Rows 1 to 6, that is, each one except the load step in row 0. The entries stay in the list
    // until OK, which then leaves a single step.
    QCOMPARE(e.dialog.removed_step_id_list, (QList<int>{1, 2, 3, 4, 5, 6}));
    QVERIFY(!is_marked(e.ui.stepsListWidget->item(LOAD)));
    QVERIFY(is_marked(e.ui.stepsListWidget->item(SQL)));
    QCOMPARE(e.ui.stepsListWidget->count(), 7);
    e.click(e.ui.buttonBox->button(QDialogButtonBox::Ok));
    QCOMPARE(e.dialog.updated_step_list.size(), 1);
    QCOMPARE(e.dialog.updated_step_list[0]->step_type, StepType(StepType::LOAD));

    // Without a leading load step every row goes; an empty list stays empty.
    Editor no_load(StepList{worksheet_steps()[FILTER], worksheet_steps()[SORT]});
    no_load.click(no_load.ui.removeAllSteps);
    QCOMPARE(no_load.dialog.removed_step_id_list, (QList<int>{0, 1}));
    Editor empty(StepList{});
    empty.click(empty.ui.removeAllSteps);
    // The command counts as a change even when there was no row to mark.
    QVERIFY(empty.dialog.change_made);
}

void TestStepEditorDialog::ok_drops_marked_steps_cancel_changes_nothing() {
    int calls = 0;
    QList<StepType> handed_back;
    // Reads the list while the callback runs, which shows that the marked steps have already been
    // dropped by then. The counter shows that OK calls it once.
    Editor e(worksheet_steps(), {.on_ok = [&](StepEditorDialog& d) {
                 ++calls;
                 for (const auto& s : d.updated_step_list)
                     handed_back << s->step_type;
             }});
    e.pick(FILTER);
    e.click(e.ui.removeStep);
    e.pick(SORT);
    e.click(e.ui.removeStep);
    e.click(e.ui.buttonBox->button(QDialogButtonBox::Ok));
    QCOMPARE(e.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(calls, 1);
    // Seven steps less filter and sort leave five in their old order. RUN_CODE appears twice
    // because the code and the snippet step share that type.
    QCOMPARE(handed_back,
             (QList<StepType>{StepType::LOAD, StepType::RUN_FORMULA, StepType::RUN_CODE,
                              StepType::RUN_CODE, StepType::RUN_SQL}));

    int cancelled_calls = 0;
    Editor c(worksheet_steps(), {.on_ok = [&](StepEditorDialog&) { ++cancelled_calls; }});
    c.pick(FILTER);
    c.click(c.ui.removeStep);
    c.click(c.ui.buttonBox->button(QDialogButtonBox::Cancel));
    QCOMPARE(c.dialog.result(), int(QDialog::Rejected));
    // Cancel does not run the callback, so the mark made just before never reaches the caller.
    QCOMPARE(cancelled_calls, 0);
    QCOMPARE(c.original.size(), 7);
}

void TestStepEditorDialog::text_edits_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    // The StepParam under which the edited text is stored, held as an int so that it fits a plain
    // table column.
    QTest::addColumn<int>("param");
    // True where the step keeps its text in the form made by Step::encode_code, so that the test
    // decodes it before comparing. Filter and formula texts are stored as typed.
    QTest::addColumn<bool>("encoded");
    QTest::newRow("filter") << int(FILTER) << "Edit Filter Step"
                            << "[age] > 30"
                            << "[age] > 40" << int(StepParam::FILTER_EXPRESSION) << false;
    // An empty filter text is accepted as an edit like any other; no message box appears.
    QTest::newRow("filter emptied") << int(FILTER) << "Edit Filter Step"
                                    << "[age] > 30"
                                    << "" << int(StepParam::FILTER_EXPRESSION) << false;
    QTest::newRow("formula") << int(FORMULA) << "Edit Formula Step"
                             << "[age] * 2"
                             << "[age] * 3" << int(StepParam::FORMULA_EXPRESSION) << false;
    // The accented first line is inserted whole and the ASCII second line typed key by key. Both,
    // and the line break between them, have to survive encoding and decoding.
    QTest::newRow("code, not ASCII")
        << int(CODE) << "Edit Code Step"
        << "df['x'] = 1" << QString::fromUtf8("df['prix'] = 'café ✓'\ndf['y'] = 2")
        << int(StepParam::CODE_BLOCK) << true;
    // The query reads from `t`, but the text still contains "sales" in its comment, and that is
    // enough for it to be accepted. The table name is looked for in the whole text, not just in
    // the FROM clause.
    QTest::newRow("sql, table name in a comment")
        << int(SQL) << "Edit SQL Step"
        << "SELECT * FROM sales WHERE age > 3"
        << "-- from sales\nSELECT * FROM t" << int(StepParam::CODE_BLOCK) << true;
}

void TestStepEditorDialog::text_edits() {
    QFETCH(int, row);
    QFETCH(QString, title);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(int, param);
    QFETCH(bool, encoded);
    Editor e;
    e.pick(row);
    QString seen_text, seen_title;
    Script script;
    script.actions.push_back(edit_to(typed, &seen_text, &seen_title));
    e.click(e.ui.viewEditStepPushButton);
    // An empty queue proves that the editor opened; without this check a click that did nothing
    // would be noticed only through its missing effects.
    QVERIFY(script.actions.empty());
    QVERIFY2(script.boxes().isEmpty(), qPrintable(script.boxes().join("; ")));
    QCOMPARE(seen_title, title);
    QCOMPARE(seen_text, shown);
    const QString stored = e.params(row).value(StepParam::Value(param)).toString();
    QCOMPARE(encoded ? Step::decode_code(stored) : stored, typed);
    QVERIFY(e.dialog.change_made);
    // Text edits set change_made alone. The separate flag is for a new source, as
    // new_source_for_the_load_step shows.
    QVERIFY(!e.dialog.load_step_changed);
    QListWidgetItem* item = e.ui.stepsListWidget->item(row);
    QVERIFY(is_green(item));
    // The edited entry loses its selection but remains the current row, which is what lets the
    // second click further down edit the same step without picking it again.
    QVERIFY(!item->isSelected());
    QCOMPARE(e.ui.stepsListWidget->currentRow(), row);
    // The worksheet's own step is untouched.
    QCOMPARE(e.original[row]->step_params, worksheet_steps()[row]->step_params);

    // Edited again without clicking the entry: shown as stored, refreshed again.
    QString second;
    // Cancelled this time, since all that matters is that the editor opens with the text stored by
    // the first edit.
    script.actions.push_back(cancel_editor(&second));
    e.click(e.ui.viewEditStepPushButton);
    QCOMPARE(second, typed);
}

void TestStepEditorDialog::unchanged_text_is_no_edit() {
    Editor e;
    e.pick(FORMULA);
    Script script;
    // The step's own text is deleted and typed again in full. What counts is the final text and
    // not that the editor was used, so nothing is recorded as changed.
    script.actions.push_back(edit_to("[age] * 2"));
    e.click(e.ui.viewEditStepPushButton);
    QVERIFY(!e.dialog.change_made);
    QVERIFY(!is_green(e.ui.stepsListWidget->item(FORMULA)));
    // A step marked for removal can still be edited; it stays marked.
    e.click(e.ui.removeStep);
    // Marking the row moved the current row on to the sort step, so the formula step must be
    // clicked again first.
    e.pick(FORMULA);
    script.actions.push_back(edit_to("[age] * 5"));
    e.click(e.ui.viewEditStepPushButton);
    // Green replaces the red of the mark, so colour no longer tells that the step is to go;
    // removed_step_id_list still does.
    QVERIFY(is_green(e.ui.stepsListWidget->item(FORMULA)));
    QVERIFY(e.dialog.removed_step_id_list.contains(FORMULA));
}

// The SQL text that lost its table is refused with the message, and the editor comes back
// with the user's text instead of losing it.
void TestStepEditorDialog::rejected_sql_keeps_the_users_text() {
    Editor e;
    e.pick(SQL);
    QString reopened;
    Script script;
    // "Sales_2" differs from "sales" in its capital letter and its suffix, and does not count as
    // the table name.
    script.actions.push_back(edit_to("SELECT * FROM Sales_2"));
    // Both editors open within the one click below: the first is confirmed, the message box
    // appears and is closed, and the second editor takes this action.
    script.actions.push_back(cancel_editor(&reopened));
    e.click(e.ui.viewEditStepPushButton);
    QCOMPARE(script.boxes(),
             QStringList{"Could not find table name\nsales\nin the updated SQL statement.\n\n"
                         "Please continue using the table name when you first authored the SQL "
                         "statement"});
    QCOMPARE(reopened, QStringLiteral("SELECT * FROM Sales_2"));
    // The refused text lives only in the reopened editor; cancelling there leaves the step with
    // its old code and table name.
    QCOMPARE(Step::decode_code(e.params(SQL).value(StepParam::CODE_BLOCK).toString()),
             QStringLiteral("SELECT * FROM sales WHERE age > 3"));
    QCOMPARE(e.params(SQL).value(StepParam::TABLE_NAME).toString(), QStringLiteral("sales"));
    QVERIFY(!e.dialog.change_made);
    QVERIFY(!is_green(e.ui.stepsListWidget->item(SQL)));
}

void TestStepEditorDialog::snippet_parameters_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QVariantMap>("expected");
    // Whether the edit must count as a change. It is false where the values read back equal those
    // the step already has, however much the text itself differs.
    QTest::addColumn<bool>("edited");
    const QString head = "# Update snippet parameters for add_row_number\n\n";
    QTest::newRow("integer 10 to 20")
        << head + "new_column_name = 'row_number'\nstart = 20"
        << QVariantMap{{"new_column_name", "row_number"}, {"start", 20}} << true;
    // Quotes decide the type: 20 is read as an integer and '20' as text, so this value must differ
    // from the one in the row above.
    QTest::newRow("quoted gives text")
        << head + "new_column_name = 'row_number'\nstart = '20'"
        << QVariantMap{{"new_column_name", "row_number"}, {"start", "20"}} << true;
    QTest::newRow("negative number read")
        << head + "new_column_name = 'row_number'\nstart = -5"
        << QVariantMap{{"new_column_name", "row_number"}, {"start", -5}} << true;
    QTest::newRow("list read") << head + "new_column_name = ['a', \"b\"]\nstart = 1"
                               << QVariantMap{{"new_column_name", QVariantList{"a", "b"}},
                                              {"start", 1}}
                               << true;
    // The header is a comment and is not checked, and `other` is not a parameter of the step, so
    // it is dropped instead of being added to the map.
    QTest::newRow("header reworded and unknown name: no edit")
        << "# my params\nnew_column_name = 'row_number'\nstart = 1\nother = 3"
        << QVariantMap{{"new_column_name", "row_number"}, {"start", 1}} << false;
    // `start` ends as 3.5, the last value assigned. new_column_name is missing from the text and
    // keeps 'row_number'; leaving out a line does not remove a parameter.
    QTest::newRow("later assignment wins, deleted line keeps its value")
        << "start = 2\nstart = 3.5"
        << QVariantMap{{"new_column_name", "row_number"}, {"start", 3.5}} << true;
}

void TestStepEditorDialog::snippet_parameters() {
    QFETCH(QString, typed);
    QFETCH(QVariantMap, expected);
    QFETCH(bool, edited);
    Editor e;
    e.pick(SNIPPET);
    QString shown, title;
    Script script;
    script.actions.push_back(edit_to(typed, &shown, &title));
    e.click(e.ui.viewEditStepPushButton);
    QVERIFY2(script.boxes().isEmpty(), qPrintable(script.boxes().join("; ")));
    QCOMPARE(title, QStringLiteral("Edit Snippet Parameters"));
    // The header and an empty line come first, then one assignment for each parameter in the order
    // the snippet declares them, with text values in quotes.
    QCOMPARE(shown, QStringLiteral("# Update snippet parameters for add_row_number\n\n"
                                   "new_column_name = 'row_number'\nstart = 1\n"));
    const QVariantMap got = e.params(SNIPPET).value(StepParam::SNIPPET_PARAMS).toMap();
    QCOMPARE(got, expected);
    // QVariant compares numbers by value across types, so 1 and 1.0 count as equal; the type has
    // to be checked separately.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(got.value(it.key()).typeId(), it.value().typeId());
    QCOMPARE(e.dialog.change_made, edited);
    QCOMPARE(is_green(e.ui.stepsListWidget->item(SNIPPET)), edited);
    // The snippet's path and code stay as they were.
    QCOMPARE(e.params(SNIPPET).value(StepParam::SNIPPET_PATH).toString(),
             QStringLiteral("/snippets/add_row_number.py"));
    QCOMPARE(Step::decode_code(e.params(SNIPPET).value(StepParam::CODE_BLOCK).toString()),
             SNIPPET_CODE);
}

void TestStepEditorDialog::snippet_refusals_keep_the_text_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message_start");
    QTest::newRow("None") << "start = None"
                          << "Line 1: start cannot be set to None";
    // A bare name cannot be resolved to a value without running code, so it is refused and the
    // message gives both the line and the parameter.
    QTest::newRow("a name") << "new_column_name = other"
                            << "Line 1: the value of new_column_name must be a literal";
    QTest::newRow("a call") << "start = len('abc')"
                            << "Line 1: the value of start must be";
    // This message has no line prefix because the text cannot be parsed as a whole. The valid
    // `start = 2` on its first line is not applied either.
    QTest::newRow("unbalanced quote") << "start = 2\nnew_column_name = 'abc"
                                      << "The parameters are not valid Python: ";
    QTest::newRow("unbalanced bracket") << "start = [1, 2"
                                        << "The parameters are not valid";
    // A valid Python literal, so the parser accepts it; it is refused later, as a kind of value
    // that a parameter cannot hold.
    QTest::newRow("complex number") << "start = 2j"
                                    << "Line 1: a snippet parameter cannot take this kind";
}

void TestStepEditorDialog::snippet_refusals_keep_the_text() {
    QFETCH(QString, typed);
    QFETCH(QString, message_start);
    Editor e;
    e.pick(SNIPPET);
    QString reopened;
    Script script;
    script.actions.push_back(edit_to(typed));
    script.actions.push_back(cancel_editor(&reopened));
    e.click(e.ui.viewEditStepPushButton);
    QCOMPARE(script.boxes().size(), 1);
    QVERIFY2(script.boxes()[0].startsWith(message_start), qPrintable(script.boxes()[0]));
    QCOMPARE(reopened, typed);
    // The expected map is the same for each row: one bad line refuses the whole text, and no part
    // of it reaches the step.
    QCOMPARE(e.params(SNIPPET).value(StepParam::SNIPPET_PARAMS).toMap(),
             (QVariantMap{{"new_column_name", "row_number"}, {"start", 1}}));
    QVERIFY(!e.dialog.change_made);
}

// Reading back, called directly: values render as literals and read back as the same values;
// statements that are not single-name assignments are skipped.
void TestStepEditorDialog::snippet_reading_rules_data() {
    QTest::addColumn<QVariantMap>("params");
    // Empty for the round trip, where the test makes the text from `params` itself; otherwise the
    // text to be read against `params`.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("expected");
    // The text value mixes both kinds of quote, a line break and a backslash, which all need
    // escaping. 2.0 has to come back as a floating-point number and not as the integer 2, and the
    // list mixes types.
    const QVariantMap mixed{
        {"t", "it's \"q\"\n\\"}, {"i", 7}, {"f", 2.0}, {"b", false}, {"l", QVariantList{1, "x"}}};
    QTest::newRow("round trip of every literal kind") << mixed << QString() << mixed;
    // None of these is a plain top-level assignment to one name: in turn a chained, tuple,
    // augmented and annotated assignment, one nested in an `if`, and one to an attribute. So a, b
    // and c keep 1, 2 and 3, and nothing is refused.
    QTest::newRow("skipped statements")
        << QVariantMap{{"a", 1}, {"b", 2}, {"c", 3}}
        << "a = b = 9\n(a, b) = (8, 8)\na += 4\nc: int = 5\nif True:\n    a = 7\nx.a = 6"
        << QVariantMap{{"a", 1}, {"b", 2}, {"c", 3}};
    // Raw strings keep their backslash, triple quotes keep the line break, and adjacent literals
    // are joined into "abcd". The bytes value starts with a zero byte, so its length is given
    // explicitly; taken as a C string it would be empty.
    QTest::newRow("strings: raw, triple, joined, bytes")
        << QVariantMap{{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}
        << "a = r'\\d+'\nb = '''x\ny'''\nc = 'ab' \"cd\"\nd = b'\\x00z'"
        << QVariantMap{{"a", "\\d+"}, {"b", "x\ny"}, {"c", "abcd"}, {"d", QByteArray("\0z", 2)}};
}

void TestStepEditorDialog::snippet_reading_rules() {
    QFETCH(QVariantMap, params);
    QFETCH(QString, text);
    QFETCH(QVariantMap, expected);
    if (text.isEmpty()) {
        // Declares a parameter for each key of the map, because the generated text lists just the
        // parameters that the snippet declares.
        const QString code = "def x(df, t='', i=0, f=0.0, b=True, l=None):\n    return df\n";
        const StepPtr s =
            step(StepType::RUN_CODE, {{StepParam::SNIPPET_PATH, "/s/x.py"},
                                      {StepParam::CODE_BLOCK, Step::encode_code(code)},
                                      {StepParam::SNIPPET_PARAMS, params}});
        text = StepEditorDialog::get_snippet_params_as_code(*s);
        // A changed header alone still reads every value back.
        QVERIFY(text.startsWith("# Update snippet parameters for x\n\n"));
        text.replace("# Update snippet parameters for x", "# edited");
        // Every value written anew, so none is skipped as unchanged.
        QVariantMap blank;
        // The keys must be present, since names missing from the map are ignored when the text is
        // read; the null values differ from all that the text contains.
        for (auto it = params.begin(); it != params.end(); ++it)
            blank.insert(it.key(), QVariant());
        const QVariantMap got = StepEditorDialog::get_updated_snippet_params_dict(blank, text);
        QCOMPARE(got, expected);
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(got.value(it.key()).typeId(), it.value().typeId());
        return;
    }
    QCOMPARE(StepEditorDialog::get_updated_snippet_params_dict(params, text), expected);
}

// The text opens with the snippet's display name from its metadata (its function's name unless
// the snippet gives one), whatever its file is called, and lists the parameters it declares.
void TestStepEditorDialog::snippet_text_names_the_snippet_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QString>("text");
    QTest::newRow("the function's name")
        << "def add_row_number(df, start: int = 1):\n    return df\n"
        << QVariantMap{{"start", 3}}
        << "# Update snippet parameters for add_row_number\n\nstart = 3\n";
    // The name_for_users entry takes the place of the function's name. The lines follow the
    // declaration, start before label, although a QVariantMap sorts its keys the other way round.
    QTest::newRow("a display name of its own")
        << "SNIPPET = {'name_for_users': 'Row numbers'}\n"
           "def add_row_number(df, start: int = 1, label: str = 'n'):\n    return df\n"
        << QVariantMap{{"label", "k"}, {"start", 3}}
        << "# Update snippet parameters for Row numbers\n\nstart = 3\nlabel = 'k'\n";
    // `other` has a value in the step but no parameter in the function, so it gets no line in the
    // text.
    QTest::newRow("a value the snippet does not declare")
        << "def add_row_number(df, start: int = 1):\n    return df\n"
        << QVariantMap{{"start", 3}, {"other", 4}}
        << "# Update snippet parameters for add_row_number\n\nstart = 3\n";
}

void TestStepEditorDialog::snippet_text_names_the_snippet() {
    QFETCH(QString, code);
    QFETCH(QVariantMap, params);
    // The file is called numbering_v2.py, a name that none of the expected texts contain; the
    // header has to come from the code block.
    const StepPtr s =
        step(StepType::RUN_CODE, {{StepParam::SNIPPET_PATH, "/snippets/Columns/numbering_v2.py"},
                                  {StepParam::CODE_BLOCK, Step::encode_code(code)},
                                  {StepParam::SNIPPET_PARAMS, params}});
    // QTEST compares the result with the "text" column of the current row, so that column needs no
    // QFETCH.
    QTEST(StepEditorDialog::get_snippet_params_as_code(*s), "text");
}

void TestStepEditorDialog::snippet_reading_leaves_the_gui_thread_free_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("expected");
    // How the expected refusal begins; empty where the reading has to succeed.
    QTest::addColumn<QString>("refusal");
    // Long enough that the interpreter takes a while.
    QVariantList many;
    QString listed;
    // Produces "0,1,2," and so on up to "19999,"; Python allows the comma that this leaves before
    // the closing bracket. `many` collects the same integers as the expected value.
    for (int i = 0; i < 20000; ++i) {
        many << i;
        listed += QString::number(i) + QLatin1Char(',');
    }
    QTest::newRow("long list read")
        << "start = [" + listed + "]"
        << QVariantMap{{"new_column_name", "row_number"}, {"start", many}} << QString();
    QTest::newRow("refusal arrives as the same error")
        << "x = [" + listed + "]\nstart = None" << QVariantMap()
        << "Line 2: start cannot be set to None";
}

// The reading runs off the GUI thread: a timer keeps firing while it runs, and its answer (or
// its refusal) still comes back to the caller.
void TestStepEditorDialog::snippet_reading_leaves_the_gui_thread_free() {
    QFETCH(QString, text);
    QFETCH(QVariantMap, expected);
    QFETCH(QString, refusal);
    Editor e;
    const QVariantMap before{{"new_column_name", "row_number"}, {"start", 1}};
    int ticks_while_reading = 0;
    QTimer ticker;
    // With interval 0 the timer fires on each turn of the event loop. It can tick during the call
    // below only if that call keeps processing events while it waits.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, [&] {
        // Ticks before or after the reading prove nothing, so they are counted only while the
        // dialog reports that one is in progress.
        if (StepEditorDialogProbe::reading_snippet_params(e.dialog))
            ++ticks_while_reading;
    });
    ticker.start();
    QVariantMap got;
    QString refused;
    // A ValueError is how a refusal reaches the caller, and its text is kept for the comparison.
    // Any other error fails the row at once.
    try {
        got = StepEditorDialogProbe::read_snippet_params(e.dialog, before, text);
    } catch (const quorvancore::ValueError& err) {
        refused = err.text;
    } catch (const quorvancore::Error& err) {
        QFAIL(qPrintable(err.text));
    }
    ticker.stop();
    QVERIFY(ticks_while_reading > 0);
    QVERIFY(!StepEditorDialogProbe::reading_snippet_params(e.dialog));
    // Every string starts with an empty one, so startsWith alone would accept an unexpected
    // refusal in the row that expects none. Comparing the two isEmpty() results rules that out.
    QVERIFY2(refused.startsWith(refusal) && refused.isEmpty() == refusal.isEmpty(),
             qPrintable(refused));
    QCOMPARE(got, expected);
}

void TestStepEditorDialog::broken_steps_fail_before_the_editor_data() {
    QTest::addColumn<StepPtr>("s");
    // An empty value accepts whatever message the box shows, since every text contains the empty
    // string; the number of boxes is still checked.
    QTest::addColumn<QString>("message");
    // The snippet path makes this a snippet step, but the SNIPPET_PARAMS entry that its editor
    // would show is left out.
    QTest::newRow("snippet without parameters")
        << step(StepType::RUN_CODE, {{StepParam::SNIPPET_PATH, "/s/a.py"},
                                     {StepParam::CODE_BLOCK, Step::encode_code("")}})
        << "The snippet step carries no parameters";
    QTest::newRow("code block not Base64")
        << step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, "%%%"}}) << "";
    // Valid Base64, so the first stage of decoding succeeds, but the bytes it yields are no UTF-8
    // text. The row above fails one stage earlier.
    QTest::newRow("SQL block not UTF-8")
        << step(StepType::RUN_SQL, {{StepParam::CODE_BLOCK, QByteArray("\xff\xfe").toBase64()},
                                    {StepParam::TABLE_NAME, "t"}})
        << "";
}

// The failure reaches the error hook (one box), no editor opens and the dialog stays open.
void TestStepEditorDialog::broken_steps_fail_before_the_editor() {
    QFETCH(StepPtr, s);
    QFETCH(QString, message);
    Editor e(StepList{worksheet_steps()[LOAD], s});
    e.pick(1);
    // Its queue is left empty on purpose: an editor that opened after all would find no action and
    // fail the test.
    Script script;
    e.click(e.ui.viewEditStepPushButton);
    QCOMPARE(script.closer.seen.size(), 1);
    QVERIFY(script.closer.seen[0].is_message_box);
    QVERIFY2(script.closer.seen[0].text.contains(message), qPrintable(script.closer.seen[0].text));
    QVERIFY(e.dialog.isVisible());
    QVERIFY(!e.dialog.change_made);
    QCOMPARE(e.params(1), s->step_params);
}

void TestStepEditorDialog::new_source_for_the_load_step() {
    auto region = std::make_shared<quorvancore::LocalRegion>();
    auto node = std::shared_ptr<quorvancore::CloudNode>();
    auto options = std::make_shared<quorvancore::SampleOptions>();
    QList<scout::Explore2ResultPtr> answers;
    QList<QString> asked;
    Editor e(worksheet_steps(),
             {.source_picker = [&](QWidget* parent,
                                   const scout::Explore2Task& t) -> scout::Explore2ResultPtr {
                 asked << t.ok_button_text;
                 // On failure QVERIFY does a bare `return`, which does not compile in a function
                 // that returns a value, so the checks sit in a void lambda of their own.
                 [&] {
                     QVERIFY(t.select_path());
                     QVERIFY(!t.models_allowed);
                     QVERIFY(parent);
                 }();
                 return answers.isEmpty() ? nullptr : answers.takeFirst();
             }});
    e.pick(LOAD);
    const QString before = e.ui.stepsListWidget->item(LOAD)->text();
    // Cancelled, then the same source again: nothing changes.
    e.click(e.ui.viewEditStepPushButton);
    // A new object with the old path. Sources are compared by what they name and not by pointer,
    // so choosing the same file again is no change.
    answers << std::make_shared<scout::Explore2Result>(
        std::make_shared<LocalFileConnConf>("/data/sales.csv"), region);
    e.click(e.ui.viewEditStepPushButton);
    QCOMPARE(asked, (QList<QString>{"Select", "Select"}));
    QVERIFY(!e.dialog.load_step_changed);
    QVERIFY(!is_green(e.ui.stepsListWidget->item(LOAD)));

    answers << std::make_shared<scout::Explore2Result>(
        std::make_shared<LocalFileConnConf>("/data/book.xlsx"), region,
        scout::Explore2ResultOptions{.sample_options = options});
    e.click(e.ui.viewEditStepPushButton);
    QVERIFY(e.dialog.load_step_changed);
    // A new source sets load_step_changed alone, and a text edit change_made alone, so a caller
    // has to look at both flags to learn whether anything changed.
    QVERIFY(!e.dialog.change_made);
    QCOMPARE(e.dialog.sample_options, options);
    const ConnConfPtr now =
        quorvancore::ConnConfFactory::create_or_get(e.params(LOAD).value(StepParam::CONN_CONF));
    QCOMPARE(now->as<LocalFileConnConf>()->file_path, QStringLiteral("/data/book.xlsx"));
    QListWidgetItem* item = e.ui.stepsListWidget->item(LOAD);
    QVERIFY(is_green(item));
    QVERIFY(item->text() != before);
    // Unlike an entry whose text was edited, the load entry stays selected after it has been
    // refreshed.
    QVERIFY(item->isSelected());
    // The entry began with the picture for a .csv file; the icon is chosen again along with the
    // text when the source changes.
    QCOMPARE(item->icon().pixmap(20).toImage(),
             QIcon(":/rc/img/mini/excel.png").pixmap(20).toImage());

    // Another kind of result is refused as a programming error, through the error hook.
    answers << std::make_shared<scout::Explore2ModelResult>(region);
    qvn_test::ModalCloser closer;
    e.click(e.ui.viewEditStepPushButton);
    QCOMPARE(closer.seen.size(), 1);
    QVERIFY(e.dialog.isVisible());
}

void TestStepEditorDialog::detected_steps_mode() {
    // Three lines, of which the middle one names no known step. The other two become entries, and
    // BOGUS is reported in dp_errors without stopping the line after it.
    const QString dp = "RUN_FILTER {\"FILTER_EXPRESSION\": \"[a] > 1\"}\nBOGUS {}\n"
                       "SORT {\"COLUMN_LIST\": [\"a\"], \"ASCENDING_LIST\": [true]}";
    // The seven worksheet steps are passed in but not listed: in this mode the entries come from
    // dp_content. The text given as dp_error_and_warning is not what dp_errors holds afterwards.
    Editor e(worksheet_steps(),
             {.tab_name = "Sales", .dp_content = dp, .dp_error_and_warning = "ignored"});
    QCOMPARE(e.dialog.windowTitle(), QStringLiteral("Detected Data Prep steps for Sales"));
    QVERIFY(!e.ui.removeAllSteps->isVisible());
    QVERIFY(e.ui.editDPPushButton->isVisible());
    QVERIFY(e.ui.showDPErrorsPushButton->isVisible());
    QCOMPARE(e.ui.stepsListWidget->count(), 2);
    // True as soon as the dialog is open in this mode, before anything has been clicked.
    QVERIFY(e.dialog.change_made);
    QVERIFY(e.dialog.dp_errors.contains("BOGUS"));
    // The first detected step is no load step: it can be marked.
    e.pick(0);
    e.click(e.ui.removeStep);
    QCOMPARE(e.dialog.removed_step_id_list, QList<int>{0});

    // The errors box shows the processing's own report.
    QString errors_shown;
    Script script;
    // These windows are QInputDialogs, which edit_to and cancel_editor do not accept, so the
    // actions are written out here. Each must close its window, or the click that opened it would
    // not return.
    script.actions.push_back([&](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        QVERIFY(input);
        QCOMPARE(input->windowTitle(), QStringLiteral("Excel Data Prep Errors"));
        errors_shown = input->textValue();
        input->accept();
    });
    e.click(e.ui.showDPErrorsPushButton);
    QCOMPARE(errors_shown, e.dialog.dp_errors);

    // A hand edit that fixes the text: detected again, no marks, the errors button hidden.
    script.actions.push_back([&](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        QVERIFY(input);
        QCOMPARE(input->windowTitle(), QStringLiteral("Excel Data Prep"));
        QCOMPARE(input->textValue(), dp);
        // Replaces the whole text with one valid line. The steps are then detected afresh, which
        // gives one entry and no errors to show.
        input->setTextValue("RUN_FILTER {\"FILTER_EXPRESSION\": \"[a] > 2\"}");
        input->accept();
    });
    e.click(e.ui.editDPPushButton);
    QCOMPARE(e.ui.stepsListWidget->count(), 1);
    // The mark on row 0 belonged to the old list. Kept, it would make OK drop the new first step,
    // which is the only one left.
    QVERIFY(e.dialog.removed_step_id_list.isEmpty());
    QVERIFY(!e.ui.showDPErrorsPushButton->isVisible());
    QVERIFY(!is_marked(e.ui.stepsListWidget->item(0)));
    e.click(e.ui.buttonBox->button(QDialogButtonBox::Ok));
    QCOMPARE(e.dialog.updated_step_list.size(), 1);
    QCOMPARE(e.dialog.updated_step_list[0]->step_params.value(StepParam::FILTER_EXPRESSION),
             QVariant("[a] > 2"));
}

void TestStepEditorDialog::held_steps_are_marked() {
    // The predicate is asked about steps and not rows. It matches the code and the snippet step
    // here, and the SQL step serves as the one that must look normal.
    Editor e(worksheet_steps(),
             {.is_held = [](const Step& s) { return s.step_type == StepType::RUN_CODE; }});
    QVERIFY(e.ui.stepsListWidget->item(CODE)->font().italic());
    QVERIFY(e.ui.stepsListWidget->item(CODE)->toolTip().startsWith("Held"));
    QVERIFY(!e.ui.stepsListWidget->item(SQL)->font().italic());
    QVERIFY(e.ui.stepsListWidget->item(SQL)->toolTip().isEmpty());
}

// A removed entry is drawn red and an edited one green, in the light scheme as in the dark.
void TestStepEditorDialog::marks_keep_their_colours_in_both_schemes_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestStepEditorDialog::marks_keep_their_colours_in_both_schemes() {
    QFETCH(bool, dark);
    // In place before the dialog is built, so the entries are created and marked under the scheme
    // being tested.
    qvn_test::SchemeScope scheme(dark);
    Editor e;
    remove_sort_and_edit_filter(e);
    QCOMPARE(e.ui.stepsListWidget->item(SORT)->foreground().color(), QColor("red"));
    QVERIFY(e.ui.stepsListWidget->item(SORT)->font().strikeOut());
    QCOMPARE(e.ui.stepsListWidget->item(FILTER)->foreground().color(), QColor("green"));
}

void TestStepEditorDialog::screenshots() {
    for (const bool dark : {false, true}) {
        qvn_test::SchemeScope scheme(dark);
        // The icon store keeps its own flag, apart from the scheme, and has to be switched before
        // the dialog is built and asks for its icons.
        quorvan::icons_glbl().is_dark_mode = dark;
        quorvan::icons_glbl().reset_icons();
        Editor e;
        remove_sort_and_edit_filter(e);
        {
            // The snippet editor with its Python colours.
            e.pick(SNIPPET);
            Script script;
            // Takes the picture while the modal editor is open, then passes the same window to
            // cancel_editor() so that it closes and the click can return.
            script.actions.push_back([&](QWidget* w) {
                qvn_test::screenshot(w,
                                     QStringLiteral("step_editor_snippet_") +
                                         (dark ? QStringLiteral("dark") : QStringLiteral("light")));
                cancel_editor()(w);
            });
            e.click(e.ui.viewEditStepPushButton);
        }
        // Smaller than the form's own 986 by 643, and the same in both passes, so the light and
        // dark pictures can be compared side by side.
        e.dialog.resize(760, 420);
        qvn_test::screenshot(&e.dialog,
                             QStringLiteral("step_editor_dialog_") +
                                 (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    // The last pass leaves the global store dark, so the light set from initTestCase is put back.
    quorvan::icons_glbl().is_dark_mode = false;
    quorvan::icons_glbl().reset_icons();
}

QVN_TEST_MAIN(TestStepEditorDialog)
#include "test_step_editor_dialog.moc"
