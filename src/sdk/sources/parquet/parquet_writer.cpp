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
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "sdk/sources/parquet/parquet_codecs.h"
#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/text_bytes.h"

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

std::string_view value_at(const Values& v, size_t i) {
    return value_at(view_of(v), i);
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
        // Byte-wise unsigned order, as the format's column order defines for text.
        scan([&](size_t i) { return value_at(v, i); },
             [](std::string_view a, std::string_view b) {
                 const int r = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
                 return r < 0 || (r == 0 && a.size() < b.size());
             });
        break;
    default:
        break;
    }
}

struct Page {
    std::string header, body;
};

Page make_page(PageType type, const std::string& raw, Codec codec, int32_t num_values,
               Encoding encoding, bool dictionary) {
    Page p;
    p.body = compress(codec, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    PageHeader h;
    h.type = type;
    h.uncompressed_size = int32_t(raw.size());
    h.compressed_size = int32_t(p.body.size());
    h.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(p.body.data()), uInt(p.body.size())));
    if (dictionary) {
        h.dictionary = DictionaryPageHeader{num_values, Encoding::PLAIN};
    } else {
        DataPageHeader d;
        d.num_values = num_values;
        d.encoding = encoding;
        h.data = d;
    }
    p.header = encode_page_header(h);
    return p;
}

double bytes_per_value(const ValuesView& v) {
    if (v.width)
        return v.type == Physical::BOOLEAN ? 0.125 : double(v.width);
    const size_t n = v.size();
    return n ? double(v.offsets[n] - v.offsets[0]) / double(n) + 4.0 : 4.0;
}

// One column's chunk of one row group, its pages in memory; offsets relative to its start.
struct Chunk {
    std::string bytes;
    ColumnMeta meta;
    bool dictionary = false;
    int64_t data_at = 0;
};

