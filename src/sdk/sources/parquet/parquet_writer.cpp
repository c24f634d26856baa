// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_writer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "sdk/sources/parquet/parquet_codecs.h"
#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/text_bytes.h"
#include "sdk/sources/work_pool.h"

namespace quorvancore::parquet {

namespace {

struct Out {
    std::FILE* f = nullptr;
    int64_t pos = 0;
    void put(const void* p, size_t n) {
        if (n && std::fwrite(p, 1, n, f) != n)
            throw ParquetError(std::string("The Parquet file could not be written: ") +
                               std::strerror(errno));
        pos += int64_t(n);
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
};

// What the encoders read of a column's values or of a dictionary: fixed-width values packed at
// `fixed`, or byte arrays as `bytes` with `offsets` (count + 1).
struct ValuesView {
    Physical type = Physical::INT32;
    int width = 4;
    size_t count = 0;
    const uint8_t* fixed = nullptr;
    const uint8_t* bytes = nullptr;
    const int64_t* offsets = nullptr;

    size_t size() const { return count; }
};

ValuesView view_of(const Values& v) {
    return {v.type, v.width, v.size(), v.fixed.data(), v.bytes.data(), v.offsets.data()};
}

ValuesView values_of(const WriteColumn& c) {
    ValuesView v = view_of(c.values);
    if (c.borrowed) {
        v.fixed = c.borrowed;
        v.count = c.borrowed_count;
    } else if (c.borrowed_offsets) {
        v.bytes = c.borrowed_bytes;
        v.offsets = c.borrowed_offsets;
        v.count = c.borrowed_count;
    }
    return v;
}

void le32_out(std::string& s, uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
}

// Plain bytes of values [from, to) of `v`.
void plain(const ValuesView& v, size_t from, size_t to, std::string& s) {
    if (v.type == Physical::BOOLEAN) {
        const size_t at = s.size();
        s.resize(at + (to - from + 7) / 8, '\0');
        for (size_t i = from; i < to; ++i)
            if (v.fixed[i])
                s[at + (i - from) / 8] |= char(1 << ((i - from) % 8));
        return;
    }
    if (v.width) {
        s.append(reinterpret_cast<const char*>(v.fixed) + from * size_t(v.width),
                 (to - from) * size_t(v.width));
        return;
    }
    for (size_t i = from; i < to; ++i) {
        const int64_t a = v.offsets[i], b = v.offsets[i + 1];
        le32_out(s, uint32_t(b - a));
        s.append(reinterpret_cast<const char*>(v.bytes) + a, size_t(b - a));
    }
}

std::string_view value_at(const ValuesView& v, size_t i) {
    if (v.width)
        return {reinterpret_cast<const char*>(v.fixed) + i * size_t(v.width), size_t(v.width)};
    return {reinterpret_cast<const char*>(v.bytes) + v.offsets[i],
            size_t(v.offsets[i + 1] - v.offsets[i])};
}

// Min and max of values [from, to) of `v` (the column's own or its dictionary) as their plain
// bytes; none for types without an order here.
void statistics(const WriteColumn& c, const ValuesView& v, size_t from, size_t to, Statistics& s) {
    if (from == to || c.logical.kind == "DECIMAL" || c.logical.kind == "INTERVAL" ||
        v.type == Physical::INT96 || v.type == Physical::FIXED_LEN_BYTE_ARRAY)
        return;
    auto put = [&](size_t lo, size_t hi) {
        if (v.type == Physical::BOOLEAN) {
            s.min_value = std::string(1, char(v.fixed[lo]));
            s.max_value = std::string(1, char(v.fixed[hi]));
        } else {
            s.min_value = std::string(value_at(v, lo));
            s.max_value = std::string(value_at(v, hi));
        }
    };
    size_t lo = from, hi = from;
    auto scan = [&](auto get, auto less) {
        bool any = false;
        for (size_t i = from; i < to; ++i) {
            const auto x = get(i);
            if constexpr (std::is_floating_point_v<decltype(x)>)
                if (std::isnan(x))
                    continue;
            if (!any) {
                lo = hi = i;
                any = true;
                continue;
            }
            if (less(x, get(lo)))
                lo = i;
            if (less(get(hi), x))
                hi = i;
        }
        if (any)
            put(lo, hi);
    };
    auto fixed = [&](auto zero) {
        using T = decltype(zero);
        return [&v](size_t i) {
            T x;
            std::memcpy(&x, v.fixed + i * sizeof(T), sizeof(T));
            return x;
        };
    };
    auto lt = [](auto a, auto b) { return a < b; };
    switch (v.type) {
    case Physical::BOOLEAN:
        scan([&](size_t i) { return v.fixed[i]; }, lt);
        break;
    case Physical::INT32:
        if (c.unsigned_order)
            scan(fixed(uint32_t()), lt);
        else
            scan(fixed(int32_t()), lt);
        break;
    case Physical::INT64:
        if (c.unsigned_order)
            scan(fixed(uint64_t()), lt);
        else
            scan(fixed(int64_t()), lt);
        break;
    case Physical::FLOAT:
        scan(fixed(float()), lt);
        break;
    case Physical::DOUBLE:
        scan(fixed(double()), lt);
        break;
    case Physical::BYTE_ARRAY:
        // Byte-wise unsigned order, as the format's column order defines for text (the view's
        // own order: an empty text may have no bytes at all, which memcmp may not be given).
        scan([&](size_t i) { return value_at(v, i); },
             [](std::string_view a, std::string_view b) { return a < b; });
        break;
    default:
        break;
    }
}

// A page as written: its header, then its bytes as the codec made them.
struct Page {
    std::string header;
    PackBuffer body;
    size_t size = 0;
};

// A piece's pages in memory; `data_at` where its data pages begin, from its start.
struct Chunk {
    std::vector<Page> pages;
    bool dictionary = false;
    int64_t data_at = 0;
    int64_t uncompressed = 0, compressed = 0;
    Statistics statistics;
};

void add_page(Chunk& k, PageType type, std::string_view raw, Codec codec, int32_t num_values,
              Encoding encoding, bool dictionary) {
    Page& p = k.pages.emplace_back();
    std::string_view body =
        compress(codec, reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), p.body);
    if (body.data() == raw.data()) // not packed: copied, as `raw` goes with this page
        body = {static_cast<const char*>(
                    std::memcpy(p.body.room(body.size()), body.data(), body.size())),
                body.size()};
    // Held until written at its own size, not the codec's bound.
    p.body.fit(body.size());
    p.size = body.size();
    PageHeader h;
    h.type = type;
    h.uncompressed_size = int32_t(raw.size());
    h.compressed_size = int32_t(p.size);
    h.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(p.body.data()), uInt(p.size)));
    if (dictionary) {
        h.dictionary = DictionaryPageHeader{num_values, Encoding::PLAIN};
    } else {
        DataPageHeader d;
        d.num_values = num_values;
        d.encoding = encoding;
        h.data = d;
    }
    p.header = encode_page_header(h);
    k.uncompressed += int64_t(p.header.size() + raw.size());
    k.compressed += int64_t(p.header.size() + p.size);
}

