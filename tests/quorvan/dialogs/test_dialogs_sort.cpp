// SPDX-License-Identifier: GPL-3.0-or-later
// The sort dialog from its pre-filled rows to the two lists the SORT step receives. Its form
// is read through the probe.
#include "dialogs/dialogs_sort.h"
#include "dialogs/ui_form_sortdialog.h"
#include "feedback/icon_store.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

using quorvan::SortDialog;
using quorvan::SortDialogProbe;

namespace {

// The last name is a real column spelled like the placeholder. With the placeholder in front, a
// column combo holds five entries: the placeholder at 0, Region, Year and Sales at 1 to 3, and the
// real "Select column" at 4.
const QStringList kAll = {"Region", "Year", "Sales", "Select column"};

// Gathers the column combos in row order so the tests can loop over the rows: index 0 is the first
// row. The widgets belong to the dialog, so the pointers must not be used after it is gone.
QList<QComboBox*> columns(SortDialog& d) {
    const Ui::Form_SortDialog* ui = SortDialogProbe::ui(d);
    return {ui->columnComboBox_1, ui->columnComboBox_2, ui->columnComboBox_3, ui->columnComboBox_4,
            ui->columnComboBox_5};
}

// Uses the same row order as columns(), so one index addresses both halves of a row.
QList<QComboBox*> orders(SortDialog& d) {
    const Ui::Form_SortDialog* ui = SortDialogProbe::ui(d);
    return {ui->sortOrderComboBox_1, ui->sortOrderComboBox_2, ui->sortOrderComboBox_3,
            ui->sortOrderComboBox_4, ui->sortOrderComboBox_5};
}

// Shows the dialog, presses the given button and checks that the dialog closed. It has to return
// void, since a failing QVERIFY leaves through a bare return. That return ends this helper and not
// the test that called it.
void click(SortDialog& d, QDialogButtonBox::StandardButton button) {
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTest::mouseClick(SortDialogProbe::ui(d)->buttonBox->button(button), Qt::LeftButton);
    QVERIFY(!d.isVisible());
}

} // namespace

