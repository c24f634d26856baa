// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_sandbox_kept.h"
#include "region/region_sandbox.h"
#include "region/region_sandbox_watch.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace quorvancore {

namespace {

// How long the region waits for a taken-up sandbox's network.
constexpr int JOIN_MSEC = 20000;

// Gives -1 for a pid of 0 or less, so an empty Mark opens nothing, and also when the kernel
// refuses the call. The caller owns the descriptor.
int open_pidfd(qint64 pid) {
    return pid > 0 ? int(::syscall(SYS_pidfd_open, pid_t(pid), 0)) : -1;
}

// Whether the process `pidfd` names ended, waiting `msec` at most.
bool ended_within(int pidfd, int msec) {
    // A pidfd turns readable when its process ends, even one that is not a child of the region,
    // which waitpid could not wait for. With `msec` 0 this only looks; a negative value would wait
    // without limit.
    pollfd wait{pidfd, POLLIN, 0};
    int got = 0;
    do {
        got = ::poll(&wait, 1, msec);
    } while (got < 0 && errno == EINTR);
    return got != 0;
}

// Goes through the pidfd rather than the pid, so the signal cannot land on a later process that
// was given the same number.
void send_signal(int pidfd, int sig) {
    ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
}

} // namespace

RegionKeptSandbox::RegionKeptSandbox(QProcess* process, QObject* parent)
    : QObject(parent), process_(process) {
    // From here the QProcess dies with this object, and a QProcess being destroyed kills its
    // process: release() has to come first for the sandbox to stay.
    process->setParent(this);
    connect(process, &QProcess::finished, this, [this](int code) { ended_(code); });
}

// Takes over `pidfd`, which the destructor closes. There is no QProcess on this path, so the end
// is learned from the descriptor and the exit code is reported as -1.
RegionKeptSandbox::RegionKeptSandbox(const Mark& mark, int pidfd, QObject* parent)
    : QObject(parent), mark_(mark), pidfd_(pidfd) {
    notifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { ended_(-1); });
}

RegionKeptSandbox::~RegionKeptSandbox() {
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

RegionKeptSandbox::Mark RegionKeptSandbox::mark_of(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) state ppid ...": the name may hold anything, so read after its last ")"; the
    // start time is the 22nd field.
    const QByteArray text = stat.read(4096);
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open || text.mid(open + 1, close - open - 1) != "bwrap")
        return {};
    // The split starts at the state, field 3, so field 22 sits at index 22 - 3 = 19 and at least
    // 20 entries are needed. State Z has ended and only waits to be reaped, so it counts as gone.
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    if (fields.size() < 20 || fields[0] == "Z")
        return {};
    return {.pid = pid, .started = fields[19].toLongLong()};
}

bool RegionKeptSandbox::running(const Mark& mark) {
    // mark_of gives 0 for a process that is gone; without the first test an empty mark would match
    // it. With 500 recorded and a new bwrap under the same pid started at 900, the answer is
    // false.
    return mark.started > 0 && mark_of(mark.pid).started == mark.started;
}

RegionKeptSandbox* RegionKeptSandbox::take(const Mark& mark, QObject* parent) {
    const int pidfd = open_pidfd(mark.pid);
    if (pidfd < 0)
        return nullptr;
    // Asked after the pidfd is open: it names the process that start time names.
    if (!running(mark)) {
        ::close(pidfd);
        return nullptr;
    }
    return new RegionKeptSandbox(mark, pidfd, parent);
}

void RegionKeptSandbox::end(const QList<Mark>& marks, int wait_msec) {
    std::vector<std::unique_ptr<RegionKeptSandbox>> held;
    for (const Mark& mark : marks) {
        if (RegionKeptSandbox* kept = take(mark, nullptr)) {
            kept->terminate();
            held.emplace_back(kept);
        }
    }
    // One deadline for all, since all were asked before the first wait: with 5000 ms, if the first
    // takes 3000, the second has 2000 left. The qMax matters because poll takes a negative timeout
    // as no limit.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + wait_msec;
    for (const auto& kept : held) {
        if (!kept->wait(int(qMax<qint64>(0, deadline - QDateTime::currentMSecsSinceEpoch())))) {
            kept->kill();
            kept->wait(wait_msec);
        }
    }
}