const uint8_t* valid_of(const WriteColumn& c) {
    return c.borrowed_valid ? c.borrowed_valid : c.valid.data();
}

size_t valid_count(const WriteColumn& c) {
    return c.borrowed_valid ? c.borrowed_valid_count : c.valid.size();
}

double bytes_per_value(const ValuesView& v) {
    if (v.width)
        return v.type == Physical::BOOLEAN ? 0.125 : double(v.width);
    const size_t n = v.size();
    return n ? double(v.offsets[n] - v.offsets[0]) / double(n) + 4.0 : 4.0;
}

// Where a chunk's values go: through a dictionary, found by its first piece for them all (an
// open table of indices into it, keyed by the cells' bytes), or plain.
struct ChunkPlan {
    std::once_flag once;
    bool use_dict = false;
    Values dict;
    std::vector<uint16_t> index; // a dictionary holds at most 65,536 entries
};

// A run of a chunk's pages: its rows [r0, r1) and values [v0, v1), and the chunk's.
struct PieceSpan {
    size_t chunk = 0, column = 0;
    bool first = false, last = false;
    int64_t r0 = 0, r1 = 0, chunk_r0 = 0, chunk_r1 = 0;
    size_t v0 = 0, v1 = 0, chunk_v0 = 0, chunk_v1 = 0;
    // Its plain bytes, at most a page's: about what it holds while encoded, a page at a time.
    int64_t cost = 0;
};

