// SPDX-License-Identifier: GPL-3.0-or-later
// The formula builder's window: the catalogue tree, search, adding a call to the formula and
// accepting it. The parameter grid and the test runs are in dialogs_formula_builder.cpp.
#include "dialogs/dialogs_formula.h"

#include "dialogs/ui_form_formuladialog.h"
#include "feedback/icon_store.h"
#include "feedback/link_opener.h"
#include "foundation/handler_guard.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_highlighters.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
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

// Runs the window in which a formula is put together from catalogue functions and given a column
// name. build_ prepares the widgets, fills the tree and then connects the signals. A click or a
// search hit makes one function current and rebuilds its parameter grid; on_add_function_ turns
// that function into code and splices it into the formula text, whose change signal reruns the
// formula test. Tree rows, the CATEGORIES table and search results are tied together by index, so
// their order must agree.
const QString TERM_SEPARATOR = QStringLiteral(" + \n");

// The tree's categories, in the order of FormulaDialog::category_items_().
struct Category {
    // The label of the category row, which on_function_selection_changed_ reads back to find the
    // category.
    const char* text;
    // A pointer to an IconStore getter, so the icon is fetched from icons() when the tree is
    // filled and not during static initialisation.
    QIcon (IconStore::*icon)() const;
    // The spelling compared with QVNFunction::category; it differs from the label only for "DATE
    // TIME", stored as "DATETIME".
    const char* value;
};

// A new category needs a row here, an entry at the same position in category_items_() and, if
// label and value differ, a mapping in on_function_selection_changed_.
const Category CATEGORIES[] = {
    {"MATH", &IconStore::formula_math_icon, "MATH"},
    {"TEXT", &IconStore::formula_text_icon, "TEXT"},
    {"STATISTICS", &IconStore::formula_statistics_icon, "STATISTICS"},
    {"DATE TIME", &IconStore::formula_datetime_icon, "DATETIME"},
    {"LOGIC", &IconStore::formula_logic_icon, "LOGIC"},
};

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
        // The search starts after the whole opening marker, since opening and closing markers are
        // the same string and the opening one would otherwise match itself.
        const qsizetype close = text.indexOf(marker, open + marker.size());
        if (close < 0)
            return std::nullopt;
        // The end is exclusive. With a one-character marker M, "F(MxM, MyM)" gives the spans 2 to
        // 5 and 7 to 10; cursor 5 still touches the first, while cursor 6 belongs to neither.
        const qsizetype end = close + marker.size();
        if (cursor >= open && cursor <= end)
            return std::make_pair(open, end);
        // Spans are visited from left to right, so a cursor before this one cannot be in a later
        // one either.
        if (cursor < open)
            return std::nullopt;
        // Going on from the end of the pair keeps the pairing in step; starting at the closing
        // marker would take it for the next opening one.
        from = end;
    }
}

} // namespace

FormulaDialog::FormulaDialog(QWidget* parent, quorvancore::DataFramePtr df)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_FormulaDialog>()), df(std::move(df)) {
    arr_f_ = dpc.arr_f();
    // The setup is in a method shared by both constructors, where df means the member; in this
    // body the name means the parameter, which has already been moved from.
    build_();
}

// Takes a ready catalogue instead of asking dpc for one; its categories must still be among
// CATEGORIES, or build_ throws.
FormulaDialog::FormulaDialog(QWidget* parent, quorvancore::DataFramePtr df,
                             QList<QVNFunction> catalogue)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_FormulaDialog>()), df(std::move(df)),
      arr_f_(std::move(catalogue)) {
    build_();
}

FormulaDialog::~FormulaDialog() = default;

