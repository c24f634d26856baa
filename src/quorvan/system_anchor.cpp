// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the system library non-empty while areas are added.
namespace quorvan {
int system_anchor() { return 0; }
} // namespace quorvan
