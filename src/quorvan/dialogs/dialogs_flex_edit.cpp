// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_flex_edit.h"

#include "dialogs/ui_form_flexeditdialog.h"

namespace quorvan {

// Wraps a generated form in a dialog that shows, edits and returns plain text, enlarging the
// editor's font by 3 over its starting size.
FlexEditDialog::FlexEditDialog(QWidget* parent)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_FlexEditDialog>()) {
    ui->setupUi(this);
    change_font_size(ui->mainPlainTextEdit, {.increment_size = 3});
}

// Defaulted here because the header only forward-declares the form class, and unique_ptr needs the
// complete type to delete it.
FlexEditDialog::~FlexEditDialog() = default;

void FlexEditDialog::set_text(const QString& text, bool wrap) {
    ui->mainPlainTextEdit->setPlainText(text);
    ui->mainPlainTextEdit->setWordWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                                : QTextOption::NoWrap);
}

QString FlexEditDialog::text() const {
    return ui->mainPlainTextEdit->toPlainText();
}

QTextDocument* FlexEditDialog::document() const {
    return ui->mainPlainTextEdit->document();
}

void FlexEditDialog::hide_spare_buttons() {
    ui->firstPushButton->hide();
    ui->secondPushButton->hide();
}

} // namespace quorvan
