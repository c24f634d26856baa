// SPDX-License-Identifier: GPL-3.0-or-later
// The stable order of a frame's rows by several keys, as pandas' merge sort with missing
// values last gives it, made on several threads without the interpreter lock and stopped by
// the ReadProgress a cancel stops. The standard library only: the sort's module includes it.
#pragma once

#include "sdk/sources/read_progress.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace quorvancore::rowsort {

// A text cell as the interpreter holds it: code units of `width` bytes (1, 2 or 4), compared
// by code point as Python compares str. A null `data` is a missing value.
struct Text {
    const void* data = nullptr;
    int64_t length = 0;
    int width = 0;
};

// One sort key: either 64-bit codes whose unsigned order is the key's order in its direction,
// missing values the largest (see code_of_* below), or texts with their direction.
struct Key {
    std::vector<uint64_t> codes;
    std::vector<Text> texts;
    bool is_text = false;
    bool descending = false;
};

constexpr uint64_t MISSING = ~uint64_t(0);

inline uint64_t directed(uint64_t code, bool descending) {
    return descending ? ~code : code;
}
inline uint64_t code_of_signed(int64_t v, bool descending) {
    return directed(uint64_t(v) ^ (uint64_t(1) << 63), descending);
}
inline uint64_t code_of_unsigned(uint64_t v, bool descending) {
    return directed(v, descending);
}
// NaN is missing; -0.0 and 0.0 are equal, as they compare.
uint64_t code_of_double(double v, bool descending);
// The smallest int64 (NaT) is missing; the others keep one code free for it in both directions.
inline uint64_t code_of_time(int64_t v, bool descending) {
    if (v == INT64_MIN)
        return MISSING;
    const uint64_t u = uint64_t(v) ^ (uint64_t(1) << 63); // 1 .. 2^64-1
    return descending ? ~u : u - 1;
}

// Work cut into pieces (a block sorted, a part of a merge); the stop is looked at before each.
struct Watch {
    ReadProgress* progress = nullptr;
    // Tests: the stop is set once this many pieces have been done (below 0: never).
    int64_t stop_after_pieces = -1;
    std::atomic<int64_t> pieces{0};

    bool stopped();
};

// The rows (0 .. rows-1) in their order by `keys`, first key first, ties in row order; false
// when the watch's stop was set before the order was made (`out` is then undefined). A lone
// coded key's codes are let go once copied, to keep the peak low.
bool row_order(std::vector<Key>& keys, int64_t rows, int threads, Watch& watch,
               std::vector<int64_t>& out);

} // namespace quorvancore::rowsort
