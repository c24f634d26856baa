// SPDX-License-Identifier: GPL-3.0-or-later
// The formula builder over a small sample: composing a formula from the catalogue and the
// parameter grid, type advice, test runs on a row, nesting, quoting, search, OK's checks, and
// the step the worksheet records from the accepted dialog. The dialog's form and working state
// are read through the probe.
#include "dialogs/dialogs_formula.h"
#include "dialogs/ui_form_formuladialog.h"
#include "feedback/icon_store.h"
#include "foundation/boot_sequence.h"
#include "platform/shared.h"
#include "sdk/engine/engine.h"
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <future>

using namespace quorvancore;

using quorvan::FormulaDialog;
using quorvan::FormulaDialogProbe;

namespace {

const QString M = shared::AppDef::FORMULA_MISSING_PARAM_PLACEHOLDER;

DataFramePtr sample() {
    return std::make_shared<const DataFrame>(QList<ColumnPtr>{
        Column::make_int(QStringLiteral("id"), {0, 1, 2, 3, 4}),
        Column::make_float(QStringLiteral("price"), {1.5, 2.0, 7.25, 10.5, 3.0}),
        Column::make_text(QStringLiteral("city"),
                          {QStringLiteral("Paris"), QStringLiteral("Rome"), QStringLiteral("it's"),
                           QStringLiteral("Oslo"), QStringLiteral("Lima")}),
        Column::make_float(QStringLiteral("unit price"), {1, 2, 3, 4, 5})});
}

QVNFunction function(const QString& category, const QString& name,
                     const QList<QStringList>& params) {
    return QVNFunction{category,
                       name,
                       QStringLiteral("Does things"),
                       QStringLiteral("Decimal"),
                       params,
                       QStringLiteral("https://help.quorvan.invalid/f")};
}

// The dialog as the worksheet makes it, shown so that clicks land.
struct Builder {
    explicit Builder(DataFramePtr df = sample()) : dialog(nullptr, std::move(df)) { show(); }
    Builder(DataFramePtr df, QList<QVNFunction> catalogue)
        : dialog(nullptr, std::move(df), std::move(catalogue)) {
        show();
    }
    void show() {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }

    FormulaDialog dialog;
    Ui::Form_FormulaDialog& ui = *FormulaDialogProbe::ui(dialog);

    QTreeWidgetItem* item(const QString& category, const QString& name) {
        QTreeWidgetItem* root = ui.functionsTreeWidget->invisibleRootItem();
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == category)
                for (int j = 0; j < root->child(i)->childCount(); ++j)
                    if (root->child(i)->child(j)->text(0) == name)
                        return root->child(i)->child(j);
        return nullptr;
    }
    void click(QTreeWidgetItem* it) {
        QVERIFY(it);
        if (it->parent())
            it->parent()->setExpanded(true);
        QTreeWidget* tree = ui.functionsTreeWidget;
        tree->scrollToItem(it);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(it).center());
    }
    void pick(const QString& category, const QString& name) { click(item(category, name)); }
    // Types into a parameter's box over whatever it shows.
    void type(int row, const QString& text) {
        QComboBox* combo = FormulaDialogProbe::param_combos(dialog).value(row);
        QVERIFY(combo);
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), text);
        QCOMPARE(combo->currentText(), text);
    }
    void type_field(QLineEdit* field, const QString& text) {
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Delete);
        else
            QTest::keyClicks(field, text);
    }
    void set_formula(const QString& text, int cursor_at, int anchor = -1) {
        ui.formulaTextEdit->setPlainText(text);
        QTextCursor c = ui.formulaTextEdit->textCursor();
        c.setPosition(anchor < 0 ? cursor_at : anchor);
        if (anchor >= 0)
            c.setPosition(cursor_at, QTextCursor::KeepAnchor);
        ui.formulaTextEdit->setTextCursor(c);
    }
};

// Takes the place of the system web browser.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open_url"); }
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;
public slots:
    void open_url(const QUrl& url) { opened << url; }
};

// The icons as the main window builds them for its scheme.
void set_icon_scheme(bool dark) {
    quorvan::icons_glbl().is_dark_mode = dark;
    quorvan::icons_glbl().reset_icons();
}

} // namespace

class TestFormulaDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        Engine::instance().ensure_started();
        set_icon_scheme(false);
    }

    void opens_with_the_catalogue_and_nothing_selected();
    void composes_a_formula_and_records_the_step();
    void type_check_refuses_a_text_column_for_a_number();
    void typed_values_are_classified_data();
    void typed_values_are_classified();
    void call_text_from_the_grid_data();
    void call_text_from_the_grid();
    void function_test_on_a_row();
    void a_warning_fails_only_its_own_run();
    void details_text_data();
    void details_text();
    void double_click_on_the_details_opens_help();
    void a_row_field_without_a_whole_number_data();
    void a_row_field_without_a_whole_number();
    void a_row_outside_the_sample_is_a_hint();
    void nesting_replaces_the_parameter_under_the_cursor_data();
    void nesting_replaces_the_parameter_under_the_cursor();
    void a_repeatable_parameter_grows_one_row_at_a_time();
    void catalogue_names_match_in_any_case();
    void unknown_category_is_refused_data();
    void unknown_category_is_refused();
    void formula_text_is_one_line_data();
    void formula_text_is_one_line();
    void search_selects_the_closest_function();
    void ok_checks_formula_and_name();
    void screenshots();

    // The form on a bare dialog, before the builder replaces its placeholders.
    void form_panels_in_order();
    void form_grid_cells_data();
    void form_grid_cells();
    void form_placeholders();
    void form_final_panel_behaviour();
};