// Called once, from a constructor. The form must be set up before anything touches ui, and the
// tree and highlighter are made before the signals are connected, so filling them triggers no
// handler.
void FormulaDialog::build_() {
    // A null frame is replaced by an empty one, so the code below and on_ok_ can use df without
    // checking it.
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
            reported([this] { on_function_selection_changed_(); }));
    connect(ui->addFunctionPushButton, &QPushButton::clicked, this,
            reported([this] { on_add_function_(); }));
    connect(ui->testFunctionUsingRowLineEdit, &QLineEdit::textChanged, this,
            reported([this] { on_test_function_row_no_edited_(); }));
    connect(ui->prevRowTestFuncToolButton, &QToolButton::clicked, this,
            reported([this] { on_prev_row_for_test_func_clicked_(); }));
    connect(ui->nextRowTestFuncToolButton, &QToolButton::clicked, this,
            reported([this] { on_next_row_for_test_func_clicked_(); }));
    // textEdited fires for typing but not for setText, so a name generated by on_add_function_
    // leaves this flag false and can still be replaced by the next one.
    new_column_name_edited_by_user = false;
    connect(ui->newColumnNameLineEdit, &QLineEdit::textEdited, this,
            reported([this] { on_new_column_name_edited_(); }));
    connect(ui->testFormulaUsingRowLineEdit, &QLineEdit::textChanged, this,
            reported([this] { on_test_formula_row_no_edited_(); }));
    connect(ui->prevRowTestFormulaToolButton, &QToolButton::clicked, this,
            reported([this] { on_prev_row_for_test_formula_clicked_(); }));
    connect(ui->nextRowTestFormulaToolButton, &QToolButton::clicked, this,
            reported([this] { on_next_row_for_test_formula_clicked_(); }));
    // textChanged fires for typing and for setPlainText alike, so a function added by button is
    // tested just like a typed edit.
    connect(ui->formulaTextEdit, &QTextEdit::textChanged, this,
            reported([this] { on_final_formula_text_changed_(); }));
    connect(ui->cancelPushButton, &QPushButton::clicked, this, reported([this] { on_cancel_(); }));
    connect(ui->okPushButton, &QPushButton::clicked, this, reported([this] { on_ok_(); }));

    ui->addFunctionGroupBox->hide();
    // QLabel has no double-click signal, so eventFilter watches the description label for one.
    ui->functionDescriptionLabel->installEventFilter(this);

    // The form's sample row only shows the layout in the designer.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->param1Label), static_cast<QWidget*>(ui->param1ComboBox),
          static_cast<QWidget*>(ui->paramTest1LineEdit)}) {
        w->hide();
        // Hiding alone would leave the widget's place in the grid taken; removing it from the
        // layout frees the cells, while the widget itself stays a child of its parent and is
        // deleted with it.
        ui->addFunctionGridLayout->removeWidget(w);
    }
    // With the pointers cleared, a later use of the sample row by mistake fails at once instead of
    // changing hidden widgets.
    ui->param1Label = nullptr;
    ui->param1ComboBox = nullptr;
    ui->paramTest1LineEdit = nullptr;
    ui->paramErrorLabel->hide();
    ui->testFunctionDetailsFrame->hide();
    ui->testFunctionResultLabel->hide();

    // Measures the highest row number plus one spare digit: for 1500 rows the text measured is
    // "15000". The same width serves both row fields.
    const int row_field_width =
        QFontMetrics(ui->testFunctionUsingRowLineEdit->font())
            .horizontalAdvance(QString::number(row_count) + QLatin1Char('0'));
    ui->testFunctionUsingRowLineEdit->setMaximumWidth(row_field_width);

    connect(ui->testFunctionCheckBox, &QCheckBox::clicked, this,
            reported([this] { on_test_function_checkbox_clicked_(); }));
    ui->testFunctionResultLabel->setText(QString());

    ui->testFormulaFrame->hide();
    ui->testFormulaUsingRowLineEdit->setMaximumWidth(row_field_width);

    connect(ui->testFormulaCheckBox, &QCheckBox::clicked, this,
            reported([this] { on_test_formula_checkbox_clicked_(); }));
    ui->testFormulaResultLabel->setText(QStringLiteral(" "));
    connect(ui->searchLineEdit, &QLineEdit::textChanged, this,
            reported([this] { on_search_text_changed_(); }));

    // Comes last so that the window is sized after the optional groups and the sample row have
    // been hidden.
    adjustSize();
}