// Text with few distinct values goes through a dictionary.
void plan_dictionary(const WriteColumn& c, const PieceSpan& s, int64_t group_rows,
                     const WriteOptions& o, ChunkPlan& plan) {
    const size_t v0 = s.chunk_v0, v1 = s.chunk_v1;
    const ValuesView v = values_of(c);
    plan.dict.type = v.type;
    plan.dict.width = v.width;
    if (!o.dictionary || v.type != Physical::BYTE_ARRAY || v1 <= v0)
        return;
    std::vector<uint16_t>& index = plan.index;
    // At most a quarter of the values distinct: a reader makes an object of each entry of
    // each group's dictionary, which costs more than plain texts past that share. A group
    // shorter than the others (the last) is allowed what it would be were it as long, or its
    // coded texts go plain and the whole column reads as plain texts (bench/engine/notes.md).
    const int64_t chunk_rows = std::max<int64_t>(1, s.chunk_r1 - s.chunk_r0);
    const double scale = double(std::max(chunk_rows, group_rows)) / double(chunk_rows);
    const size_t limit =
        std::min<size_t>(std::max<size_t>(1, size_t(double(v1 - v0) * scale) / 4), 65536);
    // An open table of entries, each slot its entry and the high half of its hash (so that a
    // probe compares bytes only where the hashes agree), grown with the entries found rather
    // than sized for the limit: a column of few distinct values takes a small one.
    constexpr uint64_t EMPTY = ~uint64_t(0);
    std::vector<uint64_t> slots(std::min<size_t>(1024, std::bit_ceil(2 * limit + 2)), EMPTY);
    size_t mask = slots.size() - 1;
    const auto tag_of = [](uint64_t hash) { return hash & ~uint64_t(0xFFFFFFFFu); };
    // Each entry as the place of its first value: a column found to have too many distinct
    // values for a dictionary has copied none of them.
    std::vector<size_t> first;
    index.reserve(v1 - v0);
    plan.use_dict = true;
    for (size_t i = v0; i < v1; ++i) {
        const std::string_view x = value_at(v, i);
        const uint64_t hash = text_bytes::hash(x.data(), x.size()), tag = tag_of(hash);
        size_t h = hash & mask;
        for (; slots[h] != EMPTY; h = (h + 1) & mask)
            if (tag_of(slots[h]) == tag && value_at(v, first[slots[h] & 0xFFFFFFFFu]) == x)
                break;
        if (slots[h] != EMPTY) {
            index.push_back(uint16_t(slots[h] & 0xFFFFFFFFu));
            continue;
        }
        if (first.size() + 1 > limit) {
            plan.use_dict = false;
            break;
        }
        index.push_back(uint16_t(first.size()));
        slots[h] = tag | first.size();
        first.push_back(i);
        if (2 * first.size() > slots.size()) { // at most half full
            slots.assign(2 * slots.size(), EMPTY);
            mask = slots.size() - 1;
            for (size_t e = 0; e < first.size(); ++e) {
                const std::string_view y = value_at(v, first[e]);
                const uint64_t hy = text_bytes::hash(y.data(), y.size());
                size_t k = hy & mask;
                while (slots[k] != EMPTY)
                    k = (k + 1) & mask;
                slots[k] = tag_of(hy) | e;
            }
        }
    }
    if (!plan.use_dict) {
        index = {};
        return;
    }
    for (size_t i : first) {
        const std::string_view x = value_at(v, i);
        append_bytes(plan.dict.bytes, x.data(), x.size());
        plan.dict.offsets.push_back(int64_t(plan.dict.bytes.size()));
    }
}

