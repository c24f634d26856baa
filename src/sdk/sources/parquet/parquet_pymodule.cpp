// SPDX-License-Identifier: GPL-3.0-or-later
// The Python extension `quorvancore._qvn_parquet`: the reader and writer for the engine's
// Python package, the same shared object on the desktop, on workers and for exported code.
// This is its reading half and the module itself; parquet_py_write.cpp is the writing half.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "sdk/sources/cell_refs.h"
#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/parquet_nested.h"
#include "sdk/sources/parquet/parquet_py_codes.h"
#include "sdk/sources/parquet/parquet_py_shared.h"
#include "sdk/sources/parquet/parquet_py_write.h"
#include "sdk/sources/parquet/parquet_reader.h"
#include "sdk/sources/parquet/parquet_text_objects.h"
#include "sdk/sources/read_progress_py.h"
#include "sdk/sources/string_arenas.h"
#include "sdk/sources/text_bytes.h"
#include "sdk/sources/thread_runtime.h"
#include "sdk/sources/work_pool_py.h"

namespace py = pybind11;
using namespace quorvancore::parquet;
using namespace quorvancore::parquet::py_side;
using quorvancore::CellRefs;

namespace {

// Names and notes of the footer as text: a byte that is not UTF-8 becomes U+FFFD rather than
// failing the whole file.
py::str text(const std::string& s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), py::ssize_t(s.size()), "replace");
    if (!o)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

py::dict logical_dict(const Logical& l) {
    py::dict d;
    d["kind"] = l.kind;
    d["unit"] = l.unit;
    d["utc"] = l.utc;
    d["bit_width"] = l.bit_width;
    d["is_signed"] = l.is_signed;
    d["scale"] = l.scale;
    d["precision"] = l.precision;
    return d;
}

py::dict node_dict(const SchemaNode& n) {
    py::dict d;
    d["name"] = text(n.name);
    d["repetition"] = n.repetition == Repetition::REQUIRED   ? "REQUIRED"
                      : n.repetition == Repetition::OPTIONAL ? "OPTIONAL"
                                                             : "REPEATED";
    d["physical"] = n.type ? py::object(py::str(physical_name(*n.type))) : py::object(py::none());
    d["type_length"] = n.type_length;
    d["logical"] = logical_dict(n.logical);
    d["def_level"] = n.def_level;
    d["rep_level"] = n.rep_level;
    d["leaf"] = n.leaf;
    py::list children;
    for (const SchemaNode& c : n.children)
        children.append(node_dict(c));
    d["children"] = children;
    return d;
}

// The dtype and shape of n fixed-width values of a physical type, as the frame takes them.
std::pair<py::dtype, std::vector<py::ssize_t>> fixed_form(Physical type, int width, size_t n) {
    const py::ssize_t rows = py::ssize_t(n);
    switch (type) {
    case Physical::BOOLEAN:
        return {py::dtype("?"), {rows}};
    case Physical::INT32:
        return {py::dtype("<i4"), {rows}};
    case Physical::INT64:
        return {py::dtype("<i8"), {rows}};
    case Physical::FLOAT:
        return {py::dtype("<f4"), {rows}};
    case Physical::DOUBLE:
        return {py::dtype("<f8"), {rows}};
    case Physical::INT96:
    case Physical::FIXED_LEN_BYTE_ARRAY:
    case Physical::BYTE_ARRAY:
        break;
    }
    return {py::dtype("u1"), {rows, py::ssize_t(width)}};
}

