// SPDX-License-Identifier: GPL-3.0-or-later
// The status bar as the notifier writes to it. The system's status bar lives above this layer
// and implements it; the notifier finds it among the main window's children.
#pragma once

class QString;

namespace quorvan {

class StatusLine {
public:
    virtual ~StatusLine() = default;
    // The bar's own message for `msecs`.
    virtual void show_line(const QString& message, int msecs) = 0;
    // The floating line over the window's corner for `msecs`.
    virtual void show_floating_line(const QString& message, int msecs) = 0;
};

} // namespace quorvan
