// SPDX-License-Identifier: GPL-3.0-or-later
// The application of a bench that times a command to the grid's repaint: it runs the events as
// the window's own loop does and tells when the event that painted a widget was handled whole
// (the window's repaint and its flush to the screen).
#pragma once

#include "common/bench_timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace qvn_bench {

class PaintWatchApp : public QApplication {
public:
    using QApplication::QApplication;
    // Armed, the end of the outermost event whose handling painted `widget`.
    void arm(QWidget* widget) {
        watched_ = widget;
        painted_ = false;
        painted_ns = 0;
    }
    qint64 painted_ns = 0;
    std::function<void()> on_painted;

    bool notify(QObject* receiver, QEvent* e) override {
        if (watched_ && receiver == watched_ && e->type() == QEvent::Paint)
            painted_ = true;
        ++depth_;
        const bool handled = QApplication::notify(receiver, e);
        if (--depth_ == 0 && painted_) {
            painted_ = false;
            watched_ = nullptr;
            painted_ns = steady_ns();
            if (on_painted)
                on_painted();
        }
        return handled;
    }

private:
    QWidget* watched_ = nullptr;
    bool painted_ = false;
    int depth_ = 0;
};

// Runs the application's events in `loop`, as its own loop does, until `done` holds: checked when
// the loop is quit and every `poll_ms` (0: only then). False on timing out.
inline bool wait_until(QEventLoop& loop, const std::function<bool()>& done, int poll_ms,
                       int timeout_ms) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    if (poll_ms > 0)
        poll.start(poll_ms);
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(timeout_ms, &loop, [&] { loop.quit(); });
    while (!done() && clock.elapsed() < timeout_ms)
        loop.exec();
    return done();
}

} // namespace qvn_bench
