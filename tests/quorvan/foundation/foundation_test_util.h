// SPDX-License-Identifier: GPL-3.0-or-later
// The foundation tests' older helper names, kept while files still use them: the log capture
// and the box closer now live in tests/support.
#pragma once

#include "support/qvn_test_gui.h"

namespace qvn_test {

using BoxCloser = ModalCloser;

} // namespace qvn_test
