// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "sdk/sources/parquet/parquet_codecs.h"
#include "sdk/sources/parquet/parquet_error.h"

namespace quorvancore::parquet {

namespace {

constexpr int MAX_SCHEMA_DEPTH = 100;
// Bytes a page may hold beyond what its values need (padding, a writer's own headers).
constexpr uint64_t SPARE = uint64_t(1) << 20;

uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Where a column chunk's pages begin: at its dictionary page when that comes first. A chunk
// without data pages may give its data pages' offset as 0, inside the file's leading mark
// where no page can be: its dictionary page is then its start.
int64_t chunk_start(const ColumnMeta& cm) {
    if (cm.dictionary_page_offset && *cm.dictionary_page_offset > 0 &&
        (*cm.dictionary_page_offset < cm.data_page_offset || cm.data_page_offset < 4))
        return *cm.dictionary_page_offset;
    return cm.data_page_offset;
}

void build_tree(const std::vector<SchemaElement>& elems, size_t& next, SchemaNode& node, int depth,
                std::vector<LeafColumn>& leaves, std::vector<std::string>& path, int32_t children) {
    if (depth > MAX_SCHEMA_DEPTH)
        bad_file("the schema is nested too deeply");
    for (int32_t i = 0; i < children; ++i) {
        if (next >= elems.size())
            bad_file("the schema declares more columns than it lists");
        const SchemaElement& e = elems[next++];
        SchemaNode child;
        child.name = e.name;
        child.repetition = e.repetition.value_or(Repetition::OPTIONAL);
        child.type = e.type;
        child.type_length = e.type_length;
        child.logical = e.logical;
        child.def_level = node.def_level + (child.repetition != Repetition::REQUIRED ? 1 : 0);
        child.rep_level = node.rep_level + (child.repetition == Repetition::REPEATED ? 1 : 0);
        path.push_back(e.name);
        if (e.num_children > 0) {
            child.type.reset(); // a node with children is a group, whatever type it states
            build_tree(elems, next, child, depth + 1, leaves, path, e.num_children);
        } else {
            if (!e.type)
                bad_file("the schema has a group without columns");
            if (*e.type == Physical::FIXED_LEN_BYTE_ARRAY &&
                (e.type_length <= 0 || e.type_length > (1 << 24)))
                bad_file("a fixed-length column declares an impossible length");
            // A decimal has one digit at least, and no more of them after the point than in
            // all: read at another scale, its values would be other numbers.
            if (e.logical.kind == "DECIMAL" && (e.logical.precision < 1 || e.logical.scale < 0 ||
                                                e.logical.scale > e.logical.precision))
                bad_file("a decimal column declares a scale or precision it cannot have");
            child.leaf = int(leaves.size());
            LeafColumn l;
            l.path = path;
            l.type = *e.type;
            l.type_length = e.type_length;
            l.logical = e.logical;
            l.max_def = child.def_level;
            l.max_rep = child.rep_level;
            leaves.push_back(std::move(l));
        }
        path.pop_back();
        node.children.push_back(std::move(child));
    }
}

// Decoded pages of one column chunk.
struct ChunkReader {
    const uint8_t* data;
    size_t size;
    const LeafColumn& leaf;
    const ColumnMeta& meta;
    int64_t rows;
    ReadBudget& budget;
    ColumnData out{};
    Values dict{};
    bool have_dict = false;
    // An unpacked page and decoded levels or indices: written whole before they are read, so
    // never cleared, and only ever as large as the largest page. The page's bytes are the
    // read's while they are held.
    MappedBuffer page_buf{};
    size_t page_cap = 0;
    std::unique_ptr<uint32_t[]> scratch_buf{};
    size_t scratch_cap = 0;
    // Placed values go to `rows_at`, this chunk's first row in the column's array.
    Place place = Place::NONE;
    uint8_t* rows_at = nullptr;
    int64_t placed_rows = 0;

    ~ChunkReader() { budget.give(page_cap); }

    // Throws the "too large" sentence unless the read has room for `bytes` more.
    void check_room(uint64_t bytes) {
        budget.take(bytes);
        budget.give(bytes);
    }

