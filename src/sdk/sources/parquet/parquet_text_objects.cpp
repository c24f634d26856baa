// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_text_objects.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "sdk/sources/ascii_layout.h"
#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/text_bytes.h"

namespace quorvancore::parquet {

namespace {

constexpr uint32_t ASCII = 0x80000000u;

std::string_view at(const Values& v, size_t i) {
    return {reinterpret_cast<const char*>(v.bytes.data()) + v.offsets[i],
            size_t(v.offsets[i + 1] - v.offsets[i])};
}

// Whether n bytes, between one word W and two, are equal: a word from each end, which may
// overlap.
template <class W> bool same_ends(const char* x, const char* y, size_t n) {
    W x0, x1, y0, y1;
    std::memcpy(&x0, x, sizeof(W));
    std::memcpy(&y0, y, sizeof(W));
    std::memcpy(&x1, x + n - sizeof(W), sizeof(W));
    std::memcpy(&y1, y + n - sizeof(W), sizeof(W));
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// Whether two texts are equal, short ones (codes) in loads of a word rather than a call: the
// call to compare them was a sixth of a coded column's reading threads.
bool same(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size())
        return false;
    const char *x = a.data(), *y = b.data();
    if (n >= 8 && n <= 16)
        return same_ends<uint64_t>(x, y, n);
    if (n >= 4 && n < 8)
        return same_ends<uint32_t>(x, y, n);
    if (n < 4) {
        for (size_t i = 0; i < n; ++i)
            if (x[i] != y[i])
                return false;
        return true;
    }
    return std::memcmp(x, y, n) == 0;
}

} // namespace

PyObject* make_object(std::string_view s, bool text, const std::string& column, bool ascii) {
    PyObject* o;
    if (!text) {
        o = PyBytes_FromStringAndSize(s.data(), py::ssize_t(s.size()));
    } else if (ascii || quorvancore::text_bytes::is_ascii(s.data(), s.size())) {
        // Plain ASCII needs no decoding: a copy.
        o = PyUnicode_New(py::ssize_t(s.size()), 127);
        if (o)
            std::memcpy(PyUnicode_DATA(o), s.data(), s.size());
    } else {
        o = PyUnicode_DecodeUTF8(s.data(), py::ssize_t(s.size()), "strict");
        if (!o) {
            PyErr_Clear();
            throw ParquetError("The Parquet column " + column +
                               " holds text that is not valid UTF-8");
        }
    }
    if (!o)
        throw py::error_already_set();
    return o;
}

HandedColumn::HandedColumn(size_t rows, bool text, std::string column, const py::array* into)
    : array_(into ? *into : py::array(py::dtype("O"), std::vector<py::ssize_t>{py::ssize_t(rows)})),
      cells_(static_cast<PyObject**>(array_.mutable_data())), held_none_(starts_none(cells_, rows)),
      text_(text), column_(std::move(column)), refs_(1, 0, held_none_) {
    defer_ = text_ && ascii_layout::allowed();
}

HandedColumn::~HandedColumn() {
    settle();
}

void HandedColumn::settle() {
    // Each object takes its cells' references at once and gives back the one held; the Nones
    // the array held give way to the cells written.
    refs_.settle_held(objects_.data(), objects_.size());
    objects_.clear();
}

uint32_t HandedColumn::shared_id(std::string_view x) {
    constexpr uint32_t EMPTY = 0xFFFFFFFFu;
    const size_t count = starts_.size() - 1;
    if (2 * (count + 1) > slots_.size()) {
        slots_.assign(std::bit_ceil(std::max<size_t>(1024, 4 * (count + 1))), EMPTY);
        const size_t mask = slots_.size() - 1;
        for (size_t id = 0; id < count; ++id) {
            size_t h = quorvancore::text_bytes::hash(bytes_.data() + starts_[id],
                                                     starts_[id + 1] - starts_[id]) &
                       mask;
            while (slots_[h] != EMPTY)
                h = (h + 1) & mask;
            slots_[h] = uint32_t(id);
        }
    }
    const size_t mask = slots_.size() - 1;
    size_t h = quorvancore::text_bytes::hash(x.data(), x.size()) & mask;
    for (; slots_[h] != EMPTY; h = (h + 1) & mask) {
        const uint32_t id = slots_[h];
        if (same(std::string_view(bytes_.data() + starts_[id], starts_[id + 1] - starts_[id]), x))
            return id;
    }
    slots_[h] = uint32_t(count);
    bytes_.append(x);
    starts_.push_back(bytes_.size());
    return uint32_t(count);
}

namespace {

void write_ascii(PyObject* o, std::string_view s, py::ssize_t refs) {
    std::memcpy(ascii_layout::characters(o), s.data(), s.size());
    ascii_layout::lay_out(o, s.size(), refs);
}

} // namespace

void HandedColumn::fill(size_t row, const ColumnData& part, size_t rows) const {
    if (!defer_)
        return;
    const Values& v = part.values;
    const bool levels = !part.def.empty();
    const uint32_t* note = part.handed_note.data();
    PyObject** cells = cells_ + row;
    size_t k = 0;
    for (size_t r = 0; r < rows; ++r) {
        if (levels && part.def[r] == 0)
            continue;
        const uint32_t f = note[k];
        if (f & ASCII) {
            const size_t first = f & ~ASCII;
            if (first == r && v.offsets[k + 1] > v.offsets[k])
                write_ascii(cells[r], at(v, k), 1);
            else if (first != r && v.offsets[k + 1] > v.offsets[k])
                CellRefs::hand_out(cells[first], 1);
        }
        ++k;
    }
}

void HandedColumn::finish(size_t row, const ColumnData& part) {
    Shared* shared = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto it = sharing_.find(row);
        if (it != sharing_.end())
            shared = &it->second;
    }
    if (!shared) {
        fill(row, part, size_t(part.num_levels));
        return;
    }
    const size_t rows = size_t(part.num_levels);
    const bool levels = !part.def.empty();
    const uint32_t* note = part.handed_note.data();
    PyObject* const* objects = shared->objects.data();
    PyObject** cells = cells_ + row;
    CellRefs::Tally tally(shared->objects.size());
    for (size_t r = 0, k = 0; r < rows; ++r) {
        if (levels && part.def[r] == 0)
            tally.none(cells[r]);
        else
            tally.point(cells[r], objects, note[k++] & ~ASCII);
    }
    tally.wrote(cells, rows);
    std::lock_guard lock(mutex_);
    refs_[0].add(std::move(tally), shared->ids.data());
    sharing_.erase(row);
}

