// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_formula.h"

#include "feedback/icon_store.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "ui_form_formuladialog.h"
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

const QString TERM_SEPARATOR = QStringLiteral(" + \n");
const QString NO_FUNC = QStringLiteral("NO_FUNC");
const QString ROW_NUMBER_HINT = QStringLiteral("Type a whole row number to run the test");
const QString PARAM_TYPE_WARNING =
    QStringLiteral("Potential parameter type error: \n Parameter [%1] expects [%2] data type(s) "
                   "but was provided [%3] \n Function might fail");

struct Category {
    QTreeWidgetItem* FormulaDialog::*item;
    const char* text;
    QIcon (IconStore::*icon)() const;
    const char* value;
};

const Category CATEGORIES[] = {
    {&FormulaDialog::cat_math_tree_item, "MATH", &IconStore::formula_math_icon, "MATH"},
    {&FormulaDialog::cat_text_tree_item, "TEXT", &IconStore::formula_text_icon, "TEXT"},
    {&FormulaDialog::cat_statistics_tree_item, "STATISTICS", &IconStore::formula_statistics_icon,
     "STATISTICS"},
    {&FormulaDialog::cat_datetime_tree_item, "DATE TIME", &IconStore::formula_datetime_icon,
     "DATETIME"},
    {&FormulaDialog::cat_logic_tree_item, "LOGIC", &IconStore::formula_logic_icon, "LOGIC"},
};

bool is_known_category(const QString& category) {
    for (const Category& c : CATEGORIES)
        if (category == QLatin1String(c.value))
            return true;
    return false;
}

bool is_prompt(const QString& text) {
    return text == FormulaDialog::SELECT_OR_TYPE || text == FormulaDialog::SELECT_OR_TYPE_OPTIONAL;
}

// Digits with single underscores between them, as the number readings accept them.
const QString DIGITS = QStringLiteral("[0-9](?:_?[0-9])*");

std::optional<double> read_float(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral("^\\s*[+-]?(?:(%1)(?:\\.(%1)?)?|\\.(%1))(?:[eE][+-]?(%1))?\\s*$")
            .arg(DIGITS));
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
    const double v = QString(text).remove(QLatin1Char('_')).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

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

// The marked parameter (opening marker, name, closing marker) that the cursor stands in or
// touches; markers pair up from the start of the text.
std::optional<std::pair<qsizetype, qsizetype>> marked_param_at(const QString& text,
                                                               qsizetype cursor) {
    const QString& marker = shared::AppDef::FORMULA_MISSING_PARAM_PLACEHOLDER;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = text.indexOf(marker, from);
        if (open < 0)
            return std::nullopt;
        const qsizetype close = text.indexOf(marker, open + marker.size());
        if (close < 0)
            return std::nullopt;
        const qsizetype end = close + marker.size();
        if (cursor >= open && cursor <= end)
            return std::make_pair(open, end);
        if (cursor < open)
            return std::nullopt;
        from = end;
    }
}

void place(QGridLayout* grid, QWidget* widget, int row, int column) {
    grid->removeWidget(widget);
    grid->addWidget(widget, row, column, 1, 1);
}

} // namespace

std::optional<qint64> read_row_number(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?%1\\s*$").arg(DIGITS));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 v = QString(text).remove(QLatin1Char('_')).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

FormulaDialog::FormulaDialog(QWidget* parent, quorvancore::DataFramePtr df)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_FormulaDialog>()), df(std::move(df)) {
    arr_f_ = dpc.arr_f();
    build_();
}

FormulaDialog::FormulaDialog(QWidget* parent, quorvancore::DataFramePtr df,
                             QList<QVNFunction> catalogue)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_FormulaDialog>()), df(std::move(df)),
      arr_f_(std::move(catalogue)) {
    build_();
}

FormulaDialog::~FormulaDialog() = default;

