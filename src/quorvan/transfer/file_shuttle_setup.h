// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quorvan {

class TabHost;
class TabKeeper;

// The file-transfer kind answers the hub's transfer requests through the keeper; called once
// by the window that builds the keeper.
void setup_file_shuttle(TabKeeper& keeper, TabHost& host);

} // namespace quorvan
