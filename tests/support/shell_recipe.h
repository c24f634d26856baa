// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the commands a box tells the user to type, as a terminal would: bash in a folder of its
// own, what the user types given on standard input, Debian's python3 first on the path.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace qvn_test {

struct RecipeRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// `files` are written into the folder first (name, bytes).
inline RecipeRun run_recipe(const QString& commands, const QByteArray& typed,
                            const QList<std::pair<QString, QByteArray>>& files = {}) {
    QTemporaryDir dir;
    for (const auto& [name, bytes] : files) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
    }
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    QFile::link(QStringLiteral("/usr/bin/python3"), dir.filePath(QStringLiteral("bin/python3")));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("bin")) + QLatin1Char(':') +
                                           env.value(QStringLiteral("PATH")));
    env.remove(QStringLiteral("PYTHONPATH"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral("bash"), {QStringLiteral("-e"), QStringLiteral("-c"), commands});
    p.write(typed);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

} // namespace qvn_test
