// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_files.h"

#include "sdk/cloud/api_internal.h"

#include <QJsonArray>

namespace quorvancore {

using namespace api_internal;

// conn_conf is written on each call here, whereas the file status and chunk requests leave the key
// out when it is null.
QJsonObject GetObjectStorageMetaRequest::body() const {
    return {{"conn_conf", conn_json(conn_conf)},
            {"prefix", prefix},
            {"max_size", max_size},
            {"starting_token", opt(starting_token)},
            {"element_uuid", element_uuid}};
}

ResponsePtr GetObjectStorageMetaRequest::make_response() const {
    return std::make_shared<GetObjectStorageMetaResponse>();
}

// Entries are appended to meta_list, so each answer needs a fresh object, as make_response() gives
// it. An absent or non-array "meta_list" turns into an empty array and adds nothing.
void GetObjectStorageMetaResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    for (const QJsonValue& v : body.value(QStringLiteral("meta_list")).toArray()) {
        const QJsonObject o = v.toObject();
        auto m = std::make_shared<ObjectStorageMeta>();
        m->name = o.value(QStringLiteral("name")).toString();
        m->key = o.value(QStringLiteral("key")).toString();
        m->prefix = o.value(QStringLiteral("prefix")).toString();
        m->size = opt_int(o.value(QStringLiteral("size")));
        m->is_folder = o.value(QStringLiteral("is_folder")).toBool();
        const QDateTime t = QDateTime::fromString(
            o.value(QStringLiteral("last_modified")).toString(), Qt::ISODateWithMs);
        // A missing, null or unparsable date gives an invalid QDateTime; last_modified then keeps
        // its default instead of holding a bad time.
        if (t.isValid())
            m->last_modified = t;
        meta_list << m;
    }
    next_token = opt_str(body.value(QStringLiteral("next_token")));
    element_uuid = body.value(QStringLiteral("element_uuid")).toString();
}

// There is no make_response() override for this request or for DeleteKeysRequest, so both take the
// answer type that Request supplies.
QJsonObject CreateFolderRequest::body() const {
    return {{"full_path", full_path}, {"conn_conf", conn_json(conn_conf)}};
}

QJsonObject DeleteKeysRequest::body() const {
    return {{"keys", QJsonArray::fromStringList(keys)},
            {"delete_sub_keys", delete_sub_keys},
            {"conn_conf", conn_json(conn_conf)}};
}

QJsonObject GetFileStatusRequest::body() const {
    QJsonObject b{{"node_path_list", QJsonArray::fromStringList(node_path_list)},
                  {"recursive", recursive}};
    // The key is left out altogether for paths on the worker's disk; its presence is what marks
    // node_path_list as object storage keys.
    if (conn_conf)
        b.insert(QStringLiteral("conn_conf"), conn_json(conn_conf));
    return b;
}

ResponsePtr GetFileStatusRequest::make_response() const {
    return std::make_shared<GetFileStatusResponse>();
}

void GetFileStatusResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    for (const QJsonValue& v : body.value(QStringLiteral("file_status_list")).toArray()) {
        const QJsonObject o = v.toObject();
        // Sizes are read as doubles because toInt() returns its default of 0 for a number outside
        // int: 3221225472 bytes (3 GiB) would come out as 0. A double holds whole numbers exactly
        // up to 2^53.
        file_status_list << FileStatus{
            o.value(QStringLiteral("file_path")).toString(),
            static_cast<qint64>(o.value(QStringLiteral("file_size")).toDouble()),
            o.value(QStringLiteral("file_epoch")).toDouble()};
    }
}

QJsonObject ReadFileChunkRequest::body() const {
    QJsonObject b{{"path", path},
                  {"offset", static_cast<double>(offset)},
                  {"length", static_cast<double>(length)}};
    if (conn_conf)
        b.insert(QStringLiteral("conn_conf"), conn_json(conn_conf));
    return b;
}

ResponsePtr ReadFileChunkRequest::make_response() const {
    return std::make_shared<ReadFileChunkResponse>();
}

void ReadFileChunkResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) {
    // The bytes travel beside the JSON as the bulk item "chunk". If that item is absent, value()
    // returns a default BulkItem and no error is raised here.
    data = bulk.value(QStringLiteral("chunk")).data;
    file_size = static_cast<qint64>(body.value(QStringLiteral("file_size")).toDouble());
    mtime = body.value(QStringLiteral("mtime")).toDouble();
    // An answer without "last" counts as the final chunk, so a caller that reads until `last`
    // stops instead of asking forever.
    last = body.value(QStringLiteral("last")).toBool(true);
}

// Only the position and file details go in the JSON; the content itself is handed over by bulk().
QJsonObject WriteFileChunkRequest::body() const {
    QJsonObject b{{"path", path},
                  {"offset", static_cast<double>(offset)},
                  {"last", last},
                  {"mtime", opt(mtime)}};
    if (conn_conf)
        b.insert(QStringLiteral("conn_conf"), conn_json(conn_conf));
    return b;
}

QList<BulkItem> WriteFileChunkRequest::bulk() const {
    return {BulkItem{QStringLiteral("file"), QStringLiteral("chunk"), data}};
}

QJsonObject ObjectStorageCopyRequest::body() const {
    // A status check sends just these two keys, so conn_conf and files may stay unset. `cancel`
    // has no effect without status_check: the other branch doesn't send it and describes a new
    // copy.
    if (status_check)
        return {{"status_check", true}, {"cancel", cancel}};
    QJsonArray list;
    // Order matters, as the answer's file_index counts along this list: 2 means files 0 and 1 are
    // whole and the third is being copied.
    for (const File& f : files)
        list << QJsonObject{{"source", f.source}, {"target", f.target}, {"mtime", f.mtime}};
    return {{"conn_conf", conn_json(conn_conf)},
            {"to_object_storage", to_object_storage},
            {"files", list}};
}

ResponsePtr ObjectStorageCopyRequest::make_response() const {
    return std::make_shared<ObjectStorageCopyResponse>();
}

void ObjectStorageCopyResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    // A missing "running" reads as false, the same as a copy that is no longer going.
    running = body.value(QStringLiteral("running")).toBool();
    cancelled = body.value(QStringLiteral("cancelled")).toBool();
    file_index = body.value(QStringLiteral("file_index")).toInt();
    file_bytes = static_cast<qint64>(body.value(QStringLiteral("file_bytes")).toDouble());
}

} // namespace quorvancore
