// SPDX-License-Identifier: GPL-3.0-or-later
// The value picker form and the dialog that ticks any texts of a list.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"

#include "widgets/common_widgets_picker.h"
#include "widgets/ui_form_pickvaluesdialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>

// Declared before the first table that uses it: declared after, a Release build does not compile.
Q_DECLARE_METATYPE(std::optional<QString>)

using quorvan::PickAnyValueDialog;
using quorvan::PickAnyValueDialogProbe;

namespace {

// Toggles a row the way a user does: Space acts on the current item, so the row has to be made
// current first. It flips the check state instead of setting it, so a second call for the same row
// unticks it.
void tick(QListWidget* list, int row) {
    list->setCurrentRow(row);
    QTest::keyClick(list, Qt::Key_Space);
}

} // namespace

// Tests the generated form alone, then the dialog that fills it with the caller's texts. The
// dialog tests reach its widgets through PickAnyValueDialogProbe, tick rows with real key presses
// and read the answer from get_selected_items(). Each test builds its own dialog on the stack, so
// no ticks carry over.
class TestWidgetsPicker : public QObject {
    Q_OBJECT

private slots:
    // Uses a plain QDialog, so what is checked comes from setupUi alone, including its two
    // placeholder items. PickAnyValueDialog does not keep those items; picks() checks that.
    void form_layout() {
        QDialog dialog;
        Ui::Form_PickValuesDialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("PickValuesDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Pick Values"));
        QCOMPARE(dialog.size(), QSize(384, 467));
        QCOMPARE(ui.listWidget->maximumSize(), QSize(500, QWIDGETSIZE_MAX));
        QCOMPARE(ui.listWidget->count(), 2);
        const Qt::ItemFlags flags =
            Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        QCOMPARE(ui.listWidget->item(0)->text(), QStringLiteral("Item 1"));
        QCOMPARE(ui.listWidget->item(0)->checkState(), Qt::Checked);
        QCOMPARE(ui.listWidget->item(0)->flags(), flags);
        QCOMPARE(ui.listWidget->item(1)->text(), QStringLiteral("Item 2"));
        QCOMPARE(ui.listWidget->item(1)->checkState(), Qt::Unchecked);
        QCOMPARE(ui.listWidget->item(1)->flags(), flags);
        QVERIFY(!ui.listWidget->isSortingEnabled());
        // No row is current until something selects one.
        QCOMPARE(ui.listWidget->currentRow(), -1);
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

        // Item texts are set by row number, and with sorting on a changed text could move its row,
        // so sorting has to be off meanwhile and then put back. It is turned on here because it
        // starts off: a form that left it off at the end would otherwise go unnoticed.
        ui.listWidget->setSortingEnabled(true);
        ui.retranslateUi(&dialog);
        QVERIFY(ui.listWidget->isSortingEnabled());

