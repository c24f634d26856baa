// SPDX-License-Identifier: GPL-3.0-or-later
// What the code of a tab or a snippet defines. It asks Python's own parser, so it stands with
// the engine rather than among the core's plain helpers.
#pragma once

#include <QString>

namespace quorvancore {

class CodeMetaUtil {
public:
    // The name of the last top-level function the code defines ("" when none), leaving out
    // the snippet library's test function when asked. Throws EngineError ("SyntaxError: ...")
    // for code that does not parse. On the GUI thread it waits at most `timeout_ms` for the
    // engine (TimeoutError).
    static QString get_last_function_name(const QString& code, bool ignore_test_snippet = false,
                                          int timeout_ms = 5000);
};

} // namespace quorvancore
