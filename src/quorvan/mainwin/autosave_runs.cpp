// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwin/autosave_runs.h"

#include "platform/log_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/ws/wsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>

namespace quorvan {

namespace {

log_manager::Logger& logger() {
    return log_manager::get_logger(log_manager::Log::MAIN_WIN);
}

const QString kRecordPrefix = QStringLiteral("run-");
const QString kRecordSuffix = QStringLiteral(".json");
const QString kLockSuffix = QStringLiteral(".lock");

// A worksheet's name as one file name: no folder parts, no hidden name, never empty.
QString file_name_for(const QString& ws_name) {
    QString name;
    for (const QChar c : ws_name)
        name += (c.isPrint() && !QStringLiteral("/\\:*?\"<>|").contains(c)) ? c : QChar(u'_');
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    name = name.left(120).trimmed();
    return name.isEmpty() ? QStringLiteral("worksheet") : name;
}

QString unique_path(const QString& dir, const QString& base, const QString& ext) {
    QString path = QDir(dir).filePath(base + ext);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(dir).filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext));
    return path;
}

QString worksheet_name(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        try {
            const auto content = quorvancore::WsFile::read_bytes(file.readAll(), false);
            const QString name = content.doc.value(QStringLiteral("ws_name")).toString();
            if (!name.trimmed().isEmpty())
                return name;
        } catch (...) {
            logger().warning(QStringLiteral("Could not read the autosave ") + path,
                             {.exc_info = true});
        }
    }
    return QFileInfo(path).completeBaseName();
}

} // namespace

struct AutosaveRuns::LostRun {
    QString record;
    std::unique_ptr<QLockFile> lock;
    QStringList files;
};

AutosaveRuns::AutosaveRuns(std::function<QStringList()> current, QObject* parent)
    : QObject(parent), dir_(quorvancore::CoreDef::AUTOSAVE_PATH()),
      run_id_(QUuid::createUuid().toString(QUuid::WithoutBraces)), current_(std::move(current)) {
    if (!QDir().mkpath(dir_)) {
        logger().error(QStringLiteral("Could not create the autosave folder ") + dir_);
        return;
    }
    // The lock first: a record is never seen without its live lock.
    lock_ = std::make_unique<QLockFile>(lock_path(run_id_));
    lock_->setStaleLockTime(0); // stale only when its process is gone
    if (!lock_->tryLock(0)) {
        logger().error(QStringLiteral("Could not mark this run in the autosave folder"));
        lock_.reset();
        return;
    }
    write_record({});
    // A worksheet's autosave appears there: the record follows before the next crash can.
    watcher_.addPath(dir_);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { refresh(); });
}

AutosaveRuns::~AutosaveRuns() {
    end_run();
}

QString AutosaveRuns::record_path(const QString& id) const {
    return QDir(dir_).filePath(kRecordPrefix + id + kRecordSuffix);
}

QString AutosaveRuns::lock_path(const QString& id) const {
    return QDir(dir_).filePath(kRecordPrefix + id + kLockSuffix);
}

void AutosaveRuns::write_record(const QStringList& process_uuids) {
    QSaveFile file(record_path(run_id_));
    const QJsonObject doc{{"pid", QCoreApplication::applicationPid()},
                          {"started", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                          {"worksheets", QJsonArray::fromStringList(process_uuids)}};
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(doc).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        logger().error(QStringLiteral("Could not write the run record ") + file.fileName() +
                       QStringLiteral(": ") + file.errorString());
        return;
    }
    claimed_ = process_uuids;
}

void AutosaveRuns::refresh() {
    if (ended_ || !lock_ || !current_)
        return;
    try {
        QStringList now = current_();
        now.removeAll(QString());
        now.sort();
        now.removeDuplicates();
        // Worksheets closed meanwhile stay listed while their autosave is still there.
        for (const QString& old : std::as_const(claimed_))
            if (!now.contains(old) && !autosaves_of({old}).isEmpty())
                now << old;
        now.sort();
        if (now != claimed_)
            write_record(now);
    } catch (...) {
        logger().error(QStringLiteral("Could not update the run record"), {.exc_info = true});
    }
}

bool AutosaveRuns::claims(const QString& autosave_path) const {
    const QString name = QFileInfo(autosave_path).fileName();
    return std::any_of(claimed_.begin(), claimed_.end(), [&](const QString& uuid) {
        return name.endsWith(QLatin1Char('-') + uuid + quorvancore::CoreDef::APP_FILE_TYPE);
    });
}

