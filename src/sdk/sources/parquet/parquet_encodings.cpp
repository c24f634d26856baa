// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_encodings.h"

#include <cstring>
#include <type_traits>

#include "sdk/sources/parquet/parquet_error.h"

namespace quorvancore::parquet {

namespace {

// Turns encoded page bytes into values and small integers, and writes small integers back as runs.
// decode_values picks a decoder by encoding, checks that the column's type goes with it and
// appends to a Values: fixed-width values to `fixed`, byte arrays to `bytes` with their ends in
// `offsets`. Delta-coded integers, lengths and prefixes share delta_binary, which unpacks through
// bits_at, as decode_hybrid does for its packed groups. Helpers that take `pos` move it past what
// they read, so parts laid end to end must be read in their order. encode_hybrid writes the format
// that decode_hybrid reads.
[[noreturn]] void short_data(const char* what) {
    bad_file(std::string(what) + " end before all their values");
}

// Seven bits a byte, lowest first, with the top bit set while more follow: AC 02 is 44 + (2 << 7)
// = 300. A number still going after ten bytes is refused.
uint64_t uleb(const uint8_t* data, size_t size, size_t& pos, const char* what) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= size)
            short_data(what);
        const uint8_t b = data[pos++];
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            return v;
    }
    bad_file(std::string(what) + " hold a number that is too long");
}

// The lowest bit carries the sign, so that small negative numbers stay short: 0, 1, 2, 3 read as
// 0, -1, 1, -2.
int64_t zigzag_uleb(const uint8_t* data, size_t size, size_t& pos, const char* what) {
    const uint64_t v = uleb(data, size, pos, what);
    return int64_t(v >> 1) ^ -int64_t(v & 1);
}

// Little-endian bits: value i of `bw` bits (bw <= 64) starting at bit `bit` of data[0..size).
inline uint64_t bits_at(const uint8_t* data, size_t size, uint64_t bit, int bw) {
    if (bw == 0)
        return 0;
    size_t byte = size_t(bit >> 3);
    const int shift = int(bit & 7);
    // The fast path loads eight bytes at once, so they must all lie inside the data and the value
    // must end within them. Value 3 at 3 bits starts at bit 9: byte 1, shifted by 1.
    if (byte + 8 <= size && bw + shift <= 64) {
        uint64_t w;
        std::memcpy(&w, data + byte, 8);
        w >>= shift;
        // A shift by 64 is undefined, so a full-width value skips the mask.
        return bw == 64 ? w : (w & ((uint64_t(1) << bw) - 1));
    }
    // Near the end, or a wide value: gather byte by byte.
    unsigned __int128 acc = 0;
    // A 64-bit value at shift 7 spans 71 bits, thus nine bytes, which is why 128 bits gather them.
    // Bytes past the data's end count as zeros, so callers check lengths themselves.
    const int need = (shift + bw + 7) / 8;
    for (int i = 0; i < need && byte + size_t(i) < size; ++i)
        acc |= (unsigned __int128)data[byte + size_t(i)] << (8 * i);
    acc >>= shift;
    return bw == 64 ? uint64_t(acc) : uint64_t(acc) & ((uint64_t(1) << bw) - 1);
}

void unpack(const uint8_t* data, size_t size, int bw, size_t count, uint32_t* out) {
    for (size_t i = 0; i < count; ++i)
        out[i] = uint32_t(bits_at(data, size, uint64_t(i) * uint64_t(bw), bw));
}

