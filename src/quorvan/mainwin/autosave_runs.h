// SPDX-License-Identifier: GPL-3.0-or-later
// The runs that write autosaves. Each run marks itself in the autosave folder while it lives: a
// lock its process holds and a record of the worksheets whose autosaves it writes. A record left
// behind with its lock free belongs to a run that did not end cleanly (killed, crashed, the power
// gone); its autosaves are what the next start offers to reopen.
#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLockFile;

namespace quorvan {

// The worker a worksheet ran on, as a run's record keeps it.
struct AutosaveWorker {
    QString instance_id;
    QString region_key; // the region's hash_key
    QString name;
    // The worksheet's engine process there (0: none yet) and the worksheet's key it runs under.
    int process_id = 0;
    QString process_uuid = {};
    bool operator==(const AutosaveWorker&) const = default;
};

// One autosave a run that did not end cleanly left behind.
struct LostAutosave {
    QString path;
    // The worksheet's name, or the file's when the file cannot be read.
    QString ws_name;
    QDateTime saved;
    // Set for a worksheet that ran on a worker.
    std::optional<AutosaveWorker> worker;
};

class AutosaveRuns : public QObject {
    Q_OBJECT
public:
    // A worksheet whose autosave this run writes now.
    struct Worksheet {
        QString process_uuid;
        // Its autosave beside its worksheet file; empty when it autosaves in the folder.
        QString beside_path = {};
        std::optional<AutosaveWorker> worker = {};
        bool operator==(const Worksheet&) const = default;
    };
    explicit AutosaveRuns(std::function<QList<Worksheet>()> current, QObject* parent = nullptr);
    ~AutosaveRuns() override;

    QString run_id() const { return run_id_; }
    // Writes this run's record again when its worksheets changed. Never throws.
    void refresh();
    // Whether this run's record lists the autosave at `autosave_path` as its own.
    bool claims(const QString& autosave_path) const;
    // A clean end: the record and the lock go, so nothing is offered for this run. Idempotent.
    void end_run();

    // Autosaves of runs that ended without end_run() and whose process is gone, oldest first.
    // Those runs stay held by this process (another start meanwhile does not offer them) until
    // settle().
    QList<LostAutosave> find_lost();

    enum class Answer { REOPEN, LATER, DISCARD };
    // REOPEN moves each found autosave into recovered_dir() under its worksheet's name and
    // returns them at their new paths; LATER keeps everything for the next start; DISCARD removes
    // the files. A run's record goes once none of its files is left in the autosave folder.
    QList<LostAutosave> settle(Answer answer);

    // Where reopened autosaves are kept: ~/quorvan/recovered.
    static QString recovered_dir();

private:
    struct LostRun;

    QString record_path(const QString& id) const;
    QString lock_path(const QString& id) const;
    static QList<Worksheet> read_record(const QString& path);
    // The autosave files written for one of `worksheets`: theirs in the folder and those beside
    // their worksheet files.
    QStringList autosaves_of(const QList<Worksheet>& worksheets) const;
    void write_record(const QList<Worksheet>& worksheets);

    QString dir_;
    QString run_id_;
    std::function<QList<Worksheet>()> current_;
    std::unique_ptr<QLockFile> lock_;
    QList<Worksheet> claimed_;
    bool ended_ = false;
    QFileSystemWatcher watcher_;
    std::vector<std::unique_ptr<LostRun>> lost_;
};

} // namespace quorvan