// Rows of a page of plain values of `c`.
int64_t plain_page_rows(const WriteColumn& c, const WriteOptions& o) {
    const double per = bytes_per_value(values_of(c));
    return std::max<int64_t>(1, int64_t(double(o.page_bytes) / std::max(per, 0.125)));
}

// A piece of a chunk: its run of plain pages; or, through a dictionary, the first piece encodes
// the dictionary page and every data page, the others nothing.
Chunk encode_piece(const WriteColumn& c, const PieceSpan& s, int64_t group_rows, ChunkPlan& plan,
                   const WriteOptions& o) {
    std::call_once(plan.once, [&] { plan_dictionary(c, s, group_rows, o, plan); });
    const ValuesView v = values_of(c);
    const uint8_t* valid = valid_of(c);
    Chunk k;
    const bool use_dict = plan.use_dict;
    if (use_dict && !s.first)
        return k;
    const int64_t r0 = use_dict ? s.chunk_r0 : s.r0, r1 = use_dict ? s.chunk_r1 : s.r1;
    const size_t v0 = use_dict ? s.chunk_v0 : s.v0;
    const Values& dict = plan.dict;
    // Every value is in the dictionary, so its extremes are the column's.
    if (use_dict)
        statistics(c, view_of(dict), 0, dict.size(), k.statistics);
    else
        statistics(c, v, s.v0, s.v1, k.statistics);
    if (use_dict) {
        std::string raw;
        plain(view_of(dict), 0, dict.size(), raw);
        add_page(k, PageType::DICTIONARY_PAGE, raw, o.codec, int32_t(dict.size()), Encoding::PLAIN,
                 true);
        k.dictionary = true;
        k.data_at = int64_t(k.pages.back().header.size() + k.pages.back().size);
    }
    const int64_t page_rows =
        use_dict ? std::max<int64_t>(1, o.page_bytes / 2) : plain_page_rows(c, o);
    size_t pv = v0;
    const int dict_bw = use_dict ? std::max(1, bit_width_of(dict.size() - 1)) : 0;
    for (int64_t p0 = r0; p0 < r1; p0 += page_rows) {
        const int64_t p1 = std::min(r1, p0 + page_rows);
        std::string raw;
        size_t pv1 = pv;
        if (c.optional) {
            for (int64_t r = p0; r < p1; ++r)
                pv1 += valid[r] != 0;
            // The caller's bytes, counted again: never past the values they were counted for.
            pv1 = std::min(pv1, use_dict ? s.chunk_v1 : s.v1);
            std::string enc;
            encode_hybrid(valid + p0, size_t(p1 - p0), 1, enc);
            le32_out(raw, uint32_t(enc.size()));
            raw += enc;
        } else {
            pv1 = pv + size_t(p1 - p0);
        }
        Encoding e = Encoding::PLAIN;
        // Required fixed-width values are their own plain page: packed from where they are.
        std::string_view page = raw;
        if (use_dict) {
            e = Encoding::RLE_DICTIONARY;
            raw.push_back(char(dict_bw));
            encode_hybrid(plan.index.data() + (pv - s.chunk_v0), pv1 - pv, dict_bw, raw);
            page = raw;
        } else if (!c.optional && v.width && v.type != Physical::BOOLEAN) {
            page = {reinterpret_cast<const char*>(v.fixed) + pv * size_t(v.width),
                    (pv1 - pv) * size_t(v.width)};
        } else {
            plain(v, pv, pv1, raw);
            page = raw;
        }
        add_page(k, PageType::DATA_PAGE, page, o.codec, int32_t(p1 - p0), e, false);
        pv = pv1;
    }
    if (use_dict) { // the chunk's pages are all written: its indices go
        plan.index = {};
        plan.dict = Values();
    }
    return k;
}

