// SPDX-License-Identifier: GPL-3.0-or-later
// The readers' threads take up the C++ runtime's per-thread state before their work. A thread's
// first exception reaches that state, and where the runtime was loaded after start-up (the
// readers' modules in a plain interpreter) the dynamic loader makes it on first use with malloc
// and ends the process when malloc fails: just when a thread that ran out of memory throws. Taken
// up first, it is made while memory is still to be had, and a failure later is handed on.
#pragma once

#include <exception>

namespace quorvancore {

inline void take_up_thread_runtime() noexcept {
    // Declared pure: a result not kept would let the call go.
    [[maybe_unused]] volatile int count = std::uncaught_exceptions();
}

} // namespace quorvancore
