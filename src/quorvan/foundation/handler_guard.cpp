// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/handler_guard.h"

#include "foundation/boot_sequence.h"

#include <exception>

namespace quorvan::handler_guard_detail {

// Must run inside a catch block, because std::current_exception() is null when no exception is
// being handled.
void report_current_failure() {
    qt_exception_hook().report(std::current_exception());
}

} // namespace quorvan::handler_guard_detail
