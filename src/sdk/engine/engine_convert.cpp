// SPDX-License-Identifier: GPL-3.0-or-later
// Pandas frames to snapshots: column by column, without a Python call per value where the
// data allows, and after a step from the snapshot of the frame it was made from.
#include "sdk/engine/engine_py.h"

#include "sdk/engine/copy_rounds.h"
#include "sdk/engine/engine.h"
#include "sdk/sources/conn_conf.h"

#include <QElapsedTimer>
#include <QHash>
#include <cstdio>

#pragma push_macro("slots")
#undef slots
#include <pybind11/numpy.h>
#pragma pop_macro("slots")

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace quorvancore::engine_py {

QString qstr(const py::handle& h) {
    if (!h || h.is_none())
        return {};
    if (PyUnicode_Check(h.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
        if (!data)
            throw py::error_already_set();
        return QString::fromUtf8(data, size);
    }
    return qstr(py::str(h));
}

namespace {

// Text of a str object without going through UTF-8 when it is one-byte or two-byte wide.
QString unicode_text(PyObject* o) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    switch (PyUnicode_KIND(o)) {
    case PyUnicode_1BYTE_KIND:
        return QString::fromLatin1(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(o)), n);
    case PyUnicode_2BYTE_KIND:
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(PyUnicode_2BYTE_DATA(o)), n);
    default:
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(PyUnicode_4BYTE_DATA(o)), n);
    }
}

// UTF-8 of str objects straight from their code points, with no Python call, so that worker
// threads can do it while the calling thread holds the Python lock and the array keeps the
// objects alive. A lone surrogate (valid in a Python str) becomes U+FFFD, as Qt reads it.
size_t utf8_size_of(uint32_t c) {
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    return 4;
}

char* put_utf8(uint32_t c, char* out) {
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

template <class F> void for_each_code_point(PyObject* o, F&& f) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    switch (PyUnicode_KIND(o)) {
    case PyUnicode_1BYTE_KIND: {
        const Py_UCS1* d = PyUnicode_1BYTE_DATA(o);
        for (Py_ssize_t i = 0; i < n; ++i)
            f(d[i]);
        break;
    }
    case PyUnicode_2BYTE_KIND: {
        const Py_UCS2* d = PyUnicode_2BYTE_DATA(o);
        for (Py_ssize_t i = 0; i < n; ++i)
            f(d[i]);
        break;
    }
    default: {
        const Py_UCS4* d = PyUnicode_4BYTE_DATA(o);
        for (Py_ssize_t i = 0; i < n; ++i)
            f(d[i]);
    }
    }
}

size_t utf8_size(PyObject* o) {
    if (PyUnicode_IS_ASCII(o))
        return static_cast<size_t>(PyUnicode_GET_LENGTH(o));
    size_t n = 0;
    for_each_code_point(
        o, [&n](uint32_t c) { n += (c >= 0xD800 && c <= 0xDFFF) ? 3 : utf8_size_of(c); });
    return n;
}

void write_utf8(PyObject* o, char* out) {
    if (PyUnicode_IS_ASCII(o)) {
        std::memcpy(out, PyUnicode_1BYTE_DATA(o), static_cast<size_t>(PyUnicode_GET_LENGTH(o)));
        return;
    }
    for_each_code_point(o, [&out](uint32_t c) { out = put_utf8(c, out); });
}

constexpr size_t kTextChunk = 1 << 16;

// A column of str objects being copied: first the byte length of every value (in chunks, on
// worker threads), then the offsets, then the bytes.
struct TextCopy {
    Column* col = nullptr;
    PyObject* const* objs = nullptr;
    size_t n = 0;
    PyObject* pd_na = nullptr;
    TextValues::Offsets offsets; // offsets[i + 1] holds value i's length until summed
    std::vector<uint8_t> valid;
    std::vector<uint8_t> chunk_na;    // per chunk: 1 None, 2 NaN, 4 <NA> seen
    std::vector<uint8_t> chunk_other; // per chunk: a value that is neither text nor missing
    TextValues::Bytes bytes;
    bool keep_valid = true;

    size_t chunks() const { return (n + kTextChunk - 1) / kTextChunk; }

