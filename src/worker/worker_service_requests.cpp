// SPDX-License-Identifier: GPL-3.0-or-later
// The requests the worker service answers itself, on a connection without a process.
#include "worker/worker_service.h"
#include "worker/worker_service_internal.h"

#include "worker/worker_known_services.h"

#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>

#include <sys/statvfs.h>

namespace quorvancore {

using namespace worker_service_internal;

namespace {

qint64 meminfo_value(const QByteArray& text, const QByteArray& key) {
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

qint64 rss_of(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return meminfo_value(f.readAll(), "VmRSS");
}

} // namespace

void WorkerService::handle_service_message_(WsLink* socket, const QString& owner,
                                            const QByteArray& text) {
    QString error;
    const std::optional<QJsonObject> env = WebsWire::parse(text, &error);
    if (!env) {
        send_failure(socket, QString(), QStringLiteral("Response"), error);
        return;
    }
    const QString id = env->value(QStringLiteral("id")).toString();
    const QString type = env->value(QStringLiteral("type")).toString();
    const QJsonObject body = env->value(QStringLiteral("body")).toObject();
    const QString reply = answer_type(type);
    auto ok = [&](const QString& msg, const QJsonObject& out = {}) {
        send_json(socket,
                  WebsWire::answer(id, reply, OPResult({.success = true, .msg = msg}), out));
    };
    auto owned = [&](int pid) -> std::shared_ptr<Proc> {
        std::shared_ptr<Proc> p = procs_.value(pid);
        return p && p->owner == owner ? p : nullptr;
    };

    if (type == QLatin1String("HeartBeatRequest")) {
        ok(QStringLiteral("Alive"));
    } else if (type == QLatin1String("CreateProcessRequest")) {
        Proc* p =
            create_process_(owner, body.value(QStringLiteral("process_uuid")).toString(), &error);
        if (!p) {
            send_failure(socket, id, reply, QStringLiteral("Could not start a process"), error);
            return;
        }
        ok(QStringLiteral("Started process %1").arg(p->id),
           {{"process_id", p->id}, {"process_uuid", p->uuid}, {"os_pid", p->os_pid}});
    } else if (type == QLatin1String("KillProcessRequest")) {
        const int pid = body.value(QStringLiteral("process_id")).toInt();
        std::shared_ptr<Proc> p = owned(pid);
        const QString uuid = body.value(QStringLiteral("process_uuid")).toString();
        if (!p) {
            ok(QStringLiteral("No process to end"));
            return;
        }
        if (!uuid.isEmpty() && uuid != p->uuid) {
            // The asker's own process is gone (the service restarted and handed its id out
            // again): there is nothing of the asker's to end, and the other worksheet's stays.
            ok(QStringLiteral("No process to end; process %1 belongs to another worksheet")
                   .arg(pid));
            return;
        }
        kill_({pid});
        ok(QStringLiteral("Ended process %1").arg(pid));
    } else if (type == QLatin1String("KillProcessesRequest")) {
        QList<int> ids;
        for (const QJsonValue& v : body.value(QStringLiteral("process_id_list")).toArray())
            if (owned(v.toInt()))
                ids << v.toInt();
        QJsonArray ended;
        for (int pid : kill_(ids))
            ended << pid;
        ok(QStringLiteral("Ended %1 processes").arg(ended.size()), {{"ended", ended}});
    } else if (type == QLatin1String("SystemStatRequest")) {
        QFile mem(QStringLiteral("/proc/meminfo"));
        const QByteArray info = mem.open(QIODevice::ReadOnly) ? mem.readAll() : QByteArray();
        struct statvfs vfs {};
        qint64 disk_total = 0, disk_free = 0;
        if (::statvfs(QFile::encodeName(options_.home).constData(), &vfs) == 0) {
            // What the worker can fill: the used blocks and those still free to it. The
            // blocks held back for the system are no part of it, so the free share reads as
            // the free tools show it and does not sink towards a false low-disk warning.
            disk_total = static_cast<qint64>(vfs.f_blocks - vfs.f_bfree + vfs.f_bavail) *
                         static_cast<qint64>(vfs.f_frsize);
            disk_free = static_cast<qint64>(vfs.f_bavail) * static_cast<qint64>(vfs.f_frsize);
        }
        QJsonArray processes;
        // Only the asker's own, and only the live ones: a process whose client has gone is
        // ending, not taken.
        for (const std::shared_ptr<Proc>& p : std::as_const(procs_))
            if (p->owner == owner && !p->orphaned)
                processes << QJsonObject{
                    {"process_id", p->id}, {"os_pid", p->os_pid}, {"mem_bytes", rss_of(p->os_pid)}};
        ok(QStringLiteral("System figures"),
           {{"mem_total_bytes", meminfo_value(info, "MemTotal")},
            {"mem_free_bytes", meminfo_value(info, "MemAvailable")},
            {"disk_total", disk_total},
            {"disk_free", disk_free},
            {"processes", processes},
            {"taken_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}});
    } else if (type == QLatin1String("CreatePlotRequest")) {
        // The user's page is made once and handed out again; the latest colour scheme holds.
        const bool dark = body.value(QStringLiteral("dark_mode")).toBool();
        for (auto it = plot_tokens_.begin(); it != plot_tokens_.end(); ++it)
            if (it->owner == owner) {
                it->dark_mode = dark;
                ok(QStringLiteral("Plot page ready"), {{"plot_token", it.key()}});
                return;
            }
        QByteArray raw(24, Qt::Uninitialized);
        for (char& c : raw)
            c = static_cast<char>(QRandomGenerator::system()->generate() & 0xff);
        const QString token = QString::fromLatin1(
            raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        plot_tokens_.insert(token, PlotAccess{owner, dark});
        ok(QStringLiteral("Plot page ready"), {{"plot_token", token}});
    } else if (type == QLatin1String("StartKnownServiceRequest")) {
        const QString svc = body.value(QStringLiteral("svc_name")).toString();
        if (known_->start(socket, id, svc))
            return;
        ok(QStringLiteral("Service state"),
           {{"healthy", false},
            {"port", 0},
            {"options",
             QJsonObject{
                 {"reason", QString(svc + QStringLiteral(" is not available on this Worker"))}}}});
    } else {
        send_failure(socket, id, reply, QStringLiteral("Unknown request type: ") + type);
    }
}

} // namespace quorvancore
