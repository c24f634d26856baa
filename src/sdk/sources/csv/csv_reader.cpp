// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/csv/csv_reader.h"

#include "sdk/sources/csv/csv_number.h"
#include "sdk/sources/csv/csv_scan.h"
#include "sdk/sources/huge_pages.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvancore::csvnative {

namespace {

enum : uint8_t { FNa = 1, FInt = 2, FLong = 4, FFloat = 8, FBool = 16, FText = 32, FWide = 64 };
// FWide: a decimal of 19 leading digits or more before any cell that ends pandas' integer pass
// over its block (a decimal, a text, a truth value) in this part of the block; the parts are
// joined in order to see whether that pass reaches it (below).

// A text of up to eight bytes as one little-endian word, so that the missing texts below are
// matched with one compare each instead of a call per candidate.
constexpr uint64_t word(const char* t) {
    uint64_t w = 0;
    for (int i = 0; t[i]; ++i)
        w |= uint64_t(static_cast<unsigned char>(t[i])) << (8 * i);
    return w;
}
template <size_t N> inline uint64_t load(const char* s) {
    uint64_t w = 0;
    std::memcpy(&w, s, N);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w) >> (64 - 8 * N);
    return w;
}

bool is_na(const char* s, size_t n) {
    // pandas' default missing-value texts, by length.
    switch (n) {
    case 0:
        return true;
    case 2:
        return load<2>(s) == word("NA");
    case 3: {
        const uint64_t w = load<3>(s);
        return w == word("#NA") || w == word("N/A") || w == word("NaN") || w == word("n/a") ||
               w == word("nan");
    }
    case 4: {
        const uint64_t w = load<4>(s);
        return w == word("#N/A") || w == word("-NaN") || w == word("-nan") || w == word("<NA>") ||
               w == word("NULL") || w == word("null");
    }
    case 6:
        return load<6>(s) == word("1.#IND");
    case 7: {
        const uint64_t w = load<7>(s);
        return w == word("-1.#IND") || w == word("1.#QNAN");
    }
    case 8: {
        const uint64_t w = load<8>(s);
        return w == word("#N/A N/A") || w == word("-1.#QNAN");
    }
    default:
        return false;
    }
}

