// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_nested.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/parquet_reader.h"
#include "sdk/sources/string_arenas.h"

namespace py = pybind11;

namespace quorvancore::parquet {

namespace {

// How a node's value shows: a leaf's value, a struct's dict, a list (the three-level form, or
// one of the older forms whose repeated field is the element itself), a map's dict.
enum class Shape { LEAF, STRUCT, LIST, LEGACY_LIST, MAP };

// About what a row's objects take for each leaf.
constexpr uint64_t CELL_BYTES = 160;

struct Node {
    py::object name;
    bool optional = false, repeated = false;
    int def_level = 0, rep_level = 0;
    Shape shape = Shape::STRUCT;
    std::vector<Node> children;
    std::vector<size_t> under; // the cursors of the leaves under it, in schema order
};

py::object steal(PyObject* o) {
    if (!o)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

// One leaf's levels and present values, taken in order.
struct Cursor {
    py::object def_owner, rep_owner, values_owner;
    const int16_t* def = nullptr; // none: every entry at max_def
    const int16_t* rep = nullptr; // none: every entry 0
    size_t n = 0, i = 0;
    int max_def = 0;
    // Present values: Python objects, or numbers or flags of a numpy array (`kind`, `size`
    // its dtype's), each made an object as it is placed.
    PyObject* const* values = nullptr;
    const void* numbers = nullptr;
    char kind = 'O';
    int size = 0;
    size_t nv = 0, vi = 0;
    int d() const { return def ? def[i] : max_def; }
    int r() const { return rep ? rep[i] : 0; }

    template <class T> T at(size_t k) const { return static_cast<const T*>(numbers)[k]; }

    py::object take() {
        const size_t k = vi++;
        if (!numbers)
            return py::reinterpret_borrow<py::object>(values[k]);
        switch (kind) {
        case 'b':
            return py::bool_(at<uint8_t>(k) != 0);
        case 'i':
            return steal(PyLong_FromLongLong(size == 1   ? at<int8_t>(k)
                                             : size == 2 ? at<int16_t>(k)
                                             : size == 4 ? at<int32_t>(k)
                                                         : at<int64_t>(k)));
        case 'u':
            return steal(PyLong_FromUnsignedLongLong(size == 1   ? at<uint8_t>(k)
                                                     : size == 2 ? at<uint16_t>(k)
                                                     : size == 4 ? at<uint32_t>(k)
                                                                 : at<uint64_t>(k)));
        default:
            return steal(PyFloat_FromDouble(size == 4 ? double(at<float>(k)) : at<double>(k)));
        }
    }
};

std::string text_of(const py::handle& o) {
    return py::str(o).cast<std::string>();
}

Shape shape_of(const py::dict& d, const py::list& children) {
    if (d["leaf"].cast<int>() >= 0)
        return Shape::LEAF;
    const std::string kind = text_of(d["logical"].cast<py::dict>()["kind"]);
    if (children.size() != 1)
        return Shape::STRUCT;
    const py::dict rep = children[0].cast<py::dict>();
    if (text_of(rep["repetition"]) != "REPEATED")
        return Shape::STRUCT;
    const size_t below = rep["children"].cast<py::list>().size();
    if (kind == "LIST") {
        const std::string name = text_of(rep["name"]);
        const bool legacy = rep["leaf"].cast<int>() >= 0 || below != 1 || name == "array" ||
                            name == text_of(d["name"]) + "_tuple";
        return legacy ? Shape::LEGACY_LIST : Shape::LIST;
    }
    if ((kind == "MAP" || kind == "MAP_KEY_VALUE") && below >= 1)
        return Shape::MAP;
    return Shape::STRUCT;
}

void build(const py::dict& d, Node& n, const std::vector<int>& leaf_ids,
           std::vector<Cursor>& cursors) {
    n.name = d["name"];
    const std::string repetition = text_of(d["repetition"]);
    n.optional = repetition == "OPTIONAL";
    n.repeated = repetition == "REPEATED";
    n.def_level = d["def_level"].cast<int>();
    n.rep_level = d["rep_level"].cast<int>();
    const py::list children = d["children"].cast<py::list>();
    n.shape = shape_of(d, children);
    if (n.shape == Shape::LEAF) {
        const int leaf = d["leaf"].cast<int>();
        for (size_t k = 0; k < leaf_ids.size(); ++k)
            if (leaf_ids[k] == leaf) {
                n.under.push_back(k);
                cursors[k].max_def = n.def_level;
            }
        if (n.under.size() != 1)
            throw py::value_error("one part per leaf of the column is needed");
        return;
    }
    for (const py::handle c : children) {
        n.children.emplace_back();
        build(c.cast<py::dict>(), n.children.back(), leaf_ids, cursors);
        const std::vector<size_t>& below = n.children.back().under;
        n.under.insert(n.under.end(), below.begin(), below.end());
    }
    if (n.under.empty())
        bad_file("the schema has a group without columns");
}

// The collector kept from running while the cells are made: none of them can be part of a
// cycle, and collections as their count grows took three quarters of the time.
struct NoCollection {
    const int was = PyGC_Disable();
    ~NoCollection() {
        if (was)
            PyGC_Enable();
    }
};

void set_item(const py::object& dict, const py::object& key, const py::object& value) {
    if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0)
        throw py::error_already_set();
}

// Reads the cells of a row at a time, every leaf's cursor moving through its entries.
struct Assembler {
    std::vector<Cursor>& cursors;
    const py::object& key_text;
    // The items of the lists being made, innermost last, each a reference held.
    std::vector<PyObject*> items;

