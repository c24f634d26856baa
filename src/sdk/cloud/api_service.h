// SPDX-License-Identifier: GPL-3.0-or-later
// The worker service's own requests (process id 0): processes, services, system figures.
#pragma once

#include "sdk/cloud/api_request.h"
#include "sdk/cloud/cloud_def.h"

#include <QList>
#include <QVariantMap>

namespace quorvancore {

// Declares the requests to the worker service together with the answers they make. The link
// between the two is make_response: it gives the empty answer that read then fills from the JSON
// body. KillProcessRequest does not override it, so its answer is a plain Response with just the
// outcome. The answers hold plain defaults until they are read, and an absent key leaves the same
// values.
struct CreateProcessRequest : Request {
    std::optional<QString> process_uuid = {};
    QString type_name() const override { return QStringLiteral("CreateProcessRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct CreateProcessResponse : Response {
    // Still 0 after read when the answer carries no such number, so 0 alone does not show that a
    // process was made.
    int process_id = 0;
    QString process_uuid;
    qint64 os_pid = 0;
    QString type_name() const override { return QStringLiteral("CreateProcessResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct KillProcessRequest : Request {
    int process_id = 0;
    std::optional<QString> process_uuid = {};
    QString type_name() const override { return QStringLiteral("KillProcessRequest"); }
    QJsonObject body() const override;
};

// Unlike KillProcessRequest, this has an answer type of its own, which brings back a list of ids.
struct KillProcessesRequest : Request {
    QList<int> process_id_list = {};
    // Passed on in the body; nothing on this side blocks because of it.
    bool wait = true;
    QString type_name() const override { return QStringLiteral("KillProcessesRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct KillProcessesResponse : Response {
    // Empty both when the answer lists no ids and when it lacks the array; op_result is what tells
    // the outcome.
    QList<int> ended;
    QString type_name() const override { return QStringLiteral("KillProcessesResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct StartKnownServiceRequest : Request {
    QString svc_name = {};
    bool dark_mode = false;
    QString type_name() const override { return QStringLiteral("StartKnownServiceRequest"); }
    QJsonObject body() const override { return {{"svc_name", svc_name}, {"dark_mode", dark_mode}}; }
    ResponsePtr make_response() const override;
};

// False and 0 can be reported values or stand for keys the answer did not have, as read makes no
// difference between them.
struct StartKnownServiceResponse : Response {
    bool healthy = false;
    int port = 0;
    QVariantMap options;
    QString type_name() const override { return QStringLiteral("StartKnownServiceResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct SystemStatRequest : Request {
    QString type_name() const override { return QStringLiteral("SystemStatRequest"); }
    // The request has no parameters, so the body is an empty object.
    QJsonObject body() const override { return {}; }
    ResponsePtr make_response() const override;
};

struct SystemStatResponse : Response {
    // Its list of processes grows with each read, so use one response object per answer.
    NodeSystemStat system_stat;
    QString type_name() const override { return QStringLiteral("SystemStatResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

} // namespace quorvancore