void TestFormulaDialog::opens_with_the_catalogue_and_nothing_selected() {
    Builder b(DataFrame::empty_frame());
    QTreeWidget* tree = b.ui.functionsTreeWidget;
    QStringList categories;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        categories << tree->topLevelItem(i)->text(0);
    QCOMPARE(categories, (QStringList{"MATH", "TEXT", "STATISTICS", "DATE TIME", "LOGIC"}));
    QVERIFY(b.item("MATH", "ROUND"));
    QVERIFY(b.item("DATE TIME", "YEAR"));
    QVERIFY(tree->selectedItems().isEmpty());
    QVERIFY(b.ui.addFunctionGroupBox->isHidden());
    // The form's sample row is gone for good.
    QVERIFY(!b.ui.param1Label && !b.ui.param1ComboBox && !b.ui.paramTest1LineEdit);
    for (QWidget* w : b.dialog.findChildren<QWidget*>())
        QVERIFY2(w->objectName() != QLatin1String("param1ComboBox") || w->isHidden(),
                 "the placeholder row shows");
    QCOMPARE(b.ui.testFormulaResultLabel->text(), QStringLiteral(" "));
    QCOMPARE(FormulaDialogProbe::row_count(b.dialog), 0);
    QCOMPARE(b.ui.testFunctionUsingRowLineEdit->maximumWidth(),
             QFontMetrics(b.ui.testFunctionUsingRowLineEdit->font())
                 .horizontalAdvance(QStringLiteral("00")));
}

void TestFormulaDialog::composes_a_formula_and_records_the_step() {
    Builder b;
    b.pick("MATH", "ROUND");
    QVERIFY(!b.ui.addFunctionGroupBox->isHidden());
    QCOMPARE(b.ui.addFunctionGroupBox->title(), QStringLiteral("ROUND"));
    QCOMPARE(FormulaDialogProbe::param_combos(b.dialog).size(), 2);
    QCOMPARE(FormulaDialogProbe::param_combos(b.dialog)[0]->currentText(),
             FormulaDialog::SELECT_OR_TYPE);
    QCOMPARE(FormulaDialogProbe::param_combos(b.dialog)[1]->currentText(),
             FormulaDialog::SELECT_OR_TYPE_OPTIONAL);

    b.type(0, QStringLiteral("price"));
    b.type(1, QStringLiteral("2"));
    QVERIFY(b.ui.paramErrorLabel->isHidden());
    QTest::mouseClick(b.ui.addFunctionPushButton, Qt::LeftButton);
    QCOMPARE(b.ui.formulaTextEdit->toPlainText(), QStringLiteral("ROUND(col[price], 2)"));
    QCOMPARE(b.ui.newColumnNameLineEdit->text(), QStringLiteral("ROUND_price_2"));
    QCOMPARE(b.dialog.new_column_name(), QStringLiteral("ROUND_price_2"));
    QVERIFY(b.ui.addFunctionGroupBox->isHidden());

    // The user finishes the formula by hand, after the column reference.
    b.set_formula(b.ui.formulaTextEdit->toPlainText(),
                  int(QStringLiteral("ROUND(col[price]").size()));
    QTest::keyClicks(b.ui.formulaTextEdit, QStringLiteral(" * 1.2"));
    QCOMPARE(b.dialog.get_formula_text(), QStringLiteral("ROUND(col[price] * 1.2, 2)"));

    QTest::mouseClick(b.ui.testFormulaCheckBox, Qt::LeftButton);
    QCOMPARE(b.ui.testFormulaCheckBox->text(), QStringLiteral("Test using row #"));
    b.type_field(b.ui.testFormulaUsingRowLineEdit, QStringLiteral("3"));
    QCOMPARE(b.ui.testFormulaResultLabel->text(), QStringLiteral(" = 12.6"));

    QSignalSpy accepted(&b.dialog, &QDialog::accepted);
    QTest::mouseClick(b.ui.okPushButton, Qt::LeftButton);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(b.dialog.result(), int(QDialog::Accepted));

    // What the worksheet records and runs from the accepted dialog.
    const Step step(StepType::RUN_FORMULA,
                    {{StepParam::NEW_COLUMN_NAME, b.ui.newColumnNameLineEdit->text()},
                     {StepParam::FORMULA_EXPRESSION, b.dialog.get_formula_text()}});
    QCOMPARE(step.step_type, StepType::RUN_FORMULA);
    const DataFramePtr df = FormulaDialogProbe::df(b.dialog);
    const RunStepOutput out =
        std::async(std::launch::async, [&] { return DataPrepC().run_step(df, step); }).get();
    const int c = out.df->column_index(QStringLiteral("ROUND_price_2"));
    QVERIFY(c >= 0);
    QCOMPARE(out.df->cell(3, c).to_double(), 12.6);
    QCOMPARE(out.df->cell(0, c).to_double(), 1.8);
}