    void measure(size_t chunk) {
        const size_t from = chunk * kTextChunk, to = std::min(n, from + kTextChunk);
        uint8_t na = 0;
        for (size_t i = from; i < to; ++i) {
            PyObject* o = objs[i];
            if (PyUnicode_Check(o)) {
                offsets[i + 1] = static_cast<qint64>(utf8_size(o));
                valid[i] = 1;
                continue;
            }
            offsets[i + 1] = 0;
            valid[i] = 0;
            if (o == Py_None)
                na |= 1;
            else if (PyFloat_Check(o) && std::isnan(PyFloat_AS_DOUBLE(o)))
                na |= 2;
            else if (o == pd_na)
                na |= 4;
            else {
                chunk_other[chunk] = 1;
                return;
            }
        }
        chunk_na[chunk] = na;
    }

    void write(size_t chunk) {
        const size_t from = chunk * kTextChunk, to = std::min(n, from + kTextChunk);
        for (size_t i = from; i < to; ++i)
            if (valid[i])
                write_utf8(objs[i], bytes.data() + offsets[i]);
    }
};

// Copies the numbers of a contiguous array into `out`, which it sizes: no Python call, so it
// may run on a worker thread, and the new memory is first touched there too, in one pass.
template <class D> bool same_layout(char kind, size_t width) {
    return sizeof(D) == width && ((std::is_floating_point_v<D> && kind == 'f') ||
                                  (std::is_signed_v<D> && !std::is_floating_point_v<D> &&
                                   (kind == 'i' || kind == 'M' || kind == 'm')) ||
                                  (std::is_unsigned_v<D> && (kind == 'u' || kind == 'b')));
}

template <class Out>
void convert_numbers(const void* src, char kind, size_t width, size_t n, Out& out) {
    using D = typename Out::value_type;
    if (same_layout<D>(kind, width)) {
        const D* p = static_cast<const D*>(src);
        out.assign(p, p + n);
        return;
    }
    out.resize(n);
    D* dst = out.data();
    auto convert = [&](auto* p) {
        for (size_t i = 0; i < n; ++i)
            dst[i] = static_cast<D>(p[i]);
    };
    switch (kind) {
    case 'f':
        if (width == 4)
            convert(static_cast<const float*>(src));
        else
            convert(static_cast<const double*>(src));
        return;
    case 'i':
    case 'M':
    case 'm':
        if (width == 1)
            convert(static_cast<const int8_t*>(src));
        else if (width == 2)
            convert(static_cast<const int16_t*>(src));
        else if (width == 4)
            convert(static_cast<const int32_t*>(src));
        else
            convert(static_cast<const int64_t*>(src));
        return;
    default:
        if (width == 1)
            convert(static_cast<const uint8_t*>(src));
        else if (width == 2)
            convert(static_cast<const uint16_t*>(src));
        else if (width == 4)
            convert(static_cast<const uint32_t*>(src));
        else
            convert(static_cast<const uint64_t*>(src));
    }
}

// True when nothing can write the numbers of `arr` (read from the descriptor's `values`) for as
// long as a snapshot borrows them: its read-only bases end in an immutable bytes object, or
// nobody but the descriptor holds it or its bases (numpy made it for the descriptor), in which
// case it is made read-only here. A view into a frame's block is neither, and is copied.
bool cannot_change(py::array& arr, const py::handle& values) {
    // The descriptor's reference and ours, or only ours when `ensure` made a new array.
    Py_ssize_t others = arr.ptr() == values.ptr() ? 2 : 1;
    bool read_only = true, private_chain = true;
    py::handle at = arr;
    for (;;) {
        if (!py::isinstance<py::array>(at)) {
            // Only bytes are immutable; any other exporter (mmap, bytearray) can change.
            return read_only && PyBytes_CheckExact(at.ptr());
        }
        private_chain = private_chain && at.ref_count() == others;
        auto a = py::reinterpret_borrow<py::array>(at);
        read_only = read_only && !a.writeable();
        py::handle base = a.base();
        if (!base) {
            if (!private_chain || !a.owndata())
                return false;
            arr.attr("setflags")(py::arg("write") = false);
            return true;
        }
        // A base of a private array is held by the view above it alone.
        others = 1;
        at = base;
    }
}

// Keeps `arr` alive for the snapshots that borrow its memory; the last of them to go hands the
// reference to the engine thread, so no other thread ever takes the Python lock for it.
std::shared_ptr<const void> engine_keeper(const py::array& arr) {
    PyObject* o = py::object(arr).release().ptr();
    return std::shared_ptr<const void>(o, [](const void* p) {
        auto* obj = static_cast<PyObject*>(const_cast<void*>(p));
        Engine::instance().post([obj] { Py_DECREF(obj); });
    });
}

