// SPDX-License-Identifier: GPL-3.0-or-later
// A reader between a desktop and a worker's port that pauses between its reads, as a busy
// desktop does, so that the sockets on the way fill up again and again.
#pragma once

#include "support/link_proxy.h"

#include <QByteArray>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace qvn_test {

// Pipes connections to a worker's port on a thread of its own. After a run of the worker's
// bytes (64 KiB to 16 MiB) it reads nothing for a moment, so the sockets on the way fill up,
// then it reads on. Once armed, it cuts every connection when the time given has passed, so that an
// answer that never ends fails its request instead of holding the test.
class PausingReader {
public:
    PausingReader(quint16 upstream, int pause_msec)
        : proxy_(
              upstream,
              [pause_msec](QTcpSocket* down, QTcpSocket* up) { pause_(down, up, pause_msec); },
              64 << 10) {
        QMetaObject::invokeMethod(
            proxy_.context(),
            [this] {
                QObject* ctx = proxy_.context();
                give_up_ = new QTimer(ctx);
                give_up_->setSingleShot(true);
                QObject::connect(give_up_, &QTimer::timeout, ctx, [ctx] {
                    for (QTcpSocket* socket : ctx->findChildren<QTcpSocket*>())
                        socket->abort();
                });
            },
            Qt::BlockingQueuedConnection);
    }
    quint16 port() const { return proxy_.port(); }
    void arm(int give_up_msec) {
        QMetaObject::invokeMethod(proxy_.context(), [=, this] { give_up_->start(give_up_msec); });
    }

private:
    static void pause_(QTcpSocket* down, QTcpSocket* up, int pause_msec) {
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
    }

    LinkProxy proxy_;
    QTimer* give_up_ = nullptr;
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
