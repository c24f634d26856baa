// SPDX-License-Identifier: GPL-3.0-or-later
// A sandbox that outlives the region (a Worker's service) as the region holds it: one it started
// (its QProcess), or one an earlier run of the region left running, taken up again by its
// launcher's pid and start time. Either way the region asks it to end, kills it, waits for it,
// and hears once that it ended; at the region's own end it is let go, still running.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QProcess;
class QSocketNotifier;

namespace quorvancore {

struct RegionSandboxBounds;
struct RegionSandboxNetwork;

class RegionKeptSandbox : public QObject {
    Q_OBJECT
public:
    // bwrap's own process, outside the sandbox, and when it started (in clock ticks after the
    // machine's boot): a pid alone may name another process once the sandbox ended.
    struct Mark {
        qint64 pid = 0;
        qint64 started = 0;
    };

    // Holds `process`, a sandbox RegionSandbox::start started, which becomes its child.
    RegionKeptSandbox(QProcess* process, QObject* parent);
    ~RegionKeptSandbox() override;

    // The sandbox `mark` names when it still runs, else null.
    static RegionKeptSandbox* take(const Mark& mark, QObject* parent);
    static Mark mark_of(qint64 pid);
    static bool running(const Mark& mark);
    // Ends the sandboxes `marks` name, where no region holds them: their programs are asked,
    // each whole sandbox killed `wait_msec` later. Returns once they ended.
    static void end(const QList<Mark>& marks, int wait_msec);

    Mark mark() const;
    bool running() const;
    // The program inside is asked to end (SIGTERM).
    void terminate();
    // The whole sandbox, at once.
    void kill();
    // Waits for its end; whether it ended.
    bool wait(int msec);
    // The region ends and leaves the sandbox running.
    void release();

    // Of a sandbox taken up: its network (the pasta it had ended with the earlier region), and
    // the watch over its bounds. The sentence why its network could not be given, else empty.
    QString join_network(const RegionSandboxNetwork& network);
    void watch(const RegionSandboxBounds& bounds, const QString& home);
    // The sentence naming a bound it went over, once it ended; else empty.
    QString over_bound(const QString& who) const;

Q_SIGNALS:
    // Once, when it ended: its exit code, -1 when not known (taken up from an earlier run).
    void finished(int code);

private:
    RegionKeptSandbox(const Mark& mark, int pidfd, QObject* parent);
    void ended_(int code);

    QPointer<QProcess> process_;
    mutable Mark mark_;
    int pidfd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    bool ended_seen_ = false;
};

} // namespace quorvancore
