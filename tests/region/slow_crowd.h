// SPDX-License-Identifier: GPL-3.0-or-later
// Many slow clients of one loopback server, on a thread of their own: each connection sends
// its opening (a head begun, or a whole head and no body yet), then one byte every so often,
// and one the server closed is opened again, so the crowd presses on until it is stopped.
#pragma once

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qvn_test {

class SlowCrowd {
public:
    struct Group {
        const char* from; // a loopback address of this machine
        int count;
        QByteArray opening;
    };

    SlowCrowd(quint16 port, QList<Group> groups, int byte_every_msec)
        : port_(port), groups_(std::move(groups)), every_msec_(byte_every_msec) {}
    ~SlowCrowd() { stop(); }
    SlowCrowd(const SlowCrowd&) = delete;
    SlowCrowd& operator=(const SlowCrowd&) = delete;

    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Connections the server ended, each opened again.
    long reopened() const { return reopened_; }

private:
    struct Slot {
        int group;
        int fd = -1;
    };

    int open(const Group& group) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        // Reset on close: no TIME_WAIT left by thousands of them.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, group.from, &at.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void run() {
        std::vector<Slot> conns;
        for (int g = 0; g < groups_.size(); ++g)
            for (int i = 0; i < groups_[g].count; ++i)
                conns.push_back({g});
        std::vector<bool> opened(conns.size(), false);
        while (!stop_) {
            for (size_t i = 0; i < conns.size() && !stop_; ++i) {
                Slot& s = conns[i];
                if (s.fd < 0) {
                    s.fd = open(groups_[s.group]);
                    opened[i] = false;
                    continue;
                }
                char sink[4096];
                const ssize_t got = ::recv(s.fd, sink, sizeof sink, MSG_DONTWAIT);
                const QByteArray& opening = groups_[s.group].opening;
                ssize_t sent = 0;
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    sent = -1;
                } else if (!opened[i]) {
                    sent = ::send(s.fd, opening.constData(), size_t(opening.size()),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (sent == opening.size())
                        opened[i] = true;
                    else if (sent < 0 && errno == EAGAIN)
                        sent = 0; // still connecting
                } else {
                    sent = ::send(s.fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (sent < 0 && errno == EAGAIN)
                        sent = 0;
                }
                if (sent < 0) {
                    ::close(s.fd);
                    s.fd = -1;
                    ++reopened_;
                }
            }
            for (int waited = 0; waited < every_msec_ && !stop_; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (const Slot& s : conns)
            if (s.fd >= 0)
                ::close(s.fd);
    }

    quint16 port_;
    QList<Group> groups_;
    int every_msec_;
    std::atomic<bool> stop_{false};
    std::atomic<long> reopened_{0};
    std::thread thread_;
};

} // namespace qvn_test
