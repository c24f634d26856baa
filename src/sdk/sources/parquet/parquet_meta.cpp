// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_meta.h"

#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/thrift_compact.h"

namespace quorvancore::parquet {

namespace {

using R = ThriftReader;

int32_t i32(R& r, TType t) {
    const int64_t v = r.read_int(t);
    if (v < INT32_MIN || v > INT32_MAX)
        bad_file("a footer field is out of range");
    return int32_t(v);
}

// Iterates the fields of a struct (the reader is positioned after its header).
template <class F> void each_field(R& r, F&& f) {
    r.begin_struct();
    int16_t id;
    TType t;
    while (r.next_field(id, t))
        f(id, t);
    r.end_struct();
}

template <class F> void each_elem(R& r, TType t, F&& f) {
    if (t != TType::LIST && t != TType::SET)
        bad_file("a footer field that should be a list is not one");
    TType elem;
    const uint32_t n = r.read_list(elem);
    for (uint32_t i = 0; i < n; ++i)
        f(elem);
}

void need(TType t, TType want) {
    if (t != want)
        bad_file("a footer field has the wrong type");
}

void time_unit(R& r, Logical& l) {
    each_field(r, [&](int16_t id, TType t) {
        if (id >= 1 && id <= 3 && t == TType::STRUCT) {
            l.unit = id;
            r.skip(t); // empty marker structs
        } else {
            r.skip(t);
        }
    });
}

void time_like(R& r, Logical& l) {
    each_field(r, [&](int16_t id, TType t) {
        if (id == 1)
            l.utc = r.read_bool(t);
        else if (id == 2 && t == TType::STRUCT)
            time_unit(r, l);
        else
            r.skip(t);
    });
}

Logical logical_type(R& r) {
    Logical l;
    each_field(r, [&](int16_t id, TType t) {
        if (t != TType::STRUCT) {
            r.skip(t);
            return;
        }
        switch (id) {
        case 1:
            l.kind = "STRING";
            r.skip(t);
            break;
        case 2:
            l.kind = "MAP";
            r.skip(t);
            break;
        case 3:
            l.kind = "LIST";
            r.skip(t);
            break;
        case 4:
            l.kind = "ENUM";
            r.skip(t);
            break;
        case 5:
            l.kind = "DECIMAL";
            each_field(r, [&](int16_t fid, TType ft) {
                if (fid == 1)
                    l.scale = i32(r, ft);
                else if (fid == 2)
                    l.precision = i32(r, ft);
                else
                    r.skip(ft);
            });
            break;
        case 6:
            l.kind = "DATE";
            r.skip(t);
            break;
        case 7:
            l.kind = "TIME";
            time_like(r, l);
            break;
        case 8:
            l.kind = "TIMESTAMP";
            time_like(r, l);
            break;
        case 10:
            l.kind = "INTEGER";
            each_field(r, [&](int16_t fid, TType ft) {
                if (fid == 1)
                    l.bit_width = int(r.read_int(ft));
                else if (fid == 2)
                    l.is_signed = r.read_bool(ft);
                else
                    r.skip(ft);
            });
            break;
        case 11:
            l.kind = "UNKNOWN";
            r.skip(t);
            break;
        case 12:
            l.kind = "JSON";
            r.skip(t);
            break;
        case 13:
            l.kind = "BSON";
            r.skip(t);
            break;
        case 14:
            l.kind = "UUID";
            r.skip(t);
            break;
        case 15:
            l.kind = "FLOAT16";
            r.skip(t);
            break;
        default:
            r.skip(t);
            break; // a newer annotation reads as its physical type
        }
    });
    return l;
}

// Older files state only the ConvertedType; map it to the same annotation.
Logical from_converted(int32_t c, int32_t scale, int32_t precision) {
    Logical l;
    switch (c) {
    case 0:
        l.kind = "STRING";
        break;
    case 1:
        l.kind = "MAP";
        break;
    case 2:
        l.kind = "MAP_KEY_VALUE";
        break;
    case 3:
        l.kind = "LIST";
        break;
    case 4:
        l.kind = "ENUM";
        break;
    case 5:
        l.kind = "DECIMAL";
        l.scale = scale;
        l.precision = precision;
        break;
    case 6:
        l.kind = "DATE";
        break;
    case 7:
        l.kind = "TIME";
        l.unit = 1;
        l.utc = true;
        break;
    case 8:
        l.kind = "TIME";
        l.unit = 2;
        l.utc = true;
        break;
    case 9:
        l.kind = "TIMESTAMP";
        l.unit = 1;
        l.utc = true;
        break;
    case 10:
        l.kind = "TIMESTAMP";
        l.unit = 2;
        l.utc = true;
        break;
    case 11:
    case 12:
    case 13:
    case 14:
        l.kind = "INTEGER";
        l.is_signed = false;
        l.bit_width = 8 << (c - 11);
        break;
    case 15:
    case 16:
    case 17:
    case 18:
        l.kind = "INTEGER";
        l.is_signed = true;
        l.bit_width = 8 << (c - 15);
        break;
    case 19:
        l.kind = "JSON";
        break;
    case 20:
        l.kind = "BSON";
        break;
    case 21:
        l.kind = "INTERVAL";
        break;
    default:
        break;
    }
    return l;
}

SchemaElement schema_element(R& r) {
    SchemaElement e;
    std::optional<int32_t> converted;
    std::optional<Logical> logical;
    int32_t scale = 0, precision = 0;
    each_field(r, [&](int16_t id, TType t) {
        switch (id) {
        case 1: {
            const int32_t v = i32(r, t);
            if (v < 0 || v > 7)
                bad_file("a column has an unknown physical type");
            e.type = Physical(v);
            break;
        }
        case 2:
            e.type_length = i32(r, t);
            break;
        case 3: {
            const int32_t v = i32(r, t);
            if (v < 0 || v > 2)
                bad_file("a column has an unknown repetition");
            e.repetition = Repetition(v);
            break;
        }
        case 4:
            need(t, TType::BINARY);
            e.name = r.read_binary();
            break;
        case 5:
            e.num_children = i32(r, t);
            break;
        case 6:
            converted = i32(r, t);
            break;
        case 7:
            scale = i32(r, t);
            break;
        case 8:
            precision = i32(r, t);
            break;
        case 10:
            need(t, TType::STRUCT);
            logical = logical_type(r);
            break;
        default:
            r.skip(t);
            break;
        }
    });
    if (logical && !logical->kind.empty())
        e.logical = *logical;
    else if (converted)
        e.logical = from_converted(*converted, scale, precision);
    // INTERVAL has no LogicalType of its own; a file may carry both forms.
    if (converted && *converted == 21)
        e.logical = from_converted(21, 0, 0);
    return e;
}

// Fields 1 and 2 (the old min and max) have an undefined order for most types: skipped.
Statistics statistics(R& r) {
    Statistics s;
    each_field(r, [&](int16_t id, TType t) {
        switch (id) {
        case 3:
            s.null_count = r.read_int(t);
            break;
        case 5:
            need(t, TType::BINARY);
            s.max_value = r.read_binary();
            break;
        case 6:
            need(t, TType::BINARY);
            s.min_value = r.read_binary();
            break;
        default:
            r.skip(t);
            break;
        }
    });
    return s;
}

ColumnMeta column_meta(R& r) {
    ColumnMeta m;
    bool have_type = false, have_codec = false;
    each_field(r, [&](int16_t id, TType t) {
        switch (id) {
        case 1: {
            const int32_t v = i32(r, t);
            if (v < 0 || v > 7)
                bad_file("a column chunk has an unknown physical type");
            m.type = Physical(v);
            have_type = true;
            break;
        }
        case 3:
            each_elem(r, t, [&](TType e) {
                need(e, TType::BINARY);
                m.path.push_back(r.read_binary());
            });
            break;
        case 4:
            m.codec = Codec(i32(r, t));
            have_codec = true;
            break;
        case 5:
            m.num_values = r.read_int(t);
            break;
        case 6:
            m.total_uncompressed_size = r.read_int(t);
            break;
        case 7:
            m.total_compressed_size = r.read_int(t);
            break;
        case 9:
            m.data_page_offset = r.read_int(t);
            break;
        case 11:
            m.dictionary_page_offset = r.read_int(t);
            break;
        case 12:
            need(t, TType::STRUCT);
            m.statistics = statistics(r);
            break;
        default:
            r.skip(t);
            break;
        }
    });
    if (!have_type || !have_codec)
        bad_file("a column chunk lacks its type or codec");
    if (m.num_values < 0 || m.total_compressed_size < 0 || m.data_page_offset < 0)
        bad_file("a column chunk declares a negative size or offset");
    return m;
}

ColumnChunk column_chunk(R& r) {
    ColumnChunk c;
    each_field(r, [&](int16_t id, TType t) {
        switch (id) {
        case 1:
            need(t, TType::BINARY);
            c.file_path = r.read_binary();
            break;
        case 3:
            need(t, TType::STRUCT);
            c.meta = column_meta(r);
            break;
        case 8:
        case 9:
            c.encrypted = true;
            r.skip(t);
            break;
        default:
            r.skip(t);
            break;
        }
    });
    return c;
}

RowGroup row_group(R& r) {
    RowGroup g;
    each_field(r, [&](int16_t id, TType t) {
        switch (id) {
        case 1:
            each_elem(r, t, [&](TType e) {
                need(e, TType::STRUCT);
                g.columns.push_back(column_chunk(r));
            });
            break;
        case 3:
            g.num_rows = r.read_int(t);
            break;
        default:
            r.skip(t);
            break;
        }
    });
    if (g.num_rows < 0)
        bad_file("a row group declares a negative number of rows");
    return g;
}

} // namespace

FileMeta decode_file_meta(const uint8_t* data, size_t size) {
    R r(data, size, "The file footer");
    FileMeta m;
    bool have_schema = false;
    each_field(r, [&](int16_t id, TType t) {
        switch (id) {
        case 1:
            m.version = i32(r, t);
            break;
        case 2:
            have_schema = true;
            each_elem(r, t, [&](TType e) {
                need(e, TType::STRUCT);
                m.schema.push_back(schema_element(r));
            });
            break;
        case 3:
            m.num_rows = r.read_int(t);
            break;
        case 4:
            each_elem(r, t, [&](TType e) {
                need(e, TType::STRUCT);
                m.row_groups.push_back(row_group(r));
            });
            break;
        case 5:
            each_elem(r, t, [&](TType e) {
                need(e, TType::STRUCT);
                std::pair<std::string, std::string> kv;
                each_field(r, [&](int16_t fid, TType ft) {
                    if (fid == 1 && ft == TType::BINARY)
                        kv.first = r.read_binary();
                    else if (fid == 2 && ft == TType::BINARY)
                        kv.second = r.read_binary();
                    else
                        r.skip(ft);
                });
                m.key_values.push_back(std::move(kv));
            });
            break;
        case 6:
            need(t, TType::BINARY);
            m.created_by = r.read_binary();
            break;
        case 8:
            throw ParquetError("Encrypted Parquet files are not supported");
        default:
            r.skip(t);
            break;
        }
    });
    if (!have_schema || m.schema.empty())
        bad_file("the footer has no schema");
    if (m.num_rows < 0)
        bad_file("the footer declares a negative number of rows");
    return m;
}

PageHeader decode_page_header(const uint8_t* data, size_t size, size_t& header_size) {
    R r(data, size, "A page header");
    PageHeader h;
    bool have_type = false;
    each_field(r, [&](int16_t id, TType t) {
        switch (id) {
        case 1:
            h.type = PageType(i32(r, t));
            have_type = true;
            break;
        case 2:
            h.uncompressed_size = i32(r, t);
            break;
        case 3:
            h.compressed_size = i32(r, t);
            break;
        case 4:
            h.crc = uint32_t(i32(r, t));
            break;
        case 5: {
            need(t, TType::STRUCT);
            DataPageHeader d;
            each_field(r, [&](int16_t fid, TType ft) {
                switch (fid) {
                case 1:
                    d.num_values = i32(r, ft);
                    break;
                case 2:
                    d.encoding = Encoding(i32(r, ft));
                    break;
                case 3:
                    d.def_encoding = Encoding(i32(r, ft));
                    break;
                case 4:
                    d.rep_encoding = Encoding(i32(r, ft));
                    break;
                default:
                    r.skip(ft);
                    break;
                }
            });
            h.data = d;
            break;
        }
        case 7: {
            need(t, TType::STRUCT);
            DictionaryPageHeader d;
            each_field(r, [&](int16_t fid, TType ft) {
                switch (fid) {
                case 1:
                    d.num_values = i32(r, ft);
                    break;
                case 2:
                    d.encoding = Encoding(i32(r, ft));
                    break;
                default:
                    r.skip(ft);
                    break;
                }
            });
            h.dictionary = d;
            break;
        }
        case 8: {
            need(t, TType::STRUCT);
            DataPageHeaderV2 d;
            each_field(r, [&](int16_t fid, TType ft) {
                switch (fid) {
                case 1:
                    d.num_values = i32(r, ft);
                    break;
                case 2:
                    d.num_nulls = i32(r, ft);
                    break;
                case 3:
                    d.num_rows = i32(r, ft);
                    break;
                case 4:
                    d.encoding = Encoding(i32(r, ft));
                    break;
                case 5:
                    d.def_length = i32(r, ft);
                    break;
                case 6:
                    d.rep_length = i32(r, ft);
                    break;
                case 7:
                    d.is_compressed = r.read_bool(ft);
                    break;
                default:
                    r.skip(ft);
                    break;
                }
            });
            h.data_v2 = d;
            break;
        }
        default:
            r.skip(t);
            break;
        }
    });
    if (!have_type)
        bad_file("a page header lacks its page type");
    if (h.uncompressed_size < 0 || h.compressed_size < 0)
        bad_file("a page header declares a negative size");
    header_size = r.position();
    return h;
}

// ---------------------------------------------------------------------------------------------

namespace {

using W = ThriftWriter;

void write_logical(W& w, const Logical& l) {
    auto empty = [&](int16_t id) {
        w.begin_struct_field(id);
        w.end_struct();
    };
    w.begin_struct_field(10);
    if (l.kind == "STRING") {
        empty(1);
    } else if (l.kind == "ENUM") {
        empty(4);
    } else if (l.kind == "DECIMAL") {
        w.begin_struct_field(5);
        w.field_i32(1, l.scale);
        w.field_i32(2, l.precision);
        w.end_struct();
    } else if (l.kind == "DATE") {
        empty(6);
    } else if (l.kind == "TIME" || l.kind == "TIMESTAMP") {
        w.begin_struct_field(l.kind == "TIME" ? 7 : 8);
        w.field_bool(1, l.utc);
        w.begin_struct_field(2);
        empty(int16_t(l.unit));
        w.end_struct();
        w.end_struct();
    } else if (l.kind == "INTEGER") {
        w.begin_struct_field(10);
        w.field(1, TType::BYTE);
        w.bytes().push_back(char(l.bit_width));
        w.field_bool(2, l.is_signed);
        w.end_struct();
    } else if (l.kind == "JSON") {
        empty(12);
    } else if (l.kind == "UUID") {
        empty(14);
    }
    w.end_struct();
}

// The ConvertedType older readers understand, where one exists.
std::optional<int32_t> converted_of(const Logical& l) {
    if (l.kind == "STRING")
        return 0;
    if (l.kind == "ENUM")
        return 4;
    if (l.kind == "DECIMAL")
        return 5;
    if (l.kind == "DATE")
        return 6;
    if (l.kind == "JSON")
        return 19;
    if (l.kind == "TIMESTAMP" && l.utc && (l.unit == 1 || l.unit == 2))
        return l.unit == 1 ? 9 : 10;
    if (l.kind == "TIME" && l.utc && (l.unit == 1 || l.unit == 2))
        return l.unit == 1 ? 7 : 8;
    if (l.kind == "INTEGER") {
        int k = l.bit_width == 8 ? 0 : l.bit_width == 16 ? 1 : l.bit_width == 32 ? 2 : 3;
        return (l.is_signed ? 15 : 11) + k;
    }
    return std::nullopt;
}

void write_statistics(W& w, int16_t id, const Statistics& s) {
    w.begin_struct_field(id);
    if (s.null_count)
        w.field_i64(3, *s.null_count);
    if (s.max_value)
        w.field_binary(5, *s.max_value);
    if (s.min_value)
        w.field_binary(6, *s.min_value);
    w.end_struct();
}

} // namespace

std::string encode_file_meta(const FileMeta& m) {
    W w;
    w.begin_struct();
    w.field_i32(1, m.version);
    w.field(2, TType::LIST);
    w.list_header(TType::STRUCT, uint32_t(m.schema.size()));
    for (const SchemaElement& e : m.schema) {
        w.begin_struct();
        if (e.type)
            w.field_i32(1, int32_t(*e.type));
        if (e.type == Physical::FIXED_LEN_BYTE_ARRAY)
            w.field_i32(2, e.type_length);
        if (e.repetition)
            w.field_i32(3, int32_t(*e.repetition));
        w.field_binary(4, e.name);
        if (!e.type)
            w.field_i32(5, e.num_children);
        const std::optional<int32_t> conv = converted_of(e.logical);
        if (conv)
            w.field_i32(6, *conv);
        if (e.logical.kind == "DECIMAL") {
            w.field_i32(7, e.logical.scale);
            w.field_i32(8, e.logical.precision);
        }
        if (!e.logical.kind.empty())
            write_logical(w, e.logical);
        w.end_struct();
    }
    w.field_i64(3, m.num_rows);
    w.field(4, TType::LIST);
    w.list_header(TType::STRUCT, uint32_t(m.row_groups.size()));
    for (const RowGroup& g : m.row_groups) {
        w.begin_struct();
        w.field(1, TType::LIST);
        w.list_header(TType::STRUCT, uint32_t(g.columns.size()));
        int64_t total = 0;
        for (const ColumnChunk& c : g.columns) {
            const ColumnMeta& cm = *c.meta;
            total += cm.total_uncompressed_size;
            w.begin_struct();
            w.field_i64(2, cm.dictionary_page_offset.value_or(cm.data_page_offset));
            w.begin_struct_field(3);
            w.field_i32(1, int32_t(cm.type));
            w.field(2, TType::LIST);
            const bool dict = cm.dictionary_page_offset.has_value();
            w.list_header(TType::I32, dict ? 3 : 2);
            w.i32(int32_t(Encoding::PLAIN));
            w.i32(int32_t(Encoding::RLE));
            if (dict)
                w.i32(int32_t(Encoding::RLE_DICTIONARY));
            w.field(3, TType::LIST);
            w.list_header(TType::BINARY, uint32_t(cm.path.size()));
            for (const std::string& p : cm.path)
                w.binary(p);
            w.field_i32(4, int32_t(cm.codec));
            w.field_i64(5, cm.num_values);
            w.field_i64(6, cm.total_uncompressed_size);
            w.field_i64(7, cm.total_compressed_size);
            w.field_i64(9, cm.data_page_offset);
            if (cm.dictionary_page_offset)
                w.field_i64(11, *cm.dictionary_page_offset);
            write_statistics(w, 12, cm.statistics);
            w.end_struct();
            w.end_struct();
        }
        w.field_i64(2, total);
        w.field_i64(3, g.num_rows);
        w.end_struct();
    }
    if (!m.key_values.empty()) {
        w.field(5, TType::LIST);
        w.list_header(TType::STRUCT, uint32_t(m.key_values.size()));
        for (const auto& kv : m.key_values) {
            w.begin_struct();
            w.field_binary(1, kv.first);
            w.field_binary(2, kv.second);
            w.end_struct();
        }
    }
    w.field_binary(6, m.created_by);
    w.stop();
    return std::move(w.bytes());
}

std::string encode_page_header(const PageHeader& h) {
    W w;
    w.begin_struct();
    w.field_i32(1, int32_t(h.type));
    w.field_i32(2, h.uncompressed_size);
    w.field_i32(3, h.compressed_size);
    if (h.crc)
        w.field_i32(4, int32_t(*h.crc));
    if (h.data) {
        w.begin_struct_field(5);
        w.field_i32(1, h.data->num_values);
        w.field_i32(2, int32_t(h.data->encoding));
        w.field_i32(3, int32_t(h.data->def_encoding));
        w.field_i32(4, int32_t(h.data->rep_encoding));
        w.end_struct();
    }
    if (h.dictionary) {
        w.begin_struct_field(7);
        w.field_i32(1, h.dictionary->num_values);
        w.field_i32(2, int32_t(h.dictionary->encoding));
        w.end_struct();
    }
    w.stop();
    return std::move(w.bytes());
}

const char* codec_name(Codec c) {
    switch (c) {
    case Codec::UNCOMPRESSED:
        return "UNCOMPRESSED";
    case Codec::SNAPPY:
        return "SNAPPY";
    case Codec::GZIP:
        return "GZIP";
    case Codec::LZO:
        return "LZO";
    case Codec::BROTLI:
        return "BROTLI";
    case Codec::LZ4:
        return "LZ4";
    case Codec::ZSTD:
        return "ZSTD";
    case Codec::LZ4_RAW:
        return "LZ4_RAW";
    }
    return nullptr;
}

const char* encoding_name(Encoding e) {
    switch (e) {
    case Encoding::PLAIN:
        return "PLAIN";
    case Encoding::PLAIN_DICTIONARY:
        return "PLAIN_DICTIONARY";
    case Encoding::RLE:
        return "RLE";
    case Encoding::BIT_PACKED:
        return "BIT_PACKED";
    case Encoding::DELTA_BINARY_PACKED:
        return "DELTA_BINARY_PACKED";
    case Encoding::DELTA_LENGTH_BYTE_ARRAY:
        return "DELTA_LENGTH_BYTE_ARRAY";
    case Encoding::DELTA_BYTE_ARRAY:
        return "DELTA_BYTE_ARRAY";
    case Encoding::RLE_DICTIONARY:
        return "RLE_DICTIONARY";
    case Encoding::BYTE_STREAM_SPLIT:
        return "BYTE_STREAM_SPLIT";
    }
    return nullptr;
}

} // namespace quorvancore::parquet
