// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_flex_edit.h"

#include "ui_form_flexeditdialog.h"

namespace quorvan {

FlexEditDialog::FlexEditDialog(QWidget* parent)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_FlexEditDialog>()) {
    ui->setupUi(this);
    change_font_size(ui->mainPlainTextEdit, {.increment_size = 3});
}

FlexEditDialog::~FlexEditDialog() = default;

} // namespace quorvan
