// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_nested.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/parquet_reader.h"
#include "sdk/sources/string_arenas.h"
#include "sdk/sources/work_pool.h"

namespace py = pybind11;

namespace quorvancore::parquet {

namespace {

// How a node's value shows: a leaf's value, a struct's dict, a list (the three-level form, or
// one of the older forms whose repeated field is the element itself), a map's dict.
enum class Shape { LEAF, STRUCT, LIST, LEGACY_LIST, MAP };

struct Node {
    py::object name;
    bool optional = false, repeated = false;
    int def_level = 0, rep_level = 0;
    Shape shape = Shape::STRUCT;
    std::vector<Node> children;
    std::vector<size_t> under; // the leaves under it (their parts' indices), in schema order
};

py::object steal(PyObject* o) {
    if (!o)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

// One leaf's levels, read by the plan of a column's cells.
struct Levels {
    const int16_t* def = nullptr; // none: every entry at max_def
    const int16_t* rep = nullptr; // none: every entry 0
    size_t n = 0, i = 0;
    int max_def = 0;
    size_t nv = 0, vi = 0; // present values declared, and counted so far
    int d() const { return def ? def[i] : max_def; }
    int r() const { return rep ? rep[i] : 0; }
};

// One leaf's present values, taken in order as the cells are made: Python objects, or numbers
// or flags of a numpy array (`kind`, `size` its dtype's), each made an object as it is placed.
struct Present {
    py::object def_owner, rep_owner, values_owner;
    PyObject* const* objects = nullptr;
    const void* numbers = nullptr;
    char kind = 'O';
    int size = 0;
    size_t vi = 0;
    // The value at an index (null where the interpreter failed), chosen once for the leaf's
    // type.
    py::object (*make)(const void* values, size_t k) = &borrowed;

    // What making one value takes from the interpreter's arenas: ints and floats are a block
    // of 32 bytes; flags are the two shared ones; objects are made already.
    uint64_t object_bytes() const { return !numbers || kind == 'b' ? 0 : 32; }

    // The maker for numbers or flags of `kind` and `size` (a numpy dtype's).
    void choose() {
        switch (kind) {
        case 'b':
            make = &flag;
            break;
        case 'i':
            make = size == 1   ? &signed_int<int8_t>
                   : size == 2 ? &signed_int<int16_t>
                   : size == 4 ? &signed_int<int32_t>
                               : &signed_int<int64_t>;
            break;
        case 'u':
            make = size == 1   ? &unsigned_int<uint8_t>
                   : size == 2 ? &unsigned_int<uint16_t>
                   : size == 4 ? &unsigned_int<uint32_t>
                               : &unsigned_int<uint64_t>;
            break;
        default:
            make = size == 4 ? &real<float> : &real<double>;
        }
    }

    py::object take() {
        py::object o = make(numbers ? numbers : static_cast<const void*>(objects), vi++);
        if (!o)
            throw py::error_already_set();
        return o;
    }

private:
    static py::object borrowed(const void* values, size_t k) {
        return py::reinterpret_borrow<py::object>(static_cast<PyObject* const*>(values)[k]);
    }
    static py::object flag(const void* values, size_t k) {
        return py::bool_(static_cast<const uint8_t*>(values)[k] != 0);
    }
    template <class T> static py::object signed_int(const void* values, size_t k) {
        return py::reinterpret_steal<py::object>(
            PyLong_FromLongLong(static_cast<const T*>(values)[k]));
    }
    template <class T> static py::object unsigned_int(const void* values, size_t k) {
        return py::reinterpret_steal<py::object>(
            PyLong_FromUnsignedLongLong(static_cast<const T*>(values)[k]));
    }
    template <class T> static py::object real(const void* values, size_t k) {
        return py::reinterpret_steal<py::object>(
            PyFloat_FromDouble(double(static_cast<const T*>(values)[k])));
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
           std::vector<Levels>& levels) {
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
                levels[k].max_def = n.def_level;
            }
        if (n.under.size() != 1)
            throw py::value_error("one part per leaf of the column is needed");
        return;
    }
    for (const py::handle c : children) {
        n.children.emplace_back();
        build(c.cast<py::dict>(), n.children.back(), leaf_ids, levels);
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

// The cells, as long-lived as the frame that holds them, put in the collector's oldest
// generation at once: the young collections that would have moved them there traverse every
// cell, and took as long as making them. Freezing and then unfreezing moves every tracked object
// there, which only this read may do while nothing else is frozen.
void to_oldest_generation() {
    const py::module_ gc = py::module_::import("gc");
    if (gc.attr("get_freeze_count")().cast<py::ssize_t>() != 0)
        return;
    gc.attr("freeze")();
    gc.attr("unfreeze")();
}

// What the plan found, for the cells to be made from: whether each optional value is there (a
// byte) and how many items each list, repeated field and map holds (four), in the order the
// cells are made.
class Tape {
public:
    explicit Tape(size_t expect) { grow(std::max<size_t>(expect, 64)); }
    void flag(bool there) {
        if (size_ == cap_)
            grow(cap_ * 2);
        buf_[size_++] = there;
    }
    // Room for a count, filled in by set() once the items are counted.
    size_t slot() {
        if (size_ + 4 > cap_)
            grow(cap_ * 2);
        size_ += 4;
        return size_ - 4;
    }
    void set(size_t at, size_t count) {
        if (count > UINT32_MAX)
            throw ParquetError("A nested value of the Parquet file holds more items than can "
                               "be read");
        const uint32_t c = uint32_t(count);
        std::memcpy(buf_.get() + at, &c, 4);
    }
    const uint8_t* data() const { return buf_.get(); }

private:
    void grow(size_t cap) {
        std::unique_ptr<uint8_t[]> more(new uint8_t[cap]);
        if (size_)
            std::memcpy(more.get(), buf_.get(), size_);
        buf_ = std::move(more);
        cap_ = cap;
    }
    std::unique_ptr<uint8_t[]> buf_;
    size_t size_ = 0, cap_ = 0;
};

// What the interpreter's arenas give a list of `n` items: its object with the collector's head
// (56 bytes, in blocks of 16), and the array of its items (past 512 bytes from malloc instead).
uint64_t list_bytes(size_t n) {
    const uint64_t items = (uint64_t(n) * 8 + 15) / 16 * 16;
    return 64 + (items <= 512 ? items : 0);
}

// A dict of `n` keys, each entry `entry` bytes (16 for text keys): its object and its table of
// keys (grown by powers of two, two thirds used), the table past 512 bytes from malloc.
uint64_t dict_bytes(size_t n, uint64_t entry) {
    if (n == 0)
        return 64;
    uint64_t size = 8;
    while (size * 2 / 3 < n)
        size *= 2;
    const uint64_t table = 32 + size + size * 2 / 3 * entry;
    return 64 + (table <= 512 ? (table + 15) / 16 * 16 : 0);
}

// Reads the levels of a row at a time, every leaf's entries in turn, as the cells will be
// made: each damage found here, before any object is, and the plan of each cell on the tape.
struct Planner {
    std::vector<Levels> levels;
    const std::vector<uint64_t>* value_bytes; // per leaf, what one value's object takes
    Tape tape;
    uint64_t bytes = 0; // what the cells' objects will take of the arenas
    size_t row_count = 0;

    // Plans the rows [from, to), checking that each starts a row in every leaf.
    void rows(const Node& root, size_t from, size_t to) {
        for (size_t row = from; row < to; ++row) {
            for (size_t k : root.under)
                if (need(k).r() != 0)
                    bad_file("a value repeats a field that is not there");
            field(root);
        }
    }

    Levels& need(size_t k) {
        Levels& c = levels[k];
        if (c.i >= c.n)
            bad_file("a nested column holds fewer levels than its rows need");
        return c;
    }

    // The field `n` of its parent's value.
    void field(const Node& n) {
        if (!n.repeated) {
            element(n);
            return;
        }
        const size_t at = tape.slot();
        const size_t count = each(n, [&] { element(n); });
        tape.set(at, count);
        bytes += list_bytes(count);
    }

    // Calls `one` for each value of the repeated field `n`; how many there were.
    template <class One> size_t each(const Node& n, const One& one) {
        const Levels& c = need(n.under[0]);
        if (c.d() < n.def_level) {
            absent(n);
            return 0;
        }
        for (size_t count = 1;; ++count) {
            one();
            if (c.i >= c.n || c.r() != n.rep_level)
                return count;
            if (c.d() < n.def_level)
                bad_file("a repeated value is missing its definition");
        }
    }

    // One value of `n`, present or missing.
    void element(const Node& n) {
        Levels& c = need(n.under[0]);
        if (n.optional) {
            const bool there = c.d() >= n.def_level;
            tape.flag(there);
            if (!there) {
                absent(n);
                return;
            }
        }
        switch (n.shape) {
        case Shape::LEAF:
            if (c.d() != c.max_def)
                bad_file("a nested value is missing its definition");
            if (c.vi >= c.nv)
                bad_file("a nested column holds fewer values than its levels declare");
            ++c.i;
            ++c.vi;
            bytes += (*value_bytes)[n.under[0]];
            return;
        case Shape::STRUCT:
            for (const Node& k : n.children)
                field(k);
            bytes += dict_bytes(n.children.size(), 16);
            return;
        case Shape::LEGACY_LIST:
            field(n.children[0]);
            return;
        case Shape::LIST: {
            const Node& rep = n.children[0];
            const size_t at = tape.slot();
            const size_t count = each(rep, [&] { field(rep.children[0]); });
            tape.set(at, count);
            bytes += list_bytes(count);
            return;
        }
        case Shape::MAP: {
            const Node& rep = n.children[0];
            const size_t at = tape.slot();
            const size_t count = each(rep, [&] {
                for (const Node& k : rep.children)
                    field(k);
            });
            tape.set(at, count);
            bytes += dict_bytes(count, 24);
            return;
        }
        }
    }

    // `n` missing (or, repeated, empty): one entry in each leaf under it.
    void absent(const Node& n) {
        const int outside = n.rep_level - (n.repeated ? 1 : 0);
        for (size_t k : n.under) {
            Levels& c = need(k);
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

// Runs part(t) for each t below `count`, on up to `threads` threads of the pool, this one among
// them; a part that no other thread could take (none to be had) runs here.
template <class Part> void in_parts(size_t count, const Part& part, size_t threads) {
    std::atomic<size_t> next{0};
    quorvancore::on_pool(std::min(count, threads), [&] {
        for (size_t t; (t = next.fetch_add(1)) < count;)
            part(t);
    });
}

// Rows a part of the plan takes at least: fewer are planned on one thread.
constexpr size_t PART_ROWS = size_t(1) << 14;
// Blocks each leaf's levels are counted in, to find where a part's rows start.
constexpr size_t BLOCKS = 64;

// Where each leaf's entries and values stand at the first row of each part: a row starts at an
// entry that repeats nothing, and the plan of the rows before it takes every entry up to it
// (and every value among them), or finds the file damaged before.
std::vector<std::vector<Levels>> part_starts(const std::vector<Levels>& levels,
                                             const std::vector<size_t>& first_rows,
                                             size_t threads) {
    const size_t parts = first_rows.size();
    std::vector<std::vector<Levels>> starts(parts, levels);
    if (parts < 2)
        return starts;
    // Row starts and values in each block of each leaf.
    struct Count {
        size_t rows = 0, values = 0;
    };
    std::vector<Count> counts(levels.size() * BLOCKS);
    auto bounds = [&](size_t k, size_t b) {
        const size_t n = levels[k].n;
        return std::pair{n * b / BLOCKS, n * (b + 1) / BLOCKS};
    };
    auto count = [&](size_t k, size_t from, size_t to) {
        const Levels& c = levels[k];
        Count got;
        if (c.rep)
            for (size_t i = from; i < to; ++i)
                got.rows += c.rep[i] == 0;
        else
            got.rows = to - from;
        if (c.def) {
            const int16_t top = int16_t(c.max_def);
            for (size_t i = from; i < to; ++i)
                got.values += c.def[i] == top;
        } else {
            got.values = to - from;
        }
        return got;
    };
    in_parts(
        counts.size(),
        [&](size_t j) {
            const auto [from, to] = bounds(j / BLOCKS, j % BLOCKS);
            counts[j] = count(j / BLOCKS, from, to);
        },
        threads);
    for (size_t k = 0; k < levels.size(); ++k) {
        const Levels& c = levels[k];
        Count before; // in the blocks before b
        size_t b = 0;
        for (size_t part = 1; part < parts; ++part) {
            const size_t row = first_rows[part];
            while (b < BLOCKS && before.rows + counts[k * BLOCKS + b].rows <= row) {
                before.rows += counts[k * BLOCKS + b].rows;
                before.values += counts[k * BLOCKS + b].values;
                ++b;
            }
            Levels& at = starts[part][k];
            if (b == BLOCKS) { // fewer rows than the part's first: its plan finds them short
                at.i = c.n;
                at.vi = before.values;
                continue;
            }
            // The entry of the row within block b.
            size_t i = bounds(k, b).first, seen = before.rows;
            if (c.rep) {
                for (;; ++i)
                    if (c.rep[i] == 0 && seen++ == row)
                        break;
            } else {
                i += row - seen;
            }
            at.i = i;
            at.vi = before.values + count(k, bounds(k, b).first, i).values;
        }
    }
    return starts;
}

// The plan of the first `n` rows, in parts planned on up to `threads` threads (0: one per core),
// each part's tape in row order; `all` when those are all the rows, whose levels and values must
// then all be taken.
std::vector<Planner> plan_rows(const Node& root, const std::vector<Levels>& levels,
                               const std::vector<uint64_t>& value_bytes, size_t n, bool all,
                               int threads) {
    const size_t cores =
        threads > 0 ? size_t(threads) : std::max(1u, std::thread::hardware_concurrency());
    // A few parts a thread, taken in turn: a thread held up by others' work on the machine then
    // holds up no more than its part.
    const size_t parts = std::clamp<size_t>(n / PART_ROWS, 1, cores * 4);
    std::vector<size_t> first_rows(parts);
    for (size_t p = 0; p < parts; ++p)
        first_rows[p] = n * p / parts;
    std::vector<std::vector<Levels>> starts = part_starts(levels, first_rows, cores);
    std::vector<Planner> plans;
    plans.reserve(parts);
    for (size_t p = 0; p < parts; ++p) {
        const size_t to = p + 1 < parts ? first_rows[p + 1] : n;
        size_t entries = 0;
        for (size_t k = 0; k < levels.size(); ++k)
            entries += (p + 1 < parts ? starts[p + 1][k].i : levels[k].n) - starts[p][k].i;
        plans.push_back(Planner{starts[p], &value_bytes, Tape(entries + (to - first_rows[p]) * 4),
                                0, to - first_rows[p]});
    }
    std::vector<std::exception_ptr> failed(parts);
    const auto plan_part = [&](size_t p) {
        try {
            // On the thread's own copy: the plans side by side would share cache lines.
            Planner mine = std::move(plans[p]);
            mine.rows(root, first_rows[p], first_rows[p] + mine.row_count);
            plans[p] = std::move(mine);
        } catch (...) {
            failed[p] = std::current_exception();
        }
    };
    in_parts(parts, plan_part, cores);
    // The first damage in row order, as one plan of all the rows would have found it: a part
    // that stops short of the next one's first row leaves that row starting at an entry that
    // repeats a field, or at none.
    for (size_t p = 0; p < parts; ++p) {
        if (failed[p])
            std::rethrow_exception(failed[p]);
        const std::vector<Levels>& end = plans[p].levels;
        if (p + 1 < parts) {
            for (size_t k : root.under) {
                if (end[k].i >= end[k].n)
                    bad_file("a nested column holds fewer levels than its rows need");
                if (end[k].i != starts[p + 1][k].i)
                    bad_file("a value repeats a field that is not there");
            }
        } else if (all) {
            for (const Levels& c : end)
                if (c.i != c.n || c.vi != c.nv)
                    bad_file("a nested column holds more levels than its rows");
        }
    }
    return plans;
}

// Makes the cells as the tape plans them: nothing but the objects is left to do here.
struct Builder {
    std::vector<Present>& values;
    const py::object& key_text;
    const uint8_t* at;

    bool flag() { return *at++ != 0; }
    size_t count() {
        uint32_t c;
        std::memcpy(&c, at, 4);
        at += 4;
        return c;
    }

    static py::object made(PyObject* o) {
        if (!o)
            throw py::error_already_set();
        return py::reinterpret_steal<py::object>(o);
    }

    // A list of the next `n` values that `one` makes.
    template <class One> static py::object list_of(size_t n, const One& one) {
        py::object out = made(PyList_New(py::ssize_t(n)));
        for (size_t k = 0; k < n; ++k)
            PyList_SET_ITEM(out.ptr(), py::ssize_t(k), one().release().ptr());
        return out;
    }

    static void set_item(PyObject* dict, PyObject* key, const py::object& value) {
        if (PyDict_SetItem(dict, key, value.ptr()) < 0)
            throw py::error_already_set();
    }

    py::object field(const Node& n) {
        if (!n.repeated)
            return element(n);
        return list_of(count(), [&] { return element(n); });
    }

    py::object element(const Node& n) {
        if (n.optional && !flag())
            return py::none();
        switch (n.shape) {
        case Shape::LEAF:
            return values[n.under[0]].take();
        case Shape::STRUCT: {
            py::object out = made(PyDict_New());
            for (const Node& k : n.children)
                set_item(out.ptr(), k.name.ptr(), field(k));
            return out;
        }
        case Shape::LEGACY_LIST:
            return field(n.children[0]);
        case Shape::LIST: {
            const Node& item = n.children[0].children[0];
            if (item.shape == Shape::LEAF && !item.repeated) {
                // Items that are values: made here, without a call per item.
                Present& v = values[item.under[0]];
                return list_of(count(),
                               [&] { return item.optional && !flag() ? py::none() : v.take(); });
            }
            return list_of(count(), [&] { return field(item); });
        }
        case Shape::MAP: {
            const Node& rep = n.children[0];
            py::object out = made(PyDict_New());
            for (size_t left = count(); left > 0; --left) {
                py::object key = field(rep.children[0]);
                py::object value = rep.children.size() > 1 ? field(rep.children[1]) : py::none();
                for (size_t k = 2; k < rep.children.size(); ++k)
                    field(rep.children[k]); // a map shows its key and value only
                if (PyList_Check(key.ptr()) || PyDict_Check(key.ptr()))
                    key = key_text(key);
                set_item(out.ptr(), key.ptr(), value);
            }
            return out;
        }
        }
        return py::none();
    }
};

} // namespace

py::array assemble_nested(const py::dict& top, const py::list& leaves, int64_t rows,
                          int64_t max_rows, const py::object& key_text, int threads) {
    std::vector<Levels> levels(leaves.size());
    std::vector<Present> values(leaves.size());
    std::vector<uint64_t> value_bytes(leaves.size());
    std::vector<int> leaf_ids(leaves.size());
    for (size_t k = 0; k < leaves.size(); ++k) {
        const py::tuple part = leaves[k].cast<py::tuple>();
        if (part.size() != 4)
            throw py::value_error("a part is (leaf, def, rep, values)");
        Levels& c = levels[k];
        Present& v = values[k];
        leaf_ids[k] = part[0].cast<int>();
        using LevelArray = py::array_t<int16_t, py::array::c_style | py::array::forcecast>;
        std::optional<size_t> count;
        for (int which = 1; which <= 2; ++which) {
            if (part[size_t(which)].is_none())
                continue;
            const LevelArray a = LevelArray::ensure(part[size_t(which)]);
            if (!a || (count && *count != size_t(a.size())))
                throw py::value_error("levels of one length are needed");
            count = size_t(a.size());
            (which == 1 ? c.def : c.rep) = a.data();
            (which == 1 ? v.def_owner : v.rep_owner) = a;
        }
        const py::handle present = part[3];
        const py::dtype type = py::isinstance<py::array>(present)
                                   ? py::reinterpret_borrow<py::array>(present).dtype()
                                   : py::dtype("O");
        const char kind = type.kind();
        const int size = int(type.itemsize());
        const bool number =
            ((kind == 'i' || kind == 'u') && (size == 1 || size == 2 || size == 4 || size == 8)) ||
            (kind == 'f' && (size == 4 || size == 8)) || (kind == 'b' && size == 1);
        const bool native = type.byteorder() != '>';
        if (number && native) {
            const py::array a = py::array::ensure(present, py::array::c_style);
            if (!a || a.ndim() != 1)
                throw py::value_error("values must be one-dimensional");
            v.values_owner = a;
            v.numbers = a.data();
            v.kind = kind;
            v.size = size;
            v.choose();
            c.nv = size_t(a.size());
        } else if (kind == 'O' && py::isinstance<py::array>(present) &&
                   py::reinterpret_borrow<py::array>(present).ndim() == 1 &&
                   (py::reinterpret_borrow<py::array>(present).flags() & py::array::c_style)) {
            // An object array's own cells, borrowed while it is held: no list of them first.
            const py::array a = py::reinterpret_borrow<py::array>(present);
            v.values_owner = a;
            v.objects = static_cast<PyObject* const*>(a.data());
            c.nv = size_t(a.size());
            for (size_t i = 0; i < c.nv; ++i)
                if (!v.objects[i])
                    throw py::value_error("values must all be objects");
        } else {
            v.values_owner = steal(PySequence_Fast(present.ptr(), "values must be a sequence"));
            v.objects = PySequence_Fast_ITEMS(v.values_owner.ptr());
            c.nv = size_t(PySequence_Fast_GET_SIZE(v.values_owner.ptr()));
        }
        value_bytes[k] = v.object_bytes();
        // A column without levels holds one entry per value.
        c.n = count ? *count : c.nv;
    }
    Node root;
    build(top, root, leaf_ids, levels);
    for (const Levels& c : levels)
        if (!c.def && !c.rep && c.nv != c.n)
            bad_file("a nested column holds a number of values other than its levels declare");
    const int64_t made = max_rows < 0 ? rows : std::min(rows, max_rows);
    const size_t n = size_t(std::max<int64_t>(made, 0));
    // The plan first, without the interpreter: a damaged file is refused before any object is
    // made, and the objects' memory is known before they are.
    std::vector<Planner> plans;
    {
        py::gil_scoped_release nogil;
        plans = plan_rows(root, levels, value_bytes, n, made == rows, threads);
    }
    uint64_t bytes = 0;
    for (const Planner& p : plans)
        bytes += p.bytes;
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{py::ssize_t(n)});
    PyObject** cells = static_cast<PyObject**>(out.mutable_data());
    // The cells' objects in arenas faulted in ahead on other threads, as the reader's text
    // objects are: fresh pages were most of the time of making them. Whole regions within what
    // the plan counted, so that none is left over to add to the peak; what is left is unmapped
    // here, not on a thread started for it, which memory short of one must not end.
    std::optional<quorvancore::StringArenas> arenas;
    constexpr uint64_t REGION = uint64_t(32) << 20;
    const uint64_t ahead = std::min(bytes, memory_budget() / 2) / REGION * REGION;
    if (ahead)
        arenas.emplace(quorvancore::StringArenas::Ahead{.bytes = ahead,
                                                        .region = size_t(REGION),
                                                        .ahead = size_t(512) << 20,
                                                        .fillers = 4,
                                                        .huge_pages = true,
                                                        .end_later = false});
    const NoCollection no_collection;
    Builder make{values, key_text, nullptr};
    size_t row = 0;
    for (Planner& p : plans) {
        make.at = p.tape.data();
        for (const size_t end = row + p.row_count; row < end; ++row) {
            py::object cell = make.field(root);
            const py::object was = py::reinterpret_steal<py::object>(cells[row]);
            cells[row] = cell.release().ptr();
        }
        p.tape = Tape(0); // its memory back as soon as its rows are made
    }
    to_oldest_generation();
    return out;
}

} // namespace quorvancore::parquet
