// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_service.h"

#include "sdk/cloud/api_internal.h"

#include <QJsonArray>

namespace quorvancore {

using namespace api_internal;

// Builds the JSON bodies of the process and service requests and reads their answers into typed
// fields. A missing or wrongly typed key raises no error in these reads: Qt's conversions give 0,
// false, an empty string or an empty container instead. CreateProcessRequest leaves process_uuid
// out when it is unset and then sends an empty object.
QJsonObject CreateProcessRequest::body() const {
    return process_uuid ? QJsonObject{{"process_uuid", *process_uuid}} : QJsonObject();
}

ResponsePtr CreateProcessRequest::make_response() const {
    return std::make_shared<CreateProcessResponse>();
}

void CreateProcessResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    process_id = body.value(QStringLiteral("process_id")).toInt();
    process_uuid = body.value(QStringLiteral("process_uuid")).toString();
    os_pid = static_cast<qint64>(body.value(QStringLiteral("os_pid")).toDouble());
}

QJsonObject KillProcessRequest::body() const {
    return {{"process_id", process_id}, {"process_uuid", opt(process_uuid)}};
}

QJsonObject KillProcessesRequest::body() const {
    QJsonArray ids;
    // The order of the ids is kept, and an empty list is sent as an empty array.
    for (int id : process_id_list)
        ids << id;
    return {{"process_id_list", ids}, {"wait", wait}};
}

ResponsePtr KillProcessesRequest::make_response() const {
    return std::make_shared<KillProcessesResponse>();
}

void KillProcessesResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    // Ids are appended, so each answer needs a fresh object; a second read would add to the first
    // one's ids.
    for (const QJsonValue& v : body.value(QStringLiteral("ended")).toArray())
        ended << v.toInt();
}

ResponsePtr StartKnownServiceRequest::make_response() const {
    return std::make_shared<StartKnownServiceResponse>();
}

void StartKnownServiceResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    healthy = body.value(QStringLiteral("healthy")).toBool();
    port = body.value(QStringLiteral("port")).toInt();
    options = body.value(QStringLiteral("options")).toObject().toVariantMap();
}

ResponsePtr SystemStatRequest::make_response() const {
    return std::make_shared<SystemStatResponse>();
}

void SystemStatResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    auto num = [&](const char* k) {
        // Byte counts outgrow int: 16 GiB is 17179869184, for which toInt would give 0, while a
        // double holds it exactly.
        return static_cast<qint64>(body.value(QLatin1String(k)).toDouble());
    };
    system_stat.mem_total_bytes = num("mem_total_bytes");
    system_stat.mem_free_bytes = num("mem_free_bytes");
    system_stat.disk_total = num("disk_total");
    system_stat.disk_free = num("disk_free");
    for (const QJsonValue& v : body.value(QStringLiteral("processes")).toArray()) {
        const QJsonObject o = v.toObject();
        // Built by position, so the values must stay in the field order of ProcessStat. An entry
        // that is not an object adds a row of zeros.
        system_stat.processes << ProcessStat{
            o.value(QStringLiteral("process_id")).toInt(),
            static_cast<qint64>(o.value(QStringLiteral("os_pid")).toDouble()),
            static_cast<qint64>(o.value(QStringLiteral("mem_bytes")).toDouble())};
    }
    // Missing or unreadable text gives an invalid QDateTime, so check isValid() before reckoning
    // with it.
    system_stat.taken_at =
        QDateTime::fromString(body.value(QStringLiteral("taken_at")).toString(), Qt::ISODateWithMs);
}

} // namespace quorvancore
