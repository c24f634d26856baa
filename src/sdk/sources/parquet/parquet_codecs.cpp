// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_codecs.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy-c.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "sdk/sources/parquet/parquet_error.h"

namespace quorvancore::parquet {

namespace {

// Turns page bodies from packed to plain bytes and back, choosing a library by codec id. Reading
// has two steps: unpacked_bound says how large a page could come out, then decompress fills a
// buffer the caller has already sized and accepts only an exact fit. Damaged packed bytes end in
// bad_page, while a codec that cannot start or is not supported throws its own ParquetError. The
// LZ4 helpers answer false instead of throwing, so that decompress can try the next framing.
// Writing goes through compress, whose result may point into a PackBuffer that the caller owns and
// can use again.
[[noreturn]] void bad_page(Codec c) {
    bad_file(std::string("a ") + codec_name(c) + " page cannot be unpacked");
}

// Calls inflate in a loop and keeps its own in_pos and out_pos, moved by what each call used and
// made. Every failure inside the loop only clears `ok`, so that inflateEnd runs on one path before
// bad_page throws.
void gunzip(const uint8_t* data, size_t size, uint8_t* out, size_t out_size) {
    z_stream z{};
    // 15 + 32: a gzip or zlib header, told apart by its first bytes.
    if (inflateInit2(&z, 15 + 32) != Z_OK)
        throw ParquetError("The gzip codec could not start");
    size_t in_pos = 0, out_pos = 0;
    bool ok = true, ended = false;
    // An empty page's member still needs room to end in; a byte written there is one too many.
    uint8_t spare[1];
    const size_t room = out_size ? out_size : 1;
    uint8_t* const into = out_size ? out : spare;
    // A page may hold several gzip members one after the other.
    while (in_pos < size && ok) {
        // Cleared on each turn: a second member that stops short must not pass on the strength of
        // the first one's end.
        ended = false;
        z.next_in = const_cast<Bytef*>(data + in_pos);
        // zlib counts in uInt, so a longer input or output is handed over in slices, and the next
        // turn carries on from in_pos and out_pos.
        z.avail_in = uInt(std::min<size_t>(size - in_pos, std::numeric_limits<uInt>::max()));
        z.next_out = into + out_pos;
        z.avail_out = uInt(std::min<size_t>(room - out_pos, std::numeric_limits<uInt>::max()));
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t used_in = size_t(z.next_in - (data + in_pos));
        const size_t made = size_t(z.next_out - (into + out_pos));
        in_pos += used_in;
        out_pos += made;
        if (rc == Z_STREAM_END) {
            ended = true;
            // After a member's end inflate would go on answering Z_STREAM_END without reading, and
            // the loop would not finish; the reset makes it expect a new header.
            if (in_pos < size && inflateReset(&z) != Z_OK)
                ok = false;
        } else if (rc != Z_OK || (used_in == 0 && made == 0)) {
            // Z_BUF_ERROR lands here too: inflate gives it when the output is full and the member
            // still has bytes to write.
            ok = false;
        }
        // Padding after the last member (zeros) ends the page.
        if (ok && ended && in_pos < size && out_pos >= out_size) {
            // Without this look ahead, zeros after the last member would be taken for another
            // header and the page refused. One byte other than zero sends the loop on to read a
            // further member.
            bool zeros = true;
            for (size_t i = in_pos; i < size && zeros; ++i)
                zeros = data[i] == 0;
            if (zeros)
                break;
        }
    }
    inflateEnd(&z);
    // A member ends with its CRC-32 and length, which inflate checks: a page cut before them is
    // not read on trust.
    if (!ok || !ended || out_pos != out_size)
        bad_page(Codec::GZIP);
}

// The older LZ4 codec: Hadoop's framing (big-endian lengths around raw blocks), else an LZ4
// frame, else one raw block, as writers have used all three under this codec id.
bool hadoop_lz4(const uint8_t* data, size_t size, uint8_t* out, size_t out_size) {
    auto be32 = [](const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    size_t in = 0, o = 0;
    while (in < size) {
        if (size - in < 8)
            return false;
        // With the bytes 00 00 00 64 00 00 00 28, raw is 100 and packed is 40: the next 40 bytes
        // are a block. If it makes only 60 bytes, a new 4-byte length follows for the block that
        // makes the other 40.
        const uint32_t raw = be32(data + in), packed = be32(data + in + 4);
        in += 8;
        // Blocks are capped at frame_end, so `o` stays within out_size and this subtraction cannot
        // wrap.
        if (raw > out_size - o)
            return false;
        // A frame holds blocks until its raw length is reached.
        size_t frame_end = o + raw;
        // The first block's length came with the frame's header; only later blocks have one of
        // their own to read.
        bool first = true;
        uint32_t blen = packed;
        while (o < frame_end) {
            if (!first) {
                if (size - in < 4)
                    return false;
                blen = be32(data + in);
                in += 4;
            }
            first = false;
            if (blen > size - in || blen > uint32_t(std::numeric_limits<int>::max()))
                return false;
            const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(data + in),
                                              reinterpret_cast<char*>(out + o), int(blen),
                                              int(std::min<size_t>(frame_end - o, INT32_MAX)));
            if (n <= 0)
                return false;
            in += blen;
            o += size_t(n);
        }
    }
    return o == out_size;
}

bool lz4_frame(const uint8_t* data, size_t size, uint8_t* out, size_t out_size) {
    LZ4F_dctx* ctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION)))
        return false;
    size_t in = 0, o = 0;
    bool ok = true;
    while (in < size && ok) {
        // Both go in as the room there is and come back as the bytes taken and made.
        size_t src = size - in, dst = out_size - o;
        const size_t rc = LZ4F_decompress(ctx, out + o, &dst, data + in, &src, nullptr);
        // No input taken and no output made means the decoder is stuck, as when the output is
        // full; going on would loop without end.
        if (LZ4F_isError(rc) || (src == 0 && dst == 0))
            ok = false;
        in += src;
        o += dst;
        // An rc of 0 marks the end of a frame, and the reset lets another frame follow in the same
        // page.
        if (rc == 0 && in < size)
            LZ4F_resetDecompressionContext(ctx);
    }
    LZ4F_freeDecompressionContext(ctx);
    return ok && o == out_size;
}

