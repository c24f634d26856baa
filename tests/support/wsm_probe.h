// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests reach of a worksheet manager beyond its public section: its held steps.
#pragma once

#include "sdk/ws/wsm.h"

namespace quorvancore {

struct WorksheetManagerProbe {
    static StepList held_steps(const WorksheetManager& wsm) { return wsm.held_steps(); }
    static QList<OPResult> allow_held_steps(WorksheetManager& wsm, const StepList& steps = {}) {
        return wsm.allow_held_steps(steps);
    }
};

} // namespace quorvancore
