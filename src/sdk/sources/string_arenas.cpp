// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/string_arenas.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <system_error>

namespace quorvancore {

namespace {

// The interpreter's arenas of small objects, as this build of it asks for them; a request of
// another size is passed on.
constexpr size_t ARENA = size_t(1) << 20;
constexpr size_t HUGE_PAGE = size_t(2) << 20;

// Whether a function lies in the interpreter's own code, beside PyObject_Malloc.
bool interpreters_own(void* f) {
    Dl_info mine{}, theirs{};
    return f && dladdr(f, &theirs) && dladdr(reinterpret_cast<void*>(&PyObject_Malloc), &mine) &&
           theirs.dli_fbase == mine.dli_fbase;
}

} // namespace

StringArenas::StringArenas(const Ahead& ahead) : ahead_(ahead) {
    ahead_.region = std::max(ARENA, ahead_.region / ARENA * ARENA);
    PyObject_GetArenaAllocator(&old_);
    if (ahead_.bytes < ahead_.region || !interpreters_own(reinterpret_cast<void*>(old_.alloc)) ||
        !interpreters_own(reinterpret_cast<void*>(old_.free)))
        return;
    try {
        for (unsigned i = 0; i < std::max(1u, ahead_.fillers); ++i)
            fillers_.emplace_back([this] { fill(); });
    } catch (const std::system_error&) {
        if (fillers_.empty())
            return; // without a thread to fault them in, arenas come as they did
    }
    PyObjectArenaAllocator mine{this, &StringArenas::alloc, &StringArenas::release};
    PyObject_SetArenaAllocator(&mine);
    installed_ = true;
}

StringArenas::~StringArenas() {
    if (installed_)
        PyObject_SetArenaAllocator(&old_);
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : fillers_)
        t.join();
    for (void* p : ready_)
        ::munmap(p, ARENA);
}

void* StringArenas::alloc(void* self, size_t size) {
    auto* s = static_cast<StringArenas*>(self);
    if (size == ARENA) {
        std::unique_lock lock(s->mutex_);
        if (!s->ready_.empty()) {
            void* p = s->ready_.front();
            s->ready_.pop_front();
            s->used_ += ARENA;
            lock.unlock();
            s->wake_.notify_all();
            return p;
        }
    }
    return s->old_.alloc(s->old_.ctx, size);
}

void StringArenas::release(void* self, void* p, size_t size) {
    auto* s = static_cast<StringArenas*>(self);
    s->old_.free(s->old_.ctx, p, size);
}

void StringArenas::fill() {
    const size_t region = ahead_.region;
    const size_t slack = ahead_.huge_pages ? HUGE_PAGE : 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] {
                return stop_ || made_ >= ahead_.bytes || made_ - used_ < ahead_.ahead;
            });
            if (stop_ || made_ >= ahead_.bytes)
                return;
            made_ += region; // promised before it is faulted in, so the threads share the work
        }
        // With huge pages, a region on a huge page's bounds, so that it can be made of them.
        void* raw = ::mmap(nullptr, region + slack, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED) {
            std::lock_guard lock(mutex_);
            made_ -= region;
            return;
        }
        char* at = static_cast<char*>(raw);
        if (slack) {
            const uintptr_t a = reinterpret_cast<uintptr_t>(raw);
            const uintptr_t from = (a + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
            if (from > a)
                ::munmap(raw, from - a);
            if (a + HUGE_PAGE > from)
                ::munmap(reinterpret_cast<void*>(from + region), a + HUGE_PAGE - from);
            at = reinterpret_cast<char*>(from);
            ::madvise(at, region, MADV_HUGEPAGE);
        }
        for (size_t off = 0; off < region; off += 4096)
            reinterpret_cast<volatile char*>(at)[off] = 0;
        std::lock_guard lock(mutex_);
        for (size_t off = 0; off < region; off += ARENA)
            ready_.push_back(at + off);
    }
}

} // namespace quorvancore
