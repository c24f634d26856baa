// SPDX-License-Identifier: GPL-3.0-or-later
// The strip under a worksheet's grid while long work runs on this computer (a load, a step
// run): what runs, for how long, and a Cancel that stops it. It shows once the work has gone
// on for a moment, so quick steps never flash it; a cancelled run leaves "Cancelled" in it.
#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>

#include <functional>

class QLabel;
class QPushButton;

namespace quorvan {

class RunProgressStrip : public QFrame {
    Q_OBJECT

public:
    explicit RunProgressStrip(QWidget* parent);

    // Work `what` begins (work still running goes on under the new name and clock);
    // `on_cancel` runs once, when Cancel is pressed.
    void begin(const QString& what, std::function<void()> on_cancel);
    // The work is over: the strip goes, unless it was cancelled, when it says so until the
    // next work begins.
    void end(bool cancelled);
    bool running() const { return running_; }
    QString text() const;

private:
    void tick_();
    void cancel_pressed_();

    QLabel* label_;
    QPushButton* cancel_;
    QTimer tick_timer_;
    QTimer show_timer_;
    QElapsedTimer clock_;
    QString what_;
    std::function<void()> on_cancel_;
    bool running_ = false;
    bool cancelling_ = false;
};

} // namespace quorvan
