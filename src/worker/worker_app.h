// SPDX-License-Identifier: GPL-3.0-or-later
// The worker program's command line: "--serve" (the worker service), "--process --id N"
// (one engine process, started by the service) or "--serve-model" (one model version,
// started by the region).
#pragma once

namespace quorvancore {

int run_worker(int argc, char** argv);

} // namespace quorvancore
