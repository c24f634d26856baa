// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_theme.h"

#include "foundation/app_status.h"

namespace quorvan::theme {

// Forwards the question to app_status_glbl() and keeps no copy of the flag.
bool is_dark_mode() {
    return app_status_glbl().is_dark_mode;
}

} // namespace quorvan::theme
