// SPDX-License-Identifier: GPL-3.0-or-later
// The join dialog and its form, driven with real worksheet managers to the choices the join
// command reads.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs_join.h"
#include "dialogs/ui_form_joindialog.h"
#include "feedback/icon_store.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/ws/ws.h"
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using quorvan::JoinDialogProbe;
using namespace quorvancore;
using quorvan::JoinDialog;
using qvn_test::ModalCloser;

namespace {

// Builds a frame in which only the column names matter: each column holds the single int64 cell 1.
// An empty name list gives a frame without columns.
DataFramePtr frame(const QStringList& columns) {
    QList<ColumnPtr> cols;
    for (const QString& name : columns)
        cols << Column::make_cells(name, {Cell::from_int(1)}, QStringLiteral("int64"));
    return std::make_shared<DataFrame>(cols);
}

// Makes a fresh sort step on the column id. It is also put on sheets that have no such column,
// such as shops with only code, because the tests depend on how many steps there are and not on
// what they sort.
StepPtr sort_step() {
    return std::make_shared<Step>(StepType::SORT,
                                  StepParams{{StepParam::COLUMN_LIST, QStringList{"id"}},
                                             {StepParam::ASCENDING_LIST, QVariantList{true}}});
}

// Describes one worksheet for manager(). The tests fill it by position, so {"people", {"id"},
// false, 3} means not on a node and three steps; a field added in the middle would shift the
// values after it.
struct Sheet {
    QString name;
    QStringList columns;
    bool on_node = false;
    // One step is the quiet default: the notes rows show that a sheet with one step brings up no
    // unsaved-changes note, while two steps do.
    int steps = 1;
    bool exported = false;
    bool has_original = true;
};

// Turns a Sheet into a real worksheet manager. The current frame always has one column more than
// the original frame, so a column list in the dialog reveals which of the two it was read from.
WorksheetManagerPtr manager(const Sheet& s) {
    WorksheetManagerOptions options;
    if (s.on_node)
        options.node =
            std::make_shared<CloudNode>(CloudNodeDesc{.instance_id = QStringLiteral("i-1")});
    auto wsm = std::make_shared<WorksheetManager>(options);
    wsm->set_tab_name(s.name);
    // The right side offers the columns as loaded; the current frame has one more.
    wsm->ws()->set_df(frame(s.columns + QStringList{"added_by_a_step"}));
    // Left out for the test of the fallback, where the dialog has to read the right columns from
    // the current frame.
    if (s.has_original)
        wsm->ws()->set_original_df(frame(s.columns));
    StepList steps;
    for (int i = 0; i < s.steps; ++i)
        steps << sort_step();
    wsm->ws()->set_step_list(steps);
    // The sort step merely stands in as a recorded export; the expected notes depend on its
    // presence, not on its type.
    if (s.exported)
        wsm->ws()->export_data_step = sort_step();
    return wsm;
}

// Keeps the order and includes the placeholder entry, so comparing the result checks both.
QStringList items_of(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Selects an entry by its exact text. setCurrentIndex emits currentIndexChanged when the index
// really changes, but not activated, so dialog reactions tested through this helper must not hang
// on activated. A failed check returns from this helper only, and the calling test runs on with
// the old choice.
void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
}

// Closing sentence of the non-empty notes. It has no line break after it, unlike the sentences
// before it.
const QString kHelp = QStringLiteral("Please click the help button to learn more.");

} // namespace

