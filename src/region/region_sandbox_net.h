// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps a sandbox's network from reaching this machine itself. pasta's NAT carries a connection
// to any address out as the host's own, so one to an address of the host (another interface's,
// or the address a listener on 0.0.0.0 answers on) would reach the host's services, which see
// the host as its peer and may trust it. Inside the sandbox's network each of the host's
// addresses gets a rule that refuses it; loopback stays the sandbox's own, and only the
// loopback ports pasta forwards lead to the host.
#pragma once

#include <QString>

namespace quorvancore::region_sandbox_net {

// Closes every address of this machine's interfaces, v4 and v6, loopback's aside, to the network
// of the process `pid` (a sandbox's program, its network set up and the program not yet run).
// Empty when done, else why not.
QString close_host_addresses(qint64 pid);

// bwrap brings its network's loopback up itself, refusing an address already there: whoever
// else configures that network (pasta does, loopback included) waits for it first.
enum class LoopbackWait {
    UP,     // bwrap's own set-up of it is done
    ENDED,  // the process `pid` ended first (bwrap says why)
    UNSEEN, // not up by the deadline, or the network could not be looked at
};
LoopbackWait wait_for_loopback(qint64 pid, qint64 deadline_msec);

} // namespace quorvancore::region_sandbox_net