// The block's own count must be the page's: a larger one would make us walk values nobody
// reads, a smaller one leaves values undefined.
std::vector<int64_t> delta_binary(const uint8_t* data, size_t size, size_t& pos, size_t count,
                                  const char* what) {
    // Four numbers open the run: values per block, miniblocks per block, the count of values and
    // the first value itself.
    const uint64_t block = uleb(data, size, pos, what);
    const uint64_t minis = uleb(data, size, pos, what);
    const uint64_t total = uleb(data, size, pos, what);
    int64_t value = zigzag_uleb(data, size, pos, what);
    // These rules make each miniblock a multiple of 32 values, so it fills whole bytes at any
    // width, and the cap on the block also bounds the widths table allocated below.
    if (block == 0 || block % 128 || minis == 0 || block % minis || (block / minis) % 32 ||
        block > (1u << 20))
        bad_file(std::string(what) + " have a broken delta header");
    if (total != count)
        bad_file(std::string(what) + " hold a number of delta values other than their page "
                                     "declares");
    std::vector<int64_t> out;
    out.reserve(count);
    if (total == 0)
        return out;
    // The first value stands in the header, so the blocks hold only total - 1 deltas.
    out.push_back(value);
    const uint64_t per_mini = block / minis;
    std::vector<uint8_t> widths(minis);
    uint64_t left = total - 1;
    while (left > 0) {
        // Each block starts with its smallest delta, then one width byte for each miniblock, then
        // the packed miniblocks.
        const int64_t min_delta = zigzag_uleb(data, size, pos, what);
        if (size - pos < minis)
            short_data(what);
        std::memcpy(widths.data(), data + pos, minis);
        pos += minis;
        // Stops once the values are complete: miniblocks left over in the last block have a width
        // byte but are not expected to have any data.
        for (uint64_t m = 0; m < minis && left > 0; ++m) {
            const int bw = widths[m];
            if (bw > 64)
                bad_file(std::string(what) + " have a delta bit width over 64");
            const uint64_t bytes = per_mini * uint64_t(bw) / 8;
            if (bytes > size - pos)
                short_data(what);
            const uint64_t n = std::min(left, per_mini);
            for (uint64_t i = 0; i < n; ++i) {
                const uint64_t d = bits_at(data + pos, size_t(bytes), i * uint64_t(bw), bw);
                // Unsigned sums wrap where signed ones would be undefined. From 7, with a smallest
                // delta of -2 and packed 0 and 3, the values are 5 and then 6.
                value = int64_t(uint64_t(value) + uint64_t(min_delta) + d);
                if (out.size() < count)
                    out.push_back(value);
            }
            left -= n;
            // A miniblock takes its full bytes even when only part of its values are wanted, so
            // that pos lands right for whatever follows.
            pos += size_t(bytes);
        }
    }
    return out;
}

void need_bytes(size_t have, uint64_t want, const char* what) {
    if (want > have)
        short_data(what);
}

// Expects the bytes of all values joined together at pos, and an entry already in out.offsets, as
// each new end is counted on from the last one.
void byte_arrays_from_lengths(const std::vector<int64_t>& lengths, const uint8_t* data, size_t size,
                              size_t& pos, Values& out, const char* what) {
    uint64_t sum = 0;
    for (int64_t l : lengths) {
        // Checked before the cast below, which would turn a negative length into a huge one.
        if (l < 0)
            bad_file(std::string(what) + " declare a negative length");
        sum += uint64_t(l);
    }
    need_bytes(size - pos, sum, what);
    append_bytes(out.bytes, data + pos, size_t(sum));
    int64_t off = out.offsets.back();
    for (int64_t l : lengths)
        out.offsets.push_back(off += l);
    pos += size_t(sum);
}

} // namespace

// The width in memory, not in the file: a BOOLEAN takes a whole byte once decoded. 0 stands for
// values of varying length, and the rest of the code tests for it to choose between `fixed` and
// `offsets`.
int value_width(Physical type, int type_length) {
    switch (type) {
    case Physical::BOOLEAN:
        return 1;
    case Physical::INT32:
    case Physical::FLOAT:
        return 4;
    case Physical::INT64:
    case Physical::DOUBLE:
        return 8;
    case Physical::INT96:
        return 12;
    case Physical::FIXED_LEN_BYTE_ARRAY:
        return type_length;
    case Physical::BYTE_ARRAY:
        return 0;
    }
    return 0;
}

// `from` must be of the same kind and width, as the choice of layout and the bytes copied go by
// this object's width alone.
void Values::append(const Values& from, size_t i) {
    if (width) {
        const uint8_t* p = from.fixed.data() + i * size_t(width);
        fixed.insert(fixed.end(), p, p + width);
    } else {
        const int64_t a = from.offsets[i], b = from.offsets[i + 1];
        append_bytes(bytes, from.bytes.data() + a, size_t(b - a));
        offsets.push_back(offsets.back() + (b - a));
    }
}

