// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Page compression through Debian's codec libraries.

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/sources/parquet/parquet_meta.h"

namespace quorvancore::parquet {

// Unpacks `size` bytes into exactly `out_size` bytes; a page that unpacks to any other size is
// damaged.
void decompress(Codec codec, const uint8_t* data, size_t size, uint8_t* out, size_t out_size);

// The most bytes `size` bytes of this codec can unpack to: what its own header says (Snappy's
// length, a zstd frame's size), else as far as its format can expand them. Brotli says neither:
// its stream is unpacked and counted, up to `limit` + 1 bytes. Known before any memory is taken
// for the page; a header that is broken is a damaged page.
uint64_t unpacked_bound(Codec codec, const uint8_t* data, size_t size, uint64_t limit);

// Packs a page for the writer (SNAPPY, GZIP, ZSTD, LZ4_RAW, BROTLI or UNCOMPRESSED).
std::string compress(Codec codec, const uint8_t* data, size_t size);

// Throws the sentence for a codec this build cannot read, or does nothing.
void check_codec(Codec codec);

} // namespace quorvancore::parquet
