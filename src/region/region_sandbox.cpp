// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_sandbox.h"
#include "sdk/core/child_fds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <cstdio>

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

QByteArray last_line(const QByteArray& text) {
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last().trimmed().left(300);
}

} // namespace

QString RegionSandbox::bwrap_program() {
    const QString given = qEnvironmentVariable("QVN_SANDBOX_PROGRAM");
    return given.isEmpty() ? QStringLiteral("/usr/bin/bwrap") : given;
}

QStringList RegionSandbox::bwrap_arguments(const RegionSandboxSpec& spec,
                                           const QString& working_dir) {
    QStringList args{
        QStringLiteral("--ro-bind"), QStringLiteral("/"),       QStringLiteral("/"),
        QStringLiteral("--dev"),     QStringLiteral("/dev"),    QStringLiteral("--proc"),
        QStringLiteral("/proc"),     QStringLiteral("--tmpfs"), QStringLiteral("/tmp")};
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
    args << QStringLiteral("--unshare-pid") << QStringLiteral("--unshare-ipc")
         << QStringLiteral("--die-with-parent") << QStringLiteral("--new-session");
    if (!working_dir.isEmpty())
        args << QStringLiteral("--chdir") << real_path(working_dir);
    return args;
}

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
    process.setChildProcessModifier([then = process.childProcessModifier()] {
        child_fds::close_beyond_stdio_on_exec();
        if (then)
            then();
    });
    process.start(bwrap_program(),
                  bwrap_arguments(bound, process.workingDirectory()) +
                      QStringList{QStringLiteral("--"), QStringLiteral("/bin/sh"),
                                  QStringLiteral("-c"), QString::fromLatin1(EXEC_SCRIPT),
                                  QStringLiteral("quorvan-sandbox")});
    return {};
}

void RegionSandbox::terminate(QProcess& process) {
    const qint64 launcher = process.processId();
    const qint64 program = launcher > 0 ? program_pid(launcher) : 0;
    if (program > 0 && program != launcher)
        ::kill(pid_t(program), SIGTERM);
    else
        process.terminate();
}

bool RegionSandbox::killed(const QProcess& process) {
    if (process.exitStatus() == QProcess::CrashExit)
        return true;
    // bwrap answers a program ended by signal N with exit code 128 + N.
    return process.exitCode() > 128 && process.exitCode() < 128 + 65;
}

qint64 RegionSandbox::program_pid(qint64 launcher_pid) {
    // Parents and names of every process, read once.
    QHash<qint64, qint64> parent_of;
    QHash<qint64, QByteArray> name_of;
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
        parent_of.insert(pid, fields[1].toLongLong());
        name_of.insert(pid, text.mid(open + 1, close - open - 1));
    }
    qint64 current = launcher_pid;
    for (int depth = 0; depth < 4 && name_of.value(current) == "bwrap"; ++depth) {
        qint64 child = 0;
        for (auto it = parent_of.cbegin(); it != parent_of.cend(); ++it) {
            if (it.value() == current) {
                child = it.key();
                break;
            }
        }
        if (child == 0)
            return launcher_pid;
        current = child;
    }
    return name_of.value(current) == "bwrap" ? launcher_pid : current;
}

} // namespace quorvancore
