// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_model_serve.h"

#include "sdk/engine/engine.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace quorvancore {

namespace {

// Checks a model folder and then turns the current process into the Python interpreter that serves
// it. The run starts with the hash's form, goes on to the folder and the script, changes into the
// folder and ends in execv, so on success nothing after that call runs. Each check that fails goes
// through one helper, which prints a single JSON line on standard output and gives the exit code
// 3.
int refuse(const QString& why) {
    const QByteArray line =
        QJsonDocument(QJsonObject{{QStringLiteral("ready"), false}, {QStringLiteral("error"), why}})
            .toJson(QJsonDocument::Compact);
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
    return 3;
}

} // namespace

QString WorkerModelServe::check_folder(const QString& model_dir) {
    const QFileInfo dir(model_dir);
    if (model_dir.isEmpty() || !dir.isDir() || dir.isSymLink())
        return QStringLiteral("The model folder %1 does not exist").arg(model_dir);
    // Hidden and System entries are listed too, so that dot files and broken links are seen. The
    // iterator does not follow links, so a link to a folder is reported and not entered.
    QDirIterator it(model_dir,
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // A link could point the interpreter at a file outside the published folder.
        if (it.fileInfo().isSymLink())
            return QStringLiteral("The model folder holds a link: %1")
                .arg(QDir(model_dir).relativeFilePath(it.filePath()));
    }
    for (const char* name : {CONF_FILE, MODEL_FILE}) {
        // isFile() is also true for a link to a file; the walk above has already ruled links out.
        const QFileInfo file(model_dir + QLatin1Char('/') + QLatin1String(name));
        if (!file.isFile())
            return QStringLiteral("The model folder has no %1").arg(QLatin1String(name));
    }
    return {};
}

int WorkerModelServe::run(const ModelServeOptions& options) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex.match(options.model_sha256).hasMatch())
        return refuse(QStringLiteral("--model-sha256 must be 64 hexadecimal digits"));
    const QString problem = check_folder(options.model_dir);
    if (!problem.isEmpty())
        return refuse(problem);
    const QString script =
        options.script.isEmpty()
            ? Engine::package_path() + QStringLiteral("/quorvancore/model_serve.py")
            : options.script;
    if (!QFileInfo(script).isFile())
        return refuse(QStringLiteral("The model serving script %1 is missing").arg(script));
    if (::chdir(QFile::encodeName(options.model_dir).constData()) != 0)
        return refuse(QStringLiteral("Cannot enter the model folder: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));

    // Isolated mode: no user site, no PYTHON* variables, no script folder on the path.
    if (options.memory_mb < 0 || options.predict_sec < 0)
        return refuse(QStringLiteral("The model's memory and seconds cannot be negative"));
    QList<QByteArray> args{QFile::encodeName(options.python), "-I", QFile::encodeName(script),
                           QFile::encodeName(QFileInfo(options.model_dir).absoluteFilePath()),
                           options.model_sha256.toLatin1()};
    // The two bounds are passed by position, so both go as soon as one is set: 0 MB and 5 seconds
    // give "0" "5".
    if (options.memory_mb > 0 || options.predict_sec > 0)
        args << QByteArray::number(options.memory_mb) << QByteArray::number(options.predict_sec);
    std::vector<char*> argv;
    // argv borrows the buffers of args, which must stay alive and unchanged until execv.
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    // execv discards what stdio still buffers, so it is flushed first.
    std::fflush(stdout);
    ::execv(argv[0], argv.data());
    // Reached only when execv failed, with errno still telling why.
    return refuse(QStringLiteral("Cannot start %1: %2")
                      .arg(options.python, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace quorvancore
