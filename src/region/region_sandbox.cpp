// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_sandbox.h"
#include "region/region_sandbox_net.h"
#include "region/region_sandbox_watch.h"
#include "region/region_store.h"
#include "sdk/core/child_fds.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QSignalBlocker>
#include <QStandardPaths>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <linux/sched.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvancore {

namespace {

// bwrap's own command line holds only this, so the program's arguments appear once, on the
// program: the shell reads them from the environment and replaces itself with the program.
const char* const EXEC_SCRIPT =
    "eval \"set -- $QVN_SANDBOX_COMMAND\"; unset QVN_SANDBOX_COMMAND; exec \"$@\"";

QString shell_quoted(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString real_path(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

// What a program needs from the region's environment; the rest (credentials an administrator
// gave the region, the region's own settings) stays with the region.
bool passed_on(const QString& name) {
    static const QStringList exact{QStringLiteral("PATH"),     QStringLiteral("LANG"),
                                   QStringLiteral("LANGUAGE"), QStringLiteral("TZ"),
                                   QStringLiteral("TERM"),     QStringLiteral("USER"),
                                   QStringLiteral("LOGNAME"),  QStringLiteral("HOME")};
    if (exact.contains(name))
        return true;
    if (name.startsWith(QLatin1String("QVN_SECRET_")))
        return false;
    return name.startsWith(QLatin1String("LC_")) || name.startsWith(QLatin1String("QVN_")) ||
           name.startsWith(QLatin1String("PYTHON")) || name.startsWith(QLatin1String("QT_")) ||
           name.startsWith(QLatin1String("QTWEBENGINE_"));
}

// The uid and gid user code has inside its namespace: not root, so nothing there treats it
// as the system's administrator.
const char* const SANDBOX_ID = "1000";

// What the interpreter, the shell and our programs read from /etc: the loader's cache, locale,
// time zone, name resolution, certificates, accounts, Python's and the fonts' settings.
const char* const ETC_FILES[] = {
    "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/alternatives",
    "/etc/locale.alias", "/etc/locale.conf", "/etc/default/locale", "/etc/localtime",
    "/etc/timezone", "/etc/resolv.conf", "/etc/hosts", "/etc/host.conf", "/etc/gai.conf",
    "/etc/nsswitch.conf", "/etc/services", "/etc/protocols", "/etc/ssl", "/etc/ca-certificates",
    "/etc/ca-certificates.conf", "/etc/passwd", "/etc/group", "/etc/os-release", "/etc/mime.types",
    "/etc/python3", "/etc/python3.11", "/etc/fonts", "/etc/matplotlibrc",
    // The ODBC drivers the database kinds name (FreeTDS).
    "/etc/odbcinst.ini", "/etc/odbc.ini", "/etc/freetds", "/etc/xdg"};

// The CPU's shape, which numerical libraries read to size their thread pools.
const char* const SYS_FOLDERS[] = {"/sys/devices/system/cpu", "/sys/devices/system/node"};

// Only the system's own folders; /usr/local lies within /usr.
const char* const SYSTEM_FOLDERS[] = {"/usr",   "/bin",   "/sbin",  "/lib",
                                      "/lib32", "/lib64", "/libx32"};

QByteArray last_line(const QByteArray& text) {
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last().trimmed().left(300);
}

// How long bwrap and pasta may take to make and join a sandbox's network.
constexpr int NETWORK_SETUP_MSEC = 20000;

// Reads `fd` until `done` holds for what came, its end, or the deadline.
QByteArray read_until(int fd, qint64 deadline_msec,
                      const std::function<bool(const QByteArray&)>& done) {
    QByteArray out;
    while (!done(out)) {
        const qint64 left = deadline_msec - QDateTime::currentMSecsSinceEpoch();
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, int(left)) <= 0)
            break;
        char chunk[512];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        out.append(chunk, got);
    }
    return out;
}

// The last few KiB of a file: where a program's output went.
QByteArray file_tail(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(qMax<qint64>(0, file.size() - 4096));
    return file.readAll();
}

void close_all(std::initializer_list<int> fds) {
    for (const int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

QString RegionSandbox::bwrap_program() {
    const QString given = qEnvironmentVariable("QVN_SANDBOX_PROGRAM");
    return given.isEmpty() ? QStringLiteral("/usr/bin/bwrap") : given;
}

QString RegionSandbox::pasta_program() {
    return QStringLiteral("/usr/bin/pasta");
}

QStringList RegionSandbox::pasta_arguments(const RegionSandboxNetwork& network, qint64 pid,
                                           int ready_fd) {
    const auto ports = [](const QList<int>& list, const QMap<int, int>& to = {}) {
        QStringList out;
        for (const int port : list)
            out << QString::number(port) + (to.contains(port)
                                                ? QLatin1Char(':') + QString::number(to.value(port))
                                                : QString());
        return out.join(QLatin1Char(','));
    };
    // In the foreground, it ends with the sandbox (the region ends it) or with the region; the
    // pid it writes once the network is up tells the region to let the program start.
    QStringList args{
        QStringLiteral("--foreground"), QStringLiteral("--quiet"), QStringLiteral("--pid"),
        QStringLiteral("/proc/self/fd/%1").arg(ready_fd), QStringLiteral("--config-net"),
        // The gateway's address would be the host's loopback, every port of it.
        // Nothing comes in through pasta: its relay of loopback connections can hold bytes back
        // for good once the reader was slow, so the program serves on a socket of the host's.
        QStringLiteral("--no-map-gw"), QStringLiteral("-t"), QStringLiteral("none"),
        QStringLiteral("-T"),
        network.outbound.isEmpty() ? QStringLiteral("none")
                                   : ports(network.outbound, network.outbound_to),
        QStringLiteral("-u"), QStringLiteral("none"), QStringLiteral("-U"), QStringLiteral("none")};
    // Root may enter the sandbox's network as it is (pasta would otherwise become nobody, who
    // cannot); anyone else enters the user namespace that owns it first.
    if (::geteuid() == 0)
        args << QStringLiteral("--runas") << QStringLiteral("0:0");
    else
        args << QStringLiteral("--userns") << QStringLiteral("/proc/%1/ns/user").arg(pid);
    args << QStringLiteral("--netns") << QStringLiteral("/proc/%1/ns/net").arg(pid);
    return args;
}

QString RegionSandbox::join_network(QObject& holder, const RegionSandboxNetwork& network,
                                    qint64 pid, qint64 deadline_msec) {
    int ready[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return QStringLiteral("no pipe");
    auto* pasta = new QProcess(&holder);
    pasta->setProcessChannelMode(QProcess::MergedChannels);
    pasta->setChildProcessModifier([ready_fd = ready[1]] {
        child_fds::close_beyond_stdio_on_exec();
        ::fcntl(ready_fd, F_SETFD, 0);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    pasta->start(pasta_program(), pasta_arguments(network, pid, ready[1]));
    ::close(ready[1]);
    const QByteArray written = read_until(
        ready[0], deadline_msec, [](const QByteArray& text) { return text.contains('\n'); });
    ::close(ready[0]);
    const auto drop = [pasta] {
        pasta->kill();
        pasta->waitForFinished(5000);
    };
    if (written.trimmed().toLongLong() <= 0) {
        drop();
        const QByteArray said = last_line(pasta->readAll());
        delete pasta;
        return pasta_program() + (said.isEmpty() ? QStringLiteral(" did not start")
                                                 : QStringLiteral(": ") + QString::fromUtf8(said));
    }
    // The forwards end with the sandbox, before anyone may want its ports again.
    if (auto* process = qobject_cast<QProcess*>(&holder))
        QObject::connect(process, &QProcess::finished, pasta, drop);
    QObject::connect(&holder, &QObject::destroyed, pasta, drop);
    return {};
}

QString RegionSandbox::connect_network(QProcess& process, const RegionSandboxNetwork& network,
                                       int info_fd, int block_fd, const QString& output_file) {
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + NETWORK_SETUP_MSEC;
    if (!process.waitForStarted(NETWORK_SETUP_MSEC)) {
        close_all({info_fd, block_fd});
        return {}; // QProcess reports it
    }
    qint64 pid = 0;
    // `ended`: bwrap's program ended before it ran what it was given, and bwrap, about to end
    // too, says why.
    const auto fail = [&](const QString& why, bool ended = false) {
        // Before its go: a sandbox that outlives the region would run its program without.
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
        close_all({info_fd, block_fd});
        QByteArray said;
        {
            // What started ends here, unseen by the caller, who hears the sentence instead.
            const QSignalBlocker quiet(process);
            // Its program never ran, so what bwrap printed is bwrap's own reason.
            if (process.waitForFinished(ended ? 5000 : 0))
                said = last_line(!output_file.isEmpty() ? file_tail(output_file)
                                 : process.processChannelMode() == QProcess::MergedChannels
                                     ? process.readAll()
                                     : process.readAllStandardError());
            process.kill();
            process.waitForFinished(5000);
        }
        const QString sentence =
            QStringLiteral("User code is not run here, because its network could not be set "
                           "up (%1)")
                .arg(said.isEmpty() ? why : QString::fromUtf8(said));
        std::fprintf(stderr, "%s\n", sentence.toUtf8().constData());
        std::fflush(stderr);
        return sentence;
    };
    // bwrap tells its program's pid once the namespaces exist, and waits for the go.
    const QByteArray info = read_until(info_fd, deadline, [](const QByteArray& text) {
        return !QJsonDocument::fromJson(text).isNull();
    });
    pid = QJsonDocument::fromJson(info).object().value(QStringLiteral("child-pid")).toInteger();
    if (pid <= 0)
        return fail(QStringLiteral("%1 did not say where its program runs").arg(bwrap_program()));
    switch (region_sandbox_net::wait_for_loopback(pid, deadline)) {
    case region_sandbox_net::LoopbackWait::UP:
        break;
    case region_sandbox_net::LoopbackWait::ENDED:
        return fail(QStringLiteral("%1 ended before its program ran").arg(bwrap_program()), true);
    case region_sandbox_net::LoopbackWait::UNSEEN:
        return fail(QStringLiteral("%1 did not bring its loopback up").arg(bwrap_program()));
    }
    if (const QString why = join_network(process, network, pid, deadline); !why.isEmpty())
        return fail(why);
    if (const QString closed = region_sandbox_net::close_host_addresses(pid); !closed.isEmpty()) {
        for (auto* pasta : process.findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly)) {
            pasta->kill();
            pasta->waitForFinished(5000);
        }
        return fail(closed);
    }
    ::close(info_fd);
    (void)!::write(block_fd, "1", 1);
    ::close(block_fd);
    return {};
}

QStringList RegionSandbox::bwrap_arguments(const RegionSandboxSpec& spec,
                                           const QString& working_dir) {
    QStringList args;
    for (const char* folder : SYSTEM_FOLDERS) {
        const QFileInfo info(QString::fromLatin1(folder));
        if (info.isSymLink())
            args << QStringLiteral("--symlink") << info.symLinkTarget() << info.filePath();
        else if (info.isDir())
            args << QStringLiteral("--ro-bind") << info.filePath() << info.filePath();
    }
    for (const char* file : ETC_FILES)
        args << QStringLiteral("--ro-bind-try") << QString::fromLatin1(file)
             << QString::fromLatin1(file);
    for (const char* folder : SYS_FOLDERS)
        args << QStringLiteral("--ro-bind-try") << QString::fromLatin1(folder)
             << QString::fromLatin1(folder);
    args << QStringLiteral("--dev") << QStringLiteral("/dev") << QStringLiteral("--proc")
         << QStringLiteral("/proc");
    if (spec.bounds.tmp_mb > 0)
        args << QStringLiteral("--size") << QString::number(spec.bounds.tmp_mb << 20);
    args << QStringLiteral("--tmpfs") << QStringLiteral("/tmp");
    // Nothing of it is bound, but a folder given below may lie within it.
    const QString region = spec.region_dir.isEmpty() ? QString() : real_path(spec.region_dir);
    if (!region.isEmpty() && region != QLatin1String("/"))
        args << QStringLiteral("--tmpfs") << region;
    for (const QString& path : spec.writable)
        args << QStringLiteral("--bind") << real_path(path) << real_path(path);
    for (const QString& path : spec.readable)
        args << QStringLiteral("--ro-bind") << real_path(path) << real_path(path);
    // Made only to hold the mount points above, the empty stand-in is not a place to write.
    if (!region.isEmpty() && region != QLatin1String("/"))
        args << QStringLiteral("--remount-ro") << region;
    // Started by root, bwrap would leave the program every capability, enough to unmount
    // what hides the region's folder or make the system writable again.
    args << QStringLiteral("--cap-drop") << QStringLiteral("ALL");
    args << QStringLiteral("--unshare-user") << QStringLiteral("--uid")
         << QString::fromLatin1(SANDBOX_ID) << QStringLiteral("--gid")
         << QString::fromLatin1(SANDBOX_ID);
    args << QStringLiteral("--unshare-pid") << QStringLiteral("--unshare-ipc")
         << QStringLiteral("--unshare-uts") << QStringLiteral("--unshare-cgroup-try")
         << QStringLiteral("--new-session");
    if (!spec.outlives_region)
        args << QStringLiteral("--die-with-parent");
    // Its own network: neither the host's loopback ports (the region, other workers) nor the
    // host's abstract unix sockets are there, only what pasta forwards.
    args << QStringLiteral("--unshare-net");
    if (!working_dir.isEmpty())
        args << QStringLiteral("--chdir") << real_path(working_dir);
    return args;
}

RegionSandboxBounds RegionSandbox::bounds_of(const RegionStore& store,
                                             const QString& instance_type) {
    std::optional<QVariantMap> type = store.query_one(
        QStringLiteral("SELECT cpu_cores, memory_gb, disk_gb FROM instance_types WHERE "
                       "instance_type = ?"),
        {instance_type});
    if (!type)
        type = store.query_one(QStringLiteral("SELECT cpu_cores, memory_gb, disk_gb FROM "
                                              "instance_types ORDER BY is_default DESC, "
                                              "memory_gb LIMIT 1"));
    const double memory_gb = type ? type->value(QStringLiteral("memory_gb")).toDouble() : 1;
    const double cores = type ? type->value(QStringLiteral("cpu_cores")).toDouble() : 1;
    const QVariant disk = type ? type->value(QStringLiteral("disk_gb")) : QVariant();
    const double disk_gb =
        disk.isNull() || disk.toDouble() <= 0 ? store.settings().worker_disk_gb : disk.toDouble();
    RegionSandboxBounds bounds;
    bounds.memory_mb = qMax<qint64>(512, qint64(memory_gb * 1024));
    // Threads count too: the service holds a few per worksheet process, and each process its
    // own (its numerical library one per core).
    bounds.processes = qBound(512, int(256 * qMax(1.0, cores)), 16384);
    bounds.open_files = 8192;
    // An eighth of its memory, since a tmpfs's files live in memory.
    bounds.tmp_mb = qMax<qint64>(128, bounds.memory_mb / 8);
    bounds.cores = qMax(1, int(cores));
    bounds.disk_mb = qMax<qint64>(64, qint64(disk_gb * 1024));
    bounds.without_groups = store.settings().sandbox_without_cgroups;
    return bounds;
}

QByteArray RegionSandbox::syscall_filter() {
    static const QByteArray program = [] {
        scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
        if (!filter)
            return QByteArray();
        bool made = true;
        const auto refuse = [&](int call, int error, unsigned count = 0,
                                const scmp_arg_cmp* cmp = nullptr) {
            made = made &&
                   seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(error), call, count, cmp) == 0;
        };
        // What lets code look into or change other processes, the kernel or the mounts.
        for (const int call : {SCMP_SYS(ptrace),
                               SCMP_SYS(process_vm_readv),
                               SCMP_SYS(process_vm_writev),
                               SCMP_SYS(mount),
                               SCMP_SYS(umount2),
                               SCMP_SYS(pivot_root),
                               SCMP_SYS(open_tree),
                               SCMP_SYS(move_mount),
                               SCMP_SYS(fsopen),
                               SCMP_SYS(fsconfig),
                               SCMP_SYS(fsmount),
                               SCMP_SYS(fspick),
                               SCMP_SYS(mount_setattr),
                               SCMP_SYS(kexec_load),
                               SCMP_SYS(kexec_file_load),
                               SCMP_SYS(init_module),
                               SCMP_SYS(finit_module),
                               SCMP_SYS(delete_module),
                               SCMP_SYS(keyctl),
                               SCMP_SYS(add_key),
                               SCMP_SYS(request_key),
                               SCMP_SYS(bpf),
                               SCMP_SYS(userfaultfd),
                               SCMP_SYS(perf_event_open),
                               SCMP_SYS(unshare),
                               SCMP_SYS(setns),
                               SCMP_SYS(acct),
                               SCMP_SYS(quotactl),
                               SCMP_SYS(syslog),
                               SCMP_SYS(uselib),
                               SCMP_SYS(swapon),
                               SCMP_SYS(swapoff),
                               SCMP_SYS(reboot),
                               SCMP_SYS(open_by_handle_at),
                               SCMP_SYS(name_to_handle_at),
                               SCMP_SYS(iopl),
                               SCMP_SYS(ioperm),
                               SCMP_SYS(lookup_dcookie)})
            refuse(call, EPERM);
        // New namespaces through clone; clone3's flags are out of a filter's sight, so it is
        // refused as unknown and the C library falls back to clone.
        for (const scmp_datum_t flag :
             {scmp_datum_t(CLONE_NEWUSER), scmp_datum_t(CLONE_NEWNS), scmp_datum_t(CLONE_NEWNET),
              scmp_datum_t(CLONE_NEWPID), scmp_datum_t(CLONE_NEWUTS), scmp_datum_t(CLONE_NEWIPC),
              scmp_datum_t(CLONE_NEWCGROUP)}) {
            const scmp_arg_cmp has = SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag);
            refuse(SCMP_SYS(clone), EPERM, 1, &has);
        }
        refuse(SCMP_SYS(clone3), ENOSYS);
        // Typing into the terminal of whoever started the region.
        for (const scmp_datum_t request : {scmp_datum_t(TIOCSTI), scmp_datum_t(TIOCLINUX)}) {
            const scmp_arg_cmp is = SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFU, request);
            refuse(SCMP_SYS(ioctl), EPERM, 1, &is);
        }
        QByteArray out;
        const int memory = made ? ::memfd_create("qvn-filter", MFD_CLOEXEC) : -1;
        if (memory >= 0 && seccomp_export_bpf(filter, memory) == 0) {
            const off_t size = ::lseek(memory, 0, SEEK_END);
            out.resize(qsizetype(qMax<off_t>(0, size)));
            if (size <= 0 || ::pread(memory, out.data(), size_t(size), 0) != size)
                out.clear();
        }
        if (memory >= 0)
            ::close(memory);
        seccomp_release(filter);
        return out;
    }();
    return program;
}

namespace {

// A build under AddressSanitizer reserves terabytes of address space for its shadow memory,
// which no address-space bound leaves room for: there (the sanitized tests) it is left off, the
// memory cgroup alone bounds the sandbox, and the programs are told so.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZED = true;
#else
constexpr bool ADDRESS_SANITIZED = false;
#endif
#else
constexpr bool ADDRESS_SANITIZED = false;
#endif

// CPU seconds between the signal that asks code over its CPU bound to end and the kill.
constexpr rlim_t CPU_GRACE_SEC = 5;

void set_limit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    ::setrlimit(resource, &limit);
}

} // namespace

QProcessEnvironment RegionSandbox::environment(const QProcessEnvironment& given) {
    QProcessEnvironment out;
    for (const QString& name : given.keys()) {
        if (passed_on(name))
            out.insert(name, given.value(name));
    }
    out.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    return out;
}

QString RegionSandbox::unavailable_reason(const RegionSandboxSpec& spec) {
    if (spec.network.outside && !QFileInfo(pasta_program()).isExecutable())
        return QStringLiteral("User code is not run here, because its network cannot be set up "
                              "on this machine (%1 is not installed); install the passt package")
            .arg(pasta_program());
    static std::atomic<bool> worked = false;
    if (worked)
        return {};
    const QString bwrap = bwrap_program();
    QString why;
    if (!QFileInfo(bwrap).isExecutable()) {
        why = QStringLiteral("%1 is not installed").arg(bwrap);
    } else {
        QProcess probe;
        probe.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        probe.start(
            bwrap,
            bwrap_arguments({.region_dir = spec.region_dir, .writable = {}, .readable = {}}, {}) +
                QStringList{QStringLiteral("--"), QStringLiteral("/bin/true")});
        if (!probe.waitForFinished(20000)) {
            probe.kill();
            probe.waitForFinished(2000);
            why = QStringLiteral("%1 did not start a test process").arg(bwrap);
        } else if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            const QByteArray said = last_line(probe.readAllStandardError());
            why = QStringLiteral("%1 failed%2")
                      .arg(bwrap, said.isEmpty() ? QString()
                                                 : QStringLiteral(": ") + QString::fromUtf8(said));
        }
    }
    if (why.isEmpty()) {
        worked = true;
        return {};
    }
    return QStringLiteral("User code is not run here, because its sandbox cannot start on this "
                          "machine (%1); install the bubblewrap package and let it make "
                          "namespaces")
        .arg(why);
}

