// SPDX-License-Identifier: GPL-3.0-or-later
// The worker program's command line: "--serve" (the worker service) or "--process --id N"
// (one engine process, started by the service).
#pragma once

namespace quorvancore {

int run_worker(int argc, char** argv);

} // namespace quorvancore
