// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Page compression through Debian's codec libraries.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/sources/parquet/parquet_meta.h"

namespace quorvancore::parquet {

// Unpacks `size` bytes into exactly `out_size` bytes; a page that unpacks to any other size is
// damaged.
void decompress(Codec codec, const uint8_t* data, size_t size, uint8_t* out, size_t out_size);

// The most bytes `size` bytes of this codec can unpack to: what its own header says (Snappy's
// length, a zstd frame's size), held to as far as its format can expand them (a zstd frame's
// blocks). Brotli says neither:
// its stream is unpacked and counted, up to `limit` + 1 bytes. Known before any memory is taken
// for the page; a header that is broken is a damaged page.
uint64_t unpacked_bound(Codec codec, const uint8_t* data, size_t size, uint64_t limit);

// Room for a codec's output: grown as a page needs, never cleared, so only what the codec
// writes of it is ever touched; cut to what it wrote with `fit`, in place.
class PackBuffer {
public:
    PackBuffer() = default;
    PackBuffer(PackBuffer&& o) noexcept : bytes_(o.bytes_), size_(o.size_) { o.bytes_ = nullptr; }
    PackBuffer& operator=(PackBuffer&&) = delete;
    ~PackBuffer() { std::free(bytes_); }
    char* room(size_t n);
    void fit(size_t n);
    const char* data() const { return bytes_; }

private:
    char* bytes_ = nullptr;
    size_t size_ = 0;
};

// Packs a page for the writer (SNAPPY, GZIP, ZSTD, LZ4_RAW, BROTLI or UNCOMPRESSED): its bytes,
// in `buffer` until its next use, or where they are when not packed.
std::string_view compress(Codec codec, const uint8_t* data, size_t size, PackBuffer& buffer);

// Throws the sentence for a codec this build cannot read, or does nothing.
void check_codec(Codec codec);

} // namespace quorvancore::parquet
