// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page's busy state: what the page is doing right now (loading, step runs on the
// desktop and on the worker, the worker's follow-up fetches, a model build, other jobs) and the
// one rule that follows from it, the page is ready exactly when none of it goes on.
#pragma once

#include <QPointer>

#include <functional>

namespace quorvan {

class StepOnNodeThread;

class WorksheetPageRunner {
public:
    // What keeps the page busy; local step runs are counted, the rest are on or off.
    enum class Work {
        LOAD,
        LOCAL_RUN,
        // The worker's step job: busy while the runner holds it.
        WORKER_RUN,
        // The worksheet's state and sample fetched from the worker after a run or a reload.
        WORKER_SYNC,
        MODEL_BUILD,
        // A command's job (statistics, a pivot, a workbook, an export) or a save.
        COMMAND,
        // A code tab over the worksheet testing its code; counted, as several tabs may.
        CODE_TAB,
    };

    // `apply_ready` shows readiness on the page; the runner calls it on each begin (false) and
    // on each end that leaves nothing running (true).
    explicit WorksheetPageRunner(std::function<void(bool)> apply_ready);

    // The page becomes busy with `work`.
    void begin(Work work);
    // `work` is over; the page becomes ready when nothing else runs. True when it did.
    bool end(Work work);
    // A local run that could not start: counted off without a change of state.
    void cancel_local_run();

    // The worker's step job, which takes the steps handed over while it runs.
    void begin_worker_run(StepOnNodeThread* job);
    StepOnNodeThread* worker_job() const { return worker_job_; }
    // The job's end is being handled: it takes no more steps; the state waits for end().
    void worker_job_ended(const StepOnNodeThread* job);

    bool loading() const { return loading_; }
    // Whether a desktop run or the load is going on (what a queued future action waits for).
    bool desktop_busy() const { return loading_ || local_runs_ > 0; }
    // Whether anything at all is going on.
    bool busy() const;

private:
    std::function<void(bool)> apply_ready_;
    bool loading_ = false;
    // Local step runs not yet ended: the page stays busy until the last one has.
    int local_runs_ = 0;
    QPointer<StepOnNodeThread> worker_job_;
    bool worker_sync_ = false;
    bool model_build_ = false;
    bool command_ = false;
    int code_tabs_ = 0;
};

} // namespace quorvan