void TestFormulaDialog::type_check_refuses_a_text_column_for_a_number() {
    Builder b;
    b.pick("MATH", "ROUND");
    b.type(0, QStringLiteral("city"));
    QVERIFY(!b.ui.paramErrorLabel->isHidden());
    QCOMPARE(b.ui.paramErrorLabel->text(),
             QStringLiteral("Potential parameter type error: \n Parameter [value] expects "
                            "[Integer, Decimal] data type(s) but was provided [Text] \n "
                            "Function might fail"));
    // A float column for the whole-number parameter names its type; a fitting value hides it.
    b.type(1, QStringLiteral("price"));
    QVERIFY(b.ui.paramErrorLabel->text().contains(QLatin1String("[Decimal (float64)]")));
    b.type(1, QStringLiteral("id"));
    QVERIFY(b.ui.paramErrorLabel->isHidden());
    // Advice only: the call can still be added.
    QTest::mouseClick(b.ui.addFunctionPushButton, Qt::LeftButton);
    QCOMPARE(b.ui.formulaTextEdit->toPlainText(), QStringLiteral("ROUND(col[city], col[id])"));
}

void TestFormulaDialog::typed_values_are_classified_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind"); // empty: no warning

    QTest::newRow("int fits integer") << "Integer"
                                      << "3"
                                      << "";
    QTest::newRow("blanks and underscores") << "Integer"
                                            << " 1_000 "
                                            << "";
    QTest::newRow("point is decimal") << "Integer"
                                      << "3.0"
                                      << "Decimal";
    QTest::newRow("exponent is decimal") << "Integer"
                                         << "1e5"
                                         << "Decimal";
    QTest::newRow("too long for a double") << "Integer"
                                           << "9007199254740993"
                                           << "Decimal";
    QTest::newRow("int fits decimal") << "Decimal"
                                      << "7"
                                      << "";
    QTest::newRow("number for text") << "Text"
                                     << "7"
                                     << "Integer";
    QTest::newRow("boolean for text") << "Text"
                                      << "TRUE"
                                      << "";
    QTest::newRow("date for text") << "Text"
                                   << "2024-01-31"
                                   << "";
    QTest::newRow("boolean") << "Boolean"
                             << "True"
                             << "";
    QTest::newRow("blank before true") << "Boolean"
                                       << " true"
                                       << "Text";
    QTest::newRow("date for datetime") << "DateTime"
                                       << "31/01/2024"
                                       << "";
    QTest::newRow("word for number") << "Integer, Decimal"
                                     << "abc"
                                     << "Text";
    QTest::newRow("any") << "Any"
                         << "abc"
                         << "";
}

void TestFormulaDialog::typed_values_are_classified() {
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, kind);
    Builder b;
    const QString warning = FormulaDialogProbe::check_typed(b.dialog, type, text);
    if (kind.isEmpty())
        QCOMPARE(warning, QString());
    else
        QVERIFY2(warning.contains(QStringLiteral("but was provided [%1]").arg(kind)),
                 qPrintable(warning));
}

void TestFormulaDialog::call_text_from_the_grid_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("name_part");

    QTest::newRow("whole") << "12"
                           << "12"
                           << "_12";
    QTest::newRow("negative decimal") << "-3.5"
                                      << "-3.5"
                                      << "_-35";
    QTest::newRow("two points") << "1.2.3"
                                << "'1.2.3'"
                                << "_123";
    QTest::newRow("exponent") << "1e5"
                              << "'1e5'"
                              << "_1e5";
    QTest::newRow("boolean") << "TRUE"
                             << "True"
                             << "_TRUE";
    QTest::newRow("quoted by the user") << "'abc'"
                                        << "'abc'"
                                        << "_abc";
    QTest::newRow("inner quote") << "it's"
                                 << "'it\\'s'"
                                 << "_its";
    QTest::newRow("backslash") << "a\\b"
                               << "'a\\\\b'"
                               << "_a\\b";
    QTest::newRow("column with a blank") << "unit price"
                                         << "col[unit price]"
                                         << "_unitprice";
}

void TestFormulaDialog::call_text_from_the_grid() {
    QFETCH(QString, value);
    QFETCH(QString, argument);
    QFETCH(QString, name_part);
    Builder b(sample(), {function("TEXT", "F", {{"!a", "Any", "a"}, {"b", "Any", "b"}})});
    b.pick("TEXT", "F");
    b.type(0, value);
    const auto [call, complete, name] = FormulaDialogProbe::build(b.dialog);
    QCOMPARE(call, QStringLiteral("F(%1)").arg(argument));
    QVERIFY(complete);
    QCOMPARE(name, QStringLiteral("F") + name_part);

    // A required parameter left at its prompt is marked, and the call is incomplete.
    FormulaDialogProbe::param_combos(b.dialog)[0]->setCurrentIndex(0);
    b.type(1, QStringLiteral("2"));
    const auto [marked, done, proposal] = FormulaDialogProbe::build(b.dialog);
    QCOMPARE(marked, QStringLiteral("F(%1a%1, 2)").arg(M));
    QVERIFY(!done);
    QCOMPARE(proposal, QStringLiteral("F_2"));
}

