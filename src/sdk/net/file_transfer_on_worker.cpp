// SPDX-License-Identifier: GPL-3.0-or-later
// Transfers between a worker's files and object storage: the worker copies with its own boto3
// and this computer only follows its progress, so the bytes never come here.
#include "sdk/net/file_transfer_mgr.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/sources/conn_conf.h"

#include <QThread>

#include <cmath>

namespace quorvancore {

namespace {

// A status check costs one loopback round trip; this keeps a long copy's polling light while
// a cancel still reaches the worker at once.
constexpr unsigned long POLL_MSEC = 50;

QString answer_text(const ResponsePtr& r) {
    if (!r || !r->op_result)
        return QStringLiteral("The Worker gave no answer");
    return QString(r->op_result->msg + QLatin1Char(' ') + r->op_result->details).trimmed();
}

} // namespace

OPResult FileTransferManager::transfer_on_worker_(const QHash<QString, FileStatus>& existing) {
    const bool to_cloud = def_.file_transfer_type() == FileTransferType::NODE_TO_CLOUD;
    // The worker that holds the files does the copy.
    const std::shared_ptr<WebsClient> client = to_cloud ? source_client_ : target_client_;
    ObjectStorageCopyRequest start;
    start.conn_conf = to_cloud ? def_.target_conn_conf : def_.source_conn_conf;
    start.to_object_storage = to_cloud;
    // Index in the request -> index in the listing.
    QList<qsizetype> listed;
    int skipped = 0;
    for (qsizetype i = 0; i < handler_.source_file_status_list.size(); ++i) {
        const FileStatus& source = handler_.source_file_status_list.at(i);
        const QString& target = target_paths_.at(i);
        if (auto it = existing.constFind(target); it != existing.cend() &&
                                                  it->file_size == source.file_size &&
                                                  it->file_epoch >= std::floor(source.file_epoch)) {
            ++skipped;
            continue;
        }
        start.files << ObjectStorageCopyRequest::File{source.file_path, target, source.file_epoch};
        listed << i;
    }
    // Progress as the chunk road gives it: each file's bytes as they arrive, by source path,
    // and every file reported at least once (an empty one with 0), so the tab sees it done.
    int reported_index = 0;
    qint64 reported_bytes = 0;
    bool touched = false;
    auto tell = [&](int index, qint64 length) {
        if (progress_cb_)
            progress_cb_(handler_.source_file_status_list.at(listed.at(index)).file_path, length);
        touched = true;
    };
    auto report = [&](int index, qint64 bytes) {
        for (; reported_index < index && reported_index < listed.size(); ++reported_index) {
            const qint64 rest =
                handler_.source_file_status_list.at(listed.at(reported_index)).file_size -
                reported_bytes;
            if (rest > 0 || !touched)
                tell(reported_index, std::max<qint64>(rest, 0));
            reported_bytes = 0;
            touched = false;
        }
        if (reported_index < listed.size() && bytes > reported_bytes) {
            tell(reported_index, bytes - reported_bytes);
            reported_bytes = bytes;
        }
    };
    auto failed_file = [&](int index, const QString& details) {
        const qsizetype i = listed.value(std::clamp<qsizetype>(index, 0, listed.size() - 1));
        return fail_(
            QStringLiteral("Could not transfer %1 to %2.")
                .arg(handler_.source_file_status_list.at(i).file_path, target_paths_.at(i)),
            details);
    };
    if (!start.files.isEmpty()) {
        if (cancelled_)
            return fail_(QStringLiteral("The transfer was cancelled."),
                         QStringLiteral("Nothing was written"));
        const ResponsePtr started = api_manager_glbl().get_response(client, start);
        if (!started || !started->op_result || !started->op_result->success())
            return failed_file(0, answer_text(started));
        ObjectStorageCopyRequest poll;
        poll.status_check = true;
        for (;;) {
            poll.cancel = cancelled_;
            const ResponsePtr r = api_manager_glbl().get_response(client, poll);
            const auto status = std::dynamic_pointer_cast<ObjectStorageCopyResponse>(r);
            if (!status || !r->op_result)
                return failed_file(reported_index, answer_text(r));
            if (!r->op_result->success())
                return failed_file(status->file_index, answer_text(r));
            if (status->cancelled)
                return fail_(QStringLiteral("The transfer was cancelled."),
                             QStringLiteral("%1 was not written")
                                 .arg(target_paths_.at(listed.value(status->file_index))));
            if (!status->running)
                break;
            report(status->file_index, status->file_bytes);
            if (!cancelled_ || poll.cancel)
                QThread::msleep(POLL_MSEC);
        }
        report(static_cast<int>(listed.size()), 0);
    }
    handler_.target_file_status_list.clear();
    for (qsizetype i = 0; i < handler_.source_file_status_list.size(); ++i) {
        const FileStatus& source = handler_.source_file_status_list.at(i);
        const QString& target = target_paths_.at(i);
        if (!listed.contains(i))
            handler_.target_file_status_list << existing.value(target);
        else
            handler_.target_file_status_list
                << FileStatus{target, source.file_size, source.file_epoch};
    }
    close_channel_();
    status_ = FileTransferStatus::COMPLETED;
    return OPResult({.success = true,
                     .msg = QStringLiteral("Transferred %1 files (%2 unchanged)")
                                .arg(start.files.size())
                                .arg(skipped)});
}

} // namespace quorvancore
