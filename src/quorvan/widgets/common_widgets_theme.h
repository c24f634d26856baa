// SPDX-License-Identifier: GPL-3.0-or-later
// The colour scheme as the common widgets read it: one place to ask.
#pragma once

namespace quorvan::theme {

// The application state's dark-mode flag at the time of the call.
bool is_dark_mode();

} // namespace quorvan::theme
