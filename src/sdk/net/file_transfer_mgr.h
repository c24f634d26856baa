// SPDX-License-Identifier: GPL-3.0-or-later
// File transfers between this computer, workers and object storage: the kinds, the states,
// the description of one transfer and the manager that carries it out.
#pragma once

#include "sdk/cloud/api_def.h"
#include "sdk/core/core_def.h"

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>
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

// Carries out one transfer of any kind between this computer, workers and object storage. A
// worker's files and object storage are read and written in chunks through a process the
// manager opens on the worker named for that side (object storage through that worker's boto3)
// and ends when it is done; from one worker to another the chunks pass through this computer.
// Between a worker and object storage the worker copies by itself and this computer follows
// its progress.
// Each file is written under a temporary name and put in place only when whole, so a failed or
// cancelled file leaves no partial target. Blocks the calling thread, except cancel().
class FileTransferManager {
public:
    // The worker reads at most 8 MiB a chunk.
    static inline const qint64 CHUNK_SIZE = 4 << 20;
    // Chunk requests on their way to or from a worker at once, so that neither side waits for
    // the other's round trip; with the chunk size it bounds the memory a file takes.
    static inline const int CHUNK_WINDOW = 8;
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
    // Targets that already existed when get_ready() looked: the transfer replaces them, so a
    // caller asks the user first.
    const QStringList& existing_targets() const { return existing_targets_; }
    // Safe from any thread: transfer() stops before its next chunk and removes the file it was
    // writing.
    void cancel() { cancelled_ = true; }

    // The target path of one source path: the target folder joined with what is left after the
    // cut; empty when that rest is empty, absolute or climbs out with "..".
    static QString target_path(const QString& source_path, const QString& source_path_to_cut,
                               const QString& target_dir_path);

private:
    friend struct FileTransferManagerProbe;
    OPResult fail_(const QString& msg, const QString& details = {});
    OPResult open_channels_();
    void close_channel_();
    OPResult list_local_(QStringList& refused);
    OPResult list_remote_(QStringList& refused);
    void find_existing_targets_();
    OPResult copy_(const FileStatus& source, const QString& target);
    // The files between a worker and object storage, copied by that worker
    // (file_transfer_on_worker.cpp); `existing` as transfer() found the targets.
    OPResult transfer_on_worker_(const QHash<QString, FileStatus>& existing);

    FileTransferDef def_;
    ProgressCallback progress_cb_;
    FileTransferStatus status_ = FileTransferStatus::NOT_READY;
    FileTransferHandler handler_;
    QStringList target_paths_;
    QStringList existing_targets_;
    std::atomic_bool cancelled_ = false;
    // The channels to the worker of each remote side; one channel when both sides use the
    // same worker.
    std::shared_ptr<WebsClient> source_client_;
    std::shared_ptr<WebsClient> target_client_;
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::FileTransferType)
Q_DECLARE_METATYPE(quorvancore::FileTransferStatus)
