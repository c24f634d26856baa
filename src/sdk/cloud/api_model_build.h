// SPDX-License-Identifier: GPL-3.0-or-later
// Requests that build models on a worker.
#pragma once

#include "sdk/cloud/api_request.h"

namespace quorvancore {

// Starts a build of the worksheet's data (the answer comes at once, the build runs on), or as a
// status check asks for the build's configuration and the log written after the given byte.
struct CreateModelRequest : Request {
    ModelConfigPtr model_conf = {};
    bool status_check = false;
    qint64 last_reported_log_byte = 0;
    QString type_name() const override { return QStringLiteral("CreateModelRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct CreateModelResponse : Response {
    ModelConfigPtr model_conf;
    QString current_log;
    qint64 last_reported_log_byte = 0;
    QString type_name() const override { return QStringLiteral("CreateModelResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// Registers a model folder the worker built in the worker's own registry.
struct RegisterModelRequest : Request {
    QString model_dir = {};
    QString type_name() const override { return QStringLiteral("RegisterModelRequest"); }
    QJsonObject body() const override { return {{"model_dir", model_dir}}; }
};

} // namespace quorvancore
