// SPDX-License-Identifier: GPL-3.0-or-later
// The resource library needs one translation unit of its own.
namespace quorvan {
int resources_anchor() {
    return 0;
}
} // namespace quorvan