void FormulaDialog::build_() {
    if (!df)
        df = quorvancore::DataFrame::empty_frame();
    ui->setupUi(this);
    setWindowIcon(icons().formula_icon());

    change_font_size(ui->addFunctionGroupBox, {.weight = QFont::Medium});
    change_font_size(ui->paramErrorLabel, {.weight = QFont::Bold});
    change_font_size(ui->formulaTextEdit,
                     {.increment_size = 3, .family = QStringLiteral("Courier New")});
    ui->functionsTreeWidget->setStyleSheet(QStringLiteral("QTreeWidget::item { padding: 2px 0; }"));

    ui->functionsTreeWidget->clear();
    populate_function_tree_();

    arr_column = df->columns();
    row_count = df->row_count();

    connect(ui->functionsTreeWidget, &QTreeWidget::clicked, this,
            &FormulaDialog::on_function_selection_changed_);
    connect(ui->addFunctionPushButton, &QPushButton::clicked, this,
            &FormulaDialog::on_add_function_);
    connect(ui->testFunctionUsingRowLineEdit, &QLineEdit::textChanged, this,
            &FormulaDialog::on_test_function_row_no_edited_);
    connect(ui->prevRowTestFuncToolButton, &QToolButton::clicked, this,
            &FormulaDialog::on_prev_row_for_test_func_clicked_);
    connect(ui->nextRowTestFuncToolButton, &QToolButton::clicked, this,
            &FormulaDialog::on_next_row_for_test_func_clicked_);
    new_column_name_edited_by_user = false;
    connect(ui->newColumnNameLineEdit, &QLineEdit::textEdited, this,
            &FormulaDialog::on_new_column_name_edited_);
    connect(ui->testFormulaUsingRowLineEdit, &QLineEdit::textChanged, this,
            &FormulaDialog::on_test_formula_row_no_edited_);
    connect(ui->prevRowTestFormulaToolButton, &QToolButton::clicked, this,
            &FormulaDialog::on_prev_row_for_test_formula_clicked_);
    connect(ui->nextRowTestFormulaToolButton, &QToolButton::clicked, this,
            &FormulaDialog::on_next_row_for_test_formula_clicked_);
    connect(ui->formulaTextEdit, &QTextEdit::textChanged, this,
            &FormulaDialog::on_final_formula_text_changed_);
    connect(ui->cancelPushButton, &QPushButton::clicked, this, &FormulaDialog::on_cancel_);
    connect(ui->okPushButton, &QPushButton::clicked, this, &FormulaDialog::on_ok_);

    ui->addFunctionGroupBox->hide();
    ui->functionDescriptionLabel->installEventFilter(this);

    // The form's sample row only shows the layout in the designer.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->param1Label), static_cast<QWidget*>(ui->param1ComboBox),
          static_cast<QWidget*>(ui->paramTest1LineEdit)}) {
        w->hide();
        ui->addFunctionGridLayout->removeWidget(w);
    }
    ui->param1Label = nullptr;
    ui->param1ComboBox = nullptr;
    ui->paramTest1LineEdit = nullptr;
    ui->paramErrorLabel->hide();
    ui->testFunctionDetailsFrame->hide();
    ui->testFunctionResultLabel->hide();

    const int row_field_width =
        QFontMetrics(ui->testFunctionUsingRowLineEdit->font())
            .horizontalAdvance(QString::number(row_count) + QLatin1Char('0'));
    ui->testFunctionUsingRowLineEdit->setMaximumWidth(row_field_width);

    connect(ui->testFunctionCheckBox, &QCheckBox::clicked, this,
            &FormulaDialog::on_test_function_checkbox_clicked_);
    ui->testFunctionResultLabel->setText(QString());

    ui->testFormulaFrame->hide();
    ui->testFormulaUsingRowLineEdit->setMaximumWidth(row_field_width);

    connect(ui->testFormulaCheckBox, &QCheckBox::clicked, this,
            &FormulaDialog::on_test_formula_checkbox_clicked_);
    ui->testFormulaResultLabel->setText(QStringLiteral(" "));
    connect(ui->searchLineEdit, &QLineEdit::textChanged, this,
            &FormulaDialog::on_search_text_changed_);

    adjustSize();
}

