// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/malloc_arenas.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvancore {

// Sets glibc's malloc options for the process, unless the environment already does; with another C
// library both functions do nothing.
void share_malloc_arenas() {
#if defined(__GLIBC__)
    if (std::getenv("MALLOC_ARENA_MAX") || std::getenv("GLIBC_TUNABLES"))
        return;
    mallopt(M_ARENA_MAX, 1);
#endif
}

void keep_buffers_for_reuse() {
#if defined(__GLIBC__)
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("MALLOC_TRIM_THRESHOLD_") ||
        std::getenv("GLIBC_TUNABLES"))
        return;
    // Fixing either threshold also stops glibc from adjusting both by itself, so both are given.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace quorvancore