    uint32_t* scratch(size_t n) {
        if (n > scratch_cap) {
            scratch_buf = std::make_unique_for_overwrite<uint32_t[]>(n);
            scratch_cap = n;
        }
        return scratch_buf.get();
    }

    // The most bytes a page of n levels can hold unpacked where values have a fixed width: its
    // levels and values in the least thrifty of their encodings, and room to spare; byte
    // arrays have no such bound.
    uint64_t page_room(uint64_t n) const {
        const uint64_t w = uint64_t(value_width(leaf.type, leaf.type_length));
        if (leaf.type == Physical::BYTE_ARRAY)
            return UINT64_MAX;
        return n * (8 + 2 * std::max<uint64_t>(w, 9)) + SPARE;
    }

    void levels(Encoding enc, const uint8_t*& p, size_t& left, size_t n, int max,
                std::vector<int16_t>& into, bool v1, size_t v2_len) {
        if (n == 0 && (v1 ? left == 0 : v2_len == 0))
            return; // a page without values may leave its levels out altogether
        const int bw = bit_width_of(uint64_t(max));
        uint32_t* const got = scratch(n);
        if (v1 && enc == Encoding::BIT_PACKED) {
            const size_t used = decode_bit_packed_msb(p, left, bw, n, got);
            p += used;
            left -= used;
        } else if (v1) {
            if (enc != Encoding::RLE)
                throw ParquetError("The Parquet file uses an unknown level encoding");
            if (left < 4)
                bad_file("a page ends before its levels");
            const uint32_t len = le32(p);
            if (len > left - 4)
                bad_file("a page's levels run past the page");
            decode_hybrid(p + 4, len, bw, n, got, "The levels of a page");
            p += 4 + len;
            left -= 4 + len;
        } else {
            if (v2_len > left)
                bad_file("a page's levels run past the page");
            decode_hybrid(p, v2_len, bw, n, got, "The levels of a page");
            p += v2_len;
            left -= v2_len;
        }
        const size_t at = into.size();
        into.resize(at + n);
        for (size_t i = 0; i < n; ++i) {
            if (got[i] > uint32_t(max))
                bad_file("a page's levels overrun the column's nesting");
            into[at + i] = int16_t(got[i]);
        }
    }

    // The page's bytes unpacked: `out_size`, its claim, is held to what the codec can make of
    // its bytes and to what its values can take before any memory is taken for it.
    const uint8_t* unpack(const uint8_t* src, size_t src_size, size_t out_size, uint64_t room) {
        // A page without values (an empty v2 page) may carry no compressed bytes at all.
        if (meta.codec == Codec::UNCOMPRESSED || (src_size == 0 && out_size == 0)) {
            if (src_size != out_size)
                bad_file("an uncompressed page's two sizes differ");
            return src;
        }
        if (out_size > room)
            bad_file("a page declares more bytes than its values can take");
        if (out_size > unpacked_bound(meta.codec, src, src_size, out_size))
            bad_file(std::string("a ") + codec_name(meta.codec) + " page cannot be unpacked");
        if (out_size > page_cap) {
            budget.take(out_size - page_cap);
            page_buf = MappedBuffer();
            page_buf = MappedBuffer(out_size);
            page_cap = out_size;
        }
        decompress(meta.codec, src, src_size, page_buf.get(), out_size);
        return page_buf.get();
    }