    ~Assembler() {
        for (PyObject* o : items)
            Py_DECREF(o);
    }

    // A list of the items from `from` on, which it takes.
    py::object list_from(size_t from) {
        py::object out = steal(PyList_New(py::ssize_t(items.size() - from)));
        for (size_t k = from; k < items.size(); ++k)
            PyList_SET_ITEM(out.ptr(), py::ssize_t(k - from), items[k]);
        items.resize(from);
        return out;
    }

    Cursor& need(size_t k) {
        Cursor& c = cursors[k];
        if (c.i >= c.n)
            bad_file("a nested column holds fewer levels than its rows need");
        return c;
    }

    // The field `n` of its parent's value.
    py::object field(const Node& n) {
        if (!n.repeated)
            return element(n);
        const size_t from = items.size();
        each(n, [&] { items.push_back(element(n).release().ptr()); });
        return list_from(from);
    }

    // Calls `one` for each value of the repeated field `n`.
    template <class One> void each(const Node& n, const One& one) {
        const Cursor& c = need(n.under[0]);
        if (c.d() < n.def_level) {
            absent(n);
            return;
        }
        for (;;) {
            one();
            if (c.i >= c.n || c.r() != n.rep_level)
                return;
            if (c.d() < n.def_level)
                bad_file("a repeated value is missing its definition");
        }
    }

    // One value of `n`, present or missing.
    py::object element(const Node& n) {
        Cursor& c = need(n.under[0]);
        if (n.optional && c.d() < n.def_level) {
            absent(n);
            return py::none();
        }
        switch (n.shape) {
        case Shape::LEAF: {
            if (c.d() != c.max_def)
                bad_file("a nested value is missing its definition");
            if (c.vi >= c.nv)
                bad_file("a nested column holds fewer values than its levels declare");
            ++c.i;
            return c.take();
        }
        case Shape::STRUCT: {
            py::object out = steal(PyDict_New());
            for (const Node& k : n.children)
                set_item(out, k.name, field(k));
            return out;
        }
        case Shape::LEGACY_LIST:
            return field(n.children[0]);
        case Shape::LIST: {
            const Node& rep = n.children[0];
            const size_t from = items.size();
            each(rep, [&] { items.push_back(field(rep.children[0]).release().ptr()); });
            return list_from(from);
        }
        case Shape::MAP: {
            const Node& rep = n.children[0];
            py::object out = steal(PyDict_New());
            each(rep, [&] {
                py::object key = field(rep.children[0]);
                py::object value = rep.children.size() > 1 ? field(rep.children[1]) : py::none();
                for (size_t k = 2; k < rep.children.size(); ++k)
                    field(rep.children[k]); // read past, as a map shows its key and value only
                if (PyList_Check(key.ptr()) || PyDict_Check(key.ptr()))
                    key = key_text(key);
                set_item(out, key, value);
            });
            return out;
        }
        }
        return py::none();
    }

