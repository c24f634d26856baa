// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_sandbox_watch.h"
#include "region/region_sandbox.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QPromise>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvancore {

namespace {

// How long a program whose code was ended over the disk bound has to answer for it.
constexpr int END_GRACE_MSEC = 10000;

// The period a CPU share is measured over, in microseconds (the kernel's default).
constexpr int CPU_PERIOD_USEC = 100000;

// Folders nested deeper than this are not walked: a home that deep cannot be measured, and
// so is taken to be over its bound rather than let hide what it holds.
constexpr int DEEPEST_FOLDER = 256;

bool write_file(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
}

QString figure_of(qint64 mb) {
    return mb % 1024 == 0 ? QStringLiteral("%1 GB").arg(mb / 1024)
                          : QStringLiteral("%1 MB").arg(mb);
}

// Where each controller's hierarchy keeps the process's cgroup; "" for the unified one.
QHash<QString, QString> own_groups(const QString& process = QStringLiteral("self")) {
    QHash<QString, QString> out;
    QFile own(QStringLiteral("/proc/") + process + QStringLiteral("/cgroup"));
    if (!own.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : own.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const QString path = QString::fromUtf8(parts.mid(2).join(':'));
        if (parts[0] == "0" && parts[1].isEmpty()) {
            out.insert(QString(), QStringLiteral("/sys/fs/cgroup") + path);
            continue;
        }
        for (const QByteArray& controller : parts[1].split(','))
            out.insert(QString::fromLatin1(controller),
                       QStringLiteral("/sys/fs/cgroup/") + QString::fromLatin1(controller) + path);
    }
    return out;
}

// A folder of this sandbox's own under `base`, after removing those an ended region made
// (a busy one stays: rmdir refuses it).
QString new_group(const QString& base) {
    for (const QString& old :
         QDir(base).entryList({QStringLiteral("quorvan-sandbox-*")}, QDir::Dirs)) {
        const pid_t maker = pid_t(old.section(QLatin1Char('-'), 2, 2).toLongLong());
        if (maker > 0 && maker != ::getpid() && ::kill(maker, 0) != 0 && errno == ESRCH)
            ::rmdir(QFile::encodeName(base + QLatin1Char('/') + old).constData());
    }
    static std::atomic<int> made = 0;
    const QString dir = base + QStringLiteral("/quorvan-sandbox-%1-%2").arg(::getpid()).arg(++made);
    return ::mkdir(QFile::encodeName(dir).constData(), 0700) == 0 ? dir : QString();
}

// Under cgroup v2 a group hands its controllers down only while no process sits in it, and a
// group delegated to the region (a systemd service's or scope's with Delegate=yes) holds the
// region itself: the region moves into a leaf of its own there, once, and the sandboxes' groups
// are made beside that leaf. The group they are made in.
QString v2_base(const QString& own) {
    static const QString base = [&own] {
        const auto hand_down = [&own] {
            bool all = true;
            for (const char* controller : {"+pids", "+memory", "+cpu"})
                all =
                    write_file(own + QStringLiteral("/cgroup.subtree_control"), controller) && all;
            return all;
        };
        if (!hand_down()) {
            const QString leaf = own + QStringLiteral("/quorvan-region");
            ::mkdir(QFile::encodeName(leaf).constData(), 0755);
            if (write_file(leaf + QStringLiteral("/cgroup.procs"), QByteArray::number(::getpid())))
                hand_down();
        }
        return own;
    }();
    return base;
}

int open_procs(const QString& dir) {
    return ::open(QFile::encodeName(dir + QStringLiteral("/cgroup.procs")).constData(),
                  O_WRONLY | O_CLOEXEC);
}

// Adds the folder's blocks below `fd` (closed here) to `bytes`; false when it cannot be walked.
bool walk(int fd, dev_t device, int depth, qint64& bytes, QSet<QPair<dev_t, ino_t>>& linked) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool whole = true;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // removed meanwhile
        if (st.st_dev != device)
            continue; // a mount: not the home's disk
        // A file of several names takes its blocks once.
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
            if (linked.contains({st.st_dev, st.st_ino}))
                continue;
            linked.insert({st.st_dev, st.st_ino});
        }
        bytes += qint64(st.st_blocks) * 512;
        if (!S_ISDIR(st.st_mode))
            continue;
        if (depth >= DEEPEST_FOLDER) {
            whole = false;
            break;
        }
        const int child = ::openat(::dirfd(dir), name,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (child < 0)
            continue; // replaced meanwhile by what is no folder
        if (!walk(child, device, depth + 1, bytes, linked)) {
            whole = false;
            break;
        }
    }
    ::closedir(dir);
    return whole;
}

} // namespace

