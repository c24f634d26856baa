// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/ws/autosave_writer.h"

#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"
#include "sdk/core/util.h"
#include "sdk/ws/wsfile.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace quorvancore {

namespace {

void drain_at_exit() {
    AutosaveWriter::instance().drain();
}

// Empty when the file was written; otherwise why not. A failed write leaves the file as it was,
// and makes none where there was none: an empty file would pass for kept work.
QString write_one(const QString& path, const AutosaveWriter::Document& document) noexcept {
    try {
        WsFile::write(path, document.doc, document.frames);
        if (OSHelper::is_windows())
            OSHelper::make_windows_file_hidden(path);
        return {};
    } catch (...) {
        QString reason = QStringLiteral("Could not write ") + path;
        try {
            reason = Err::text(std::current_exception());
            LogManager::write(QStringLiteral("worksheet"), LogLevel::ERROR,
                              QStringLiteral("Could not auto save worksheet"),
                              Err::get_err_traceback());
        } catch (...) {
        }
        return reason;
    }
}

} // namespace

AutosaveWriter& AutosaveWriter::instance() {
    static AutosaveWriter* writer = new AutosaveWriter();
    return *writer;
}

AutosaveWriter::AutosaveWriter() {
    std::thread([this] { run_(); }).detach();
    // The application object goes before the libraries the write uses; exit() covers a process
    // without one.
    qAddPostRoutine(&drain_at_exit);
    std::atexit(&drain_at_exit);
}

void AutosaveWriter::write(const QString& path, Document document) {
    {
        std::lock_guard lock(mutex_);
        // A state not begun yet is never written: the newer one takes its place in the queue.
        const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                         [&](const Item& item) { return item.path == path; });
        if (queued != queue_.end())
            queued->document = std::move(document);
        else
            queue_.push_back({path, std::move(document)});
    }
    cv_.notify_all();
}

void AutosaveWriter::set_outcome_listener(OutcomeListener listener) {
    std::lock_guard lock(mutex_);
    outcome_listener_ = std::move(listener);
}

bool AutosaveWriter::pending(const QString& path) const {
    std::lock_guard lock(mutex_);
    return writing_ == path || failed_.contains(path) ||
           std::any_of(queue_.begin(), queue_.end(),
                       [&](const Item& item) { return item.path == path; });
}

void AutosaveWriter::forget(const QString& path) {
    std::unique_lock lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [&](const Item& item) { return item.path == path; }),
                 queue_.end());
    cv_.wait(lock, [&] { return writing_ != path; });
    failed_.remove(path);
}

void AutosaveWriter::drain() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return queue_.empty() && writing_.isEmpty(); });
}

void AutosaveWriter::run_() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return !queue_.empty(); });
            item = std::move(queue_.front());
            queue_.pop_front();
            writing_ = item.path;
        }
        const QString failure = write_one(item.path, item.document);
        // The frames go before the write is told done: a caller waiting in drain() may be the
        // exit, after which nothing may let a frame go.
        item.document = Document{};
        OutcomeListener listener;
        {
            std::lock_guard lock(mutex_);
            listener = outcome_listener_;
        }
        // Told before the write counts as done, so that one who drained the queue (a test, the
        // exit) never meets a listener still running.
        if (listener)
            listener(item.path, failure);
        {
            std::lock_guard lock(mutex_);
            writing_.clear();
            if (failure.isEmpty())
                failed_.remove(item.path);
            else
                failed_.insert(item.path);
        }
        cv_.notify_all();
    }
}

} // namespace quorvancore