py::array objects(const Values& v, bool text, const std::string& column) {
    const size_t n = v.size();
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{py::ssize_t(n)});
    PyObject** cells = static_cast<PyObject**>(out.mutable_data());
    const bool nones = starts_none(cells, n);
    const char* base = v.width ? reinterpret_cast<const char*>(v.fixed.data())
                               : reinterpret_cast<const char*>(v.bytes.data());
    // Repeated values (dictionary columns above all) share one object, as pandas' own
    // readers do; the cache stops growing once a column shows many distinct values, and is no
    // longer looked in once it is full and seldom holds the value.
    constexpr size_t CACHE_LIMIT = 1 << 16, SLOTS = 2 * CACHE_LIMIT, WINDOW = 4096;
    constexpr uint32_t EMPTY = 0xFFFFFFFFu;
    std::vector<uint32_t> slots(std::min(SLOTS, std::bit_ceil(std::max<size_t>(2 * n, 16))), EMPTY);
    const size_t mask = slots.size() - 1;
    // The cached objects are entries holding one reference each; the cells that share them
    // are counted, and each takes its cells' references once all are made (also when a text
    // fails).
    std::vector<std::string_view> keys;
    std::vector<PyObject*> cache;
    CellRefs refs(1, 0, nones);
    size_t i = 0;
    struct Settle {
        CellRefs& refs;
        std::vector<PyObject*>& cache;
        PyObject* const* cells;
        const size_t& written;
        ~Settle() {
            refs[0].wrote(cells, written);
            refs.settle_held(cache.data(), cache.size());
        }
    } settle{refs, cache, cells, i};
    bool looking = true;
    size_t hits = 0;
    for (; i < n; ++i) {
        std::string_view s;
        if (v.width)
            s = std::string_view(base + i * size_t(v.width), size_t(v.width));
        else
            s = std::string_view(base + v.offsets[i], size_t(v.offsets[i + 1] - v.offsets[i]));
        size_t h = 0, found = EMPTY;
        if (looking) {
            for (h = quorvancore::text_bytes::hash(s.data(), s.size()) & mask; slots[h] != EMPTY;
                 h = (h + 1) & mask)
                if (keys[slots[h]] == s) {
                    found = slots[h];
                    break;
                }
            if (found != EMPTY)
                ++hits;
            if (i % WINDOW == WINDOW - 1) {
                looking = cache.size() < CACHE_LIMIT || hits * 8 >= WINDOW;
                hits = 0;
            }
        }
        if (found == EMPTY) {
            PyObject* o = make_object(s, text, column);
            if (!looking || cache.size() >= CACHE_LIMIT || cache.size() >= slots.size() / 2) {
                cells[i] = o; // its own reference
                continue;
            }
            found = cache.size();
            slots[h] = uint32_t(found);
            keys.push_back(s);
            cache.push_back(o);
            refs[0].grow(cache.size());
        }
        refs[0].point(cells[i], cache.data(), found);
    }
    return out;
}

// A new object array of n cells, filled on several threads a block at a time by
// fill(block, cells, tally), which points the block's cells at entries or None in the tally
// and tells it the cells it wrote. Each entry then takes its cells' references at once.
// `into`, where given, is the caller's new array of n cells to fill instead.
template <class Fill>
py::array shared_cells(size_t n, size_t blocks, PyObject* const* entries, size_t entries_n,
                       const py::array* into, Fill fill) {
    py::array out =
        into ? *into : py::array(py::dtype("O"), std::vector<py::ssize_t>{py::ssize_t(n)});
    PyObject** cells = static_cast<PyObject**>(out.mutable_data());
    const size_t threads =
        std::min<size_t>(blocks, std::max(1u, std::thread::hardware_concurrency()));
    CellRefs refs(threads, entries_n, starts_none(cells, n));
    std::atomic<size_t> next{0};
    in_blocks(threads, threads, [&](size_t t) {
        for (size_t b; (b = next.fetch_add(1)) < blocks;)
            fill(b, cells, refs[t]);
    });
    refs.settle(entries, entries_n);
    return out;
}

// Each block's first present value of a column with one level of gaps, checked to be the
// `values` the column holds.
std::vector<size_t> block_firsts(const std::vector<int16_t>& def, size_t values,
                                 const std::string& column) {
    std::vector<size_t> first = py_side::block_firsts(def.data(), def.size(), 1);
    if (first.back() != values)
        throw ParquetError("The Parquet column " + column +
                           " holds a number of values other than its levels declare");
    return first;
}

// Objects of a dictionary column: one per dictionary value, shared by the cells that use it.
// With `def`, one cell per row, None where a row has no value.
py::array dict_objects(const ColumnData& c, bool text, const std::string& column,
                       const std::vector<int16_t>* def) {
    const py::array dict = objects(c.dict, text, column);
    PyObject* const* entries = static_cast<PyObject* const*>(dict.data());
    const size_t n = def ? def->size() : c.dict_idx.size(), entries_n = size_t(dict.size());
    const size_t blocks = (n + ROW_BLOCK - 1) / ROW_BLOCK;
    const std::vector<size_t> first =
        def ? block_firsts(*def, c.dict_idx.size(), column) : std::vector<size_t>();
    return shared_cells(n, blocks, entries, entries_n, nullptr,
                        [&](size_t b, PyObject** cells, CellRefs::Tally& tally) {
                            size_t k = def ? first[b] : b * ROW_BLOCK;
                            const size_t end = std::min(n, (b + 1) * ROW_BLOCK);
                            for (size_t i = b * ROW_BLOCK; i < end; ++i) {
                                if (def && !(*def)[i])
                                    tally.none(cells[i]);
                                else
                                    tally.point(cells[i], entries, c.dict_idx[k++]);
                            }
                            tally.wrote(cells + b * ROW_BLOCK, end - b * ROW_BLOCK);
                        });
}

