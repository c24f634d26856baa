// SPDX-License-Identifier: GPL-3.0-or-later
// The one way a benchmark times a piece of work and prints it: the best of `rounds` runs, one
// line "what  N ms", so every bench reads alike and its ratio is taken from the same clock; and
// the clock and median of the benches that time other processes by their marks.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace qvn_bench {

inline QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

inline double measure(const QString& what, const std::function<void()>& work, int rounds = 1,
                      int width = 58) {
    double best = -1;
    for (int i = 0; i < std::max(rounds, 1); ++i) {
        QElapsedTimer t;
        t.start();
        work();
        const double ms = t.nsecsElapsed() / 1e6;
        best = best < 0 ? ms : std::min(best, ms);
    }
    out() << QStringLiteral("%1  %2 ms\n").arg(what, -width).arg(best, 9, 'f', 2);
    out().flush();
    return best;
}

// Now on the steady clock, in nanoseconds: the clock the marks of our processes print.
inline qint64 steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The middle value (the upper one of an even count); 0 of none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The least value; 0 of none.
inline double minimum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The machine's one-minute load average; -1 when it cannot be read.
inline double load_now() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

} // namespace qvn_bench
