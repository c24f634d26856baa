// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_filter.h"

#include "dialogs/ui_form_filterdialog.h"
#include "feedback/icon_store.h"
#include "platform/shared.h"
#include "sdk/ws/dataprep.h"
#include "widgets/common_widgets_highlighters.h"
#include "widgets/ui_form_pickvaluesdialog.h"

#include <QDateTime>
#include <QListWidget>

#include <algorithm>

namespace quorvan {

using quorvancore::Cell;
using quorvancore::CellList;

namespace {

// Builds a filter expression as text, one condition at a time. FilterDialog turns the chosen
// column, condition and value into a piece of that text and appends it, and the column's type
// decides which conditions and which value editor are offered. PickUniqueValueDialog supplies
// values: it asks a provider for the column's unique values, lists them with check boxes and
// returns the checked ones. The value box and the date editor share the value between them, and
// which of the two is hidden tells where Add reads it.
const Qt::ItemFlags kRowFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

const QString kTipText = QStringLiteral(
    "Filter Tips:\nYou can use the top section to add filters\n\nOr, you can manually type in "
    "the filter box  \n\nComplex filters can be created with\n( ) and or not * / - +   such "
    "as:\n\n(col[A] > col[B] or col[C] == 1) and col[D] < 2 \n\n2 * col[A] < col[B] / 3\n\nnot "
    "col[A] < 1\n\n");

// Conditions are recognised by how their label begins, so rewording a label in conditions_for_type
// must keep its beginning in step with the lists here and in on_add_.
bool starts_with_any(const QString& text, std::initializer_list<const char*> heads) {
    return std::any_of(heads.begin(), heads.end(),
                       [&](const char* h) { return text.startsWith(QLatin1String(h)); });
}

// These conditions bring their own right-hand side. "Is Not Blank" is listed apart because it does
// not begin with "Is Blank".
bool needs_no_value(const QString& condition) {
    return starts_with_any(condition, {"Is True", "Is False", "Is Blank", "Is Not Blank"});
}

// The date and time as written, read on the UTC clock the editor works in: a local reading
// would move a time that falls into a daylight-saving gap, and the editor would then convert.
std::optional<QDateTime> wall_clock(const QString& text) {
    // The length test also covers the fixed positions read below. In "2023-11-14 22:13:05" the
    // date fills places 0 to 9, a blank is at 10 and the time fills 11 to 18. Anything after that,
    // such as a fraction, is ignored.
    if (text.size() < 19)
        return std::nullopt;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("hh:mm:ss"));
    // A "T" between date and time is refused as well as an impossible date or hour.
    if (!date.isValid() || !time.isValid() || text.at(10) != QLatin1Char(' '))
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

// ---- PickUniqueValueDialog ----

PickUniqueValueDialog::PickUniqueValueDialog(QWidget* parent,
                                             UniqueValueProvider unique_value_provider_,
                                             const QString& selected_column_)
    : QVNDialog(parent), unique_value_provider(std::move(unique_value_provider_)),
      selected_column(selected_column_), ui(std::make_unique<Ui::Form_PickValuesDialog>()) {
    ui->setupUi(this);
    ui->listWidget->clear();
    ui->listWidget->addItem(QStringLiteral("Calculating unique values"));
    setWindowTitle(QStringLiteral("Loading unique values for ") + selected_column +
                   QStringLiteral(".."));
    // The form is complete by now, so a provider that answers at once finds the list ready.
    // Without a provider the waiting row stays, and nothing can be picked.
    if (unique_value_provider)
        unique_value_provider(
            selected_column, shared::AppDef::MAX_UNIQUE_VALUES_TO_GET,
            [this](const CellList& values) { _on_unique_value_received(values); });
}

PickUniqueValueDialog::~PickUniqueValueDialog() = default;

// The text is more than a label: it is what get_selected_values returns and what ends up in the
// filter. Booleans therefore become 1 or 0 and integers plain digits, while other kinds use the
// cell's own text.
QString PickUniqueValueDialog::row_text_(const Cell& v) {
    switch (v.kind()) {
    case Cell::Bool:
        return v.to_bool() ? QStringLiteral("1") : QStringLiteral("0");
    case Cell::Int:
        return QString::number(v.to_int());
    case Cell::UInt:
        return QString::number(v.to_uint());
    default:
        return v.text();
    }
}

void PickUniqueValueDialog::_on_unique_value_received(const CellList& values) {
    // Kept as the dialog's own list, since it is sorted in place below.
    unique_values = values;
    const qsizetype n = unique_values->size();
    setWindowTitle(selected_column + QStringLiteral(" (") + QString::number(n) +
                   QStringLiteral(" unique values)"));
    // Cells of every kind share one total order, so a mixed column sorts without failing.
    std::sort(unique_values->begin(), unique_values->end());

    QListWidget* list = ui->listWidget;
    list->clear();
    auto* select_all = new QListWidgetItem(SELECT_ALL);
    select_all->setCheckState(Qt::Unchecked);
    select_all->setFlags(kRowFlags);
    list->addItem(select_all);
    // The unique connection keeps a second delivery of values from connecting the slot twice.
    connect(list, &QListWidget::itemClicked, this, &PickUniqueValueDialog::on_list_widget_clicked_,
            Qt::UniqueConnection);

    for (qsizetype i = 0; i < n; ++i) {
        const Cell& v = unique_values->at(i);
        const bool is_blank = v.is_missing();
        auto* item = new QListWidgetItem(is_blank ? BLANK_ROW : row_text_(v));
        item->setCheckState(Qt::Unchecked);
        item->setFlags(kRowFlags);
        // Blankness travels beside the text, so a real value that happens to read like the blank
        // row is still told apart.
        item->setData(IS_BLANK_ROLE, is_blank);
        // Blank rows go directly under the "select all" row, wherever the sort has put them.
        if (is_blank)
            list->insertItem(1, item);
        else
            list->addItem(item);
    }
    // The provider was asked for at most this many values, so a full list is treated as one that
    // was cut.
    if (n >= shared::AppDef::MAX_UNIQUE_VALUES_TO_GET)
        alert_box.error(selected_column +
                        QStringLiteral(" column has many unique values.\nOnly displaying first ") +
                        QString::number(shared::AppDef::MAX_UNIQUE_VALUES_TO_GET) +
                        QStringLiteral("."));
}

// Clicks on other rows need no work, because Qt has already toggled their box. Setting the boxes
// from code does not send itemClicked, so the loop does not call back into this method.
void PickUniqueValueDialog::on_list_widget_clicked_(QListWidgetItem* item) {
    if (!item || item->text() != SELECT_ALL)
        return;
    const Qt::CheckState state = item->checkState();
    for (int row = 1; row < ui->listWidget->count(); ++row)
        ui->listWidget->item(row)->setCheckState(state);
}

// Starts at row 1, since row 0 is "select all" or, before the values arrive, the waiting row. The
// result is then empty, which the caller treats as nothing picked.
QList<PickUniqueValueDialog::PickedValue> PickUniqueValueDialog::get_selected_values() const {
    QList<PickedValue> out;
    for (int row = 1; row < ui->listWidget->count(); ++row) {
        const QListWidgetItem* item = ui->listWidget->item(row);
        if (item->checkState() == Qt::Checked)
            out.append({item->text(), item->data(IS_BLANK_ROLE).toBool()});
    }
    return out;
}

// ---- FilterDialog ----

FilterDialog::FilterDialog(QWidget* parent, UniqueValueProvider unique_value_provider_,
                           const QString& selected_column_, const std::optional<Cell>& cell_value,
                           const QStringList& column_list, const QStringList& col_type_list)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_FilterDialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons().filter_column_icon());
    unique_value_provider = std::move(unique_value_provider_);
    arr_column = column_list;
    arr_type = col_type_list;
    connect(ui->tipPushButton, &QPushButton::clicked, this, &FilterDialog::on_tip_button_);
    ui->filterValueDateTimeEdit->hide();

