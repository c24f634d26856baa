// SPDX-License-Identifier: GPL-3.0-or-later
// The formula builder's parameter grid: its rows for the chosen function, the type advice on
// each value, the call text they make, and the test runs of a call and of the whole formula.
#include "dialogs/dialogs_formula.h"

#include "dialogs/ui_form_formuladialog.h"
#include "feedback/icon_store.h"
#include "foundation/handler_guard.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_highlighters.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTime>
#include <QTreeWidgetItem>
#include <QUrl>

#include <cmath>

using quorvancore::Cell;
using quorvancore::QVNFunction;

namespace quorvan {

namespace {

// Shown in the result label in place of a call when building the call text itself throws, since
// test_function_ replaces it only once build_function_ has returned.
const QString NO_FUNC = QStringLiteral("NO_FUNC");
// The three places take the parameter's shown name, the expected type string from the catalogue
// and the kind found. Both type checks fill them in one arg() call, so a percent sign inside a
// name is not expanded again.
const QString PARAM_TYPE_WARNING =
    QStringLiteral("Potential parameter type error: \n Parameter [%1] expects [%2] data type(s) "
                   "but was provided [%3] \n Function might fail");

// The prompts are ordinary combo text, so an untouched parameter is recognised by exact
// comparison. build_function_ tells the two prompts apart itself, because there they have
// different results.
bool is_prompt(const QString& text) {
    return text == FormulaDialog::SELECT_OR_TYPE || text == FormulaDialog::SELECT_OR_TYPE_OPTIONAL;
}

// Digits with single underscores between them, as the number readings accept them.
const QString DIGITS = QStringLiteral("[0-9](?:_?[0-9])*");

std::optional<double> read_float(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral("^\\s*[+-]?(?:(%1)(?:\\.(%1)?)?|\\.(%1))(?:[eE][+-]?(%1))?\\s*$")
            .arg(DIGITS));
    // The words are tried first because the number pattern has no place for them. A sign may stand
    // directly before the word; it selects the infinity and is ignored for nan.
    static const QRegularExpression word(QStringLiteral("^\\s*([+-]?)(inf|infinity|nan)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (const auto m = word.match(text); m.hasMatch()) {
        if (m.captured(2).compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0)
            return std::nan("");
        return m.captured(1) == QLatin1String("-") ? -INFINITY : INFINITY;
    }
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // Underscores have to go before the conversion, which does not accept them; the pattern has
    // already checked that each one stands between two digits.
    const double v = QString(text).remove(QLatin1Char('_')).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// Answers only whether some reading fits, not which one, so the order of the formats has no effect
// on the result. "03/04/2024" fits both the day-first and the month-first format and is simply a
// date.
bool is_date_text(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (QDateTime::fromString(t, Qt::ISODateWithMs).isValid() ||
        QDate::fromString(t, Qt::ISODate).isValid())
        return true;
    static const char* const formats[] = {"yyyy-MM-dd hh:mm:ss",
                                          "yyyy-MM-dd hh:mm",
                                          "yyyy/MM/dd",
                                          "yyyy/MM/dd hh:mm:ss",
                                          "yyyy.MM.dd",
                                          "dd/MM/yyyy",
                                          "MM/dd/yyyy",
                                          "d/M/yyyy",
                                          "M/d/yyyy",
                                          "dd-MM-yyyy",
                                          "dd.MM.yyyy",
                                          "d MMM yyyy",
                                          "d MMMM yyyy",
                                          "MMM d yyyy",
                                          "MMM d, yyyy",
                                          "MMMM d, yyyy",
                                          "yyyyMMdd",
                                          "hh:mm:ss",
                                          "hh:mm"};
    for (const char* f : formats) {
        const QString format = QString::fromLatin1(f);
        // The letter y separates the date formats from the pure time formats, which are parsed as
        // QTime. A new date format without a year would therefore go to the wrong parser.
        if (format.contains(QLatin1Char('y'))) {
            if (QDateTime::fromString(t, format).isValid() ||
                QDate::fromString(t, format).isValid())
                return true;
        } else if (QTime::fromString(t, format).isValid()) {
            return true;
        }
    }
    return false;
}

// The one typed value of a call: numbers and quoted texts as typed, Booleans in the
// evaluator's spelling, everything else quoted.
QString typed_value_text(const QString& value) {
    // t is only a probe for the tests below; what is returned for a number is the untouched value.
    // "-3.5" is reduced to "35", passes the digits test and goes into the call as -3.5. "1.2.3"
    // loses just its first dot, fails the test as "12.3" and ends up quoted.
    QString t = value;
    while (t.startsWith(QLatin1Char('-')))
        t.remove(0, 1);
    if (const qsizetype dot = t.indexOf(QLatin1Char('.')); dot >= 0)
        t.remove(dot, 1);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (digits.match(t).hasMatch())
        return value;
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("True");
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("False");
    if (t.startsWith(QLatin1Char('\'')) || t.startsWith(QLatin1Char('"')))
        return value;
    return quorvancore::DataPrepC::quote_text(value);
}

// The row a test field names; a text that is no whole number fails the handler that reads it.
qint64 row_number(const QLineEdit* field) {
    const std::optional<qint64> row = read_row_number(field->text());
    if (!row)
        throw quorvancore::ValueError(
            QStringLiteral("The test row is not a whole number: '%1'").arg(field->text()));
    return *row;
}

// Moves a widget that may already sit in the grid: it leaves its old cell first, so that it holds
// one cell however often the bottom row shifts down.
void place(QGridLayout* grid, QWidget* widget, int row, int column) {
    grid->removeWidget(widget);
    grid->addWidget(widget, row, column, 1, 1);
}

} // namespace

// " -3 " gives -3 and "1_0" gives 10, while "3.0", an empty text and a number beyond the range of
// qint64 give none. The range of the sample is not checked here; that is left to the callers.
std::optional<qint64> read_row_number(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?%1\\s*$").arg(DIGITS));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 v = QString(text).remove(QLatin1Char('_')).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Parameter grid

void FormulaDialog::populate_add_function_grid_() {
    // A function must be chosen before this runs, as current_qvn_function is dereferenced without
    // a test. The three widget lists run in parallel: index i in each belongs to the same
    // parameter row.
    QGridLayout* grid = ui->addFunctionGridLayout;
    for (qsizetype i = 0; i < arr_param_label.size(); ++i) {
        for (QWidget* w :
             {static_cast<QWidget*>(arr_param_label[i]), static_cast<QWidget*>(arr_param_combo[i]),
              static_cast<QWidget*>(arr_param_test_label[i])}) {
            // deleteLater frees the widget only when control is back in the event loop. Hiding it
            // and taking it out of the layout makes it disappear at once, before the new rows take
            // its place.
            w->hide();
            grid->removeWidget(w);
            w->deleteLater();
        }
    }
    // No pointer to a widget due for deletion may stay in these lists, because the combo handler,
    // the row handler and build_function_ all walk them.
    arr_param_label.clear();
    arr_param_label_size_policy.clear();
    arr_param_combo.clear();
    arr_param_test_label.clear();

    ui->testFunctionResultLabel->setText(QStringLiteral(" "));
    ui->testFormulaResultLabel->setText(QStringLiteral(" "));
    // Must be zero before the rows are built: add_param_to_function_grid_ derives the grid row,
    // the object names and the number of a repeated parameter from it.
    fn_param_grid_total_dynamic_param_shown = 0;

    ui->addFunctionGroupBox->setTitle(current_qvn_function->name);
    ui->functionDescriptionLabel->setText(get_function_details(*current_qvn_function));
    grid->removeWidget(ui->functionDescriptionLabel);
    grid->addWidget(ui->functionDescriptionLabel, 0, 0, 1, -1);

    for (int p = 0; p < current_qvn_function->arr_param.size(); ++p) {
        // This member serves as the argument of the next call. It keeps the last index after the
        // loop, which lets on_param_combo_changed_ add another copy of a repeatable last parameter
        // later.
        fn_param_grid_last_processed_param_id = p;
        add_param_to_function_grid_();
    }
    // Comes after the loop because the bottom row is computed from both counters, which are final
    // only now.
    add_function_grid_bottom_widgets_();
    grow_to_fit_();
}

void FormulaDialog::add_param_to_function_grid_() {
    const int p = fn_param_grid_last_processed_param_id;
    const int d = fn_param_grid_total_dynamic_param_shown;
    // p is the parameter's place in the catalogue entry and d the number of repeated rows made so
    // far. With a repeatable third parameter, its first copy has p = 2 and d = 0 and goes to row
    // 4; the second has d = 1 and goes to row 5. k, used in the object names, is 2 and then 3.
    const int r = 2 + p + d;
    const QString k = QString::number(p + d);

    // An entry holds the marked name, the data type and the description, in that order. value()
    // gives an empty string for a missing item instead of failing.
    const QStringList& definition = current_qvn_function->arr_param.at(p);
    const QString catalogue_name = definition.value(0);
    const QString description = definition.value(2);
    const QString data_type = definition.value(1);

    QString shown = catalogue_name;
    // A leading star marks a parameter that can be given several times. It is replaced by a
    // running number, so "*value" is shown as "value 1" and its next copy as "value 2". The count
    // then goes up, which also moves the next row down.
    const bool repeatable = shown.startsWith(QLatin1Char('*'));
    if (repeatable) {
        shown.remove(QLatin1Char('*'));
        shown += QLatin1Char(' ') + QString::number(d + 1);
        fn_param_grid_total_dynamic_param_shown = d + 1;
    }
    const bool required = shown.startsWith(QLatin1Char('!'));
    if (required)
        shown.remove(QLatin1Char('!'));
    const QString tool_tip = description + QLatin1String(" (") + data_type + QLatin1Char(')');

    auto* label = new QLabel(ui->addFunctionGroupBox);
    label->setObjectName(QStringLiteral("param_label_") + k);
    QSizePolicy label_policy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    label_policy.setHeightForWidth(label->sizePolicy().hasHeightForWidth());
    arr_param_label_size_policy << label_policy;
    label->setSizePolicy(label_policy);
    label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    label->setText(shown + QLatin1String(" :"));
    label->setToolTip(tool_tip);
    label->setToolTipDuration(5000);
    arr_param_label << label;

    auto* combo = new QComboBox(ui->addFunctionGroupBox);
    combo->setObjectName(QStringLiteral("param_combo_") + k);
    combo->setMaximumSize(700, QWIDGETSIZE_MAX);
    fix_dark_mode(combo);
    QSizePolicy combo_policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    combo_policy.setHeightForWidth(combo->sizePolicy().hasHeightForWidth());
    combo->setSizePolicy(combo_policy);
    combo->setEditable(true);
    combo->setToolTip(tool_tip);
    combo->setToolTipDuration(5000);
    // The prompt carries meaning beyond display: build_function_ reports a required parameter as
    // missing when the combo still holds exactly SELECT_OR_TYPE.
    const QString& placeholder = required ? SELECT_OR_TYPE : SELECT_OR_TYPE_OPTIONAL;
    combo->addItem(placeholder);
    combo->addItems(arr_column);
    combo->setCurrentText(placeholder);
    // The shown name links the combo to the test label of its row, which gets the same property
    // below. The running number keeps the copies of a repeatable parameter apart.
    combo->setProperty("Param_Name", shown);
    // Connected only after the items and the prompt are set, so that filling the combo does not
    // run the handler while the row is half built and not yet in the lists.
    connect(combo, &QComboBox::currentTextChanged, this,
            reported([this, combo](const QString& text) { on_param_combo_changed_(combo, text); }));
    arr_param_combo << combo;

    auto* test_label = new QLabel(ui->addFunctionGroupBox);
    test_label->setObjectName(QStringLiteral("param_test_label_") + k);
    h_pref_v_fixed_size_policy.setHeightForWidth(test_label->sizePolicy().hasHeightForWidth());
    test_label->setSizePolicy(h_pref_v_fixed_size_policy);
    // Rows can also be added while the user types, so a new label takes its visibility from the
    // checkbox to match the rows already there.
    test_label->setHidden(!ui->testFunctionCheckBox->isChecked());
    test_label->setProperty("Param_Name", shown);

    combo->setProperty("Param_Type", data_type);
    // Stays empty for an ordinary parameter. A filled value is what tells on_param_combo_changed_
    // that the grid may have to grow.
    const QString dynamic_name = repeatable ? catalogue_name : QString();
    combo->setProperty("Dynamic_Param_Name", dynamic_name);
    test_label->setProperty("Dynamic_Param_Name", dynamic_name);
    arr_param_test_label << test_label;

    QGridLayout* grid = ui->addFunctionGridLayout;
    grid->addWidget(label, r, 0, 1, 1);
    grid->addWidget(combo, r, 1, 1, 1);
    grid->addWidget(test_label, r, 2, 1, 1);
}

void FormulaDialog::add_function_grid_bottom_widgets_() {
    // With three ordinary parameters the last index is 2 and the bottom row is 5, just below the
    // last parameter in row 4. If the third is repeatable, the count of 1 moves it to row 6 and
    // leaves row 5 free for the second copy.
    const int b =
        fn_param_grid_last_processed_param_id + 3 + fn_param_grid_total_dynamic_param_shown;
    QGridLayout* grid = ui->addFunctionGridLayout;
    place(grid, ui->addFunctionButtonFrame, b, 1);
    place(grid, ui->testFunctionButtonsFrame, b, 2);
    place(grid, ui->testFunctionResultLabel, b + 1, 2);
}

// ---------------------------------------------------------------------------------------------
// Parameter values and type checks

void FormulaDialog::on_param_combo_changed_(QComboBox* param_combo_box, const QString& text) {
    const QString param_name = param_combo_box->property("Param_Name").toString();
    const QString param_type = param_combo_box->property("Param_Type").toString();
    const QString dynamic_name = param_combo_box->property("Dynamic_Param_Name").toString();
    // The row handler passes no text, in which case the combo's current text is used. One method
    // thus serves both an edit and a change of the test row.
    const QString value = text.isEmpty() ? param_combo_box->currentText() : text;

    QString test_value;
    if (!value.isEmpty() && !is_prompt(value)) {
        QString warning;
        if (arr_column.contains(value)) {
            std::optional<qint64> row = read_row_number(ui->testFunctionUsingRowLineEdit->text());
            if (!row) {
                // Setting the field runs the row handler at once, which reads row 0.
                row = 0;
                ui->testFunctionUsingRowLineEdit->setText(QStringLiteral("0"));
            }
            // A negative row counts from the end: with 100 rows, -1 is position 99, while -101
            // gives -1 and is reported as outside the sample. The message quotes the row as
            // entered, not the position.
            const qint64 position = *row < 0 ? row_count + *row : *row;
            if (position < 0 || position >= row_count) {
                // The sample is small; a row past it is a slip to point out, not a failure.
                test_value = row_count == 0
                                 ? QStringLiteral("The sample has no rows")
                                 : QStringLiteral("Row %1 is not in the sample (0 to %2)")
                                       .arg(*row)
                                       .arg(row_count - 1);
            } else {
                test_value = get_val_formatted_(df->cell(position, df->column_index(value)));
            }
            // The column's type does not depend on the row, so the advice is given even when the
            // row lies outside the sample.
            warning = check_df_param_type_(param_name, value, param_type);
        } else {
            test_value = value;
            warning = check_typed_param_type_(param_name, value, param_type);
        }
        if (warning.isEmpty()) {
            ui->paramErrorLabel->hide();
        } else {
            ui->paramErrorLabel->setText(warning);
            ui->paramErrorLabel->show();
        }
    }

    // An empty value or a prompt leaves test_value empty, so this also clears what the label
    // showed before.
    for (QLabel* label : std::as_const(arr_param_test_label))
        if (label->property("Param_Name").toString() == param_name) {
            label->setText(test_value);
            break;
        }

    if (!dynamic_name.isEmpty()) {
        // List index of the newest copy: with the repeatable parameter at index 2 it is 2 for one
        // copy and 3 for two. A new row is added only when that newest copy is filled, so editing
        // an earlier copy while a blank one waits adds nothing.
        const int last =
            fn_param_grid_last_processed_param_id + fn_param_grid_total_dynamic_param_shown - 1;
        QComboBox* last_combo = arr_param_combo.value(last);
        if (last_combo && !last_combo->currentText().isEmpty() &&
            !is_prompt(last_combo->currentText())) {
            add_param_to_function_grid_();
            add_function_grid_bottom_widgets_();
        }
    }

    // Runs after the grid has been updated, so that the call is built from the current set of
    // combos.
    test_function_();
    grow_to_fit_();
}

QString FormulaDialog::check_typed_param_type_(const QString& param_name, const QString& typed_text,
                                               const QString& expected_type) const {
    // An empty result means there is nothing to warn about. The expected type is a plain string
    // searched for words, so it may name several kinds.
    try {
        if (typed_text.isEmpty() || expected_type.contains(QLatin1String("Any")))
            return {};
        QString kind;
        QStringList fits;
        // Numbers are tried before dates, so "20240131" counts as an Integer although is_date_text
        // would accept it too.
        if (const std::optional<double> number = read_float(typed_text)) {
            // "5" is an Integer, but "5.0" is no whole number for read_row_number and becomes a
            // Decimal. 9007199254740993 rounds to ...992 as a double, differs when cast back and
            // is a Decimal as well. The 9.0e18 limit keeps that cast within the range of qint64,
            // outside which its result is undefined.
            const std::optional<qint64> whole = read_row_number(typed_text);
            // Compared exactly: a whole number too long for a double is a Decimal.
            if (whole && std::abs(*number) < 9.0e18 && static_cast<double>(*whole) == *number &&
                static_cast<qint64>(*number) == *whole) {
                kind = QStringLiteral("Integer");
                fits = {QStringLiteral("Integer"), QStringLiteral("Decimal")};
            } else {
                kind = QStringLiteral("Decimal");
                fits = {QStringLiteral("Decimal")};
            }
        } else if (typed_text.toLower() == QLatin1String("true") ||
                   typed_text.toLower() == QLatin1String("false")) {
            kind = QStringLiteral("Boolean");
            fits = {QStringLiteral("Boolean"), QStringLiteral("Text")};
        } else if (is_date_text(typed_text)) {
            kind = QStringLiteral("Date Time");
            fits = {QStringLiteral("DateTime"), QStringLiteral("Text")};
        } else {
            kind = QStringLiteral("Text");
            fits = {QStringLiteral("Text")};
        }
        // One matching word is enough, so an Integer satisfies a parameter that names only
        // Decimal.
        for (const QString& word : std::as_const(fits))
            if (expected_type.contains(word))
                return {};
        return PARAM_TYPE_WARNING.arg(param_name, expected_type, kind);
    } catch (...) {
        // The check is advice only: a failure in it is logged and counts as no warning, so the
        // edit itself goes on.
        logger().error(QStringLiteral("Can't verify entered value type"), {.exc_info = true});
        return {};
    }
}

QString FormulaDialog::check_df_param_type_(const QString& param_name, const QString& column,
                                            const QString& expected_type) const {
    try {
        if (expected_type.contains(QLatin1String("Any")))
            return {};
        const quorvancore::Column& c = df->col(column);
        const QString& dtype = c.dtype;
        static const QStringList int_types = {"int", "int32", "int64", "int8", "int16"};
        static const QStringList float_types = {"float", "float32", "float64", "double", "float16"};
        QString kind;
        QStringList fits;
        if (int_types.contains(dtype)) {
            kind = QStringLiteral("Integer (%1)").arg(dtype);
            fits = {QStringLiteral("Integer"), QStringLiteral("Decimal")};
        } else if (float_types.contains(dtype)) {
            kind = QStringLiteral("Decimal (%1)").arg(dtype);
            // The match works one way: an integer column also fits Decimal, but a decimal column
            // does not fit Integer.
            fits = {QStringLiteral("Decimal")};
        } else if (dtype == QLatin1String("str") || dtype.startsWith(QLatin1String("<U")) ||
                   c.kind == quorvancore::DtypeKind::Text) {
            // The snapshot reports pandas' "object" for a column of texts; its storage says
            // that every value is a text.
            kind = QStringLiteral("Text");
            fits = {QStringLiteral("Text")};
        } else if (dtype == QLatin1String("bool")) {
            kind = QStringLiteral("Boolean");
            // Narrower than for typed values, where true or false is also accepted for a Text
            // parameter.
            fits = {QStringLiteral("Boolean")};
        } else if (dtype == QLatin1String("datetime64[ns]")) {
            kind = QStringLiteral("Date Time (%1)").arg(dtype);
            fits = {QStringLiteral("DateTime")};
        } else {
            // A dtype outside the known lists, such as uint8, gets no advice rather than a
            // doubtful warning.
            return {};
        }
        for (const QString& word : std::as_const(fits))
            if (expected_type.contains(word))
                return {};
        return PARAM_TYPE_WARNING.arg(param_name, expected_type, kind);
    } catch (...) {
        logger().error(QStringLiteral("Can't verify dataframe type"), {.exc_info = true});
        return {};
    }
}

QString FormulaDialog::get_val_formatted_(const Cell& value) const {
    switch (value.kind()) {
    case Cell::Missing:
        // A missing value is shown as nothing, so a test result then ends after its equals sign.
        return {};
    case Cell::Float:
        return qvn_number_format_util.format_float(value.to_double());
    case Cell::Int:
        return qvn_number_format_util.format_int(value.to_int());
    case Cell::UInt:
        return qvn_number_format_util.format_int(value.to_uint());
    default:
        return value.text();
    }
}

// ---------------------------------------------------------------------------------------------
// Function call text, adding and accepting

std::tuple<QString, bool, QString> FormulaDialog::build_function_() const {
    // The parts are the call text, whether no required prompt is left, and a suggested column
    // name. Without a chosen function the text is empty, which test_function_ takes as nothing to
    // run.
    if (!current_qvn_function)
        return {QString(), false, QString()};
    const QString& name = current_qvn_function->name;
    const QString& marker = shared::AppDef::FORMULA_MISSING_PARAM_PLACEHOLDER;
    QString potential_formula_name = name;
    QString params;
    bool all_required_params_entered = true;
    for (QComboBox* combo : arr_param_combo) {
        const QString combo_val = combo->currentText();
        // An untouched required parameter still gets a place in the call, as its name between two
        // markers. An untouched optional one writes nothing, not even a comma.
        const bool param_missing = combo_val == SELECT_OR_TYPE;
        if (param_missing)
            all_required_params_entered = false;
        else if (combo_val.isEmpty() || combo_val == SELECT_OR_TYPE_OPTIONAL)
            continue;
        const bool combo_val_is_column = arr_column.contains(combo_val);
        // Tests the text built so far rather than the loop index, so skipped parameters at the
        // start leave no stray comma.
        if (!params.isEmpty())
            params += QLatin1String(", ");
        if (param_missing) {
            params += marker + combo->property("Param_Name").toString() + marker;
            continue;
        }
        QString part = combo_val;
        // Only the suggested name loses these characters; the call keeps the value. For a function
        // F with the column "Unit Price" and the typed value 2.5, the name is F_UnitPrice_25 and
        // the call is F(col[Unit Price], 2.5).
        for (const QChar c : {QLatin1Char(' '), QLatin1Char('.'), QLatin1Char('"'),
                              QLatin1Char('\''), QLatin1Char(':')})
            part.remove(c);
        potential_formula_name += QLatin1Char('_') + part;
        if (combo_val_is_column)
            params += QLatin1String("col[") + combo_val + QLatin1Char(']');
        else
            params += typed_value_text(combo_val);
    }
    return {name + QLatin1Char('(') + params + QLatin1Char(')'), all_required_params_entered,
            potential_formula_name};
}

// ---------------------------------------------------------------------------------------------
// Test runs

void FormulaDialog::test_function_() {
    // Callers need not test the checkbox themselves; while it is off, the call has no effect.
    if (!ui->testFunctionCheckBox->isChecked())
        return;
    QString function_code = NO_FUNC;
    // Read outside the try block, so a bad row number goes to the caller as an exception instead
    // of appearing as a result of the function.
    const qint64 row = row_number(ui->testFunctionUsingRowLineEdit);
    // Warnings count as failures of this evaluation only (the evaluator's own option).
    try {
        function_code = std::get<0>(build_function_());
        if (function_code.isEmpty()) {
            ui->testFunctionResultLabel->setText(QString());
            return;
        }
        const Cell value = dpc.instant_eval(function_code, df, row);
        ui->testFunctionResultLabel->setText(function_code + QLatin1String(" = ") +
                                             get_val_formatted_(value));
    } catch (...) {
        // A failed evaluation is a normal outcome while a call is being put together, so its type
        // and text become the displayed result and nothing is thrown further.
        const std::exception_ptr e = std::current_exception();
        ui->testFunctionResultLabel->setText(function_code + QLatin1String(" =\n ") +
                                             quorvancore::Err::type_name(e) + QLatin1String(": ") +
                                             quorvancore::Err::text(e));
    }
}

void FormulaDialog::test_formula_() {
    if (!ui->testFormulaCheckBox->isChecked())
        return;
    const QString formula = get_formula_text();
    // Tested before the row is read, so an empty formula raises no complaint about the row field.
    if (formula.isEmpty()) {
        ui->testFormulaResultLabel->setText(QStringLiteral(" "));
        return;
    }
    const qint64 row = row_number(ui->testFormulaUsingRowLineEdit);
    try {
        const Cell value = dpc.instant_eval(formula, df, row);
        ui->testFormulaResultLabel->setText(QLatin1String(" = ") + get_val_formatted_(value));
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        ui->testFormulaResultLabel->setText(quorvancore::Err::type_name(e) + QLatin1String(": ") +
                                            quorvancore::Err::text(e));
    }
}

void FormulaDialog::on_test_function_checkbox_clicked_() {
    // The frame's own hidden flag decides the direction, not the checkbox. The two must start in
    // step, because test_function_ goes by the checkbox.
    const bool was_visible = !ui->testFunctionDetailsFrame->isHidden();
    ui->testFunctionDetailsFrame->setHidden(was_visible);
    ui->testFunctionResultLabel->setHidden(was_visible);
    for (QLabel* label : std::as_const(arr_param_test_label))
        label->setHidden(was_visible);
    if (was_visible) {
        ui->testFunctionCheckBox->setText(QStringLiteral("Test"));
    } else {
        ui->testFunctionCheckBox->setText(QStringLiteral("Test using row #"));
        test_function_();
    }
    grow_to_fit_();
}

void FormulaDialog::on_test_formula_checkbox_clicked_() {
    const bool was_visible = !ui->testFormulaFrame->isHidden();
    ui->testFormulaFrame->setHidden(was_visible);
    // Unlike the function's result label, this one is not hidden here, so it is blanked to remove
    // an old result.
    ui->testFormulaResultLabel->setText(QStringLiteral(" "));
    if (was_visible) {
        ui->testFormulaCheckBox->setText(QStringLiteral("Test"));
    } else {
        ui->testFormulaCheckBox->setText(QStringLiteral("Test using row #"));
        test_formula_();
    }
    grow_to_fit_();
}

namespace {

// Keeps a step within 0 to row_count - 1: with 5 rows, row 3 moves up to 4, where a further step
// does nothing. A negative entry cannot go lower but can go up, from -3 to -2. In an empty sample,
// row 0 stays put.
void step_row(QLineEdit* field, int step, qint64 row_count) {
    const qint64 n = row_number(field);
    if (step < 0 && n <= 0)
        return;
    if (step > 0 && n + 1 >= row_count)
        return;
    field->setText(QString::number(n + step));
}

} // namespace

void FormulaDialog::on_prev_row_for_test_func_clicked_() {
    // Changing the field's text starts its row handler, which refreshes the values and the test,
    // so nothing more is called here.
    step_row(ui->testFunctionUsingRowLineEdit, -1, row_count);
}

void FormulaDialog::on_next_row_for_test_func_clicked_() {
    step_row(ui->testFunctionUsingRowLineEdit, 1, row_count);
}

void FormulaDialog::on_prev_row_for_test_formula_clicked_() {
    step_row(ui->testFormulaUsingRowLineEdit, -1, row_count);
}

void FormulaDialog::on_next_row_for_test_formula_clicked_() {
    step_row(ui->testFormulaUsingRowLineEdit, 1, row_count);
}

void FormulaDialog::on_test_function_row_no_edited_() {
    // A copy: a filled repeatable parameter adds rows while the walk goes on.
    const QList<QComboBox*> combos = arr_param_combo;
    // Each call refreshes one parameter's test label with its value from the new row.
    for (QComboBox* combo : combos)
        on_param_combo_changed_(combo);
    // Needed for a function without parameters, for which the loop makes no call and so runs no
    // test.
    test_function_();
}

void FormulaDialog::on_test_formula_row_no_edited_() {
    test_formula_();
}

// ---------------------------------------------------------------------------------------------
// Search
} // namespace quorvan
