// SPDX-License-Identifier: GPL-3.0-or-later
// The step editor over a real worksheet: its steps are edited in the dialog, handed back on
// OK and run again by the worksheet; a later step the edit breaks fails by name, and the
// worksheet keeps every step and its data.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs_flex_edit.h"
#include "dialogs/step_editor_dialog.h"
#include "dialogs/ui_form_flexeditdialog.h"
#include "dialogs/ui_form_stepeditordialog.h"
#include "feedback/icon_store.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/wsm.h"
#include "support/dialogs_probe.h"
#include "support/job_runner.h"
#include "support/qvn_test_gui.h"

#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using quorvan::FlexEditDialogProbe;
using quorvan::StepEditorDialogProbe;
using namespace quorvancore;
using quorvan::StepEditorDialog;

namespace {

StepPtr step(StepType type, StepParams params) {
    return std::make_shared<Step>(type, std::move(params));
}

// The steps a user recorded on the worksheet, one of each editable kind after the load.
StepList recorded() {
    return {
        step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[age] > 20"}}),
        step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "double"},
                                     {StepParam::FORMULA_EXPRESSION, "col[age] * 2"}}),
        step(StepType::RUN_CODE,
             {{StepParam::CODE_BLOCK, Step::encode_code("df['flag'] = df['double'] > 70")}}),
        step(StepType::RUN_SQL, {{StepParam::CODE_BLOCK,
                                  Step::encode_code("SELECT name, age, double, flag FROM people")},
                                 {StepParam::TABLE_NAME, "people"}})};
}

qint64 rows_of(const WorksheetManagerPtr& wsm) {
    return wsm->ws()->row_count();
}

// Edits the step at `row` of a dialog over the worksheet's steps to `text`, then OK.
StepList edit_in_dialog(const WorksheetManagerPtr& wsm, int row, const QString& text) {
    StepList out;
    StepEditorDialog dialog(nullptr, wsm->ws()->step_list(),
                            {.on_ok = [&](StepEditorDialog& d) { out = d.updated_step_list; }});
    dialog.show();
    [&] { QVERIFY(QTest::qWaitForWindowExposed(&dialog)); }();
    QListWidget* list = StepEditorDialogProbe::ui(dialog)->stepsListWidget;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
    {
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* editor = qobject_cast<quorvan::FlexEditDialog*>(w);
            QVERIFY(editor);
            QPlainTextEdit* box = FlexEditDialogProbe::ui(*editor)->mainPlainTextEdit;
            box->selectAll();
            QTest::keyClicks(box, text);
            QTest::mouseClick(
                FlexEditDialogProbe::ui(*editor)->buttonBox->button(QDialogButtonBox::Ok),
                Qt::LeftButton);
        });
        QTest::mouseClick(StepEditorDialogProbe::ui(dialog)->viewEditStepPushButton,
                          Qt::LeftButton);
    }
    [&] { QVERIFY(dialog.change_made); }();
    QTest::mouseClick(StepEditorDialogProbe::ui(dialog)->buttonBox->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    return out;
}

// What the page does with the result: the steps after the load run again from the load.
QList<OPResult> run_again(const WorksheetManagerPtr& wsm, const StepList& steps,
                          bool reset = true) {
    StepList to_run;
    for (const StepPtr& s : steps)
        if (!StepType::is_load_step(s->step_type))
            to_run << s;
    QList<OPResult> results;
    qvn_test::in_job([&] { results = wsm->run_step_list(to_run, reset); });
    return results;
}

// The worksheet's steps after its load step, as display names.
QStringList steps_after_load(const WorksheetManagerPtr& wsm) {
    QStringList out;
    for (const StepPtr& s : wsm->ws()->step_list())
        if (!StepType::is_load_step(s->step_type))
            out << s->get_friendly_name();
    return out;
}

QStringList failures(const QList<OPResult>& results) {
    QStringList out;
    for (const OPResult& r : results)
        if (!r.success())
            out << r.msg;
    return out;
}

} // namespace

class TestStepEditorWorksheet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        quorvan::icons_glbl().is_dark_mode = false;
        quorvan::icons_glbl().reset_icons();
        QFile f(dir_.path() + "/people.csv");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("name,age\nAda,36\nBo,19\nCy,41\nDee,25\nEd,52\n");
    }

    void edit_then_run_again() {
        auto wsm = std::make_shared<WorksheetManager>();
        OPResult load;
        qvn_test::in_job([&] {
            load = wsm->load(std::make_shared<LocalFileConnConf>(dir_.path() + "/people.csv"));
        });
        QVERIFY2(load.success(), qPrintable(load.msg));
        QVERIFY(failures(run_again(wsm, recorded(), false)).isEmpty());
        QCOMPARE(rows_of(wsm), 4);
        const StepList before = wsm->ws()->step_list();
        QCOMPARE(before.size(), 5); // the load and the four recorded steps

        // The filter edited in the dialog: every later step runs again on the new rows.
        const StepList edited = edit_in_dialog(wsm, 1, "col[age] > 30");
        QCOMPARE(edited.size(), 5);
        QCOMPARE(edited[1]->step_params.value(StepParam::FILTER_EXPRESSION).toString(),
                 QStringLiteral("col[age] > 30"));
        // The worksheet's own steps were not touched by the dialog.
        QCOMPARE(wsm->ws()->step_list()[1]->step_params.value(StepParam::FILTER_EXPRESSION),
                 QVariant("col[age] > 20"));
        const QList<OPResult> rerun = run_again(wsm, edited);
        QVERIFY2(failures(rerun).isEmpty(), qPrintable(failures(rerun).join("; ")));
        QCOMPARE(rows_of(wsm), 3);
        const DataFramePtr df = wsm->ws()->df();
        QCOMPARE(df->columns(), (QStringList{"name", "age", "double", "flag"}));
        QCOMPARE(steps_after_load(wsm).size(), 4);
        QVERIFY(steps_after_load(wsm).first().contains("col[age] > 30"));

        // A formula edit that turns the numbers into text breaks the later code step: that
        // step fails by name, and the worksheet keeps every step and the data it had.
        int formula_row = -1;
        for (int i = 0; i < wsm->ws()->step_list().size(); ++i)
            if (wsm->ws()->step_list()[i]->step_type == StepType::RUN_FORMULA)
                formula_row = i;
        const StepList broken = edit_in_dialog(wsm, formula_row, "\"n/a\"");
        QCOMPARE(broken[formula_row]->step_params.value(StepParam::FORMULA_EXPRESSION),
                 QVariant("\"n/a\""));
        const QStringList failed = failures(run_again(wsm, broken));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0].contains("code", Qt::CaseInsensitive), qPrintable(failed[0]));
        const QStringList kept = steps_after_load(wsm);
        QCOMPARE(kept.size(), 4);
        QVERIFY2(kept[1].contains("col[age] * 2"), qPrintable(kept[1]));
        QCOMPARE(rows_of(wsm), 3);
    }

private:
    QTemporaryDir dir_;
};

QVN_TEST_MAIN(TestStepEditorWorksheet)
#include "test_step_editor_worksheet.moc"
