// SPDX-License-Identifier: GPL-3.0-or-later
// Puts the application into its dark or light colour scheme for one test.
#pragma once

#include "foundation/app_status.h"
#include "mainwin/main_frame.h"

#include <QApplication>
#include <QPalette>

namespace widgets_test {

class SchemeScope {
public:
    explicit SchemeScope(bool dark)
        : saved_(QApplication::palette()), saved_flag_(quorvan::app_status_glbl().is_dark_mode) {
        QPalette palette = saved_;
        if (dark)
            palette = quorvan::MainWin::scheme_palette(true);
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
