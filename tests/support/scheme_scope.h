// SPDX-License-Identifier: GPL-3.0-or-later
// Puts the application into its dark or light colour scheme for one scope, as a platform of that
// scheme does: the application palette and the dark-mode flag the widgets read, both given back
// after.
#pragma once

#include "foundation/app_status.h"
#include "mainwin/main_frame.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace qvn_test {

// A whole palette of each scheme, as a platform theme of that scheme gives it.
inline QPalette scheme_palette(bool dark) {
    struct RoleColours {
        QPalette::ColorRole role;
        QRgb light;
        QRgb dark;
    };
    static const RoleColours colours[] = {
        {QPalette::Window, 0xefefef, 0x2b2b2e},
        {QPalette::WindowText, 0x1e1e1e, 0xe6e6e6},
        {QPalette::Base, 0xffffff, 0x1f1f22},
        {QPalette::AlternateBase, 0xf5f5f5, 0x2a2a2d},
        {QPalette::ToolTipBase, 0xffffdc, 0x3a3a3e},
        {QPalette::ToolTipText, 0x000000, 0xe6e6e6},
        {QPalette::PlaceholderText, 0x808080, 0x8a8a8a},
        {QPalette::Text, 0x1e1e1e, 0xe6e6e6},
        {QPalette::Button, 0xefefef, 0x353539},
        {QPalette::ButtonText, 0x1e1e1e, 0xe6e6e6},
        {QPalette::BrightText, 0xff0000, 0xff6060},
        {QPalette::Link, 0x1a6fc9, 0x6cb4ff},
        {QPalette::Highlight, 0xff772b, 0xff5c00},
        {QPalette::HighlightedText, 0xffffff, 0xffffff},
        {QPalette::Light, 0xffffff, 0x4a4a4f},
        {QPalette::Midlight, 0xe3e3e3, 0x3d3d42},
        {QPalette::Mid, 0xb8b8b8, 0x28282b},
        {QPalette::Dark, 0x9f9f9f, 0x18181a},
        {QPalette::Shadow, 0x767676, 0x0a0a0a},
    };
    QPalette palette;
    for (const RoleColours& c : colours)
        palette.setColor(c.role, QColor::fromRgb(dark ? c.dark : c.light));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor::fromRgb(dark ? 0x707074 : 0x9a9a9a));
    return palette;
}

inline QPalette dark_palette() {
    return scheme_palette(true);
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
