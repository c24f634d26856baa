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
            [self, kept] {
                if (self)
                    self->timer_->start(kept ? RENEW_MSEC : RETRY_MSEC);
            },
            Qt::QueuedConnection);
    });
}

} // namespace quorvancore
