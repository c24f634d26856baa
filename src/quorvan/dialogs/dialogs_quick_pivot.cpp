// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_quick_pivot.h"

#include "dialogs/ui_form_quickpivotdialog.h"
#include "feedback/icon_store.h"

namespace quorvan {

namespace {

// The combo boxes start on a "Select ..." placeholder.
bool has_no_choice(const QComboBox* combo) {
    return combo->currentText().toLower().startsWith(QLatin1String("select"));
}

} // namespace

// Fills the combo boxes and spreads the selected columns over them. One column a sets only level
// 1; a, b, c set level 1 to a, level 2 to b and the summary to c if c is numeric. With seven
// columns the sixth becomes the column label and the seventh the summary candidate.
QuickPivotDialog::QuickPivotDialog(QWidget* parent, const QStringList& arr_all_columns,
                                   const QStringList& arr_numeric_columns,
                                   const QStringList& arr_selected_columns)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_QuickPivotDialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons().quick_pivot_icon());
    const qsizetype n = arr_selected_columns.size();
    // With two or more selected columns the last one is kept for the summary, so the second
    // level needs three selected columns.
    struct Level {
        QComboBox* combo;
        qsizetype needs_more_than;
    };
    const Level levels[] = {{ui->groupByL1ComboBox, 0}, {ui->groupByL2ComboBox, 2},
                            {ui->groupByL3ComboBox, 3}, {ui->groupByL4ComboBox, 4},
                            {ui->groupByL5ComboBox, 5}, {ui->columnLabelComboBox, 6}};
    qsizetype position = 0;
    for (const Level& level : levels) {
        level.combo->addItems(arr_all_columns);
        // Each limit is at least as large as the position it guards, so at(position) stays inside
        // the list; a changed limit must keep that.
        if (n > level.needs_more_than)
            level.combo->setCurrentText(arr_selected_columns.at(position));
        ++position;
    }
    ui->summaryColumnComboBox->addItems(arr_numeric_columns);
    // A single selected column already went to level 1, so it is not used again as the summary.
    if (n > 1 && arr_numeric_columns.contains(arr_selected_columns.last()))
        ui->summaryColumnComboBox->setCurrentText(arr_selected_columns.last());
}

QuickPivotDialog::~QuickPivotDialog() = default;

std::optional<QString> QuickPivotDialog::summary_column() const {
    if (has_no_choice(ui->summaryColumnComboBox))
        return std::nullopt;
    return ui->summaryColumnComboBox->currentText();
}

bool QuickPivotDialog::first_level_chosen() const {
    // Only level 1 counts here: group_by_columns() can still return columns when a deeper level
    // alone was chosen.
    return !has_no_choice(ui->groupByL1ComboBox);
}

QString QuickPivotDialog::summary_method() const {
    return ui->summaryMethodComboBox->currentText();
}

QStringList QuickPivotDialog::group_by_columns() const {
    QStringList group_by;
    // The order of this list is the order of the result. A column picked on two levels appears
    // twice, and the column label is not part of it.
    for (const QComboBox* level :
         {ui->groupByL1ComboBox, ui->groupByL2ComboBox, ui->groupByL3ComboBox,
          ui->groupByL4ComboBox, ui->groupByL5ComboBox})
        if (!has_no_choice(level))
            group_by << level->currentText();
    return group_by;
}

std::optional<QString> QuickPivotDialog::column_label() const {
    if (has_no_choice(ui->columnLabelComboBox))
        return std::nullopt;
    return ui->columnLabelComboBox->currentText();
}

} // namespace quorvan
