// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>

namespace quorvancore {
class OPResult;
}

namespace quorvan {

// What a message box or a log line says about a failure, for the boxes callers build from what
// they caught; the uncaught-error box says "<type>: <text>".

// A failure's own text, as it was raised: the message alone, empty for one raised without a
// message. The kind stays out; a box's details keep it with the trace.
QString error_text(const std::exception& e);

// The same led by a quorvancore error's kind ("ValueError: text"); "Unknown error" for a
// failure that is no std::exception. For the console and standard error.
QString typed_error_text(std::exception_ptr exc);

// An outcome as a box's details: its message, a line break, its details. `empty_part` stands
// in for an empty message or empty details.
QString outcome_details(const quorvancore::OPResult& result, const QString& empty_part = {});

} // namespace quorvan
