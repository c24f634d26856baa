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
    if (!dark) {
        QPalette light;
        light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
        light.setColor(QPalette::WindowText, QColor(0x1e, 0x1e, 0x1e));
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::AlternateBase, QColor(0xf5, 0xf5, 0xf5));
        light.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
        light.setColor(QPalette::ToolTipText, Qt::black);
        light.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
        light.setColor(QPalette::Text, QColor(0x1e, 0x1e, 0x1e));
        light.setColor(QPalette::Button, QColor(0xef, 0xef, 0xef));
        light.setColor(QPalette::ButtonText, QColor(0x1e, 0x1e, 0x1e));
        light.setColor(QPalette::BrightText, Qt::red);
        light.setColor(QPalette::Link, QColor(0x1a, 0x6f, 0xc9));
        light.setColor(QPalette::Highlight, QColor(0xff, 0x77, 0x2b));
        light.setColor(QPalette::HighlightedText, Qt::white);
        light.setColor(QPalette::Light, Qt::white);
        light.setColor(QPalette::Midlight, QColor(0xe3, 0xe3, 0xe3));
        light.setColor(QPalette::Mid, QColor(0xb8, 0xb8, 0xb8));
        light.setColor(QPalette::Dark, QColor(0x9f, 0x9f, 0x9f));
        light.setColor(QPalette::Shadow, QColor(0x76, 0x76, 0x76));
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            light.setColor(QPalette::Disabled, role, QColor(0x9a, 0x9a, 0x9a));
        return light;
    }
    QPalette darkp;
    darkp.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    darkp.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    darkp.setColor(QPalette::Base, QColor(0x1f, 0x1f, 0x22));
    darkp.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2d));
    darkp.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3e));
    darkp.setColor(QPalette::ToolTipText, QColor(0xe6, 0xe6, 0xe6));
    darkp.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x8a));
    darkp.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    darkp.setColor(QPalette::Button, QColor(0x35, 0x35, 0x39));
    darkp.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    darkp.setColor(QPalette::BrightText, QColor(0xff, 0x60, 0x60));
    darkp.setColor(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
    darkp.setColor(QPalette::Highlight, QColor(0xff, 0x5c, 0x00));
    darkp.setColor(QPalette::HighlightedText, Qt::white);
    darkp.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4f));
    darkp.setColor(QPalette::Midlight, QColor(0x3d, 0x3d, 0x42));
    darkp.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x2b));
    darkp.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    darkp.setColor(QPalette::Shadow, QColor(0x0a, 0x0a, 0x0a));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        darkp.setColor(QPalette::Disabled, role, QColor(0x70, 0x70, 0x74));
    return darkp;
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
