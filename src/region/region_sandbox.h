// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a process that runs user code (a model host, a workflow's worker, a Worker and its
// startup script) inside bubblewrap: the system read-only, the region's data folder absent, a
// private /tmp, /proc and /dev, its own pid namespace, and only the folders it is given bound
// back in. Its environment keeps only what a program needs to run, never the region's own
// variables. When bubblewrap cannot start here, nothing is started and the caller gets the
// sentence saying so.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace quorvancore {

struct RegionSandboxSpec {
    QString region_dir;   // hidden from the process
    QStringList writable; // bound read-write at the same path
    QStringList readable; // files or folders bound read-only at the same path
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

    // Asks the program in the sandbox to end (SIGTERM), as QProcess::terminate would ask it
    // outside: bwrap itself would end at once and its program be killed after it.
    static void terminate(QProcess& process);

    // Whether the program a finished sandbox ran was ended by a signal (killed or crashed).
    static bool killed(const QProcess& process);

    static QString bwrap_program();

private:
    friend struct RegionSandboxProbe;
    static QStringList bwrap_arguments(const RegionSandboxSpec& spec, const QString& working_dir);
    static QProcessEnvironment environment(const QProcessEnvironment& given);
    static QString unavailable_reason(const RegionSandboxSpec& spec);
};

} // namespace quorvancore
