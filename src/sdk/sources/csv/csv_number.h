// SPDX-License-Identifier: GPL-3.0-or-later
// Reading one cell's text as pandas' default C parser does: whole numbers into int64, decimals
// with its "high" precision converter (digit by digit into a double, at most 17 digits, then
// one scaling by a power of ten), to the last bit, so a column reads the same by either reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvancore::csvnative {

enum class IntResult : uint8_t { Ok, Long, NotInt, TooWide };

// A whole number with optional sign and surrounding ASCII spaces. Long: more than 15 digits
// or a negative zero, which a float column would read differently from a cast; TooWide: 19
// digits or more, which pandas would take as unsigned or as a decimal.
IntResult parse_int(const char* s, size_t n, int64_t* out);

// A decimal, true when the whole text is one; `range` set when pandas would refuse it as out of
// range (it then keeps the text).
bool parse_float(const char* s, size_t n, char decimal, double* out, bool* range);

} // namespace quorvancore::csvnative