// Truth values as pandas keeps them where some are missing: one cell per row pointing at the
// interpreter's own False, True or None, filled a block at a time on the pool's threads.
py::array truth_objects(const ColumnData& c, const LeafColumn& l, const std::string& column) {
    const std::vector<uint8_t>& v = c.values.fixed;
    const bool gaps = l.max_def > 0;
    const size_t n = gaps ? c.def.size() : v.size();
    const size_t blocks = (n + ROW_BLOCK - 1) / ROW_BLOCK;
    const std::vector<size_t> first =
        gaps ? block_firsts(c.def, v.size(), column) : std::vector<size_t>();
    PyObject* const entries[2] = {Py_False, Py_True};
    return shared_cells(n, blocks, entries, 2, nullptr,
                        [&](size_t b, PyObject** cells, CellRefs::Tally& tally) {
                            size_t k = gaps ? first[b] : b * ROW_BLOCK;
                            const size_t end = std::min(n, (b + 1) * ROW_BLOCK);
                            for (size_t i = b * ROW_BLOCK; i < end; ++i) {
                                if (gaps && !c.def[i])
                                    tally.none(cells[i]);
                                else
                                    tally.point(cells[i], entries, v[k++] != 0);
                            }
                            tally.wrote(cells + b * ROW_BLOCK, end - b * ROW_BLOCK);
                        });
}

// Whether a leaf asked for as truth objects can be: flat BOOLEAN values, at most one level of
// gaps.
bool truths_fit(const LeafColumn& l) {
    return l.type == Physical::BOOLEAN && l.max_rep == 0 && l.max_def <= 1;
}

// The columns placed as DICT_ROWS, all at once: each column's row groups' dictionaries taken
// as one list of distinct entries, found by comparing entries alone (a column a thread), each
// made into one object; a row group's indices are mapped onto that list once, and each row
// takes its object by index, the columns' cells filled in parts on all threads. Done a column
// after another, the fifteen coded columns of a million rows spent most of their read here.
struct DictRows {
    const ColumnData* c = nullptr;
    bool text = true;
    std::string column;
    const py::array* into = nullptr; // the caller's new array of the column's cells, or nullptr
    std::vector<std::string_view> distinct;
    std::vector<std::vector<uint32_t>> onto; // per row group: its entries' places in distinct
    bool widths_differ = false;
    py::array entries, cells;
};

void join_entries(DictRows& d) {
    const ColumnData& c = *d.c;
    const int width = c.dicts.empty() ? 0 : c.dicts.front().width;
    const auto entry = [width](const Values& v, size_t i) {
        return width
                   ? std::string_view(reinterpret_cast<const char*>(v.fixed.data()) +
                                          i * size_t(width),
                                      size_t(width))
                   : std::string_view(reinterpret_cast<const char*>(v.bytes.data()) + v.offsets[i],
                                      size_t(v.offsets[i + 1] - v.offsets[i]));
    };
    size_t total = 0;
    for (const Values& v : c.dicts)
        total += v.size();
    constexpr uint32_t EMPTY = 0xFFFFFFFFu;
    std::vector<uint32_t> slots(std::bit_ceil(std::max<size_t>(2 * total, 16)), EMPTY);
    const size_t mask = slots.size() - 1;
    d.onto.resize(c.dicts.size());
    for (size_t g = 0; g < c.dicts.size(); ++g) {
        const Values& v = c.dicts[g];
        if (v.width != width) {
            d.widths_differ = true;
            return;
        }
        d.onto[g].resize(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            const std::string_view x = entry(v, i);
            size_t h = quorvancore::text_bytes::hash(x.data(), x.size()) & mask;
            for (; slots[h] != EMPTY; h = (h + 1) & mask)
                if (d.distinct[slots[h]] == x)
                    break;
            if (slots[h] == EMPTY) {
                slots[h] = uint32_t(d.distinct.size());
                d.distinct.push_back(x);
            }
            d.onto[g][i] = slots[h];
        }
    }
}

