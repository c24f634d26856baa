// SPDX-License-Identifier: GPL-3.0-or-later
// The colour scheme: the one place that reads it and the palettes of both schemes. Qt 6.4 has
// no colour-scheme hint, so the scheme is read from the application palette (dark when the
// window is darker than its text) and its changes arrive as ApplicationPaletteChange.
#include "mainwin/main_frame.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "platform/log_manager.h"
#include "sdk/core/core_def.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QStyleFactory>

#include <cstdio>

namespace quorvan {

bool MainWin::palette_is_dark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

QPalette MainWin::scheme_palette(bool dark) {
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

void MainWin::apply_scheme_palette(bool dark) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(scheme_palette(dark));
}

bool MainWin::is_dark_mode() const {
    try {
        if (!app)
            throw quorvancore::SystemError(QStringLiteral("no application object"));
        return palette_is_dark(QApplication::palette());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not detect dark mode.  %s\n", e.what());
        return false;
    }
}

void MainWin::_on_color_scheme_changed(bool dark) {
    try {
        logger().info(QStringLiteral("OS color scheme changed to ") +
                      (dark ? QStringLiteral("dark") : QStringLiteral("light")) +
                      QStringLiteral(" mode"));
        app_status().is_dark_mode = dark;
        icons().is_dark_mode = dark;
        icons().reset_icons();
    } catch (...) {
        logger().error(QStringLiteral("Could not process color scheme change event."),
                       {.exc_info = true});
    }
}

void MainWin::changeEvent(QEvent* event) {
    // Every window of the application gets the change; the main window is the one reader.
    if (event->type() == QEvent::ApplicationPaletteChange && !applying_palette_)
        _on_color_scheme_changed(is_dark_mode());
    // A palette set on the window alone also counts, but only when it changes the scheme.
    if (event->type() == QEvent::PaletteChange && !applying_palette_ &&
        is_dark_mode() != app_status().is_dark_mode)
        _on_color_scheme_changed(is_dark_mode());
    if (event->type() == QEvent::ThemeChange && !applying_palette_) {
        // Our palette hides the platform's: drop it to read the new scheme, then put ours back.
        applying_palette_ = true;
        QApplication::setPalette(QPalette());
        const bool dark = palette_is_dark(QApplication::palette());
        apply_scheme_palette(dark);
        applying_palette_ = false;
        _on_color_scheme_changed(dark);
    }
    QMainWindow::changeEvent(event);
}

} // namespace quorvan
