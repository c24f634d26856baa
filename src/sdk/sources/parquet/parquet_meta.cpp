// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_meta.h"

#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/thrift_compact.h"

#include <initializer_list>
#include <iterator>
#include <type_traits>

namespace quorvancore::parquet {

namespace {

using R = ThriftReader;

// The value is read in 64 bits and narrowed only after the check, so 2147483648 raises a
// ParquetError instead of wrapping to a negative number.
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
    // The callback must consume the field's value whole, by reading or skipping it: the next field
    // header is read from wherever it leaves the reader.
    while (r.next_field(id, t))
        f(id, t);
    r.end_struct();
}

template <class F> void each_elem(R& r, TType t, F&& f) {
    if (t != TType::LIST && t != TType::SET)
        bad_file("a footer field that should be a list is not one");
    TType elem;
    // The count comes from the file and nothing is reserved from it here. As with a field, the
    // callback has to consume exactly one element per call, or the rest of the list is read out of
    // step.
    const uint32_t n = r.read_list(elem);
    for (uint32_t i = 0; i < n; ++i)
        f(elem);
}

// Called before a struct or a binary is read, since bytes of another type taken as one would put
// the reader out of step with the fields after it.
void need(TType t, TType want) {
    if (t != want)
        bad_file("a footer field has the wrong type");
}

// A list of structs, each read by `read` onto the end of `out`.
template <class T, class Read> void struct_list(R& r, TType t, std::vector<T>& out, Read read) {
    each_elem(r, t, [&](TType e) {
        need(e, TType::STRUCT);
        // An element is appended only once it has been read whole, so the list grows with the data
        // really present and not with the count it declares.
        out.push_back(read(r));
    });
}

// Splits a pointer to member into its struct and its value type: &ColumnMeta::num_values gives
// ColumnMeta and int64_t. The general template has no body, so anything but such a pointer fails
// to compile.
template <class M> struct MemberOf;
template <class S, class T> struct MemberOf<T S::*> {
    using Struct = S;
    using Type = T;
};

// Reads a field of plain value into `Member`, by the member's type: a 32-bit integer, an
// encoding, a flag, a 64-bit integer or a binary text (either maybe absent).
template <auto Member> void into(R& r, TType t, typename MemberOf<decltype(Member)>::Struct& s) {
    using M = typename MemberOf<decltype(Member)>::Type;
    if constexpr (std::is_same_v<M, int32_t>) {
        s.*Member = i32(r, t);
    } else if constexpr (std::is_same_v<M, Encoding>) {
        // The number is kept without a check against the known encodings. For one it does not
        // list, encoding_name returns nullptr.
        s.*Member = Encoding(i32(r, t));
    } else if constexpr (std::is_same_v<M, bool>) {
        // The compact protocol carries a boolean field's value in the type of its header, which is
        // why the type has to be handed to the read.
        s.*Member = r.read_bool(t);
    } else if constexpr (std::is_same_v<M, int64_t> || std::is_same_v<M, std::optional<int64_t>>) {
        s.*Member = r.read_int(t);
    } else {
        // A member of a type with no branch above stops the build here, rather than being read as
        // text.
        static_assert(std::is_same_v<M, std::string> ||
                      std::is_same_v<M, std::optional<std::string>>);
        need(t, TType::BINARY);
        s.*Member = r.read_binary();
    }
}

// One row of a field table: the Thrift id, and the instantiation of `into` for the member it
// fills. The member is a template argument of `into`, so a bare function pointer is enough and a
// table can be written in place as a braced list.
template <class S> struct PlainField {
    int16_t id;
    void (*read)(R&, TType, S&);
};

// Reads the fields of a struct into `s`: those `plain` names into their members, any other
// through `other`, which returns false for a field it does not read (skipped). A field of a
// newer writer is thus passed over.
template <class S, class Other>
void read_fields(R& r, S& s, std::initializer_list<PlainField<S>> plain, Other&& other) {
    each_field(r, [&](int16_t id, TType t) {
        // The table is searched first, so an id listed there never reaches `other`. A field that
        // occurs twice is read twice, and the later value stays.
        for (const PlainField<S>& f : plain) {
            if (f.id == id) {
                f.read(r, t, s);
                return;
            }
        }
        // `other` must have consumed the value when it returns true and left it untouched when it
        // returns false, because the skip then starts from the value's first byte.
        if (!other(id, t))
            r.skip(t);
    });
}

// A struct of plain fields only, in the field `t` of the enclosing one.
template <class S> S plain_struct(R& r, TType t, std::initializer_list<PlainField<S>> plain) {
    need(t, TType::STRUCT);
    S s;
    // No field is required here: those the file leaves out keep what S itself starts with. A
    // caller that needs one present has to check for it, as decode_page_header does for the page
    // type.
    read_fields(r, s, plain, [](int16_t, TType) { return false; });
    return s;
}

Physical physical(R& r, TType t, const char* unknown) {
    const int32_t v = i32(r, t);
    // Tested before the cast, so that 8 or -1 ends the read with the caller's own sentence and
    // never becomes a Physical.
    if (v < 0 || v > 7)
        bad_file(unknown);
    return Physical(v);
}

void time_unit(R& r, Logical& l) {
    each_field(r, [&](int16_t id, TType t) {
        // The unit is a union, told by which field is set: 1 for milliseconds, 2 for microseconds,
        // 3 for nanoseconds. The struct inside is empty but still ends with a stop byte, so it is
        // skipped like any other value.
        if (id >= 1 && id <= 3 && t == TType::STRUCT)
            l.unit = id; // empty marker structs
        r.skip(t);
    });
}

void time_like(R& r, Logical& l) {
    // Shared by TIME and TIMESTAMP, whose structs have the same two fields: whether the value is
    // adjusted to UTC, then its unit.
    each_field(r, [&](int16_t id, TType t) {
        if (id == 1)
            l.utc = r.read_bool(t);
        else if (id == 2 && t == TType::STRUCT)
            time_unit(r, l);
        else
            r.skip(t);
    });
}

// The annotations whose LogicalType is an empty struct, by its field id.
constexpr std::pair<int16_t, const char*> MARKER_KINDS[] = {
    {1, "STRING"},   {2, "MAP"},   {3, "LIST"},  {4, "ENUM"},  {6, "DATE"},
    {11, "UNKNOWN"}, {12, "JSON"}, {13, "BSON"}, {14, "UUID"}, {15, "FLOAT16"},
};

// LogicalType is a union too: the id of the field that is set names the annotation. Ids with
// contents are read in the switch and return from there; the empty ones go on to the table below
// it. For an id in neither, `kind` is left as it was, and schema_element can fall back on the
// older ConvertedType.
Logical logical_type(R& r) {
    Logical l;
    each_field(r, [&](int16_t id, TType t) {
        if (t != TType::STRUCT) {
            r.skip(t);
            return;
        }
        switch (id) {
        case 5:
            l.kind = "DECIMAL";
            // In the DECIMAL struct the scale comes first, as field 1, and the precision second.
            each_field(r, [&](int16_t fid, TType ft) {
                if (fid == 1)
                    l.scale = i32(r, ft);
                else if (fid == 2)
                    l.precision = i32(r, ft);
                else
                    r.skip(ft);
            });
            // The struct has been read to its end by now. Going on to the skip at the bottom would
            // swallow the field that follows it.
            return;
        case 7:
        case 8:
            l.kind = id == 7 ? "TIME" : "TIMESTAMP";
            time_like(r, l);
            return;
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
            return;
        }
        for (const auto& [marker, kind] : MARKER_KINDS)
            if (marker == id)
                l.kind = kind;
        r.skip(t); // a newer annotation reads as its physical type
    });
    return l;
}

// Older files state only the ConvertedType; map it to the same annotation.
Logical from_converted(int32_t c, int32_t scale, int32_t precision) {
    // Indexed by the ConvertedType number, so the order and the repeats matter: 5 is DECIMAL, 7
    // and 8 are TIME, 9 and 10 TIMESTAMP, 11 to 18 INTEGER and 21 INTERVAL.
    static constexpr const char* KINDS[] = {
        "STRING",  "MAP",     "MAP_KEY_VALUE", "LIST",      "ENUM",      "DECIMAL",
        "DATE",    "TIME",    "TIME",          "TIMESTAMP", "TIMESTAMP", "INTEGER",
        "INTEGER", "INTEGER", "INTEGER",       "INTEGER",   "INTEGER",   "INTEGER",
        "INTEGER", "JSON",    "BSON",          "INTERVAL",
    };
    Logical l;
    // A number outside the table is not an error: the column gets no annotation from it.
    if (c < 0 || c >= int32_t(std::size(KINDS)))
        return l;
    l.kind = KINDS[c];
    if (c == 5) {
        l.scale = scale;
        l.precision = precision;
    } else if (c >= 7 && c <= 10) { // TIME and TIMESTAMP, each in milli then micro, in UTC
        // 7 and 9 give 1 (milliseconds), 8 and 10 give 2 (microseconds), the same units time_unit
        // reads.
        l.unit = 1 + (c - 7) % 2;
        l.utc = true;
    } else if (c >= 11 && c <= 18) { // UINT_8 .. UINT_64, then INT_8 .. INT_64
        l.is_signed = c >= 15;
        // The four widths repeat for each sign: 13 gives 8 << 2, an unsigned 32, while 17 gives 8
        // << (6 % 4), a signed 32.
        l.bit_width = 8 << ((c - 11) % 4);
    }
    return l;
}

SchemaElement schema_element(R& r) {
    SchemaElement e;
    // Both annotations, the scale and the precision are held aside until the struct ends. They are
    // separate fields, and from_converted needs the last two together with the converted type.
    std::optional<int32_t> converted;
    std::optional<Logical> logical;
    int32_t scale = 0, precision = 0;
    read_fields(r, e,
                {{2, into<&SchemaElement::type_length>},
                 {4, into<&SchemaElement::name>},
                 {5, into<&SchemaElement::num_children>}},
                [&](int16_t id, TType t) {
                    switch (id) {
                    case 1:
                        e.type = physical(r, t, "a column has an unknown physical type");
                        return true;
                    case 3: {
                        const int32_t v = i32(r, t);
                        // The three repetitions are 0 to 2. An element without this field, as the
                        // root of a schema may be, keeps its repetition unset.
                        if (v < 0 || v > 2)
                            bad_file("a column has an unknown repetition");
                        e.repetition = Repetition(v);
                        return true;
                    }
                    case 6:
                        converted = i32(r, t);
                        return true;
                    case 7:
                        scale = i32(r, t);
                        return true;
                    case 8:
                        precision = i32(r, t);
                        return true;
                    case 10:
                        need(t, TType::STRUCT);
                        logical = logical_type(r);
                        return true;
                    }
                    return false;
                });
    // The newer annotation wins when its kind was recognised. If a file states an unknown
    // LogicalType beside ConvertedType 0, `kind` is empty and the column still reads as STRING.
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
Statistics statistics(R& r, TType t) {
    // The maximum is field 5 and the minimum field 6, in that order. Both are kept as raw bytes,
    // whose meaning depends on the column's physical type.
    return plain_struct<Statistics>(r, t,
                                    {{3, into<&Statistics::null_count>},
                                     {5, into<&Statistics::max_value>},
                                     {6, into<&Statistics::min_value>}});
}

ColumnMeta column_meta(R& r) {
    ColumnMeta m;
    // Noted apart because 0 is a real value of both, BOOLEAN and UNCOMPRESSED, so the members
    // alone could not show that a field was missing.
    bool have_type = false, have_codec = false;
    read_fields(r, m,
                {{5, into<&ColumnMeta::num_values>},
                 {6, into<&ColumnMeta::total_uncompressed_size>},
                 {7, into<&ColumnMeta::total_compressed_size>},
                 {9, into<&ColumnMeta::data_page_offset>},
                 {11, into<&ColumnMeta::dictionary_page_offset>}},
                [&](int16_t id, TType t) {
                    switch (id) {
                    case 1:
                        m.type = physical(r, t, "a column chunk has an unknown physical type");
                        have_type = true;
                        return true;
                    case 3:
                        each_elem(r, t, [&](TType e) {
                            need(e, TType::BINARY);
                            m.path.push_back(r.read_binary());
                        });
                        return true;
                    case 4:
                        // Kept unchecked, so a file with an unknown codec still has its footer
                        // read; codec_name returns nullptr for such a number.
                        m.codec = Codec(i32(r, t));
                        have_codec = true;
                        return true;
                    case 12:
                        m.statistics = statistics(r, t);
                        return true;
                    }
                    return false;
                });
    if (!have_type || !have_codec)
        bad_file("a column chunk lacks its type or codec");
    // Thrift integers are signed: a -1 let through would turn into a huge number once used as an
    // unsigned size or position.
    if (m.num_values < 0 || m.total_compressed_size < 0 || m.data_page_offset < 0)
        bad_file("a column chunk declares a negative size or offset");
    return m;
}

ColumnChunk column_chunk(R& r) {
    ColumnChunk c;
    read_fields(r, c, {{1, into<&ColumnChunk::file_path>}}, [&](int16_t id, TType t) {
        if (id == 3) {
            need(t, TType::STRUCT);
            c.meta = column_meta(r);
            return true;
        }
        if (id == 8 || id == 9) // encrypted with a column key
            c.encrypted = true;
        // False also after an encryption field was noted, so that read_fields skips its contents.
        // `meta` stays unset when field 3 is absent, and has to be tested before use.
        return false;
    });
    return c;
}

RowGroup row_group(R& r) {
    RowGroup g;
    read_fields(r, g, {{3, into<&RowGroup::num_rows>}}, [&](int16_t id, TType t) {
        if (id != 1)
            return false;
        // Each element goes through column_chunk, which reads its ColumnMeta in turn. An error in
        // any of them ends the whole footer read.
        struct_list(r, t, g.columns, column_chunk);
        return true;
    });
    if (g.num_rows < 0)
        bad_file("a row group declares a negative number of rows");
    return g;
}

std::pair<std::string, std::string> key_value(R& r) {
    std::pair<std::string, std::string> kv;
    // More lenient than the plain fields: a key or value of another type is skipped and leaves its
    // text empty, rather than failing the file over metadata.
    each_field(r, [&](int16_t fid, TType ft) {
        if (fid == 1 && ft == TType::BINARY)
            kv.first = r.read_binary();
        else if (fid == 2 && ft == TType::BINARY)
            kv.second = r.read_binary();
        else
            r.skip(ft);
    });
    return kv;
}

} // namespace

// The whole footer is decoded in one pass, the lists through struct_list and one reader function
// per element. The checks after it cover what no single field can show, such as a schema that
// never came.
FileMeta decode_file_meta(const uint8_t* data, size_t size) {
    R r(data, size, "The file footer");
    FileMeta m;
    bool have_schema = false;
    read_fields(r, m,
                {{1, into<&FileMeta::version>},
                 {3, into<&FileMeta::num_rows>},
                 {6, into<&FileMeta::created_by>}},
                [&](int16_t id, TType t) {
                    switch (id) {
                    case 2:
                        have_schema = true;
                        struct_list(r, t, m.schema, schema_element);
                        return true;
                    case 4:
                        struct_list(r, t, m.row_groups, row_group);
                        return true;
                    case 5:
                        struct_list(r, t, m.key_values, key_value);
                        return true;
                    case 8:
                        // Raised as soon as the field is met, and not through bad_file, whose text
                        // would call an encrypted file damaged.
                        throw ParquetError("Encrypted Parquet files are not supported");
                    }
                    return false;
                });
    // The list must hold at least one element, the root. Missing row groups are accepted and leave
    // an empty list, as in a file without rows.
    if (!have_schema || m.schema.empty())
        bad_file("the footer has no schema");
    if (m.num_rows < 0)
        bad_file("the footer declares a negative number of rows");
    return m;
}

// `size` is how many bytes may be read, not the header's length, which is known only once its last
// field is decoded. `header_size` is set on success alone; on an error it keeps its former value.
PageHeader decode_page_header(const uint8_t* data, size_t size, size_t& header_size) {
    R r(data, size, "A page header");
    PageHeader h;
    bool have_type = false;
    read_fields(
        r, h, {{2, into<&PageHeader::uncompressed_size>}, {3, into<&PageHeader::compressed_size>}},
        [&](int16_t id, TType t) {
            switch (id) {
            case 1:
                h.type = PageType(i32(r, t));
                have_type = true;
                return true;
            case 4:
                // Thrift has no unsigned integers, so the checksum is stored as a signed one. The
                // cast restores its bits: -1 becomes 0xFFFFFFFF.
                h.crc = uint32_t(i32(r, t));
                return true;
            case 5:
                // Which of `data`, `dictionary` and `data_v2` is set follows the fields present.
                // It is not matched against `type` here, so a caller must test the one it needs
                // before using it.
                h.data = plain_struct<DataPageHeader>(r, t,
                                                      {{1, into<&DataPageHeader::num_values>},
                                                       {2, into<&DataPageHeader::encoding>},
                                                       {3, into<&DataPageHeader::def_encoding>},
                                                       {4, into<&DataPageHeader::rep_encoding>}});
                return true;
            case 7:
                h.dictionary = plain_struct<DictionaryPageHeader>(
                    r, t,
                    {{1, into<&DictionaryPageHeader::num_values>},
                     {2, into<&DictionaryPageHeader::encoding>}});
                return true;
            case 8:
                // A version 2 page states the byte lengths of its levels, because they lie ahead
                // of the values and outside the compression.
                h.data_v2 =
                    plain_struct<DataPageHeaderV2>(r, t,
                                                   {{1, into<&DataPageHeaderV2::num_values>},
                                                    {2, into<&DataPageHeaderV2::num_nulls>},
                                                    {3, into<&DataPageHeaderV2::num_rows>},
                                                    {4, into<&DataPageHeaderV2::encoding>},
                                                    {5, into<&DataPageHeaderV2::def_length>},
                                                    {6, into<&DataPageHeaderV2::rep_length>},
                                                    {7, into<&DataPageHeaderV2::is_compressed>}});
                return true;
            }
            return false;
        });
    // Type 0 is an ordinary data page, so without the flag a header lacking its type would pass
    // for one.
    if (!have_type)
        bad_file("a page header lacks its page type");
    if (h.uncompressed_size < 0 || h.compressed_size < 0)
        bad_file("a page header declares a negative size");
    // The page's own bytes begin at this offset from `data`.
    header_size = r.position();
    return h;
}

// ---------------------------------------------------------------------------------------------

namespace {

using W = ThriftWriter;

void write_logical(W& w, const Logical& l) {
    // An annotation without contents is its field header followed at once by the end of the
    // struct, which is what the MARKER_KINDS ids are read from.
    auto empty = [&](int16_t id) {
        w.begin_struct_field(id);
        w.end_struct();
    };
    // Opens the union as field 10 of the schema element. The branch taken writes one field inside
    // it, under the id logical_type reads, so a new kind needs its id to agree in both.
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
        // The unit serves as the field id itself, the reverse of time_unit, so it has to be 1, 2
        // or 3. The two ends after it close the unit union, then the TIME or TIMESTAMP struct.
        empty(int16_t(l.unit));
        w.end_struct();
        w.end_struct();
    } else if (l.kind == "INTEGER") {
        w.begin_struct_field(10);
        w.field(1, TType::BYTE);
        // The compact protocol stores a Thrift byte as one raw byte. field_i32 would write a
        // variable-length integer under another type, so the width is pushed directly.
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
    // Only UTC times in milliseconds or microseconds have a number. from_converted marks each of
    // them as UTC, so a local time written this way would come back changed; nanoseconds have none
    // either.
    if (l.kind == "TIMESTAMP" && l.utc && (l.unit == 1 || l.unit == 2))
        return l.unit == 1 ? 9 : 10;
    if (l.kind == "TIME" && l.utc && (l.unit == 1 || l.unit == 2))
        return l.unit == 1 ? 7 : 8;
    if (l.kind == "INTEGER") {
        int k = l.bit_width == 8 ? 0 : l.bit_width == 16 ? 1 : l.bit_width == 32 ? 2 : 3;
        // The reverse of from_converted: a signed 32 gives 15 + 2 = 17, an unsigned 8 gives 11.
        // Any width other than 8, 16 or 32 counts as 64.
        return (l.is_signed ? 15 : 11) + k;
    }
    return std::nullopt;
}

void write_statistics(W& w, int16_t id, const Statistics& s) {
    w.begin_struct_field(id);
    // A value that is not known leaves its field out, so a reader can tell an unknown null count
    // from a count of 0.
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
    // A Thrift list has no end marker. The count written here must equal the number of structs
    // that follow, and the same holds for every list below.
    w.list_header(TType::STRUCT, uint32_t(m.schema.size()));
    for (const SchemaElement& e : m.schema) {
        w.begin_struct();
        // An element with a type is a leaf column; one without is a group and gets its number of
        // children instead, further down.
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
        // The older form keeps scale and precision beside the ConvertedType, outside the
        // annotation, so for a DECIMAL they are written here and again by write_logical.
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
            // The metadata must be set on each chunk given to this function: dereferencing an
            // empty optional is undefined.
            const ColumnMeta& cm = *c.meta;
            total += cm.total_uncompressed_size;
            w.begin_struct();
            // The chunk starts at its dictionary page where it has one, else at its first data
            // page: with a dictionary at 4 and data at 900, this writes 4.
            w.field_i64(2, cm.dictionary_page_offset.value_or(cm.data_page_offset));
            w.begin_struct_field(3);
            w.field_i32(1, int32_t(cm.type));
            w.field(2, TType::LIST);
            const bool dict = cm.dictionary_page_offset.has_value();
            // The count has to follow the condition under which the third encoding is written
            // below.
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
            // Two structs are open at this point: the first end closes the metadata, the second
            // the chunk around it.
            w.end_struct();
            w.end_struct();
        }
        // The row group's uncompressed size is known only after the loop has summed its chunks. It
        // fits here because field 2 comes after the column list.
        w.field_i64(2, total);
        w.field_i64(3, g.num_rows);
        w.end_struct();
    }
    // Left out when empty, which decode_file_meta reads back as the same empty list.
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
    // bytes() gives access to the writer's own string, so without the move it would be copied; the
    // writer ends here anyway.
    return std::move(w.bytes());
}

// Sizes and checksum are written as given, so the page body must be final before this is called.
// Of the page-specific headers, `data` and `dictionary` are written and `data_v2` is not.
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
    // Reached by a number outside the enumerators, which column_meta lets through. The result must
    // be tested before it is made into a string.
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
    // As with codecs, an encoding number read from a file may be none of these, and the caller
    // gets nullptr.
    return nullptr;
}

} // namespace quorvancore::parquet
