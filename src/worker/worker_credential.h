// SPDX-License-Identifier: GPL-3.0-or-later
// The credential a worker's engine processes act for its owner at the region with. The region
// signs it for a few minutes; the service renews it with a request signed by the worker's key
// (which never leaves the service) and keeps it in a file of its own that the processes read
// each time they call the region. The worker outlives a restart of its region; once its region
// has not answered for REGION_GONE_SEC, it is told to end.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QTemporaryDir;
class QThreadPool;
class QTimer;

namespace quorvancore {

// Where an engine process finds its region and the file holding the current credential.
inline constexpr const char* REGION_URL_ENV = "QVN_REGION_URL";
inline constexpr const char* WORKER_CREDENTIAL_FILE_ENV = "QVN_WORKER_CREDENTIAL_FILE";

class WorkerCredential : public QObject {
    Q_OBJECT
public:
    static inline const int RENEW_MSEC = 2 * 60 * 1000;
    static inline const int RETRY_MSEC = 15 * 1000;
    static inline const int REQUEST_TIMEOUT_MSEC = 10000;
    // How long the signed renewal request holds.
    static inline const qint64 RENEWAL_SEC = 60;
    // How long a worker waits for a region that does not answer, its credential by then ended;
    // QVN_REGION_GONE_SEC (tests only) shortens it.
    static inline const int REGION_GONE_SEC = 600;

    // Starts renewing at once; nothing is kept when `region_url` is empty.
    WorkerCredential(const QByteArray& key, const QString& instance_id, const QString& region_url,
                     QObject* parent = nullptr);
    ~WorkerCredential() override;

    // The file the processes read; empty when the worker has no region.
    QString file_path() const { return file_path_; }

    // The renewal request for `instance_id`, signed with the worker's key.
    static QByteArray renewal_token(const QByteArray& key, const QString& instance_id,
                                    qint64 now_sec);
    // In an engine process: the credential its service keeps; empty when there is none.
    static QString current();

Q_SIGNALS:
    // The region has not answered for the bound: the worker ends.
    void region_gone();

private:
    void renew_();
    void renewed_(bool kept, bool reached);

    QByteArray key_;
    QString instance_id_;
    QString region_url_;
    QString file_path_;
    std::unique_ptr<QTemporaryDir> dir_;
    QThreadPool* pool_ = nullptr;
    QTimer* timer_ = nullptr;
    qint64 gone_msec_ = qint64(REGION_GONE_SEC) * 1000;
    // Since when the region has not been reached; 0 while it answers.
    qint64 unreached_since_ = 0;
};

} // namespace quorvancore