// The snapshot's copies, gathered while the descriptors are read (holding the Python lock)
// and run together on worker threads: the arrays stay referenced here until then.
struct SnapshotCopies {
    // The descriptor's frame is one the worksheets hold, never written in place: its numbers
    // are read where they are, so a held frame and its snapshot share them.
    bool held = false;
    std::vector<py::object> keep;
    std::vector<std::function<void()>> tasks;      // first round: numbers, text buffers
    std::vector<std::function<void()>> text_tasks; // second round: text lengths
    std::vector<std::unique_ptr<TextCopy>> texts;

    // Sizes `out` and queues the copy of `values`, converted to its type; numbers that cannot
    // change are borrowed instead.
    template <class Out> void array(const py::handle& values, Out& out) {
        using D = typename Out::value_type;
        py::array arr = py::array::ensure(values, py::array::c_style);
        if (!arr)
            throw py::error_already_set();
        char kind = arr.dtype().kind();
        auto width = static_cast<size_t>(arr.itemsize());
        const bool plain =
            (kind == 'f' && (width == 4 || width == 8)) ||
            ((kind == 'i' || kind == 'u' || kind == 'b' || kind == 'M' || kind == 'm') &&
             (width == 1 || width == 2 || width == 4 || width == 8));
        if (!plain) { // half or extended floats, odd kinds: numpy widens them first
            arr = py::array::ensure(arr.attr("astype")(kind == 'f' ? "float64" : "int64"),
                                    py::array::c_style);
            if (!arr)
                throw py::error_already_set();
            kind = arr.dtype().kind();
            width = static_cast<size_t>(arr.itemsize());
        }
        const auto n = static_cast<size_t>(arr.size());
        const void* src = arr.data();
        if constexpr (std::is_same_v<Out, NumberValues<D>>) {
            if (same_layout<D>(kind, width) && (held || cannot_change(arr, values))) {
                out = NumberValues<D>(static_cast<const D*>(src), n, engine_keeper(arr));
                return;
            }
            if (same_layout<D>(kind, width) && n * sizeof(D) >= large_blocks::MIN_BYTES) {
                // A buffer freed before where large_blocks holds one (no fresh pages to fault
                // in), copied in parts.
                D* dst = UninitAllocator<D>().allocate(n);
                std::shared_ptr<const void> keeper(dst, [n](const void* p) {
                    UninitAllocator<D>().deallocate(static_cast<D*>(const_cast<void*>(p)), n);
                });
                out = NumberValues<D>(dst, n, std::move(keeper));
                keep.push_back(arr);
                const size_t parts = std::min<size_t>(8, n * sizeof(D) / large_blocks::MIN_BYTES);
                for (size_t p = 0; p < parts; ++p)
                    tasks.push_back([src, dst, a = p * n / parts, b = (p + 1) * n / parts] {
                        std::memcpy(dst + a, static_cast<const D*>(src) + a, (b - a) * sizeof(D));
                    });
                return;
            }
        }
        Out* dst = &out;
        keep.push_back(arr);
        tasks.push_back([=] { convert_numbers(src, kind, width, n, *dst); });
    }

    // Queues the validity mask of `missing` (true = missing) for `col`.
    void mask(const py::handle& missing, Column* col) {
        py::array arr = py::array::ensure(missing, py::array::c_style);
        if (arr && (arr.dtype().kind() != 'b' || arr.itemsize() != 1))
            arr = py::array::ensure(arr.attr("astype")("bool"), py::array::c_style);
        if (!arr)
            throw py::error_already_set();
        const auto n = static_cast<size_t>(arr.size());
        const auto* src = static_cast<const uint8_t*>(arr.data());
        keep.push_back(arr);
        tasks.push_back([=] {
            col->valid.resize(n);
            for (size_t i = 0; i < n; ++i)
                col->valid[i] = src[i] ? 0 : 1;
        });
    }
};

struct PyRefs {
    py::object na, nat, timestamp, datetime, date, timedelta, pd_timedelta, out_of_bounds;
};

