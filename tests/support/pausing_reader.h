// SPDX-License-Identifier: GPL-3.0-or-later
// A reader between a desktop and a worker's port that pauses between its reads, as a busy
// desktop does, so that the sockets on the way fill up again and again.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <memory>

namespace qvn_test {

// Pipes connections to a worker's port on a thread of its own. After a run of the worker's
// bytes (64 KiB to 16 MiB) it reads nothing for a moment, so the sockets on the way fill up,
// then it reads on. Once armed, it cuts every connection when the time given has passed, so that an
// answer that never ends fails its request instead of holding the test.
class PausingReader {
public:
    PausingReader(quint16 upstream, int pause_msec) {
        ctx_ = new QObject;
        ctx_->moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            ctx_, [=, this] { start_(upstream, pause_msec); }, Qt::BlockingQueuedConnection);
    }
    ~PausingReader() {
        QMetaObject::invokeMethod(
            ctx_, [ctx = ctx_] { delete ctx; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    quint16 port() const { return port_; }
    void arm(int give_up_msec) {
        QMetaObject::invokeMethod(ctx_, [=, this] { give_up_->start(give_up_msec); });
    }

private:
    void start_(quint16 upstream, int pause_msec) {
        auto* server = new QTcpServer(ctx_);
        server->listen(QHostAddress::LocalHost, 0);
        port_ = server->serverPort();
        QObject::connect(server, &QTcpServer::newConnection, ctx_, [=, this] {
            while (QTcpSocket* down = server->nextPendingConnection())
                pipe_(down, upstream, pause_msec);
        });
        give_up_ = new QTimer(ctx_);
        give_up_->setSingleShot(true);
        QObject::connect(give_up_, &QTimer::timeout, ctx_, [this] {
            for (QTcpSocket* socket : ctx_->findChildren<QTcpSocket*>())
                socket->abort();
        });
    }
    void pipe_(QTcpSocket* down, quint16 upstream, int pause_msec) {
        down->setParent(ctx_);
        auto* up = new QTcpSocket(down);
        // What is not read stays in the kernel's buffers, not in this socket's.
        up->setReadBufferSize(64 << 10);
        up->connectToHost(QHostAddress::LocalHost, upstream);
        up->waitForConnected(10000);
        QObject::connect(down, &QTcpSocket::readyRead, up,
                         [down, up] { up->write(down->readAll()); });
        up->write(down->readAll());
        auto* state = new QObject(up);
        auto paused = std::make_shared<bool>(false);
        auto passed = std::make_shared<qint64>(0);
        auto turn = std::make_shared<int>(0);
        const auto pass = [=] {
            if (*paused)
                return;
            const QByteArray got = up->readAll();
            down->write(got);
            // Pauses of several lengths after runs of several sizes, turn by turn.
            if ((*passed += got.size()) < (qint64(64) << (2 * (*turn % 5))) << 10)
                return;
            *passed = 0;
            *paused = true;
            QTimer::singleShot(pause_msec * (1 + (*turn)++ % 3), state, [=] {
                *paused = false;
                down->write(up->readAll());
            });
        };
        QObject::connect(up, &QTcpSocket::readyRead, state, pass);
        QObject::connect(up, &QTcpSocket::disconnected, down, &QTcpSocket::disconnectFromHost);
        QObject::connect(down, &QTcpSocket::disconnected, down, &QObject::deleteLater);
    }

    QThread thread_;
    QObject* ctx_ = nullptr;
    QTimer* give_up_ = nullptr;
    quint16 port_ = 0;
};

// Writes the large answer those tests ask for at `path`: a column "a" of `rows` numbers (row
// times 7919), about 9 bytes a row. False when it cannot be written.
inline bool write_numbered_rows(const QString& path, qint64 rows) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text("a\n");
    for (qint64 row = 0; row < rows; ++row)
        text += QByteArray::number(row * 7919) + '\n';
    return file.write(text) == text.size();
}

} // namespace qvn_test