RegionSandboxGroups RegionSandboxGroups::make(const RegionSandboxBounds& bounds) {
    RegionSandboxGroups out;
    const QHash<QString, QString> own = own_groups();
    const auto take = [&out](const QString& dir) {
        const int fd = open_procs(dir);
        if (fd < 0)
            return false;
        out.procs << fd;
        out.dirs << dir;
        return true;
    };
    const auto drop = [](const QString& dir) {
        ::rmdir(QFile::encodeName(dir).constData());
        return QString();
    };
    // cgroup v1: a hierarchy per controller.
    if (bounds.processes > 0 && own.contains(QStringLiteral("pids"))) {
        QString dir = new_group(own.value(QStringLiteral("pids")));
        if (!dir.isEmpty() &&
            (!write_file(dir + QStringLiteral("/pids.max"), QByteArray::number(bounds.processes)) ||
             !take(dir)))
            dir = drop(dir);
        out.pids_dir = dir;
    }
    if (bounds.memory_mb > 0 && own.contains(QStringLiteral("memory"))) {
        QString dir = new_group(own.value(QStringLiteral("memory")));
        const QByteArray bytes = QByteArray::number(bounds.memory_mb << 20);
        if (!dir.isEmpty() &&
            (!write_file(dir + QStringLiteral("/memory.limit_in_bytes"), bytes) || !take(dir)))
            dir = drop(dir);
        // Not swapped out beyond it either, where swap is counted.
        if (!dir.isEmpty())
            write_file(dir + QStringLiteral("/memory.memsw.limit_in_bytes"), bytes);
        out.memory_dir = dir;
    }
    bool cpu_shared = false;
    if (bounds.cores > 0 && own.contains(QStringLiteral("cpu"))) {
        QString dir = new_group(own.value(QStringLiteral("cpu")));
        if (!dir.isEmpty() &&
            (!write_file(dir + QStringLiteral("/cpu.cfs_period_us"),
                         QByteArray::number(CPU_PERIOD_USEC)) ||
             !write_file(dir + QStringLiteral("/cpu.cfs_quota_us"),
                         QByteArray::number(qint64(bounds.cores) * CPU_PERIOD_USEC)) ||
             !take(dir)))
            dir = drop(dir);
        cpu_shared = !dir.isEmpty();
    }
    const auto note_missing = [&out, &bounds, &cpu_shared] {
        if (bounds.memory_mb > 0 && out.memory_dir.isEmpty())
            out.missing << QStringLiteral("memory");
        if (bounds.processes > 0 && out.pids_dir.isEmpty())
            out.missing << QStringLiteral("processes");
        if (bounds.cores > 0 && !cpu_shared)
            out.missing << QStringLiteral("CPU share");
        return out;
    };
    // cgroup v2: one folder, with whichever controllers the region's own cgroup hands down.
    if (out.dirs.isEmpty() && own.contains(QString()) && !own.contains(QStringLiteral("pids"))) {
        const QString dir = new_group(v2_base(own.value(QString())));
        if (dir.isEmpty())
            return note_missing();
        out.v2 = true;
        if (bounds.processes > 0 &&
            write_file(dir + QStringLiteral("/pids.max"), QByteArray::number(bounds.processes)))
            out.pids_dir = dir;
        if (bounds.memory_mb > 0 && write_file(dir + QStringLiteral("/memory.max"),
                                               QByteArray::number(bounds.memory_mb << 20))) {
            write_file(dir + QStringLiteral("/memory.swap.max"), "0");
            out.memory_dir = dir;
        }
        cpu_shared = bounds.cores > 0 &&
                     write_file(dir + QStringLiteral("/cpu.max"),
                                QByteArray::number(qint64(bounds.cores) * CPU_PERIOD_USEC) + ' ' +
                                    QByteArray::number(CPU_PERIOD_USEC));
        if (!take(dir)) {
            drop(dir);
            out.pids_dir.clear();
            out.memory_dir.clear();
            cpu_shared = false;
        }
    }
    return note_missing();
}