void TestFormulaDialog::function_test_on_a_row() {
    Builder b;
    b.pick("MATH", "ROUND");
    QTest::mouseClick(b.ui.testFunctionCheckBox, Qt::LeftButton);
    QVERIFY(!b.ui.testFunctionDetailsFrame->isHidden());
    b.type(0, QStringLiteral("price"));
    b.type_field(b.ui.testFunctionUsingRowLineEdit, QStringLiteral("3"));
    QCOMPARE(b.ui.testFunctionResultLabel->text(), QStringLiteral("ROUND(col[price]) = 10"));
    QCOMPARE(FormulaDialogProbe::param_test_labels(b.dialog)[0]->text(), QStringLiteral("10.5"));
    QVERIFY(!FormulaDialogProbe::param_test_labels(b.dialog)[0]->isHidden());

    // Stepping stops at the last row.
    QTest::mouseClick(b.ui.nextRowTestFuncToolButton, Qt::LeftButton);
    QCOMPARE(b.ui.testFunctionUsingRowLineEdit->text(), QStringLiteral("4"));
    QTest::mouseClick(b.ui.nextRowTestFuncToolButton, Qt::LeftButton);
    QCOMPARE(b.ui.testFunctionUsingRowLineEdit->text(), QStringLiteral("4"));
    QCOMPARE(FormulaDialogProbe::param_test_labels(b.dialog)[0]->text(), QStringLiteral("3"));

    // A failing call shows the evaluator's error under the call.
    b.type(0, QStringLiteral("city"));
    QVERIFY2(
        b.ui.testFunctionResultLabel->text().startsWith(QLatin1String("ROUND(col[city]) =\n ")),
        qPrintable(b.ui.testFunctionResultLabel->text()));
}

void TestFormulaDialog::a_warning_fails_only_its_own_run() {
    Builder b;
    QTest::mouseClick(b.ui.testFormulaCheckBox, Qt::LeftButton);
    b.ui.formulaTextEdit->setPlainText(QStringLiteral("SQRT(col[price] * -1)"));
    QVERIFY2(b.ui.testFormulaResultLabel->text().startsWith(QLatin1String("RuntimeWarning: ")),
             qPrintable(b.ui.testFormulaResultLabel->text()));
    b.ui.formulaTextEdit->setPlainText(QStringLiteral("SQRT(col[id])"));
    QCOMPARE(b.ui.testFormulaResultLabel->text(), QStringLiteral(" = 0"));
}

void TestFormulaDialog::details_text_data() {
    QTest::addColumn<QList<QStringList>>("params");
    QTest::addColumn<QString>("lines");
    QTest::newRow("none") << QList<QStringList>{} << "None";
    QTest::newRow("markers")
        << QList<QStringList>{{"!number", "Decimal", "First number"},
                              {"*values", "Decimal", "Values to add"},
                              {"*!more", "Decimal", "More values"},
                              {"text", "Text", "Text to trim"}}
        << "number: First number (Decimal)\nvalues[1..n]: (optional) Values to add (Decimal)\n"
           "more[1..n]: More values (Decimal)\ntext: (optional) Text to trim (Text)\n";
}

void TestFormulaDialog::details_text() {
    QFETCH(QList<QStringList>, params);
    QFETCH(QString, lines);
    QCOMPARE(FormulaDialog::get_function_details(function("MATH", "F", params)),
             QStringLiteral("Does things  \nReturn Type: Decimal\n\nParameters:\n") + lines);
}

void TestFormulaDialog::double_click_on_the_details_opens_help() {
    BrowserStandIn browser;
    Builder b(sample(), {function("MATH", "F", {})});
    b.pick("MATH", "F");
    QTest::mouseDClick(b.ui.functionDescriptionLabel, Qt::LeftButton);
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://help.quorvan.invalid/f"))});
}

void TestFormulaDialog::a_row_field_without_a_whole_number_data() {
    QTest::addColumn<QString>("row");
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("decimal") << "1.5";
}

// What a test cannot read fails its handler into the uncaught-error hook, except where a
// column parameter reads the row: that one takes row 0 and writes it back.
void TestFormulaDialog::a_row_field_without_a_whole_number() {
    QFETCH(QString, row);
    static QStringList boxes;
    boxes.clear();
    quorvan::qt_exception_hook().set_error_box(
        [](QWidget*, const QString& message, const QString&) { boxes << message; });
    Builder b;
    b.ui.formulaTextEdit->setPlainText(QStringLiteral("col[price] * 2"));
    QTest::mouseClick(b.ui.testFormulaCheckBox, Qt::LeftButton);
    QCOMPARE(b.ui.testFormulaResultLabel->text(), QStringLiteral(" = 3"));
    b.ui.testFormulaUsingRowLineEdit->setText(row);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.last().startsWith(QLatin1String("ValueError: ")), qPrintable(boxes.last()));
    QCOMPARE(b.ui.testFormulaResultLabel->text(), QStringLiteral(" = 3"));
    QTest::mouseClick(b.ui.prevRowTestFormulaToolButton, Qt::LeftButton);
    QTest::mouseClick(b.ui.nextRowTestFormulaToolButton, Qt::LeftButton);
    QCOMPARE(boxes.size(), 3);
    QCOMPARE(b.ui.testFormulaUsingRowLineEdit->text(), row);

    // The function test fails the same while no parameter holds a column.
    b.pick("MATH", "ABS");
    QTest::mouseClick(b.ui.testFunctionCheckBox, Qt::LeftButton);
    b.type(0, QStringLiteral("-4"));
    QCOMPARE(b.ui.testFunctionResultLabel->text(), QStringLiteral("ABS(-4) = 4"));
    b.ui.testFunctionUsingRowLineEdit->setText(row);
    QCOMPARE(boxes.size(), 4);
    QCOMPARE(b.ui.testFunctionResultLabel->text(), QStringLiteral("ABS(-4) = 4"));

    // A column parameter puts row 0 back into the field and the test runs on it.
    b.ui.testFunctionUsingRowLineEdit->setText(QStringLiteral("1"));
    b.type(0, QStringLiteral("price"));
    QCOMPARE(FormulaDialogProbe::param_test_labels(b.dialog)[0]->text(), QStringLiteral("2"));
    b.ui.testFunctionUsingRowLineEdit->setText(row);
    QCOMPARE(b.ui.testFunctionUsingRowLineEdit->text(), QStringLiteral("0"));
    QCOMPARE(FormulaDialogProbe::param_test_labels(b.dialog)[0]->text(), QStringLiteral("1.5"));
    QCOMPARE(b.ui.testFunctionResultLabel->text(), QStringLiteral("ABS(col[price]) = 1.5"));
    QCOMPARE(boxes.size(), 4);
}

