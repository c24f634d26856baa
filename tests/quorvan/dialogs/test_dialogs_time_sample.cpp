// SPDX-License-Identifier: GPL-3.0-or-later
// The time sample dialog and its form: pre-set choices, the values its properties give, and OK
// waiting for both columns. The dialog's form is read through the probe.
#include "dialogs/dialogs_time_sample.h"
#include "dialogs/ui_form_time_sample_dialog.h"
#include "sdk/core/core_def.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using quorvan::TimeSampleDialog;
using quorvan::TimeSampleDialogProbe;

// The first test looks at the generated form on a plain QDialog; the others look at
// TimeSampleDialog, which adds the choices and the handling of the buttons. The accessors read the
// widgets as they stand, so a test can change a combo and ask again without closing the dialog.
class TestDialogsTimeSample : public QObject {
    Q_OBJECT

private slots:
    // A plain QDialog shows what setupUi alone provides, so a failure here points to the form and
    // not to the dialog's own code.
    void form_on_a_bare_dialog() {
        QDialog dialog;
        Ui::Form_TimeSampleDialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("TimeSampleDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Time Sample Summary"));
        QCOMPARE(dialog.size(), QSize(406, 302));
        // The bare form has no current entry in any of the four combos. In TimeSampleDialog they
        // start on a choice, such as "Sum" and "Daily".
        for (QComboBox* c : {ui.date_column_combo, ui.summary_column_combo, ui.agg_method_combo,
                             ui.frequency_combo})
            QCOMPARE(c->currentIndex(), -1);
        QCOMPARE(ui.visualize_now_label->text(), QStringLiteral("Visualize:"));
        QCOMPARE(ui.visualize_now_check->text(), QString());
        QVERIFY(!ui.visualize_now_check->isChecked());
        QVERIFY(ui.header_label->wordWrap());
        QCOMPARE(ui.header_label->text(),
                 QStringLiteral("You can summarize a column to view how it changes over time. "
                                "This is especially useful for time series forecasting."));
        QVERIFY(!ui.header_img_label->pixmap().isNull());
        // The positions are row and column of the grid: frequency sits in the second column of row
        // 3, with the check box right below it.
        QCOMPARE(ui.gridLayout->itemAtPosition(3, 1)->widget(), ui.frequency_combo);
        QCOMPARE(ui.gridLayout->itemAtPosition(4, 1)->widget(), ui.visualize_now_check);
        // The form leaves OK and Cancel to the dialog.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
    }

    void choices_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("visualize");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("summary");
        // Both ts2 and ts1 are date columns and both are selected. ts1 comes later in the
        // selection and wins, although ts2 is first in the list of date columns. "amount" is the
        // one selected number column, so it beats "price", the first in its list.
        QTest::newRow("the later selected date column wins")
            << QStringList{"city", "ts2", "amount", "ts1"} << true << "ts1"
            << "amount";
        // "city" is in neither list, so each combo falls back to the first name of its own list,
        // ts2 and price.
        QTest::newRow("no date or number selected") << QStringList{"city"} << false << "ts2"
                                                    << "price";
        QTest::newRow("empty selection") << QStringList() << true << "ts2"
                                         << "price";
    }
    void choices() {
        QFETCH(QStringList, selected);
        QFETCH(bool, visualize);
        QFETCH(QString, date);
        QFETCH(QString, summary);
        // The lists are, in order, date columns, number columns and the current selection. A
        // selected name matters when it also occurs in one of the first two.
        TimeSampleDialog d(nullptr, {"ts2", "ts1"}, {"price", "amount"}, selected, visualize);
        Ui::Form_TimeSampleDialog* ui = TimeSampleDialogProbe::ui(d);
        QCOMPARE(d.date_column_name(), date);
        QCOMPARE(d.summary_column_name(), summary);
        QCOMPARE(ui->agg_method_combo->itemText(0), QStringLiteral("Sum"));
        QCOMPARE(d.agg_method(), QStringLiteral("sum"));
        // The accessor gives the value behind the label and not the label in lower case: "Average"
        // comes back as "mean".
        ui->agg_method_combo->setCurrentText(QStringLiteral("Average"));
        QCOMPARE(d.agg_method(), QStringLiteral("mean"));
        QCOMPARE(ui->frequency_combo->currentText(), QStringLiteral("Daily"));
        QCOMPARE(d.frequency(), std::optional<QString>("D"));
        // Frequency works the same way, with "Daily" giving "D" and "Monthly" giving "MS".
        ui->frequency_combo->setCurrentText(QStringLiteral("Monthly"));
        QCOMPARE(d.frequency(), std::optional<QString>("MS"));
        QCOMPARE(ui->visualize_now_check->isChecked(), visualize);
        QCOMPARE(d.visualize_now(), visualize);
        // isHidden() is used because the dialog is not shown yet: isVisible() would be false in
        // both cases, while isHidden() tells whether the widget itself was hidden.
        QCOMPARE(ui->visualize_now_check->isHidden(), !visualize);
        QCOMPARE(ui->visualize_now_label->isHidden(), !visualize);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // Without date or number columns both names come back empty; the selected "x" is in neither
    // list and is not used as a fallback.
    void empty_lists() {
        TimeSampleDialog d(nullptr, {}, {}, {"x"});
        Ui::Form_TimeSampleDialog* ui = TimeSampleDialogProbe::ui(d);
        QCOMPARE(d.date_column_name(), QString());
        QCOMPARE(d.summary_column_name(), QString());
        // Clearing the combo leaves no current entry, and the accessor then gives nullopt instead
        // of an empty string.
        ui->frequency_combo->clear();
        QCOMPARE(d.frequency(), std::nullopt);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    // The dialog checks no choice: OK accepts with a column missing, and the caller refuses it.
    void ok_accepts_whatever_is_chosen_data() {
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("no date column") << QStringList() << QStringList{"price"};
        QTest::newRow("no summary column") << QStringList{"ts"} << QStringList();
        QTest::newRow("neither") << QStringList() << QStringList();
    }
    void ok_accepts_whatever_is_chosen() {
        QFETCH(QStringList, dates);
        QFETCH(QStringList, numbers);
        TimeSampleDialog d(nullptr, dates, numbers, {});
        Ui::Form_TimeSampleDialog* ui = TimeSampleDialogProbe::ui(d);
        QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
        // OK is enabled from the start and has no tooltip giving a reason, even with both lists
        // empty.
        QVERIFY(ok->isEnabled());
        QCOMPARE(ok->toolTip(), QString());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // value(0) gives the first name, or an empty string for an empty list, so one comparison
        // serves the rows with and without a column.
        QCOMPARE(d.date_column_name(), dates.value(0));
        QCOMPARE(d.summary_column_name(), numbers.value(0));
    }

    void screenshots() {
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            // "fare" is selected and is the second number column, so the picture shows a choice
            // taken from the selection and not the first entry.
            TimeSampleDialog d(nullptr, {"day"}, {"rides", "fare"}, {"day", "fare"});
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QVERIFY(qvn_test::screenshot(&d, QStringLiteral("time_sample_dialog_") +
                                                 (dark ? "dark" : "light")));
        }
    }
};

QVN_TEST_MAIN(TestDialogsTimeSample)
#include "test_dialogs_time_sample.moc"