void Values::append_all(const Values& from) {
    fixed.insert(fixed.end(), from.fixed.begin(), from.fixed.end());
    // Taken before the bytes are added, since the new ends are moved up by what was there. With 5
    // bytes held, offsets 0, 2, 6 add the ends 7 and 11; the leading 0 is skipped because the last
    // end already marks that start.
    const int64_t base = int64_t(bytes.size());
    append_bytes(bytes, from.bytes.data(), from.bytes.size());
    for (size_t i = 1; i < from.offsets.size(); ++i)
        offsets.push_back(base + from.offsets[i]);
}

// Reads runs until `count` values are out; what a run holds beyond that is dropped. An odd header
// means groups of eight packed values, an even one a single value repeated: 3 is one group, 20 is
// ten repeats.
void decode_hybrid(const uint8_t* data, size_t size, int bw, size_t count, uint32_t* out,
                   const char* what) {
    if (bw < 0 || bw > 32)
        bad_file(std::string(what) + " have a bit width over 32");
    size_t pos = 0, done = 0;
    const int value_bytes = (bw + 7) / 8;
    while (done < count) {
        const uint64_t header = uleb(data, size, pos, what);
        if (header & 1) {
            const uint64_t groups = header >> 1;
            // This cap keeps the products below from overflowing 64 bits.
            if (groups > (uint64_t(1) << 40))
                bad_file(std::string(what) + " declare a run longer than their page");
            const uint64_t nvals = groups * 8;
            const uint64_t bytes = groups * uint64_t(bw);
            // The last run may stop at the data's end rather than at a whole group.
            const size_t have = size_t(std::min<uint64_t>(bytes, size - pos));
            const size_t take = size_t(std::min<uint64_t>(nvals, count - done));
            if (uint64_t(take) * uint64_t(bw) > uint64_t(have) * 8)
                short_data(what);
            unpack(data + pos, have, bw, take, out + done);
            done += take;
            pos += have;
        } else {
            const uint64_t run = header >> 1;
            if (size - pos < size_t(value_bytes))
                short_data(what);
            uint32_t v = 0;
            for (int i = 0; i < value_bytes; ++i)
                v |= uint32_t(data[pos + size_t(i)]) << (8 * i);
            pos += size_t(value_bytes);
            // The test for 32 comes first, because shifting a 32-bit number by 32 is undefined.
            if (bw < 32 && (v >> bw))
                bad_file(std::string(what) + " hold a value wider than their bit width");
            const size_t take = size_t(std::min<uint64_t>(run, count - done));
            std::fill(out + done, out + done + take, v);
            done += take;
        }
    }
}

// Here the highest bit comes first, the reverse of bits_at: at 3 bits the byte 29 starts with the
// values 1 and 2. Returns the bytes used, rounded up, so 5 values of 3 bits take 2.
size_t decode_bit_packed_msb(const uint8_t* data, size_t size, int bw, size_t count,
                             uint32_t* out) {
    const uint64_t bytes = (uint64_t(count) * uint64_t(bw) + 7) / 8;
    if (bytes > size)
        short_data("The levels");
    uint64_t bit = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (int b = 0; b < bw; ++b, ++bit)
            v = (v << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
        out[i] = v;
    }
    return size_t(bytes);
}