// Returns the addresses of the member pointers, so that populate_function_tree_ can fill them in a
// loop. Position i here must belong to CATEGORIES[i].
QList<QTreeWidgetItem**> FormulaDialog::category_items_() {
    return {&cat_math_tree_item, &cat_text_tree_item, &cat_statistics_tree_item,
            &cat_datetime_tree_item, &cat_logic_tree_item};
}

QString FormulaDialog::new_column_name() const {
    return ui->newColumnNameLineEdit->text();
}

// Gives the formula as one trimmed line, whereas the editor may hold it over several. Text inside
// string literals is treated the same way, so a line break there also becomes a space.
QString FormulaDialog::get_formula_text() const {
    QString text = ui->formulaTextEdit->toPlainText().trimmed();
    // Pairs go first, so that "\r\n" yields one space and not two. A separator " + \n" between A()
    // and B() ends up as "A() +  B()", with two spaces after the plus.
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
    // Wrapped labels need more height the narrower they are, so the need is worked out for the
    // present width where the layout supports that.
    const int need =
        l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalSizeHint().height();
    // Only ever grows: at a height of 600, a need of 640 resizes to 640, while a need of 500
    // changes nothing.
    if (need > height())
        resize(width(), need);
}

bool FormulaDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->functionDescriptionLabel && event->type() == QEvent::MouseButtonDblClick) {
        on_formula_help_();
        // Returning true ends the handling of the event here; everything else goes on to the base
        // class.
        return true;
    }
    return QVNDialog::eventFilter(watched, event);
}

void FormulaDialog::on_cancel_() {
    reject();
}

void FormulaDialog::on_formula_help_() {
    // Does nothing until a function has been chosen, or when the chosen one has no help address.
    if (current_qvn_function && !current_qvn_function->help_url.isEmpty())
        open_link(QUrl(current_qvn_function->help_url));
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
    const QList<QTreeWidgetItem**> items = category_items_();
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The index is shared by both lists, which is why their order and length must match.
        const Category& c = CATEGORIES[i];
        auto* item = new QTreeWidgetItem(tree);
        *items[i] = item;
        item->setText(0, QString::fromLatin1(c.text));
        item->setIcon(0, (icons().*(c.icon))());
    }

    QStringList names;
    for (const QVNFunction& f : arr_f_) {
        QTreeWidgetItem* parent = nullptr;
        for (qsizetype i = 0; i < items.size(); ++i)
            if (f.category == QLatin1String(CATEGORIES[i].value)) {
                parent = *items[i];
                break;
            }
        // An unknown category stops the filling with an exception, which passes through build_ and
        // out of the constructor, so a function is never silently left out of the tree.
        if (!parent)
            throw quorvancore::ValueError(
                QStringLiteral("Unknown function category %1").arg(f.category));
        auto* item = new QTreeWidgetItem(parent);
        // Names are shown in upper case whatever their case in the catalogue, so later lookups by
        // this text must ignore case.
        item->setText(0, f.name.toUpper());
        // Line breaks are taken out to keep the row on one line; the search scores this flattened
        // text, and the catalogue entry itself is unchanged because a copy is edited.
        item->setText(1, QString(f.description).replace(QLatin1Char('\n'), QLatin1String("  ")));
        names << f.name.toUpper();
    }

    // Made after the loop because it needs the complete list of names, in the same upper case as
    // the tree.
    formula_highlighter = new QVNHighlighter(ui->formulaTextEdit->document(), true, names);
    tree->resizeColumnToContents(0);
}

