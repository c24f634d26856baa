// SPDX-License-Identifier: GPL-3.0-or-later
// The form made from a step type's declaration: a row per parameter a person can give, OK only
// once the required ones are given, and the step it hands back runs on a real worksheet as
// the type's own command's step does.
#include "dialogs/step_form_dialog.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "support/job_runner.h"
#include "support/qvn_test_gui.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"
#include "worksheet/worksheet_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvancore;
using quorvan::StepFormDialog;

namespace {

// The order matters to the tests: index 1 is "zone", and the checked columns are expected in this
// order.
const QStringList COLUMNS = {"city", "zone", "rides"};

QPushButton* ok_button(StepFormDialog& d) {
    return d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Finds a row's editor by object name, so "SPLIT_USING" looks up "param_SPLIT_USING". The result
// is null unless both the name and the widget class match, so W must be the class the form uses
// for that parameter, or a base of it.
template <typename W> W* editor(StepFormDialog& d, const char* param) {
    return d.findChild<W*>(QStringLiteral("param_") + QLatin1String(param));
}

// Only a label with a buddy, meaning one tied to an editor, counts as a row; other labels in the
// dialog are passed over. The result follows the order of the dialog's children, which the tests
// compare with the expected row order.
QStringList row_labels(StepFormDialog& d) {
    QStringList out;
    for (QLabel* l : d.findChildren<QLabel*>())
        if (l->buddy())
            out << l->text();
    return out;
}

} // namespace

// QObject has to stay the first base, as moc requires. The fixture supplies the directory, window
// and worksheet helpers used by the last two tests.
class TestStepFormDialog : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this table with the test of the same name without "_data" and runs that test
    // once per row. The type travels as an int and is cast back to the enum there.
    void rows_follow_the_declaration_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("can_ask");
        QTest::newRow("split: column, text and a whole number")
            << int(StepType::SPLIT_COLUMN)
            << QStringList{"Column *", "Separator *", "Number of splits *"} << true;
        QTest::newRow("SQL: its code and table")
            << int(StepType::RUN_SQL) << QStringList{"SQL *", "Table name *"} << true;
        // A type the form cannot ask for still gets its rows built, so the labels are compared
        // here and for the join as well.
        QTest::newRow("sort asks a list the form cannot")
            << int(StepType::SORT) << QStringList{"Columns *"} << false;
        QTest::newRow("join asks a source the form cannot")
            << int(StepType::JOIN)
            << QStringList{"Joined worksheet", "Joined worksheet's name",
                           "Key column",       "Joined key column",
                           "Join *",           "Suffix for overlapping names",
                           "Summary column"}
            << false;
    }
    void rows_follow_the_declaration() {
        QFETCH(int, type);
        QFETCH(QStringList, rows);
        QFETCH(bool, can_ask);
        const StepType t(static_cast<StepType::Value>(type));
        QCOMPARE(StepFormDialog::can_ask(t), can_ask);
        StepFormDialog dialog(nullptr, t, COLUMNS, {});
        QCOMPARE(row_labels(dialog), rows);
        // For the split, the number already holds its default, so it is the empty column and
        // separator that keep OK disabled.
        QVERIFY(!ok_button(dialog)->isEnabled()); // nothing required given yet
    }

    // OK waits for every required row; the declaration's default fills its row.
    void ok_once_the_required_rows_hold_values() {
        StepFormDialog dialog(nullptr, StepType::SPLIT_COLUMN, COLUMNS, {});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* column = editor<QComboBox>(dialog, "COLUMN_NAME");
        auto* separator = editor<QLineEdit>(dialog, "SPLIT_USING");
        QVERIFY(column && separator);
        // This row is starred as required, yet its default of -1 already counts as given; the test
        // never types a number.
        QCOMPARE(editor<QSpinBox>(dialog, "NUMBER_OF_SPLITS")->value(), -1);
        // Index -1 means no item is chosen. A combo box normally selects its first item when
        // filled, which would pass for a choice nobody made.
        QCOMPARE(column->currentIndex(), -1);
        QTest::keyClicks(separator, " - ");
        QVERIFY(!ok_button(dialog)->isEnabled()); // no column yet
        column->setCurrentIndex(1);
        QVERIFY(ok_button(dialog)->isEnabled());
        // The check must work in both directions: emptying a required row after OK was enabled
        // disables it again.
        separator->clear();
        QVERIFY(!ok_button(dialog)->isEnabled());
        // A click on a disabled button does nothing, so the separator has to be given again before
        // OK can accept the dialog.
        QTest::keyClicks(separator, "/");
        QTest::mouseClick(ok_button(dialog), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const StepPtr s = dialog.step();
        QCOMPARE(s->step_type, StepType::SPLIT_COLUMN);
        QCOMPARE(s->step_params.value(StepParam::COLUMN_NAME).toString(), "zone");
        QCOMPARE(s->step_params.value(StepParam::SPLIT_USING).toString(), "/");
        QCOMPARE(s->step_params.value(StepParam::NUMBER_OF_SPLITS).toLongLong(), -1);
        QCOMPARE(s->get_friendly_name(), "Split column zone by '/'");
    }

    // Code is kept as the steps keep it; selected columns are picked first.
    void code_and_selected_columns() {
        StepFormDialog sql(nullptr, StepType::RUN_SQL, COLUMNS, {});
        QTest::keyClicks(editor<QLineEdit>(sql, "CODE_BLOCK"), "SELECT city FROM t");
        QTest::keyClicks(editor<QLineEdit>(sql, "TABLE_NAME"), "t");
        QVERIFY(ok_button(sql)->isEnabled());
        // The parameter holds encoded text, so it is decoded before comparing. The step can be
        // read from the filled form without pressing OK.
        QCOMPARE(Step::decode_code(sql.step()->step_params.value(StepParam::CODE_BLOCK).toString()),
                 "SELECT city FROM t");

        // The selection is passed as rides, then city, the reverse of the column order, so the
        // comparison below shows that the list does not follow the order of selection.
        StepFormDialog missing(nullptr, StepType::HANDLE_MISSING, COLUMNS, {"rides", "city"});
        auto* list = editor<QListWidget>(missing, "COLUMN_LIST");
        QStringList checked;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked)
                checked << list->item(i)->text();
        QCOMPARE(checked, (QStringList{"city", "rides"}));
        QVERIFY(!ok_button(missing)->isEnabled()); // the technique is still to give
        QTest::keyClicks(editor<QLineEdit>(missing, "HANDLE_MISSING_TECHNIQUE"), "delete");
        QVERIFY(ok_button(missing)->isEnabled());
        // The technique stays filled in, so OK can only be disabled here because a required list
        // with nothing checked counts as not given.
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Unchecked);
        QVERIFY(!ok_button(missing)->isEnabled());
    }

    // The form's step is a real one: a worksheet runs it as it runs its command's step.
    void its_step_runs_on_a_worksheet() {
        QVERIFY(dir.isValid());
        const QString path = ws_test::write_file(dir, QStringLiteral("rides.csv"),
                                                 "city,zone\nOslo,n-1\nLima,s-2\n");
        auto wsm = std::make_shared<WorksheetManager>();
        OPResult opened;
        qvn_test::in_job([&] { opened = wsm->load(std::make_shared<LocalFileConnConf>(path)); });
        QVERIFY2(opened.success(), qPrintable(opened.msg + opened.details));
        // The selected "zone" fills the column row and the number has its default, which leaves
        // only the separator to type before OK is enabled.
        StepFormDialog dialog(nullptr, StepType::SPLIT_COLUMN, wsm->ws()->df()->columns(),
                              {"zone"});
        QTest::keyClicks(editor<QLineEdit>(dialog, "SPLIT_USING"), "-");
        QVERIFY(ok_button(dialog)->isEnabled());
        QList<OPResult> results;
        // Passing false for the reset argument runs the step on the data just loaded.
        qvn_test::in_job([&] { results = wsm->run_step_list({dialog.step()}, false); });
        QCOMPARE(results.size(), 1);
        QVERIFY2(results[0].success(), qPrintable(results[0].msg + results[0].details));
        // The loaded city and zone remain and "n-1" splits into two pieces, "n" and "1", so 2 + 2
        // = 4 columns.
        QCOMPARE(wsm->ws()->df()->columns().size(), 4);
    }

    // A worksheet asks a declared type's parameters in its form and runs the step it gives.
    void a_worksheet_runs_the_step_its_form_gives() {
        QVERIFY(dir.isValid());
        start_window(true);
        quorvan::WorksheetPage* page = open_worksheet(
            ws_test::write_file(dir, QStringLiteral("rides.csv"), "city,zone\nOslo,n-1\n"));
        QVERIFY(page);
        // The spy is connected before the step starts, so the finishing signal cannot be missed.
        QSignalSpy ran(page, &quorvan::WorksheetPage::step_run_finished);
        QStringList seen;
        // The closer must exist before the call that opens the form, because that call does not
        // return until the modal form is closed; the form is filled in from this callback.
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* form = qobject_cast<StepFormDialog*>(w);
            // A failed check here leaves only the callback, not the test. The title is then never
            // recorded, and the comparison of seen fails too.
            QVERIFY2(form, "the step's form was expected");
            seen << form->windowTitle();
            editor<QComboBox>(*form, "COLUMN_NAME")->setCurrentText(QStringLiteral("zone"));
            QTest::keyClicks(editor<QLineEdit>(*form, "SPLIT_USING"), "-");
            QTest::mouseClick(ok_button(*form), Qt::LeftButton);
        });
        quorvan::WorksheetPageProbe::on_declared_step_(*page, StepType(StepType::SPLIT_COLUMN));
        QCOMPARE(seen, QStringList{QStringLiteral("Split column")});
        // The form is closed by now but the step may still be running, so the test waits for the
        // signal before reading the worksheet.
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, ws_test::kEnd);
        const StepPtr last = page->wsm->ws()->step_list().back();
        QCOMPARE(last->get_friendly_name(), QStringLiteral("Split column zone by '-'"));
        QCOMPARE(page->wsm->ws()->df()->columns().size(), 4);
        window.reset();
    }
};

// The moc include below must follow the class, since a Q_OBJECT class defined in a .cpp file needs
// its generated code in the same file.
QTEST_MAIN(TestStepFormDialog)
#include "test_step_form_dialog.moc"
