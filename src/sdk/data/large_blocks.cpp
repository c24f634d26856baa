// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/data/large_blocks.h"

#include <bit>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>

namespace quorvancore::large_blocks {

namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
    void* block;
    size_t room;
    Clock::time_point since;
};

struct Store {
    std::mutex lock;
    std::deque<Kept> kept; // oldest first
    size_t bytes = 0;
};

Store& store() {
    // Never destroyed: buffers of static columns may be given back during exit.
    static auto* s = new Store;
    return *s;
}

// Frees what has been held too long, or beyond the bound once `room` more is kept; with the
// lock held. Returns the blocks to free once the lock is let go.
std::deque<Kept> expired(Store& s, size_t room, Clock::time_point now) {
    std::deque<Kept> out;
    while (!s.kept.empty() && (s.bytes + room > KEEP_BYTES ||
                               now - s.kept.front().since > std::chrono::milliseconds(KEEP_MSEC))) {
        s.bytes -= s.kept.front().room;
        out.push_back(s.kept.front());
        s.kept.pop_front();
    }
    return out;
}

void release(const std::deque<Kept>& blocks) noexcept {
    for (const Kept& k : blocks)
        std::free(k.block);
}

} // namespace

size_t room_for(size_t bytes) {
    if (bytes < MIN_BYTES)
        return bytes;
    const size_t step = std::bit_floor(bytes) / 8;
    if (bytes > SIZE_MAX - step)
        throw std::bad_alloc();
    return (bytes + step - 1) / step * step;
}

void* take(size_t bytes) {
    const size_t room = room_for(bytes);
    Store& s = store();
    std::deque<Kept> old;
    void* found = nullptr;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        old = expired(s, 0, Clock::now());
        // The newest first: its pages are the likeliest to be in the caches still.
        for (auto it = s.kept.rbegin(); it != s.kept.rend(); ++it) {
            if (it->room == room) {
                found = it->block;
                s.bytes -= room;
                s.kept.erase(std::next(it).base());
                break;
            }
        }
    }
    release(old);
    if (found)
        return found;
    void* block = std::malloc(room);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void give(void* block, size_t bytes) noexcept {
    if (!block)
        return;
    const size_t room = room_for(bytes);
    if (room > KEEP_BYTES) {
        std::free(block);
        return;
    }
    Store& s = store();
    std::deque<Kept> old;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        const Clock::time_point now = Clock::now();
        old = expired(s, room, now);
        try {
            s.kept.push_back({block, room, now});
            s.bytes += room;
            block = nullptr;
        } catch (const std::bad_alloc&) {
        }
    }
    std::free(block);
    release(old);
}

size_t kept_bytes() {
    Store& s = store();
    const std::lock_guard<std::mutex> hold(s.lock);
    return s.bytes;
}

void drop_all() noexcept {
    Store& s = store();
    std::deque<Kept> old;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        old.swap(s.kept);
        s.bytes = 0;
    }
    release(old);
}

} // namespace quorvancore::large_blocks
