// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/csv/csv_string_fill.h"

#include "sdk/sources/ascii_layout.h"
#include "sdk/sources/csv/csv_scan.h"

#include <cstring>
#include <new>
#include <utility>

namespace quorvancore::csvnative {

// Copies string texts on one background thread, in the order they were handed over. Batches pass
// through queue_ under mutex_; the worker takes the front one, fills it with the mutex released,
// then raises filled_ and wakes those waiting. Batches are numbered by handed_, so one is done
// once filled_ reaches its number. Emptied vectors return through spare_ to batch(), which saves
// allocating them anew.
StringFiller::StringFiller() {
    // Without a thread to be had, each batch is filled as it is handed over.
    thread_.emplace(1, [this] { run(); });
}

StringFiller::~StringFiller() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep. The lock is dropped before the reset below, as run() needs it to drain
        // the queue.
        stop_ = true;
    }
    wake_.notify_one();
    thread_.reset();
}

std::vector<StringFiller::Text> StringFiller::batch() {
    std::lock_guard lock(mutex_);
    if (spare_.empty())
        return {};
    // Vectors are cleared before they enter spare_, so this one is empty but keeps its capacity.
    std::vector<Text> v = std::move(spare_.back());
    spare_.pop_back();
    return v;
}

namespace {

// A text as the field reads: a quote copied, the next skipped where doubled; its length.
size_t copy_text(char* out, const char* s, size_t n, bool escaped) {
    if (!escaped) {
        std::memcpy(out, s, n);
        return n;
    }
    // Each round copies through a quote and skips the one after it: a""b is copied as a" and then
    // b, giving length 3.
    char* const start = out;
    for (const char *p = s, *e = p + n; p < e;) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', e - p));
        const char* to = q ? q + 1 : e;
        std::memcpy(out, p, to - p);
        out += to - p;
        p = q ? q + 2 : e;
    }
    return static_cast<size_t>(out - start);
}

void lay_out_run(const StringFiller::Run& r) {
    constexpr size_t ahead = 8; // strings whose stash, then text, are fetched ahead of their turn
    for (size_t i = 0; i < r.count; ++i) {
        // The fetching has two stages, as a text's address is known only from the stash: the
        // string is fetched sixteen ahead, its text eight ahead.
        if (i + 2 * ahead < r.count)
            __builtin_prefetch(r.strings[i + 2 * ahead], 1);
        if (i + ahead < r.count && r.marks[i + ahead] == StringFiller::kApart) {
            const char* s;
            std::memcpy(&s, reinterpret_cast<const char*>(r.strings[i + ahead]) + 8, sizeof s);
            __builtin_prefetch(s);
        }
        if (r.marks[i] != StringFiller::kApart)
            continue;
        PyObject* o = r.strings[i];
        const char* s;
        uint64_t ne;
        // Both stashed words are copied out before anything is written, as the layout overwrites
        // them.
        std::memcpy(&s, reinterpret_cast<const char*>(o) + 8, sizeof s);
        std::memcpy(&ne, reinterpret_cast<const char*>(o) + 16, sizeof ne);
        // The top bit of ne is the escaped flag and the rest the source length. The n returned is
        // the length after doubled quotes are joined, the one the string is laid out with.
        const size_t n = copy_text(ascii_layout::characters(o), s,
                                   size_t(ne & ~(uint64_t(1) << 63)), (ne >> 63) != 0);
        ascii_layout::lay_out(o, n, static_cast<Py_ssize_t>(r.refs[i]));
    }
}

} // namespace

void StringFiller::fill(const Batch& b) {
    if (b.run.count)
        lay_out_run(b.run);
    constexpr size_t ahead = 8; // texts fetched into cache ahead of their turn
    const Text* t = b.texts.data();
    const size_t n = b.texts.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + ahead < n) {
            __builtin_prefetch(t[i + ahead].s);
            __builtin_prefetch(t[i + ahead].str, 1);
        }
        copy_text(static_cast<char*>(PyUnicode_DATA(t[i].str)), t[i].s, t[i].n, t[i].escaped);
    }
    // Last, since the texts above may be read from these pages.
    if (b.release_from < b.release_to)
        release_pages(b.release_from, b.release_to);
}

uint64_t StringFiller::hand_over(std::vector<Text>&& texts, const char* release_from,
                                 const char* release_to) {
    return queue(Batch{std::move(texts), release_from, release_to});
}

uint64_t StringFiller::hand_over(const Run& run) {
    return queue(Batch{{}, nullptr, nullptr, run});
}

uint64_t StringFiller::queue(Batch&& b) {
    // With no worker, the caller fills the batch before its number is counted, so a later wait()
    // returns at once.
    if (thread_->size() == 0) {
        fill(b);
        b.texts.clear();
        std::lock_guard lock(mutex_);
        filled_ = ++handed_;
        if (b.texts.capacity())
            spare_.push_back(std::move(b.texts));
        return handed_;
    }
    uint64_t number;
    {
        std::unique_lock lock(mutex_);
        try {
            // Numbered only after the push succeeds, so a failed one leaves no number that would
            // never be filled.
            queue_.push_back(std::move(b));
            number = ++handed_;
        } catch (const std::bad_alloc&) {
            // No room to queue it: filled here once those before are, as its strings must be.
            lock.unlock();
            // wait() takes the mutex itself, hence the unlock before it.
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
    // The default number becomes the count handed over so far; without this the wait would never
    // end.
    if (number > handed_)
        number = handed_;
    done_.wait(lock, [&] { return filled_ >= number; });
}

void StringFiller::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // A stop alone does not end the loop: batches still queued are filled first.
        if (queue_.empty())
            return; // stopped, with nothing left to fill
        Batch b = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fill(b);
        b.texts.clear();
        lock.lock();
        // Raised only after the fill, under the mutex, so a waiter that sees the number also sees
        // the finished strings.
        ++filled_;
        if (b.texts.capacity())
            spare_.push_back(std::move(b.texts));
        done_.notify_all();
    }
}

} // namespace quorvancore::csvnative
