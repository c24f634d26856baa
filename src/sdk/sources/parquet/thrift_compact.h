// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Thrift compact protocol as the format's footer and page headers use it: a bounded reader
// that never trusts a length it reads, and the writer our own files need.

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/sources/parquet/parquet_error.h"

namespace quorvancore::parquet {

enum class TType : uint8_t {
    STOP = 0,
    BOOL_TRUE = 1,
    BOOL_FALSE = 2,
    BYTE = 3,
    I16 = 4,
    I32 = 5,
    I64 = 6,
    DOUBLE = 7,
    BINARY = 8,
    LIST = 9,
    SET = 10,
    MAP = 11,
    STRUCT = 12,
};

class ThriftReader {
public:
    // `what` names the structure in error sentences ("the file footer", "a page header").
    ThriftReader(const uint8_t* data, size_t size, const char* what);

    // Next field of the current struct: false at its end. Keeps field ids relative per struct.
    bool next_field(int16_t& id, TType& type);
    void begin_struct();
    void end_struct();

    int64_t read_int(TType type); // I16/I32/I64/BYTE, zig-zag decoded
    bool read_bool(TType type);   // field bools carry their value in the type
    double read_double();
    std::string read_binary();
    // List header: element type and count; the count is checked against the bytes left.
    uint32_t read_list(TType& elem);
    bool read_list_bool();
    void skip(TType type);

    size_t position() const { return pos_; }

private:
    uint64_t varint();
    uint8_t byte();
    [[noreturn]] void fail(const char* why) const;

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    const char* what_;
    std::vector<int16_t> last_ids_;
    int16_t last_id_ = 0;
    int depth_ = 0;
};

class ThriftWriter {
public:
    void field(int16_t id, TType type);
    void field_i32(int16_t id, int32_t v);
    void field_i64(int16_t id, int64_t v);
    void field_bool(int16_t id, bool v);
    void field_binary(int16_t id, const std::string& v);
    void begin_struct_field(int16_t id);
    void end_struct(); // writes STOP and returns to the enclosing struct
    void list_header(TType elem, uint32_t count);
    void i32(int32_t v);
    void binary(const std::string& v);
    void begin_struct(); // a struct as a list element
    void stop();         // the outermost struct's STOP

    std::string& bytes() { return out_; }

private:
    void varint(uint64_t v);
    std::string out_;
    std::vector<int16_t> last_ids_;
    int16_t last_id_ = 0;
};

} // namespace quorvancore::parquet
