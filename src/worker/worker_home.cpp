// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_home.h"

#include "sdk/core/core_def.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <pybind11/eval.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace py = pybind11;

namespace quorvancore {

namespace {

// Compares text only, so both paths must already be clean and absolute. The added slash keeps a
// sibling out: with root "/srv/a", "/srv/a/x" is inside but "/srv/ab" is not.
bool inside(const QString& path, const QString& root) {
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

} // namespace

WorkerHome::WorkerHome(const QString& real_home) {
    // canonicalFilePath() is empty for a path that does not exist, and then the cleaned absolute
    // path stands in. resolve() compares canonical paths with this value, so a home reached
    // through a link must be stored with the link followed.
    const QString canonical = QFileInfo(real_home).canonicalFilePath();
    real_home_ = canonical.isEmpty() ? QDir::cleanPath(QDir(real_home).absolutePath()) : canonical;
}

QString WorkerHome::outside_msg(const QString& path) {
    return QStringLiteral("Path is outside the Worker's home folder: ") + path;
}

std::optional<QString> WorkerHome::resolve(const QString& path) const {
    // System calls end a path at the first NUL, so the text checked here and the file opened later
    // could otherwise differ.
    if (path.contains(QChar(u'\0')))
        return std::nullopt;
    const QString virt = CoreDef::NODE_HOME_PATH;
    QString rest;
    // An empty or relative path counts from the home, so "" names the home itself. An absolute one
    // must lie under the virtual or the real home, and loses that prefix: "/home/ubuntu/a/../b"
    // becomes "/b".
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
    // Catches relative paths that climb out, such as "../x", which the branches above take over
    // unchecked.
    if (!inside(joined, real_home_))
        return std::nullopt;
    // Links: the deepest part that exists must resolve inside the home.
    QString existing = joined;
    QString tail;
    // Climbs from the full path to the deepest part that exists, collecting the missing names in
    // `tail`. If only "<home>/a" exists, "<home>/a/new/f.txt" ends with `existing` at "<home>/a"
    // and `tail` as "/new/f.txt". exists() follows links and is false for a dangling one, so
    // isSymLink() is needed to stop there instead of stepping over it.
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink() &&
           existing != real_home_) {
        tail = QLatin1Char('/') + QFileInfo(existing).fileName() + tail;
        existing = QFileInfo(existing).path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty() || !inside(canonical, real_home_))
        return std::nullopt; // a dangling link or one pointing out
    // Links in the existing part are already followed in the result, so it can differ from the
    // joined path even for a plain name.
    return canonical + tail;
}

QString WorkerHome::resolve_or_throw(const QString& path) const {
    std::optional<QString> real = resolve(path);
    if (!real)
        throw ValueError(outside_msg(path));
    return *real;
}

QString WorkerHome::to_virtual(const QString& real_path) const {
    // Expects a real path in the form resolve() returns; a path outside the home comes back
    // unchanged.
    if (inside(real_path, real_home_))
        return CoreDef::NODE_HOME_PATH + real_path.mid(real_home_.size());
    return real_path;
}

namespace {

// The kinds' table says whether the driver is here and, when not, what brings it.
QByteArray installer_text(QVNConn kind) {
    QByteArray text;
    // The text is copied into a QByteArray inside the call, so no Python object is used outside
    // the engine's run.
    Engine::instance().run([&] {
        text = QByteArray::fromStdString(
            py::module_::import("quorvancore.db_kinds")
                .attr("installer_script")(kind.name().toStdString(),
                                          QVNConnNames::get_name(kind).toStdString())
                .cast<std::string>());
    });
    return text;
}

// Builds the database under a ".part" name and renames it last, so `path` never holds a
// half-filled database. A leftover ".part" is removed first, because CREATE TABLE would fail on
// its existing tables.
const char* const SAMPLE_DATABASE_PY = R"PY(
def make_sample_database(path):
    import os
    import sqlite3
    tmp = path + ".part"
    if os.path.exists(tmp):
        os.remove(tmp)
    con = sqlite3.connect(tmp)
    try:
        con.executescript("""
            CREATE TABLE artists (ArtistId INTEGER PRIMARY KEY, Name TEXT NOT NULL);
            CREATE TABLE albums (AlbumId INTEGER PRIMARY KEY, Title TEXT NOT NULL,
                                 ArtistId INTEGER NOT NULL REFERENCES artists(ArtistId));
        """)
        con.executemany("INSERT INTO artists VALUES (?, ?)", [
            (1, "The Lanterns"), (2, "Mira Sol"), (3, "Northbound Trio"),
            (4, "Velvet Harbour"), (5, "Kestrel"), (6, "Amber Static")])
        con.executemany("INSERT INTO albums VALUES (?, ?, ?)", [
            (1, "Paper Moons", 1), (2, "Night Ferry", 1), (3, "Low Tide Lights", 1),
            (4, "Solstice", 2), (5, "Terracotta", 2), (6, "Cold Rails", 3),
            (7, "Three Rivers", 3), (8, "Saltwater Rooms", 4), (9, "Harbour Songs", 4),
            (10, "Updraft", 5), (11, "Feathers and Wire", 5), (12, "Signal Noise", 6)])
        con.commit()
    finally:
        con.close()
    os.replace(tmp, path)
)PY";

} // namespace

QString WorkerHome::sample_database_path() {
    return CoreDef::NODE_HOME_PATH + QStringLiteral("/quorvan/samples/music.db");
}

QString WorkerHome::installer_path(const QString& kind_name) {
    // The kind's name is lowercased for the file: "ABC" gives "install_abc_driver.sh".
    return CoreDef::NODE_HOME_PATH +
           QStringLiteral("/quorvan/installers/install_%1_driver.sh").arg(kind_name.toLower());
}

// The first failure ends the seeding with false, and what comes after it is not tried. A later
// call carries on, since files that already exist are skipped.
bool WorkerHome::seed_template_files() const noexcept {
    try {
        for (const QVNConn kind : QVNConn::all()) {
            if (!kind.is_extension())
                continue;
            const QString path = resolve_or_throw(installer_path(kind.name()));
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                continue;
            QDir().mkpath(QFileInfo(path).path());
            QSaveFile script(path);
            // The order matters: the installer text is asked for only once the file is open, and
            // QSaveFile puts the script at `path` only on commit, so a failure leaves no partial
            // script behind.
            if (!script.open(QIODevice::WriteOnly) || script.write(installer_text(kind)) < 0 ||
                !script.commit())
                return false;
            // The script has to be executable by its owner, and can be given these rights only
            // after commit() has put it in place.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QString db = resolve_or_throw(sample_database_path());
        if (QFileInfo::exists(db) || QFileInfo(db).isSymLink())
            return true;
        QDir().mkpath(QFileInfo(db).path());
        Engine::instance().run([&] {
            // The script runs in a dictionary of its own, so its function does not land in the
            // interpreter's main module.
            py::dict scope;
            scope["__builtins__"] = py::module_::import("builtins");
            py::exec(SAMPLE_DATABASE_PY, scope);
            scope["make_sample_database"](db.toStdString());
        });
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace quorvancore
