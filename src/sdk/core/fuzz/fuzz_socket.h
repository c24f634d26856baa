// SPDX-License-Identifier: GPL-3.0-or-later
// For fuzz targets of Qt code: a socket pair for code that reads a QTcpSocket, and the
// application object.
#pragma once

#include "sdk/core/fuzz/fuzz_support.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTcpSocket>

#include <sys/socket.h>

namespace quorvancore::fuzz {

// A connected pair: `socket` (a QTcpSocket over one end) and `peer_fd`, where the test writes
// what the other side sends and reads what comes back.
struct SocketPair {
    QTcpSocket* socket = nullptr;
    int peer_fd = -1;
    SocketPair() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            fail("socketpair");
        peer_fd = sv[1];
        ::fcntl(peer_fd, F_SETFL, O_NONBLOCK);
        socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(sv[0]))
            fail("QTcpSocket takes no socket pair");
    }
    ~SocketPair() { ::close(peer_fd); }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    // Sends all of `data` from the peer (as far as the pair holds it) and ends its writing.
    void send_and_end(const uint8_t* data, size_t size) {
        size_t at = 0;
        while (at < size) {
            const ssize_t n = ::write(peer_fd, data + at, size - at);
            if (n <= 0)
                break; // full: the rest is what a peer could not get through either
            at += size_t(n);
        }
        ::shutdown(peer_fd, SHUT_WR);
    }
    // Reads what came back, so the other side never waits on a full pair; kept in `into`
    // when given.
    void drain(QByteArray* into = nullptr) {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(peer_fd, buf, sizeof buf)) > 0) {
            if (into)
                into->append(buf, qsizetype(n));
        }
    }
};

// The one application object a Qt target needs, made at the first input.
inline void ensure_app() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

} // namespace quorvancore::fuzz