    void values(Encoding enc, const uint8_t* p, size_t left, size_t count) {
        if (enc == Encoding::PLAIN_DICTIONARY || enc == Encoding::RLE_DICTIONARY) {
            if (!have_dict)
                bad_file("a page refers to a dictionary the column does not have");
            if (count == 0)
                return;
            if (left < 1)
                bad_file("a page ends before its dictionary indices");
            const int bw = p[0];
            if (bw > 32)
                bad_file("a page's dictionary indices are wider than 32 bits");
            uint32_t* const idx = scratch(count);
            decode_hybrid(p + 1, left - 1, bw, count, idx, "The dictionary indices of a page");
            const size_t dsize = dict.size();
            for (size_t i = 0; i < count; ++i)
                if (idx[i] >= dsize)
                    bad_file("a page refers past the end of its dictionary");
            Values& v = out.values;
            if (v.width) {
                const size_t w = size_t(v.width), at = v.fixed.size();
                v.fixed.resize(at + count * w);
                uint8_t* o = v.fixed.data() + at;
                const uint8_t* d = dict.fixed.data();
                if (w == 4)
                    for (size_t i = 0; i < count; ++i)
                        std::memcpy(o + i * 4, d + size_t(idx[i]) * 4, 4);
                else if (w == 8)
                    for (size_t i = 0; i < count; ++i)
                        std::memcpy(o + i * 8, d + size_t(idx[i]) * 8, 8);
                else
                    for (size_t i = 0; i < count; ++i)
                        std::memcpy(o + i * w, d + size_t(idx[i]) * w, w);
            } else if (out.dict_mode || out.values.size() == 0) {
                out.dict_mode = true;
                out.dict_idx.insert(out.dict_idx.end(), idx, idx + count);
            } else {
                uint64_t total = 0;
                for (size_t i = 0; i < count; ++i)
                    total += uint64_t(dict.offsets[idx[i] + 1] - dict.offsets[idx[i]]);
                check_room(total);
                v.bytes.reserve(v.bytes.size() + total);
                v.offsets.reserve(v.offsets.size() + count);
                for (size_t i = 0; i < count; ++i)
                    v.append(dict, idx[i]);
            }
            return;
        }
        if (place == Place::DICT_ROWS) {
            if (count == 0)
                return;
            throw NotPlaced{};
        }
        if (out.dict_mode) {
            // A plain page after dictionary pages: the writer's dictionary grew too large.
            out.dict = dict;
            out.materialize();
        }
        decode_values(enc, p, left, count, out.values);
    }

    template <class T> void spread_page(size_t n, size_t r0, T nan) {
        T* o = reinterpret_cast<T*>(rows_at) + r0;
        const uint8_t* v = out.values.fixed.data();
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            if (out.def[i] == leaf.max_def) {
                std::memcpy(o + i, v + k * sizeof(T), sizeof(T));
                ++k;
            } else {
                o[i] = nan;
            }
        }
    }

    // Puts the page just read (its n levels, one per row) at its rows and lets it go, so a
    // placed chunk holds one page at a time.
    void place_page(size_t n) {
        if (place == Place::NONE)
            return;
        if (placed_rows + int64_t(n) > rows)
            bad_file("a column chunk holds a number of values other than its row group's rows");
        const size_t w = size_t(out.values.width), r0 = size_t(placed_rows);
        if (place == Place::VALUES) {
            if (out.values.fixed.size() != n * w)
                bad_file("a page holds a number of values other than its levels declare");
            if (n)
                std::memcpy(rows_at + r0 * w, out.values.fixed.data(), n * w);
        } else if (place == Place::SPREAD) {
            // Whole numbers are times here, their gaps the smallest value (no time).
            if (leaf.type == Physical::INT64)
                spread_page<int64_t>(n, r0, std::numeric_limits<int64_t>::min());
            else if (w == 8)
                spread_page<double>(n, r0, std::numeric_limits<double>::quiet_NaN());
            else
                spread_page<float>(n, r0, std::numeric_limits<float>::quiet_NaN());
        } else {
            uint32_t* o = reinterpret_cast<uint32_t*>(rows_at) + r0;
            size_t k = 0;
            for (size_t i = 0; i < n; ++i)
                o[i] =
                    leaf.max_def == 0 || out.def[i] == leaf.max_def ? out.dict_idx[k++] : NO_VALUE;
        }
        placed_rows += int64_t(n);
        out.values.fixed.clear();
        out.def.clear();
        out.dict_idx.clear();
    }

    size_t present(size_t from, size_t n) const {
        if (leaf.max_def == 0)
            return n;
        size_t k = 0;
        for (size_t i = from; i < from + n; ++i)
            k += out.def[i] == leaf.max_def;
        return k;
    }

