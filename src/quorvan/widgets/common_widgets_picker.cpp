// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_picker.h"

#include "widgets/ui_form_pickvaluesdialog.h"

#include <QListWidget>

namespace quorvan {

// Fills a list with one checkable row per text and later reads the ticked rows back. The rows hold
// the only record of the choice, and reading them ignores how the dialog was closed, so a caller
// must check for a cancel itself.
PickAnyValueDialog::PickAnyValueDialog(QWidget* parent, const QStringList& text_list,
                                       const std::optional<QString>& title)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_PickValuesDialog>()) {
    ui->setupUi(this);
    if (title && !title->isEmpty())
        setWindowTitle(*title);
    ui->listWidget->clear();
    const qsizetype count = text_list.size();
    for (qsizetype i = 0; i < count; ++i) {
        auto* item = new QListWidgetItem();
        item->setText(text_list.at(i));
        item->setCheckState(Qt::Unchecked);
        // Replaces the default flags, so rows can be ticked but not edited or dragged.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        ui->listWidget->addItem(item);
    }
}

// Defined here because destroying the form needs its complete type, which the header only
// forward-declares.
PickAnyValueDialog::~PickAnyValueDialog() = default;

QStringList PickAnyValueDialog::get_selected_items() const {
    QStringList selected;
    for (int row = 0; row < ui->listWidget->count(); ++row) {
        const QListWidgetItem* item = ui->listWidget->item(row);
        if (item->checkState() == Qt::Checked)
            selected << item->text();
    }
    return selected;
}

} // namespace quorvan
