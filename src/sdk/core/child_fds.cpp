// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/child_fds.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvancore::child_fds {

void close_beyond_stdio_on_exec() noexcept {
    // Close-on-exec rather than closed: QProcess learns that exec failed through a pipe of its
    // own, which must stay open until the exec.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11 have no close_range flag: every possible number, one by one.
    rlimit limit{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : 1 << 20;
    for (rlim_t fd = 3; fd < top; ++fd) {
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace quorvancore::child_fds