void AutosaveRuns::end_run() {
    if (ended_)
        return;
    ended_ = true;
    watcher_.disconnect(this);
    // Runs found lost and not settled stay as they were, for the next start.
    for (auto& run : lost_)
        run->lock->unlock();
    lost_.clear();
    if (!lock_)
        return;
    QFile::remove(record_path(run_id_));
    lock_->unlock();
    lock_.reset();
}

QStringList AutosaveRuns::read_record(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonValue list = QJsonDocument::fromJson(file.readAll()).object().value("worksheets");
    QStringList out;
    for (const QJsonValue& v : list.toArray())
        if (v.isString() && !v.toString().isEmpty())
            out << v.toString();
    return out;
}

QStringList AutosaveRuns::autosaves_of(const QStringList& process_uuids) const {
    const QString& ext = quorvancore::CoreDef::APP_FILE_TYPE;
    QStringList out;
    const QStringList names =
        QDir(dir_).entryList({QLatin1Char('*') + ext}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names)
        for (const QString& uuid : process_uuids)
            if (name.endsWith(QLatin1Char('-') + uuid + ext)) {
                out << QDir(dir_).filePath(name);
                break;
            }
    return out;
}

QList<LostAutosave> AutosaveRuns::find_lost() {
    QList<LostAutosave> out;
    if (ended_)
        return out;
    const QStringList records =
        QDir(dir_).entryList({kRecordPrefix + QLatin1Char('*') + kRecordSuffix}, QDir::Files);
    for (const QString& record_name : records) {
        const QString id = record_name.mid(
            kRecordPrefix.size(), record_name.size() - kRecordPrefix.size() - kRecordSuffix.size());
        if (id == run_id_ || std::any_of(lost_.begin(), lost_.end(), [&](const auto& run) {
                return run->record == record_path(id);
            }))
            continue;
        auto lock = std::make_unique<QLockFile>(lock_path(id));
        lock->setStaleLockTime(0);
        // Held: that run still lives, or another start is offering its autosaves now.
        if (!lock->tryLock(0))
            continue;
        const QString record = record_path(id);
        const QStringList files = autosaves_of(read_record(record));
        if (files.isEmpty()) {
            // It left nothing to offer.
            QFile::remove(record);
            lock->unlock();
            continue;
        }
        for (const QString& f : files)
            out.append(
                {.path = f, .ws_name = worksheet_name(f), .saved = QFileInfo(f).lastModified()});
        lost_.push_back(std::make_unique<LostRun>(
            LostRun{.record = record, .lock = std::move(lock), .files = files}));
    }
    std::sort(out.begin(), out.end(), [](const LostAutosave& a, const LostAutosave& b) {
        return a.saved != b.saved ? a.saved < b.saved : a.path < b.path;
    });
    return out;
}

QString AutosaveRuns::recovered_dir() {
    return quorvancore::CoreDef::WORKING_DIR() + QStringLiteral("/recovered");
}

QStringList AutosaveRuns::settle(Answer answer) {
    QStringList reopened;
    const QString& ext = quorvancore::CoreDef::APP_FILE_TYPE;
    if (answer == Answer::REOPEN && !QDir().mkpath(recovered_dir()))
        logger().error(QStringLiteral("Could not create ") + recovered_dir());
    for (auto& run : lost_) {
        bool all_gone = answer != Answer::LATER;
        for (const QString& file : std::as_const(run->files)) {
            if (answer == Answer::DISCARD) {
                if (QFile::exists(file) && !QFile::remove(file)) {
                    logger().error(QStringLiteral("Could not remove the autosave ") + file);
                    all_gone = false;
                }
            } else if (answer == Answer::REOPEN) {
                const QString target =
                    unique_path(recovered_dir(), file_name_for(worksheet_name(file)), ext);
                // A copy where a rename cannot move it (another file system).
                if (QFile::rename(file, target)) {
                    reopened << target;
                } else if (QFile::copy(file, target)) {
                    reopened << target;
                    all_gone = QFile::remove(file) && all_gone;
                } else {
                    logger().error(QStringLiteral("Could not move the autosave ") + file +
                                   QStringLiteral(" to ") + target);
                    all_gone = false;
                }
            }
        }
        // A run with files left keeps its record, so the next start offers them again.
        if (all_gone)
            QFile::remove(run->record);
        run->lock->unlock();
    }
    lost_.clear();
    return reopened;
}

} // namespace quorvan
