// SPDX-License-Identifier: GPL-3.0-or-later
// A loopback port that refuses every connection for the whole test run: bound but never
// listening, so no other server started meanwhile (a parallel test's) can take it.
#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvn_test {

// Each call holds a new port until the process ends; 0 when none could be bound.
inline quint16 closed_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return 0;
    }
    // The descriptor is kept open on purpose: the port stays ours and closed.
    return ntohs(addr.sin_port);
}

} // namespace qvn_test