    void run() {
        out.values.type = leaf.type;
        out.values.width = value_width(leaf.type, leaf.type_length);
        dict.type = leaf.type;
        dict.width = out.values.width;
        size_t pos = 0;
        const int64_t want = meta.num_values;
        // Room for all the chunk's levels and fixed-width values at once, so they are not
        // copied as they grow; only as far as the read's memory allows and the chunk's bytes
        // can plausibly hold, as the count is the file's claim, and taken from the read's
        // memory. A count near 2^62 would wrap the product below.
        const uint64_t levels_room = uint64_t(std::max<int64_t>(want, 0));
        const uint64_t per_level =
            uint64_t(out.values.width) + (leaf.max_def ? 2 : 0) + (leaf.max_rep ? 2 : 0);
        const uint64_t room = levels_room * per_level;
        const uint64_t plausible = uint64_t(size) * 64 + SPARE;
        if (place == Place::NONE &&
            levels_room < (uint64_t(1) << 40) / std::max<uint64_t>(per_level, 1) &&
            room <= plausible && room < budget.left() / 4) {
            budget.take(room);
            out.values.fixed.reserve(size_t(levels_room) * size_t(out.values.width));
            if (leaf.max_def)
                out.def.reserve(size_t(levels_room));
            if (leaf.max_rep)
                out.rep.reserve(size_t(levels_room));
        }
        // Text comes to at most the chunk's uncompressed size: room for it at once, so that
        // it is not copied again and again as it grows.
        const uint64_t text_room = uint64_t(std::max<int64_t>(meta.total_uncompressed_size, 0));
        if (place == Place::NONE && leaf.type == Physical::BYTE_ARRAY &&
            text_room < (uint64_t(1) << 40) && levels_room < (uint64_t(1) << 40) &&
            text_room + levels_room * 8 <= plausible &&
            text_room + levels_room * 8 < budget.left() / 4) {
            budget.take(text_room + levels_room * 8);
            out.values.bytes.reserve(size_t(text_room));
            out.values.offsets.reserve(size_t(levels_room) + 1);
        }
        while (out.num_levels < want) {
            if (pos >= size)
                bad_file("a column chunk holds fewer values than it declares");
            size_t hsize = 0;
            const PageHeader h = decode_page_header(data + pos, size - pos, hsize);
            pos += hsize;
            if (size_t(h.compressed_size) > size - pos)
                bad_file("a page runs past the end of its column chunk");
            const uint8_t* body = data + pos;
            const size_t body_size = size_t(h.compressed_size);
            pos += body_size;
            if (h.crc && uint32_t(crc32(0, body, uInt(body_size))) != *h.crc)
                bad_file("a page's checksum does not match its data");
            if (h.type == PageType::DICTIONARY_PAGE) {
                if (!h.dictionary)
                    bad_file("a dictionary page lacks its header");
                if (have_dict)
                    bad_file("a column chunk has two dictionaries");
                if (h.dictionary->num_values < 0)
                    bad_file("a dictionary declares a negative size");
                const uint64_t n = uint64_t(h.dictionary->num_values);
                const uint8_t* p = unpack(body, body_size, size_t(h.uncompressed_size),
                                          leaf.type == Physical::BYTE_ARRAY
                                              ? UINT64_MAX
                                              : n * uint64_t(out.values.width) + SPARE);
                const Encoding e = h.dictionary->encoding;
                if (e != Encoding::PLAIN && e != Encoding::PLAIN_DICTIONARY)
                    throw ParquetError("The Parquet file uses an unknown dictionary encoding");
                // A value takes a byte at least (a bit for booleans): more is a false claim.
                if (uint64_t(h.dictionary->num_values) > uint64_t(h.uncompressed_size) * 8)
                    bad_file("a dictionary declares more values than its page holds");
                decode_values(Encoding::PLAIN, p, size_t(h.uncompressed_size),
                              size_t(h.dictionary->num_values), dict);
                have_dict = true;
                continue;
            }
            if (h.type == PageType::DATA_PAGE) {
                if (!h.data)
                    bad_file("a data page lacks its header");
                const DataPageHeader& d = *h.data;
                check_count(d.num_values);
                const uint8_t* p = unpack(body, body_size, size_t(h.uncompressed_size),
                                          page_room(uint64_t(d.num_values)));
                size_t left = size_t(h.uncompressed_size);
                const size_t n = size_t(d.num_values);
                const size_t level_at = out.def.size();
                if (leaf.max_rep > 0)
                    levels(d.rep_encoding, p, left, n, leaf.max_rep, out.rep, true, 0);
                if (leaf.max_def > 0)
                    levels(d.def_encoding, p, left, n, leaf.max_def, out.def, true, 0);
                values(d.encoding, p, left, present(level_at, n));
                out.num_levels += int64_t(n);
                place_page(n);
                continue;
            }
            if (h.type == PageType::DATA_PAGE_V2) {
                if (!h.data_v2)
                    bad_file("a data page lacks its header");
                const DataPageHeaderV2& d = *h.data_v2;
                check_count(d.num_values);
                if (d.rep_length < 0 || d.def_length < 0 ||
                    uint64_t(d.rep_length) + uint64_t(d.def_length) > body_size ||
                    uint64_t(d.rep_length) + uint64_t(d.def_length) > uint64_t(h.uncompressed_size))
                    bad_file("a page's levels run past the page");
                const uint8_t* p = body;
                size_t left = body_size;
                const size_t n = size_t(d.num_values);
                const size_t level_at = out.def.size();
                if (leaf.max_rep > 0)
                    levels(Encoding::RLE, p, left, n, leaf.max_rep, out.rep, false,
                           size_t(d.rep_length));
                else {
                    p += d.rep_length;
                    left -= size_t(d.rep_length);
                }
                if (leaf.max_def > 0)
                    levels(Encoding::RLE, p, left, n, leaf.max_def, out.def, false,
                           size_t(d.def_length));
                else {
                    p += d.def_length;
                    left -= size_t(d.def_length);
                }
                const size_t raw =
                    size_t(h.uncompressed_size) - size_t(d.rep_length) - size_t(d.def_length);
                const uint8_t* v = p;
                if (d.is_compressed)
                    v = unpack(p, left, raw, page_room(uint64_t(d.num_values)));
                else if (left != raw)
                    bad_file("an uncompressed page's two sizes differ");
                values(d.encoding, v, raw, present(level_at, n));
                out.num_levels += int64_t(n);
                place_page(n);
                continue;
            }
            // Index pages and kinds added later carry nothing a reader must have.
        }
        if (out.dict_mode || place == Place::DICT_ROWS)
            out.dict = std::move(dict);
        if (out.num_levels != want)
            bad_file("a column chunk holds more values than it declares");
        if (leaf.max_rep == 0 && out.num_levels != rows)
            bad_file("a column chunk holds a number of values other than its row group's rows");
        if (leaf.max_rep > 0) {
            int64_t starts = 0;
            for (int16_t r : out.rep)
                starts += r == 0;
            if (starts != rows || (!out.rep.empty() && out.rep[0] != 0))
                bad_file("a column chunk holds a number of rows other than its row group's");
        }
    }

