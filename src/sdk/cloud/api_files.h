// SPDX-License-Identifier: GPL-3.0-or-later
// Requests on the files a worker reaches: its disk and object storage.
#pragma once

#include "sdk/cloud/api_request.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/local_file_meta_tree.h"

#include <QStringList>

namespace quorvancore {

struct GetObjectStorageMetaRequest : Request {
    ConnConfPtr conn_conf = {};
    QString prefix = {};
    int max_size = 1000;
    std::optional<QString> starting_token = {};
    QString element_uuid = {};
    QString type_name() const override { return QStringLiteral("GetObjectStorageMetaRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct GetObjectStorageMetaResponse : Response {
    QList<ObjectStorageMetaPtr> meta_list;
    std::optional<QString> next_token;
    QString element_uuid;
    QString type_name() const override { return QStringLiteral("GetObjectStorageMetaResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct CreateFolderRequest : Request {
    QString full_path = {};
    ConnConfPtr conn_conf = {};
    QString type_name() const override { return QStringLiteral("CreateFolderRequest"); }
    QJsonObject body() const override;
};

struct DeleteKeysRequest : Request {
    QStringList keys = {};
    bool delete_sub_keys = false;
    ConnConfPtr conn_conf = {};
    QString type_name() const override { return QStringLiteral("DeleteKeysRequest"); }
    QJsonObject body() const override;
};

struct GetFileStatusRequest : Request {
    QStringList node_path_list = {};
    bool recursive = false;
    // Set for object storage: the paths are keys (a folder key lists what is under it).
    ConnConfPtr conn_conf = {};
    QString type_name() const override { return QStringLiteral("GetFileStatusRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct GetFileStatusResponse : Response {
    QList<FileStatus> file_status_list;
    QString type_name() const override { return QStringLiteral("GetFileStatusResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct ReadFileChunkRequest : Request {
    QString path = {};
    qint64 offset = 0;
    qint64 length = 1 << 20;
    ConnConfPtr conn_conf = {}; // set for object storage: `path` is the key
    QString type_name() const override { return QStringLiteral("ReadFileChunkRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct ReadFileChunkResponse : Response {
    QByteArray data;
    qint64 file_size = 0;
    double mtime = 0;
    bool last = true;
    QString type_name() const override { return QStringLiteral("ReadFileChunkResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct WriteFileChunkRequest : Request {
    QString path = {};
    qint64 offset = 0;
    bool last = true;
    std::optional<double> mtime = {};
    QByteArray data = {};
    ConnConfPtr conn_conf = {}; // set for object storage: `path` is the key
    QString type_name() const override { return QStringLiteral("WriteFileChunkRequest"); }
    QJsonObject body() const override;
    QList<BulkItem> bulk() const override;
};

// Copies files between the worker's disk and object storage on the worker itself, through its
// boto3, so the bytes never pass through this computer. The request answers at once and the
// copy runs in the background; the same request with `status_check` asks how far it is (and
// with `cancel` stops it), its last answer carrying the copy's outcome.
struct ObjectStorageCopyRequest : Request {
    struct File {
        QString source; // a worker path, or a key when copying from object storage
        QString target;
        double mtime = 0; // given to a file written on the worker
    };
    ConnConfPtr conn_conf = {};
    bool to_object_storage = true;
    QList<File> files = {};
    bool status_check = false;
    bool cancel = false;
    QString type_name() const override { return QStringLiteral("ObjectStorageCopyRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct ObjectStorageCopyResponse : Response {
    bool running = false;
    bool cancelled = false;
    // The file being copied (those before it are whole) and its bytes so far.
    int file_index = 0;
    qint64 file_bytes = 0;
    QString type_name() const override { return QStringLiteral("ObjectStorageCopyResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

} // namespace quorvancore
