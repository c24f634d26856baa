// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/handler_guard.h"

#include "foundation/boot_sequence.h"
#include "platform/log_manager.h"

#include <exception>

namespace quorvan::handler_guard_detail {

void report_current_failure(const QString& where) {
    if (!where.isEmpty())
        log_manager::get_logger(log_manager::Log::APP)
            .error(where + QStringLiteral(" failed"), {.exc_info = true});
    qt_exception_hook().report(std::current_exception());
}

} // namespace quorvan::handler_guard_detail
