// SPDX-License-Identifier: GPL-3.0-or-later
// Autosaves written on a thread of their own, so that a step's result reaches the screen
// without waiting for the disk's sync: in the order they were asked for, a newer state of a file
// taking the place of one not begun yet, and every one written before the process ends normally.
#pragma once

#include "sdk/data/dataframe.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvancore {

class AutosaveWriter {
public:
    // What WsFile::write takes: the worksheet's record and the frames it names.
    struct Document {
        QJsonObject doc;
        QMap<QString, DataFramePtr> frames;
    };

    // Made once and never destroyed; what is queued is written out as the application object
    // goes and at the process's exit.
    static AutosaveWriter& instance();

    // Queues `document` for `path` and returns at once. A failure is logged ("Could not auto
    // save worksheet") and told to the outcome listener; the file is then left as it was (none
    // made where there was none).
    void write(const QString& path, Document document);
    // Told on the writer's thread how each write ended: the file, and why it was not written
    // (empty once it was).
    using OutcomeListener = std::function<void(const QString& path, const QString& failure)>;
    void set_outcome_listener(OutcomeListener listener);
    // True while a write of `path` is queued or under way, or the last one failed: the work is
    // then unsaved.
    bool pending(const QString& path) const;
    // Drops a queued write of `path` and waits for one under way: once it returns, nothing this
    // writer does makes or changes the file, and a failed write of it is forgotten.
    void forget(const QString& path);
    // Waits until every write queued so far has ended.
    void drain();

private:
    AutosaveWriter();
    void run_();

    struct Item {
        QString path;
        Document document;
    };
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    // The write under way; empty when none.
    QString writing_;
    // Files whose last write failed.
    QSet<QString> failed_;
    OutcomeListener outcome_listener_;
};

} // namespace quorvancore
