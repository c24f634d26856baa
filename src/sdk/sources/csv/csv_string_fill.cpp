// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/csv/csv_string_fill.h"

#include "sdk/sources/ascii_layout.h"
#include "sdk/sources/csv/csv_scan.h"

#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace quorvancore::csvnative {

StringFiller::StringFiller() {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // no thread: each batch is filled as it is handed over
    }
}

StringFiller::~StringFiller() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

std::vector<StringFiller::Text> StringFiller::batch() {
    std::lock_guard lock(mutex_);
    if (spare_.empty())
        return {};
    std::vector<Text> v = std::move(spare_.back());
    spare_.pop_back();
    return v;
}

void StringFiller::fill(const Batch& b) {
    constexpr size_t ahead = 8; // texts fetched into cache ahead of their turn
    const Text* t = b.texts.data();
    const size_t n = b.texts.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + ahead < n) {
            __builtin_prefetch(t[i + ahead].s);
            __builtin_prefetch(t[i + ahead].str, 1);
        }
        char* const start = ascii_layout::characters(t[i].str);
        char* out = start;
        if (!t[i].escaped) {
            std::memcpy(out, t[i].s, t[i].n);
            out += t[i].n;
        } else {
            // A quote copied, the next skipped: as the field's text reads.
            for (const char *p = t[i].s, *e = p + t[i].n; p < e;) {
                const char* q = static_cast<const char*>(std::memchr(p, '"', e - p));
                const char* to = q ? q + 1 : e;
                std::memcpy(out, p, to - p);
                out += to - p;
                p = q ? q + 2 : e;
            }
        }
        if (t[i].refs > 0)
            ascii_layout::lay_out(t[i].str, static_cast<size_t>(out - start),
                                  static_cast<Py_ssize_t>(t[i].refs));
    }
    if (b.release_from < b.release_to)
        release_pages(b.release_from, b.release_to);
}

uint64_t StringFiller::hand_over(std::vector<Text>&& texts, const char* release_from,
                                 const char* release_to) {
    Batch b{std::move(texts), release_from, release_to};
    if (!thread_.joinable()) {
        fill(b);
        b.texts.clear();
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(b.texts));
        filled_ = ++handed_;
        return handed_;
    }
    uint64_t number;
    {
        std::unique_lock lock(mutex_);
        try {
            queue_.push_back(std::move(b));
            number = ++handed_;
        } catch (const std::bad_alloc&) {
            // No room to queue it: filled here once those before are, as its strings must be.
            lock.unlock();
            wait();
            fill(b);
            lock.lock();
            filled_ = ++handed_;
            return handed_;
        }
    }
    wake_.notify_one();
    return number;
}

void StringFiller::wait(uint64_t number) {
    std::unique_lock lock(mutex_);
    if (number > handed_)
        number = handed_;
    done_.wait(lock, [&] { return filled_ >= number; });
}

void StringFiller::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty())
            return; // stopped, with nothing left to fill
        Batch b = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fill(b);
        b.texts.clear();
        lock.lock();
        spare_.push_back(std::move(b.texts));
        ++filled_;
        done_.notify_all();
    }
}

} // namespace quorvancore::csvnative
