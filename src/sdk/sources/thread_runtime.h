// SPDX-License-Identifier: GPL-3.0-or-later
// The readers' threads take up the C++ runtime's per-thread state before their work. A thread's
// first exception reaches that state, and where the runtime was loaded after start-up (the
// readers' modules in a plain interpreter) the dynamic loader makes it on first use with malloc
// and ends the process when malloc fails: just when a thread that ran out of memory throws. Taken
// up first, it is made while memory is still to be had, and a failure later is handed on.
#pragma once

#include <cstdlib>
#include <exception>

namespace quorvancore {

// False where memory was refused at that moment: the thread then cannot throw, and leaves its
// part to the calling thread (or fails the read as out of memory) without throwing.
[[nodiscard]] inline bool take_up_thread_runtime() noexcept {
    // Room for the state asked for first, in this thread's malloc arena: where the loader's
    // own request would be refused (ending the process), this one is. Given back, it serves
    // the loader's request just after.
    void* room = std::malloc(4096);
    if (!room)
        return false;
    std::free(room);
    // Declared pure: a result not kept would let the call go.
    [[maybe_unused]] volatile int count = std::uncaught_exceptions();
    return true;
}

} // namespace quorvancore
