// SPDX-License-Identifier: GPL-3.0-or-later
// The widget tests' older name for the colour-scheme scope in tests/support, kept while files
// still use it.
#pragma once

#include "support/scheme_scope.h"

namespace widgets_test {

using SchemeScope = qvn_test::SchemeScope;

} // namespace widgets_test
