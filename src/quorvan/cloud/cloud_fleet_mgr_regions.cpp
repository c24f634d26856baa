// SPDX-License-Identifier: GPL-3.0-or-later
// The worker manager: regions, their logins and the region login dialog.
#include "cloud/cloud_fleet_mgr.h"

#include "cloud/fleet_jobs.h"
#include "cloud/k8s_login_store.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/core/util.h"
#include "settings/preference_widgets.h"

#include <QScopeGuard>
#include <QThread>

namespace quorvan {

using quorvancore::CloudRegionPtr;
using quorvancore::CloudRegions;
using quorvancore::CoreDef;
using quorvancore::K8sConfigPtr;
using quorvancore::K8sRegion;
using quorvancore::K8sRegionPtr;
using quorvancore::TimedLocker;
using quorvancore::ValueError;

// --- regions and logins ---

void CloudAppManager::refresh_regions() {
    // The SDK's list is reset before it is read. Whether the result is stored and announced is
    // decided by set_region_list, so calling this with unchanged regions causes no event.
    CloudRegions::reset_region_list();
    QList<CloudRegionPtr> regions;
    for (const auto& region : CloudRegions::get_k8s_regions())
        regions.append(region);
    set_region_list(regions);
}

QList<CloudRegionPtr> CloudAppManager::get_region_list(bool include_priority_regions_only) {
    // The flag is read in a scope of its own because refresh_regions ends in set_region_list,
    // which takes the same lock. Holding it across that call would make the build wait on its own
    // caller.
    bool missing = false;
    {
        TimedLocker lock(region_list_lock_);
        missing = !region_list_.has_value();
    }
    // Building announces and arms timers, which only the GUI thread may do; a job asking
    // before the first build gets no regions.
    if (missing && QThread::currentThread() == timer_context_->thread())
        refresh_regions();
    TimedLocker lock(region_list_lock_);
    // Still unset for a job that asks before the first build. An empty list that was stored counts
    // as built, so having no regions does not trigger a rebuild on every call.
    if (!region_list_)
        return {};
    if (!include_priority_regions_only)
        return *region_list_;
    // The filter keeps the order of the full list.
    QList<CloudRegionPtr> out;
    for (const auto& region : *region_list_)
        if (is_priority_region(region))
            out.append(region);
    return out;
}

void CloudAppManager::set_region_list(const QList<CloudRegionPtr>& region_list) {
    const std::optional<QList<CloudRegionPtr>> cached = region_list_;
    bool changed = false;
    // A first list that is empty is stored but not announced. After that, a different size counts
    // as a change without comparing entries, and an equal list returns early, leaving the cache
    // untouched.
    if (!cached)
        changed = !region_list.isEmpty();
    else if (cached->size() != region_list.size())
        changed = true;
    else if (CloudRegions::are_region_lists_same(*cached, region_list))
        return;
    else
        changed = true;
    {
        // A time-out leaves the old list and announces nothing.
        TimedLocker lock(region_list_lock_);
        region_list_ = region_list;
    }
    // Announced after the lock is released and the list is stored, because the handler calls
    // get_region_list. That call needs the lock, and it would build the list again if it were
    // still unset.
    if (changed)
        on_regions_changed();
}

void CloudAppManager::on_regions_changed() {
    logger().debug(QStringLiteral("Emitting regions changed event"));
    events->on_regions_changed();
    // Counts only the regions that need loading, so skipped ones leave no gap. With A already
    // loaded and B and C not, B starts after one STAGGER_MSEC and C after two, instead of both at
    // once.
    int n = 0;
    for (const auto& region : get_region_list()) {
        if (region->is_local())
            continue;
        const auto templates = get_instance_templates(region);
        const auto types = get_instance_types(region);
        if (templates && !templates->isEmpty() && types && !types->isEmpty())
            continue;
        ++n;
        // The region is captured by value, which keeps it alive until the delayed call even if the
        // list is replaced meanwhile. Popup is off, so failures of this background load go to the
        // status bar.
        after(n * STAGGER_MSEC, [this, region] { refresh_instance_templates(region, false); });
    }
}

QList<K8sRegionPtr> CloudAppManager::get_k8s_region_list() {
    QList<K8sRegionPtr> out;
    // A region has to report itself as Kubernetes and also be a K8sRegion; one that fails the cast
    // is left out, so the result holds no null entries.
    for (const auto& region : get_region_list())
        if (region->is_k8s())
            if (auto k8s = std::dynamic_pointer_cast<K8sRegion>(region))
                out.append(k8s);
    return out;
}

K8sRegionPtr CloudAppManager::get_preferred_k8s_region() {
    K8sRegionPtr preferred;
    // Picks the first region whose host is not under SAAS_SERVICE_URL. Each step looks at the
    // region chosen so far: while that one is on the service, the next replaces it, otherwise the
    // loop stops. For service, own, other the result is own; if all are on the service, it is the
    // last one. A region without a login counts as not on the service.
    for (const auto& region : get_k8s_region_list()) {
        if (!preferred) {
            preferred = region;
            continue;
        }
        const auto config = preferred->k8s_config();
        if (config && config->host_url().startsWith(CoreDef::SAAS_SERVICE_URL)) {
            preferred = region;
            continue;
        }
        break;
    }
    return preferred;
}

CloudRegionPtr CloudAppManager::get_preferred_region() {
    if (auto k8s = get_preferred_k8s_region())
        return k8s;
    // Reached only without a Kubernetes region: the first region of any kind is taken, or null
    // when there is none.
    const auto regions = get_region_list();
    return regions.isEmpty() ? nullptr : regions.first();
}

bool CloudAppManager::multi_region() {
    try {
        // Looks at the cached list only and never builds it, so the answer is false before the
        // first build. A failure, such as not getting the lock, is logged and also reads as false.
        TimedLocker lock(region_list_lock_);
        return region_list_ && region_list_->size() >= 2;
    } catch (...) {
        logger().error(QStringLiteral("Could not check for multi region"), {.exc_info = true});
        return false;
    }
}

bool CloudAppManager::wn_active() {
    // Goes through get_region_list, so on the GUI thread the first call may build and announce the
    // regions. A job that asks earlier gets false.
    return !get_region_list().isEmpty();
}

bool CloudAppManager::k8s_active() {
    // Counts logins, not regions. The two can differ for a moment, since regions are rebuilt some
    // time after the logins change.
    return !get_k8s_config_list().isEmpty();
}

bool CloudAppManager::verify_wn_is_active() {
    if (wn_active())
        return true;
    const auto answer = alert_box->question(
        QStringLiteral("You need to be online for this operation.\n\nWould you like to go online?"),
        {.title = QStringLiteral("Online"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes,
         .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
    // Yes only opens the settings. The result is false for both answers, so the caller stops and
    // the user repeats the action once online.
    if (answer == AlertBox::Yes)
        event_hub.on_settings();
    return false;
}

bool CloudAppManager::verify_k8s_is_active() {
    if (k8s_active())
        return true;
    // Decides the wording and the picture: with regions present the user is online but lacks an AI
    // login, without them the question is about going online at all.
    const bool regions = wn_active();
    const auto answer = alert_box->question(
        regions ? QStringLiteral("You need an online AI service for this operation.\n\nWould you "
                                 "like to use Quorvan AI services?")
                : QStringLiteral(
                      "You need to be online for this operation.\n\nWould you like to go online?"),
        {.title = QStringLiteral("Online"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes,
         .custom_pixmap_resource = regions ? QStringLiteral(":/rc/img/toolbar/ai_assistant.png")
                                           : QStringLiteral(":/rc/img/toolbar/cloud.png")});
    if (answer == AlertBox::Yes)
        event_hub.on_settings();
    return false;
}

QList<K8sConfigPtr> CloudAppManager::get_k8s_config_list() {
    bool filled = false;
    QList<K8sConfigPtr> out;
    {
        TimedLocker lock(k8s_config_list_lock_);
        // The saved logins are read once and then served from the cache. The flag carries the
        // announcement past the lock, because listeners may ask for the logins again and need that
        // same lock.
        if (!k8s_config_list_) {
            k8s_config_list_ = K8sLoginStore::get_k8s_config_list();
            filled = true;
        }
        out = *k8s_config_list_;
    }
    if (filled)
        on_k8s_config_changed();
    return out;
}

void CloudAppManager::set_k8s_config_list(const QList<K8sConfigPtr>& k8s_config_list) {
    {
        TimedLocker lock(k8s_config_list_lock_);
        // Equal lists end here with nothing saved or announced. An unset cache differs from an
        // empty list, so setting an empty list before the first read still goes through.
        if (_are_k8s_config_lists_same(k8s_config_list_, k8s_config_list))
            return;
        // Saved first: a list that cannot be saved is neither kept nor announced, so the
        // desktop never works on logins the next start would not find. Compared and saved as
        // one change: other programs save logins too.
        K8sLoginStore::change_k8s_config_list(
            [&](const QList<K8sConfigPtr>& saved) -> std::optional<QList<K8sConfigPtr>> {
                // The saved logins may already match although the cache does not, for example
                // after another program saved them. Then no list is handed back for writing, but
                // the cache is still updated and the change announced.
                if (_are_k8s_config_lists_same(saved, k8s_config_list))
                    return std::nullopt;
                return k8s_config_list;
            });
        k8s_config_list_ = k8s_config_list;
    }
    on_k8s_config_changed();
}

bool CloudAppManager::_are_k8s_config_lists_same(
    const std::optional<QList<K8sConfigPtr>>& k8s_config_list1,
    const std::optional<QList<K8sConfigPtr>>& k8s_config_list2) {
    if (!k8s_config_list1 && !k8s_config_list2)
        return true;
    if (!k8s_config_list1 || !k8s_config_list2)
        return false;
    if (k8s_config_list1->size() != k8s_config_list2->size())
        return false;
    // Compared position by position, so the same logins in another order count as a change: A, B
    // differs from B, A. A null entry equals only another null, and two logins are the same when
    // their hash keys are.
    for (qsizetype i = 0; i < k8s_config_list1->size(); ++i) {
        const auto& a = k8s_config_list1->at(i);
        const auto& b = k8s_config_list2->at(i);
        if (!a || !b) {
            if (a != b)
                return false;
            continue;
        }
        if (a->hash_key() != b->hash_key())
            return false;
    }
    return true;
}

void CloudAppManager::on_k8s_config_changed() {
    logger().debug(QStringLiteral("Emitting k8s changed event"));
    // Listeners hear of the login change first; the regions follow half a second later. From there
    // the chain runs on: refresh_regions, set_region_list and, if the regions differ,
    // on_regions_changed, which loads missing images and types.
    events->on_k8s_config_changed();
    after(500, [this] { refresh_regions(); });
}

void CloudAppManager::refresh_k8s_config_async(bool refresh_nodes_after_completed) {
    thread_manager->start(
        std::make_unique<RefreshK8sConfigThread>(parent, refresh_nodes_after_completed, false),
        [this](RefreshK8sConfigThread& j) { _refresh_k8s_config_async_finished(j); });
}

void CloudAppManager::_refresh_k8s_config_async_finished(RefreshK8sConfigThread& thread) {
    // The logins the regions renewed are kept even when another region did not answer.
    const bool renewed_any =
        thread.success() || thread.failed_region_names().size() < thread.k8s_config_list().size();
    // An empty list from a failed job is not stored, since that would wipe the saved logins. An
    // empty list from a successful job is taken as the real state.
    if (!thread.k8s_config_list().isEmpty() || thread.success())
        set_k8s_config_list(thread.k8s_config_list());
    if (!thread.success())
        notifier().notify_thread_result(
            &thread, {.force_status_bar = !thread.popup(),
                      .intro_msg = QStringLiteral(
                          "Please make sure you are connected to the internet. If the problem "
                          "persists, please go to settings page and re-configure the service.")});
    if (!renewed_any || !thread.refresh_nodes_after_completed())
        return;
    const bool popup = thread.popup();
    int n = 0;
    // Each region gets a later start than the one before it, so the reads do not all begin
    // together. Region and popup are captured by value because the job may be gone by then.
    for (const auto& region : get_region_list(false)) {
        ++n;
        after(n * STAGGER_MSEC,
              [this, region, popup] { refresh_nodes_async(region, {.pop_up_error = popup}); });
    }
}

void CloudAppManager::_add_to_k8s_config(const K8sConfigPtr& k8s_config_to_update,
                                         const K8sConfigPtr& new_k8s_config) {
    if (!k8s_config_to_update || !new_k8s_config)
        return;
    // A copy: the cache must still differ from it, or the new login is never saved.
    QList<K8sConfigPtr> copy = get_k8s_config_list();
    // The slot is found by the old login's key, and only the first match is replaced. If the old
    // login is no longer in the list, nothing is saved and the new one is not added.
    const QString old_key = k8s_config_to_update->hash_key();
    for (qsizetype i = 0; i < copy.size(); ++i)
        if (copy[i] && copy[i]->hash_key() == old_key) {
            copy[i] = new_k8s_config;
            set_k8s_config_list(copy);
            return;
        }
}

void CloudAppManager::request_k8s_login(const K8sRegionPtr& region) {
    if (!region)
        throw ValueError(QStringLiteral("No region to log in to"));
    // One box per region: refreshes refused while it is open (its nested loop runs them) add
    // none; the one open reads the workers again when it is accepted.
    const QString host = region->k8s_config() ? region->k8s_config()->host_url() : QString();
    // Regions are told apart by host, so two regions on one host share a single box, as do regions
    // without a login.
    if (login_box_hosts_.contains(host))
        return;
    login_box_hosts_.insert(host);
    // Clears the host on every way out, including cancel and an exception; otherwise the region
    // could never ask for a login again in this session.
    const auto closed = qScopeGuard([this, host] { login_box_hosts_.remove(host); });
    SettingsK8sLoginDialog dialog(parent, region->k8s_config());
    if (dialog.exec() != QDialog::Accepted || !dialog.k8s_config)
        return;
    const K8sConfigPtr renewed = dialog.k8s_config;
    // Has to come before set_k8s_config: the saved slot is looked up by the login the region still
    // holds. The other way round, the lookup would use the new login's key and miss the old entry.
    _add_to_k8s_config(region->k8s_config(), renewed);
    region->set_k8s_config(renewed);
    refresh_nodes_async(region);
}

} // namespace quorvan
