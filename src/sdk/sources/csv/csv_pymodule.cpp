// SPDX-License-Identifier: GPL-3.0-or-later
// quorvancore._qvn_csv: the native delimited-text reader as the engine's package sees it.
// read() gives {"names": [...] or None, "columns": [numpy arrays]}, {"fallback": why} when the
// file is left to pandas, or {"too_long_row": n, "limit": bytes} for a record over the limit.
// Numbers are parsed without the interpreter lock; text becomes Python objects under it.
#include "sdk/sources/csv/csv_reader.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace py = pybind11;
using namespace quorvancore::csvnative;

namespace {

PyObject* decode(const char* s, size_t n, Encoding enc) {
    PyObject* o = enc == Encoding::Latin1 ? PyUnicode_DecodeLatin1(s, n, nullptr)
                                          : PyUnicode_DecodeUTF8(s, n, nullptr);
    if (!o)
        throw py::error_already_set();
    return o;
}

py::object decode_span(const Span& sp, Encoding enc, std::string* scratch) {
    if (sp.escaped) {
        unescape(sp, scratch);
        return py::reinterpret_steal<py::object>(decode(scratch->data(), scratch->size(), enc));
    }
    return py::reinterpret_steal<py::object>(decode(sp.s, sp.n, enc));
}

int64_t block_len(const Table& t, int64_t b) {
    return std::min(t.block_rows, t.rows - b * t.block_rows);
}

// The text columns' fields of one block, found again from the block's first record.
void block_spans(const Table& t, int64_t b, const std::vector<size_t>& cols,
                 std::vector<Span>* out) {
    const int64_t n = block_len(t, b);
    out->resize(n * cols.size());
    std::vector<Span> f;
    bool odd = false;
    const char* q = t.block_starts[b];
    for (int64_t r = 0; r < n; ++r) {
        q = next_record(q, t.end, t.opt.sep, f, &odd);
        q = skip_blank(q, t.end);
        for (size_t k = 0; k < cols.size(); ++k)
            (*out)[k * n + r] = f[cols[k]];
    }
}

// Object columns: each block's values as pandas' join of its blocks gives them.
void fill_objects(const Table& t, std::vector<py::array>& arrays, int threads) {
    const int64_t nblocks = static_cast<int64_t>(t.block_starts.size());
    std::vector<std::vector<size_t>> text_cols(nblocks);
    for (size_t j = 0; j < t.columns.size(); ++j)
        if (t.columns[j].type == ColumnType::Object)
            for (int64_t b = 0; b < nblocks; ++b)
                if (t.columns[j].blocks[b] == BlockType::Text)
                    text_cols[b].push_back(j);
    py::object nan = py::module_::import("numpy").attr("nan");
    std::string scratch;
    const Encoding enc = t.opt.encoding;

    // Non-text blocks straight from their slots.
    for (size_t j = 0; j < t.columns.size(); ++j) {
        const Column& c = t.columns[j];
        if (c.type != ColumnType::Object)
            continue;
        auto** out = static_cast<PyObject**>(arrays[j].mutable_data());
        for (int64_t b = 0; b < nblocks; ++b) {
            const BlockType bt = c.blocks[b];
            if (bt == BlockType::Text)
                continue;
            const int64_t r0 = b * t.block_rows, r1 = r0 + block_len(t, b);
            for (int64_t r = r0; r < r1; ++r) {
                PyObject* o;
                const uint8_t k = c.kinds[r];
                if (bt == BlockType::Int) {
                    int64_t v;
                    std::memcpy(&v, c.slots + r, 8);
                    o = PyLong_FromLongLong(v);
                } else if (bt == BlockType::Float || bt == BlockType::AllNa) {
                    double d;
                    std::memcpy(&d, c.slots + r, 8);
                    o = PyFloat_FromDouble(d);
                } else {
                    o = k == KTrue ? Py_True : k == KFalse ? Py_False : nan.ptr();
                    Py_INCREF(o);
                }
                if (!o)
                    throw py::error_already_set();
                Py_XDECREF(out[r]);
                out[r] = o;
            }
        }
    }

    // Text blocks: fields found in parallel without the lock, then made objects under it, a
    // group of blocks at a time so the found fields stay small.
    const int64_t group = std::max(1, threads);
    std::vector<std::vector<Span>> spans(group);
    for (int64_t g0 = 0; g0 < nblocks; g0 += group) {
        const int64_t g1 = std::min(nblocks, g0 + group);
        {
            py::gil_scoped_release nogil;
            std::atomic<int64_t> next{g0};
            std::vector<std::thread> pool;
            auto work = [&] {
                for (int64_t b; (b = next++) < g1;)
                    if (!text_cols[b].empty())
                        block_spans(t, b, text_cols[b], &spans[b - g0]);
            };
            for (int64_t i = 1; i < g1 - g0; ++i)
                pool.emplace_back(work);
            work();
            for (auto& th : pool)
                th.join();
        }
        for (int64_t b = g0; b < g1; ++b) {
            const auto& cols = text_cols[b];
            const int64_t n = block_len(t, b), r0 = b * t.block_rows;
            const std::vector<Span>& sp = spans[b - g0];
            for (size_t k = 0; k < cols.size(); ++k) {
                const Column& c = t.columns[cols[k]];
                auto** out = static_cast<PyObject**>(arrays[cols[k]].mutable_data());
                // Repeated texts share one object, as pandas shares them within a block.
                std::unordered_map<std::string_view, PyObject*> seen;
                for (int64_t r = 0; r < n; ++r) {
                    const Span& s = sp[k * n + r];
                    PyObject* o;
                    if (c.kinds[r0 + r] == KNa) {
                        o = nan.ptr();
                        Py_INCREF(o);
                    } else if (!s.escaped && s.n <= 32) {
                        auto [it, fresh] = seen.try_emplace(std::string_view(s.s, s.n), nullptr);
                        if (fresh)
                            it->second = decode(s.s, s.n, enc);
                        o = it->second;
                        Py_INCREF(o);
                    } else {
                        o = decode_span(s, enc, &scratch).release().ptr();
                    }
                    Py_XDECREF(out[r0 + r]);
                    out[r0 + r] = o;
                }
                for (auto& [key, o] : seen)
                    Py_DECREF(o);
            }
        }
    }
}

py::object read_py(const std::string& path, const std::string& sep, bool header, int64_t skip_lines,
                   const std::string& decimal, int64_t nrows, const std::string& encoding,
                   uint64_t max_line_bytes, int threads) {
    py::dict result;
    if (sep.size() != 1 || decimal.size() != 1) {
        result["fallback"] = "dialect";
        return result;
    }
    Options opt;
    opt.sep = sep[0];
    opt.header = header;
    opt.skip_lines = skip_lines;
    opt.decimal = decimal[0];
    opt.nrows = nrows;
    opt.max_line_bytes = max_line_bytes;
    opt.threads = threads;
    if (encoding == "utf-8")
        opt.encoding = Encoding::Utf8;
    else if (encoding == "utf-8-sig")
        opt.encoding = Encoding::Utf8Sig;
    else if (encoding == "latin-1")
        opt.encoding = Encoding::Latin1;
    else {
        result["fallback"] = "encoding";
        return result;
    }
    std::unique_ptr<Table> table;
    try {
        py::gil_scoped_release nogil;
        table = read(path, opt);
    } catch (const LineTooLong& e) {
        result["too_long_row"] = e.row;
        result["limit"] = e.limit;
        return result;
    } catch (const ReadFailed& e) {
        result["fallback"] = e.what(); // pandas says what is wrong with the file
        return result;
    }
    Table& t = *table;
    if (!t.fallback.empty()) {
        result["fallback"] = t.fallback;
        return result;
    }
    const size_t ncols = t.columns.size();
    std::vector<py::array> arrays;
    arrays.reserve(ncols);
    py::list names;
    std::string scratch;
    for (size_t j = 0; j < ncols; ++j) {
        Column& c = t.columns[j];
        if (header) {
            if (c.name.empty())
                names.append(py::str("Unnamed: " + std::to_string(j)));
            else
                names.append(decode_span({c.name.data(), c.name.size(), true, c.name_escaped},
                                         opt.encoding, &scratch));
        }
        const auto n = static_cast<py::ssize_t>(t.rows);
        switch (c.type) {
        case ColumnType::Int64:
        case ColumnType::Float64: {
            uint64_t* buf = c.release_slots();
            py::capsule owner(buf, [](void* p) { std::free(p); });
            if (c.type == ColumnType::Int64)
                arrays.push_back(
                    py::array_t<int64_t>({n}, {8}, reinterpret_cast<int64_t*>(buf), owner));
            else
                arrays.push_back(
                    py::array_t<double>({n}, {8}, reinterpret_cast<double*>(buf), owner));
            break;
        }
        case ColumnType::Bool: {
            py::array_t<bool> a(n);
            bool* out = a.mutable_data();
            for (py::ssize_t r = 0; r < n; ++r)
                out[r] = c.kinds[r] == KTrue;
            arrays.push_back(a);
            break;
        }
        case ColumnType::Object:
            arrays.push_back(py::array(py::dtype("O"), std::vector<py::ssize_t>{n}));
            break;
        }
    }
    fill_objects(t, arrays,
                 thread_count(opt, static_cast<size_t>(
                                       t.end - static_cast<const char*>(t.map ? t.map : t.end))));
    result["names"] = header ? py::object(names) : py::none();
    py::list cols;
    for (auto& a : arrays)
        cols.append(a);
    result["columns"] = cols;
    return result;
}

} // namespace

PYBIND11_MODULE(_qvn_csv, m) {
    m.doc() = "The engine's multi-threaded reader of delimited text";
    m.def("read", &read_py, py::arg("path"), py::arg("sep"), py::arg("header"),
          py::arg("skip_lines"), py::arg("decimal"), py::arg("nrows"), py::arg("encoding"),
          py::arg("max_line_bytes"), py::arg("threads") = 0);
    m.def("block_rows", [](size_t width) { return block_rows_for(width); });
}