    // Filled before the signals are connected, so that adding the columns does not run the
    // handlers. This entry at index 0 shifts each column one place up against arr_column and
    // arr_type.
    ui->columnNameComboBox->addItem(SELECT_COLUMN);
    ui->columnNameComboBox->addItems(arr_column);

    connect(ui->columnNameComboBox, &QComboBox::currentIndexChanged, this,
            &FilterDialog::on_column_name_changed_);
    connect(ui->filterConditionComboBox, &QComboBox::currentIndexChanged, this,
            &FilterDialog::on_filter_condition_changed_);
    connect(ui->pickValueToolButton, &QToolButton::clicked, this, &FilterDialog::on_pick_value_);
    connect(ui->addPushButton, &QPushButton::clicked, this, [this] { on_add_(); });

    // The cell value is stored before the column is set, because choosing a date column reads it
    // to start the date editor.
    selected_column = selected_column_;
    selected_column_type.clear();
    selected_cell_value = cell_value;
    if (!selected_column.isEmpty())
        ui->columnNameComboBox->setCurrentText(selected_column);
    // Comes after the column is set, since changing the column clears the value box.
    if (cell_value) {
        // The worksheet hands an empty cell over as the missing-value word.
        const QString text = cell_value->is_missing() ? BLANK : cell_value->text();
        if (!text.isEmpty())
            ui->filterValueLineEdit->setText(text);
    }
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &FilterDialog::_on_ok);
    highlighter = new QVNHighlighter(ui->filterTextEdit->document(), false);
}

