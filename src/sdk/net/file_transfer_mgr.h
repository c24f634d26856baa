// SPDX-License-Identifier: GPL-3.0-or-later
// File transfers between this computer, workers and object storage: the kinds, the states,
// the description of one transfer and the manager that carries it out.
#pragma once

#include "sdk/cloud/api_def.h"
#include "sdk/core/core_def.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorvancore {

class ConnConf;
class CloudNode;
class WebsClient;

// "CLOUD" is object storage, reached through a worker.
class FileTransferType {
public:
    enum Value {
        LOCAL_TO_NODE,
        LOCAL_TO_CLOUD,
        NODE_TO_LOCAL,
        CLOUD_TO_LOCAL,
        NODE_TO_NODE,
        NODE_TO_CLOUD,
        CLOUD_TO_NODE,
        CLOUD_TO_CLOUD,
        LOCAL_TO_LOCAL
    };
    FileTransferType() = default;
    constexpr FileTransferType(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;
    static std::optional<FileTransferType> from_str(QStringView text);

private:
    Value value_ = LOCAL_TO_LOCAL;
};

class FileTransferStatus {
public:
    enum Value { NOT_READY, GETTING_READY, READY, IN_PROGRESS, COMPLETED, FAILED };
    FileTransferStatus() = default;
    constexpr FileTransferStatus(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;
    static std::optional<FileTransferStatus> from_str(QStringView text);

private:
    Value value_ = NOT_READY;
};

// What to copy from where to where.
struct FileTransferDef {
    std::shared_ptr<ConnConf> source_conn_conf;
    std::shared_ptr<CloudNode> source_node;
    QStringList source_path_list;
    QString source_path_to_cut;
    std::shared_ptr<ConnConf> target_conn_conf;
    std::shared_ptr<CloudNode> target_node;
    QString target_dir_path;
    bool skip_unmodified_files = false;

    // From the kinds of the two sides (this computer, a worker's files, object storage).
    FileTransferType file_transfer_type() const;
    // Where the files come from and go, for people: "This computer: /home/a/data",
    // "Worker-1: /home/ubuntu/x", "S3 bucket sales: in/".
    QString source_text() const;
    QString target_text() const;
};

// The files of both sides: the source listed by get_ready(), the target filled by transfer().
struct FileTransferHandler {
    QList<FileStatus> source_file_status_list;
    QList<FileStatus> target_file_status_list;
};

// Carries out one transfer. This computer to a worker, and this computer to or from object
// storage, go in chunks through a process the manager opens on the worker named in the
// definition and ends when it is done. Blocks the calling thread.
class FileTransferManager {
public:
    static inline const qint64 CHUNK_SIZE = 1 << 20;
    using ProgressCallback =
        std::function<void(const QString& file_path, qint64 transferred_length)>;

    explicit FileTransferManager(FileTransferDef def, ProgressCallback progress_cb = {});
    ~FileTransferManager();
    FileTransferManager(const FileTransferManager&) = delete;
    FileTransferManager& operator=(const FileTransferManager&) = delete;

    FileTransferStatus status() const { return status_; }
    const FileTransferDef& definition() const { return def_; }
    // Lists every source file (folders recursively) and checks that each lands inside the
    // target folder; opens the channel to the target worker.
    OPResult get_ready();
    // Copies the listed files; `progress_cb` gets each chunk's length with the path as listed.
    // After a success the target list holds every target file (skipped ones included).
    OPResult transfer();
    FileTransferHandler& handler() { return handler_; }

    // The target path of one source path: the target folder joined with what is left after the
    // cut; empty when that rest is empty, absolute or climbs out with "..".
    static QString target_path(const QString& source_path, const QString& source_path_to_cut,
                               const QString& target_dir_path);

private:
    OPResult fail_(const QString& msg, const QString& details = {});
    OPResult open_channel_(const std::shared_ptr<CloudNode>& node);
    void close_channel_();
    OPResult get_ready_from_cloud_(const std::shared_ptr<CloudNode>& node);
    OPResult upload_(const FileStatus& source, const QString& target);
    OPResult download_(const FileStatus& source, const QString& target);

    FileTransferDef def_;
    ProgressCallback progress_cb_;
    FileTransferStatus status_ = FileTransferStatus::NOT_READY;
    FileTransferHandler handler_;
    QStringList target_paths_;
    std::shared_ptr<WebsClient> client_;
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::FileTransferType)
Q_DECLARE_METATYPE(quorvancore::FileTransferStatus)
