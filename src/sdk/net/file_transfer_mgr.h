// SPDX-License-Identifier: GPL-3.0-or-later
// File transfers between this computer, workers and object storage: the kinds, the states and
// the description of one transfer.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvancore {

class ConnConf;
class CloudNode;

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
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::FileTransferType)
Q_DECLARE_METATYPE(quorvancore::FileTransferStatus)