void dict_rows_objects(std::vector<DictRows>& cols) {
    if (cols.empty())
        return;
    const size_t hw = std::max(1u, std::thread::hardware_concurrency());
    in_blocks(cols.size(), hw, [&](size_t k) { join_entries(cols[k]); });
    for (const DictRows& d : cols)
        if (d.widths_differ)
            throw ParquetError("The Parquet column " + d.column +
                               " has dictionaries of different widths");
    // Parts of a column's rows, so that every thread has work however few the columns are;
    // each part counts its cells' uses of each entry in a tally of its own.
    struct Part {
        size_t col, from, to, tally;
    };
    std::vector<Part> parts;
    std::vector<std::unique_ptr<CellRefs>> refs(cols.size());
    for (size_t k = 0; k < cols.size(); ++k) {
        DictRows& d = cols[k];
        const size_t n = d.c->dict_rows.empty() ? 0 : size_t(d.c->dict_rows.back());
        const size_t entries_n = d.distinct.size();
        d.entries = py::array(py::dtype("O"), std::vector<py::ssize_t>{py::ssize_t(entries_n)});
        PyObject** made = static_cast<PyObject**>(d.entries.mutable_data());
        const bool held_none = starts_none(made, entries_n);
        for (size_t e = 0; e < entries_n; ++e) {
            PyObject* o = make_object(d.distinct[e], d.text, d.column);
            const py::object was =
                held_none ? py::reinterpret_steal<py::object>(made[e]) : py::object();
            made[e] = o;
        }
        d.cells = d.into && size_t(d.into->size()) == n
                      ? *d.into
                      : py::array(py::dtype("O"), std::vector<py::ssize_t>{py::ssize_t(n)});
        const size_t per =
            std::max(ROW_BLOCK, (n + (hw + cols.size() - 1) / cols.size() - 1) /
                                    std::max<size_t>(1, (hw + cols.size() - 1) / cols.size()));
        size_t tallies = 0;
        for (size_t r = 0; r < n; r += per)
            parts.push_back({k, r, std::min(n, r + per), tallies++});
        // A new array's cells hold None, a block's nothing: its first cell tells.
        refs[k] = std::make_unique<CellRefs>(
            tallies, entries_n, starts_none(static_cast<PyObject* const*>(d.cells.data()), n));
    }
    in_blocks(parts.size(), hw, [&](size_t p) {
        const Part& part = parts[p];
        DictRows& d = cols[part.col];
        CellRefs::Tally& tally = (*refs[part.col])[part.tally];
        PyObject* const* entries = static_cast<PyObject* const*>(d.entries.data());
        PyObject** cells = static_cast<PyObject**>(d.cells.mutable_data());
        const uint32_t* idx = reinterpret_cast<const uint32_t*>(d.c->placed.get());
        const std::vector<int64_t>& bounds = d.c->dict_rows;
        size_t g = size_t(std::upper_bound(bounds.begin(), bounds.end(), int64_t(part.from)) -
                          bounds.begin()) -
                   1;
        for (size_t i = part.from; i < part.to; ++g) {
            const uint32_t* to = d.onto[g].data();
            const size_t end = std::min(part.to, size_t(bounds[g + 1]));
            for (; i < end; ++i) {
                if (idx[i] == NO_VALUE)
                    tally.none(cells[i]);
                else
                    tally.point(cells[i], entries, to[idx[i]]);
            }
        }
        tally.wrote(cells + part.from, part.to - part.from);
    });
    // Each entry takes its cells' references at once.
    for (size_t k = 0; k < cols.size(); ++k)
        refs[k]->settle(static_cast<PyObject* const*>(cols[k].entries.data()),
                        cols[k].distinct.size());
}

py::object values_object(Values&& v, const std::string& mode, const std::string& column) {
    const size_t n = v.size();
    if (mode == "str" || mode == "bytes")
        return objects(v, mode == "str", column);
    if (v.type == Physical::BYTE_ARRAY) {
        const py::ssize_t nb = py::ssize_t(v.bytes.size());
        return py::make_tuple(owned(std::move(v.bytes), {nb}, py::dtype("u1")),
                              owned(std::move(v.offsets), {py::ssize_t(n + 1)}, py::dtype("<i8")));
    }
    auto [dtype, shape] = fixed_form(v.type, v.width, n);
    return owned(std::move(v.fixed), std::move(shape), dtype);
}

