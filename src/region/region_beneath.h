// SPDX-License-Identifier: GPL-3.0-or-later
// Writing, as the region, into a folder a user can write: every name is opened relative to its
// parent's descriptor without following a link, so nothing a user planted there (a link to a
// folder elsewhere, a file made beforehand) can turn the region's write into one outside it.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace quorvancore::region_beneath {

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd();
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Gives the descriptor up (to close it and see what its close says).
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Makes `base`/`relative` (each level made when missing, none a link) and copies the files and
// folders of `from` into it; a link in `from` is skipped. Files are created new, never opened
// when there. False with `*error` set when anything is in the way.
bool copy_folder(const QString& from, const QString& base, const QString& relative, QString* error);

// The folder `base`/`relative` as it is (nothing made), no level of `relative` a link.
Fd open_folder(const QString& base, const QString& relative);
// The names in the folder `dir`; with `folders_only` only those of folders (links are not).
QStringList names_in(int dir, bool folders_only);
// Removes `name` of the folder `parent` and, when it is a folder, all it holds; a link is
// removed itself, never followed. True when nothing of it is left.
bool remove_at(int parent, const QString& name);

} // namespace quorvancore::region_beneath
