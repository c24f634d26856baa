// SPDX-License-Identifier: GPL-3.0-or-later
// The quick pivot dialog: group levels, a column label, a summary column and method, pre-set
// from the user's column selection. The caller checks the choices after OK.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace Ui {
class Form_QuickPivotDialog;
}

namespace quorvan {

class QuickPivotDialog : public QVNDialog {
    Q_OBJECT

public:
    QuickPivotDialog(QWidget* parent, const QStringList& arr_all_columns,
                     const QStringList& arr_numeric_columns,
                     const QStringList& arr_selected_columns);
    ~QuickPivotDialog() override;

    // The choices, read after OK. None while the summary column keeps its placeholder.
    std::optional<QString> summary_column() const;
    QString summary_method() const;
    // The chosen group levels in level order; a skipped level is left out.
    QStringList group_by_columns() const;
    bool first_level_chosen() const;
    // None while the column label keeps its placeholder.
    std::optional<QString> column_label() const;

private:
    friend struct QuickPivotDialogProbe;

    std::unique_ptr<Ui::Form_QuickPivotDialog> ui;
};

} // namespace quorvan
