// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/local_file_meta_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

namespace quorvancore {

// Lists local folders as ObjectStorageMeta records, down to a set number of levels. get_tree
// starts the walk, and list_folder and folder_entry then call each other, with folder_entry
// lowering the remaining levels at each step down. A folder at the limit stays NOT_LOADED, which
// tells it apart from a loaded folder with no entries. The status names convert to text and back
// through the same switch.
QString StorageMetaChildrenLoadStatus::name() const {
    switch (value_) {
    case NOT_LOADED:
        return QStringLiteral("NOT_LOADED");
    case LOADING:
        return QStringLiteral("LOADING");
    case LOADED:
        return QStringLiteral("LOADED");
    }
    return {};
}

// Compares with name(), exactly and with case, so a new status must be added both to that switch
// and to this list. Unknown text gives nullopt.
std::optional<StorageMetaChildrenLoadStatus>
StorageMetaChildrenLoadStatus::from_str(QStringView text) {
    for (Value v : {NOT_LOADED, LOADING, LOADED})
        if (StorageMetaChildrenLoadStatus(v).name() == text)
            return StorageMetaChildrenLoadStatus(v);
    return std::nullopt;
}

LocalFileMetaTree::LocalFileMetaTree(const LocalFileMetaTreeOptions& options) : options_(options) {}

namespace {

// The root "/" stays as it is, so keys built on it do not begin with "//".
QString with_slash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

std::optional<QDateTime> modified_time(const QFileInfo& info, bool in_utc) {
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return std::nullopt;
    // Both branches give the same instant; only the zone it is expressed in differs.
    return in_utc ? modified.toUTC() : modified.toTimeZone(QTimeZone::systemTimeZone());
}

} // namespace

ObjectStorageMetaPtr LocalFileMetaTree::folder_entry(const QString& path, const QString& name,
                                                     const QString& prefix, int levels_left) const {
    auto meta = std::make_shared<ObjectStorageMeta>();
    meta->name = name;
    meta->key = path;
    meta->prefix = prefix;
    meta->is_folder = true;
    meta->last_modified = modified_time(QFileInfo(path), options_.get_dates_in_utc);
    // With no levels left, the children stay empty and the status stays NOT_LOADED. Otherwise the
    // status is LOADED even if the listing came back empty.
    if (levels_left > 0) {
        meta->children = list_folder(path, levels_left - 1);
        meta->children_loaded = StorageMetaChildrenLoadStatus::LOADED;
    }
    return meta;
}

// With max_level 1, the asked folder is listed with 1, its subfolders are listed with 0, and the
// folders inside those stay NOT_LOADED.
QList<ObjectStorageMetaPtr> LocalFileMetaTree::list_folder(const QString& path,
                                                           int levels_left) const {
    QList<ObjectStorageMetaPtr> out;
    QDir dir(path);
    if (!dir.exists() || !dir.isReadable())
        return out;
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    const QString prefix = with_slash(path);
    out.reserve(entries.size());
    for (const QFileInfo& info : entries) {
        const QString key = prefix + info.fileName();
        // isDir() follows links, so a link to a folder is listed as a folder. The falling level
        // count ends the walk even when a link points back to a parent.
        if (info.isDir()) {
            out.append(folder_entry(key, info.fileName(), prefix, levels_left));
            continue;
        }
        auto meta = std::make_shared<ObjectStorageMeta>();
        meta->name = info.fileName();
        meta->key = key;
        meta->prefix = prefix;
        meta->size = info.size();
        meta->is_folder = false;
        meta->last_modified = modified_time(info, options_.get_dates_in_utc);
        // A file has nothing beneath it, so it counts as loaded from the start.
        meta->children_loaded = StorageMetaChildrenLoadStatus::LOADED;
        out.append(meta);
    }
    return out;
}

QList<ObjectStorageMetaPtr> LocalFileMetaTree::get_tree(const QString& prefix) const {
    if (prefix.isEmpty()) {
        const QString home = QDir::homePath();
        // The name is empty when the home folder is "/" itself; the full path then serves as the
        // label.
        const QString home_name = QFileInfo(home).fileName();
        return {
            folder_entry(home, home_name.isEmpty() ? home : home_name,
                         with_slash(QFileInfo(home).absolutePath()), options_.max_level),
            folder_entry(QStringLiteral("/"), QStringLiteral("/"), QString(), options_.max_level)};
    }
    // Even with max_level 0 the folder's own entries are listed; the limit applies to the folders
    // among them.
    return list_folder(prefix, options_.max_level);
}

} // namespace quorvancore
