// SPDX-License-Identifier: GPL-3.0-or-later
// Huge pages for the readers' large buffers, asked for only while they come quickly. Where they
// are at hand a fault brings 2 MiB for the cost of a few 4 KiB ones; but where the free memory
// was given back to a virtual machine's host, or is short of free huge pages, each fault of one
// waits for the host or for the kernel compacting memory, several times what small pages of the
// same bytes take. So the first huge page of a buffer is faulted in and timed (processor time,
// which a busy machine's waits do not inflate), and once one came slowly none is asked for a
// while: the memory is then likely to stay so until a read of ours lets its own go again.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>

namespace quorvancore::huge_pages {

constexpr size_t HUGE_PAGE = size_t(2) << 20;

struct State {
    // A huge page is quick while it costs less than the small pages of its bytes (0.7-1 ms of
    // a kernel's faults, the more threads fault at once), slow at several times that.
    std::atomic<int64_t> slow_ns{1'000'000};
    // None asked for until then (monotonic ns), after one came slowly.
    std::atomic<int64_t> slow_until{0};
    int64_t pause_ns = 100'000'000;
};

inline State& state() {
    static State s;
    return s;
}

inline int64_t clock_ns(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Whether huge pages may be asked for now: a while after a slow one, they are tried again, one
// page at a time.
inline bool quick() {
    return clock_ns(CLOCK_MONOTONIC) >= state().slow_until.load(std::memory_order_relaxed);
}

// Notes that `pages` huge pages took `spent_ns` of processor time to fault in; false (and none
// asked for a while) where that was slow.
inline bool noted(int64_t spent_ns, size_t pages) {
    State& s = state();
    if (spent_ns <= s.slow_ns.load(std::memory_order_relaxed) * int64_t(pages ? pages : 1))
        return true;
    s.slow_until.store(clock_ns(CLOCK_MONOTONIC) + s.pause_ns, std::memory_order_relaxed);
    return false;
}

// Faults [from, to) in, a page at a time.
inline void touch(char* from, char* to) {
    for (char* p = from; p < to; p += 4096)
        *reinterpret_cast<volatile char*>(p) = 0;
}

// Pages faulted in before their average decides whether huge ones are quick.
constexpr size_t TRIED = 4;

// Faults in the huge pages of [from, to), one at a time, each marked first, while they come
// quickly on average (a few cold pages among warm ones cost less than small pages throughout),
// at most `most` of them; where they stop, the next huge page's address.
inline uintptr_t fault_huge(uintptr_t from, uintptr_t to, size_t most) {
    int64_t spent = 0;
    size_t pages = 0;
    while (from < to && pages < most && quick()) {
        char* p = reinterpret_cast<char*>(from);
        if (::madvise(p, HUGE_PAGE, MADV_HUGEPAGE) != 0)
            return from;
        const int64_t t = clock_ns(CLOCK_THREAD_CPUTIME_ID);
        touch(p, p + HUGE_PAGE);
        spent += clock_ns(CLOCK_THREAD_CPUTIME_ID) - t;
        from += HUGE_PAGE;
        if (++pages >= TRIED && !noted(spent, pages))
            return from;
    }
    if (pages && pages < TRIED)
        noted(spent, pages);
    return from;
}

// Marks the whole huge pages of [at, at + n) for huge pages where they come quickly: the first
// few are faulted in here, and timed. Memory the buffer's writer faults in itself otherwise.
inline bool ask(void* at, size_t n) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(at);
    const uintptr_t from = (a + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    const uintptr_t to = (a + n) & ~uintptr_t(HUGE_PAGE - 1);
    if (to <= from || !quick())
        return false;
    const uintptr_t tried = fault_huge(from, to, TRIED);
    if (!quick())
        return false;
    if (to > tried)
        ::madvise(reinterpret_cast<void*>(tried), to - tried, MADV_HUGEPAGE);
    return true;
}

// Faults [at, at + n) in huge pages while they come quickly; the rest is left to its writer's
// faults, in small pages. For a buffer filled on several threads, each faulting its own part,
// so that slow pages found by one stop the others' asking too.
inline void fault_in(void* at, size_t n) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(at);
    const uintptr_t from = (a + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    const uintptr_t to = (a + n) & ~uintptr_t(HUGE_PAGE - 1);
    fault_huge(from, to, std::numeric_limits<size_t>::max());
}

} // namespace quorvancore::huge_pages
