// SPDX-License-Identifier: GPL-3.0-or-later
// While a load makes its strings, the interpreter's small-object arenas come from regions of
// 16 MiB, each faulted in on a thread of its own once half the one before is used, so that the
// thread making the strings (faulting fresh pages was 40% of its time) does not wait on the
// kernel. One region ahead at most: the load's peak grows by no more. Each arena is handed out
// whole and is given back (now or after the load, by whichever allocator is then in place) with
// munmap of its own range, as the interpreter's own arenas are.
#pragma once

#include <Python.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <thread>

namespace quorvancore::csvnative {

class StringArenas {
public:
    // Only over the interpreter's own arenas (its own code, beside PyObject_Malloc): a replaced
    // allocator may not give its arenas back with munmap, and would be handed ours.
    StringArenas() {
        PyObject_GetArenaAllocator(&old_);
        if (!interpreters_own(reinterpret_cast<void*>(old_.alloc)) ||
            !interpreters_own(reinterpret_cast<void*>(old_.free)))
            return;
        PyObjectArenaAllocator ours{this, &StringArenas::alloc, &StringArenas::release};
        PyObject_SetArenaAllocator(&ours);
        on_ = true;
    }
    ~StringArenas() {
        if (!on_)
            return;
        PyObject_SetArenaAllocator(&old_);
        if (filler_.joinable())
            filler_.join();
        if (spare_)
            munmap(spare_, kRegion);
        if (next_ < end_)
            munmap(next_, static_cast<size_t>(end_ - next_)); // never handed out
    }
    StringArenas(const StringArenas&) = delete;
    StringArenas& operator=(const StringArenas&) = delete;

private:
    static bool interpreters_own(void* f) {
        Dl_info mine{}, theirs{};
        return f && dladdr(f, &theirs) &&
               dladdr(reinterpret_cast<void*>(&PyObject_Malloc), &mine) &&
               theirs.dli_fbase == mine.dli_fbase;
    }

    static constexpr size_t kRegion = size_t(16) << 20;

    static void* alloc(void* ctx, size_t size) {
        auto* self = static_cast<StringArenas*>(ctx);
        size = (size + 4095) & ~size_t(4095);
        if (static_cast<size_t>(self->end_ - self->next_) < size && !self->grow(size))
            return self->old_.alloc(self->old_.ctx, size);
        void* p = self->next_;
        self->next_ += size;
        // Half a region used: the next one is mapped and faulted in on a thread of its own.
        if (!self->filler_.joinable() && !self->spare_ &&
            static_cast<size_t>(self->end_ - self->next_) < kRegion / 2) {
            try {
                self->filler_ = std::thread([self] {
                    if (char* r = map_region(kRegion)) {
                        madvise(r, kRegion, MADV_POPULATE_WRITE);
                        self->spare_ = r;
                    }
                });
            } catch (...) { // no thread: the next region is mapped when it is needed
            }
        }
        return p;
    }
    static void release(void*, void* p, size_t size) { munmap(p, size); }

    bool grow(size_t size) {
        if (next_ < end_)
            munmap(next_, static_cast<size_t>(end_ - next_));
        next_ = end_ = nullptr;
        if (size <= kRegion) {
            if (filler_.joinable())
                filler_.join();
            if (spare_) {
                next_ = spare_;
                end_ = spare_ + kRegion;
                spare_ = nullptr;
                return true;
            }
        }
        const size_t want = std::max(size, kRegion);
        char* begin = map_region(want);
        if (!begin)
            return false;
        next_ = begin;
        end_ = begin + want;
        return true;
    }

    // `want` bytes of fresh memory; null when not mapped. Not marked for huge pages: on a machine
    // short of free huge pages each fault of one waits on the kernel compacting memory.
    static char* map_region(size_t want) {
        void* m = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return m == MAP_FAILED ? nullptr : static_cast<char*>(m);
    }

    PyObjectArenaAllocator old_{};
    bool on_ = false;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::thread filler_;
    char* spare_ = nullptr; // set by filler_, read once it is joined
};

} // namespace quorvancore::csvnative