bool lz4_raw(const uint8_t* data, size_t size, uint8_t* out, size_t out_size) {
    // The LZ4 call takes its sizes as int, so larger ones are turned away before the casts.
    if (size > size_t(INT32_MAX) || out_size > size_t(INT32_MAX))
        return false;
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<char*>(out), int(size), int(out_size));
    return n >= 0 && size_t(n) == out_size;
}

// Bytes a Brotli stream unpacks to, counted through a small window, up to `limit` + 1.
uint64_t brotli_size(const uint8_t* data, size_t size, uint64_t limit) {
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!s)
        throw std::bad_alloc();
    uint8_t window[1 << 16];
    size_t in_left = size;
    const uint8_t* in = data;
    uint64_t made = 0;
    // Set so that the loop runs at least once, even for an empty page.
    BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && made <= limit) {
        size_t out_left = sizeof window;
        uint8_t* out = window;
        // Each turn writes over the same window, as only the length is wanted. A stream cut short
        // leaves the loop without an error here; decompress refuses it later, since it asks for
        // full success.
        rc = BrotliDecoderDecompressStream(s, &in_left, &in, &out_left, &out, nullptr);
        made += sizeof window - out_left;
    }
    BrotliDecoderDestroyInstance(s);
    if (rc == BROTLI_DECODER_RESULT_ERROR)
        bad_page(Codec::BROTLI);
    // The last window may overshoot: with a limit of 1000 and 65536 bytes made, the answer is
    // 1001.
    return std::min(made, limit + 1);
}

// Bytes zstd frames can make, by their blocks: a raw or RLE block says its own, a compressed one
// makes at most its frame's block size. A frame's header may claim any size; a claim past its
// blocks is a damaged page, as the unpacking would find only after taking the memory.
uint64_t zstd_most(const uint8_t* data, size_t size) {
    uint64_t most = 0;
    while (size > 0) {
        ZSTD_frameHeader head{};
        const size_t frame = ZSTD_findFrameCompressedSize(data, size);
        if (ZSTD_isError(frame) || ZSTD_getFrameHeader(&head, data, size) != 0)
            bad_page(Codec::ZSTD);
        // Skippable frames make no output and are only stepped over.
        if (head.frameType == ZSTD_frame) {
            uint64_t made = 0;
            for (size_t at = head.headerSize;;) {
                if (at > frame || frame - at < 3)
                    bad_page(Codec::ZSTD);
                // Three little-endian bytes hold a last-block flag in bit 0, the type in the next
                // two bits and a size above them. 45 01 00 gives 325: last block, type 2, size 40.
                const uint32_t block =
                    uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16;
                const uint32_t type = (block >> 1) & 3, n = block >> 3;
                made += type == 2 ? head.blockSizeMax : n; // 0 raw, 1 RLE, 2 compressed
                // An RLE block stores a single byte however large n is, as its n counts output and
                // not input.
                at += 3 + (type == 1 ? 1 : n);
                if (block & 1)
                    break;
            }
            // The smaller figure wins: over blocks that can make 300 bytes, a claim of 1000 counts
            // as 300 and a claim of 200 as 200.
            if (head.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN)
                made = std::min<uint64_t>(made, head.frameContentSize);
            most += made;
        }
        data += frame;
        size -= frame;
    }
    return most;
}

} // namespace

