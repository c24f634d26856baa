// SPDX-License-Identifier: GPL-3.0-or-later
// The memory a read may take, and large buffers for it.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdk/sources/huge_pages.h"
#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/parquet_reader.h"

namespace quorvancore::parquet {

namespace {

uint64_t read_meminfo_available() {
    std::ifstream f("/proc/meminfo");
    std::string key;
    uint64_t value;
    std::string unit;
    while (f >> key >> value) {
        std::getline(f, unit);
        if (key == "MemAvailable:")
            return value * 1024;
    }
    return UINT64_MAX;
}

uint64_t address_space_used() {
    std::ifstream f("/proc/self/statm");
    uint64_t pages = 0;
    f >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

} // namespace

uint64_t memory_budget() {
    uint64_t budget = read_meminfo_available();
    // The engine's own limit, as its loader keeps to it.
    if (const char* limit = std::getenv("QVN_ENGINE_MEMORY_LIMIT")) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(limit, &end, 10);
        if (end != limit && *end == '\0' && v > 0)
            budget = std::min<uint64_t>(budget, v);
    }
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        const uint64_t used = address_space_used();
        const uint64_t room = lim.rlim_cur > used ? lim.rlim_cur - used : 0;
        budget = std::min(budget, room);
    }
    return budget;
}

uint64_t free_huge_page_bytes() {
    std::ifstream f("/proc/buddyinfo");
    if (!f)
        return UINT64_MAX; // not told: as if there were room
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    uint64_t total = 0;
    std::string line;
    // "Node 0, zone Normal" then the free blocks of each order, 2^order pages each.
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string word;
        for (int i = 0; i < 4 && in >> word; ++i) {
        }
        uint64_t count = 0;
        for (int order = 0; in >> count; ++order)
            if ((page << order) >= (uint64_t(2) << 20) && order < 40)
                total += count * (page << order);
    }
    return total;
}

std::unique_ptr<uint8_t[]> big_buffer(size_t bytes) {
    auto p = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    // Huge pages while they come quickly, as numpy asks for its own large arrays: a page fault
    // then brings 2 MB instead of 4 KB, and faults were most of the time of filling such an
    // array.
    quorvancore::huge_pages::ask(p.get(), bytes);
    return p;
}

namespace {

// Every block mapped, and those let go and kept, by size; never destroyed, as an array over a
// block may be let go as the process ends.
struct Mapped {
    std::mutex mutex;
    std::unordered_map<void*, size_t> sizes;
    std::multimap<size_t, void*> kept;
    uint64_t kept_bytes = 0, expected = 0;
    size_t large_reads = 0;
};

// A read expecting less (and less than an eighth of the memory it may take) keeps its buffers
// in the heap: they stay resident for the next read, where mapped ones were faulted afresh
// every time (a 150 MB table's reads took two fifths longer), while its frame is too small for
// them to matter at its peak.
constexpr uint64_t LARGE_READ = uint64_t(1) << 30;

Mapped& mapped() {
    static Mapped* m = new Mapped;
    return *m;
}

// Blocks kept past what is expected, taken out of the lists into `out`, to be unmapped unlocked.
void over_expected(Mapped& m, std::vector<std::pair<void*, size_t>>& out) {
    while (m.kept_bytes > m.expected && !m.kept.empty()) {
        const auto it = std::prev(m.kept.end());
        out.emplace_back(it->second, it->first);
        m.kept_bytes -= it->first;
        m.sizes.erase(it->second);
        m.kept.erase(it);
    }
}

} // namespace

void* map_memory(size_t bytes) {
    if (bytes < MAPPED_FROM)
        return ::operator new(bytes);
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    bytes = (bytes + page - 1) / page * page;
    Mapped& m = mapped();
    {
        std::lock_guard lock(m.mutex);
        if (m.large_reads == 0)
            return ::operator new(bytes);
        // A kept block a little larger serves too.
        const auto it = m.kept.lower_bound(bytes);
        if (it != m.kept.end() && it->first - bytes <= bytes / 4) {
            void* p = it->second;
            m.kept_bytes -= it->first;
            m.kept.erase(it);
            return p;
        }
    }
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    try {
        std::lock_guard lock(m.mutex);
        m.sizes.emplace(p, bytes);
    } catch (...) {
        ::munmap(p, bytes);
        throw std::bad_alloc();
    }
    return p;
}

void unmap_memory(void* p, size_t bytes) noexcept {
    if (bytes < MAPPED_FROM) {
        ::operator delete(p);
        return;
    }
    Mapped& m = mapped();
    {
        std::lock_guard lock(m.mutex);
        const auto it = m.sizes.find(p);
        if (it != m.sizes.end()) {
            bytes = it->second;
            if (m.kept_bytes + bytes <= m.expected) {
                try {
                    m.kept.emplace(bytes, p);
                    m.kept_bytes += bytes;
                    return;
                } catch (...) {
                    // No room to note it: unmapped instead.
                }
            }
            m.sizes.erase(it);
        } else {
            // From the heap, made while no large read was in progress.
            ::operator delete(p);
            return;
        }
    }
    ::munmap(p, bytes);
}

bool expect_memory(uint64_t bytes, uint64_t room) {
    Mapped& m = mapped();
    std::lock_guard lock(m.mutex);
    m.expected += bytes;
    if (bytes < LARGE_READ && bytes < room / 8)
        return false;
    ++m.large_reads;
    return true;
}

void expect_end(uint64_t bytes, bool large) noexcept {
    {
        Mapped& m = mapped();
        std::lock_guard lock(m.mutex);
        if (large)
            --m.large_reads;
    }
    expect_less(bytes);
}

void expect_less(uint64_t bytes) noexcept {
    Mapped& m = mapped();
    std::vector<std::pair<void*, size_t>> out;
    {
        std::lock_guard lock(m.mutex);
        m.expected -= std::min(bytes, m.expected);
        try {
            over_expected(m, out);
        } catch (...) {
            // The rest unmapped as the next block is let go past what is expected.
        }
    }
    for (const auto& [p, size] : out)
        ::munmap(p, size);
}

namespace {

[[noreturn]] void too_large() {
    throw ParquetError("The Parquet file declares more data than memory can hold");
}

constexpr uint64_t MOST = uint64_t(1) << 40;

} // namespace

void check_allocation(uint64_t bytes) {
    if (bytes > MOST || bytes > memory_budget())
        too_large();
}

ReadBudget::ReadBudget() : limit_(std::min(memory_budget(), MOST)) {}

void ReadBudget::take(uint64_t bytes) {
    uint64_t was = taken_.load(std::memory_order_relaxed);
    do {
        if (bytes > limit_ || was > limit_ - bytes)
            too_large();
    } while (!taken_.compare_exchange_weak(was, was + bytes, std::memory_order_relaxed));
}

uint64_t ReadBudget::left() const {
    const uint64_t was = taken_.load(std::memory_order_relaxed);
    return was < limit_ ? limit_ - was : 0;
}

} // namespace quorvancore::parquet