RegionKeptSandbox::Mark RegionKeptSandbox::mark() const {
    // Read on first need and then kept, so the mark can still be given after release() drops the
    // process. While nothing is found it stays empty and the next call looks again.
    if (mark_.started == 0 && process_)
        mark_ = mark_of(process_->processId());
    return mark_;
}

bool RegionKeptSandbox::running() const {
    if (process_)
        return process_->state() != QProcess::NotRunning;
    return !ended_seen_ && pidfd_ >= 0 && !ended_within(pidfd_, 0);
}

void RegionKeptSandbox::terminate() {
    // The program alone: bwrap asked to end would leave a sandbox without --die-with-parent
    // running; one whose program is not there yet ends at the kill that follows.
    if (running())
        RegionSandbox::terminate_program(mark().pid);
}

void RegionKeptSandbox::kill() {
    if (process_) {
        RegionSandbox::kill(*process_);
    } else if (running()) {
        // This call goes by pid, so running() is checked just before it, while the pid still names
        // the launcher.
        RegionSandbox::kill_namespace(mark_.pid);
        send_signal(pidfd_, SIGKILL);
    }
}

bool RegionKeptSandbox::wait(int msec) {
    if (process_)
        return process_->state() == QProcess::NotRunning || process_->waitForFinished(msec);
    if (ended_seen_ || pidfd_ < 0)
        return true;
    if (!ended_within(pidfd_, msec))
        return false;
    // Reported here without waiting for the event loop: `finished` is emitted before wait()
    // returns, and ended_ keeps the notifier from reporting it again.
    ended_(-1);
    return true;
}

void RegionKeptSandbox::release() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        // A QProcess ends its process when it goes: this one stays until the region's end.
        process_->disconnect(this);
        process_->setParent(nullptr);
        process_ = nullptr;
    }
    // From now on a taken-up sandbox counts as ended for this object: running() is false, wait()
    // returns true at once, kill() does nothing and `finished` is not emitted.
    ended_seen_ = true;
    if (notifier_)
        notifier_->setEnabled(false);
}

QString RegionKeptSandbox::join_network(const RegionSandboxNetwork& network) {
    const qint64 first = RegionSandbox::first_in_namespace(mark().pid);
    if (first <= 0)
        return QStringLiteral("%1 no longer runs its program").arg(RegionSandbox::bwrap_program());
    return RegionSandbox::join_network(*this, network, first,
                                       QDateTime::currentMSecsSinceEpoch() + JOIN_MSEC);
}

void RegionKeptSandbox::watch(const RegionSandboxBounds& bounds, const QString& home) {
    new RegionSandboxWatch(*this,
                           {.running = [this] { return running(); },
                            .launcher_pid = [this] { return mark_.pid; },
                            .kill = [this] { kill(); },
                            .exit_code = [] { return 0; }},
                           bounds, RegionSandboxGroups::of(mark_.pid), home);
}

QString RegionKeptSandbox::over_bound(const QString& who) const {
    if (process_)
        return RegionSandbox::over_bound(*process_, who);
    // watch() keeps no pointer; the watch is found again as a direct child of this object. Without
    // one there is no bound to name.
    const auto* watch = findChild<RegionSandboxWatch*>(QString(), Qt::FindDirectChildrenOnly);
    return watch ? watch->over_bound(who, {}) : QString();
}

void RegionKeptSandbox::ended_(int code) {
    if (ended_seen_)
        return;
    ended_seen_ = true;
    // An ended process leaves its pidfd readable, so an enabled notifier would fire on every turn
    // of the event loop.
    if (notifier_)
        notifier_->setEnabled(false);
    Q_EMIT finished(code);
}

} // namespace quorvancore
