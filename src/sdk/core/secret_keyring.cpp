// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/secret_keyring.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#ifdef QVN_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace quorvancore {

namespace {

// Gives callers plain blocking access to secrets held through QtKeychain. Reading, writing and
// removing all pass through run, which queues a job for context_ on the object's own thread and
// waits on a semaphore for its answer, at most ten seconds. open hands out an object only after a
// probe read has got through. Without QVN_HAVE_KEYCHAIN, open returns null and run reports Failed.
constexpr int CALL_BOUND_MSEC = 10000;

// Without a bus address, a client library may try to launch a bus of its own; none is asked.
bool session_bus_known() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

SecretKeyring::SecretKeyring(const QString& service) : service_(service) {
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("secret-keyring"));
    context_ = new QObject;
    // Qt refuses to move an object that has a parent, so context_ is created without one. Its
    // queued calls then run in the new thread's event loop.
    context_->moveToThread(thread_);
    thread_->start();
}

SecretKeyring::~SecretKeyring() {
    // context_ lives on the other thread, so its deletion is queued there instead of being done
    // from this one.
    QMetaObject::invokeMethod(context_, &QObject::deleteLater, Qt::QueuedConnection);
    thread_->quit();
    // A job that never answered keeps its thread; it is left to the end of the process.
    if (thread_->wait(CALL_BOUND_MSEC))
        delete thread_;
}

std::unique_ptr<SecretKeyring> SecretKeyring::open(const QString& service) {
#ifdef QVN_HAVE_KEYCHAIN
    if (!QCoreApplication::instance() || !session_bus_known())
        return nullptr;
    std::unique_ptr<SecretKeyring> keyring(new SecretKeyring(service));
    QString unused;
    // NotFound is a good answer here, since it shows that the keyring responds. Only Failed, which
    // includes a timeout, rejects it.
    if (keyring->run(Kind::Read, QStringLiteral("quorvan-keyring-probe"), {}, &unused) ==
        Outcome::Failed)
        return nullptr;
    return keyring;
#else
    Q_UNUSED(service);
    return nullptr;
#endif
}

// The target of value is written only on Done; otherwise it keeps what it held.
SecretKeyring::Outcome SecretKeyring::read(const QString& key, QString* value) {
    return run(Kind::Read, key, {}, value);
}

SecretKeyring::Outcome SecretKeyring::write(const QString& key, const QString& value) {
    return run(Kind::Write, key, value, nullptr);
}

SecretKeyring::Outcome SecretKeyring::remove(const QString& key) {
    return run(Kind::Remove, key, {}, nullptr);
}

SecretKeyring::Outcome SecretKeyring::run(Kind kind, const QString& key, const QString& value,
                                          QString* out) {
#ifdef QVN_HAVE_KEYCHAIN
    // Shared with the keyring's thread, which may answer after the caller stopped waiting.
    struct Call {
        QSemaphore done;
        QMutex mutex;
        Outcome outcome = Outcome::Failed;
        QString text;
    };
    auto call = std::make_shared<Call>();
    const QString service = service_;
    // Everything is captured by copy because the caller may have timed out and returned before
    // this runs.
    QMetaObject::invokeMethod(
        context_,
        [call, kind, key, value, service, context = context_] {
            QKeychain::Job* job = nullptr;
            if (kind == Kind::Read) {
                job = new QKeychain::ReadPasswordJob(service, context);
            } else if (kind == Kind::Write) {
                auto* write = new QKeychain::WritePasswordJob(service, context);
                write->setTextData(value);
                job = write;
            } else {
                job = new QKeychain::DeletePasswordJob(service, context);
            }
            job->setAutoDelete(true);
            // With no keyring to use, the job fails rather than storing the secret unencrypted.
            job->setInsecureFallback(false);
            job->setKey(key);
            // Naming context as the receiver makes the handler run on the keyring's thread.
            QObject::connect(job, &QKeychain::Job::finished, context, [call](QKeychain::Job* j) {
                {
                    QMutexLocker lock(&call->mutex);
                    call->outcome = j->error() == QKeychain::NoError         ? Outcome::Done
                                    : j->error() == QKeychain::EntryNotFound ? Outcome::NotFound
                                                                             : Outcome::Failed;
                    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j))
                        call->text = read->textData();
                }
                // Released after the lock's scope ends, so the woken caller does not stall on the
                // mutex.
                call->done.release();
            });
            job->start();
        },
        Qt::QueuedConnection);
    // Failed after a timeout does not mean nothing happened: a queued write or removal may still
    // complete later.
    if (!call->done.tryAcquire(1, CALL_BOUND_MSEC))
        return Outcome::Failed;
    QMutexLocker lock(&call->mutex);
    if (out && call->outcome == Outcome::Done)
        *out = call->text;
    return call->outcome;
#else
    Q_UNUSED(kind);
    Q_UNUSED(key);
    Q_UNUSED(value);
    Q_UNUSED(out);
    return Outcome::Failed;
#endif
}

} // namespace quorvancore