QString FormulaDialog::get_formula_text() const {
    QString text = ui->formulaTextEdit->toPlainText().trimmed();
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// The form's own minimum size keeps the layout from growing the window, so a long description,
// a warning or further parameter rows would be squeezed into it; the window grows instead.
void FormulaDialog::grow_to_fit_() {
    QLayout* l = layout();
    if (!l)
        return;
    const int need =
        l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalSizeHint().height();
    if (need > height())
        resize(width(), need);
}

bool FormulaDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->functionDescriptionLabel && event->type() == QEvent::MouseButtonDblClick) {
        on_formula_help_();
        return true;
    }
    return QVNDialog::eventFilter(watched, event);
}

void FormulaDialog::on_cancel_() {
    reject();
}

void FormulaDialog::on_formula_help_() {
    if (current_qvn_function && !current_qvn_function->help_url.isEmpty())
        QDesktopServices::openUrl(QUrl(current_qvn_function->help_url));
}

void FormulaDialog::on_new_column_name_edited_() {
    new_column_name_edited_by_user = true;
}

void FormulaDialog::on_final_formula_text_changed_() {
    test_formula_();
}

// ---------------------------------------------------------------------------------------------
// Catalogue tree and selection

void FormulaDialog::populate_function_tree_() {
    QTreeWidget* tree = ui->functionsTreeWidget;
    tree->clear();
    for (const Category& c : CATEGORIES) {
        auto* item = new QTreeWidgetItem(tree);
        this->*(c.item) = item;
        item->setText(0, QString::fromLatin1(c.text));
        item->setIcon(0, (icons().*(c.icon))());
    }
    cat_other_tree_item = nullptr;

    QStringList names;
    for (const QVNFunction& f : arr_f_) {
        QTreeWidgetItem* parent = nullptr;
        for (const Category& c : CATEGORIES)
            if (f.category == QLatin1String(c.value)) {
                parent = this->*(c.item);
                break;
            }
        if (!parent) {
            // A catalogue newer than this dialog must not keep the builder from opening.
            logger().error(QStringLiteral("Unknown function category %1").arg(f.category));
            if (!cat_other_tree_item) {
                cat_other_tree_item = new QTreeWidgetItem(tree);
                cat_other_tree_item->setText(0, OTHER_CATEGORY);
                cat_other_tree_item->setIcon(0, icons().formula_icon());
            }
            parent = cat_other_tree_item;
        }
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, f.name.toUpper());
        item->setText(1, QString(f.description).replace(QLatin1Char('\n'), QLatin1String("  ")));
        names << f.name.toUpper();
    }

    formula_highlighter = new QVNHighlighter(ui->formulaTextEdit->document(), true, names);
    tree->resizeColumnToContents(0);
}

void FormulaDialog::on_function_selection_changed_() {
    ui->paramErrorLabel->hide();
    const QList<QTreeWidgetItem*> selected = ui->functionsTreeWidget->selectedItems();
    if (selected.size() != 1) {
        ui->addFunctionGroupBox->hide();
        return;
    }
    QTreeWidgetItem* item = selected.first();
    QTreeWidgetItem* parent = item->parent();
    if (!parent) {
        ui->addFunctionGroupBox->hide();
        return;
    }
    QString category = parent->text(0);
    if (category == QLatin1String("DATE TIME"))
        category = QStringLiteral("DATETIME");
    const bool other = parent == cat_other_tree_item;
    // A copy: the grid rebuild below must not see the list change under it.
    const QList<QVNFunction> functions = arr_f_;
    for (const QVNFunction& f : functions) {
        const bool in_category = other ? !is_known_category(f.category) : f.category == category;
        if (!in_category || f.name.compare(item->text(0), Qt::CaseInsensitive) != 0)
            continue;
        ui->addFunctionGroupBox->show();
        current_qvn_function = f;
        populate_add_function_grid_();
    }
}

