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

// A failure's reason in words, for a box's first line: its own text, where that says what went
// wrong. The kind leads it in words where the text alone does not say it: a failure raised by
// Python code ("Key error: 'nope'"), a missing key whose text is the key alone, and a failure
// without text. The names of this system's own error classes never show; the details keep them.
QString error_text(const std::exception& e);
// The same; "Unknown error" for a failure that is no std::exception.
QString error_text(std::exception_ptr exc);
// The same for a failure known by its type name and text alone.
QString error_text(const QString& type_name, const QString& text);

// A type name in words: "ZeroDivisionError" reads "Zero division error".
QString error_kind_in_words(const QString& type_name);

// The same led by a quorvancore error's kind ("ValueError: text"); "Unknown error" for a
// failure that is no std::exception. For the console and standard error.
QString typed_error_text(std::exception_ptr exc);

// An outcome as a box's details: its message, a line break, its details. `empty_part` stands
// in for an empty message or empty details.
QString outcome_details(const quorvancore::OPResult& result, const QString& empty_part = {});

} // namespace quorvan
