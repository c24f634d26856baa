// SPDX-License-Identifier: GPL-3.0-or-later
// Puts the application into its dark or light colour scheme for one scope, as the main window
// does: the application palette and the dark-mode flag the widgets read, both given back after.
#pragma once

#include "foundation/app_status.h"
#include "mainwin/main_frame.h"

#include <QApplication>
#include <QPalette>

namespace qvn_test {

// The application's own dark palette, so pictures show what users see.
inline QPalette dark_palette() {
    return quorvan::MainWin::scheme_palette(true);
}

// Light keeps the palette in force and only clears the flag.
class SchemeScope {
public:
    explicit SchemeScope(bool dark)
        : saved_(QApplication::palette()), saved_flag_(quorvan::app_status_glbl().is_dark_mode) {
        if (dark)
            QApplication::setPalette(dark_palette());
        quorvan::app_status_glbl().is_dark_mode = dark;
    }
    ~SchemeScope() {
        QApplication::setPalette(saved_);
        quorvan::app_status_glbl().is_dark_mode = saved_flag_;
    }
    Q_DISABLE_COPY_MOVE(SchemeScope)

private:
    QPalette saved_;
    bool saved_flag_;
};

} // namespace qvn_test
