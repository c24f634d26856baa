// SPDX-License-Identifier: GPL-3.0-or-later
// quorvancore._qvn_sort: the engine's stable sort of a frame's rows as its package sees it.
// order(columns, descending, threads, progress) gives {"order": int64 array} for numpy
// columns (numbers, booleans, datetime64/timedelta64 of ns, objects holding str with None or
// NaN as missing), {"unsupported": True} for a column of anything else, or {"cancelled": True}
// when the `progress` whose stop it watches was stopped. The texts are read under the lock,
// each held by a reference of our own while the rows are sorted without it.
// take_objects(values, positions) gives the rows of a 1- or 2-dimensional object array at the
// positions along its last axis: what numpy's take costs in cache misses on the objects'
// counts, fetched ahead here.
#include "sdk/engine/sort/row_order.h"
#include "sdk/sources/read_progress_py.h"
#include "sdk/sources/work_pool_py.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace py = pybind11;
using namespace quorvancore::rowsort;

namespace {

// Tests: the stop is set after this many pieces of the next sorts; the pieces of the last one.
int64_t stop_after_pieces = -1;
int64_t last_pieces = 0;

// What the coding reads of a column, taken under the lock.
struct Column {
    const char* base = nullptr;
    py::ssize_t stride = 0;
    char kind = 0;
    py::ssize_t size = 0;
};

template <class T, class Code>
void code_column(const Column& a, bool descending, Code code, std::vector<uint64_t>& out) {
    for (size_t r = 0; r < out.size(); ++r) {
        T v;
        std::memcpy(&v, a.base + py::ssize_t(r) * a.stride, sizeof v);
        out[r] = code(v, descending);
    }
}

bool code_numbers(const Column& a, bool descending, std::vector<uint64_t>& out) {
    const char kind = a.kind;
    const py::ssize_t size = a.size;
    const auto sig = [](auto v, bool d) { return code_of_signed(int64_t(v), d); };
    const auto uns = [](auto v, bool d) { return code_of_unsigned(uint64_t(v), d); };
    const auto dbl = [](auto v, bool d) { return code_of_double(double(v), d); };
    if (kind == 'i' && size == 1)
        code_column<int8_t>(a, descending, sig, out);
    else if (kind == 'i' && size == 2)
        code_column<int16_t>(a, descending, sig, out);
    else if (kind == 'i' && size == 4)
        code_column<int32_t>(a, descending, sig, out);
    else if (kind == 'i' && size == 8)
        code_column<int64_t>(a, descending, sig, out);
    else if ((kind == 'u' || kind == 'b') && size == 1)
        code_column<uint8_t>(a, descending, uns, out);
    else if (kind == 'u' && size == 2)
        code_column<uint16_t>(a, descending, uns, out);
    else if (kind == 'u' && size == 4)
        code_column<uint32_t>(a, descending, uns, out);
    else if (kind == 'u' && size == 8)
        code_column<uint64_t>(a, descending, uns, out);
    else if (kind == 'f' && size == 4)
        code_column<float>(a, descending, dbl, out);
    else if (kind == 'f' && size == 8)
        code_column<double>(a, descending, dbl, out);
    else if ((kind == 'M' || kind == 'm') && size == 8)
        code_column<int64_t>(a, descending, code_of_time, out);
    else
        return false;
    return true;
}

// The owned references of the texts read, let go under the lock.
struct Held {
    std::vector<PyObject*> refs;
    ~Held() {
        for (PyObject* o : refs)
            Py_DECREF(o);
    }
};

bool read_texts(const Column& a, std::vector<Text>& out, Held& held) {
    held.refs.reserve(held.refs.size() + out.size());
    for (size_t r = 0; r < out.size(); ++r) {
        PyObject* o;
        std::memcpy(&o, a.base + py::ssize_t(r) * a.stride, sizeof o);
        if (o == Py_None || (PyFloat_Check(o) && std::isnan(PyFloat_AS_DOUBLE(o))))
            continue;
        // A subclass of str may order itself otherwise: pandas sorts those.
        if (!PyUnicode_CheckExact(o) || PyUnicode_READY(o) < 0)
            return false;
        Py_INCREF(o);
        held.refs.push_back(o);
        out[r] = {PyUnicode_DATA(o), int64_t(PyUnicode_GET_LENGTH(o)), int(PyUnicode_KIND(o))};
    }
    return true;
}

py::dict order_py(const py::list& columns, const py::list& descending, int threads,
                  const py::object& progress) {
    py::dict result;
    if (columns.size() != descending.size() || columns.size() == 0)
        throw py::value_error("one direction per sort column");
    std::vector<py::array> arrays;
    int64_t rows = -1;
    for (py::handle c : columns) {
        if (!py::isinstance<py::array>(c))
            throw py::type_error("the sort columns must be numpy arrays");
        py::array a = py::reinterpret_borrow<py::array>(c);
        if (a.ndim() != 1 || (rows >= 0 && a.shape(0) != rows))
            throw py::value_error("the sort columns must be one-dimensional and equally long");
        rows = a.shape(0);
        arrays.push_back(std::move(a));
    }
    Watch watch;
    watch.progress = quorvancore::read_progress_of(progress);
    watch.stop_after_pieces = stop_after_pieces;
    std::vector<Key> keys(arrays.size());
    std::vector<Column> cols(arrays.size());
    Held held;
    for (size_t k = 0; k < arrays.size(); ++k) {
        Key& key = keys[k];
        key.descending = descending[k].cast<bool>();
        cols[k] = {static_cast<const char*>(arrays[k].data()), arrays[k].strides(0),
                   arrays[k].dtype().kind(), arrays[k].itemsize()};
        if (cols[k].kind == 'O') {
            key.is_text = true;
            key.texts.resize(size_t(rows));
            if (!read_texts(cols[k], key.texts, held)) {
                result["unsupported"] = true;
                return result;
            }
        }
    }
    auto out = std::make_unique<std::vector<int64_t>>();
    bool done = true;
    bool coded = true;
    {
        // The arrays and the texts' references are held here while the lock is let go.
        py::gil_scoped_release nogil;
        for (size_t k = 0; k < keys.size() && coded; ++k)
            if (!keys[k].is_text) {
                keys[k].codes.resize(size_t(rows));
                coded = code_numbers(cols[k], keys[k].descending, keys[k].codes);
            }
        if (coded)
            done = row_order(keys, rows, threads > 0 ? threads : 1, watch, *out);
    }
    last_pieces = watch.pieces.load();
    if (!coded) {
        result["unsupported"] = true;
        return result;
    }
    if (!done) {
        result["cancelled"] = true;
        return result;
    }
    if (out->empty())
        result["order"] = py::array_t<int64_t>(0);
    if (out->empty())
        return result;
    std::vector<int64_t>* v = out.release();
    py::capsule owner(v, [](void* p) { delete static_cast<std::vector<int64_t>*>(p); });
    result["order"] =
        py::array_t<int64_t>({py::ssize_t(v->size())}, {py::ssize_t(8)}, v->data(), owner);
    return result;
}

// How far ahead the positions' slots, then the objects they name, are fetched.
const py::ssize_t SLOT_AHEAD = 32;
const py::ssize_t OBJECT_AHEAD = 16;

py::array take_objects(const py::array& values, const py::array& positions_in) {
    if (values.dtype().kind() != 'O' || (values.ndim() != 1 && values.ndim() != 2))
        throw py::type_error("take_objects takes a 1- or 2-dimensional object array");
    const auto positions =
        py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(positions_in);
    if (!positions || positions.ndim() != 1)
        throw py::type_error("the positions must be one-dimensional integers");
    const bool two = values.ndim() == 2;
    const py::ssize_t lines = two ? values.shape(0) : 1;
    const py::ssize_t n = values.shape(values.ndim() - 1);
    const py::ssize_t line_stride = two ? values.strides(0) : 0;
    const py::ssize_t stride = values.strides(values.ndim() - 1);
    const py::ssize_t m = positions.shape(0);
    const int64_t* pos = positions.data();
    for (py::ssize_t i = 0; i < m; ++i)
        if (pos[i] < 0 || pos[i] >= n)
            throw py::index_error("a position is outside the rows");
    std::vector<py::ssize_t> shape{m};
    if (two)
        shape.insert(shape.begin(), lines);
    // numpy fills a new object array with empty slots; each is written below.
    py::array out(values.dtype(), shape);
    auto* dst = static_cast<PyObject**>(out.mutable_data());
    const char* base = static_cast<const char*>(values.data());
    for (py::ssize_t line = 0; line < lines; ++line) {
        const char* row = base + line * line_stride;
        const auto slot = [&](py::ssize_t i) {
            return reinterpret_cast<PyObject* const*>(row + pos[i] * stride);
        };
        for (py::ssize_t i = 0; i < m; ++i) {
            if (i + SLOT_AHEAD < m)
                __builtin_prefetch(slot(i + SLOT_AHEAD));
            if (i + OBJECT_AHEAD < m)
                __builtin_prefetch(*slot(i + OBJECT_AHEAD), 1);
            PyObject* o = *slot(i);
            if (!o)
                o = Py_None;
            Py_INCREF(o);
            *dst++ = o;
        }
    }
    return out;
}

} // namespace

PYBIND11_MODULE(_qvn_sort, m) {
    quorvancore::share_work_pool();
    m.doc() = "The engine's stable multi-threaded sort of a frame's rows";
    m.def("order", &order_py, py::arg("columns"), py::arg("descending"), py::arg("threads") = 1,
          py::arg("progress") = py::none());
    m.def("take_objects", &take_objects, py::arg("values"), py::arg("positions"));
    m.def(
        "_stop_after_pieces", [](int64_t n) { stop_after_pieces = n; }, py::arg("pieces"));
    m.def("_last_pieces", [] { return last_pieces; });
    m.def("cpu_threads", [] { return int(std::thread::hardware_concurrency()); });
}
