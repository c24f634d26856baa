// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_time_sample.h"

#include "dialogs/ui_form_time_sample_dialog.h"
#include "platform/shared.h"

namespace quorvan {

// Collects a date column, a summary column, a summary method and a frequency for resampling, plus
// the wish to plot the result. The constructor fills the combo boxes and pre-selects from the
// user's columns; the getters then read the widgets directly, so no copy of a choice is kept.
TimeSampleDialog::TimeSampleDialog(QWidget* parent, const QStringList& date_col_list,
                                   const QStringList& numeric_col_list,
                                   const QStringList& selected_col_list, bool visualize_now_checked)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_TimeSampleDialog>()) {
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ui->date_column_combo->addItems(date_col_list);
    ui->summary_column_combo->addItems(numeric_col_list);
    // The last selected column of each kind wins.
    for (const QString& selected : selected_col_list) {
        // Two separate tests, so a column found in both lists is set in both boxes, and one in
        // neither is ignored. With dates d1 and d2 and numeric x, the selection d1, x, d2 gives d2
        // and x.
        if (date_col_list.contains(selected))
            ui->date_column_combo->setCurrentText(selected);
        if (numeric_col_list.contains(selected))
            ui->summary_column_combo->setCurrentText(selected);
    }
    ui->agg_method_combo->addItems(shared::QVNGenericUtil::get_aggregation_gui_options(false));
    _populate_resample_rule_combo();
    // One flag both shows and ticks the option: when false, the box is hidden and unticked, so
    // visualize_now() starts out false.
    ui->visualize_now_label->setVisible(visualize_now_checked);
    ui->visualize_now_check->setChecked(visualize_now_checked);
    ui->visualize_now_check->setVisible(visualize_now_checked);
    adjustSize();
}

TimeSampleDialog::~TimeSampleDialog() = default;

void TimeSampleDialog::_populate_resample_rule_combo() {
    const auto [options, default_text] =
        shared::QVNGenericUtil::get_time_series_frequency_options();
    ui->frequency_combo->clear();
    for (const auto& [code, text] : options)
        ui->frequency_combo->addItem(text, code);
    // The default is looked up by its display text, so the entries must be in the list first.
    ui->frequency_combo->setCurrentText(default_text);
}

QString TimeSampleDialog::date_column_name() const {
    return ui->date_column_combo->currentText();
}

QString TimeSampleDialog::summary_column_name() const {
    return ui->summary_column_combo->currentText();
}

QString TimeSampleDialog::agg_method() const {
    return shared::QVNGenericUtil::aggregation_gui_to_code_text(
        ui->agg_method_combo->currentText());
}

bool TimeSampleDialog::visualize_now() const {
    return ui->visualize_now_check->isChecked();
}

std::optional<QString> TimeSampleDialog::frequency() const {
    // Without this test an empty list would yield an empty string instead of no value.
    if (ui->frequency_combo->currentIndex() < 0)
        return std::nullopt;
    return ui->frequency_combo->currentData().toString();
}

} // namespace quorvan