void HandedColumn::prepare(size_t row, ColumnData& part) {
    const bool text = text_;
    part.materialize();
    const Values& v = part.values;
    const size_t n = v.size(), rows = size_t(part.num_levels);
    const bool levels = !part.def.empty();
    if ((levels ? part.def.size() : n) != rows || rows >= ASCII)
        throw ParquetError("A Parquet text column holds a number of values other than its "
                           "levels declare");
    std::vector<uint32_t>& note = part.handed_note;
    note.resize(n);
    constexpr uint32_t EMPTY = 0xFFFFFFFFu;
    // The table grows with the distinct values found: sized for all the chunk's values at once,
    // each chunk cleared and faulted in a megabyte of fresh table for a few thousand codes.
    const size_t most_slots = std::bit_ceil(std::max<size_t>(2 * n, 16));
    std::vector<uint32_t> slots(std::min<size_t>(most_slots, 1 << 13), EMPTY);
    size_t mask = slots.size() - 1;
    // Equal values share one object, as pandas' own readers make them; the search stops once
    // a stretch of values shows next to no repeats (a column of sentences), as it then only
    // costs. Codes drawn from 20,000 repeat in a tenth of the first stretch only, and stopping
    // below an eighth made an object of each of their cells.
    constexpr size_t WINDOW = 4096;
    bool looking = true;
    size_t i = 0, repeats = 0;
    // Each value's place among the chunk's distinct ones, while it is looked for.
    std::vector<uint32_t> place(n);
    std::vector<uint32_t> firsts;
    for (size_t r = 0; r < rows; ++r) {
        if (levels && part.def[r] == 0)
            continue;
        if (i >= n)
            throw ParquetError("A Parquet text column holds a number of values other "
                               "than its levels declare");
        const std::string_view x = at(v, i);
        size_t h = 0;
        if (looking) {
            h = quorvancore::text_bytes::hash(x.data(), x.size()) & mask;
            while (slots[h] != EMPTY && !same(at(v, slots[h]), x))
                h = (h + 1) & mask;
        }
        if (!looking || slots[h] == EMPTY) {
            if (looking) {
                slots[h] = uint32_t(i);
                place[i] = uint32_t(firsts.size());
                firsts.push_back(uint32_t(i));
                if (2 * firsts.size() >= slots.size() && slots.size() < most_slots) {
                    slots.assign(std::min(most_slots, 4 * slots.size()), EMPTY);
                    mask = slots.size() - 1;
                    for (const uint32_t f : firsts) {
                        const std::string_view y = at(v, f);
                        size_t g = quorvancore::text_bytes::hash(y.data(), y.size()) & mask;
                        while (slots[g] != EMPTY)
                            g = (g + 1) & mask;
                        slots[g] = f;
                    }
                }
            }
            const bool ascii = text && quorvancore::text_bytes::is_ascii(x.data(), x.size());
            note[i] = uint32_t(r) | (ascii ? ASCII : 0);
        } else {
            // The first's ASCII mark kept: its object may be made after the chunk is taken.
            note[i] = note[slots[h]];
            place[i] = place[slots[h]];
            ++repeats;
        }
        if (looking && i % WINDOW == WINDOW - 1) {
            looking = repeats * 64 >= WINDOW;
            repeats = 0;
        }
        ++i;
    }
    // Shared where each distinct value holds four cells or more on average, and the column's
    // values stay a modest table: a column of sentences never looks them up again.
    constexpr size_t MOST_SHARED = size_t(1) << 20;
    if (!looking || i != n || n == 0 || 4 * firsts.size() > n)
        return;
    Shared shared;
    shared.firsts = std::move(firsts);
    shared.ids.resize(shared.firsts.size());
    {
        std::lock_guard lock(mutex_);
        if (starts_.size() - 1 + shared.firsts.size() > MOST_SHARED)
            return;
        for (size_t d = 0; d < shared.firsts.size(); ++d)
            shared.ids[d] = shared_id(at(v, shared.firsts[d]));
    }
    for (size_t k = 0; k < n; ++k)
        note[k] = place[k] | (note[k] & ASCII);
    std::lock_guard lock(mutex_);
    sharing_.emplace(row, std::move(shared));
}

