// SPDX-License-Identifier: GPL-3.0-or-later
// Worker files: listing, folders, deletion, status and chunked reads and writes, each path
// resolved inside the home first (nothing is read or written for a path outside it).
#pragma once

#include "worker/worker_home.h"

#include <QByteArray>
#include <QJsonArray>
#include <QStringList>

#include <optional>

namespace quorvancore {

class WorkerFiles {
public:
    static constexpr qint64 CHUNK_MAX = 8 << 20;

    explicit WorkerFiles(const WorkerHome& home) : home_(home) {}

    struct Listing {
        QJsonArray meta_list;
        std::optional<QString> next_token;
    };
    // One level under `prefix`: folders first, then files, each by name; `starting_token`
    // continues a listing cut at `max_size`.
    Listing list(const QString& prefix, int max_size, const QString& starting_token) const;
    void create_folder(const QString& path) const;
    // The number of files and folders removed; a folder with content needs `delete_sub_keys`.
    int delete_keys(const QStringList& keys, bool delete_sub_keys) const;
    // {"file_path","file_size","file_epoch"} per file (folders give their files when
    // `recursive`); missing paths are left out.
    QJsonArray status(const QStringList& paths, bool recursive) const;

    struct Chunk {
        QByteArray data;
        qint64 file_size = 0;
        double mtime = 0;
        bool last = true;
    };
    Chunk read_chunk(const QString& path, qint64 offset, qint64 length) const;
    // Chunks go to "<path>.qvnpart"; the last one moves it over the target (and sets its time).
    void write_chunk(const QString& path, qint64 offset, const QByteArray& data, bool last,
                     std::optional<double> mtime) const;

private:
    const WorkerHome& home_;
};

} // namespace quorvancore
