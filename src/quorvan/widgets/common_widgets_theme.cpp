// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_theme.h"

#include <QApplication>
#include <QPalette>

namespace quorvan::theme {

bool is_dark_mode() {
    if (!qApp)
        return false;
    const QPalette palette = QApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

} // namespace quorvan::theme
