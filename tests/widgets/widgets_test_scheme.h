// SPDX-License-Identifier: GPL-3.0-or-later
// Puts the application into its dark or light colour scheme for one test.
#pragma once

#include "foundation/app_status.h"

#include <QApplication>
#include <QPalette>

namespace widgets_test {

// The constructor changes state shared by the whole application and the destructor puts it back,
// so nested scopes must end in reverse order. A QApplication must exist throughout.
class SchemeScope {
public:
    explicit SchemeScope(bool dark)
        : saved_(QApplication::palette()), saved_flag_(quorvan::app_status_glbl().is_dark_mode) {
        QPalette palette = saved_;
        // With dark false no colour changes: the saved palette is set again and only the flag
        // turns false. Roles not listed here keep their saved colours.
        if (dark) {
            const QColor text(230, 230, 230);
            palette.setColor(QPalette::Window, QColor(45, 45, 48));
            palette.setColor(QPalette::WindowText, text);
            palette.setColor(QPalette::Base, QColor(30, 30, 30));
            palette.setColor(QPalette::Text, text);
            palette.setColor(QPalette::Button, QColor(53, 53, 56));
            palette.setColor(QPalette::ButtonText, text);
        }
        QApplication::setPalette(palette);
        quorvan::app_status_glbl().is_dark_mode = dark;
    }
    ~SchemeScope() {
        QApplication::setPalette(saved_);
        quorvan::app_status_glbl().is_dark_mode = saved_flag_;
    }

private:
    QPalette saved_;
    bool saved_flag_;
};

} // namespace widgets_test
