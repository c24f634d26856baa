// SPDX-License-Identifier: GPL-3.0-or-later
// The modal About box: the product's picture and title with its version and build, the
// maker's links and OK.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <memory>

namespace Ui {
class Form_about_dialog;
}

namespace quorvan {

class AboutDialog : public QVNDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

    // The title line: "Quorvan Lumara v<version> ", then "(Build <date>)" when the build date
    // is known.
    static QString header_text();

private:
    friend struct AboutDialogProbe;

    std::unique_ptr<Ui::Form_about_dialog> ui;
};

} // namespace quorvan
