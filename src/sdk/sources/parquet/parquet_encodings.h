// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Value and level encodings of data pages: each decoder reads a bounded buffer and stops with
// a sentence when the data runs out or claims more than it holds.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "sdk/sources/parquet/parquet_meta.h"

namespace quorvancore::parquet {

// Memory of a mebibyte or more for a read's buffers. While a large read is in progress (one
// expecting a gigabyte or more, or an eighth of the memory it may take), mapped apart: in the heap,
// the buffers of the chunks already let go stayed resident beside the frame until the read ended,
// at its peak. A block let go is kept for reuse only while the reads in progress have that much
// still to ask for, and is unmapped past that. Else from the heap. Throws std::bad_alloc.
constexpr size_t MAPPED_FROM = size_t(1) << 20;
// Under MAPPED_FROM, memory from the heap.
void* map_memory(size_t bytes);
void unmap_memory(void* p, size_t bytes) noexcept;
// What a read will still ask for: raised as it starts (true for a large read, given the room
// it has), lowered as its chunks are read, and the rest with whether it was large as it ends.
// Blocks kept past what is expected are unmapped at once.
bool expect_memory(uint64_t bytes, uint64_t room);
void expect_less(uint64_t bytes) noexcept;
void expect_end(uint64_t bytes, bool large) noexcept;

template <class T> struct MappedAllocator {
    using value_type = T;
    MappedAllocator() = default;
    template <class U> MappedAllocator(const MappedAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(map_memory(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { unmap_memory(p, n * sizeof(T)); }
    // A cell made without a value is left as it was, not cleared: the bytes appended below
    // are written over it at once.
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U> bool operator==(const MappedAllocator<U>&) const noexcept { return true; }
};
using ByteVector = std::vector<uint8_t, MappedAllocator<uint8_t>>;
template <class T> using MappedVector = std::vector<T, MappedAllocator<T>>;

// Bytes appended in one copy (the vector's own insert copies a byte at a time with this
// allocator).
inline void append_bytes(ByteVector& v, const void* p, size_t n) {
    if (n == 0)
        return;
    const size_t at = v.size();
    v.resize(at + n);
    std::memcpy(v.data() + at, p, n);
}

// Bytes of that memory, not cleared: written whole before they are read.
class MappedBuffer {
public:
    MappedBuffer() = default;
    explicit MappedBuffer(size_t n) : p_(static_cast<uint8_t*>(map_memory(n))), n_(n) {}
    MappedBuffer(MappedBuffer&& o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr; }
    MappedBuffer& operator=(MappedBuffer&& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
        return *this;
    }
    ~MappedBuffer() {
        if (p_)
            unmap_memory(p_, n_);
    }
    uint8_t* get() const { return p_; }

private:
    uint8_t* p_ = nullptr;
    size_t n_ = 0;
};

// Values of one column: fixed-width values packed in `fixed` (booleans one byte each, INT96 and
// fixed-length arrays at their width), byte arrays as `bytes` with `offsets` (count + 1).
struct Values {
    Physical type = Physical::INT32;
    int width = 4; // bytes per fixed value; 0 for BYTE_ARRAY
    std::vector<uint8_t> fixed;
    ByteVector bytes;
    MappedVector<int64_t> offsets{0};

    size_t size() const { return width ? fixed.size() / size_t(width) : offsets.size() - 1; }
    void append(const Values& from, size_t index); // one value of `from`
    void append_all(const Values& from);           // every value of `from`, after these
};

int value_width(Physical type, int type_length);

// The RLE / bit-packed hybrid: `count` values of `bit_width` bits into `out`.
void decode_hybrid(const uint8_t* data, size_t size, int bit_width, size_t count, uint32_t* out,
                   const char* what);
// The deprecated BIT_PACKED level encoding (most significant bit first); returns bytes used.
size_t decode_bit_packed_msb(const uint8_t* data, size_t size, int bit_width, size_t count,
                             uint32_t* out);

// Decodes `count` values in `encoding` and appends them to `out`; returns the bytes read.
size_t decode_values(Encoding encoding, const uint8_t* data, size_t size, size_t count,
                     Values& out);

// Encoders for the writer: dictionary indices, and levels straight from a column's bytes of 0
// and 1 (any byte but 0 is 1).
void encode_hybrid(const uint16_t* values, size_t count, int bit_width, std::string& out);
void encode_hybrid(const uint8_t* values, size_t count, int bit_width, std::string& out);
int bit_width_of(uint64_t max_value);

} // namespace quorvancore::parquet