// Makes the selected tree row the current function. Without exactly one selected function row the
// add group is hidden, but current_qvn_function keeps its earlier value.
void FormulaDialog::on_function_selection_changed_() {
    ui->paramErrorLabel->hide();
    const QList<QTreeWidgetItem*> selected = ui->functionsTreeWidget->selectedItems();
    if (selected.size() != 1) {
        ui->addFunctionGroupBox->hide();
        return;
    }
    QTreeWidgetItem* item = selected.first();
    QTreeWidgetItem* parent = item->parent();
    // A row without a parent is a category heading, which has nothing to add.
    if (!parent) {
        ui->addFunctionGroupBox->hide();
        return;
    }
    QString category = parent->text(0);
    if (category == QLatin1String("DATE TIME"))
        category = QStringLiteral("DATETIME");
    // A copy: the grid rebuild below must not see the list change under it.
    const QList<QVNFunction> functions = arr_f_;
    for (const QVNFunction& f : functions) {
        // Both category and name must match, so equal names in different categories stay apart.
        // The loop does not stop at a match: if an entry occurred twice, the last one would stay
        // current.
        if (f.category != category || f.name.compare(item->text(0), Qt::CaseInsensitive) != 0)
            continue;
        ui->addFunctionGroupBox->show();
        current_qvn_function = f;
        populate_add_function_grid_();
    }
}

