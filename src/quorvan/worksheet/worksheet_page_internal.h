// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers two of the worksheet page's source files share.
#pragma once

#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <memory>

namespace quorvan::worksheet_page_internal {

// The worksheet's current frame; null without a worksheet.
inline quorvancore::DataFramePtr
frame_of(const std::shared_ptr<quorvancore::WorksheetManager>& wsm) {
    return wsm && wsm->ws() ? wsm->ws()->df() : nullptr;
}

} // namespace quorvan::worksheet_page_internal
