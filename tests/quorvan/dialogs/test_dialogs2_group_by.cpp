// SPDX-License-Identifier: GPL-3.0-or-later
// The group-by dialog driven by keys on its combos: rows added as the last one gets a column,
// their names, tool tips and places, numeric-only summaries, repeats, a column called
// "Selection", and the order of what OK hands back.
#include "dialogs/dialogs2_group_by.h"
#include "dialogs/ui_form_groupbydialog.h"
#include "feedback/icon_store.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QPushButton>
#include <QTest>

using quorvan::GroupByDialog;
using quorvan::GroupByDialogProbe;

namespace {

using Output = std::pair<QStringList, QList<std::pair<QString, QStringList>>>;

const QStringList kAll = {"city", "Selection", "rides", "fare", "zone"};
const QStringList kNumeric = {"Selection", "rides", "fare"};

// Moves the combo to `text` with the arrow keys, as a user without the mouse would.
void choose(QComboBox* combo, const QString& text) {
    QVERIFY2(combo->findText(text) >= 0, qPrintable(text));
    combo->setFocus();
    while (combo->currentText() != text) {
        const int before = combo->currentIndex();
        QTest::keyClick(combo, combo->findText(text) > before ? Qt::Key_Down : Qt::Key_Up);
        QVERIFY(combo->currentIndex() != before);
    }
}

QStringList items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

} // namespace