const PyRefs& refs() {
    static PyRefs* r = nullptr;
    if (!r) {
        r = new PyRefs;
        py::module_ pd = py::module_::import("pandas");
        py::module_ dt = py::module_::import("datetime");
        r->na = pd.attr("NA");
        r->nat = pd.attr("NaT");
        r->timestamp = pd.attr("Timestamp");
        r->pd_timedelta = pd.attr("Timedelta");
        r->datetime = dt.attr("datetime");
        r->date = dt.attr("date");
        r->timedelta = dt.attr("timedelta");
        r->out_of_bounds = pd.attr("errors").attr("OutOfBoundsDatetime");
    }
    return *r;
}

Cell cell_of(PyObject* o) {
    const PyRefs& r = refs();
    if (o == Py_None)
        return Cell::missing(Cell::Na::None);
    if (PyUnicode_Check(o))
        return Cell::from_text(unicode_text(o));
    if (PyBool_Check(o))
        return Cell::from_bool(o == Py_True);
    if (PyFloat_Check(o))
        return Cell::from_double(PyFloat_AS_DOUBLE(o));
    if (PyLong_Check(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (!overflow)
            return Cell::from_int(v);
        unsigned long long u = PyLong_AsUnsignedLongLong(o);
        if (!PyErr_Occurred())
            return Cell::from_uint(u);
        PyErr_Clear();
        return Cell::other(qstr(py::handle(o)));
    }
    if (o == r.na.ptr())
        return Cell::missing(Cell::Na::NA);
    if (o == r.nat.ptr())
        return Cell::missing(Cell::Na::NaT);
    py::handle h(o);
    if (PyList_Check(o) || PyTuple_Check(o)) {
        CellList items;
        for (py::handle x : py::reinterpret_borrow<py::sequence>(h))
            items << cell_of(x.ptr());
        return Cell::from_list(items);
    }
    if (py::isinstance(h, r.datetime) || py::isinstance(h, r.date)) {
        py::object ts;
        try {
            ts = r.timestamp(h);
        } catch (py::error_already_set& e) {
            // Past the years 1677 to 2262 no nanosecond time holds it: shown as its text,
            // which is the form pandas prints times in.
            if (!e.matches(r.out_of_bounds))
                throw;
            return Cell::other(qstr(h));
        }
        py::object tz = ts.attr("tz");
        qint64 ns = ts.attr("value").cast<qint64>();
        return Cell::from_datetime_ns(ns, tz.is_none() ? QString() : qstr(tz));
    }
    if (py::isinstance(h, r.timedelta))
        return Cell::from_timedelta_ns(r.pd_timedelta(h).attr("value").cast<qint64>());
    // numpy scalars and anything else: numbers by value, the rest by text.
    if (PyObject_HasAttrString(o, "dtype")) {
        char kind = py::cast<py::object>(h.attr("dtype")).attr("kind").cast<std::string>()[0];
        if (kind == 'f')
            return Cell::from_double(h.cast<double>());
        if (kind == 'i')
            return Cell::from_int(h.cast<qint64>());
        if (kind == 'u')
            return Cell::from_uint(h.cast<quint64>());
        if (kind == 'b')
            return Cell::from_bool(h.cast<bool>());
    }
    return Cell::other(qstr(h));
}

void run_copies(SnapshotCopies& copies);
constexpr size_t kFewCategories = 4096;

std::shared_ptr<Column> column_of(const py::dict& d, const QString& name, SnapshotCopies& copies) {
    auto c = std::make_shared<Column>();
    c->name = name;
    c->dtype = qstr(d["dtype"]);
    c->tz = qstr(d["tz"]);
    const std::string kind = d["kind"].cast<std::string>();
    py::handle values = d["values"];
    switch (kind.empty() ? 'O' : kind[0]) {
    case 'i':
        c->kind = DtypeKind::Int;
        copies.array(values, c->ints);
        break;
    case 'u':
        c->kind = DtypeKind::UInt;
        copies.array(values, c->uints);
        break;
    case 'f':
        c->kind = DtypeKind::Float;
        copies.array(values, c->floats);
        break;
    case 'b':
        c->kind = DtypeKind::Bool;
        copies.array(values, c->bools);
        break;
    case 'M':
        c->kind = DtypeKind::DateTime;
        copies.array(values, c->ints);
        break;
    case 'm':
        c->kind = DtypeKind::Timedelta;
        copies.array(values, c->ints);
        break;
    case 'c': {
        c->kind = DtypeKind::Category;
        copies.array(values, c->ints);
        const auto cats = py::reinterpret_borrow<py::dict>(d["categories"]);
        if (py::len(cats["values"]) > kFewCategories) {
            c->categories = column_of(cats, QString(), copies);
            break;
        }
        // A few values read at once: no text then waits for the end of the copies, and a
        // step's commit can run beside them.
        SnapshotCopies own;
        c->categories = column_of(cats, QString(), own);
        run_copies(own);
        break;
    }
    default: {
        // Text unless a value is neither text nor missing; decided once the values are read.
        py::array arr = py::array::ensure(values);
        if (!arr)
            throw py::error_already_set();
        auto t = std::make_unique<TextCopy>();
        t->col = c.get();
        t->n = static_cast<size_t>(arr.size());
        t->objs = static_cast<PyObject* const*>(arr.data());
        t->pd_na = refs().na.ptr();
        t->chunk_na.assign(t->chunks(), 0);
        t->chunk_other.assign(t->chunks(), 0);
        c->kind = DtypeKind::Text;
        copies.keep.push_back(arr);
        TextCopy* raw = t.get();
        copies.tasks.push_back([raw] {
            raw->offsets.resize(raw->n + 1); // every entry is written by the reads
            raw->offsets[0] = 0;
            raw->valid.resize(raw->n);
        });
        for (size_t k = 0; k < raw->chunks(); ++k)
            copies.text_tasks.push_back([raw, k] { raw->measure(k); });
        copies.texts.push_back(std::move(t));
        break;
    }
    }
    py::handle missing = d["missing"];
    if (!missing.is_none()) {
        // Nullable columns only: their values are numbers, never text.
        copies.mask(missing, c.get());
    }
    return c;
}

// After the text lengths: each text column's offsets and bytes, or its values as mixed cells
// (which needs Python, so it runs here, on the calling thread).
void finish_texts(SnapshotCopies& copies) {
    std::vector<std::function<void()>> sums, writes;
    for (const std::unique_ptr<TextCopy>& t : copies.texts) {
        uint8_t na = 0;
        bool other = false;
        for (size_t k = 0; k < t->chunks(); ++k) {
            na |= t->chunk_na[k];
            other = other || t->chunk_other[k];
        }
        // One missing marker at most: None, nan or <NA> stay as they were only in a mixed column.
        const bool one_marker = na == 0 || na == 1 || na == 2 || na == 4;
        Column* c = t->col;
        if (other || !one_marker) {
            c->kind = DtypeKind::Object;
            c->cells.resize(t->n);
            for (size_t i = 0; i < t->n; ++i)
                c->cells[i] = cell_of(t->objs[i]);
            t->n = 0;
            continue;
        }
        if (na)
            c->na_marker = na == 1 ? Cell::Na::None : na == 2 ? Cell::Na::NaN : Cell::Na::NA;
        else
            t->keep_valid = false; // nothing missing: no mask
        TextCopy* raw = t.get();
        for (size_t k = 0; k < raw->chunks(); ++k)
            writes.push_back([raw, k] { raw->write(k); });
        sums.push_back([raw] {
            for (size_t i = 0; i < raw->n; ++i)
                raw->offsets[i + 1] += raw->offsets[i];
            raw->bytes.resize(static_cast<size_t>(raw->offsets.back()));
        });
    }
    run_copy_rounds({&sums, &writes});
    for (const std::unique_ptr<TextCopy>& t : copies.texts) {
        if (!t->n)
            continue;
        t->col->texts = TextValues(std::move(t->bytes), std::move(t->offsets));
        if (t->keep_valid)
            t->col->valid = std::move(t->valid);
    }
}

// Which snapshot shows which pandas frame, for as long as both live: a step's result can then
// be told through the snapshot of the frame it was made from. Keyed by the frame object, with a
// weak reference whose callback forgets it; the snapshot is held weakly too (its worksheet
// holds it), so nothing here keeps data alive. Used under the Python lock only.
struct KnownSnapshot {
    py::object ref;
    std::weak_ptr<const DataFrame> snap;
};

std::unordered_map<PyObject*, KnownSnapshot>& known_snapshots() {
    // Never destroyed: its references must not be dropped after the interpreter ends.
    static auto* known = new std::unordered_map<PyObject*, KnownSnapshot>;
    return *known;
}

DataFramePtr known_snapshot(const py::handle& frame) {
    auto& known = known_snapshots();
    auto it = known.find(frame.ptr());
    if (it == known.end() || PyWeakref_GetObject(it->second.ref.ptr()) != frame.ptr())
        return {};
    return it->second.snap.lock();
}

void remember_snapshot(const py::handle& frame, const DataFramePtr& snap) {
    PyObject* key = frame.ptr();
    // A snapshot still held (by its worksheet) stays the one remembered: both show the frame.
    if (known_snapshot(frame))
        return;
    py::cpp_function forget([key](py::handle ref) {
        auto& known = known_snapshots();
        auto it = known.find(key);
        if (it != known.end() && it->second.ref.ptr() == ref.ptr())
            known.erase(it);
    });
    PyObject* ref = PyWeakref_NewRef(key, forget.ptr());
    if (!ref) { // a frame that takes no weak reference is simply not remembered
        PyErr_Clear();
        return;
    }
    known_snapshots()[key] = {py::reinterpret_steal<py::object>(ref), snap};
}

RowIndex index_of(const py::dict& index, SnapshotCopies& copies) {
    RowIndex idx;
    if (index["kind"].cast<std::string>() == "range") {
        idx.start = index["start"].cast<qint64>();
        idx.step = index["step"].cast<qint64>();
    } else {
        idx.labels =
            column_of(py::reinterpret_borrow<py::dict>(index["column"]), QString(), copies);
    }
    return idx;
}

// Columns copy in parallel. The Python lock stays with this thread, which only waits: the
// workers read immutable numpy buffers and str objects that `copies` keeps alive.
void run_copies(SnapshotCopies& copies) {
    run_copy_rounds({&copies.tasks, &copies.text_tasks});
    finish_texts(copies);
}

struct RowsSpan {
    qint64 low = 0, high = 0;
};

// One pass without branches over the positions, in parts on the copy threads.
RowsSpan span_of(const qint64* rows, size_t n) {
    if (n == 0)
        return {};
    const size_t parts = std::clamp<size_t>(n >> 16, 1, 8);
    std::vector<RowsSpan> got(parts);
    CopyTasks tasks;
    for (size_t p = 0; p < parts; ++p)
        tasks.push_back([rows, n, parts, p, &got] {
            const size_t a = p * n / parts, b = (p + 1) * n / parts;
            qint64 low = rows[a], high = low;
            for (size_t k = a + 1; k < b; ++k) {
                low = std::min(low, rows[k]);
                high = std::max(high, rows[k]);
            }
            got[p] = {low, high};
        });
    run_copy_rounds({&tasks});
    RowsSpan out = got[0];
    for (const RowsSpan& g : got) {
        out.low = std::min(out.low, g.low);
        out.high = std::max(out.high, g.high);
    }
    return out;
}

DataFramePtr finished(const py::dict& desc, QList<ColumnPtr> cols, RowIndex idx) {
    auto snap = std::make_shared<const DataFrame>(std::move(cols), std::move(idx),
                                                  desc["row_count"].cast<qint64>());
    if (desc.contains("frame"))
        remember_snapshot(desc["frame"], snap);
    return snap;
}

// A step run's result, which the worksheet is to hold.
DataFramePtr held_snapshot_of(const py::handle& after) {
    return snapshot_from_descriptor(glue().attr("describe_frame")(after, py::arg("held") = true));
}

} // namespace