FilterDialog::~FilterDialog() = default;

// The text box is the one place where the expression is kept, so what the user types by hand
// counts as much as what Add appends.
QString FilterDialog::filter_expression() const {
    return ui->filterTextEdit->toPlainText();
}

// Types are matched by their beginning. Whatever is neither "bool" nor "object", numbers, dates
// and an unknown empty type alike, gets the full set of comparisons. The first entry is selected
// as soon as the combo is filled, so a list condition must not come first, or changing the column
// would open the value picker.
QStringList FilterDialog::conditions_for_type(const QString& type_text) {
    if (type_text.startsWith(QLatin1String("bool")))
        return {QStringLiteral("Is True"), QStringLiteral("Is False"), QStringLiteral("Is Blank"),
                QStringLiteral("Is Not Blank")};
    if (type_text.startsWith(QLatin1String("object")))
        return {QStringLiteral("== Equals"),     QStringLiteral("!= Does Not Equal"),
                QStringLiteral("Starts With"),   QStringLiteral("Ends With"),
                QStringLiteral("Contains"),      QStringLiteral("Is Blank"),
                QStringLiteral("Is Not Blank"),  QStringLiteral("Is in List"),
                QStringLiteral("Is not in List")};
    return {QStringLiteral("== Equals"),
            QStringLiteral("!= Does Not Equal"),
            QStringLiteral(">  Greater Than"),
            QStringLiteral("<  Less Than"),
            QStringLiteral(">= Greater Than and Equal"),
            QStringLiteral("<= Less Than and Equal"),
            QStringLiteral("Is Blank"),
            QStringLiteral("Is Not Blank"),
            QStringLiteral("Is in List"),
            QStringLiteral("Is not in List")};
}

bool FilterDialog::is_date_column_() const {
    return selected_column_type.startsWith(QLatin1String("date"));
}

// Values of these columns are quoted in the expression, those of other columns are written as they
// stand.
bool FilterDialog::is_text_or_date_column_() const {
    return is_date_column_() || selected_column_type.startsWith(QLatin1String("object"));
}

// The missing-value word stays bare so that it is not taken for text. A value opening with a
// bracket is taken as a list, whose items on_pick_value_ has already quoted one by one.
QString FilterDialog::quoted_(const QString& value) const {
    if (value == BLANK || value.startsWith(QLatin1Char('[')) || !is_text_or_date_column_())
        return value;
    return quorvancore::DataPrepC::quote_text(value);
}

void FilterDialog::set_date_time_value_(const QString& text) {
    std::optional<QDateTime> when = wall_clock(text);
    if (!when) {
        // Text that is no date and time falls back to the current local time. Its digits are
        // relabelled as UTC, not converted: 14:30 on the user's clock shows as 14:30 in the
        // editor.
        const QDateTime now = QDateTime::currentDateTime();
        when = QDateTime(now.date(), now.time(), Qt::UTC);
    }
    ui->filterValueDateTimeEdit->setDateTime(*when);
}

void FilterDialog::on_tip_button_() {
    alert_box.information(kTipText);
}