Chunk encode_chunk(const WriteColumn& c, size_t v0, size_t v1, int64_t r0, int64_t r1,
                   const WriteOptions& o) {
    const ValuesView v = values_of(c);
    Chunk k;
    ColumnMeta& cm = k.meta;
    cm.type = c.type;
    cm.path = {c.name};
    cm.codec = o.codec;
    cm.num_values = r1 - r0;
    cm.statistics.null_count = (r1 - r0) - int64_t(v1 - v0);

    // Text with few distinct values goes through a dictionary: an open table of indices into
    // it, keyed by the cells' bytes.
    std::vector<uint32_t> index;
    Values dict;
    dict.type = v.type;
    dict.width = v.width;
    bool use_dict = false;
    if (o.dictionary && v.type == Physical::BYTE_ARRAY && v1 > v0) {
        const size_t limit = std::min<size_t>(std::max<size_t>(1, (v1 - v0) / 2), 65536);
        constexpr uint32_t EMPTY = 0xFFFFFFFFu;
        std::vector<uint32_t> slots(std::bit_ceil(2 * limit + 2), EMPTY);
        const size_t mask = slots.size() - 1;
        index.reserve(v1 - v0);
        use_dict = true;
        for (size_t i = v0; i < v1 && use_dict; ++i) {
            const std::string_view x = value_at(v, i);
            size_t h = text_bytes::hash(x.data(), x.size()) & mask;
            for (; slots[h] != EMPTY; h = (h + 1) & mask)
                if (value_at(dict, slots[h]) == x)
                    break;
            if (slots[h] == EMPTY) {
                if (dict.size() + 1 > limit) {
                    use_dict = false;
                    break;
                }
                slots[h] = uint32_t(dict.size());
                append_bytes(dict.bytes, x.data(), x.size());
                dict.offsets.push_back(int64_t(dict.bytes.size()));
            }
            index.push_back(slots[h]);
        }
        if (!use_dict)
            index = {};
    }
    // Every value is in the dictionary, so its extremes are the column's.
    if (use_dict)
        statistics(c, view_of(dict), 0, dict.size(), cm.statistics);
    else
        statistics(c, v, v0, v1, cm.statistics);
    int64_t uncompressed = 0, compressed = 0;
    if (use_dict) {
        std::string raw;
        plain(view_of(dict), 0, dict.size(), raw);
        const Page p = make_page(PageType::DICTIONARY_PAGE, raw, o.codec, int32_t(dict.size()),
                                 Encoding::PLAIN, true);
        k.dictionary = true;
        k.bytes += p.header;
        k.bytes += p.body;
        uncompressed += int64_t(p.header.size() + raw.size());
        compressed += int64_t(p.header.size() + p.body.size());
    }
    k.data_at = int64_t(k.bytes.size());
    const double per = use_dict ? 2.0 : bytes_per_value(v);
    const int64_t page_rows =
        std::max<int64_t>(1, int64_t(double(o.page_bytes) / std::max(per, 0.125)));
    size_t pv = v0;
    const int dict_bw = use_dict ? std::max(1, bit_width_of(dict.size() - 1)) : 0;
    for (int64_t p0 = r0; p0 < r1; p0 += page_rows) {
        const int64_t p1 = std::min(r1, p0 + page_rows);
        std::string raw;
        size_t pv1 = pv;
        if (c.optional) {
            std::vector<uint32_t> levels(size_t(p1 - p0));
            for (int64_t r = p0; r < p1; ++r) {
                levels[size_t(r - p0)] = c.valid[size_t(r)] ? 1 : 0;
                pv1 += c.valid[size_t(r)] != 0;
            }
            std::string enc;
            encode_hybrid(levels.data(), levels.size(), 1, enc);
            le32_out(raw, uint32_t(enc.size()));
            raw += enc;
        } else {
            pv1 = pv + size_t(p1 - p0);
        }
        Encoding e = Encoding::PLAIN;
        if (use_dict) {
            e = Encoding::RLE_DICTIONARY;
            raw.push_back(char(dict_bw));
            encode_hybrid(index.data() + (pv - v0), pv1 - pv, dict_bw, raw);
        } else {
            plain(v, pv, pv1, raw);
        }
        const Page p = make_page(PageType::DATA_PAGE, raw, o.codec, int32_t(p1 - p0), e, false);
        k.bytes += p.header;
        k.bytes += p.body;
        uncompressed += int64_t(p.header.size() + raw.size());
        compressed += int64_t(p.header.size() + p.body.size());
        pv = pv1;
    }
    cm.total_uncompressed_size = uncompressed;
    cm.total_compressed_size = compressed;
    return k;
}