// Builds the help text from parameter entries holding name, type text and description in that
// order. value() yields an empty string for a missing element, so a short entry does not fail.
QString FormulaDialog::get_function_details(const QVNFunction& qvn_function) {
    QString params;
    for (const QStringList& param : qvn_function.arr_param) {
        QString name = param.value(0);
        // The star is handled before the exclamation mark, since it may stand in front of it.
        // "*!x" becomes "!x[1..n]" and then "x[1..n]", a required repeated parameter; a plain "x"
        // is listed as "(optional)".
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

// Puts the current function's code into the formula. Where it lands depends on the cursor: a
// selection or marked parameter is replaced, otherwise the code becomes a further term at the end.
void FormulaDialog::on_add_function_() {
    auto [function_code, all_required, potential_formula_name] = build_function_();
    // Missing required parameters do not block adding; on_ok_ asks about markers still in the
    // text.
    Q_UNUSED(all_required)
    if (function_code.isEmpty())
        return;
    const QString current_formula = ui->formulaTextEdit->toPlainText();
    if (current_formula.isEmpty()) {
        ui->formulaTextEdit->setPlainText(function_code);
    } else {
        // Later functions extend the name: with "sum" in the field, adding "abs" proposes
        // "sum_abs".
        potential_formula_name =
            ui->newColumnNameLineEdit->text() + QLatin1Char('_') + potential_formula_name;
        // Cursor positions can index the plain text directly, because a paragraph break counts as
        // one character in both.
        const QTextCursor cursor = ui->formulaTextEdit->textCursor();
        const qsizetype selection_start = cursor.selectionStart();
        const qsizetype selection_end = cursor.selectionEnd();
        QString new_formula;
        // The end of the text is checked first, so a cursor resting there always appends, even
        // directly after a closing marker.
        if (selection_start == current_formula.size()) {
            new_formula = current_formula + TERM_SEPARATOR + function_code;
        } else if (selection_start != selection_end) {
            new_formula = current_formula.left(selection_start) + function_code +
                          current_formula.mid(selection_end);
        } else if (const auto span = marked_param_at(current_formula, selection_start)) {
            // The span includes both markers, so no marker is left behind. With M as marker,
            // "A(MxM)", the cursor at 3 and the code "B()" give "A(B())"; with the cursor at 6 the
            // result is "A(MxM)", the separator and "B()".
            new_formula = current_formula.left(span->first) + function_code +
                          current_formula.mid(span->second);
        } else {
            new_formula = current_formula + TERM_SEPARATOR + function_code;
        }
        // Replacing the whole text returns the cursor to the start, so unless the user moves it or
        // the text opens with a marked parameter, the next function is appended.
        ui->formulaTextEdit->setPlainText(new_formula);
    }
    if (!new_column_name_edited_by_user) {
        // The limit applies to the joined name, so a long chain of functions loses its last parts.
        potential_formula_name.truncate(shared::AppDef::MAX_CHAR_LEN_FOR_GENERATED_FORMULA_NAME);
        ui->newColumnNameLineEdit->setText(potential_formula_name);
    }
    ui->addFunctionGroupBox->hide();
    ui->searchLineEdit->setFocus();
}

// Checks the formula, then the name, then markers, then a clash with an existing column. Each
// refusal returns with the dialog still open and its contents kept, so the user can correct them.
void FormulaDialog::on_ok_() {
    const QString& marker = shared::AppDef::FORMULA_MISSING_PARAM_PLACEHOLDER;
    QString formula_text = ui->formulaTextEdit->toPlainText();
    if (formula_text.isEmpty()) {
        // With an empty formula box, the function being set up is added first, so a single
        // function needs no separate click on the add button. The text is then read again, as it
        // stays empty if no code could be built.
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
    // Done after the automatic add above, because that function may itself have brought in a
    // marked parameter.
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
    // The comparison is case-sensitive: "Total" does not clash with an existing "total".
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

void FormulaDialog::on_search_text_changed_() {
    const QString search_text = ui->searchLineEdit->text().toLower();
    // One or two characters leave the selection as it is; the search starts with the third, so
    // "ab" does nothing and "abs" searches.
    if (search_text.size() <= 2)
        return;
    const auto [category_index, function_index] = find_closest_match_in_function_tree_(search_text);
    QTreeWidget* tree = ui->functionsTreeWidget;
    if (category_index > -1 && function_index > -1) {
        QTreeWidgetItem* category = tree->invisibleRootItem()->child(category_index);
        QTreeWidgetItem* function = category->child(function_index);
        tree->clearSelection();
        // The search has collapsed the categories it went through, so the one holding the hit has
        // to be opened again.
        category->setExpanded(true);
        function->setSelected(true);
        tree->setCurrentItem(function);
        tree->scrollToItem(function);
        // Called directly because the tree is connected through clicked, which selecting a row
        // from code does not emit.
        on_function_selection_changed_();
    } else {
        tree->clearSelection();
    }
}

// Returns the category row and the function row within it, or -1 twice when nothing is close
// enough. It expects search text in lower case, as it lowers only the tree's texts.
std::pair<int, int>
FormulaDialog::find_closest_match_in_function_tree_(const QString& search_text) {
    double best_name = 0.0;
    std::pair<int, int> best_name_at{-1, -1};
    double best_description = 0.0;
    std::pair<int, int> best_description_at{-1, -1};
    QTreeWidgetItem* root = ui->functionsTreeWidget->invisibleRootItem();
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* category = root->child(i);
        // Collapses while searching, so that afterwards only the hit's category stands open; an
        // early return leaves the later categories as they were.
        category->setExpanded(false);
        for (int j = 0; j < category->childCount(); ++j) {
            QTreeWidgetItem* item = category->child(j);
            const double name_score =
                shared::TextUtil::fuzzy_search_multi_word(search_text, item->text(0).toLower());
            const double description_score =
                shared::TextUtil::fuzzy_search_multi_word(search_text, item->text(1).toLower());
            // The strict comparison lets the earlier row win a tie.
            if (name_score > best_name) {
                best_name = name_score;
                best_name_at = {i, j};
                // A nearly perfect name match ends the search at once, whatever the descriptions
                // score.
                if (name_score > 0.99)
                    return {i, j};
            }
            if (description_score > best_description) {
                best_description = description_score;
                best_description_at = {i, j};
            }
        }
    }
    // One of the two scores reaching 0.6 is enough to go on.
    if (best_name < 0.6 && best_description < 0.6)
        return {-1, -1};
    // Names get a 20 percent bonus. A name at 0.55 beats a description at 0.65, since 0.66 is
    // more, but a name at 0.5 loses to 0.62. The winner always has a real position, because its
    // score is above zero here.
    return best_name * 1.2 > best_description ? best_name_at : best_description_at;
}

} // namespace quorvan
