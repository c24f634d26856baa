// SPDX-License-Identifier: GPL-3.0-or-later
// The activity pane's views, shared by the page and its widget tree.
#pragma once

namespace quorvan {

enum class ColabTask { VIEW_ALL, VIEW_COMMENTS, VIEW_SYS_ALL_ACTIVITY, VIEW_SYS_ERR_ACTIVITY };

} // namespace quorvan