void TestFormulaDialog::a_row_outside_the_sample_is_a_hint() {
    Builder b;
    b.pick("MATH", "ROUND");
    QTest::mouseClick(b.ui.testFunctionCheckBox, Qt::LeftButton);
    b.type_field(b.ui.testFunctionUsingRowLineEdit, QStringLiteral("7"));
    b.type(0, QStringLiteral("price"));
    QCOMPARE(FormulaDialogProbe::param_test_labels(b.dialog)[0]->text(),
             QStringLiteral("Row 7 is not in the sample (0 to 4)"));
    // A row counted from the end is in the sample.
    b.ui.testFunctionUsingRowLineEdit->setText(QStringLiteral("-1"));
    QCOMPARE(FormulaDialogProbe::param_test_labels(b.dialog)[0]->text(), QStringLiteral("3"));
}

void TestFormulaDialog::nesting_replaces_the_parameter_under_the_cursor_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("anchor"); // -1: no selection
    QTest::addColumn<QString>("result");

    const QString two = QStringLiteral("POWER(%1base%1, %1exponent%1)").arg(M);
    const int between = int(two.indexOf(QLatin1String(", ")) + 1);
    const int in_exponent = int(two.indexOf(QLatin1String("exponent")) + 3);
    const int in_base = int(two.indexOf(QLatin1String("base")) + 2);
    QTest::newRow("in the second")
        << two << in_exponent << -1 << QStringLiteral("POWER(%1base%1, ABS(-4))").arg(M);
    QTest::newRow("in the first") << two << in_base << -1
                                  << QStringLiteral("POWER(ABS(-4), %1exponent%1)").arg(M);
    QTest::newRow("between the two")
        << two << between << -1 << two + QStringLiteral(" + \nABS(-4)");
    QTest::newRow("at the start") << QStringLiteral("%1x%1 + 1").arg(M) << 2 << -1
                                  << QStringLiteral("ABS(-4) + 1");
    QTest::newRow("no marker") << QStringLiteral("col[id] + 1") << 3 << -1
                               << QStringLiteral("col[id] + 1 + \nABS(-4)");
    QTest::newRow("selection") << QStringLiteral("col[id] + 1") << 7 << 0
                               << QStringLiteral("ABS(-4) + 1");
}

void TestFormulaDialog::nesting_replaces_the_parameter_under_the_cursor() {
    QFETCH(QString, formula);
    QFETCH(int, cursor);
    QFETCH(int, anchor);
    QFETCH(QString, result);
    Builder b;
    b.set_formula(formula, cursor, anchor);
    b.pick("MATH", "ABS");
    b.type(0, QStringLiteral("-4"));
    QTest::mouseClick(b.ui.addFunctionPushButton, Qt::LeftButton);
    QCOMPARE(b.ui.formulaTextEdit->toPlainText(), result);
    QCOMPARE(b.ui.newColumnNameLineEdit->text(), QStringLiteral("_ABS_-4"));
}

void TestFormulaDialog::a_repeatable_parameter_grows_one_row_at_a_time() {
    Builder b;
    b.pick("MATH", "SUM");
    QCOMPARE(FormulaDialogProbe::param_combos(b.dialog).size(), 1);
    QCOMPARE(FormulaDialogProbe::param_labels(b.dialog)[0]->text(), QStringLiteral("value 1 :"));
    b.type(0, QStringLiteral("id"));
    QCOMPARE(FormulaDialogProbe::param_combos(b.dialog).size(), 2);
    QCOMPARE(FormulaDialogProbe::param_labels(b.dialog)[1]->text(), QStringLiteral("value 2 :"));
    QCOMPARE(FormulaDialogProbe::param_combos(b.dialog)[1]->currentText(),
             FormulaDialog::SELECT_OR_TYPE);
    b.type(0, QStringLiteral("price"));
    QCOMPARE(FormulaDialogProbe::param_combos(b.dialog).size(), 2);
    int row = 0, col = 0, rs = 0, cs = 0;
    QGridLayout* grid = b.ui.addFunctionGridLayout;
    grid->getItemPosition(grid->indexOf(b.ui.addFunctionButtonFrame), &row, &col, &rs, &cs);
    QCOMPARE(row, 5);
    const auto [call, complete, name] = FormulaDialogProbe::build(b.dialog);
    QCOMPARE(call, QStringLiteral("SUM(col[price], %1value 2%1)").arg(M));
    QVERIFY(!complete);
}

