// SPDX-License-Identifier: GPL-3.0-or-later
// The widget tests' older log helpers, kept while files still use them: one capture for the
// whole run, from tests/support.
#pragma once

#include "support/log_capture.h"

namespace widgets_test {

inline qvn_test::LogCapture& run_log() {
    static qvn_test::LogCapture capture;
    return capture;
}

// Starts the capture empty.
inline void capture_log() {
    run_log().clear();
}

inline QString log_text() {
    return run_log().text();
}

inline int count_records(const QString& level, const QString& message) {
    return run_log().count(level, message);
}

} // namespace widgets_test