bool same_nocase(const char* s, size_t n, const char* lower) {
    if (std::strlen(lower) != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

bool infinity_text(const char* s, size_t n) {
    while (n && (*s == ' ' || *s == '\t')) {
        ++s;
        --n;
    }
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        --n;
    if (n && (*s == '+' || *s == '-')) {
        ++s;
        --n;
    }
    return same_nocase(s, n, "inf") || same_nocase(s, n, "infinity");
}

// The digits a number starts with, after blanks and a sign.
inline size_t lead_digits(const char* s, size_t n) {
    size_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    if (i < n && (s[i] == '-' || s[i] == '+'))
        ++i;
    const size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9')
        ++i;
    return i - from;
}

// Classifies one field; false when it is of a kind left to pandas.
inline bool classify(const Span& sp, const char* base, char decimal, uint64_t* slot, uint8_t* kind,
                     uint8_t* flags) {
    if (sp.escaped) {
        *slot = text_slot(base, sp);
        *kind = KText;
        *flags |= FText;
        return true;
    }
    const char* s = sp.s;
    const size_t n = sp.n;
    if (is_na(s, n)) {
        *kind = KNa;
        *flags |= FNa;
        return true;
    }
    int64_t iv;
    switch (parse_int(s, n, &iv)) {
    case IntResult::Ok:
        std::memcpy(slot, &iv, 8); // its kind, KInt, is what the cleared kinds hold
        *flags |= FInt;
        return true;
    case IntResult::Long:
        std::memcpy(slot, &iv, 8);
        *flags |= FInt | FLong;
        return true;
    case IntResult::TooWide:
        return false;
    case IntResult::NotInt:
        break;
    }
    double dv;
    bool range;
    if (parse_float(s, n, decimal, &dv, &range)) {
        if (!(*flags & (FFloat | FText | FBool)) && lead_digits(s, n) >= 19)
            *flags |= FWide;
        std::memcpy(slot, &dv, 8);
        *kind = KFloat;
        *flags |= FFloat;
        return true;
    }
    if (range || infinity_text(s, n))
        return false;
    if (same_nocase(s, n, "true")) {
        *kind = KTrue;
        *flags |= FBool;
        return true;
    }
    if (same_nocase(s, n, "false")) {
        *kind = KFalse;
        *flags |= FBool;
        return true;
    }
    *slot = text_slot(base, sp);
    *kind = KText;
    *flags |= FText;
    return true;
}

// How pandas reads a block whose cells were of `f`.
bool block_type(uint8_t f, BlockType* out) {
    if (f & FText)
        *out = BlockType::Text;
    else if (f & FBool)
        *out = (f & (FInt | FFloat)) ? BlockType::Text
               : (f & FNa)           ? BlockType::BoolNa
                                     : BlockType::Bool;
    else if ((f & FFloat) || ((f & FInt) && (f & FNa)))
        *out = BlockType::Float;
    else if (f & FInt)
        *out = BlockType::Int;
    else
        *out = BlockType::AllNa;
    return true;
}

// How pandas joins the blocks of a column; false when we do not follow it.
bool column_type(const std::vector<BlockType>& blocks, ColumnType* out) {
    bool has[6] = {};
    for (BlockType b : blocks)
        has[static_cast<int>(b)] = true;
    const bool i = has[0], f = has[1], b = has[2], bn = has[3], t = has[4], na = has[5];
    if (blocks.empty() || t || bn) {
        *out = ColumnType::Object;
    } else if (b) {
        if (i || f || na)
            return false; // joined by numpy's own rules, which we leave to pandas
        *out = ColumnType::Bool;
    } else if (i && !f && !na)
        *out = ColumnType::Int64;
    else
        *out = ColumnType::Float64;
    return true;
}

} // namespace

Column::Column(Column&& o) noexcept
    : name(std::move(o.name)), name_escaped(o.name_escaped), type(o.type), slots(o.slots),
      kinds(o.kinds), kinds_bytes(o.kinds_bytes), blocks(std::move(o.blocks)) {
    o.slots = nullptr;
    o.kinds = nullptr;
}

Column::~Column() {
    std::free(slots);
    if (kinds)
        munmap(kinds, kinds_bytes);
}

Table::~Table() {
    std::free(buffer);
}

namespace {

// Memory that is written whole right after, asked for on huge-page boundaries and, where it is
// large, marked for huge pages while they come quickly: one fault then maps 2 MiB instead of
// 4 KiB. Unmarked where its writers fault it in themselves (huge_pages::fault_in). Freed with
// free().
void* alloc_written(size_t n, bool mark = true) {
    constexpr size_t kHuge = huge_pages::HUGE_PAGE;
    if (n < 2 * kHuge)
        return std::malloc(std::max<size_t>(n, 1));
    const size_t whole = (n + kHuge - 1) & ~(kHuge - 1);
    void* p = std::aligned_alloc(kHuge, whole);
    if (p && mark)
        huge_pages::ask(p, whole);
    return p;
}

} // namespace

int64_t block_rows_for(size_t width) {
    const int64_t heuristic = static_cast<int64_t>((size_t(1) << 20) / std::max<size_t>(width, 1));
    int64_t b = 1;
    while (b * 2 < heuristic)
        b *= 2;
    return b;
}

namespace {

enum class Step { Done, NeedMore };

// Whether a block whose cells were flagged so gets its text read again (text cells, truth values
// among numbers, long whole numbers among decimals).
bool keeps_text(const uint8_t* flags, size_t ncols) {
    for (size_t j = 0; j < ncols; ++j) {
        const uint8_t f = flags[j];
        if ((f & FText) || ((f & FBool) && (f & (FInt | FFloat))) || ((f & FLong) && (f & FFloat)))
            return true;
    }
    return false;
}

// Reads the file's bytes at [from, to) of the buffer again; false when the file no longer has
// them.
using Refill = std::function<bool(size_t from, size_t to)>;

// A thread hands back the text it has parsed of a block once this much is behind it and no cell
// so far needs it again, instead of holding it to the block's end: with every thread amid a block
// of a wide table, those blocks' text was a fifth of the load's peak.
constexpr size_t EARLY_RELEASE_BYTES = size_t(256) << 10;

// Parses the text read so far; NeedMore when it ends before the rows asked for (`eof` false).
// With `refill`, text handed back early is read again from the file where its block turns out
// to need it.
Step parse(Table& t, const char* data, size_t size, bool eof, const Refill& refill = {}) {
    const Options& opt = t.opt;
    t.columns.clear();
    t.block_starts.clear();
    t.rows = 0;
    auto leave = [&](const char* why) {
        t.fallback = why;
        t.columns.clear();
        return Step::Done;
    };
    auto short_text = [&](const char* why) { return eof ? leave(why) : Step::NeedMore; };
    const char* p = data;
    const char* end = data + size;
    const bool bom = size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0;
    if (bom && opt.encoding != Encoding::Utf8Sig)
        return leave("byte order mark");
    if (bom)
        p += 3;
    // pandas drops a second mark too: the decoder takes the first, its parser the next.
    if (bom && size >= 6 && std::memcmp(data + 3, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    const char* text_begin = p;
    // pandas' pieces: bytes from the file's start, or characters after the mark its decoder
    // drops for utf-8-sig.
    t.pieces.clear();
    if (opt.encoding == Encoding::Utf8Sig) {
        size_t chars = 0;
        for (const char* c = bom ? data + 3 : data; c < end; ++c)
            if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80 && chars++ % kPandasPiece == 0 &&
                chars > 1)
                t.pieces.push_back(c);
    } else {
        for (size_t at = kPandasPiece; at < size; at += kPandasPiece)
            t.pieces.push_back(data + at);
    }

    // Lines above the table: pandas counts them as lines, quotes and all.
    for (int64_t i = 0; i < opt.skip_lines; ++i) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (!nl)
            return short_text("short file");
        if (std::memchr(p, '"', nl - p) || std::memchr(p, '\r', std::max<ptrdiff_t>(0, nl - p - 1)))
            return leave("quotes above the table");
        p = nl + 1;
    }

    Fields fields(opt.sep);
    fields.pieces = &t.pieces;
    bool odd = false;
    p = skip_blank(p, end);
    if (p == end)
        return short_text("no data");
    {
        const char* after = next_record(p, end, opt.sep, fields, &odd);
        if (static_cast<uint64_t>(after - p) > opt.max_line_bytes)
            throw LineTooLong(0, opt.max_line_bytes);
        if (after == end && !eof)
            return Step::NeedMore; // the first line may go on
        if (odd)
            return leave("dialect");
        t.columns.resize(fields.size());
        if (opt.header) {
            for (size_t j = 0; j < fields.size(); ++j) {
                t.columns[j].name.assign(fields[j].s, fields[j].n);
                t.columns[j].name_escaped = fields[j].escaped;
            }
            p = skip_blank(after, end);
        }
    }
    const size_t ncols = t.columns.size();
    if (fields.size() == 1 && !fields[0].quoted && fields[0].n > 0 &&
        std::all_of(fields[0].s, fields[0].s + fields[0].n,
                    [](char c) { return c == ' ' || c == '\t'; }))
        return leave("blank-looking line");

    // Where the rows end: the whole file, or the first `nrows` of them.
    const char* data_begin = p;
    const char* data_end = end;
    if (opt.nrows == 0)
        return leave("no rows asked");
    if (opt.nrows > 0) {
        int64_t rows, too_long;
        bool stopped;
        data_end = count_records(data_begin, end, opt.nrows, opt.max_line_bytes, &rows, &too_long,
                                 &stopped);
        if (too_long >= 0)
            throw LineTooLong(too_long + 1, opt.max_line_bytes);
        if (!stopped && !eof)
            return Step::NeedMore;
    }
    t.end = data_end;

    const size_t span = static_cast<size_t>(data_end - data_begin);
    const int nt = thread_count(opt, span);
    std::vector<const char*> cut(nt + 1);
    for (int i = 0; i <= nt; ++i)
        cut[i] = data_begin + span * i / nt;
    if (opt.encoding != Encoding::Latin1) {
        // Cuts on character starts, so each range holds whole characters.
        for (int i = 1; i < nt; ++i)
            while (cut[i] < data_end && (static_cast<unsigned char>(*cut[i]) & 0xC0) == 0x80)
                ++cut[i];
    }

    // Quotes per range, and the text checked as UTF-8 on the way.
    std::vector<int64_t> quotes(nt);
    std::atomic<bool> bad_text{false};
    if ((opt.encoding != Encoding::Latin1 &&
         !valid_utf8(reinterpret_cast<const unsigned char*>(text_begin),
                     reinterpret_cast<const unsigned char*>(data_begin))) ||
        std::memchr(text_begin, 0, data_begin - text_begin))
        return leave("not UTF-8 or a NUL byte");
    run_parallel(nt, [&](int i) {
        bool nul = false, high = false;
        quotes[i] = scan_bytes(cut[i], cut[i + 1], &nul, &high);
        // pandas ends a field's text at a NUL byte; such files are left to it.
        if (nul)
            bad_text = true;
        if (high && opt.encoding != Encoding::Latin1 &&
            !valid_utf8(reinterpret_cast<const unsigned char*>(cut[i]),
                        reinterpret_cast<const unsigned char*>(cut[i + 1])))
            bad_text = true;
    });
    if (bad_text)
        return leave("not UTF-8 or a NUL byte"); // pandas says where

    // Each range starts at the first record that starts in it.
    std::vector<const char*> start(nt + 1, data_end);
    start[0] = data_begin;
    {
        std::vector<int64_t> before(nt, 0);
        for (int i = 1; i < nt; ++i)
            before[i] = before[i - 1] + quotes[i - 1];
        run_parallel(nt, [&](int i) {
            if (i == 0)
                return;
            bool inq = before[i] & 1;
            for (const char* q = cut[i]; q < cut[i + 1]; ++q) {
                if (*q == '"')
                    inq = !inq;
                else if (*q == '\n' && !inq) {
                    start[i] = q + 1;
                    return;
                }
            }
            start[i] = nullptr; // no record starts here
        });
        // A range without a start joins the one before it.
        const char* next = data_end;
        for (int i = nt - 1; i >= 1; --i) {
            if (!start[i])
                start[i] = next;
            next = start[i];
        }
    }

    std::vector<int64_t> count(nt), long_at(nt);
    run_parallel(nt, [&](int i) {
        bool stopped;
        count_records(start[i], start[i + 1], -1, opt.max_line_bytes, &count[i], &long_at[i],
                      &stopped);
    });
    std::vector<int64_t> base(nt + 1, 0);
    for (int i = 0; i < nt; ++i)
        base[i + 1] = base[i] + count[i];
    for (int i = 0; i < nt; ++i)
        if (long_at[i] >= 0)
            throw LineTooLong(base[i] + long_at[i] + 1, opt.max_line_bytes);
    const int64_t rows = base[nt];
    t.rows = rows;
    t.block_rows = block_rows_for(ncols);
    const int64_t nblocks = (rows + t.block_rows - 1) / t.block_rows;
    t.block_starts.assign(nblocks, nullptr);

    // Where a range holds several blocks, each range is moved on to start at a block's first
    // row, so that no block is cut between two threads and each block's text can be handed back
    // as soon as its thread is done with it (below).
    if (nt > 1 && rows / nt >= 2 * t.block_rows) {
        std::vector<const char*> moved(nt + 1, nullptr);
        std::vector<int64_t> row(nt + 1, 0);
        row[nt] = rows;
        moved[0] = start[0];
        moved[nt] = start[nt];
        std::atomic<bool> uneven{false};
        run_parallel(nt, [&](int i) {
            if (i == 0)
                return;
            row[i] = (base[i] + t.block_rows - 1) / t.block_rows * t.block_rows;
            if (row[i] >= base[i + 1])
                return void(uneven = true);
            moved[i] = start[i];
            if (row[i] > base[i]) {
                int64_t n, too_long;
                bool stopped;
                moved[i] = count_records(start[i], start[i + 1], row[i] - base[i],
                                         opt.max_line_bytes, &n, &too_long, &stopped);
                if (!stopped)
                    uneven = true;
            }
        });
        if (!uneven) {
            for (int i = 1; i < nt; ++i) {
                start[i] = moved[i];
                base[i] = row[i];
            }
        }
    }

    // Slots not cleared: each range's thread writes its own rows first. Kinds mapped cleared,
    // their pages made only where a kind other than KInt is written.
    for (auto& c : t.columns) {
        c.slots = static_cast<uint64_t*>(alloc_written(static_cast<size_t>(rows) * 8));
        if (!c.slots)
            throw std::bad_alloc();
        c.kinds_bytes = static_cast<size_t>(std::max<int64_t>(rows, 1));
        void* k = mmap(nullptr, c.kinds_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (k == MAP_FAILED)
            throw std::bad_alloc();
        c.kinds = static_cast<uint8_t*>(k);
    }

    // Per block, the ranges that hold a part of it and how many are done with theirs: the last
    // one done joins the parts' flags, and where no cell's text is read again (no text, no
    // truth values among numbers, no long whole numbers among decimals), hands the block's part
    // of the file back to the system, so that a table of numbers never holds both its text and
    // its values whole.
    std::vector<int> parts(nblocks, 0);
    for (int i = 0; i < nt; ++i)
        if (base[i] < base[i + 1])
            for (int64_t b = base[i] / t.block_rows; b <= (base[i + 1] - 1) / t.block_rows; ++b)
                ++parts[b];
    std::unique_ptr<std::atomic<int>[]> parts_done(new std::atomic<int>[nblocks]);
    for (int64_t b = 0; b < nblocks; ++b)
        parts_done[b].store(0, std::memory_order_relaxed);
    std::vector<const char*> block_end(nblocks, nullptr);
    // Per range and block of it, the page-aligned text handed back before the block was done.
    std::vector<std::vector<std::pair<const char*, const char*>>> early(nt);
    std::atomic<bool> refill_failed{false};

    // The rows, each range on its thread.
    std::atomic<bool> surprise{false};
    std::atomic<bool> stopped{false};
    std::vector<std::vector<uint8_t>> flags(nt);
    auto part_done = [&](int64_t b) {
        if (parts_done[b].fetch_add(1, std::memory_order_acq_rel) + 1 != parts[b])
            return;
        std::vector<uint8_t> joined(ncols, 0);
        auto holds_b = [&](int k) {
            return base[k] < base[k + 1] && base[k] / t.block_rows <= b &&
                   (base[k + 1] - 1) / t.block_rows >= b;
        };
        for (int k = 0; k < nt; ++k) {
            if (!holds_b(k))
                continue;
            const uint8_t* fk = flags[k].data() + (b - base[k] / t.block_rows) * ncols;
            for (size_t j = 0; j < ncols; ++j)
                joined[j] |= fk[j];
        }
        if (!keeps_text(joined.data(), ncols)) {
            release_pages(t.block_starts[b], block_end[b]);
            return;
        }
        // The block's text is read again: what went back early comes back from the file.
        for (int k = 0; k < nt; ++k) {
            if (!holds_b(k) || early[k].empty())
                continue;
            const auto [a, e] = early[k][b - base[k] / t.block_rows];
            if (a < e && !refill(static_cast<size_t>(a - data), static_cast<size_t>(e - data)))
                refill_failed = true;
        }
    };
    run_parallel(nt, [&](int i) {
        const int64_t first = base[i], last = base[i + 1];
        if (first == last) {
            if (skip_blank(start[i], start[i + 1]) != start[i + 1])
                surprise = true;
            return;
        }
        const int64_t b0 = first / t.block_rows;
        const int64_t nb = (last - 1) / t.block_rows - b0 + 1;
        std::vector<uint8_t>& fl = flags[i];
        fl.assign(nb * ncols, 0);
        if (refill)
            early[i].assign(nb, {nullptr, nullptr});
        const char* part_start = nullptr; // this range's first byte of its current block
        bool early_off = false;           // a cell of the current block needs its text
        Fields f(opt.sep);
        f.pieces = &t.pieces;
        std::vector<uint64_t*> slot(ncols);
        std::vector<uint8_t*> kind(ncols);
        for (size_t j = 0; j < ncols; ++j) {
            slot[j] = t.columns[j].slots;
            kind[j] = t.columns[j].kinds;
        }
        // A column's kinds in a block (or this range's part of it) are written only once two
        // kinds have been seen in it; a part of one kind throughout is filled at its end, unless
        // that kind is KInt (the cleared value) or, in a block wholly in this range, KFloat
        // (a block of only decimals is never asked its kinds). A column of only whole numbers or
        // only decimals thus makes no pages for its kinds.
        constexpr uint8_t kUnset = 0xFF;
        std::vector<uint8_t> one_kind(ncols, kUnset), mixed(ncols, 0);
        bool whole_block = false;
        int64_t seg = first;
        const char* q = skip_blank(start[i], start[i + 1]);
        bool bad = false;
        for (int64_t r = first; r < last; ++r) {
            if (q >= start[i + 1] ||
                (((r - first) & 4095) == 0 && surprise.load(std::memory_order_relaxed)))
                return void(surprise = true);
            if (r % t.block_rows == 0)
                t.block_starts[r / t.block_rows] = q;
            if (r == first || r % t.block_rows == 0) {
                whole_block = r % t.block_rows == 0 && parts[r / t.block_rows] == 1;
                seg = r;
                part_start = q;
                early_off = !refill;
                std::fill(one_kind.begin(), one_kind.end(), kUnset);
                std::fill(mixed.begin(), mixed.end(), 0);
            }
            q = next_record(q, start[i + 1], opt.sep, f, &bad);
            if (bad || f.size() != ncols)
                return void(surprise = true);
            if (ncols == 1 && !f[0].quoted && f[0].n &&
                std::all_of(f[0].s, f[0].s + f[0].n, [](char c) { return c == ' ' || c == '\t'; }))
                return void(surprise = true); // pandas skips it as blank
            uint8_t* bf = fl.data() + (r / t.block_rows - b0) * ncols;
            for (size_t j = 0; j < ncols; ++j) {
                uint8_t k = KInt;
                if (!classify(f[j], data, opt.decimal, slot[j] + r, &k, bf + j))
                    return void(surprise = true);
                if (!mixed[j]) {
                    if (k == one_kind[j])
                        continue;
                    if (one_kind[j] == kUnset) {
                        one_kind[j] = k;
                        continue;
                    }
                    mixed[j] = 1;
                    if (one_kind[j] != KInt)
                        std::memset(kind[j] + seg, one_kind[j], static_cast<size_t>(r - seg));
                }
                if (k != KInt)
                    kind[j][r] = k;
            }
            q = skip_blank(q, start[i + 1]);
            if (!early_off) {
                auto& [a, e] = early[i][r / t.block_rows - b0];
                const char* from = a ? e : part_start;
                if (static_cast<size_t>(q - from) >= EARLY_RELEASE_BYTES) {
                    if (keeps_text(bf, ncols)) {
                        early_off = true;
                    } else if (const auto [lo, hi] = release_pages(from, q); lo) {
                        // Whole pages only: the first may hold the range before's text, the
                        // last the rows still to come.
                        if (!a)
                            a = lo;
                        e = hi;
                    }
                }
            }
            if ((r + 1) % t.block_rows == 0 || r + 1 == last) {
                const int64_t b = r / t.block_rows;
                for (size_t j = 0; j < ncols; ++j)
                    if (!mixed[j] && one_kind[j] != KInt && !(whole_block && one_kind[j] == KFloat))
                        std::memset(kind[j] + seg, one_kind[j], static_cast<size_t>(r + 1 - seg));
                if ((r + 1) % t.block_rows == 0 || r + 1 == rows)
                    block_end[b] = q;
                part_done(b);
                if (opt.progress) {
                    opt.progress->add(r + 1 - seg);
                    if (opt.progress->stopped())
                        return void(stopped = true);
                }
            }
        }
        if (q != start[i + 1])
            surprise = true;
    });
    if (stopped)
        throw Cancelled();
    if (surprise)
        return leave("a form pandas reads its own way");
    if (refill_failed)
        return leave("the file changed while it was read");

    // Block types, the ranges' flags joined.
    // pandas tries a block's cells as whole numbers first, in order, until one is not; 19
    // leading digits or more may overflow that pass, and what it makes of the block then turns
    // on the order of its cells: such a block is left to pandas, unless a cell before it has
    // ended the pass. The parts of a block come here in their order.
    std::vector<uint8_t> bflags(nblocks * ncols, 0);
    for (int i = 0; i < nt; ++i) {
        if (base[i] == base[i + 1])
            continue;
        const int64_t b0 = base[i] / t.block_rows;
        for (size_t k = 0; k < flags[i].size(); ++k) {
            uint8_t& to = bflags[b0 * ncols + k];
            if ((flags[i][k] & FWide) && !(to & (FFloat | FText | FBool)))
                return leave("a decimal that overflows pandas' integer pass");
            to |= flags[i][k] & ~FWide;
        }
    }
    for (size_t j = 0; j < ncols; ++j) {
        Column& c = t.columns[j];
        c.blocks.resize(nblocks);
        for (int64_t b = 0; b < nblocks; ++b)
            block_type(bflags[b * ncols + j], &c.blocks[b]);
        if (!column_type(c.blocks, &c.type))
            return leave("true/false joined with numbers");
    }

    // Decimal columns: whole numbers and gaps as doubles, the columns shared out to threads.
    std::atomic<size_t> next_col{0};
    run_parallel(std::min<int>(nt, static_cast<int>(ncols)), [&](int) {
        for (size_t j; (j = next_col++) < ncols;) {
            Column& c = t.columns[j];
            if (c.type != ColumnType::Float64 && c.type != ColumnType::Object)
                continue;
            for (int64_t b = 0; b < nblocks; ++b) {
                const BlockType bt = c.blocks[b];
                if (c.type == ColumnType::Object && bt != BlockType::Float &&
                    bt != BlockType::AllNa)
                    continue;
                const int64_t r0 = b * t.block_rows, r1 = std::min(rows, (b + 1) * t.block_rows);
                const uint8_t bf = bflags[b * ncols + j];
                if (bt == BlockType::Float && (bf & FLong) && (bf & FFloat)) {
                    // A block with decimals and whole numbers of over 15 digits (or a negative
                    // zero): pandas reads them digit by digit as decimals, which a cast would not
                    // match. Whole numbers with gaps only, it casts.
                    Fields f(opt.sep);
                    f.pieces = &t.pieces;
                    bool odd = false;
                    const char* q = t.block_starts[b];
                    for (int64_t r = r0; r < r1; ++r) {
                        q = skip_blank(next_record(q, data_end, opt.sep, f, &odd), data_end);
                        if (c.kinds[r] != KInt)
                            continue;
                        double d = 0;
                        bool range = false;
                        parse_float(f[j].s, f[j].n, opt.decimal, &d, &range);
                        std::memcpy(c.slots + r, &d, 8);
                        c.kinds[r] = KFloat;
                    }
                }
                if (bf == FFloat)
                    continue;                             // decimals only: already doubles
                const bool whole = (bf & ~FLong) == FInt; // whole numbers only: their kinds unread
                for (int64_t r = r0; r < r1; ++r) {
                    double d;
                    if (whole || c.kinds[r] == KInt) {
                        int64_t v;
                        std::memcpy(&v, c.slots + r, 8);
                        d = static_cast<double>(v);
                    } else if (c.kinds[r] == KFloat) {
                        continue;
                    } else {
                        d = std::numeric_limits<double>::quiet_NaN();
                    }
                    std::memcpy(c.slots + r, &d, 8);
                }
            }
        }
    });
    return Step::Done;
}

std::unique_ptr<Table> read_file(const std::string& path, const Options& opt) {
    auto table = std::make_unique<Table>();
    Table& t = *table;
    t.opt = opt;
    if (opt.sep == '"' || opt.sep == '\n' || opt.sep == '\r' || opt.decimal == opt.sep) {
        t.fallback = "dialect";
        return table;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ReadFailed("cannot open");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw ReadFailed("not a file");
    const auto file_size = static_cast<uint64_t>(st.st_size);
    const uint64_t base = std::min(opt.range_begin, file_size);
    size_t size = static_cast<size_t>(file_size - base);
    if (opt.range_length >= 0)
        size = std::min(size, static_cast<size_t>(opt.range_length));
    // Read, not mapped: a file cut short while it is read must not take the process down.
    auto fill = [&](size_t from, size_t to) {
        while (from < to) {
            const ssize_t got =
                ::pread(fd, t.buffer + from, to - from, static_cast<off_t>(base + from));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            from += static_cast<size_t>(got);
        }
        return true;
    };
    if (opt.nrows < 0) {
        t.buffer = static_cast<char*>(alloc_written(size, false));
        if (!t.buffer)
            throw std::bad_alloc();
        const int nt = thread_count(opt, size);
        std::atomic<bool> cut_short{false};
        run_parallel(nt, [&](int i) {
            if (size >= 2 * huge_pages::HUGE_PAGE)
                huge_pages::fault_in(t.buffer + size * i / nt, size * (i + 1) / nt - size * i / nt);
            if (!fill(size * i / nt, size * (i + 1) / nt))
                cut_short = true;
        });
        if (cut_short)
            t.fallback = "the file changed while it was read";
        else
            parse(t, t.buffer, size, true, fill);
        return table;
    }
    // The first rows: a growing head of the file, until it holds them.
    size_t have = 0;
    for (size_t want = size_t(1) << 20;; want *= 4) {
        want = std::min(want, size);
        char* grown = static_cast<char*>(std::realloc(t.buffer, std::max<size_t>(want, 1)));
        if (!grown)
            throw std::bad_alloc();
        t.buffer = grown;
        const bool whole = fill(have, want);
        have = want;
        if (!whole) {
            t.fallback = "the file changed while it was read";
            return table;
        }
        if (parse(t, t.buffer, have, have == size) == Step::Done)
            return table;
    }
}

} // namespace

std::unique_ptr<Table> read(const std::string& path, const Options& opt) {
    ReadProgress* progress = opt.progress;
    if (!progress)
        return read_file(path, opt);
    progress->begin();
    try {
        auto table = read_file(path, opt);
        if (!table->fallback.empty())
            progress->forget(); // the reader it goes to does not count
        return table;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        progress->forget();
        throw;
    }
}

} // namespace quorvancore::csvnative
