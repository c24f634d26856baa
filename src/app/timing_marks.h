// SPDX-License-Identifier: GPL-3.0-or-later
// For start-up measurements (bench/app): prints "qvn-mark shown <ns>" on the steady clock once
// the window has painted, then "qvn-mark close <ns>" and closes it. The bench's bare window uses
// the same watcher, so both sides are measured alike.
#pragma once

#include <QEvent>
#include <QtGlobal>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace app {

// Whether QVN_TIMING_MARKS is set; read once.
inline bool timing_marks_on() {
    static const bool on = !qEnvironmentVariableIsEmpty("QVN_TIMING_MARKS");
    return on;
}

inline void timing_mark(const char* what) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::fprintf(stderr, "qvn-mark %s %lld\n", what, static_cast<long long>(ns));
    std::fflush(stderr);
}

// A start-up step's end, printed only under QVN_TIMING_MARKS.
inline void start_mark(const char* what) {
    if (timing_marks_on())
        timing_mark(what);
}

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
                timing_mark("shown");
                timing_mark("close");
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
