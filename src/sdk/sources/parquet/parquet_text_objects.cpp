// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_text_objects.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/text_bytes.h"

namespace quorvancore::parquet {

namespace {

constexpr uint32_t ASCII = 0x80000000u;

std::string_view at(const Values& v, size_t i) {
    return {reinterpret_cast<const char*>(v.bytes.data()) + v.offsets[i],
            size_t(v.offsets[i + 1] - v.offsets[i])};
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

HandedColumn::HandedColumn(size_t rows, bool text, std::string column)
    : array_(py::dtype("O"), std::vector<py::ssize_t>{py::ssize_t(rows)}),
      cells_(static_cast<PyObject**>(array_.mutable_data())), held_none_(starts_none(cells_, rows)),
      text_(text), column_(std::move(column)) {}

void HandedColumn::prepare(ColumnData& part, bool text) {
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
    std::vector<uint32_t> slots(std::bit_ceil(std::max<size_t>(2 * n, 16)), EMPTY);
    const size_t mask = slots.size() - 1;
    // Equal values share one object, as pandas' own readers make them; the search stops once
    // a stretch of values shows few repeats (a column of sentences), as it then only costs.
    constexpr size_t WINDOW = 4096;
    bool looking = true;
    size_t i = 0, repeats = 0;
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
            while (slots[h] != EMPTY && at(v, slots[h]) != x)
                h = (h + 1) & mask;
        }
        if (!looking || slots[h] == EMPTY) {
            if (looking)
                slots[h] = uint32_t(i);
            const bool ascii = text && quorvancore::text_bytes::is_ascii(x.data(), x.size());
            note[i] = uint32_t(r) | (ascii ? ASCII : 0);
        } else {
            note[i] = note[slots[h]] & ~ASCII;
            ++repeats;
        }
        if (looking && i % WINDOW == WINDOW - 1) {
            looking = repeats * 8 >= WINDOW;
            repeats = 0;
        }
        ++i;
    }
}

void HandedColumn::take(size_t row, const ColumnData& part) {
    py::gil_scoped_acquire gil;
    const Values& v = part.values;
    const size_t rows = size_t(part.num_levels);
    const bool levels = !part.def.empty();
    const uint32_t* note = part.handed_note.data();
    PyObject** cells = cells_ + row;
    // The Nones the array held give way to the cells written, which may be None again:
    // Py_None's count is settled once, also when a cell's text fails.
    struct Nones {
        py::ssize_t change = 0;
        ~Nones() { Py_SET_REFCNT(Py_None, Py_REFCNT(Py_None) + change); }
    } nones;
    size_t k = 0;
    for (size_t r = 0; r < rows; ++r) {
        PyObject* o;
        if (levels && part.def[r] == 0) {
            o = Py_None;
            ++nones.change;
        } else {
            const uint32_t f = note[k];
            if ((f & ~ASCII) == r) {
                o = make_object(at(v, k), text_, column_, f & ASCII);
            } else {
                o = cells[f];
                Py_INCREF(o);
            }
            ++k;
        }
        if (held_none_)
            --nones.change;
        cells[r] = o;
    }
}

namespace {

// The interpreter's arenas of small objects, as this build of it asks for them; a request of
// another size is passed on.
constexpr size_t ARENA = size_t(1) << 20;
// Faulted in a region at a time by a few threads, kept at most this far ahead of the arenas
// taken: one thread alone faults pages in more slowly than objects fill them.
constexpr size_t REGION = size_t(32) << 20, AHEAD = size_t(512) << 20;
constexpr unsigned FILLERS = 4;
constexpr size_t HUGE_PAGE = size_t(2) << 20;

// Whether a function lies in the interpreter's own code, beside PyObject_Malloc.
bool interpreters_own(void* f) {
    Dl_info mine{}, theirs{};
    return f && dladdr(f, &theirs) && dladdr(reinterpret_cast<void*>(&PyObject_Malloc), &mine) &&
           theirs.dli_fbase == mine.dli_fbase;
}

} // namespace

ArenaStock::ArenaStock(uint64_t bytes) {
    PyObject_GetArenaAllocator(&old_);
    if (bytes < REGION || !interpreters_own(reinterpret_cast<void*>(old_.alloc)) ||
        !interpreters_own(reinterpret_cast<void*>(old_.free)))
        return;
    want_ = bytes;
    try {
        for (unsigned i = 0; i < FILLERS; ++i)
            fillers_.emplace_back([this] { fill(); });
    } catch (const std::system_error&) {
        if (fillers_.empty())
            return; // without a thread to fault them in, arenas come as they did
    }
    PyObjectArenaAllocator mine{this, &ArenaStock::alloc, &ArenaStock::release};
    PyObject_SetArenaAllocator(&mine);
    installed_ = true;
}

ArenaStock::~ArenaStock() {
    if (installed_)
        PyObject_SetArenaAllocator(&old_);
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : fillers_)
        t.join();
    for (void* p : ready_)
        ::munmap(p, ARENA);
}

void* ArenaStock::alloc(void* self, size_t size) {
    auto* s = static_cast<ArenaStock*>(self);
    if (size == ARENA) {
        std::unique_lock lock(s->mutex_);
        if (!s->ready_.empty()) {
            void* p = s->ready_.front();
            s->ready_.pop_front();
            s->used_ += ARENA;
            lock.unlock();
            s->wake_.notify_all();
            return p;
        }
    }
    return s->old_.alloc(s->old_.ctx, size);
}

void ArenaStock::release(void* self, void* p, size_t size) {
    auto* s = static_cast<ArenaStock*>(self);
    s->old_.free(s->old_.ctx, p, size);
}

void ArenaStock::fill() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || made_ >= want_ || made_ - used_ < AHEAD; });
            if (stop_ || made_ >= want_)
                return;
            made_ += REGION; // promised before it is faulted in, so the threads share the work
        }
        // A region on a huge page's bounds, so that it can be made of huge pages.
        void* raw = ::mmap(nullptr, REGION + HUGE_PAGE, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED) {
            std::lock_guard lock(mutex_);
            made_ -= REGION;
            return;
        }
        const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t from = (at + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
        if (from > at)
            ::munmap(raw, from - at);
        if (at + HUGE_PAGE > from)
            ::munmap(reinterpret_cast<void*>(from + REGION), at + HUGE_PAGE - from);
        char* region = reinterpret_cast<char*>(from);
        ::madvise(region, REGION, MADV_HUGEPAGE);
        for (size_t off = 0; off < REGION; off += 4096)
            reinterpret_cast<volatile char*>(region)[off] = 0;
        std::lock_guard lock(mutex_);
        for (size_t off = 0; off < REGION; off += ARENA)
            ready_.push_back(region + off);
    }
}

} // namespace quorvancore::parquet
