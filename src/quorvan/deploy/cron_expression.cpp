// SPDX-License-Identifier: GPL-3.0-or-later
#include "deploy/deployment.h"

#include "sdk/core/cron_schedule.h"

namespace quorvan {

// The region schedules what it can parse, so the dialog accepts exactly that.
bool is_valid_cron_expression(const QString& text) {
    return quorvancore::CronSchedule::parse(text).has_value();
}

} // namespace quorvan
