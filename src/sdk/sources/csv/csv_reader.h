// SPDX-License-Identifier: GPL-3.0-or-later
// A multi-threaded reader of delimited text that gives, column by column, what pandas' C parser
// gives with the same options, or says it cannot and leaves the file to pandas.
//
// The file is read into memory, cut into byte ranges that are moved to record starts (quotes
// counted per range first, so a line break inside quotes never starts a record), and each range is
// parsed on its own thread into per-column 8-byte slots and a kind byte per cell. Types are settled
// the way pandas settles them: per block of rows (its low-memory blocks), then blocks joined.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/sources/read_progress.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorvancore::csvnative {

enum class Encoding : uint8_t { Utf8, Utf8Sig, Latin1 };

struct Options {
    char sep = ',';
    bool header = true;
    int64_t skip_lines = 0;
    char decimal = '.';
    int64_t nrows = -1; // below 0: every row
    Encoding encoding = Encoding::Utf8;
    uint64_t max_line_bytes = uint64_t(2) << 30; // a longer record is refused
    int threads = 0;                             // 0: one per core
    // Only the bytes [range_begin, range_begin + range_length) of the file, read as a file of
    // their own (a block of a larger file); a length below 0 reads to the file's end.
    uint64_t range_begin = 0;
    int64_t range_length = -1;
    // When given, the rows parsed are added to it a block at a time, and its stop ends the
    // read at the next block (Cancelled).
    ReadProgress* progress = nullptr;
};

// A record longer than the reader takes; `row` counts data rows from 1.
class LineTooLong : public std::runtime_error {
public:
    LineTooLong(int64_t row, uint64_t limit)
        : std::runtime_error("line too long"), row(row), limit(limit) {}
    int64_t row;
    uint64_t limit;
};

// The read was stopped through Options::progress.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

// The file cannot be opened or read.
class ReadFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// KInt is zero: a column's kinds start as cleared pages that whole numbers leave untouched, so a
// column of them costs no memory for its kinds.
enum Kind : uint8_t { KInt, KNa, KFloat, KTrue, KFalse, KText };

// How pandas reads one block of one column.
enum class BlockType : uint8_t { Int, Float, Bool, BoolNa, Text, AllNa };
enum class ColumnType : uint8_t { Int64, Float64, Bool, Object };

struct Column {
    std::string name;          // raw bytes of the header cell, quotes removed
    bool name_escaped = false; // holds doubled quotes still to undo
    ColumnType type = ColumnType::Object;
    uint64_t* slots = nullptr; // malloc'd: int64 or double per row
    uint8_t* kinds = nullptr;  // mapped, cleared: a Kind per row
    size_t kinds_bytes = 0;
    std::vector<BlockType> blocks;
    Column() = default;
    Column(Column&& o) noexcept;
    Column& operator=(Column&&) = delete;
    ~Column();
    uint64_t* release_slots() {
        uint64_t* s = slots;
        slots = nullptr;
        return s;
    }
};

struct Span {
    const char* s;
    size_t n;
    bool quoted;
    bool escaped; // doubled quotes inside
};

// A text cell's slot holds where its field lies in the buffer, so that turning it into a string
// need not find the record's fields again; kFarText when it cannot (found again then).
constexpr uint64_t kFarText = ~uint64_t(0);
inline uint64_t text_slot(const char* base, const Span& sp) {
    const auto off = static_cast<uint64_t>(sp.s - base);
    if (off >= (uint64_t(1) << 40) || sp.n >= (size_t(1) << 22))
        return kFarText;
    return off << 24 | uint64_t(sp.n) << 2 | uint64_t(sp.quoted) << 1 | uint64_t(sp.escaped);
}
inline Span text_span(const char* base, uint64_t slot) {
    return {base + (slot >> 24), static_cast<size_t>((slot >> 2) & ((1u << 22) - 1)),
            (slot & 2) != 0, (slot & 1) != 0};
}

struct Table {
    Options opt;
    std::string fallback; // not empty: the file is left to pandas, and why
    std::vector<Column> columns;
    int64_t rows = 0;
    int64_t block_rows = 1;
    std::vector<const char*> block_starts; // first record of each block
    // Where each of pandas' input pieces after the first starts (see pandas_record_start).
    std::vector<const char*> pieces;
    const char* end = nullptr; // end of the text read
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table();
    char* buffer = nullptr; // the text read, malloc'd
};

// Rows per block as pandas' C parser cuts them for a table of `width` columns.
int64_t block_rows_for(size_t width);

// Reads a file; a Table with `fallback` set when the file needs pandas' own reader.
std::unique_ptr<Table> read(const std::string& path, const Options& opt);

