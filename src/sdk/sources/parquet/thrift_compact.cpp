// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/thrift_compact.h"

#include <cstring>

namespace quorvancore::parquet {

namespace {
// Deeper nesting than any real footer has; bounds the recursion of skip().
constexpr int MAX_DEPTH = 64;
} // namespace

// The reader keeps the pointer rather than a copy of the bytes, so the buffer must outlive it.
ThriftReader::ThriftReader(const uint8_t* data, size_t size, const char* what)
    : data_(data), size_(size), what_(what) {}

// Must not return: callers such as varint() have no return value to give after it.
void ThriftReader::fail(const char* why) const {
    bad_file(std::string(what_) + " " + why);
}

uint8_t ThriftReader::byte() {
    if (pos_ >= size_)
        fail("ends early");
    return data_[pos_++];
}

// Seven bits a byte, lowest group first, the high bit saying that another follows: AC 02 gives
// 0x2C + (2 << 7) = 300. At most ten bytes are read, so a run of continuation bytes cannot go on
// without end.
uint64_t ThriftReader::varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const uint8_t b = byte();
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            return v;
    }
    fail("holds a number that is too long");
}

// Maps 0, 1, 2, 3 back to 0, -1, 1, -2: the low bit carries the sign.
static int64_t unzigzag(uint64_t v) {
    return int64_t(v >> 1) ^ -int64_t(v & 1);
}

void ThriftReader::begin_struct() {
    if (++depth_ > MAX_DEPTH)
        fail("is nested too deeply");
    // Field ids are deltas within their own struct, so the outer struct's last id is set aside
    // until end_struct().
    last_ids_.push_back(last_id_);
    last_id_ = 0;
}

void ThriftReader::end_struct() {
    --depth_;
    last_id_ = last_ids_.empty() ? 0 : last_ids_.back();
    if (!last_ids_.empty())
        last_ids_.pop_back();
}

// False at the struct's stop byte, with `id` left unset. After true, the caller must read or skip
// the field's value before calling again, or value bytes are taken for a header.
bool ThriftReader::next_field(int16_t& id, TType& type) {
    const uint8_t b = byte();
    type = TType(b & 0x0f);
    if (type == TType::STOP)
        return false;
    if (uint8_t(type) > uint8_t(TType::STRUCT))
        fail("holds an unknown field type");
    const int delta = b >> 4;
    // The high half of the header is the step from the last id: after field 3, a byte 0x25 is
    // field 5 of type 5. A step of 0 means that the id follows as a zigzag varint.
    if (delta)
        id = int16_t(last_id_ + delta);
    else
        id = int16_t(unzigzag(varint()));
    last_id_ = id;
    return true;
}

int64_t ThriftReader::read_int(TType type) {
    switch (type) {
    case TType::BYTE:
        return int8_t(byte());
    case TType::I16:
    case TType::I32:
    case TType::I64:
        return unzigzag(varint());
    default:
        fail("holds a field of the wrong type");
    }
}

// A boolean field's value is its type, so no byte is consumed here; list elements go through
// read_list_bool() instead.
bool ThriftReader::read_bool(TType type) {
    if (type == TType::BOOL_TRUE)
        return true;
    if (type == TType::BOOL_FALSE)
        return false;
    fail("holds a field of the wrong type");
}

double ThriftReader::read_double() {
    if (size_ - pos_ < 8 || pos_ > size_)
        fail("ends early");
    double d;
    std::memcpy(&d, data_ + pos_, 8);
    pos_ += 8;
    return d;
}

std::string ThriftReader::read_binary() {
    const uint64_t n = varint();
    // Compared with what is left rather than as pos_ + n, which a huge length could wrap round.
    if (n > size_ - pos_)
        fail("declares a text longer than itself");
    std::string s(reinterpret_cast<const char*>(data_ + pos_), size_t(n));
    pos_ += size_t(n);
    return s;
}

uint32_t ThriftReader::read_list(TType& elem) {
    const uint8_t b = byte();
    elem = TType(b & 0x0f);
    uint64_t n = b >> 4;
    // Counts up to 14 sit in the header's high half; 15 says that the count follows as a varint.
    if (n == 15)
        n = varint();
    // Every element takes at least one byte, except empty structs which take one too.
    if (n > size_ - pos_)
        fail("declares a list longer than itself");
    return uint32_t(n);
}

bool ThriftReader::read_list_bool() {
    return byte() == 1;
}

