// SPDX-License-Identifier: GPL-3.0-or-later
// Runs recorded steps on a worksheet's frame in the desktop engine and writes a worksheet's
// steps as a stand-alone Python script.
#pragma once

#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace quorvancore {

class RunCancel;

// What a step-list run may take: the memory free for it (bytes; unknown when absent) and the
// Cancel that stops it (none when null).
struct StepRunLimits {
    std::optional<qint64> memory;
    RunCancel* cancel = nullptr;
};

// The outcome of one run of a step list.
struct StepListRun {
    // Success: one outcome per step, "<friendly name> completed" (the LOAD step of a reset run
    // included). Failure: one failed outcome "Could not run step: <friendly name>" whose details
    // name the step's number in the worksheet's step list, the error and its traceback.
    QList<OPResult> results;
    // The frame after the run; null when a step failed (the worksheet then stays as it was).
    DataFramePtr df;
    bool ok = false;
    int failed_index = -1;
};

// A model token for a Predict with model service step, asked when the step runs: the token,
// or the sentence why there is none (the step then fails with it).
struct ModelTokenAnswer {
    std::optional<QString> token;
    QString error;
};
using ModelTokenSource =
    std::function<ModelTokenAnswer(const QString& service_url, const QVariant& model_id)>;

class StepRunner {
public:
    // Where the desktop's runs get a Predict with model service step's token; unset, the
    // step's kept token is used. Called on the running thread, before the engine is entered.
    static void set_model_token_source(ModelTokenSource source);
    // `step` as it runs now: a Predict with model service step with the token the source gives
    // (a copy), any other step itself. Throws ValueError with the source's sentence.
    static StepPtr with_model_token(const StepPtr& step);

    // [J] Runs `steps` on the engine's frames kept under `frame_key` (the worksheet manager's
    // process_uuid): the current frame, or the first-loaded one when `reset_steps` (a LOAD step
    // is then skipped). A run is applied whole or not at all:
    // the engine's frame is replaced only when every step succeeded.
    // `steps_before`: how many steps of the worksheet's step list stand ahead of `steps` once
    // they are recorded (the load and earlier steps), so that a failure names the step by the
    // number the step list shows it under: "Step <n> of <all>".
    // `drop_on_success`: engine frames (kept aside by the caller) that go once the run's
    // result is the engine's frame, while its snapshot copies.
    // `limits`: a run that would not fit in its memory is refused before its first step; one
    // cancelled fails as "Cancelled", the frame as it was.
    static StepListRun run_step_list(const QString& frame_key, const StepList& steps,
                                     bool reset_steps = false, qsizetype steps_before = 0,
                                     const QStringList& drop_on_success = {},
                                     const StepRunLimits& limits = {});

    // [J] The worksheet's steps (LOAD first) as one Python script that reproduces its frame
    // with plain python3 and pandas; secrets are left out (the script reads them from the
    // environment).
    static QString export_code(const QString& frame_key, const QString& ws_name,
                               const StepList& steps, const StepPtr& export_data_step = {});
};

} // namespace quorvancore