// `out` must already have its type and width. Values are added after those it holds, and the
// result is the number of bytes used. A case that does not fit the column's type breaks out of the
// switch to the error at the end.
size_t decode_values(Encoding encoding, const uint8_t* data, size_t size, size_t count,
                     Values& out) {
    const char* what = "The values of a page";
    const int w = out.width;
    size_t pos = 0;
    switch (encoding) {
    case Encoding::PLAIN: {
        if (out.type == Physical::BOOLEAN) {
            need_bytes(size, (uint64_t(count) + 7) / 8, what);
            const size_t at = out.fixed.size();
            out.fixed.resize(at + count);
            // Booleans are packed lowest bit first and spread to a byte each.
            for (size_t i = 0; i < count; ++i)
                out.fixed[at + i] = (data[i >> 3] >> (i & 7)) & 1;
            return (count + 7) / 8;
        }
        if (out.type == Physical::BYTE_ARRAY) {
            for (size_t i = 0; i < count; ++i) {
                need_bytes(size - pos, 4, what);
                uint32_t len;
                std::memcpy(&len, data + pos, 4);
                pos += 4;
                need_bytes(size - pos, len, what);
                append_bytes(out.bytes, data + pos, len);
                out.offsets.push_back(out.offsets.back() + int64_t(len));
                pos += len;
            }
            return pos;
        }
        const uint64_t bytes = uint64_t(count) * uint64_t(w);
        need_bytes(size, bytes, what);
        out.fixed.insert(out.fixed.end(), data, data + bytes);
        return size_t(bytes);
    }
    case Encoding::RLE: {
        if (out.type != Physical::BOOLEAN)
            break;
        // A 4-byte length stands before the runs, and the whole of it counts as used even if the
        // values are complete earlier.
        need_bytes(size, 4, what);
        uint32_t len;
        std::memcpy(&len, data, 4);
        need_bytes(size - 4, len, what);
        std::vector<uint32_t> bits(count);
        decode_hybrid(data + 4, len, 1, count, bits.data(), what);
        for (uint32_t b : bits)
            out.fixed.push_back(uint8_t(b));
        return 4 + size_t(len);
    }
    case Encoding::DELTA_BINARY_PACKED: {
        if (out.type != Physical::INT32 && out.type != Physical::INT64)
            break;
        const std::vector<int64_t> v = delta_binary(data, size, pos, count, what);
        if (v.size() < count)
            short_data(what);
        const size_t at = out.fixed.size();
        out.fixed.resize(at + count * size_t(w));
        for (size_t i = 0; i < count; ++i) {
            if (w == 4) {
                // Only the low 32 bits are kept, so INT32 deltas that pass the type's range wrap
                // round: 2147483647 plus 1 becomes -2147483648.
                const int32_t x = int32_t(uint32_t(uint64_t(v[i])));
                std::memcpy(out.fixed.data() + at + i * 4, &x, 4);
            } else {
                std::memcpy(out.fixed.data() + at + i * 8, &v[i], 8);
            }
        }
        return pos;
    }
    case Encoding::DELTA_LENGTH_BYTE_ARRAY: {
        if (out.type != Physical::BYTE_ARRAY)
            break;
        const std::vector<int64_t> lengths = delta_binary(data, size, pos, count, what);
        if (lengths.size() < count)
            short_data(what);
        byte_arrays_from_lengths(lengths, data, size, pos, out, what);
        return pos;
    }
    case Encoding::DELTA_BYTE_ARRAY: {
        if (out.type != Physical::BYTE_ARRAY && out.type != Physical::FIXED_LEN_BYTE_ARRAY)
            break;
        // Three parts follow each other: all prefix lengths, all suffix lengths, then the suffix
        // bytes. Each read starts where the one before left pos.
        const std::vector<int64_t> prefixes = delta_binary(data, size, pos, count, what);
        Values suffixes;
        suffixes.type = Physical::BYTE_ARRAY;
        suffixes.width = 0;
        const std::vector<int64_t> lengths = delta_binary(data, size, pos, count, what);
        if (prefixes.size() < count || lengths.size() < count)
            short_data(what);
        byte_arrays_from_lengths(lengths, data, size, pos, suffixes, what);
        std::string prev;
        for (size_t i = 0; i < count; ++i) {
            // `prev` starts empty, so the first value cannot share anything and its prefix must be
            // 0.
            if (prefixes[i] < 0 || uint64_t(prefixes[i]) > prev.size())
                bad_file(std::string(what) + " share a prefix longer than the value before");
            // Cuts the value before to the shared part and adds the new end: after "apple", prefix
            // 4 and suffix "y" give "apply".
            prev.resize(size_t(prefixes[i]));
            prev.append(reinterpret_cast<const char*>(suffixes.bytes.data()) + suffixes.offsets[i],
                        size_t(suffixes.offsets[i + 1] - suffixes.offsets[i]));
            if (w) {
                if (prev.size() != size_t(w))
                    bad_file(std::string(what) + " hold a value of the wrong length");
                out.fixed.insert(out.fixed.end(), prev.begin(), prev.end());
            } else {
                append_bytes(out.bytes, prev.data(), prev.size());
                out.offsets.push_back(out.offsets.back() + int64_t(prev.size()));
            }
        }
        return pos;
    }
    case Encoding::BYTE_STREAM_SPLIT: {
        if (!w || out.type == Physical::BOOLEAN || out.type == Physical::INT96)
            break;
        const uint64_t bytes = uint64_t(count) * uint64_t(w);
        need_bytes(size, bytes, what);
        const size_t at = out.fixed.size();
        out.fixed.resize(at + size_t(bytes));
        uint8_t* o = out.fixed.data() + at;
        // Byte k of every value lies together in stream k. With 3 values of 4 bytes, byte 2 of
        // value 1 is data[7] and goes to o[6].
        for (int k = 0; k < w; ++k) {
            const uint8_t* s = data + size_t(k) * count;
            for (size_t i = 0; i < count; ++i)
                o[i * size_t(w) + size_t(k)] = s[i];
        }
        return size_t(bytes);
    }
    default:
        break;
    }
    const char* name = encoding_name(encoding);
    throw ParquetError(
        std::string("The Parquet file uses an encoding this reader does not know (") +
        (name ? name : std::to_string(int(encoding)).c_str()) + ") for a column of its type");
}

