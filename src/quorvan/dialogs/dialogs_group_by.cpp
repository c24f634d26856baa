// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_group_by.h"

#include "dialogs/ui_form_groupbydialog.h"
#include "feedback/icon_store.h"
#include "platform/shared.h"

#include <QComboBox>
#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvan {

// Lets the user pick grouping columns and columns to summarize in rows that grow on demand, and
// turns them into one result. The constructor fills the form's first row and records its combos in
// three lists; a change in a column combo may append a further row to those lists.
// get_dialog_output then walks the lists and skips the rows still on their placeholder. A summary
// column and its method share the same index in two of the lists, so both must grow together.
GroupByDialog::GroupByDialog(QWidget* parent, const QStringList& arr_all_columns_,
                             const QStringList& arr_numeric_columns_)
    : QVNDialog(parent), arr_all_columns(arr_all_columns_),
      arr_numeric_columns(arr_numeric_columns_), ui(std::make_unique<Ui::Form_GroupByDialog>()) {
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Group By & Summarize"));
    setWindowIcon(icons().groupby_columns_icon());
    ui->groupBy1ComboBox->clear();
    ui->groupBy1ComboBox->addItem(SELECT);
    ui->groupBy1ComboBox->addItems(arr_all_columns);
    ui->summary1ComboBox->clear();
    ui->summary1ComboBox->addItem(SELECT);
    ui->summary1ComboBox->addItems(arr_numeric_columns);
    ui->summaryMethod1ComboBox->clear();
    ui->summaryMethod1ComboBox->addItems(shared::QVNGenericUtil::get_aggregation_gui_options());
    group_by_combos_ << ui->groupBy1ComboBox;
    summary_combos_ << ui->summary1ComboBox;
    summary_method_combos_ << ui->summaryMethod1ComboBox;
    connect(ui->groupBy1ComboBox, &QComboBox::currentTextChanged, this,
            &GroupByDialog::on_group_by_changed_);
    connect(ui->summary1ComboBox, &QComboBox::currentTextChanged, this,
            &GroupByDialog::on_summary_changed_);
}

GroupByDialog::~GroupByDialog() = default;

// Both placeholders, "Select" and "Select (optional)", begin with "select", so one test covers the
// first row and the added ones.
bool GroupByDialog::has_choice_(const QComboBox* combo) {
    return !combo->currentText().toLower().startsWith(QStringLiteral("select"));
}

void GroupByDialog::on_group_by_changed_() {
    // With a single row, a change adds the second. After that a row is added only when the last
    // one has a column, so editing an earlier row while an empty one waits at the end adds
    // nothing. Rows are not removed when a choice is taken back.
    if (group_by_combos_.size() == 1 || has_choice_(group_by_combos_.last()))
        add_group_by_row_();
}

void GroupByDialog::on_summary_changed_() {
    if (summary_combos_.size() == 1 || has_choice_(summary_combos_.last()))
        add_summary_row_();
}

void GroupByDialog::add_group_by_row_() {
    // The frame is the parent and deletes the combo; group_by_combos_ only points to it.
    auto* combo = new QComboBox(ui->groupByFrame);
    combo->setToolTip(ui->groupBy1ComboBox->toolTip());
    combo->addItem(SELECT_OPTIONAL);
    combo->addItems(arr_all_columns);
    ui->groupByLayout->addWidget(combo);
    group_by_combos_ << combo;
    // Connected after the items are in, because filling an empty combo changes its text and would
    // already call the handler and add more rows.
    connect(combo, &QComboBox::currentTextChanged, this, &GroupByDialog::on_group_by_changed_);
}

void GroupByDialog::add_summary_row_() {
    // The count before the append is the grid row of the new pair: with one row present, the new
    // combos go into row 1.
    const int row = static_cast<int>(summary_combos_.size());
    auto* combo = new QComboBox(ui->summaryFrame);
    combo->setToolTip(QStringLiteral("Column to summarize (aggregate)"));
    combo->addItem(SELECT_OPTIONAL);
    combo->addItems(arr_all_columns);
    auto* method = new QComboBox(ui->summaryFrame);
    method->setToolTip(ui->summaryMethod1ComboBox->toolTip());
    method->setSizePolicy(ui->summaryMethod1ComboBox->sizePolicy());
    method->addItems(shared::QVNGenericUtil::get_aggregation_gui_options());
    ui->summaryGridLayout->addWidget(combo, row, 0);
    ui->summaryGridLayout->addWidget(method, row, 1);
    summary_combos_ << combo;
    summary_method_combos_ << method;
    // Only the column combo is connected, so choosing a method never adds a row.
    connect(combo, &QComboBox::currentTextChanged, this, &GroupByDialog::on_summary_changed_);
}

std::pair<QStringList, QList<std::pair<QString, QStringList>>>
GroupByDialog::get_dialog_output() const {
    QStringList group_by;
    for (const QComboBox* combo : group_by_combos_)
        if (has_choice_(combo))
            group_by << combo->currentText();
    QList<std::pair<QString, QStringList>> aggregations;
    for (qsizetype i = 0; i < summary_combos_.size(); ++i) {
        // Unset rows are skipped wherever they stand, and the method beside them is not looked up.
        if (!has_choice_(summary_combos_[i]))
            continue;
        const QString column = summary_combos_[i]->currentText();
        const QString code = shared::QVNGenericUtil::aggregation_gui_to_code_text(
            summary_method_combos_[i]->currentText());
        // Rows with the same column are merged under its first appearance. Rows sales with method
        // A, qty with B and sales with C give sales with A and C, then qty with B. The linear
        // search keeps the row order, which a sorted map would lose.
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
