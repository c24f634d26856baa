// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The references of object cells written by threads that do not hold the interpreter: each
// writer counts in a tally of its own the cells it pointed at each entry (objects held
// elsewhere) and at None, and which cells it wrote; settle(), with the interpreter, then gives
// each entry all its cells' references at once, and takes back the Nones the written cells held
// before (a new object array's cells do, a block's not). A reader that counts its cells before
// it makes their objects hands each its cells' references with hand_out() instead. The only
// code that sets a reference count; in a build with assertions, settle() and check_uses() count
// the cells themselves and stop the process where a count differs from them.

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace quorvancore {

class CellRefs {
public:
    // One writer's counts, filled without the interpreter.
    class Tally {
    public:
        explicit Tally(size_t entries = 0) : uses_(entries, 0) {}
        // The cell points at entries[e], owing it a reference.
        void point(PyObject*& cell, PyObject* const* entries, size_t e) {
            cell = entries[e];
            ++uses_[e];
        }
        // The cell holds None, owing it a reference.
        void none(PyObject*& cell) {
            cell = Py_None;
            ++nones_;
        }
        // The cells [cells, cells + n) were written by this tally: each with point(), none(),
        // or an object holding its own reference.
        void wrote(PyObject* const* cells, size_t n) {
            written_ += Py_ssize_t(n);
#ifndef NDEBUG
            // Kept for the check only: where there is no memory for it, unchecked.
            if (n && !spans_lost_) {
                try {
                    spans_.emplace_back(cells, n);
                } catch (const std::bad_alloc&) {
                    spans_lost_ = true;
                }
            }
#else
            (void)cells;
#endif
        }
        // Room for entries up to `entries`.
        void grow(size_t entries) {
            if (uses_.size() < entries)
                uses_.resize(entries, 0);
        }
        // Another tally's counts taken over, its entry d counted as entry ids[d].
        void add(Tally&& other, const uint32_t* ids);
        // Back to nothing counted, its room for entries kept: nothing to allocate where it is
        // settled, in destructors and on failures among them.
        void clear() {
            std::fill(uses_.begin(), uses_.end(), 0);
            nones_ = written_ = 0;
#ifndef NDEBUG
            spans_.clear();
            spans_lost_ = false;
#endif
        }

        const std::vector<Py_ssize_t>& uses() const {
            return uses_;
        }
        Py_ssize_t nones() const {
            return nones_;
        }
        Py_ssize_t written() const {
            return written_;
        }
#ifndef NDEBUG
        const std::vector<std::pair<PyObject* const*, size_t>>& spans() const {
            return spans_;
        }
        bool spans_lost() const {
            return spans_lost_;
        }
#endif

    private:
        std::vector<Py_ssize_t> uses_;
        Py_ssize_t nones_ = 0, written_ = 0;
#ifndef NDEBUG
        std::vector<std::pair<PyObject* const*, size_t>> spans_;
        bool spans_lost_ = false;
#endif
    };

    // `tallies` writers over `entries` entries; `held_none` tells that the cells they write
    // held None before.
    CellRefs(size_t tallies, size_t entries, bool held_none)
        : tallies_(tallies, Tally(entries)), held_none_(held_none) {}
    CellRefs(const CellRefs&) = delete;
    CellRefs& operator=(const CellRefs&) = delete;

    Tally& operator[](size_t t) {
        return tallies_[t];
    }

    // With the interpreter, once every writer is done: the first `n` of `entries` (null ones
    // where no cell points at them) take their cells' references, None its own, and the
    // tallies start again from nothing.
    void settle(PyObject* const* entries, size_t n) {
        give(entries, n, 0);
    }
    // As settle(), where each entry held a reference of its own: given back with the others
    // added, and an entry no cell points at let go.
    void settle_held(PyObject* const* entries, size_t n) {
        give(entries, n, 1);
    }

    // With the interpreter, or for an object this thread has made and nothing else has seen
    // yet: the references of `k` more cells at once, counted beforehand.
    static void hand_out(PyObject* o, Py_ssize_t k) {
        Py_SET_REFCNT(o, Py_REFCNT(o) + k);
    }
    // With the interpreter: the references of `k` cells at once, cells written over or handed
    // out for and never written; the object keeps at least one of its own.
    static void take_back(PyObject* o, Py_ssize_t k) {
        Py_SET_REFCNT(o, Py_REFCNT(o) - k);
    }
    // A string just laid out in memory nothing else has seen: its first count, the `refs` cells
    // that are to hold it.
    static void first_count(PyObject* fresh, Py_ssize_t refs) {
        Py_SET_REFCNT(fresh, refs);
    }
    // In a build with assertions: stops the process where the cells' `ids` (`n` of them, `none`
    // for a cell of the missing value) point at a value other times than its `uses`, or at the
    // missing value other than `missing` times. The references handed out for a value are its
    // uses; these cells are what holds them. Never fails: where there is no memory to count
    // in, the cells go unchecked, as a read writing them counts on nothing failing.
    static void check_uses(const uint32_t* ids, size_t n, uint32_t none, const uint32_t* uses,
                           size_t values, int64_t missing) noexcept;

private:
    void give(PyObject* const* entries, size_t n, Py_ssize_t held);
    void check(PyObject* const* entries, size_t n) const noexcept;
    // The cells counted one by one, in memory of their own.
    void count_cells(PyObject* const* entries, size_t n) const;

    std::vector<Tally> tallies_;
    bool held_none_;
};

} // namespace quorvancore
