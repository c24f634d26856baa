// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwin/autosave_runs.h"

#include "platform/log_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/ws/wsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>

#include <sys/file.h>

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

// `base`, or with a counted suffix when that is taken. A name that already ends in one (a
// worksheet reopened from such a file) counts on from it rather than take a second one.
QString unique_path(const QString& dir, const QString& base, const QString& ext) {
    static const QRegularExpression counted(QStringLiteral("^(.+) \\(([0-9]{1,9})\\)$"));
    QString stem = base;
    int n = 2;
    if (const QRegularExpressionMatch m = counted.match(base); m.hasMatch()) {
        stem = m.captured(1);
        n = m.captured(2).toInt() + 1;
    }
    QString path = QDir(dir).filePath(base + ext);
    for (; QFileInfo::exists(path); ++n)
        path = QDir(dir).filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext));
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

// A record's worksheets by their process id, in one order whatever the order they came in.
void normalise(QList<AutosaveRuns::Worksheet>& list) {
    list.removeIf([](const AutosaveRuns::Worksheet& w) { return w.process_uuid.isEmpty(); });
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.process_uuid != b.process_uuid ? a.process_uuid < b.process_uuid
                                                : a.beside_path < b.beside_path;
    });
    list.erase(
        std::unique(list.begin(), list.end(),
                    [](const auto& a, const auto& b) { return a.process_uuid == b.process_uuid; }),
        list.end());
}

// A run's lock where QLockFile can replace no stale lock (the folder read-only, the disk full):
// taken without writing anything, by the lock every live run holds on its file, which ends with
// its process. Null when a live run or another start holds it, or the file is gone meanwhile.
std::unique_ptr<QFile> take_unwritable_lock(const QString& path) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly) || ::flock(file->handle(), LOCK_EX | LOCK_NB) != 0)
        return nullptr;
    return file;
}

} // namespace

struct AutosaveRuns::LostRun {
    QString record;
    // One of the two: the lock taken as QLockFile takes it, or as take_unwritable_lock() does.
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<QFile> unwritable_lock;
    QStringList files;
    QHash<QString, AutosaveWorker> workers; // by file
};

AutosaveRuns::AutosaveRuns(std::function<QList<Worksheet>()> current, QObject* parent)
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

void AutosaveRuns::write_record(const QList<Worksheet>& worksheets) {
    QSaveFile file(record_path(run_id_));
    // "worksheets" stays the list of process ids, as records of earlier versions have it; where
    // an autosave lies beside its file and which worker ran a worksheet is kept apart.
    QStringList uuids;
    QJsonObject beside;
    QJsonObject workers;
    for (const Worksheet& w : worksheets) {
        uuids << w.process_uuid;
        if (!w.beside_path.isEmpty())
            beside.insert(w.process_uuid, w.beside_path);
        if (w.worker)
            workers.insert(w.process_uuid, QJsonObject{{"instance_id", w.worker->instance_id},
                                                       {"region", w.worker->region_key},
                                                       {"name", w.worker->name},
                                                       {"process_id", w.worker->process_id}});
    }
    const QJsonObject doc{{"pid", QCoreApplication::applicationPid()},
                          {"started", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                          {"worksheets", QJsonArray::fromStringList(uuids)},
                          {"beside", beside},
                          {"workers", workers}};
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(doc).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        logger().error(QStringLiteral("Could not write the run record ") + file.fileName() +
                       QStringLiteral(": ") + file.errorString());
        return;
    }
    claimed_ = worksheets;
}

void AutosaveRuns::refresh() {
    if (ended_ || !lock_ || !current_)
        return;
    try {
        QList<Worksheet> now = current_();
        normalise(now);
        // Worksheets closed meanwhile stay listed while their autosave is still there.
        for (const Worksheet& old : std::as_const(claimed_))
            if (std::none_of(
                    now.begin(), now.end(),
                    [&](const Worksheet& w) { return w.process_uuid == old.process_uuid; }) &&
                !autosaves_of({old}).isEmpty())
                now << old;
        normalise(now);
        if (now != claimed_)
            write_record(now);
    } catch (...) {
        logger().error(QStringLiteral("Could not update the run record"), {.exc_info = true});
    }
}

bool AutosaveRuns::claims(const QString& autosave_path) const {
    const QString name = QFileInfo(autosave_path).fileName();
    const QString path = QFileInfo(autosave_path).absoluteFilePath();
    return std::any_of(claimed_.begin(), claimed_.end(), [&](const Worksheet& w) {
        return name.endsWith(QLatin1Char('-') + w.process_uuid +
                             quorvancore::CoreDef::APP_FILE_TYPE) ||
               (!w.beside_path.isEmpty() && QFileInfo(w.beside_path).absoluteFilePath() == path);
    });
}

