// SPDX-License-Identifier: GPL-3.0-or-later
// The strip under a worksheet's grid while long work runs (a load, a step run): the page's busy
// text and a Cancel that stops work which would otherwise never end. It shows once the work has
// gone on for as long as the busy notice waits, so quick steps never flash it; a cancelled run
// leaves "Cancelled" in it.
#pragma once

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

    // Work begins, shown as `busy_text` (none beside the busy notice of a load); work still
    // running goes on under the new text. `on_cancel` runs once, when Cancel is pressed.
    void begin(const QString& busy_text, std::function<void()> on_cancel);
    // The work is over: the strip goes, unless it was cancelled, when it says so until the
    // next work begins.
    void end(bool cancelled);
    bool running() const { return running_; }
    QString text() const;

private:
    void cancel_pressed_();

    QLabel* label_;
    QPushButton* cancel_;
    QTimer show_timer_;
    std::function<void()> on_cancel_;
    bool running_ = false;
};

} // namespace quorvan
