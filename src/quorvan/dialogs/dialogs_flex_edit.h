// SPDX-License-Identifier: GPL-3.0-or-later
// A modal plain-text editor: the caller sets the title, the text, a highlighter on its document
// and whether the two spare buttons show, then reads the text back after OK.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <memory>

class QTextDocument;

namespace Ui {
class Form_FlexEditDialog;
}

namespace quorvan {

class FlexEditDialog : public QVNDialog {
    Q_OBJECT
public:
    explicit FlexEditDialog(QWidget* parent);
    ~FlexEditDialog() override;

    // The text shown; without wrap long lines scroll sideways.
    void set_text(const QString& text, bool wrap = true);
    QString text() const;
    // The edited document, for a highlighter made its child.
    QTextDocument* document() const;
    void hide_spare_buttons();

private:
    friend struct FlexEditDialogProbe;

    std::unique_ptr<Ui::Form_FlexEditDialog> ui;
};

} // namespace quorvan
