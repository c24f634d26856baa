// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/malloc_arenas.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvancore {

void share_malloc_arenas() {
#if defined(__GLIBC__)
    if (std::getenv("MALLOC_ARENA_MAX") || std::getenv("GLIBC_TUNABLES"))
        return;
    mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace quorvancore
