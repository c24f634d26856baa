// SPDX-License-Identifier: GPL-3.0-or-later
// The worker service's first reader of a connection: a request head (then, for an upgrade, the
// frames after it) from a peer through a socket pair, routed as a new connection is. One
// service serves every input, as one worker serves every connection.
#include "sdk/core/fuzz/fuzz_socket.h"
#include "worker/worker_service.h"

#include <QPointer>
#include <QTemporaryDir>

namespace quorvancore {

// The service's own reach into its router, as its tests have it.
class WorkerServiceProbe {
public:
    static void accept(WorkerService& service, QTcpSocket* tcp) {
        QObject::connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
        QObject::connect(tcp, &QTcpSocket::readyRead, &service,
                         [&service, tcp] { service.route_(tcp); });
        if (tcp->bytesAvailable() > 0)
            service.route_(tcp);
    }
};

} // namespace quorvancore

using namespace quorvancore;

namespace {

constexpr int ROUNDS = 2000;

WorkerService& service() {
    static QTemporaryDir home;
    static WorkerService* s = [] {
        WorkerServiceOptions o;
        o.instance_id = QStringLiteral("i-fuzz");
        o.home = home.path();
        o.key = "fuzz-key";
        return new WorkerService(o);
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    fuzz::ensure_app();
    WorkerService& s = service();
    fuzz::SocketPair pair;
    pair.send_and_end(data, size);
    const QPointer<QTcpSocket> tcp(pair.socket);
    WorkerServiceProbe::accept(s, pair.socket);
    // Until the connection has gone (its socket deleted) or the rounds are spent.
    for (int i = 0; i < ROUNDS && tcp; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pair.drain();
    }
    if (tcp)
        tcp->abort();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
