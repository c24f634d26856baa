// SPDX-License-Identifier: GPL-3.0-or-later
// The sort dialog: up to five columns, each ascending or descending, handed back as two
// parallel lists after OK. Any choice, even none, is an answer: OK has no rule.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QStringList>

#include <memory>

class QComboBox;

namespace Ui {
class Form_SortDialog;
}

namespace quorvan {

class SortDialog : public QVNDialog {
    Q_OBJECT

public:
    static inline const QString SELECT_COLUMN = QStringLiteral("Select column");
    static inline const QString SORT_A_TO_Z = QStringLiteral("Sort A to Z");
    static inline const QString SORT_Z_TO_A = QStringLiteral("Sort Z to A");

    SortDialog(QWidget* parent, const QStringList& arr_all_column_names,
               const QStringList& arr_selected_col_name);
    ~SortDialog() override;

    // After OK: the chosen columns in row order, and for each whether it sorts ascending.
    // Before OK they are the columns the dialog opened with, all ascending.
    const QStringList& selected_columns() const { return arr_selected_col_name; }
    const QList<bool>& ascending() const { return arr_asc; }

private:
    friend struct SortDialogProbe;

    void populate_column_combo(QComboBox* column_combo) const;
    static void pre_populate_combo(QComboBox* column_combo, const QString& selected_col_name,
                                   QComboBox* sort_order_combo);
    void handle_column_combo(const QComboBox* column_combo, const QComboBox* sort_order_combo);
    void on_ok_();
    QList<QComboBox*> column_combos_() const;
    QList<QComboBox*> order_combos_() const;

    std::unique_ptr<Ui::Form_SortDialog> ui;
    QStringList arr_all_column_names;
    QStringList arr_selected_col_name;
    QList<bool> arr_asc;
};

} // namespace quorvan