void ThriftReader::skip(TType type) {
    switch (type) {
    case TType::BOOL_TRUE:
    case TType::BOOL_FALSE:
        return;
    case TType::BYTE:
        byte();
        return;
    case TType::I16:
    case TType::I32:
    case TType::I64:
        varint();
        return;
    case TType::DOUBLE:
        read_double();
        return;
    case TType::BINARY: {
        const uint64_t n = varint();
        if (n > size_ - pos_)
            fail("declares a text longer than itself");
        pos_ += size_t(n);
        return;
    }
    case TType::LIST:
    case TType::SET: {
        TType elem;
        const uint32_t n = read_list(elem);
        // Lists within lists recurse without passing through begin_struct(), so they count towards
        // the depth themselves.
        if (++depth_ > MAX_DEPTH)
            fail("is nested too deeply");
        for (uint32_t i = 0; i < n; ++i) {
            // In a list each boolean takes a byte, whereas skip() consumes nothing for one.
            if (elem == TType::BOOL_TRUE || elem == TType::BOOL_FALSE)
                byte();
            else
                skip(elem);
        }
        --depth_;
        return;
    }
    case TType::MAP: {
        const uint64_t n = varint();
        // An empty map is its zero count alone, with no byte of key and value types after it.
        if (n == 0)
            return;
        if (n > size_ - pos_)
            fail("declares a map longer than itself");
        const uint8_t kv = byte();
        if (++depth_ > MAX_DEPTH)
            fail("is nested too deeply");
        for (uint64_t i = 0; i < n; ++i) {
            skip(TType(kv >> 4));
            skip(TType(kv & 0x0f));
        }
        --depth_;
        return;
    }
    case TType::STRUCT: {
        begin_struct();
        int16_t id;
        TType t;
        while (next_field(id, t))
            skip(t);
        end_struct();
        return;
    }
    default:
        fail("holds an unknown field type");
    }
}

// ---------------------------------------------------------------------------------------------

void ThriftWriter::varint(uint64_t v) {
    while (v >= 0x80) {
        out_.push_back(char(uint8_t(v) | 0x80));
        v >>= 7;
    }
    out_.push_back(char(v));
}

static uint64_t zigzag(int64_t v) {
    // The signed shift gives all ones for a negative, so small magnitudes stay short: -1 becomes
    // 1, 1 becomes 2.
    return (uint64_t(v) << 1) ^ uint64_t(v >> 63);
}

void ThriftWriter::field(int16_t id, TType type) {
    const int delta = id - last_id_;
    // Only steps of 1 to 15 fit the high half, 0 being the mark of the long form. From id 1 to 20
    // with type 5, the bytes are 05 28, 0x28 being zigzag 20.
    if (delta > 0 && delta <= 15) {
        out_.push_back(char((delta << 4) | uint8_t(type)));
    } else {
        out_.push_back(char(uint8_t(type)));
        varint(zigzag(id));
    }
    last_id_ = id;
}

void ThriftWriter::field_i32(int16_t id, int32_t v) {
    field(id, TType::I32);
    varint(zigzag(v));
}

void ThriftWriter::field_i64(int16_t id, int64_t v) {
    field(id, TType::I64);
    varint(zigzag(v));
}

void ThriftWriter::field_bool(int16_t id, bool v) {
    field(id, v ? TType::BOOL_TRUE : TType::BOOL_FALSE);
}

void ThriftWriter::field_binary(int16_t id, const std::string& v) {
    field(id, TType::BINARY);
    binary(v);
}

void ThriftWriter::begin_struct_field(int16_t id) {
    field(id, TType::STRUCT);
    begin_struct();
}

// Called directly for a struct that has no field header, such as a list element. Each call needs
// its end_struct(), which pops the saved id without checking for an empty stack.
void ThriftWriter::begin_struct() {
    last_ids_.push_back(last_id_);
    last_id_ = 0;
}

void ThriftWriter::end_struct() {
    out_.push_back(0);
    last_id_ = last_ids_.back();
    last_ids_.pop_back();
}

// Ends a struct that was not opened with begin_struct(), leaving the saved ids alone.
void ThriftWriter::stop() {
    out_.push_back(0);
}

// Writes no elements: the caller must follow with exactly `count` of them. Three of type 5 start
// with 35, twenty with F5 14.
void ThriftWriter::list_header(TType elem, uint32_t count) {
    if (count < 15) {
        out_.push_back(char((count << 4) | uint8_t(elem)));
    } else {
        out_.push_back(char(0xf0 | uint8_t(elem)));
        varint(count);
    }
}

void ThriftWriter::i32(int32_t v) {
    varint(zigzag(v));
}

void ThriftWriter::binary(const std::string& v) {
    varint(v.size());
    out_.append(v);
}

} // namespace quorvancore::parquet
