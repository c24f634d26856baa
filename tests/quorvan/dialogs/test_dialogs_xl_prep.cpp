// SPDX-License-Identifier: GPL-3.0-or-later
// The spreadsheet round-trip dialog and its form: the sampling choice, the row count checks and
// the three ways the dialog ends accepted.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs_xl_prep.h"
#include "dialogs/ui_form_xlprepdialog.h"
#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using quorvan::XLPrepDialog;
using quorvan::XLPrepDialogProbe;
using quorvancore::CoreDef;
using qvn_test::ModalCloser;
using shared::AppDef;

namespace {

// The limits come from the program's constants, and the table rows are written relative to them,
// such as kMax - 1 and kMax + 1, so the boundary cases move along when a constant changes.
const qint64 kMax = CoreDef::MAX_EXCEL_ROWS;
const qint64 kDefault = AppDef::EXCEL_EXPORT_DEFAULT_SAMPLE_COUNT;

// The limit message is shown with this prefix in front of the dialog's own text. The messages
// about a missing or too small number have no prefix and are spelled out in the exporting table.
QString limit_error() {
    return QStringLiteral("An error occurred:\n\n") + XLPrepDialog::ERR_EXCEL_MAX_ROWS_ERR;
}

} // namespace

// The sampling choice and the row field depend on each other: a choice sets the field and its
// enabled state, and a count that is too large can change the choice. The export and import
// buttons end the dialog by setting operation, and for a file also file_name, before it closes.
// The file choosers are replaced through the dialog's function members and message boxes are
// answered by ModalCloser, so the tests run without a person at the screen.
class TestDialogsXlPrep : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quorvan::icons_glbl().reset_icons(); }

    void form_on_a_bare_dialog() {
        QDialog dialog;
        Ui::Form_XLPrepDialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("XLPrepDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Prepare data with Excel or Google Sheets"));
        QCOMPARE(dialog.size(), QSize(611, 649));
        // The bare form has a single sampling entry. The dialog itself brings the number to four,
        // which opening_state checks.
        QCOMPARE(ui.samplingTechniqueComboBox->count(), 1);
        QCOMPARE(ui.samplingTechniqueComboBox->currentText(), QStringLiteral("Save All"));
        QVERIFY(!ui.samplingTechniqueComboBox->isEditable());
        QCOMPARE(ui.numberofRowsLineEdit->text(), QString());
        // There is no OK button on the form: the dialog is accepted through its export and import
        // buttons, and Cancel is the one standard button.
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Cancel);
        QCOMPARE(ui.label_11->text(), QStringLiteral("Sampling: "));
        QCOMPARE(ui.exportPushButton->toolTip(),
                 QStringLiteral("Export to Excel with the necessary metadata \nto be able to "
                                "detect changes later"));
        // Counting the parts after a split checks the number of lines without fixing the wording:
        // four line breaks give five parts.
        QCOMPARE(ui.step3_definition_label->text().split(QLatin1Char('\n')).size(), 5);
        QCOMPARE(ui.step2_definition_label->text().split(QLatin1Char('\n')).size(), 6);
        QCOMPARE(ui.verticalLayout_7->spacing(), 24);
        QVERIFY(!ui.exportPushButton->icon().isNull());
        // Any row count up to the sheet's limit fits the field; an eighth character is refused,
        // typed or set.
        ui.numberofRowsLineEdit->setText(QString::number(kMax));
        QCOMPARE(ui.numberofRowsLineEdit->text(), QString::number(kMax));
        // Blanks use up room in the field as well. Of the nine characters given, the first seven
        // stay: one blank and six digits.
        ui.numberofRowsLineEdit->setText(QStringLiteral(" 1048575 "));
        QCOMPARE(ui.numberofRowsLineEdit->text(), QStringLiteral(" 104857"));
        // The field is emptied so that the typed digits start from nothing; text left in it would
        // use up part of the seven places.
        ui.numberofRowsLineEdit->clear();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The field gets the focus first, as a user would have it when typing, and then eight keys
        // are sent, of which the last has no effect.
        ui.numberofRowsLineEdit->setFocus();
        QTest::keyClicks(ui.numberofRowsLineEdit, QStringLiteral("12345678"));
        QCOMPARE(ui.numberofRowsLineEdit->text(), QStringLiteral("1234567"));
    }

    void opening_state_data() {
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<QString>("sampling");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("field_enabled");
        QTest::addColumn<QString>("field");
        // A worksheet of exactly the default size is still saved whole. The field then shows the
        // row count but cannot be edited.
        QTest::newRow("at the default count") << kDefault << "Save All"
                                              << "ALL" << false << QString::number(kDefault);
        // One row above the default switches the opening choice to "Top" and opens the field. It
        // offers the default count and not the worksheet's own.
        QTest::newRow("one more") << kDefault + 1 << "Top"
                                  << "TOP" << true << QString::number(kDefault);
        // A worksheet smaller than the default shows its real size, 3. The number is written as
        // qint64 because the type of a table value must match its column exactly.
        QTest::newRow("tiny") << qint64(3) << "Save All"
                              << "ALL" << false << "3";
    }
    void opening_state() {
        QFETCH(qint64, rows);
        QFETCH(QString, sampling);
        QFETCH(QString, method);
        QFETCH(bool, field_enabled);
        QFETCH(QString, field);
        XLPrepDialog d(nullptr, QStringLiteral("sales"), rows, true);
        QCOMPARE(XLPrepDialogProbe::ui(d)->samplingTechniqueComboBox->currentText(), sampling);
        QCOMPARE(d.sampling_method, method);
        QCOMPARE(XLPrepDialogProbe::ui(d)->numberofRowsLineEdit->isEnabled(), field_enabled);
        QCOMPARE(XLPrepDialogProbe::ui(d)->numberofRowsLineEdit->text(), field);
        QCOMPARE(XLPrepDialogProbe::ui(d)->samplingTechniqueComboBox->count(), 4);
        // operation stays empty until an export or import goes through, which is how a caller can
        // tell that nothing was done.
        QCOMPARE(d.operation, QString());
        // The heading is compared with the application's default font, so the check does not
        // depend on a fixed point size.
        QVERIFY(XLPrepDialogProbe::ui(d)->label_10->font().pointSizeF() > QFont().pointSizeF());
    }

    // A worksheet with exactly kMax rows is already refused for "Save All". A typed count is
    // treated differently: in the exporting table kMax itself passes and kMax + 1 is the first to
    // be refused.
    void save_all_data() {
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<bool>("refused");
        QTest::newRow("below the limit") << kMax - 1 << false;
        QTest::newRow("at the limit") << kMax << true;
        QTest::newRow("above the limit") << kMax + 1 << true;
    }
    void save_all() {
        QFETCH(qint64, rows);
        QFETCH(bool, refused);
        XLPrepDialog d(nullptr, QStringLiteral("sales"), rows, true);
        // The closer must exist before the choice changes: a refusal opens a modal box inside that
        // call, and the call does not return until the box is closed.
        ModalCloser closer;
        XLPrepDialogProbe::ui(d)->samplingTechniqueComboBox->setCurrentText(
            QStringLiteral("Save All"));
        QCOMPARE(closer.texts.size(), refused ? 1 : 0);
        if (refused) {
            QCOMPARE(closer.seen[0].text, limit_error());
            // After a refusal the dialog does not go back to the earlier choice. It moves to
            // "Random" with the default count and an open field, a state from which an export can
            // go on.
            QCOMPARE(XLPrepDialogProbe::ui(d)->samplingTechniqueComboBox->currentText(),
                     QStringLiteral("Random"));
            QCOMPARE(d.sampling_method, QStringLiteral("RANDOM"));
            QVERIFY(XLPrepDialogProbe::ui(d)->numberofRowsLineEdit->isEnabled());
            QCOMPARE(XLPrepDialogProbe::ui(d)->numberofRowsLineEdit->text(),
                     QString::number(kDefault));
        } else {
            QCOMPARE(d.sampling_method, QStringLiteral("ALL"));
            QVERIFY(!XLPrepDialogProbe::ui(d)->numberofRowsLineEdit->isEnabled());
            // When "Save All" is accepted, the field shows the full row count and is locked,
            // replacing whatever count stood there before.
            QCOMPARE(XLPrepDialogProbe::ui(d)->numberofRowsLineEdit->text(), QString::number(rows));
        }
    }

    void exporting_data() {
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");  // what the save chooser answers
        QTest::addColumn<QString>("message"); // "" for none
        QTest::addColumn<bool>("asked");      // whether the chooser opened
        QTest::addColumn<QString>("field");   // the row field afterwards
        QTest::addColumn<QString>("sampling");

        const QString file = QStringLiteral("/tmp/out.xlsx");
        // A worksheet of twice the limit opens on "Top" with an editable field. It is also larger
        // than the typed counts it is used with, so those rows are not turned into "Save All".
        const QString big = QString::number(2 * kMax);
        // The blanks are ignored when the number is read, but the text in the field is not
        // rewritten: it is still " 120 " afterwards.
        QTest::newRow("blanks around a number")
            << big.toLongLong() << " 120 " << file << "" << true << " 120 "
            << "Top";
        // "12a" is not read as 12. The text is refused as a whole, the save chooser does not open,
        // and the field is left for the user to correct.
        QTest::newRow("letters") << big.toLongLong() << "12a" << file
                                 << "Please enter a number for rows." << false << "12a"
                                 << "Top";
        QTest::newRow("empty") << big.toLongLong() << "" << file
                               << "Please enter a number for rows." << false << ""
                               << "Top";
        QTest::newRow("zero") << big.toLongLong() << "0" << file
                              << "Please enter a number of rows above 0." << false << "0"
                              << "Top";
        // "-5" is a valid number, so it gets the message about the range and not the one about
        // entering a number.
        QTest::newRow("negative") << big.toLongLong() << "-5" << file
                                  << "Please enter a number of rows above 0." << false << "-5"
                                  << "Top";
        // The worksheet has kDefault + 10 rows and kDefault + 99 are asked for. No message
        // appears: the choice changes to "Save All", the field shows the real row count, and the
        // export goes on.
        QTest::newRow("more than the worksheet")
            << qint64(kDefault + 10) << QString::number(kDefault + 99) << file << "" << true
            << QString::number(kDefault + 10) << "Save All";
        QTest::newRow("exactly the limit") << big.toLongLong() << QString::number(kMax) << file
                                           << "" << true << QString::number(kMax) << "Top";
        // The limit check runs before the save chooser opens. Besides showing the message it sets
        // the choice to "Random" and the field to the default count.
        QTest::newRow("one above the limit")
            << big.toLongLong() << QString::number(kMax + 1) << file << limit_error() << false
            << QString::number(kDefault) << "Random";
        // The worksheet has 100000000 rows, more than the count asked for, so the limit check
        // answers here and not the switch to "Save All".
        QTest::newRow("a long count is refused, not cut")
            << qint64(100000000) << "12345678" << file << limit_error() << false
            << QString::number(kDefault) << "Random";
        // An empty answer stands for a cancelled chooser. The dialog stays open with count and
        // choice untouched, so the user can try again.
        QTest::newRow("chooser cancelled") << big.toLongLong() << "10"
                                           << ""
                                           << "" << true << "10"
                                           << "Top";
    }
    void exporting() {
        QFETCH(qint64, rows);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QFETCH(QString, message);
        QFETCH(bool, asked);
        QFETCH(QString, field);
        QFETCH(QString, sampling);
        // The folder is global state shared by the tests, and an import changes it. It is set here
        // because the suggested path "/data/work/sales.xlsx" is built from it and the worksheet
        // name.
        quorvan::app_status_glbl().last_used_folder = QStringLiteral("/data/work");
        XLPrepDialog d(nullptr, QStringLiteral("sales"), rows, true);
        QStringList calls;
        // The replacement joins its arguments into one string and counts as a call, so the test
        // can check both that the chooser was opened and what it was asked.
        d.choose_save_file = [&](QWidget* parent, const QString& caption, const QString& path,
                                 const QString& filter) {
            calls << caption + '|' + path + '|' + filter;
            // A failing QCOMPARE leaves through a return without a value, which would not compile
            // in a function returning a QString. The inner lambda returns nothing and so gives it
            // a place to return from.
            [&] { QCOMPARE(parent, &d); }();
            return chosen;
        };
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The count is set after the dialog has opened, because opening fills the field itself.
        XLPrepDialogProbe::ui(d)->numberofRowsLineEdit->setText(typed);
        ModalCloser closer;
        QTest::mouseClick(XLPrepDialogProbe::ui(d)->exportPushButton, Qt::LeftButton);
        // With no message box there is no first entry to read, so an empty string stands in and
        // matches the rows whose message is "".
        QCOMPARE(closer.seen.isEmpty() ? QString() : closer.seen[0].text, message);
        QCOMPARE(calls.size(), asked ? 1 : 0);
        if (asked)
            QCOMPARE(calls[0], QStringLiteral("Excel for Data Prep|/data/work/sales.xlsx|Excel "
                                              "(*.xlsx)"));
        QCOMPARE(XLPrepDialogProbe::ui(d)->numberofRowsLineEdit->text(), field);
        QCOMPARE(XLPrepDialogProbe::ui(d)->samplingTechniqueComboBox->currentText(), sampling);
        // The refused rows carry a file name too, so a name alone does not mean success: the
        // chooser must have been opened and must have answered.
        const bool accepted = asked && !chosen.isEmpty();
        QCOMPARE(d.isVisible(), !accepted);
        QCOMPARE(d.operation, accepted ? QStringLiteral("export") : QString());
        // file_name is set on success alone; after a refusal or a cancelled chooser it is still
        // empty.
        QCOMPARE(d.file_name, accepted ? chosen : QString());
        if (accepted)
            QVERIFY(d.sample_size() > 0);
    }

    // A count above a worksheet that is itself past the limit: "Save All" refuses the
    // worksheet's rows, then the count itself is refused.
    void a_count_past_a_worksheet_past_the_limit() {
        // The worksheet has 2 * kMax rows and the count is 5 more. The count exceeds the
        // worksheet, which leads to "Save All" first, and that choice cannot hold here either.
        XLPrepDialog d(nullptr, QStringLiteral("sales"), 2 * kMax, true);
        int asked = 0;
        d.choose_save_file = [&](QWidget*, const QString&, const QString&, const QString&) {
            ++asked;
            return QStringLiteral("/tmp/out.xlsx");
        };
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        XLPrepDialogProbe::ui(d)->numberofRowsLineEdit->setText(QString::number(2 * kMax + 5));
        ModalCloser closer;
        QTest::mouseClick(XLPrepDialogProbe::ui(d)->exportPushButton, Qt::LeftButton);
        // One click raises two boxes, one after the other, and both must be closed before
        // mouseClick returns.
        QCOMPARE(closer.texts.size(), 2);
        QCOMPARE(closer.seen[0].text, limit_error());
        QCOMPARE(closer.seen[1].text, limit_error());
        // The chooser must not have been reached, even though the dialog ends in a state that
        // could be exported.
        QCOMPARE(asked, 0);
        QCOMPARE(XLPrepDialogProbe::ui(d)->samplingTechniqueComboBox->currentText(),
                 QStringLiteral("Random"));
        QCOMPARE(XLPrepDialogProbe::ui(d)->numberofRowsLineEdit->text(), QString::number(kDefault));
        QVERIFY(d.isVisible());
    }

    // The answer column holds the message box button to press. It is 0 in the rows with a worker,
    // where no box is expected.
    void importing_data() {
        QTest::addColumn<bool>("worker");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("operation");
        // Without a worker the dialog asks a question instead of opening the chooser. Yes ends it
        // with "move_to_cloud" and no file; No returns to the open dialog.
        QTest::newRow("no worker, yes")
            << false << int(QMessageBox::Yes) << QStringList() << "move_to_cloud";
        QTest::newRow("no worker, no") << false << int(QMessageBox::No) << QStringList() << "";
        QTest::newRow("one file") << true << 0 << QStringList{"/data/in/edited.xlsx"} << "import";
        // An import takes exactly one file. Two files are handled like none: nothing is set and
        // the dialog stays open.
        QTest::newRow("two files") << true << 0 << QStringList{"/a.xlsx", "/b.dp"} << "";
        QTest::newRow("none") << true << 0 << QStringList() << "";
    }
    void importing() {
        QFETCH(bool, worker);
        QFETCH(int, answer);
        QFETCH(QStringList, files);
        QFETCH(QString, operation);
        // A successful import moves this folder, so each row starts again from the same value.
        quorvan::app_status_glbl().last_used_folder = QStringLiteral("/data/work");
        XLPrepDialog d(nullptr, QStringLiteral("sales"), 10, worker);
        int opened = 0;
        d.choose_open_files = [&](QWidget*, const QString& caption, const QString& folder,
                                  const QString& filter) {
            ++opened;
            [&] {
                QCOMPARE(caption, QStringLiteral("Open Excel or Quorvan AI Data Prep File"));
                QCOMPARE(folder, QStringLiteral("/data/work"));
                QCOMPARE(filter,
                         QStringLiteral("Excel or Quorvan AI Data Prep files (*.xlsx *.dp)"));
            }();
            return files;
        };
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The button to press is prepared before the click, since the question blocks until it is
        // answered. With answer 0 the closer would press Escape, so an unexpected box could not
        // hang the test and would be caught by the count below.
        ModalCloser closer(answer ? ModalCloser::click(QMessageBox::StandardButton(answer))
                                  : ModalCloser::key(Qt::Key_Escape));
        QTest::mouseClick(XLPrepDialogProbe::ui(d)->importPushButton, Qt::LeftButton);
        // The chooser and the question exclude each other: a worker leads to the chooser alone,
        // and no worker leads to the question alone.
        QCOMPARE(opened, worker ? 1 : 0);
        QCOMPARE(closer.seen.size(), worker ? 0 : 1);
        if (!worker)
            QCOMPARE(closer.seen[0].title, QStringLiteral("Worker required"));
        QCOMPARE(d.operation, operation);
        QCOMPARE(d.isVisible(), operation.isEmpty());
        if (operation == QLatin1String("import")) {
            QCOMPARE(d.file_name, files.first());
            // The folder of the imported file is remembered for the next chooser:
            // "/data/in/edited.xlsx" gives "/data/in". In the other cases, two chosen files
            // included, the old folder is kept.
            QCOMPARE(quorvan::app_status_glbl().last_used_folder, QStringLiteral("/data/in"));
        } else {
            QCOMPARE(quorvan::app_status_glbl().last_used_folder, QStringLiteral("/data/work"));
        }
    }

    // Cancel leaves operation empty, so a rejected dialog carries no action for the caller to
    // carry out by mistake.
    void cancel_rejects() {
        XLPrepDialog d(nullptr, QStringLiteral("sales"), 10, true);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(XLPrepDialogProbe::ui(d)->buttonBox->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(d.operation, QString());
    }

    void unknown_sampling_text_is_an_internal_error() {
        XLPrepDialog d(nullptr, QStringLiteral("sales"), 10, true);
        XLPrepDialogProbe::ui(d)->samplingTechniqueComboBox->addItem(QStringLiteral("Odd"));
        // With signals blocked, the combo can move to the unknown entry without running the
        // dialog's handler. Otherwise the exception would be thrown inside Qt's signal delivery,
        // which is not built to pass exceptions on.
        XLPrepDialogProbe::ui(d)->samplingTechniqueComboBox->blockSignals(true);
        XLPrepDialogProbe::ui(d)->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Odd"));
        XLPrepDialogProbe::ui(d)->samplingTechniqueComboBox->blockSignals(false);
        // The handler is called directly, so the exception reaches the macro that expects it.
        QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError, d._on_sampling_method_text_changed());
        // The failed call must not leave a half-made change: the method is still "ALL", as set on
        // opening for a worksheet of ten rows.
        QCOMPARE(d.sampling_method, QStringLiteral("ALL"));
    }
};

QVN_TEST_MAIN(TestDialogsXlPrep)
#include "test_dialogs_xl_prep.moc"
