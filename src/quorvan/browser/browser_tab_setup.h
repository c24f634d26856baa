// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quorvan {

class TabHost;
class TabKeeper;

// The browser kinds answer the hub's page requests (web and app pages, services, plots, help,
// tutorial) through the keeper; called once by the window that builds the keeper.
void setup_browser(TabKeeper& keeper, TabHost& host);

} // namespace quorvan
