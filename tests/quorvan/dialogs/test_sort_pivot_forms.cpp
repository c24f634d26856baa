// SPDX-License-Identifier: GPL-3.0-or-later
// The sort and quick pivot forms on a bare dialog: their rows, cells, choices, fonts, focus
// order and buttons, which the two dialogs and the worksheet's readers rely on.
#include "dialogs/ui_form_quickpivotdialog.h"
#include "dialogs/ui_form_sortdialog.h"
#include "support/form_checks.h"

#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace form_checks;

namespace {

// Returns the entries in index order, so one comparison against a list checks their number,
// wording and order together.
QStringList items_of(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Walks Qt's circular focus chain from `first` and returns the object names of the next `steps`
// Tab stops, `first` included if it takes Tab. After each recorded name the outer loop moves on by
// one widget, so the same stop is not recorded twice in a row.
QStringList focus_chain(QWidget* dialog, QWidget* first, int steps) {
    QStringList names;
    QWidget* w = first;
    for (int i = 0; i < steps; ++i, w = w->nextInFocusChain()) {
        // Labels, frames and other widgets without the Tab focus bit are passed over. The dialog
        // itself ends the skipping whatever its policy, so a walk that comes round to it records
        // its name instead of circling forever when nothing in the chain takes Tab.
        while (w != dialog && !(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        names << w->objectName();
    }
    return names;
}

// A plain QDialog carrying just the sort form, without the code of the real dialog. The widgets
// belong to `dialog`, and `ui` holds pointers to them, so both must live equally long.
struct Sort {
    QDialog dialog;
    Ui::Form_SortDialog ui;
    Sort() { ui.setupUi(&dialog); }
};

struct Pivot {
    QDialog dialog;
    Ui::Form_QuickPivotDialog ui;
    Pivot() { ui.setupUi(&dialog); }
};

} // namespace

class TestSortPivotForms : public QObject {
    Q_OBJECT

private slots:
    void sort_rows();
    void sort_dialog_settings_and_width_limit();
    // Qt Test pairs a slot with the one of the same name ending in `_data`: the latter fills a
    // table, and the test then runs once for each row of it.
    void buttons_close_the_dialogs_data();
    void buttons_close_the_dialogs();
    void pivot_grid_data();
    void pivot_grid();
    void pivot_choices_and_fonts();
    void texts_are_not_translated();
    void screenshots();
};

void TestSortPivotForms::sort_rows() {
    Sort s;
    QCOMPARE(item_names(s.ui.verticalLayout),
             (QStringList{"horizontalLayout_1", "horizontalLayout_2", "horizontalLayout_3",
                          "horizontalLayout_4", "horizontalLayout_5", "buttonBox"}));
    const QList<QComboBox*> columns = {s.ui.columnComboBox_1, s.ui.columnComboBox_2,
                                       s.ui.columnComboBox_3, s.ui.columnComboBox_4,
                                       s.ui.columnComboBox_5};
    const QList<QComboBox*> orders = {s.ui.sortOrderComboBox_1, s.ui.sortOrderComboBox_2,
                                      s.ui.sortOrderComboBox_3, s.ui.sortOrderComboBox_4,
                                      s.ui.sortOrderComboBox_5};
    const QList<QLabel*> labels = {s.ui.label, s.ui.label_2, s.ui.label_3, s.ui.label_4,
                                   s.ui.label_5};
    const QList<QHBoxLayout*> rows = {s.ui.horizontalLayout_1, s.ui.horizontalLayout_2,
                                      s.ui.horizontalLayout_3, s.ui.horizontalLayout_4,
                                      s.ui.horizontalLayout_5};
    // The four lists above run in parallel: entry n of each belongs to row n, so a widget placed
    // in the wrong row or in the wrong order within it fails the name comparison.
    for (int n = 0; n < 5; ++n) {
        QCOMPARE(item_names(rows[n]),
                 (QStringList{labels[n]->objectName(), columns[n]->objectName(),
                              orders[n]->objectName()}));
        // The first caption ends in a blank and the other four do not; the comparison is exact, so
        // the difference counts.
        QCOMPARE(labels[n]->text(),
                 n == 0 ? QStringLiteral("Sort by: ") : QStringLiteral("Then by:"));
        // The form leaves the column boxes without entries, and an empty combo box has the current
        // index -1.
        QCOMPARE(columns[n]->count(), 0);
        QCOMPARE(columns[n]->currentIndex(), -1);
        QCOMPARE(columns[n]->maximumWidth(), 300);
        // The blank entry at index 0 stands for no order chosen, which makes 1 ascending and 2
        // descending. Code that reads the index depends on these positions.
        QCOMPARE(items_of(orders[n]), (QStringList{"", "Sort A to Z", "Sort Z to A"}));
        QCOMPARE(orders[n]->currentIndex(), 0);
        QCOMPARE(policy_text(labels[n]->sizePolicy()), QStringLiteral("Fixed/Preferred 0/0"));
        QCOMPARE(policy_text(columns[n]->sizePolicy()), QStringLiteral("Minimum/Fixed 0/0"));
        QCOMPARE(policy_text(orders[n]->sizePolicy()), QStringLiteral("Maximum/Fixed 0/0"));
    }
    // Three stops are enough to show that Tab goes across a row before it goes down: column 1,
    // order 1, then column 2.
    QCOMPARE(focus_chain(&s.dialog, s.ui.columnComboBox_1, 3),
             (QStringList{"columnComboBox_1", "sortOrderComboBox_1", "columnComboBox_2"}));
}

void TestSortPivotForms::sort_dialog_settings_and_width_limit() {
    Sort s;
    QCOMPARE(s.dialog.objectName(), QStringLiteral("SortDialog"));
    QCOMPARE(s.dialog.windowTitle(), QStringLiteral("Sort"));
    QCOMPARE(s.dialog.size(), QSize(466, 279));
    QCOMPARE(s.dialog.windowModality(), Qt::ApplicationModal);
    QVERIFY(s.dialog.isModal());
    // Far wider than the form's own 466, so there is spare width to hand out and the 300 limit on
    // the column box is put to the test.
    s.dialog.resize(1200, 279);
    s.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    QVERIFY(s.ui.columnComboBox_1->width() <= 300);
    // A Maximum size policy makes the size hint the upper bound, so the order box must not grow
    // with the dialog, while the button box below does take the extra width.
    QCOMPARE(s.ui.sortOrderComboBox_1->width(), s.ui.sortOrderComboBox_1->sizeHint().width());
    QVERIFY(s.ui.buttonBox->width() > 1000);
}

void TestSortPivotForms::buttons_close_the_dialogs_data() {
    QTest::addColumn<bool>("pivot");
    QTest::addColumn<bool>("ok");
    QTest::newRow("sort ok") << false << true;
    QTest::newRow("sort cancel") << false << false;
    QTest::newRow("pivot ok") << true << true;
    QTest::newRow("pivot cancel") << true << false;
}

void TestSortPivotForms::buttons_close_the_dialogs() {
    QFETCH(bool, pivot);
    QFETCH(bool, ok);
    Sort s;
    Pivot p;
    // Both forms are built for every row, but just the one the row names is opened and clicked.
    QDialog& dialog = pivot ? p.dialog : s.dialog;
    QDialogButtonBox* box = pivot ? p.ui.buttonBox : s.ui.buttonBox;
    QCOMPARE(box->standardButtons(), QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    // A handler the dialog adds later runs after the form's own accept.
    bool closed_first = false;
    // Qt calls slots in the order they were connected, and this one is connected after setupUi, so
    // the dialog must already be hidden when it runs. On Cancel `accepted` is not emitted and the
    // flag stays false, which is why it is compared with `ok` at the end.
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog,
                     [&] { closed_first = !dialog.isVisible(); });
    // open() returns at once, unlike exec(), so the test can go on and click the button itself.
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                      Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(closed_first, ok);
}

void TestSortPivotForms::pivot_grid_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("cells"); // columns 0 to 2, "" for an empty cell

    QTest::newRow("0") << 0 << QStringList{"", "", "label"};
    QTest::newRow("1") << 1 << QStringList{"label_2", "line_8", "columnLabelComboBox"};
    QTest::newRow("2") << 2 << QStringList{"line_7", "", "line_6"};
    QTest::newRow("3") << 3 << QStringList{"groupByL1ComboBox", "line", "label_3"};
    QTest::newRow("4") << 4 << QStringList{"groupByL2ComboBox", "line_2", "summaryColumnComboBox"};
    // Row 5 holds nothing in any of the three columns; the rows below keep their numbers in spite
    // of the gap.
    QTest::newRow("5") << 5 << QStringList{"", "", ""};
    QTest::newRow("6") << 6 << QStringList{"groupByL3ComboBox", "line_3", "label_4"};
    QTest::newRow("7") << 7 << QStringList{"groupByL4ComboBox", "line_5", "summaryMethodComboBox"};
    QTest::newRow("8") << 8 << QStringList{"groupByL5ComboBox", "line_4", ""};
}

void TestSortPivotForms::pivot_grid() {
    QFETCH(int, row);
    QFETCH(QStringList, cells);
    Pivot p;
    QGridLayout* grid = p.ui.gridLayout;
    QCOMPARE(grid->parent(), p.ui.verticalLayout);
    for (int column = 0; column < 3; ++column) {
        QLayoutItem* item = grid->itemAtPosition(row, column);
        // An empty cell gives a null item, whose null QString compares equal to the "" in the
        // table. An item that is found must hold a widget, since its name is read straight away.
        QCOMPARE(item ? item->widget()->objectName() : QString(), cells[column]);
        if (!item)
            continue;
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(item->widget()), &r, &c, &rs, &cs);
        // The size is built as column span by row span, so 1 by 1 means that no widget reaches
        // into a neighbouring cell.
        QCOMPARE(QSize(cs, rs), QSize(1, 1));
        const QString name = item->widget()->objectName();
        // Captions and the summary method box are centred at their own width; anything else has no
        // alignment and so fills its cell.
        const bool centred = name.startsWith(QLatin1String("label")) ||
                             name == QLatin1String("summaryMethodComboBox");
        QCOMPARE(item->alignment(), centred ? Qt::AlignHCenter : Qt::Alignment());
        // The name has to be checked as well as the type: QLabel derives from QFrame, so the cast
        // alone would let the captions through to the line checks.
        if (auto* line = qobject_cast<QFrame*>(item->widget());
            line && name.startsWith(QLatin1String("line"))) {
            // The two lines of row 2 lie flat beneath the column label area; the others stand
            // upright in column 1 between the left and right cells.
            const bool horizontal =
                name == QLatin1String("line_6") || name == QLatin1String("line_7");
            QCOMPARE(line->frameShape(), horizontal ? QFrame::HLine : QFrame::VLine);
            QCOMPARE(line->frameShadow(), QFrame::Sunken);
        }
    }
}

void TestSortPivotForms::pivot_choices_and_fonts() {
    QFont bold_dialog_font;
    bold_dialog_font.setBold(true);
    Pivot p;
    // A font set on the dialog reaches its children for those attributes they have not set
    // themselves. Setting it bold after setupUi therefore tells a caption with its own regular
    // weight from one that merely follows the dialog.
    p.dialog.setFont(bold_dialog_font);
    QCOMPARE(p.dialog.objectName(), QStringLiteral("QuickPivotDialog"));
    QCOMPARE(p.dialog.windowTitle(), QStringLiteral("Quick Pivot"));
    QCOMPARE(p.dialog.size(), QSize(480, 326));
    QCOMPARE(p.dialog.windowModality(), Qt::NonModal);
    for (QComboBox* c : {p.ui.groupByL1ComboBox, p.ui.summaryColumnComboBox})
        QCOMPARE(items_of(c), QStringList{"Select"});
    for (QComboBox* c : {p.ui.groupByL2ComboBox, p.ui.groupByL3ComboBox, p.ui.groupByL4ComboBox,
                         p.ui.groupByL5ComboBox, p.ui.columnLabelComboBox})
        QCOMPARE(items_of(c), QStringList{"Select (optional)"});
    QCOMPARE(items_of(p.ui.summaryMethodComboBox),
             (QStringList{"Average", "Sum", "Median", "Min", "Max", "Std. Dev.", "Variance",
                          "Product"}));
    QCOMPARE(p.ui.summaryMethodComboBox->currentText(), QStringLiteral("Average"));

    // Bold choices stand out; three captions stay regular under a bold dialog font.
    for (QWidget* w :
         {static_cast<QWidget*>(p.ui.groupByL1ComboBox),
          static_cast<QWidget*>(p.ui.summaryColumnComboBox),
          static_cast<QWidget*>(p.ui.summaryMethodComboBox), static_cast<QWidget*>(p.ui.label)})
        QVERIFY2(w->font().bold(), qPrintable(w->objectName()));
    // groupByL2ComboBox is the control: it sets no weight and must turn bold, which proves that
    // the dialog's font did reach the children. The three captions must stay regular, so the
    // expected value is true for that box alone.
    for (QWidget* w : {static_cast<QWidget*>(p.ui.label_2), static_cast<QWidget*>(p.ui.label_3),
                       static_cast<QWidget*>(p.ui.label_4),
                       static_cast<QWidget*>(p.ui.groupByL2ComboBox) /* follows: bold dialog */})
        QCOMPARE(w->font().bold(), w == p.ui.groupByL2ComboBox);

    // The walk covers all eight combo boxes and starts at groupByL3ComboBox, because the Tab order
    // does not follow the grid from top to bottom.
    QCOMPARE(focus_chain(&p.dialog, p.ui.groupByL3ComboBox, 8),
             (QStringList{"groupByL3ComboBox", "summaryColumnComboBox", "groupByL2ComboBox",
                          "groupByL4ComboBox", "groupByL5ComboBox", "columnLabelComboBox",
                          "summaryMethodComboBox", "groupByL1ComboBox"}));
}

void TestSortPivotForms::texts_are_not_translated() {
    // Created before the forms, so that setupUi as well as the later retranslateUi calls run while
    // it exists.
    TranslateEverything translator;
    Sort s;
    Pivot p;
    const auto sort_before = snapshot(&s.dialog);
    const auto pivot_before = snapshot(&p.dialog);
    // Called twice to show that repeating it neither adds entries nor alters a text.
    s.ui.retranslateUi(&s.dialog);
    s.ui.retranslateUi(&s.dialog);
    p.ui.retranslateUi(&p.dialog);
    QCOMPARE(snapshot(&s.dialog), sort_before);
    QCOMPARE(snapshot(&p.dialog), pivot_before);
    // Equal snapshots prove just that retranslateUi changed nothing. These literals show that
    // setupUi had already put in the untranslated texts.
    QCOMPARE(s.ui.label->text(), QStringLiteral("Sort by: "));
    QCOMPARE(p.ui.label_4->text(), QStringLiteral("Summary Method"));
}

void TestSortPivotForms::screenshots() {
    for (const bool dark : {false, true}) {
        // Set before the forms are built and released at the end of each pass, so every picture is
        // taken wholly in one scheme.
        qvn_test::SchemeScope scheme(dark);
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        Sort s;
        // Fills the first row so that the picture shows chosen values: the column "price" and, at
        // index 2, "Sort Z to A".
        s.ui.columnComboBox_1->addItems({"Select column", "price"});
        s.ui.columnComboBox_1->setCurrentText(QStringLiteral("price"));
        s.ui.sortOrderComboBox_1->setCurrentIndex(2);
        s.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
        qvn_test::screenshot(&s.dialog, QStringLiteral("sort_form_") + suffix);
        Pivot p;
        p.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.dialog));
        qvn_test::screenshot(&p.dialog, QStringLiteral("quick_pivot_form_") + suffix);
    }
}

QVN_TEST_MAIN(TestSortPivotForms)
#include "test_sort_pivot_forms.moc"
