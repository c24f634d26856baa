// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/string_arenas.h"
#include "sdk/sources/thread_runtime.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>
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

StringArenas::StringArenas(const Ahead& ahead) : stock_(std::make_shared<Stock>()) {
    Ahead& a = stock_->ahead;
    a = ahead;
    a.region = std::max(ARENA, a.region / ARENA * ARENA);
    PyObject_GetArenaAllocator(&old_);
    if (a.bytes < a.region || !interpreters_own(reinterpret_cast<void*>(old_.alloc)) ||
        !interpreters_own(reinterpret_cast<void*>(old_.free)))
        return;
    try {
        for (unsigned i = 0; i < std::max(1u, a.fillers); ++i)
            fillers_.emplace_back([s = stock_] { fill(*s); });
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
        std::lock_guard lock(stock_->mutex);
        stock_->stop = true;
    }
    stock_->wake.notify_all();
    // The fillers end and the regions left over are unmapped, after the read has returned
    // where asked.
    auto end = [](std::vector<std::thread> fillers, const std::shared_ptr<Stock>& s) {
        for (std::thread& t : fillers)
            t.join();
        for (void* p : s->ready)
            ::munmap(p, ARENA);
        s->ready.clear();
    };
    if (stock_->ahead.end_later) {
        try {
            std::thread([end, fillers = std::move(fillers_), s = stock_]() mutable {
                end(std::move(fillers), s);
            }).detach();
            return;
        } catch (const std::system_error&) {
        }
    }
    end(std::move(fillers_), stock_);
}

void* StringArenas::alloc(void* self, size_t size) {
    auto* me = static_cast<StringArenas*>(self);
    Stock& s = *me->stock_;
    if (size == ARENA) {
        std::unique_lock lock(s.mutex);
        if (!s.ready.empty()) {
            void* p = s.ready.front();
            s.ready.pop_front();
            s.used += ARENA;
            const bool room = s.made - s.used < s.ahead.ahead;
            lock.unlock();
            // One filler at most, and only once there is room for it: waking them all on
            // every arena held the string-making thread in the wake-up itself.
            if (room)
                s.wake.notify_one();
            return p;
        }
    }
    return me->old_.alloc(me->old_.ctx, size);
}

void StringArenas::release(void* self, void* p, size_t size) {
    auto* me = static_cast<StringArenas*>(self);
    me->old_.free(me->old_.ctx, p, size);
}

void StringArenas::fill(Stock& s) {
    if (!take_up_thread_runtime())
        return; // no regions ahead: the arenas come as they would have
    const size_t region = s.ahead.region;
    const size_t slack = s.ahead.huge_pages ? HUGE_PAGE : 0;
    for (;;) {
        {
            std::unique_lock lock(s.mutex);
            s.wake.wait(lock, [&] {
                return s.stop || s.made >= s.ahead.bytes || s.made - s.used < s.ahead.ahead;
            });
            if (s.stop || s.made >= s.ahead.bytes)
                return;
            s.made += region; // promised before it is faulted in, so the threads share the work
        }
        // With huge pages, a region on a huge page's bounds, so that it can be made of them.
        void* raw = ::mmap(nullptr, region + slack, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED) {
            std::lock_guard lock(s.mutex);
            s.made -= region;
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
        std::lock_guard lock(s.mutex);
        // Stopped meanwhile: nothing takes it any more.
        if (s.stop) {
            ::munmap(at, region);
            return;
        }
        size_t off = 0;
        try {
            for (; off < region; off += ARENA)
                s.ready.push_back(at + off);
        } catch (const std::bad_alloc&) {
            // No room to note it: the rest given back, and no more faulted in.
            ::munmap(at + off, region - off);
            s.made -= region - off;
            return;
        }
    }
}

} // namespace quorvancore
