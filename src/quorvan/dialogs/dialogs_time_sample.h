// SPDX-License-Identifier: GPL-3.0-or-later
// The time sample dialog: a date column, a numeric column, a summary method and a frequency,
// read back through its properties, and whether to plot the result at once. OK waits for a date
// column and a summary column.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace Ui {
class Form_TimeSampleDialog;
}

namespace quorvan {

class TimeSampleDialog : public QVNDialog {
    Q_OBJECT

public:
    TimeSampleDialog(QWidget* parent, const QStringList& date_col_list,
                     const QStringList& numeric_col_list, const QStringList& selected_col_list,
                     bool visualize_now_checked = true);
    ~TimeSampleDialog() override;

    QString date_column_name() const;
    QString summary_column_name() const;
    // The code text of the chosen summary method; throws ValueError for an unknown text.
    QString agg_method() const;
    // The code of the chosen frequency; none while the list is empty.
    std::optional<QString> frequency() const;
    // True when the result is to be plotted at once (the option is shown and ticked).
    bool visualize_now() const;

private:
    friend struct TimeSampleDialogProbe;

    void _populate_resample_rule_combo();

    std::unique_ptr<Ui::Form_TimeSampleDialog> ui;
};

} // namespace quorvan
