// SPDX-License-Identifier: GPL-3.0-or-later
// A proxy between a desktop and a worker's port, on a thread of its own: what the desktop sends
// goes on at once, and a test's `pass` decides how the worker's bytes go back.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <functional>

namespace qvn_test {

class LinkProxy {
public:
    // Called on the proxy's thread for each connection, once both of its sockets are joined.
    using Pass = std::function<void(QTcpSocket* down, QTcpSocket* up)>;

    // `up_buffer` bounds what the worker's socket holds unread (0: no bound), so that what is
    // not passed on stays in the kernel's buffers.
    LinkProxy(quint16 upstream, Pass pass, qint64 up_buffer = 0) : pass_(std::move(pass)) {
        ctx_ = new QObject;
        ctx_->moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            ctx_, [=, this] { start_(upstream, up_buffer); }, Qt::BlockingQueuedConnection);
    }
    ~LinkProxy() {
        QMetaObject::invokeMethod(
            ctx_, [ctx = ctx_] { delete ctx; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    LinkProxy(const LinkProxy&) = delete;
    LinkProxy& operator=(const LinkProxy&) = delete;

    quint16 port() const { return port_; }
    // Lives on the proxy's thread: the parent of its sockets, and of what a test adds there.
    QObject* context() const { return ctx_; }

private:
    void start_(quint16 upstream, qint64 up_buffer) {
        auto* server = new QTcpServer(ctx_);
        server->listen(QHostAddress::LocalHost, 0);
        port_ = server->serverPort();
        QObject::connect(server, &QTcpServer::newConnection, ctx_, [=, this] {
            while (QTcpSocket* down = server->nextPendingConnection())
                pipe_(down, upstream, up_buffer);
        });
    }
    void pipe_(QTcpSocket* down, quint16 upstream, qint64 up_buffer) {
        down->setParent(ctx_);
        auto* up = new QTcpSocket(down);
        if (up_buffer > 0)
            up->setReadBufferSize(up_buffer);
        up->connectToHost(QHostAddress::LocalHost, upstream);
        up->waitForConnected(10000);
        QObject::connect(down, &QTcpSocket::readyRead, up,
                         [down, up] { up->write(down->readAll()); });
        up->write(down->readAll());
        QObject::connect(down, &QTcpSocket::disconnected, down, &QObject::deleteLater);
        pass_(down, up);
    }

    Pass pass_;
    QThread thread_;
    QObject* ctx_ = nullptr;
    quint16 port_ = 0;
};

} // namespace qvn_test
