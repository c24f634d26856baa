// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Value and level encodings of data pages: each decoder reads a bounded buffer and stops with
// a sentence when the data runs out or claims more than it holds.

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/sources/parquet/parquet_meta.h"

namespace quorvancore::parquet {

// Values of one column: fixed-width values packed in `fixed` (booleans one byte each, INT96 and
// fixed-length arrays at their width), byte arrays as `bytes` with `offsets` (count + 1).
struct Values {
    Physical type = Physical::INT32;
    int width = 4; // bytes per fixed value; 0 for BYTE_ARRAY
    std::vector<uint8_t> fixed;
    std::vector<uint8_t> bytes;
    std::vector<int64_t> offsets{0};

    size_t size() const { return width ? fixed.size() / size_t(width) : offsets.size() - 1; }
    void append(const Values& from, size_t index); // one value of `from`
    void append_all(const Values& from);           // every value of `from`, after these
};

int value_width(Physical type, int type_length);

// The RLE / bit-packed hybrid: `count` values of `bit_width` bits into `out`.
void decode_hybrid(const uint8_t* data, size_t size, int bit_width, size_t count, uint32_t* out,
                   const char* what);
// The deprecated BIT_PACKED level encoding (most significant bit first); returns bytes used.
size_t decode_bit_packed_msb(const uint8_t* data, size_t size, int bit_width, size_t count,
                             uint32_t* out);

// Decodes `count` values in `encoding` and appends them to `out`; returns the bytes read.
size_t decode_values(Encoding encoding, const uint8_t* data, size_t size, size_t count,
                     Values& out);

// Encoders for the writer.
void encode_hybrid(const uint32_t* values, size_t count, int bit_width, std::string& out);
int bit_width_of(uint64_t max_value);

} // namespace quorvancore::parquet
