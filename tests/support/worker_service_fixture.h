// SPDX-License-Identifier: GPL-3.0-or-later
// The window's worker service made to know given regions, for commands that first ask whether
// the desktop is online. The service's own start-up reads the saved logins and then the region
// list again; the regions are set until that has settled.
// Reads the worker manager's private members through CloudAppManagerProbe.
#pragma once

#include "cloud/cloud_fleet_mgr.h"
#include "sdk/cloud/cloud_def.h"
#include "support/cloud_probe.h"

#include <QTest>
#include <QWidget>

namespace qvn_test {

inline quorvan::CloudAppManager&
online_worker_service(QWidget* window, const QList<quorvancore::CloudRegionPtr>& regions = {
                                           std::make_shared<quorvancore::LocalRegion>()}) {
    quorvan::CloudAppManager& mgr = *quorvan::CloudAppManagerFactory::create_singleton(window);
    // The start-up's second reading comes half a second after its first; a wait here is no
    // assertion, only the room that reading needs.
    for (int round = 0; round < 3; ++round) {
        quorvan::CloudAppManagerProbe::set_region_list(mgr, regions);
        QTest::qWait(700);
    }
    quorvan::CloudAppManagerProbe::set_region_list(mgr, regions);
    return mgr;
}

} // namespace qvn_test