void FilterDialog::on_column_name_changed_() {
    // Clearing the conditions runs on_filter_condition_changed_ with an empty text. The lines
    // below then undo whatever the previous column hid or disabled.
    ui->filterConditionComboBox->clear();
    ui->filterValueLineEdit->clear();
    ui->filterValueDateTimeEdit->clear();
    ui->filterValueLineEdit->setEnabled(true);
    ui->filterValueDateTimeEdit->setEnabled(true);
    ui->filterValueLineEdit->show();
    ui->filterValueDateTimeEdit->hide();
    ui->pickValueToolButton->show();
    ui->pickValueToolButton->setEnabled(true);

    const int index = ui->columnNameComboBox->currentIndex();
    if (ui->columnNameComboBox->currentText() == SELECT_COLUMN || index < 1)
        return;
    selected_column = ui->columnNameComboBox->currentText();
    // Index 0 is the "select" entry, so column 3 of the combo has its type at place 2. A type list
    // that is too short gives an empty type.
    selected_column_type = index - 1 < arr_type.size() ? arr_type.at(index - 1) : QString();

    // Selects the first condition and runs its handler at once, before the editors are chosen
    // below.
    ui->filterConditionComboBox->addItems(conditions_for_type(selected_column_type));
    // No boolean condition takes a value, so neither the box nor the picker is shown.
    if (selected_column_type.startsWith(QLatin1String("bool"))) {
        ui->filterValueLineEdit->hide();
        ui->pickValueToolButton->hide();
    } else if (is_date_column_()) {
        // Hiding the value box is also the sign by which on_add_ reads the date editor instead.
        ui->filterValueLineEdit->hide();
        ui->filterValueDateTimeEdit->show();
        // The cell the dialog was opened on gives the starting date. Without one, the empty text
        // makes it the current time.
        set_date_time_value_(selected_cell_value ? selected_cell_value->text() : QString());
    }
}

// Switches everything on first, as the previous condition may have switched it off. Only the
// enabled state changes here, because visibility belongs to the column type and the picker.
void FilterDialog::on_filter_condition_changed_() {
    ui->filterValueLineEdit->setEnabled(true);
    ui->filterValueDateTimeEdit->setEnabled(true);
    ui->pickValueToolButton->setEnabled(true);
    const QString condition = ui->filterConditionComboBox->currentText();
    if (needs_no_value(condition)) {
        ui->filterValueLineEdit->setEnabled(false);
        ui->filterValueLineEdit->clear();
        ui->filterValueDateTimeEdit->setEnabled(false);
        ui->pickValueToolButton->setEnabled(false);
    }
    // A list condition opens the picker straight away. Cancelling it keeps the condition, and the
    // value can still be typed.
    if (starts_with_any(condition, {"Is in List", "Is not in List"}))
        on_pick_value_();
}

// Appends one condition to the text. For a numeric column A with "> Greater Than" and 5 it writes
// "col[A] > 5", and "Is Blank" on column B then adds " and", a line break and "col[B] == BLANK".
// Both refusals return before the text is touched, so no half condition is left behind.
void FilterDialog::on_add_() {
    if (ui->columnNameComboBox->currentText() == SELECT_COLUMN) {
        alert_box.error(QStringLiteral("Please select a column to filter."), {.user_error = true});
        return;
    }
    const QString condition = ui->filterConditionComboBox->currentText();
    const bool value_needed = !needs_no_value(condition);
    QString value;
    if (value_needed) {
        // A date column reads the date editor unless a picked list or BLANK replaced it.
        if (is_date_column_() && ui->filterValueLineEdit->isHidden()) {
            value = ui->filterValueDateTimeEdit->text();
        } else {
            // The box is emptied for the next condition, while the date editor keeps its date.
            value = ui->filterValueLineEdit->text();
            ui->filterValueLineEdit->clear();
        }
        if (value.isEmpty()) {
            alert_box.error(
                QStringLiteral("Please enter values to filter on,\nor select them using the ... "
                               "button."),
                {.user_error = true});
            return;
        }
    }
    QString text = ui->filterTextEdit->toPlainText();
    const QString ref = QStringLiteral("col[%1]").arg(ui->columnNameComboBox->currentText());
    if (text.isEmpty()) {
        text = ref;
    } else {
        // An expression that already ends in "and" or "or" was left open by the user, so the new
        // condition is joined with a blank. Otherwise "and" and a new line are put between them.
        const QString trimmed = text.trimmed();
        if (trimmed.endsWith(QLatin1String(" and")) || trimmed.endsWith(QLatin1String(" or")))
            text += QLatin1Char(' ') + ref;
        else
            text += QStringLiteral(" and\n") + ref;
    }

    struct Op {
        const char* head;
        const char* text;
        bool closes;
    };
    // The first matching beginning wins, so ">=" and "<=" must stand before ">" and "<"; otherwise
    // ">= Greater Than and Equal" would be written as a plain " > ". The list conditions use the
    // same signs as the equal ones, since the list itself is the value: "col[A] == [1, 2]".
    static const Op ops[] = {
        {"==", " == ", false},
        {"!=", " != ", false},
        {">=", " >= ", false},
        {"<=", " <= ", false},
        {">", " > ", false},
        {"<", " < ", false},
        {"Is True", " == True", false},
        {"Is False", " == False", false},
        {"Is Blank", " == BLANK", false},
        {"Is Not Blank", " != BLANK", false},
        {"Is in List", " == ", false},
        {"Is not in List", " != ", false},
        {"Starts With", ".startswith(", true},
        {"Ends With", ".endswith(", true},
        {"Contains", ".contains(", true},
    };
    QString op_text;
    bool closes = false;
    for (const Op& op : ops)
        if (condition.startsWith(QLatin1String(op.head))) {
            op_text = QLatin1String(op.text);
            closes = op.closes;
            break;
        }
    text += op_text;
    if (value_needed)
        text += quoted_(value);
    // Closes the call that the text conditions open, as in ".contains(".
    if (closes)
        text += QLatin1Char(')');
    ui->filterTextEdit->setPlainText(text);
}

