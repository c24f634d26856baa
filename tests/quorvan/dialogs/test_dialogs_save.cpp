// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog on its form: the operation it opens with, which rows each operation enables,
// the destination and input it hands back, and OK closing it. Its form is read through the
// probe (support/dialogs_probe.h).
#include "dialogs/dialogs_save.h"
#include "dialogs/ui_form_savedialog2.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/conn_conf.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using quorvan::SaveDialog;
using quorvan::SaveDialogProbe;
using quorvan::SaveMode;

namespace {

// The worksheet suffix comes from the shared constant, so the expected file names follow the
// program if the suffix changes.
const QString kSuffix = quorvancore::CoreDef::APP_FILE_TYPE;

} // namespace

// The tests build SaveDialog from a worksheet name, a local-or-worker flag, an opening mode and a
// row count, then set its widgets directly and read the answer from its accessors. Qt Test pairs
// the slots by name: destinations_data fills the table and destinations runs once for each row in
// it. The names given to QFETCH must match the addColumn names exactly, and so must the types.
class TestDialogsSave : public QObject {
    Q_OBJECT

private slots:
    // The mode travels through the table as an int, and the test turns it back into a SaveMode
    // with from_value.
    void opens_on_the_form_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("include_enabled");
        QTest::addColumn<bool>("input_enabled");
        QTest::newRow("save") << int(SaveMode::SAVE) << "Save Worksheet"
                              << "Save Worksheet" << true << false;
        // Save As has no look of its own in this dialog: title, combo text and enabled rows are
        // expected to equal those of the plain save row.
        QTest::newRow("save as is shown as save") << int(SaveMode::SAVE_AS) << "Save Worksheet"
                                                  << "Save Worksheet" << true << false;
        QTest::newRow("export") << int(SaveMode::EXPORT_DATA) << "Export Data"
                                << "Export Data" << false << false;
        QTest::newRow("apply steps") << int(SaveMode::APPLY_STEPS) << "Apply Steps"
                                     << "Apply Steps" << false << true;
    }
    void opens_on_the_form() {
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, operation);
        QFETCH(bool, include_enabled);
        QFETCH(bool, input_enabled);
        // The flag true selects a local file, which the summary label shows as "File", and 42
        // comes back in the label "42 rows".
        SaveDialog d(nullptr, nullptr, QStringLiteral("rides"), true, SaveMode::from_value(mode),
                     42);
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        QCOMPARE(d.objectName(), QStringLiteral("SaveDialog"));
        QCOMPARE(d.windowTitle(), title);
        // The callers' widgets are the form's own.
        QCOMPARE(d.operation_combo, ui->operation_combo);
        QCOMPARE(d.destination_edit, ui->output_conn_edit);
        // These two widgets are checked by ancestry and not by pointer, so the test holds wherever
        // they sit inside their frames.
        QVERIFY(ui->include_data_frame->isAncestorOf(d.include_data_check));
        QVERIFY(ui->input_conn_frame->isAncestorOf(d.input_edit));
        // Three entries serve the four modes in the table, because Save As shares the entry of
        // Save.
        QCOMPARE(d.operation_combo->count(), 3);
        QCOMPARE(d.operation_combo->currentText(), operation);
        QCOMPARE(d.destination_edit->text(), QStringLiteral("rides") + kSuffix);
        QCOMPARE(d.row_count_label->text(), QStringLiteral("42 rows"));
        QCOMPARE(ui->output_conn_summary_label->text(), QStringLiteral("File"));
        QCOMPARE(d.include_data_check->isEnabled(), include_enabled);
        // The box stays ticked in the modes that disable it too, so its enabled state and its
        // checked state have to be tested apart.
        QVERIFY(d.include_data_check->isChecked());
        QCOMPARE(d.input_edit->isEnabled(), input_enabled);
        // A dialog opened with SAVE_AS reports SAVE as its operation. The other three modes come
        // back unchanged.
        QCOMPARE(d.operation().value(),
                 mode == int(SaveMode::SAVE_AS) ? int(SaveMode::SAVE) : mode);
        d.show();
        // The window must be on screen before the next checks: isVisible() is false for any child
        // of an unshown window, so the hidden widgets would pass without proving anything.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The casts give the three pointers one common type, which the braced list needs before
        // the loop can deduce it.
        for (QWidget* hidden : {static_cast<QWidget*>(ui->advanced_button),
                                static_cast<QWidget*>(ui->output_conn_browse_button),
                                static_cast<QWidget*>(ui->warning_label)})
            QVERIFY(!hidden->isVisible());
        // The dialog is shown without exec(), so the click is handled before mouseClick returns
        // and result() can be read on the next line.
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // Changing the operation in the dialog renames it and moves the enabled rows along.
    void changing_the_operation() {
        SaveDialog d(nullptr, nullptr, QStringLiteral("t"), true, SaveMode::SAVE, 0);
        // The entry is looked up by the mode stored as its data, so the test does not depend on
        // the order of entries in the combo.
        d.operation_combo->setCurrentIndex(d.operation_combo->findData(int(SaveMode::APPLY_STEPS)));
        QCOMPARE(d.windowTitle(), QStringLiteral("Apply Steps"));
        QVERIFY(!d.save_mode());
        QVERIFY(!d.include_data_check->isEnabled());
        QVERIFY(d.input_edit->isEnabled());
        // Going back to SAVE shows that the switch works both ways: the input row is disabled
        // again and the include-data box is enabled again.
        d.operation_combo->setCurrentIndex(d.operation_combo->findData(int(SaveMode::SAVE)));
        QCOMPARE(d.windowTitle(), QStringLiteral("Save Worksheet"));
        QVERIFY(d.save_mode());
        QVERIFY(d.include_data_check->isEnabled());
        QVERIFY(!d.input_edit->isEnabled());
    }

    // An empty expected path means that the matching accessor returns a null pointer, not a
    // connection with an empty path.
    void destinations_data() {
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("out_path"); // "" for none
        QTest::addColumn<QString>("in_path");  // "" for none
        // Blanks around the name are dropped before the suffix is added, so " /d/a " becomes
        // "/d/a" plus the suffix. The input "/x.csv" is filled in as well, yet no input comes
        // back, because saving takes none.
        QTest::newRow("worksheet file gets the suffix") << true << int(SaveMode::SAVE) << " /d/a "
                                                        << "/x.csv"
                                                        << "/d/a" + kSuffix << "";
        // A name that already ends in the suffix does not get a second one.
        QTest::newRow("suffix kept") << true << int(SaveMode::SAVE) << "/d/a" + kSuffix << ""
                                     << "/d/a" + kSuffix << "";
        QTest::newRow("export keeps the name") << true << int(SaveMode::EXPORT_DATA) << "/d/a.csv"
                                               << ""
                                               << "/d/a.csv"
                                               << "";
        // With the local flag false the same two fields yield worker file connections, and both
        // paths are passed on as typed.
        QTest::newRow("apply steps on the worker")
            << false << int(SaveMode::APPLY_STEPS) << "/w/out.csv"
            << "/w/in.csv"
            << "/w/out.csv"
            << "/w/in.csv";
        // Two blanks count as empty once trimmed, so neither path yields a connection even in the
        // mode that uses both.
        QTest::newRow("empty paths are none") << true << int(SaveMode::APPLY_STEPS) << "  "
                                              << ""
                                              << ""
                                              << "";
    }
    void destinations() {
        QFETCH(bool, local);
        QFETCH(int, mode);
        QFETCH(QString, destination);
        QFETCH(QString, input);
        QFETCH(QString, out_path);
        QFETCH(QString, in_path);
        SaveDialog d(nullptr, nullptr, QStringLiteral("t"), local, SaveMode::from_value(mode), 0);
        d.destination_edit->setText(destination);
        d.input_edit->setText(input);
        const auto out = d.output_conn_conf();
        // The pointer is turned into a bool explicitly because QCOMPARE needs the same type on
        // both sides.
        QCOMPARE(static_cast<bool>(out), !out_path.isEmpty());
        if (out) {
            // The path is an optional, so the expected text is wrapped in one to compare both
            // presence and value.
            QCOMPARE(out->file_path_attr(), std::optional<QString>(out_path));
            // The concrete type carries the choice between local and worker. The two casts
            // together check that the right class was made and that the other one was not.
            QCOMPARE(dynamic_cast<quorvancore::LocalFileConnConf*>(out.get()) != nullptr, local);
            QCOMPARE(dynamic_cast<quorvancore::WorkerFileConnConf*>(out.get()) != nullptr, !local);
        }
        const auto in = d.input_conn_conf();
        QCOMPARE(static_cast<bool>(in), !in_path.isEmpty());
        if (in)
            QCOMPARE(in->file_path_attr(), std::optional<QString>(in_path));
    }

    // With the local flag false the summary label reads "File on the Worker" where the local
    // dialog says "File". include_data() follows the check box as it is at the moment of the call,
    // before any button is pressed.
    void worker_destination_label_and_include_data() {
        SaveDialog d(nullptr, nullptr, QStringLiteral("t"), false, SaveMode::SAVE, 7);
        QCOMPARE(SaveDialogProbe::ui(d)->output_conn_summary_label->text(),
                 QStringLiteral("File on the Worker"));
        QVERIFY(d.include_data());
        d.include_data_check->setChecked(false);
        QVERIFY(!d.include_data());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(SaveDialogProbe::ui(d)->buttonBox->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    // Apply Steps shows every row the dialog uses.
    void screenshots() {
        for (const bool dark : {false, true}) {
            // The scheme is set before the dialog is built and, as locals are destroyed in reverse
            // order, outlives it. The dialog therefore spends its whole life under one scheme.
            qvn_test::SchemeScope scheme(dark);
            SaveDialog d(nullptr, nullptr, QStringLiteral("rides"), true, SaveMode::APPLY_STEPS,
                         1200);
            // The input field is enabled in this mode and is filled so that the picture shows a
            // path in it.
            d.input_edit->setText(QStringLiteral("/data/rides_2026.csv"));
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QVERIFY(qvn_test::screenshot(&d, QStringLiteral("save_dialog_") +
                                                 (dark ? "dark" : "light")));
        }
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file:
// the generated code must be compiled where the class definition is visible.
QVN_TEST_MAIN(TestDialogsSave)
#include "test_dialogs_save.moc"