// The threads the reader uses.
int thread_count(const Options& opt, size_t bytes);
// work(0) to work(n - 1), each on a thread of its own where one can be had (the rest on the
// calling thread); the first failure is raised once all have ended.
void run_parallel(int n, const std::function<void(int)>& work);

// One record from `p` (not a blank line): its fields into `f`; returns the start of what follows.
// `odd` is set for forms left to pandas (a quote inside a field, text after a closing quote, an
// unclosed quote, a carriage return alone).
// The fields of one record, kept between records so no record allocates.
struct Fields {
    explicit Fields(char sep) : sep(sep) {
        for (int c : {int(static_cast<unsigned char>(sep)), int('\n'), int('\r'), int('"')})
            stop[c] = 1;
    }
    void clear() { count = 0; }
    void add(const Span& s) {
        if (count == span.size()) [[unlikely]]
            grow();
        span[count++] = s;
    }
    [[gnu::noinline]] void grow() { span.resize(span.size() * 2 + 8); }
    size_t size() const { return count; }
    const Span& operator[](size_t i) const { return span[i]; }
    std::vector<Span> span;
    size_t count = 0;
    char sep;
    uint8_t stop[256] = {}; // bytes that end an unquoted field
    // The starts of pandas' input pieces (Table::pieces), for a record that begins with blanks.
    const std::vector<const char*>* pieces = nullptr;
};

// pandas' C parser takes its input in pieces of this many characters (bytes, but for a file
// read through a decoder as utf-8-sig is).
constexpr size_t kPandasPiece = size_t(1) << 18;

// Where pandas starts the first field of a record that begins with blanks, [s, p) being the
// field: it looks back for the line's start only as far as the start of the piece it is in, so
// the blanks before that start are lost. A line of blanks alone is skipped whole.
[[gnu::cold, gnu::noinline]] inline const char*
pandas_record_start(const char* s, const char* p, const char* end, const Fields& f) {
    const char* text = s;
    while (text < p && (*text == ' ' || *text == '\t'))
        ++text;
    if (text == p && (p == end || *p != f.sep))
        return s;
    const std::vector<const char*>& v = *f.pieces;
    const auto after = std::upper_bound(v.begin(), v.end(), text);
    if (after == v.begin())
        return s;
    return std::max(s, *(after - 1));
}

// Where an unquoted field from `p` ends: at the separator, a line end or a quote.
inline const char* field_end(const char* p, const char* end, const Fields& f) {
#ifdef __SSE2__
    const __m128i sep = _mm_set1_epi8(f.sep), nl = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                  quote = _mm_set1_epi8('"');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sep), _mm_cmpeq_epi8(v, nl)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, quote)));
        if (const int m = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(m));
        p += 16;
    }
#endif
    while (p < end && !f.stop[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

inline const char* next_record(const char* p, const char* end, char sep, Fields& f, bool* odd) {
    f.clear();
    for (;;) {
        if (p < end && *p == '"') {
            ++p;
            const char* s = p;
            bool esc = false;
            for (;;) {
                const char* q = static_cast<const char*>(std::memchr(p, '"', end - p));
                if (!q) {
                    *odd = true;
                    return end;
                }
                if (q + 1 < end && q[1] == '"') {
                    esc = true;
                    p = q + 2;
                    continue;
                }
                f.add({s, static_cast<size_t>(q - s), true, esc});
                p = q + 1;
                break;
            }
        } else {
            const char* s = p;
            p = field_end(p, end, f);
            if (f.count == 0 && f.pieces && s < p && (*s == ' ' || *s == '\t')) [[unlikely]]
                s = pandas_record_start(s, p, end, f);
            f.add({s, static_cast<size_t>(p - s), false, false});
        }
        if (p == end)
            return end;
        const char c = *p;
        if (c == sep) {
            ++p;
            continue;
        }
        if (c == '\n')
            return p + 1;
        if (c == '\r' && p + 1 < end && p[1] == '\n')
            return p + 2;
        *odd = true;
        return p + 1;
    }
}

// Blank lines at `p` skipped, as pandas skips them.
inline const char* skip_blank(const char* p, const char* end) {
    for (;;) {
        if (p < end && *p == '\n')
            ++p;
        else if (p + 1 < end && p[0] == '\r' && p[1] == '\n')
            p += 2;
        else
            return p;
    }
}

// A field's text with doubled quotes made single.
inline void unescape(const Span& sp, std::string* out) {
    out->clear();
    out->reserve(sp.n);
    for (size_t i = 0; i < sp.n; ++i) {
        out->push_back(sp.s[i]);
        if (sp.s[i] == '"')
            ++i;
    }
}

} // namespace quorvancore::csvnative
