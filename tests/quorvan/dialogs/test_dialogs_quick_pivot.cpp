// SPDX-License-Identifier: GPL-3.0-or-later
// The quick pivot dialog: which selected column lands in which choice.
#include "dialogs/dialogs_quick_pivot.h"
#include "dialogs/ui_form_quickpivotdialog.h"
#include "feedback/icon_store.h"
#include "support/qvn_test_gui.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

using quorvan::QuickPivotDialog;

class TestDialogsQuickPivot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quorvan::icons_glbl().reset_icons(); }

    void pre_set_from_the_selection_data() {
        QTest::addColumn<QStringList>("selected");
        // levels 1 to 5, column label, summary column
        QTest::addColumn<QStringList>("shown");
        const QString s = QStringLiteral("Select");
        const QString o = QStringLiteral("Select (optional)");
        QTest::newRow("none") << QStringList() << QStringList{s, o, o, o, o, o, s};
        QTest::newRow("one numeric column is a level")
            << QStringList{"n1"} << QStringList{"n1", o, o, o, o, o, s};
        QTest::newRow("two: the last is the summary")
            << QStringList{"x", "n1"} << QStringList{"x", o, o, o, o, o, "n1"};
        QTest::newRow("three, last not numeric")
            << QStringList{"x", "y", "z"} << QStringList{"x", "y", o, o, o, o, s};
        QTest::newRow("seven") << QStringList{"a", "b", "c", "d", "e", "f", "n1"}
                               << QStringList{"a", "b", "c", "d", "e", "f", "n1"};
        QTest::newRow("eight: the seventh is used nowhere")
            << QStringList{"a", "b", "c", "d", "e", "f", "n1", "n2"}
            << QStringList{"a", "b", "c", "d", "e", "f", "n2"};
        QTest::newRow("unknown name keeps the placeholder")
            << QStringList{"nope", "n1"} << QStringList{s, o, o, o, o, o, "n1"};
    }
    void pre_set_from_the_selection() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, shown);
        const QStringList all = {"a", "b", "c", "d", "e", "f", "x", "y", "z", "n1", "n2"};
        QuickPivotDialog d(nullptr, all, {"n1", "n2"}, selected);
        const QList<QComboBox*> combos = {d.ui->groupByL1ComboBox,    d.ui->groupByL2ComboBox,
                                          d.ui->groupByL3ComboBox,    d.ui->groupByL4ComboBox,
                                          d.ui->groupByL5ComboBox,    d.ui->columnLabelComboBox,
                                          d.ui->summaryColumnComboBox};
        for (int i = 0; i < combos.size(); ++i) {
            QCOMPARE(combos[i]->currentText(), shown[i]);
            QCOMPARE(combos[i]->count(), 1 + (i < 6 ? all.size() : 2));
        }
        QCOMPARE(d.ui->summaryMethodComboBox->currentText(), QStringLiteral("Average"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(d.ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }
};

QVN_TEST_MAIN(TestDialogsQuickPivot)
#include "test_dialogs_quick_pivot.moc"
