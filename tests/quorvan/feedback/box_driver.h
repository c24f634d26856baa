// SPDX-License-Identifier: GPL-3.0-or-later
// The feedback tests' older name for the modal closer in tests/support, kept while files still
// use it.
#pragma once

#include "support/modal_closer.h"

namespace qvn_test {

using BoxDriver = ModalCloser;

} // namespace qvn_test
