// SPDX-License-Identifier: GPL-3.0-or-later
// Byte-level helpers the native readers share when they turn cells into Python strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvancore::text_bytes {

// A fast, well-mixed hash of a cell's bytes, for the readers' tables of distinct texts.
inline uint64_t hash(const char* s, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; s += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, s, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    // The last bytes in two loads that may overlap, never one byte at a time: the word is then
    // read at once instead of waiting for single-byte stores to reach it.
    uint64_t w = 0;
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        w = a | uint64_t(b) << 32;
    } else if (n) {
        w = uint64_t(static_cast<unsigned char>(s[0])) |
            uint64_t(static_cast<unsigned char>(s[n / 2])) << 8 |
            uint64_t(static_cast<unsigned char>(s[n - 1])) << 16;
    }
    h = (h ^ w) * 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

// Plain ASCII needs no decoding: its string is a copy of the bytes.
inline bool is_ascii(const char* s, size_t n) {
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        acc |= w;
    }
    for (; i < n; ++i)
        acc |= static_cast<unsigned char>(s[i]);
    return (acc & 0x8080808080808080ull) == 0;
}

} // namespace quorvancore::text_bytes
