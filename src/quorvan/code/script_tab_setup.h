// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quorvan {

class TabHost;
class TabKeeper;

// The code kind answers the hub's requests for a code tab of a worksheet through the keeper;
// called once by the window that builds the keeper.
void setup_script(TabKeeper& keeper, TabHost& host);

} // namespace quorvan