QString RegionSandbox::start(QProcess& process, const RegionSandboxSpec& spec,
                             const QString& program, const QStringList& args) {
    // The program's copy is made at the start; the region keeps none, whatever happens here.
    const auto drop_listener = qScopeGuard([fd = spec.network.listener] {
        if (fd >= 0)
            ::close(fd);
    });
    const QString why = unavailable_reason(spec);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "%s\n", why.toUtf8().constData());
        std::fflush(stderr);
        return why;
    }
    const QProcessEnvironment given = process.processEnvironment().isEmpty()
                                          ? QProcessEnvironment::systemEnvironment()
                                          : process.processEnvironment();
    QProcessEnvironment env = environment(given);
    if (spec.bounds.cores > 0) {
        // The worker's cores, not the host's: a numerical library would start a thread per host
        // core in every process, and glibc would reserve an arena per thread, each counted in
        // the address space the memory bound limits.
        for (const char* name :
             {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "NUMEXPR_MAX_THREADS"})
            env.insert(QString::fromLatin1(name), QString::number(spec.bounds.cores));
        env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
    }
    if (ADDRESS_SANITIZED)
        env.insert(QStringLiteral("QVN_ADDRESS_SANITIZED"), QStringLiteral("1"));
    if (!given.contains(QStringLiteral("HOME")) ||
        given.value(QStringLiteral("HOME")) == qEnvironmentVariable("HOME"))
        env.insert(QStringLiteral("HOME"),
                   spec.writable.isEmpty() ? QStringLiteral("/tmp") : spec.writable.first());
    QString resolved = program;
    if (!program.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            resolved = found;
    }
    const QFileInfo program_file(resolved);
    if (!program_file.isFile() || !program_file.isExecutable()) {
        // A program that is not there fails to start as it would outside the sandbox; with the
        // slash, nothing can run should one appear meanwhile.
        process.setProcessEnvironment(env);
        process.start(resolved + QLatin1Char('/'), args);
        return {};
    }
    // The program, the engine package and the modules beside it are seen wherever they lie,
    // under the private /tmp too.
    RegionSandboxSpec bound = spec;
    bound.readable << program_file.absolutePath();
    const QString package = given.value(QStringLiteral("QVN_PYTHON_PATH"));
    if (!package.isEmpty() && QFileInfo(package).isDir())
        bound.readable << package;
    QStringList command{shell_quoted(resolved)};
    for (const QString& arg : args)
        command << shell_quoted(arg);
    env.insert(QStringLiteral("QVN_SANDBOX_COMMAND"), command.join(QLatin1Char(' ')));
    process.setProcessEnvironment(env);
    // Only standard input, output and error reach the code: whatever else the region holds or
    // was given by its own parent closes at the exec.
    const QByteArray filter = syscall_filter();
    const int filter_fd = filter.isEmpty() ? -1 : ::memfd_create("qvn-filter", MFD_CLOEXEC);
    if (filter_fd < 0 ||
        ::write(filter_fd, filter.constData(), size_t(filter.size())) != filter.size() ||
        ::lseek(filter_fd, 0, SEEK_SET) != 0) {
        if (filter_fd >= 0)
            ::close(filter_fd);
        const QString why = QStringLiteral("User code is not run here, because its sandbox's "
                                           "system call filter could not be made");
        std::fprintf(stderr, "%s\n", why.toUtf8().constData());
        std::fflush(stderr);
        return why;
    }
    // bwrap tells the pid of its program on one pipe and waits on the other until pasta has
    // given that program its network.
    int info[2] = {-1, -1};
    int block[2] = {-1, -1};
    if (spec.network.outside && (::pipe2(info, O_CLOEXEC) != 0 || ::pipe2(block, O_CLOEXEC) != 0)) {
        close_all({filter_fd, info[0], info[1], block[0], block[1]});
        const QString why = QStringLiteral("User code is not run here, because its sandbox's "
                                           "network could not be made");
        std::fprintf(stderr, "%s\n", why.toUtf8().constData());
        std::fflush(stderr);
        return why;
    }
    const RegionSandboxBounds bounds = spec.bounds;
    // Every sandbox runs under the region's own uid, so RLIMIT_NPROC would count every user's
    // processes against each one's bound (and not hold at all for a root region): processes,
    // like the memory and CPU of a whole sandbox, are bounded by cgroups of its own alone.
    RegionSandboxGroups groups = RegionSandboxGroups::make(bounds);
    if (!groups.missing.isEmpty() && !bounds.without_groups) {
        groups.remove();
        close_all({filter_fd, info[0], info[1], block[0], block[1]});
        QStringList missing = groups.missing;
        const QString last = missing.takeLast();
        const QString why =
            QStringLiteral("User code is not run here, because the region cannot make the "
                           "control groups that bound its %1 together; run the region with a "
                           "cgroup delegated to it (a systemd service with Delegate=yes), or set "
                           "\"sandbox_without_cgroups\": true in region.json to bound each of "
                           "its processes alone")
                .arg(missing.isEmpty()
                         ? last
                         : missing.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last);
        std::fprintf(stderr, "%s\n", why.toUtf8().constData());
        std::fflush(stderr);
        return why;
    }
    // The filter, pipes and listener reach bwrap under the numbers they have here, which none of
    // QProcess's own descriptors can have.
    process.setChildProcessModifier([then = process.childProcessModifier(), filter_fd,
                                     procs = groups.procs, bounds,
                                     given = std::array{info[1], block[0], spec.network.listener}] {
        child_fds::close_beyond_stdio_on_exec();
        ::fcntl(filter_fd, F_SETFD, 0);
        for (const int fd : given) {
            if (fd >= 0)
                ::fcntl(fd, F_SETFD, 0);
        }
        for (const int fd : procs)
            (void)!::write(fd, "0", 1);
        if (bounds.memory_mb > 0 && !ADDRESS_SANITIZED)
            set_limit(RLIMIT_AS, rlim_t(bounds.memory_mb) << 20);
        if (bounds.open_files > 0)
            set_limit(RLIMIT_NOFILE, rlim_t(bounds.open_files));
        if (bounds.disk_mb > 0)
            set_limit(RLIMIT_FSIZE, rlim_t(bounds.disk_mb) << 20);
        // SIGXCPU at the bound, which says why it ended; SIGKILL a little after, for code
        // that ignores it.
        if (bounds.cpu_sec > 0) {
            const rlimit cpu{rlim_t(bounds.cpu_sec), rlim_t(bounds.cpu_sec) + CPU_GRACE_SEC};
            ::setrlimit(RLIMIT_CPU, &cpu);
        }
        if (then)
            then();
    });
    // Into a file rather than a pipe of the region's, which a sandbox that outlives the region
    // would write into with no reader.
    if (!spec.output_file.isEmpty()) {
        process.setStandardOutputFile(spec.output_file, QIODevice::Append);
        process.setStandardErrorFile(spec.output_file, QIODevice::Append);
    }
    QStringList network_args;
    if (spec.network.outside)
        network_args << QStringLiteral("--info-fd") << QString::number(info[1])
                     << QStringLiteral("--block-fd") << QString::number(block[0]);
    process.start(bwrap_program(),
                  bwrap_arguments(bound, process.workingDirectory()) + network_args +
                      QStringList{QStringLiteral("--seccomp"), QString::number(filter_fd),
                                  QStringLiteral("--"), QStringLiteral("/bin/sh"),
                                  QStringLiteral("-c"), QString::fromLatin1(EXEC_SCRIPT),
                                  QStringLiteral("quorvan-sandbox")});
    close_all({filter_fd, info[1], block[0]});
    // The watch over the home, and the groups that go with the process object.
    delete process.findChild<RegionSandboxWatch*>(QString(), Qt::FindDirectChildrenOnly);
    new RegionSandboxWatch(process, bounds, std::move(groups),
                           spec.writable.isEmpty() ? QString() : real_path(spec.writable.first()));
    if (!spec.network.outside)
        return {};
    return connect_network(process, spec.network, info[0], block[1], spec.output_file);
}

