// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's side of a test region: the worker manager over a main window, the region as the
// manager lists it (from the fixture's login), and small workers launched in it.
#pragma once

#include "support/region_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"

#include <QMainWindow>

namespace qvn_test {

// Builds the worker manager for `window` and has the regions read `configs`, set to the login
// at `fixture`; the manager's region for it, or null.
inline quorvancore::CloudRegionPtr desktop_region_of(QMainWindow* window,
                                                     const RegionFixture& fixture,
                                                     QList<quorvancore::K8sConfigPtr>& configs) {
    quorvan::icons_glbl().reset_icons();
    quorvan::CloudAppManagerFactory::create_singleton(window);
    quorvan::app_status_glbl().main_frame_window = window;
    quorvan::notifier_glbl().set_main_win(window);
    configs = {logged_in_region(fixture)->k8s_config()};
    quorvancore::CloudRegions::set_k8s_config_source([&configs] { return configs; });
    quorvancore::CloudRegions::reset_region_list();
    return quorvan::CloudAppManagerFactory::get_singleton().get_region_list().value(0);
}

// Undoes desktop_region_of's settings.
inline void forget_desktop_region() {
    quorvancore::CloudRegions::set_k8s_config_source({});
    quorvancore::CloudRegions::reset_region_list();
    quorvan::app_status_glbl().main_frame_window = nullptr;
}

// A small worker launched in `region`, once the registry holds it ready; null (with the reason
// in `error`) otherwise.
inline quorvancore::CloudNodePtr launch_small_worker(const quorvancore::CloudRegionPtr& region,
                                                     QString* error) {
    auto small = std::make_shared<quorvancore::CloudInstanceTypeDef>();
    small->instance_type = QStringLiteral("small");
    auto [launched, pending] =
        quorvancore::api_manager_glbl().launch_node({.region = region, .instance_type_def = small});
    if (!launched.success() || !pending) {
        *error = launched.msg;
        return nullptr;
    }
    if (!quorvancore::api_manager_glbl().wait_until_node_to_be_ready(region,
                                                                     pending->instance_id())) {
        *error = QStringLiteral("The worker did not become ready");
        return nullptr;
    }
    return quorvancore::cloud_manager_glbl().find_node_by_instance_id(pending->instance_id(),
                                                                      region);
}

} // namespace qvn_test
