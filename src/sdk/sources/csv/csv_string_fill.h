// SPDX-License-Identifier: GPL-3.0-or-later
// Plain ASCII strings are only allocated under the interpreter's lock, and laid out with their
// bytes by a thread of their own (ascii_layout.h; where that is not allowed, made by the
// interpreter and only their bytes left to the thread): copying them was most of the time the
// thread holding the lock spent on a near-unique text column (the copy's reads and writes miss
// the cache), and it now runs beside the making of the next strings. A string is read by
// nothing until the cells holding it are written, which waits for it.
#pragma once

#include <Python.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "sdk/sources/work_pool.h"

namespace quorvancore::csvnative {

class StringFiller {
public:
    struct Text {
        PyObject* str; // a new compact ASCII string of the characters of [s, s + n)
        const char* s;
        size_t n;
        bool escaped; // [s, s + n) holds doubled quotes, made single in the string
    };
    // Strings side by side, those marked kApart only allocated: each laid out from the text
    // stash() left in its memory, with refs[i] references.
    struct Run {
        PyObject* const* strings;
        const uint8_t* marks;
        const uint32_t* refs;
        size_t count;
    };
    static constexpr uint8_t kApart = 0xFF;
    // Under the lock, as a string is allocated: the text it is laid out from, kept in memory
    // the layout writes over (the allocator has just read its first line).
    static void stash(PyObject* o, const char* s, size_t n, bool escaped) {
        static_assert(sizeof(PyASCIIObject) >= 24);
        const uint64_t ne = uint64_t(n) | uint64_t(escaped) << 63;
        std::memcpy(reinterpret_cast<char*>(o) + 8, &s, sizeof s);
        std::memcpy(reinterpret_cast<char*>(o) + 16, &ne, sizeof ne);
    }
    // Where no thread can be had, each batch is filled as it is handed over.
    StringFiller();
    ~StringFiller(); // what was handed over is filled first
    StringFiller(const StringFiller&) = delete;
    StringFiller& operator=(const StringFiller&) = delete;

    // An empty batch to add texts to, with the room of one handed back.
    std::vector<Text> batch();
    // Runs are laid out in the order they are handed over, among the batches.
    uint64_t hand_over(const Run& run);
    // The texts filled in the order they are handed over, then the whole pages of
    // [release_from, release_to) given back to the system (none where they are equal): the text
    // they were copied from, read no more. Returns the batch's number, for wait().
    uint64_t hand_over(std::vector<Text>&& texts, const char* release_from = nullptr,
                       const char* release_to = nullptr);
    // The batches up to `number` filled (every batch handed over, by default). Called
    // without the interpreter's lock.
    void wait(uint64_t number = UINT64_MAX);
    uint64_t handed() const { return handed_; }

private:
    struct Batch {
        std::vector<Text> texts;
        const char* release_from;
        const char* release_to;
        Run run{};
    };
    uint64_t queue(Batch&& b);
    static void fill(const Batch& b);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Batch> queue_;
    std::vector<std::vector<Text>> spare_;
    uint64_t handed_ = 0, filled_ = 0;
    bool stop_ = false;
    std::optional<Crew> thread_; // of one thread of the pool, or none
};

} // namespace quorvancore::csvnative
