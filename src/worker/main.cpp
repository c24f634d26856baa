// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/malloc_arenas.h"
#include "worker/worker_app.h"

#include <malloc.h>

int main(int argc, char** argv) {
    quorvancore::share_malloc_arenas();
    // A transfer passes buffers of one to a few MiB through the service and its process
    // hundreds of times a second. Handed back to the system as each went, every next one was
    // faulted in and zeroed anew; kept by malloc (at most this much at the heap's top), they
    // are reused.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return quorvancore::run_worker(argc, argv);
}
