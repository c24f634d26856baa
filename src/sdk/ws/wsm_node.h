// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet manager's work on a worker: the worksheet lives in one engine process there
// and the desktop keeps the sample and the step list that process reports.
#pragma once

#include "sdk/ws/wsm.h"

namespace quorvancore {

namespace wsm_node {

// The step record after a run of `step_list` over `record`: a reset keeps only the record's
// load (unless the list brings its own). With `run_twice` (a worksheet on a worker runs its
// steps on its sample and on the worker) a step already recorded, the same object, is not
// recorded again.
StepList recorded(const StepList& record, const StepList& step_list, bool reset_steps,
                  bool run_twice = false);

// Job thread. Reads the source in the worker process (started for this worksheet when
// `webs_client` is empty; it is set then) and takes its sample; a failure changes nothing.
// With `take_over_id` the process of that id is taken when it is this worksheet's and free.
OPResult load(WorksheetManager& wsm, WebsClientPtr& webs_client, const ConnConfPtr& conn_conf,
              const EngConfPtr& node_eng_conf = {}, int take_over_id = 0);
// Job thread. Ordinary steps have run when it returns and the new sample is taken; with a
// worker-only step the process stays busy and the caller polls its state.
OPResult run_step_list_on_node(WorksheetManager& wsm, const WebsClientPtr& webs_client,
                               const StepList& step_list, bool reset_steps = false,
                               bool take_sample = true);
// Any thread; does not wait. Asks the worksheet's process to cancel the step runs and loads
// this channel waits for: their answers say "Cancelled" and the worksheet there stays as it
// was. One stuck where the engine cannot stop it is answered so by the worker, which ends the
// process (the answer's msgs hold "process_ended"); take_up_worker() brings the worksheet
// back. False when nothing waits.
bool cancel_waiting(const WebsClientPtr& webs_client);
// Whether `r` is a cancel's answer from a process the worker ended for it.
bool cancel_ended_process(const OPResult& r);
// What a worker's engine process needs to take a worksheet up again.
struct TakeUp {
    OPResult op_result;
    // A new process holds the worksheet now (its load and steps ran there again).
    bool taken_up = false;
};
// Job thread. A worksheet whose channel to its worker process has closed (the region restarted
// and with it the worker) gets a channel again: to the same process when it still runs, or else
// to a new one that loads the first load's source and replays the recorded steps, but for
// `sent_by_caller`. When the region does not answer, the failure says so by its name.
TakeUp take_up_worker(WorksheetManager& wsm, WebsClientPtr& webs_client,
                      const StepList& sent_by_caller = {});

// The rows of the worksheet's frame at its worker. A pandas worker holds what it read (the
// worker sample, `sample_size_worker`); a Dask worker holds the whole frame on its cluster and
// only its sample in the process, so there it is the frame's length (`total_rows`). Kept apart
// from `sample_size_worker`, which is also the worker's row limit sent with every reload.
std::optional<qint64> rows_at_worker(const WorksheetManager& wsm);

// The most of a worker's frame this computer takes in as a sample: a share of its free memory.
std::optional<qint64> sample_byte_limit();
// The sentence for a sample the worker capped (to that limit, to the memory it had to send it or
// to what one answer carries), naming which, or none when it came whole.
std::optional<QString> capped_sample_note(const QVariantMap& df_meta, qint64 rows_received);

OPResult create_profile(WorksheetManager& wsm, const WebsClientPtr& webs_client,
                        const CreateProfileOptions& options = {});
// A worker file or an S3 object, written by the worker from its own copy of the worksheet.
OPResult save_ws(WorksheetManager& wsm, const WebsClientPtr& webs_client,
                 const ConnConfPtr& conn_conf, bool include_data = true);
XlImportResult import_from_xl(WorksheetManager& wsm, const WebsClientPtr& webs_client,
                              const QString& import_file_path);

} // namespace wsm_node

} // namespace quorvancore