DataFramePtr snapshot_from_descriptor(const py::dict& desc) {
    SnapshotCopies copies;
    copies.held = desc.contains("held") && desc["held"].cast<bool>();
    QList<ColumnPtr> cols;
    for (py::handle h : py::reinterpret_borrow<py::list>(desc["columns"])) {
        py::dict d = py::reinterpret_borrow<py::dict>(h);
        cols << column_of(d, qstr(d["name"]), copies);
    }
    RowIndex idx = index_of(py::reinterpret_borrow<py::dict>(desc["index"]), copies);
    run_copies(copies);
    return finished(desc, std::move(cols), std::move(idx));
}

DataFramePtr snapshot_after_steps(py::object before, const py::handle& after,
                                  const py::handle& step_dicts, const std::function<void()>& beside,
                                  bool* beside_ran) {
    if (beside_ran)
        *beside_ran = false;
    const DataFramePtr base = before.is_none() ? DataFramePtr() : known_snapshot(before);
    if (!base)
        return held_snapshot_of(after);
    py::object got = glue().attr("describe_after_steps")(before, after, step_dicts);
    if (got.is_none())
        return held_snapshot_of(after);
    py::dict desc = py::reinterpret_borrow<py::dict>(got);
    // The remembered snapshot must still show the frame as it is.
    py::list shape = py::reinterpret_borrow<py::list>(desc["before"]);
    bool fits = desc["before_rows"].cast<qint64>() == base->row_count() &&
                static_cast<qsizetype>(shape.size()) == base->column_count();
    for (int i = 0; fits && i < base->column_count(); ++i) {
        py::tuple nt = py::reinterpret_borrow<py::tuple>(shape[static_cast<size_t>(i)]);
        fits = qstr(nt[0]) == base->column(i) && qstr(nt[1]) == base->dtype_name(i);
    }
    if (!fits)
        return held_snapshot_of(after);
    const qint64* rows = nullptr;
    size_t n = 0;
    py::array_t<qint64, py::array::c_style> positions;
    if (!desc["rows"].is_none()) {
        positions = py::array_t<qint64, py::array::c_style>::ensure(desc["rows"]);
        if (!positions)
            throw py::error_already_set();
        rows = positions.data();
        n = static_cast<size_t>(positions.size());
        const qint64 limit = base->row_count();
        const RowsSpan span = span_of(rows, n);
        const bool in_range = n == 0 || (span.low >= 0 && span.high < limit);
        if (static_cast<qint64>(n) != desc["row_count"].cast<qint64>() || !in_range)
            return held_snapshot_of(after);
    }
    const size_t parts = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    SnapshotCopies copies;
    copies.held = true;
    QList<ColumnPtr> cols;
    QStringList names;
    std::vector<std::pair<qsizetype, std::shared_ptr<ColumnTake>>> takes;
    int i = 0;
    for (py::handle h : py::reinterpret_borrow<py::list>(desc["columns"])) {
        py::dict d = py::reinterpret_borrow<py::dict>(h);
        const QString name = qstr(d["name"]);
        names << name;
        if (!d.contains("source")) {
            cols << column_of(d, name, copies);
        } else {
            const ColumnPtr src = base->column_ptr(d["source"].cast<int>());
            if (!rows) {
                cols << (src->name == name ? src : src->renamed(name));
            } else if (src->kind != DtypeKind::Text) {
                // Mixed cells may read as text alone in the rows kept, which only Python
                // tells; numbers are read where the step's own result holds them. Text is
                // what the take saves most: no value is made again from Python.
                py::dict own = glue().attr("describe_column")(after, i);
                cols << column_of(own, name, copies);
            } else {
                takes.emplace_back(cols.size(), src->take_rows(rows, n, parts));
                cols << src;
            }
        }
        ++i;
    }
    RowIndex idx = index_of(py::reinterpret_borrow<py::dict>(desc["index"]), copies);
    // The takes read the remembered snapshot alone, on the copies' threads.
    CopyTasks measure = std::move(copies.tasks), copy;
    for (auto& [at, take] : takes) {
        for (auto& t : take->first)
            measure.push_back(std::move(t));
        for (auto& t : take->second)
            copy.push_back(std::move(t));
    }
    if (beside && copies.texts.empty() && !copy.empty()) {
        // Nothing read from Python as text, whose sizing waits for the copies' end: the copies
        // from the frame (which size themselves) and the takes' measuring come first; once the
        // takes' text is sized, what is left only copies and cannot fail. `beside` (the commit
        // of the new frame, whose old frame then goes) runs on this thread meanwhile: the copy
        // threads read only the remembered snapshot, which stays.
        CopyRoundHooks hooks;
        hooks.before_last = [&takes] {
            for (const auto& [at, take] : takes)
                take->size_second();
        };
        hooks.beside_last = [&before, &beside, beside_ran] {
            // Nothing here reads the frame before any more: without this reference the commit
            // can let it go.
            before = py::object();
            beside();
            if (beside_ran)
                *beside_ran = true;
        };
        run_copy_rounds({&measure, &copy}, hooks);
    } else {
        copies.tasks = std::move(measure);
        for (auto& t : copy)
            copies.text_tasks.push_back(std::move(t));
        run_copies(copies);
    }
    for (auto& [at, take] : takes) {
        ColumnPtr c = take->column();
        cols[at] = c->name == names[at] ? c : c->renamed(names[at]);
    }
    return finished(desc, std::move(cols), std::move(idx));
}

DataFramePtr snapshot_of(const py::handle& pandas_frame) {
    return snapshot_from_descriptor(glue().attr("describe_frame")(pandas_frame));
}

} // namespace quorvancore::engine_py
