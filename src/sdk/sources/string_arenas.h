// SPDX-License-Identifier: GPL-3.0-or-later
// While a reader makes its strings, the interpreter's 1 MiB small-object arenas come from
// regions other threads have faulted in beforehand, so that the thread making the strings
// (faulting fresh pages was a large share of its time) does not wait on the kernel. When none is
// ready, one of the space mapped for the regions comes unfaulted (in huge pages where asked);
// past that space, one comes as it would have. Only where the arenas are the interpreter's own
// mapped memory (checked with dladdr): an arena handed out is later unmapped by whichever allocator
// is then in place, which a part of a mapping allows.
#pragma once

#include <Python.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvancore {

class Crew;

class StringArenas {
public:
    struct Ahead {
        uint64_t bytes = UINT64_MAX;      // at most this much in all (about the strings' own)
        size_t region = size_t(16) << 20; // faulted in a region at a time
        size_t ahead = size_t(16) << 20;  // kept at most this far ahead of the arenas taken
        unsigned fillers = 1;
        // Huge pages asked for: faster to fault, but where free huge pages are short each
        // fault of one waits on the kernel compacting memory.
        bool huge_pages = false;
        // The fillers ended and what was faulted ahead unmapped after the reader returns, on
        // one of the work pool's threads: for a far reach, where unmapping costs the reader;
        // a near one is unmapped at once, so that the memory does not add to the reader's peak.
        bool end_later = false;
    };
    // Made and ended with the interpreter held.
    explicit StringArenas(const Ahead& ahead);
    ~StringArenas();
    StringArenas(const StringArenas&) = delete;
    StringArenas& operator=(const StringArenas&) = delete;

private:
    friend struct StringArenasProbe;
    // What the filling threads share with the allocator; theirs to let go once the reader's
    // part is over, so that unmapping what was faulted ahead and not used costs it nothing.
    struct Stock {
        Ahead ahead;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<void*> ready;
        // Space mapped for regions to come, and where each one's unclaimed part begins.
        struct Span {
            char* next;
            char* end;
        };
        std::vector<Span> spans;
        uint64_t made = 0, used = 0;
        bool stop = false;
    };
    using Span = Stock::Span;
    // Under the lock: up to `most` bytes of the space mapped and not yet claimed.
    static std::pair<char*, size_t> claim(Stock& s, size_t most);
    static void* alloc(void* self, size_t size);
    static void release(void* self, void* p, size_t size);
    static void fill(Stock& s);

    std::shared_ptr<Stock> stock_;
    PyObjectArenaAllocator old_{};
    bool installed_ = false;
    std::shared_ptr<Crew> fillers_; // on the work pool's threads
};

} // namespace quorvancore