bool RegionSandbox::killed(const QProcess& process) {
    if (process.exitStatus() == QProcess::CrashExit)
        return true;
    // bwrap answers a program ended by signal N with exit code 128 + N.
    return process.exitCode() > 128 && process.exitCode() < 128 + 65;
}

QString RegionSandbox::over_bound(const QProcess& process, const QString& who,
                                  const QString& said) {
    const auto* watch =
        process.findChild<RegionSandboxWatch*>(QString(), Qt::FindDirectChildrenOnly);
    return watch ? watch->over_bound(who, said) : QString();
}

namespace {

// Parents, names and whether it has ended (a zombie) of every process, read once.
struct ProcessTable {
    QHash<qint64, qint64> parent_of;
    QHash<qint64, QByteArray> name_of;
    QSet<qint64> ended;
};

ProcessTable process_table() {
    ProcessTable out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ")".
        const QByteArray text = stat.read(4096);
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
        if (fields.size() < 2)
            continue;
        out.parent_of.insert(pid, fields[1].toLongLong());
        out.name_of.insert(pid, text.mid(open + 1, close - open - 1));
        if (fields[0] == "Z")
            out.ended.insert(pid);
    }
    return out;
}

qint64 program_in(const ProcessTable& table, qint64 launcher_pid) {
    qint64 current = launcher_pid;
    for (int depth = 0; depth < 4 && table.name_of.value(current) == "bwrap"; ++depth) {
        qint64 child = 0;
        for (auto it = table.parent_of.cbegin(); it != table.parent_of.cend(); ++it) {
            if (it.value() == current) {
                child = it.key();
                break;
            }
        }
        if (child == 0)
            return launcher_pid;
        current = child;
    }
    return table.name_of.value(current) == "bwrap" ? launcher_pid : current;
}

} // namespace

