// SPDX-License-Identifier: GPL-3.0-or-later
// Autosaves written on a thread of their own, so that a step's result reaches the screen
// without waiting for the disk's sync: in the order they were asked for, a newer state of a file
// taking the place of one not begun yet, and every one written before the process ends normally.
#pragma once

#include "sdk/data/dataframe.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <deque>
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
    // save worksheet"); the file is then left as it was, or made empty when there was none, so
    // the work still shows unsaved.
    void write(const QString& path, Document document);
    // True while a write of `path` is queued or under way.
    bool pending(const QString& path) const;
    // Drops a queued write of `path` and waits for one under way: once it returns, nothing this
    // writer does makes or changes the file.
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
};

} // namespace quorvancore
