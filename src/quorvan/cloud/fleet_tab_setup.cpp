// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/fleet_tab_setup.h"

#include "cloud/fleet_tab.h"
#include "foundation/app_status.h"
#include "platform/shared.h"
#include "tabs/tab_keeper.h"

namespace quorvan {

void setup_fleet(TabKeeper& keeper, TabHost&) {
    TabKeeper* k = &keeper;
    // The tab opens under the fixed cloud tab id, already READY and outside the open-tab limit.
    // The keeper is captured as a plain pointer, so it must outlive this registration.
    keeper.register_opener(TabKinds::WORKERS, [k](const QVariantMap&) -> Tab* {
        return k->open_new<FleetTab>({.tab_name = QStringLiteral("Workers"),
                                      .tab_id = shared::AppDef::TAB_ID_CLOUD,
                                      .check_open_tab_limit = false},
                                     TabState::READY);
    });
    app_status_glbl().signals_->connect_to_on_open_fleet_tab_requested(
        [k](bool also_start_launch) {
            // Showing the tab comes first: on_launch() needs a tab to run on, and the null check
            // drops the launch when none came up.
            k->on_cloud();
            if (also_start_launch && k->single_fleet_tab())
                k->single_fleet_tab()->on_launch();
        },
        k);
}

} // namespace quorvan