// The tree shows a catalogue name in upper case; the box title and the call keep the name as
// the catalogue gives it.
void TestFormulaDialog::catalogue_names_match_in_any_case() {
    Builder b(sample(), {function("MATH", "half", {{"!value", "Decimal", "v"}})});
    b.pick("MATH", "HALF");
    QVERIFY(!b.ui.addFunctionGroupBox->isHidden());
    QCOMPARE(b.ui.addFunctionGroupBox->title(), QStringLiteral("half"));
    b.type(0, QStringLiteral("price"));
    const auto [call, complete, name] = FormulaDialogProbe::build(b.dialog);
    QCOMPARE(call, QStringLiteral("half(col[price])"));
    QVERIFY(complete);
    QCOMPARE(name, QStringLiteral("half_price"));
    QTest::mouseClick(b.ui.addFunctionPushButton, Qt::LeftButton);
    QCOMPARE(b.ui.formulaTextEdit->toPlainText(), QStringLiteral("half(col[price])"));
}

void TestFormulaDialog::unknown_category_is_refused_data() {
    QTest::addColumn<QString>("category");
    QTest::newRow("another category") << "FINANCE";
    QTest::newRow("shown text, not the value") << "DATE TIME";
    QTest::newRow("lower case") << "math";
}

void TestFormulaDialog::unknown_category_is_refused() {
    QFETCH(QString, category);
    QString message;
    try {
        FormulaDialog dialog(nullptr, sample(),
                             {function("MATH", "ONE", {}), function(category, "NPV", {})});
    } catch (const ValueError& e) {
        message = e.text;
    }
    QCOMPARE(message, QStringLiteral("Unknown function category ") + category);
}

void TestFormulaDialog::formula_text_is_one_line_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("breaks inside and around") << "  F(col[a],\n 2)\n\n"
                                              << "F(col[a],  2)";
    QTest::newRow("terms") << "A(1) + \nB(2)"
                           << "A(1) +  B(2)";
    QTest::newRow("two words on two lines") << "NOT\nISBLANK(col[a])\r\nOR\rTRUE"
                                            << "NOT ISBLANK(col[a]) OR TRUE";
    QTest::newRow("blank only") << " \n "
                                << "";
}

void TestFormulaDialog::formula_text_is_one_line() {
    QFETCH(QString, text);
    QFETCH(QString, line);
    Builder b;
    b.ui.formulaTextEdit->setPlainText(text);
    QCOMPARE(b.dialog.get_formula_text(), line);
}

void TestFormulaDialog::search_selects_the_closest_function() {
    Builder b;
    QTest::keyClicks(b.ui.searchLineEdit, QStringLiteral("rO"));
    QVERIFY(b.ui.functionsTreeWidget->selectedItems().isEmpty());
    QTest::keyClicks(b.ui.searchLineEdit, QStringLiteral("u"));
    const QList<QTreeWidgetItem*> selected = b.ui.functionsTreeWidget->selectedItems();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected[0]->text(0), QStringLiteral("ROUND"));
    QVERIFY(selected[0]->parent()->isExpanded());
    QCOMPARE(b.ui.addFunctionGroupBox->title(), QStringLiteral("ROUND"));
    QVERIFY(!b.ui.addFunctionGroupBox->isHidden());
    // Nothing close: the selection goes, the grid stays.
    QTest::keyClicks(b.ui.searchLineEdit, QStringLiteral("qqqqqqqq"));
    QVERIFY(b.ui.functionsTreeWidget->selectedItems().isEmpty());
    QCOMPARE(b.ui.addFunctionGroupBox->title(), QStringLiteral("ROUND"));
}

void TestFormulaDialog::ok_checks_formula_and_name() {
    Builder b;
    {
        qvn_test::ModalCloser closer;
        QTest::mouseClick(b.ui.okPushButton, Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].text,
                 QStringLiteral("There is no formula to add.\nPlease add functions to build the "
                                "formula ortype one inside the final formula text box."));
    }
    // An empty formula takes the grid's call first, markers and all.
    b.pick("MATH", "POWER");
    b.type(0, QStringLiteral("id"));
    {
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::answer(QMessageBox::No));
        QTest::mouseClick(b.ui.okPushButton, Qt::LeftButton);
        QCOMPARE(closer.titles(), QStringList{"Required parameter is missing"});
        QCOMPARE(closer.seen[0].default_button, QMessageBox::Yes);
    }
    QCOMPARE(b.ui.formulaTextEdit->toPlainText(),
             QStringLiteral("POWER(col[id], %1exponent%1)").arg(M));
    QVERIFY(b.dialog.isVisible());

    b.ui.formulaTextEdit->setPlainText(QStringLiteral("col[id] * 2"));
    b.ui.newColumnNameLineEdit->clear();
    {
        qvn_test::ModalCloser closer;
        QTest::mouseClick(b.ui.okPushButton, Qt::LeftButton);
        QCOMPARE(closer.texts.value(0),
                 QStringLiteral("Please enter a new column name for the formula. | "));
    }
    QTest::keyClicks(b.ui.newColumnNameLineEdit, QStringLiteral("price"));
    QVERIFY(FormulaDialogProbe::new_column_name_edited_by_user(b.dialog));
    {
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::answer(QMessageBox::No));
        QTest::mouseClick(b.ui.okPushButton, Qt::LeftButton);
        QCOMPARE(closer.seen.value(0).text,
                 QStringLiteral("price column already exists. Overwrite with formula result?"));
        QVERIFY(b.dialog.isVisible());
    }
    QSignalSpy accepted(&b.dialog, &QDialog::accepted);
    {
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::answer(QMessageBox::Yes));
        QTest::mouseClick(b.ui.okPushButton, Qt::LeftButton);
    }
    QCOMPARE(accepted.count(), 1);
}

