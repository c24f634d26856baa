// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's home folder: every path a request names is a path under the home as the
// desktop sees it ("/home/ubuntu/..."), and resolves to a real path inside the home or not
// at all.
#pragma once

#include <QString>

#include <optional>

namespace quorvancore {

class WorkerHome {
public:
    explicit WorkerHome(const QString& real_home);

    QString real_home() const { return real_home_; }
    // The real path of a path a request names, after "..", links and absolute names; nullopt
    // when it lies outside the home (also through a link). The path need not exist.
    std::optional<QString> resolve(const QString& path) const;
    // resolve() or throws ValueError "Path is outside the Worker's home folder: <path>".
    QString resolve_or_throw(const QString& path) const;
    // The path as the desktop names it ("/home/ubuntu/<rest>").
    QString to_virtual(const QString& real_path) const;
    static QString outside_msg(const QString& path);

    // What a worker template's home holds, written where missing (never over the user's own
    // files): a driver installer per extension kind under quorvan/installers/ and a small
    // SQLite database of artists and their albums. The database needs the engine. False when
    // something could not be written; it never throws, so no request fails for it.
    bool seed_template_files() const noexcept;
    // The sample database as a request names it.
    static QString sample_database_path();
    static QString installer_path(const QString& kind_name);

private:
    QString real_home_;
};

} // namespace quorvancore
