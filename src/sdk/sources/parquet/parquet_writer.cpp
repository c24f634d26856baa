// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_writer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "sdk/sources/parquet/parquet_codecs.h"
#include "sdk/sources/parquet/parquet_error.h"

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

void le32_out(std::string& s, uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
}

// Plain bytes of values [from, to) of `v`.
void plain(const Values& v, size_t from, size_t to, std::string& s) {
    if (v.type == Physical::BOOLEAN) {
        const size_t at = s.size();
        s.resize(at + (to - from + 7) / 8, '\0');
        for (size_t i = from; i < to; ++i)
            if (v.fixed[i])
                s[at + (i - from) / 8] |= char(1 << ((i - from) % 8));
        return;
    }
    if (v.width) {
        s.append(reinterpret_cast<const char*>(v.fixed.data()) + from * size_t(v.width),
                 (to - from) * size_t(v.width));
        return;
    }
    for (size_t i = from; i < to; ++i) {
        const int64_t a = v.offsets[i], b = v.offsets[i + 1];
        le32_out(s, uint32_t(b - a));
        s.append(reinterpret_cast<const char*>(v.bytes.data()) + a, size_t(b - a));
    }
}

std::string_view value_at(const Values& v, size_t i) {
    if (v.width)
        return {reinterpret_cast<const char*>(v.fixed.data()) + i * size_t(v.width),
                size_t(v.width)};
    return {reinterpret_cast<const char*>(v.bytes.data()) + v.offsets[i],
            size_t(v.offsets[i + 1] - v.offsets[i])};
}

// Min and max of values [from, to) as their plain bytes; none for types without an order here.
void statistics(const WriteColumn& c, size_t from, size_t to, Statistics& s) {
    const Values& v = c.values;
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
            std::memcpy(&x, v.fixed.data() + i * sizeof(T), sizeof(T));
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

double bytes_per_value(const Values& v) {
    if (v.width)
        return v.type == Physical::BOOLEAN ? 0.125 : double(v.width);
    const size_t n = v.size();
    return n ? double(v.bytes.size()) / double(n) + 4.0 : 4.0;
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
    const Values& v = c.values;
    Chunk k;
    ColumnMeta& cm = k.meta;
    cm.type = c.type;
    cm.path = {c.name};
    cm.codec = o.codec;
    cm.num_values = r1 - r0;
    cm.statistics.null_count = (r1 - r0) - int64_t(v1 - v0);
    statistics(c, v0, v1, cm.statistics);

    // Text with few distinct values goes through a dictionary.
    std::vector<uint32_t> index;
    Values dict;
    dict.type = v.type;
    dict.width = v.width;
    bool use_dict = false;
    if (o.dictionary && v.type == Physical::BYTE_ARRAY && v1 > v0) {
        std::unordered_map<std::string_view, uint32_t> seen;
        index.reserve(v1 - v0);
        const size_t limit = std::max<size_t>(1, (v1 - v0) / 2);
        use_dict = true;
        for (size_t i = v0; i < v1; ++i) {
            auto [it, fresh] = seen.try_emplace(value_at(v, i), uint32_t(seen.size()));
            if (fresh) {
                if (seen.size() > limit || seen.size() > 65536) {
                    use_dict = false;
                    break;
                }
                dict.append(v, i);
            }
            index.push_back(it->second);
        }
        if (!use_dict)
            index.clear();
    }
    int64_t uncompressed = 0, compressed = 0;
    if (use_dict) {
        std::string raw;
        plain(dict, 0, dict.size(), raw);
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

} // namespace

void write_file(const std::string& path, const std::vector<WriteColumn>& columns, int64_t num_rows,
                const WriteOptions& o) {
    for (const WriteColumn& c : columns) {
        if (c.optional && int64_t(c.valid.size()) != num_rows)
            throw ParquetError("A column to write has a number of rows other than the frame's");
        if (!c.optional && int64_t(c.values.size()) != num_rows)
            throw ParquetError("A column to write has a number of rows other than the frame's");
    }
    double row_bytes = 0;
    for (const WriteColumn& c : columns)
        row_bytes += bytes_per_value(c.values) + (c.optional ? 0.125 : 0);
    int64_t group_rows = o.row_group_rows;
    if (group_rows <= 0)
        group_rows =
            std::max<int64_t>(1, int64_t(double(o.row_group_bytes) / std::max(row_bytes, 1.0)));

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
        // Present values before each row, to find a row range's values.
        std::vector<std::vector<int64_t>> starts(columns.size());
        std::vector<size_t> cursor(columns.size(), 0);

        for (int64_t r0 = 0; r0 < num_rows; r0 += group_rows) {
            const int64_t r1 = std::min(num_rows, r0 + group_rows);
            RowGroup g;
            g.num_rows = r1 - r0;
            std::vector<std::pair<size_t, size_t>> spans(columns.size());
            for (size_t ci = 0; ci < columns.size(); ++ci) {
                const WriteColumn& c = columns[ci];
                const size_t v0 = cursor[ci];
                size_t v1 = v0;
                if (c.optional)
                    for (int64_t r = r0; r < r1; ++r)
                        v1 += c.valid[size_t(r)] != 0;
                else
                    v1 = v0 + size_t(r1 - r0);
                cursor[ci] = v1;
                spans[ci] = {v0, v1};
            }
            // The columns' chunks encoded and compressed side by side, then written in order.
            std::vector<Chunk> chunks(columns.size());
            std::atomic<size_t> next{0};
            std::exception_ptr error;
            std::mutex error_mutex;
            auto work = [&] {
                for (size_t ci; (ci = next.fetch_add(1)) < columns.size();) {
                    try {
                        chunks[ci] =
                            encode_chunk(columns[ci], spans[ci].first, spans[ci].second, r0, r1, o);
                    } catch (...) {
                        std::lock_guard lock(error_mutex);
                        if (!error)
                            error = std::current_exception();
                    }
                }
            };
            std::vector<std::thread> pool;
            try {
                for (size_t i = 1; i < std::min<size_t>(threads, columns.size()); ++i)
                    pool.emplace_back(work);
            } catch (const std::system_error&) {
                // Fewer threads than asked: the ones running share the work.
            }
            work();
            for (std::thread& t : pool)
                t.join();
            if (error)
                std::rethrow_exception(error);
            for (Chunk& k : chunks) {
                if (k.dictionary)
                    k.meta.dictionary_page_offset = out.pos;
                k.meta.data_page_offset = out.pos + k.data_at;
                out.put(k.bytes);
                ColumnChunk cc;
                cc.meta = std::move(k.meta);
                g.columns.push_back(std::move(cc));
                k.bytes = std::string();
            }
            meta.row_groups.push_back(std::move(g));
        }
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