// Qt Test runs the private slots in turn and calls a test once per row of the slot with the same
// name plus _data. The tests build their own managers and dialog, so no choice carries over
// between rows. Most set a combo box through choose() and then compare the dialog's getters or the
// form's widgets.
class TestDialogsJoin : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots, so the icon store is reset before the first form is set
    // up.
    void initTestCase() { quorvan::icons_glbl().reset_icons(); }

    // Sets up the form on a plain QDialog to pin what the form itself supplies. JoinDialog changes
    // part of this later: it adds the Please Select entries and replaces the [notes] text.
    void form_on_a_bare_dialog() {
        QDialog dialog;
        Ui::Form_join_dialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("join_dialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Join"));
        QCOMPARE(dialog.size(), QSize(350, 426));
        QCOMPARE(dialog.minimumWidth(), 350);
        // The order counts, not just the words: techniques() picks by index and expects index 3,
        // Outer (Union), to come back as outer.
        QCOMPARE(items_of(ui.join_technique_combo),
                 (QStringList{"Left (Default)", "Right", "Inner (Intersection)", "Outer (Union)",
                              "Cross (Cartesian)"}));
        QCOMPARE(ui.join_technique_combo->currentIndex(), 0);
        for (QComboBox* c : {ui.left_col_combo, ui.right_ws_combo, ui.right_col_combo})
            QCOMPARE(c->count(), 0);
        QCOMPARE(ui.suffix_edit->text(), QStringLiteral("_right"));
        QVERIFY(!ui.add_summary_check->isChecked());
        QVERIFY(ui.advanced_button->isCheckable());
        QVERIFY(!ui.advanced_button->isChecked());
        QCOMPARE(ui.advanced_button->arrowType(), Qt::RightArrow);
        QCOMPARE(ui.advanced_button->styleSheet(), QStringLiteral("border: none;"));
        QVERIFY(ui.left_ws_label->font().bold());
        QCOMPARE(ui.notes_label->text(), QStringLiteral("[notes]"));
        QVERIFY(ui.notes_label->wordWrap());
        QCOMPARE(ui.verticalLayout->contentsMargins().left(), 25);
        QCOMPARE(ui.verticalLayout->contentsMargins().bottom(), 0);
        QCOMPARE(ui.button_box_h_layout->contentsMargins().top(), 5);
        QCOMPARE(ui.help_button->text(), QStringLiteral("?"));
        // Splitting at line breaks gives five lines, the second being a single space. help()
        // expects the same text again in the message box.
        QCOMPARE(ui.help_button->toolTip().split(QLatin1Char('\n')),
                 (QStringList{
                     "You can join any data that you load from two very different sources. ", " ",
                     "Changes to the right worksheet:",
                     "When you join from cloud data sources, either the original data or the last "
                     "saved location is used for the right worksheet to offer a consistent and "
                     "scalable join operation.",
                     "You can read more about this topic in the modern data pipelines help "
                     "section."}));
        // Equal minimum and maximum sizes fix the image labels at 32 by 32, so the layout can
        // neither stretch nor squeeze them.
        for (QLabel* l :
             {ui.left_ws_img_label, ui.right_ws_img_label, ui.join_technique_img_label}) {
            QCOMPARE(l->minimumSize(), QSize(32, 32));
            QCOMPARE(l->maximumSize(), QSize(32, 32));
        }
        // This local type hides the data Cell used by frame() for the rest of the function.
        struct Cell {
            int row, column;
            QWidget* widget;
        };
        // Column 0 holds the left sheet, column 2 the technique and column 4 the right sheet. Rows
        // 4 and 5 put the titles directly above their combo boxes.
        for (const Cell& c : {Cell{0, 0, ui.left_ws_img_label}, Cell{0, 4, ui.right_ws_img_label},
                              Cell{2, 0, ui.left_ws_label}, Cell{2, 2, ui.join_technique_img_label},
                              Cell{2, 4, ui.right_ws_combo}, Cell{4, 0, ui.left_col_title_label},
                              Cell{4, 2, ui.join_technique_label},
                              Cell{4, 4, ui.right_col_title_label}, Cell{5, 0, ui.left_col_combo},
                              Cell{5, 2, ui.join_technique_combo}, Cell{5, 4, ui.right_col_combo}})
            QCOMPARE(ui.gridLayout->itemAtPosition(c.row, c.column)->widget(), c.widget);
        // A width of 100 is below the minimum, so Qt raises it to 350.
        dialog.resize(100, 426);
        QCOMPARE(dialog.width(), 350);
    }

    // The position of a word is also the combo index, so this list has to keep the order of the
    // form's entries.
    void techniques_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("technique");
        const QStringList words = {"left", "right", "inner", "outer", "cross"};
        for (int i = 0; i < words.size(); ++i)
            QTest::newRow(qPrintable(words[i])) << i << words[i];
    }
    void techniques() {
        QFETCH(int, index);
        QFETCH(QString, technique);
        // The left sheet alone is enough here, since the technique is read without a right sheet
        // being chosen.
        JoinDialog d(nullptr, QStringLiteral("sales"), {manager({"sales", {"id"}})});
        JoinDialogProbe::ui(d)->join_technique_combo->setCurrentIndex(index);
        QCOMPARE(d.join_technique(), technique);
    }

    // Shortening starts at 20 characters, not above 20. A name of 19 stays whole, one of exactly
    // 20 gets the dots although no character is dropped, and one of 25 loses its last five.
    void titles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("19 characters") << QString(19, 'a') << QString(19, 'a');
        QTest::newRow("20 characters") << QString(20, 'b') << QString(20, 'b') + "..";
        QTest::newRow("25 characters") << QString(20, 'c') + "defgh" << QString(20, 'c') + "..";
    }
    void titles() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        JoinDialog d(nullptr, name, {manager({name, {"id"}}), manager({name + "x", {"id"}})});
        QCOMPARE(d.windowTitle(),
                 QStringLiteral("Join ") + shown + QStringLiteral(" with another worksheet"));
        QCOMPARE(JoinDialogProbe::ui(d)->left_ws_label->text(), shown);
        // The right list offers full names: the entry is found by the uncut text, even for the 20
        // and 25 character rows.
        choose(JoinDialogProbe::ui(d)->right_ws_combo, name + "x");
        QVERIFY(JoinDialogProbe::ui(d)->notes_label->text().isEmpty());
    }

    // The preselected column is optional, and a name the left sheet lacks, such as zz, ends at the
    // placeholder just like no selection.
    void opening_state_data() {
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<QString>("left_current");
        QTest::newRow("no selection") << std::optional<QString>() << "Please Select";
        QTest::newRow("a left column") << std::optional<QString>("b") << "b";
        QTest::newRow("not a left column") << std::optional<QString>("zz") << "Please Select";
    }
    void opening_state() {
        QFETCH(std::optional<QString>, selected);
        QFETCH(QString, left_current);
        JoinDialog d(nullptr, QStringLiteral("sales"),
                     {manager({"sales", {"a", "b"}}), manager({"people", {"id"}}),
                      manager({"shops", {"id"}})},
                     selected);
        // The left side lists the current frame, so added_by_a_step shows up here, whereas the
        // right side is built from the original frame.
        QCOMPARE(items_of(JoinDialogProbe::ui(d)->left_col_combo),
                 (QStringList{"Please Select", "a", "b", "added_by_a_step"}));
        QCOMPARE(JoinDialogProbe::ui(d)->left_col_combo->currentText(), left_current);
        // The left sheet itself is missing from the right choices, so sales cannot be joined to
        // itself here.
        QCOMPARE(items_of(JoinDialogProbe::ui(d)->right_ws_combo),
                 (QStringList{"Please Select", "people", "shops"}));
        QCOMPARE(JoinDialogProbe::ui(d)->right_ws_combo->itemData(0), QVariant());
        // Before a right sheet is chosen the list is wholly empty, without even a placeholder.
        QCOMPARE(JoinDialogProbe::ui(d)->right_col_combo->count(), 0);
        // The dialog is never shown in this test, so isVisible would be false for all its widgets.
        // isHidden tells whether the widget itself was hidden.
        QVERIFY(JoinDialogProbe::ui(d)->advanced_options_widget->isHidden());
        QVERIFY(JoinDialogProbe::ui(d)->notes_widget->isHidden());
        QCOMPARE(JoinDialogProbe::ui(d)->notes_label->text(), QString());
        // Passes when no left column is reported; a reported one must equal the text shown, such
        // as b in the second row.
        QVERIFY(!d.left_column().has_value() || *d.left_column() == left_current);
        QVERIFY(!d.right_tab_name());
        QVERIFY(!d.right_column());
    }

    // Walks one dialog through a chain of choices, each building on the state left by the one
    // before, so the order of the steps matters.
    void key_columns_follow_by_name() {
        JoinDialog d(nullptr, QStringLiteral("sales"),
                     {manager({"sales", {"id", "region"}}), manager({"people", {"id", "name"}}),
                      manager({"shops", {"code"}})},
                     QStringLiteral("id"));
        // The left side already stands on id, and people has an id too, so filling the right list
        // also selects it.
        choose(JoinDialogProbe::ui(d)->right_ws_combo, QStringLiteral("people"));
        QCOMPARE(items_of(JoinDialogProbe::ui(d)->right_col_combo),
                 (QStringList{"Please Select", "id", "name"}));
        QCOMPARE(d.right_column(), std::optional<QString>("id"));
        // A left column the right side lacks leaves the right choice alone.
        choose(JoinDialogProbe::ui(d)->left_col_combo, QStringLiteral("region"));
        QCOMPARE(d.right_column(), std::optional<QString>("id"));
        // Unlike region, the placeholder text exists in both lists, so going back to it on the
        // left resets the right side as well.
        choose(JoinDialogProbe::ui(d)->left_col_combo, QStringLiteral("Please Select"));
        QCOMPARE(JoinDialogProbe::ui(d)->right_col_combo->currentText(),
                 QStringLiteral("Please Select"));
        QVERIFY(!d.right_column());
        choose(JoinDialogProbe::ui(d)->left_col_combo, QStringLiteral("id"));
        QCOMPARE(d.right_column(), std::optional<QString>("id"));
        // The left side is still on id, but shops only has code, so the new list starts at its
        // placeholder.
        choose(JoinDialogProbe::ui(d)->right_ws_combo, QStringLiteral("shops"));
        QCOMPARE(JoinDialogProbe::ui(d)->right_col_combo->currentText(),
                 QStringLiteral("Please Select"));
        // Dropping the right sheet leaves one placeholder entry, in contrast to the empty list at
        // opening.
        choose(JoinDialogProbe::ui(d)->right_ws_combo, QStringLiteral("Please Select"));
        QCOMPARE(items_of(JoinDialogProbe::ui(d)->right_col_combo), QStringList{"Please Select"});
        QVERIFY(!d.right_tab_name());

        JoinDialogProbe::ui(d)->suffix_edit->setText(QStringLiteral("_r"));
        JoinDialogProbe::ui(d)->add_summary_check->setChecked(true);
        QCOMPARE(d.suffix(), QStringLiteral("_r"));
        QVERIFY(d.add_summary());
    }

    // The note depends on where the left sheet lives, how many steps the right one has and whether
    // it was exported. More than one step counts as unsaved changes, and an export changes the
    // outcome only when the left sheet is on a node.
    void notes_data() {
        QTest::addColumn<bool>("left_on_node");
        QTest::addColumn<int>("right_steps");
        QTest::addColumn<bool>("right_exported");
        QTest::addColumn<QString>("note");
        const QString unsaved = QStringLiteral("Please note: \npeople has changes made but not "
                                               "saved.\nThe original data will be used for the "
                                               "join.\n");
        // The export wins over the step count: three steps alone would give the unsaved note.
        QTest::newRow("worker, exported") << true << 3 << true
                                          << "The last data export location of people will be "
                                             "used for the join.\n" +
                                                 kHelp;
        QTest::newRow("worker, unsaved")
            << true << 2 << false
            << unsaved +
                   "If you prefer your changes to take effect, please export data for "
                   "people before you join.\n" +
                   kHelp;
        // One step is the boundary, so no note appears; the row above with two steps has one.
        QTest::newRow("worker, one step") << true << 1 << false << "";
        QTest::newRow("desktop, unsaved")
            << false << 2 << false
            << unsaved + "Please use Worker data locations for more flexible joins.\n" + kHelp;
        // With the left sheet off the node, the right sheet's export brings up no note.
        QTest::newRow("desktop, exported, one step") << false << 1 << true << "";
    }
    void notes() {
        QFETCH(bool, left_on_node);
        QFETCH(int, right_steps);
        QFETCH(bool, right_exported);
        QFETCH(QString, note);
        // The right sheet is off the node in all rows, so the wording can only follow the left
        // sheet's place.
        JoinDialog d(nullptr, QStringLiteral("sales"),
                     {manager({"sales", {"id"}, left_on_node}),
                      manager({"people", {"id"}, false, right_steps, right_exported})});
        QCOMPARE(d.left_wsm_is_on_node, left_on_node);
        choose(JoinDialogProbe::ui(d)->right_ws_combo, QStringLiteral("people"));
        QCOMPARE(JoinDialogProbe::ui(d)->notes_label->text(), note);
        // The notes area must be hidden exactly when there is no text, so a sheet without a note
        // leaves no blank space.
        QCOMPARE(JoinDialogProbe::ui(d)->notes_widget->isHidden(), note.isEmpty());
    }

    void right_columns_without_the_original_frame() {
        // Started before the dialog is built, so messages from the constructor are captured too.
        qvn_test::LogCapture log;
        JoinDialog d(nullptr, QStringLiteral("sales"),
                     {manager({"sales", {"id"}}),
                      manager({"people", {"id"}, false, 1, false, /*has_original=*/false})});
        choose(JoinDialogProbe::ui(d)->right_ws_combo, QStringLiteral("people"));
        // added_by_a_step appears on the right only because the columns now come from the current
        // frame.
        QCOMPARE(items_of(JoinDialogProbe::ui(d)->right_col_combo),
                 (QStringList{"Please Select", "id", "added_by_a_step"}));
        // The fallback is reported exactly once for the one choice made.
        QCOMPARE(log.text().count(QStringLiteral("Joining to a ws in UI and original_df is None?")),
                 1);
    }

    // The dialog must be on screen first: isVisible stays false and a mouse click means little
    // while the window is not shown.
    void advanced_options_toggle() {
        JoinDialog d(nullptr, QStringLiteral("sales"), {manager({"sales", {"id"}})});
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const int closed_height = d.height();
        QTest::mouseClick(JoinDialogProbe::ui(d)->advanced_button, Qt::LeftButton);
        QVERIFY(d.advanced_options_on());
        QCOMPARE(JoinDialogProbe::ui(d)->advanced_button->arrowType(), Qt::DownArrow);
        QVERIFY(JoinDialogProbe::ui(d)->advanced_options_widget->isVisible());
        // Only growth is checked, because the exact height varies with fonts and style.
        QVERIFY(d.height() > closed_height);
        QTest::mouseClick(JoinDialogProbe::ui(d)->advanced_button, Qt::LeftButton);
        QVERIFY(!d.advanced_options_on());
        QCOMPARE(JoinDialogProbe::ui(d)->advanced_button->arrowType(), Qt::RightArrow);
        QVERIFY(!JoinDialogProbe::ui(d)->advanced_options_widget->isVisible());
    }

    // The answers are stored as int and turned back into a button in the test; the second column
    // is the number of pages opened.
    void help_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("opened");
        QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
        QTest::newRow("no") << int(QMessageBox::No) << 0;
    }
    void help() {
        QFETCH(int, answer);
        QFETCH(int, opened);
        JoinDialog d(nullptr, QStringLiteral("sales"), {manager({"sales", {"id"}})});
        QList<QUrl> urls;
        // Records the address instead of starting a browser. The lambda refers to the local list,
        // so it may only be called while this test runs.
        d.open_url = [&](const QUrl& url) { urls << url; };
        // Must exist before the click, which does not return until the modal box has been
        // answered.
        ModalCloser closer(ModalCloser::click(QMessageBox::StandardButton(answer)));
        QTest::mouseClick(JoinDialogProbe::ui(d)->help_button, Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Join Help"));
        QCOMPARE(closer.seen[0].text,
                 JoinDialogProbe::ui(d)->help_button->toolTip() +
                     "\n\nWould you like to view the help page to learn more? ");
        QCOMPARE(closer.seen[0].default_button, QMessageBox::Yes);
        QCOMPARE(urls.size(), opened);
        // The list is empty in the no row, so its first entry may be read only after yes.
        if (opened)
            QCOMPARE(urls[0], QUrl(JoinDialog::JOIN_HELP_URL));
    }

    // OK is accepted with no left column and no right sheet chosen, so code using the dialog has
    // to cope with missing choices.
    void ok_and_cancel_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << true;
        QTest::newRow("cancel") << false;
    }
    void ok_and_cancel() {
        QFETCH(bool, ok);
        JoinDialog d(nullptr, QStringLiteral("sales"), {manager({"sales", {"id"}})});
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(JoinDialogProbe::ui(d)->buttonBox->button(ok ? QDialogButtonBox::Ok
                                                                       : QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
    }

    // The constructor throws even though the left sheet is valid and only the second manager is
    // null.
    void null_manager_is_refused() {
        QVERIFY_THROWS_EXCEPTION(TypeError, JoinDialog(nullptr, QStringLiteral("sales"),
                                                       {manager({"sales", {"id"}}), nullptr}));
    }

    // Takes two pictures per colour scheme: the dialog as opened, then with a note and the
    // advanced options showing.
    void screenshots() {
        for (const bool dark : {false, true}) {
            // Created before the dialog and so destroyed after it, which keeps the scheme in force
            // for the dialog's whole life.
            qvn_test::SchemeScope scheme(dark);
            const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
            // The name has 33 characters, so the title shows it cut to quarterly_sales_2024 and
            // two dots.
            JoinDialog d(nullptr, QStringLiteral("quarterly_sales_2024_region_north"),
                         {manager({"quarterly_sales_2024_region_north", {"customer_id", "amount"}}),
                          manager({"customers", {"customer_id", "name"}, false, 3})},
                         QStringLiteral("customer_id"));
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QVERIFY(qvn_test::screenshot(&d, QStringLiteral("join_dialog_") + suffix));
            // The three steps on customers, with the left sheet off the node, bring up the unsaved
            // note for the second picture.
            choose(JoinDialogProbe::ui(d)->right_ws_combo, QStringLiteral("customers"));
            QTest::mouseClick(JoinDialogProbe::ui(d)->advanced_button, Qt::LeftButton);
            QVERIFY(qvn_test::screenshot(&d, QStringLiteral("join_dialog_notes_") + suffix));
        }
    }
};

// The class has Q_OBJECT inside a .cpp file, so the generated moc code has to be included after
// its definition.
QVN_TEST_MAIN(TestDialogsJoin)
#include "test_dialogs_join.moc"