// The least and greatest of the pieces' extremes, as `statistics` finds them.
void merge_statistics(const WriteColumn& c, const std::vector<Statistics>& pieces,
                      Statistics& into) {
    Values ends;
    ends.type = c.type;
    ends.width = values_of(c).width;
    for (const Statistics& p : pieces)
        for (const std::optional<std::string>* x : {&p.min_value, &p.max_value}) {
            if (!*x)
                continue;
            if (ends.width) {
                ends.fixed.insert(ends.fixed.end(), (*x)->begin(), (*x)->end());
            } else {
                append_bytes(ends.bytes, (*x)->data(), (*x)->size());
                ends.offsets.push_back(int64_t(ends.bytes.size()));
            }
        }
    statistics(c, view_of(ends), 0, ends.size(), into);
}

// Encodes the pieces of every chunk on several threads, those of all chunks side by side, and
// writes them in the file's order as they are done: a few pieces ahead at most are held in
// memory, whatever the size of a group, and no more of their bytes than `window` (but one piece
// always). `group_done` gets each group's chunks as its last is written.
// The bytes of pieces held between encoding and writing (a piece's cost while encoded, then its
// pages' bytes): a quarter of the frame's, so that a small frame's pieces are not all in flight
// at once and the write's peak does not grow with its groups (figures in bench/engine/notes.md).
int64_t window_bytes(double frame_bytes) {
    return int64_t(frame_bytes / 4);
}

template <class Encode, class GroupDone>
void write_pieces(Out& out, const std::vector<WriteColumn>& columns,
                  const std::vector<PieceSpan>& pieces, size_t groups, size_t threads,
                  int64_t window, Codec codec, Encode encode, GroupDone group_done) {
    const size_t per = columns.size(), tasks = pieces.size();
    if (per == 0) // rows without columns: groups that hold only their count
        for (size_t g = 0; g < groups; ++g)
            group_done(g, {});
    if (tasks == 0)
        return;
    // One piece ahead a thread: more raised the peak for little time (bench/engine/notes.md).
    const size_t ahead = threads;
    std::vector<std::optional<Chunk>> done(tasks);
    std::mutex m;
    std::condition_variable ready, room;
    size_t next = 0, written = 0;
    int64_t held = 0; // of the pieces taken and not yet written: their cost, once done their bytes
    std::exception_ptr error;
    auto work = [&] {
        for (;;) {
            size_t t;
            {
                std::unique_lock lock(m);
                room.wait(lock, [&] {
                    return error || next >= tasks ||
                           (next < written + ahead &&
                            (held == 0 || held + pieces[next].cost <= window));
                });
                if (error || next >= tasks)
                    return;
                t = next++;
                held += pieces[t].cost;
            }
            try {
                Chunk k = encode(t);
                std::lock_guard lock(m);
                // What it holds now, for what it might have held.
                held += k.compressed - pieces[t].cost;
                done[t] = std::move(k);
            } catch (...) {
                std::lock_guard lock(m);
                if (!error)
                    error = std::current_exception();
            }
            ready.notify_all();
            room.notify_all();
        }
    };
    // Fewer threads than asked where fewer are to be had: the ones running share the work.
    std::optional<Crew> pool(std::in_place, std::min(threads, tasks), work);
    auto stop = [&] {
        {
            std::lock_guard lock(m);
            if (!error)
                error =
                    std::make_exception_ptr(ParquetError("The Parquet file could not be written"));
        }
        room.notify_all();
        pool.reset();
    };
    try {
        std::vector<ColumnChunk> group;
        ColumnMeta cm;
        std::vector<Statistics> extremes;
        bool have_data = false;
        for (size_t t = 0; t < tasks; ++t) {
            Chunk k;
            if (pool->size() == 0) // not one thread to be had: this one encodes each piece
                done[t] = encode(t);
            {
                std::unique_lock lock(m);
                ready.wait(lock, [&] { return error || done[t].has_value(); });
                if (!done[t])
                    std::rethrow_exception(error);
                k = std::move(*done[t]);
                done[t].reset();
                written = t + 1;
                if (pool->size() > 0)
                    held -= k.compressed;
            }
            room.notify_all();
            const PieceSpan& s = pieces[t];
            const WriteColumn& c = columns[s.column];
            if (s.first) {
                cm = ColumnMeta();
                cm.type = c.type;
                cm.path = {c.name};
                cm.codec = codec;
                cm.num_values = s.chunk_r1 - s.chunk_r0;
                cm.statistics.null_count =
                    (s.chunk_r1 - s.chunk_r0) - int64_t(s.chunk_v1 - s.chunk_v0);
                extremes.clear();
                have_data = false;
            }
            if (k.dictionary)
                cm.dictionary_page_offset = out.pos;
            if (!have_data && !k.pages.empty()) {
                cm.data_page_offset = out.pos + k.data_at;
                have_data = true;
            }
            cm.total_uncompressed_size += k.uncompressed;
            cm.total_compressed_size += k.compressed;
            extremes.push_back(std::move(k.statistics));
            for (const Page& p : k.pages) {
                out.put(p.header);
                out.put(p.body.data(), p.size);
            }
            if (!s.last)
                continue;
            if (!have_data) // a chunk without rows
                cm.data_page_offset = out.pos;
            merge_statistics(c, extremes, cm.statistics);
            ColumnChunk cc;
            cc.meta = std::move(cm);
            group.push_back(std::move(cc));
            if (group.size() == per) {
                group_done(s.chunk / per, std::move(group));
                group = {};
            }
        }
    } catch (...) {
        stop();
        throw;
    }
    pool.reset();
}

} // namespace