QString FormulaDialog::get_function_details(const QVNFunction& qvn_function) {
    QString params;
    for (const QStringList& param : qvn_function.arr_param) {
        QString name = param.value(0);
        if (name.startsWith(QLatin1Char('*'))) {
            name.remove(QLatin1Char('*'));
            name += QLatin1String("[1..n]");
        }
        QString optional_mark;
        if (name.startsWith(QLatin1Char('!')))
            name.remove(QLatin1Char('!'));
        else
            optional_mark = QStringLiteral("(optional) ");
        params += name + QLatin1String(": ") + optional_mark + param.value(2) +
                  QLatin1String(" (") + param.value(1) + QLatin1String(")\n");
    }
    if (params.isEmpty())
        params = QStringLiteral("None");
    return qvn_function.description + QLatin1String("  \nReturn Type: ") +
           qvn_function.return_type + QLatin1String("\n\nParameters:\n") + params;
}

// ---------------------------------------------------------------------------------------------
// Parameter grid

void FormulaDialog::populate_add_function_grid_() {
    QGridLayout* grid = ui->addFunctionGridLayout;
    for (qsizetype i = 0; i < arr_param_label.size(); ++i) {
        for (QWidget* w :
             {static_cast<QWidget*>(arr_param_label[i]), static_cast<QWidget*>(arr_param_combo[i]),
              static_cast<QWidget*>(arr_param_test_label[i])}) {
            w->hide();
            grid->removeWidget(w);
            w->deleteLater();
        }
    }
    arr_param_label.clear();
    arr_param_label_size_policy.clear();
    arr_param_combo.clear();
    arr_param_test_label.clear();

    ui->testFunctionResultLabel->setText(QStringLiteral(" "));
    ui->testFormulaResultLabel->setText(QStringLiteral(" "));
    fn_param_grid_total_dynamic_param_shown = 0;

    ui->addFunctionGroupBox->setTitle(current_qvn_function->name.toUpper());
    ui->functionDescriptionLabel->setText(get_function_details(*current_qvn_function));
    grid->removeWidget(ui->functionDescriptionLabel);
    grid->addWidget(ui->functionDescriptionLabel, 0, 0, 1, -1);

    for (int p = 0; p < current_qvn_function->arr_param.size(); ++p) {
        fn_param_grid_last_processed_param_id = p;
        add_param_to_function_grid_();
    }
    add_function_grid_bottom_widgets_();
    grow_to_fit_();
}

