// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/net/file_transfer_mgr.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/sources/conn_conf.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>

#include <array>
#include <cmath>

namespace quorvancore {

namespace {

template <class Enum, size_t N>
std::optional<Enum> enum_from_name(QStringView text,
                                   const std::array<typename Enum::Value, N>& all) {
    for (typename Enum::Value v : all)
        if (Enum(v).name() == text)
            return Enum(v);
    return std::nullopt;
}

} // namespace

QString FileTransferType::name() const {
    switch (value_) {
    case LOCAL_TO_NODE:
        return QStringLiteral("LOCAL_TO_NODE");
    case LOCAL_TO_CLOUD:
        return QStringLiteral("LOCAL_TO_CLOUD");
    case NODE_TO_LOCAL:
        return QStringLiteral("NODE_TO_LOCAL");
    case CLOUD_TO_LOCAL:
        return QStringLiteral("CLOUD_TO_LOCAL");
    case NODE_TO_NODE:
        return QStringLiteral("NODE_TO_NODE");
    case NODE_TO_CLOUD:
        return QStringLiteral("NODE_TO_CLOUD");
    case CLOUD_TO_NODE:
        return QStringLiteral("CLOUD_TO_NODE");
    case CLOUD_TO_CLOUD:
        return QStringLiteral("CLOUD_TO_CLOUD");
    case LOCAL_TO_LOCAL:
        return QStringLiteral("LOCAL_TO_LOCAL");
    }
    return {};
}

std::optional<FileTransferType> FileTransferType::from_str(QStringView text) {
    return enum_from_name<FileTransferType>(
        text, std::array{LOCAL_TO_NODE, LOCAL_TO_CLOUD, NODE_TO_LOCAL, CLOUD_TO_LOCAL, NODE_TO_NODE,
                         NODE_TO_CLOUD, CLOUD_TO_NODE, CLOUD_TO_CLOUD, LOCAL_TO_LOCAL});
}

QString FileTransferStatus::name() const {
    switch (value_) {
    case NOT_READY:
        return QStringLiteral("NOT_READY");
    case GETTING_READY:
        return QStringLiteral("GETTING_READY");
    case READY:
        return QStringLiteral("READY");
    case IN_PROGRESS:
        return QStringLiteral("IN_PROGRESS");
    case COMPLETED:
        return QStringLiteral("COMPLETED");
    case FAILED:
        return QStringLiteral("FAILED");
    }
    return {};
}

std::optional<FileTransferStatus> FileTransferStatus::from_str(QStringView text) {
    return enum_from_name<FileTransferStatus>(
        text, std::array{NOT_READY, GETTING_READY, READY, IN_PROGRESS, COMPLETED, FAILED});
}

FileTransferType FileTransferDef::file_transfer_type() const {
    enum Side { LOCAL, NODE, CLOUD };
    auto side = [](const std::shared_ptr<ConnConf>& conn) {
        if (conn && conn->conn_type() == QVNConn::S3)
            return CLOUD;
        if (conn && conn->conn_type() == QVNConn::WORKER_FILE)
            return NODE;
        return LOCAL;
    };
    static const FileTransferType::Value table[3][3] = {
        {FileTransferType::LOCAL_TO_LOCAL, FileTransferType::LOCAL_TO_NODE,
         FileTransferType::LOCAL_TO_CLOUD},
        {FileTransferType::NODE_TO_LOCAL, FileTransferType::NODE_TO_NODE,
         FileTransferType::NODE_TO_CLOUD},
        {FileTransferType::CLOUD_TO_LOCAL, FileTransferType::CLOUD_TO_NODE,
         FileTransferType::CLOUD_TO_CLOUD}};
    return table[side(source_conn_conf)][side(target_conn_conf)];
}

namespace {

QString side_text(const std::shared_ptr<ConnConf>& conn, const std::shared_ptr<CloudNode>& node,
                  const QString& paths) {
    if (conn && conn->conn_type() == QVNConn::S3)
        return QStringLiteral("S3 bucket ") + static_cast<const S3ConnConf&>(*conn).s3_bucket +
               QStringLiteral(": ") + paths;
    if (conn && conn->conn_type() == QVNConn::WORKER_FILE)
        return (node ? node->name() : QStringLiteral("Worker")) + QStringLiteral(": ") + paths;
    return QStringLiteral("This computer: ") + paths;
}

} // namespace

QString FileTransferDef::source_text() const {
    return side_text(source_conn_conf, source_node, source_path_list.join(QStringLiteral(", ")));
}

QString FileTransferDef::target_text() const {
    return side_text(target_conn_conf, target_node, target_dir_path);
}

FileTransferManager::FileTransferManager(FileTransferDef def, ProgressCallback progress_cb)
    : def_(std::move(def)), progress_cb_(std::move(progress_cb)) {}

FileTransferManager::~FileTransferManager() {
    close_channel_();
}

QString FileTransferManager::target_path(const QString& source_path,
                                         const QString& source_path_to_cut,
                                         const QString& target_dir_path) {
    QString rest = source_path;
    if (!source_path_to_cut.isEmpty()) {
        if (!rest.startsWith(source_path_to_cut))
            return {};
        rest = rest.mid(source_path_to_cut.size());
    }
    // The cut names a folder: the separator after it does not make the rest absolute.
    if (!source_path_to_cut.isEmpty() && !source_path_to_cut.endsWith(u'/') &&
        rest.startsWith(u'/'))
        rest = rest.mid(1);
    if (rest.isEmpty() || rest.startsWith(u'/') || rest.startsWith(u'\\'))
        return {};
    if (rest.split(QRegularExpression(QStringLiteral("[/\\\\]"))).contains(QStringLiteral("..")))
        return {};
    QString dir = target_dir_path;
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    return dir + QLatin1Char('/') + rest;
}

OPResult FileTransferManager::fail_(const QString& msg, const QString& details) {
    status_ = FileTransferStatus::FAILED;
    close_channel_();
    return OPResult({.error = true, .msg = msg, .details = details});
}

void FileTransferManager::close_channel_() {
    if (!client_)
        return;
    const std::shared_ptr<WebsClient> client = std::move(client_);
    client_.reset();
    // The process served this transfer only.
    api_manager_glbl().kill_process(client->node(), client->process_id(), client->process_uuid());
}

namespace {

bool on_s3(const std::shared_ptr<ConnConf>& conn) {
    return conn && conn->conn_type() == QVNConn::S3;
}

// Object keys have no root: a bucket-level target folder gives "key", not "/key".
QString as_key(QString path) {
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    return path;
}

} // namespace

OPResult FileTransferManager::open_channel_(const std::shared_ptr<CloudNode>& node) {
    CreateProcessResult created = api_manager_glbl().create_process(node);
    if (!created.webs_client)
        return fail_(QStringLiteral("Could not reach the Worker for the transfer"),
                     created.op_result.msg + QLatin1Char(' ') + created.op_result.details);
    client_ = created.webs_client;
    return OPResult({.success = true});
}

OPResult FileTransferManager::get_ready() {
    status_ = FileTransferStatus::GETTING_READY;
    handler_ = {};
    target_paths_.clear();
    const FileTransferType kind = def_.file_transfer_type();
    if (kind != FileTransferType::LOCAL_TO_NODE && kind != FileTransferType::LOCAL_TO_CLOUD &&
        kind != FileTransferType::CLOUD_TO_LOCAL)
        return fail_(QStringLiteral("Could not prepare the transfer"),
                     QStringLiteral("Transfers of the kind %1 are not available in this version")
                         .arg(kind.name()));
    // Object storage is reached through the worker named on either side.
    const std::shared_ptr<CloudNode> node =
        kind == FileTransferType::CLOUD_TO_LOCAL
            ? (def_.source_node ? def_.source_node : def_.target_node)
            : (def_.target_node ? def_.target_node : def_.source_node);
    if (!node)
        return fail_(QStringLiteral("Could not prepare the transfer"),
                     kind == FileTransferType::LOCAL_TO_NODE
                         ? QStringLiteral("No Worker was given to receive the files")
                         : QStringLiteral("No Worker was given to reach the object storage"));
    if (def_.source_path_list.isEmpty())
        return fail_(QStringLiteral("Could not prepare the transfer"),
                     QStringLiteral("No file was given to transfer"));
    if (kind == FileTransferType::CLOUD_TO_LOCAL)
        return get_ready_from_cloud_(node);
    QStringList refused;
    for (const QString& source : def_.source_path_list) {
        const QFileInfo info(source);
        QStringList files;
        if (info.isDir()) {
            QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
            files.sort();
        } else if (info.isFile()) {
            files << source;
        } else {
            return fail_(QStringLiteral("Could not prepare the transfer"),
                         QStringLiteral("File not found: ") + source);
        }
        for (const QString& file : files) {
            QString target = target_path(file, def_.source_path_to_cut, def_.target_dir_path);
            if (kind == FileTransferType::LOCAL_TO_CLOUD)
                target = as_key(target);
            if (target.isEmpty()) {
                refused << file;
                continue;
            }
            const QFileInfo f(file);
            handler_.source_file_status_list
                << FileStatus{file, f.size(), f.lastModified().toMSecsSinceEpoch() / 1000.0};
            target_paths_ << target;
        }
    }
    if (!refused.isEmpty())
        return fail_(QStringLiteral("Refused to transfer files that would land outside ") +
                         def_.target_dir_path,
                     refused.join(QLatin1Char('\n')));
    if (const OPResult opened = open_channel_(node); !opened.success())
        return opened;
    status_ = FileTransferStatus::READY;
    return OPResult({.success = true,
                     .msg = QStringLiteral("Ready to transfer %1 files")
                                .arg(handler_.source_file_status_list.size())});
}

OPResult FileTransferManager::get_ready_from_cloud_(const std::shared_ptr<CloudNode>& node) {
    if (const OPResult opened = open_channel_(node); !opened.success())
        return opened;
    GetFileStatusRequest listing;
    listing.node_path_list = def_.source_path_list;
    listing.recursive = true;
    listing.conn_conf = def_.source_conn_conf;
    const ResponsePtr r = api_manager_glbl().get_response(client_, listing);
    const auto found = std::dynamic_pointer_cast<GetFileStatusResponse>(r);
    if (!r || !r->op_result->success() || !found)
        return fail_(QStringLiteral("Could not list the objects to transfer"),
                     r ? r->op_result->msg + QLatin1Char(' ') + r->op_result->details : QString());
    QStringList refused;
    for (const FileStatus& fs : found->file_status_list) {
        const QString target =
            target_path(fs.file_path, def_.source_path_to_cut, def_.target_dir_path);
        if (target.isEmpty()) {
            refused << fs.file_path;
            continue;
        }
        handler_.source_file_status_list << fs;
        target_paths_ << target;
    }
    if (!refused.isEmpty())
        return fail_(QStringLiteral("Refused to transfer files that would land outside ") +
                         def_.target_dir_path,
                     refused.join(QLatin1Char('\n')));
    if (handler_.source_file_status_list.isEmpty())
        return fail_(QStringLiteral("Could not prepare the transfer"),
                     QStringLiteral("No object found at ") +
                         def_.source_path_list.join(QStringLiteral(", ")));
    status_ = FileTransferStatus::READY;
    return OPResult({.success = true,
                     .msg = QStringLiteral("Ready to transfer %1 files")
                                .arg(handler_.source_file_status_list.size())});
}

OPResult FileTransferManager::transfer() {
    if (status_ != FileTransferStatus::READY || !client_)
        return OPResult({.error = true,
                         .msg = QStringLiteral("The transfer is not ready"),
                         .details = QStringLiteral("get_ready() must succeed first")});
    status_ = FileTransferStatus::IN_PROGRESS;
    handler_.target_file_status_list.clear();
    const bool download = def_.file_transfer_type() == FileTransferType::CLOUD_TO_LOCAL;
    QHash<QString, FileStatus> existing;
    if (def_.skip_unmodified_files && download) {
        for (const QString& target : std::as_const(target_paths_))
            if (const QFileInfo f(target); f.isFile())
                existing.insert(target, FileStatus{target, f.size(),
                                                   f.lastModified().toMSecsSinceEpoch() / 1000.0});
    } else if (def_.skip_unmodified_files) {
        GetFileStatusRequest request;
        request.node_path_list = target_paths_;
        if (on_s3(def_.target_conn_conf))
            request.conn_conf = def_.target_conn_conf;
        const ResponsePtr r = api_manager_glbl().get_response(client_, request);
        if (auto listing = std::dynamic_pointer_cast<GetFileStatusResponse>(r);
            listing && r->op_result->success())
            for (const FileStatus& fs : listing->file_status_list)
                existing.insert(fs.file_path, fs);
    }
    int sent = 0, skipped = 0;
    for (qsizetype i = 0; i < handler_.source_file_status_list.size(); ++i) {
        const FileStatus source = handler_.source_file_status_list.at(i);
        const QString target = target_paths_.at(i);
        if (auto it = existing.constFind(target); it != existing.cend() &&
                                                  it->file_size == source.file_size &&
                                                  it->file_epoch >= std::floor(source.file_epoch)) {
            handler_.target_file_status_list << *it;
            ++skipped;
            continue;
        }
        const OPResult r = download ? download_(source, target) : upload_(source, target);
        if (!r.success())
            return fail_(r.msg, r.details);
        handler_.target_file_status_list << FileStatus{target, source.file_size, source.file_epoch};
        ++sent;
    }
    close_channel_();
    status_ = FileTransferStatus::COMPLETED;
    return OPResult(
        {.success = true,
         .msg = QStringLiteral("Transferred %1 files (%2 unchanged)").arg(sent).arg(skipped)});
}

OPResult FileTransferManager::upload_(const FileStatus& source, const QString& target) {
    QFile in(source.file_path);
    if (!in.open(QIODevice::ReadOnly))
        return OPResult({.error = true,
                         .msg = QStringLiteral("Could not read ") + source.file_path,
                         .details = in.errorString()});
    qint64 offset = 0;
    for (;;) {
        WriteFileChunkRequest chunk;
        chunk.path = target;
        chunk.offset = offset;
        chunk.data = in.read(CHUNK_SIZE);
        chunk.last = in.atEnd() || chunk.data.isEmpty();
        chunk.mtime = source.file_epoch;
        if (on_s3(def_.target_conn_conf))
            chunk.conn_conf = def_.target_conn_conf;
        const OPResult r = api_manager_glbl().get_op_result(client_, chunk);
        if (!r.success())
            return OPResult(
                {.error = true,
                 .msg = QStringLiteral("Could not transfer %1 to %2").arg(source.file_path, target),
                 .details = r.msg + QLatin1Char(' ') + r.details});
        offset += chunk.data.size();
        if (progress_cb_)
            progress_cb_(source.file_path, chunk.data.size());
        if (chunk.last)
            break;
    }
    if (offset != source.file_size)
        return OPResult({.error = true,
                         .msg = QStringLiteral("Could not transfer ") + source.file_path,
                         .details = QStringLiteral("The file changed while it was read")});
    return OPResult({.success = true});
}

OPResult FileTransferManager::download_(const FileStatus& source, const QString& target) {
    auto failed = [&](const QString& details) {
        return OPResult(
            {.error = true,
             .msg = QStringLiteral("Could not transfer %1 to %2").arg(source.file_path, target),
             .details = details});
    };
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return failed(QStringLiteral("Could not create the folder ") +
                      QFileInfo(target).absolutePath());
    // Written aside and put in place whole, so a failure leaves any earlier file as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return failed(out.errorString());
    qint64 offset = 0;
    for (;;) {
        ReadFileChunkRequest chunk;
        chunk.path = source.file_path;
        chunk.offset = offset;
        chunk.length = CHUNK_SIZE;
        chunk.conn_conf = def_.source_conn_conf;
        const ResponsePtr r = api_manager_glbl().get_response(client_, chunk);
        const auto c = std::dynamic_pointer_cast<ReadFileChunkResponse>(r);
        if (!r || !r->op_result->success() || !c)
            return failed(r ? r->op_result->msg + QLatin1Char(' ') + r->op_result->details
                            : QString());
        if (c->file_size != source.file_size)
            return failed(QStringLiteral("The object changed while it was read"));
        if (out.write(c->data) != c->data.size())
            return failed(out.errorString());
        offset += c->data.size();
        if (progress_cb_)
            progress_cb_(source.file_path, c->data.size());
        if (c->last || c->data.isEmpty())
            break;
    }
    if (offset != source.file_size)
        return failed(QStringLiteral("The object changed while it was read"));
    if (!out.commit())
        return failed(out.errorString());
    QFile done(target);
    if (done.open(QIODevice::ReadWrite))
        done.setFileTime(
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(source.file_epoch * 1000)),
            QFileDevice::FileModificationTime);
    return OPResult({.success = true});
}

} // namespace quorvancore