qint64 RegionSandbox::program_pid(qint64 launcher_pid) {
    return program_in(process_table(), launcher_pid);
}

void RegionSandbox::terminate_program(qint64 launcher_pid) {
    const qint64 program = launcher_pid > 0 ? program_pid(launcher_pid) : 0;
    if (program > 0 && program != launcher_pid)
        ::kill(pid_t(program), SIGTERM);
}

qint64 RegionSandbox::first_in_namespace(qint64 launcher_pid) {
    if (launcher_pid <= 0)
        return 0;
    const ProcessTable table = process_table();
    for (auto it = table.parent_of.cbegin(); it != table.parent_of.cend(); ++it) {
        if (it.value() == launcher_pid && table.name_of.value(it.key()) == "bwrap" &&
            !table.ended.contains(it.key()))
            return it.key();
    }
    return 0;
}

void RegionSandbox::kill_namespace(qint64 launcher_pid) {
    if (const qint64 first = first_in_namespace(launcher_pid); first > 0)
        ::kill(pid_t(first), SIGKILL);
}

void RegionSandbox::kill(QProcess& process) {
    kill_namespace(process.processId());
    process.kill();
}

void RegionSandbox::end_program_children(qint64 launcher_pid) {
    // A process forked while the table was read is found in the next round.
    for (int round = 0; round < 5 && launcher_pid > 0; ++round) {
        const ProcessTable table = process_table();
        const qint64 program = program_in(table, launcher_pid);
        if (program == launcher_pid)
            return;
        QList<qint64> beneath{launcher_pid};
        int killed = 0;
        for (qsizetype i = 0; i < beneath.size(); ++i) {
            for (auto it = table.parent_of.cbegin(); it != table.parent_of.cend(); ++it) {
                if (it.value() != beneath[i])
                    continue;
                beneath << it.key();
                if (it.key() != program && table.name_of.value(it.key()) != "bwrap" &&
                    !table.ended.contains(it.key()) && ::kill(pid_t(it.key()), SIGKILL) == 0)
                    ++killed;
            }
        }
        if (killed == 0)
            return;
    }
}

} // namespace quorvancore