void FormulaDialog::add_param_to_function_grid_() {
    const int p = fn_param_grid_last_processed_param_id;
    const int d = fn_param_grid_total_dynamic_param_shown;
    const int r = 2 + p + d;
    const QString k = QString::number(p + d);

    const QStringList& definition = current_qvn_function->arr_param.at(p);
    const QString catalogue_name = definition.value(0);
    const QString description = definition.value(2);
    const QString data_type = definition.value(1);

    QString shown = catalogue_name;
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
    const QString& placeholder = required ? SELECT_OR_TYPE : SELECT_OR_TYPE_OPTIONAL;
    combo->addItem(placeholder);
    combo->addItems(arr_column);
    combo->setCurrentText(placeholder);
    combo->setProperty("Param_Name", shown);
    connect(combo, &QComboBox::currentTextChanged, this,
            [this, combo](const QString& text) { on_param_combo_changed_(combo, text); });
    arr_param_combo << combo;

    auto* test_label = new QLabel(ui->addFunctionGroupBox);
    test_label->setObjectName(QStringLiteral("param_test_label_") + k);
    h_pref_v_fixed_size_policy.setHeightForWidth(test_label->sizePolicy().hasHeightForWidth());
    test_label->setSizePolicy(h_pref_v_fixed_size_policy);
    test_label->setHidden(!ui->testFunctionCheckBox->isChecked());
    test_label->setProperty("Param_Name", shown);

    combo->setProperty("Param_Type", data_type);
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
    const QString value = text.isEmpty() ? param_combo_box->currentText() : text;

    QString test_value;
    if (!value.isEmpty() && !is_prompt(value)) {
        QString warning;
        if (arr_column.contains(value)) {
            // A field being typed ("", "-") is left alone; the function test shows the hint.
            const std::optional<qint64> row =
                read_row_number(ui->testFunctionUsingRowLineEdit->text());
            const qint64 position = !row ? -1 : *row < 0 ? row_count + *row : *row;
            if (!row) {
                test_value.clear();
            } else if (position < 0 || position >= row_count) {
                // The sample is small; a row past it is a slip to point out, not a failure.
                test_value = row_count == 0
                                 ? QStringLiteral("The sample has no rows")
                                 : QStringLiteral("Row %1 is not in the sample (0 to %2)")
                                       .arg(*row)
                                       .arg(row_count - 1);
            } else {
                test_value = get_val_formatted_(df->cell(position, df->column_index(value)));
            }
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

    for (QLabel* label : std::as_const(arr_param_test_label))
        if (label->property("Param_Name").toString() == param_name) {
            label->setText(test_value);
            break;
        }

    if (!dynamic_name.isEmpty()) {
        const int last =
            fn_param_grid_last_processed_param_id + fn_param_grid_total_dynamic_param_shown - 1;
        QComboBox* last_combo = arr_param_combo.value(last);
        if (last_combo && !last_combo->currentText().isEmpty() &&
            !is_prompt(last_combo->currentText())) {
            add_param_to_function_grid_();
            add_function_grid_bottom_widgets_();
        }
    }

    test_function_();
    grow_to_fit_();
}

QString FormulaDialog::check_typed_param_type_(const QString& param_name, const QString& typed_text,
                                               const QString& expected_type) const {
    try {
        if (typed_text.isEmpty() || expected_type.contains(QLatin1String("Any")))
            return {};
        QString kind;
        QStringList fits;
        if (const std::optional<double> number = read_float(typed_text)) {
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
        for (const QString& word : std::as_const(fits))
            if (expected_type.contains(word))
                return {};
        return PARAM_TYPE_WARNING.arg(param_name, expected_type, kind);
    } catch (...) {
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
            fits = {QStringLiteral("Decimal")};
        } else if (dtype == QLatin1String("str") || dtype.startsWith(QLatin1String("<U")) ||
                   c.kind == quorvancore::DtypeKind::Text) {
            // The snapshot reports pandas' "object" for a column of texts; its storage says
            // that every value is a text.
            kind = QStringLiteral("Text");
            fits = {QStringLiteral("Text")};
        } else if (dtype == QLatin1String("bool")) {
            kind = QStringLiteral("Boolean");
            fits = {QStringLiteral("Boolean")};
        } else if (dtype == QLatin1String("datetime64[ns]")) {
            kind = QStringLiteral("Date Time (%1)").arg(dtype);
            fits = {QStringLiteral("DateTime")};
        } else {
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
    if (!current_qvn_function)
        return {QString(), false, QString()};
    const QString name = current_qvn_function->name.toUpper();
    const QString& marker = shared::AppDef::FORMULA_MISSING_PARAM_PLACEHOLDER;
    QString potential_formula_name = name;
    QString params;
    bool all_required_params_entered = true;
    for (QComboBox* combo : arr_param_combo) {
        const QString combo_val = combo->currentText();
        const bool param_missing = combo_val == SELECT_OR_TYPE;
        if (param_missing)
            all_required_params_entered = false;
        else if (combo_val.isEmpty() || combo_val == SELECT_OR_TYPE_OPTIONAL)
            continue;
        const bool combo_val_is_column = arr_column.contains(combo_val);
        if (!params.isEmpty())
            params += QLatin1String(", ");
        if (param_missing) {
            params += marker + combo->property("Param_Name").toString() + marker;
            continue;
        }
        QString part = combo_val;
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

void FormulaDialog::on_add_function_() {
    auto [function_code, all_required, potential_formula_name] = build_function_();
    Q_UNUSED(all_required)
    if (function_code.isEmpty())
        return;
    const QString current_formula = ui->formulaTextEdit->toPlainText();
    if (current_formula.isEmpty()) {
        ui->formulaTextEdit->setPlainText(function_code);
    } else {
        potential_formula_name =
            ui->newColumnNameLineEdit->text() + QLatin1Char('_') + potential_formula_name;
        const QTextCursor cursor = ui->formulaTextEdit->textCursor();
        const qsizetype selection_start = cursor.selectionStart();
        const qsizetype selection_end = cursor.selectionEnd();
        QString new_formula;
        if (selection_start == current_formula.size()) {
            new_formula = current_formula + TERM_SEPARATOR + function_code;
        } else if (selection_start != selection_end) {
            new_formula = current_formula.left(selection_start) + function_code +
                          current_formula.mid(selection_end);
        } else if (const auto span = marked_param_at(current_formula, selection_start)) {
            new_formula = current_formula.left(span->first) + function_code +
                          current_formula.mid(span->second);
        } else {
            new_formula = current_formula + TERM_SEPARATOR + function_code;
        }
        ui->formulaTextEdit->setPlainText(new_formula);
    }
    if (!new_column_name_edited_by_user) {
        potential_formula_name.truncate(shared::AppDef::MAX_CHAR_LEN_FOR_GENERATED_FORMULA_NAME);
        ui->newColumnNameLineEdit->setText(potential_formula_name);
    }
    ui->addFunctionGroupBox->hide();
    ui->searchLineEdit->setFocus();
}

void FormulaDialog::on_ok_() {
    const QString& marker = shared::AppDef::FORMULA_MISSING_PARAM_PLACEHOLDER;
    QString formula_text = ui->formulaTextEdit->toPlainText();
    if (formula_text.isEmpty()) {
        on_add_function_();
        formula_text = ui->formulaTextEdit->toPlainText();
        if (formula_text.isEmpty()) {
            alert_box.error(
                QStringLiteral("There is no formula to add.\nPlease add functions to build the "
                               "formula ortype one inside the final formula text box."),
                {.user_error = true});
            return;
        }
    }
    if (ui->newColumnNameLineEdit->text().isEmpty()) {
        alert_box.error(QStringLiteral("Please enter a new column name for the formula."),
                        {.user_error = true});
        return;
    }
    if (formula_text.contains(marker)) {
        const QString msg =
            QStringLiteral("Looks like a required parameter is missing.Your formula will "
                           "probably fail.\n\nYou can do one of the following to replace the "
                           "missing parameter(s) shown between ") +
            marker +
            QStringLiteral("\n\n1) Manually type a fixed value\n2) Replace with a column, "
                           "col[column name]\n3) Click on the missing parameter name and then "
                           "click to add another function which will automatically "
                           "replace\n\nWould you like to try running the formula as-is anyways?");
        const auto question_reply =
            alert_box.question(msg, {.title = QStringLiteral("Required parameter is missing"),
                                     .buttons = AlertBox::Yes | AlertBox::No,
                                     .default_button = AlertBox::Yes});
        if (question_reply != AlertBox::Yes)
            return;
    }
    const QString new_column_name = ui->newColumnNameLineEdit->text();
    const QStringList arr_all_column_names = df->columns();
    if (arr_all_column_names.contains(new_column_name)) {
        const auto reply = alert_box.question(
            new_column_name + QStringLiteral(" column already exists. Overwrite with formula "
                                             "result?"),
            {.title = QStringLiteral("Overwrite column"),
             .buttons = AlertBox::Yes | AlertBox::No,
             .default_button = AlertBox::Yes});
        if (reply != AlertBox::Yes)
            return;
    }
    accept();
}

// ---------------------------------------------------------------------------------------------
// Test runs

void FormulaDialog::test_function_() {
    if (!ui->testFunctionCheckBox->isChecked())
        return;
    QString function_code = NO_FUNC;
    const std::optional<qint64> row = read_row_number(ui->testFunctionUsingRowLineEdit->text());
    if (!row) {
        ui->testFunctionResultLabel->setText(ROW_NUMBER_HINT);
        return;
    }
    // Warnings count as failures of this evaluation only (the evaluator's own option).
    try {
        function_code = std::get<0>(build_function_());
        if (function_code.isEmpty()) {
            ui->testFunctionResultLabel->setText(QString());
            return;
        }
        const Cell value = dpc.instant_eval(function_code, df, *row);
        ui->testFunctionResultLabel->setText(function_code + QLatin1String(" = ") +
                                             get_val_formatted_(value));
    } catch (...) {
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
    if (formula.isEmpty()) {
        ui->testFormulaResultLabel->setText(QStringLiteral(" "));
        return;
    }
    const std::optional<qint64> row = read_row_number(ui->testFormulaUsingRowLineEdit->text());
    if (!row) {
        ui->testFormulaResultLabel->setText(ROW_NUMBER_HINT);
        return;
    }
    try {
        const Cell value = dpc.instant_eval(formula, df, *row);
        ui->testFormulaResultLabel->setText(QLatin1String(" = ") + get_val_formatted_(value));
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        ui->testFormulaResultLabel->setText(quorvancore::Err::type_name(e) + QLatin1String(": ") +
                                            quorvancore::Err::text(e));
    }
}

void FormulaDialog::on_test_function_checkbox_clicked_() {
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

// A field that holds no whole number is left for the test's hint to explain.
void step_row(QLineEdit* field, int step, qint64 row_count) {
    const std::optional<qint64> n = read_row_number(field->text());
    if (!n)
        return;
    if (step < 0 && *n <= 0)
        return;
    if (step > 0 && *n + 1 >= row_count)
        return;
    field->setText(QString::number(*n + step));
}

} // namespace

void FormulaDialog::on_prev_row_for_test_func_clicked_() {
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
    for (QComboBox* combo : combos)
        on_param_combo_changed_(combo);
    test_function_();
}

void FormulaDialog::on_test_formula_row_no_edited_() {
    test_formula_();
}

// ---------------------------------------------------------------------------------------------
// Search

void FormulaDialog::on_search_text_changed_() {
    const QString search_text = ui->searchLineEdit->text().toLower();
    if (search_text.size() <= 2)
        return;
    const auto [category_index, function_index] = find_closest_match_in_function_tree_(search_text);
    QTreeWidget* tree = ui->functionsTreeWidget;
    if (category_index > -1 && function_index > -1) {
        QTreeWidgetItem* category = tree->invisibleRootItem()->child(category_index);
        QTreeWidgetItem* function = category->child(function_index);
        tree->clearSelection();
        category->setExpanded(true);
        function->setSelected(true);
        tree->setCurrentItem(function);
        tree->scrollToItem(function);
        on_function_selection_changed_();
    } else {
        tree->clearSelection();
    }
}

std::pair<int, int>
FormulaDialog::find_closest_match_in_function_tree_(const QString& search_text) {
    double best_name = 0.0;
    std::pair<int, int> best_name_at{-1, -1};
    double best_description = 0.0;
    std::pair<int, int> best_description_at{-1, -1};
    QTreeWidgetItem* root = ui->functionsTreeWidget->invisibleRootItem();
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* category = root->child(i);
        category->setExpanded(false);
        for (int j = 0; j < category->childCount(); ++j) {
            QTreeWidgetItem* item = category->child(j);
            const double name_score =
                shared::TextUtil::fuzzy_search_multi_word(search_text, item->text(0).toLower());
            const double description_score =
                shared::TextUtil::fuzzy_search_multi_word(search_text, item->text(1).toLower());
            if (name_score > best_name) {
                best_name = name_score;
                best_name_at = {i, j};
                if (name_score > 0.99)
                    return {i, j};
            }
            if (description_score > best_description) {
                best_description = description_score;
                best_description_at = {i, j};
            }
        }
    }
    if (best_name < 0.6 && best_description < 0.6)
        return {-1, -1};
    return best_name * 1.2 > best_description ? best_name_at : best_description_at;
}

} // namespace quorvan
