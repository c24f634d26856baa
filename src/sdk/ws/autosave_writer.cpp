// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/ws/autosave_writer.h"

#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"
#include "sdk/core/util.h"
#include "sdk/ws/wsfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace quorvancore {

namespace {

void drain_at_exit() {
    AutosaveWriter::instance().drain();
}

void write_one(const QString& path, const AutosaveWriter::Document& document) noexcept {
    try {
        WsFile::write(path, document.doc, document.frames);
        if (OSHelper::is_windows())
            OSHelper::make_windows_file_hidden(path);
        return;
    } catch (...) {
        try {
            LogManager::write(QStringLiteral("worksheet"), LogLevel::ERROR,
                              QStringLiteral("Could not auto save worksheet"),
                              Err::get_err_traceback());
        } catch (...) {
        }
    }
    // The file marks the work unsaved even when it could not be written.
    if (!QFileInfo::exists(path)) {
        QFile touch(path);
        if (!touch.open(QIODevice::WriteOnly))
            LogManager::write(QStringLiteral("worksheet"), LogLevel::ERROR,
                              QStringLiteral("Could not create ") + path);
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

bool AutosaveWriter::pending(const QString& path) const {
    std::lock_guard lock(mutex_);
    return writing_ == path || std::any_of(queue_.begin(), queue_.end(),
                                           [&](const Item& item) { return item.path == path; });
}

void AutosaveWriter::forget(const QString& path) {
    std::unique_lock lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [&](const Item& item) { return item.path == path; }),
                 queue_.end());
    cv_.wait(lock, [&] { return writing_ != path; });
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
        write_one(item.path, item.document);
        // The frames go before the write is told done: a caller waiting in drain() may be the
        // exit, after which nothing may let a frame go.
        item = Item{};
        {
            std::lock_guard lock(mutex_);
            writing_.clear();
        }
        cv_.notify_all();
    }
}

} // namespace quorvancore
