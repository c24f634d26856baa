// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_credential.h"

#include "sdk/core/hs256_token.h"
#include "sdk/core/remote_io.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

namespace quorvancore {

WorkerCredential::WorkerCredential(const QByteArray& key, const QString& instance_id,
                                   const QString& region_url, QObject* parent)
    : QObject(parent), key_(key), instance_id_(instance_id), region_url_(region_url) {
    if (region_url_.isEmpty() || key_.isEmpty())
        return;
    // Private to the service's own account (0700); in the sandbox /tmp is the worker's own.
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                           QStringLiteral("/quorvan-credential-XXXXXX"));
    if (!dir_->isValid())
        return;
    file_path_ = dir_->filePath(QStringLiteral("credential"));
    bool given = false;
    const int gone_sec = qEnvironmentVariableIntValue("QVN_REGION_GONE_SEC", &given);
    if (given && gone_sec > 0)
        gone_msec_ = qint64(gone_sec) * 1000;
    pool_ = new QThreadPool(this);
    pool_->setMaxThreadCount(1);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &WorkerCredential::renew_);
    renew_();
}

WorkerCredential::~WorkerCredential() {
    if (pool_)
        pool_->waitForDone();
}

QByteArray WorkerCredential::renewal_token(const QByteArray& key, const QString& instance_id,
                                           qint64 now_sec) {
    return hs256_token::encode(
        QJsonObject{{QStringLiteral("kind"), QStringLiteral("worker_renewal")},
                    {QStringLiteral("instance_id"), instance_id},
                    {QStringLiteral("exp"), now_sec + RENEWAL_SEC}},
        key);
}

QString WorkerCredential::current() {
    QFile file(qEnvironmentVariable(WORKER_CREDENTIAL_FILE_ENV));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(hs256_token::MAX_TOKEN_BYTES).trimmed());
}

void WorkerCredential::renew_() {
    const QUrl url = HttpJsonClient::join(
        region_url_, QStringLiteral("/api/v1/workers/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(instance_id_)) +
                         QStringLiteral("/credential"));
    const QString token =
        QString::fromLatin1(renewal_token(key_, instance_id_, QDateTime::currentSecsSinceEpoch()));
    // The region is asked off the service's thread, which keeps serving meanwhile.
    pool_->start([self = QPointer<WorkerCredential>(this), url, token, path = file_path_] {
        const HttpResponse r =
            HttpJsonClient(REQUEST_TIMEOUT_MSEC).request("POST", url, {.bearer_token = token});
        const auto doc = r.json();
        const QByteArray credential =
            r.ok() && doc && doc->isObject()
                ? doc->object().value(QStringLiteral("credential")).toString().toLatin1()
                : QByteArray();
        bool kept = false;
        if (!credential.isEmpty()) {
            QSaveFile out(path);
            kept = out.open(QIODevice::WriteOnly) && out.write(credential) >= 0 && out.commit();
        }
        if (!kept) {
            const QString why = !r.reached() ? r.network_error
                                : credential.isEmpty()
                                    ? QString::fromUtf8(r.body.left(300))
                                    : QStringLiteral("its file could not be written");
            std::fprintf(stderr, "The Worker's region credential was not renewed: %s\n",
                         why.toUtf8().constData());
            std::fflush(stderr);
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, kept, reached = r.reached()] {
                if (self)
                    self->renewed_(kept, reached);
            },
            Qt::QueuedConnection);
    });
}

void WorkerCredential::renewed_(bool kept, bool reached) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (reached) {
        if (unreached_since_ != 0) {
            std::fprintf(stderr, "The Worker's region answers again\n");
            std::fflush(stderr);
        }
        unreached_since_ = 0;
    } else if (unreached_since_ == 0) {
        unreached_since_ = now;
    } else if (now - unreached_since_ >= gone_msec_) {
        std::fprintf(stderr,
                     "The Worker's region has not answered for %lld seconds; the Worker ends\n",
                     static_cast<long long>(gone_msec_ / 1000));
        std::fflush(stderr);
        Q_EMIT region_gone();
        return;
    }
    // Asked often enough that a bound shorter than the renewals is still kept to a few tries.
    timer_->start(int(
        qBound(qint64(100), gone_msec_ / (kept ? 2 : 4), qint64(kept ? RENEW_MSEC : RETRY_MSEC))));
}

} // namespace quorvancore
