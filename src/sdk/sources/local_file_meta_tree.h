// SPDX-License-Identifier: GPL-3.0-or-later
// Listings of local folders as storage metadata: the same record shape as object-storage and
// worker listings, so the explorer builds its trees from one kind of entry.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

namespace quorvancore {

class StorageMetaChildrenLoadStatus {
public:
    enum Value { NOT_LOADED, LOADING, LOADED };
    StorageMetaChildrenLoadStatus() = default;
    constexpr StorageMetaChildrenLoadStatus(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;
    static std::optional<StorageMetaChildrenLoadStatus> from_str(QStringView text);

private:
    Value value_ = NOT_LOADED;
};

struct ObjectStorageMeta;
using ObjectStorageMetaPtr = std::shared_ptr<ObjectStorageMeta>;

// One file or folder. `key` is the full path, `prefix` the folder it lies in (with a trailing
// "/"); files carry their size; times carry their zone.
struct ObjectStorageMeta {
    QString name;
    QString key;
    QString prefix;
    std::optional<qint64> size;
    bool is_folder = false;
    std::optional<QDateTime> last_modified;
    StorageMetaChildrenLoadStatus children_loaded = StorageMetaChildrenLoadStatus::NOT_LOADED;
    QList<ObjectStorageMetaPtr> children;
};

struct LocalFileMetaTreeOptions {
    int max_level = 0;             // folder levels listed below the asked one
    bool get_dates_in_utc = false; // else in the local time zone
};

class LocalFileMetaTree {
public:
    explicit LocalFileMetaTree(const LocalFileMetaTreeOptions& options = {});

    // "" gives the two starting points, the home folder and "/"; otherwise the entries directly
    // under the folder, folders first, each group by name without regard to case. Hidden
    // entries are left out; an unreadable folder gives an empty list.
    QList<ObjectStorageMetaPtr> get_tree(const QString& prefix) const;

    int max_level() const { return options_.max_level; }
    bool get_dates_in_utc() const { return options_.get_dates_in_utc; }

private:
    ObjectStorageMetaPtr folder_entry(const QString& path, const QString& name,
                                      const QString& prefix, int levels_left) const;
    QList<ObjectStorageMetaPtr> list_folder(const QString& path, int levels_left) const;

    LocalFileMetaTreeOptions options_;
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::StorageMetaChildrenLoadStatus)
