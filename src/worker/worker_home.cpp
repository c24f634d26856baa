// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_home.h"

#include "sdk/core/core_def.h"

#include <QDir>
#include <QFileInfo>

namespace quorvancore {

namespace {

bool inside(const QString& path, const QString& root) {
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

} // namespace

WorkerHome::WorkerHome(const QString& real_home) {
    const QString canonical = QFileInfo(real_home).canonicalFilePath();
    real_home_ = canonical.isEmpty() ? QDir::cleanPath(QDir(real_home).absolutePath()) : canonical;
}

QString WorkerHome::outside_msg(const QString& path) {
    return QStringLiteral("Path is outside the Worker's home folder: ") + path;
}

std::optional<QString> WorkerHome::resolve(const QString& path) const {
    if (path.contains(QChar(u'\0')))
        return std::nullopt;
    const QString virt = CoreDef::NODE_HOME_PATH;
    QString rest;
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        rest = path;
    else if (inside(QDir::cleanPath(path), virt))
        rest = QDir::cleanPath(path).mid(virt.size());
    else if (inside(QDir::cleanPath(path), real_home_))
        rest = QDir::cleanPath(path).mid(real_home_.size());
    else
        return std::nullopt;
    // ".." is judged on the text before any link is followed.
    const QString joined = QDir::cleanPath(real_home_ + QLatin1Char('/') + rest);
    if (!inside(joined, real_home_))
        return std::nullopt;
    // Links: the deepest part that exists must resolve inside the home.
    QString existing = joined;
    QString tail;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink() &&
           existing != real_home_) {
        tail = QLatin1Char('/') + QFileInfo(existing).fileName() + tail;
        existing = QFileInfo(existing).path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty() || !inside(canonical, real_home_))
        return std::nullopt; // a dangling link or one pointing out
    return canonical + tail;
}

QString WorkerHome::resolve_or_throw(const QString& path) const {
    std::optional<QString> real = resolve(path);
    if (!real)
        throw ValueError(outside_msg(path));
    return *real;
}

QString WorkerHome::to_virtual(const QString& real_path) const {
    if (inside(real_path, real_home_))
        return CoreDef::NODE_HOME_PATH + real_path.mid(real_home_.size());
    return real_path;
}

} // namespace quorvancore