void AutosaveRuns::end_run() {
    if (ended_)
        return;
    ended_ = true;
    watcher_.disconnect(this);
    // Runs found lost and not settled stay as they were, for the next start.
    for (auto& run : lost_)
        if (run->lock)
            run->lock->unlock();
    lost_.clear();
    if (!lock_)
        return;
    QFile::remove(record_path(run_id_));
    lock_->unlock();
    lock_.reset();
}

QList<AutosaveRuns::Worksheet> AutosaveRuns::read_record(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject beside = doc.value("beside").toObject();
    const QJsonObject workers = doc.value("workers").toObject();
    const QString& ext = quorvancore::CoreDef::APP_FILE_TYPE;
    QList<Worksheet> out;
    for (const QJsonValue& v : doc.value("worksheets").toArray()) {
        if (!v.isString() || v.toString().isEmpty())
            continue;
        Worksheet w{.process_uuid = v.toString()};
        // Only a hidden worksheet file is ever taken for an autosave beside a worksheet.
        const QString b = beside.value(w.process_uuid).toString();
        if (QFileInfo(b).isAbsolute() && QFileInfo(b).fileName().startsWith(QLatin1Char('.')) &&
            b.endsWith(ext))
            w.beside_path = b;
        const QJsonObject worker = workers.value(w.process_uuid).toObject();
        if (!worker.value("instance_id").toString().isEmpty())
            w.worker = AutosaveWorker{.instance_id = worker.value("instance_id").toString(),
                                      .region_key = worker.value("region").toString(),
                                      .name = worker.value("name").toString(),
                                      .process_id = worker.value("process_id").toInt(),
                                      .process_uuid = w.process_uuid};
        out << w;
    }
    return out;
}

QStringList AutosaveRuns::autosaves_of(const QList<Worksheet>& worksheets) const {
    const QString& ext = quorvancore::CoreDef::APP_FILE_TYPE;
    QStringList out;
    const QStringList names =
        QDir(dir_).entryList({QLatin1Char('*') + ext}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names)
        for (const Worksheet& w : worksheets)
            if (name.endsWith(QLatin1Char('-') + w.process_uuid + ext)) {
                out << QDir(dir_).filePath(name);
                break;
            }
    for (const Worksheet& w : worksheets)
        if (!w.beside_path.isEmpty() && QFileInfo(w.beside_path).isFile() &&
            !out.contains(w.beside_path))
            out << w.beside_path;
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
        std::unique_ptr<QFile> unwritable_lock;
        // Held: that run still lives, or another start is offering its autosaves now. Where
        // nothing can be written, the work a dead run kept is offered all the same.
        if (!lock->tryLock(0)) {
            unwritable_lock = take_unwritable_lock(lock_path(id));
            if (!unwritable_lock)
                continue;
            lock.reset();
        }
        const QString record = record_path(id);
        const QList<Worksheet> worksheets = read_record(record);
        QStringList files;
        QHash<QString, AutosaveWorker> workers;
        for (const Worksheet& w : worksheets)
            for (const QString& f : autosaves_of({w})) {
                if (files.contains(f))
                    continue;
                files << f;
                if (w.worker)
                    workers.insert(f, *w.worker);
                out.append({.path = f,
                            .ws_name = worksheet_name(f),
                            .saved = QFileInfo(f).lastModified(),
                            .worker = w.worker});
            }
        if (files.isEmpty()) {
            // It left nothing to offer.
            QFile::remove(record);
            if (lock)
                lock->unlock();
            continue;
        }
        lost_.push_back(
            std::make_unique<LostRun>(LostRun{.record = record,
                                              .lock = std::move(lock),
                                              .unwritable_lock = std::move(unwritable_lock),
                                              .files = files,
                                              .workers = workers}));
    }
    std::sort(out.begin(), out.end(), [](const LostAutosave& a, const LostAutosave& b) {
        return a.saved != b.saved ? a.saved < b.saved : a.path < b.path;
    });
    return out;
}

QString AutosaveRuns::recovered_dir() {
    return quorvancore::CoreDef::RECOVERED_PATH();
}

QList<LostAutosave> AutosaveRuns::settle(Answer answer) {
    QList<LostAutosave> reopened;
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
                const QString name = worksheet_name(file);
                const QString target = unique_path(recovered_dir(), file_name_for(name), ext);
                LostAutosave moved{.path = target,
                                   .ws_name = name,
                                   .saved = QFileInfo(file).lastModified(),
                                   .worker = std::nullopt};
                if (run->workers.contains(file))
                    moved.worker = run->workers.value(file);
                // A copy where a rename cannot move it (another file system).
                if (QFile::rename(file, target)) {
                    reopened << moved;
                } else if (QFile::copy(file, target)) {
                    reopened << moved;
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
        if (run->lock)
            run->lock->unlock();
    }
    lost_.clear();
    return reopened;
}

} // namespace quorvan