class TestDialogs2GroupBy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quorvan::icons_glbl().reset_icons(); }
    void opens_with_one_row_of_each() {
        GroupByDialog d(nullptr, kAll, kNumeric);
        Ui::Form_GroupByDialog* ui = GroupByDialogProbe::ui(d);
        QCOMPARE(d.windowTitle(), QStringLiteral("Group By & Summarize"));
        QCOMPARE(items(ui->groupBy1ComboBox), QStringList{"Select"} + kAll);
        QCOMPARE(items(ui->summary1ComboBox), QStringList{"Select"} + kNumeric);
        // The form's single "Sum" gives way to every method.
        const QStringList methods = items(ui->summaryMethod1ComboBox);
        QVERIFY(methods.size() > 1);
        for (const char* m : {"Sum", "Average", "Max", "Count"})
            QVERIFY2(methods.contains(QLatin1String(m)), m);
        QCOMPARE(ui->summaryMethod1ComboBox->currentIndex(), 0);
        QVERIFY(d.arr_group_by_combo.isEmpty());
        QVERIFY(d.arr_summary_combo.isEmpty());
        QCOMPARE(d.last_group_by_id, 1);
        QCOMPARE(d.last_summary_id, 1);
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.get_dialog_output(), Output{});
    }

    // A row comes below the last added one once that one has a column; going back to the
    // placeholder adds nothing and drops the row from the result.
    void group_by_rows_grow_from_the_last_one() {
        GroupByDialog d(nullptr, kAll, kNumeric);
        Ui::Form_GroupByDialog* ui = GroupByDialogProbe::ui(d);
        choose(ui->groupBy1ComboBox, QStringLiteral("city"));
        QCOMPARE(d.arr_group_by_combo.size(), 1);
        QComboBox* second = d.arr_group_by_combo[0];
        QCOMPARE(second->objectName(), QStringLiteral("group_by_combo_2"));
        QCOMPARE(second->currentText(), QStringLiteral("Select (optional)"));
        QCOMPARE(items(second), QStringList{"Select (optional)"} + kAll);
        QCOMPARE(second->toolTip(),
                 QStringLiteral("Group by this column, after grouping by with the previous 1 "
                                "columns"));
        QCOMPARE(ui->groupByLayout->indexOf(second),
                 ui->groupByLayout->indexOf(ui->groupBy1ComboBox) + 1);

        choose(ui->groupBy1ComboBox, QStringLiteral("zone")); // the last row is still empty
        QCOMPARE(d.arr_group_by_combo.size(), 1);
        choose(second, QStringLiteral("zone"));
        QCOMPARE(d.arr_group_by_combo.size(), 2);
        QComboBox* third = d.arr_group_by_combo[1];
        QCOMPARE(third->objectName(), QStringLiteral("group_by_combo_3"));
        QVERIFY(third->toolTip().contains(QStringLiteral("previous 2 columns")));
        QCOMPARE(d.last_group_by_id, 3);

        choose(second, QStringLiteral("Select (optional)"));
        QCOMPARE(d.arr_group_by_combo.size(), 2);
        choose(third, QStringLiteral("city"));
        QCOMPARE(d.arr_group_by_combo.size(), 3);
        // Repeats stay, in row order; the row set back is skipped.
        QCOMPARE(d.get_dialog_output().first, (QStringList{"zone", "city"}));
    }

    // "Selection" is a column like any other: it can be grouped and summarized, and picking it
    // in the last row adds the next one.
    void a_column_named_selection_is_a_choice() {
        GroupByDialog d(nullptr, kAll, kNumeric);
        Ui::Form_GroupByDialog* ui = GroupByDialogProbe::ui(d);
        choose(ui->groupBy1ComboBox, QStringLiteral("Selection"));
        choose(d.arr_group_by_combo[0], QStringLiteral("Selection"));
        QCOMPARE(d.arr_group_by_combo.size(), 2);
        choose(ui->summary1ComboBox, QStringLiteral("Selection"));
        choose(d.arr_summary_combo[0], QStringLiteral("Selection"));
        QCOMPARE(d.arr_summary_combo.size(), 2);
        choose(d.arr_summary_method_combo[0], QStringLiteral("Max"));
        const Output out = d.get_dialog_output();
        QCOMPARE(out.first, (QStringList{"Selection", "Selection"}));
        QCOMPARE(out.second,
                 (QList<std::pair<QString, QStringList>>{{"Selection", {"sum", "max"}}}));
    }

    // Summary rows: numeric columns only, the method beside its column in the grid, the codes
    // of one column gathered in row order and the columns in the order they first appear.
    void summaries_gather_by_column() {
        GroupByDialog d(nullptr, kAll, kNumeric);
        Ui::Form_GroupByDialog* ui = GroupByDialogProbe::ui(d);
        choose(ui->groupBy1ComboBox, QStringLiteral("city"));
        choose(ui->summary1ComboBox, QStringLiteral("fare"));
        choose(ui->summaryMethod1ComboBox, QStringLiteral("Average"));
        const struct {
            const char* column;
            const char* method;
        } rows[] = {{"rides", "Sum"}, {"fare", "Max"}, {"rides", "Sum"}};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(d.arr_summary_combo.size(), i + 1);
            QComboBox* column = d.arr_summary_combo[i];
            QComboBox* method = d.arr_summary_method_combo[i];
            QCOMPARE(column->objectName(), QStringLiteral("summary_combo_%1").arg(i + 2));
            QCOMPARE(method->objectName(), QStringLiteral("summary_method_combo_%1").arg(i + 2));
            QCOMPARE(items(column), QStringList{"Select (optional)"} + kNumeric);
            QCOMPARE(column->toolTip(),
                     QStringLiteral("Column to summarize (aggregate) \nOnly showing numeric "
                                    "columns"));
            QCOMPARE(method->toolTip(), QStringLiteral("Summary (aggregation) method"));
            int row = -1, col = -1, rs = 0, cs = 0;
            ui->summaryGridLayout->getItemPosition(ui->summaryGridLayout->indexOf(column), &row,
                                                   &col, &rs, &cs);
            QCOMPARE((QList<int>{row, col}), (QList<int>{i + 1, 0}));
            ui->summaryGridLayout->getItemPosition(ui->summaryGridLayout->indexOf(method), &row,
                                                   &col, &rs, &cs);
            QCOMPARE((QList<int>{row, col}), (QList<int>{i + 1, 1}));
            choose(method, QLatin1String(rows[i].method));
            QCOMPARE(d.arr_summary_combo.size(), i + 1); // a method adds no row
            choose(column, QLatin1String(rows[i].column));
        }
        // The last row's method counts for nothing while its column is empty.
        choose(d.arr_summary_method_combo[3], QStringLiteral("Count"));
        const Output out = d.get_dialog_output();
        QCOMPARE(out.second, (QList<std::pair<QString, QStringList>>{{"fare", {"mean", "max"}},
                                                                     {"rides", {"sum", "sum"}}}));
    }

    void no_numeric_column_summarizes_nothing() {
        GroupByDialog d(nullptr, kAll, {});
        Ui::Form_GroupByDialog* ui = GroupByDialogProbe::ui(d);
        QCOMPARE(items(ui->summary1ComboBox), QStringList{"Select"});
        QCOMPARE(items(ui->groupBy1ComboBox), QStringList{"Select"} + kAll);
        choose(ui->groupBy1ComboBox, QStringLiteral("fare"));
        QCOMPARE(d.get_dialog_output(), (Output{{"fare"}, {}}));
    }

    void screenshots() {
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            GroupByDialog d(nullptr, kAll, kNumeric);
            Ui::Form_GroupByDialog* ui = GroupByDialogProbe::ui(d);
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            choose(ui->groupBy1ComboBox, QStringLiteral("city"));
            choose(d.arr_group_by_combo[0], QStringLiteral("zone"));
            choose(ui->summary1ComboBox, QStringLiteral("rides"));
            choose(d.arr_summary_combo[0], QStringLiteral("fare"));
            choose(d.arr_summary_method_combo[0], QStringLiteral("Average"));
            QCOMPARE(d.group_by_combos().size(), 3);
            QCOMPARE(d.summary_combos().size(), 3);
            d.adjustSize();
            QVERIFY(qvn_test::screenshot(&d, QStringLiteral("group_by_dialog_") +
                                                 (dark ? "dark" : "light")));
        }
    }
};

QVN_TEST_MAIN(TestDialogs2GroupBy)
#include "test_dialogs2_group_by.moc"
