// SPDX-License-Identifier: GPL-3.0-or-later
// The quick pivot dialog: group levels, a column label, a summary column and method, pre-set
// from the user's column selection; the caller reads the form's combo boxes after OK.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QStringList>

#include <memory>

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

    std::unique_ptr<Ui::Form_QuickPivotDialog> ui;
};

} // namespace quorvan
