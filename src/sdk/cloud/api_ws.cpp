// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_ws.h"

#include "sdk/cloud/api_internal.h"

#include <QJsonArray>

namespace quorvancore {

using namespace api_internal;

// Turns the worksheet requests into JSON bodies and bulk items, and reads their answers. Small
// values travel in the body, while frames and workbooks travel as bulk items, with GetDFResponse
// joining the two again by name. For a request that sends frames, body() and bulk() are separate
// calls on the same object and have to agree on what they send.
ResponsePtr GetWSStateRequest::make_response() const {
    return std::make_shared<GetWSStateResponse>();
}

void GetWSStateResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    busy = body.value(QStringLiteral("busy")).toBool();
    step_dict_list = body.value(QStringLiteral("step_dict_list")).toArray().toVariantList();
    const QJsonValue issues = body.value(QStringLiteral("async_op_issues_json_list"));
    // The list stays unset when the key is missing or null, and is set but empty for an empty
    // array.
    if (issues.isArray()) {
        QList<QJsonObject> list;
        for (const QJsonValue& v : issues.toArray())
            list << v.toObject();
        async_op_issues_json_list = list;
    }
}

QJsonObject GetDFRequest::body() const {
    return {{"sampling_method", opt(sampling_method)},
            {"sample_size_app", opt(sample_size_app)},
            {"max_bytes", opt(max_bytes)}};
}

ResponsePtr GetDFRequest::make_response() const {
    return std::make_shared<GetDFResponse>();
}

void GetDFResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) {
    // Taken before the frame is looked up, so the meta is filled even when no frame is named.
    df_meta = body.value(QStringLiteral("df_meta")).toObject().toVariantMap();
    // The body holds only a reference: {"df": {"$frame": "f1"}} means that the bytes are in the
    // bulk item keyed "f1".
    const QString name =
        body.value(QStringLiteral("df")).toObject().value(QStringLiteral("$frame")).toString();
    // No name means that the answer has no frame, which is not an error; df is left as it was.
    if (name.isEmpty())
        return;
    auto it = bulk.constFind(name);
    // A named frame that is absent from bulk does not fit the body, so it throws rather than pass
    // for an answer without data.
    if (it == bulk.cend())
        throw ValueError(QStringLiteral("The answer names a frame that did not arrive"));
    df = FrameBytes::unpack(it->data);
}

QJsonObject LoadWSRequest::body() const {
    // These refs are dropped after the call. bulk() gathers its own from the same conn_conf, which
    // therefore must not change between the two calls.
    FrameRefs refs;
    return {{"conn_conf", conn_json(conn_conf, &refs)},
            {"eng_conf", eng_conf ? QJsonValue(QJsonObject::fromVariantMap(eng_conf->to_dict()))
                                  : QJsonValue()},
            {"sample_options",
             sample_options ? QJsonValue(QJsonObject::fromVariantMap(sample_options->to_dict()))
                            : QJsonValue()},
            {"ws_name", ws_name},
            {"ws_uuid", ws_uuid}};
}

QList<BulkItem> LoadWSRequest::bulk() const {
    FrameRefs refs;
    // The dict that to_dict returns is not needed here; the call is made to fill refs. Without a
    // conn_conf, refs stays empty.
    if (conn_conf)
        conn_conf->to_dict(true, &refs);
    return frames_bulk(refs);
}

ResponsePtr LoadWSRequest::make_response() const {
    return std::make_shared<LoadWSResponse>();
}

void LoadWSResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    df_meta = body.value(QStringLiteral("df_meta")).toObject().toVariantMap();
}

QJsonObject RunStepsRequest::body() const {
    return {{"step_dict_list", QJsonArray::fromVariantList(step_dict_list)},
            {"reset_steps", reset_steps}};
}

QList<BulkItem> RunStepsRequest::bulk() const {
    // Nothing is gathered from the steps here, so the caller must have put into frames each frame
    // that step_dict_list names.
    return frames_bulk(frames);
}

ResponsePtr RunStepsRequest::make_response() const {
    return std::make_shared<RunStepsResponse>();
}

void RunStepsResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    df_meta = body.value(QStringLiteral("df_meta")).toObject().toVariantMap();
}

QJsonObject SaveWSRequest::body() const {
    // No refs are passed and SaveWSRequest has no bulk() of its own, so a save sends no frames
    // beside the message.
    return {{"conn_conf", conn_json(conn_conf)}, {"include_data", include_data}};
}

QJsonObject CreateProfileRequest::body() const {
    return {{"profile_uuid", profile_uuid},
            {"profile_title", profile_title},
            {"compare_to_original", compare_to_original}};
}

QList<BulkItem> XlImportRequest::bulk() const {
    // JSON cannot hold raw bytes, so the workbook goes as a bulk item under a fixed name; the two
    // strings are part of the wire format.
    return {BulkItem{QStringLiteral("file"), QStringLiteral("workbook"), workbook}};
}

ResponsePtr XlImportRequest::make_response() const {
    return std::make_shared<XlImportResponse>();
}

void XlImportResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    dp_content = body.value(QStringLiteral("dp_content")).toString();
    dp_err_warning = body.value(QStringLiteral("dp_err_warning")).toString();
}

} // namespace quorvancore
