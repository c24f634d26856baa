// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_sandbox_net.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <ifaddrs.h>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/nsfs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace quorvancore::region_sandbox_net {

namespace {

// How early the rules are asked: after the one for the namespace's own addresses, before the
// main table's routes (pasta's default route among them).
constexpr quint32 RULE_PRIORITY = 100;

// One RTM_NEWRULE request: `address` alone (/32, /128) of `family` is refused ("prohibit",
// EACCES) before any route is looked at.
QByteArray prohibit_request(int family, const void* address, int size, quint32 sequence) {
    const int attributes = RTA_SPACE(size) + RTA_SPACE(sizeof(quint32));
    QByteArray out(int(NLMSG_SPACE(sizeof(fib_rule_hdr))) + attributes, '\0');
    auto* header = reinterpret_cast<nlmsghdr*>(out.data());
    header->nlmsg_len = NLMSG_SPACE(sizeof(fib_rule_hdr)) + attributes;
    header->nlmsg_type = RTM_NEWRULE;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    header->nlmsg_seq = sequence;
    auto* rule = static_cast<fib_rule_hdr*>(NLMSG_DATA(header));
    rule->family = static_cast<unsigned char>(family);
    rule->dst_len = static_cast<unsigned char>(size * 8);
    rule->action = FR_ACT_PROHIBIT;
    char* next = reinterpret_cast<char*>(rule) + NLMSG_ALIGN(sizeof(fib_rule_hdr));
    const auto add = [&next](unsigned short type, const void* data, int length) {
        auto* attribute = reinterpret_cast<rtattr*>(next);
        attribute->rta_type = type;
        attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
        std::memcpy(RTA_DATA(attribute), data, size_t(length));
        next += RTA_SPACE(length);
    };
    add(FRA_DST, address, size);
    add(FRA_PRIORITY, &RULE_PRIORITY, sizeof RULE_PRIORITY);
    return out;
}

// A request per address of this machine's interfaces, each address once.
QList<QByteArray> requests() {
    QList<QByteArray> out;
    QList<QByteArray> seen;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        const sockaddr* address = entry->ifa_addr;
        if (!address)
            continue;
        QByteArray bytes;
        if (address->sa_family == AF_INET) {
            const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
            bytes = QByteArray(reinterpret_cast<const char*>(&v4), sizeof v4);
            if (quint8(bytes[0]) == 127)
                continue; // the sandbox's own loopback
        } else if (address->sa_family == AF_INET6) {
            const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
            if (IN6_IS_ADDR_LOOPBACK(&v6))
                continue;
            bytes = QByteArray(reinterpret_cast<const char*>(&v6), sizeof v6);
        } else {
            continue;
        }
        if (seen.contains(bytes))
            continue;
        seen << bytes;
        out << prohibit_request(address->sa_family, bytes.constData(), int(bytes.size()),
                                quint32(out.size() + 1));
    }
    ::freeifaddrs(list);
    return out;
}

// The rules, one request each, sent on a netlink socket of the network the caller is in; 0
// when each was taken, else the first refusal's errno.
int add_rules(const QList<QByteArray>& rules) {
    const int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (sock < 0)
        return errno;
    for (const QByteArray& rule : rules) {
        if (::send(sock, rule.constData(), size_t(rule.size()), 0) != rule.size())
            return errno ? errno : EIO;
        alignas(nlmsghdr) char answer[1024];
        const ssize_t got = ::recv(sock, answer, sizeof answer, 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (got < ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr))) || header->nlmsg_type != NLMSG_ERROR)
            return EIO;
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        const int family = static_cast<const fib_rule_hdr*>(
                               NLMSG_DATA(reinterpret_cast<const nlmsghdr*>(rule.constData())))
                               ->family;
        // A kernel without IPv6 has no v6 to close.
        if (error != 0 && !(error == EAFNOSUPPORT && family == AF_INET6))
            return error;
    }
    return 0;
}

qint64 now_msec() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// 0 once the network's loopback is up, ESRCH when the process `pid_fd` names ended first,
// ETIMEDOUT at `deadline_msec`.
int wait_for_loopback(int pid_fd, qint64 deadline_msec) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return errno;
    ifreq request{};
    std::memcpy(request.ifr_name, "lo", 3);
    for (;;) {
        if (::ioctl(sock, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP))
            return 0;
        const qint64 left = deadline_msec - now_msec();
        if (left <= 0)
            return ETIMEDOUT;
        pollfd ended{pid_fd, POLLIN, 0};
        if (::poll(&ended, 1, int(qMin<qint64>(left, 2))) > 0)
            return ESRCH;
    }
}

// Runs `work` in a child of its own (a process of several threads may not enter a user
// namespace) that entered the network of the process `pid`: root as it is, as pasta does;
// anyone else the user namespace that owns it first (bwrap makes it outside the one its
// program runs in, and the region's user has every capability there). Only system calls run
// after the fork. What `work` returned (an errno, 0 when done), or -1 when the child could not
// be made.
int in_network(qint64 pid, const std::function<int()>& work) {
    const int net_fd =
        ::open(QFile::encodeName(QStringLiteral("/proc/%1/ns/net").arg(pid)).constData(),
               O_RDONLY | O_CLOEXEC);
    if (net_fd < 0)
        return errno;
    const int user_fd = ::geteuid() == 0 ? -1 : ::ioctl(net_fd, NS_GET_USERNS);
    int status = -1;
    if (::geteuid() == 0 || user_fd >= 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (user_fd >= 0 && ::setns(user_fd, CLONE_NEWUSER) != 0)
                ::_exit(errno);
            if (::setns(net_fd, CLONE_NEWNET) != 0)
                ::_exit(errno);
            ::_exit(work());
        }
        while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    for (const int fd : {user_fd, net_fd}) {
        if (fd >= 0)
            ::close(fd);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

QString close_host_addresses(qint64 pid) {
    const QList<QByteArray> rules = requests();
    const int error = in_network(pid, [&rules] { return add_rules(rules); });
    if (error == 0)
        return {};
    return QStringLiteral("the host's own addresses could not be closed to it%1")
        .arg(error > 0 ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))
                       : QString());
}

LoopbackWait wait_for_loopback(qint64 pid, qint64 deadline_msec) {
    const int pid_fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (pid_fd < 0)
        return errno == ESRCH ? LoopbackWait::ENDED : LoopbackWait::UNSEEN;
    const int error = in_network(
        pid, [pid_fd, deadline_msec] { return wait_for_loopback(pid_fd, deadline_msec); });
    ::close(pid_fd);
    return error == 0                          ? LoopbackWait::UP
           : error == ESRCH || error == ENOENT ? LoopbackWait::ENDED
                                               : LoopbackWait::UNSEEN;
}

} // namespace quorvancore::region_sandbox_net
