// SPDX-License-Identifier: GPL-3.0-or-later
// pybind11's eval, for tests that check the engine's frames against pandas itself; Qt's
// "slots" keyword is kept out of pybind11's way.
#pragma once

#pragma push_macro("slots")
#undef slots
#include <pybind11/eval.h>
#pragma pop_macro("slots")
