// SPDX-License-Identifier: GPL-3.0-or-later
// What a child may inherit: its standard input, output and error, nothing else. A descriptor the
// parent holds (the region's signal socket, a worker's pipe, one its own parent left open) would
// let code run in the child write to it or read from it.
#pragma once

namespace quorvancore::child_fds {

// Marks every descriptor above 2 close-on-exec. Called in a child between fork and exec (a
// QProcess child modifier), so it uses only async-signal-safe calls.
void close_beyond_stdio_on_exec() noexcept;

} // namespace quorvancore::child_fds
