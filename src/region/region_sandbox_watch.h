// SPDX-License-Identifier: GPL-3.0-or-later
// What holds a sandbox's code to its worker size beyond the limits the kernel puts on each
// process: cgroups of its own (processes, memory, CPU share) where the region may make them,
// and a watch over the home it writes, which ends the code once the home holds more than its
// disk bound. Afterwards it tells which bound, if any, the code went over.
#pragma once

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;
class QTimer;

namespace quorvancore {

struct RegionSandboxBounds;

// The cgroups made for one sandbox: each one's cgroup.procs, opened for writing by the child
// before it starts its program, and its folder, removed when the sandbox's process object goes.
struct RegionSandboxGroups {
    QList<int> procs = {};
    QStringList dirs = {};
    QString pids_dir = {};   // empty: processes are bounded by RLIMIT_NPROC
    QString memory_dir = {}; // empty: memory is bounded by the address space alone
    bool v2 = false;
    // The bounds asked for that no group holds: "memory", "processes", "CPU share".
    QStringList missing = {};

    // Makes what `bounds` asks for and the region may make; nothing it cannot.
    static RegionSandboxGroups make(const RegionSandboxBounds& bounds);
    // The groups a sandbox made by an earlier run of the region holds its process `pid` in.
    static RegionSandboxGroups of(qint64 pid);
    void close_procs();
    // Closes and removes what was made, for a sandbox that does not start.
    void remove();
};

// Lives as a child of what holds the sandbox: its QProcess, or the region's hold of one an
// earlier run of the region started.
class RegionSandboxWatch : public QObject {
    Q_OBJECT

public:
    // How often the home's use is measured while the code runs.
    static constexpr int CHECK_MSEC = 2000;

    // What the watch asks of the sandbox it watches.
    struct Target {
        std::function<bool()> running;
        std::function<qint64()> launcher_pid;
        std::function<void()> kill;
        // Once it ended by itself; 0 while it runs or when it is not known.
        std::function<int()> exit_code;
    };

    RegionSandboxWatch(QProcess& process, const RegionSandboxBounds& bounds,
                       RegionSandboxGroups groups, QString home);
    RegionSandboxWatch(QObject& holder, Target target, const RegionSandboxBounds& bounds,
                       RegionSandboxGroups groups, QString home);
    ~RegionSandboxWatch() override;

    // The sentence naming the bound the code went over, or empty. `who` starts it ("The
    // task"); `said` is what the code last wrote, where a refused allocation or write shows.
    QString over_bound(const QString& who, const QString& said) const;

    // Bytes a folder's files take on disk, its links never followed nor other file systems
    // entered; -1 when it cannot be measured (gone, or nested deeper than can be walked).
    static qint64 disk_use(const QString& dir);

private:
    friend struct RegionSandboxProbe;
    void check();
    void checked(qint64 used);
    qint64 counter(const QString& dir, const QString& file, const QByteArray& key) const;

    Target target_;
    qint64 memory_mb_ = 0;
    int processes_ = 0;
    qint64 disk_mb_ = 0;
    int cpu_sec_ = 0;
    RegionSandboxGroups groups_;
    QString home_;
    QTimer* timer_ = nullptr;
    bool disk_over_ = false;
    bool walking_ = false;
};

} // namespace quorvancore
