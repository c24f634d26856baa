// SPDX-License-Identifier: GPL-3.0-or-later
// The one way text goes into Python code: values as literals that Python reads back as the same
// values, and the one interpreter every part of the system runs.
#pragma once

#include <QString>
#include <QVariant>

namespace quorvancore {

// Debian's interpreter, never whichever python3 comes first on PATH.
QString python_executable();

// The inside of a string literal that reads back as `text` between either quote mark: both
// quote marks, backslashes, line breaks and control characters are escaped.
QString py_string_body(const QString& text);
// A string literal in single quotes; a single quote inside is escaped, a double one is not.
QString py_string(const QString& text);
// The shortest text that reads back as the same double, with ".0" when it looks integral;
// float('nan'), float('inf') and float('-inf') for the values without a literal.
QString py_float(double value);
// A value as a literal: None for an empty variant, True/False, integers, floats, bytes, dates
// and times as ISO texts, lists and string-keyed dicts of those; anything else as its text.
QString py_literal(const QVariant& value);

} // namespace quorvancore