void FilterDialog::on_pick_value_() {
    if (selected_column.isEmpty()) {
        alert_box.error(QStringLiteral("Please select a column to pick values."),
                        {.user_error = true});
        return;
    }
    QList<PickUniqueValueDialog::PickedValue> picked;
    {
        // The inner block ends the picker before its result is used, so the checked values are
        // copied out first.
        PickUniqueValueDialog picker(this, unique_value_provider, selected_column);
        if (picker.exec() != QDialog::Accepted)
            return;
        picked = picker.get_selected_values();
    }
    // Accepting without a checked row changes nothing, just like cancelling.
    if (picked.isEmpty())
        return;
    if (picked.size() == 1) {
        // A date goes to the editor only at exactly 19 characters. "2023-11-14 22:13:05.250" is
        // longer, so it stays in the value box and keeps its fraction.
        const PickUniqueValueDialog::PickedValue& v = picked.first();
        // A picked date goes to the date editor, which Add reads for a date column.
        if (is_date_column_() && !v.is_blank && v.text.size() == 19 && wall_clock(v.text)) {
            set_date_time_value_(v.text);
            ui->filterValueLineEdit->hide();
            ui->filterValueDateTimeEdit->show();
            return;
        }
        ui->filterValueLineEdit->setText(v.is_blank ? BLANK : v.text);
        // Showing the box in place of the date editor makes on_add_ read the text just set.
        if (is_date_column_()) {
            ui->filterValueDateTimeEdit->hide();
            ui->filterValueLineEdit->show();
        }
        return;
    }
    QStringList items;
    // Each item is quoted by itself, because quoted_ passes a bracketed value through unchanged.
    // For a numeric column the values 1, 2 and a blank become "[1, 2, " followed by the bare
    // missing-value word and the closing bracket.
    for (const PickUniqueValueDialog::PickedValue& v : picked)
        items << (v.is_blank
                      ? BLANK
                      : (is_text_or_date_column_() ? quorvancore::DataPrepC::quote_text(v.text)
                                                   : v.text));
    // Applies to every column type: a list does not fit the date editor, so it has to be read from
    // the value box.
    ui->filterValueDateTimeEdit->hide();
    ui->filterValueLineEdit->show();
    ui->filterValueLineEdit->setText(QLatin1Char('[') + items.join(QStringLiteral(", ")) +
                                     QLatin1Char(']'));
}

void FilterDialog::_on_ok() {
    // The form has accepted already: an empty expression takes the condition of the top row,
    // and a refused one leaves it empty, which the caller skips.
    if (ui->filterTextEdit->toPlainText().isEmpty())
        on_add_();
    accept();
}

} // namespace quorvan
