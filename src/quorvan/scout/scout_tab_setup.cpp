// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_tab_setup.h"

#include "cloud/cloud_fleet_mgr.h"
#include "platform/shared.h"
#include "scout/scout_tab.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_host.h"
#include "tabs/tab_keeper.h"

namespace quorvan {

namespace {
void on_explored(TabKeeper& keeper, const scout::Explore2ResultPtr& explore2_result) {
    // The cast gives null both for a null result and for one of another type, so one test covers
    // them and a missing configuration. The keeper is never called without a data source.
    const auto* result = dynamic_cast<const scout::Explore2Result*>(explore2_result.get());
    if (!result || !result->conn_conf)
        throw quorvancore::ValueError(QStringLiteral("The explorer chose no data source"));
    // Only a local file has a path to hand over; for other sources the cast gives null and the
    // keeper gets none.
    const auto* local =
        dynamic_cast<const quorvancore::LocalFileConnConf*>(result->conn_conf.get());
    keeper.open_explored_source({.conn_conf = result->conn_conf,
                                 .node = result->node,
                                 .eng_conf = result->eng_conf,
                                 .sample_options = result->sample_options},
                                local ? std::optional<QString>(local->file_path) : std::nullopt);
}
} // namespace

void setup_scout(TabKeeper& keeper, TabHost& host) {
    // The opener runs long after this function has returned, so the lambdas copy plain pointers.
    // The keeper and the host have to live for as long as the opener can be called.
    TabKeeper* k = &keeper;
    TabHost* h = &host;
    keeper.register_opener(TabKinds::EXPLORE, [k, h](const QVariantMap&) -> Tab* {
        // The fleet manager has to exist before the tab is built. The first opening creates it and
        // later ones find it.
        if (!CloudAppManagerFactory::find_singleton())
            CloudAppManagerFactory::create_singleton(h->host_widget());
        return k->open_new<ScoutTab>(
            {.tab_name = QStringLiteral("Explore"),
             .tab_id = shared::AppDef::TAB_ID_EXPLORE,
             .check_open_tab_limit = false,
             .before_open = [k](ScoutTab& tab) {
                 // Connected before the tab opens, so a choice made in it cannot come before the
                 // handler.
                 tab.events->connect_explore2_ok(
                     [k](const scout::Explore2ResultPtr& result) { on_explored(*k, result); }, k);
             }});
    });
}

} // namespace quorvan
