// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quorvan {

class TabHost;
class TabKeeper;

// The chart and profiling kinds answer the hub's requests for them through the keeper; called
// once by the window that builds the keeper.
void setup_charts(TabKeeper& keeper, TabHost& host);

} // namespace quorvan
