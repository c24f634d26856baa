// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's status bar: Qt's status message plus a floating label over the bottom
// right corner of the window; both hide once the last message's time has run out.
#pragma once

#include <QStatusBar>

class QLabel;
class QTimer;

namespace quorvan {

class AppStatus;

class QVNStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit QVNStatusBar(QWidget* parent = nullptr);

    // `message` for `msecs` (0 keeps it until the next message). A non-empty message shows
    // the bar and moves its hide moment to now + msecs.
    void showMessage(const QString& message, int msecs = 1000);
    // The floating label takes the message, sized to it, over the bottom right corner of the
    // main window. A non-empty message moves the hide moment to now + msecs.
    void showMessage2(const QString& message, int msecs, bool use_floating_label = true);

    QLabel* floating_label() const { return floating_label_; }

    AppStatus* app_status;

private:
    void move_hide_moment(int msecs);
    void hide_now();
    QLabel* floating_label_ = nullptr;
    QTimer* hide_timer_ = nullptr;
    qint64 hide_at_msecs_ = 0;
};

} // namespace quorvan
