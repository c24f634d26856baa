// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/cell_refs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace quorvancore {

namespace {

#ifndef NDEBUG
// Turns the counts that writers tallied without the interpreter into reference counts, with one
// change per entry instead of one per cell. give() sums the tallies, adjusts None and the entries,
// then clears the tallies. In builds with assertions check() runs before that, testing the sums
// and, for small inputs, recounting the cells through count_cells(); a mismatch ends the process
// here.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "cell references: %s\n", what);
    std::abort();
}
#endif

} // namespace

// Null `ids` means both tallies number their entries alike. With uses {2, 0, 1} and ids {5, 3, 0},
// entry 5 gains 2, entry 3 nothing and entry 0 gains 1.
void CellRefs::Tally::add(Tally&& other, const uint32_t* ids) {
    for (size_t d = 0; d < other.uses_.size(); ++d) {
        const size_t e = ids ? ids[d] : d;
        grow(e + 1);
        uses_[e] += other.uses_[d];
    }
    nones_ += other.nones_;
    written_ += other.written_;
#ifndef NDEBUG
    spans_.insert(spans_.end(), other.spans_.begin(), other.spans_.end());
#endif
    // Emptied so that the counts taken over cannot be settled a second time.
    other = Tally();
}

void CellRefs::give(PyObject* const* entries, size_t n, Py_ssize_t held) {
    check(entries, n);
    Py_ssize_t none_change = 0;
    // Each None cell owes a reference, and each written cell that held None before gives one back:
    // 10 cells written, 4 of them None, change the count by 4 - 10 = -6.
    for (const Tally& t : tallies_)
        none_change += t.nones() - (held_none_ ? t.written() : 0);
    Py_SET_REFCNT(Py_None, Py_REFCNT(Py_None) + none_change);
    for (size_t e = 0; e < n; ++e) {
        Py_ssize_t k = 0;
        // Tallies grow separately, so one too short to reach this entry adds zero.
        for (const Tally& t : tallies_)
            k += e < t.uses().size() ? t.uses()[e] : 0;
        // An entry's own reference passes to one of its cells: with `held` 1, three cells add 2,
        // one cell adds nothing, and none drops the reference, which may free the object. With
        // `held` 0 an unused entry is not touched, so it may be null.
        if (k > held)
            Py_SET_REFCNT(entries[e], Py_REFCNT(entries[e]) + k - held);
        else if (held && !k)
            Py_XDECREF(entries[e]);
    }
    for (Tally& t : tallies_)
        t.clear();
}

void CellRefs::check_uses(const uint32_t* ids, size_t n, uint32_t none, const uint32_t* uses,
                          size_t values, int64_t missing) noexcept {
#ifndef NDEBUG
    std::vector<uint32_t> seen;
    try {
        seen.assign(values, 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    int64_t nones = 0;
    bool outside = false;
    for (size_t i = 0; i < n && !outside; ++i) {
        // `none` is tested first, as it may lie outside the values; any other id past them ends
        // the loop before it could index `seen`.
        if (ids[i] == none)
            ++nones;
        else if (!(outside = ids[i] >= values))
            ++seen[ids[i]];
    }
    if (outside || nones != missing || !std::equal(seen.begin(), seen.end(), uses))
        fail("the cells hold a value other times than counted");
#else
    (void)ids;
    (void)n;
    (void)none;
    (void)uses;
    (void)values;
    (void)missing;
#endif
}

void CellRefs::check(PyObject* const* entries, size_t n) const noexcept {
#ifndef NDEBUG
    // The cells counted one by one where they are few (a test's), so that a build with
    // assertions reads large files at the speed of any other; the tallies' own sums always.
    Py_ssize_t cells = 0, counted = 0;
    bool all_spans = true;
    for (const Tally& t : tallies_) {
        Py_ssize_t spans = 0;
        for (const auto& s : t.spans())
            spans += Py_ssize_t(s.second);
        all_spans = all_spans && !t.spans_lost();
        if (!t.spans_lost() && spans != t.written())
            fail("a tally wrote other cells than it says");
        for (size_t e = 0; e < t.uses().size(); ++e)
            if (t.uses()[e] && (e >= n || !entries[e]))
                fail("cells point at an entry that is not there");
        cells += t.written();
        counted += t.nones();
        for (Py_ssize_t u : t.uses())
            counted += u;
    }
    // Fewer is allowed: a cell may hold an object with its own reference, which is written but not
    // counted.
    if (counted > cells)
        fail("more references counted than cells written");
    constexpr Py_ssize_t MOST = Py_ssize_t(1) << 16;
    if (!all_spans || cells + Py_ssize_t(n) > MOST)
        return;
    try {
        count_cells(entries, n);
    } catch (const std::bad_alloc&) {
        // No memory to count them in: unchecked, the tallies' sums checked above.
    }
#else
    (void)entries;
    (void)n;
#endif
}

void CellRefs::count_cells(PyObject* const* entries, size_t n) const {
#ifndef NDEBUG
    std::unordered_map<PyObject*, size_t> index;
    // Only the first place of an object is kept, so the cells' entries must be distinct objects
    // for the counts to agree.
    for (size_t e = 0; e < n; ++e)
        if (entries[e])
            index.emplace(entries[e], e);
    std::vector<Py_ssize_t> uses(n, 0);
    Py_ssize_t nones = 0;
    for (const Tally& t : tallies_)
        for (const auto& [from, k] : t.spans())
            for (size_t i = 0; i < k; ++i) {
                if (from[i] == Py_None) {
                    ++nones;
                    continue;
                }
                // A pointer that is no entry is an object holding its own reference, and is left
                // out.
                const auto it = index.find(from[i]);
                if (it != index.end())
                    ++uses[it->second];
            }
    Py_ssize_t tallied_nones = 0;
    std::vector<Py_ssize_t> tallied(n, 0);
    for (const Tally& t : tallies_) {
        tallied_nones += t.nones();
        for (size_t e = 0; e < t.uses().size() && e < n; ++e)
            tallied[e] += t.uses()[e];
    }
    if (nones != tallied_nones)
        fail("the cells hold None other times than counted");
    if (uses != tallied)
        fail("the cells point at an entry other times than counted");
#else
    (void)entries;
    (void)n;
#endif
}

} // namespace quorvancore
