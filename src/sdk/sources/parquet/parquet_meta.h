// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The footer of a Parquet file (schema, row groups, column chunks) and page headers, decoded
// from their Thrift form and checked against the file they came from.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvancore::parquet {

enum class Physical : int32_t {
    BOOLEAN = 0,
    INT32 = 1,
    INT64 = 2,
    INT96 = 3,
    FLOAT = 4,
    DOUBLE = 5,
    BYTE_ARRAY = 6,
    FIXED_LEN_BYTE_ARRAY = 7,
};

enum class Repetition : int32_t { REQUIRED = 0, OPTIONAL = 1, REPEATED = 2 };

enum class Codec : int32_t {
    UNCOMPRESSED = 0,
    SNAPPY = 1,
    GZIP = 2,
    LZO = 3,
    BROTLI = 4,
    LZ4 = 5,
    ZSTD = 6,
    LZ4_RAW = 7,
};

enum class Encoding : int32_t {
    PLAIN = 0,
    PLAIN_DICTIONARY = 2,
    RLE = 3,
    BIT_PACKED = 4,
    DELTA_BINARY_PACKED = 5,
    DELTA_LENGTH_BYTE_ARRAY = 6,
    DELTA_BYTE_ARRAY = 7,
    RLE_DICTIONARY = 8,
    BYTE_STREAM_SPLIT = 9,
};

enum class PageType : int32_t {
    DATA_PAGE = 0,
    INDEX_PAGE = 1,
    DICTIONARY_PAGE = 2,
    DATA_PAGE_V2 = 3
};

// The annotation of a schema node, from its LogicalType or, in older files, its ConvertedType.
struct Logical {
    // "" for none; else STRING, ENUM, JSON, BSON, UUID, FLOAT16, DATE, TIME, TIMESTAMP,
    // INTEGER, DECIMAL, INTERVAL, LIST, MAP, MAP_KEY_VALUE, UNKNOWN
    std::string kind;
    int unit = 0;          // TIME, TIMESTAMP: 1 milli, 2 micro, 3 nano
    bool utc = false;      // TIME, TIMESTAMP: adjusted to UTC
    int bit_width = 0;     // INTEGER
    bool is_signed = true; // INTEGER
    int scale = 0;         // DECIMAL
    int precision = 0;     // DECIMAL
};

struct SchemaElement {
    std::optional<Physical> type; // none for groups
    int32_t type_length = 0;
    std::optional<Repetition> repetition;
    std::string name;
    int32_t num_children = 0;
    Logical logical;
};

struct Statistics {
    std::optional<std::string> min_value, max_value;
    std::optional<int64_t> null_count;
};

struct ColumnMeta {
    Physical type = Physical::INT32;
    std::vector<std::string> path;
    Codec codec = Codec::UNCOMPRESSED;
    int64_t num_values = 0;
    int64_t total_uncompressed_size = 0;
    int64_t total_compressed_size = 0;
    int64_t data_page_offset = 0;
    std::optional<int64_t> dictionary_page_offset;
    Statistics statistics;
};

struct ColumnChunk {
    std::string file_path;
    bool encrypted = false;
    std::optional<ColumnMeta> meta;
};

struct RowGroup {
    std::vector<ColumnChunk> columns;
    int64_t num_rows = 0;
};

struct FileMeta {
    int32_t version = 0;
    std::vector<SchemaElement> schema;
    int64_t num_rows = 0;
    std::vector<RowGroup> row_groups;
    std::vector<std::pair<std::string, std::string>> key_values;
    std::string created_by;
};

struct DataPageHeader {
    int32_t num_values = 0;
    Encoding encoding = Encoding::PLAIN;
    Encoding def_encoding = Encoding::RLE;
    Encoding rep_encoding = Encoding::RLE;
};

struct DataPageHeaderV2 {
    int32_t num_values = 0;
    int32_t num_nulls = 0;
    int32_t num_rows = 0;
    Encoding encoding = Encoding::PLAIN;
    int32_t def_length = 0;
    int32_t rep_length = 0;
    bool is_compressed = true;
};

struct DictionaryPageHeader {
    int32_t num_values = 0;
    Encoding encoding = Encoding::PLAIN;
};

struct PageHeader {
    PageType type = PageType::DATA_PAGE;
    int32_t uncompressed_size = 0;
    int32_t compressed_size = 0;
    std::optional<uint32_t> crc;
    std::optional<DataPageHeader> data;
    std::optional<DataPageHeaderV2> data_v2;
    std::optional<DictionaryPageHeader> dictionary;
};

// The footer's bytes (between the data and the length word), decoded and checked.
FileMeta decode_file_meta(const uint8_t* data, size_t size);
// A page header at the start of `data`; `header_size` is set to the bytes it took.
PageHeader decode_page_header(const uint8_t* data, size_t size, size_t& header_size);

// Encoding the same structures for the writer.
std::string encode_file_meta(const FileMeta& meta);
std::string encode_page_header(const PageHeader& header);

const char* codec_name(Codec c);
const char* encoding_name(Encoding e);

} // namespace quorvancore::parquet
