// SPDX-License-Identifier: GPL-3.0-or-later
// The workers' services across the region's own restarts: left running as the region ends,
// taken up again as it starts, and ended on purpose by its administrator.
#include "region/region_workers.h"

#include <QDateTime>
#include <QUrl>

namespace quorvancore {

RegionKeptSandbox::Mark RegionWorkers::mark_in(const QVariantMap& w) {
    return {.pid = w.value(QStringLiteral("service_pid")).toLongLong(),
            .started = w.value(QStringLiteral("service_started")).toLongLong()};
}

void RegionWorkers::take_up(const QString& instance_id) {
    RegionKeptSandbox* service = children_.value(instance_id).service;
    const auto w = store_.query_one(
        QStringLiteral("SELECT instance_type, region_port FROM workers WHERE instance_id = ?"),
        {instance_id});
    if (!service || !w)
        return;
    // The region it was started with is the one it asks, at the port it was given.
    const int given = w->value(QStringLiteral("region_port")).toInt();
    const QString refused = service->join_network(
        service_network(instance_id, given > 0 ? given : QUrl(region_url_).port(), service));
    service->watch(
        RegionSandbox::bounds_of(store_, w->value(QStringLiteral("instance_type")).toString()),
        worker_dir(instance_id) + QStringLiteral("/home"));
    hold_service(instance_id, service);
    if (!refused.isEmpty())
        stop_child(instance_id, false,
                   QStringLiteral("User code is not run here, because its network could not be "
                                  "set up (%1)")
                       .arg(refused));
}

void RegionWorkers::leave_all() {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        Child& child = it.value();
        RegionKeptSandbox* service = child.service;
        child.service = nullptr;
        // A startup script does not outlive the region: its worker starts on its home later.
        if (child.script) {
            child.script->disconnect(this);
            child.script->kill();
        }
        if (!service)
            continue;
        service->disconnect(this);
        if (!child.stopping) {
            service->release();
            continue;
        }
        // What was being stopped is stopped, so no stop is left half done.
        service->terminate();
        if (!service->wait(STOP_WAIT_MSEC)) {
            service->kill();
            service->wait(STOP_WAIT_MSEC);
        }
        set_state(it.key(), QStringLiteral("TERMINATED"), false, child.stop_reason);
    }
    store_.exec(QStringLiteral("UPDATE workers SET state_reason = ?, ended_at = NULL WHERE state = "
                               "'PENDING'"),
                {STOPPED_REASON});
    children_.clear();
    active_at_.clear();
}

int RegionWorkers::stop_by_admin(RegionStore& store, const QStringList& instance_ids,
                                 const std::function<void(const QString&)>& print) {
    const QList<QVariantMap> rows =
        store.query(QStringLiteral("SELECT instance_id, service_pid, service_started FROM workers "
                                   "WHERE state <> 'TERMINATED' ORDER BY seq"));
    QStringList unknown = instance_ids;
    QStringList stopped;
    QList<RegionKeptSandbox::Mark> marks;
    for (const QVariantMap& w : rows) {
        const QString instance_id = w.value(QStringLiteral("instance_id")).toString();
        if (!instance_ids.isEmpty() && !instance_ids.contains(instance_id))
            continue;
        unknown.removeAll(instance_id);
        stopped << instance_id;
        marks << mark_in(w);
    }
    if (!unknown.isEmpty())
        throw RegionError(
            1, QStringLiteral("not_found"),
            QStringLiteral("No running Worker %1").arg(unknown.join(QLatin1String(", "))));
    // A region that runs hears their services end and keeps this reason.
    for (const QString& instance_id : std::as_const(stopped))
        store.exec(QStringLiteral("UPDATE workers SET state = 'SHUTTING_DOWN', ready = 0, "
                                  "state_reason = ? WHERE instance_id = ?"),
                   {ADMIN_STOPPED_REASON, instance_id});
    RegionKeptSandbox::end(marks, STOP_WAIT_MSEC);
    for (const QString& instance_id : std::as_const(stopped)) {
        store.exec(QStringLiteral("UPDATE workers SET state = 'TERMINATED', ready = 0, "
                                  "state_reason = ?, ended_at = ?, service_pid = 0 WHERE "
                                  "instance_id = ?"),
                   {ADMIN_STOPPED_REASON, QDateTime::currentSecsSinceEpoch(), instance_id});
        print(QStringLiteral("stopped=") + instance_id);
    }
    return 0;
}

} // namespace quorvancore
