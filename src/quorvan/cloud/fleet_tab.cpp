// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/fleet_tab.h"

#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "tabs/tab_keeper.h"
#include "tabs/tab_keeper_pages.h"

namespace quorvan {

FleetTab::FleetTab(int tab_id_, const QString& tab_name_, TabState state_)
    : Tab(tab_id_, tab_name_, QString(), state_) {}

void FleetTab::_create_widgets() {
    add_plain_page(tab_widget, QStringLiteral("The workers of each region will be listed here."));
}

void FleetTab::_create_actions() {}

bool FleetTab::open(const std::optional<QVariantMap>&) {
    return true;
}

bool FleetTab::hides_on_close() const {
    return true;
}

std::optional<SingletonPlace> FleetTab::singleton_place(const TabKeeper& keeper) const {
    return SingletonPlace{.index = keeper.explore2_tab_shown() ? 1 : 0,
                          .icon = icons().cloud_details_icon()};
}

void FleetTab::on_launch() {
    // No region list is shown yet, so no region can be selected.
    alert_box->information(QStringLiteral("Please select a region to launch a Worker in."));
}

} // namespace quorvan
