// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/worksheet_page_runner.h"

#include "worksheet/worksheet_page_threads.h"

#include <algorithm>
#include <utility>

namespace quorvan {

WorksheetPageRunner::WorksheetPageRunner(std::function<void(bool)> apply_ready)
    : apply_ready_(std::move(apply_ready)) {}

// Each kind of work marks itself before `apply_ready_` is called, so a callback that asks `busy()`
// already sees it.
void WorksheetPageRunner::begin(Work work) {
    switch (work) {
    case Work::LOAD:
        // The load shows its own state (LOADING) until its end handler has run.
        loading_ = true;
        return;
    case Work::LOCAL_RUN:
        ++local_runs_;
        break;
    // Nothing to mark here: `begin_worker_run` stores the job before it calls this, and `busy()`
    // reads that pointer.
    case Work::WORKER_RUN:
        break;
    case Work::WORKER_SYNC:
        worker_sync_ = true;
        break;
    case Work::MODEL_BUILD:
        model_build_ = true;
        break;
    case Work::COMMAND:
        command_ = true;
        break;
    case Work::CODE_TAB:
        ++code_tabs_;
        break;
    }
    apply_ready_(false);
}

bool WorksheetPageRunner::end(Work work) {
    switch (work) {
    case Work::LOAD:
        loading_ = false;
        break;
    case Work::LOCAL_RUN:
        // The floor of zero keeps a surplus end from driving the count negative, which would hide
        // the next run from `busy()`.
        local_runs_ = std::max(0, local_runs_ - 1);
        break;
    case Work::WORKER_RUN:
        // The job's end handler has let go of it already (worker_job_ended).
        break;
    case Work::WORKER_SYNC:
        worker_sync_ = false;
        break;
    case Work::MODEL_BUILD:
        model_build_ = false;
        break;
    case Work::COMMAND:
        command_ = false;
        break;
    case Work::CODE_TAB:
        code_tabs_ = std::max(0, code_tabs_ - 1);
        break;
    }
    // Checked after the mark is cleared: with two local runs, the first end leaves 1 and returns
    // false, the second leaves 0 and makes the page ready.
    if (busy())
        return false;
    apply_ready_(true);
    return true;
}

void WorksheetPageRunner::cancel_local_run() {
    local_runs_ = std::max(0, local_runs_ - 1);
}

void WorksheetPageRunner::begin_worker_run(StepOnNodeThread* job) {
    worker_job_ = job;
    begin(Work::WORKER_RUN);
}

void WorksheetPageRunner::worker_job_ended(const StepOnNodeThread* job) {
    // If a newer job has been stored meanwhile, the end of the older one leaves it in place.
    if (worker_job_ == job)
        worker_job_ = nullptr;
}

bool WorksheetPageRunner::busy() const {
    // `worker_job_` is a QPointer, so a destroyed job reads as null and no longer counts as busy.
    return loading_ || local_runs_ > 0 || worker_job_ || worker_sync_ || model_build_ || command_ ||
           code_tabs_ > 0;
}

} // namespace quorvan
