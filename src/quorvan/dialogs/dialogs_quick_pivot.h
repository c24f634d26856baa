// SPDX-License-Identifier: GPL-3.0-or-later
// The quick pivot dialog: group levels, a column label, a summary column and method, pre-set
// from the user's column selection. OK waits for a summary column and a first level.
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

    // The choices, read after OK.
    QString summary_column() const;
    QString summary_method() const;
    // The chosen group levels in level order; a skipped level is left out.
    QStringList group_by_columns() const;
    // None while the column label keeps its placeholder.
    std::optional<QString> column_label() const;

    // Closes only while OK is enabled.
    void accept() override;

private:
    friend struct QuickPivotDialogProbe;

    // Enables OK only with a summary column and a first level; the OK button's tooltip says
    // what is missing.
    void validate_();

    std::unique_ptr<Ui::Form_QuickPivotDialog> ui;
};

} // namespace quorvan
