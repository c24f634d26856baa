// SPDX-License-Identifier: GPL-3.0-or-later
// A modal plain-text editor: the caller sets the title, the text, a highlighter and which of
// the two spare buttons show, then reads the text back after OK.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <memory>

namespace Ui {
class Form_FlexEditDialog;
}

namespace quorvan {

class FlexEditDialog : public QVNDialog {
    Q_OBJECT
public:
    explicit FlexEditDialog(QWidget* parent);
    ~FlexEditDialog() override;

    std::unique_ptr<Ui::Form_FlexEditDialog> ui;
};

} // namespace quorvan
