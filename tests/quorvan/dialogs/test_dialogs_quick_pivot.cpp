// SPDX-License-Identifier: GPL-3.0-or-later
// The quick pivot dialog: which selected column lands in which choice and what it hands back,
// also when a choice is missing. Its form is read through the probe.
#include "dialogs/dialogs_quick_pivot.h"
#include "dialogs/ui_form_quickpivotdialog.h"
#include "feedback/icon_store.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

using quorvan::QuickPivotDialog;
using quorvan::QuickPivotDialogProbe;

// The dialog is built from all column names, the numeric ones and the selected ones. The tests
// check how the selection is spread over seven combo boxes, then change some of them and read the
// choices back through the getters. A new dialog is built per row, so the rows do not affect each
// other.
class TestDialogsQuickPivot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quorvan::icons_glbl().reset_icons(); }

    // With two or more columns selected, the last one is meant for the summary and is used only if
    // numeric. Those before it fill levels 1 to 5 and then the column label, in order.
    void pre_set_from_the_selection_data() {
        QTest::addColumn<QStringList>("selected");
        // levels 1 to 5, column label, summary column
        QTest::addColumn<QStringList>("shown");
        // Only level 1 and the summary column lack the word optional in their placeholder.
        const QString s = QStringLiteral("Select");
        const QString o = QStringLiteral("Select (optional)");
        QTest::newRow("none") << QStringList() << QStringList{s, o, o, o, o, o, s};
        // A lone column goes to level 1 even when it is numeric, so the summary stays open.
        QTest::newRow("one numeric column is a level")
            << QStringList{"n1"} << QStringList{"n1", o, o, o, o, o, s};
        QTest::newRow("two: the last is the summary")
            << QStringList{"x", "n1"} << QStringList{"x", o, o, o, o, o, "n1"};
        // z is last but not numeric, so it lands nowhere; it does not move up to level 3.
        QTest::newRow("three, last not numeric")
            << QStringList{"x", "y", "z"} << QStringList{"x", "y", o, o, o, o, s};
        QTest::newRow("seven") << QStringList{"a", "b", "c", "d", "e", "f", "n1"}
                               << QStringList{"a", "b", "c", "d", "e", "f", "n1"};
        // Six places are filled from the front and n2 is taken from the end, which leaves n1
        // without a place.
        QTest::newRow("eight: the seventh is used nowhere")
            << QStringList{"a", "b", "c", "d", "e", "f", "n1", "n2"}
            << QStringList{"a", "b", "c", "d", "e", "f", "n2"};
        // An unknown name still uses up its place: level 1 stays open and nothing moves up to fill
        // it.
        QTest::newRow("unknown name keeps the placeholder")
            << QStringList{"nope", "n1"} << QStringList{s, o, o, o, o, o, "n1"};
    }
    void pre_set_from_the_selection() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, shown);
        const QStringList all = {"a", "b", "c", "d", "e", "f", "x", "y", "z", "n1", "n2"};
        QuickPivotDialog d(nullptr, all, {"n1", "n2"}, selected);
        Ui::Form_QuickPivotDialog* ui = QuickPivotDialogProbe::ui(d);
        // Same order as the shown column of the rows: five levels, the label, then the summary.
        const QList<QComboBox*> combos = {ui->groupByL1ComboBox,    ui->groupByL2ComboBox,
                                          ui->groupByL3ComboBox,    ui->groupByL4ComboBox,
                                          ui->groupByL5ComboBox,    ui->columnLabelComboBox,
                                          ui->summaryColumnComboBox};
        for (int i = 0; i < combos.size(); ++i) {
            QCOMPARE(combos[i]->currentText(), shown[i]);
            // The first six offer all 11 columns plus a placeholder, 12 entries; the summary
            // offers only the two numeric ones plus its placeholder, 3 entries.
            QCOMPARE(combos[i]->count(), 1 + (i < 6 ? all.size() : 2));
        }
        QCOMPARE(ui->summaryMethodComboBox->currentText(), QStringLiteral("Average"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // OK accepts whatever is chosen; a placeholder is handed back as no choice.
    void ok_accepts_missing_choices_data() {
        // An empty string means that the combo box is left on its placeholder.
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("level1");
        QTest::newRow("no summary column") << ""
                                           << "a";
        QTest::newRow("no summary column and no level") << ""
                                                        << "";
        QTest::newRow("no first level") << "n1"
                                        << "";
        QTest::newRow("both chosen") << "n1"
                                     << "b";
    }
    void ok_accepts_missing_choices() {
        QFETCH(QString, summary);
        QFETCH(QString, level1);
        QuickPivotDialog d(nullptr, {"a", "b", "n1"}, {"n1"}, {});
        Ui::Form_QuickPivotDialog* ui = QuickPivotDialogProbe::ui(d);
        // The dialog starts without a selection, so a skipped call really leaves no choice.
        if (!summary.isEmpty())
            ui->summaryColumnComboBox->setCurrentText(summary);
        if (!level1.isEmpty())
            ui->groupByL1ComboBox->setCurrentText(level1);
        // Column a serves as level 2 and as the label at once, and the dialog accepts the repeat.
        ui->groupByL2ComboBox->setCurrentText(QStringLiteral("a"));
        ui->columnLabelComboBox->setCurrentText(QStringLiteral("a"));
        ui->summaryMethodComboBox->setCurrentText(QStringLiteral("Max"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.summary_column(),
                 summary.isEmpty() ? std::nullopt : std::optional<QString>(summary));
        // Reports on level 1 alone: it is false in two rows although level 2 is filled and the
        // group list is not empty.
        QCOMPARE(d.first_level_chosen(), !level1.isEmpty());
        QCOMPARE(d.summary_method(), QStringLiteral("Max"));
        // Without level 1 the list starts at level 2, giving just a; with b as level 1 it is b,
        // then a.
        QCOMPARE(d.group_by_columns(),
                 level1.isEmpty() ? QStringList{"a"} : (QStringList{level1, "a"}));
        QCOMPARE(d.column_label(), std::optional<QString>("a"));
    }

    // Skipped levels are left out and the placeholder label is none.
    void hands_back_the_levels_in_order() {
        // The selection puts a in level 1 and n1 in the summary. The dialog is neither shown nor
        // accepted, so the getters read the form as it stands.
        QuickPivotDialog d(nullptr, {"a", "b", "c", "n1"}, {"n1"}, {"a", "n1"});
        Ui::Form_QuickPivotDialog* ui = QuickPivotDialogProbe::ui(d);
        ui->groupByL3ComboBox->setCurrentText(QStringLiteral("c"));
        ui->groupByL5ComboBox->setCurrentText(QStringLiteral("b"));
        // Levels 2 and 4 are still on their placeholders, so levels 1, 3 and 5 close up without
        // gaps and in level order, not by column order.
        QCOMPARE(d.group_by_columns(), (QStringList{"a", "c", "b"}));
        QCOMPARE(d.column_label(), std::nullopt);
        QCOMPARE(d.summary_column(), std::optional<QString>("n1"));
        QCOMPARE(d.summary_method(), QStringLiteral("Average"));
    }

    // A missing summary column.
    void screenshots() {
        for (const bool dark : {false, true}) {
            // Set before the dialog is built and undone after it is gone, so one pass does not
            // colour the next.
            qvn_test::SchemeScope scheme(dark);
            // region is the only selected column and becomes level 1, which leaves the summary on
            // its placeholder for the picture.
            QuickPivotDialog d(nullptr, {"region", "year", "amount"}, {"amount"}, {"region"});
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QVERIFY(qvn_test::screenshot(&d, QStringLiteral("quick_pivot_dialog_") +
                                                 (dark ? "dark" : "light")));
        }
    }
};

QVN_TEST_MAIN(TestDialogsQuickPivot)
#include "test_dialogs_quick_pivot.moc"