RegionSandboxGroups RegionSandboxGroups::of(qint64 pid) {
    RegionSandboxGroups out;
    const QHash<QString, QString> held = own_groups(QString::number(pid));
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        const QString& dir = it.value();
        if (!dir.section(QLatin1Char('/'), -1).startsWith(QLatin1String("quorvan-sandbox-")) ||
            out.dirs.contains(dir))
            continue;
        out.dirs << dir;
        out.v2 = out.v2 || it.key().isEmpty();
        if (it.key().isEmpty() || it.key() == QLatin1String("pids"))
            out.pids_dir = QFile::exists(dir + QStringLiteral("/pids.max")) ? dir : QString();
        if (it.key().isEmpty() || it.key() == QLatin1String("memory"))
            out.memory_dir = dir;
    }
    return out;
}

void RegionSandboxGroups::close_procs() {
    for (const int fd : std::as_const(procs))
        ::close(fd);
    procs.clear();
}

void RegionSandboxGroups::remove() {
    close_procs();
    for (const QString& dir : std::as_const(dirs))
        ::rmdir(QFile::encodeName(dir).constData());
    dirs.clear();
}

RegionSandboxWatch::RegionSandboxWatch(QProcess& process, const RegionSandboxBounds& bounds,
                                       RegionSandboxGroups groups, QString home)
    : RegionSandboxWatch(process,
                         {.running = [&process] { return process.state() != QProcess::NotRunning; },
                          .launcher_pid = [&process] { return process.processId(); },
                          .kill = [&process] { RegionSandbox::kill(process); },
                          .exit_code =
                              [&process] {
                                  return process.state() == QProcess::NotRunning &&
                                                 process.exitStatus() == QProcess::NormalExit
                                             ? process.exitCode()
                                             : 0;
                              }},
                         bounds, std::move(groups), std::move(home)) {
    if (timer_) {
        connect(&process, &QProcess::started, timer_, qOverload<>(&QTimer::start));
        connect(&process, &QProcess::finished, timer_, &QTimer::stop);
    }
}

RegionSandboxWatch::RegionSandboxWatch(QObject& holder, Target target,
                                       const RegionSandboxBounds& bounds,
                                       RegionSandboxGroups groups, QString home)
    : QObject(&holder), target_(std::move(target)), memory_mb_(bounds.memory_mb),
      processes_(bounds.processes), disk_mb_(bounds.disk_mb), cpu_sec_(bounds.cpu_sec),
      groups_(std::move(groups)), home_(std::move(home)) {
    groups_.close_procs();
    if (disk_mb_ <= 0 || home_.isEmpty())
        return;
    timer_ = new QTimer(this);
    timer_->setInterval(CHECK_MSEC);
    connect(timer_, &QTimer::timeout, this, &RegionSandboxWatch::check);
    if (target_.running())
        timer_->start();
}

RegionSandboxWatch::~RegionSandboxWatch() {
    // A group with a process left in it stays; the next region start removes it.
    for (const QString& dir : std::as_const(groups_.dirs))
        ::rmdir(QFile::encodeName(dir).constData());
}