// The dialog takes all column names and a selection, and gives back two parallel lists: column
// names and ascending flags. The tests follow these lists through three stages: as pre-filled on
// opening, as rebuilt from the rows on OK, and as left alone on Cancel.
class TestDialogsSort : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, so the icon store is reset before any dialog
    // here is built.
    void initTestCase() { quorvan::icons_glbl().reset_icons(); }

    void pre_filled_rows_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("shown"); // the five column choices
        QTest::addColumn<QStringList>("order"); // the five order choices
        // An unused row shows the placeholder and an empty order, not a default order.
        QTest::newRow("none") << QStringList() << QStringList(5, "Select column")
                              << QStringList(5, "");
        QTest::newRow("three") << QStringList{"Region", "Year", "Sales"}
                               << QStringList{"Region", "Year", "Sales", "Select column",
                                              "Select column"}
                               << QStringList{"Sort A to Z", "Sort A to Z", "Sort A to Z", "", ""};
        // There are five rows for six names, so the last "Region" has no row to go to. Repeated
        // names are kept, as "Sales" and "Year" show up twice.
        QTest::newRow("six: the sixth is passed over")
            << QStringList{"Sales", "Year", "Region", "Sales", "Year", "Region"}
            << QStringList{"Sales", "Year", "Region", "Sales", "Year"}
            << QStringList(5, "Sort A to Z");
        // "Nope" is not among the columns, so the first row stays on the placeholder while its
        // order is still set. "Year" remains in the second row and does not move up.
        QTest::newRow("unknown column still sets its order")
            << QStringList{"Nope", "Year"}
            << QStringList{"Select column", "Year", "Select column", "Select column",
                           "Select column"}
            << QStringList{"Sort A to Z", "Sort A to Z", "", "", ""};
    }
    void pre_filled_rows() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, order);
        SortDialog d(nullptr, kAll, selected);
        QCOMPARE(d.windowTitle(), QStringLiteral("Sort"));
        // Before OK the flags are five times true whatever was selected, even for an empty
        // selection, so their count need not match the number of selected columns.
        QCOMPARE(d.ascending(), QList<bool>(5, true));
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(columns(d)[i]->itemText(0), QStringLiteral("Select column"));
            // The extra entry is the placeholder that is put before the real columns: 4 + 1 = 5.
            QCOMPARE(columns(d)[i]->count(), kAll.size() + 1);
            QCOMPARE(columns(d)[i]->currentText(), shown[i]);
            QCOMPARE(orders(d)[i]->currentText(), order[i]);
        }
    }

    void ok_reads_the_rows_data() {
        QTest::addColumn<QStringList>("row_columns"); // "" keeps the row as it opened
        QTest::addColumn<QStringList>("row_orders");  // "" keeps the order as it opened
        QTest::addColumn<QStringList>("expected_columns");
        QTest::addColumn<QList<bool>>("expected_asc");
        // OK rebuilds both lists, so the five flags the dialog starts with shrink to none when no
        // column is chosen.
        QTest::newRow("nothing chosen")
            << QStringList(5, "") << QStringList(5, "") << QStringList() << QList<bool>();
        // Rows 1 and 3 are used and row 2 is skipped. The result closes the gap, and both lists
        // stay aligned: Region with false, Sales with true.
        QTest::newRow("gap between rows")
            << QStringList{"Region", "", "Sales", "", ""}
            << QStringList{"Sort Z to A", "", "", "", ""} << QStringList{"Region", "Sales"}
            << QList<bool>{false, true};
        // The rows are not merged: the same column comes back twice, once in each direction.
        QTest::newRow("same column twice")
            << QStringList{"Year", "Year", "", "", ""}
            << QStringList{"Sort A to Z", "Sort Z to A", "", "", ""} << QStringList{"Year", "Year"}
            << QList<bool>{true, false};
        // The first row is set to the real column at index 4, but its text equals the placeholder,
        // so the row is dropped and Sales becomes the first result.
        QTest::newRow("a column named like the placeholder is no choice")
            << QStringList{"Select column", "Sales", "", "", ""} << QStringList(5, "")
            << QStringList{"Sales"} << QList<bool>{true};
        QTest::newRow("order on a row without column adds nothing")
            << QStringList(5, "") << QStringList{"Sort Z to A", "", "", "", ""} << QStringList()
            << QList<bool>();
    }
    void ok_reads_the_rows() {
        QFETCH(QStringList, row_columns);
        QFETCH(QStringList, row_orders);
        QFETCH(QStringList, expected_columns);
        QFETCH(QList<bool>, expected_asc);
        SortDialog d(nullptr, kAll, {});
        for (int i = 0; i < 5; ++i) {
            // findText returns the first match, which for "Select column" would be the placeholder
            // at 0. That one name is therefore picked by position.
            if (!row_columns[i].isEmpty()) {
                // The real column named like the placeholder is the last entry.
                const int index = row_columns[i] == SortDialog::SELECT_COLUMN
                                      ? columns(d)[i]->count() - 1
                                      : columns(d)[i]->findText(row_columns[i]);
                // findText gives -1 for an unknown name. The check stops a misspelt table entry
                // from quietly clearing the combo.
                QVERIFY(index >= 0);
                columns(d)[i]->setCurrentIndex(index);
            }
            if (!row_orders[i].isEmpty())
                orders(d)[i]->setCurrentText(row_orders[i]);
        }
        click(d, QDialogButtonBox::Ok);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.selected_columns(), expected_columns);
        QCOMPARE(d.ascending(), expected_asc);
    }

    // The second row is changed to Year before Cancel, yet the selection is still the one passed
    // in and the flags are still the opening five. Edits in the rows reach the two lists through
    // OK.
    void cancel_keeps_the_selection() {
        SortDialog d(nullptr, kAll, {"Sales"});
        SortDialogProbe::ui(d)->columnComboBox_2->setCurrentText(QStringLiteral("Year"));
        click(d, QDialogButtonBox::Cancel);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(d.selected_columns(), QStringList{"Sales"});
        QCOMPARE(d.ascending(), QList<bool>(5, true));
    }
};

QVN_TEST_MAIN(TestDialogsSort)
#include "test_dialogs_sort.moc"
