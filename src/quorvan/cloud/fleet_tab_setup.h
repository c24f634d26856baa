// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quorvan {

class TabHost;
class TabKeeper;

// The worker kind registers the Workers singleton with the keeper and answers the hub's request
// to show it; called once by the window that builds the keeper.
void setup_fleet(TabKeeper& keeper, TabHost& host);

} // namespace quorvan
