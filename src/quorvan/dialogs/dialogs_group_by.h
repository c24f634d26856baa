// SPDX-License-Identifier: GPL-3.0-or-later
// The group-by dialog: columns to group by, and columns to summarize with their methods; a row
// is added below the last one once that one has a column.
#pragma once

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
    static inline const QString SELECT = QStringLiteral("Select");
    static inline const QString SELECT_OPTIONAL = QStringLiteral("Select (optional)");

    GroupByDialog(QWidget* parent, const QStringList& arr_all_columns,
                  const QStringList& arr_numeric_columns);
    ~GroupByDialog() override;

    // The group-by columns in row order, and each summarized column with its method codes in
    // the order its rows name them. Throws ValueError for a method text without a code.
    std::pair<QStringList, QList<std::pair<QString, QStringList>>> get_dialog_output() const;

    QList<QComboBox*> group_by_combos() const { return group_by_combos_; }
    QList<QComboBox*> summary_combos() const { return summary_combos_; }
    QList<QComboBox*> summary_method_combos() const { return summary_method_combos_; }

    QStringList arr_all_columns;
    QStringList arr_numeric_columns;

private:
    friend struct GroupByDialogProbe;

    static bool has_choice_(const QComboBox* combo);
    void on_group_by_changed_();
    void on_summary_changed_();
    void add_group_by_row_();
    void add_summary_row_();

    QList<QComboBox*> group_by_combos_;
    QList<QComboBox*> summary_combos_;
    QList<QComboBox*> summary_method_combos_;

    std::unique_ptr<Ui::Form_GroupByDialog> ui;
};

} // namespace quorvan