// The result is a ceiling and not the exact size, which decompress still checks. Only Brotli looks
// at `limit`; the other codecs may answer with more than it.
uint64_t unpacked_bound(Codec codec, const uint8_t* data, size_t size, uint64_t limit) {
    // Deflate makes at most 258 bytes of two bits, LZ4 255 bytes of each byte of a length,
    // Snappy 64 bytes of a copy three bytes long.
    constexpr uint64_t DEFLATE_MOST = 1032, LZ4_MOST = 255, SNAPPY_MOST = 22;
    switch (codec) {
    case Codec::UNCOMPRESSED:
        return size;
    // A 30-byte page that claims a million bytes is counted as 30 * 22 = 660.
    case Codec::SNAPPY: {
        size_t n = 0;
        if (snappy_uncompressed_length(reinterpret_cast<const char*>(data), size, &n) != SNAPPY_OK)
            bad_page(codec);
        // Its length is the writer's word: held to what the bytes after it can make.
        return std::min<uint64_t>(n, uint64_t(size) * SNAPPY_MOST);
    }
    case Codec::ZSTD:
        return zstd_most(data, size);
    case Codec::GZIP:
        return uint64_t(size) * DEFLATE_MOST + 1024;
    case Codec::LZ4:
    case Codec::LZ4_RAW:
        return uint64_t(size) * LZ4_MOST + 1024;
    case Codec::BROTLI:
        return brotli_size(data, size, limit);
    case Codec::LZO:
        break;
    }
    // LZO and ids outside the enum's names arrive here, and check_codec throws for both, so the 0
    // below is not an answer for them.
    check_codec(codec);
    return 0;
}

void check_codec(Codec codec) {
    switch (codec) {
    case Codec::UNCOMPRESSED:
    case Codec::SNAPPY:
    case Codec::GZIP:
    case Codec::BROTLI:
    case Codec::LZ4:
    case Codec::ZSTD:
    case Codec::LZ4_RAW:
        return;
    case Codec::LZO:
        throw ParquetError("LZO-compressed Parquet files are not supported");
    }
    throw ParquetError("The Parquet file uses an unknown compression codec (" +
                       std::to_string(int(codec)) + ")");
}

void decompress(Codec codec, const uint8_t* data, size_t size, uint8_t* out, size_t out_size) {
    check_codec(codec);
    switch (codec) {
    case Codec::UNCOMPRESSED:
        if (size != out_size)
            bad_file("an uncompressed page's two sizes differ");
        // An empty page may come with null pointers, which memcpy does not allow even for zero
        // bytes.
        if (size)
            std::memcpy(out, data, size);
        return;
    case Codec::SNAPPY: {
        size_t n = 0;
        // The declared length is compared before unpacking, because snappy_uncompress needs room
        // for all of it. After that n serves as the capacity of `out`.
        if (snappy_uncompressed_length(reinterpret_cast<const char*>(data), size, &n) !=
                SNAPPY_OK ||
            n != out_size)
            bad_page(codec);
        if (snappy_uncompress(reinterpret_cast<const char*>(data), size,
                              reinterpret_cast<char*>(out), &n) != SNAPPY_OK ||
            n != out_size)
            bad_page(codec);
        return;
    }
    case Codec::GZIP:
        gunzip(data, size, out, out_size);
        return;
    case Codec::ZSTD: {
        const size_t n = ZSTD_decompress(out, out_size, data, size);
        if (ZSTD_isError(n) || n != out_size)
            bad_page(codec);
        return;
    }
    case Codec::LZ4_RAW:
        if (!lz4_raw(data, size, out, out_size))
            bad_page(codec);
        return;
    case Codec::LZ4:
        // Each try writes from the start of `out` again, so whatever a failed one left there is
        // overwritten.
        if (!hadoop_lz4(data, size, out, out_size) && !lz4_frame(data, size, out, out_size) &&
            !lz4_raw(data, size, out, out_size))
            bad_page(codec);
        return;
    case Codec::BROTLI: {
        size_t n = out_size;
        if (BrotliDecoderDecompress(size, data, &n, out) != BROTLI_DECODER_RESULT_SUCCESS ||
            n != out_size)
            bad_page(codec);
        return;
    }
    case Codec::LZO:
        break;
    }
}

