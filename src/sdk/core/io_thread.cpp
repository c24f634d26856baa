// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/io_thread.h"

#include <QCoreApplication>
#include <QList>

namespace quorvancore {

namespace {

QMutex& threads_mutex() {
    static QMutex* mutex = new QMutex;
    return *mutex;
}

QList<IoThread*>& threads() {
    static auto* list = new QList<IoThread*>;
    return *list;
}

} // namespace

IoThread* IoThread::create(const QString& name) {
    auto* io = new IoThread(name);
    QMutexLocker lock(&threads_mutex());
    if (threads().isEmpty())
        qAddPostRoutine(&IoThread::stop_all);
    threads() << io;
    return io;
}

IoThread::IoThread(const QString& name) {
    // Without an application object no event loop runs: asked for that late, at exit, the
    // thread is stopped from the start.
    if (!QCoreApplication::instance())
        return;
    thread_ = new QThread();
    thread_->setObjectName(name);
    context_ = new QObject();
    context_->moveToThread(thread_);
    thread_->start();
}

void IoThread::stop_all() {
    QList<IoThread*> all;
    {
        QMutexLocker lock(&threads_mutex());
        all = threads();
    }
    for (IoThread* io : std::as_const(all))
        io->stop();
}

void IoThread::stop() {
    QObject* ctx = nullptr;
    {
        QMutexLocker lock(&mutex_);
        std::swap(ctx, context_);
    }
    if (!ctx)
        return;
    // The loop ends only after the objects have gone: a quit sent beside the deletion could
    // end the loop first and leave them behind.
    QMetaObject::invokeMethod(ctx, [ctx] {
        delete ctx;
        QThread::currentThread()->quit();
    });
    thread_->wait(5000);
}

} // namespace quorvancore
