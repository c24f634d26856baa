// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's status bar: short messages in the bar's own message, in a right-aligned
// label, or in a floating label over the window's bottom right corner; all three go, and the bar
// hides, at the first tick of a hide timer at or after the latest message's deadline.
#pragma once

#include "feedback/status_line.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QStatusBar>

#include <memory>
#include <optional>

class QTimer;

namespace log_manager {
class Logger;
}

namespace quorvan {

class AppStatus;

// A one-line message floating over the main window; a click puts it away.
class QVNFloatingLabel : public QLabel {
    Q_OBJECT

public:
    explicit QVNFloatingLabel(QWidget* parent) : QLabel(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class QVNStatusBar : public QStatusBar, public StatusLine {
    Q_OBJECT

public:
    // `parent` is the main window; the floating label lives on it.
    explicit QVNStatusBar(QWidget* parent);
    ~QVNStatusBar() override;

    static log_manager::Logger& logger();

    // The bar's own message for `msecs`; a non-empty message shows the bar and sets the deadline.
    void showMessage(const QString& message, int msecs = 1000);
    // The floating label (or, without it, the status label) shows the message; a non-empty
    // message sets the deadline.
    void showMessage2(const QString& message, int msecs, bool use_floating_label = true);
    // Empties the bar's message and the status label; visibility and the deadline stay.
    void clearMessage();
    void clear_messages_and_hide();
    bool has_messages() const;
    // Moves the deadline to now + msecs (also to an earlier one) and starts the idle timer.
    void set_timer_to_hide(int msecs);

    void show_line(const QString& message, int msecs) override { showMessage(message, msecs); }
    void show_floating_line(const QString& message, int msecs) override {
        showMessage2(message, msecs);
    }

    // The application state, set by the main window as it makes the bar; while null, no deadline
    // is set.
    AppStatus* app_status = nullptr;
    QLabel* status_label = nullptr;
    QPointer<QVNFloatingLabel> floating_status_label;
    // Taken once: floating messages keep being measured with the font of construction.
    QFontMetrics floating_status_font_metrics;
    std::unique_ptr<QTimer> hide_status_bar_timer;
    std::optional<QDateTime> time_to_hide;

private:
    void _on_status_bar_timer();
};

} // namespace quorvan