    void check_count(int32_t n) {
        if (n < 0 || int64_t(n) > meta.num_values - out.num_levels)
            bad_file("a page declares more values than its column chunk");
        // Levels cost two bytes each here, four while decoded; values are checked as they are
        // decoded.
        check_room(uint64_t(n) * (4 + (leaf.max_def ? 2 : 0) + (leaf.max_rep ? 2 : 0)));
    }
};

} // namespace

void ColumnData::materialize() {
    if (!dict_mode)
        return;
    uint64_t total = 0;
    for (uint32_t i : dict_idx)
        total += uint64_t(dict.offsets[i + 1] - dict.offsets[i]);
    check_allocation(total);
    values.bytes.reserve(values.bytes.size() + total);
    values.offsets.reserve(values.offsets.size() + dict_idx.size());
    for (uint32_t i : dict_idx)
        values.append(dict, i);
    dict_mode = false;
    dict_idx = {};
    dict = Values();
}

ParquetFile::ParquetFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw ParquetError(std::string("The Parquet file cannot be opened: ") +
                           std::strerror(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw ParquetError("The Parquet file is not a regular file");
    }
    size_ = size_t(st.st_size);
    if (size_ < 12) {
        ::close(fd_);
        fd_ = -1;
        throw ParquetError(size_ == 0 ? "The Parquet file is empty"
                                      : "The file is too short to be a Parquet file");
    }
    try {
        uint8_t head[4], tail[8];
        read_at(head, 4, 0);
        read_at(tail, 8, size_ - 8);
        if (std::memcmp(head, "PARE", 4) == 0 || std::memcmp(tail + 4, "PARE", 4) == 0)
            throw ParquetError("Encrypted Parquet files are not supported");
        if (std::memcmp(head, "PAR1", 4) != 0 || std::memcmp(tail + 4, "PAR1", 4) != 0)
            throw ParquetError("The file is not a Parquet file, or it is cut short: it lacks "
                               "the format's mark at its start or end");
        const uint32_t footer = le32(tail);
        if (uint64_t(footer) > size_ - 12)
            bad_file("its footer length reaches past the start of the file");
        check_allocation(footer);
        std::vector<uint8_t> footer_bytes(footer);
        read_at(footer_bytes.data(), footer, size_ - 8 - footer);
        meta_ = decode_file_meta(footer_bytes.data(), footer);
        size_t next = 1;
        root_.name = meta_.schema[0].name;
        std::vector<std::string> p;
        build_tree(meta_.schema, next, root_, 0, leaves_, p, meta_.schema[0].num_children);
        if (next != meta_.schema.size())
            bad_file("the schema lists nodes outside its tree");
        int64_t rows = 0;
        for (const RowGroup& g : meta_.row_groups) {
            if (g.columns.size() != leaves_.size())
                bad_file("a row group has a number of columns other than the schema's");
            for (const ColumnChunk& c : g.columns) {
                if (c.encrypted)
                    throw ParquetError("Encrypted Parquet files are not supported");
                if (!c.meta)
                    bad_file("a column chunk lacks its metadata");
                if (!c.file_path.empty())
                    throw ParquetError("The Parquet file keeps its data in other files, "
                                       "which is not supported");
                const ColumnMeta& cm = *c.meta;
                const int64_t start = chunk_start(cm);
                if (start < 4 || uint64_t(start) > size_ - 8 - footer ||
                    uint64_t(cm.total_compressed_size) > size_ - 8 - footer - uint64_t(start))
                    bad_file("a column chunk's offset or size is outside the file");
                check_codec(cm.codec);
            }
            rows += g.num_rows;
        }
        // Some early writers leave the footer's count at 0: the row groups' own counts, which
        // every chunk is checked against, are then the file's rows.
        if (meta_.num_rows == 0)
            meta_.num_rows = rows;
        else if (rows != meta_.num_rows)
            bad_file("its row groups hold a number of rows other than the footer declares");
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

ParquetFile::~ParquetFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void ParquetFile::read_at(uint8_t* into, size_t n, uint64_t at) const {
    while (n > 0) {
        const ssize_t got = ::pread(fd_, into, n, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ParquetError(std::string("The Parquet file could not be read: ") +
                               std::strerror(errno));
        if (got == 0)
            throw ParquetError("The Parquet file was cut short while it was read");
        into += got;
        n -= size_t(got);
        at += uint64_t(got);
    }
}

std::vector<int> ParquetFile::row_groups_for(int64_t max_rows) const {
    std::vector<int> out;
    int64_t have = 0;
    for (size_t g = 0; g < meta_.row_groups.size(); ++g) {
        if (max_rows >= 0 && have >= max_rows)
            break;
        out.push_back(int(g));
        have += meta_.row_groups[g].num_rows;
    }
    return out;
}

std::vector<ParquetFile::PageRun> ParquetFile::page_runs(int group, int leaf,
                                                         int64_t target) const {
    const RowGroup& g = meta_.row_groups[size_t(group)];
    const ColumnMeta& cm = *g.columns[size_t(leaf)].meta;
    if (leaves_[size_t(leaf)].max_rep != 0 || cm.num_values != g.num_rows ||
        cm.total_compressed_size < 2 * std::max<int64_t>(target, 1))
        return {};
    const int64_t start = chunk_start(cm), end = start + cm.total_compressed_size;
    std::vector<PageRun> runs;
    PageRun run;
    int64_t pos = start, rows = 0, dict_unpacked = 0;
    bool open = false; // a run begun
    std::vector<uint8_t> head;
    // A header is read a few kilobytes at a time, more where its statistics run longer.
    auto header_at = [&](size_t& hsize) {
        for (int64_t want = 4096;; want *= 16) {
            const int64_t n = std::min(want, end - pos);
            head.resize(size_t(n));
            read_at(head.data(), size_t(n), uint64_t(pos));
            try {
                return decode_page_header(head.data(), head.size(), hsize);
            } catch (const ParquetError&) {
                if (n == end - pos)
                    throw;
            }
        }
    };
    try {
        while (rows < cm.num_values && pos < end) {
            size_t hsize = 0;
            const PageHeader h = header_at(hsize);
            if (h.compressed_size < 0 || int64_t(hsize) + h.compressed_size > end - pos)
                return {};
            const int64_t next = pos + int64_t(hsize) + h.compressed_size;
            if (h.type == PageType::DICTIONARY_PAGE) {
                // Only before the data pages, where every run can take it first.
                if (pos != start)
                    return {};
                run.dict_bytes = next - start;
                dict_unpacked = int64_t(hsize) + std::max(h.uncompressed_size, 0);
            } else if (h.type == PageType::DATA_PAGE || h.type == PageType::DATA_PAGE_V2) {
                const int32_t n = h.data      ? h.data->num_values
                                  : h.data_v2 ? h.data_v2->num_values
                                              : -1;
                if (n < 0 || n > cm.num_values - rows)
                    return {};
                if (!open) {
                    run.at = pos;
                    run.first_row = rows;
                    run.unpacked = dict_unpacked;
                    open = true;
                }
                rows += n;
                run.rows += n;
            }
            if (open) {
                run.bytes = next - run.at;
                run.unpacked += int64_t(hsize) + std::max(h.uncompressed_size, 0);
            }
            pos = next;
            if (open && run.bytes >= target) {
                runs.push_back(run);
                run = PageRun{run.dict_bytes};
                open = false;
            }
        }
    } catch (const ParquetError&) {
        return {};
    }
    if (open)
        runs.push_back(run);
    if (rows != cm.num_values || runs.size() < 2)
        return {};
    return runs;
}

ColumnData ParquetFile::read_chunk(int group, int leaf, Place place, uint8_t* rows_at,
                                   ReadBudget& budget, const PageRun* part) const {
    const ColumnMeta& whole = *meta_.row_groups[size_t(group)].columns[size_t(leaf)].meta;
    const int64_t start = chunk_start(whole);
    // A run of pages is read as a chunk of its own: the chunk's dictionary page, then the run.
    ColumnMeta cm;
    if (part) {
        cm.type = whole.type;
        cm.codec = whole.codec;
        cm.num_values = part->rows;
        cm.total_uncompressed_size = part->unpacked;
        cm.total_compressed_size = part->dict_bytes + part->bytes;
    }
    const ColumnMeta& meta = part ? cm : whole;
    const size_t size = size_t(meta.total_compressed_size);
    // Within the file, as its footer was checked: read whole before any of it is used.
    check_allocation(size);
    const MappedBuffer bytes(size);
    if (part) {
        read_at(bytes.get(), size_t(part->dict_bytes), uint64_t(start));
        read_at(bytes.get() + part->dict_bytes, size_t(part->bytes), uint64_t(part->at));
    } else {
        read_at(bytes.get(), size, uint64_t(start));
    }
    ChunkReader r{bytes.get(),
                  size,
                  leaves_[size_t(leaf)],
                  meta,
                  part ? part->rows : meta_.row_groups[size_t(group)].num_rows,
                  budget};
    r.out.group_row = part ? part->first_row : 0;
    r.place = place;
    r.rows_at = rows_at;
    r.run();
    if (place != Place::NONE) {
        // Its values are in place: the page's buffers go back now, not when all chunks are
        // read, so that a wide table's reads hold one page each rather than one per chunk.
        r.out.values.fixed = std::vector<uint8_t>();
        r.out.def = std::vector<int16_t>();
        r.out.dict_idx = std::vector<uint32_t>();
    }
    return std::move(r.out);
}

} // namespace quorvancore::parquet
