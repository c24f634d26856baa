// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/engine/sort/row_order.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "sdk/sources/work_pool.h"

namespace quorvancore::rowsort {

namespace {

// A piece is small enough that a stop lands within milliseconds of being set.
constexpr int64_t PIECE = int64_t(1) << 15;

// Runs items 0 .. count-1 on `threads` threads; false once the watch stopped the work.
template <class Fn> bool run_items(int64_t count, int threads, Watch& watch, Fn fn) {
    std::atomic<int64_t> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        for (;;) {
            if (stopped.load(std::memory_order_relaxed))
                return;
            const int64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count)
                return;
            if (watch.stopped()) {
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
            fn(i);
        }
    };
    const int n = int(std::min<int64_t>(std::max(threads, 1), count));
    // Where fewer threads are to be had, those running share the work.
    quorvancore::on_pool(size_t(std::max(n, 1)), work);
    return !stopped.load();
}

// How many of the first k elements of the stable merge of a (m long) and b (n long) come
// from a: a's element goes first on a tie.
template <class T, class Less>
int64_t from_first(const T* a, int64_t m, const T* b, int64_t n, int64_t k, const Less& less) {
    int64_t lo = std::max<int64_t>(0, k - n), hi = std::min(k, m);
    while (lo < hi) {
        const int64_t i = lo + (hi - lo) / 2, j = k - i;
        if (j > 0 && !less(b[j - 1], a[i]))
            lo = i + 1;
        else
            hi = i;
    }
    return lo;
}

struct MergePiece {
    int64_t lo, mid, hi, begin, end; // the runs [lo, mid) and [mid, hi); output begin .. end
};

// A stable merge sort of `data` cut into pieces: blocks sorted, then merged a pass at a time,
// every pass's merges split at equal output lengths so that all threads share each pass.
template <class T, class Less>
bool merge_sort(std::vector<T>& data, const Less& less, int threads, Watch& watch) {
    const int64_t n = int64_t(data.size());
    const int64_t blocks = (n + PIECE - 1) / PIECE;
    if (!run_items(blocks, threads, watch, [&](int64_t b) {
            const auto first = data.begin() + b * PIECE;
            std::stable_sort(first, first + std::min(PIECE, n - b * PIECE), less);
        }))
        return false;
    if (blocks <= 1)
        return true;
    std::vector<T> other(static_cast<size_t>(n));
    T* from = data.data();
    T* to = other.data();
    std::vector<MergePiece> pieces;
    for (int64_t width = PIECE; width < n; width *= 2) {
        pieces.clear();
        for (int64_t lo = 0; lo < n; lo += 2 * width) {
            const int64_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            for (int64_t k = 0; k < hi - lo; k += PIECE)
                pieces.push_back({lo, mid, hi, k, std::min(k + PIECE, hi - lo)});
        }
        const bool done = run_items(int64_t(pieces.size()), threads, watch, [&](int64_t p) {
            const MergePiece& m = pieces[size_t(p)];
            const T* a = from + m.lo;
            const T* b = from + m.mid;
            const int64_t na = m.mid - m.lo, nb = m.hi - m.mid;
            int64_t i = from_first(a, na, b, nb, m.begin, less);
            int64_t j = m.begin - i;
            const int64_t i_end = from_first(a, na, b, nb, m.end, less);
            const int64_t j_end = m.end - i_end;
            T* out = to + m.lo + m.begin;
            while (i < i_end && j < j_end)
                *out++ = less(b[j], a[i]) ? b[j++] : a[i++];
            out = std::copy(a + i, a + i_end, out);
            std::copy(b + j, b + j_end, out);
        });
        if (!done)
            return false;
        std::swap(from, to);
    }
    if (from != data.data())
        data.swap(other);
    return true;
}

// Python's order of two str: by code point, a prefix first.
int compare_text(const Text& a, const Text& b) {
    const int64_t n = std::min(a.length, b.length);
    if (a.width == 1 && b.width == 1) {
        if (n > 0)
            if (const int c = std::memcmp(a.data, b.data, size_t(n)))
                return c < 0 ? -1 : 1;
    } else {
        const auto unit = [](const Text& t, int64_t i) -> uint32_t {
            switch (t.width) {
            case 1:
                return static_cast<const uint8_t*>(t.data)[i];
            case 2:
                return static_cast<const uint16_t*>(t.data)[i];
            default:
                return static_cast<const uint32_t*>(t.data)[i];
            }
        };
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t x = unit(a, i), y = unit(b, i);
            if (x != y)
                return x < y ? -1 : 1;
        }
    }
    return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
}

// Missing texts last in both directions.
int compare_key_texts(const Text& a, const Text& b, bool descending) {
    if (!a.data || !b.data)
        return (a.data ? 0 : 1) - (b.data ? 0 : 1);
    const int c = compare_text(a, b);
    return descending ? -c : c;
}

struct CodedRow {
    uint64_t code;
    int64_t row;
};

} // namespace

uint64_t code_of_double(double v, bool descending) {
    if (std::isnan(v))
        return MISSING;
    if (v == 0)
        v = 0.0;
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    // Negative numbers reversed below the positive ones; +inf stays below MISSING either way.
    const uint64_t u = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
    return directed(u, descending);
}

bool Watch::stopped() {
    const int64_t done = pieces.fetch_add(1, std::memory_order_relaxed);
    if (progress && stop_after_pieces >= 0 && done >= stop_after_pieces)
        progress->stop();
    return progress && progress->stopped();
}

bool row_order(std::vector<Key>& keys, int64_t rows, int threads, Watch& watch,
               std::vector<int64_t>& out) {
    out.clear();
    if (keys.size() == 1 && !keys[0].is_text) {
        // One coded key: the codes sorted beside their rows, away from the key's own array.
        std::vector<CodedRow> coded(static_cast<size_t>(rows));
        for (int64_t r = 0; r < rows; ++r)
            coded[size_t(r)] = {keys[0].codes[size_t(r)], r};
        std::vector<uint64_t>().swap(keys[0].codes);
        if (!merge_sort(
                coded, [](const CodedRow& a, const CodedRow& b) { return a.code < b.code; },
                threads, watch))
            return false;
        out.resize(size_t(rows));
        for (int64_t r = 0; r < rows; ++r)
            out[size_t(r)] = coded[size_t(r)].row;
        return true;
    }
    out.resize(size_t(rows));
    for (int64_t r = 0; r < rows; ++r)
        out[size_t(r)] = r;
    const auto less = [&keys](int64_t a, int64_t b) {
        for (const Key& k : keys) {
            if (k.is_text) {
                if (const int c =
                        compare_key_texts(k.texts[size_t(a)], k.texts[size_t(b)], k.descending))
                    return c < 0;
            } else if (k.codes[size_t(a)] != k.codes[size_t(b)]) {
                return k.codes[size_t(a)] < k.codes[size_t(b)];
            }
        }
        return false;
    };
    return merge_sort(out, less, threads, watch);
}

} // namespace quorvancore::rowsort
