// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs2_group_by.h"

#include "dialogs/ui_form_groupbydialog.h"
#include "feedback/icon_store.h"
#include "platform/shared.h"

#include <QComboBox>
#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvan {

namespace {

const QString kOptional = QStringLiteral("Select (optional)");
const QString kSummaryTip =
    QStringLiteral("Column to summarize (aggregate) \nOnly showing numeric columns");
constexpr int kTipMsec = 5000;

// Not being editable matters to get_dialog_output: the text it reads from an added combo can then
// only be one of the items put in it, so it is a column name or method name as the lists hold it.
void shape(QComboBox* combo) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    combo->setSizePolicy(policy);
    combo->setEditable(false);
}

} // namespace

GroupByDialog::GroupByDialog(QWidget* parent, const QStringList& arr_all_columns_,
                             const QStringList& arr_numeric_columns_)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_GroupByDialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons().groupby_columns_icon());
    change_font_size(ui->groupByHeaderLabel, {.increment_size = 1});
    change_font_size(ui->summaryHeaderLabel, {.increment_size = 1});
    arr_all_columns = arr_all_columns_;
    arr_numeric_columns = arr_numeric_columns_;
    last_group_by_id = 1;
    // addItems appends after any item the form put there, and has_choice_ counts index 0 as no
    // choice. The signal is connected after the fill, because filling an empty combo changes its
    // text and would add a second row before the user has touched anything.
    ui->groupBy1ComboBox->addItems(arr_all_columns);
    connect(ui->groupBy1ComboBox, &QComboBox::currentTextChanged, this,
            &GroupByDialog::on_group_by_combo_changed_);
    last_summary_id = 1;
    ui->summary1ComboBox->addItems(arr_numeric_columns);
    connect(ui->summary1ComboBox, &QComboBox::currentTextChanged, this,
            &GroupByDialog::on_summary_combo_changed_);
    // Drops any items from the form, so the list holds just the shared options. Method combos get
    // no placeholder: a row's method matters only when has_choice_ accepts the column beside it.
    ui->summaryMethod1ComboBox->clear();
    ui->summaryMethod1ComboBox->addItems(shared::QVNGenericUtil::get_aggregation_gui_options());
}

GroupByDialog::~GroupByDialog() = default;

// Builds a new list on each call with the form's combo at index 0, so the first added row sits at
// index 1 here but at index 0 in arr_group_by_combo.
QList<QComboBox*> GroupByDialog::group_by_combos() const {
    return QList<QComboBox*>{ui->groupBy1ComboBox} + arr_group_by_combo;
}

QList<QComboBox*> GroupByDialog::summary_combos() const {
    return QList<QComboBox*>{ui->summary1ComboBox} + arr_summary_combo;
}

QList<QComboBox*> GroupByDialog::summary_method_combos() const {
    return QList<QComboBox*>{ui->summaryMethod1ComboBox} + arr_summary_method_combo;
}

// An empty combo reports index -1 and the first item is index 0; both mean nothing was chosen.
bool GroupByDialog::has_choice_(const QComboBox* combo) {
    return combo->currentIndex() > 0;
}

// All group-by combos share this slot, and it does not ask which one changed. With no added row, a
// change in the form's combo adds row 2; after that the last row decides. If row 2 still shows the
// placeholder, changing row 1 again adds nothing.
void GroupByDialog::on_group_by_combo_changed_() {
    if (arr_group_by_combo.isEmpty() || has_choice_(arr_group_by_combo.last()))
        add_group_by_combo_();
}

void GroupByDialog::on_summary_combo_changed_() {
    if (arr_summary_combo.isEmpty() || has_choice_(arr_summary_combo.last()))
        add_summary_combos_();
}

void GroupByDialog::add_group_by_combo_() {
    // The counter starts at 1 for the form's own row, so the first added row gets n = 2, the name
    // group_by_combo_2 and a tooltip that speaks of the previous 1 columns.
    const int n = ++last_group_by_id;
    auto* combo = new QComboBox(ui->groupByFrame);
    combo->setObjectName(QStringLiteral("group_by_combo_%1").arg(n));
    fix_dark_mode(combo);
    shape(combo);
    combo->setToolTip(QStringLiteral("Group by this column, after grouping by with the previous ") +
                      QString::number(n - 1) + QStringLiteral(" columns"));
    combo->setToolTipDuration(kTipMsec);
    combo->addItem(kOptional);
    combo->addItems(arr_all_columns);
    // Must follow the fill. The first addItem changes the text from nothing to the placeholder;
    // with the slot already connected, that would call this method again while the new combo is
    // not yet in arr_group_by_combo, and each call would start another.
    connect(combo, &QComboBox::currentTextChanged, this,
            &GroupByDialog::on_group_by_combo_changed_);
    arr_group_by_combo << combo;
    ui->groupByLayout->addWidget(combo);
}

void GroupByDialog::add_summary_combos_() {
    const int n = ++last_summary_id;
    auto* combo = new QComboBox(ui->summaryFrame);
    combo->setObjectName(QStringLiteral("summary_combo_%1").arg(n));
    fix_dark_mode(combo);
    shape(combo);
    combo->setToolTip(kSummaryTip);
    combo->setToolTipDuration(kTipMsec);
    combo->addItem(kOptional);
    combo->addItems(arr_numeric_columns);
    connect(combo, &QComboBox::currentTextChanged, this, &GroupByDialog::on_summary_combo_changed_);
    arr_summary_combo << combo;

    // The frame is the Qt parent and so owns both combos; the lists hold plain pointers and delete
    // nothing.
    auto* method = new QComboBox(ui->summaryFrame);
    fix_dark_mode(method);
    method->setObjectName(QStringLiteral("summary_method_combo_%1").arg(n));
    shape(method);
    method->setToolTip(QStringLiteral("Summary (aggregation) method"));
    method->setToolTipDuration(kTipMsec);
    method->addItems(shared::QVNGenericUtil::get_aggregation_gui_options());
    // Both lists grow once per call, which keeps the column combo and the method combo of one row
    // at the same index. get_dialog_output relies on that.
    arr_summary_method_combo << method;

    // Row n = 2 goes to grid row 1, which leaves grid row 0 to the form's own pair.
    ui->summaryGridLayout->addWidget(combo, n - 1, 0, 1, 1);
    ui->summaryGridLayout->addWidget(method, n - 1, 1, 1, 1);
}

std::pair<QStringList, QList<std::pair<QString, QStringList>>>
GroupByDialog::get_dialog_output() const {
    QStringList group_by;
    for (const QComboBox* combo : group_by_combos())
        if (has_choice_(combo))
            group_by << combo->currentText();
    QList<std::pair<QString, QStringList>> aggregations;
    const QList<QComboBox*> columns = summary_combos();
    const QList<QComboBox*> methods = summary_method_combos();
    // One index serves both lists. A row without a column is skipped whatever its method says, so
    // gaps between filled rows do no harm.
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (!has_choice_(columns[i]))
            continue;
        const QString column = columns[i]->currentText();
        const QString code =
            shared::QVNGenericUtil::aggregation_gui_to_code_text(methods[i]->currentText());
        // A linear search over a list keeps the columns in the order they first appear. Rows Price
        // with code a, Qty with b and Price with c give Price: a, c and then Qty: b. The same
        // column and method chosen twice leaves the code in twice.
        auto it = std::find_if(aggregations.begin(), aggregations.end(),
                               [&](const auto& entry) { return entry.first == column; });
        if (it == aggregations.end())
            aggregations.append({column, QStringList{code}});
        else
            it->second << code;
    }
    return {group_by, aggregations};
}

} // namespace quorvan
