// SPDX-License-Identifier: GPL-3.0-or-later
// Large column buffers, kept a short while once freed and handed out again for the next buffer
// of about their size. A snapshot made from a step's result usually follows one that has just
// gone: taking its pages again spares the kernel's fresh, zeroed pages, which cost more than the
// copy that fills them.
#pragma once

#include <cstddef>

namespace quorvancore::large_blocks {

// Smaller buffers come from the allocator as usual.
inline constexpr size_t MIN_BYTES = size_t(1) << 20;
// At most this much freed memory is kept, and none of it longer than KEEP_MSEC.
inline constexpr size_t KEEP_BYTES = size_t(128) << 20;
inline constexpr int KEEP_MSEC = 5000;

// The room a buffer of `bytes` takes: rounded up to an eighth of its power of two, so that
// buffers of nearly the same size share their memory.
size_t room_for(size_t bytes);
// At least `bytes` (>= MIN_BYTES), uninitialised; throws std::bad_alloc.
void* take(size_t bytes);
// Gives back a buffer take(bytes) gave, with the same `bytes`.
void give(void* block, size_t bytes) noexcept;
// Freed memory held now.
size_t kept_bytes();
// Lets go of everything held.
void drop_all() noexcept;

} // namespace quorvancore::large_blocks
