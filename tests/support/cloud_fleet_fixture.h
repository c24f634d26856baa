// SPDX-License-Identifier: GPL-3.0-or-later
// The worker-management tests' shared set-up: regions of the test's own on loopback, the
// user's saved logins at them, and a headless main window whose worker manager serves them.
// The logins go through the login store (not a region source), as the user's would.
// Reads the worker manager's private members through CloudAppManagerProbe.
#pragma once

#include "support/cloud_probe.h"
#include "support/region_fixture.h"

#include "quorvan/mainwin/mainwin_test_util.h"

#include "cloud/cloud_fleet_mgr.h"
#include "cloud/k8s_login_store.h"
#include "feedback/icon_store.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"

#include <deque>
#include <memory>

namespace qvn_test {

// Saves the logins as the user's, and has the regions read them again.
inline void save_logins(const QList<quorvancore::K8sConfigPtr>& configs) {
    quorvan::K8sLoginStore::install_as_region_source();
    quorvan::K8sLoginStore::save_k8s_config_list(configs);
    quorvancore::CloudRegions::reset_region_list();
}

inline quorvancore::K8sConfigPtr login_at(const RegionFixture& fixture) {
    return logged_in_region(fixture)->k8s_config()->clone();
}

// The window and its manager, built as at start-up but without the explorer's start.
struct ManagedWindow {
    std::unique_ptr<quorvan::MainWin> win;
    quorvan::CloudAppManager* mgr = nullptr;

    ManagedWindow() {
        quorvan::icons_glbl().reset_icons();
        win = make_main_win(true);
        skip_start_up_tasks(*win);
        win->turn_welcome_screen_off();
        win->show();
        mgr = quorvan::CloudAppManagerFactory::create_singleton(win.get());
    }
};

// The manager's region whose host is `host_url`.
inline quorvancore::CloudRegionPtr region_at(quorvan::CloudAppManager& mgr,
                                             const QString& host_url) {
    for (const auto& region : quorvan::CloudAppManagerProbe::get_k8s_region_list(mgr))
        if (region->k8s_config()->host_url() == host_url)
            return region;
    return nullptr;
}

// Closes the channels to every listed worker while the application still runs, not in static
// destruction.
inline void flush_worker_channels() {
    for (const auto& region : quorvancore::CloudRegions::get_k8s_regions())
        for (const auto& node : quorvancore::cloud_manager_glbl().get_node_list(region))
            quorvancore::cloud_manager_glbl().flush_webs_client_pool(node->uuid().toString());
}

// One region per entry of `options`, a login at each, and the window over saved logins.
class CloudFleetFixture {
public:
    explicit CloudFleetFixture(const QList<RegionFixtureOptions>& options) {
        for (const auto& o : options)
            regions_.emplace_back(o);
        logins_.resize(options.size());
    }
    explicit CloudFleetFixture(int regions = 1)
        : CloudFleetFixture(QList<RegionFixtureOptions>(regions)) {}
    ~CloudFleetFixture() = default;
    CloudFleetFixture(const CloudFleetFixture&) = delete;
    CloudFleetFixture& operator=(const CloudFleetFixture&) = delete;

    // Starts region `i` and signs in there; false when it does not start or gives no login.
    bool start(qsizetype i) {
        if (!region_fixture(i).start())
            return false;
        logins_[i] = login_at(region_fixture(i));
        return !logins_[i]->refresh_token().isEmpty();
    }
    // Starts every region and signs in at each.
    bool start() {
        for (qsizetype i = 0; i < logins_.size(); ++i)
            if (!start(i))
                return false;
        return true;
    }

    RegionFixture& region_fixture(qsizetype i = 0) { return regions_.at(size_t(i)); }
    // The login taken at region `i` when it started; clone it to save it.
    const quorvancore::K8sConfigPtr& login(qsizetype i = 0) const { return logins_.at(i); }
    // Clones of every login taken at start, in region order.
    QList<quorvancore::K8sConfigPtr> logins() const {
        QList<quorvancore::K8sConfigPtr> out;
        for (const auto& l : logins_)
            out.append(l->clone());
        return out;
    }

    // Saves `logins` as the user's and opens a new window over them; the old window goes
    // first, so the new one gets a manager of its own.
    ManagedWindow& open_window(const QList<quorvancore::K8sConfigPtr>& logins) {
        window_.reset();
        save_logins(logins);
        window_ = std::make_unique<ManagedWindow>();
        return *window_;
    }
    ManagedWindow& window() { return *window_; }
    bool has_window() const { return window_ != nullptr; }
    quorvan::CloudAppManager& mgr() { return *window_->mgr; }
    // The manager's region of region `i`; null while the manager has not built it.
    quorvancore::CloudRegionPtr region(qsizetype i = 0) {
        return region_at(mgr(), region_fixture(i).host_url());
    }

    // The last ready worker the manager lists in `region`; null when none is.
    quorvancore::CloudNodePtr last_ready_worker(const quorvancore::CloudRegionPtr& region) {
        quorvancore::CloudNodePtr node;
        for (const auto& n : mgr().get_node_list(region))
            if (n->ready())
                node = n;
        return node;
    }

    // The window goes, and its manager with it.
    void drop_window() { window_.reset(); }
    // The end of a test case: the channels to the workers close, then the window goes.
    void close() {
        flush_worker_channels();
        drop_window();
    }

private:
    std::deque<RegionFixture> regions_;
    QList<quorvancore::K8sConfigPtr> logins_;
    std::unique_ptr<ManagedWindow> window_;
};

} // namespace qvn_test