// The array of a column placed as VALUES or SPREAD.
py::array placed_array(ColumnData& c) {
    const size_t w = size_t(c.values.width);
    auto [dtype, shape] = fixed_form(c.values.type, c.values.width, w ? c.placed_bytes / w : 0);
    uint8_t* data = c.placed.get();
    return over(std::move(c.placed), data, std::move(shape), dtype);
}

// Present objects spread to one per row, missing rows None: the present array's references
// move over.
py::array spread_objects(py::array present, const std::vector<int16_t>& def) {
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{py::ssize_t(def.size())});
    PyObject** cells = static_cast<PyObject**>(out.mutable_data());
    PyObject** from = static_cast<PyObject**>(present.mutable_data());
    CellRefs refs(1, 0, starts_none(cells, def.size()));
    size_t k = 0;
    for (size_t i = 0; i < def.size(); ++i) {
        if (def[i]) {
            cells[i] = from[k];
            from[k++] = nullptr;
        } else {
            refs[0].none(cells[i]);
        }
    }
    refs[0].wrote(cells, def.size());
    refs.settle(nullptr, 0);
    return out;
}

std::string joined(const std::vector<std::string>& path) {
    std::string s;
    for (const std::string& p : path)
        s += (s.empty() ? "" : ".") + p;
    return s;
}

py::dict meta(const std::string& path) {
    std::unique_ptr<ParquetFile> f;
    {
        py::gil_scoped_release nogil;
        f = std::make_unique<ParquetFile>(path);
    }
    py::dict d;
    d["num_rows"] = f->num_rows();
    py::list groups;
    for (const RowGroup& g : f->meta().row_groups) {
        int64_t bytes = 0;
        for (const ColumnChunk& c : g.columns)
            bytes += c.meta->total_uncompressed_size;
        groups.append(py::make_tuple(g.num_rows, bytes));
    }
    d["row_groups"] = groups;
    py::dict kv;
    for (const auto& [k, v] : f->meta().key_values)
        kv[text(k)] = text(v);
    d["key_values"] = kv;
    d["created_by"] = text(f->meta().created_by);
    d["schema"] = node_dict(f->root());
    return d;
}

// Whether every chosen row group keeps this leaf's values in a dictionary (as far as the
// footer tells): its rows can then point at its dictionary's objects.
bool all_dictionaries(const ParquetFile& f, const std::vector<int>& groups, size_t leaf) {
    for (int g : groups) {
        const ColumnMeta& cm = *f.meta().row_groups[size_t(g)].columns[leaf].meta;
        if (!cm.dictionary_page_offset || *cm.dictionary_page_offset <= 0)
            return false;
    }
    return true;
}