// ---------------------------------------------------------------------------------------------

int bit_width_of(uint64_t v) {
    int w = 0;
    while (v) {
        ++w;
        v >>= 1;
    }
    return w;
}

namespace {

// Eight or more equal values in a row become a repeated run; anything shorter goes into packed
// groups of eight. Values must fit in bw bits: packing would cut them with its mask, while a run
// writes them in whole bytes, which decode_hybrid can refuse.
template <class T> void encode_hybrid_of(const T* values, size_t count, int bw, std::string& out) {
    // Bytes are levels: any but 0 is 1.
    auto value = [values](size_t k) -> uint32_t {
        if constexpr (std::is_same_v<T, uint8_t>)
            return values[k] != 0;
        else
            return values[k];
    };
    auto uleb_out = [&](uint64_t v) {
        while (v >= 0x80) {
            out.push_back(char(uint8_t(v) | 0x80));
            v >>= 7;
        }
        out.push_back(char(v));
    };
    const int value_bytes = (bw + 7) / 8;
    std::vector<uint32_t> pending; // whole groups of 8, bit-packed when flushed
    auto flush = [&] {
        if (pending.empty())
            return;
        // `pending` is filled eight at a time, so this divides evenly. Eight values of bw bits are
        // exactly bw bytes, so no bits stay in `held` at the end.
        const size_t groups = pending.size() / 8;
        uleb_out((uint64_t(groups) << 1) | 1);
        size_t at = out.size();
        out.resize(at + groups * size_t(bw), '\0');
        // Lowest bits first, a byte out whenever eight are held.
        const uint64_t mask = (uint64_t(1) << bw) - 1;
        uint64_t held = 0;
        int bits = 0;
        for (const uint32_t v : pending) {
            held |= (uint64_t(v) & mask) << bits;
            for (bits += bw; bits >= 8; bits -= 8, held >>= 8)
                out[at++] = char(held & 0xff);
        }
        pending.clear();
    };
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && value(i + run) == value(i))
            ++run;
        if (run >= 8) {
            // Groups still waiting come before this run and must be written first, or the values
            // would change order.
            flush();
            // Eight fives at 3 bits come out as the two bytes 10 05.
            uleb_out(uint64_t(run) << 1);
            for (int b = 0; b < value_bytes; ++b)
                out.push_back(char((value(i) >> (8 * b)) & 0xff));
            i += run;
            continue;
        }
        // A group of 8; the last one is padded with zeros past the end of the values.
        for (size_t k = 0; k < 8; ++k)
            pending.push_back(i + k < count ? value(i + k) : 0);
        i += 8;
        // 63 groups give the header 127, the largest that fits in one byte.
        if (pending.size() >= 8 * 63)
            flush();
    }
    flush();
}

} // namespace

// Adds to the end of `out` and writes neither the count nor the width, so the reader has to know
// both. The count matters because a last packed group may carry padding.
void encode_hybrid(const uint16_t* values, size_t count, int bw, std::string& out) {
    encode_hybrid_of(values, count, bw, out);
}

void encode_hybrid(const uint8_t* values, size_t count, int bw, std::string& out) {
    encode_hybrid_of(values, count, bw, out);
}

} // namespace quorvancore::parquet
