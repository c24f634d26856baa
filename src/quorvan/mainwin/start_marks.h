// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up marks for measurements (bench/app): with QVN_TIMING_MARKS set, each step of the
// start prints "qvn-mark <step> <ns>" on the steady clock to standard error.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <cstdio>

namespace quorvan {

inline void timing_mark(const char* what) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::fprintf(stderr, "qvn-mark %s %lld\n", what, static_cast<long long>(ns));
    std::fflush(stderr);
}

// Whether QVN_TIMING_MARKS is set; read once.
inline bool timing_marks_on() {
    static const bool on = !qEnvironmentVariableIsEmpty("QVN_TIMING_MARKS");
    return on;
}

// A start-up step's end, printed only under QVN_TIMING_MARKS.
inline void start_mark(const char* what) {
    if (timing_marks_on())
        timing_mark(what);
}

} // namespace quorvan
