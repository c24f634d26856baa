// SPDX-License-Identifier: GPL-3.0-or-later
// The processes that run the engine keep one malloc arena for all their threads. The C library
// gives each thread that allocates while another does an arena of its own, and keeps the top of
// each arena's heap (up to its trim threshold, tens of MiB once large blocks have come and
// gone): a read that had a dozen threads find texts left about 12 MiB in each for as long as
// the process lived. The engine's native threads allocate little, so sharing costs them nothing
// measurable; see docs/decisions.md.
#pragma once

namespace quorvancore {

// Called first in main(), before any thread starts. MALLOC_ARENA_MAX or GLIBC_TUNABLES, when
// set, decide instead.
void share_malloc_arenas();

// Also first in main(), in the processes a transfer runs through (the application, a worker's
// service and its processes): its buffers of one to a few MiB pass hundreds of times a second.
// Handed back to the system as each went, every next one was faulted in and zeroed anew; kept by
// malloc (blocks to 32 MiB in its heap, at most 64 MiB free at the heap's top), they are reused.
// MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_ or GLIBC_TUNABLES, when set, decide instead.
void keep_buffers_for_reuse();

} // namespace quorvancore
