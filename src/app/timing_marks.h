// SPDX-License-Identifier: GPL-3.0-or-later
// For start-up measurements (bench/app): prints "qvn-mark shown <ns>" on the steady clock once
// the window has painted, then "qvn-mark close <ns>" and closes it. The bench's bare window uses
// the same watcher, so both sides are measured alike.
#pragma once

#include "mainwin/start_marks.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace app {

class TimingMarks : public QObject {
public:
    // Owned by the window it watches.
    explicit TimingMarks(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, window_, [w = window_] {
                quorvan::timing_mark("shown");
                quorvan::timing_mark("close");
                w->close();
            });
        }
        return false;
    }

private:
    QWidget* window_;
    bool seen_ = false;
};

} // namespace app
