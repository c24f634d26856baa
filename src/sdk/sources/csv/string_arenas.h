// SPDX-License-Identifier: GPL-3.0-or-later
// While a load makes its strings, the interpreter's small-object arenas come from large regions
// mapped on huge-page boundaries and marked for huge pages: one fault then maps 2 MiB of new
// strings instead of 4 KiB, where faulting fresh pages was most of the string-making thread's
// time. Each arena is handed out whole and is given back (now or after the load, by whichever
// allocator is then in place) with munmap of its own range, as the interpreter's own arenas are.
#pragma once

#include <Python.h>

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace quorvancore::csvnative {

class StringArenas {
public:
    // Only over the interpreter's own arenas (no context): a replaced allocator may not give its
    // arenas back with munmap, and would be handed ours.
    StringArenas() {
        PyObject_GetArenaAllocator(&old_);
        if (old_.ctx != nullptr || !old_.alloc || !old_.free)
            return;
        PyObjectArenaAllocator ours{this, &StringArenas::alloc, &StringArenas::release};
        PyObject_SetArenaAllocator(&ours);
        on_ = true;
    }
    ~StringArenas() {
        if (!on_)
            return;
        PyObject_SetArenaAllocator(&old_);
        if (next_ < end_)
            munmap(next_, static_cast<size_t>(end_ - next_)); // never handed out
    }
    StringArenas(const StringArenas&) = delete;
    StringArenas& operator=(const StringArenas&) = delete;

private:
    static constexpr size_t kHuge = size_t(2) << 20;
    static constexpr size_t kRegion = size_t(64) << 20;

    static void* alloc(void* ctx, size_t size) {
        auto* self = static_cast<StringArenas*>(ctx);
        size = (size + 4095) & ~size_t(4095);
        if (static_cast<size_t>(self->end_ - self->next_) < size && !self->grow(size))
            return self->old_.alloc(self->old_.ctx, size);
        void* p = self->next_;
        self->next_ += size;
        return p;
    }
    static void release(void*, void* p, size_t size) { munmap(p, size); }

    bool grow(size_t size) {
        if (next_ < end_)
            munmap(next_, static_cast<size_t>(end_ - next_));
        next_ = end_ = nullptr;
        const size_t want = size > kRegion ? (size + kHuge - 1) & ~(kHuge - 1) : kRegion;
        void* m =
            mmap(nullptr, want + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return false;
        // Trimmed to a huge-page boundary at both ends.
        char* raw = static_cast<char*>(m);
        char* begin = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kHuge - 1) &
                                              ~uintptr_t(kHuge - 1));
        if (begin > raw)
            munmap(raw, static_cast<size_t>(begin - raw));
        if (raw + want + kHuge > begin + want)
            munmap(begin + want, static_cast<size_t>(raw + want + kHuge - (begin + want)));
        madvise(begin, want, MADV_HUGEPAGE);
        next_ = begin;
        end_ = begin + want;
        return true;
    }

    PyObjectArenaAllocator old_{};
    bool on_ = false;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

} // namespace quorvancore::csvnative