void TestFormulaDialog::screenshots() {
    for (const bool dark : {false, true}) {
        qvn_test::SchemeScope scheme(dark);
        set_icon_scheme(dark);
        Builder b;
        b.pick("MATH", "ROUND");
        QTest::mouseClick(b.ui.testFunctionCheckBox, Qt::LeftButton);
        b.type(1, QStringLiteral("2"));
        b.type(0, QStringLiteral("city")); // leaves the type warning showing
        b.ui.formulaTextEdit->setPlainText(
            QStringLiteral("ROUND(col[price] * 1.2, 2) + \nPOWER(%1base%1, 2)").arg(M));
        b.ui.newColumnNameLineEdit->setText(QStringLiteral("ROUND_price_2"));
        QTest::mouseClick(b.ui.testFormulaCheckBox, Qt::LeftButton);
        QApplication::processEvents();
        qvn_test::screenshot(&b.dialog,
                             QStringLiteral("formula_dialog_") +
                                 (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        // The window grew rather than squeeze the details and the warning.
        for (QLabel* label : {b.ui.functionDescriptionLabel, b.ui.paramErrorLabel})
            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(label->objectName()));
    }
    set_icon_scheme(false);
}

namespace {

// What a layout item holds: a widget's or a layout's object name, "spacer" or "-".
QString item_name(QLayoutItem* item) {
    if (!item)
        return QStringLiteral("-");
    if (item->spacerItem())
        return QStringLiteral("spacer");
    if (item->widget())
        return item->widget()->objectName();
    return item->layout()->objectName();
}

} // namespace

void TestFormulaDialog::form_panels_in_order() {
    QDialog dialog;
    Ui::Form_FormulaDialog form;
    form.setupUi(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("FormulaDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Formula Builder"));
    QCOMPARE(dialog.minimumSize(), QSize(800, 650));
    const auto names = [](QLayout* layout) {
        QStringList out;
        for (int i = 0; i < layout->count(); ++i)
            out << item_name(layout->itemAt(i));
        return out;
    };
    QCOMPARE(dialog.layout(), form.verticalLayout_3);
    QCOMPARE(names(form.verticalLayout_3),
             (QStringList{"searchFrame", "functionsTreeWidget", "addFunctionGroupBox",
                          "finalFormulaGroupBox", "bottomButtonsHorizontalLayout"}));
    QCOMPARE(names(form.horizontalLayout), (QStringList{"searchLabel", "searchLineEdit"}));
    QCOMPARE(names(form.verticalLayout_2),
             (QStringList{"addFunctionGridLayout", "paramErrorLabel"}));
    QCOMPARE(names(form.horizontalLayout_2), (QStringList{"spacer", "addFunctionPushButton"}));
    QCOMPARE(names(form.testFunctionButtonsFrameHorizontalLayout),
             (QStringList{"testFunctionCheckBox", "testFunctionDetailsFrame"}));
    QCOMPARE(names(form.horizontalLayout_4),
             (QStringList{"testFunctionUsingRowLineEdit", "prevRowTestFuncToolButton",
                          "nextRowTestFuncToolButton"}));
    QCOMPARE(names(form.verticalLayout_5), (QStringList{"formulaTextEdit", "formulaGridLayout"}));
    QCOMPARE(names(form.testFormulaHorizontalLayout),
             (QStringList{"testFormulaCheckBox", "testFormulaFrame"}));
    QCOMPARE(names(form.horizontalLayout_5),
             (QStringList{"testFormulaUsingRowLineEdit", "prevRowTestFormulaToolButton",
                          "nextRowTestFormulaToolButton"}));
    QCOMPARE(names(form.bottomButtonsHorizontalLayout),
             (QStringList{"spacer", "cancelPushButton", "okPushButton"}));
}

void TestFormulaDialog::form_grid_cells_data() {
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QStringList>("rows"); // cells of each row, "|" between columns
    QTest::newRow("add function") << "addFunctionGridLayout"
                                  << QStringList{
                                         "functionDescriptionLabel|-|-",
                                         "param1Label|param1ComboBox|paramTest1LineEdit",
                                         "-|addFunctionButtonFrame|testFunctionButtonsFrame",
                                         "-|-|testFunctionResultLabel"};
    QTest::newRow("final formula")
        << "formulaGridLayout"
        << QStringList{"-|-|-|-", "newColumnNameLabel|newColumnNameLineEdit|"
                                  "testFormulaHorizontalLayout|testFormulaResultLabel"};
}

void TestFormulaDialog::form_grid_cells() {
    QFETCH(QString, grid);
    QFETCH(QStringList, rows);
    QDialog dialog;
    Ui::Form_FormulaDialog form;
    form.setupUi(&dialog);
    auto* layout = dialog.findChild<QGridLayout*>(grid);
    QVERIFY(layout);
    QStringList found;
    for (int r = 0; r < layout->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < layout->columnCount(); ++c)
            cells << item_name(layout->itemAtPosition(r, c));
        found << cells.join(QLatin1Char('|'));
    }
    QCOMPARE(found, rows);
}

