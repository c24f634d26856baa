// SPDX-License-Identifier: GPL-3.0-or-later
// Room for many new Python strings, faulted in ahead on other threads. The interpreter takes its
// small objects from arenas it maps one at a time, and every fresh page of them then faults on
// the one thread that holds the lock: most of the cost of a new string. Within an ArenaScope
// (one read's making of strings, under the lock) the arenas come from an ArenaRoom mapped and
// written beforehand without the lock; the interpreter's own arena allocator is put back when
// the scope ends, on every way out. An arena handed out is a whole-page piece of the room's
// mapping, which the interpreter's allocator later unmaps as it would one of its own (munmap
// takes any whole pages of a mapping).
#pragma once

#include <Python.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace quorvancore::csvnative {

// What one string of `bytes` bytes of text takes of the arenas at most (nothing past the small
// objects' largest size, which come from malloc): its header, characters and end, rounded up to
// the allocator's 16-byte steps.
inline size_t arena_bytes(size_t bytes, bool ascii) {
    const size_t size =
        ascii ? sizeof(PyASCIIObject) + bytes + 1 : sizeof(PyCompactUnicodeObject) + 2 * bytes + 4;
    return size > 512 ? 0 : (size + 15) & ~size_t(15);
}

// Mapped memory for arenas, each page written once on `threads` threads; made without the lock.
// What was not handed out is unmapped when it goes.
class ArenaRoom {
public:
    static constexpr size_t kAlign = size_t(2) << 20; // a huge page, and a whole number of arenas

    ArenaRoom(size_t bytes, int threads) {
        if (bytes < (size_t(8) << 20))
            return; // a few arenas fault in quickly enough where they are used
        len_ = (bytes + kAlign - 1) & ~(kAlign - 1);
        // Mapped one step over and trimmed, so that every arena starts on a huge page's edge.
        void* m = mmap(nullptr, len_ + kAlign, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED) {
            len_ = 0;
            return;
        }
        auto* raw = static_cast<char*>(m);
        char* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kAlign - 1) &
                                             ~(uintptr_t(kAlign) - 1));
        if (base > raw)
            munmap(raw, static_cast<size_t>(base - raw));
        if (base + len_ < raw + len_ + kAlign)
            munmap(base + len_, static_cast<size_t>(raw + len_ + kAlign - (base + len_)));
        base_ = at_ = base;
#ifdef MADV_HUGEPAGE
        madvise(base_, len_, MADV_HUGEPAGE);
#endif
        fault_in(std::max(1, threads));
    }
    ~ArenaRoom() {
        if (at_ < base_ + len_)
            munmap(at_, static_cast<size_t>(base_ + len_ - at_));
    }
    ArenaRoom(const ArenaRoom&) = delete;
    ArenaRoom& operator=(const ArenaRoom&) = delete;

    // The next `size` bytes (whole pages), or nothing where the room is used up.
    void* take(size_t size) {
        static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t need = (size + page - 1) & ~(page - 1);
        if (!base_ || static_cast<size_t>(base_ + len_ - at_) < need)
            return nullptr;
        void* p = at_;
        at_ += need;
        return p;
    }

private:
    void fault_in(int threads) {
        const size_t parts = std::max<size_t>(1, std::min<size_t>(threads, len_ / kAlign));
        const auto part = [this, parts](size_t k) {
            char* a = base_ + (len_ / kAlign * k / parts) * kAlign;
            char* b = base_ + (len_ / kAlign * (k + 1) / parts) * kAlign;
#ifdef MADV_POPULATE_WRITE
            if (madvise(a, static_cast<size_t>(b - a), MADV_POPULATE_WRITE) == 0)
                return;
#endif
            static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            for (char* p = a; p < b; p += page)
                *reinterpret_cast<volatile char*>(p) = 0;
        };
        std::vector<std::thread> pool;
        for (size_t k = 1; k < parts; ++k)
            pool.emplace_back(part, k);
        part(0);
        for (auto& t : pool)
            t.join();
    }

    char* base_ = nullptr;
    char* at_ = nullptr; // the rest, still ours to unmap
    size_t len_ = 0;
};

// Under the lock, for its whole life: the interpreter's arenas come from the room in use, or,
// with none or once it is used up, from the allocator the scope found, which it puts back.
class ArenaScope {
public:
    ArenaScope() {
        PyObject_GetArenaAllocator(&found_);
        PyObjectArenaAllocator ours{this, &ArenaScope::alloc, &ArenaScope::release};
        PyObject_SetArenaAllocator(&ours);
    }
    ~ArenaScope() { PyObject_SetArenaAllocator(&found_); }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

    void use(ArenaRoom* room) { room_ = room; }

private:
    static void* alloc(void* ctx, size_t size) {
        auto* s = static_cast<ArenaScope*>(ctx);
        if (s->room_)
            if (void* p = s->room_->take(size))
                return p;
        return s->found_.alloc(s->found_.ctx, size);
    }
    static void release(void* ctx, void* p, size_t size) {
        auto* s = static_cast<ArenaScope*>(ctx);
        s->found_.free(s->found_.ctx, p, size);
    }

    PyObjectArenaAllocator found_{};
    ArenaRoom* room_ = nullptr;
};

} // namespace quorvancore::csvnative
