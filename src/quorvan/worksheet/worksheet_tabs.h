// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quorvan {

class TabHost;
class TabKeeper;

// The worksheet kind hands the keeper its page maker and lookups; called once by the window
// that builds the keeper.
void setup_worksheet(TabKeeper& keeper, TabHost& host);

} // namespace quorvan