        // At 1200 pixels the dialog is far wider than the list's maximum of 500, so the layout
        // would stretch the list if the limit were lost. The dialog is shown first because the
        // layout sets the final widths then.
        dialog.resize(1200, 800);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(ui.listWidget->width() <= 500);
    }

    void form_buttons_end_the_dialog_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }
    void form_buttons_end_the_dialog() {
        QFETCH(int, button);
        QFETCH(int, result);
        PickAnyValueDialog dialog(nullptr, {QStringLiteral("a")});
        // exec() blocks in its own event loop, so the click has to be queued before it. A zero
        // timer fires once that loop runs, when the dialog is already up. The dialog is also the
        // timer's context object, so the lambda cannot run after the dialog is gone.
        QTimer::singleShot(0, &dialog, [&] {
            QTest::mouseClick(PickAnyValueDialogProbe::ui(dialog)->buttonBox->button(
                                  QDialogButtonBox::StandardButton(button)),
                              Qt::LeftButton);
        });
        // exec() returns only once the click has ended the dialog, and its return value is the
        // result code under test.
        QCOMPARE(dialog.exec(), result);
    }

    void picks_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("ticked_rows");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing offered") << QStringList() << QList<int>() << QStringList();
        QTest::newRow("nothing ticked") << QStringList{"a", "b"} << QList<int>() << QStringList();
        // Row 2 is ticked before row 0, yet the answer follows the list: "zeta" from row 0, then
        // "mid" from row 2.
        QTest::newRow("answer in list order, not ticking order")
            << QStringList{"zeta", "alpha", "mid"} << QList<int>{2, 0}
            << QStringList{"zeta", "mid"};
        // Rows count one by one, not by their text, so two ticked rows reading "x" give two
        // entries.
        QTest::newRow("duplicates stay separate")
            << QStringList{"x", "x", "y"} << QList<int>{0, 1} << QStringList{"x", "x"};
        // Spaces at the ends, an empty text and non-ASCII letters all come back unchanged;
        // trimming or dropping empty texts would fail here.
        QTest::newRow("texts kept exactly")
            << QStringList{"  padded ", "", "Ünïcode"} << QList<int>{0, 1, 2}
            << QStringList{"  padded ", "", "Ünïcode"};
        // Row 1 is toggled on and then off again, which leaves nothing ticked.
        QTest::newRow("ticked twice is unticked")
            << QStringList{"a", "b"} << QList<int>{1, 1} << QStringList();
    }
    void picks() {
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, ticked_rows);
        QFETCH(QStringList, expected);
        PickAnyValueDialog dialog(nullptr, texts);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget* list = PickAnyValueDialogProbe::ui(dialog)->listWidget;
        // The count also proves that the form's two placeholder items are gone: with no texts
        // offered, the list has to be empty.
        QCOMPARE(list->count(), texts.size());
        for (int row = 0; row < list->count(); ++row) {
            QCOMPARE(list->item(row)->text(), texts.at(row));
            // Every row starts unticked, so the answer depends only on the ticks made below.
            QCOMPARE(list->item(row)->checkState(), Qt::Unchecked);
            QCOMPARE(list->item(row)->flags(),
                     Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        }
        for (int row : ticked_rows)
            tick(list, row);
        QCOMPARE(dialog.get_selected_items(), expected);
    }

    // Selection and check state are separate on a list item, and the answer has to come from the
    // check state alone.
    void selecting_is_not_ticking() {
        PickAnyValueDialog dialog(nullptr, {QStringLiteral("a"), QStringLiteral("b")});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget* list = PickAnyValueDialogProbe::ui(dialog)->listWidget;
        // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to
        // the list. It lands 30 pixels right of the row's centre, away from the check box at the
        // row's start, where a click would toggle the tick.
        const QRect second = list->visualItemRect(list->item(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center() + QPoint(30, 0));
        QVERIFY(list->item(1)->isSelected());
        QCOMPARE(dialog.get_selected_items(), QStringList());
    }

    void titles_data() {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << std::optional<QString>() << QStringLiteral("Pick Values");
        // An optional that holds an empty string counts as no title at all, so the form's own
        // title stays.
        QTest::newRow("empty") << std::optional<QString>(QString())
                               << QStringLiteral("Pick Values");
        QTest::newRow("given") << std::optional<QString>(
                                      QStringLiteral("Pick Regression AutoML Algorithms"))
                               << QStringLiteral("Pick Regression AutoML Algorithms");
    }
    void titles() {
        QFETCH(std::optional<QString>, title);
        QFETCH(QString, expected);
        PickAnyValueDialog dialog(nullptr, {}, title);
        QCOMPARE(dialog.windowTitle(), expected);
    }

    void screenshot() {
        PickAnyValueDialog dialog(nullptr,
                                  {QStringLiteral("customer_age"), QStringLiteral("gender"),
                                   QStringLiteral("region"), QStringLiteral("income_band")},
                                  QStringLiteral("Sensitive columns for fairness analysis"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Rows 1 and 3 are ticked, so the picture shows both states and the answer is "gender" and
        // "income_band".
        tick(PickAnyValueDialogProbe::ui(dialog)->listWidget, 1);
        tick(PickAnyValueDialogProbe::ui(dialog)->listWidget, 3);
        qvn_test::screenshot(&dialog, "widgets_picker");
        QCOMPARE(dialog.get_selected_items(),
                 (QStringList{QStringLiteral("gender"), QStringLiteral("income_band")}));
    }
};

QVN_TEST_MAIN(TestWidgetsPicker)
#include "test_widgets_picker.moc"
