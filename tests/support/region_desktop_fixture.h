// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's side of a test region, set up once for every region test: the worker manager
// over a main window, the region of the fixture's login, and small workers launched in it.
#pragma once

#include "support/modal_closer.h"
#include "support/region_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "widgets/common_widgets_statusbar.h"

#include <QMainWindow>

namespace qvn_test {

// The desktop's parts a region test needs over `window`: the icons, the worker manager, the
// jobs' Qt parent and the notifier's window.
inline void attach_desktop(QMainWindow* window) {
    quorvan::icons_glbl().reset_icons();
    quorvan::CloudAppManagerFactory::create_singleton(window);
    quorvan::app_status_glbl().main_frame_window = window;
    quorvan::notifier_glbl().set_main_win(window);
}

// A small worker launched in `region`, once the registry holds it ready; null (with the reason
// in `error` when given) otherwise.
inline quorvancore::CloudNodePtr launch_small_worker(const quorvancore::CloudRegionPtr& region,
                                                     QString* error = nullptr) {
    QString why;
    auto small = std::make_shared<quorvancore::CloudInstanceTypeDef>();
    small->instance_type = QStringLiteral("small");
    auto [launched, pending] =
        quorvancore::api_manager_glbl().launch_node({.region = region, .instance_type_def = small});
    quorvancore::CloudNodePtr node;
    if (!launched.success() || !pending)
        why = launched.msg.isEmpty() ? QStringLiteral("The worker was not launched") : launched.msg;
    else if (!quorvancore::api_manager_glbl().wait_until_node_to_be_ready(region,
                                                                          pending->instance_id()))
        why = QStringLiteral("The worker did not become ready");
    else
        node = quorvancore::cloud_manager_glbl().find_node_by_instance_id(pending->instance_id(),
                                                                          region);
    if (!node && why.isEmpty())
        why = QStringLiteral("The ready worker is not in the registry");
    if (error)
        *error = why;
    return node;
}

// The home folder of a worker that the fixture's region runs.
inline QString worker_home(const RegionFixture& fixture, const quorvancore::CloudNodePtr& worker) {
    return fixture.data_dir() + QStringLiteral("/workers/") + worker->instance_id() +
           QStringLiteral("/home");
}

struct RegionDesktopOptions {
    // Given: attach_desktop(window) first.
    QMainWindow* window = nullptr;
    // Small workers to launch once the region is read.
    int workers = 1;
};

// What set_up_region_desktop made.
struct RegionDesktop {
    // The fixture's login and the region the SDK lists for it.
    quorvancore::K8sRegionPtr login;
    quorvancore::CloudRegionPtr region;
    // Ready, in launch order.
    QList<quorvancore::CloudNodePtr> workers;
    quorvancore::CloudNodePtr worker() const { return workers.value(0); }
};

// The region, the login and the workers of a desktop test: starts `fixture`, has the regions
// read `configs` (set to its login), reads the region and launches the workers. Returns why it
// failed, or an empty text; `out` holds what was made until then.
inline QString set_up_region_desktop(RegionFixture& fixture,
                                     QList<quorvancore::K8sConfigPtr>& configs, RegionDesktop& out,
                                     const RegionDesktopOptions& options = {}) {
    if (options.window)
        attach_desktop(options.window);
    if (!fixture.start())
        return QStringLiteral("The region did not start");
    out.login = logged_in_region(fixture);
    if (!out.login)
        return QStringLiteral("The region refused the login");
    configs = {out.login->k8s_config()};
    quorvancore::CloudRegions::set_k8s_config_source([&configs] { return configs; });
    quorvancore::CloudRegions::reset_region_list();
    out.region = quorvancore::CloudRegions::get_k8s_regions().value(0);
    if (!out.region)
        return QStringLiteral("No region is listed for the login");
    for (int i = 0; i < options.workers; ++i) {
        QString why;
        quorvancore::CloudNodePtr worker = launch_small_worker(out.region, &why);
        if (!worker)
            return why;
        out.workers << worker;
    }
    return {};
}

// set_up_region_desktop over `window` without workers; the region as the worker manager lists
// it, or null.
inline quorvancore::CloudRegionPtr desktop_region_of(QMainWindow* window, RegionFixture& fixture,
                                                     QList<quorvancore::K8sConfigPtr>& configs) {
    RegionDesktop made;
    if (!set_up_region_desktop(fixture, configs, made, {.window = window, .workers = 0}).isEmpty())
        return nullptr;
    return quorvan::CloudAppManagerFactory::get_singleton().get_region_list().value(0);
}

// Undoes set_up_region_desktop's settings.
inline void forget_desktop_region() {
    quorvancore::CloudRegions::set_k8s_config_source({});
    quorvancore::CloudRegions::reset_region_list();
    quorvan::app_status_glbl().main_frame_window = nullptr;
}

// The desktop of the tests of one worker's sources: a main window with the system's status bar,
// the region set up over it and one worker launched in it.
struct OneWorkerDesktop {
    QMainWindow win;
    quorvan::QVNStatusBar* bar = nullptr;
    RegionFixture region_fixture;
    QList<quorvancore::K8sConfigPtr> configs;
    quorvancore::CloudRegionPtr region;
    quorvancore::CloudNodePtr worker;
    QString home; // the worker's home on this machine; it shows as /home/ubuntu

    // Why it failed, or an empty text.
    QString set_up() {
        quorvan::icons_glbl().reset_icons();
        bar = new quorvan::QVNStatusBar(&win);
        win.setStatusBar(bar);
        RegionDesktop made;
        const QString failed =
            set_up_region_desktop(region_fixture, configs, made, {.window = &win, .workers = 1});
        if (!failed.isEmpty())
            return failed;
        region = made.region;
        worker = made.worker();
        home = worker_home(region_fixture, worker);
        return {};
    }
    void tear_down() {
        forget_desktop_region();
        region_fixture.stop();
    }
};

} // namespace qvn_test
