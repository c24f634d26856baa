// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a process that runs user code (a model host, a workflow's worker, a Worker and its
// startup script) inside bubblewrap: only the system's programs and libraries and the /etc
// files they read, read-only; a private /tmp of bounded size, /proc and /dev; its own user
// (an unprivileged uid), pid and network namespace; a system call filter; bounds on memory,
// processes, open files, CPU, /tmp's size and its home's; and only the folders it is given
// bound back in. Its environment keeps only what a program needs to run, never the region's
// own variables. When bubblewrap cannot start here, or the cgroups that bound the whole sandbox
// cannot be made (unless the bounds allow that), nothing is started and the caller gets the
// sentence saying so.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace quorvancore {

class RegionStore;

// What the code may spend; 0 leaves that bound off.
struct RegionSandboxBounds {
    qint64 memory_mb = 0; // memory of the whole sandbox, and address space of each process
    int processes = 0;    // processes and threads of the whole sandbox
    int open_files = 0;   // descriptors of each process
    qint64 tmp_mb = 0;    // size of the private /tmp
    int cores = 0;        // threads a numerical library starts, and the sandbox's CPU share
    qint64 disk_mb = 0;   // what its home (the first writable folder) holds, and any one file
    int cpu_sec = 0;      // CPU time of each process
    // Runs the code, each process bounded alone, where no cgroup can be made for the bounds of
    // the whole sandbox; otherwise nothing runs there.
    bool without_groups = false;
};

// A network of its own has only its own loopback. One `outside` reaches other hosts through
// pasta's NAT and, of the host's loopback, only the ports forwarded here.
struct RegionSandboxNetwork {
    bool outside = false;
    // A listening socket of the host's loopback the program serves on, under this number; the
    // sandbox takes it over (the caller's copy is closed). -1 when none.
    int listener = -1;
    QList<int> outbound = {}; // loopback port P inside reaches the host's loopback port P
    // Loopback port P inside reaches the host's loopback port Q instead (the region's door of
    // this sandbox in place of its own port).
    QMap<int, int> outbound_to = {};
};

// Opens the region's door for one sandbox's code (see RegionHttpFront::open_door): its port,
// closed when `holder` goes; 0 when none.
using RegionDoorOpener = std::function<quint16(const QString& name, QObject* holder)>;

struct RegionSandboxSpec {
    QString region_dir;        // hidden from the process
    QStringList writable = {}; // bound read-write at the same path
    QStringList readable = {}; // files or folders bound read-only at the same path
    RegionSandboxNetwork network = {};
    RegionSandboxBounds bounds = {};
    // The sandbox goes on when the region ends (its pasta does not: the region that takes it up
    // again gives it another); what its program writes is appended to `output_file`.
    bool outlives_region = false;
    QString output_file = {};
};

class RegionSandbox {
public:
    // Starts `program args` in `process` inside the sandbox. Returns an empty string when the
    // start was asked for (QProcess then reports as usual), else the sentence why nothing was
    // started; the sentence is written to the region's log as well.
    static QString start(QProcess& process, const RegionSandboxSpec& spec, const QString& program,
                         const QStringList& args);

    // The process that runs the program in a sandbox whose launcher is `launcher_pid` (the
    // QProcess's own id); the launcher itself while the program is not yet there.
    static qint64 program_pid(qint64 launcher_pid);

    // Kills the code the program in the sandbox started, every process there but bwrap's and
    // the program's own; the program goes on.
    static void end_program_children(qint64 launcher_pid);

    // Asks the program in the sandbox to end (SIGTERM), as QProcess::terminate would ask it
    // outside: bwrap itself would end at once and its program be killed after it.
    static void terminate_program(qint64 launcher_pid);

    // Ends the whole sandbox at once, one that outlives the region too: the first process of
    // its pid namespace, which takes every other with it, and bwrap.
    static void kill(QProcess& process);
    static void kill_namespace(qint64 launcher_pid);
    // The first process of the sandbox's pid namespace (bwrap's child); 0 when none.
    static qint64 first_in_namespace(qint64 launcher_pid);

    // Gives the running sandbox whose program is `pid` its network to other hosts: a pasta,
    // a child of `holder`, which ends with `holder` and with the region. The sentence why
    // not, else empty.
    static QString join_network(QObject& holder, const RegionSandboxNetwork& network, qint64 pid,
                                qint64 deadline_msec);

    // Whether the program a finished sandbox ran was ended by a signal (killed or crashed).
    static bool killed(const QProcess& process);

    // The sentence for its user when the sandbox's code went over one of its bounds, else
    // empty: `who` starts it ("The task"), `said` is what the code last wrote.
    static QString over_bound(const QProcess& process, const QString& who,
                              const QString& said = {});

    static QString bwrap_program();
    static QString pasta_program();

    // The bounds of a worker of size `instance_type`; the region's default size when it is
    // empty or unknown.
    static RegionSandboxBounds bounds_of(const RegionStore& store, const QString& instance_type);

private:
    friend struct RegionSandboxProbe;
    static QStringList bwrap_arguments(const RegionSandboxSpec& spec, const QString& working_dir);
    static QProcessEnvironment environment(const QProcessEnvironment& given);
    static QString unavailable_reason(const RegionSandboxSpec& spec);
    static QByteArray syscall_filter();
    // Gives the sandbox whose bwrap told its program's pid on `info_fd` its network, then lets
    // the program start; the sentence why not, with the sandbox ended, else empty.
    static QString connect_network(QProcess& process, const RegionSandboxNetwork& network,
                                   int info_fd, int block_fd, const QString& output_file);
    static QStringList pasta_arguments(const RegionSandboxNetwork& network, qint64 pid,
                                       int ready_fd);
};

} // namespace quorvancore
