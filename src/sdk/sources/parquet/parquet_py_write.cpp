// SPDX-License-Identifier: GPL-3.0-or-later
// The extension's writing half: the cells of a frame's columns gathered for the writer.
#include "sdk/sources/parquet/parquet_py_write.h"

#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "sdk/sources/parquet/parquet_py_shared.h"
#include "sdk/sources/parquet/parquet_reader.h"
#include "sdk/sources/parquet/parquet_writer.h"

namespace quorvancore::parquet::py_side {

namespace {

Logical logical_from(const py::dict& d) {
    Logical l;
    if (d.contains("kind"))
        l.kind = d["kind"].cast<std::string>();
    if (d.contains("unit"))
        l.unit = d["unit"].cast<int>();
    if (d.contains("utc"))
        l.utc = d["utc"].cast<bool>();
    if (d.contains("bit_width"))
        l.bit_width = d["bit_width"].cast<int>();
    if (d.contains("is_signed"))
        l.is_signed = d["is_signed"].cast<bool>();
    if (d.contains("scale"))
        l.scale = d["scale"].cast<int>();
    if (d.contains("precision"))
        l.precision = d["precision"].cast<int>();
    return l;
}

Physical physical_from(const std::string& s) {
    for (int t = 0; t <= 7; ++t)
        if (s == physical_name(Physical(t)))
            return Physical(t);
    throw py::value_error("unknown physical type " + s);
}

Codec codec_from(const std::string& s) {
    for (int c = 0; c <= 7; ++c)
        if (s == codec_name(Codec(c)))
            return Codec(c);
    throw py::value_error("unknown codec " + s);
}

// The cells of one text column to gather: borrowed from an object array or list the caller
// holds, into `into`, whose bytes and offsets `store` keeps.
struct TextCells {
    PyObject* const* cells;
    size_t n;
    WriteColumn* into;
};
struct TextStore {
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<int64_t[]> offsets;
};

// A cell's bytes where they can be read without calling into Python: plain ASCII strings and
// bytes; else an empty view with `slow` set.
inline std::string_view fast_text(PyObject* v, bool& slow) {
    if (PyUnicode_Check(v) && PyUnicode_IS_COMPACT_ASCII(v))
        return {static_cast<const char*>(PyUnicode_DATA(v)), size_t(PyUnicode_GET_LENGTH(v))};
    if (PyBytes_Check(v))
        return {PyBytes_AS_STRING(v), size_t(PyBytes_GET_SIZE(v))};
    slow = true;
    return {};
}

// The bytes of the text columns' cells. Other text is encoded through Python on this thread;
// plain ASCII and bytes are read and copied on several, which call nothing in Python and run
// while this thread keeps the GIL, so no other code can change the cells meanwhile. The
// buffers are made without being cleared first: every byte is written once, by the thread
// whose block it is.
std::vector<TextStore> gather_texts(const std::vector<TextCells>& columns) {
    constexpr size_t BLOCK = 1 << 16;
    struct Block {
        const TextCells* col;
        size_t from, to, bytes = 0;
        bool other = false; // text that is not plain ASCII, whose UTF-8 Python makes
        std::vector<std::string_view> slow; // then every cell's bytes, made on this thread
    };
    std::vector<Block> blocks;
    for (size_t ci = 0; ci < columns.size(); ++ci)
        for (size_t b = 0; b < columns[ci].n; b += BLOCK)
            blocks.push_back({&columns[ci], b, std::min(columns[ci].n, b + BLOCK), 0, false, {}});
    const size_t threads = std::max(1u, std::thread::hardware_concurrency());
    in_blocks(blocks.size(), threads, [&](size_t b) {
        Block& k = blocks[b];
        for (size_t i = k.from; i < k.to; ++i)
            k.bytes += fast_text(k.col->cells[i], k.other).size();
    });
    for (Block& k : blocks) {
        if (!k.other)
            continue;
        k.bytes = 0;
        k.slow.resize(k.to - k.from);
        for (size_t i = k.from; i < k.to; ++i) {
            PyObject* o = k.col->cells[i];
            bool slow = false;
            std::string_view v = fast_text(o, slow);
            if (slow) {
                if (!PyUnicode_Check(o))
                    throw py::value_error("text values must be str or bytes");
                py::ssize_t len = 0;
                const char* p = PyUnicode_AsUTF8AndSize(o, &len);
                if (!p)
                    throw py::error_already_set();
                v = {p, size_t(len)};
            }
            k.slow[i - k.from] = v;
            k.bytes += v.size();
        }
    }
    // Each block's bytes start where the blocks of its column before it end.
    std::vector<TextStore> stores(columns.size());
    std::vector<size_t> at(blocks.size());
    for (size_t b = 0, sum = 0; b < blocks.size(); ++b) {
        if (b == 0 || blocks[b].col != blocks[b - 1].col)
            sum = 0;
        at[b] = sum;
        sum += blocks[b].bytes;
        if (b + 1 == blocks.size() || blocks[b + 1].col != blocks[b].col) {
            const size_t ci = size_t(blocks[b].col - columns.data());
            check_allocation(sum);
            stores[ci].bytes = big_buffer(sum);
            stores[ci].offsets = std::make_unique_for_overwrite<int64_t[]>(columns[ci].n + 1);
            stores[ci].offsets[0] = 0;
        }
    }
    for (size_t ci = 0; ci < columns.size(); ++ci)
        if (!stores[ci].offsets) { // a column without cells
            stores[ci].bytes = std::make_unique<uint8_t[]>(0);
            stores[ci].offsets = std::make_unique<int64_t[]>(1);
        }
    in_blocks(blocks.size(), threads, [&](size_t b) {
        const Block& k = blocks[b];
        const TextStore& store = stores[size_t(k.col - columns.data())];
        uint8_t* bytes = store.bytes.get();
        int64_t* offsets = store.offsets.get();
        size_t pos = at[b];
        bool slow = false;
        for (size_t i = k.from; i < k.to; ++i) {
            const std::string_view v =
                k.slow.empty() ? fast_text(k.col->cells[i], slow) : k.slow[i - k.from];
            if (!v.empty())
                std::memcpy(bytes + pos, v.data(), v.size());
            pos += v.size();
            offsets[i + 1] = int64_t(pos);
        }
    });
    for (size_t ci = 0; ci < columns.size(); ++ci) {
        WriteColumn& c = *columns[ci].into;
        c.borrowed_bytes = stores[ci].bytes.get();
        c.borrowed_offsets = stores[ci].offsets.get();
        c.borrowed_count = columns[ci].n;
    }
    return stores;
}

} // namespace

// Validity of an object column's cells when each is a plain str, None or a float NaN, at least
// one a str (the common text column, told apart here in one pass instead of pandas' general
// test for missing values); None for any other column.
py::object text_cells(const py::array& values) {
    if (values.dtype().kind() != 'O' || values.ndim() != 1)
        return py::none();
    const py::array c = py::array::ensure(values, py::array::c_style);
    PyObject* const* p = static_cast<PyObject* const*>(c.data());
    const size_t n = size_t(c.size());
    std::vector<uint8_t> valid(n);
    bool text = false;
    for (size_t i = 0; i < n; ++i) {
        PyObject* v = p[i];
        if (PyUnicode_CheckExact(v))
            valid[i] = text = true;
        else if (v != Py_None && !(PyFloat_CheckExact(v) && std::isnan(PyFloat_AS_DOUBLE(v))))
            return py::none();
    }
    if (!text)
        return py::none();
    return owned(std::move(valid), {py::ssize_t(n)}, py::dtype("?"));
}

void write_columns(const std::string& path, const py::list& columns, int64_t num_rows,
                   const py::dict& options) {
    std::vector<WriteColumn> cols;
    cols.reserve(columns.size()); // the text cells below point into these columns
    std::vector<TextCells> texts;
    std::vector<py::object> held; // what the cells are borrowed from
    for (py::handle h : columns) {
        const py::dict d = py::reinterpret_borrow<py::dict>(h);
        WriteColumn c;
        c.name = d["name"].cast<std::string>();
        c.type = physical_from(d["physical"].cast<std::string>());
        c.type_length = d.contains("type_length") ? d["type_length"].cast<int>() : 0;
        if (d.contains("logical"))
            c.logical = logical_from(d["logical"].cast<py::dict>());
        c.optional = d["valid"].is_none() ? false : true;
        c.unsigned_order = d.contains("unsigned") && d["unsigned"].cast<bool>();
        c.values.type = c.type;
        c.values.width = value_width(c.type, c.type_length);
        if (c.optional) {
            // Read where it is, as the values are: bools and bytes as they come, else cast once.
            py::array valid = py::array::ensure(d["valid"], py::array::c_style);
            if (!valid || valid.itemsize() != 1 ||
                !(valid.dtype().kind() == 'b' || valid.dtype().kind() == 'u'))
                valid = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>(d["valid"]);
            c.borrowed_valid = static_cast<const uint8_t*>(valid.data());
            c.borrowed_valid_count = size_t(valid.size());
            held.push_back(valid);
        }
        py::object values = d["values"];
        if (c.values.width) {
            py::array a = py::array::ensure(values, py::array::c_style);
            if (!a)
                throw py::value_error("column values must be an array");
            const size_t bytes = size_t(a.nbytes());
            if (bytes % size_t(c.values.width))
                throw py::value_error("column values have the wrong width");
            // Read where they are: the array is held until the file is written, and numbers
            // moved meanwhile by another thread would make wrong values, not a fault.
            c.borrowed = static_cast<const uint8_t*>(a.data());
            c.borrowed_count = bytes / size_t(c.values.width);
            held.push_back(a);
            cols.push_back(std::move(c));
        } else {
            const bool is_array = py::isinstance<py::array>(values);
            const auto a = is_array ? py::reinterpret_borrow<py::array>(values) : py::array();
            if (!(is_array && a.dtype().kind() == 'O' && a.ndim() == 1 &&
                  (a.flags() & py::array::c_style)))
                values = py::list(values);
            cols.push_back(std::move(c));
            if (PyList_Check(values.ptr()))
                texts.push_back({&PyList_GET_ITEM(values.ptr(), 0),
                                 size_t(PyList_GET_SIZE(values.ptr())), &cols.back()});
            else
                texts.push_back(
                    {static_cast<PyObject* const*>(a.data()), size_t(a.size()), &cols.back()});
            held.push_back(values);
        }
    }
    const std::vector<TextStore> text_stores = gather_texts(texts);
    WriteOptions o;
    if (options.contains("codec"))
        o.codec = codec_from(options["codec"].cast<std::string>());
    if (options.contains("row_group_rows"))
        o.row_group_rows = options["row_group_rows"].cast<int64_t>();
    if (options.contains("row_group_bytes"))
        o.row_group_bytes = options["row_group_bytes"].cast<int64_t>();
    if (options.contains("page_bytes"))
        o.page_bytes = options["page_bytes"].cast<int64_t>();
    if (options.contains("dictionary"))
        o.dictionary = options["dictionary"].cast<bool>();
    if (options.contains("key_values"))
        for (auto [k, v] : options["key_values"].cast<py::dict>())
            o.key_values.emplace_back(k.cast<std::string>(), v.cast<std::string>());
    py::gil_scoped_release nogil;
    write_file(path, cols, num_rows, o);
}

} // namespace quorvancore::parquet::py_side