py::list read_columns(const std::string& path, const std::vector<int>& leaves,
                      const std::vector<std::string>& modes, int64_t max_rows, int threads,
                      const std::optional<std::vector<int>>& row_groups,
                      const std::optional<std::vector<bool>>& spread,
                      const py::object& progress_capsule,
                      const std::optional<std::vector<bool>>& codes,
                      const py::object& into_arrays) {
    if (!quorvancore::take_up_thread_runtime()) // the calling thread's too
        throw std::bad_alloc();
    quorvancore::ReadProgress* progress = quorvancore::read_progress_of(progress_capsule);
    if (modes.size() != leaves.size() || (spread && spread->size() != leaves.size()) ||
        (codes && codes->size() != leaves.size()))
        throw py::value_error("one mode per column is needed");
    // A text column asked for as codes keeps its dictionary and indices, whatever its levels.
    const auto as_codes = [&](size_t i) { return codes && (*codes)[i] && modes[i] == "str"; };
    // The caller's arrays for numbers placed as they are read: one per leaf or None, each a
    // writable contiguous row of all the rows' values (checked once the rows are known).
    std::vector<py::array> theirs(leaves.size());
    std::vector<uint8_t*> into;
    struct Form {
        char kind = 0;
        py::ssize_t itemsize = 0, size = 0;
    };
    std::vector<Form> forms(leaves.size());
    if (!into_arrays.is_none()) {
        const py::list given = into_arrays.cast<py::list>();
        if (given.size() != leaves.size())
            throw py::value_error("one array or None per column is needed");
        into.assign(leaves.size(), nullptr);
        for (size_t i = 0; i < leaves.size(); ++i) {
            if (given[i].is_none())
                continue;
            py::array a = given[i].cast<py::array>();
            if (!a.writeable() || !(a.flags() & py::array::c_style) || a.ndim() != 1)
                throw py::value_error("an array to read into must be writable and contiguous");
            // Cells are written over without letting go of what they held.
            if (a.dtype().kind() == 'O' && a.size() &&
                !(!*static_cast<PyObject* const*>(a.data()) ||
                  *static_cast<PyObject* const*>(a.data()) == Py_None))
                throw py::value_error("an array of objects to read into must be new");
            forms[i] = {a.dtype().kind(), a.itemsize(), a.size()};
            theirs[i] = a;
            into[i] = static_cast<uint8_t*>(a.mutable_data());
        }
    }
    std::vector<ColumnData> cols;
    std::vector<LeafColumn> info;
    int64_t rows = 0;
    // Text columns made into objects as their chunks are read; let go with the interpreter held.
    std::vector<std::unique_ptr<HandedColumn>> handed(leaves.size());
    // The caller's arrays for text columns' cells, one per row: rows of its block of objects.
    std::vector<const py::array*> cells_into(leaves.size(), nullptr);
    std::unique_ptr<quorvancore::StringArenas> arenas;
    {
        py::gil_scoped_release nogil;
        try {
            ParquetFile f(path);
            const std::vector<int> groups = row_groups ? *row_groups : f.row_groups_for(max_rows);
            for (int g : groups)
                if (g < 0 || size_t(g) >= f.meta().row_groups.size())
                    throw ParquetError("The Parquet file has no row group " + std::to_string(g));
            for (int g : groups)
                rows += f.meta().row_groups[size_t(g)].num_rows;
            info = f.leaves();
            // Flat columns read straight into the arrays the frame takes: numbers as they are
            // (floats spread over their rows, gaps NaN, and times, gaps no time, where the caller
            // asks for spreading),
            // text as each row's index into its dictionary. The reader keeps to what each
            // column's levels and type allow.
            std::vector<Place> places(leaves.size(), Place::NONE);
            for (size_t i = 0; i < leaves.size(); ++i) {
                if (leaves[i] < 0 || size_t(leaves[i]) >= info.size())
                    continue; // refused by the read
                const LeafColumn& l = info[size_t(leaves[i])];
                // Truth objects are made of the values and levels as read.
                if (modes[i] == "truths" && truths_fit(l)) {
                    if (!into.empty())
                        into[i] = nullptr;
                    continue;
                }
                const bool objects = modes[i] == "str" || modes[i] == "bytes";
                const bool spread_it = spread && (*spread)[i] && l.max_def == 1;
                if (objects && (l.max_def == 0 || spread_it) && !as_codes(i))
                    places[i] = l.type == Physical::BYTE_ARRAY &&
                                        !all_dictionaries(f, groups, size_t(leaves[i]))
                                    ? Place::HANDED
                                    : Place::DICT_ROWS;
                else if (objects)
                    places[i] = Place::NONE;
                else if (l.max_def == 0)
                    places[i] = Place::VALUES;
                else if (spread_it)
                    places[i] = Place::SPREAD;
                // The caller's array only where it is of the leaf's kind and holds all rows.
                if (!into.empty() && into[i]) {
                    const Form& a = forms[i];
                    if (a.kind == 'O' && a.size == rows &&
                        (places[i] == Place::HANDED || places[i] == Place::DICT_ROWS))
                        cells_into[i] = &theirs[i];
                    const bool floats = l.type == Physical::DOUBLE || l.type == Physical::FLOAT;
                    const bool ints = l.type == Physical::INT32 || l.type == Physical::INT64;
                    // Whole numbers of 64 bits also into times, which they are.
                    const bool times = l.type == Physical::INT64 && a.kind == 'M';
                    if ((places[i] != Place::VALUES && places[i] != Place::SPREAD) ||
                        a.itemsize != value_width(l.type, l.type_length) || a.size != rows ||
                        !(floats ? a.kind == 'f'
                                 : ints && (a.kind == 'i' || a.kind == 'u' || times)))
                        into[i] = nullptr;
                }
            }
            std::vector<size_t> starts(groups.size(), 0);
            for (size_t g = 1; g < groups.size(); ++g)
                starts[g] =
                    starts[g - 1] + size_t(f.meta().row_groups[size_t(groups[g - 1])].num_rows);
            {
                py::gil_scoped_acquire gil;
                for (size_t i = 0; i < leaves.size(); ++i)
                    if (places[i] == Place::HANDED)
                        handed[i] = std::make_unique<HandedColumn>(
                            size_t(rows), modes[i] == "str", joined(info[size_t(leaves[i])].path),
                            cells_into[i]);
                // Their objects' memory, about their values' bytes and an object's head for
                // each value, faulted ahead on eight threads: one alone faults pages in more
                // slowly than the handed chunks' objects fill them, and four fell behind where
                // fresh pages come slowly (after the machine was idle a moment). Four regions
                // ahead keep up; what is ahead and unused when the last object is made adds to
                // the peak.
                uint64_t bytes = 0;
                for (size_t i = 0; i < leaves.size(); ++i)
                    if (places[i] == Place::HANDED)
                        for (int g : groups) {
                            const ColumnMeta& cm =
                                *f.meta().row_groups[size_t(g)].columns[size_t(leaves[i])].meta;
                            bytes =
                                std::min(bytes +
                                             uint64_t(std::clamp<int64_t>(
                                                 cm.total_uncompressed_size, 0, int64_t(1) << 40)) +
                                             uint64_t(std::clamp<int64_t>(cm.num_values, 0,
                                                                          int64_t(1) << 40)) *
                                                 64,
                                         uint64_t(1) << 50);
                        }
                // Huge pages only where free ones cover the strings: else each fault of one
                // compacts memory first, hundreds of waits in a read, and such reads took up
                // to twice as long as those in small pages.
                bytes = std::min(bytes, memory_budget() / 2);
                if (bytes)
                    arenas = std::make_unique<quorvancore::StringArenas>(
                        quorvancore::StringArenas::Ahead{.bytes = bytes,
                                                         .region = size_t(32) << 20,
                                                         .ahead = size_t(128) << 20,
                                                         .fillers = 8,
                                                         .huge_pages =
                                                             free_huge_page_bytes() >= bytes,
                                                         .end_later = true});
            }
            const Handover handover{
                [&](size_t li, size_t gi, ColumnData& part) {
                    handed[li]->prepare(starts[gi] + size_t(part.group_row), part);
                    handed[li]->populate(starts[gi] + size_t(part.group_row),
                                         size_t(part.num_levels));
                },
                [&](size_t li, size_t gi, const ColumnData& part) {
                    handed[li]->take(starts[gi] + size_t(part.group_row), part);
                },
                [&](size_t li, size_t gi, const ColumnData& part) {
                    handed[li]->finish(starts[gi] + size_t(part.group_row), part);
                }};
            cols = f.read(leaves, groups, threads, places, progress, &handover, into);
        } catch (const std::bad_alloc&) {
            throw ParquetError("The Parquet file declares more data than memory can hold");
        }
    }
    arenas.reset(); // later objects in the interpreter's own arenas
    std::vector<py::array> dict_rows(cols.size());
    {
        std::vector<DictRows> all;
        std::vector<size_t> of;
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].place == Place::DICT_ROWS) {
                DictRows& d = all.emplace_back();
                d.c = &cols[i];
                d.text = modes[i] == "str";
                d.column = joined(info[size_t(leaves[i])].path);
                d.into = cells_into[i];
                of.push_back(i);
            }
        dict_rows_objects(all);
        // Their rows' indices and dictionaries let go once the cells are made: the cells of the
        // columns made after them need not add to them.
        for (size_t k = 0; k < all.size(); ++k) {
            dict_rows[of[k]] = std::move(all[k].cells);
            all[k] = DictRows();
            cols[of[k]].placed.reset();
            cols[of[k]].dicts = {};
        }
    }
    py::list out;
    for (size_t i = 0; i < cols.size(); ++i) {
        ColumnData& c = cols[i];
        const LeafColumn& l = info[size_t(leaves[i])];
        py::dict d;
        d["num_levels"] = c.num_levels;
        d["rows"] = rows;
        const bool as_objects = modes[i] == "str" || modes[i] == "bytes";
        // Spread only where the caller asks and the column is flat with one level of gaps.
        const bool spread_it = spread && (*spread)[i] && l.max_def == 1 && l.max_rep == 0;
        if (c.place != Place::NONE) {
            d["values"] = c.place == Place::HANDED      ? py::object(handed[i]->array())
                          : c.place == Place::DICT_ROWS ? py::object(dict_rows[i])
                          : c.placed                    ? py::object(placed_array(c))
                                     : py::object(theirs[i]); // read into the caller's array
            // One per row already: the levels say nothing more.
            d["spread"] = l.max_def > 0;
            d["def"] = py::none();
            d["rep"] = py::none();
            out.append(d);
            continue;
        }
        if (modes[i] == "truths") {
            if (!truths_fit(l))
                throw py::value_error("truth objects are made of flat BOOLEAN columns only");
            d["values"] = truth_objects(c, l, joined(l.path));
            d["spread"] = true; // one cell per row
            d["def"] = py::none();
            d["rep"] = py::none();
            out.append(d);
            continue;
        }
        if (c.dict_mode && as_codes(i)) {
            // One object per dictionary entry and each value's index into them: the caller maps
            // entries, never cells.
            d["dict"] = objects(c.dict, true, joined(l.path));
            const py::ssize_t k = py::ssize_t(c.dict_idx.size());
            d["values"] = owned(std::move(c.dict_idx), {k}, py::dtype("<u4"));
            d["spread"] = false;
        } else if (c.dict_mode && as_objects) {
            d["values"] =
                dict_objects(c, modes[i] == "str", joined(l.path), spread_it ? &c.def : nullptr);
            d["spread"] = spread_it;
        } else {
            {
                py::gil_scoped_release nogil;
                c.materialize();
            }
            d["values"] = values_object(std::move(c.values), modes[i], joined(l.path));
            d["spread"] = false;
        }
        if (spread_it && as_objects && !c.dict_mode) {
            d["values"] = spread_objects(d["values"].cast<py::array>(), c.def);
            d["spread"] = true;
        }
        // The levels last: a spread above reads them.
        d["def"] =
            l.max_def
                ? py::object(owned(std::move(c.def), {py::ssize_t(c.num_levels)}, py::dtype("<i2")))
                : py::object(py::none());
        d["rep"] =
            l.max_rep
                ? py::object(owned(std::move(c.rep), {py::ssize_t(c.num_levels)}, py::dtype("<i2")))
                : py::object(py::none());
        out.append(d);
    }
    return out;
}

