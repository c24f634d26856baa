// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_app.h"

int main(int argc, char** argv) {
    return quorvancore::run_worker(argc, argv);
}