void HandedColumn::populate(size_t row, size_t rows) const {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // Whole pages only: one shared with another chunk's cells is faulted by whichever writes.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(cells_ + row) + page - 1) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(cells_ + row + rows) & ~(page - 1);
    // A kernel without it says EINVAL: take() then faults the pages in itself.
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

void HandedColumn::take(size_t row, const ColumnData& part) {
    py::gil_scoped_acquire gil;
    const Values& v = part.values;
    Shared* shared = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto it = sharing_.find(row);
        if (it != sharing_.end())
            shared = &it->second;
    }
    if (shared) {
        // Only the values no chunk before made: the cells are finish()'s.
        const uint32_t* note = part.handed_note.data();
        shared->objects.resize(shared->firsts.size());
        for (size_t d = 0; d < shared->firsts.size(); ++d) {
            const uint32_t id = shared->ids[d];
            if (id >= objects_.size())
                objects_.resize(size_t(id) + 1, nullptr);
            if (!objects_[id]) {
                const uint32_t k = shared->firsts[d];
                objects_[id] = make_object(at(v, k), text_, column_, note[k] & ASCII);
            }
            shared->objects[d] = objects_[id];
        }
        return;
    }
    const size_t rows = size_t(part.num_levels);
    const bool levels = !part.def.empty();
    const uint32_t* note = part.handed_note.data();
    PyObject** cells = cells_ + row;
    // The Nones the array held give way to the cells written, which may be None again:
    // settled once, also when a cell's text fails.
    size_t k = 0, r = 0;
    CellRefs nones(1, 0, held_none_);
    struct Settle {
        CellRefs& refs;
        PyObject* const* cells;
        const size_t& written;
        ~Settle() {
            refs[0].wrote(cells, written);
            refs.settle(nullptr, 0);
        }
    } settle{nones, cells, r};
    try {
        for (; r < rows; ++r) {
            if (levels && part.def[r] == 0) {
                nones[0].none(cells[r]);
            } else {
                PyObject* o;
                const uint32_t f = note[k];
                const size_t first = f & ~ASCII;
                // The empty text is the interpreter's one object: made as always.
                const bool later = defer_ && (f & ASCII) && v.offsets[k + 1] > v.offsets[k];
                if (first == r && later) {
                    o = ascii_layout::allocate(size_t(v.offsets[k + 1] - v.offsets[k]));
                    if (!o)
                        throw std::bad_alloc();
                } else if (first == r) {
                    o = make_object(at(v, k), text_, column_, f & ASCII);
                } else {
                    o = cells[first];
                    if (!later)
                        CellRefs::hand_out(o, 1);
                }
                ++k;
                cells[r] = o;
            }
        }
    } catch (...) {
        // The texts allocated so far made now, so that every cell written holds an object.
        fill(row, part, r);
        throw;
    }
}

} // namespace quorvancore::parquet