// A block of (columns, rows) object cells for the reader to fill, each row a column: its
// cells hold nothing yet (none set to None first, on one thread), and its pages are faulted
// in by the threads that fill them. Every row must be read into before the block is used.
py::array object_block(py::ssize_t columns, py::ssize_t rows) {
    if (columns < 0 || rows < 0)
        throw py::value_error("a block's shape cannot be negative");
    return py::array(py::dtype("O"), std::vector<py::ssize_t>{columns, rows});
}

} // namespace

PYBIND11_MODULE(_qvn_parquet, m) {
    quorvancore::share_work_pool();
    m.doc() = "Parquet files read and written by the engine itself";
    static py::exception<ParquetError> error(m, "ParquetError", PyExc_ValueError);
    // Not an Exception: a stopped read is never taken for a file's fault.
    static py::exception<ReadCancelled> cancelled(m, "ReadCancelled", PyExc_BaseException);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const ReadCancelled& e) {
            PyErr_SetString(cancelled.ptr(), e.what());
        } catch (const ParquetError& e) {
            // A sentence may quote a column name that is not UTF-8.
            const std::string what = e.what();
            PyObject* msg = PyUnicode_DecodeUTF8(what.data(), py::ssize_t(what.size()), "replace");
            PyErr_SetObject(error.ptr(), msg);
            Py_XDECREF(msg);
        } catch (const std::bad_alloc&) {
            PyErr_SetString(error.ptr(),
                            "The Parquet file declares more data than memory can hold");
        }
    });
    m.def("meta", &meta, py::arg("path"));
    m.def("read", &read_columns, py::arg("path"), py::arg("leaves"), py::arg("modes"),
          py::arg("max_rows") = -1, py::arg("threads") = 0, py::arg("row_groups") = py::none(),
          py::arg("spread") = py::none(), py::arg("progress") = py::none(),
          py::arg("codes") = py::none(), py::arg("into") = py::none());
    m.def("text_cells", &text_cells, py::arg("values"));
    m.def("object_block", &object_block, py::arg("columns"), py::arg("rows"));
    m.def("category_codes", &category_codes, py::arg("table"), py::arg("indices"), py::arg("def"),
          py::arg("level"));
    m.def("assemble", &assemble_nested, py::arg("top"), py::arg("leaves"), py::arg("rows"),
          py::arg("max_rows"), py::arg("key_text"), py::arg("threads") = 0);
    m.def("write", &write_columns, py::arg("path"), py::arg("columns"), py::arg("num_rows"),
          py::arg("options") = py::dict());
}
