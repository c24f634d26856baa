// SPDX-License-Identifier: GPL-3.0-or-later
// The group-by dialog: columns to group by, and columns to summarize with their methods; a row
// is added below the last added one once that one has a column.
#pragma once

#include "dialogs/dialogs2.h"
#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <utility>

class QComboBox;

namespace Ui {
class Form_GroupByDialog;
}

namespace quorvan {

class GroupByDialog : public QVNDialog {
    Q_OBJECT

public:
    GroupByDialog(QWidget* parent, const QStringList& arr_all_columns,
                  const QStringList& arr_numeric_columns);
    ~GroupByDialog() override;

    // The group-by columns in row order (repeats kept), and each summarized column with its
    // method codes in row order, the columns in the order they first appear.
    std::pair<QStringList, QList<std::pair<QString, QStringList>>> get_dialog_output() const;

    // Every row's combo, the form's first.
    QList<QComboBox*> group_by_combos() const;
    QList<QComboBox*> summary_combos() const;
    QList<QComboBox*> summary_method_combos() const;

    QStringList arr_all_columns;
    QStringList arr_numeric_columns;
    int last_group_by_id = 1;
    // The rows added after the form's own, in order of creation.
    QList<QComboBox*> arr_group_by_combo;
    int last_summary_id = 1;
    QList<QComboBox*> arr_summary_combo;
    QList<QComboBox*> arr_summary_method_combo;

private:
    friend struct GroupByDialogProbe;

    // Only the placeholder item is no choice: a column may well be named "Selection".
    static bool has_choice_(const QComboBox* combo);
    void add_group_by_combo_();
    void add_summary_combos_();
    void on_group_by_combo_changed_();
    void on_summary_combo_changed_();

    std::unique_ptr<Ui::Form_GroupByDialog> ui;
};

} // namespace quorvan