void write_file(const std::string& path, const std::vector<WriteColumn>& columns, int64_t num_rows,
                const WriteOptions& o) {
    for (const WriteColumn& c : columns) {
        if (c.optional && int64_t(valid_count(c)) != num_rows)
            throw ParquetError("A column to write has a number of rows other than the frame's");
        if (!c.optional && int64_t(values_of(c).size()) != num_rows)
            throw ParquetError("A column to write has a number of rows other than the frame's");
    }
    double row_bytes = 0;
    for (const WriteColumn& c : columns)
        row_bytes += bytes_per_value(values_of(c)) + (c.optional ? 0.125 : 0);
    int64_t group_rows = o.row_group_rows;
    if (group_rows <= 0) {
        const auto rows_in = [&](int64_t bytes) {
            return int64_t(double(bytes) / std::max(row_bytes, 1.0));
        };
        // Groups of the least rows and the rest in a last one, as DuckDB cuts its own: its
        // reader takes each group on one thread, so a group of more rows takes it as much
        // longer. A short last group's texts keep their dictionary (`plan_dictionary`).
        group_rows = std::max<int64_t>(1, o.row_group_least_rows);
        if (rows_in(o.row_group_most_bytes) < group_rows)
            group_rows =
                std::max<int64_t>(1, rows_in(std::min(o.row_group_bytes, o.row_group_most_bytes)));
    }

    const size_t threads = std::max(1u, std::thread::hardware_concurrency());
    Out out;
    out.f = std::fopen(path.c_str(), "wb");
    if (!out.f)
        throw ParquetError(std::string("The Parquet file could not be written: ") +
                           std::strerror(errno));
    try {
        out.put("PAR1", 4);
        FileMeta meta;
        meta.version = 2;
        meta.num_rows = num_rows;
        meta.created_by = "quorvan parquet writer";
        meta.key_values = o.key_values;
        SchemaElement root;
        root.name = "schema";
        root.num_children = int32_t(columns.size());
        meta.schema.push_back(root);
        for (const WriteColumn& c : columns) {
            SchemaElement e;
            e.name = c.name;
            e.type = c.type;
            e.type_length = c.type_length;
            e.repetition = c.optional ? Repetition::OPTIONAL : Repetition::REQUIRED;
            e.logical = c.logical;
            meta.schema.push_back(e);
        }
        // Each chunk cut into pieces of a few plain pages, with each piece's span of rows and
        // of present values, so that a large group's chunks are encoded on several threads and
        // written a piece at a time.
        std::vector<PieceSpan> pieces;
        std::vector<int64_t> group_rows_of;
        std::vector<size_t> cursor(columns.size(), 0);
        std::vector<int64_t> page_rows(columns.size());
        for (size_t ci = 0; ci < columns.size(); ++ci)
            page_rows[ci] =
                std::max<int64_t>(1, o.pages_per_piece) * plain_page_rows(columns[ci], o);
        size_t chunk = 0;
        for (int64_t r0 = 0; r0 < num_rows; r0 += group_rows) {
            const int64_t r1 = std::min(num_rows, r0 + group_rows);
            group_rows_of.push_back(r1 - r0);
            for (size_t ci = 0; ci < columns.size(); ++ci, ++chunk) {
                const WriteColumn& c = columns[ci];
                const size_t first = pieces.size(), v0 = cursor[ci];
                for (int64_t p0 = r0; p0 < r1; p0 += page_rows[ci]) {
                    PieceSpan s;
                    s.chunk = chunk;
                    s.column = ci;
                    s.r0 = p0;
                    s.r1 = std::min(r1, p0 + page_rows[ci]);
                    s.v0 = cursor[ci];
                    if (c.optional)
                        for (int64_t r = s.r0; r < s.r1; ++r)
                            cursor[ci] += valid_of(c)[r] != 0;
                    else
                        cursor[ci] += size_t(s.r1 - s.r0);
                    s.v1 = cursor[ci];
                    s.cost = std::min<int64_t>(
                        o.page_bytes, int64_t(double(s.v1 - s.v0) * bytes_per_value(values_of(c))) +
                                          (c.optional ? (s.r1 - s.r0) / 8 : 0));
                    pieces.push_back(s);
                }
                for (size_t k = first; k < pieces.size(); ++k) {
                    PieceSpan& s = pieces[k];
                    s.first = k == first;
                    s.last = k + 1 == pieces.size();
                    s.chunk_r0 = r0;
                    s.chunk_r1 = r1;
                    s.chunk_v0 = v0;
                    s.chunk_v1 = cursor[ci];
                }
            }
        }
        for (size_t ci = 0; ci < columns.size(); ++ci)
            if (columns[ci].optional && cursor[ci] != values_of(columns[ci]).size())
                throw ParquetError(
                    "A column to write has a number of values other than its rows say");
        std::unique_ptr<ChunkPlan[]> plans(new ChunkPlan[chunk]);
        write_pieces(
            out, columns, pieces, group_rows_of.size(), threads,
            window_bytes(row_bytes * double(num_rows)), o.codec,
            [&](size_t t) {
                const PieceSpan& s = pieces[t];
                return encode_piece(columns[s.column], s, group_rows, plans[s.chunk], o);
            },
            [&](size_t gi, std::vector<ColumnChunk>&& chunks) {
                RowGroup rg;
                rg.num_rows = group_rows_of[gi];
                rg.columns = std::move(chunks);
                meta.row_groups.push_back(std::move(rg));
            });
        const std::string footer = encode_file_meta(meta);
        out.put(footer);
        std::string tail;
        le32_out(tail, uint32_t(footer.size()));
        tail += "PAR1";
        out.put(tail);
        if (std::fclose(out.f) != 0) {
            out.f = nullptr;
            throw ParquetError(std::string("The Parquet file could not be written: ") +
                               std::strerror(errno));
        }
        out.f = nullptr;
    } catch (...) {
        if (out.f)
            std::fclose(out.f);
        std::remove(path.c_str());
        throw;
    }
}

} // namespace quorvancore::parquet