char* PackBuffer::room(size_t n) {
    // Growing frees the old block first, so its contents are lost and earlier pointers or views
    // into it are dead. A request that fits gets the same block back, with old bytes still in it.
    if (n > size_) {
        std::free(bytes_);
        bytes_ = static_cast<char*>(std::malloc(n ? n : 1));
        // bytes_ is already null here; with size_ at 0 as well, the destructor and a later call to
        // room still work.
        if (!bytes_) {
            size_ = 0;
            throw std::bad_alloc();
        }
        size_ = n;
    }
    return bytes_;
}

void PackBuffer::fit(size_t n) {
    // A length of 0 is left alone, since realloc to zero bytes may free the block. When realloc
    // fails, the old block stays valid and both fields keep their values.
    if (n >= size_ || !n)
        return;
    // Shrinking gives the tail back where it lies, with no copy.
    if (char* p = static_cast<char*>(std::realloc(bytes_, n))) {
        bytes_ = p;
        size_ = n;
    }
}

// Each packing codec asks `buffer` for its worst-case size, packs in one call and returns a view
// of the part written. An uncompressed page returns a view of `data` itself, so the input must
// outlive the result.
std::string_view compress(Codec codec, const uint8_t* data, size_t size, PackBuffer& buffer) {
    switch (codec) {
    case Codec::UNCOMPRESSED:
        return {reinterpret_cast<const char*>(data), size};
    case Codec::SNAPPY: {
        size_t n = snappy_max_compressed_length(size);
        char* out = buffer.room(n);
        if (snappy_compress(reinterpret_cast<const char*>(data), size, out, &n) != SNAPPY_OK)
            throw ParquetError("The snappy codec failed");
        return {out, n};
    }
    case Codec::GZIP: {
        z_stream z{};
        // 15 + 16 writes a gzip header and trailer, not zlib's.
        if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ParquetError("The gzip codec could not start");
        const size_t bound = deflateBound(&z, uLong(size)) + 32;
        char* out = buffer.room(bound);
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(size);
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = uInt(bound);
        // One call is enough because the room is no less than deflateBound asks for; any answer
        // but Z_STREAM_END is therefore a failure.
        const int rc = deflate(&z, Z_FINISH);
        const size_t n = z.total_out;
        deflateEnd(&z);
        if (rc != Z_STREAM_END)
            throw ParquetError("The gzip codec failed");
        return {out, n};
    }
    case Codec::ZSTD: {
        const size_t bound = ZSTD_compressBound(size);
        char* out = buffer.room(bound);
        const size_t n = ZSTD_compress(out, bound, data, size, 3);
        if (ZSTD_isError(n))
            throw ParquetError("The zstd codec failed");
        return {out, n};
    }
    case Codec::LZ4_RAW: {
        const int bound = LZ4_compressBound(int(size));
        char* out = buffer.room(size_t(bound));
        const int n =
            LZ4_compress_default(reinterpret_cast<const char*>(data), out, int(size), bound);
        if (n <= 0 && size > 0)
            throw ParquetError("The lz4 codec failed");
        return {out, size_t(n)};
    }
    case Codec::BROTLI: {
        size_t n = BrotliEncoderMaxCompressedSize(size);
        n = n ? n : 16;
        char* out = buffer.room(n);
        if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, size, data, &n,
                                   reinterpret_cast<uint8_t*>(out)))
            throw ParquetError("The brotli codec failed");
        return {out, n};
    }
    default:
        // codec_name may give null for an id it does not know, which std::string must not be
        // handed.
        throw ParquetError(std::string("Writing ") + (codec_name(codec) ? codec_name(codec) : "?") +
                           " pages is not supported");
    }
}

} // namespace quorvancore::parquet
