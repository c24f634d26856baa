// SPDX-License-Identifier: GPL-3.0-or-later
// The strip under a worksheet's grid while long work runs on this computer (a load, a step
// run): what runs, for how long, and a Cancel that stops it. It shows once the work has gone
// on for a moment, so quick steps never flash it; a cancelled run leaves "Cancelled" in it.
// Where the work's reader knows the rows it has read, the strip polls that figure as it ticks.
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
    // The work that began last reads rows: `rows_read` (polled on this thread a few times a
    // second, so it must be cheap) gives how many so far, or below 0 while nobody knows.
    void count_rows(std::function<qint64()> rows_read);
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
    std::function<qint64()> rows_read_;
    bool running_ = false;
    bool cancelling_ = false;
};

} // namespace quorvan