// Encodes the chunks of every row group on several threads, the chunks of all groups side by
// side, and writes them in the file's order as they are done; a few groups ahead at most are
// held in memory.
template <class Encode, class GroupDone>
void write_chunks(Out& out, const std::vector<WriteColumn>& columns, size_t groups, size_t threads,
                  Encode encode, GroupDone group_done) {
    const size_t per = columns.size(), tasks = groups * per;
    if (per == 0) // rows without columns: groups that hold only their count
        for (size_t g = 0; g < groups; ++g)
            group_done(g, {});
    if (tasks == 0)
        return;
    const size_t ahead = std::max<size_t>(2 * threads, per);
    std::vector<std::optional<Chunk>> done(tasks);
    std::mutex m;
    std::condition_variable ready, room;
    size_t next = 0, written = 0;
    std::exception_ptr error;
    auto work = [&] {
        for (;;) {
            size_t t;
            {
                std::unique_lock lock(m);
                room.wait(lock, [&] { return error || next >= tasks || next < written + ahead; });
                if (error || next >= tasks)
                    return;
                t = next++;
            }
            try {
                Chunk k = encode(t / per, t % per);
                std::lock_guard lock(m);
                done[t] = std::move(k);
            } catch (...) {
                std::lock_guard lock(m);
                if (!error)
                    error = std::current_exception();
            }
            ready.notify_all();
        }
    };
    std::vector<std::thread> pool;
    try {
        for (size_t i = 0; i < std::min(threads, tasks); ++i)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked: the ones running share the work.
    }
    auto stop = [&] {
        {
            std::lock_guard lock(m);
            if (!error)
                error =
                    std::make_exception_ptr(ParquetError("The Parquet file could not be written"));
        }
        room.notify_all();
        for (std::thread& th : pool)
            th.join();
    };
    try {
        std::vector<ColumnChunk> group;
        for (size_t t = 0; t < tasks; ++t) {
            Chunk k;
            if (pool.empty()) // not one thread to be had: this one encodes each chunk
                done[t] = encode(t / per, t % per);
            {
                std::unique_lock lock(m);
                ready.wait(lock, [&] { return error || done[t].has_value(); });
                if (!done[t])
                    std::rethrow_exception(error);
                k = std::move(*done[t]);
                done[t].reset();
                written = t + 1;
            }
            room.notify_all();
            if (k.dictionary)
                k.meta.dictionary_page_offset = out.pos;
            k.meta.data_page_offset = out.pos + k.data_at;
            out.put(k.bytes);
            ColumnChunk cc;
            cc.meta = std::move(k.meta);
            group.push_back(std::move(cc));
            if (group.size() == per) {
                group_done(t / per, std::move(group));
                group = {};
            }
        }
    } catch (...) {
        stop();
        throw;
    }
    for (std::thread& th : pool)
        th.join();
}

} // namespace

void write_file(const std::string& path, const std::vector<WriteColumn>& columns, int64_t num_rows,
                const WriteOptions& o) {
    for (const WriteColumn& c : columns) {
        if (c.optional && int64_t(c.valid.size()) != num_rows)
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
        const int64_t most = std::max<int64_t>(1, o.row_group_max_rows);
        group_rows = std::clamp<int64_t>(rows_in(o.row_group_bytes), 1, most);
        const int64_t wide = std::min(most, o.row_group_rows_wide);
        if (group_rows < wide && rows_in(o.row_group_most_bytes) >= wide)
            group_rows = wide;
        const int64_t cols = std::max<int64_t>(1, int64_t(columns.size()));
        const int64_t wanted =
            std::clamp<int64_t>((std::max<int64_t>(1, o.chunks_wanted) + cols - 1) / cols, 1,
                                std::max<int64_t>(1, o.row_groups_wanted));
        group_rows = std::min(group_rows, std::max<int64_t>({1, o.row_group_min_rows,
                                                             (num_rows + wanted - 1) / wanted}));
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
        // Each row group's span of present values per column.
        struct Span {
            int64_t r0, r1;
            std::vector<std::pair<size_t, size_t>> values;
        };
        std::vector<Span> groups;
        std::vector<size_t> cursor(columns.size(), 0);
        for (int64_t r0 = 0; r0 < num_rows; r0 += group_rows) {
            Span g{r0, std::min(num_rows, r0 + group_rows), {}};
            g.values.resize(columns.size());
            for (size_t ci = 0; ci < columns.size(); ++ci) {
                const WriteColumn& c = columns[ci];
                const size_t v0 = cursor[ci];
                size_t v1 = v0;
                if (c.optional)
                    for (int64_t r = g.r0; r < g.r1; ++r)
                        v1 += c.valid[size_t(r)] != 0;
                else
                    v1 = v0 + size_t(g.r1 - g.r0);
                cursor[ci] = v1;
                g.values[ci] = {v0, v1};
            }
            groups.push_back(std::move(g));
        }
        write_chunks(
            out, columns, groups.size(), threads,
            [&](size_t gi, size_t ci) {
                const Span& g = groups[gi];
                return encode_chunk(columns[ci], g.values[ci].first, g.values[ci].second, g.r0,
                                    g.r1, o);
            },
            [&](size_t gi, std::vector<ColumnChunk>&& chunks) {
                RowGroup rg;
                rg.num_rows = groups[gi].r1 - groups[gi].r0;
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
