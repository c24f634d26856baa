// SPDX-License-Identifier: GPL-3.0-or-later
// What every request to a worker and every answer shares. Fields are public and named as on
// the wire; a request says its JSON body and any data it carries in bulk.
#pragma once

#include "sdk/cloud/api_fwd.h"
#include "sdk/core/core_def.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quorvancore {

// Data that travels beside a message in binary frames.
struct BulkItem {
    QString kind; // "df" or "file"
    QString name;
    QByteArray data;
};

struct Request {
    virtual ~Request() = default;
    virtual QString type_name() const = 0;
    virtual QJsonObject body() const = 0;
    virtual QList<BulkItem> bulk() const { return {}; }
    // The empty answer of this request's type.
    virtual ResponsePtr make_response() const;
};

struct Response {
    virtual ~Response() = default;
    std::optional<OPResult> op_result = {};
    // "<Type> : <outcome>", as logs show it.
    virtual QString to_text() const;
    virtual QString type_name() const { return QStringLiteral("Response"); }
    // Fills the typed fields from an answer; throws ValueError for a body that does not fit.
    virtual void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk);
};

struct FileStatus {
    QString file_path;
    qint64 file_size = 0;
    double file_epoch = 0;
};

struct SelectionStats {
    std::optional<qint64> sample_rows = {};
    std::optional<qint64> total_rows = {};
    std::optional<qint64> total_size_in_bytes = {};
};

} // namespace quorvancore
