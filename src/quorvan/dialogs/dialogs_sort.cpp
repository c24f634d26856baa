// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_sort.h"

#include "dialogs/ui_form_sortdialog.h"
#include "feedback/icon_store.h"

namespace quorvan {

// Offers five rows of a column and a sort order, and turns them into two parallel lists. The
// constructor fills the rows and pre-selects the given columns; accepting the button box makes
// on_ok_ read every row again and rebuild both lists. Row i is the pair of entries at index i in
// column_combos_() and order_combos_(), so the two must keep the same order and length.
SortDialog::SortDialog(QWidget* parent, const QStringList& arr_all_column_names_,
                       const QStringList& arr_selected_col_name_)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_SortDialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons().sort_column_icon());
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SortDialog::on_ok_);
    arr_all_column_names = arr_all_column_names_;
    arr_selected_col_name = arr_selected_col_name_;
    // Five entries stand here, one per row, however many columns were selected; on_ok_ later makes
    // the list as long as the chosen columns.
    arr_asc = QList<bool>(5, true);
    const QList<QComboBox*> columns = column_combos_();
    const QList<QComboBox*> orders = order_combos_();
    for (QComboBox* combo : columns)
        populate_column_combo(combo);
    // Both bounds matter: with two selected columns rows three to five stay untouched, and a sixth
    // selected column has no row to go to.
    for (qsizetype i = 0; i < arr_selected_col_name.size() && i < columns.size(); ++i)
        pre_populate_combo(columns[i], arr_selected_col_name.at(i), orders[i]);
}

SortDialog::~SortDialog() = default;

QList<QComboBox*> SortDialog::column_combos_() const {
    return {ui->columnComboBox_1, ui->columnComboBox_2, ui->columnComboBox_3, ui->columnComboBox_4,
            ui->columnComboBox_5};
}

QList<QComboBox*> SortDialog::order_combos_() const {
    return {ui->sortOrderComboBox_1, ui->sortOrderComboBox_2, ui->sortOrderComboBox_3,
            ui->sortOrderComboBox_4, ui->sortOrderComboBox_5};
}

void SortDialog::populate_column_combo(QComboBox* column_combo) const {
    column_combo->addItem(SELECT_COLUMN);
    column_combo->addItems(arr_all_column_names);
}

void SortDialog::pre_populate_combo(QComboBox* column_combo, const QString& selected_col_name,
                                    QComboBox* sort_order_combo) {
    column_combo->setCurrentText(selected_col_name);
    sort_order_combo->setCurrentText(SORT_A_TO_Z);
}

void SortDialog::handle_column_combo(const QComboBox* column_combo,
                                     const QComboBox* sort_order_combo) {
    const QString column = column_combo->currentText();
    // A row left on the placeholder adds to neither list, which keeps them parallel. Rows "b, Z to
    // A", placeholder, "a, A to Z" give [b, a] and [false, true].
    if (column == SELECT_COLUMN)
        return;
    arr_selected_col_name << column;
    arr_asc << (sort_order_combo->currentText() != SORT_Z_TO_A);
}

void SortDialog::on_ok_() {
    // The row handler only appends, so without clearing, the columns the dialog opened with would
    // stay in front of the chosen ones.
    arr_selected_col_name.clear();
    arr_asc.clear();
    const QList<QComboBox*> columns = column_combos_();
    const QList<QComboBox*> orders = order_combos_();
    for (qsizetype i = 0; i < columns.size(); ++i)
        handle_column_combo(columns[i], orders[i]);
}

} // namespace quorvan
