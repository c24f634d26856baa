// SPDX-License-Identifier: GPL-3.0-or-later
// What the frame's cell and column files share.
#pragma once

#include <QtGlobal>

#include <limits>

namespace quorvancore::dataframe_internal {

// The missing value of a datetime or timedelta held as nanoseconds.
inline constexpr qint64 NAT = std::numeric_limits<qint64>::min();

} // namespace quorvancore::dataframe_internal
