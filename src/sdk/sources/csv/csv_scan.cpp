// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/csv/csv_scan.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorvancore::csvnative {

namespace {

// Stateless passes over raw CSV bytes: a caller gives a pointer range and gets back a count, a
// position or flags. Wide steps of sixteen or eight bytes skip what needs no decision, and a
// byte-by-byte loop settles what is left. The helper here serves the eight-byte step: a byte equal
// to c becomes zero under the XOR, and the subtraction then sets its top bit while ~x keeps it. A
// borrow can mark a neighbour falsely, but only above a real match, so the yes or no is exact.
inline bool has_byte(uint64_t w, uint64_t c) {
    const uint64_t x = w ^ (c * 0x0101010101010101ull);
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

} // namespace

bool valid_utf8(const unsigned char* p, const unsigned char* e) {
    while (p < e) {
        // Runs of ASCII eight bytes at a time.
        while (e - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // p has not moved yet, so a word with a high bit is taken again below, one character
            // at a time.
            if (w & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p >= e)
            break;
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        // These bounds apply to the second byte alone, where overlong forms, surrogates and values
        // past U+10FFFF show. For E0 80 80, lo becomes 0xA0 and the second byte 0x80 falls below
        // it, so the text is refused.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else
            return false;
        // Checked before p[1] is read: a character cut off by the end of the range is malformed.
        if (e - p < len)
            return false;
        if (p[1] < lo || p[1] > hi)
            return false;
        for (int k = 2; k < len; ++k)
            if ((p[k] & 0xC0) != 0x80)
                return false;
        p += len;
    }
    return true;
}

int64_t count_quotes(const char* p, const char* e, const char* lo, const char* hi,
                     const bool edge[256], bool* stray) {
    int64_t quotes = 0;
    while (p < e && (p = static_cast<const char*>(std::memchr(p, '"', e - p))) != nullptr) {
        ++quotes;
        // The bounds come first, so p[-1] and p[1] stay within [lo, hi). With letters not marked
        // as edges, the quote in a"b is stray.
        if (p > lo && p + 1 < hi && !edge[static_cast<unsigned char>(p[-1])] &&
            !edge[static_cast<unsigned char>(p[1])])
            *stray = true;
        ++p;
    }
    return quotes;
}

int64_t scan_bytes(const char* p, const char* e, bool* nul, bool* high) {
    int64_t quotes = 0;
    unsigned char any = 0, zero = 0;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), nothing = _mm_setzero_si128();
    __m128i hi = nothing, nuls = nothing;
    while (e - p >= 16) {
        // Per-byte counts of quotes, summed before a byte could wrap.
        __m128i counts = nothing;
        // A match compares as -1, so subtracting it adds one to that byte's count. After 255
        // rounds a count is at most 255, and the outer loop starts again from zero.
        for (int k = 0; k < 255 && e - p >= 16; ++k, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, quote));
            nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(v, nothing));
            hi = _mm_or_si128(hi, v);
        }
        // Adds up each half's eight counts, at most 8 * 255 = 2040, so the upper sum fits the one
        // 16-bit word extracted.
        const __m128i sums = _mm_sad_epu8(counts, nothing);
        quotes += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
    any = _mm_movemask_epi8(hi) != 0;
    zero = _mm_movemask_epi8(nuls) != 0;
#endif
    // Takes the last bytes, fewer than sixteen, or the whole range without SSE2.
    for (; p < e; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        quotes += c == '"';
        any |= c >> 7;
        zero |= c == 0;
    }
    *nul = zero != 0;
    *high = any != 0;
    return quotes;
}

std::pair<const char*, const char*> release_pages(const void* begin, const void* end) {
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start rounds up and the end down, so bytes sharing a page with outside data are kept.
    // With 4096-byte pages, 5000 to 20000 becomes 8192 to 16384.
    const uintptr_t a = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t b = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    // A range within one page rounds to an end below its start, and b - a would wrap.
    if (b <= a)
        return {nullptr, nullptr};
    madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
    return {reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)};
}

const char* count_records(const char* p, const char* e, int64_t stop, uint64_t limit, int64_t* rows,
                          int64_t* too_long, bool* stopped) {
    *stopped = false;
    // content tells whether the current record holds more than its line end; it decides whether a
    // line is blank.
    bool inq = false, content = false;
    int64_t n = 0;
    const char* rec = p;
    *too_long = -1;
    while (p < e) {
        if (inq) {
            // Inside quotes only the closing quote matters.
            const char* q = static_cast<const char*>(std::memchr(p, '"', e - p));
            // A quote left open takes in the rest of the range, which counts as one record after
            // the loop.
            if (!q) {
                p = e;
                break;
            }
            // A doubled quote needs no case of its own: the first closes here and the second opens
            // again, with no line end seen between.
            inq = false;
            p = q + 1;
            continue;
        }
#ifdef __SSE2__
        // Sixteen bytes at a time to the next line end or quote.
        {
            const __m128i nl = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"'),
                          cr = _mm_set1_epi8('\r');
            while (e - p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
                    _mm_or_si128(_mm_cmpeq_epi8(v, nl), _mm_cmpeq_epi8(v, quote))));
                const unsigned other =
                    ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))) & 0xFFFF;
                if (!hits) {
                    content |= other != 0;
                    p += 16;
                    continue;
                }
                const int at = __builtin_ctz(hits);
                // Only bytes before the hit count as content: with at = 5 the mask is 0x1F, the
                // first five.
                content |= (other & ((1u << at) - 1)) != 0;
                p += at;
                break;
            }
        }
#endif
        // Eight bytes at a time past text without a line end or a quote.
        while (e - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (has_byte(w, '\n') || has_byte(w, '"'))
                break;
            if (w != 0x0d0d0d0d0d0d0d0dull)
                content = true;
            p += 8;
        }
        if (p >= e)
            break;
        const char c = *p;
        if (c == '"') {
            inq = true;
            content = true;
        } else if (c == '\n') {
            if (content) {
                // The length leaves out the line feed but includes a carriage return before it. n
                // is still this record's zero-based index.
                if (static_cast<uint64_t>(p - rec) > limit && *too_long < 0)
                    *too_long = n;
                ++n;
                content = false;
                if (n == stop) {
                    *stopped = true;
                    // Steps past the line feed, so a next call can start at the following record,
                    // outside quotes.
                    ++p;
                    *rows = n;
                    return p;
                }
            }
            rec = p + 1;
        } else if (!(c == '\r' && p + 1 < e && p[1] == '\n')) {
            content = true;
        }
        ++p;
    }
    // The last record may end without a line feed.
    if (content) {
        if (static_cast<uint64_t>(e - rec) > limit && *too_long < 0)
            *too_long = n;
        ++n;
    }
    *rows = n;
    return e;
}

} // namespace quorvancore::csvnative
