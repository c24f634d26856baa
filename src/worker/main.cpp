// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/malloc_arenas.h"
#include "worker/worker_app.h"

// Both memory calls come first, before run_worker builds the Qt application and picks a mode.
int main(int argc, char** argv) {
    quorvancore::share_malloc_arenas();
    quorvancore::keep_buffers_for_reuse();
    return quorvancore::run_worker(argc, argv);
}
