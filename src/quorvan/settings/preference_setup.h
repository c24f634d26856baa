// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quorvan {

class TabHost;
class TabKeeper;

// The settings dialog registers itself with the keeper as the kind its Settings command opens;
// called once by the window that builds the keeper.
void setup_settings(TabKeeper& keeper, TabHost& host);

} // namespace quorvan