void TestFormulaDialog::form_placeholders() {
    QDialog dialog;
    Ui::Form_FormulaDialog form;
    form.setupUi(&dialog);
    QTreeWidget* tree = form.functionsTreeWidget;
    QCOMPARE(tree->columnCount(), 2);
    QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Function"));
    QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Description"));
    QVERIFY(!tree->isSortingEnabled());
    const QStringList top{"Text", "Statistics Functions", "Recently Used", "ML",
                          "Math", "Logic Functions",      "Date Functions"};
    QCOMPARE(tree->topLevelItemCount(), top.size());
    for (int i = 0; i < top.size(); ++i) {
        QCOMPARE(tree->topLevelItem(i)->text(0), top[i]);
        QVERIFY(!tree->topLevelItem(i)->isExpanded());
        QCOMPARE(tree->topLevelItem(i)->childCount(), i == 0 ? 1 : i == 4 ? 2 : 0);
    }
    QCOMPARE(tree->topLevelItem(4)->child(1)->text(1), QStringLiteral("Adds Numbers"));
    QCOMPARE(form.param1ComboBox->count(), 4);
    QCOMPARE(form.param1ComboBox->currentIndex(), 0);
    QCOMPARE(form.param1ComboBox->currentText(), QStringLiteral("Select column or type value"));
    QVERIFY(form.searchLineEdit->text().isEmpty());
    for (QLineEdit* row : {form.testFunctionUsingRowLineEdit, form.testFormulaUsingRowLineEdit}) {
        QCOMPARE(row->text(), QStringLiteral("0"));
        QVERIFY(row->inputMask().isEmpty());
    }
    for (QCheckBox* box : {form.testFunctionCheckBox, form.testFormulaCheckBox}) {
        QCOMPARE(box->text(), QStringLiteral("Test"));
        QVERIFY(!box->isChecked());
    }
    QCOMPARE(form.testFunctionResultLabel->textFormat(), Qt::PlainText);
    QCOMPARE(form.testFormulaResultLabel->text(), QStringLiteral("Result"));
    QVERIFY(form.formulaTextEdit->toPlainText().isEmpty());
    QVERIFY(form.newColumnNameLineEdit->text().isEmpty());
    for (QToolButton* b : {form.prevRowTestFuncToolButton, form.nextRowTestFuncToolButton,
                           form.prevRowTestFormulaToolButton, form.nextRowTestFormulaToolButton}) {
        QVERIFY(b->text().isEmpty());
        QCOMPARE(b->iconSize(), QSize(14, 14));
    }
    form.retranslateUi(&dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Formula Builder"));
    QCOMPARE(form.searchLabel->text(), QStringLiteral("Search :"));
    QCOMPARE(form.finalFormulaGroupBox->title(), QStringLiteral("Final Formula"));
}

void TestFormulaDialog::form_final_panel_behaviour() {
    QDialog dialog;
    Ui::Form_FormulaDialog form;
    form.setupUi(&dialog);
    dialog.resize(1000, 1400);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(form.formulaTextEdit->height() <= 80);
    // Cancel and OK stand side by side at the right end.
    QVERIFY(form.cancelPushButton->geometry().right() < form.okPushButton->geometry().left());
    QVERIFY(form.okPushButton->geometry().right() > dialog.width() - 40);

    // Formatted text pasted into the formula arrives as plain text.
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<b>SUM</b>(<i>x</i>)"));
    mime->setText(QStringLiteral("SUM(x)"));
    QGuiApplication::clipboard()->setMimeData(mime);
    form.formulaTextEdit->setFocus();
    form.formulaTextEdit->paste();
    QCOMPARE(form.formulaTextEdit->toPlainText(), QStringLiteral("SUM(x)"));
    QVERIFY(!form.formulaTextEdit->toHtml().contains(QStringLiteral("font-weight:700")));

    // Without a tab order the focus follows the order the panel is built in.
    QStringList order;
    QWidget* w = form.formulaTextEdit;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && form.finalFormulaGroupBox->isAncestorOf(w))
            order << w->objectName();
        if (w == form.cancelPushButton || w == form.okPushButton)
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != form.formulaTextEdit && order.size() < 20);
    QCOMPARE(order,
             (QStringList{"formulaTextEdit", "testFormulaCheckBox", "testFormulaUsingRowLineEdit",
                          "prevRowTestFormulaToolButton", "nextRowTestFormulaToolButton",
                          "newColumnNameLineEdit", "cancelPushButton", "okPushButton"}));
}

QVN_TEST_MAIN(TestFormulaDialog)
#include "test_formula_dialog.moc"
