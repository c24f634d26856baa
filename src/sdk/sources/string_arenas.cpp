// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/string_arenas.h"
#include "sdk/sources/huge_pages.h"
#include "sdk/sources/work_pool.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <tuple>

namespace quorvancore {

namespace {

// The interpreter's arenas of small objects, as this build of it asks for them; a request of
// another size is passed on.
constexpr size_t ARENA = size_t(1) << 20;
constexpr size_t HUGE_PAGE = size_t(2) << 20;
// Regions mapped at once.
constexpr uint64_t SPAN_REGIONS = 8;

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
    fillers_ = std::make_shared<Crew>(std::max(1u, a.fillers), [s = stock_] { fill(*s); });
    if (fillers_->size() == 0) {
        fillers_.reset();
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
    auto end = [](std::shared_ptr<Crew> fillers, const std::shared_ptr<Stock>& s) {
        fillers.reset(); // waits for them
        for (void* p : s->ready)
            ::munmap(p, ARENA);
        s->ready.clear();
        for (const Span& span : s->spans)
            if (span.next < span.end)
                ::munmap(span.next, size_t(span.end - span.next));
        s->spans.clear();
    };
    if (stock_->ahead.end_later &&
        on_pool_later([end, fillers = std::move(fillers_), s = stock_]() mutable {
            end(std::move(fillers), s);
        }))
        return;
    end(std::move(fillers_), stock_);
}

void* StringArenas::alloc(void* self, size_t size) {
    auto* me = static_cast<StringArenas*>(self);
    Stock& s = *me->stock_;
    if (size == ARENA) {
        std::unique_lock lock(s.mutex);
        void* p = nullptr;
        if (!s.ready.empty()) {
            p = s.ready.front();
            s.ready.pop_front();
        } else if (!s.stop && s.made < s.ahead.bytes) {
            // None faulted in yet: one of the reserved space, faulted by its use (in huge
            // pages where asked), rather than mapping one while the fillers hold the memory
            // map's lock in turn; in small pages on this thread that was the slow reads.
            p = claim(s, ARENA).first;
            if (p)
                s.made += ARENA;
        }
        if (p) {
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

std::pair<char*, size_t> StringArenas::claim(Stock& s, size_t most) {
    for (Span& span : s.spans)
        if (span.next < span.end) {
            const size_t n = std::min(most, size_t(span.end - span.next));
            char* at = span.next;
            span.next += n;
            return {at, n};
        }
    return {nullptr, 0};
}

void StringArenas::fill(Stock& s) {
    const size_t region = s.ahead.region;
    const size_t slack = s.ahead.huge_pages ? HUGE_PAGE : 0;
    for (;;) {
        char* at = nullptr;
        size_t n = 0;
        uint64_t left = 0;
        {
            std::unique_lock lock(s.mutex);
            s.wake.wait(lock, [&] {
                return s.stop || s.made >= s.ahead.bytes || s.made - s.used < s.ahead.ahead;
            });
            // Whole arenas within the bound, also where the allocator took some itself.
            const size_t want = size_t(std::min<uint64_t>(
                region, (s.ahead.bytes - std::min(s.ahead.bytes, s.made)) / ARENA * ARENA));
            if (s.stop || want == 0)
                return;
            std::tie(at, n) = claim(s, want);
            if (!at)
                n = want;
            s.made += n; // promised before it is faulted in, so the threads share the work
            left = s.ahead.bytes - std::min(s.ahead.bytes, s.made);
        }
        if (!at) {
            // Space for several regions at once: one mapping where each region took one, as
            // every mapping waits for the memory map's lock the other threads' faults hold.
            // With huge pages, on a huge page's bounds, so that it can be made of them.
            const size_t span = std::max(
                n, size_t(std::min<uint64_t>(SPAN_REGIONS * region, n + left)) / ARENA * ARENA);
            void* raw = ::mmap(nullptr, span + slack, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (raw == MAP_FAILED) {
                std::lock_guard lock(s.mutex);
                s.made -= n;
                return;
            }
            at = static_cast<char*>(raw);
            if (slack) {
                const uintptr_t a = reinterpret_cast<uintptr_t>(raw);
                const uintptr_t from = (a + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
                if (from > a)
                    ::munmap(raw, from - a);
                if (a + HUGE_PAGE > from)
                    ::munmap(reinterpret_cast<void*>(from + span), a + HUGE_PAGE - from);
                at = reinterpret_cast<char*>(from);
                if (huge_pages::quick())
                    ::madvise(at, span, MADV_HUGEPAGE);
            }
            std::lock_guard lock(s.mutex);
            if (s.stop) {
                ::munmap(at, span);
                return;
            }
            if (span > n) {
                try {
                    s.spans.push_back({at + n, at + span});
                } catch (const std::bad_alloc&) {
                    ::munmap(at + n, span - n);
                }
            }
        }
        // Handed on an arena at a time, as soon as each is faulted in.
        // In small pages once a huge one came slowly, here or on another thread.
        bool huge = slack != 0 && huge_pages::quick();
        if (slack && !huge)
            ::madvise(at, n, MADV_NOHUGEPAGE);
        for (size_t off = 0; off < n; off += ARENA) {
            const bool timed =
                huge && (reinterpret_cast<uintptr_t>(at + off) & (HUGE_PAGE - 1)) == 0;
            const int64_t t = timed ? huge_pages::clock_ns(CLOCK_THREAD_CPUTIME_ID) : 0;
            huge_pages::touch(at + off, at + off + ARENA);
            if (timed && !huge_pages::noted(huge_pages::clock_ns(CLOCK_THREAD_CPUTIME_ID) - t, 1)) {
                huge = false;
                if (n > off + HUGE_PAGE)
                    ::madvise(at + off + HUGE_PAGE, n - off - HUGE_PAGE, MADV_NOHUGEPAGE);
            }
            std::lock_guard lock(s.mutex);
            bool kept = false;
            if (!s.stop) {
                try {
                    s.ready.push_back(at + off);
                    kept = true;
                } catch (const std::bad_alloc&) {
                    // No room to note it: the rest given back, and no more faulted in.
                }
            }
            if (!kept) {
                ::munmap(at + off, n - off);
                s.made -= n - off;
                return;
            }
        }
    }
}

} // namespace quorvancore
