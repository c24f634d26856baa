// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quorvan {

class TabHost;
class TabKeeper;

// The explorer kind registers the Explore singleton with the keeper, and hands the data source
// it chooses to the keeper as a new worksheet; called once by the window that builds the keeper.
void setup_scout(TabKeeper& keeper, TabHost& host);

} // namespace quorvan