qint64 RegionSandboxWatch::disk_use(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    qint64 bytes = qint64(st.st_blocks) * 512;
    QSet<QPair<dev_t, ino_t>> linked;
    return walk(fd, st.st_dev, 1, bytes, linked) ? bytes : -1;
}

void RegionSandboxWatch::check() {
    if (disk_over_ || walking_ || !target_.running())
        return;
    // A home of a million files takes a while to walk: never on the thread that serves every
    // user's requests.
    walking_ = true;
    auto* watcher = new QFutureWatcher<qint64>(this);
    connect(watcher, &QFutureWatcher<qint64>::finished, this, [this, watcher] {
        walking_ = false;
        watcher->deleteLater();
        checked(watcher->result());
    });
    auto promise = std::make_shared<QPromise<qint64>>();
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, home = home_] {
        promise->start();
        promise->addResult(disk_use(home));
        promise->finish();
    });
}

void RegionSandboxWatch::checked(qint64 used) {
    if (disk_over_ || !target_.running())
        return;
    if (used >= 0 && used <= (disk_mb_ << 20))
        return;
    if (used < 0 && QFile::exists(home_) == false)
        return; // its home went with it
    disk_over_ = true;
    timer_->stop();
    std::fprintf(stderr, "A sandbox's home %s went over its disk bound of %lld MB; its code ends\n",
                 QFile::encodeName(home_).constData(), static_cast<long long>(disk_mb_));
    std::fflush(stderr);
    // The code its program started ends first, so a program that answers for that code (a
    // workflow run's worker, with what its task printed) still can; the whole sandbox a little
    // later (bwrap ends its pid namespace with it), unless its owner ended it meanwhile.
    RegionSandbox::end_program_children(target_.launcher_pid());
    QTimer::singleShot(END_GRACE_MSEC, this, [this] {
        if (target_.running())
            target_.kill();
    });
}

qint64 RegionSandboxWatch::counter(const QString& dir, const QString& file,
                                   const QByteArray& key) const {
    QFile events(dir + QLatin1Char('/') + file);
    if (dir.isEmpty() || !events.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : events.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() == 2 && parts[0] == key)
            return parts[1].toLongLong();
    }
    return 0;
}

QString RegionSandboxWatch::over_bound(const QString& who, const QString& said) const {
    const int code = target_.exit_code();
    // bwrap, and a shell for its commands, answer a program ended by signal N with 128 + N.
    const bool disk_signal = code == 128 + SIGXFSZ;
    const bool file_refused = said.contains(QLatin1String("File too large"));
    if (disk_over_ || ((disk_signal || file_refused) && disk_mb_ > 0))
        return QStringLiteral("%1 went over its worker's disk bound of %2 in its home and was "
                              "ended.")
            .arg(who, figure_of(disk_mb_));
    const qint64 oom =
        groups_.v2 ? counter(groups_.memory_dir, QStringLiteral("memory.events"), "oom_kill")
                   : counter(groups_.memory_dir, QStringLiteral("memory.oom_control"), "oom_kill");
    if (memory_mb_ > 0 && (oom > 0 || said.contains(QLatin1String("MemoryError")) ||
                           said.contains(QLatin1String("Cannot allocate memory"))))
        return QStringLiteral("%1 went over its worker's memory bound of %2 and was ended.")
            .arg(who, figure_of(memory_mb_));
    if (cpu_sec_ > 0 && code == 128 + SIGXCPU)
        return QStringLiteral("%1 went over its CPU time bound of %2 seconds and was ended.")
            .arg(who)
            .arg(cpu_sec_);
    if (processes_ > 0 && counter(groups_.pids_dir, QStringLiteral("pids.events"), "max") > 0)
        return QStringLiteral("%1 went over its worker's bound of %2 processes and threads and "
                              "was ended.")
            .arg(who)
            .arg(processes_);
    return {};
}

} // namespace quorvancore
