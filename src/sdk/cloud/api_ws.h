// SPDX-License-Identifier: GPL-3.0-or-later
// Requests on the worksheet a worker process holds: its state, its data, loading and saving.
#pragma once

#include "sdk/cloud/api_request.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"

#include <QVariantList>
#include <QVariantMap>

namespace quorvancore {

// Declares the messages that read and change the worksheet held by a worker process. A request
// gives its small fields through body() and its frames or files through bulk(), and make_response
// supplies the answer whose read fills the typed fields. Requests without that override, such as
// HeartBeatRequest and SaveWSRequest, get a plain Response with just the outcome. Keep a request
// unchanged between body() and bulk(), since the first may name frames that the second carries.
struct GetWSStateRequest : Request {
    QString type_name() const override { return QStringLiteral("GetWSStateRequest"); }
    QJsonObject body() const override { return {}; }
    ResponsePtr make_response() const override;
};

struct GetWSStateResponse : Response {
    bool busy = false;
    QVariantList step_dict_list;
    // Test this before use: unset means that the answer had no such array, while an empty list
    // means that it had one with no entries.
    std::optional<QList<QJsonObject>> async_op_issues_json_list;
    QString type_name() const override { return QStringLiteral("GetWSStateResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct GetDFRequest : Request {
    std::optional<QString> sampling_method = {};
    std::optional<qint64> sample_size_app = {};
    // The most this desktop takes in: a larger sample comes capped to fit, and its meta says
    // how many rows were asked for ("sample_capped_from").
    std::optional<qint64> max_bytes = {};
    QString type_name() const override { return QStringLiteral("GetDFRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct GetDFResponse : Response {
    // Stays as constructed when the answer names no frame, so test it before use even if df_meta
    // is filled.
    DataFramePtr df;
    QVariantMap df_meta;
    QString type_name() const override { return QStringLiteral("GetDFResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// Carries no data either way: the body is empty and the answer is a plain Response, so op_result
// is all there is to look at.
struct HeartBeatRequest : Request {
    QString type_name() const override { return QStringLiteral("HeartBeatRequest"); }
    QJsonObject body() const override { return {}; }
};

struct UpdateWsNameRequest : Request {
    QString ws_name = {};
    QString type_name() const override { return QStringLiteral("UpdateWsNameRequest"); }
    QJsonObject body() const override { return {{"ws_name", ws_name}}; }
};

// eng_conf and sample_options may be null and are then sent as JSON null. Frames that belong to
// conn_conf leave through bulk(), and the two strings are sent as they stand, even when empty.
struct LoadWSRequest : Request {
    ConnConfPtr conn_conf = {};
    EngConfPtr eng_conf = {};
    SampleOptionsPtr sample_options = {};
    QString ws_name = {};
    QString ws_uuid = {};
    QString type_name() const override { return QStringLiteral("LoadWSRequest"); }
    QJsonObject body() const override;
    QList<BulkItem> bulk() const override;
    ResponsePtr make_response() const override;
};

struct LoadWSResponse : Response {
    // Replaced as a whole by read, and empty when the answer has no such object.
    QVariantMap df_meta;
    QString type_name() const override { return QStringLiteral("LoadWSResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct RunStepsRequest : Request {
    // Converted with QJsonArray::fromVariantList, so the values must be of types that JSON can
    // hold; a frame has to be named here and placed in frames.
    QVariantList step_dict_list = {};
    bool reset_steps = false;
    // Frames the step dicts name (in-memory sources), sent in bulk.
    FrameRefs frames = {};
    QString type_name() const override { return QStringLiteral("RunStepsRequest"); }
    QJsonObject body() const override;
    QList<BulkItem> bulk() const override;
    ResponsePtr make_response() const override;
};

// The rows the worker holds after the run ("sample_size_worker"), for the worksheet's figures.
struct RunStepsResponse : Response {
    QVariantMap df_meta;
    QString type_name() const override { return QStringLiteral("RunStepsResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct SaveWSRequest : Request {
    ConnConfPtr conn_conf = {};
    // True by default, so a save without the data has to be asked for.
    bool include_data = true;
    QString type_name() const override { return QStringLiteral("SaveWSRequest"); }
    QJsonObject body() const override;
};

// The caller supplies profile_uuid, since the answer is a plain Response with no field to hand an
// id back.
struct CreateProfileRequest : Request {
    QString profile_uuid = {};
    QString profile_title = {};
    bool compare_to_original = false;
    QString type_name() const override { return QStringLiteral("CreateProfileRequest"); }
    QJsonObject body() const override;
};

struct XlImportRequest : Request {
    // The raw bytes of the file, sent through bulk() alone, which is why body() is empty.
    QByteArray workbook = {};
    QString type_name() const override { return QStringLiteral("XlImportRequest"); }
    QJsonObject body() const override { return {}; }
    QList<BulkItem> bulk() const override;
    ResponsePtr make_response() const override;
};

struct XlImportResponse : Response {
    QString dp_content;
    // Empty when the answer has no such text, so an empty string cannot be told from a missing
    // key.
    QString dp_err_warning;
    QString type_name() const override { return QStringLiteral("XlImportResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

} // namespace quorvancore
