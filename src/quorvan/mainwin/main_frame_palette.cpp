// SPDX-License-Identifier: GPL-3.0-or-later
// The colour scheme: the one place that reads it. Qt 6.4 has no colour-scheme hint, so the
// scheme is read from the application palette the platform gives (dark when the window is
// darker than its text) and its changes arrive as palette change events.
#include "mainwin/main_frame.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "platform/log_manager.h"
#include "sdk/core/core_def.h"

#include <QApplication>
#include <QEvent>

#include <cstdio>

namespace quorvan {

bool MainWin::palette_is_dark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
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
    if (event->type() == QEvent::ApplicationPaletteChange)
        _on_color_scheme_changed(is_dark_mode());
    // A top-level window is told of a new application palette as a change of its own; it
    // counts only when it changes the scheme.
    if (event->type() == QEvent::PaletteChange && is_dark_mode() != app_status().is_dark_mode)
        _on_color_scheme_changed(is_dark_mode());
    QMainWindow::changeEvent(event);
}

} // namespace quorvan