    // `n` missing (or, repeated, empty): one entry in each leaf under it.
    void absent(const Node& n) {
        const int outside = n.rep_level - (n.repeated ? 1 : 0);
        for (size_t k : n.under) {
            Cursor& c = need(k);
            const int d = c.d();
            if (d >= n.def_level)
                bad_file("the leaves of a nested column disagree about its values");
            ++c.i;
            // Some writers give a missing fixed-size array one entry per item, each as
            // missing as the first: they add nothing. Any other entry that repeats a field
            // within it would add to a value that is not there.
            while (c.i < c.n && c.r() > outside) {
                if (c.d() != d)
                    bad_file("a value repeats a field that is not there");
                ++c.i;
            }
        }
    }
};

} // namespace

py::array assemble_nested(const py::dict& top, const py::list& leaves, int64_t rows,
                          int64_t max_rows, const py::object& key_text) {
    std::vector<Cursor> cursors(leaves.size());
    std::vector<int> leaf_ids(leaves.size());
    for (size_t k = 0; k < leaves.size(); ++k) {
        const py::tuple part = leaves[k].cast<py::tuple>();
        if (part.size() != 4)
            throw py::value_error("a part is (leaf, def, rep, values)");
        Cursor& c = cursors[k];
        leaf_ids[k] = part[0].cast<int>();
        using Levels = py::array_t<int16_t, py::array::c_style | py::array::forcecast>;
        std::optional<size_t> levels;
        for (int which = 1; which <= 2; ++which) {
            if (part[size_t(which)].is_none())
                continue;
            const Levels a = Levels::ensure(part[size_t(which)]);
            if (!a || (levels && *levels != size_t(a.size())))
                throw py::value_error("levels of one length are needed");
            levels = size_t(a.size());
            (which == 1 ? c.def : c.rep) = a.data();
            (which == 1 ? c.def_owner : c.rep_owner) = a;
        }
        const py::handle values = part[3];
        const py::dtype type = py::isinstance<py::array>(values)
                                   ? py::reinterpret_borrow<py::array>(values).dtype()
                                   : py::dtype("O");
        const char kind = type.kind();
        const int size = int(type.itemsize());
        const bool number =
            ((kind == 'i' || kind == 'u') && (size == 1 || size == 2 || size == 4 || size == 8)) ||
            (kind == 'f' && (size == 4 || size == 8)) || (kind == 'b' && size == 1);
        const bool native = type.byteorder() != '>';
        if (number && native) {
            const py::array a = py::array::ensure(values, py::array::c_style);
            if (!a || a.ndim() != 1)
                throw py::value_error("values must be one-dimensional");
            c.values_owner = a;
            c.numbers = a.data();
            c.kind = kind;
            c.size = size;
            c.nv = size_t(a.size());
        } else {
            c.values_owner = steal(PySequence_Fast(values.ptr(), "values must be a sequence"));
            c.values = PySequence_Fast_ITEMS(c.values_owner.ptr());
            c.nv = size_t(PySequence_Fast_GET_SIZE(c.values_owner.ptr()));
        }
        // A column without levels holds one entry per value.
        c.n = levels ? *levels : c.nv;
    }
    Node root;
    build(top, root, leaf_ids, cursors);
    for (size_t k = 0; k < cursors.size(); ++k)
        if (!cursors[k].def && !cursors[k].rep && cursors[k].nv != cursors[k].n)
            bad_file("a nested column holds a number of values other than its levels declare");
    const int64_t made = max_rows < 0 ? rows : std::min(rows, max_rows);
    std::vector<py::object> cells;
    cells.reserve(size_t(std::max<int64_t>(made, 0)));
    // The cells' objects in arenas faulted in ahead on other threads, as the reader's text
    // objects are: fresh pages were most of the time of making them. What is left is unmapped
    // here, not on a thread started for it, which memory short of one must not end.
    const uint64_t bytes = uint64_t(std::max<int64_t>(made, 0)) * cursors.size() * CELL_BYTES;
    std::optional<quorvancore::StringArenas> arenas;
    if (bytes)
        arenas.emplace(
            quorvancore::StringArenas::Ahead{.bytes = std::min(bytes, memory_budget() / 2),
                                             .region = size_t(32) << 20,
                                             .ahead = size_t(512) << 20,
                                             .fillers = 4,
                                             .huge_pages = true,
                                             .end_later = false});
    const NoCollection no_collection;
    Assembler a{cursors, key_text, {}};
    for (int64_t row = 0; row < made; ++row) {
        for (size_t k : root.under)
            if (a.need(k).r() != 0)
                bad_file("a value repeats a field that is not there");
        cells.push_back(a.field(root));
    }
    if (made == rows)
        for (const Cursor& c : cursors)
            if (c.i != c.n || c.vi != c.nv)
                bad_file("a nested column holds more levels than its rows");
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{py::ssize_t(cells.size())});
    PyObject** at = static_cast<PyObject**>(out.mutable_data());
    for (size_t k = 0; k < cells.size(); ++k) {
        PyObject* was = at[k];
        at[k] = cells[k].release().ptr();
        Py_XDECREF(was);
    }
    return out;
}

} // namespace quorvancore::parquet
